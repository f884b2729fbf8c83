/*
 * Holds the protocol helpers every program shares. They find the channel port, with an environment
 * override. They find the program's own path and settings file, and read the channel section after
 * writing its defaults once. They parse a request line into kind, profile and text, and build or
 * read the one-line answers. RefusalAnswer and RefusalReason meet at the "-ERR " prefix.
 * NotLoadedReason writes a text that NotLoadedProfile reads back by its fixed opening and the
 * number before the first ':', so a change to one needs the same change in the other.
 */
#include "link/messagechannel.h"

#include "datamodel/helpers.h"
#include "datamodel/record.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>

namespace parvex {

int ChannelPort(int configured) {
    const char* overridden = std::getenv("PARVEX_CHANNEL_PORT");
    // An empty variable counts as unset, so the configured port stays.
    if (!overridden || !*overridden) return configured;
    // The -1 fallback makes text that reads as no number fail the range test below, so it throws
    // like "70000" or "0".
    const int64_t port = TextToInt(Trim(overridden), -1);
    if (port < 1 || port > 65535)
        throw Exception(std::string("PARVEX_CHANNEL_PORT is not a port number: \"") + overridden + "\"");
    return int(port);
}

std::string ProgramPath() {
    std::error_code error;
    // The error_code overload reports failure in Error instead of throwing, which lets the message
    // below name the cause.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw Exception("The program's own path is not known: " + error.message());
    return program.string();
}

// The program's own extension, if any, is replaced: "/opt/x/DvFtpSrv" gives "/opt/x/DvFtpSrv.ini".
std::string ProgramIniFile() { return std::filesystem::path(ProgramPath()).replace_extension(".ini").string(); }

IniDocument ReadChannelSettings(const std::string& iniFile, std::string_view section, std::string_view key,
                                const std::function<void(IniDocument&)>& writeDefaults) {
    const IniFile ini(iniFile);
    // Defaults are written only when Key is missing or empty, so a file whose section is already
    // filled is never rewritten.
    if (ini.ReadString(section, key, "").empty()) {
        try {
            ini.Update(writeDefaults);
        } catch (const std::exception&) {
            // A program folder the program may not write: the defaults hold.
        }
    }
    return ini.Read();
}

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

namespace {

// A decimal number as TextToInt reads one (a '+' allowed), or nothing.
std::optional<int64_t> DecimalNumber(std::string_view text) {
    // std::from_chars accepts no '+', so it is removed first: "+2" gives 2, and a lone "+" leaves
    // empty text, which gives nothing.
    if (text.starts_with('+')) text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "2 " stops before the blank and gives nothing.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<ChannelRequest> ParseChannelRequest(std::string_view line) {
    // The single-instance probe "|||" still parses: kind 1 (no number before the first bar),
    // profile field "", text "|".
    const size_t firstBar = line.find('|');
    if (firstBar == std::string_view::npos) return std::nullopt;
    const std::string rest = Trim(line.substr(firstBar + 1));
    const size_t secondBar = rest.find('|');
    if (secondBar == std::string::npos) return std::nullopt;

    ChannelRequest request;
    request.kind = TextToInt(line.substr(0, firstBar), 1);
    // A profile field that is no number names no profile: the request is
    // answered as for an unknown profile and changes nothing (it never falls
    // back to profile 1).
    request.profileField = rest.substr(0, secondBar);
    request.profile = DecimalNumber(request.profileField);
    // For "9998| 2 |stopit" the trimmed rest is "2 |stopit", so the profile field "2 " keeps its
    // blank and names no profile, and the text is "stopit".
    request.text = Trim(std::string_view(rest).substr(secondBar + 1));
    return request;
}

std::string SessionInfoAnswerText(std::string_view info) {
    std::string line;
    line.reserve(info.size());
    for (char c : info) {
        if (c == '\n') continue;
        // "a\r\nb" becomes "a", the stored line break and "b", so the whole text fits the one
        // answer line.
        line += c == '\r' ? kStoredLineBreak : c;
    }
    return line;
}

namespace {
constexpr std::string_view kRefusalPrefix = "-ERR ";
}  // namespace

std::string RefusalAnswer(std::string_view reason) {
    std::string answer(kRefusalPrefix);
    // Control characters become blanks so the answer stays one line: reason "x\ny" gives "-ERR x
    // y".
    for (const char c : reason) answer += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
    return answer;
}

std::optional<std::string> RefusalReason(std::string_view answer) {
    // substr clamps to the answer's length, so an answer shorter than the prefix compares unequal
    // and gives nothing.
    if (answer.substr(0, kRefusalPrefix.size()) != kRefusalPrefix) return std::nullopt;
    return std::string(answer.substr(kRefusalPrefix.size()));
}

namespace {
constexpr std::string_view kNotLoadedStart = "The running server has not loaded profile ";
}  // namespace

std::string NotLoadedReason(int64_t profile, int loaded) {
    // Loaded 0 or below gives "no profile", 1 gives "profile 1", 3 gives "profiles 1 to 3".
    const std::string what = loaded < 1   ? std::string("no profile")
                             : loaded == 1 ? std::string("profile 1")
                                           : "profiles 1 to " + std::to_string(loaded);
    return std::string(kNotLoadedStart) + std::to_string(profile) + ": it loaded " + what +
           " when it started, and loads a profile added since only when it starts again. Restart the server to "
           "serve it.";
}

std::optional<int64_t> NotLoadedProfile(std::string_view answer) {
    const std::optional<std::string> reason = RefusalReason(answer);
    if (!reason || !reason->starts_with(kNotLoadedStart)) return std::nullopt;
    const std::string_view rest = std::string_view(*reason).substr(kNotLoadedStart.size());
    // The number ends at the first ':', which NotLoadedReason writes right after it: "...profile
    // 4: it loaded..." gives 4.
    return DecimalNumber(rest.substr(0, rest.find(':')));
}

}  // namespace parvex
