/*
 * Checks the HTML directory listing behind the logs page. Table tests cover the helpers that build
 * one row: the size column, name shortening, twelve-hour times, long and short dates, icons by
 * extension and the encoding of names. The LogListing fixture then builds real pages with
 * BuildHtmlFileList over a per-process temporary root holding an Admin and a Log folder, gives its
 * files chosen sizes and modification times, and splits each page into CR LF lines. Those tests
 * cover order, which files a profile's masks admit, header files, sort orders and a missing
 * folder.
 */
#include "server/admin/htmlfilelist.h"

#include "datamodel/logfiles.h"
#include "server/http/httpfiles.h"
#include "server/http/httprequest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvex {
namespace {

namespace fs = std::filesystem;

// Sizes up to 10240 show as bytes, up to 10240 Kb as whole Kb, and above that as whole MB, each
// rounded down: 20000 / 1024 = 19.5 gives 19 Kb, and 5000000000 / 1048576 = 4768.4 gives 4768 MB.
// The number is right-aligned so the text is 12 characters, but a wider number is kept whole. A
// folder shows <DIR> whatever its size.
TEST(SizeColumnText, Table) {
    struct Case {
        bool folder;
        uint64_t size;
        const char* text;
    } cases[] = {
        {false, 500, "   500 bytes"},       {false, 0, "     0 bytes"},     {false, 10240, " 10240 bytes"},
        {false, 10241, "    10 Kb   "},   {false, 20000, "    19 Kb   "}, {false, 10485760, " 10240 Kb   "},
        {false, 10485761, "    10 MB   "}, {false, 5000000000ULL, "  4768 MB   "},
        {false, 1234567890123ULL, "1177375 MB   "},  // longer than 12: not cut
        {true, 0, "      <DIR> "},          {true, 99999999, "      <DIR> "},
    };
    for (const Case& c : cases) EXPECT_EQ(SizeColumnText(c.folder, c.size), c.text) << c.size;
}

// A name longer than the width keeps a head of (width - 2) / 2 characters, rounded down, then
// "..", then the rest of the width from its end: width 35 gives 16 + 2 + 17, and width 13 gives 5
// + 2 + 6. Below 3, only as many dots as fit remain. Widths count characters, so five two-byte
// characters at width 4 keep one character on each side of the dots.
TEST(ShortenName, Table) {
    const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    ASSERT_EQ(forty.size(), 40u);
    struct Case {
        std::string name;
        int width;
        std::string expected;
    } cases[] = {
        {forty, 35, forty.substr(0, 16) + ".." + forty.substr(40 - 17)},
        {forty, 40, forty},
        {forty, 41, forty},
        {forty, 12, forty.substr(0, 5) + ".." + forty.substr(35)},
        {forty, 13, forty.substr(0, 5) + ".." + forty.substr(34)},
        {"abc", 2, ".."},
        {"abc", 1, "."},
        {"abc", 0, ""},
        {"abc", 3, "abc"},
        {"", 0, ""},
        // Cuts fall between characters, and widths count characters.
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, "\xC3\xA9..\xC3\xA9"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
    };
    for (const Case& c : cases) {
        const std::string shortened = ShortenName(c.name, c.width);
        EXPECT_EQ(shortened, c.expected) << c.name << " " << c.width;
    }
    EXPECT_EQ(ShortenName(forty, 35).size(), 35u);
}

// Hour 0 reads as 12am, hour 12 as 12pm, and 13 to 23 as 01pm to 11pm, with every field two
// digits; an invalid QTime gives 00:00:00am.
TEST(TwelveHourTime, Table) {
    struct Case {
        QTime time;
        const char* text;
    } cases[] = {
        {QTime(13, 7, 5), "01:07:05pm"}, {QTime(12, 0, 0), "12:00:00pm"}, {QTime(0, 0, 0), "12:00:00am"},
        {QTime(0, 30, 9), "12:30:09am"}, {QTime(9, 5, 9), "09:05:09am"},  {QTime(11, 59, 59), "11:59:59am"},
        {QTime(23, 59, 59), "11:59:59pm"}, {QTime(), "00:00:00am"},
    };
    for (const Case& c : cases) EXPECT_EQ(TwelveHourTime(c.time), c.text) << c.text;
}

// Both forms end in a blank and use the twelve-hour time, so 14:03:04 shows as 02:03:04pm; the
// long form leads with weekday, month, day and year, the short one with MM/dd/yyyy.
TEST(ListingDateText, LongAndShortForms) {
    const QDateTime when(QDate(2000, 1, 2), QTime(14, 3, 4));
    EXPECT_EQ(ListingDateText(when, true), "Sun Jan 02 2000 02:03:04pm ");
    EXPECT_EQ(ListingDateText(when, false), "01/02/2000 02:03:04pm ");
}

TEST(IconForFile, Table) {
    struct Case {
        bool folder;
        const char* name;
        const char* icon;
    } cases[] = {
        {false, "20000101_1.html", "web.gif"}, {false, "x.HTM", "web.gif"},       {false, "a.dhtml", "web.gif"},
        {false, "notes.txt", "textfile.gif"},  {false, "a.Ini", "textfile.gif"},  {false, "a.text", "textfile.gif"},
        {false, "run.exe", "file.gif"},        {false, "song.mp3", "file.gif"},   {false, "a.midi", "file.gif"},
        {false, "clip.avi", "image.gif"},      {false, "pic.png", "image.gif"},   {false, "pic.TIFF", "image.gif"},
        {false, "x_1_ByReferer.log", "doc.gif"}, {false, "noext", "doc.gif"},     {false, "a.html.bak", "doc.gif"},
        {true, "sub.html", "folder.gif"},      {true, "sub", "folder.gif"},
    };
    for (const Case& c : cases) EXPECT_EQ(IconForFile(c.folder, c.name), c.icon) << c.name;
}

// Names are HTML-escaped and their blanks turned into %20, while HtmlEscapeText alone leaves
// blanks as they are.
TEST(UrlEncodeName, EscapesThenEncodesBlanks) {
    EXPECT_EQ(UrlEncodeName("a b&c<d>.txt"), "a%20b&amp;c&lt;d&gt;.txt");
    EXPECT_EQ(HtmlEscapeText("<DIR> "), "&lt;DIR&gt; ");
}

class LogListing : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("listing-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "Admin");
        fs::create_directories(root / "Log");
        // The Admin header file is created empty and in another letter case than the Empty.txt the
        // settings name. A later test writes text into it and finds that text at the top of the
        // page.
        std::ofstream(root / "Admin" / "empty.TXT");
        settings = LogListingSettings("127.0.0.1", 8080, 1, (root / "Admin").string(),
                                      (root / "Admin" / ".." / "Log").string());
        settings.Now = QDateTime(QDate(2000, 1, 3), QTime(0, 0, 0));
    }
    void TearDown() override { fs::remove_all(root); }

    // Writes size bytes of 'x' and sets both access and modification time to the given moment in
    // whole seconds. A QDateTime without a zone is local time, so the expected dates below are in
    // local time too.
    void LogFile(const std::string& name, std::size_t size, const QDateTime& modified) {
        const fs::path path = root / "Log" / name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        const struct timespec times[2] = {{modified.toSecsSinceEpoch(), 0}, {modified.toSecsSinceEpoch(), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // Splits only on CR LF and drops whatever follows the last one. The final check fails the test
    // when the page ends in a line without CR LF.
    std::vector<std::string> Lines(const std::string& page) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = page.find("\r\n", start)) != std::string::npos; start = end + 2) {
            lines.push_back(page.substr(start, end - start));
        }
        EXPECT_EQ(start, page.size()) << "every line ends with CR LF";
        return lines;
    }

    fs::path root;
    FileListSettings settings;
};

TEST_F(LogListing, TheLogsPageListsTheProfilesLogsNewestFirst) {
    const std::string longName = "a day log with a rather long name_1.html";
    ASSERT_EQ(longName.size(), 40u);
    // Times spread over four days make the newest-first order visible. Files of another profile,
    // the folder header file, a folder and a link follow, and all must stay off the page.
    LogFile("20000101_1.html", 500, QDateTime(QDate(2000, 1, 1), QTime(13, 7, 5)));
    LogFile("20000102_1.html", 20000, QDateTime(QDate(2000, 1, 2), QTime(12, 0, 0)));
    LogFile("20000101_1_ByReferer.log", 12, QDateTime(QDate(2000, 1, 1), QTime(0, 0, 1)));
    LogFile(longName, 1, QDateTime(QDate(1999, 12, 31), QTime(23, 0, 0)));
    LogFile("x<y> &z_1.html", 2, QDateTime(QDate(1999, 12, 30), QTime(8, 0, 0)));
    LogFile("20000101_2.html", 3, QDateTime(QDate(2000, 1, 2), QTime(18, 0, 0)));  // another profile
    LogFile("Empty.txt", 0, QDateTime(QDate(2000, 1, 2), QTime(19, 0, 0)));        // the header file
    fs::create_directories(root / "Log" / "old_1.d");                               // folders are not listed
    fs::create_symlink("/etc/hostname", root / "Log" / "link_1.html");               // nor links

    std::string page = "left over";
    BuildHtmlFileList(page, settings);
    const std::vector<std::string> lines = Lines(page);
    ASSERT_EQ(lines.size(), 11u) << page;
    EXPECT_EQ(lines[0], "<PRE>");
    EXPECT_EQ(lines[1], "<HEAD><TITLE>Directory listing of: ../Log/</TITLE></HEAD>");
    EXPECT_EQ(lines[2], "<BODY><H2>Directory listing of: ../Log/</H2>");
    EXPECT_EQ(lines[3], "");
    const std::string link = "  <A HREF=\"http://127.0.0.1:8080/../Log/";
    const std::string img = "<IMG ALIGN=absbottom BORDER=0 SRC=\"";
    // Each row is a link, the icon, the name padded to 35 characters (15 + 20 blanks here), three
    // blanks, the 12-character size column, a blank and the long date. Only each row's prefix is
    // compared.
    EXPECT_EQ(lines[4].rfind(link + "20000102_1.html\">" + img + "web.gif\"> 20000102_1.html</A>" +
                                 std::string(20, ' ') + "       19 Kb    Sun Jan 02 2000 12:00:00pm  ",
                             0),
              0u)
        << lines[4];
    EXPECT_EQ(lines[5].rfind(link + "20000101_1.html\">" + img + "web.gif\"> 20000101_1.html</A>" +
                                 std::string(20, ' ') + "      500 bytes Sat Jan 01 2000 01:07:05pm  ",
                             0),
              0u)
        << lines[5];
    EXPECT_EQ(lines[6].rfind(link + "20000101_1_ByReferer.log\">" + img + "doc.gif\"> 20000101_1_ByReferer.log</A>" +
                                 std::string(11, ' ') + "       12 bytes Sat Jan 01 2000 12:00:01am  ",
                             0),
              0u)
        << lines[6];
    // A long name is shortened in the text; the link keeps it whole.
    EXPECT_EQ(lines[7].rfind(link + "a%20day%20log%20with%20a%20rather%20long%20name_1.html\">" + img + "web.gif\"> " +
                                 longName.substr(0, 16) + ".." + longName.substr(23) + "</A>" +
                                 std::string(8, ' ') + "1 bytes Fri Dec 31 1999 11:00:00pm  ",
                             0),
              0u)
        << lines[7];
    // Special characters are escaped in both the link and the text, and the blank becomes %20 only
    // in the link.
    EXPECT_EQ(lines[8].rfind(link + "x&lt;y&gt;%20&amp;z_1.html\">" + img + "web.gif\"> x&lt;y&gt; &amp;z_1.html</A>", 0),
              0u)
        << lines[8];
    EXPECT_EQ(lines[9], "");
    EXPECT_EQ(lines[10], "</PRE>");
    EXPECT_EQ(page.find("20000101_2"), std::string::npos);
    EXPECT_EQ(page.find("Empty.txt"), std::string::npos);
    EXPECT_EQ(page.find("old_1"), std::string::npos);
    EXPECT_EQ(page.find("link_1"), std::string::npos);
}

// The base URL joins host, port and /../Log/, and the folder is kept as given. Both header-file
// paths join the Admin folder to Empty.txt without doubling its trailing slash. The masks come
// from the profile number, 2 here. Options 12 holds the flags four and eight that later tests
// switch off.
TEST(LogListingSettings, TheLogsPagesValues) {
    const FileListSettings settings = LogListingSettings("ftp.example.org", 8021, 2, "/opt/parvex/Admin/", "/opt/parvex/Log");
    EXPECT_EQ(settings.BaseUrl, "http://ftp.example.org:8021/../Log/");
    EXPECT_EQ(settings.Folder, "/opt/parvex/Log");
    EXPECT_EQ(settings.HeaderFile, "/opt/parvex/Admin/Empty.txt");
    EXPECT_EQ(settings.MissingFolderFile, "/opt/parvex/Admin/Empty.txt");
    EXPECT_EQ(settings.FolderHeaderFile, "Empty.txt");
    EXPECT_EQ(settings.AttrMask, 55);
    EXPECT_EQ(settings.Options, 12);
    EXPECT_EQ(settings.SortOrder, 3);
    EXPECT_EQ(settings.NameWidth, 35);
    EXPECT_EQ(settings.Masks, "*_2.*|*_2_ByReferer.*");
}

TEST_F(LogListing, TheMonthsTransferLogIsListedByItsRealNameAndItsLinkReachesIt) {
    // The transfer log's name holds a blank ("trx<year> <month>_<profile>.log").
    LogFile(TransferLogName(QDate(2026, 12, 1), 1), 7, QDateTime(QDate(2000, 1, 2), QTime(8, 0, 0)));
    // Profile 11's file ends in _11.log, which the mask *_1.* misses because a dot must follow _1.
    LogFile(TransferLogName(QDate(2026, 12, 1), 11), 7, QDateTime(QDate(2000, 1, 2), QTime(8, 0, 0)));
    std::string page;
    BuildHtmlFileList(page, settings);
    const std::string link = "http://127.0.0.1:8080/../Log/trx2026%2012_1.log";
    EXPECT_NE(page.find("<A HREF=\"" + link + "\"><IMG ALIGN=absbottom BORDER=0 SRC=\"doc.gif\"> trx2026 12_1.log</A>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("_11.log"), std::string::npos);  // another profile's
    // What the browser asks for, as the service reads it, is that file.
    for (const std::string path : {"/../Log/trx2026%2012_1.log", "/Log/trx2026%2012_1.log"}) {
        const std::optional<std::string> served =
            FindAdminFile(DecodeSpaces(path), (root / "Admin").string(), (root / "Log").string());
        ASSERT_TRUE(served.has_value()) << path;
        EXPECT_EQ(fs::path(*served).filename(), "trx2026 12_1.log");
    }
}

// With the default options, the Admin header file's text comes first, then the Log folder's
// Empty.txt, then <PRE>, and Empty.txt gets no row. The masks hold an empty alternative between
// the bars, and *.txt still admits Empty.txt.
TEST_F(LogListing, HeaderFilesStartThePageAndAreListedWithoutFlagEight) {
    std::ofstream(root / "Admin" / "empty.TXT") << "<html><body>\r\n";
    std::ofstream(root / "Log" / "Empty.txt") << "<p>logs</p>\r\n";
    settings.Masks = "*.txt||*.nothing";
    std::string page;
    BuildHtmlFileList(page, settings);
    EXPECT_EQ(page.rfind("<html><body>\r\n<p>logs</p>\r\n<PRE>\r\n", 0), 0u) << page;
    EXPECT_EQ(page.find("Empty.txt\""), std::string::npos);

    // Leaving only the parent-link flag drops flags four and eight. Empty.txt now has a row, the
    // page gains a link up to the parent, and dates take the short form.
    settings.Options = kListParentLink;
    BuildHtmlFileList(page, settings);
    EXPECT_NE(page.find("Empty.txt\""), std::string::npos);
    EXPECT_NE(page.find("<A HREF=\"http://127.0.0.1:8080/../Log/..\"><IMG ALIGN=absbottom BORDER=0 SRC=\"folder.gif\">"
                        "Go UP To Parent Folder &quot;..&quot;</A>\r\n"),
              std::string::npos);
    // Short dates without flag four.
    EXPECT_NE(page.find(QDateTime::currentDateTime().toString("MM/dd/yyyy").toStdString()), std::string::npos);
}

// With subfolders listed, the order lambda reads off where each name's row sits and returns the
// names in page order. In the three sorted orders the folder comes first, and files go by name, by
// size ascending (100, 200, 300) or newest first (3:00, 2:00, 1:00); kSortAsFound puts the folder
// last.
TEST_F(LogListing, OtherSortOrdersAndFolders) {
    LogFile("b_1.txt", 300, QDateTime(QDate(2000, 1, 1), QTime(1, 0, 0)));
    LogFile("A_1.txt", 100, QDateTime(QDate(2000, 1, 1), QTime(2, 0, 0)));
    LogFile("c_1.txt", 200, QDateTime(QDate(2000, 1, 1), QTime(3, 0, 0)));
    fs::create_directories(root / "Log" / "z_1.d");
    settings.Options = kListSubFolders;
    settings.Masks = "*_1.*";
    const auto order = [&](int sortOrder) {
        settings.SortOrder = sortOrder;
        std::string page;
        BuildHtmlFileList(page, settings);
        std::vector<std::pair<std::size_t, std::string>> found;
        for (const char* name : {"A_1.txt", "b_1.txt", "c_1.txt", "z_1.d"}) {
            const std::size_t at = page.find(std::string("> ") + name + "</A>");
            EXPECT_NE(at, std::string::npos) << name;
            found.emplace_back(at, name);
        }
        std::sort(found.begin(), found.end());
        std::string result;
        for (const auto& item : found) result += item.second + " ";
        return result;
    };
    EXPECT_EQ(order(kSortByName), "z_1.d A_1.txt b_1.txt c_1.txt ");
    EXPECT_EQ(order(kSortBySize), "z_1.d A_1.txt c_1.txt b_1.txt ");
    EXPECT_EQ(order(kSortByAge), "z_1.d c_1.txt A_1.txt b_1.txt ");
    EXPECT_EQ(order(kSortAsFound), "A_1.txt b_1.txt c_1.txt z_1.d ");
}

// For a missing folder, the missing-folder file's text is appended to what the page already holds,
// and nothing else is written. With no such file named, the second call leaves the page as it was.
TEST_F(LogListing, AMissingFolderGivesOnlyTheMissingFolderFile) {
    std::ofstream(root / "Admin" / "empty.TXT") << "no logs yet";
    settings.Folder = (root / "NoLog").string();
    std::string page = "<p>";
    BuildHtmlFileList(page, settings);
    EXPECT_EQ(page, "<p>no logs yet");
    settings.MissingFolderFile = "";
    BuildHtmlFileList(page, settings);
    EXPECT_EQ(page, "<p>no logs yet");
}

}  // namespace
}  // namespace parvex
