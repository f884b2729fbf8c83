// The message channel's protocol and its dispatcher.
//
// The configuration utility, the tray monitor, scripts and a second copy of
// the server ask the running server questions and send it commands over a
// small TCP channel (port 8701): one connection carries one request line and
// one answer line. A request is three '|'-separated fields, kind, profile and
// text:
//
//   8001|n|AreYouActive?   "answeryes" / "answerno": is profile n serving FTP
//   8001|n|AreYouThere?    "answeryes"
//   9999|n|<session id>    the session's information text on one line
//   9998|n|<command>       "-OK" once the command has been carried out:
//                          stopit, startit, statistics, reinitialize, restart,
//                          closeserver (commands are case-sensitive)
//   0|n|pvxterminate       "-OK", and the program ends about a second later
//
// Everything else (the single-instance probe "|||" among it) is answered by an
// empty line.
//
// This file holds what does not touch a socket: the request parser, the
// interface through which the dispatcher reaches the server program
// (MessageChannelHost), and the dispatcher itself. The listener is
// messageserver.h, the client messageclient.h.
#pragma once

#include "datamodel/ini.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace parvex {

// The channel's port, fixed for every program of the system.
inline constexpr int kDefaultChannelPort = 8701;

// The port the channel really uses: $PARVEX_CHANNEL_PORT when set (for tests
// that run beside an installed server), else Configured. Throws Exception
// when the variable is set but holds no port number (1 to 65535).
int ChannelPort(int configured = kDefaultChannelPort);

// The running program's own file (/proc/self/exe). Throws Exception when the
// system does not tell.
std::string ProgramPath();
// The running program's settings file: its own path with the extension
// ".ini" (DvFtpSrv.ini beside DvFtpSrv).
std::string ProgramIniFile();

// The channel's section of a program's settings file, read after the
// section's defaults were written when Key is missing or empty there (as far
// as the file can be written: in a folder the program may not write, the
// defaults hold in memory only).
IniDocument ReadChannelSettings(const std::string& iniFile, std::string_view section, std::string_view key,
                                const std::function<void(IniDocument&)>& writeDefaults);

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

inline constexpr int64_t kKindTerminate = 0;
inline constexpr int64_t kKindStateQuery = 8001;
inline constexpr int64_t kKindCommand = 9998;
inline constexpr int64_t kKindSessionInfo = 9999;

struct ChannelRequest {
    int64_t kind = 1;
    // Nothing when the profile field is not a decimal number.
    std::optional<int64_t> profile = 1;
    std::string text;
};

// Reads one request line (its line end already removed). The kind is the text
// before the first '|' as a decimal number (1 when it is none); the rest is
// trimmed of blanks and control characters, its part before its own first '|'
// is the profile (a decimal number, nothing when it is none: "2 ", "x" and a
// number too large for 64 bits name no profile) and its part after that '|',
// trimmed again, is the text; further '|' stay in the text. Nothing when the
// line or its rest holds no '|': such a request gets an empty answer.
std::optional<ChannelRequest> ParseChannelRequest(std::string_view line);

// The session information text as one answer line: every CR becomes the
// stored line break 0xFA, every LF is removed.
std::string SessionInfoAnswerText(std::string_view info);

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
    // True while profile n's FTP listener is listening.
    virtual bool FtpServiceListening(int profile) const = 0;
    // The information text of the session with this id text in profile n, as
    // the administration pages show it; "" when there is no such session.
    virtual std::string SessionInfo(int profile, const std::string& sessionId) const = 0;

    // Brings profile n to the front of the main window (nothing headless).
    virtual void ShowProfile(int profile) = 0;
    // Stop and start profile n's FTP service only (its administration service
    // keeps running). A start that fails is logged by the profile as always;
    // the dispatcher then sees the listener idle and fails the request.
    virtual void StopFtpService(int profile) = 0;
    virtual void StartFtpService(int profile) = 0;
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

    // The answer to one request line. Throws when a command fails; the request
    // then gets no answer.
    ChannelAnswer MsgServerInfoRequest(std::string_view line);

    // Carries out one command message "<profile>;<command>;<clock tick>" sent
    // by User on Host, and returns what to do after the answer. A command that
    // arrives while another is being carried out, or that repeats the previous
    // message exactly, is dropped.
    std::function<void()> msMessageNewMessage(std::string_view host, std::string_view user,
                                              std::string_view message);

private:
    std::string StateAnswer(int64_t profile, const std::string& text) const;
    std::string SessionAnswer(int64_t profile, const std::string& sessionId) const;
    ChannelAnswer TerminateAnswer(const std::string& text);
    std::function<void()> CarryOut(int profile, bool inRange, const std::string& command);
    bool InRange(int64_t profile) const;

    MessageChannelHost& host_;
    Clock clock_;
    bool busy_ = false;
    std::string previousMessage_ = "<Not there yet>";
};

}  // namespace parvex
