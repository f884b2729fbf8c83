// Who the administrator of a remote administration service is: the browsers
// (or the configuration utility's clients) that logged in, each known by the
// random token a successful login gave it in a cookie, and only on the
// address it logged in from.
//
// An address alone is no administrator: every other user of the machine or
// of a proxy shares it. One address at a time holds sessions: a login from
// another address ends the sessions of the earlier one (the administrator
// changes, as before). The service ends the session a login still carries,
// so a client that logs in again and again holds one session, not a growing
// pile. A session ends by logout, after the idle time without a
// request, and when the service starts or stops. Pure logic; times are
// milliseconds of a monotonic clock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace parvex {

class AdminSessions {
public:
    struct Settings {
        int64_t IdleMs = 10 * 60 * 1000;  // a session ends after this long without a request
        std::size_t MaxSessions = 16;     // more end the longest idle first
    };

    AdminSessions() : AdminSessions(Settings{}) {}
    explicit AdminSessions(Settings settings) : settings_(settings) {}

    void SetIdleMs(int64_t idleMs) { settings_.IdleMs = idleMs; }

    // A new session for the address; returns its token (64 hex digits from
    // the system's random source). Ends the sessions of other addresses.
    std::string Start(const std::string& address, int64_t nowMs);
    // True when the token names a live session given to this address; its
    // idle time starts again.
    bool Touch(std::string_view token, const std::string& address, int64_t nowMs);
    // Ends the session of the token (nothing when it names none).
    void End(std::string_view token);
    void Clear() { sessions_.clear(); }

    // The address that holds live sessions, "" when none does.
    std::string Address(int64_t nowMs);
    std::size_t Count(int64_t nowMs);

private:
    struct Session {
        std::string Address;
        int64_t LastMs = 0;
    };
    void DropIdle(int64_t nowMs);
    // Sessions are found by a digest of their token, so the look-up's time
    // tells nothing about how much of a guessed token was right.
    static std::string Digest(std::string_view token);

    Settings settings_;
    std::map<std::string, Session> sessions_;
};

}  // namespace parvex
