/*
 * Checks the text helpers of the message channel. A request line is split at its first two bars
 * into a kind, a profile and a text, and the raw profile field is also kept. Refusals are one
 * "-ERR reason" line, and a not-loaded refusal carries the profile number a client reads back.
 * Session info is flattened into one line, and the channel port comes from the environment or a
 * configured default. The path of the ini file is derived from the running program.
 */
#include "link/messagechannel.h"

#include "datamodel/helpers.h"
#include "support/channeltestsupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace parvex {
namespace {

// ---------------------------------------------------------------------------
// Request parser
// ---------------------------------------------------------------------------

struct ParseCase {
    // When understood is false the parser returns nullopt, and the remaining fields are not
    // checked.
    const char* line;
    bool understood;
    int64_t kind;
    std::optional<int64_t> profile;
    const char* text;
};

// The cases show these rules. At least two bars are needed, so "8001|   1   " is refused. The kind
// is taken untrimmed and falls back to 1 unless it is a whole int64, which is why " 8001" gives 1.
// The profile may have leading blanks and a plus sign but no trailing blank, so "| \t 3 |" gives
// no profile while "| \t 3|" gives 3. The text is trimmed of blanks and control bytes at both ends
// and keeps any further bars.
TEST(ChannelRequest, FieldsTrimmingAndDefaults) {
    const ParseCase cases[] = {
        {"8001|1|AreYouActive?", true, 8001, 1, "AreYouActive?"},
        {"9998|12|stopit", true, 9998, 12, "stopit"},
        {"|||", true, 1, std::nullopt, "|"},         // the single-instance probe: kind 1
        {"||", true, 1, std::nullopt, ""},
        {"x|y|z", true, 1, std::nullopt, "z"},       // not numbers: kind 1, no profile
        {"8001| \t 3 |areyouthere?", true, 8001, std::nullopt, "areyouthere?"},  // "3 " is no number
        {"8001| \t 3|  areyouthere? \t", true, 8001, 3, "areyouthere?"},
        {" 8001|1|x", true, 1, 1, "x"},               // the kind is not trimmed
        {"8001|1|a|b|c", true, 8001, 1, "a|b|c"},     // further bars stay in the text
        {"8001|1|\x01text\x1f", true, 8001, 1, "text"},
        {"0|-4|pvxterminate", true, 0, -4, "pvxterminate"},
        {"+9999|+2|id", true, 9999, 2, "id"},
        {"99999999999999999999|1|x", true, 1, 1, "x"},  // too large: kind 1
        {"9998|99999999999999999999|stopit", true, 9998, std::nullopt, "stopit"},
        {"9998|-9223372036854775808|stopit", true, 9998, INT64_MIN, "stopit"},
        {"8001", false, 0, 0, ""},
        {"8001|1", false, 0, 0, ""},
        {"8001|   1   ", false, 0, 0, ""},
        {"", false, 0, 0, ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<ChannelRequest> request = ParseChannelRequest(c.line);
        ASSERT_EQ(request.has_value(), c.understood);
        if (!request) continue;
        EXPECT_EQ(request->kind, c.kind);
        EXPECT_EQ(request->profile, c.profile);
        EXPECT_EQ(request->text, c.text);
    }
}

// The raw field loses only its leading blanks, so "  12 " is kept as "12 ". A non-number such as
// "x" is kept as sent.
TEST(ChannelRequest, TheProfileFieldIsKeptAsSent) {
    const std::pair<const char*, const char*> cases[] = {
        {"9998|x|stopit", "x"}, {"9998||stopit", ""}, {"9998|  12 |stopit", "12 "}, {"9998|2|a|b", "2"}};
    for (const auto& [line, field] : cases) EXPECT_EQ(ParseChannelRequest(line)->profileField, field) << line;
}

// A client recognises the refusal for a profile the running server has not
// loaded, and which profile it names, to offer the restart that serves it.
TEST(ChannelRequest, TheNotLoadedRefusalNamesItsProfile) {
    // Only the reason wrapped by RefusalAnswer is recognised. The bare NotLoadedReason text, "-OK"
    // and other refusals all give nullopt.
    EXPECT_EQ(NotLoadedProfile(RefusalAnswer(NotLoadedReason(3, 2))), std::optional<int64_t>(3));
    EXPECT_EQ(NotLoadedProfile(RefusalAnswer(NotLoadedReason(12, 1))), std::optional<int64_t>(12));
    for (const std::string& other : {std::string("-OK"), NotLoadedReason(3, 2), RefusalAnswer("The start failed: x"),
                                    RefusalAnswer("There is no profile 5: the profiles file holds profiles 1 to 4.")})
        EXPECT_EQ(NotLoadedProfile(other), std::nullopt) << other;
}

// Each CR becomes the byte 0xFA and each LF is dropped. So "\r\n" becomes one 0xFA, and "a\nb\rc"
// becomes "ab", 0xFA, "c".
TEST(ChannelRequest, SessionInfoBecomesOneLineWithStoredBreaks) {
    EXPECT_EQ(SessionInfoAnswerText("Host: 127.0.0.1\r\nUser: ann\r\n"), "Host: 127.0.0.1\xFAUser: ann\xFA");
    EXPECT_EQ(SessionInfoAnswerText("a\nb\rc"), "ab\xFA" "c");
    EXPECT_EQ(SessionInfoAnswerText(""), "");
}

// A refusal is one answer line that a client knowing only "-OK" still reads
// as not done, and whose reason a newer client shows.
TEST(ChannelRequest, ARefusalIsOneLineWithItsReason) {
    // CR, LF and tab each turn into a space, so "port\r\nin use\t." becomes "port  in use ." with
    // two spaces. A reason is returned only after an exact leading "-ERR ", which is why "-ERR"
    // alone or " -ERR x" gives none.
    EXPECT_EQ(RefusalAnswer("The start failed: port\r\nin use\t."), "-ERR The start failed: port  in use .");
    EXPECT_EQ(RefusalReason(RefusalAnswer("why")), std::optional<std::string>("why"));
    for (const char* other : {"-OK", "", "-ERR", "answerno", " -ERR x"}) EXPECT_EQ(RefusalReason(other), std::nullopt) << other;
}

// Without the variable the port is 8701, or the configured port when one is passed. The trimmed
// variable overrides both, and an empty value counts as unset. Values outside 1 to 65535, or with
// a non-digit, throw.
TEST(ChannelPortVariable, OverridesTheConfiguredPortAndRefusesNonsense) {
    const ScopedVariable variable("PARVEX_CHANNEL_PORT");
    variable.Unset();
    EXPECT_EQ(ChannelPort(), 8701);
    EXPECT_EQ(ChannelPort(1081), 1081);
    variable.Set("");
    EXPECT_EQ(ChannelPort(), 8701);
    variable.Set(" 18701 ");
    EXPECT_EQ(ChannelPort(), 18701);
    EXPECT_EQ(ChannelPort(1081), 18701);
    for (const char* wrong : {"0", "65536", "-1", "87o1"}) {
        variable.Set(wrong);
        EXPECT_THROW(ChannelPort(), Exception) << wrong;
    }
}

// ProgramPath names the running test binary, and the ini file is that path with ".ini" appended.
TEST(ProgramFiles, TheIniFileLiesBesideTheProgram) {
    const std::string program = ProgramPath();
    EXPECT_NE(program.find("link_tests"), std::string::npos) << program;
    EXPECT_EQ(ProgramIniFile(), program + ".ini");
}

}  // namespace
}  // namespace parvex
