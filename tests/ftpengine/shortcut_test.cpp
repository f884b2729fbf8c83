/*
 * Tests the shortcut reader. ParseShortcut turns bytes made by BuildShortcut into a target path,
 * or refuses them. ReadShortcutAt reads a named entry relative to a directory descriptor and gives
 * nullopt for anything it refuses. LocalShortcutTarget and IsShortcutFileName are checked as pure
 * string rules.
 */
#include "ftpengine/shortcut.h"

#include "datamodel/helpers.h"
#include "datamodel/uniquefd.h"
#include "support/scratchfolder.h"
#include "support/shortcutfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace parvex;
using parvex::test::BuildShortcut;
using parvex::test::LinkSpec;
using parvex::test::Put32;

TEST(Shortcut, TargetsFromTheLinkInformation) {
    const struct {
        const char* what;
        LinkSpec spec;
        const char* target;
    } cases[] = {
        {"local folder", {false, true, false, "C:\\Users\\Documents", "", ""}, "C:\\Users\\Documents"},
        {"local with suffix and item list", {true, true, false, "C:\\Data\\", "", "Reports"}, "C:\\Data\\Reports"},
        {"drive root", {false, true, false, "C:\\", "", ""}, "C:\\"},
        {"unicode strings", {false, true, true, "D:\\Music", "", ""}, "D:\\Music"},
        {"network share", {false, true, false, "", "\\\\server\\share", "docs"}, "\\\\server\\share\\docs"},
        {"network share root", {false, true, false, "", "\\\\server\\share", ""}, "\\\\server\\share"},
        {"no file-system target", {false, false, false, "", "", ""}, ""},
    };
    for (const auto& c : cases) {
        // The target starts as "unchanged", so the last case shows that a shortcut with no
        // file-system target sets it to empty rather than leaving it as it was.
        std::string target = "unchanged";
        EXPECT_TRUE(ParseShortcut(BuildShortcut(c.spec), target)) << c.what;
        EXPECT_EQ(target, c.target) << c.what;
    }
}

TEST(Shortcut, DamagedFilesAreRefused) {
    const std::string good = BuildShortcut({false, true, false, "C:\\Docs", "", ""});
    std::string badClsid = good;
    badClsid[5] = 'X';
    std::string badOffset = good;
    Put32(badOffset, 0x4C + 0x10, 0x7FFFFFFF);  // base path far beyond the end
    std::string noEnd = good.substr(0, good.size() - 1);
    // Refused inputs: nothing at all, one byte, a header cut to 0x40 bytes (short of the 0x4C-byte
    // fixed header), a shortcut missing its last byte, and one cut 8 bytes past the header.
    const std::string damaged[] = {"", "L", good.substr(0, 0x40), badClsid, badOffset, noEnd,
                                   good.substr(0, 0x4C + 8)};
    for (const auto& bytes : damaged) {
        std::string target;
        EXPECT_FALSE(ParseShortcut(bytes, target)) << bytes.size();
    }
}

// Only a regular file is read as a shortcut, never through a link and never
// waiting on a FIFO or a device; what cannot be read is no shortcut.
TEST(Shortcut, OnlyARegularFileIsReadAsAShortcut) {
    test::ScratchFolder folder;
    const std::string bytes = BuildShortcut({false, true, false, "C:\\Users\\Documents", "", ""});
    folder.Write("Docs.lnk", bytes);
    folder.Write("Damaged.lnk", bytes.substr(0, 0x40));
    // Appending kLargestShortcut zero bytes keeps a valid shortcut at the front, so this entry is
    // refused for its size alone.
    folder.Write("Huge.lnk", bytes + std::string(kLargestShortcut, '\0'));
    folder.MakeFolder("Folder.lnk");
    ASSERT_EQ(::mkfifo(folder.Path("Fifo.lnk").c_str(), 0600), 0);
    folder.Link("Link.lnk", folder.Path("Docs.lnk"));
    // An O_PATH descriptor cannot be read from itself; it only anchors the names that
    // ReadShortcutAt resolves.
    const UniqueFd at(::open(folder.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at.Valid());

    EXPECT_EQ(ReadShortcutAt(at.Get(), "Docs.lnk"), std::optional<std::string>("C:\\Users\\Documents"));
    // Link.lnk points at the valid Docs.lnk and is still refused, so a link is not followed. The
    // FIFO has no writer, so a plain read of it would block; this loop finishing shows it is not
    // waited on.
    for (const char* name : {"Missing.lnk", "Damaged.lnk", "Huge.lnk", "Folder.lnk", "Fifo.lnk", "Link.lnk"})
        EXPECT_EQ(ReadShortcutAt(at.Get(), name), std::nullopt) << name;
}

TEST(Shortcut, LocalTargetsOnly) {
    const struct {
        const char* stored;
        const char* local;
    } cases[] = {
        {"/srv/ftp/docs", "/srv/ftp/docs"}, {"/srv/ftp/docs/", "/srv/ftp/docs"}, {"C:\\Users", ""},
        {"\\\\server\\share", ""},       {"relative\\docs", ""},               {"", ""},
    };
    // A trailing slash is dropped from the kept path. Drive-letter, UNC, relative and empty
    // targets all give an empty result.
    for (const auto& c : cases) EXPECT_EQ(LocalShortcutTarget(c.stored), c.local) << c.stored;
}

TEST(Shortcut, ShortcutFileNamesEndInLnkInAnyCase) {
    for (const char* name : {"Docs.lnk", "/a/b/DOCS.LNK", "x.Lnk", ".lnk"}) EXPECT_TRUE(IsShortcutFileName(name)) << name;
    // Only a name whose final part ends in ".lnk" counts, so "a.lnk/" and "a.lnk/b" fail.
    for (const char* name : {"lnk", "a.lnk/", "a.lnk/b", "a.lnkx", "/a.lnk/b.txt", ""})
        EXPECT_FALSE(IsShortcutFileName(name)) << name;
}
