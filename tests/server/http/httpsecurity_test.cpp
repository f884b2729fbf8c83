#include "server/http/httpsecurity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace parvex {
namespace {

// Besides the headers, it fills the fields the checks read; LocalAddress and LocalPort matter to
// the cross-site and link tests.
HttpRequest RequestWith(std::vector<std::pair<std::string, std::string>> headers) {
    HttpRequest request;
    request.Method = "GET";
    request.Target = "/stopit";
    request.Version = "HTTP/1.1";
    request.Headers = std::move(headers);
    request.LocalAddress = "127.0.0.1";
    request.LocalPort = 8080;
    return request;
}

// A valid host is lower-cased, and Port is -1 when absent. An IPv6 host keeps its brackets and
// must hold hex digits and colons. A port must be plain digits from 0 to 65535, with no sign.
// Blanks, quotes, angle brackets, "@", an unclosed bracket, text after "]" and an unbracketed
// "::1" are all refused.
TEST(ParseHostHeader, Table) {
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        int port;
    } cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080},
        {"Admin.Example.ORG", true, "admin.example.org", -1},
        {"[::1]:80", true, "[::1]", 80},
        {"[::1]", true, "[::1]", -1},
        {"host_1-a:65535", true, "host_1-a", 65535},
        {"", false, "", 0},
        {"host:", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:80x", false, "", 0},
        {"host:+80", false, "", 0},
        {"ho st", false, "", 0},
        {"a\"><script>", false, "", 0},
        {"user@host", false, "", 0},
        {"[::1", false, "", 0},
        {"[nothex]:80", false, "", 0},
        {"[::1]x", false, "", 0},
        {"::1", false, "", 0},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseHostHeader(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->Host, c.host) << c.text;
        EXPECT_EQ(parsed->Port, c.port) << c.text;
    }
}

// The scheme is matched ignoring case, and a missing port becomes 80 for http or 443 for https.
// Path, query and fragment are cut off. Other schemes, "null", user info and relative URLs give
// nothing.
TEST(UrlAuthority, Table) {
    EXPECT_EQ(UrlAuthority("http://127.0.0.1:8080/x?y"), (HostAndPort{"127.0.0.1", 8080}));
    EXPECT_EQ(UrlAuthority("HTTP://Example.org"), (HostAndPort{"example.org", 80}));
    EXPECT_EQ(UrlAuthority("https://example.org/"), (HostAndPort{"example.org", 443}));
    EXPECT_EQ(UrlAuthority("http://h:81#frag"), (HostAndPort{"h", 81}));
    EXPECT_FALSE(UrlAuthority("null"));
    EXPECT_FALSE(UrlAuthority("ftp://example.org/"));
    EXPECT_FALSE(UrlAuthority("http://user:pw@127.0.0.1:8080/"));
    EXPECT_FALSE(UrlAuthority("/relative"));
}

TEST(IsCrossSiteRequest, Table) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        Headers headers;
        bool crossSite;
    } cases[] = {
        {{}, false},  // curl, the configuration utility
        {{{"Host", "127.0.0.1:8080"}}, false},
        {{{"Sec-Fetch-Site", "same-origin"}}, false},
        {{{"Sec-Fetch-Site", "none"}}, false},  // typed into the address bar
        {{{"Sec-Fetch-Site", "cross-site"}}, true},
        {{{"sec-fetch-site", "Same-Site"}}, true},
        {{{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}}, false},
        {{{"Host", "127.0.0.1:8080"}, {"Origin", "http://evil.example"}}, true},
        {{{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8081"}}, true},
        {{{"Host", "127.0.0.1:8080"}, {"Origin", "https://127.0.0.1:8080"}}, false},
        {{{"Host", "127.0.0.1:8080"}, {"Origin", "null"}}, true},
        {{{"Host", "127.0.0.1:8080"}, {"Referer", "http://127.0.0.1:8080/ShowAll"}}, false},
        {{{"Host", "127.0.0.1:8080"}, {"Referer", "http://attacker.example/page"}}, true},
        {{{"Host", "127.0.0.1:8080"}, {"Referer", "garbage"}}, true},
        {{{"Host", "LOCALHOST:8080"}, {"Referer", "http://localhost:8080/"}}, false},
        {{{"Host", "localhost"}, {"Origin", "http://localhost:80"}}, false},
        // Without a valid Host the local address and port stand for it.
        {{{"Origin", "http://127.0.0.1:8080"}}, false},
        {{{"Host", "bad host"}, {"Origin", "http://127.0.0.1:8080"}}, false},
        {{{"Origin", "http://127.0.0.1"}}, true},
        // Same origin by Origin, but the browser says otherwise.
        {{{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}, {"Sec-Fetch-Site", "cross-site"}}, true},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Spells the headers of the row into the failure message.
        for (const auto& [name, value] : c.headers) shown += name + "=" + value + " ";
        EXPECT_EQ(IsCrossSiteRequest(RequestWith(c.headers)), c.crossSite) << shown;
    }
}

// No Host header passes. Any IP literal passes, including a private IPv4 and a bracketed IPv6. A
// name must equal an allowed entry, ignoring case, a port and one trailing dot. A name that merely
// begins with an allowed one fails, as do an empty or malformed Host.
TEST(IsTrustedHost, Table) {
    const std::vector<std::string> allowed = {"localhost", "ftpbox", "ftpbox.example.org"};
    struct Case {
        const char* host;  // nullptr: no Host header
        bool trusted;
    } cases[] = {
        {nullptr, true},
        {"127.0.0.1:8080", true},
        {"10.1.2.3", true},
        {"[::1]:8080", true},
        {"localhost:8080", true},
        {"FTPBOX.example.org", true},
        {"ftpbox.example.org.", true},
        {"evil.example", false},
        {"localhost.evil.example", false},
        {"", false},
        {"a b", false},
    };
    for (const Case& c : cases) {
        HttpRequest request = c.host ? RequestWith({{"Host", c.host}}) : RequestWith({});
        EXPECT_EQ(IsTrustedHost(request, allowed), c.trusted) << (c.host ? c.host : "(none)");
    }
    const std::vector<std::string> defaults = DefaultAllowedHostNames();
    ASSERT_FALSE(defaults.empty());
    EXPECT_EQ(defaults.front(), "localhost");
}

// A valid Host gives its lower-cased name without the port. Otherwise the local address is used,
// bracketed when it is IPv6, so an invalid header's text never reaches the link.
TEST(LinkHost, ValidHostOrTheLocalAddress) {
    EXPECT_EQ(LinkHost(RequestWith({{"Host", "Ftp.Example.org:8080"}})), "ftp.example.org");
    EXPECT_EQ(LinkHost(RequestWith({{"Host", "\"><script>alert(1)</script>"}})), "127.0.0.1");
    EXPECT_EQ(LinkHost(RequestWith({})), "127.0.0.1");
    HttpRequest v6 = RequestWith({});
    v6.LocalAddress = "::1";
    EXPECT_EQ(LinkHost(v6), "[::1]");
}

// Strings of different lengths are unequal either way round. The comparison goes by the
// string_view length, so an embedded NUL counts: "a\0" differs from "a".
TEST(ConstantTimeEquals, Table) {
    EXPECT_TRUE(ConstantTimeEquals("", ""));
    EXPECT_TRUE(ConstantTimeEquals("secret", "secret"));
    EXPECT_FALSE(ConstantTimeEquals("secret", "Secret"));
    EXPECT_FALSE(ConstantTimeEquals("secret", "secre"));
    EXPECT_FALSE(ConstantTimeEquals("secre", "secret"));
    EXPECT_FALSE(ConstantTimeEquals("", "x"));
    EXPECT_FALSE(ConstantTimeEquals(std::string_view("a\0", 2), "a"));
}

// The delay of each answer to a row of failed logins from one address, asked
// before each is decided, as the login does.
std::vector<int64_t> DelaysOfFailedLogins(FailedLoginThrottle& throttle, const std::string& address, int logins) {
    std::vector<int64_t> delays;
    for (int i = 0; i < logins; ++i) {
        // The delay is read before the failure is recorded, always at time 100, so entry i
        // reflects the i failures before it.
        delays.push_back(throttle.DelayMs(address, 100));
        throttle.RecordFailure(address, 100);
    }
    return delays;
}

// For each free count, exactly that many leading zeros come first, and the next login waits 1000
// ms.
TEST(FailedLoginThrottle, AfterTheFreeFailuresEveryLoginWaitsLongerEachTime) {
    // The defaults: after three failures, 1 s, 2 s, 4 s and at most 8 s.
    FailedLoginThrottle standard;
    EXPECT_EQ(DelaysOfFailedLogins(standard, "10.0.0.1", 8),
              (std::vector<int64_t>{0, 0, 0, 1000, 2000, 4000, 8000, 8000}));
    for (int free : {1, 2, 5}) {
        FailedLoginThrottle::Settings settings;
        settings.FreeFailures = free;
        FailedLoginThrottle throttle(settings);
        const std::vector<int64_t> delays = DelaysOfFailedLogins(throttle, "10.0.0.2", free + 2);
        EXPECT_EQ(std::count(delays.begin(), delays.end(), 0), free) << free;
        EXPECT_EQ(delays[size_t(free)], 1000) << free;
    }
}

// With 2 free failures the delays double from 1000 ms and stop at 4000 ms. At 100 + 60001 the
// address has been quiet for more than ForgetAfterMs, so its record is gone.
TEST(FailedLoginThrottle, DelaysGrowPerAddressAndAreForgotten) {
    FailedLoginThrottle::Settings settings;
    settings.FreeFailures = 2;
    settings.FirstDelayMs = 1000;
    settings.MaxDelayMs = 4000;
    settings.ForgetAfterMs = 60000;
    FailedLoginThrottle throttle(settings);
    const std::string a = "10.0.0.5";
    EXPECT_EQ(DelaysOfFailedLogins(throttle, a, 6), (std::vector<int64_t>{0, 0, 1000, 2000, 4000, 4000}));
    EXPECT_EQ(throttle.DelayMs(a, 100), 4000);
    EXPECT_EQ(throttle.DelayMs("10.0.0.6", 100), 0);  // per address
    EXPECT_EQ(throttle.DelayMs(a, 100 + 60001), 0);    // forgotten after a quiet minute
    // The count starts again at one, within the free failures, so there is still no delay.
    throttle.RecordFailure(a, 100 + 60001);             // and counted afresh
    EXPECT_EQ(throttle.DelayMs(a, 100 + 60001), 0);
    // One failure plus three more makes four, past the two free ones.
    for (int i = 0; i < 3; ++i) throttle.RecordFailure(a, 70000);
    EXPECT_GT(throttle.DelayMs(a, 70000), 0);
    throttle.RecordSuccess(a);
    EXPECT_EQ(throttle.DelayMs(a, 70000), 0);
}

// CheckAtMs returns the later of now and the last failure's time plus its delay. With two
// failures, the last at 600 and a delay of 1000, that is 1600. A third failure at 5000 carries a
// 2000 ms delay, giving 7000.
TEST(FailedLoginThrottle, ALoginMayBeCheckedOnlyOnceTheDelayAfterTheLastFailureHasPassed) {
    FailedLoginThrottle::Settings settings;
    settings.FreeFailures = 2;
    settings.FirstDelayMs = 1000;
    settings.MaxDelayMs = 4000;
    FailedLoginThrottle throttle(settings);
    const std::string a = "10.0.0.7";
    EXPECT_EQ(throttle.CheckAtMs(a, 500), 500);  // no failure: now
    throttle.RecordFailure(a, 500);
    EXPECT_EQ(throttle.CheckAtMs(a, 600), 600);  // within the free failures: now
    throttle.RecordFailure(a, 600);
    EXPECT_EQ(throttle.CheckAtMs(a, 700), 1600);  // the delay counts from the last failure
    EXPECT_EQ(throttle.CheckAtMs(a, 5000), 5000);  // and is over once it has passed
    throttle.RecordFailure(a, 5000);
    EXPECT_EQ(throttle.CheckAtMs(a, 5000), 7000);
    EXPECT_EQ(throttle.CheckAtMs("10.0.0.8", 5000), 5000);
}

TEST(CookieValues, EveryValueOfTheNameInEveryCookieHeader) {
    HttpRequest request;
    request.Headers = {{"Cookie", "a=1; ParvexAdmin8880=tok1;ParvexAdmin8881=other"},
                       {"X-Other", "ParvexAdmin8880=no"},
                       {"cookie", " ParvexAdmin8880 = tok2 ;b"},
                       {"Cookie", "xParvexAdmin8880=no; ParvexAdmin8880"}};
    EXPECT_EQ(CookieValues(request, "ParvexAdmin8880"), (std::vector<std::string>{"tok1"}));
    request.Headers[2].second = "ParvexAdmin8880=tok2 ;b";
    EXPECT_EQ(CookieValues(request, "ParvexAdmin8880"), (std::vector<std::string>{"tok1", "tok2"}));
    EXPECT_TRUE(CookieValues(HttpRequest{}, "ParvexAdmin8880").empty());
}

TEST(FailedLoginThrottle, MemoryStaysBounded) {
    FailedLoginThrottle::Settings settings;
    // With no free failures every recorded address carries a delay. The table may hold at most 10
    // addresses.
    settings.MaxAddresses = 10;
    settings.FreeFailures = 0;
    FailedLoginThrottle throttle(settings);
    throttle.RecordFailure("keep", 1000);
    for (int i = 0; i < 100; ++i) throttle.RecordFailure("10.0.0." + std::to_string(i), i < 50 ? 0 : 2000);
    EXPECT_LE(throttle.TrackedAddresses(), 10u);
    EXPECT_GT(throttle.DelayMs("10.0.0.99", 2000), 0);  // the most recent failures are kept
}

}  // namespace
}  // namespace parvex
