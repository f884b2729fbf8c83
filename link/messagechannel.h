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
//   8001|n|WhyNotActive?   "answeryes" when profile n serves FTP; else the
//                          line its last start logged of why it does not
//                          listen, or "answerno" when none is known
//   9999|n|<session id>    the session's information text on one line
//   9998|n|<command>       "-OK" once the command has been carried out:
//                          stopit, startit, statistics, reinitialize, restart
//                          on profile n, closeserver whatever n is (commands
//                          are case-sensitive); "-ERR <reason>" when it was
//                          not: an unknown command, a profile field that is
//                          no number (named as it was sent), a profile the
//                          running server has not loaded, a start that failed
//                          (with the log line that says why), a command
//                          dropped because another one was being carried out.
//                          "restart" needs no loaded profile: the program
//                          that comes back loads every profile of the
//                          profiles file
//   0|n|pvxterminate       "-OK", and the program ends about a second later
//                          (n is not read)
//
// Everything else is answered by an empty line: the single-instance probe
// "|||", a question not understood. No answer says "-OK" for what was not
// done. The reason of "-ERR" is one line, so that a client that knows only
// "-OK" (and reads anything else as not done) still reads the answer.
//
// This file holds what every program needs of the protocol: the port, the
// programs' settings files and the request parser. The client is
// messageclient.h; the server's dispatcher and listener are
// server/channeldispatcher.h and server/messageserver.h.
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
    // The profile field as it was sent (trimmed like the rest), to name it.
    std::string profileField;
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

// The answer of a command or request that was carried out.
inline constexpr const char* kAnswerDone = "-OK";
// The answer to a command that was not carried out: "-ERR " and the reason,
// its control characters (line breaks among them) turned into blanks.
std::string RefusalAnswer(std::string_view reason);
// The reason of such an answer; nothing for any other answer.
std::optional<std::string> RefusalReason(std::string_view answer);

// The reason given for a command on profile Profile, which the running
// server (with its Loaded profiles) has not loaded but the profiles file
// holds: restarting the program serves it.
std::string NotLoadedReason(int64_t profile, int loaded);
// The profile a refusal names as not loaded (NotLoadedReason); nothing for
// any other answer. A client offers the restart with it.
std::optional<int64_t> NotLoadedProfile(std::string_view answer);

}  // namespace parvex
