/*
 * Exercises the copy, move, rename and delete job through Execute on real folders made by a
 * ScratchFolder fixture. Each test sets up the operation: FilesFrom and FilesTo as
 * semicolon-separated lists, Flags, and optional callbacks such as AcceptFound, MayReplace,
 * OnConfirmReplace and RenameEntry. It then runs the job and checks the returned flag, ErrorText
 * and the tree left behind. The Op helper gives every operation a tree rooted at the system temp
 * folder and, unless told otherwise, the no-confirmation flag, so each test sets only what
 * differs. MaxBytes bounds what a copy may write, and CopiedBytes reports what one run wrote.
 */
#include "server/site/fileoperation.h"

#include "support/scratchfolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace parvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class FileOperationTest : public ::testing::Test {
protected:
    // Passing flags replaces the default set as a whole, so a test that still wants no
    // confirmation must list fofNoConfirmation itself.
    TFileOperation Op(TFileOp operation, const std::string& from, const std::string& to = "",
                      TFileOpFlags flags = {TFileOpFlag::fofNoConfirmation}) {
        TFileOperation op;
        op.Tree = TreeAccess({QDir::tempPath().toStdString()});  // the scratch folders
        op.Operation = operation;
        op.FilesFrom = from;
        op.FilesTo = to;
        op.Flags = flags;
        return op;
    }

    // A fresh folder per test; Tree() gives its entries as sorted relative paths, folders with a
    // trailing slash and links with a trailing @, which is how the expectations below read.
    test::ScratchFolder dir;
};

// The operation is built by hand here, so it gets no default flags, and its tree is the scratch
// folder alone.
TEST_F(FileOperationTest, AboutStartsWithTheVersionAndActiveIsATrigger) {
    TFileOperation op;
    op.Tree = TreeAccess({dir.Path()});
    ASSERT_FALSE(op.About().empty());
    EXPECT_EQ(op.About().front(), "Ver   : 1.2");
    dir.Write("x", "1");
    op.Operation = TFileOp::foDelete;
    op.FilesFrom = dir.Path("x");
    op.SetActive(true);
    // Setting Active runs the job at once; the flag reads false again after the run, so it acts as
    // a trigger and never as a held state.
    EXPECT_FALSE(op.Active());
    EXPECT_FALSE(dir.Exists("x"));
}

TEST_F(FileOperationTest, DeleteTakesEveryEntryOfTheList) {
    dir.Write("x", "1");
    dir.Write("y/inner/z", "2");
    // The source string is split at semicolons, and a folder entry goes with everything under it,
    // here y/inner/z.
    auto op = Op(TFileOp::foDelete, dir.Path("x") + ";" + dir.Path("y"));
    EXPECT_TRUE(op.Execute()) << op.ErrorText();
    EXPECT_THAT(dir.Tree(), IsEmpty());
}

TEST_F(FileOperationTest, DeleteWithAWildcardEmptiesTheFolderAndKeepsIt) {
    dir.Write("tree/a.txt", "1");
    dir.Write("tree/sub/b.txt", "2");
    // The expected tree shows that *.* also takes sub, a name with no dot, together with its
    // contents, while tree itself stays.
    auto op = Op(TFileOp::foDelete, dir.Path("tree/*.*"));
    EXPECT_TRUE(op.Execute()) << op.ErrorText();
    EXPECT_THAT(dir.Tree(), ElementsAre("tree/"));
    // Nothing left to match is no error.
    EXPECT_TRUE(op.Execute()) << op.ErrorText();
}

TEST_F(FileOperationTest, DeletingALinkNeverDeletesWhereItPoints) {
    dir.Write("kept/data.txt", "keep me");
    // victim/link points at kept, so removing victim must remove the link as an entry and leave
    // kept/data.txt untouched.
    dir.Link("victim/link", dir.Path("kept"));
    auto op = Op(TFileOp::foDelete, dir.Path("victim"));
    EXPECT_TRUE(op.Execute()) << op.ErrorText();
    EXPECT_THAT(dir.Tree(), ElementsAre("kept/", "kept/data.txt"));
}

TEST_F(FileOperationTest, FailuresGiveFalseWithAReasonNamingOnlyTheFile) {
    // ErrorText gives only the bare name none.txt, never the full path under the tree root.
    auto missing = Op(TFileOp::foDelete, dir.Path("none.txt"));
    EXPECT_FALSE(missing.Execute());
    EXPECT_EQ(missing.ErrorText(), "Cannot find none.txt.");

    // Splitting ";;" leaves no names at all, which gets its own message rather than a missing-file
    // one.
    auto nothing = Op(TFileOp::foDelete, ";;");
    EXPECT_FALSE(nothing.Execute());
    EXPECT_EQ(nothing.ErrorText(), "No files given.");

    dir.Write("a.txt", "1");
    // Several targets without fofMultiDestFiles fail; whatever the wording, the message must not
    // contain the scratch folder's path.
    auto twoTargets = Op(TFileOp::foCopy, dir.Path("a.txt"), dir.Path("b") + ";" + dir.Path("c"));
    EXPECT_FALSE(twoTargets.Execute());
    EXPECT_THAT(twoTargets.ErrorText(), Not(HasSubstr(dir.Path())));
}

TEST_F(FileOperationTest, CopyOfAListGoesIntoTheFolderCreatedForIt) {
    dir.Write("a.txt", "a");
    dir.Write("b.txt", "b");
    // With more than one source the target is taken as a folder and is made with its missing
    // parents, here out and out/deep; the sources stay in place.
    auto op = Op(TFileOp::foCopy, dir.Path("a.txt") + ";" + dir.Path("b.txt"), dir.Path("out/deep"));
    EXPECT_TRUE(op.Execute()) << op.ErrorText();
    EXPECT_EQ(dir.Read("out/deep/a.txt"), "a");
    EXPECT_EQ(dir.Read("out/deep/b.txt"), "b");
    EXPECT_EQ(dir.Read("a.txt"), "a");
}

// A copy writes no more than it may (what a SITE command took from the
// quota, for the sizes the files had then): the file that would pass the
// bound is not copied, whatever it has grown to, and what was put in place
// before it is counted.
TEST_F(FileOperationTest, ACopyWritesNoMoreThanItMay) {
    dir.Write("src/a.txt", std::string(1000, 'a'));
    dir.Write("src/b.txt", std::string(3000, 'b'));  // taken as 1000, grown since
    auto op = Op(TFileOp::foCopy, dir.Path("src/a.txt") + ";" + dir.Path("src/b.txt"), dir.Path("out"));
    // a.txt (1000) fits, but adding b.txt at its real size would make 4000 against a bound of
    // 2000, so b.txt is refused whole, with no partial out/b.txt, and the 1000 already written is
    // still reported.
    op.MaxBytes = 2000;
    EXPECT_FALSE(op.Execute());
    EXPECT_EQ(op.ErrorText(), "Cannot copy b.txt: write error on b.txt: Disk quota exceeded.");
    EXPECT_EQ(op.CopiedBytes(), 1000);
    EXPECT_THAT(dir.Tree(), ElementsAre("out/", "out/a.txt", "src/", "src/a.txt", "src/b.txt"));

    // The second run copies a.txt again over out/a.txt and then b.txt: CopiedBytes is 1000 + 3000
    // = 4000, not 5000, so the count starts again with each Execute.
    op.MaxBytes = 4000;
    EXPECT_TRUE(op.Execute()) << op.ErrorText();
    EXPECT_EQ(op.CopiedBytes(), 4000);
    EXPECT_EQ(dir.Read("out/b.txt"), std::string(3000, 'b'));
}

TEST_F(FileOperationTest, CopyOfOneFileToANewName) {
    dir.Write("a.txt", "a");
    // A single source whose target does not exist is copied to that name, not into a new folder.
    auto op = Op(TFileOp::foCopy, dir.Path("a.txt"), dir.Path("renamed.txt"));
    EXPECT_TRUE(op.Execute()) << op.ErrorText();
    EXPECT_EQ(dir.Read("renamed.txt"), "a");
}

TEST_F(FileOperationTest, CopyOfAFolderPassesOverLinksAndSpecialFiles) {
    dir.Write("outside/secret.txt", "secret");
    dir.Write("src/a.txt", "a");
    dir.Write("src/sub/b.txt", "b");
    dir.Link("src/link.txt", dir.Path("outside/secret.txt"));
    dir.Link("src/linkdir", dir.Path("outside"));
    ::mkfifo(dir.Path("src/pipe").c_str(), 0644);
    // Only regular files and folders are carried; both links and the pipe are left out, so nothing
    // under outside is reached and the pipe is never opened.
    auto op = Op(TFileOp::foCopy, dir.Path("src"), dir.Path("dst"));
    ASSERT_TRUE(op.Execute()) << op.ErrorText();
    EXPECT_THAT(dir.Tree("dst"), ElementsAre("a.txt", "sub/", "sub/b.txt"));
}

TEST_F(FileOperationTest, WhatAWildcardFindsIsMetInItsFolderAndAsTheCallerAccepts) {
    dir.Write("outside/secret.txt", "secret");
    dir.Write("src/a.txt", "a");
    dir.Write("src/b.txt", "b");
    dir.Link("src/link.txt", dir.Path("outside/secret.txt"));
    ::mkfifo(dir.Path("src/pipe.txt").c_str(), 0644);
    // A link or a special file a wildcard finds is passed over, never followed or opened.
    auto copy = Op(TFileOp::foCopy, dir.Path("src/*.txt"), dir.Path("dst"));
    ASSERT_TRUE(copy.Execute()) << copy.ErrorText();
    EXPECT_THAT(dir.Tree("dst"), ElementsAre("a.txt", "b.txt"));
    // A link named in full is copied as its file.
    auto named = Op(TFileOp::foCopy, dir.Path("src/link.txt"), dir.Path("named.txt"));
    ASSERT_TRUE(named.Execute()) << named.ErrorText();
    EXPECT_EQ(dir.Read("named.txt"), "secret");

    // Whatever the caller refuses of what a wildcard finds is left alone, by every operation.
    const auto notB = [](const std::string& path) { return !path.ends_with("/b.txt"); };
    // ? matches one character, so a.txt and b.txt are found but link.txt and pipe.txt are not;
    // AcceptFound refusing b.txt keeps it in src.
    auto move = Op(TFileOp::foMove, dir.Path("src/?.txt"), dir.Path("moved"));
    move.AcceptFound = notB;
    ASSERT_TRUE(move.Execute()) << move.ErrorText();
    EXPECT_THAT(dir.Tree("moved"), ElementsAre("a.txt"));
    // Here * finds b.txt, link.txt and pipe.txt: b.txt is refused, the link is removed as itself,
    // and the pipe goes too.
    auto remove = Op(TFileOp::foDelete, dir.Path("src/*"));
    remove.AcceptFound = notB;
    ASSERT_TRUE(remove.Execute()) << remove.ErrorText();
    EXPECT_THAT(dir.Tree("src"), ElementsAre("b.txt"));
    EXPECT_EQ(dir.Read("outside/secret.txt"), "secret");
    // A name given in full is the caller's own choice.
    auto named2 = Op(TFileOp::foDelete, dir.Path("src/b.txt"));
    named2.AcceptFound = notB;
    ASSERT_TRUE(named2.Execute()) << named2.ErrorText();
    EXPECT_THAT(dir.Tree("src"), IsEmpty());
}

TEST_F(FileOperationTest, CopyOrMoveOfAFolderIntoItselfIsRefusedBeforeAnythingHappens) {
    dir.Write("src/a.txt", "a");
    dir.MakeFolder("src/sub");
    for (TFileOp operation : {TFileOp::foCopy, TFileOp::foMove}) {
        const auto before = dir.Tree();
        // The target lies inside the source, so both operations must fail with the whole tree
        // unchanged, compared before and after.
        auto op = Op(operation, dir.Path("src"), dir.Path("src/sub"));
        EXPECT_FALSE(op.Execute());
        EXPECT_THAT(op.ErrorText(), HasSubstr("the destination folder is inside the source folder"));
        EXPECT_EQ(dir.Tree(), before);
    }
}

TEST_F(FileOperationTest, AnExistingTargetByFlagsAndAnswers) {
    struct Case {
        const char* what;
        TFileOpFlags flags;
        std::function<bool(const std::string&)> answer;
        std::vector<std::string> tree;
        std::string content;
        bool aborted;
    };
    // Each case copies a.txt (new) onto out, where out/a.txt (old) already exists. Without
    // fofNoConfirmation, OnConfirmReplace decides: with no callback, or an answer of no, the old
    // file is kept and the job counts as aborted. fofRenameOnCollision writes the copy beside the
    // old file as "a (2).txt".
    const std::vector<Case> cases = {
        {"nobody to ask", {}, nullptr, {"a.txt", "out/", "out/a.txt"}, "old", true},
        {"answered no", {}, [](const std::string&) { return false; }, {"a.txt", "out/", "out/a.txt"}, "old", true},
        {"answered yes", {}, [](const std::string&) { return true; }, {"a.txt", "out/", "out/a.txt"}, "new", false},
        {"no confirmation", {TFileOpFlag::fofNoConfirmation}, nullptr, {"a.txt", "out/", "out/a.txt"}, "new", false},
        {"rename on collision",
         {TFileOpFlag::fofRenameOnCollision},
         nullptr,
         {"a.txt", "out/", "out/a (2).txt", "out/a.txt"},
         "old",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchFolder d;
        d.Write("a.txt", "new");
        d.Write("out/a.txt", "old");
        auto op = Op(TFileOp::foCopy, d.Path("a.txt"), d.Path("out"), c.flags);
        op.OnConfirmReplace = c.answer;
        // Execute returns true even in the aborted cases; only OperationAborted tells them apart.
        EXPECT_TRUE(op.Execute()) << op.ErrorText();
        EXPECT_EQ(op.OperationAborted(), c.aborted);
        EXPECT_EQ(d.Tree(), c.tree);
        EXPECT_EQ(d.Read("out/a.txt"), c.content);
    }
}

TEST_F(FileOperationTest, AFileThatMayNotBeReplacedIsKeptAndFailsTheOperation) {
    const struct {
        const char* what;
        TFileOp operation;
        const char* error;
    } cases[] = {
        {"copy", TFileOp::foCopy, "Cannot copy a.txt: a.txt exists already."},
        {"move", TFileOp::foMove, "Cannot move a.txt: a.txt exists already."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchFolder d;
        d.Write("src/a.txt", "new");
        d.Write("src/b.txt", "new");
        d.Write("out/a.txt", "old");
        d.Write("out/b.txt", "old");
        // b.txt is listed first and may be replaced, so it is written before a.txt is refused; the
        // refusal fails the run but does not undo b.txt.
        auto op = Op(c.operation, d.Path("src/b.txt") + ";" + d.Path("src/a.txt"), d.Path("out"));
        // MayReplace receives the existing target's full path; only out/b.txt is allowed.
        op.MayReplace = [&d](const std::string& target) { return target == d.Path("out/b.txt"); };
        EXPECT_FALSE(op.Execute());
        EXPECT_EQ(op.ErrorText(), c.error);
        EXPECT_EQ(d.Read("out/a.txt"), "old");
        EXPECT_EQ(d.Read("out/b.txt"), "new");
    }
}

TEST_F(FileOperationTest, MultiDestFilesPairsSourcesAndTargets) {
    dir.Write("a", "1");
    dir.Write("b", "2");
    // fofMultiDestFiles pairs the n-th source with the n-th target, a with x and b with y, instead
    // of treating the target as one folder.
    auto op = Op(TFileOp::foCopy, dir.Path("a") + ";" + dir.Path("b"), dir.Path("x") + ";" + dir.Path("y"),
                 {TFileOpFlag::fofMultiDestFiles});
    EXPECT_TRUE(op.Execute()) << op.ErrorText();
    EXPECT_EQ(dir.Read("x"), "1");
    EXPECT_EQ(dir.Read("y"), "2");
}

TEST_F(FileOperationTest, WildcardWithFilesOnlyLeavesFoldersAlone) {
    dir.Write("src/a.txt", "a");
    dir.Write("src/sub/b.txt", "b");
    // fofFilesOnly makes the wildcard skip sub; because the given flags replace the default,
    // fofNoConfirmation is listed again.
    auto op = Op(TFileOp::foCopy, dir.Path("src/*"), dir.Path("dst"),
                 {TFileOpFlag::fofFilesOnly, TFileOpFlag::fofNoConfirmation});
    EXPECT_TRUE(op.Execute()) << op.ErrorText();
    EXPECT_THAT(dir.Tree("dst"), ElementsAre("a.txt"));
}

TEST_F(FileOperationTest, MoveOnOneFileSystemRenames) {
    dir.Write("src/a.txt", "a");
    dir.Write("src/sub/b.txt", "b");
    // Both entries move by a single rename each; src stays behind, empty.
    auto op = Op(TFileOp::foMove, dir.Path("src/a.txt") + ";" + dir.Path("src/sub"), dir.Path("dst"));
    EXPECT_TRUE(op.Execute()) << op.ErrorText();
    EXPECT_THAT(dir.Tree(), ElementsAre("dst/", "dst/a.txt", "dst/sub/", "dst/sub/b.txt", "src/"));
}

TEST_F(FileOperationTest, MoveIntoAnExistingFolderMergesIt) {
    dir.Write("src/sub/new.txt", "n");
    dir.Write("dst/sub/old.txt", "o");
    // dst/sub already exists, so src/sub is merged into it entry by entry and old.txt survives.
    auto op = Op(TFileOp::foMove, dir.Path("src/sub"), dir.Path("dst"));
    EXPECT_TRUE(op.Execute()) << op.ErrorText();
    EXPECT_THAT(dir.Tree(), ElementsAre("dst/", "dst/sub/", "dst/sub/new.txt", "dst/sub/old.txt", "src/"));
}

// A rename that fails as it does between file systems: the move copies and
// removes what it copied.
int CrossDevice(const std::string&, const std::string&) { return EXDEV; }

TEST_F(FileOperationTest, MoveToAnotherFileSystemCopiesAndRemoves) {
    dir.Write("src/a.txt", "a");
    dir.Write("src/tree/b.txt", "b");
    dir.Write("src/tree/deeper/c.txt", "c");
    dir.Write("dst/a.txt", "replaced");
    auto op = Op(TFileOp::foMove, dir.Path("src/a.txt") + ";" + dir.Path("src/tree"), dir.Path("dst"));
    int renames = 0;
    // Every rename goes through RenameEntry, which here always returns EXDEV, so the move must
    // fall back to copying each entry and removing the source; dst/a.txt is replaced by the moved
    // file.
    op.RenameEntry = [&](const std::string& from, const std::string& to) {
        ++renames;
        return CrossDevice(from, to);
    };
    EXPECT_TRUE(op.Execute()) << op.ErrorText();
    // At least one rename is tried before the fallback takes over.
    EXPECT_GT(renames, 0);
    EXPECT_THAT(dir.Tree(), ElementsAre("dst/", "dst/a.txt", "dst/tree/", "dst/tree/b.txt", "dst/tree/deeper/",
                                        "dst/tree/deeper/c.txt", "src/"));
    EXPECT_EQ(dir.Read("dst/a.txt"), "a");
    EXPECT_EQ(dir.Read("dst/tree/deeper/c.txt"), "c");
}

TEST_F(FileOperationTest, MoveToAnotherFileSystemKeepsWhatItCannotCarry) {
    dir.Write("outside.txt", "o");
    dir.Write("src/tree/b.txt", "b");
    dir.Link("src/tree/link", dir.Path("outside.txt"));
    dir.MakeFolder("dst");
    auto op = Op(TFileOp::foMove, dir.Path("src/tree"), dir.Path("dst"));
    op.RenameEntry = CrossDevice;
    // The link cannot be carried across, so it stays behind; because src/tree still holds it, that
    // folder is not removed either.
    EXPECT_FALSE(op.Execute());
    EXPECT_EQ(op.ErrorText(), "Cannot move link to another file system: links are not carried over.");
    // Nothing is lost: the file is moved, the link stays where it was.
    EXPECT_THAT(dir.Tree(), ElementsAre("dst/", "dst/tree/", "dst/tree/b.txt", "outside.txt", "src/", "src/tree/",
                                        "src/tree/link@"));
}

TEST_F(FileOperationTest, RenameNeverReplaces) {
    dir.Write("a", "1");
    dir.Write("b", "2");
    // Rename refuses an existing target even though the default flags ask for no confirmation.
    auto onto = Op(TFileOp::foRename, dir.Path("a"), dir.Path("b"));
    EXPECT_FALSE(onto.Execute());
    EXPECT_EQ(onto.ErrorText(), "Cannot rename a: b exists already.");
    EXPECT_EQ(dir.Read("b"), "2");

    auto fresh = Op(TFileOp::foRename, dir.Path("a"), dir.Path("c"));
    EXPECT_TRUE(fresh.Execute()) << fresh.ErrorText();
    EXPECT_THAT(dir.Tree(), ElementsAre("b", "c"));
}

}  // namespace
}  // namespace parvex
