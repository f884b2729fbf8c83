/*
 * Tests the path and name helpers that turn stored, possibly backslash-separated paths into local
 * ones, plus file-mask matching and home-folder templates. Most checks call pure string functions
 * on fixed inputs. Two tests touch the filesystem under a per-process temporary folder, and one
 * routes failures through the error reporter set with SetErrorReporter.
 */
#include "datamodel/helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace parvex;

TEST(Paths, TrailingSeparators) {
    EXPECT_EQ(SetTrailingSlash("/", false), "/");
    // An empty path becomes "/", and the root keeps its slash even when asked to drop it.
    EXPECT_EQ(SetTrailingSlash("", false), "/");
    EXPECT_EQ(SetTrailingSlash("/pub", true), "/pub/");
    EXPECT_EQ(SetTrailingSlash("/pub/", true), "/pub/");
    EXPECT_EQ(SetTrailingSlash("/pub/", false), "/pub");
    EXPECT_EQ(SetTrailingBackslash("C:\\ftp\\", true), "C:\\ftp\\");
    EXPECT_EQ(SetTrailingBackslash("C:\\ftp", true), "C:\\ftp\\");
    EXPECT_EQ(SetTrailingBackslash("C:\\ftp\\", false), "C:\\ftp");
    EXPECT_EQ(SlashesToBackslashes("/a/b"), "\\a\\b");
    EXPECT_EQ(BackslashesToSlashes("\\a\\b"), "/a/b");
}

TEST(Paths, QuoteAndNames) {
    // Quotes are kept or added only around a path with a space; otherwise they are removed.
    EXPECT_EQ(QuotePath("\"/srv/ftp\""), "/srv/ftp");
    EXPECT_EQ(QuotePath("/srv/my ftp"), "\"/srv/my ftp\"");
    EXPECT_EQ(QuotePath("\"/srv/my ftp\""), "\"/srv/my ftp\"");
    // Only the last dot starts the extension, and both '/' and '\' end the folder part.
    EXPECT_EQ(ExtractFileNameNoExt("/srv/ftp/report.final.txt"), "report.final");
    EXPECT_EQ(ExtractFileNameNoExt("C:\\data\\users.dat"), "users");
    EXPECT_EQ(ExtractFileNameNoExt("noext"), "noext");
    EXPECT_TRUE(HasWildcards("*.txt"));
    EXPECT_TRUE(HasWildcards("a?c"));
    EXPECT_FALSE(HasWildcards("abc"));
}

TEST(Paths, GetFullPath) {
    const std::string cwd = std::filesystem::current_path().string();
    // Backslashes become slashes, "." and ".." are resolved, ".." above the root stays at the
    // root, and relative paths are resolved against the working folder.
    EXPECT_EQ(GetFullPath("/srv/ftp/"), "/srv/ftp");
    EXPECT_EQ(GetFullPath("\\srv\\ftp\\"), "/srv/ftp");
    EXPECT_EQ(GetFullPath("/srv/./ftp/../www"), "/srv/www");
    EXPECT_EQ(GetFullPath("/../.."), "/");
    EXPECT_EQ(GetFullPath("/"), "/");
    EXPECT_EQ(GetFullPath("sub/dir"), cwd + "/sub/dir");
    // Drive letters name nothing on this system.
    for (const char* drive : {"C:", "C:\\", "c:/", "C:\\ftp"}) EXPECT_EQ(GetFullPath(drive), "") << drive;
    EXPECT_TRUE(IsDriveSpec("C:"));
    EXPECT_TRUE(IsDriveSpec("C:\\"));
    EXPECT_FALSE(IsDriveSpec("C:\\x"));
    // LocalPath throws for a drive path, which GetFullPath maps to "".
    EXPECT_THROW(LocalPath("D:\\ftp"), Exception);
    EXPECT_EQ(LocalPath("\\srv\\ftp"), "/srv/ftp");
}

TEST(Paths, FolderExistsAndForce) {
    // The process id keeps the folder apart from other runs.
    const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                       ("parvex-paths-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    const std::string nested = (base / "a" / "b").string();
    EXPECT_FALSE(FolderExists(nested));
    ForceDirectoryOrWarn(nested, true);
    EXPECT_TRUE(FolderExists(nested));
    EXPECT_TRUE(FolderExists(SlashesToBackslashes(nested)));  // stored form with '\'

    const std::string file = (base / "file.txt").string();
    { std::ofstream(file) << "x"; }
    EXPECT_FALSE(FolderExists(file));
    EXPECT_FALSE(FolderExists("Q:\\"));  // no drives here
    std::filesystem::remove_all(base);
}

// A path under /proc cannot be created; the quiet flag decides whether the failure reaches the
// reporter.
TEST(Paths, ForceDirectoryReportsAFailureUnlessQuiet) {
    std::vector<std::string> reports;
    SetErrorReporter([&](const std::string& m) { reports.push_back(m); });
    const std::string blocked = "/proc/parvex-cannot-create/x";
    ForceDirectoryOrWarn(blocked, true);
    EXPECT_TRUE(reports.empty());
    ForceDirectoryOrWarn(blocked, false);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Unable to create directory \"" + blocked +
                              "\"\"...\n\nPlease manually create this directory!");
    // Clears the reporter, so the lambda that holds this test's vector is not called later.
    SetErrorReporter(nullptr);
}

TEST(Masks, MatchesMaskList) {
    struct Case {
        const char* name;
        const char* masks;
        bool expected;
    } cases[] = {
        {"anything.bin", "", true},        // an empty list matches everything
        {"REPORT.LOG", "*.txt;*.log", true},
        {"report.doc", "*.txt;*.log", false},
        {"README", "*.", true},            // no extension
        {"readme.txt", "*.", false},
        {"README", "*.*", true},
        {"abd", "a*c", false},             // starts right, ends wrong
        {"abc.txt", "a*t", true},
        {"file.tx1", "*.tx?", true},
        {"file.tx", "*.tx?", false},
        {"archive.tar.gz", "*.gz", true},  // only the end is checked
        {"name", "*me", false},            // tested as "name."
        {"name.me", "*me", true},
        {"a.b", "a?b", true},
        {"ab", "a?b", false},
        {"abc", "abc", false},             // "abc." is the name tested
        {"abc.", "abc.", true},
        {"x.txt", ";", false},             // an empty mask matches nothing
        {"x.txt", "*.doc;;*.txt", true},
        {"x.txt", "*.doc;", false},
        {"data.txt", "d*a*.txt", true},
        {"dta.txt", "d*a*.txt", true},
        {"dt.txt", "d*a*.txt", false},
        {"abcabc.x", "*abc*", true},
        {"a", "?", false},                 // "a." has two characters
        {"a", "??", true},
        {"a", "???", false},
        {"a.b", "?*", true},
        {"xyz.abc", "*c", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesMaskList(c.name, c.masks), c.expected) << c.name << " ~ " << c.masks;
}

TEST(Masks, LastLiteralDoesNotOverlapEarlierMatch) {
    // "ab" is consumed by the first literal, so the tail "ab" has no room left.
    EXPECT_FALSE(MatchesMask("ab", "ab*ab"));
    EXPECT_TRUE(MatchesMask("abab", "ab*ab"));
    // No backtracking: the first occurrence of a middle literal is taken.
    EXPECT_FALSE(MatchesMask("axbxc", "a*x?c"));
}

TEST(HomeTemplate, Expands) {
    // Placeholders match in any case, and a template without %%user%% ignores the name, even one
    // like "../../x".
    EXPECT_EQ(ExpandHomeTemplate("%%BaseDir%%/%%user%%", "/srv/ftp", "alice"), "/srv/ftp/alice");
    EXPECT_EQ(ExpandHomeTemplate("/home/fixed", "/srv/ftp", "../../x"), "/home/fixed");
    EXPECT_EQ(ExpandHomeTemplate("%%basedir%%", "/srv/ftp", "bob"), "/srv/ftp");
}

TEST(HomeTemplate, RefusesNamesThatLeaveTheBase) {
    // Names containing "..", either separator or a control character throw, even inside a name
    // like "x..y".
    for (const char* name : {"..", "../etc", "a/b", "a\\b", "x..y", "tab\tname", "nl\n", "del\x7f"})
        EXPECT_THROW(ExpandHomeTemplate("%%basedir%%/%%User%%", "/srv/ftp", name), Exception) << name;
}
