#include "datamodel/helpers.h"
#include "datamodel/validation.h"

#include <gtest/gtest.h>

namespace parvex {
namespace {

std::string Refusal(const std::function<void()>& check) {
    try {
        check();
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

TEST(Validation, SingleLineFieldsRefuseWhatWouldBreakTheirLine) {
    struct Case {
        std::string value;
        std::string refusal;
    } cases[] = {
        {"Ann Smith", ""},
        {"Zoë", ""},
        {"a|b", "\"Full name\" may not contain \"|\"."},
        {"a\xFA", "\"Full name\" may not contain the byte 0xFA."},
        {"a\r\nb", "\"Full name\" must be a single line."},
        {"tab\there", "\"Full name\" may not contain control characters."},
    };
    for (const Case& c : cases) EXPECT_EQ(Refusal([&] { CheckSingleLine("Full name", c.value); }), c.refusal) << c.value;
    EXPECT_EQ(Refusal([] { CheckAliasField("Virtual path", "/srv/a*b"); }),
              "\"Virtual path\" may not contain \"?\" or \"*\".");
    EXPECT_EQ(Refusal([] { CheckAliasField("Virtual path", "/srv/a|b"); }), "\"Virtual path\" may not contain \"|\".");
}

TEST(Validation, NewLoginNames) {
    struct Case {
        std::string name;
        std::string refusal;
    } cases[] = {
        {"alice", ""},
        {"", "The login name may not be empty."},
        {"  ", "The login name may not be empty."},
        {std::string(31, 'a'), "The login name may be at most 30 characters long."},
        {"a/b", "The login name may not contain \"/\"."},
        {"a\\b", "The login name may not contain \"\\\"."},
        {"a..b", "The login name may not contain \"..\"."},
        {"a\"b", "The login name may not contain \"\"\"."},
        {"<script>", "The login name may not contain \"<\"."},
        {"%%user%%", "The login name may not contain \"%\"."},
        {"a|b", "\"Login name\" may not contain \"|\"."},
    };
    for (const Case& c : cases) EXPECT_EQ(Refusal([&] { CheckNewLoginName(c.name); }), c.refusal) << c.name;
    EXPECT_TRUE(LoginNameTaken("ALICE", {"bob", "alice"}));
    EXPECT_FALSE(LoginNameTaken("alicia", {"bob", "alice"}));
    EXPECT_EQ(Refusal([] { CheckPassword(std::string(51, 'x')); }), "The password may be at most 50 characters long.");
}

TEST(Validation, OptionLinesLoseTheirLineBreaks) { EXPECT_EQ(OptionLine("Welcome\r\nto us\n"), "Welcometo us"); }

TEST(Validation, VirtualFolderTargetsThatNeedConfirmation) {
    EXPECT_EQ(AliasTargetConcern("/srv/ftp/users/shared", "/srv/ftp/users"), FolderConcern::None);
    EXPECT_EQ(AliasTargetConcern("/srv/ftp/users", "/srv/ftp/users/"), FolderConcern::None);
    EXPECT_EQ(AliasTargetConcern("/srv/ftp/usersmore", "/srv/ftp/users"), FolderConcern::OutsideBase);
    EXPECT_EQ(AliasTargetConcern("/srv/ftp/users/../../music", "/srv/ftp/users"), FolderConcern::OutsideBase);
    for (const char* system : {"/etc", "/etc/ssh", "/usr/bin", "/", "/root", "/proc/1"})
        EXPECT_EQ(AliasTargetConcern(system, "/srv/ftp/users"), FolderConcern::SystemFolder) << system;
}

}  // namespace
}  // namespace parvex
