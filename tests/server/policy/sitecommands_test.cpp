/*
 * Tests the SITE command layer: the table from sub-command names to numbers and to whether each is
 * handled, the splitting of a SITE line and the reading of its options, password masking, the help
 * and tree texts, and the file operations behind copy, move, delete, tree and size. The
 * file-operation tests work in a ScratchFolder and pass a TreeAccess naming the roots. In these
 * tests the operations act within those roots, refuse to remove or move a root or any folder that
 * holds one, and skip links met through a wildcard or a folder walk. TreeAccess::SetStepHook lets
 * a test change the tree at the moment a walk reaches a path.
 */
#include "server/policy/sitecommands.h"

#include "datamodel/helpers.h"
#include "server/site/sitefiles.h"
#include "support/scratchfolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace parvex {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SiteCommandTable, NamesAndNumbers) {
    const struct {
        const char* name;
        int number;
        bool handled;
    } cases[] = {
        {"site", scHelp, true},        {"HELP", scHelp, true},        {" copy ", scCopy, true},
        {"Zip", scZip, true},          {"unzip", scUnzip, true},      {"atrib", scAtrib, false},
        {"delete", scDelete, true},    {"rename", scRename, false},   {"call", scCall, false},
        {"type", scType, false},       {"exec", scExec, true},        {"REXEC", scExec, true},
        {"passwd", scPasswd, true},    {"pass", scPasswd, true},      {"stamp", scStamp, false},
        {"mdtm", scStamp, false},      {"deltree", scDeltree, true},  {"multicopy", scMultiCopy, true},
        {"multimove", scMultiMove, true}, {"buildtree", scBuildTree, true}, {"chmod", -1, false},
        {"", -1, false},               {"del", -1, false},
    };
    for (const auto& c : cases) {
        // Names are trimmed and matched whatever their case. Aliases such as "site" and "help", or
        // "rexec" and "exec", give one number. An unknown or empty name gives -1.
        EXPECT_EQ(SiteCommandNumber(c.name), c.number) << c.name;
        // A name can have a number and still not be handled, as "atrib", "rename" and "stamp"
        // show.
        EXPECT_EQ(IsHandledSiteCommand(SiteCommandNumber(c.name)), c.handled) << c.name;
    }
}

TEST(SiteLineSplit, SubCommandAndArguments) {
    const struct {
        const char* params;
        const char* sub;
        const char* args;
    } cases[] = {
        {"COPY a b", "copy", "a b"},   {"copy   a  b  ", "copy", "a  b"}, {"HELP", "help", ""},
        {" ZIP x", "", "ZIP x"},       {"", "", ""},                      {"Exec\tprog", "exec\tprog", ""},
    };
    for (const auto& c : cases) {
        // The first word, lowercased, becomes the sub-command, and the rest becomes args with the
        // outer spaces trimmed and the inner ones kept. A line that starts with a space gives an
        // empty sub and all of it as args. A tab does not split.
        const SiteLine line = SplitSiteLine(c.params);
        EXPECT_EQ(line.sub, c.sub) << c.params;
        EXPECT_EQ(line.args, c.args) << c.params;
    }
}

TEST(SiteParams, OptionsByPrefixOrByPosition) {
    const std::string args = "arch.zip /f:*.txt;*.doc /s /D:docs";
    const struct {
        const char* prefix;
        std::string params;
        int index;
        const char* expected;
    } cases[] = {
        {"/X:", args, 1, "arch.zip"},                 // no /X: word: the first word
        {"/f:", args, 2, "*.txt;*.doc"},              // found by its prefix, whatever the index
        {"/d:", args, 3, "docs"},                     // any case
        {"/X:", "/x:named.zip other", 1, "named.zip"},
        {"/d:", "a.zip /f:*.*", 3, ""},               // no word 3
        {"/f:", "a.zip /s", 2, ""},                   // word 2 is a two-letter option
        {"/f:", "a.zip /q:x", 2, ""},                 // word 2 is another option
        {"/d:", "a.zip *.* /dir/sub", 3, "/dir/sub"},  // a path beginning with '/'
        {"/d:", "a.zip *.* /d", 3, ""},
        {"/X:", "", 1, ""},
        {"/X:", "a.zip", 0, ""},                      // no position asked for
        {"/f:", "a.zip /f:", 2, ""},                  // the prefix alone gives nothing
    };
    // An option whose word starts with the prefix (any case) is found wherever it stands.
    // Otherwise the word at the index is taken, unless it is an option. An example is "a.zip /q:x"
    // at index 2, which gives "" because "/q:x" is an option, while a path such as "/dir/sub" is
    // not one.
    for (const auto& c : cases)
        EXPECT_EQ(GetSiteParam(c.prefix, c.params, c.index), c.expected) << c.prefix << " in " << c.params;

    // True when any word starts with the prefix in any case, even "/sub". The prefix must start
    // the word: "x/s" does not count.
    EXPECT_TRUE(HasSiteParam("/s", args));
    EXPECT_TRUE(HasSiteParam("/s", "a.zip /S"));
    EXPECT_TRUE(HasSiteParam("/s", "a.zip /sub"));  // begins with the prefix
    EXPECT_FALSE(HasSiteParam("/s", "a.zip x/s"));
    EXPECT_FALSE(HasSiteParam("/s", ""));
}

TEST(SiteTexts, PasswordsAreMaskedHoweverTheLineIsSpelled) {
    const struct {
        const char* cmd;
        const char* params;
        bool masked;
    } cases[] = {
        {"pass", "secret", true},          {"spwd", "secret", true},        {"site", "PASSWD old new", true},
        {"site", "pass old new", true},    {"site", "  Passwd old new", true}, {"site", "PASSWD\told new", true},
        {"site", "COPY passwd x", false},  {"site", "", false},             {"user", "pass", false},
    };
    // "pass" and "spwd" lines are masked whatever they hold. A "site" line is masked when its
    // first word is passwd or pass, even after leading spaces or before a tab, although
    // SplitSiteLine does not split on a tab.
    for (const auto& c : cases) EXPECT_EQ(CarriesPassword(c.cmd, c.params), c.masked) << c.cmd << " " << c.params;
}

TEST(SiteTexts, HelpAndBuildTreeLines) {
    EXPECT_EQ(SiteHelpLines().size(), 7u);
    // Seven continuation lines, each starting "214-"; the closing line is the separate
    // kSiteHelpEnd.
    for (const std::string& line : SiteHelpLines()) EXPECT_TRUE(line.starts_with("214-")) << line;
    EXPECT_STREQ(kSiteHelpEnd, "214  End of command list!");
    // Each path is followed by CR LF, and an empty list gives an empty string.
    EXPECT_EQ(BuildTreeText({"/a.txt", "/sub/b c.txt"}), "/a.txt\r\n/sub/b c.txt\r\n");
    EXPECT_EQ(BuildTreeText({}), "");
}

class SiteFilesTest : public ::testing::Test {
protected:
    test::ScratchFolder dir;
};

TEST_F(SiteFilesTest, RemoveFolderNeverTouchesARootOfTheTree) {
    dir.Write("home/a.txt", "a");
    dir.Write("home/keep/alias/t.txt", "t");
    dir.Write("home/logs/x.log", "x");
    dir.Write("home/logs/y.log", "y");
    dir.Write("home/logs/z.txt", "z");
    dir.Write("outside/o.txt", "o");
    dir.Link("home/to-outside", dir.Path("outside"));
    // home/keep/alias is a root of its own, so home/keep holds a root, and so does home, which is
    // a root itself.
    const TreeAccess roots({dir.Path("home"), dir.Path("home/keep/alias")});

    for (const char* refused : {"home", "home/keep", "home/keep/alias", "home/*", "home/kee*"}) {
        // A root, a folder that holds one, and a wildcard that reaches either are all refused with
        // an exception, and the check shows nothing was removed before the refusal.
        EXPECT_THROW(RemoveFolder(dir.Path(refused), roots), Exception) << refused;
        EXPECT_TRUE(dir.Exists("home/keep/alias/t.txt")) << refused;
        EXPECT_TRUE(dir.Exists("home/a.txt")) << refused;
    }
    // A wildcard removes only the names that match: x.log and y.log go, z.txt stays.
    RemoveFolder(dir.Path("home/logs/*.log"), roots);
    EXPECT_THAT(dir.Tree("home/logs"), ElementsAre("z.txt"));
    // The link itself is removed; the folder it leads to, outside the roots, keeps its file.
    RemoveFolder(dir.Path("home/to-outside"), roots);  // the link, never what it points at
    EXPECT_FALSE(dir.Exists("home/to-outside"));
    EXPECT_THAT(dir.Tree("outside"), ElementsAre("o.txt"));
    RemoveFolder(dir.Path("home/logs"), roots);
    EXPECT_FALSE(dir.Exists("home/logs"));
    // A wildcard that matches nothing is no error.
    RemoveFolder(dir.Path("home/*.none"), roots);  // a wildcard that finds nothing
    try {
        RemoveFolder(dir.Path("home/missing.txt"), roots);
        ADD_FAILURE() << "no error for a missing file";
    } catch (const Exception& e) {
        // A named path that does not exist throws, and the message ends with the full path.
        EXPECT_EQ(std::string(e.what()), "Error: Could not remove directory: " + dir.Path("home/missing.txt"));
    }
}

TEST_F(SiteFilesTest, WildcardsActOnlyInsideTheRootsAndNeverThroughALink) {
    dir.Write("home/a.txt", "a");
    dir.Write("home/sub/b.txt", "b");
    dir.Write("private/secret.txt", "secret");
    dir.Write("private/inner/more.txt", "more");
    dir.Link("home/link", dir.Path("private/secret.txt"));
    dir.Link("home/linkdir", dir.Path("private/inner"));
    dir.Link("home/linkgone", dir.Path("private/none"));
    dir.Link("home/link-inside", dir.Path("home/a.txt"));
    const TreeAccess roots({dir.Path("home")});

    // "lin*" matches the four links, and a wildcard copies none of them, even the one that leads
    // inside home.
    CopyMoveFiles({dir.Path("home/lin*")}, dir.Path("home/copies"), false, roots);
    EXPECT_THAT(dir.Tree("home/copies"), IsEmpty());
    // Copying a folder with its contents yields "sub/" and "sub/b.txt" in the tree listing.
    CopyMoveFiles({dir.Path("home/*.txt"), dir.Path("home/s*")}, dir.Path("home/copies"), false, roots);
    EXPECT_THAT(dir.Tree("home/copies"), ElementsAre("a.txt", "sub/", "sub/b.txt"));
    CopyMoveFiles({dir.Path("home/lin*")}, dir.Path("home/moved"), true, roots);
    EXPECT_THAT(dir.Tree("home/moved"), IsEmpty());
    // A link named in full (the path layer has checked where it leads) is copied as its file.
    CopyMoveFiles({dir.Path("home/link-inside")}, dir.Path("home/named"), false, roots);
    // The copy holds the target's bytes, "a", under the link's own name.
    EXPECT_EQ(dir.Read("home/named/link-inside"), "a");

    // A delete removes only a link that leads inside the tree.
    RemoveFolder(dir.Path("home/lin*"), roots);
    // Links that lead out of the tree, to an outside folder, or to nothing are kept.
    for (const char* kept : {"home/link", "home/linkdir", "home/linkgone"}) EXPECT_TRUE(dir.Exists(kept)) << kept;
    EXPECT_FALSE(dir.Exists("home/link-inside"));
    EXPECT_EQ(dir.Read("home/a.txt"), "a");
    EXPECT_THAT(dir.Tree("private"), ElementsAre("inner/", "inner/more.txt", "secret.txt"));
}

TEST_F(SiteFilesTest, CollectFilesWalksEverySubFolderButNoLink) {
    dir.Write("top/a.txt", "x");
    dir.Write("top/b.log", "x");
    dir.Write("top/sub/c.txt", "x");
    dir.Write("top/sub/deeper/d.txt", "x");
    dir.Write("elsewhere/e.txt", "x");
    dir.Link("top/link.txt", dir.Path("top/a.txt"));
    dir.Link("top/folder-link", dir.Path("elsewhere"));
    std::vector<std::string> list;
    const TreeAccess tree({dir.Path()});
    // Files are found in every sub-folder and filtered by the pattern. link.txt, a link to a file,
    // is listed, but folder-link is never walked, so e.txt is not.
    EXPECT_TRUE(CollectFiles(tree, list, dir.Path("top"), "*.txt"));
    EXPECT_THAT(list, ElementsAre(dir.Path("top/a.txt"), dir.Path("top/link.txt"), dir.Path("top/sub/c.txt"),
                                  dir.Path("top/sub/deeper/d.txt")));
    list.clear();
    // An empty pattern takes every file; the start folder's own name is not in the results.
    EXPECT_TRUE(CollectFiles(tree, list, dir.Path("top/sub"), ""));  // every file
    EXPECT_THAT(list, ElementsAre(dir.Path("top/sub/c.txt"), dir.Path("top/sub/deeper/d.txt")));
}

TEST_F(SiteFilesTest, CopyMoveFilesIntoAFolderAndNeverARootAway) {
    dir.Write("home/a.txt", "a");
    dir.Write("home/f/b.txt", "b");
    dir.Write("home/alias/t.txt", "t");
    const TreeAccess roots({dir.Path("home"), dir.Path("home/alias")});

    CopyMoveFiles({dir.Path("home/a.txt")}, dir.Path("home/one"), false, roots);
    // With one source, the destination is still made as a folder and the entry goes inside it.
    EXPECT_THAT(dir.Tree("home/one"), ElementsAre("a.txt"));  // one entry goes into the folder too
    // true moves: after the move, home/a.txt is gone.
    CopyMoveFiles({dir.Path("home/a.txt"), dir.Path("home/f")}, dir.Path("home/two"), true, roots);
    EXPECT_THAT(dir.Tree("home/two"), ElementsAre("a.txt", "f/", "f/b.txt"));
    EXPECT_FALSE(dir.Exists("home/a.txt"));

    // home/alias is a root, so moving it is refused.
    EXPECT_THROW(CopyMoveFiles({dir.Path("home/alias")}, dir.Path("home/three"), true, roots), Exception);
    EXPECT_THROW(CopyMoveFiles({dir.Path("home/one"), dir.Path("home/*")}, dir.Path("home/three"), true, roots),
                 Exception);
    EXPECT_TRUE(dir.Exists("home/alias/t.txt"));
    EXPECT_TRUE(dir.Exists("home/one/a.txt"));  // refused before anything moved
    EXPECT_FALSE(dir.Exists("home/three"));
    try {
        CopyMoveFiles({dir.Path("home/gone.txt")}, dir.Path("home/four"), false, roots);
        ADD_FAILURE() << "no error for a missing file";
    } catch (const Exception& e) {
        // The message names only the missing file's base name, not its path.
        EXPECT_EQ(std::string(e.what()), "Error: Could not Copy/Move file: Cannot find gone.txt.");
    }
}

// A job on a worker leaves the longest gap between what the command checked
// and what the job reaches. Here a folder of the tree is swapped for a link
// exactly while the job walks, to another root of the tree (a virtual
// folder the client may not change, say): a walk through what a folder
// holds follows no link, so nothing there is ever copied or removed.
TEST_F(SiteFilesTest, AFolderSwappedForALinkWhileAJobWalksLeadsNowhereElse) {
    dir.Write("other/b.txt", "other root");
    dir.Write("other/deeper/y.txt", "other root");
    // Moves the folder away under another name and puts, at its old path, a link to the other
    // root.
    const auto swapForLink = [this](const std::string& folder, const std::string& keptAs) {
        ::rename(dir.Path(folder).c_str(), dir.Path(keptAs).c_str());
        ::symlink(dir.Path("other").c_str(), dir.Path(folder).c_str());
    };
    // The copy has looked at src/sub, and goes on to read it: whichever of
    // the walks that reach it meets the swap, nothing of the outside is copied.
    for (int swapAt = 1; swapAt <= 10; ++swapAt) {
        // The whole of home is made again on each pass and removed at the end of it, so each
        // swapAt starts from the same tree.
        dir.Write("home/src/a.txt", "a");
        dir.Write("home/src/sub/b.txt", "b");
        const TreeAccess tree({dir.Path("home"), dir.Path("other")});
        int arrivals = 0;
        // The swap happens on the swapAt-th arrival at home/src/sub. A swapAt larger than the
        // number of arrivals means no swap, and the copy runs normally.
        TreeAccess::SetStepHook([&](const std::string& reached) {
            if (reached == dir.Path("home/src/sub") && ++arrivals == swapAt)
                swapForLink("home/src/sub", "home/sub-kept");
        });
        try {
            CopyMoveFiles({dir.Path("home/src/*")}, dir.Path("home/copy"), false, tree);
        } catch (const Exception&) {
            // a copy that fails there is refused; what matters is what it reached
        }
        TreeAccess::SetStepHook({});
        const std::vector<std::string> copied = dir.Tree("home/copy");
        // a.txt is copied exactly once. Any other entry must be the original sub or its b.txt,
        // never b.txt or deeper/ from the other root.
        EXPECT_EQ(std::count(copied.begin(), copied.end(), "a.txt"), 1) << swapAt;
        for (const std::string& entry : copied)
            EXPECT_TRUE(entry == "a.txt" || entry == "sub/" || entry == "sub/b.txt") << swapAt << " " << entry;
        if (dir.Exists("home/copy/sub/b.txt")) {
            // If b.txt was copied, it holds the original "b", not "other root".
            EXPECT_EQ(dir.Read("home/copy/sub/b.txt"), "b") << swapAt;
        }
        std::filesystem::remove_all(dir.Path("home"));
    }
    dir.Write("home/tree/c.txt", "c");
    dir.Write("home/tree/sub/d.txt", "d");
    const TreeAccess tree({dir.Path("home"), dir.Path("other")});

    // DELTREE: the folder's sub-folder is swapped once the delete has reached the folder.
    bool swapped = false;
    // The swap happens once, as soon as the delete reaches home/tree, before it goes into the
    // sub-folder.
    TreeAccess::SetStepHook([&](const std::string& reached) {
        if (reached == dir.Path("home/tree") && !swapped) {
            swapped = true;
            swapForLink("home/tree/sub", "home/tree-sub-kept");
        }
    });
    RemoveFolder(dir.Path("home/tree"), tree);
    TreeAccess::SetStepHook({});
    EXPECT_TRUE(swapped);
    EXPECT_FALSE(dir.Exists("home/tree"));
    // The delete removed the link and not what it led to: the moved sub-folder and the other root
    // keep their files.
    EXPECT_THAT(dir.Tree("home/tree-sub-kept"), ElementsAre("d.txt"));
    EXPECT_THAT(dir.Tree("other"), ElementsAre("b.txt", "deeper/", "deeper/y.txt"));
}

TEST_F(SiteFilesTest, SizesAndNames) {
    dir.Write("t/a", std::string(100, 'a'));
    dir.Write("t/s/b", std::string(20, 'b'));
    dir.Link("t/link", dir.Path("t/a"));
    const TreeAccess all({dir.Path()});
    // Bytes and folders, as "bytes/folders".
    const auto size = [](const CopySize& s) { return std::to_string(s.bytes) + "/" + std::to_string(s.folders); };
    // 100 + 20 bytes, and two folders, t and t/s; a link counts as nothing, and a missing path
    // gives 0/0.
    EXPECT_EQ(size(TreeSize(all, dir.Path("t"))), "120/2");  // t and t/s
    EXPECT_EQ(size(TreeSize(all, dir.Path("t/a"))), "100/0");
    EXPECT_EQ(size(TreeSize(all, dir.Path("t/link"))), "0/0");
    EXPECT_EQ(size(TreeSize(all, dir.Path("none"))), "0/0");
    // KeepLast asks about the last name itself: t/s is a folder, the file t/a is not.
    EXPECT_TRUE(all.IsFolder(dir.Path("t/s"), LinkWalk::KeepLast));
    EXPECT_FALSE(all.IsFolder(dir.Path("t/a"), LinkWalk::KeepLast));
    const TreeAccess roots({dir.Path("t")});
    // A wildcard lists the matching names, the in-root link included. No match gives an empty
    // list, and a name without a wildcard comes back as given even if it does not exist.
    EXPECT_THAT(ExpandSitePath(dir.Path("t/*"), roots),
                ElementsAre(dir.Path("t/a"), dir.Path("t/link"), dir.Path("t/s")));
    EXPECT_THAT(ExpandSitePath(dir.Path("t/x*"), roots), IsEmpty());
    EXPECT_THAT(ExpandSitePath(dir.Path("t/none"), roots), ElementsAre(dir.Path("t/none")));
    // A wildcard passes over what leads out of the roots (or nowhere).
    dir.Write("out/o", "o");
    dir.Link("t/out-link", dir.Path("out/o"));
    dir.Link("t/dangling", dir.Path("t/gone"));
    // The link leading out of t and the dangling link are passed over.
    EXPECT_THAT(ExpandSitePath(dir.Path("t/*"), roots),
                ElementsAre(dir.Path("t/a"), dir.Path("t/link"), dir.Path("t/s")));
    // A folder outside the roots is not read at all.
    EXPECT_THAT(ExpandSitePath(dir.Path("t/*"), TreeAccess({dir.Path("t/s")})), IsEmpty());
    // What a copy writes: a named link to a file as that file, never a link a wildcard finds.
    EXPECT_EQ(size(CopySizeOf({dir.Path("t/link")}, roots)), "100/0");
    EXPECT_EQ(size(CopySizeOf({dir.Path("t/*")}, roots)), "120/1");
    EXPECT_EQ(size(CopySizeOf({dir.Path("t/s"), dir.Path("t/a"), dir.Path("t/none")}, roots)), "120/1");
    EXPECT_EQ(size(CopySizeOf({dir.Path("t/*")}, TreeAccess({dir.Path("t/s")}))), "0/0");
    // A folder that holds a root touches it. t/s only shares the start of its name with t/sub and
    // is not a path above it, so it does not touch it.
    EXPECT_TRUE(TouchesRoot(dir.Path("t"), TreeAccess({dir.Path("t/s")})));
    EXPECT_FALSE(TouchesRoot(dir.Path("t/s"), TreeAccess({dir.Path("t/sub")})));
    // The check looks at the extension of the last path part, whatever its case, so a ".lnk"
    // folder earlier in the path does not count.
    for (const char* name : {"x.lnk", "/a/b/X.LNK", "y.Lnk"}) EXPECT_TRUE(IsShortcutFileName(name)) << name;
    for (const char* name : {"x.lnk2", "lnk", "/a.lnk/b"}) EXPECT_FALSE(IsShortcutFileName(name)) << name;
}

}  // namespace
}  // namespace parvex
