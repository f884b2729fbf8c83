// The administration pages built from session snapshots, accounts and
// options: exact values per tag (through small templates that show every
// tag), escaping of every outside text, and the shipped templates loading.
#include "server/admin/adminpages.h"

#include "datamodel/groups.h"
#include "datamodel/helpers.h"
#include "datamodel/installation.h"
#include "datamodel/options.h"
#include "datamodel/record.h"
#include "datamodel/users.h"
#include "support/scratchfolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace parvex {
namespace {

// PARVEX_SOURCE_DIR joins to "/admin" by string literal concatenation, so it must expand to a
// string literal. The ShippedTemplates test reads the real template files from this folder rather
// than scratch ones.
const std::string kShippedAdmin = PARVEX_SOURCE_DIR "/admin";

// A template that shows each named tag as "name=value" on a line of its own.
std::string TagLines(std::initializer_list<const char*> names) {
    std::string text;
    // Each tag gives a line such as "login=[tg login]\n". Values splits the rendered page only on
    // CR LF, so these tests depend on the renderer ending each template line with CR LF.
    for (const char* name : names) text += std::string(name) + "=[tg " + name + "]\n";
    return text;
}

// The rendered "name=value" lines back as a map (values may hold CR).
std::map<std::string, std::string> Values(const std::string& page) {
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    // Walks the page one line at a time. A final line that has no CR LF runs to the end of the
    // page.
    while (start < page.size()) {
        std::size_t end = page.find("\r\n", start);
        if (end == std::string::npos) end = page.size();
        const std::string line = page.substr(start, end - start);
        const std::size_t eq = line.find('=');
        // Splits at the first '=' only, so a value keeps any later '='. For example, "&lt;img
        // src=x&gt;" stays whole. A line without '=' is skipped, and a repeated name keeps its
        // last value.
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        // Steps past the two-character separator. When end was page.size(), start becomes size +
        // 2, which ends the loop.
        start = end + 2;
    }
    return values;
}

// Every test time falls on the same day, so only the clock varies. The expected stamps such as
// "2024-03-15 09:30:00" follow from that day.
QDateTime At(int hour, int minute, int second = 0) { return QDateTime(QDate(2024, 3, 15), QTime(hour, minute, second)); }

// A logged-in account: HasAccount is set and every contact field is filled. The Address holds a
// bare CR, so the tests can see how a line break inside a value is rendered.
SessionSnapshot AccountSession() {
    SessionSnapshot s;
    s.Id = "45366.500000000000000";
    s.UserName = "alice";
    s.PeerAddr = "127.0.0.2";
    s.HasAccount = true;
    s.FullName = "Alice Example";
    s.Email = "alice@example.org";
    s.Phone = "555 1";
    s.Fax = "555 2";
    s.Address = "Main Street 1\rTown";
    s.ConnectTime = At(10, 0);
    s.LoginTime = At(10, 1);
    s.Log = {"< USER alice", "> 331 Password required"};
    return s;
}

// HasAccount is left at its default. The expected texts below show such a session named "Anonymous
// User at <peer>" instead of by a full name.
SessionSnapshot AnonymousSession(const std::string& peer, const std::string& id) {
    SessionSnapshot s;
    s.Id = id;
    s.UserName = "anonymous";
    s.PeerAddr = peer;
    s.ConnectTime = At(9, 30);
    s.LoginTime = At(9, 30);
    return s;
}

// Each session becomes "login|name|time|id", and sessions are joined by a bare CR with no trailing
// one. Three sessions give two CRs, and none gives the empty string. The time shown is ConnectTime
// (10:00:00), not LoginTime (10:01:00).
TEST(BuildSessionText, OneLinePerSessionJoinedByCarriageReturns) {
    EXPECT_EQ(BuildSessionText({}), "");
    EXPECT_EQ(BuildSessionText({AnonymousSession("10.0.0.5", "1.5")}),
              "anonymous|Anonymous User at 10.0.0.5|2024-03-15 09:30:00|1.5");
    const std::string three = BuildSessionText(
        {AccountSession(), AnonymousSession("10.0.0.5", "1.5"), AnonymousSession("10.0.0.6", "1.6")});
    EXPECT_EQ(std::count(three.begin(), three.end(), '\r'), 2);
    EXPECT_EQ(three.find('\n'), std::string::npos);
    // GetField counts from 1 here: field 1 is the account session, the first one passed in.
    EXPECT_EQ(GetField(three, 1, '\r'), "alice|Alice Example|2024-03-15 10:00:00|45366.500000000000000");
}

// Each '|', CR and LF inside a field is replaced by one space. So "x\r\ny|z" becomes "x  y z" with
// two spaces, and the counts of fields and lines stay fixed.
TEST(BuildSessionText, NoFieldCanShiftTheOthersOrStartALine) {
    SessionSnapshot s = AccountSession();
    s.UserName = "a|b";
    s.FullName = "x\r\ny|z";
    EXPECT_EQ(BuildSessionText({s}), "a b|x  y z|2024-03-15 10:00:00|45366.500000000000000");
}

// Each session gives three rows. The first holds the login, the name, and the Info and Close
// links. Then come two two-cell rows, which stay empty when no transfer is set. An account's login
// links to EditUser and carries a trailing space, while an anonymous login is plain text.
TEST(BuildSessionTable, RowsOfAnAccountAndOfAnAnonymousSession) {
    const std::string table = BuildSessionTable({AccountSession(), AnonymousSession("10.0.0.5", "1.5")});
    EXPECT_EQ(table,
              "<table border=\"0\" width=\"100%\">"
              "<tr><td width=\"12%\"><a href=\"EditUser&alice\"><b>alice </b></a> </td><td width=\"68%\">Alice "
              "Example</td><td width=\"10%\"><a href=\"ConnInfo&45366.500000000000000\"><b>Info</b></a></td>"
              "<td width=\"10%\"><a href=\"CloseUser&45366.500000000000000\"><b>Close</b></a></td></tr>"
              "<tr><td width=\"12%\"></td><td width=\"68%\"></td></tr>"
              "<tr><td width=\"12%\"></td><td width=\"68%\"></td></tr>"
              "<tr><td width=\"12%\">anonymous</td><td width=\"68%\">Anonymous User at 10.0.0.5</td>"
              "<td width=\"10%\"><a href=\"ConnInfo&1.5\"><b>Info</b></a></td>"
              "<td width=\"10%\"><a href=\"CloseUser&1.5\"><b>Close</b></a></td></tr>"
              "<tr><td width=\"12%\"></td><td width=\"68%\"></td></tr>"
              "<tr><td width=\"12%\"></td><td width=\"68%\"></td></tr>"
              "</table>");
}

TEST(BuildSessionTable, RatesAndTheLineBreakAfterTheLastOfThem) {
    SessionSnapshot down = AccountSession();
    down.Download = {3000, 1500, ""};
    const std::string onlyDown = BuildSessionTable({down});
    EXPECT_NE(onlyDown.find("<td width=\"68%\"> --- <b>Download</b> rate: 1.95 KB/sec - <b>Total</b> 2.93 KB<br></td>"),
              std::string::npos)
        << onlyDown;

    SessionSnapshot both = down;
    // 2097152 / 1048576 gives exactly 2.00 MB, and over 1000 the rate is also 2.00 MB/sec. Once an
    // upload line is present, it takes the "<br>" and the download line loses it.
    both.Upload = {2097152, 1000, ""};
    const std::string table = BuildSessionTable({both});
    EXPECT_NE(table.find(" --- <b>Download</b> rate: 1.95 KB/sec - <b>Total</b> 2.93 KB</td>"), std::string::npos);
    EXPECT_NE(table.find(" --- <b>Upload</b> rate: 2.00 MB/sec - <b>Total</b> 2.00 MB<br></td>"), std::string::npos);
}

// The same outside text is HTML-escaped where it shows on the page and percent-encoded inside an
// href. For example, "<script>" becomes "&lt;script&gt;" in the label and "%3Cscript%3E" in the
// EditUser link. An id of 1"><x becomes 1%22%3E%3Cx in both the ConnInfo and the CloseUser links.
TEST(BuildSessionTable, AccountAndClientTextsAreEscaped) {
    SessionSnapshot s = AccountSession();
    s.UserName = "<script>";
    s.FullName = "\"quoted\" & <b>";
    s.Id = "1\"><x";
    const std::string table = BuildSessionTable({s});
    EXPECT_EQ(table.find("<script>"), std::string::npos);
    EXPECT_EQ(table.find("<x"), std::string::npos);
    EXPECT_NE(table.find("<a href=\"EditUser&%3Cscript%3E\"><b>&lt;script&gt; </b></a>"), std::string::npos);
    EXPECT_NE(table.find("&quot;quoted&quot; &amp; &lt;b&gt;"), std::string::npos);
    EXPECT_NE(table.find("href=\"ConnInfo&1%22%3E%3Cx\""), std::string::npos);
    EXPECT_NE(table.find("href=\"CloseUser&1%22%3E%3Cx\""), std::string::npos);
    // A login that would climb out of its link stays inside it.
    s.UserName = "../../Stopit";
    // '/' is percent-encoded as %2F in the link but left as it is in the label, since HTML
    // escaping does not change it.
    EXPECT_NE(BuildSessionTable({s}).find("<a href=\"EditUser&..%2F..%2FStopit\"><b>../../Stopit </b></a>"),
              std::string::npos);
}

// Gives each test its own scratch folder. The render functions load their templates from this
// folder as the document directory.
class PageFolder : public ::testing::Test {
protected:
    test::ScratchFolder folder;
    // The folder path passed as the document directory. Templates written with folder.Write land
    // here.
    std::string Doc() const { return folder.Path(); }
};

// Every tag of the connection page. Both the text renderer and the HTML renderer are checked
// against templates that show all of them.
const std::initializer_list<const char*> kConnInfoTags = {
    "login",      "username",      "onlinesince", "currenttime", "ipaddress", "refresh", "downloadrate",
    "downloadbytes", "uploadrate", "uploadbytes", "downloadfiles", "uploadfiles", "log", "name",
    "email",      "phone",         "fax",         "address",     "other"};

// RenderConnInfoText reads pgConnInfo.txt.
TEST_F(PageFolder, ConnectionTextOfAnAccountSession) {
    folder.Write("pgConnInfo.txt", TagLines(kConnInfoTags));
    SessionSnapshot s = AccountSession();
    // History entries are separated by ';', and each entry is a status and a path joined by '|'.
    // In the expected text, status 0 shows as Success and 1 as Failed. Each path is cut to its
    // last part, whether the separator is '/' or '\'.
    s.Download = {3000, 1500, ";0|/srv/a.txt;1|C:\\in\\b.txt;"};
    // A data connection that is downloading adds the current file as a "[ Downloading  ]" line
    // after the history entries.
    s.DataConnected = true;
    s.Downloading = true;
    s.CurrFile = "/srv/big.iso";
    // Rendered at 11:00, which becomes currenttime. onlinesince is LoginTime (10:01), not
    // ConnectTime.
    const auto v = Values(RenderConnInfoText(Doc(), s, At(11, 0)));
    EXPECT_EQ(v.at("login"), "alice");
    EXPECT_EQ(v.at("username"), "alice");
    EXPECT_EQ(v.at("onlinesince"), "2024-03-15 10:01:00");
    EXPECT_EQ(v.at("currenttime"), "2024-03-15 11:00:00");
    EXPECT_EQ(v.at("ipaddress"), "127.0.0.2");
    EXPECT_EQ(v.at("refresh"), "ConnInfo&45366.500000000000000");
    EXPECT_EQ(v.at("downloadrate"), "1.95 KB/sec");
    EXPECT_EQ(v.at("downloadbytes"), "2.93 KB");
    // Upload was never set, so both of its numbers read N/A.
    EXPECT_EQ(v.at("uploadrate"), "N/A");
    EXPECT_EQ(v.at("uploadbytes"), "N/A");
    EXPECT_EQ(v.at("downloadfiles"), "[ Success ] a.txt\r[ Failed  ] b.txt\r[ Downloading  ] big.iso\r");
    EXPECT_EQ(v.at("uploadfiles"), "");  // no history: empty rather than N/A
    // Each log line ends with a CR, the last one included. The session list differs: there a CR
    // only separates entries.
    EXPECT_EQ(v.at("log"), "< USER alice\r> 331 Password required\r");
    EXPECT_EQ(v.at("name"), "Alice Example");
    EXPECT_EQ(v.at("email"), "alice@example.org");
    EXPECT_EQ(v.at("phone"), "555 1");
    EXPECT_EQ(v.at("fax"), "555 2");
    // The address keeps its own CR and gets one more at the end, by the same per-line rule as the
    // log.
    EXPECT_EQ(v.at("address"), "Main Street 1\rTown\r");
    EXPECT_EQ(v.at("other"), "N/A");
}

// With no account yet, login shows what was typed so far, while every account field stays N/A.
TEST_F(PageFolder, ConnectionTextBeforeTheLoginKeepsNotAvailable) {
    folder.Write("pgConnInfo.txt", TagLines(kConnInfoTags));
    SessionSnapshot s = AnonymousSession("10.0.0.5", "1.5");
    s.UserName = "bo";  // typed so far, no account yet
    // 0 bytes over 0 gives an upload rate of N/A, as checked in the loop below. The history has no
    // trailing ';', yet its one entry is still listed.
    s.Upload = {0, 0, ";0|/up/x.bin"};
    s.DataConnected = true;
    s.Downloading = true;  // a download runs: not listed among the uploads
    s.CurrFile = "/srv/y.bin";
    const auto v = Values(RenderConnInfoText(Doc(), s, At(11, 0)));
    EXPECT_EQ(v.at("login"), "bo");
    // downloadrate is N/A because Download was never set, even though a download is running.
    for (const char* tag : {"name", "email", "phone", "fax", "address", "downloadrate", "uploadrate"})
        EXPECT_EQ(v.at(tag), "N/A") << tag;
    EXPECT_EQ(v.at("uploadfiles"), "[ Success ] x.bin\r");
    EXPECT_EQ(v.at("downloadfiles"), "[ Downloading  ] y.bin\r");

    // An account without an '@' in its address and with blank fields.
    SessionSnapshot account = AccountSession();
    // An email without an '@' and a field holding only spaces both count as absent and render as
    // N/A.
    account.Email = "nobody";
    account.Phone = " ";
    const auto w = Values(RenderConnInfoText(Doc(), account, At(11, 0)));
    EXPECT_EQ(w.at("email"), "N/A");
    EXPECT_EQ(w.at("phone"), "N/A");
    // The anonymous login (with its account object) shows no account fields.
    account.Anonymous = true;
    // Anonymous wins over HasAccount, so the name falls back to N/A.
    EXPECT_EQ(Values(RenderConnInfoText(Doc(), account, At(11, 0))).at("name"), "N/A");
}

// RenderConnInfoPage reads the .html template. In it every client text is HTML-escaped, and each
// line end that is a CR in the text variant becomes <br>.
TEST_F(PageFolder, ConnectionPageEscapesEveryClientText) {
    folder.Write("pgConnInfo.html", TagLines(kConnInfoTags));
    SessionSnapshot s = AccountSession();
    s.UserName = "<script>";
    s.Log = {"< RETR <img src=x>", "> 550 \"a&b\""};
    s.Download = {10, 10, ";0|/srv/<i>.txt"};
    s.Email = "a\"b@x";
    s.Address = "<b>1</b>\r2";
    const auto v = Values(RenderConnInfoPage(Doc(), s, At(11, 0)));
    EXPECT_EQ(v.at("login"), "&lt;script&gt;");
    EXPECT_EQ(v.at("log"), "&lt; RETR &lt;img src=x&gt;<br>&gt; 550 &quot;a&amp;b&quot;<br>");
    EXPECT_EQ(v.at("downloadfiles"), "[ Success ] &lt;i&gt;.txt<br>");
    // The email becomes a mailto link that uses the same escaped text in both the href and the
    // label.
    EXPECT_EQ(v.at("email"), "<a href=\"mailto:a&quot;b@x\">a&quot;b@x</a>");
    // The address is split at its CR. Each part is escaped and then followed by <br>.
    EXPECT_EQ(v.at("address"), "&lt;b&gt;1&lt;/b&gt;<br>2<br>");
}

// The template name is matched without regard to case: "pgresult.htm" and "PGRESULT.HTM" both find
// pgResult.htm. The header is escaped, while lastmethod and result are placed raw as ready-made
// HTML.
TEST_F(PageFolder, ResultPageValues) {
    folder.Write("pgResult.htm", TagLines({"header", "lastmethod", "active", "numsessions", "uptime", "result", "page",
                                            "ipport"}));
    // Going by the expected values, the fields are header, FTP active flag, session count, address
    // and port. ipport joins the last two with ':'.
    PageStatus status{"Main <1>", true, 3, "127.0.0.1", "2121"};
    auto v = Values(RenderResultPage(Doc(), "pgresult.htm", status, "<b>last</b>", "<i>r</i>", "menu"));
    EXPECT_EQ(v.at("header"), "Main &lt;1&gt;");
    EXPECT_EQ(v.at("lastmethod"), "<b>last</b>");
    EXPECT_EQ(v.at("active"), "Server is currently active");
    EXPECT_EQ(v.at("numsessions"), "3 open sessions.");
    EXPECT_EQ(v.at("uptime"), "");
    EXPECT_EQ(v.at("result"), "<i>r</i>");
    EXPECT_EQ(v.at("page"), "menu");
    EXPECT_EQ(v.at("ipport"), "127.0.0.1:2121");
    status.FtpActive = false;
    status.SessionCount = 0;
    v = Values(RenderResultPage(Doc(), "PGRESULT.HTM", status, "", "", ""));
    EXPECT_EQ(v.at("active"), "Server is NOT active");
    EXPECT_EQ(v.at("numsessions"), "0 open sessions.");
    // Only a count of exactly one takes the singular "session"; 0 and 3 take "sessions".
    status.SessionCount = 1;
    EXPECT_EQ(Values(RenderResultPage(Doc(), "pgresult.htm", status, "", "", "")).at("numsessions"),
              "1 open session.");
}

// The empty folder holds no template, so rendering throws. The message carries the "900 File" text
// and ends with "does not exist."
TEST_F(PageFolder, AMissingTemplateThrowsItsError) {
    try {
        RenderResultPage(Doc(), "pgresult.htm", {}, "", "", "");
        // Reached only when no exception was thrown.
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("900 File \""), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("does not exist."), std::string::npos) << e.what();
    }
}

// Tags of the user properties page. The same list serves both the existing-account template and
// the new-account template.
const std::initializer_list<const char*> kUserTags = {
    "usergroup", "login",   "password", "passvis",  "email",   "fullname", "phone",      "fax",
    "address",   "acceptips", "checked", "multiple", "hidden",  "system",   "canzip",     "canunzip",
    "cancopy",   "canexec", "canchangepass", "canread", "canwrite", "canmkd", "canrmd", "candele",
    "home",      "speedlimit", "quota", "usermessage", "goodbye"};

TEST_F(PageFolder, UserPageOfAnAccount) {
    folder.Write("UserProperties.html", TagLines(kUserTags));
    TUserProfile account;
    account.UserName = "al\"ice";
    // A password set on the account never appears: both password and passvis render empty.
    account.SetPassword("secret");
    account.Groups = "staff;ops";  // several groups: kept as one selected option
    account.Email = "a@x";
    account.FullName = "<Alice>";
    account.Address = "1\r2";
    account.ServerList = "1,3";
    account.Blocked = true;
    account.CanCopy = true;
    account.CanRead = true;
    // An empty HomeDir renders as the default "%%BaseDir%%/%%User%%".
    account.HomeDir = "";
    account.SpeedLimit = 500;
    account.Quota = 7;
    // A '|' in a stored message turns into a CR. An unset goodbye stays empty.
    account.Greeting = "Hi|there";
    const auto v = Values(RenderUserPage(Doc(), &account, {"staff", "ops"}));
    EXPECT_EQ(v.at("login"), "al&quot;ice");
    EXPECT_EQ(v.at("password"), "");
    EXPECT_EQ(v.at("passvis"), "");
    EXPECT_EQ(v.at("fullname"), "&lt;Alice&gt;");
    EXPECT_EQ(v.at("address"), "1\r2");
    EXPECT_EQ(v.at("acceptips"), "1,3");
    // Blocked sets the "checked" tag; flags left false, such as canzip and multiple, render empty.
    EXPECT_EQ(v.at("checked"), "checked");
    EXPECT_EQ(v.at("cancopy"), "checked");
    EXPECT_EQ(v.at("canread"), "checked");
    EXPECT_EQ(v.at("canzip"), "");
    EXPECT_EQ(v.at("multiple"), "");
    EXPECT_EQ(v.at("home"), "%%BaseDir%%/%%User%%");
    EXPECT_EQ(v.at("speedlimit"), "500");
    EXPECT_EQ(v.at("quota"), "7");
    EXPECT_EQ(v.at("usermessage"), "Hi\rthere");
    EXPECT_EQ(v.at("goodbye"), "");
    EXPECT_NE(v.at("usergroup").find("<option selected>staff;ops</option>"), std::string::npos) << v.at("usergroup");

    // No group: the spelling an account without a group reads and stores.
    account.Groups = " ";
    // A group list holding only a space counts as none and selects _manual.
    EXPECT_NE(Values(RenderUserPage(Doc(), &account, {"staff"})).at("usergroup").find(
                  "<option selected>_manual</option>"),
              std::string::npos);
    // A stored group is shown as the group file spells it.
    account.Groups = "STAFF";
    // Group names are looked up without regard to case, so "STAFF" selects the list's "staff".
    EXPECT_NE(Values(RenderUserPage(Doc(), &account, {"staff"})).at("usergroup").find("<option selected>staff</option>"),
              std::string::npos);
}

// The ticks are the account's own rights, which always count; what its
// group-controlled groups add at login is named beside them, what a group
// the file does not have or one of per-user settings gives is nothing.
using UserPageGroups = test::Installation;

// The account ticks no rights of its own, so every right a group adds gets named. Rights given by
// the same set of groups share one note, which names them as "its groups A and B ... give". Group
// names are HTML-escaped, so "Up<loads>" shows as "Up&lt;loads&gt;". "_manual" and "Staff" give no
// note.
TEST_F(UserPageGroups, NamesWhatTheGroupAddsAtLogin) {
    WriteText(Path("inst/Data/UserGrps.dat"), std::string(kAnonymousGroupLine) +
                                            "\r\nStaff|0|0|||1111111111|0|0|1|1|1||10\r\n"
                                            "Up<loads>|0|1|||0000001100|0|0|0|1|0||10\r\n"
                                            "Readers|0|1|||0000010000|0|0|0|0|0||10\r\n");
    const std::string docDir = Path("doc");
    std::filesystem::create_directories(docDir);
    WriteText(docDir + "/UserProperties.html", "grouprights=[tg grouprights]\r\n");
    const TUserGroups groups;
    const struct {
        const char* groups;
        const char* note;
    } cases[] = {
        {"_Anonymous", "<p class=\"note\">At login its group &quot;_Anonymous&quot; also gives, whatever is ticked "
                       "here: Download, Multiple logins.</p>"},
        // Each right with the groups that give it, and only those.
        {"_Anonymous;Up<loads>", "<p class=\"note\">At login its group &quot;_Anonymous&quot; also gives, whatever is "
                                 "ticked here: Download, Multiple logins.</p><p class=\"note\">At login its group "
                                 "&quot;Up&lt;loads&gt;&quot; also gives, whatever is ticked here: Upload, Make "
                                 "folders, Hidden.</p>"},
        {"_Anonymous;Readers", "<p class=\"note\">At login its groups &quot;_Anonymous&quot; and &quot;Readers&quot; "
                               "also give, whatever is ticked here: Download.</p><p class=\"note\">At login its group "
                               "&quot;_Anonymous&quot; also gives, whatever is ticked here: Multiple logins.</p>"},
        {"_manual", ""},
        {"Staff", ""},
    };
    // A fresh account for each case, so no group or right carries over between cases.
    for (const auto& c : cases) {
        TUserProfile account;
        account.UserName = "bob";
        account.Groups = c.groups;
        // Passing &groups as the fourth argument is what fills the group notes.
        EXPECT_EQ(Values(RenderUserPage(docDir, &account, {}, &groups)).at("grouprights"), c.note) << c.groups;
    }
}

// Besides the rights, the page says what applies at login in place of the
// account's own settings (the group's quota, speed limit and texts), and
// that a group is missing or that the account has none.
TEST_F(UserPageGroups, SaysWhatTheGroupSetsAtLogin) {
    // Each note compares a group's value with the account's own. The account's Quota of 1 shows as
    // "1 MB", a SpeedLimit of 0 as "no limit", and an empty greeting as "has none of its own".
    WriteText(Path("inst/Data/UserGrps.dat"), std::string(kAnonymousGroupLine) +
                                            "\r\nStaff|0|1|Hello|staff|0000011100|2|3000|0|0|0||10\r\n"
                                            "Names|0|0|||0000000000|0|0|0|0|0||10\r\n"
                                            "Slow|0|1|||0000000000|1|3000|0|0|0||10\r\n"
                                            "Alike|0|1|||0000000000|1|3000|0|0|0||10\r\n"
                                            "Slower|0|1|||0000000000|1|5000|0|0|0||10\r\n"
                                            "Makers|0|1|Make\xFA" "things||0000000000|5|0|0|0|0||10\r\n");
    const std::string docDir = Path("doc");
    std::filesystem::create_directories(docDir);
    WriteText(docDir + "/UserProperties.html", "groupsettings=[tg groupsettings]\r\n");
    const TUserGroups groups;
    const struct {
        const char* groups;
        int32_t quota, speed;
        const char* note;
        // Defaults to empty, so most cases leave the account without a welcome message of its own.
        const char* greeting = "";  // the account's own welcome
    } cases[] = {
        {"Staff", 1, 0,
         "<p class=\"note\">At login its group &quot;Staff&quot; sets: quota 2 MB (this account&#39;s own: 1 MB); "
         "speed limit 3000 bytes per second (this account&#39;s own: no limit); the welcome message &quot;Hello&quot; "
         "in place of the profile&#39;s (this account has none of its own); the goodbye message &quot;staff&quot; in "
         "place of the profile&#39;s (this account has none of its own).</p>"},
        // Each setting with the groups that set it, and only those.
        {"Slow;Makers", 1, 0,
         "<p class=\"note\">At login its group &quot;Makers&quot; sets: quota 5 MB (this account&#39;s own: 1 MB); the "
         "welcome message &quot;Make / things&quot; in place of the profile&#39;s (this account has none of its "
         "own).</p><p class=\"note\">At login its group &quot;Slow&quot; sets: speed limit 3000 bytes per second (this "
         "account&#39;s own: no limit).</p>"},
        {"Slow;Alike", 1, 0,
         "<p class=\"note\">At login its groups &quot;Slow&quot; and &quot;Alike&quot; set: speed limit 3000 bytes per "
         "second (this account&#39;s own: no limit).</p>"},
        {"Slower;Slow", 1, 0,
         "<p class=\"note\">At login its group &quot;Slow&quot; sets: speed limit 3000 bytes per second (this "
         "account&#39;s own: no limit).</p>"},
        {"Makers;Staff", 1, 0,
         "<p class=\"note\">At login its group &quot;Makers&quot; sets: quota 5 MB (this account&#39;s own: 1 MB); the "
         "welcome message &quot;Make / things&quot; in place of the profile&#39;s (this account has none of its "
         "own).</p><p class=\"note\">At login its group &quot;Staff&quot; sets: speed limit 3000 bytes per second (this "
         "account&#39;s own: no limit); the goodbye message &quot;staff&quot; in place of the profile&#39;s (this "
         "account has none of its own).</p>"},
        {"Makers", 5, 0,
         "<p class=\"note\">At login its group &quot;Makers&quot; sets: the welcome message &quot;Make / things&quot; in "
         "place of this account&#39;s own.</p>",
         "Mine"},
        // The group's speed limit of 0 adds none: the account's own holds.
        {"_Anonymous", 1, 5000,
         "<p class=\"note\">At login its group &quot;_Anonymous&quot; sets: quota no limit (this account&#39;s own: "
         "1 MB).</p>"},
        {"Names;Gone", 1, 0, "<p class=\"note\">No group named &quot;Gone&quot; exists: it gives the account nothing.</p>"},
        {"_manual", 1, 0,
         "<p class=\"note\">This account has no group: its own settings are all that apply at login.</p>"},
        {"Names", 1, 0, ""},
    };
    for (const auto& c : cases) {
        TUserProfile account;
        account.UserName = "carol";
        account.Groups = c.groups;
        account.Quota = c.quota;
        account.SpeedLimit = c.speed;
        account.MaxClientConnections = 10;
        account.Greeting = c.greeting;
        EXPECT_EQ(Values(RenderUserPage(docDir, &account, {}, &groups)).at("groupsettings"), c.note) << c.groups;
    }
}

// With a null account, NewUserProperties.html is used and filled with defaults. The five tags
// checked in the second loop are ticked, and all the others render empty.
TEST_F(PageFolder, UserPageOfANewAccount) {
    folder.Write("NewUserProperties.html", TagLines(kUserTags));
    const auto v = Values(RenderUserPage(Doc(), nullptr, {"staff"}));
    EXPECT_NE(v.at("usergroup").find("<option selected>_manual</option>"), std::string::npos);
    for (const char* tag : {"login", "password", "email", "passvis", "fullname", "phone", "fax", "address", "multiple",
                            "hidden", "system", "canzip", "canunzip", "cancopy", "canexec", "canchangepass",
                            "acceptips", "checked"})
        EXPECT_EQ(v.at(tag), "") << tag;
    for (const char* tag : {"canread", "canwrite", "canmkd", "canrmd", "candele"}) EXPECT_EQ(v.at(tag), "checked") << tag;
    EXPECT_EQ(v.at("home"), "%%BaseDir%%/%%User%%");
    EXPECT_EQ(v.at("speedlimit"), "0");
    EXPECT_EQ(v.at("quota"), "0");
    // The default welcome keeps %%name%% as it is, its lines are joined by CR, and its apostrophe
    // is escaped as &#39;.
    EXPECT_EQ(v.at("usermessage"),
              "Welcome to our FTP Server, %%name%%.\r------\rPlease note that all activity on this server is logged and "
              "monitored.\rIf you don&#39;t agree to this, please disconnect now.\r-------");
    EXPECT_EQ(v.at("goodbye"), "Thank you for your visit.");
}

// %%BaseDir%% and %%User%% are expanded, and '\' and '/' both work as separators. Missing folders
// in between, such as "deeper", are created too. The call returns true only when the home lies
// inside base.
TEST_F(PageFolder, ViewingAUserPageCreatesTheHomeOnlyInsideTheBaseFolder) {
    folder.MakeFolder("base");
    folder.MakeFolder("elsewhere");
    const std::string base = folder.Path("base");
    TUserProfile account;
    account.UserName = "alice";

    account.HomeDir = "%%BaseDir%%\\%%User%%";
    EXPECT_TRUE(EnsureHomeFolderInsideBase(account, base));
    EXPECT_TRUE(folder.Exists("base/alice"));

    account.HomeDir = "%%BaseDir%%/deeper/%%User%%";
    EXPECT_TRUE(EnsureHomeFolderInsideBase(account, base));
    EXPECT_TRUE(folder.Exists("base/deeper/alice"));

    // Each case must return false and leave its listed folder uncreated. The cases are a ".."
    // climb, an absolute path, a link inside base that points out, and a drive-letter path.
    struct Case {
        std::string home;
        const char* created;
    } outside[] = {
        {"%%BaseDir%%/../elsewhere/%%User%%", "elsewhere/alice"},
        {folder.Path("elsewhere") + "/abs", "elsewhere/abs"},
        {"%%BaseDir%%/link/%%User%%", "elsewhere/alice"},  // a link inside the base leading out
        {"C:\\ftp\\%%User%%", "C:"},
    };
    // The link is made before the loop, so the third case resolves through it to "elsewhere".
    folder.Link("base/link", folder.Path("elsewhere"));
    for (const Case& c : outside) {
        account.HomeDir = c.home;
        EXPECT_FALSE(EnsureHomeFolderInsideBase(account, base)) << c.home;
        EXPECT_FALSE(folder.Exists(c.created)) << c.home;
    }
    // A login that would climb out of the base.
    account.UserName = "..";
    // "..", expanded as %%User%%, makes the path base/../x, which lies outside base. So no "x" may
    // appear beside base.
    account.HomeDir = "%%BaseDir%%/%%User%%/x";
    EXPECT_FALSE(EnsureHomeFolderInsideBase(account, base));
    EXPECT_FALSE(folder.Exists("x"));
}

TEST_F(PageFolder, ProfilePageNeverShowsThePassword) {
    folder.Write("ProfileProperties.html",
                 TagLines({"port", "ips", "banner", "timeout", "anoncheck", "speedlimit", "banretries", "banhours",
                           "kickretries", "banactive", "kickactive", "multiuser", "remoteadmin", "adminlogin",
                           "adminpass", "adminport", "maxusers", "servername", "anonmessage", "usermessage", "goodbye",
                           "allowedips", "disallowedips"}));
    TFtpOptionsObject options;
    options.Port = 2121;
    options.Addr = "127.0.0.1";
    options.Banner = "Hello <world>";
    options.IdleTimeout = 900;
    options.Anonymous = true;
    options.BanRetries = 4;
    options.BanningOn = false;
    options.KickingOn = true;
    options.RemoteAdmin = true;
    options.AdminLogin = "admin";
    // The admin password is set, yet adminpass renders empty.
    options.SetAdminPassword("very secret");
    options.AdminPort = 8880;
    options.ServerName = "Main";
    // A '|' in stored messages and IP lists turns into a CR in the form, as the allowedips line
    // below also shows.
    options.MsgAnonym = "a|b";
    options.AllowedIps = "127.*.*.*|10.*.*.*";
    const auto v = Values(RenderProfilePage(Doc(), options));
    EXPECT_EQ(v.at("port"), "2121");
    EXPECT_EQ(v.at("banner"), "Hello &lt;world&gt;");
    EXPECT_EQ(v.at("anoncheck"), "checked");
    EXPECT_EQ(v.at("banactive"), "");
    EXPECT_EQ(v.at("kickactive"), "checked");
    EXPECT_EQ(v.at("banretries"), "4");
    EXPECT_EQ(v.at("adminpass"), "");
    EXPECT_EQ(v.at("adminport"), "8880");
    EXPECT_EQ(v.at("anonmessage"), "a\rb");
    EXPECT_EQ(v.at("allowedips"), "127.*.*.*\r10.*.*.*");
    // An IP list that was never set renders empty.
    EXPECT_EQ(v.at("disallowedips"), "");
}

// From the given date the form proposes the span from the first of that month to that day. The
// month is not padded ("3"), the start day is ("01"), and the end day is "15".
TEST_F(PageFolder, StatisticsFormProposesTheMonthSoFar) {
    folder.Write("pgStatistics.htm",
                 TagLines({"startmonth", "startday", "startyear", "endmonth", "endday", "endyear", "user", "filename"}));
    const auto v = Values(RenderStatisticsForm(Doc(), "pgstatistics.htm", QDate(2024, 3, 15)));
    EXPECT_EQ(v.at("startmonth"), "3");
    EXPECT_EQ(v.at("startday"), "01");
    EXPECT_EQ(v.at("startyear"), "2024");
    EXPECT_EQ(v.at("endmonth"), "3");
    EXPECT_EQ(v.at("endday"), "15");
    EXPECT_EQ(v.at("endyear"), "2024");
    EXPECT_EQ(v.at("user"), "");
}

// Builds a day-log entry: DateTimeText of the time, then "> ", then the rest. ReadRecentActivity
// selects entries by this stamp.
std::string Entry(const QDateTime& when, const std::string& rest) { return DateTimeText(when) + "> " + rest; }

// With now at 12:00, the window covers two hours: 10:30 and 11:59 are kept and 9:00 is dropped.
// Lines with no stamp, such as the body tag, "no stamp here" and "<hr>", are skipped. Each kept
// line passes through DayLogLineHtml.
TEST_F(PageFolder, RecentActivityIsTheLastTwoHoursInFileOrder) {
    const QDateTime now = At(12, 0);
    const std::string older = Entry(At(9, 0), "<b>  old</b><br>");
    const std::string recent1 = Entry(At(10, 30), "<b>  first</b><br>");
    const std::string recent2 = Entry(At(11, 59), "<font color=\"#00FF00\">  second</font><br>");
    folder.Write("day.html", "<body bgcolor=\"#000000\">\r\n" + older + "\r\n" + recent1 + "\r\nno stamp here\r\n" +
                                 "<hr>\r\n" + recent2 + "\r\n");
    EXPECT_EQ(ReadRecentActivity(folder.Path("day.html"), now), DayLogLineHtml(recent1) + DayLogLineHtml(recent2));
    EXPECT_EQ(DayLogLineHtml(recent1), "2024-03-15 10:30:00&gt; <b>  first</b><br>");

    // The search stops at the first older entry: an entry before it is not
    // shown even when its time is recent.
    folder.Write("mixed.html", recent1 + "\r\n" + older + "\r\n" + recent2 + "\n");
    // Reading goes back from the end: 11:59 is kept, then the 9:00 entry ends the search. The last
    // line ends in a bare "\n" and is still read.
    EXPECT_EQ(ReadRecentActivity(folder.Path("mixed.html"), now), DayLogLineHtml(recent2));

    folder.Write("stale.html", older + "\r\n" + Entry(At(9, 0), "x") + "\r\n");
    // A file with only old entries gives an empty result, and a file that does not exist gives an
    // empty result instead of an error.
    EXPECT_EQ(ReadRecentActivity(folder.Path("stale.html"), now), "");
    EXPECT_EQ(ReadRecentActivity(folder.Path("missing.html"), now), "");
}

// 20000 old entries come first, then 3000 entries at 11:00. The result must hold exactly the 3000
// new ones, in file order.
TEST_F(PageFolder, RecentActivityReadsALongLogFromItsEnd) {
    const QDateTime now = At(12, 0);
    std::string text;
    for (int i = 0; i < 20000; ++i) text += Entry(At(8, 0), "<b>  old entry number " + std::to_string(i) + "</b><br>") + "\r\n";
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string line = Entry(At(11, 0), "<b>  new entry " + std::to_string(i) + "</b><br>");
        text += line + "\r\n";
        expected += DayLogLineHtml(line);
    }
    folder.Write("long.html", text);
    // EXPECT_TRUE does not print the two very long strings on failure, as EXPECT_EQ would.
    EXPECT_TRUE(ReadRecentActivity(folder.Path("long.html"), now) == expected);
}

// Only <b>, <br>, and a <font> tag carrying nothing but a color survive, in any letter case. Any
// other tag, or a font tag with another attribute, is escaped whole, and so is the '>' after the
// stamp. A complete entity such as "&#39;" or "&unknown;" is kept. A bare "&" or an unfinished
// "&lt" gets its '&' escaped.
TEST(DayLogLineHtml, KeepsTheLogMarkupAndEscapesEverythingElse) {
    struct Case {
        const char* line;
        const char* html;
    } cases[] = {
        {"2024-03-15 10:00:00> <b><font color=\"#FF0000\">x &amp; y</font></b><br>",
         "2024-03-15 10:00:00&gt; <b><font color=\"#FF0000\">x &amp; y</font></b><br>"},
        {"t> <script>alert(1)</script>", "t&gt; &lt;script&gt;alert(1)&lt;/script&gt;"},
        {"t> <font color=\"#FF0000\" onmouseover=\"x\">", "t&gt; &lt;font color=&quot;#FF0000&quot; onmouseover=&quot;x&quot;&gt;"},
        {"a & b &#39; &lt &unknown;", "a &amp; b &#39; &amp;lt &unknown;"},
        {"<BR><B>bold</B>", "<BR><B>bold</B>"},
    };
    for (const Case& c : cases) EXPECT_EQ(DayLogLineHtml(c.line), c.html) << c.line;
}

// Every template name RenderResultPage is used with must exist in the shipped folder. Each render
// shows the header "Main".
TEST(ShippedTemplates, EveryPageBuilderLoadsItsShippedTemplate) {
    const PageStatus status{"Main", true, 1, "127.0.0.1", "21"};
    for (const char* name : {"login.tpl", "pgadmin.htm", "pghead.htm", "pgresult.htm", "pgmain.htm", "pgResult.htm"})
        EXPECT_NE(RenderResultPage(kShippedAdmin, name, status, "LM", "RESULT", "").find("Main"), std::string::npos)
            << name;
    TUserProfile account;
    account.UserName = "alice";
    EXPECT_NE(RenderUserPage(kShippedAdmin, &account, {}).find("value=\"alice\""), std::string::npos);
    EXPECT_NE(RenderUserPage(kShippedAdmin, nullptr, {}).find("action=\"/adduser\""), std::string::npos);
    EXPECT_NE(RenderProfilePage(kShippedAdmin, TFtpOptionsObject{}).find("action=\"/preferences\""), std::string::npos);
    EXPECT_NE(RenderStatisticsForm(kShippedAdmin, "pgStatistics.htm", QDate(2024, 3, 15)).find("value=\"2024\""),
              std::string::npos);
    const std::string page = RenderConnInfoPage(kShippedAdmin, AccountSession(), At(11, 0));
    // In the shipped HTML page, the '&' of the link appears as &amp;, unlike in the built session
    // table.
    EXPECT_NE(page.find("href=\"ConnInfo&amp;45366.500000000000000\""), std::string::npos) << page;
    const std::string text = RenderConnInfoText(kShippedAdmin, AccountSession(), At(11, 0));
    EXPECT_NE(text.find("Login: alice\r\n"), std::string::npos) << text;
    // The text variant ends with CR LF, like each line of its template.
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

}  // namespace
}  // namespace parvex
