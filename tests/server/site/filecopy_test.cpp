/*
 * Tests of TFileCopyNew, which copies one named file or every file a wildcard mask matches,
 * optionally down through sub-folders. Most tests wrap a copier in RecordingCopy, whose callbacks
 * append each event to a vector. They point the copier at files in a scratch folder and call Copy
 * (SourceFile and TargetFile) or CopyOneFile (one explicit pair). They then compare the recorded
 * copies, skips, errors and memo lines, the byte count and the folder tree with what is expected.
 * A skipped file reports a reason through OnFileSkipped, a refused copy reports through OnError or
 * throws, and neither may change the tree.
 */
#include "server/site/filecopy.h"

#include "datamodel/helpers.h"
#include "server/site/filecore.h"
#include "support/scratchfolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <utility>

namespace parvex {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A copier whose events are written down.
struct RecordingCopy {
    // The copier under test; the constructor binds its callbacks with lambdas that capture this,
    // so events are always recorded in the object that was constructed, never in a copy of it.
    TFileCopyNew copy;
    // Holds only the file's name part ("a.txt"), not its path.
    std::vector<std::string> copied;
    // Pairs of the source path as given and the exact reason text, in call order.
    std::vector<std::pair<std::string, std::string>> skipped;
    std::vector<std::string> errors;
    std::vector<std::string> memo;

    RecordingCopy() {
        // Tests that need a narrower area build their own copier with Tree set to dir.Path(), as
        // SizeToCopyCountsWhatTheCopyWouldWrite does.
        copy.Tree = TreeAccess({QDir::tempPath().toStdString()});  // the scratch folders
        copy.OnFileCopied = [this](const std::string& name) { copied.push_back(name); };
        copy.OnFileSkipped = [this](const std::string& file, const std::string& why) { skipped.emplace_back(file, why); };
        copy.OnError = [this](const std::string& message) { errors.push_back(message); };
        copy.Memo = [this](const std::string& line) { memo.push_back(line); };
    }
};

// Each test gets a fresh scratch folder; every path given to a copier is built with dir.Path.
class FileCopyTest : public ::testing::Test {
protected:
    test::ScratchFolder dir;
};

TEST_F(FileCopyTest, OneFileIsCopiedWithItsEventsAndMemoLine) {
    dir.Write("src/a.txt", "hello");
    RecordingCopy r;
    r.copy.SourceFile = dir.Path("src/a.txt");
    r.copy.TargetFile = dir.Path("b.txt");
    // SourceFile holds no mask here, so Copy copies the one file to the full target name.
    r.copy.Copy();
    EXPECT_EQ(dir.Read("b.txt"), "hello");
    EXPECT_THAT(r.copied, ElementsAre("a.txt"));
    EXPECT_THAT(r.skipped, IsEmpty());
    EXPECT_THAT(r.errors, IsEmpty());
    // A memo line is "Ok - " followed by the full source path.
    EXPECT_THAT(r.memo, ElementsAre("Ok - " + dir.Path("src/a.txt")));
    // CopiedBytes sums the sizes of the files actually copied: 5 for "hello".
    EXPECT_EQ(r.copy.CopiedBytes(), 5);
    // No temporary file is left beside the target.
    EXPECT_THAT(dir.Tree(), ElementsAre("b.txt", "src/", "src/a.txt"));
}

TEST_F(FileCopyTest, EmptyFileIsCopiedAndReported) {
    dir.Write("empty", "");
    RecordingCopy r;
    std::vector<std::pair<int, int>> progress;
    r.copy.OnCopyProgress = [&](int read, int written) { progress.emplace_back(read, written); };
    EXPECT_TRUE(r.copy.CopyOneFile(dir.Path("empty"), dir.Path("copy")));
    EXPECT_TRUE(dir.Exists("copy"));
    EXPECT_EQ(dir.Read("copy"), "");
    EXPECT_THAT(r.copied, ElementsAre("empty"));
    // Even an empty file gets progress reports, and the last one reads 100/100 instead of staying
    // at 0.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(100, 100));
}

TEST_F(FileCopyTest, ProgressGoesByBufferShareAndNeverPastAHundred) {
    dir.Write("src", std::string(40000, 'x'));  // 16384 + 16384 + 7232 bytes
    RecordingCopy r;
    std::vector<std::pair<int, int>> progress;
    r.copy.OnCopyProgress = [&](int read, int written) { progress.emplace_back(read, written); };
    r.copy.CopyOneFile(dir.Path("src"), dir.Path("dst"));
    // Each buffer gives one report after its read and one after its write, so the read share leads
    // by one step: 16384 of 40000 is 40.96%, shown as 41, and 32768 is 81.92%, shown as 82. The
    // trailing reports stay at 100.
    const std::vector<std::pair<int, int>> expected = {{41, 0}, {41, 41}, {82, 41},   {82, 82},
                                                       {100, 82}, {100, 100}, {100, 100}, {100, 100}};
    EXPECT_EQ(progress, expected);
}

// Every reason a single file is skipped; the copy still answers true.
TEST_F(FileCopyTest, SkipReasons) {
    // setUp builds the folder for one case, and configure, when set, adjusts the copier before the
    // copy.
    struct Case {
        const char* what;
        std::function<void(test::ScratchFolder&)> setUp;
        std::string source, target, reason;
        std::function<void(TFileCopyNew&)> configure = nullptr;
    };
    const std::vector<Case> cases = {
        {"same path", [](auto& d) { d.Write("a.txt", "1"); }, "a.txt", "a.txt", "Source and Target are the same file."},
        {"same file by another path", [](auto& d) { d.Write("a.txt", "1"); }, "a.txt", "./a.txt",
         "Source and Target are the same file."},
        {"missing source", [](auto&) {}, "none.txt", "b.txt", "Error Opening Source File none.txt."},
        {"named folder", [](auto& d) { d.MakeFolder("folder"); }, "folder", "b.txt",
         "Error Opening Source File folder."},
        {"existing target, nobody asked",
         [](auto& d) {
             // With no OnOverriding handler set, an existing target is not replaced.
             d.Write("a.txt", "new");
             d.Write("b.txt", "old");
         },
         "a.txt", "b.txt", "Target File Already Exists b.txt."},
        {"existing target, answer no",
         [](auto& d) {
             // Same files, but the handler is asked and answers false.
             d.Write("a.txt", "new");
             d.Write("b.txt", "old");
         },
         "a.txt", "b.txt", "Target File Already Exists b.txt.",
         [](TFileCopyNew& c) { c.OnOverriding = [](bool& can) { can = false; }; }},
        {"target folder missing", [](auto& d) { d.Write("a.txt", "1"); }, "a.txt", "nowhere/b.txt",
         "Error Creating Target  File b.txt."},
        {"target is a folder",
         [](auto& d) {
             // A folder has the target's name, so the target file cannot be created.
             d.Write("a.txt", "1");
             d.MakeFolder("b.txt");
         },
         "a.txt", "b.txt", "Error Creating Target  File b.txt."},
        {"target is a link",
         [](auto& d) {
             // The target name is a link; the check below expects elsewhere.txt to still hold
             // "kept", so the copy does not write through the link.
             d.Write("a.txt", "1");
             d.Write("elsewhere.txt", "kept");
             d.Link("b.txt", d.Path("elsewhere.txt"));
         },
         "a.txt", "b.txt", "Error Creating Target  File b.txt."},
        {"source is a FIFO", [](auto& d) { ::mkfifo(d.Path("pipe").c_str(), 0644); }, "pipe", "b.txt",
         "Not A Regular File pipe."},
    };
    // Each case gets its own scratch folder so that files from one case cannot change the outcome
    // of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchFolder d;
        c.setUp(d);
        // The tree before the copy, compared after it to show that the skip changed nothing.
        const auto before = d.Tree();
        RecordingCopy r;
        if (c.configure) c.configure(r.copy);
        EXPECT_TRUE(r.copy.CopyOneFile(d.Path(c.source), d.Path(c.target)));
        ASSERT_EQ(r.skipped.size(), 1u);
        EXPECT_EQ(r.skipped[0].first, d.Path(c.source));
        // Reasons are compared exactly, so the wording, including the double space in "Target
        // File", is part of what is checked.
        EXPECT_EQ(r.skipped[0].second, c.reason);
        EXPECT_THAT(r.copied, IsEmpty());
        EXPECT_EQ(d.Tree(), before) << "a skipped file changes nothing";
        if (d.Exists("elsewhere.txt")) {
            EXPECT_EQ(d.Read("elsewhere.txt"), "kept");
        }
        struct stat info {};
        // lstat does not follow a link named b.txt; only a regular b.txt, in the existing-target
        // cases, must still read "old".
        if (::lstat(d.Path("b.txt").c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            EXPECT_EQ(d.Read("b.txt"), "old");
        }
    }
}

TEST_F(FileCopyTest, AnExistingTargetIsReplacedWhenTheHandlerAllows) {
    dir.Write("a.txt", "new");
    dir.Write("b.txt", "old and longer");
    RecordingCopy r;
    r.copy.OnOverriding = [](bool& can) { can = true; };
    r.copy.CopyOneFile(dir.Path("a.txt"), dir.Path("b.txt"));
    // The target shrinks from "old and longer" to "new", so a replaced file keeps no trailing
    // bytes of the old one.
    EXPECT_EQ(dir.Read("b.txt"), "new");
    EXPECT_THAT(r.copied, ElementsAre("a.txt"));
}

TEST_F(FileCopyTest, ANamedLinkToAFileIsCopiedAsThatFile) {
    dir.Write("real.txt", "content");
    dir.Link("link.txt", dir.Path("real.txt"));
    RecordingCopy r;
    // A link named directly as the source is copied as the file it points to and reported under
    // the link's own name; links found through a mask are skipped instead (see
    // LinksAreNeverFollowedAndSpecialFilesAreSkipped).
    r.copy.CopyOneFile(dir.Path("link.txt"), dir.Path("copy.txt"));
    EXPECT_EQ(dir.Read("copy.txt"), "content");
    EXPECT_THAT(r.copied, ElementsAre("link.txt"));
}

// A write that stores less than was read (here a file-size limit, as a full
// disk would) is a skip: the partial file goes and an earlier target stays.
TEST_F(FileCopyTest, TruncatedCopyIsASkipAndLeavesNothingBehind) {
    dir.Write("big.bin", std::string(300000, 'b'));
    dir.Write("old.bin", "earlier content");
    RecordingCopy r;
    r.copy.OnOverriding = [](bool& can) { can = true; };

    rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // SIGXFSZ is ignored so that exceeding the size limit makes the write fail instead of ending
    // the process.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // A 100000-byte limit makes the 300000-byte copy fail part of the way through.
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // new.bin did not exist before, so its partial file must be removed.
    r.copy.CopyOneFile(dir.Path("big.bin"), dir.Path("new.bin"));
    // old.bin exists and may be replaced, yet after the failed write it must still hold its
    // earlier content.
    r.copy.CopyOneFile(dir.Path("big.bin"), dir.Path("old.bin"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);

    // The checks come after the limit and the handler are restored, so a failing assertion here
    // cannot leave the process with the lowered limit.
    ASSERT_EQ(r.skipped.size(), 2u);
    EXPECT_EQ(r.skipped[0].second, "Write Error On Target new.bin.");
    EXPECT_EQ(r.skipped[1].second, "Write Error On Target old.bin.");
    EXPECT_THAT(r.copied, IsEmpty());
    EXPECT_EQ(dir.Read("old.bin"), "earlier content");
    // Only the two original files remain: no partial or temporary file is left behind.
    EXPECT_THAT(dir.Tree(), ElementsAre("big.bin", "old.bin"));
    // Neither copy finished, so no bytes are counted.
    EXPECT_EQ(r.copy.CopiedBytes(), 0);
}

// A file that has grown since the copy measured what it needs is not
// written past the bytes the copy may write; the files before it stay.
TEST_F(FileCopyTest, NothingIsWrittenPastMaxBytes) {
    dir.Write("src/a.txt", std::string(600, 'a'));
    dir.Write("src/b.txt", std::string(500, 'b'));
    RecordingCopy r;
    // The budget is 1000 bytes: a.txt uses 600, and b.txt would bring the total to 1100, so b.txt
    // is refused.
    r.copy.MaxBytes = 1000;
    r.copy.CopyOneFile(dir.Path("src/a.txt"), dir.Path("a.txt"));
    r.copy.CopyOneFile(dir.Path("src/b.txt"), dir.Path("b.txt"));
    EXPECT_THAT(r.copied, ElementsAre("a.txt"));
    EXPECT_THAT(r.skipped, ElementsAre(std::make_pair(dir.Path("src/b.txt"), std::string("Write Error On Target b.txt."))));
    // WriteFailure holds a longer message than the skip reason: the same text followed by the
    // cause.
    EXPECT_EQ(r.copy.WriteFailure(), "Write Error On Target b.txt. Disk quota exceeded.");
    EXPECT_EQ(r.copy.CopiedBytes(), 600);
    EXPECT_THAT(dir.Tree(), ElementsAre("a.txt", "src/", "src/a.txt", "src/b.txt"));
}

class WildcardCopyTest : public FileCopyTest {
protected:
    // The shared tree has two top-level files, matches two levels deep, a folder whose name starts
    // with a dot, and an empty folder.
    void SetUp() override {
        dir.Write("src/a.txt", "a");
        dir.Write("src/b.log", "b");
        dir.Write("src/sub/c.txt", "c");
        dir.Write("src/sub/deeper/d.txt", "d");
        dir.Write("src/.hidden/e.txt", "e");
        dir.MakeFolder("src/empty");
    }
};

TEST_F(WildcardCopyTest, WithSubFoldersEveryMatchingFileIsCopiedAndFoldersRecreated) {
    RecordingCopy r;
    r.copy.IncludeSubFolders = true;
    r.copy.SourceFile = dir.Path("src/*.txt");
    r.copy.TargetFile = dir.Path("dst/");
    r.copy.Copy();
    EXPECT_THAT(r.errors, IsEmpty());
    EXPECT_THAT(r.skipped, IsEmpty());
    // The order follows the names within each folder, so .hidden/e.txt comes before a.txt and
    // sub's files come after it. A folder whose name starts with a dot is not left out.
    EXPECT_THAT(r.copied, ElementsAre("e.txt", "a.txt", "c.txt", "d.txt"));
    // Folders are recreated even when nothing in them matches, as empty/ shows.
    EXPECT_THAT(dir.Tree("dst"), ElementsAre(".hidden/", ".hidden/e.txt", "a.txt", "empty/", "sub/", "sub/c.txt",
                                             "sub/deeper/", "sub/deeper/d.txt"));
    EXPECT_EQ(dir.Read("dst/sub/deeper/d.txt"), "d");
    EXPECT_THAT(r.memo, ElementsAre("Ok - " + dir.Path("src/.hidden/e.txt"), "Ok - " + dir.Path("src/a.txt"),
                                    "Ok - " + dir.Path("src/sub/c.txt"), "Ok - " + dir.Path("src/sub/deeper/d.txt")));
}

TEST_F(WildcardCopyTest, ATargetTheCheckRefusesIsSkippedWithItsReason) {
    dir.Write("src/x.lnk", "shortcut bytes");
    dir.Write("one.dat", "1");
    RecordingCopy r;
    // An empty string lets the target through; any other string refuses it and becomes the skip
    // reason. The check applies to both Copy and CopyOneFile.
    r.copy.CheckTarget = [](const std::string& target) {
        // NamePart takes the name from the target path, so dst/x.lnk gives "No Shortcut x.lnk.".
        return target.ends_with(".lnk") ? "No Shortcut " + NamePart(target) + "." : std::string();
    };
    r.copy.SourceFile = dir.Path("src/*");
    r.copy.TargetFile = dir.Path("dst/");
    r.copy.Copy();
    r.copy.CopyOneFile(dir.Path("one.dat"), dir.Path("one.lnk"));
    // Without IncludeSubFolders, only the top-level files a.txt and b.log are copied.
    EXPECT_THAT(r.copied, ElementsAre("a.txt", "b.log"));
    EXPECT_THAT(r.skipped, ElementsAre(std::pair<std::string, std::string>(dir.Path("src/x.lnk"), "No Shortcut x.lnk."),
                                       std::pair<std::string, std::string>(dir.Path("one.dat"), "No Shortcut one.lnk.")));
    EXPECT_THAT(dir.Tree("dst"), ElementsAre("a.txt", "b.log"));
    EXPECT_FALSE(dir.Exists("one.lnk"));
}

TEST_F(WildcardCopyTest, SizeToCopyCountsWhatTheCopyWouldWrite) {
    dir.Write("src/big.txt", std::string(1000, 'x'));
    dir.Link("src/link.txt", dir.Path("src/big.txt"));
    ::mkfifo(dir.Path("src/pipe.txt").c_str(), 0644);
    const struct {
        const char* source;
        bool subFolders;
        int64_t bytes;
        int64_t folders;
    } cases[] = {
        // big, a, .hidden/e, sub/c, sub/deeper/d; no link, no FIFO; the folders .hidden, empty, sub, sub/deeper
        {"src/*.txt", true, 1000 + 1 + 1 + 1 + 1, 4},
        {"src/*.txt", false, 1000 + 1, 0},
        {"src/*", false, 1000 + 1 + 1, 0},
        {"src/big.txt", true, 1000, 0},
        {"src/link.txt", true, 1000, 0},  // a named link is copied as its file
        {"src/pipe.txt", true, 0, 0},
        {"src/sub", true, 0, 0},
        {"src/none.txt", true, 0, 0},
    };
    for (const auto& c : cases) {
        // Each case uses a fresh copier with no callbacks, and it may reach the whole scratch
        // folder.
        TFileCopyNew copy;
        copy.Tree = TreeAccess({dir.Path()});
        copy.SourceFile = dir.Path(c.source);
        copy.TargetFile = dir.Path("dst/");
        copy.IncludeSubFolders = c.subFolders;
        // bytes adds up the sizes of the files that would be copied; folders counts the folders
        // that would be recreated.
        const CopySize size = copy.SizeToCopy();
        EXPECT_EQ(size.bytes, c.bytes) << c.source << " " << c.subFolders;
        EXPECT_EQ(size.folders, c.folders) << c.source << " " << c.subFolders;
    }
    // SizeToCopy only counts, so no dst folder appears.
    EXPECT_FALSE(dir.Exists("dst"));  // counting copies nothing
}

TEST_F(WildcardCopyTest, WithoutSubFoldersOnlyTheTopFolderIsCopied) {
    RecordingCopy r;
    r.copy.SourceFile = dir.Path("src/*");
    // When the source is a mask, the name after the target's last slash is ignored and each file
    // keeps its own name inside dst/.
    r.copy.TargetFile = dir.Path("dst/ignored-name");
    r.copy.Copy();
    EXPECT_THAT(r.copied, ElementsAre("a.txt", "b.log"));
    EXPECT_THAT(dir.Tree("dst"), ElementsAre("a.txt", "b.log"));
}

TEST_F(WildcardCopyTest, AStarStarMaskMatchesNamesWithoutADot) {
    dir.Write("src/README", "r");
    RecordingCopy r;
    r.copy.SourceFile = dir.Path("src/*.*");
    r.copy.TargetFile = dir.Path("dst/");
    r.copy.Copy();
    // "*.*" also matches README, which has no dot.
    EXPECT_THAT(r.copied, ElementsAre("README", "a.txt", "b.log"));
}

TEST_F(WildcardCopyTest, AQuestionMarkAloneNamesOneFile) {
    dir.Write("src/a?.txt", "literal");
    RecordingCopy r;
    r.copy.SourceFile = dir.Path("src/a?.txt");
    r.copy.TargetFile = dir.Path("copy.txt");
    // The target name copy.txt is used, which it would not be for a mask (see
    // WithoutSubFoldersOnlyTheTopFolderIsCopied), so "a?.txt" is taken as the one file of that
    // name.
    r.copy.Copy();
    EXPECT_EQ(dir.Read("copy.txt"), "literal");
}

// Copying into a folder inside the source would meet its own copies: it is
// refused before anything is copied, however the target is spelled.
TEST_F(WildcardCopyTest, FolderRecursionIsRefusedBeforeAnythingIsCopied) {
    // alias is a link to src, so alias/sub/ reaches src/sub by another spelling.
    dir.Link("alias", dir.Path("src"));
    const std::vector<std::pair<std::string, std::string>> targets = {
        {"inside", dir.Path("src/sub/")},
        {"new folder inside", dir.Path("src/new/")},
        {"inside through a link", dir.Path("alias/sub/")},
        {"same folder with a sub-folder", dir.Path("src/")},
    };
    for (const auto& [what, target] : targets) {
        SCOPED_TRACE(what);
        const auto before = dir.Tree("src");
        RecordingCopy r;
        r.copy.IncludeSubFolders = true;
        r.copy.SourceFile = dir.Path("src/*.txt");
        r.copy.TargetFile = target;
        r.copy.Copy();
        // Two errors are reported: the refusal itself, then "Execution failed :" with the source
        // and target as they were given.
        EXPECT_THAT(r.errors, ElementsAre("ERROR : folder recursion\r\rCan't copy !",
                                          "Execution failed :" + dir.Path("src/*.txt") + " -> " + target));
        EXPECT_THAT(r.copied, IsEmpty());
        // The src tree is unchanged, so nothing was copied before the refusal.
        EXPECT_EQ(dir.Tree("src"), before);
    }
}

TEST_F(WildcardCopyTest, FolderRecursionWithoutAHandlerThrowsTheFirstError) {
    TFileCopyNew copy;
    copy.Tree = TreeAccess({dir.Path()});
    copy.IncludeSubFolders = true;
    // Without a Memo, progress on the memo is switched off; otherwise that would be an error of
    // its own (see MissingNamesAndAMissingMemoAreErrors).
    copy.ShowProgressOnMemo = false;
    copy.SourceFile = dir.Path("src/*.txt");
    copy.TargetFile = dir.Path("src/sub/");
    try {
        copy.Copy();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // With no OnError handler, Copy throws an Exception carrying the first error's text.
        EXPECT_STREQ(e.what(), "ERROR : folder recursion\r\rCan't copy !");
    }
}

TEST_F(WildcardCopyTest, NoRecursionForSimilarNamesOrWithoutSubFolders) {
    // "/x/src2" is not inside "/x/src", and a folder that merely holds the
    // source's name deeper down is no recursion either.
    RecordingCopy outside;
    outside.copy.IncludeSubFolders = true;
    outside.copy.SourceFile = dir.Path("src/*.txt");
    // Appending an absolute path gives a target under src2 that ends in a folder path named like
    // the source.
    outside.copy.TargetFile = dir.Path("src2/") + dir.Path("src/");
    outside.copy.Copy();
    EXPECT_THAT(outside.errors, IsEmpty());
    // All four .txt files are copied: a, e, c and d.
    EXPECT_EQ(outside.copied.size(), 4u);

    RecordingCopy flat;
    flat.copy.SourceFile = dir.Path("src/*.txt");
    // Without sub-folders, copying into a folder inside the source is allowed; only the top-level
    // a.txt goes there.
    flat.copy.TargetFile = dir.Path("src/sub/");
    flat.copy.Copy();
    EXPECT_THAT(flat.errors, IsEmpty());
    EXPECT_THAT(flat.copied, ElementsAre("a.txt"));
    EXPECT_EQ(dir.Read("src/sub/a.txt"), "a");
}

TEST_F(WildcardCopyTest, LinksAreNeverFollowedAndSpecialFilesAreSkipped) {
    dir.Write("outside/secret.txt", "secret");
    dir.Link("src/link.txt", dir.Path("outside/secret.txt"));
    dir.Link("src/linkdir", dir.Path("outside"));
    ::mkfifo(dir.Path("src/pipe.txt").c_str(), 0644);
    RecordingCopy r;
    r.copy.IncludeSubFolders = true;
    r.copy.SourceFile = dir.Path("src/*.txt");
    r.copy.TargetFile = dir.Path("dst/");
    r.copy.Copy();
    // A linked file is skipped with its own reason. The linked folder linkdir is neither entered
    // nor reported, and nothing outside src is copied.
    EXPECT_THAT(r.skipped, ElementsAre(std::make_pair(dir.Path("src/link.txt"), std::string("Link Not Followed link.txt.")),
                                       std::make_pair(dir.Path("src/pipe.txt"), std::string("Not A Regular File pipe.txt."))));
    EXPECT_FALSE(dir.Exists("dst/link.txt"));
    EXPECT_FALSE(dir.Exists("dst/linkdir"));
    EXPECT_FALSE(dir.Exists("dst/pipe.txt"));
    // Four files are copied: a, e, c and d; secret.txt is not among them.
    EXPECT_EQ(r.copied.size(), 4u);
}

TEST_F(WildcardCopyTest, ALinkInTheTargetTreeIsNotWrittenThrough) {
    dir.MakeFolder("outside");
    // The target tree already has a sub that is a link pointing outside.
    dir.Link("dst/sub", dir.Path("outside"));
    RecordingCopy r;
    r.copy.IncludeSubFolders = true;
    r.copy.SourceFile = dir.Path("src/*.txt");
    r.copy.TargetFile = dir.Path("dst/");
    r.copy.Copy();
    EXPECT_THAT(dir.Tree("outside"), IsEmpty());
    // Only the folder sub is reported as skipped, not the files under it, and nothing lands in
    // outside.
    EXPECT_THAT(r.skipped, ElementsAre(std::make_pair(dir.Path("src/sub"), std::string("Error Creating Target  File sub."))));
}

TEST_F(FileCopyTest, MissingNamesAndAMissingMemoAreErrors) {
    RecordingCopy r;
    // The first call has no source and the second no target; each reports its error and copies
    // nothing.
    r.copy.Copy();
    r.copy.SourceFile = "x";
    r.copy.Copy();
    EXPECT_THAT(r.errors, ElementsAre("Can't copy\rSource File name missing", "Can't copy\rTarget File name missing"));

    dir.Write("src/a.txt", "a");
    RecordingCopy noMemo;
    // ShowProgressOnMemo is left as the copier sets it, which here asks for memo lines, so the
    // missing Memo is reported as an error.
    noMemo.copy.Memo = nullptr;
    noMemo.copy.SourceFile = dir.Path("src/*");
    noMemo.copy.TargetFile = dir.Path("dst/");
    noMemo.copy.Copy();
    // The missing Memo does not stop the copy: a.txt is still copied.
    EXPECT_THAT(noMemo.copied, ElementsAre("a.txt"));
    EXPECT_THAT(noMemo.errors, ElementsAre("Error : you must assign an exsisting TMemo to memo property,\r"
                                           "before setting ShowProgressOnMemo = True"));
}

}  // namespace
}  // namespace parvex
