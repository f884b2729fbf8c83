// Import of the accounts of a version 3.x user file.
#include "config/importer.h"
#include "datamodel/helpers.h"
#include "support/utilityinstallation.h"

namespace parvex {
namespace {

using test::UtilityInstallation;

// One line of the older file from its fields (1-based, 0xB7 between them).
std::string OldLine(const std::vector<std::string>& fields) {
    std::string line;
    // Puts a separator before every field but the first, so there is none at the end.
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\xB7" : "") + fields[i];
    return line;
}

// Builds an eleven-field old record. Rights land in field 8, flags in field 9 and the quota in
// field 11. The login, a phone number and a home directory derived from the login fill the other
// fields.
std::string OldRecord(const std::string& login, const std::string& password, const std::string& rights = "",
                      const std::string& flags = "", const std::string& quota = "") {
    return OldLine({login, ScrambleOldPassword(password), "unused", "Full " + login, "555-0100", "Street 1",
                    "/home/" + login, rights, flags, "unused", quota});
}

TEST(OldUserFile, RightsAndFlagsMapByPosition) {
    struct Case {
        std::string rights, flags;
        std::string permissions;  // zip unzip copy exec chpass read write mkd dele rmd
    };
    // Rights count only when a letter is at its expected place. A 'w' at 2 gives mkd, an 'r' at 7
    // read, a 'w' at 8 write, and a 'd' at 11 sets the last two. Flags run from position 2: copy,
    // zip, unzip, and then execute and change password at 10 and 11.
    const Case cases[] = {
        {"-w----rw--d", "", "0000011111"},
        {"", "", "0000000000"},
        {"-w", "", "0000000100"},           // padded with blanks: nothing beyond
        {"------r", "", "0000010000"},
        {"-----------d", "", "0000000000"},  // 'd' at 12, not 11
        {"rwrwrwrwrwr", "", "0000011100"},   // only the letters at their places count
        {"", "1", "0000000000"},             // position 1 is not used
        {"", "01100000011", "1011100000"},   // copy, zip, execute, change password
        {"", "0100000000", "0010000000"},    // short: zeros appended; copy only
        {"", "00010000000", "0100000000"},   // unzip
        {"", "00000000010", "0001000000"},   // execute
        {"", "00000000001", "0000100000"},   // change password
        {"", "0110", "1010000000"},          // copy and zip
    };
    for (const Case& c : cases) {
        // Every case uses the same login and password, so only the rights and flags vary.
        const auto parsed = ParseOldUserLine(OldRecord("user", "pw", c.rights, c.flags));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->account.PermissionString(), c.permissions) << "rights \"" << c.rights << "\" flags \""
                                                                     << c.flags << "\"";
    }
}

TEST(OldUserFile, FieldsBecomeTheAccount) {
    // The login and home directory have blanks around them, and a twelfth field "beyond" follows.
    // The checks below show the blanks trimmed and the extra field ignored.
    const std::string line = OldLine({"  jane ", ScrambleOldPassword("S3cret-pw"), "x", "Jane Do\xE9", "555",
                                      "Line 1\xFB\xFCLine 2\xFD", " /home/jane ", "", "", "x", "12", "beyond"});
    const auto parsed = ParseOldUserLine(line);
    ASSERT_TRUE(parsed.has_value());
    const TUserProfile& account = parsed->account;
    EXPECT_EQ(parsed->refusal, "");
    EXPECT_EQ(account.UserName, "jane");
    EXPECT_EQ(account.GetPassword(), "S3cret-pw");
    EXPECT_EQ(account.FullName, "Jane Do\xC3\xA9");  // Windows-1252 as UTF-8
    EXPECT_EQ(account.Phone, "555");
    // The address marker bytes become a CRLF line break.
    EXPECT_EQ(account.Address, "Line 1\r\nLine 2\xC3\x9E");
    EXPECT_EQ(account.HomeDir, "/home/jane");
    EXPECT_EQ(account.Quota, 12);
    EXPECT_EQ(account.ServerList, "");  // everything else as a new account has it
    EXPECT_FALSE(account.Blocked);

    // A quota that is not a number is read as 0.
    EXPECT_EQ(ParseOldUserLine(OldRecord("q", "x", "", "", "lots"))->account.Quota, 0);
    // An empty line or a blank login gives no result at all, unlike a refusal, which still returns
    // the parsed account with its reason.
    EXPECT_FALSE(ParseOldUserLine("").has_value());
    EXPECT_FALSE(ParseOldUserLine(OldLine({"   ", "pw"})).has_value());
}

TEST(OldUserFile, UnstorableCharactersNeverReachTheRecord) {
    // A '|' in the login or password cannot be dropped without changing the account, so the line
    // comes back with a refusal instead.
    const auto login = ParseOldUserLine(OldRecord("ev|il", "pw"));
    ASSERT_TRUE(login.has_value());
    EXPECT_NE(login->refusal, "");
    const auto password = ParseOldUserLine(OldRecord("ok", "p|w"));
    EXPECT_NE(password->refusal, "");
    // In the descriptive fields the unstorable characters '|', tab and control characters are
    // dropped, and no refusal is raised. The lone marker byte becomes CR. BuildRecord then accepts
    // the result.
    const auto fields = ParseOldUserLine(OldLine({"ok", "", "", "A|B\x01" "C", "1\t2", "x\xFB" "y|z"}));
    EXPECT_EQ(fields->refusal, "");
    EXPECT_EQ(fields->account.FullName, "ABC");
    EXPECT_EQ(fields->account.Phone, "12");
    EXPECT_EQ(fields->account.Address, "x\ryz");
    EXPECT_NO_THROW(fields->account.BuildRecord());
}

TEST(OldUserFile, ThePasswordTablesAreUndone) {
    const std::string plain = "Zebra-09 xyz!";
    const std::string scrambled = ScrambleOldPassword(plain);
    EXPECT_NE(scrambled, plain);
    // The '-' at index 5 is outside the tables and comes through unchanged.
    EXPECT_EQ(scrambled.substr(5, 1), "-");  // characters outside the tables stand for themselves
    EXPECT_EQ(UnscrambleOldPassword(scrambled), plain);
    // Known pairs fix the mapping of the digit, lower-case and upper-case tables.
    EXPECT_EQ(UnscrambleOldPassword("7392046185"), "0123456789");
    EXPECT_EQ(UnscrambleOldPassword("qwerty"), "abcdef");
    EXPECT_EQ(UnscrambleOldPassword("MNB"), "ABC");
}

class ImportTest : public UtilityInstallation {
protected:
    // Writes the old file into a folder named "old" and imports from that folder. Each reported
    // row is turned into "login | full name | status". The count of imported accounts is handed
    // back through the optional pointer.
    std::vector<std::string> Import(const std::string& content, int* imported = nullptr) {
        WriteText(Path("old/Users.dat"), content);
        std::vector<std::string> rows;
        const int count = ImportOldUsers(QString::fromStdString(Path("old")), [&](const ImportRow& row) {
            rows.push_back((row.login + " | " + row.fullName + " | " + row.status).toStdString());
        });
        if (imported) *imported = count;
        return rows;
    }
};

TEST_F(ImportTest, AddsNewAccountsAndSkipsKnownLogins) {
    TUserProfile alice;
    alice.UserName = "Alice";
    alice.SetPassword("kept");
    alice.FullName = "Alice Original";
    AppendUserRecord(alice);
    // The file mixes CRLF, an empty line and a lone LF, so both line endings are accepted and
    // empty lines are skipped. "alice" meets the stored "Alice" ignoring case. "BOB" meets the bob
    // imported earlier in the same run.
    const std::string file = OldRecord("alice", "new") + "\r\n" + OldRecord("bob", "bobpw", "-w----rw--d") +
                             "\r\n\r\n" + OldRecord("ca|rl", "x") + "\n" + OldRecord("BOB", "again") + "\r\n";
    int imported = 0;
    EXPECT_EQ(Import(file, &imported), (std::vector<std::string>{"alice | Full alice | [Skipped]",
                                                                 "bob | Full bob | [Imported]",
                                                                 "ca|rl | Full carl | [Refused]",
                                                                 "BOB | Full BOB | [Skipped]"}));
    // Only bob counts; skipped and refused lines do not.
    EXPECT_EQ(imported, 1);
    TUserProfile stored;
    stored.ParseRecord(FindUserRecord("Alice"));
    // A skipped login leaves the stored account untouched, its password included.
    EXPECT_EQ(stored.FullName, "Alice Original");
    EXPECT_EQ(stored.GetPassword(), "kept");
    stored.ParseRecord(FindUserRecord("bob"));
    EXPECT_EQ(stored.GetPassword(), "bobpw");
    EXPECT_EQ(stored.PermissionString(), "0000011111");
    // Two records: the one there before and bob.
    EXPECT_EQ(ReadUserLines().size(), 2u);

    // Again: everyone is known now.
    EXPECT_EQ(Import(file, &imported), (std::vector<std::string>{"alice | Full alice | [Skipped]",
                                                                 "bob | Full bob | [Skipped]",
                                                                 "ca|rl | Full carl | [Refused]",
                                                                 "BOB | Full BOB | [Skipped]"}));
    EXPECT_EQ(imported, 0);
}

TEST_F(ImportTest, TheFileNameIsFoundIgnoringCase) {
    // Only the upper-case file name exists, and it is still found.
    WriteText(Path("old/USERS.DAT"), OldRecord("zed", "pw") + "\r\n");
    int rows = 0;
    EXPECT_EQ(ImportOldUsers(QString::fromStdString(Path("old")), [&](const ImportRow&) { ++rows; }), 1);
    EXPECT_EQ(rows, 1);
}

TEST_F(ImportTest, AMissingFileIsReported) {
    try {
        ImportOldUsers(QString::fromStdString(Path("nowhere")), {});
        FAIL() << "imported";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "The User database is not found on the provided location.");
    }
}

TEST_F(ImportTest, AFailureSaysHowManyWereImported) {
    WriteText(Path("old/Users.dat"), OldRecord("one", "pw") + "\r\n" + OldRecord("two", "pw") + "\r\n");
    int calls = 0;
    // The first account goes in; then the file is replaced by a folder.
    try {
        // The callback runs after each account is stored. Replacing the user file by a folder
        // after the first one makes storing the second fail. The message then names the login
        // where importing stopped and gives the count, in the singular for one account.
        ImportOldUsers(QString::fromStdString(Path("old")), [&](const ImportRow&) {
            if (++calls == 1) {
                std::filesystem::remove(UsersFile());
                std::filesystem::create_directories(UsersFile());
            }
        });
        FAIL() << "no failure";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("Importing stopped at \"two\""), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("1 account was imported before."), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace parvex
