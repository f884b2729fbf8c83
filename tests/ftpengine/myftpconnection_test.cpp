#include "ftpengine/myftpconnection.h"

#include "datamodel/helpers.h"
#include "ftpengine/pathprobe.h"
#include "support/shortcutfile.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace parvex;

namespace {

// Runs Fn and gives the message of the Exception it throws, or "" when it
// returns normally (its result then goes to Result).
template <typename Fn>
std::string ErrorOf(Fn fn, std::string* result = nullptr) {
    try {
        std::string value = fn();
        if (result)
            *result = value;
        return {};
    } catch (const Exception& e) {
        return e.what();
    }
}

// A session over this tree (base is a fresh temporary folder):
//   home/                      the account's home folder
//     pub/docs/  readme.txt  .hidden (12 bytes)  Documents/report.txt
//     Docs.lnk -> home/Documents     Out.lnk -> outside
//     escape -> outside (symbolic link)   dangling -> outside/new (dangling link)
//   music/song.mp3             target of the virtual folder "music"
//   notes-real.txt             target of the virtual file "notes.txt"
//   outside/secret.txt         reachable by no client path
class SessionPaths : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        base = QDir(tmp.path()).canonicalPath().toStdString();
        home = base + "/home";
        for (const char* folder : {"/home/pub/docs", "/home/Documents", "/music", "/outside"})
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + folder)));
        Write(home + "/readme.txt", "read me\n");
        Write(home + "/.hidden", "twelve bytes");
        Write(home + "/Documents/report.txt", "report");
        Write(base + "/music/song.mp3", "la la");
        Write(base + "/notes-real.txt", "notes");
        Write(base + "/outside/secret.txt", "secret");
        test::WriteShortcut(home + "/Docs.lnk", home + "/Documents");
        test::WriteShortcut(home + "/Out.lnk", base + "/outside");
        ASSERT_EQ(::symlink((base + "/outside").c_str(), (home + "/escape").c_str()), 0);
        ASSERT_EQ(::symlink((base + "/outside/new").c_str(), (home + "/dangling").c_str()), 0);

        session.HomeDir = home + "/";
        session.SetDirectory(session.HomeDir);
        session.UserObject = std::make_unique<TUserProfile>();
        session.UserObject->AddAlias(base + "/music", "music", "rwd", false);
        session.UserObject->AddAlias(base + "/notes-real.txt", "notes.txt", "r--", true);
    }

    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    QTemporaryDir tmp;
    std::string base;
    std::string home;
    TMyFtpConnection session;
};

}  // namespace

TEST(VirtualPaths, NormalisingStaysBelowTheRoot) {
    const struct {
        const char* current;
        const char* client;
        const char* result;  // "" when refused with "Access Denied."
    } cases[] = {
        {"/pub/", "docs", "/pub/docs/"},
        {"/pub/", "../x", "/x/"},
        {"/pub/", "/a/b/../c", "/a/c/"},
        {"/pub/", "..", "/"},
        {"/pub/", "/", "/"},
        {"/pub/", "", "/pub/"},
        {"/pub/", "a/./b//c/", "/pub/a/b/c/"},
        {"/pub/", ".../x", "/x/"},
        {"/pub/", "a...b", "/pub/a...b/"},
        {"/", "\\x\\y", "/x/y/"},
        {"/pub/", "/..", ""},
        {"/pub/", "/../etc", ""},
        {"/pub/", "../..", ""},
        {"/", "a/../../b", ""},
        {"/", "....", ""},
    };
    for (const auto& c : cases) {
        std::string result;
        const std::string error = ErrorOf([&] { return NormalizeVirtualPath(c.current, c.client); }, &result);
        if (*c.result) {
            EXPECT_EQ(result, c.result) << c.current << " + " << c.client << " (" << error << ")";
        } else {
            EXPECT_EQ(error, "Access Denied.") << c.current << " + " << c.client << " gave " << result;
        }
    }
}

TEST(VirtualPaths, StripLinkArrow) {
    EXPECT_EQ(StripLinkArrow("Docs->Documents"), "Docs");
    EXPECT_EQ(StripLinkArrow("/a->b/c->d/e"), "/a/c/e");
    EXPECT_EQ(StripLinkArrow("a->b\\c"), "a\\c");
    EXPECT_EQ(StripLinkArrow("x->->y"), "x");
    EXPECT_EQ(StripLinkArrow("plain/name"), "plain/name");
}

TEST_F(SessionPaths, FilePathsMapInsideTheAllowedRoots) {
    const struct {
        std::string client;
        std::string real;   // the mapped path when accepted
        std::string error;  // the refusal otherwise
    } cases[] = {
        {"readme.txt", home + "/readme.txt", ""},
        {"/pub/docs/new.txt", home + "/pub/docs/new.txt", ""},
        {"/music/song.mp3", base + "/music/song.mp3", ""},
        {"/music/../readme.txt", home + "/readme.txt", ""},
        {"/notes.txt", base + "/notes-real.txt", ""},
        {"/Docs->Documents/report.txt", home + "/Documents/report.txt", ""},
        {"/Docs/report.txt", home + "/Documents/report.txt", ""},
        // An absolute real path is a path of the client's tree like any other.
        {base + "/outside/secret.txt", home + base + "/outside/secret.txt", ""},
        {"/../etc/passwd", "", "Access Denied."},
        {"../../outside/secret.txt", "", "Access Denied."},
        {"/escape/secret.txt", "", "Access Denied."},
        {"/escape", "", "Access Denied."},
        {"/dangling", "", "Access Denied."},
        {"/Out/secret.txt", "", "Access Denied."},
        {"/Out->outside/secret.txt", "", "Access Denied."},
        {"/music/../../outside/secret.txt", "", "Access Denied."},
        {"..\\outside\\secret.txt", "", "Invalid file name."},
        {std::string("readme.txt\0/../../x", 19), "", "Invalid file name."},
    };
    for (const auto& c : cases) {
        std::string real;
        const std::string error = ErrorOf([&] { return session.GetRealFileName(c.client); }, &real);
        EXPECT_EQ(error, c.error) << c.client;
        if (c.error.empty()) {
            EXPECT_EQ(real, c.real) << c.client;
        }
    }
}

// Whose rights apply is where the walk really ends: a link or a shortcut
// from the home folder into a virtual folder's target leads to that folder.
TEST_F(SessionPaths, TheRootsReachedAreThoseThatHoldTheEndOfTheWalk) {
    ASSERT_EQ(::symlink((base + "/music").c_str(), (home + "/tomusic").c_str()), 0);
    test::WriteShortcut(home + "/Tunes.lnk", base + "/music");
    constexpr int kHome = SessionTree::kHome;
    const struct {
        const char* client;
        TMyFtpConnection::PathView view;
        std::vector<int> roots;
    } cases[] = {
        {"/readme.txt", TMyFtpConnection::PathView::Named, {kHome}},
        {"/music/song.mp3", TMyFtpConnection::PathView::Named, {0}},
        {"/tomusic/song.mp3", TMyFtpConnection::PathView::Named, {0}},
        {"/tomusic/new.txt", TMyFtpConnection::PathView::Named, {0}},
        {"/Tunes/song.mp3", TMyFtpConnection::PathView::Named, {0}},
        {"/tomusic", TMyFtpConnection::PathView::Named, {kHome}},  // the link itself
        {"/tomusic", TMyFtpConnection::PathView::Followed, {0}},
        {"/Tunes", TMyFtpConnection::PathView::Folder, {0}},
        {"/notes.txt", TMyFtpConnection::PathView::Named, {1}},
        {"/Documents/report.txt", TMyFtpConnection::PathView::Named, {kHome}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(session.RootsOf(session.Reached(c.client, c.view)), c.roots) << c.client;
}

// A virtual folder whose name extends another's by a folder takes the paths
// below it; the shorter name keeps the rest.
TEST_F(SessionPaths, TheLongestVirtualFolderNameDecides) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/live")));
    session.UserObject->AddAlias(base + "/live", "music/live", "r--", false);
    EXPECT_EQ(session.GetRealFileName("/music/live/x.mp3"), base + "/live/x.mp3");
    EXPECT_EQ(session.GetRealFileName("/music/lively.mp3"), base + "/music/lively.mp3");
    EXPECT_EQ(session.GetRealFileName("/music/song.mp3"), base + "/music/song.mp3");
    EXPECT_EQ(session.GetRealDirectory("/music/live"), base + "/live");
}

TEST_F(SessionPaths, FolderPathsFollowVirtualFoldersAndShortcuts) {
    const struct {
        const char* client;
        std::string real;
        const char* error;
    } cases[] = {
        {"/", home, ""},
        {"/music", base + "/music", ""},
        {"/music/..", home, ""},
        {"Docs->Documents", home + "/Documents", ""},
        {"Docs", home + "/Documents", ""},
        {"/pub/docs", home + "/pub/docs", ""},
        {"/Out", "", "Access Denied."},
        {"/escape", "", "Access Denied."},
    };
    for (const auto& c : cases) {
        std::string real;
        const std::string error = ErrorOf([&] { return session.GetRealDirectory(c.client); }, &real);
        EXPECT_EQ(error, c.error) << c.client;
        if (!*c.error) {
            EXPECT_EQ(real, c.real) << c.client;
        }
    }
}

TEST_F(SessionPaths, ChangingFolderResolvesOrLeavesTheSessionWhereItWas) {
    const struct {
        const char* client;
        const char* path;  // CurrentPath afterwards
        std::string directory;
        const char* error;
    } cases[] = {
        {"/pub", "/pub/", home + "/pub/", ""},
        {"docs", "/pub/docs/", home + "/pub/docs/", ""},
        {"/nothere", "/pub/docs/", home + "/pub/docs/", "File/Directory is not reachable."},
        {"/readme.txt", "/pub/docs/", home + "/pub/docs/", "Directory /readme.txt/ does not exist."},
        {"/Docs->Documents", "/Docs->Documents/", home + "/Documents/", ""},
        {"/Docs", "/Docs/", home + "/Documents/", ""},
        {"/music", "/music/", base + "/music/", ""},
        {"..", "/", home + "/", ""},
        {"/Out", "/", home + "/", "Access Denied."},
        {"/escape", "/", home + "/", "Access Denied."},
        {"/..", "/", home + "/", "Access Denied."},
        {"a\\b", "/", home + "/", "Invalid file name."},
    };
    for (const auto& c : cases) {
        const std::string error = ErrorOf([&] {
            session.SetCurrentPath(c.client);
            return std::string();
        });
        EXPECT_EQ(error, c.error) << c.client;
        EXPECT_EQ(session.CurrentPath(), c.path) << c.client;
        EXPECT_EQ(session.Directory, c.directory) << c.client;
    }
}

// A client names paths of thousands of parts in one command line. Mapping one
// asks the kernel for each part a bounded number of times, not for every
// shorter path in turn: in a tree that exists, in a tree that ends early, and
// through a shortcut on the way.
TEST_F(SessionPaths, MappingADeepPathLooksUpEachPartABoundedNumberOfTimes) {
    std::string existing = "/pub";
    for (int i = 0; i < 40; ++i)
        existing += "/d";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home + existing)));
    std::string missing;
    for (int i = 0; i < 1500; ++i)
        missing += "/d";
    const struct {
        const char* shape;
        std::string path;
        std::size_t there;  // the parts of the path that are there
    } shapes[] = {
        {"existing", existing, 41},
        {"existing, then missing", existing + missing, 41},
        {"missing from the home folder on", missing, 0},
        {"through a shortcut", "/Docs" + missing, 0},
        {"relative, with link arrows", "pub/x->y" + missing, 1},
    };
    for (const auto& s : shapes) {
        const std::size_t parts = static_cast<std::size_t>(std::count(s.path.begin(), s.path.end(), '/'));
        const uint64_t before = PathPartsLookedUp();
        // Each operation in a command of its own: each walks the path.
        const std::function<void()> operations[] = {
            [&] { ErrorOf([&] { return session.GetRealFileName(s.path); }); },
            [&] { ErrorOf([&] { return session.GetRealDirectory(s.path); }); },
            [&] { ErrorOf([&] { return session.VerifyVirtualPath(s.path); }); },
            [&] {
                ErrorOf([&] {
                    session.SetCurrentPath(s.path);
                    return std::string();
                });
            },
        };
        for (const auto& operation : operations) {
            ++session.CommandCount;
            operation();
        }
        session.SetCurrentPath("/");
        const uint64_t looked = PathPartsLookedUp() - before;
        // A walk that asked again from the root for every part would need
        // parts^2 / 2; below a missing part nothing is asked at all.
        EXPECT_LT(looked, 40 * (parts + 10)) << s.shape;
        EXPECT_GE(looked, s.there) << s.shape;  // what is there was looked at
    }
}

// A command may name many paths (a list of files); asking again about one
// of them keeps the place its walk reached, however many came before.
TEST_F(SessionPaths, AskingAgainAboutAPathKeepsItsPlace) {
    for (int before = 0; before < 80; ++before) {
        ++session.CommandCount;
        for (int i = 0; i < before; ++i)
            session.GetRealFileName("/pub/f" + std::to_string(i));
        const TreePlace& place = session.Reached("/readme.txt", TMyFtpConnection::PathView::Named);
        struct stat st {};
        EXPECT_TRUE(session.LookAt("/readme.txt", TMyFtpConnection::PathView::Followed, st)) << before;
        EXPECT_TRUE(place.Look(st)) << before;
        EXPECT_EQ(place.path, home + "/readme.txt") << before;
    }
}

TEST_F(SessionPaths, VerifyVirtualPathAcceptsNewNamesInExistingFolders) {
    EXPECT_EQ(session.VerifyVirtualPath("/new.txt"), "/new.txt/");
    EXPECT_EQ(session.VerifyVirtualPath("/music/new"), "/music/new/");
    EXPECT_EQ(ErrorOf([&] { return session.VerifyVirtualPath("/nothere/x"); }),
              "File/Directory /nothere/x/ does not exist.");
    EXPECT_EQ(ErrorOf([&] { return session.VerifyVirtualPath("/.."); }), "Access Denied.");
}

TEST_F(SessionPaths, ClientsNeverWriteShortcutFiles) {
    EXPECT_EQ(session.MapClientPath("new.txt", PathUse::Create), home + "/new.txt");
    EXPECT_EQ(session.MapClientPath("Docs.lnk", PathUse::Existing), home + "/Docs.lnk");
    for (const char* name : {"x.lnk", "/pub/X.LNK", "/music/a.Lnk"})
        EXPECT_EQ(ErrorOf([&] { return session.MapClientPath(name, PathUse::Create); }),
                  "Shortcut files cannot be written.")
            << name;
}

TEST_F(SessionPaths, RepliesShowVirtualPaths) {
    session.SetCurrentPath("/music");
    EXPECT_EQ(session.ClientPathOf(base + "/music/"), "/music/");
    EXPECT_EQ(session.ClientPathOf(base + "/music/song.mp3"), "/music/song.mp3");
    EXPECT_EQ(session.ClientPathOf(home + "/pub"), "/pub");
    EXPECT_EQ(session.ClientPathOf(base + "/outside/secret.txt"), "");
}

TEST_F(SessionPaths, ListingLines) {
    const int thisYear = QDate::currentDate().year();
    const QDateTime old(QDate(2001, 3, 4), QTime(5, 6));
    const QDateTime recent(QDate(thisYear, 1, 2), QTime(3, 4));
    StampFileTime(home + "/.hidden", old);
    StampFileTime(home + "/Docs.lnk", recent);
    StampFileTime(home + "/Out.lnk", old);
    ::chmod((home + "/readme.txt").c_str(), 0444);
    StampFileTime(home + "/readme.txt", recent);

    const auto lineOf = [&](const char* name) {
        FoundEntry entry;
        EXPECT_TRUE(FindFirstEntry(home + "/" + name, true, entry)) << name;
        return FormatListLine(home, entry, thisYear, session.Tree());
    };
    EXPECT_EQ(lineOf(".hidden"), "-rw-rw-rw-   1 ftp      hidden 000000012 Mar 04  2001 .hidden\r\n");
    EXPECT_EQ(lineOf("readme.txt"), "-r--r--r--   1 ftp      ftp            8 Jan 02 03:04 readme.txt\r\n");
    // Folders carry the execute bits, so that a client that copies modes can enter them.
    EXPECT_EQ(lineOf("Docs.lnk"), "drwxrwxrwx   1 ftp      ftp            0 Jan 02 03:04 Docs->Documents\r\n");
    ::chmod((home + "/pub").c_str(), 0555);
    StampFileTime(home + "/pub", old);
    EXPECT_EQ(lineOf("pub"), "dr-xr-xr-x   1 ftp      ftp            0 Mar 04  2001 pub\r\n");
    ::chmod((home + "/pub").c_str(), 0755);
    // A target the session may not reach shows as an empty file.
    EXPECT_EQ(lineOf("Out.lnk"), "-rw-rw-rw-   1 ftp      ftp            0 Mar 04  2001 Out->outside\r\n");
    // A shortcut that is itself a link to elsewhere is not read.
    test::WriteShortcut(base + "/outside/far.lnk", home + "/Documents");
    StampFileTime(base + "/outside/far.lnk", old);
    ASSERT_EQ(::symlink((base + "/outside/far.lnk").c_str(), (home + "/Far.lnk").c_str()), 0);
    EXPECT_EQ(lineOf("Far.lnk").substr(0, 10), "-rw-rw-rw-");
    EXPECT_NE(lineOf("Far.lnk").find(" Far.lnk\r\n"), std::string::npos) << lineOf("Far.lnk");

    TMySearchDir alias{"music", 0, kAttrDirectory, old};
    EXPECT_EQ(FormatAliasListLine(alias, thisYear), "drwxrwxrwx   1 ftp      ftp            0 Mar 04  2001 music\r\n");
    TMySearchDir hiddenSystem{"boot.exe", 7, kAttrHidden | kAttrSystem, recent};
    EXPECT_EQ(FormatAliasListLine(hiddenSystem, thisYear),
              "-rwxrwxrwx   1 system   hidden 000000007 Jan 02 03:04 boot.exe\r\n");
    TMySearchDir system{"sys", 5, kAttrSystem, recent};
    EXPECT_EQ(FormatAliasListLine(system, thisYear), "-rw-rw-rw-   1 system   ftp            5 Jan 02 03:04 sys\r\n");
}

TEST_F(SessionPaths, ListingOfTheHomeFolderAddsVirtualFolders) {
    const std::string names = session.ListFolder("", false);
    EXPECT_EQ(names, "Docs.lnk\r\nDocuments\r\nOut.lnk\r\ndangling\r\nescape\r\npub\r\nreadme.txt\r\nmusic\r\n"
                     "notes.txt\r\n");
    // Virtual folders belong to the home folder only, and follow the mask;
    // names of another folder come with the folder part the client wrote.
    EXPECT_EQ(session.ListFolder("/pub", false), "/pub/docs\r\n");
    EXPECT_EQ(session.ListFolder("mu*", false), "music\r\n");
    EXPECT_EQ(session.ListFolder("/music", false), "/music/song.mp3\r\n");
    EXPECT_EQ(session.ListFolder("music/*.mp3", false), "music/song.mp3\r\n");
    EXPECT_EQ(session.ListFolder("Docs->Documents", false), "Docs->Documents/report.txt\r\n");
    EXPECT_EQ(ErrorOf([&] { return session.ListFolder("/escape", false); }), "Access Denied.");
    EXPECT_EQ(ErrorOf([&] { return session.ListFolder("/Out", false); }), "Access Denied.");
}

TEST_F(SessionPaths, ListingOptionWordsAreNeverNames) {
    const std::string all = "Docs.lnk\r\nDocuments\r\nOut.lnk\r\ndangling\r\nescape\r\npub\r\nreadme.txt\r\n"
                            "music\r\nnotes.txt\r\n";
    const std::string withHidden = ".hidden\r\n" + all;
    for (const char* params : {"-a", "-la", "-l", "-R", "-atr", "-LA", "-a -l"})
        EXPECT_EQ(session.ListFolder(params, false), all) << params;
    EXPECT_EQ(session.ListFolder("-la pub", false), "pub/docs\r\n");
    EXPECT_EQ(session.ListFolder("pub -la", false), "pub/docs\r\n");
    // The server's own option words show hidden entries to an account that may see them.
    for (const char* params : {"-latr", "-lhid", "-LATR"})
        EXPECT_EQ(session.ListFolder(params, false), all) << params;
    session.UserObject->Hidden = true;
    for (const char* params : {"-latr", "-lhid", "-LHID"})
        EXPECT_EQ(session.ListFolder(params, false), withHidden) << params;
    for (const char* params : {"", "-a", "-la", "-lsys", "-atr"})
        EXPECT_EQ(session.ListFolder(params, false), all) << params;
    const std::string detailed = session.ListFolder("-latr", true);
    EXPECT_NE(detailed.find(" ftp      hidden 000000012 "), std::string::npos) << detailed;
}

TEST_F(SessionPaths, ListingsAreMadeWhileTheClientReads) {
    // Many names, in pieces far smaller than the listing.
    const std::string folder = home + "/many";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.txt", (i * 7919) % 100000);
        Write(folder + "/" + name, "x");
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    const auto source = session.OpenListing("many", false);
    std::string text;
    int pieces = 0;
    for (std::string piece; source->Next(piece, 100); piece.clear()) {
        EXPECT_LE(piece.size(), 100u + 32u);  // whole lines, about the size asked for
        text += piece;
        ++pieces;
    }
    EXPECT_GT(pieces, 100);
    std::string wanted;
    for (const auto& name : expected)
        wanted += "many/" + name + "\r\n";
    EXPECT_EQ(text, wanted);
}

TEST_F(SessionPaths, SpecialFilesAreSystemEntriesListedOnlyToAccountsThatMaySeeThem) {
    const std::string fifo = session.HomeDir + "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(session.ListFolder("-latr", false).find("pipe"), std::string::npos);
    session.UserObject->System = true;
    EXPECT_EQ(session.ListFolder("", false).find("pipe"), std::string::npos);
    for (const char* params : {"-latr", "-lsys"})
        EXPECT_NE(session.ListFolder(params, false).find("pipe\r\n"), std::string::npos) << params;
    EXPECT_NE(session.ListFolder("-lsys", true).find(" system   ftp  "), std::string::npos);
}

// The roots are opened at the login: a home folder named through a link
// that is re-pointed later keeps the session in the folder it logged in to,
// command after command.
TEST(SessionRoots, TheRootsAreThoseOpenedAtTheLogin) {
    QTemporaryDir tmp;
    const std::string base = QDir(tmp.path()).canonicalPath().toStdString();
    for (const char* folder : {"/a", "/b"})
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + folder)));
    std::ofstream(base + "/a/f.txt") << "a";
    std::ofstream(base + "/b/g.txt") << "b";
    ASSERT_EQ(::symlink((base + "/a").c_str(), (base + "/home").c_str()), 0);
    TMyFtpConnection session;
    session.HomeDir = base + "/home/";
    session.OpenTree();
    EXPECT_EQ(session.GetRealFileName("/f.txt"), base + "/a/f.txt");

    ASSERT_EQ(::unlink((base + "/home").c_str()), 0);
    ASSERT_EQ(::symlink((base + "/b").c_str(), (base + "/home").c_str()), 0);
    ++session.CommandCount;
    EXPECT_EQ(session.GetRealFileName("/f.txt"), base + "/a/f.txt");
    EXPECT_EQ(session.GetRealFileName("/g.txt"), base + "/a/g.txt");  // not there: b is no root
    struct stat st {};
    EXPECT_FALSE(session.LookAt("/g.txt", TMyFtpConnection::PathView::Followed, st));
}
