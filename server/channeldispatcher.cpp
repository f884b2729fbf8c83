#include "server/channeldispatcher.h"

#include "datamodel/helpers.h"
#include "datamodel/record.h"
#include "server/restart.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <iterator>

namespace parvex {

namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

constexpr const char* kCloseServer = "closeserver";
const char* const kProfileCommands[] = {"stopit", "startit", "statistics", "reinitialize", "restart"};

bool IsProfileCommand(std::string_view command) {
    return std::find(std::begin(kProfileCommands), std::end(kProfileCommands), command) != std::end(kProfileCommands);
}

// A profile field that is no number, named as it came (a long one cut).
std::string NoProfileNumber(std::string_view field) {
    constexpr size_t kShown = 40;
    if (field.empty()) return "The request names no profile: profiles are numbered from 1.";
    const std::string shown = field.size() > kShown ? std::string(field.substr(0, kShown)) + "..." : std::string(field);
    return Quoted(shown) + " is not a profile number: profiles are numbered from 1.";
}

}  // namespace

int64_t MessageChannelDispatcher::MonotonicMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

MessageChannelDispatcher::MessageChannelDispatcher(MessageChannelHost& host, Clock clock)
    : host_(host), clock_(std::move(clock)) {}

bool MessageChannelDispatcher::InRange(int64_t profile) const {
    return profile >= 1 && profile <= host_.ProfileCount();
}

ChannelAnswer MessageChannelDispatcher::MsgServerInfoRequest(std::string_view line) {
    const std::optional<ChannelRequest> request = ParseChannelRequest(line);
    if (!request) return {};
    // No profile: 0, which no profile has, so that nothing is done on a
    // profile; what needs none (ending the program) is still carried out.
    const int64_t profile = request->profile.value_or(0);

    switch (request->kind) {
    case kKindStateQuery:
        return {StateAnswer(profile, request->text), {}};
    case kKindSessionInfo:
        return {SessionAnswer(profile, request->text), {}};
    case kKindCommand: {
        // A command on a profile needs its number; guessing one (profile 1
        // for "x") would act on a profile nobody named.
        if (!request->profile && IsProfileCommand(request->text))
            return {RefusalAnswer(NoProfileNumber(request->profileField)), {}};
        // The clock tick makes a command sent twice on purpose a new message,
        // while one delivered twice within the same millisecond stays the same.
        const std::string message =
            std::to_string(profile) + ";" + request->text + ";" + std::to_string(clock_());
        return msMessageNewMessage("Localhost", "CurrentUser", message);
    }
    case kKindTerminate:
        return TerminateAnswer(request->text);
    default:
        return {};
    }
}

std::string MessageChannelDispatcher::StateAnswer(int64_t profile, const std::string& text) const {
    const std::string question = LowerCase(text);
    if (question == "areyouthere?") return "answeryes";
    if (question != "areyouactive?" && question != "whynotactive?") return {};
    // A profile that does not exist is not serving: the utility and the
    // monitor read anything but "answerno" as active.
    if (!InRange(profile)) return "answerno";
    if (host_.FtpServiceListening(int(profile))) return "answeryes";
    if (question == "areyouactive?") return "answerno";
    // The answer is one line, whatever the reason holds.
    std::string why = host_.FtpStartFailure(int(profile));
    for (char& c : why)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    return why.empty() ? "answerno" : why;
}

std::string MessageChannelDispatcher::SessionAnswer(int64_t profile, const std::string& sessionId) const {
    if (!InRange(profile)) return {};
    return SessionInfoAnswerText(host_.SessionInfo(int(profile), sessionId));
}

ChannelAnswer MessageChannelDispatcher::TerminateAnswer(const std::string& text) {
    if (LowerCase(text) != "pvxterminate") return {};
    MessageChannelHost& host = host_;
    return {kAnswerDone, [&host] { host.StartCloseTimer(); }};
}

ChannelAnswer MessageChannelDispatcher::msMessageNewMessage(std::string_view host, std::string_view user,
                                                            std::string_view message) {
    // Dropped: nothing was done, so nothing is reported done.
    if (busy_) return {RefusalAnswer("Another command is being carried out: send this one again when it is done."), {}};
    // The same command delivered twice was carried out once: the copy gets
    // the answer the first one got.
    if (message == previousMessage_) return {previousAnswer_, {}};
    previousMessage_ = std::string(message);
    previousAnswer_.clear();

    BusyGuard guard(busy_);
    const int64_t profile = TextToInt(GetField(message, 1, ';'), 1);
    const std::string command = GetField(message, 2, ';');
    const bool inRange = InRange(profile);
    if (inRange) {
        host_.AddLog(int(profile), kCommandLogKind,
                     Quoted(command) + " posted from " + Quoted(user) + " on " + Quoted(host) +
                         " at: " + DateTimeText(QDateTime::currentDateTime()),
                     kCommandLogCategory);
    }
    ChannelAnswer answer;
    try {
        answer = CarryOut(profile, inRange, command);
    } catch (const std::exception& e) {
        // Told to the sender, and kept in the main log.
        host_.LogMessage("Message channel request failed: " + std::string(e.what()), true, false);
        answer = {RefusalAnswer("\"" + command + "\" failed: " + e.what()), {}};
    }
    previousAnswer_ = answer.text;
    return answer;
}

int MessageChannelDispatcher::ProfilesToLoad() const {
    try {
        return std::max(host_.ProfilesToLoad(), host_.ProfileCount());
    } catch (const std::exception&) {
        // An unreadable profiles file: the loaded profiles are all that is known.
        return host_.ProfileCount();
    }
}

// Why a command cannot act on a profile that has no service host.
std::string MessageChannelDispatcher::NotLoaded(int64_t profile) const {
    if (profile < 1) return "There is no profile " + std::to_string(profile) + ": profiles are numbered from 1.";
    const int inFile = ProfilesToLoad();
    if (profile > inFile)
        return "There is no profile " + std::to_string(profile) + ": the profiles file holds " +
               (inFile == 1 ? std::string("only profile 1.") : "profiles 1 to " + std::to_string(inFile) + ".");
    return NotLoadedReason(profile, host_.ProfileCount());
}

// The program ends and comes back loading every profile of the profiles
// file, so a profile added since it started needs no service host yet.
ChannelAnswer MessageChannelDispatcher::Restart(int64_t profile, bool inRange) {
    if (!inRange) {
        if (profile < 1 || profile > ProfilesToLoad()) return {RefusalAnswer(NotLoaded(profile)), {}};
        host_.LogMessage("\"restart\" for profile " + std::to_string(profile) +
                             ", which the running server has not loaded: it loads it when it starts again.",
                         false, false);
    }
    host_.PrepareRestart();
    const int exitCode = RestartExitCode();
    MessageChannelHost& host = host_;
    return {kAnswerDone, [&host, exitCode] { host.EndProgram(exitCode); }};
}

// "-OK" only for what was carried out; anything else gets "-ERR" and why.
ChannelAnswer MessageChannelDispatcher::CarryOut(int64_t number, bool inRange, const std::string& command) {
    MessageChannelHost& host = host_;
    if (command == kCloseServer) return {kAnswerDone, [&host] { host.EndProgram(0); }};
    if (!IsProfileCommand(command))
        return {RefusalAnswer("Unknown command \"" + command + "\" (commands are case-sensitive)."), {}};
    if (command == "restart") return Restart(number, inRange);
    if (!inRange) return {RefusalAnswer(NotLoaded(number)), {}};

    const int profile = int(number);
    if (command == "stopit") {
        host.ShowProfile(profile);
        host.StopFtpService(profile);
        if (host.FtpServiceListening(profile))
            return {RefusalAnswer("The FTP service of profile " + std::to_string(profile) + " did not stop."), {}};
    } else if (command == "startit") {
        host.ShowProfile(profile);
        host.StartFtpService(profile);
        if (!host.FtpServiceListening(profile)) {
            const std::string why = host.FtpStartFailure(profile);
            return {RefusalAnswer(why.empty() ? "The start failed; the profile's activity log tells why."
                                              : "The start failed: " + why),
                    {}};
        }
    } else if (command == "statistics") {
        host.ShowProfile(profile);
        host.WriteStatistics(profile);
    } else if (command == "reinitialize") {
        host.ShowProfile(profile);
        host.Reinitialize(profile);
    }
    return {kAnswerDone, {}};
}

}  // namespace parvex
