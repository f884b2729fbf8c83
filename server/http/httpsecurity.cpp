/*
 * Applies request checks for the remote administration: Host and URL authority parsing, cross-site
 * detection, host trust, cookie lookup, comparison of secrets and a per-address login throttle.
 * ParseHostHeader is the common parser; UrlAuthority reuses it on a URL's authority, and
 * IsCrossSiteRequest compares Origin and Referer against RequestAuthority. FailedLoginThrottle
 * keeps a map from address to failure count and last failure time. DelayMs and CheckAtMs read that
 * map, RecordFailure and RecordSuccess change it, and Prune bounds its size.
 */
#include "server/http/httpsecurity.h"

#include "datamodel/helpers.h"

#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>

namespace parvex {

namespace {

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool IsIpLiteral(std::string_view host) {
    std::string_view bare = host;
    // A bracketed literal is unwrapped, while unbracketed text holding a colon is refused, so only
    // "[::1]" counts and a bare "::1" does not.
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
        bare = bare.substr(1, bare.size() - 2);
    } else if (bare.find(':') != std::string_view::npos) {
        return false;
    }
    QHostAddress address;
    // QHostAddress accepts IPv4 and IPv6 text, so a name such as "localhost" fails here.
    return address.setAddress(QString::fromUtf8(bare.data(), static_cast<qsizetype>(bare.size())));
}

std::optional<int> ParsePort(std::string_view text) {
    // Five digits at most keeps the int from overflowing before the range check: 99999 is the
    // largest value, and it fails the 65535 test.
    if (text.empty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port > 65535) return std::nullopt;
    return port;
}

// The authority the request was made to: its Host (port 80 when the header
// names none), else the address and port it arrived at.
HostAndPort RequestAuthority(const HttpRequest& request) {
    if (const auto host = ParseHostHeader(request.Header("Host"))) {
        return {host->Host, host->Port < 0 ? 80 : host->Port};
    }
    // The local address is lower-cased to compare like ParseHostHeader's host.
    return {LowerCase(request.LocalAddress), request.LocalPort};
}

bool NamesOtherAuthority(std::string_view url, const HttpRequest& request) {
    const auto authority = UrlAuthority(url);
    // An Origin or Referer that is not an http or https URL, or that fails to parse, counts as
    // another authority.
    return !authority || *authority != RequestAuthority(request);
}

}  // namespace

std::optional<HostAndPort> ParseHostHeader(std::string_view text) {
    HostAndPort result;
    std::string_view host = text;
    std::string_view port;
    // The brackets stay in Host, and only ":port" may follow the closing bracket; "[::1]:8080"
    // gives the host "[::1]" and the port 8080.
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(0, close + 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            if (port.empty()) return std::nullopt;
        }
        if (!IsIpLiteral(host)) return std::nullopt;
    } else {
        // The first colon splits, so "a:b:c" leaves the port "b:c", which ParsePort refuses.
        const std::size_t colon = text.find(':');
        if (colon != std::string_view::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            // A trailing colon with no port, as in "host:", is refused rather than read as naming
            // no port.
            if (port.empty()) return std::nullopt;
        }
        if (host.empty() || !std::all_of(host.begin(), host.end(), IsNameChar)) return std::nullopt;
    }
    if (!port.empty()) {
        const auto number = ParsePort(port);
        if (!number) return std::nullopt;
        result.Port = *number;
    }
    result.Host = LowerCase(host);
    return result;
}

std::optional<HostAndPort> UrlAuthority(std::string_view url) {
    const std::size_t separator = url.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    const std::string scheme = LowerCase(url.substr(0, separator));
    int defaultPort = 0;
    if (scheme == "http") {
        defaultPort = 80;
    } else if (scheme == "https") {
        defaultPort = 443;
    } else {
        return std::nullopt;
    }
    std::string_view rest = url.substr(separator + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.find('@') != std::string_view::npos) return std::nullopt;  // credentials in a URL: not one of ours
    auto authority = ParseHostHeader(rest);
    if (!authority) return std::nullopt;
    if (authority->Port < 0) authority->Port = defaultPort;
    return authority;
}

bool IsCrossSiteRequest(const HttpRequest& request) {
    const std::string site = LowerCase(request.Header("Sec-Fetch-Site"));
    // The browser's mark decides first, and "same-site" counts as foreign here just as
    // "cross-site" does.
    if (site == "cross-site" || site == "same-site") return true;
    if (request.HasHeader("Origin")) {
        const std::string origin = request.Header("Origin");
        if (origin == "null" || NamesOtherAuthority(origin, request)) return true;
    }
    // Referer is checked even after a matching Origin, so both must name this authority.
    if (request.HasHeader("Referer") && NamesOtherAuthority(request.Header("Referer"), request)) return true;
    return false;
}

bool IsTrustedHost(const HttpRequest& request, const std::vector<std::string>& allowedNames) {
    // No Host at all is trusted, but an empty Host value fails ParseHostHeader and is not.
    if (!request.HasHeader("Host")) return true;
    const auto host = ParseHostHeader(request.Header("Host"));
    if (!host) return false;
    // Any address literal passes; only names are checked against the list.
    if (IsIpLiteral(host->Host)) return true;
    std::string_view name = host->Host;
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);  // the absolute form of the same name
    return std::any_of(allowedNames.begin(), allowedNames.end(),
                       [&](const std::string& allowed) { return SameText(allowed, name); });
}

std::vector<std::string> DefaultAllowedHostNames() {
    std::vector<std::string> names = {"localhost"};
    // The domain-qualified name is added only when a host name is known.
    const std::string host = QHostInfo::localHostName().toStdString();
    if (!host.empty()) {
        names.push_back(host);
        const std::string domain = QHostInfo::localDomainName().toStdString();
        if (!domain.empty()) names.push_back(host + "." + domain);
    }
    return names;
}

std::string LinkHost(const HttpRequest& request) {
    // Only the host is returned and the port is left out; ParseHostHeader admits only name
    // characters and bracketed literals.
    if (const auto host = ParseHostHeader(request.Header("Host"))) return host->Host;
    const bool isV6 = request.LocalAddress.find(':') != std::string::npos;
    // Brackets let an IPv6 local address stand in a URL like a Host literal.
    return isV6 ? "[" + request.LocalAddress + "]" : request.LocalAddress;
}

std::vector<std::string> CookieValues(const HttpRequest& request, std::string_view name) {
    std::vector<std::string> values;
    for (const auto& [header, value] : request.Headers) {
        if (!SameText(header, "Cookie")) continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const std::size_t end = rest.find(';');
            // Each pair is trimmed, a pair without '=' is skipped, and the name must match
            // exactly, case included. Every match adds a value, so "a=1; a=2" yields both.
            const std::string pair = Trim(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            const std::size_t equals = pair.find('=');
            if (equals != std::string::npos && std::string_view(pair).substr(0, equals) == name)
                values.push_back(Trim(std::string_view(pair).substr(equals + 1)));
        }
    }
    return values;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    // Every byte of the longer text is visited; a differing length counts as
    // a difference without ending the loop early.
    const std::size_t length = std::max(a.size(), b.size());
    // The shorter text is padded with zero bytes, and a length difference sets the flag at once,
    // so "ab" and "ab\0" still differ.
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < length; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

int64_t FailedLoginThrottle::DelayMs(const std::string& address, int64_t nowMs) const {
    const auto found = failures_.find(address);
    // An unknown address, or one quiet for longer than ForgetAfterMs, gets no delay even before
    // Prune removes it.
    if (found == failures_.end() || nowMs - found->second.LastMs > settings_.ForgetAfterMs) return 0;
    // The failures beyond the free ones: the first free failures are answered
    // at once, and every login after them waits, the first one FirstDelayMs.
    const int beyond = found->second.Count - settings_.FreeFailures;
    if (beyond < 0) return 0;
    int64_t delay = settings_.FirstDelayMs;
    // With the defaults, a count of 3 gives 1000 ms, 4 gives 2000, 6 gives 8000, and more stay at
    // 8000. The loop stops doubling at the ceiling, so a large count cannot overflow.
    for (int i = 0; i < beyond && delay < settings_.MaxDelayMs; ++i) delay *= 2;
    return std::min(delay, settings_.MaxDelayMs);
}

int64_t FailedLoginThrottle::CheckAtMs(const std::string& address, int64_t nowMs) const {
    const int64_t delay = DelayMs(address, nowMs);
    if (delay == 0) return nowMs;
    // The delay counts from the last failure: with 2000 ms due and the last failure 500 ms ago,
    // the check waits 1500 ms more. at() cannot miss here, because a non-zero delay implies an
    // entry.
    return std::max(nowMs, failures_.at(address).LastMs + delay);
}

void FailedLoginThrottle::RecordFailure(const std::string& address, int64_t nowMs) {
    Entry& entry = failures_[address];
    // An address quiet for longer than ForgetAfterMs starts again from zero rather than resuming
    // its old count.
    if (entry.Count > 0 && nowMs - entry.LastMs > settings_.ForgetAfterMs) entry.Count = 0;
    ++entry.Count;
    entry.LastMs = nowMs;
    // The map holds at most MaxAddresses + 1 entries before this trims it.
    if (failures_.size() > settings_.MaxAddresses) Prune(nowMs);
}

void FailedLoginThrottle::RecordSuccess(const std::string& address) { failures_.erase(address); }

void FailedLoginThrottle::Prune(int64_t nowMs) {
    // Forgotten entries go first; if too many remain, the entry with the oldest last failure is
    // removed, one at a time.
    std::erase_if(failures_, [&](const auto& item) { return nowMs - item.second.LastMs > settings_.ForgetAfterMs; });
    while (failures_.size() > settings_.MaxAddresses) {
        const auto oldest = std::min_element(failures_.begin(), failures_.end(), [](const auto& a, const auto& b) {
            return a.second.LastMs < b.second.LastMs;
        });
        failures_.erase(oldest);
    }
}

}  // namespace parvex
