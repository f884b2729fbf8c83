/*
 * Tests the datamodel validation checks by comparing the exact text of each refusal. Each check
 * either returns or throws an Exception, and Refusal turns that into a string, so "" means the
 * value was accepted. The tests cover single-line and multi-line texts, login and group names,
 * profile lists and home folders measured against a base folder. They also cover virtual folder
 * targets and names, and the file permissions a plug-in library must have.
 */
#include "datamodel/helpers.h"
#include "datamodel/validation.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace parvex {
namespace {

// Runs Check and returns the message of the Exception it throws, or "" when it returns normally.
// Exceptions of any other type are not caught here and fail the test instead.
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
    // A CR LF pair is refused as a line break, while a tab gets the separate control-character
    // message, so the two checks are told apart.
    for (const Case& c : cases) EXPECT_EQ(Refusal([&] { CheckSingleLine("Full name", c.value); }), c.refusal) << c.value;
    // The message names both "?" and "*" even when only one of them appears in the value.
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
    // A value of blanks counts as empty, and 31 characters is one over the limit. The "|" case
    // gets the generic field wording with the label "Login name", not "The login name".
    for (const Case& c : cases) EXPECT_EQ(Refusal([&] { CheckNewLoginName(c.name); }), c.refusal) << c.name;
    // The comparison ignores case, because "ALICE" matches "alice". A mere prefix does not match,
    // since "alicia" is not taken.
    EXPECT_TRUE(LoginNameTaken("ALICE", {"bob", "alice"}));
    EXPECT_FALSE(LoginNameTaken("alicia", {"bob", "alice"}));
    // 51 characters is one over the password limit of 50.
    EXPECT_EQ(Refusal([] { CheckPassword(std::string(51, 'x')); }), "The password may be at most 50 characters long.");
}

TEST(Validation, MultiLineFieldsAndProfileLists) {
    // The third argument decides "|". With false, line breaks and tabs pass but a bar is refused
    // (next lines). With true, the bar passes, while the byte 0xFA and a NUL are still refused.
    EXPECT_EQ(Refusal([] { CheckMultiLine("Address", "1 Main St\r\nSpringfield\tUSA", false); }), "");
    EXPECT_EQ(Refusal([] { CheckMultiLine("Welcome", "Hello|there\r\n", true); }), "");
    EXPECT_EQ(Refusal([] { CheckMultiLine("Address", "a|b", false); }), "\"Address\" may not contain \"|\".");
    EXPECT_EQ(Refusal([] { CheckMultiLine("Welcome", "a\xFA", true); }), "\"Welcome\" may not contain the byte 0xFA.");
    // The length 3 keeps the embedded NUL, which a plain char pointer would end the string at.
    EXPECT_EQ(Refusal([] { CheckMultiLine("Welcome", std::string("a\0b", 3), true); }),
              "\"Welcome\" may not contain control characters.");

    // Blanks around numbers, an empty item between commas, zero and an empty list are all
    // accepted.
    for (const char* accepted : {"", "1", "1,2,3", " 2 , 4", "2,,4", "0"})
        EXPECT_EQ(Refusal([&] { CheckProfileList(accepted); }), "") << accepted;
    // The ten-digit 9999999999 is refused as well, although it holds only digits.
    for (const char* refused : {"1,two", "1;2", "-1", "1 2", "9999999999"})
        EXPECT_EQ(Refusal([&] { CheckProfileList(refused); }),
                  "The profile list \"" + std::string(refused) + "\" must hold profile numbers joined by \",\".")
            << refused;
    // The bar check comes before the format check and uses its own label.
    EXPECT_EQ(Refusal([] { CheckProfileList("1|2"); }), "\"Profile list\" may not contain \"|\".");

    EXPECT_EQ(Refusal([] { CheckAdminLogin("admin"); }), "");
    EXPECT_EQ(Refusal([] { CheckAdminLogin(""); }), "The administrator login may not be empty.");
    EXPECT_EQ(Refusal([] { CheckAdminLogin(" "); }), "The administrator login may not be empty.");
}

// The placeholders match without regard to case, and a backslash works as a separator. ".." is
// resolved before comparing, and the base folder itself counts as inside.
TEST(Validation, HomeFoldersInsideTheBase) {
    struct Case {
        const char* home;
        const char* login;
        bool inside;
    } cases[] = {
        {"%%BaseDir%%\\%%User%%", "alice", true},
        {"%%basedir%%/shared/%%user%%", "alice", true},
        {"/srv/ftp/users/alice", "alice", true},
        {"/srv/ftp/users", "alice", true},
        {"/srv/ftp/users/../users/x", "alice", true},
        {"%%BaseDir%%/../../etc", "alice", false},
        {"/srv/ftp/usersmore/alice", "alice", false},
        {"/srv/ftp/users/../other", "alice", false},
        {"/etc", "alice", false},
        {"C:\\web\\ftproot", "alice", false},
        {"%%BaseDir%%/%%User%%", "../escape", false},
    };
    // The base is given with a trailing slash, and "/srv/ftp/usersmore" still falls outside it, so
    // only whole path components are compared.
    for (const Case& c : cases)
        EXPECT_EQ(HomeInsideBase(c.home, "/srv/ftp/users/", c.login), c.inside) << c.home << " " << c.login;
    // The backslash becomes a slash, and the base given without a trailing slash is joined with
    // exactly one.
    EXPECT_EQ(ExpandedHomeFolder("%%BaseDir%%\\%%User%%", "/srv/ftp/users", "alice"), "/srv/ftp/users/alice");
    EXPECT_FALSE(HomeInsideBase("/srv/ftp/users/alice", "", "alice"));  // no base: nothing is inside
    // "/ab" is not inside "/a" because only whole components count, while "/" holds every absolute
    // path.
    EXPECT_TRUE(PathInsideFolder("/a/b", "/a"));
    EXPECT_FALSE(PathInsideFolder("/ab", "/a"));
    EXPECT_TRUE(PathInsideFolder("/x", "/"));
}

// CR and LF are dropped without a blank in their place, so the two lines run together.
TEST(Validation, OptionLinesLoseTheirLineBreaks) { EXPECT_EQ(OptionLine("Welcome\r\nto us\n"), "Welcometo us"); }

TEST(Validation, VirtualFolderTargetsThatNeedConfirmation) {
    EXPECT_EQ(AliasTargetConcern("/srv/ftp/users/shared", "/srv/ftp/users"), FolderConcern::None);
    // A trailing slash on the base does not matter, and the base itself is no concern.
    EXPECT_EQ(AliasTargetConcern("/srv/ftp/users", "/srv/ftp/users/"), FolderConcern::None);
    EXPECT_EQ(AliasTargetConcern("/srv/ftp/usersmore", "/srv/ftp/users"), FolderConcern::OutsideBase);
    EXPECT_EQ(AliasTargetConcern("/srv/ftp/users/../../music", "/srv/ftp/users"), FolderConcern::OutsideBase);
    // The root itself and paths below the listed system folders are all SystemFolder.
    for (const char* system : {"/etc", "/etc/ssh", "/usr/bin", "/", "/root", "/proc/1"})
        EXPECT_EQ(AliasTargetConcern(system, "/srv/ftp/users"), FolderConcern::SystemFolder) << system;
}

TEST(Validation, TextsOfSeveralLines) {
    struct Case {
        std::string value;
        bool barBreaksLines;
        std::string refusal;
    } cases[] = {
        {"12 High Street\r\nLeeds", false, ""},
        {"line one\nline two\r", false, ""},
        {"Welcome|to us", true, ""},
        {"a|b", false, "\"Address\" may not contain \"|\"."},
        {"a\xFA" "b", true, "\"Address\" may not contain the byte 0xFA."},
        {"tab\there", true, "\"Address\" may not contain control characters."},
    };
    // A lone LF or CR is accepted, and barBreaksLines decides whether "|" passes.
    for (const Case& c : cases)
        EXPECT_EQ(Refusal([&] { CheckTextLines("Address", c.value, c.barBreaksLines); }), c.refusal) << c.value;
}

TEST(Validation, GroupNames) {
    struct Case {
        std::string name;
        std::string refusal;
    } cases[] = {
        {"Staff", ""},
        {"Web team", ""},
        {"", "The group name may not be empty."},
        {"  ", "The group name may not be empty."},
        {" Staff", "The group name may not begin or end with a blank."},
        {"a;b", "The group name may not contain \";\" (it separates the groups of an account)."},
        {"a|b", "\"Group name\" may not contain \"|\"."},
    };
    // Only a leading or trailing blank is refused, since "Web team" passes.
    for (const Case& c : cases) EXPECT_EQ(Refusal([&] { CheckGroupName(c.name); }), c.refusal) << c.name;
}

TEST(Validation, VirtualFolders) {
    struct Case {
        std::string target, name, refusal;
    } cases[] = {
        {"/srv/music", "music", ""},
        {"", "music", "A virtual folder needs the folder or file it links to."},
        {"/srv/music", " ", "A virtual folder needs a name."},
        {"/srv/a*b", "music", "\"Linked to\" may not contain \"?\" or \"*\"."},
        {"/srv/music", "mu?sic", "\"Alias\" may not contain \"?\" or \"*\"."},
        {"/srv/music", "a|b", "\"Alias\" may not contain \"|\"."},
        {"/srv/music", "a/b", "The alias \"a/b\" may not contain \"/\" or \"\\\"."},
        {"/srv/music", "..", "The alias may not be \".\" or \"..\"."},
    };
    // The target is checked under the label "Linked to" and the name under "Alias". The name may
    // not hold a slash or be "." or "..".
    for (const Case& c : cases)
        EXPECT_EQ(Refusal([&] { CheckVirtualFolder(c.target, c.name); }), c.refusal) << c.target << " " << c.name;
}

TEST(Validation, PluginLibrariesMustBeFilesOnlyTheirOwnerWrites) {
    QTemporaryDir folder;
    const std::string library = folder.filePath("guard.so").toStdString();
    // The file's contents are never loaded, because only its kind, path and permissions are
    // judged.
    std::ofstream(library) << "not really a library";
    ::chmod(library.c_str(), 0644);
    EXPECT_EQ(Refusal([&] { CheckPluginLibrary(library); }), "");

    ::chmod(library.c_str(), 0664);
    // 0664 lets the group write, which is refused. 0646 lets others write, and that message
    // suggests the chmod command. The mode is set back to 0644 before the link is tested.
    EXPECT_NE(Refusal([&] { CheckPluginLibrary(library); }).find("can be written by other users"), std::string::npos);
    ::chmod(library.c_str(), 0646);
    EXPECT_NE(Refusal([&] { CheckPluginLibrary(library); }).find("chmod go-w"), std::string::npos);
    ::chmod(library.c_str(), 0644);

    // A link is judged by the file it leads to.
    const std::string link = folder.filePath("link.so").toStdString();
    std::filesystem::create_symlink(library, link);
    EXPECT_EQ(Refusal([&] { CheckPluginLibrary(link); }), "");

    // A relative name is refused for not being absolute, whether or not such a file exists.
    EXPECT_EQ(Refusal([&] { CheckPluginLibrary("guard.so"); }),
              "The plug-in library \"guard.so\" must be given as an absolute path (beginning with /).");
    EXPECT_EQ(Refusal([&] { CheckPluginLibrary(library + ".missing"); }),
              "The plug-in library \"" + library + ".missing\" does not exist.");
    EXPECT_EQ(Refusal([&] { CheckPluginLibrary(folder.path().toStdString()); }),
              "The plug-in library \"" + folder.path().toStdString() + "\" is not a regular file.");

    // Another user's file: that user could change what the server loads.
    if (::geteuid() == 0) {
        // Changing a file's owner needs root, so the owner check only runs under euid 0; the file
        // is handed to user and group 65534.
        ASSERT_EQ(::chown(library.c_str(), 65534, 65534), 0);
        EXPECT_NE(Refusal([&] { CheckPluginLibrary(library); }).find("belongs to another user"), std::string::npos);
    }
}

}  // namespace
}  // namespace parvex
