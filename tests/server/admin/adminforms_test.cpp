// The mapping of the administration forms onto an account, a profile's
// options and a statistics request: every field of each table, what an edit
// keeps, the home-folder rule, the fallbacks of numbers and the refusals.
#include "server/admin/adminforms.h"

#include "datamodel/cipher.h"
#include "datamodel/helpers.h"
#include "datamodel/options.h"
#include "datamodel/users.h"
#include "server/http/httpform.h"

#include <gtest/gtest.h>

#include <map>

namespace parvex {
namespace {

// A form body as a browser encodes it.
std::string Body(const std::vector<std::pair<std::string, std::string>>& fields) {
    // The encoding follows a browser form. Letters, digits, '.', '-' and '_' pass through, a space
    // becomes '+', and every other byte becomes %XX in uppercase hex. For example, "a|b" becomes
    // "a%7Cb" and CR LF becomes "%0D%0A".
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += name + '=';
        for (const unsigned char c : value) {
            // The value is taken as unsigned char, so bytes above 0x7F such as 0xFA reach isalnum
            // as valid values and fall through to the %XX branch.
            if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
                body += char(c);
            } else if (c == ' ') {
                body += '+';
            } else {
                static const char* hex = "0123456789ABCDEF";
                // The high nibble comes first, so byte 0xFA gives "%FA".
                body += '%';
                body += hex[c >> 4];
                body += hex[c & 15];
            }
        }
    }
    return body;
}

// The user form as the new-user page posts it, with changes.
std::vector<std::pair<std::string, std::string>> UserForm(std::map<std::string, std::string> changes = {}) {
    // Held in a map so changes replace fields by name. The form is therefore posted in name order,
    // not page order. Unticked boxes are simply absent, as in a browser.
    std::map<std::string, std::string> fields = {
        {"edtLogin", "dora"},          {"edtPassword", "s3cret"},
        {"edtFullname", "Dora Smith"}, {"edtPhone", "555 1234"},
        {"edtFax", ""},                {"edtEmail", "dora@example.org"},
        {"edtAddress", "1 Main St\r\nSpringfield"},
        {"edtHome", "%%BaseDir%%/%%User%%"},
        {"edtAcceptIPs", ""},          {"UserGroup", "staff"},
        {"edtSpeedLimit", "2048"},     {"edtQuota", "50"},
        {"edtUserMessage", "Hello\r\nthere\r\nfriend"},
        {"edtGoodbye", "Bye"},         {"edtCanRead", "on"},
        {"edtCanWrite", "on"},
    };
    // A change may also add a field the base form lacks, such as a box ticked with "on".
    for (auto& [name, value] : changes) fields[name] = value;
    return {fields.begin(), fields.end()};
}

// DefaultDirectory is the base a posted home folder is judged against, and NumServers sets the
// profile count a blank profile list expands to.
UserFormRules Rules(bool adminCanChange = false, int numServers = 3) {
    UserFormRules rules;
    rules.NumServers = numServers;
    rules.AdminCanChange = adminCanChange;
    rules.DefaultDirectory = "/srv/ftp/users";
    return rules;
}

// Returns the message of a thrown Exception, or "" when nothing is thrown. Any other exception
// type propagates and fails the test.
std::string Refusal(const std::function<void()>& run) {
    try {
        run();
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

TEST(UserForm, AddFillsEveryFieldOfTheTable) {
    TUserProfile account;
    // edtMultiple is posted as "ON", and the test expects that to count as ticked just like "on".
    ApplyUserForm(FormFields(Body(UserForm({{"edtBlocked", "on"}, {"edtMultiple", "ON"}, {"edtCanCopy", "on"}}))),
                  UserFormMode::Add, Rules(), account);
    EXPECT_EQ(account.UserName, "dora");
    EXPECT_EQ(account.GetPassword(), "s3cret");
    EXPECT_EQ(account.FullName, "Dora Smith");
    EXPECT_EQ(account.Phone, "555 1234");
    EXPECT_EQ(account.Email, "dora@example.org");
    EXPECT_EQ(account.Address, "1 Main St\rSpringfield");  // one CR between lines, as the record keeps it
    EXPECT_EQ(account.HomeDir, "%%BaseDir%%/%%User%%");
    // A blank edtAcceptIPs with NumServers 3 expands to "1,2,3".
    EXPECT_EQ(account.ServerList, "1,2,3");  // blank: every profile of the installation
    EXPECT_EQ(account.Groups, "staff");
    EXPECT_EQ(account.SpeedLimit, 2048);
    EXPECT_EQ(account.Quota, 50);
    EXPECT_EQ(account.Greeting, "Hello|there|friend");  // three lines: two bars, no CR or LF
    EXPECT_EQ(account.Goodbye, "Bye");
    EXPECT_TRUE(account.Blocked);
    EXPECT_TRUE(account.MultipleLogins);
    EXPECT_FALSE(account.Hidden);
    EXPECT_FALSE(account.System);
    // Only Copy of the five extra rights was ticked.
    EXPECT_EQ(account.PermissionString(), "0010011000");
    // What the form does not carry keeps a new account's values.
    EXPECT_EQ(account.AliasCount(), 0);
    EXPECT_FALSE(account.Date1.isValid());
    EXPECT_EQ(account.MaxClientConnections, 0);
    // BuildRecord is expected not to throw, so the form's values produce a storable record.
    EXPECT_NO_THROW(account.BuildRecord());
}

TEST(UserForm, AnEditKeepsWhatTheFormDoesNotCarry) {
    TUserProfile stored;
    stored.UserName = "dora";
    stored.SetPassword("old pw");
    stored.Groups = "staff;ops";
    stored.Date1 = QDateTime(QDate(2024, 3, 1), QTime(10, 0));
    stored.Date2 = QDateTime(QDate(2024, 4, 1), QTime(11, 0));
    stored.Field6 = "sixth";
    stored.MaxClientConnections = 4;
    stored.HomeDir = "/data/dora";  // outside the base, set by whoever may
    stored.AddAlias("/srv/music", "music", "r--", false);
    stored.CanZip = true;

    // A copy is edited so the stored account remains the reference for what must be kept.
    TUserProfile edited = stored;
    // The page posts the stored group list and home back, an empty password.
    ApplyUserForm(FormFields(Body(UserForm({{"edtLogin", "dora"},
                                            {"edtPassword", ""},
                                            {"UserGroup", "staff;ops"},
                                            {"edtHome", "/data/dora"},
                                            {"edtAcceptIPs", "2"},
                                            {"edtFullname", "Dora Explorer"}}))),
                  UserFormMode::Edit, Rules(), edited);
    EXPECT_EQ(edited.GetPassword(), "old pw");
    EXPECT_EQ(edited.Groups, "staff;ops");
    EXPECT_EQ(edited.HomeDir, "/data/dora");
    EXPECT_EQ(edited.Date1, stored.Date1);
    EXPECT_EQ(edited.Date2, stored.Date2);
    EXPECT_EQ(edited.Field6, "sixth");
    EXPECT_EQ(edited.MaxClientConnections, 4);
    EXPECT_EQ(edited.AliasesString(), stored.AliasesString());
    EXPECT_EQ(edited.FullName, "Dora Explorer");
    // A posted profile list replaces the stored one as written.
    EXPECT_EQ(edited.ServerList, "2");
    EXPECT_FALSE(edited.CanZip);  // an unticked box is a cleared right

    // No group posted keeps the stored groups; a new password replaces the old.
    ApplyUserForm(FormFields(Body(UserForm({{"UserGroup", ""}, {"edtPassword", "new pw"}}))), UserFormMode::Edit,
                  Rules(), edited);
    EXPECT_EQ(edited.Groups, "staff;ops");
    EXPECT_EQ(edited.GetPassword(), "new pw");
    // The login of an edit is never changed by the form.
    ApplyUserForm(FormFields(Body(UserForm({{"edtLogin", "mallory"}}))), UserFormMode::Edit, Rules(), edited);
    EXPECT_EQ(edited.UserName, "dora");
}

// Without the right to change homes, a posted home is kept only if it starts with %%BaseDir%% in
// any case, or with the base folder followed by '/'. Anything else falls back to
// "%%BaseDir%%/%%User%%". "/srv/ftp/users2/x" shares the base's text but not its folder, and ".."
// steps are refused. With the right, any non-blank home is taken.
TEST(UserForm, TheHomeFolderRule) {
    struct Case {
        bool adminCanChange;
        UserFormMode mode;
        const char* stored;
        const char* posted;
        const char* home;
    } cases[] = {
        {false, UserFormMode::Add, "", "", "%%BaseDir%%/%%User%%"},
        {false, UserFormMode::Add, "", "/srv/ftp/users/team/%%User%%", "/srv/ftp/users/team/%%User%%"},
        {false, UserFormMode::Add, "", "%%basedir%%/shared", "%%basedir%%/shared"},
        {false, UserFormMode::Add, "", "/etc", "%%BaseDir%%/%%User%%"},
        {false, UserFormMode::Add, "", "%%BaseDir%%/../../etc", "%%BaseDir%%/%%User%%"},
        {false, UserFormMode::Add, "", "/tmp/srv/ftp/users/x", "%%BaseDir%%/%%User%%"},  // holds the base's text
        {false, UserFormMode::Add, "", "/srv/ftp/users2/x", "%%BaseDir%%/%%User%%"},
        {true, UserFormMode::Add, "", "/etc", "/etc"},
        {true, UserFormMode::Add, "", " ", "%%BaseDir%%/%%User%%"},
        // An edit that posts the stored home back keeps it; a new one follows the rule.
        {false, UserFormMode::Edit, "/data/dora", "/data/dora", "/data/dora"},
        {false, UserFormMode::Edit, "/data/dora", "/data/other", "%%BaseDir%%/%%User%%"},
        {false, UserFormMode::Edit, "", "%%BaseDir%%/%%User%%", ""},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh account named dora, so no case leaks into the next.
        TUserProfile account;
        account.UserName = "dora";
        account.HomeDir = c.stored;
        ApplyUserForm(FormFields(Body(UserForm({{"edtHome", c.posted}}))), c.mode, Rules(c.adminCanChange), account);
        EXPECT_EQ(account.HomeDir, c.home) << c.posted << " (can change: " << c.adminCanChange << ")";
    }
}

TEST(UserForm, NumbersThatAreNoneOrTooBigFallBackToNoLimit) {
    // Each text is rejected: empty, letters, a negative number, trailing characters, and
    // 99999999999, which is larger than a 32-bit int.
    for (const char* text : {"", "abc", "-5", "12x", "99999999999"}) {
        TUserProfile account;
        ApplyUserForm(FormFields(Body(UserForm({{"edtSpeedLimit", text}, {"edtQuota", text}}))), UserFormMode::Add,
                      Rules(), account);
        EXPECT_EQ(account.SpeedLimit, 0) << text;
        EXPECT_EQ(account.Quota, 0) << text;
    }
}

// Each case changes one field of an otherwise valid form, so the message is the one that field
// draws. The password limit is 50 characters, so 51 is the shortest length refused.
TEST(UserForm, RefusesWhatMayNotBeStored) {
    struct Case {
        const char* field;
        std::string value;
        const char* refusal;
    } cases[] = {
        {"edtFullname", "Dora|Smith", "\"Full name\" may not contain \"|\"."},
        {"edtPhone", "555\r\n1234", "\"Phone\" must be a single line."},
        {"edtEmail", "a\xFA", "\"E-mail\" may not contain the byte 0xFA."},
        {"edtHome", "/srv/ftp/users/a|b", "\"Home folder\" may not contain \"|\"."},
        {"edtAddress", "1|Main", "\"Address\" may not contain \"|\"."},
        {"edtUserMessage", "Hi\xFA", "\"Welcome message\" may not contain the byte 0xFA."},
        {"UserGroup", "staff|ops", "\"Group\" may not contain \"|\"."},
        {"edtAcceptIPs", "1,two", "The profile list \"1,two\" must hold profile numbers joined by \",\"."},
        {"edtPassword", std::string(51, 'p'), "The password may be at most 50 characters long."},
        {"edtLogin", "", "The login name may not be empty."},
        {"edtLogin", "../root", "The login name may not contain \"/\"."},
        {"edtLogin", "a|b", "\"Login name\" may not contain \"|\"."},
    };
    for (const Case& c : cases) {
        TUserProfile account;
        // Each case starts from a fresh account, so a refused form leaves no values behind for the
        // next one.
        EXPECT_EQ(Refusal([&] {
                      ApplyUserForm(FormFields(Body(UserForm({{c.field, c.value}}))), UserFormMode::Add, Rules(),
                                    account);
                  }),
                  c.refusal)
            << c.field;
    }
}

TEST(PreferencesForm, FillsEveryOptionOfTheTable) {
    TFtpOptionsObject options;
    // The stored password is set so the test can show a non-empty posted password replaces it.
    options.SetAdminPassword("old");
    options.AdminPort = 8880;
    ApplyPreferencesForm(FormFields(Body({{"edtPort", "2121"},
                                          {"edtIPs", "127.0.0.1"},
                                          {"edtBanner", "Hello\r\n there"},
                                          {"edtTimeout", "300"},
                                          {"edtAllowAnonymous", "on"},
                                          {"edtMultiConnect", "on"},
                                          {"edtRemoteAdmin", "on"},
                                          {"edtAdminLogin", "boss"},
                                          {"edtAdminPass", "n3w"},
                                          {"edtAdminPort", "9000"},
                                          {"edtMaxUsers", "25"},
                                          {"edtServerName", "Main <Site>"},
                                          {"edtAnonMessage", "Anon\r\nwelcome"},
                                          {"edtUserMessage", "User\r\nwelcome\r\nthree"},
                                          {"edtGoodbye", "Bye"},
                                          {"edtAllowedIPs", "127.0.0.*\r\n10.0.0.1-10.0.0.9"},
                                          {"edtDisAllowedIPs", "10.0.0.5"},
                                          {"edtSpeedLimit", "1000"},
                                          {"edtBanRetries", "4"},
                                          {"edtBanHours", "5"},
                                          {"edtKickRetries", "6"},
                                          {"edtBanActive", "on"}})),
                         options);
    EXPECT_EQ(options.Port, 2121);
    EXPECT_EQ(options.Addr, "127.0.0.1");
    // The banner's line break does not survive; here the result reads as a single space.
    EXPECT_EQ(options.Banner, "Hello there");  // one line of the profiles file
    EXPECT_EQ(options.IdleTimeout, 300);
    EXPECT_TRUE(options.Anonymous);
    EXPECT_TRUE(options.AllowMultipleLogins);
    EXPECT_TRUE(options.RemoteAdmin);
    EXPECT_EQ(options.AdminLogin, "boss");
    EXPECT_EQ(options.GetAdminPassword(), "n3w");
    EXPECT_EQ(options.AdminPort, 9000);
    EXPECT_EQ(options.MaxConnections, 25);
    EXPECT_EQ(options.ServerName, "Main <Site>");
    // Lines of a message are joined by a bar instead of a line break.
    EXPECT_EQ(options.MsgAnonym, "Anon|welcome");
    EXPECT_EQ(options.MsgAuth, "User|welcome|three");
    EXPECT_EQ(options.Goodbye, "Bye");
    EXPECT_EQ(options.AllowedIps, "127.0.0.*|10.0.0.1-10.0.0.9");
    EXPECT_EQ(options.DisAllowedIps, "10.0.0.5");
    EXPECT_EQ(options.SpeedLimit, 1000);
    EXPECT_EQ(options.BanRetries, 4);
    EXPECT_EQ(options.BanHours, 5);
    EXPECT_EQ(options.KickRetries, 6);
    EXPECT_TRUE(options.BanningOn);
    // KickingOn is cleared because edtKickActive was not posted, which is how an unticked box
    // arrives.
    EXPECT_FALSE(options.KickingOn);
}

TEST(PreferencesForm, BadNumbersFallBackAndAnEmptyPasswordKeepsTheStoredOne) {
    for (const char* bad : {"", "x21", "-1", "70000", "99999999999"}) {
        TFtpOptionsObject options;
        options.SetAdminPassword("kept");
        options.AdminPort = 8880;
        ApplyPreferencesForm(FormFields(Body({{"edtAdminLogin", "admin"},
                                              {"edtAdminPass", ""},
                                              {"edtPort", bad},
                                              {"edtAdminPort", bad},
                                              {"edtTimeout", bad},
                                              {"edtMaxUsers", bad},
                                              {"edtSpeedLimit", bad},
                                              {"edtBanRetries", bad},
                                              {"edtBanHours", bad},
                                              {"edtKickRetries", bad}})),
                             options);
        EXPECT_EQ(options.GetAdminPassword(), "kept");
        // Bad ports fall back as follows. The FTP port becomes 21, and the admin port keeps its
        // stored 8880. 70000 is refused for both because it is above 65535, yet the counts below
        // take it.
        EXPECT_EQ(options.Port, 21) << bad;
        EXPECT_EQ(options.AdminPort, 8880) << bad;
        const bool fitsACount = std::string(bad) == "70000";
        // Bad counts fall back as follows: timeout 900, retries 10, ban hours 24, and 0 for
        // maximum users and speed limit.
        EXPECT_EQ(options.IdleTimeout, fitsACount ? 70000 : 900) << bad;
        EXPECT_EQ(options.MaxConnections, fitsACount ? 70000 : 0) << bad;
        EXPECT_EQ(options.SpeedLimit, fitsACount ? 70000 : 0) << bad;
        EXPECT_EQ(options.BanRetries, fitsACount ? 70000 : 10) << bad;
        EXPECT_EQ(options.BanHours, fitsACount ? 70000 : 24) << bad;
        EXPECT_EQ(options.KickRetries, fitsACount ? 70000 : 10) << bad;
    }
}

TEST(PreferencesForm, AnEmptyAdministratorLoginIsRefused) {
    TFtpOptionsObject options;
    options.AdminLogin = "admin";
    options.Port = 2121;
    // A login holding only a line break counts as empty.
    for (const char* login : {"", "\r\n"}) {
        EXPECT_EQ(Refusal([&] { ApplyPreferencesForm(FormFields(Body({{"edtAdminLogin", login}, {"edtPort", "21"}})), options); }),
                  "The administrator login may not be empty.");
        EXPECT_EQ(options.AdminLogin, "admin");
        // The port stays at 2121, so the refusal is made before any option of the form is
        // assigned.
        EXPECT_EQ(options.Port, 2121);  // nothing was taken from the refused form
    }
}

TEST(StatisticsForm, DatesReportTypeAndReports) {
    // The report type is matched ignoring case, and '+' in the file name decodes to a space.
    // cbxPlain was not posted, so Plain is false.
    const TransferStatisticsRequest request = ReadStatisticsForm(FormFields(
        "StartMonth=3&StartDay=1&StartYear=2024&EndMonth=4&EndDay=10&EndYear=2024&edtUser=ann&edtFilename=a+b.txt&"
        "ReportType=ToTaLs&cbxUser=on&cbxFile=on"));
    EXPECT_EQ(request.From, QDate(2024, 3, 1));
    EXPECT_EQ(request.To, QDate(2024, 4, 10));
    EXPECT_TRUE(request.TotalsOnly);
    EXPECT_EQ(request.User, "ann");
    EXPECT_EQ(request.FileName, "a b.txt");
    EXPECT_FALSE(request.Plain);
    EXPECT_TRUE(request.ByUser);
    EXPECT_TRUE(request.ByFile);
    // Any report type other than totals gives a detail report.
    EXPECT_FALSE(ReadStatisticsForm(FormFields("StartMonth=3&StartDay=1&StartYear=2024&EndMonth=3&EndDay=1&"
                                               "EndYear=2024&ReportType=details"))
                     .TotalsOnly);

    // A missing field is refused as "not a number" just like a non-numeric one. Dates are named
    // without padding, for example "2024-2-30", and year 0 does not exist.
    struct Case {
        const char* body;
        const char* refusal;
    } cases[] = {
        {"StartMonth=3&StartDay=x&StartYear=2024&EndMonth=3&EndDay=1&EndYear=2024", "\"StartDay\" is not a number."},
        {"StartMonth=3&StartDay=1&StartYear=2024&EndMonth=3&EndDay=1", "\"EndYear\" is not a number."},
        {"StartMonth=2&StartDay=30&StartYear=2024&EndMonth=3&EndDay=1&EndYear=2024",
         "The start date 2024-2-30 does not exist."},
        {"StartMonth=1&StartDay=1&StartYear=0&EndMonth=3&EndDay=1&EndYear=2024", "The start date 0-1-1 does not exist."},
        {"StartMonth=1&StartDay=1&StartYear=2024&EndMonth=13&EndDay=1&EndYear=2024",
         "The end date 2024-13-1 does not exist."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Refusal([&] { ReadStatisticsForm(FormFields(c.body)); }), c.refusal) << c.body;
}

TEST(UserForm, EveryProfileList) {
    EXPECT_EQ(AllProfilesList(1), "1");
    EXPECT_EQ(AllProfilesList(3), "1,2,3");
    // Asking for zero profiles still gives "1", so the list is never empty.
    EXPECT_EQ(AllProfilesList(0), "1");
}

}  // namespace
}  // namespace parvex
