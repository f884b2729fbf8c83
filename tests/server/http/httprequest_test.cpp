/*
 * Tests the incremental request parser and the helpers that build answers. Bytes go in through
 * Feed, which reports a State. Head or Body means it is still waiting; Complete means the head and
 * any announced body have arrived; Failed means the request is refused with an HTTP status and its
 * reason. Once Failed, later bytes leave it Failed, and bytes after a Complete request leave the
 * body as it was. The answer helpers are compared byte for byte, including the fixed security
 * headers and "Connection: close" that each answer shown here carries.
 */
#include "server/http/httpanswer.h"
#include "server/http/httprequest.h"

#include <gtest/gtest.h>

namespace parvex {
namespace {

using State = HttpRequestParser::State;

// Header lookup ignores the case of the name. Blanks and tabs around a value are trimmed, and a
// header with an empty value still counts as present. The "&41&42" in the target is kept
// untouched.
TEST(HttpRequestParser, ReadsACompleteRequest) {
    HttpRequestParser parser;
    ASSERT_EQ(parser.Feed("GET /dologin&41&42 HTTP/1.0\r\nHost: 127.0.0.1:8080\r\nX-Empty:\r\n"
                          "user-agent:  curl/7.88 \t\r\n\r\n"),
              State::Complete);
    const HttpRequest& request = parser.Request();
    EXPECT_EQ(request.Method, "GET");
    EXPECT_EQ(request.Target, "/dologin&41&42");
    EXPECT_EQ(request.Version, "HTTP/1.0");
    ASSERT_EQ(request.Headers.size(), 3u);
    EXPECT_EQ(request.Header("HOST"), "127.0.0.1:8080");
    EXPECT_EQ(request.Header("User-Agent"), "curl/7.88");
    EXPECT_TRUE(request.HasHeader("x-empty"));
    EXPECT_EQ(request.Header("x-empty"), "");
    EXPECT_FALSE(request.HasHeader("Origin"));
    EXPECT_TRUE(request.Body.empty());
    EXPECT_EQ(parser.AnswerVersion(), "HTTP/1.0");
}

// Target stays exactly as sent. Path differs only in that each "%20" becomes a blank, in a single
// pass. Dots, backslashes, other escapes and raw non-ASCII bytes all survive, so later path checks
// still see any "..".
TEST(HttpRequestParser, TheTargetKeepsDotsAndDecodesOnlyBlanks) {
    struct Case {
        const char* target;
        const char* path;
    } cases[] = {
        {"/../Log/20000101_1.html", "/../Log/20000101_1.html"},
        {"/my%20file%20.txt", "/my file .txt"},
        {"/a%2e%2e/%2F%25%41", "/a%2e%2e/%2F%25%41"},
        {"/%2520", "/%2520"},
        {"/x%20%20y%2", "/x  y%2"},
        {"/..\\..\\etc", "/..\\..\\etc"},
        {"/caf\xC3\xA9", "/caf\xC3\xA9"},
    };
    for (const Case& c : cases) {
        HttpRequestParser parser;
        ASSERT_EQ(parser.Feed("GET " + std::string(c.target) + " HTTP/1.1\r\n\r\n"), State::Complete) << c.target;
        EXPECT_EQ(parser.Request().Target, c.target);
        EXPECT_EQ(parser.Request().Path, c.path);
    }
}

// The request is fed one byte at a time. A leading empty line is skipped and bare LF line ends are
// accepted. The loop stops one byte short, so the final Feed alone must report Complete.
TEST(HttpRequestParser, ARequestArrivingInPiecesCompletesOnce) {
    const std::string request = "\r\nPOST /login HTTP/1.1\nContent-Length: 27\r\n\nedtLogin=admin&edtPassword=";
    HttpRequestParser parser;
    for (std::size_t i = 0; i + 1 < request.size(); ++i) {
        ASSERT_NE(parser.Feed(request.substr(i, 1)), State::Complete) << i;
        ASSERT_NE(parser.state(), State::Failed) << i;
    }
    EXPECT_EQ(parser.Feed(request.substr(request.size() - 1)), State::Complete);
    EXPECT_EQ(parser.Request().Method, "POST");
    EXPECT_EQ(parser.Request().Body, "edtLogin=admin&edtPassword=");
    EXPECT_EQ(parser.DroppedBytes(), 0u);
}

// Content-Length 5 keeps "abcde" out of "abc" plus "defgh", which drops "fgh" (3 bytes). The later
// "more\r\n" is dropped whole (6 bytes), giving the 9 counted.
TEST(HttpRequestParser, BytesBeyondTheAnnouncedBodyAreDropped) {
    HttpRequestParser parser;
    EXPECT_EQ(parser.Feed("POST /adduser HTTP/1.0\r\nContent-Length: 5\r\n\r\nabc"), State::Body);
    EXPECT_EQ(parser.Feed("defgh"), State::Complete);
    EXPECT_EQ(parser.Request().Body, "abcde");
    EXPECT_EQ(parser.Feed("more\r\n"), State::Complete);
    EXPECT_EQ(parser.Request().Body, "abcde");
    EXPECT_EQ(parser.DroppedBytes(), 9u);
}

// With no Content-Length, or with 0, the request is Complete at the blank line and never enters
// the Body state.
TEST(HttpRequestParser, APostWithoutBodyIsCompleteAtOnce) {
    for (const char* head : {"POST /login HTTP/1.0\r\n\r\n", "POST /login HTTP/1.0\r\nContent-Length: 0\r\n\r\n"}) {
        HttpRequestParser parser;
        EXPECT_EQ(parser.Feed(head), State::Complete) << head;
        EXPECT_TRUE(parser.Request().Body.empty());
    }
}

// Each input stops short of a whole request. "\r\n\r\n\r\n" holds only empty lines, which are
// skipped while waiting for a request line.
TEST(HttpRequestParser, IncompleteRequestsWait) {
    for (const char* bytes : {"", "GET", "GET / HTTP/1.0", "GET / HTTP/1.0\r\n", "GET / HTTP/1.0\r\nHost: x\r\n",
                              "\r\n\r\n\r\n", "POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\nab"}) {
        HttpRequestParser parser;
        const State state = parser.Feed(bytes);
        EXPECT_TRUE(state == State::Head || state == State::Body) << bytes;
    }
}

// The status follows the kind of fault: 400 for bad syntax, 505 for another major version, 413 for
// a body over the limit, 501 for chunked transfer, 414 for an over-long request line and 431 for
// an over-long head. A Content-Length too big for any integer counts as malformed (400), not too
// large. The last 431 head is 16 + 3 + 16370 + 4 = 16393 bytes, past the 16384 limit. 16385
// newlines count against the request line and give 414.
TEST(HttpRequestParser, RefusedRequests) {
    struct Case {
        std::string bytes;
        int status;
    } cases[] = {
        {"GET /\r\n\r\n", 400},                            // no version (HTTP/0.9)
        {"GET HTTP/1.0\r\n\r\n", 400},                      // no target
        {"GET / HTTP/1.0 x\r\n\r\n", 400},
        {"GET / FTP/1.0\r\n\r\n", 400},
        {"GET / HTTP/1\r\n\r\n", 400},
        {"G(T / HTTP/1.0\r\n\r\n", 400},                    // not a method name
        {"GET /a\x01z HTTP/1.0\r\n\r\n", 400},              // control character in the target
        {"GET / HTTP/2.0\r\n\r\n", 505},
        {"GET / HTTP/1.0\r\nNoColon\r\n\r\n", 400},
        {"GET / HTTP/1.0\r\nBad Name: x\r\n\r\n", 400},
        {"GET / HTTP/1.0\r\nHost : x\r\n\r\n", 400},
        {"GET / HTTP/1.0\r\nA: b\r\n folded\r\n\r\n", 400},
        {"GET / HTTP/1.0\r\nA: b\x7f\r\n\r\n", 400},
        {"POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", 400},
        {"POST / HTTP/1.0\r\nContent-Length: 1x\r\n\r\n", 400},
        {"POST / HTTP/1.0\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
        {"POST / HTTP/1.0\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
        {"POST / HTTP/1.0\r\nContent-Length: 65537\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        {"GET /" + std::string(17000, 'a'), 414},
        {"GET / HTTP/1.0\r\nX: " + std::string(17000, 'a'), 431},
        {"GET / HTTP/1.0\r\nX: " + std::string(16370, 'a') + "\r\n\r\n", 431},
        {std::string(16385, '\n'), 414},
    };
    for (const Case& c : cases) {
        HttpRequestParser parser;
        EXPECT_EQ(parser.Feed(c.bytes), State::Failed) << c.bytes.substr(0, 60);
        EXPECT_EQ(parser.ErrorStatus(), c.status) << c.bytes.substr(0, 60);
        // The reason text is the standard one for the status, as given by HttpReason.
        EXPECT_EQ(parser.ErrorReason(), HttpReason(c.status));
        // A refused request stays refused, whatever follows.
        EXPECT_EQ(parser.Feed("GET / HTTP/1.0\r\n\r\n"), State::Failed);
    }
}

TEST(HttpRequestParser, LimitsAreInclusive) {
    // A head of exactly 16 KiB and a body of exactly 64 KiB are accepted.
    const std::string start = "POST / HTTP/1.0\r\nContent-Length: 65536\r\nX: ";
    // The start string, the padding and the closing "\r\n\r\n" add up to exactly 16384 bytes,
    // which is the head limit itself.
    const std::string head = start + std::string(16384 - start.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(head.size(), 16384u);
    HttpRequestParser parser;
    EXPECT_EQ(parser.Feed(head), State::Body);
    EXPECT_EQ(parser.Feed(std::string(65536, 'b')), State::Complete);
    EXPECT_EQ(parser.Request().Body.size(), 65536u);

    // The head below is 38 bytes, within MaxHead 40, so the 413 comes from the announced length 5
    // exceeding MaxBody 4, before any body byte arrives.
    HttpLimits small;
    small.MaxHead = 40;
    small.MaxBody = 4;
    HttpRequestParser limited(small);
    EXPECT_EQ(limited.Feed("POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\n"), State::Failed);
    EXPECT_EQ(limited.ErrorStatus(), 413);
}

// Any HTTP/1.x version is echoed back, even 1.9. An unparseable request or another major version
// falls back to "HTTP/1.1".
TEST(HttpRequestParser, AnswerVersionEchoesTheRequest) {
    HttpRequestParser http11;
    http11.Feed("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(http11.AnswerVersion(), "HTTP/1.1");
    HttpRequestParser http19;
    http19.Feed("GET / HTTP/1.9\r\n\r\n");
    EXPECT_EQ(http19.AnswerVersion(), "HTTP/1.9");
    HttpRequestParser broken;
    broken.Feed("nonsense\r\n\r\n");
    EXPECT_EQ(broken.AnswerVersion(), "HTTP/1.1");
    HttpRequestParser http2;
    http2.Feed("GET / HTTP/2.0\r\n\r\n");
    EXPECT_EQ(http2.AnswerVersion(), "HTTP/1.1");
}

TEST(DecodeSpaces, OnlyPercentTwentyBecomesABlank) {
    // Only an exact "%20" changes; a short "%2" stays, and "+" is not a blank, unlike in form
    // decoding.
    EXPECT_EQ(DecodeSpaces("a%20b%2520%20"), "a b%2520 ");  // one pass: "%2520" stays
    EXPECT_EQ(DecodeSpaces("%2"), "%2");
    EXPECT_EQ(DecodeSpaces("%41%2B+"), "%41%2B+");
    EXPECT_EQ(DecodeSpaces(""), "");
}

TEST(HttpAnswer, HandBuiltAnswerBytes) {
    // Content-Length counts body bytes: "<p>\r\n" is 5.
    EXPECT_EQ(HandBuiltAnswer("HTTP/1.0", "<p>\r\n"),
              "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nX-Content-Type-Options: nosniff\r\n"
              "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
              "Content-Length: 5\r\nConnection: close\r\n\r\n<p>\r\n");
    EXPECT_EQ(HandBuiltAnswer("HTTP/1.1", ""),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Content-Type-Options: nosniff\r\n"
              "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
              "Content-Length: 0\r\nConnection: close\r\n\r\n");
}

// CR LF inside a header value becomes two blanks, so a value cannot start a header line of its
// own. Added headers come after the fixed security headers and before Content-Length.
TEST(HttpAnswer, HeadersAndStatusLines) {
    HttpAnswer answer;
    answer.Status = 403;
    answer.ContentType = "text/plain";
    answer.Headers = {{"X-A", "1\r\nInjected: yes"}};
    answer.Body = "no";
    EXPECT_EQ(HttpAnswerBytes("HTTP/1.1", answer),
              "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nX-Content-Type-Options: nosniff\r\n"
              "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
              "X-A: 1  Injected: yes\r\n"
              "Content-Length: 2\r\nConnection: close\r\n\r\nno");
    // HttpAnswerHead takes the length separately and writes no body. 1234567890123 does not fit in
    // 32 bits and still appears in full.
    EXPECT_EQ(HttpAnswerHead("HTTP/1.0", HttpAnswer{}, 1234567890123),
              "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nX-Content-Type-Options: nosniff\r\n"
              "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
              "Content-Length: 1234567890123\r\nConnection: close\r\n\r\n");
}

// The path is escaped as HTML, so no raw tag from it reaches the page. rfind(..., 0) == 0 tests
// that the bytes begin with the status line.
TEST(HttpAnswer, NotFoundPageEscapesThePath) {
    const HttpAnswer answer = NotFoundAnswer("/<script>x</script>");
    EXPECT_EQ(answer.Status, 404);
    EXPECT_NE(answer.Body.find("404 Not Found"), std::string::npos);
    EXPECT_NE(answer.Body.find("/&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(answer.Body.find("<script>"), std::string::npos);
    EXPECT_EQ(HttpAnswerBytes("HTTP/1.0", answer).rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u);
}

// Extensions are matched ignoring case. .log, .txt and .raw are served as UTF-8 plain text, and an
// unknown or missing extension as application/octet-stream.
TEST(HttpAnswer, ContentTypes) {
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {
        {"a.htm", "text/html"},   {"A.HTML", "text/html"},  {"x.gif", "image/gif"},
        {"x.PNG", "image/png"},   {"x.jpeg", "image/jpeg"}, {"x.jpg", "image/jpeg"},
        {"x.bmp", "image/bmp"},   {"x.svg", "image/svg+xml"}, {"x.css", "text/css"},
        {"20000101_1_ByReferer.log", "text/plain; charset=utf-8"}, {"Empty.txt", "text/plain; charset=utf-8"},
        {"result.raw", "text/plain; charset=utf-8"}, {"x.exe", "application/octet-stream"},
        {"noextension", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(ContentTypeForFile(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace parvex
