// The line administration logins wait in before they are checked.
//
// After a few failed logins from an address, its next login is checked only
// once the delay its failures earned has passed (FailedLoginThrottle), and
// its further logins queue behind it, one check per turn. A login whose
// client has gone (an abandoned request, a connection ended to make room) is
// dropped unchecked, so sending logins and closing them at once gets no
// more checks than waiting for each answer. The answer follows the check at
// once, failed or not: no connection is held beyond it.
#pragma once

#include "server/http/httpconnection.h"
#include "server/http/httpsecurity.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace parvex {

class LoginGate : public QObject {
    Q_OBJECT
public:
    // Checks the credentials of one login and answers it; true when they
    // were accepted.
    using Check = std::function<bool()>;

    LoginGate(std::function<int64_t()> nowMs, FailedLoginThrottle::Settings settings, QObject* parent = nullptr);

    // Checks the login from Address now when its turn has come, else once it
    // has, provided Answer is still open then.
    void Submit(const std::string& address, const HttpResponder& answer, Check check);
    // Drops every waiting login (their connections end with the service).
    void Clear();

    std::size_t Waiting() const;

private:
    struct Login {
        HttpResponder Answer;
        Check Run;
    };
    // Checks every login whose turn has come and sets the timer for the next.
    void Serve();

    std::function<int64_t()> nowMs_;
    FailedLoginThrottle throttle_;
    std::map<std::string, std::deque<Login>> lines_;
    QTimer timer_;
};

}  // namespace parvex
