#include "ftpengine/ftpserver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace parvex;

TEST(EnginePaths, JoinStaysInsideTheHomeFolder) {
    QTemporaryDir tmp;
    const std::string base = QDir(tmp.path()).canonicalPath().toStdString();
    const std::string home = base + "/root";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home + "/sub/deeper")));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/outside")));
    ASSERT_EQ(::symlink((base + "/outside").c_str(), (home + "/out").c_str()), 0);
    ASSERT_EQ(::symlink((home + "/sub/deeper").c_str(), (home + "/in").c_str()), 0);
    // Creating a file through a dangling link would create it where the link points.
    ASSERT_EQ(::symlink((base + "/outside/made").c_str(), (home + "/dangling").c_str()), 0);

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
    };
    for (const auto& c : cases) {
        if (c.result.empty()) {
            try {
                BuildFilePath(home + "/", dir, c.name);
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
    EXPECT_EQ(BuildFilePath("/", "/", "etc"), "/etc");
}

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
    EXPECT_EQ(names(FindEntries(dir + "/*.*")), (V{".", "..", ".hidden", "a.dir", "a.txt", "b.txt", "c.log"}));
    EXPECT_EQ(names(FindEntries(dir + "/*.txt")), (V{"a.txt", "b.txt"}));
    EXPECT_EQ(names(FindEntries(dir + "/?.log")), (V{"c.log"}));
    EXPECT_EQ(names(FindEntries(dir + "/b.txt")), (V{"b.txt"}));
    EXPECT_EQ(names(FindEntries(dir + "/none")), V{});

    FoundEntry first;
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
