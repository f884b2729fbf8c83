// The message channel's dispatcher: what the running server answers to the
// requests of the channel's protocol (link/messagechannel.h) and the commands it
// carries out. It touches no socket; the listener is messageserver.h.
#pragma once

#include "link/messagechannel.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace parvex {

// ---------------------------------------------------------------------------
// The server program, as the dispatcher sees it
// ---------------------------------------------------------------------------

// What the dispatcher needs of the server program. Profiles are numbered from
// 1; the dispatcher calls the per-profile methods only for profiles in
// 1..ProfileCount(). Every call comes on the main thread. A method that
// throws makes the request fail: its connection is closed without an answer
// and the program goes on.
class MessageChannelHost {
public:
    virtual ~MessageChannelHost() = default;

    // The number of profiles that have their service host (activity window).
    virtual int ProfileCount() const = 0;
    // The number of profiles the profiles file holds now: what the program
    // loads when it starts again (at least the loaded ones). May throw when
    // the file cannot be read.
    virtual int ProfilesToLoad() const { return ProfileCount(); }
    // True while profile n's FTP listener is listening.
    virtual bool FtpServiceListening(int profile) const = 0;
    // The information text of the session with this id text in profile n, as
    // the administration pages show it; "" when there is no such session.
    virtual std::string SessionInfo(int profile, const std::string& sessionId) const = 0;

    // Brings profile n to the front of the main window (nothing headless).
    virtual void ShowProfile(int profile) = 0;
    // Stop and start profile n's FTP service only (its administration service
    // keeps running). A start that fails is logged by the profile as always;
    // the dispatcher then sees the listener idle and answers why.
    virtual void StopFtpService(int profile) = 0;
    virtual void StartFtpService(int profile) = 0;
    // Why profile n's last start did not listen (its log line); "" when not
    // known.
    virtual std::string FtpStartFailure(int /*profile*/) const { return {}; }
    // Writes profile n's statistics files now.
    virtual void WriteStatistics(int profile) = 0;
    // Reloads profile n's options, events, folder monitors and groups and fires
    // its re-initialisation event, as the administration pages do.
    virtual void Reinitialize(int profile) = 0;

    // Arranges for the program to come back after it has ended:
    // StartRestartHelper() in restart.h. Throws when that is impossible; the
    // program then keeps running.
    virtual void PrepareRestart() = 0;
    // Ends the program (the event loop) with this exit code, without the
    // window's close questions. Called once the answer is on its way.
    virtual void EndProgram(int exitCode) = 0;
    // Starts the main window's close timer: about a second later every
    // profile is stopped, "Closing application" is logged and the program
    // exits with code 0. Called once the answer is on its way.
    virtual void StartCloseTimer() = 0;

    // Profile n's activity log (kind 0 to 7, category 0 to 12); the host
    // makes the text safe for its HTML log.
    virtual void AddLog(int profile, int kind, const std::string& text, int category) = 0;
    // The main log.
    virtual void LogMessage(const std::string& text, bool warning, bool error) = 0;
};

// ---------------------------------------------------------------------------
// The dispatcher
// ---------------------------------------------------------------------------

// One computed answer: the line to send (without its CR LF) and what the
// program must do once the line has been written (or could not be, because
// the client went away): end itself for "restart", "closeserver" and
// "pvxterminate". Empty for every other request.
struct ChannelAnswer {
    std::string text;
    std::function<void()> afterAnswer;
};

// The activity-log line of a command taken from the channel: kind 5, category 11.
inline constexpr int kCommandLogKind = 5;
inline constexpr int kCommandLogCategory = 11;

class MessageChannelDispatcher {
public:
    // Milliseconds of a monotonic clock. Two identical commands within the same
    // millisecond of this clock are taken for one command delivered twice.
    using Clock = std::function<int64_t()>;
    static int64_t MonotonicMilliseconds();

    explicit MessageChannelDispatcher(MessageChannelHost& host, Clock clock = MonotonicMilliseconds);

    // The answer to one request line. Throws when a question fails; the
    // request then gets no answer. A command that fails is answered with its
    // reason.
    ChannelAnswer MsgServerInfoRequest(std::string_view line);

    // Carries out one command message "<profile>;<command>;<clock tick>" sent
    // by User on Host, and returns its answer: "-OK" and what to do after the
    // answer when the command was carried out, else "-ERR " and why not (an
    // unknown command, a profile the running server has not loaded, a start
    // that failed...). A command that arrives while another is being carried
    // out is dropped; one that repeats the previous message exactly is not
    // carried out again and gets the answer the first one got.
    ChannelAnswer msMessageNewMessage(std::string_view host, std::string_view user, std::string_view message);

private:
    std::string StateAnswer(int64_t profile, const std::string& text) const;
    std::string SessionAnswer(int64_t profile, const std::string& sessionId) const;
    ChannelAnswer TerminateAnswer(const std::string& text);
    ChannelAnswer CarryOut(int64_t profile, bool inRange, const std::string& command);
    ChannelAnswer Restart(int64_t profile, bool inRange);
    std::string NotLoaded(int64_t profile) const;
    // The profiles the program would load if it started again.
    int ProfilesToLoad() const;
    bool InRange(int64_t profile) const;

    MessageChannelHost& host_;
    Clock clock_;
    bool busy_ = false;
    std::string previousMessage_ = "<Not there yet>";
    std::string previousAnswer_;
};

}  // namespace parvex
