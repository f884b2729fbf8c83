/*
 * Checks the text helpers of the administration pages by comparing exact output strings. The
 * helpers produce transfer size and rate texts, the command menu, the command taken from a request
 * path, login links that survive percent escaping, the group selector, the user list built from
 * enciphered account lines, a session's file history and the statistics form defaults. Because
 * every expectation is a literal, any change of spacing, line separator or escaping fails here.
 * The user-list test enciphers its own lines with EncryptToHex under a test key and reads them
 * back with DecryptFromHex to work out the order the rows must follow.
 */
#include "server/admin/adminformat.h"

#include "datamodel/cipher.h"
#include "datamodel/helpers.h"

#include <gtest/gtest.h>

namespace parvex {
namespace {

// The size and rate use 1024-based units with exclusive bounds. For example, 3000 bytes is
// 3000/1024 = 2.93 KB, and 3000 bytes in 1.5 s is 2000 B/s = 1.95 KB/sec. Exactly 1024 stays in
// bytes, while 1025 becomes 1.00 KB. Zero milliseconds switches to a whole-number "bytes" text
// with a rate of "0 B/sec", unlike 0 bytes in 1000 ms. 10 bytes in 3 ms is 3333 B/s, which shows
// as 3.26 KB/sec.
TEST(FormatTransferRate, Table) {
    struct Case {
        uint64_t bytes;
        uint64_t millis;
        const char* size;
        const char* rate;
    } cases[] = {
        {3000, 1500, "2.93 KB", "1.95 KB/sec"},
        {3000, 0, "3000 bytes", "0 B/sec"},
        {0, 0, "0 bytes", "0 B/sec"},
        {1024, 1000, "1024.00 Bytes", "1024.00 B/sec"},  // the bounds are exclusive
        {1025, 2000, "1.00 KB", "512.50 B/sec"},
        {2097152, 1000, "2.00 MB", "2.00 MB/sec"},
        {1048576, 1000, "1024.00 KB", "1024.00 KB/sec"},
        {5368709120ULL, 1000, "5.00 GB", "5.00 GB/sec"},
        {5368709120ULL, 10000, "5.00 GB", "512.00 MB/sec"},
        {10, 3, "10.00 Bytes", "3.26 KB/sec"},
        {0, 1000, "0.00 Bytes", "0.00 B/sec"},
    };
    for (const Case& c : cases) {
        const TransferRateTexts texts = FormatTransferRate(c.bytes, c.millis);
        EXPECT_EQ(texts.SizeText, c.size) << c.bytes << " " << c.millis;
        EXPECT_EQ(texts.RateText, c.rate) << c.bytes << " " << c.millis;
    }
}

TEST(AdminMenuHtml, FifteenLinesJoinedByCarriageReturns) {
    const std::string& menu = AdminMenuHtml();
    // The menu holds carriage returns only, never a line feed, and its parts number 15 as
    // CountFields counts them.
    EXPECT_EQ(CountFields(menu, '\r'), 15);
    EXPECT_EQ(menu.find('\n'), std::string::npos);
    EXPECT_EQ(menu.rfind("<p><a href=\"Stopit\">Stop server</a><br>\r<a href=\"Startit\">", 0), 0u);
    EXPECT_TRUE(menu.ends_with("<a href=\"Restart\">\rRestart application</a><br>\r</p>")) << menu;
}

// The command is whatever follows the last '/', '\' or ':', with inner spaces kept. Text without
// any of these comes back whole.
TEST(CommandName, TheLastSegment) {
    EXPECT_EQ(CommandName("/StopIt"), "StopIt");
    EXPECT_EQ(CommandName("/a/b\\closeuser&  123.5 "), "closeuser&  123.5 ");
    EXPECT_EQ(CommandName("/x:stopit"), "stopit");
    EXPECT_EQ(CommandName("/"), "");
    EXPECT_EQ(CommandName("dologin&41&42"), "dologin&41&42");
}

// Slashes, backslashes, colons and everything else the table shows get escaped. A login such as
// "../../Stopit" therefore stays inside the single command "EditUser&..%2F..%2FStopit", and
// decoding restores it exactly.
TEST(LinkValue, EveryLoginStaysOneCommandOfItsLinkAndReadsBack) {
    const struct {
        const char* value;
        const char* link;
    } cases[] = {
        {"alice", "alice"},
        {"45366.500000000000000", "45366.500000000000000"},
        {"../../Stopit", "..%2F..%2FStopit"},
        {"a b&c", "a%20b%26c"},
        {"\"><script>", "%22%3E%3Cscript%3E"},
        {"x:y\\z?#%", "x%3Ay%5Cz%3F%23%25"},
        {"J\xC3\xBCrgen", "J%C3%BCrgen"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string link = LinkValue(c.value);
        EXPECT_EQ(link, c.link) << c.value;
        EXPECT_EQ(CommandName("/EditUser&" + link), "EditUser&" + link) << c.value;
        EXPECT_EQ(DecodeLinkValue(link), c.value) << c.value;
    }
    // Text that was not encoded here keeps what is no escape.
    EXPECT_EQ(DecodeLinkValue("100% a%2"), "100% a%2");
    // A '%' without two hex digits after it is kept as it is, and hex digits decode in either
    // case, so "%4a" and "%4A" both give "J".
    EXPECT_EQ(DecodeLinkValue("%zz%4a%4A"), "%zzJJ");
}

TEST(BuildGroupSelect, SelectsTheAccountsGroupAndKeepsAListOfSeveral) {
    const std::vector<std::string> groups = {"_Manual", "Staff", "<b>ad</b>"};
    // The account's group is matched ignoring case ("staff" selects "Staff"), and group names are
    // escaped as HTML.
    EXPECT_EQ(BuildGroupSelect(groups, "staff"),
              "<td width=\"82%\" height=\"25\"><select size=\"1\" name=\"UserGroup\">"
              "\r<option>_Manual</option>\r<option selected>Staff</option>\r<option>&lt;b&gt;ad&lt;/b&gt;</option>"
              "\r</select></td>");
    const std::string several = BuildGroupSelect(groups, "Staff,_Manual");
    // A comma-joined list that names no single group is added first as its own selected option, so
    // saving the form posts the list back unchanged.
    EXPECT_NE(several.find("\r<option selected>Staff,_Manual</option>\r<option>_Manual</option>"), std::string::npos);
    EXPECT_EQ(several.find("<option selected>Staff<"), std::string::npos);
    EXPECT_EQ(BuildGroupSelect({}, ""), "<td width=\"82%\" height=\"25\"><select size=\"1\" name=\"UserGroup\">"
                                        "\r</select></td>");
}

TEST(BuildUserList, ProfileFilterEscapingAndDamagedLines) {
    const std::string key = "test key";
    const auto line = [&](const std::string& login, const std::string& name, const std::string& profiles) {
        // The profile list is the eleventh bar-separated field of the enciphered record.
        return EncryptToHex(login + "|pw|/home|0000011100|_manual|0|" + name + "|||x|" + profiles, key);
    };
    const std::vector<std::string> lines = {
        line("bob", "Bob B", "1,3"),      line("ann", "Ann <A&A>", ""), line("cy", "Cy", " 2 , 3"),
        "ZZ not hex", line("dee\"x", "Dee", "2"),
    };
    // Only profile 2 is shown. "1,3" is left out, a blank list appears, " 2 , 3" matches despite
    // its spaces, and the line that is not hex is skipped.
    const std::string html = BuildUserList(lines, 2, key);
    EXPECT_EQ(html.rfind("<table border=\"0\" width=\"100%\">", 0), 0u);
    EXPECT_NE(html.find("<tr><td width=\"12%\"><a href=\"EditUser&ann\">[ann]</a> </td>"
                        "<td width=\"88%\">Ann &lt;A&amp;A&gt;</td></tr>"),
              std::string::npos);
    EXPECT_NE(html.find("EditUser&cy\""), std::string::npos);
    // The login is percent-escaped in the link and HTML-escaped in the visible text.
    EXPECT_NE(html.find("<a href=\"EditUser&dee%22x\">[dee&quot;x]</a>"), std::string::npos);
    EXPECT_EQ(html.find("bob"), std::string::npos);
    EXPECT_EQ(html.substr(html.size() - 8), "</table>");
    // The rows follow the order of the stored (enciphered) lines.
    std::vector<std::string> sorted = lines;
    std::sort(sorted.begin(), sorted.end());
    std::size_t previous = 0;
    for (const std::string& stored : sorted) {
        if (stored == "ZZ not hex") continue;
        const std::string login = GetField(DecryptFromHex(stored, key), 1, '|');
        if (login == "bob") continue;
        const std::size_t at = html.find("EditUser&" + LinkValue(login) + "\"");
        ASSERT_NE(at, std::string::npos) << login;
        EXPECT_GT(at, previous) << login;
        previous = at;
    }
}

TEST(FormatFileHistory, Table) {
    // Each history entry is ";status|path", and only the name after the last '/' or '\' is shown.
    // Status 0 reads Success and 1 reads Failed. A blank entry is skipped, and the last argument
    // turns HTML escaping on.
    EXPECT_EQ(FormatFileHistory(";0|/srv/ftp/a.txt;1|C:\\x\\b<1>.bin; ;", "[ Downloading  ] ", "", "<br>", true),
              "[ Success ] a.txt<br>[ Failed  ] b&lt;1&gt;.bin<br>");
    // A non-blank current file is appended with the given prefix. An all-blank one adds nothing.
    EXPECT_EQ(FormatFileHistory(";0|/a/b.txt", "[ Uploading  ] ", "/up/c<.txt", "\r", false),
              "[ Success ] b.txt\r[ Uploading  ] c<.txt\r");
    EXPECT_EQ(FormatFileHistory("", "[ Uploading  ] ", "  ", "\r", false), "");
    // Names holding the history's separators are shown as they are.
    EXPECT_EQ(FormatFileHistory(";0|/up/semi%3Bcolon.txt;1|/up/100%25 done.txt;0|/up/a%7Cb %2541.txt",
                                "[ Uploading  ] ", "/up/50% now.txt", "\r", false),
              "[ Success ] semi;colon.txt\r[ Failed  ] 100% done.txt\r[ Success ] a|b %41.txt\r"
              "[ Uploading  ] 50% now.txt\r");
    // With escaping on, only the history's own escapes are undone, so "%3C" stays as written.
    EXPECT_EQ(FormatFileHistory(";0|/up/%3Cb%3E%3B.txt", "", "", "<br>", true), "[ Success ] %3Cb%3E;.txt<br>");
}

TEST(DecodeHistoryPath, UndoesOnlyTheHistorysEscapes) {
    EXPECT_EQ(DecodeHistoryPath("/a/b.txt"), "/a/b.txt");
    EXPECT_EQ(DecodeHistoryPath("%3B%7C%25"), ";|%");
    // Decoding runs once from left to right, so "%2525" gives "%25" and not "%".
    EXPECT_EQ(DecodeHistoryPath("%2525 %253B"), "%25 %3B");  // decoded once, left to right
    // Lowercase hex and any other escape are kept as they are.
    EXPECT_EQ(DecodeHistoryPath("%3b %41 %2 %"), "%3b %41 %2 %");
}

TEST(StatisticsFormValues, FirstOfTheMonthUpToToday) {
    // The start is the first of the month with the day padded to two digits; the month is not
    // padded.
    const auto values = StatisticsFormValues(QDate(2024, 3, 15));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"startmonth", "3"}, {"startday", "01"}, {"startyear", "2024"}, {"endmonth", "3"},
        {"endday", "15"},    {"endyear", "2024"}, {"user", ""},          {"filename", ""}};
    EXPECT_EQ(values, expected);
}

TEST(SessionTextLine, FieldsNeverShift) {
    EXPECT_EQ(SessionTextLine("anonymous", "Anonymous User at 10.0.0.5", "2024-03-15 10:00:00", "45366.416666666666667"),
              "anonymous|Anonymous User at 10.0.0.5|2024-03-15 10:00:00|45366.416666666666667");
    // A bar becomes a space and CR and LF each become a space, so the line always splits into
    // exactly four fields.
    EXPECT_EQ(SessionTextLine("a|b", "x\r\ny", "t", "1"), "a b|x  y|t|1");
}

}  // namespace
}  // namespace parvex
