// What the tray monitor needs from outside itself, behind small interfaces so
// that its logic runs the same against the real server, clock and desktop as
// against the stand-ins of its tests:
// - ChannelLine: one exchange on the server's message channel;
// - TrayClock: one-shot timers and today's date;
// - TrayDesktop: programs, web pages and files, the utility's control socket
//   and the choice of a profile.
// Every callback runs later on the event loop, never inside the call that
// started it.
#pragma once

#include "link/messageclient.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace parvex {

class ChannelLine {
public:
    virtual ~ChannelLine() = default;
    // Sends one request line and hands its outcome to Done. TimeoutSeconds
    // bounds the connection and the answer.
    virtual void Exchange(const std::string& request, int timeoutSeconds, TDVMessageClient::ResultHandler done) = 0;
};

class TrayClock {
public:
    using TimerId = uint64_t;
    virtual ~TrayClock() = default;
    // Runs Callback once, Ms milliseconds from now, unless cancelled first.
    // Ids are never 0.
    virtual TimerId After(int ms, std::function<void()> callback) = 0;
    // Nothing for an id that has run or was cancelled already (or 0).
    virtual void Cancel(TimerId id) = 0;
    // The local date.
    virtual QDate Today() const = 0;
};

class TrayDesktop {
public:
    virtual ~TrayDesktop() = default;
    // Starts a program detached with an argument list; false when it cannot
    // be started.
    virtual bool StartProgram(const QString& program, const QStringList& arguments) = 0;
    // Opens a web page or a local file in the user's browser; false when the
    // desktop cannot.
    virtual bool OpenUrl(const QUrl& url) = 0;
    // Why OpenUrl could not open anything, in words for the user.
    virtual QString OpenUrlProblem() const = 0;
    // One command to the configuration utility's local control socket; Done
    // gets its answer line, or nothing when no utility answered.
    using LocalAnswer = std::function<void(std::optional<QString> answer)>;
    virtual void UtilityCommand(const QString& command, LocalAnswer done) = 0;
    // Lets the user pick one of Rows; Done gets its index, or -1 when the
    // choice was cancelled.
    virtual void ChooseProfile(const QStringList& rows, std::function<void(int index)> done) = 0;
};

}  // namespace parvex
