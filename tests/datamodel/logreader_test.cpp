/*
 * Checks the transfer-log reports, the monthly log-folder reader and the visitor view by comparing
 * whole outputs with literal expectations. Helpers at the top turn raw-literal blocks into line
 * vectors and put the 98-character rule in place of each RULE placeholder. Every report is built
 * against the fixed clock kNow, so lines whose date cannot be read still render the same way each
 * run. The TransferLogFolder fixture writes CRLF log files into a temporary server folder's Log
 * directory, and TransferStatisticsLines or LoadLogLines then read them back. Several expectations
 * are built with BuildTransferReport itself, so those tests check how reports are chosen, joined
 * and filtered, not their exact formatting.
 */
#include "datamodel/logreader.h"

#include "datamodel/helpers.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace parvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The lines of a text block, split at LF; the block's first line break (right
// after the opening of a raw literal) starts no line.
std::vector<std::string> Lines(std::string_view text) {
    // A raw literal that opens with R"( at the end of a line starts with one LF. Dropping it makes
    // the expected block begin at its first real line.
    if (!text.empty() && text.front() == '\n') text.remove_prefix(1);
    std::vector<std::string> lines;
    size_t start = 0;
    // The loop runs while start <= size, so start == size still enters it, but the npos branch
    // adds nothing then. A trailing LF therefore yields no empty last line: "a\nb\n" gives
    // {"a","b"}, while "a\n\nb" keeps the empty middle line and an empty text gives no lines.
    while (start <= text.size()) {
        const size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos) {
            // Text after the last LF becomes a final line only if it is non-empty.
            if (start < text.size()) lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return lines;
}

// The rule the text reports print twice, once under the header and once after the totals.
// Summarise finds the record section by counting these lines.
const std::string kRule(98, '=');

// Every RULE becomes kRule. The loop ends because the inserted rule holds only '=' and cannot form
// RULE again; each pass swaps 4 characters for 98.
std::string WithRule(std::string text) {
    size_t at;
    while ((at = text.find("RULE")) != std::string::npos) text.replace(at, 4, kRule);
    return text;
}

// Two users, three transfers, the same file name in two folders, a 5 GiB
// download; the lines are not in time order.
const std::vector<std::string> kTransfers = {
    "2024-03-01 10:15:00 | Download | anna | 10.0.0.7 | /srv/ftp/pub/report.pdf | 1000",
    "2024-03-02 09:05:00 | Download | bob | 10.0.0.8 | /srv/ftp/other/report.pdf | 5368709120",
    "2024-03-01 11:20:30 | Upload | anna | 10.0.0.7 | /srv/ftp/in/photo.jpg | 500",
};

// Fixed clock for every report. The bad-lines test shows it printed as 2024-04-01 12:00 for lines
// whose date cannot be read.
const QDateTime kNow(QDate(2024, 4, 1), QTime(12, 0));

// Default options give a text report with no filter, built over in-memory lines with the fixed
// clock.
std::vector<std::string> Report(const std::vector<std::string>& log, TransferReportKind kind,
                                const LogReportOptions& options = {}) {
    return BuildTransferReport(log, kind, options, kNow);
}

// HTML output; totalsOnly makes the report stop after its totals block.
LogReportOptions Html(bool totalsOnly = false) {
    LogReportOptions options;
    options.FHtmlReport = true;
    options.FTotalsOnly = totalsOnly;
    return options;
}

// Download total: 1000 + 5368709120 = 5368710120, which needs more than 32 bits. Records are
// listed by time, not in log order: anna's 11:20 upload moves above bob's 2 March download. The
// user and address share one padded column.
TEST(TransferReport, TextReportsOfEachKind) {
    EXPECT_EQ(Report(kTransfers, TransferReportKind::Plain), Lines(WithRule(R"(
Date             Type     Username                         File
RULE

       Total Uploads:   1 files, 500 bytes
       Total Downloads: 2 files, 5368710120 bytes

RULE
2024-03-01 10:15 Download anna 10.0.0.7                   /srv/ftp/pub/report.pdf
2024-03-01 11:20 Upload   anna 10.0.0.7                   /srv/ftp/in/photo.jpg
2024-03-02 09:05 Download bob 10.0.0.8                    /srv/ftp/other/report.pdf
)")));

    // Only the by-user kind prints a Total Users line. Each group opens with its name between
    // dashes and closes with a count of its lines.
    EXPECT_EQ(Report(kTransfers, TransferReportKind::ByUser), Lines(WithRule(R"(
Date             Type     File
RULE

       Total Uploads:   1 files, 500 bytes
       Total Downloads: 2 files, 5368710120 bytes
       Total Users:     2

RULE

--- anna ---

2024-03-01 10:15 Download /srv/ftp/pub/report.pdf (1000 Bytes)
2024-03-01 11:20 Upload   /srv/ftp/in/photo.jpg (500 Bytes)
** Transferred files: 2

--- bob ---

2024-03-02 09:05 Download /srv/ftp/other/report.pdf (5368709120 Bytes)
** Transferred files: 1
)")));

    // The same name in two folders gives two groups with the same heading.
    EXPECT_EQ(Report(kTransfers, TransferReportKind::ByFile), Lines(WithRule(R"(
Username         Date             Type     Size
RULE

       Total Uploads:   1 files, 500 bytes
       Total Downloads: 2 files, 5368710120 bytes

RULE

--- photo.jpg ---

anna             2024-03-01 11:20 Upload   500 Bytes
** Transferred files: 1

--- report.pdf ---

bob              2024-03-02 09:05 Download 5368709120 Bytes
** Transferred files: 1

--- report.pdf ---

anna             2024-03-01 10:15 Download 1000 Bytes
** Transferred files: 1
)")));
}

// Only the plain HTML report begins with the three anchor links to all kinds. In its rows, user
// and address share one cell with no space between them, and the path cell ends in " Bytes" with
// no number.
TEST(TransferReport, HtmlReportsOfEachKind) {
    EXPECT_EQ(Report(kTransfers, TransferReportKind::Plain, Html()), Lines(R"(
<a href="#Plain">Plain log report</a><br>
<a href="#Filename">File log report</a><br>
<a href="#User">User log report</a><br>
<br><hr>
<br><br><br>
<hr>
<center><h1><a name="Plain">Plain log</a></h1></center>
<hr>
<br>
 &nbsp; &nbsp; &nbsp; Total Uploads: &nbsp; 1 files, 500 bytes<br>
 &nbsp; &nbsp; &nbsp; Total Downloads: 2 files, 5368710120 bytes<br>
<br>
<hr>
<Table border="0">
<tr><td>Date</td><td>Type</td><td>Username</td><td>File<td>
<tr>
 <td>2024-03-01 10:15</td> <td>Download</td> <td>anna10.0.0.7</td> <td>/srv/ftp/pub/report.pdf Bytes</td>
</tr>
<tr>
 <td>2024-03-01 11:20</td> <td>Upload</td> <td>anna10.0.0.7</td> <td>/srv/ftp/in/photo.jpg Bytes</td>
</tr>
<tr>
 <td>2024-03-02 09:05</td> <td>Download</td> <td>bob10.0.0.8</td> <td>/srv/ftp/other/report.pdf Bytes</td>
</tr>
</Table>
)"));

    // Grouped HTML reports start straight at their section title, without the anchor links. Each
    // group heading sits between empty rows, and the group's count is bold.
    EXPECT_EQ(Report(kTransfers, TransferReportKind::ByUser, Html()), Lines(R"(
<br><br><br>
<hr>
<center><h1><a name="User">Log by user</a></h1></center>
<hr>
<br>
 &nbsp; &nbsp; &nbsp; Total Uploads: &nbsp; 1 files, 500 bytes<br>
 &nbsp; &nbsp; &nbsp; Total Downloads: 2 files, 5368710120 bytes<br>
 &nbsp; &nbsp; &nbsp; Total Users: &nbsp; &nbsp; 2<br>
<br>
<hr>
<Table border="0">
<tr><td>Date</td><td>Type</td><td>File<td>
<tr></tr>
<tr><td><h3>--- anna ---</h3></td></tr>
<tr></tr>
<tr>
 <td>2024-03-01 10:15</td> <td>Download</td> <td>/srv/ftp/pub/report.pdf (1000 Bytes)</td>
</tr>
<tr>
 <td>2024-03-01 11:20</td> <td>Upload</td> <td>/srv/ftp/in/photo.jpg (500 Bytes)</td>
</tr>
<tr><td><b>** Transferred files: 2</b></td></tr>
<tr></tr>
<tr><td><h3>--- bob ---</h3></td></tr>
<tr></tr>
<tr>
 <td>2024-03-02 09:05</td> <td>Download</td> <td>/srv/ftp/other/report.pdf (5368709120 Bytes)</td>
</tr>
<tr><td><b>** Transferred files: 1</b></td></tr>
</Table>
)"));

    // Group order here matches ascending full path (/srv/ftp/in, then /srv/ftp/other, then
    // /srv/ftp/pub), so bob's report.pdf group comes before anna's.
    EXPECT_EQ(Report(kTransfers, TransferReportKind::ByFile, Html()), Lines(R"(
<br><br><br>
<hr>
<center><h1><a name="Filename">Log by filename</a></h1></center>
<hr>
<br>
 &nbsp; &nbsp; &nbsp; Total Uploads: &nbsp; 1 files, 500 bytes<br>
 &nbsp; &nbsp; &nbsp; Total Downloads: 2 files, 5368710120 bytes<br>
<br>
<hr>
<Table border="0">
<tr><td>Username</td><td>Date</td><td>Type</td><td>Size<td>
<tr></tr>
<tr><td><h3>--- photo.jpg ---</h3></td></tr>
<tr></tr>
<tr>
 <td>anna</td> <td>2024-03-01 11:20</td> <td>Upload</td> <td>500 Bytes</td>
</tr>
<tr><td><b>** Transferred files: 1</b></td></tr>
<tr></tr>
<tr><td><h3>--- report.pdf ---</h3></td></tr>
<tr></tr>
<tr>
 <td>bob</td> <td>2024-03-02 09:05</td> <td>Download</td> <td>5368709120 Bytes</td>
</tr>
<tr><td><b>** Transferred files: 1</b></td></tr>
<tr></tr>
<tr><td><h3>--- report.pdf ---</h3></td></tr>
<tr></tr>
<tr>
 <td>anna</td> <td>2024-03-01 10:15</td> <td>Download</td> <td>1000 Bytes</td>
</tr>
<tr><td><b>** Transferred files: 1</b></td></tr>
</Table>
)"));
}

// Each HTML kind, cut short, ends on the "<br>", "<hr>" that close its totals and has no table. A
// text report is identical with or without the flag.
TEST(TransferReport, TotalsOnlyStopsAnHtmlReportAfterItsTotalsButNotATextReport) {
    for (TransferReportKind kind : {TransferReportKind::Plain, TransferReportKind::ByUser, TransferReportKind::ByFile}) {
        // At least two lines are required before the last two are indexed.
        const std::vector<std::string> html = Report(kTransfers, kind, Html(true));
        ASSERT_GE(html.size(), 2u);
        EXPECT_EQ(html[html.size() - 2], "<br>");
        EXPECT_EQ(html.back(), "<hr>");
        EXPECT_THAT(html, Not(::testing::Contains(HasSubstr("<Table"))));
        EXPECT_THAT(html, ::testing::Contains(" &nbsp; &nbsp; &nbsp; Total Downloads: 2 files, 5368710120 bytes<br>"));

        LogReportOptions text;
        text.FTotalsOnly = true;
        // The kind's number is streamed so a failure shows which kind differed.
        EXPECT_EQ(Report(kTransfers, kind, text), Report(kTransfers, kind)) << int(kind);
    }
    // Cut short, the by-user HTML report still keeps its user count.
    EXPECT_THAT(Report(kTransfers, TransferReportKind::ByUser, Html(true)),
                ::testing::Contains(" &nbsp; &nbsp; &nbsp; Total Users: &nbsp; &nbsp; 2<br>"));
}

// The record lines of a text report (after the second rule) and its totals.
struct Summary {
    // Every line after the second rule, the blank group separators included.
    std::vector<std::string> Records;
    // The whole Total Uploads line, so padding and wording are compared too. It stays empty if the
    // report has no such line.
    std::string Uploads;
    // The whole Total Downloads line, compared the same way.
    std::string Downloads;
};

// Walks a text report once, counting rule lines and never storing them. The totals are taken by
// their seven-space prefix wherever they appear.
Summary Summarise(const std::vector<std::string>& report) {
    Summary summary;
    int rules = 0;
    for (const std::string& line : report) {
        if (line == kRule) {
            ++rules;
            continue;
        }
        if (line.starts_with("       Total Uploads:")) summary.Uploads = line;
        if (line.starts_with("       Total Downloads:")) summary.Downloads = line;
        // Records are kept only while exactly two rules have been seen. A third rule would stop
        // collection.
        if (rules == 2) summary.Records.push_back(line);
    }
    return summary;
}

// Each case checks the plain report's exact records and totals. The grouped kinds are then checked
// for the same totals under the same options.
TEST(TransferReport, FiltersKeepLinesOutOfRecordsAndTotals) {
    struct Case {
        const char* name;
        LogReportOptions options;
        std::vector<std::string> records;
        std::string uploads;
        std::string downloads;
    };
    LogReportOptions oneDay;
    oneDay.FDateFiltered = true;
    // Start and end are both 2 March, so only bob's download passes: 1 file of 5368709120 bytes.
    oneDay.FStartDate = oneDay.FEndDate = QDate(2024, 3, 2);
    LogReportOptions firstTwoDays = oneDay;
    // Moving the start to 1 March makes the range include both its ends. All three lines pass, and
    // the records equal the unfiltered plain report.
    firstTwoDays.FStartDate = QDate(2024, 3, 1);
    LogReportOptions upperCaseUser;
    // The upper-case filter still keeps anna's two lines, so user matching ignores case. The
    // download total drops to her 1000 bytes.
    upperCaseUser.FUserFilter = "ANNA";
    LogReportOptions fileName;
    // This matches report.pdf in both folders despite the different case, so the file filter
    // compares the file name regardless of folder or case.
    fileName.FFileFilter = "Report.PDF";
    LogReportOptions folderIsNoName;
    // pub is a folder in anna's path, not a file name, so no line passes.
    folderIsNoName.FFileFilter = "pub";
    LogReportOptions userAndDay = oneDay;
    // Both filters must hold, and anna has no line on 2 March, so the result is empty with zero
    // totals.
    userAndDay.FUserFilter = "anna";

    // The inclusive-range case takes its expected records from an unfiltered report rather than a
    // literal.
    const Case cases[] = {
        {"one day", oneDay,
         {"2024-03-02 09:05 Download bob 10.0.0.8                    /srv/ftp/other/report.pdf"},
         "       Total Uploads:   0 files, 0 bytes",
         "       Total Downloads: 1 files, 5368709120 bytes"},
        {"inclusive range", firstTwoDays, Summarise(Report(kTransfers, TransferReportKind::Plain)).Records,
         "       Total Uploads:   1 files, 500 bytes", "       Total Downloads: 2 files, 5368710120 bytes"},
        {"user ignoring case", upperCaseUser,
         {"2024-03-01 10:15 Download anna 10.0.0.7                   /srv/ftp/pub/report.pdf",
          "2024-03-01 11:20 Upload   anna 10.0.0.7                   /srv/ftp/in/photo.jpg"},
         "       Total Uploads:   1 files, 500 bytes", "       Total Downloads: 1 files, 1000 bytes"},
        {"file name in any folder", fileName,
         {"2024-03-01 10:15 Download anna 10.0.0.7                   /srv/ftp/pub/report.pdf",
          "2024-03-02 09:05 Download bob 10.0.0.8                    /srv/ftp/other/report.pdf"},
         "       Total Uploads:   0 files, 0 bytes", "       Total Downloads: 2 files, 5368710120 bytes"},
        {"a folder is no file name", folderIsNoName, {}, "       Total Uploads:   0 files, 0 bytes",
         "       Total Downloads: 0 files, 0 bytes"},
        {"user and day together", userAndDay, {}, "       Total Uploads:   0 files, 0 bytes",
         "       Total Downloads: 0 files, 0 bytes"},
    };
    // The case name follows each check so a failure shows which filter broke.
    for (const Case& c : cases) {
        const Summary plain = Summarise(Report(kTransfers, TransferReportKind::Plain, c.options));
        EXPECT_EQ(plain.Records, c.records) << c.name;
        EXPECT_EQ(plain.Uploads, c.uploads) << c.name;
        EXPECT_EQ(plain.Downloads, c.downloads) << c.name;
        // The grouped reports count the same lines.
        for (TransferReportKind kind : {TransferReportKind::ByUser, TransferReportKind::ByFile}) {
            const Summary grouped = Summarise(Report(kTransfers, kind, c.options));
            EXPECT_EQ(grouped.Uploads, c.uploads) << c.name;
            EXPECT_EQ(grouped.Downloads, c.downloads) << c.name;
        }
    }
}

TEST(TransferReport, BadLinesAreSkippedAndAnUnreadableDateIsListedOnlyInThePlainReport) {
    // Blank lines, markup, a line with too few fields, lines of bars only and undecodable bytes
    // are mixed in before the three good lines.
    std::vector<std::string> log = {
        "",
        "   ",
        "<body bgcolor=\"#000000\">",
        "<b>2024-03-01 10:15:00 | Download | eve | 10.0.0.9 | /x/tag.txt | 1</b>",
        "2024-03-01 10:16:00 | Download | torn | 10.0.0.9",  // cut short by a crash
        "|",
        "||||",
        "\xff\xfe garbage without fields",
        "someday | Download | carl | 10.0.0.9 | /srv/ftp/pub/x.txt | 7",
        "2024-02-30 10:00:00 | Download | carl | 10.0.0.9 | /srv/ftp/pub/y.txt | 9",
        "|||||",
    };
    // The good lines follow the bad ones, which shows skipped lines do not disturb parsing of the
    // later lines.
    log.insert(log.end(), kTransfers.begin(), kTransfers.end());

    const Summary plain = Summarise(Report(log, TransferReportKind::Plain));
    // The three lines stamped with kNow sort after the March lines. They are the one with words
    // for a date, the one dated 30 February and the line of five bars. The line of four bars, the
    // markup-wrapped line and the cut-short line are absent.
    EXPECT_THAT(plain.Records,
                ElementsAre(HasSubstr("anna"), HasSubstr("anna"), HasSubstr("bob"),
                            "2024-04-01 12:00 Download carl 10.0.0.9                   /srv/ftp/pub/x.txt",
                            "2024-04-01 12:00 Download carl 10.0.0.9                   /srv/ftp/pub/y.txt",
                            // six empty fields: nothing but the time it was read
                            "2024-04-01 12:00" + std::string(42, ' ')))
        << ::testing::PrintToString(plain.Records);
    // The four downloads that count: 1000 + 5368709120 + 7 + 9 = 5368710136. The line of empty
    // fields has no type, so it counts in neither total.
    EXPECT_EQ(plain.Downloads, "       Total Downloads: 4 files, 5368710136 bytes");

    // The grouped reports drop every line whose date cannot be read. So they equal the reports of
    // the three good lines alone.
    const std::vector<std::string> byUser = Report(log, TransferReportKind::ByUser);
    EXPECT_EQ(byUser, Report(kTransfers, TransferReportKind::ByUser));
    EXPECT_EQ(Report(log, TransferReportKind::ByFile), Report(kTransfers, TransferReportKind::ByFile));
}

TEST(TransferReport, HtmlEscapesEveryFieldOfEveryKind) {
    // Each field carries markup, quotes or ampersands, so escaping is tested field by field.
    const std::vector<std::string> log = {
        "2024-03-01 10:15:00 | Down<i>load | <script>&\"x | 10.0.0.<em> | /srv/<a href=x>/a&b<c>.txt | 12<u>",
    };
    for (TransferReportKind kind : {TransferReportKind::Plain, TransferReportKind::ByUser, TransferReportKind::ByFile}) {
        const std::vector<std::string> report = Report(log, kind, Html());
        std::string all;
        for (const std::string& line : report) all += line + "\n";
        // None of these raw fragments may survive in any kind's HTML output.
        for (const char* raw : {"<script>", "<i>", "<em>", "<a href=x>", "<c>", "<u>", "&\"", "&b"})
            EXPECT_THAT(all, Not(HasSubstr(raw))) << int(kind) << "\n" << all;
        EXPECT_THAT(all, HasSubstr("Down&lt;i&gt;load"));
        if (kind != TransferReportKind::ByUser) {
            EXPECT_THAT(all, HasSubstr("&lt;script&gt;&amp;&quot;x"));
        }
        // The plain report prints no size, so the escaped size is looked for only in the grouped
        // kinds.
        if (kind != TransferReportKind::Plain) {
            EXPECT_THAT(all, HasSubstr("12&lt;u&gt; Bytes"));
        }
    }
    // Headings are escaped too: the user's in the by-user report, the file
    // name's in the by-file report.
    EXPECT_THAT(Report(log, TransferReportKind::ByUser, Html()),
                ::testing::Contains("<tr><td><h3>--- &lt;script&gt;&amp;&quot;x ---</h3></td></tr>"));
    // The by-file heading is the escaped last path component, a&b<c>.txt, since "<a href=x>" holds
    // no slash.
    EXPECT_THAT(Report(log, TransferReportKind::ByFile, Html()),
                ::testing::Contains("<tr><td><h3>--- a&amp;b&lt;c&gt;.txt ---</h3></td></tr>"));
    // The text report shows names as they are.
    EXPECT_THAT(Report(log, TransferReportKind::ByUser), ::testing::Contains("--- <script>&\"x ---"));
}

// Only plain decimal digits are accepted. A sign, another base, an exponent, trailing text, an
// empty field or a value above 2^64 - 1 gives 0.
TEST(TransferReport, SizesAreReadAs64BitNumbers) {
    const struct {
        const char* field;
        uint64_t bytes;
    } cases[] = {
        {"5368709120", 5368709120ull},
        {"3221225472", 3221225472ull},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 0},  // does not fit
        {"-5", 0},
        {"+5", 0},
        {"1e3", 0},
        {"0x10", 0},
        {"", 0},
        {"12 Bytes", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TransferSizeBytes(c.field), c.bytes) << c.field;

    // Two 5 GiB downloads sum beyond 32 bits.
    const std::vector<std::string> log = {
        "2024-03-01 10:15:00 | Download | anna | 10.0.0.7 | /big.iso | 5368709120",
        "2024-03-01 10:16:00 | download | anna | 10.0.0.7 | /big.iso | 5368709120",
        "2024-03-01 10:17:00 | UPLOAD | anna | 10.0.0.7 | /big.iso | 5368709121",
        "2024-03-01 10:18:00 | Listing | anna | 10.0.0.7 | /big.iso | 99",
    };
    // Type matching ignores case, so "download" and "UPLOAD" count. Two 5368709120-byte downloads
    // sum to 10737418240, beyond 32 bits, and the Listing line counts as neither type.
    const Summary summary = Summarise(Report(log, TransferReportKind::Plain));
    EXPECT_EQ(summary.Downloads, "       Total Downloads: 2 files, 10737418240 bytes");
    EXPECT_EQ(summary.Uploads, "       Total Uploads:   1 files, 5368709121 bytes");
    EXPECT_EQ(summary.Records.size(), 4u);  // listed, though counted nowhere
}

TEST(TransferReport, AFileNameWithABarKeepsItsSize) {
    // Seven fields here: the last is taken as the size and the first four as date, type, user and
    // address, so the bar inside the path stays in Path.
    const std::optional<TransferLogEntry> entry =
        ParseTransferLogLine("2024-03-01 10:15:00 | Upload | anna | 10.0.0.7 | /in/a | b.txt | 42");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Path, "/in/a | b.txt");
    EXPECT_EQ(entry->Size, "42");
    // The logged seconds are 00, so the parsed time equals exactly 10:15.
    EXPECT_EQ(entry->When, QDateTime(QDate(2024, 3, 1), QTime(10, 15)));
    EXPECT_EQ(entry->Type, "Upload");
    EXPECT_EQ(entry->User, "anna");
    EXPECT_EQ(entry->Address, "10.0.0.7");
}

// Users and paths that differ only in case stay apart, and each spelling collects both of its
// alternating lines into one group. The order shown is ann, Anna, anna for users and X, x, xy for
// file names.
TEST(TransferReport, KeysThatDifferOnlyInCaseFormOneGroupEachNotInterleavedRuns) {
    const std::vector<std::string> log = {
        "2024-03-01 10:00:00 | Download | anna | 10.0.0.7 | /a/X | 1",
        "2024-03-02 10:00:00 | Download | Anna | 10.0.0.7 | /a/x | 2",
        "2024-03-03 10:00:00 | Download | anna | 10.0.0.7 | /a/X | 3",
        "2024-03-04 10:00:00 | Download | Anna | 10.0.0.7 | /a/x | 4",
        "2024-03-05 10:00:00 | Download | ann | 10.0.0.7 | /a/xy | 5",
    };
    // Only headings, counts and the user total are kept, so the check ignores record formatting.
    std::vector<std::string> headings;
    for (const std::string& line : Report(log, TransferReportKind::ByUser))
        if (line.starts_with("--- ") || line.starts_with("** ") || line.starts_with("       Total Users"))
            headings.push_back(line);
    // Total Users is 3, so users that differ only in case are counted as distinct.
    EXPECT_THAT(headings, ElementsAre("       Total Users:     3", "--- ann ---", "** Transferred files: 1",
                                      "--- Anna ---", "** Transferred files: 2", "--- anna ---",
                                      "** Transferred files: 2"));
    headings.clear();
    for (const std::string& line : Report(log, TransferReportKind::ByFile))
        if (line.starts_with("--- ") || line.starts_with("** ")) headings.push_back(line);
    EXPECT_THAT(headings, ElementsAre("--- X ---", "** Transferred files: 2", "--- x ---", "** Transferred files: 2",
                                      "--- xy ---", "** Transferred files: 1"));
}

TEST(TransferReport, AnEmptyLogGivesTitlesAndZeroTotals) {
    // An empty log still yields the header, both rules and zero totals, with no groups.
    const std::vector<std::string> report = Report({}, TransferReportKind::ByUser);
    EXPECT_EQ(report, Lines(WithRule(R"(
Date             Type     File
RULE

       Total Uploads:   0 files, 0 bytes
       Total Downloads: 0 files, 0 bytes
       Total Users:     0

RULE
)")));
    // The empty by-file HTML report still closes its table.
    EXPECT_EQ(Report({}, TransferReportKind::ByFile, Html()).back(), "</Table>");
}

TEST(PadRight, CountsCharactersNotBytes) {
    // Padding counts characters, not bytes.
    EXPECT_EQ(PadRight("anna", 6), "anna  ");
    // Jürgen is six characters but seven UTF-8 bytes, so two spaces bring it to width 8.
    EXPECT_EQ(PadRight("Jürgen", 8), "Jürgen  ");
    // A longer string comes back whole, not cut to the width.
    EXPECT_EQ(PadRight("too long", 3), "too long");
}

// ---------------------------------------------------------------------------

class TransferLogFolder : public ::testing::Test {
protected:
    // serverFolder ends in a slash, the form TransferLogPath takes in its own test. Each test
    // writes its logs under Log inside it.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        serverFolder = dir.path().toStdString() + "/";
        std::filesystem::create_directories(serverFolder + "Log");
    }
    // Writes profile 1's log for the month with CRLF line ends, in binary so the platform adds no
    // translation. The missing-file test reads such a file back without the CRs.
    void Write(const QDate& month, const std::vector<std::string>& lines) {
        std::ofstream out(TransferLogPath(serverFolder, 1, month), std::ios::binary);
        for (const std::string& line : lines) out << line << "\r\n";
    }

    QTemporaryDir dir;
    std::string serverFolder;
};

TEST_F(TransferLogFolder, TheMonthsLogIsNamedByYearBlankMonthAndProfile) {
    // Folder, then Log/, then trx, the year, a space, the two-digit month, an underscore and the
    // profile number: 2002, 9 and 2 give trx2002 09_2.log.
    EXPECT_EQ(TransferLogPath("/opt/parvex/", 2, QDate(2002, 9, 17)), "/opt/parvex/Log/trx2002 09_2.log");
}

// The range crosses three month files, one of them missing.
TEST_F(TransferLogFolder, ARangeReadsEveryMonthAndAMissingMonthAddsNothing) {
    Write(QDate(2024, 1, 1), {"2024-01-10 08:00:00 | Download | anna | 10.0.0.7 | /early.txt | 1",
                              "2024-01-20 08:00:00 | Download | anna | 10.0.0.7 | /january.txt | 10"});
    // February has no log.
    Write(QDate(2024, 3, 1), {"2024-03-05 08:00:00 | Upload | bob | 10.0.0.8 | /march.txt | 100",
                              "2024-03-25 08:00:00 | Upload | bob | 10.0.0.8 | /late.txt | 1000"});
    TransferStatisticsRequest request;
    request.From = QDate(2024, 1, 15);
    request.To = QDate(2024, 3, 10);
    request.Plain = true;

    // Only January's 10-byte download and March's 100-byte upload fall between 15 January and 10
    // March. The &nbsp; padding shows the output is HTML even though the request names no format.
    const std::vector<std::string> lines = TransferStatisticsLines(serverFolder, 1, request, kNow);
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    EXPECT_THAT(all, HasSubstr("/january.txt"));
    EXPECT_THAT(all, HasSubstr("/march.txt"));
    EXPECT_THAT(all, Not(HasSubstr("/early.txt")));
    EXPECT_THAT(all, Not(HasSubstr("/late.txt")));
    EXPECT_THAT(all, HasSubstr("Total Uploads: &nbsp; 1 files, 100 bytes<br>"));
    EXPECT_THAT(all, HasSubstr("Total Downloads: 1 files, 10 bytes<br>"));

    // A range in the missing month alone is an empty report, not an error.
    request.From = QDate(2024, 2, 1);
    // February alone: the missing file gives a report with zero totals that still ends in "</p>".
    request.To = QDate(2024, 2, 29);
    std::vector<std::string> empty;
    ASSERT_NO_THROW(empty = TransferStatisticsLines(serverFolder, 1, request, kNow));
    EXPECT_THAT(empty, ::testing::Contains(" &nbsp; &nbsp; &nbsp; Total Downloads: 0 files, 0 bytes<br>"));
    EXPECT_EQ(empty.back(), "</p>");

    // Without a Log folder at all as well.
    std::filesystem::remove_all(serverFolder + "Log");
    // With no Log folder at all, the call still does not throw.
    EXPECT_NO_THROW(TransferStatisticsLines(serverFolder, 1, request, kNow));
}

// The expected output is "<p>", then the plain, by-user and by-file HTML reports with the
// request's dates as their filter, then "</p>".
TEST_F(TransferLogFolder, ReportsComeInTheirOrderBetweenParagraphTags) {
    Write(QDate(2024, 3, 1), kTransfers);
    TransferStatisticsRequest request;
    request.From = QDate(2024, 3, 1);
    request.To = QDate(2024, 3, 31);
    request.Plain = request.ByUser = request.ByFile = true;

    LogReportOptions html = Html();
    html.FDateFiltered = true;
    html.FStartDate = request.From;
    html.FEndDate = request.To;
    std::vector<std::string> expected{"<p>"};
    for (TransferReportKind kind : {TransferReportKind::Plain, TransferReportKind::ByUser, TransferReportKind::ByFile}) {
        const std::vector<std::string> report = Report(kTransfers, kind, html);
        expected.insert(expected.end(), report.begin(), report.end());
        // Three empty lines follow every report but the last.
        if (kind != TransferReportKind::ByFile) expected.insert(expected.end(), 3, "");
    }
    expected.push_back("</p>");
    EXPECT_EQ(TransferStatisticsLines(serverFolder, 1, request, kNow), expected);

    // Totals only: the by-user totals alone; no plain and no by-file report.
    request.TotalsOnly = true;
    // With totals only, the output holds the by-user totals alone, then three empty lines and
    // "</p>", though plain and by-file are also requested.
    html.FTotalsOnly = true;
    expected = {"<p>"};
    const std::vector<std::string> byUser = Report(kTransfers, TransferReportKind::ByUser, html);
    expected.insert(expected.end(), byUser.begin(), byUser.end());
    expected.insert(expected.end(), {"", "", "", "</p>"});
    EXPECT_EQ(TransferStatisticsLines(serverFolder, 1, request, kNow), expected);

    // Filters of the request reach the reports.
    request.TotalsOnly = false;
    // The upper-case user reaches the report and still matches bob, leaving one user and no line
    // of anna's.
    request.User = "BOB";
    request.FileName = "report.pdf";
    request.Plain = request.ByFile = false;
    std::string all;
    for (const std::string& line : TransferStatisticsLines(serverFolder, 1, request, kNow)) all += line + "\n";
    EXPECT_THAT(all, HasSubstr("Total Users: &nbsp; &nbsp; 1<br>"));
    EXPECT_THAT(all, Not(HasSubstr("anna")));
}

TEST_F(TransferLogFolder, ShownPathsReplaceTheLoggedOnesButFilesStayApartByTheirRealPaths) {
    Write(QDate(2024, 3, 1), {"2024-03-05 08:00:00 | Download | anna | 10.0.0.7 | /srv/ftp/users/anna/a.txt | 1",
                              "2024-03-06 08:00:00 | Download | bob | 10.0.0.8 | /srv/ftp/users/bob/a.txt | 2",
                              "2024-03-07 08:00:00 | Upload | carl | 10.0.0.9 | /elsewhere/c.txt | 3"});
    TransferStatisticsRequest request;
    request.From = QDate(2024, 3, 1);
    request.To = QDate(2024, 3, 31);
    request.Plain = request.ByUser = request.ByFile = true;
    // Paths under /srv/ftp/users/<user>/ are shown relative to /; any other path is returned as
    // logged. rfind at position 0 is a prefix test.
    request.ShownPath = [](const std::string& user, const std::string& path) {
        const std::string home = "/srv/ftp/users/" + user + "/";
        return path.rfind(home, 0) == 0 ? "/" + path.substr(home.size()) : path;
    };
    std::string all;
    for (const std::string& line : TransferStatisticsLines(serverFolder, 1, request, kNow)) all += line + "\n";
    EXPECT_THAT(all, Not(HasSubstr("/srv/ftp/users")));
    // In the plain report the shown path replaces the logged one in the path cell.
    EXPECT_THAT(all, HasSubstr("<td>/a.txt Bytes</td>"));        // the plain report
    EXPECT_THAT(all, HasSubstr("<td>/a.txt (2 Bytes)</td>"));     // by user
    EXPECT_THAT(all, HasSubstr("<td>/elsewhere/c.txt Bytes</td>"));  // no folder holds it: as logged
    // By file: the two a.txt are two files, two groups of one transfer each.
    const std::size_t byFile = all.find("Log by filename");
    ASSERT_NE(byFile, std::string::npos);
    const std::string files = all.substr(byFile);
    std::size_t groups = 0;
    for (std::size_t at = files.find("<h3>--- a.txt ---</h3>"); at != std::string::npos;
         at = files.find("<h3>--- a.txt ---</h3>", at + 1))
        ++groups;
    // Both files show as a.txt, yet they form two groups because their logged paths differ.
    EXPECT_EQ(groups, 2u);
}

TEST_F(TransferLogFolder, ALogThatCannotBeReadOrAnInvalidDateIsAnError) {
    // A directory stands where the month's log file should be, so reading it fails with Exception.
    std::filesystem::create_directories(TransferLogPath(serverFolder, 1, QDate(2024, 3, 1)));  // a folder, not a file
    TransferStatisticsRequest request;
    request.From = QDate(2024, 3, 1);
    request.To = QDate(2024, 3, 31);
    request.ByUser = true;
    EXPECT_THROW(TransferStatisticsLines(serverFolder, 1, request, kNow), Exception);

    request.From = QDate(2024, 2, 30);
    // 30 February is no valid date, and the request is refused with Exception.
    EXPECT_THROW(TransferStatisticsLines(serverFolder, 1, request, kNow), Exception);
}

TEST_F(TransferLogFolder, LoadingAMissingFileNamesIt) {
    // A January 1999 log that the fixture never writes.
    const std::string missing = serverFolder + "Log/trx1999 01_1.log";
    try {
        LoadLogLines(missing);
        FAIL() << "no error";
    } catch (const Exception& e) {
        // The error message must contain the full missing path.
        EXPECT_THAT(e.what(), HasSubstr(missing));
    }
    Write(QDate(2024, 3, 1), {"a", "b"});
    // The lines come back without the CR of each CRLF.
    EXPECT_THAT(LoadLogLines(TransferLogPath(serverFolder, 1, QDate(2024, 3, 1))), ElementsAre("a", "b"));
}

// ---------------------------------------------------------------------------

TEST(VisitorView, SessionsFormBlocksOfAlternatingColour) {
    // Three sessions of two clients, written as the day went; a line without
    // '(' is not shown.
    const std::vector<std::string> log = {
        "[10.0.0.7] [anna] [45352-1] (045352.41666667) : 20240301-1000| Logged in",
        "[10.0.0.8] [bob] [45352-2] (045352.42000000) : 20240301-1004| Logged in",
        "[10.0.0.7] [anna] [45352-1] (045352.41700000) : 20240301-1000| CWD /pub",
        "stray line",
        "[10.0.0.7] [ANNA] [45352-3] (045352.50000000) : 20240301-1200| Logged in",
        "[10.0.0.8] [bob] [45352-2] (045352.43000000) : 20240301-1019| QUIT",
    };
    // Lines appear grouped by address, and each session's lines stay together. The blocks
    // alternate Blue, Black, Blue in view order, and the line without '(' comes last with no
    // colour.
    const std::vector<VisitorLine> view = BuildVisitorView(log);
    std::vector<std::pair<std::string, std::optional<VisitorColour>>> shown;
    for (const VisitorLine& line : view) shown.emplace_back(line.Text, line.Colour);
    using C = VisitorColour;
    const std::vector<std::pair<std::string, std::optional<VisitorColour>>> expected = {
        {"[10.0.0.7] [anna] [45352-1] (045352.41666667) : 20240301-1000| Logged in", C::Blue},
        {"[10.0.0.7] [anna] [45352-1] (045352.41700000) : 20240301-1000| CWD /pub", C::Blue},
        {"[10.0.0.7] [ANNA] [45352-3] (045352.50000000) : 20240301-1200| Logged in", C::Black},
        {"[10.0.0.8] [bob] [45352-2] (045352.42000000) : 20240301-1004| Logged in", C::Blue},
        {"[10.0.0.8] [bob] [45352-2] (045352.43000000) : 20240301-1019| QUIT", C::Blue},
        {"stray line", std::nullopt},
    };
    EXPECT_EQ(shown, expected);
}

TEST(VisitorView, EachVisitorsLinesStayInTheOrderTheyWereWritten) {
    // Lines of one time stamp keep the log's order ("answered" after its
    // command), and the USER line, written before the login with an empty
    // user name, belongs to its session's block.
    const std::string kim = "[10.0.0.9] [kim] [   45352.400000000000000] ";
    // Both prefixes carry a third bracket shared by all lines of one session.
    const std::string ann = "[10.0.0.1] [ann] [   45352.300000000000000] ";
    const std::vector<std::string> log = {
        "[10.0.0.9] [] [   45352.400000000000000] (045352.40000000) : 20240301-0936| Command: USER kim",
        kim + "(045352.40000000) : 20240301-0936| Logged in",
        ann + "(045352.40000500) : 20240301-0936| Command: CWD /pub",
        kim + "(045352.40100000) : 20240301-0937| Command: MKD sub",
        kim + "(045352.40100000) : 20240301-0937| answered: 257 \"/sub\" created.",
        ann + "(045352.40150000) : 20240301-0937| Command: QUIT",
        kim + "(045352.40200000) : 20240301-0937| Command: QUIT",
        kim + "(045352.40200000) : 20240301-0937| answered: 221 Goodbye.",
        "[10.0.0.9] [] [   45352.500000000000000] (045352.50000000) : 20240301-1200| Command: USER kim",
    };
    using C = VisitorColour;
    const std::vector<std::pair<std::string, std::optional<VisitorColour>>> expected = {
        {log[2], C::Blue}, {log[5], C::Blue},
        {log[0], C::Black}, {log[1], C::Black}, {log[3], C::Black}, {log[4], C::Black}, {log[6], C::Black},
        {log[7], C::Black},
        {log[8], C::Blue},  // the same address's next session
    };
    std::vector<std::pair<std::string, std::optional<VisitorColour>>> shown;
    for (const VisitorLine& line : BuildVisitorView(log)) shown.emplace_back(line.Text, line.Colour);
    EXPECT_EQ(shown, expected);
}

TEST(VisitorView, ProgressIsReportedEveryHundredLines) {
    // The checked values fit a progress report at every hundredth line, starting at 0.
    EXPECT_TRUE(VisitorProgressDue(0));
    EXPECT_FALSE(VisitorProgressDue(99));
    EXPECT_TRUE(VisitorProgressDue(200));
    // The total shown is one less than the count passed: 251 shows as 250.
    EXPECT_EQ(VisitorProgressText(200, 251), "Finished 200 of 250 logs.");
}

}  // namespace
}  // namespace parvex
