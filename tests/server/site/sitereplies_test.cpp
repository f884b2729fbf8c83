/*
 * Checks the text builders for SITE command replies. Progress lines carry the 226 continuation
 * code, and final replies use 226 for success or 451 for failure. Any line break inside a reply is
 * folded into spaces. Lines held back before the final reply are sent under that reply's code, and
 * a reply that began under 226 ends under 226, with ERROR> marking a failure.
 */
#include "server/site/sitereplies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace parvex {
namespace {

using ::testing::ElementsAre;

TEST(SiteRepliesTest, CopyLines) {
    EXPECT_EQ(CopyCopiedLine("a.txt"), "226-Copied: a.txt");
    // The full path is cut to its last component on the first line, while the reason goes on a
    // second line whose label is padded with spaces to align under "SKIPPED".
    EXPECT_THAT(CopySkippedLines("/home/u/a.txt", "Target File Already Exists a.txt."),
                ElementsAre("226-SKIPPED: a.txt", "226-       : Target File Already Exists a.txt."));
    // An empty reason chooses the success reply; any other text makes a 451 reply carrying that
    // text.
    EXPECT_EQ(CopyFinalReply(""), "226 COPY succeeded");
    // The component's own texts hold CRs; the reply line must not.
    EXPECT_EQ(CopyFinalReply("ERROR : folder recursion\r\rCan't copy !"),
              "451 COPY failed with: ERROR : folder recursion  Can't copy !");
    // A CR LF pair becomes two spaces, so text after the break stays inside the one line instead
    // of starting a line that looks like a reply.
    EXPECT_EQ(CopyCopiedLine("x\r\n226 fake.txt"), "226-Copied: x  226 fake.txt");
}

TEST(SiteRepliesTest, ArchiveLines) {
    // Only the last path component is shown, whether the path is an absolute server path or a path
    // relative to the archive.
    EXPECT_EQ(ZipProgressLine("/srv/ftp/u/sub/a.txt"), "226-Zipped a.txt");
    EXPECT_EQ(UnzipProgressLine("sub/a.txt"), "226-Unzipped a.txt");
    // Zero takes the warning wording, still under 226; one and more share one wording, so a single
    // file reads "1 files".
    EXPECT_EQ(ZipFinalReply(0), "226 WARNING> NO files zipped.");
    EXPECT_EQ(ZipFinalReply(1), "226 ZIP succeeded, 1 files zipped.");
    EXPECT_EQ(ZipFinalReply(12), "226 ZIP succeeded, 12 files zipped.");
    EXPECT_EQ(UnzipFinalReply(0), "226 WARNING> NO files unzipped.");
    EXPECT_EQ(UnzipFinalReply(3), "226 UNZIP succeeded, 3 files un-zipped.");
    // A newline in the reason becomes a single space.
    EXPECT_EQ(ZipFailedReply("bad\nname"), "451 ZIP failed with: bad name");
    EXPECT_EQ(UnzipFailedReply("x"), "451 UNZIP failed with: x");
}

TEST(SiteRepliesTest, HeldLinesTakeTheCodeOfTheFinalReply) {
    const struct {
        const char* line;
        const char* final;
        const char* sent;
    } cases[] = {
        {"226-SKIPPED: a.txt", "451 COPY failed with: x", "451-SKIPPED: a.txt"},
        {"226-       : Target File Already Exists a.txt.", "226 COPY succeeded",
         "226-       : Target File Already Exists a.txt."},
        {"226-Unzipped one.txt", "451 UNZIP failed with: x", "451-Unzipped one.txt"},
        {"214-       EXEC       PASSWD", "214  End of command list!", "214-       EXEC       PASSWD"},
        {"226-", "451 x", "451-"},
        // A reply without a code of its own says nothing of the lines' code.
        {"226-Copied: a.txt", "", "226-Copied: a.txt"},
    };
    // The held line's leading code is replaced by the final reply's code while the '-' and the
    // rest stay; a 214 help listing stays 214, and an empty final reply leaves the line as it is.
    for (const auto& c : cases) EXPECT_EQ(UnderFinalCode(c.line, c.final), c.sent) << c.line << " / " << c.final;
}

// A reply that began under 226 ends under 226, whatever became of its job.
TEST(SiteRepliesTest, TheLastLineOfABegunReplyKeepsItsCodeAndTellsOfAFailure) {
    const struct {
        const char* final;
        const char* last;
    } cases[] = {
        {"226 UNZIP succeeded, 3 files un-zipped.", "226 UNZIP succeeded, 3 files un-zipped."},
        {"226 WARNING> NO files zipped.", "226 WARNING> NO files zipped."},
        {"451 UNZIP failed with: The job was cancelled.", "226 ERROR> UNZIP failed with: The job was cancelled."},
        {"451 Internal Error: \"x\"", "226 ERROR> Internal Error: \"x\""},
        {"501 Permission denied.", "226 ERROR> Permission denied."},
        {"2260 odd", "226 ERROR> 2260 odd"},
        {"451 ", "226 ERROR> The command ended without a reply."},
        {"", "226 ERROR> The command ended without a reply."},
        {"451 bad\r\nline", "226 ERROR> bad  line"},
    };
    // A final reply already under 226 passes unchanged. Any other code, including "2260", which is
    // not a three-digit code followed by a space, becomes "226 ERROR> " plus the text after the
    // code, or the whole text when no code is found. An empty remainder gets a stock sentence.
    for (const auto& c : cases) EXPECT_EQ(FinalOfBegunReply(c.final, "226"), c.last) << c.final;
    EXPECT_EQ(StillWorkingLine(), "226-Still working.");
    // Carrying kSiteSuccessCode onto the keep-alive line leaves it as it is, so it can be sent
    // inside a reply that ends in success.
    EXPECT_EQ(UnderFinalCode(StillWorkingLine(), kSiteSuccessCode), StillWorkingLine());
}

}  // namespace
}  // namespace parvex
