/*
 * Tests the engine's path and listing helpers. BuildFilePath joins a client's name to the current
 * folder and refuses any result outside the home folder, and TreeAccess::MakeFolders makes a deep
 * path part by part. VirtualPathOf turns a real path back into the one a client sees, and
 * FindEntries and FindFirstEntry match names against a pattern. The listing helpers parse LIST
 * option words, keep the client's folder part for name lists, format Unix-style lines and stream a
 * folder's entries in sorted runs. TreeAccess decides whether a link's target is followed.
 */
#include "ftpengine/ftpserver.h"
#include "ftpengine/pathprobe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <unistd.h>

using namespace parvex;

TEST(EnginePaths, JoinStaysInsideTheHomeFolder) {
    QTemporaryDir tmp;
    const std::string base = QDir(tmp.path()).canonicalPath().toStdString();
    const std::string home = base + "/root";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home + "/sub/deeper")));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/outside")));
    // Out leads outside the home folder, while in stays inside it; only in may be walked through,
    // as "/in/new" shows.
    ASSERT_EQ(::symlink((base + "/outside").c_str(), (home + "/out").c_str()), 0);
    ASSERT_EQ(::symlink((home + "/sub/deeper").c_str(), (home + "/in").c_str()), 0);
    // Creating a file through a dangling link would create it where the link points.
    ASSERT_EQ(::symlink((base + "/outside/made").c_str(), (home + "/dangling").c_str()), 0);

    // The current folder. Relative names join to it and absolute ones to home, e.g. "../a" gives
    // home + "/a", while "../.." climbs above home and is refused.
    const std::string dir = home + "/sub/";
    struct Case {
        const char* name;
        std::string result;  // empty: the join is refused with Error
        const char* error;
    } cases[] = {
        {"a", home + "/sub/a", ""},
        {"", home + "/sub", ""},
        {"/a", home + "/a", ""},
        {"/", home, ""},
        {"../a", home + "/a", ""},
        {"./x/../y", home + "/sub/y", ""},
        {"a//b/", home + "/sub/a/b", ""},
        {"/in/new", home + "/in/new", ""},
        {"../..", "", "Access Denied."},
        {"/../etc/passwd", "", "Access Denied."},
        {"../out", "", "Access Denied."},
        {"/out/new/file", "", "Access Denied."},
        {"/dangling", "", "Access Denied."},
        {"/dangling/x", "", "Access Denied."},
        {"c:x", "", "No current dir for 'C:'"},
        {"a\\b", "", "Invalid file name."},
        // Control characters (C0, DEL, and C1 as UTF-8 writes them) are no part of a name.
        {"a\rb", "", "Invalid file name."},
        {"a\r", "", "Invalid file name."},
        {"a\nb", "", "Invalid file name."},
        {"a\x01", "", "Invalid file name."},
        {"\x1b[2Jx", "", "Invalid file name."},
        {"a\x7f", "", "Invalid file name."},
        {"a\xc2\x85" "b", "", "Invalid file name."},
        {"caf\xc3\xa9", home + "/sub/caf\xc3\xa9", ""},
        {"tab\there", "", "Invalid file name."},
    };
    // A name with an embedded NUL needs its length given explicitly, since a const char* case
    // would end at the NUL; it is checked apart from the table.
    const auto nulName = std::string("a\0b", 3);
    EXPECT_THROW(BuildFilePath(home + "/", dir, nulName), Exception);
    for (const auto& c : cases) {
        if (c.result.empty()) {
            try {
                BuildFilePath(home + "/", dir, c.name);
                // BuildFilePath is called again only to show the unexpected result in the failure
                // message.
                ADD_FAILURE() << c.name << " was not refused: " << BuildFilePath(home + "/", dir, c.name);
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), c.error) << c.name;
            }
        } else {
            EXPECT_EQ(BuildFilePath(home + "/", dir, c.name), c.result) << c.name;
        }
    }
    // A current folder outside the home folder joins nothing relative to it.
    EXPECT_THROW(BuildFilePath(home + "/", base + "/outside/", "a"), Exception);
    // With "/" as the home folder, every absolute path lies inside it.
    EXPECT_EQ(BuildFilePath("/", "/", "etc"), "/etc");
}

// MKD makes a folder with its missing parents; a client's path may have
// thousands of parts, and each is made in the folder above it, not asked for
// by its whole path.
TEST(EnginePaths, MakingDeepFoldersLooksUpEachPartABoundedNumberOfTimes) {
    QTemporaryDir tmp;
    const std::string base = QDir(tmp.path()).canonicalPath().toStdString();
    std::string path = base + "/made";
    for (int i = 0; i < 1500; ++i)
        path += "/d";
    // Counts every slash in the path, the ones inside base included, so parts is at least 1501.
    const auto parts = static_cast<uint64_t>(std::count(path.begin(), path.end(), '/'));
    const TreeAccess tree({base});
    const uint64_t before = PathPartsLookedUp();
    EXPECT_TRUE(tree.MakeFolders(path));
    // Four lookups per part is the bound; a walk that asked again from the root for each part
    // would need about parts * parts / 2.
    EXPECT_LT(PathPartsLookedUp() - before, 4 * parts);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(path)).isDir());
    // Folders that are all there already still count as success.
    EXPECT_TRUE(tree.MakeFolders(path));  // there already

    QFile(QString::fromStdString(base + "/file")).open(QIODevice::WriteOnly);
    // Refused: a path through a file, the file itself, and a relative path.
    for (const std::string& refused : {base + "/file/x", base + "/file", std::string("relative/x")})
        EXPECT_FALSE(tree.MakeFolders(refused)) << refused;
    // The refusal made nothing below the file.
    EXPECT_FALSE(QFileInfo(QString::fromStdString(base + "/file/x")).exists());
}

// A real path below the home folder shows as the part after it, with any trailing slash kept; the
// home folder itself, with or without its slash, shows as "/". "/srv/ftpx/a" shares only a text
// prefix with "/srv/ftp/", so it shows as "".
TEST(EnginePaths, VirtualPathOf) {
    const struct {
        const char* home;
        const char* real;
        const char* shown;
    } cases[] = {
        {"/srv/ftp/", "/srv/ftp/", "/"},
        {"/srv/ftp/", "/srv/ftp", "/"},
        {"/srv/ftp/", "/srv/ftp/pub/", "/pub/"},
        {"/srv/ftp/", "/srv/ftp/pub/a.txt", "/pub/a.txt"},
        {"/srv/ftp/", "/srv/ftpx/a", ""},
        {"/srv/ftp/", "/etc/passwd", ""},
        {"/", "/etc/passwd", "/etc/passwd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VirtualPathOf(c.home, c.real), c.shown) << c.home << " " << c.real;
}

TEST(EnginePaths, FindEntriesByName) {
    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString();
    for (const char* name : {"b.txt", "a.txt", "c.log", ".hidden"}) {
        QFile f(QString::fromStdString(dir + "/" + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Each file holds as many bytes as its name has characters, so a.txt is 5 bytes.
        f.write(std::string(std::strlen(name), 'x').c_str());
    }
    ASSERT_TRUE(QDir(tmp.path()).mkdir("a.dir"));

    auto names = [](const std::vector<FoundEntry>& entries) {
        std::vector<std::string> n;
        for (const auto& e : entries)
            n.push_back(e.name);
        return n;
    };
    using V = std::vector<std::string>;
    // Matches come back in name order, with "." and ".." included for this pattern.
    EXPECT_EQ(names(FindEntries(dir + "/*.*")), (V{".", "..", ".hidden", "a.dir", "a.txt", "b.txt", "c.log"}));
    EXPECT_EQ(names(FindEntries(dir + "/*.txt")), (V{"a.txt", "b.txt"}));
    EXPECT_EQ(names(FindEntries(dir + "/?.log")), (V{"c.log"}));
    EXPECT_EQ(names(FindEntries(dir + "/b.txt")), (V{"b.txt"}));
    EXPECT_EQ(names(FindEntries(dir + "/none")), V{});

    FoundEntry first;
    // With false, folders are skipped, so the first match for "a*" is a.txt; with true, it is
    // a.dir.
    ASSERT_TRUE(FindFirstEntry(dir + "/a*", false, first));
    EXPECT_EQ(first.name, "a.txt");  // the folder a.dir is skipped
    EXPECT_EQ(first.size, 5);
    ASSERT_TRUE(FindFirstEntry(dir + "/a*", true, first));
    EXPECT_EQ(first.name, "a.dir");
    EXPECT_TRUE(first.isFolder);
    const auto hidden = FindEntries(dir + "/.hidden");
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_TRUE(hidden[0].hidden);
}

// Each case gives the path and the hidden and system flags parsed from a LIST parameter line. Only
// option words starting with "-l" and spelling atr, hid or sys (in any case) set the flags; atr
// sets both. An option word counts only as the first or second of two words, and three or more
// words stay one name with blanks.
TEST(EngineListing, OptionWordsAreNeverNames) {
    const struct {
        const char* params;
        const char* path;
        bool hidden;
        bool system;
    } cases[] = {
        {"", "", false, false},
        {"-a", "", false, false},
        {"-la", "", false, false},
        {"  -l   -a  sub/x ", "sub/x", false, false},
        {"-latr", "", true, true},
        {"-LATR dir", "dir", true, true},
        {"-lhid", "", true, false},
        {"-lsys *.txt", "*.txt", false, true},
        {"-atr", "", false, false},    // without the leading l
        {"-l-atr", "", false, false},
        {"dir -latr", "dir", true, true},  // a second of two words
        {"dir -la", "dir", false, false},
        {"my file.txt", "my file.txt", false, false},
        {"a b -c", "a b -c", false, false},  // three words: a name with blanks
        {"-", "", false, false},
        {"./-a", "./-a", false, false},
    };
    for (const auto& c : cases) {
        const ListParameters p = ParseListParameters(c.params);
        EXPECT_EQ(p.path, c.path) << c.params;
        EXPECT_EQ(p.showHidden, c.hidden) << c.params;
        EXPECT_EQ(p.showSystem, c.system) << c.params;
    }
}

// With true, the parameter names a folder and gains a trailing slash. With false, only the part up
// to the last slash is kept, so a bare mask or name gives "".
TEST(EngineListing, NameListPrefixKeepsTheClientsFolderPart) {
    EXPECT_EQ(NameListPrefix("", true), "");
    EXPECT_EQ(NameListPrefix("*.txt", false), "");
    EXPECT_EQ(NameListPrefix("a.txt", false), "");
    EXPECT_EQ(NameListPrefix("dir/*.txt", false), "dir/");
    EXPECT_EQ(NameListPrefix("/x/dir/a?", false), "/x/dir/");
    EXPECT_EQ(NameListPrefix("dir", true), "dir/");
    EXPECT_EQ(NameListPrefix("dir/", true), "dir/");
    EXPECT_EQ(NameListPrefix("../up", true), "../up/");
}

// A date in the current year shows the hour and minute, an older one the year. Read-only entries
// lose their w bits, .BAT and .exe files gain x bits, and a hidden system entry shows system as
// owner and hidden as group, with its size padded to nine digits.
TEST(EngineListing, LinesOfFoldersFilesAndHiddenEntries) {
    const int thisYear = QDate::currentDate().year();
    const QDateTime recent(QDate(thisYear, 1, 2), QTime(3, 4));
    const QDateTime old(QDate(2001, 3, 4), QTime(5, 6));
    const struct {
        ListLineFields fields;
        const char* line;
    } cases[] = {
        {{"dir", "dir", 0, true, false, false, false, recent},
         "drwxrwxrwx   1 ftp      ftp            0 Jan 02 03:04 dir\r\n"},
        {{"ro", "ro", 0, true, true, false, false, old}, "dr-xr-xr-x   1 ftp      ftp            0 Mar 04  2001 ro\r\n"},
        {{"a.txt", "a.txt", 12, false, false, false, false, old},
         "-rw-rw-rw-   1 ftp      ftp           12 Mar 04  2001 a.txt\r\n"},
        {{"run.BAT", "run.BAT", 1, false, true, false, false, old},
         "-r-xr-xr-x   1 ftp      ftp            1 Mar 04  2001 run.BAT\r\n"},
        {{"x.exe", "x.exe", 7, false, false, true, true, recent},
         "-rwxrwxrwx   1 system   hidden 000000007 Jan 02 03:04 x.exe\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnixListLine(c.fields, thisYear), c.line);
}

TEST(EngineListing, FolderListingInBatchesWithLinksLeadingOutside) {
    QTemporaryDir tmp;
    const std::string base = QDir(tmp.path()).canonicalPath().toStdString();
    const std::string folder = base + "/f";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder + "/sub")));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/outside")));
    QFile big(QString::fromStdString(base + "/outside/big"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(4321, 'x'));
    big.close();
    ASSERT_EQ(::symlink((base + "/outside/big").c_str(), (folder + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((base + "/outside").c_str(), (folder + "/dirlink").c_str()), 0);
    std::vector<std::string> names{"dirlink", "link", "sub"};
    // 3 other entries plus 22 n files make 25 names, so runs of 7 force four runs to be merged.
    constexpr std::size_t kBatch = 7;
    for (std::size_t i = 0; i < kBatch * 3 + 1; ++i) {
        const std::string name = "n" + std::to_string(i);
        QFile(QString::fromStdString(folder + "/" + name)).open(QIODevice::WriteOnly);
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());

    // Gathers each entry given to the line callback, so its order and fields can be checked after
    // the listing ends.
    std::vector<FoundEntry> seen;
    bool epilogueAnyLine = false;
    FolderListing listing(
        folder, "*.*", TreeAccess({folder}),
        [&](const FoundEntry& entry, std::string& out) {
            seen.push_back(entry);
            out += entry.name + "\n";
        },
        [&](bool anyLine, std::string& out) {
            epilogueAnyLine = anyLine;
            out += "end\n";
        });
    listing.SetRunSize(kBatch);
    std::string text;
    while (listing.Next(text, 1000)) {
    }
    ASSERT_EQ(seen.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(seen[i].name, names[i]);
    // Lines were written, so the epilogue must be told so and must come last.
    EXPECT_TRUE(epilogueAnyLine);
    EXPECT_EQ(text.substr(text.size() - 4), "end\n");
    for (const auto& entry : seen) {
        // Both links lead outside the only root, folder, so their targets are not looked at.
        if (entry.name == "link" || entry.name == "dirlink") {
            // Nothing of the target shows: an empty file.
            EXPECT_FALSE(entry.isFolder) << entry.name;
            EXPECT_EQ(entry.size, 0) << entry.name;
        }
        if (entry.name == "sub") {
            EXPECT_TRUE(entry.isFolder);
        }
    }
    // Followed where the session may look.
    FolderListing followed(folder, "link", TreeAccess({base}), [&](const FoundEntry& entry, std::string& out) {
        out += entry.name + " " + std::to_string(entry.size);
    });
    text.clear();
    while (followed.Next(text, 1000)) {
    }
    EXPECT_EQ(text, "link 4321");
    // A pattern that finds nothing, and "." and "..", which are never listed.
    for (const char* mask : {"none*", ".", ".."}) {
        FolderListing nothing(folder, mask, TreeAccess({folder}), [](const FoundEntry&, std::string& out) { out += "line"; },
                              [](bool anyLine, std::string& out) { out += anyLine ? "some" : "none"; });
        text.clear();
        while (nothing.Next(text, 1000)) {
        }
        EXPECT_EQ(text, "none") << mask;
    }
}
