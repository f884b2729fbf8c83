// Checks the remote administration applies to requests: browsers' cross-site
// marks, the Host header, credential comparison and the slow-down of repeated
// failed logins. Pure logic; the service decides where to apply them.
#pragma once

#include "server/http/httprequest.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

// A host and port as a Host header or a URL names them. Host is lower-cased;
// an IPv6 literal keeps its brackets. Port is -1 when the text names none.
struct HostAndPort {
    std::string Host;
    int Port = -1;
    bool operator==(const HostAndPort&) const = default;
};

// A Host header value ("name", "name:port", "1.2.3.4:80", "[::1]:80"), or
// nothing when it is not one: only letters, digits, '-', '.' and '_' in a
// name, a port of up to five digits below 65536.
std::optional<HostAndPort> ParseHostHeader(std::string_view text);

// The scheme's host and port of an absolute URL ("http://h:8080/x"); the port
// defaults to 80 for http and 443 for https. Nothing for any other text.
std::optional<HostAndPort> UrlAuthority(std::string_view url);

// True when a browser marks the request as made by another site: a
// Sec-Fetch-Site of "cross-site" or "same-site", or an Origin (also "null")
// or Referer that names another host or port than the request's Host header
// (the local address and port when there is no valid Host). Requests without
// these headers (curl, the configuration utility) are not cross-site.
bool IsCrossSiteRequest(const HttpRequest& request);

// True when the Host header may be trusted to name this server, so that a
// page of another site whose name was pointed at this machine (DNS
// rebinding) cannot reach the service with the browser's address: no Host
// header at all (an HTTP/1.0 client), any IP address literal, or a name of
// AllowedNames (ignoring case). An invalid Host is never trusted.
bool IsTrustedHost(const HttpRequest& request, const std::vector<std::string>& allowedNames);

// "localhost" and the machine's host name (short and with its domain).
std::vector<std::string> DefaultAllowedHostNames();

// The host that links in a page name: the Host header's host when it is a
// valid one, else the address the request arrived at. Never holds a
// character that needs escaping.
std::string LinkHost(const HttpRequest& request);

// The values of every cookie of that name the request carries (in every
// Cookie header, "name=value" pairs separated by ';').
std::vector<std::string> CookieValues(const HttpRequest& request, std::string_view name);

// Compares two secrets in a time that depends only on their lengths, not on
// where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// Slows down repeated failed logins from one address: after a few failures
// the answers to that address's next logins wait, longer with each further
// failure up to a ceiling. The answer itself never changes, and every login
// from such an address waits, accepted or not, so the delay tells nothing
// about the outcome. Times are milliseconds of a monotonic clock.
class FailedLoginThrottle {
public:
    struct Settings {
        int FreeFailures = 3;                      // failures answered without delay; after them
        int64_t FirstDelayMs = 1000;               // every login waits 1 s, 2 s, 4 s, ...
        int64_t MaxDelayMs = 8000;                 // ... up to this (below the idle time-out)
        int64_t ForgetAfterMs = 15 * 60 * 1000;    // an address is forgotten this long after its last failure
        std::size_t MaxAddresses = 4096;           // memory bound; the longest-quiet are dropped first
    };

    FailedLoginThrottle() : FailedLoginThrottle(Settings{}) {}
    explicit FailedLoginThrottle(Settings settings) : settings_(settings) {}

    // How long to hold the answer to a login from this address, asked before
    // the credentials are checked.
    int64_t DelayMs(const std::string& address, int64_t nowMs) const;
    // When a login from this address may be checked at all: now after few
    // failures, else DelayMs after its last failure. A service that waits
    // until then before it checks gives an address no more guesses than the
    // delays allow, whatever the client does with its connections.
    int64_t CheckAtMs(const std::string& address, int64_t nowMs) const;
    void RecordFailure(const std::string& address, int64_t nowMs);
    // A successful login clears the address's failures.
    void RecordSuccess(const std::string& address);

    std::size_t TrackedAddresses() const { return failures_.size(); }

private:
    struct Entry {
        int Count = 0;
        int64_t LastMs = 0;
    };
    void Prune(int64_t nowMs);

    Settings settings_;
    std::map<std::string, Entry> failures_;
};

}  // namespace parvex
