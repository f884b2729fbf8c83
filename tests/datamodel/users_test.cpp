/*
 * Tests the user file, in which each account is one line of 24 bar-separated fields. Each line is
 * enciphered with the data key, stored as upper-case hex and followed by CR LF. Accounts come from
 * the Installation fixture's Account helper, are written with AppendUserRecord or AddUserRecord,
 * and are read back through FindUserRecord, ReadUserLines and TUserProfile::ParseRecord. The
 * writers refuse values that would shift fields, and when they refuse or throw they leave the file
 * byte for byte as it was. Further tests cover a writer killed midway, unreadable lines, and the
 * migrations that markers in the profile list guard.
 */
#include "datamodel/cipher.h"
#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "datamodel/users.h"
#include "installation.h"

#include <gtest/gtest.h>

#include <csignal>
#include <tuple>
#include <vector>
#include <sys/resource.h>

using namespace parvex;
using parvex::test::Account;

namespace {

using UserRecord = test::Installation;
using UserFile = test::Installation;
using UserConversions = test::Installation;

// A plain record with the given fields set (by number) and the rest empty.
std::string Record(std::initializer_list<std::pair<int, std::string>> fields) {
    // A stored record has 24 fields, so the field numbers given must lie in 1 to 24. For example,
    // field 13 stands after the twelfth bar.
    std::vector<std::string> values(24);
    for (const auto& [n, value] : fields) values[size_t(n - 1)] = value;
    std::string record = values[0];
    for (size_t i = 1; i < values.size(); ++i) record += "|" + values[i];
    return record;
}

// ParseRecord takes the stored form, so the plain record is enciphered with the data key first.
TUserProfile Parsed(const std::string& record) {
    TUserProfile account;
    account.ParseRecord(EncryptToHex(record, DataKey()));
    return account;
}

// Returns the login names in file order, taken from field 1 of each deciphered line.
std::vector<std::string> StoredNames() {
    std::vector<std::string> names;
    for (const auto& line : ReadUserLines()) names.push_back(GetField(DecryptFromHex(line, DataKey()), 1, '|'));
    return names;
}

// The file-size limit kills the writer with SIGXFSZ in the middle of writing
// the new content.
void UpdateWithFileSizeLimit(rlim_t bytes) {
    // SIGXFSZ's default action ends the process. With the limit set, a write past it raises that
    // signal, which is what the death test expects. _Exit is reached only if the update finishes,
    // and the child then exits with 0, which fails the test.
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    UpdateUserRecord("bob", Account("bob", "changed password"));
    std::_Exit(0);
}

}  // namespace

TEST_F(UserRecord, StoredLineOfANewAccount) {
    TUserProfile bob = Account("bob", "s3cret");
    bob.Date1 = QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30));
    bob.Date2 = QDateTime(QDate(1899, 12, 30), QTime(0, 0));
    bob.HomeDir = "%%basedir%%/bob";
    bob.FullName = "Bob Smith";
    bob.Phone = "555-1234";
    bob.Address = "1 Main St\r\nSpringfield";
    bob.ServerList = "1,3";
    bob.Quota = 50;
    bob.Greeting = "Hi|there";
    bob.Email = "bob@example.org";
    bob.Groups = "staff;ops";
    bob.MultipleLogins = true;
    bob.AddAlias("/srv/music", "music", "r--", false);
    bob.MaxClientConnections = 2;
    AppendUserRecord(bob);

    const auto lines = ReadUserLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // Here field 4 is written as a date only, the address's CR LF and the greeting's bar are each
    // stored as 0xFA, field 23 holds the alias as folder*name*0*rights, and field 24, the last,
    // holds the connection limit.
    EXPECT_EQ(DecryptFromHex(lines[0], DataKey()),
              "bob|s3cret|2024-03-01 10:20:30|1899-12-30|%%basedir%%/bob||Bob Smith|555-1234||"
              "1 Main St\xFASpringfield|1,3|0|0000011100|50|Hi\xFAthere||0|bob@example.org|staff;ops|1|0|0|"
              "/srv/music*music*0*r--|2");
    // The file holds that one line followed by CR LF.
    EXPECT_EQ(ReadText(UsersFile()), lines[0] + "\r\n");
}

TEST_F(UserRecord, EveryFieldRoundTrips) {
    TUserProfile a = Account("  alice", "p w|x");
    // Password holds the enciphered form that GetPassword deciphers, so assigning it here replaces
    // the 'p w|x' given to Account.
    a.Password = EncryptToHex("pass word", DataKey());
    a.Date1 = QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58));
    a.Date2 = QDateTime(QDate(2020, 2, 29), QTime(0, 0));
    a.HomeDir = "/home/alice";
    a.Field6 = "six";
    a.FullName = "Alice A.";
    a.Phone = "1";
    a.Fax = "2";
    a.Address = "line1\r\nline2\rline3";
    a.Email = "a@b.c";
    a.Greeting = "hello\r\nworld|again";
    a.Goodbye = "bye";
    a.ServerList = "2";
    a.MultipleLogins = true;
    a.MaxClientConnections = 0;
    a.Blocked = true;
    a.Hidden = true;
    a.System = true;
    a.SetPermissionString("1010101011");
    a.Quota = 0;
    a.SpeedLimit = 4096;
    a.Groups = "g1;g2";
    a.AddAlias("/data/one", "one", "rwd", false);
    a.AddAlias("/data/file.txt", "file", "r-d", true);
    a.AddAlias("/data/three", "three", "-w-", false);

    TUserProfile b;
    b.ParseRecord(a.StoredLine());
    EXPECT_EQ(b.UserName, "alice");  // trimmed
    EXPECT_EQ(b.GetPassword(), "pass word");
    EXPECT_EQ(b.Date1, a.Date1);
    EXPECT_EQ(b.Date2, a.Date2);
    EXPECT_EQ(b.Address, "line1\rline2\rline3");  // line feeds are gone
    EXPECT_EQ(b.Greeting, "hello|world|again");
    EXPECT_EQ(b.PermissionString(), "1010101011");
    // Pointers to members let one loop compare every plain text field.
    for (std::string TUserProfile::*text : {&TUserProfile::HomeDir, &TUserProfile::Field6, &TUserProfile::FullName, &TUserProfile::Phone,
                       &TUserProfile::Fax, &TUserProfile::Email, &TUserProfile::Goodbye, &TUserProfile::ServerList,
                       &TUserProfile::Groups})
        EXPECT_EQ(b.*text, a.*text);
    EXPECT_EQ(std::tie(b.MultipleLogins, b.Blocked, b.Hidden, b.System), std::tie(a.MultipleLogins, a.Blocked, a.Hidden, a.System));
    EXPECT_EQ(std::tie(b.MaxClientConnections, b.Quota, b.SpeedLimit), std::tie(a.MaxClientConnections, a.Quota, a.SpeedLimit));
    // Aliases are joined with '?' and their parts with '*', and the third part is 1 for an alias
    // that is a file.
    EXPECT_EQ(b.AliasesString(), "/data/one*one*0*rwd?/data/file.txt*file*1*r-d?/data/three*three*0*-w-");
    EXPECT_FALSE(b.IsNtUser);
}

TEST_F(UserRecord, FieldDefaultsWhenReading) {
    // Field 13 holds the permission flags, 14 the quota and 23 the aliases. The spaces around
    // every part of the alias text are trimmed when it is read.
    const TUserProfile twoRights = Parsed(Record({{1, "u"}, {13, "11"}, {14, "lots"}, {23, " /srv/a * A * 0 * r-d ? "}}));
    EXPECT_EQ(twoRights.PermissionString(), "1100000000");  // filled up with "0"
    EXPECT_EQ(twoRights.Quota, 100);                        // not a number
    EXPECT_EQ(twoRights.MaxClientConnections, 10);          // empty
    EXPECT_EQ(twoRights.Groups, "_manual");                 // empty
    ASSERT_EQ(twoRights.AliasCount(), 1);
    const TAliasObject& alias = twoRights.GetAlias(0);
    EXPECT_EQ(alias.LinkedTo, "/srv/a");
    EXPECT_EQ(alias.AliasName, "A");
    EXPECT_TRUE(alias.CanRead && alias.CanDelete && !alias.CanWrite && !alias.IsFile);

    // A date that cannot be read falls back to 1899-12-30, and a speed limit that is not a number
    // falls back to 0.
    const TUserProfile defaults = Parsed(Record({{1, "u"}, {3, "yesterday"}, {17, "fast"}}));
    EXPECT_EQ(defaults.PermissionString(), "0000011100");
    EXPECT_EQ(defaults.Date1, QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    EXPECT_EQ(defaults.SpeedLimit, 0);
    EXPECT_EQ(defaults.AliasCount(), 0);

    // A stored 0xFA becomes CR in the address and '|' in the greeting, and the greeting's
    // surrounding spaces are trimmed.
    const TUserProfile lines = Parsed(Record({{1, "u"}, {10, "a\xFA" "b"}, {15, " one\xFAtwo "}}));
    EXPECT_EQ(lines.Address, "a\rb");
    EXPECT_EQ(lines.Greeting, "one|two");
}

// Each case spoils one value so that the stored line would gain or lose a field. Both adding and
// replacing must throw before anything is written.
TEST_F(UserRecord, WriterRefusesValuesThatShiftFields) {
    AppendUserRecord(Account("keep"));
    const std::string before = ReadText(UsersFile());
    // The bar splits fields, '*' splits the parts of an alias, '?' splits aliases, and CR, LF and
    // 0xFA stand for line breaks in storage.
    const std::vector<std::pair<const char*, std::function<void(TUserProfile&)>>> cases = {
        {"bar in name", [](TUserProfile& a) { a.UserName = "a|b"; }},
        {"line feed in password", [](TUserProfile& a) { a.SetPassword("x\ny"); }},
        {"bar in password", [](TUserProfile& a) { a.SetPassword("x|y"); }},
        {"0xFA in full name", [](TUserProfile& a) { a.FullName = "x\xFA"; }},
        {"CR in home folder", [](TUserProfile& a) { a.HomeDir = "/x\r"; }},
        {"bar in address", [](TUserProfile& a) { a.Address = "a|b"; }},
        {"0xFA in greeting", [](TUserProfile& a) { a.Greeting = "\xFA"; }},
        {"? in a virtual folder", [](TUserProfile& a) { a.AddAlias("/srv/a?b", "n", "r--", false); }},
        {"* in a virtual name", [](TUserProfile& a) { a.AddAlias("/srv/a", "n*", "r--", false); }},
        {"bar in a virtual name", [](TUserProfile& a) { a.AddAlias("/srv/a", "n|m", "r--", false); }},
    };
    for (const auto& [what, spoil] : cases) {
        TUserProfile account = Account("new");
        spoil(account);
        EXPECT_THROW(AppendUserRecord(account), Exception) << what;
        EXPECT_THROW(UpdateUserRecord("keep", account), Exception) << what;
    }
    EXPECT_EQ(ReadText(UsersFile()), before);
}

// A name of 30 characters and a password of 50 are accepted, but one more character in either
// makes the writer throw with a message about what a login can send.
TEST_F(UserRecord, WriterRefusesNamesAndPasswordsNoLoginCanSend) {
    AppendUserRecord(Account("keep"));
    const std::string before = ReadText(UsersFile());
    const std::string name30(30, 'n');
    const std::string password50(50, 'p');
    for (const auto& [name, password, accepted] : std::vector<std::tuple<std::string, std::string, bool>>{
             {name30, password50, true},
             {name30 + "x", "pw", false},
             {"ok", password50 + "x", false},
         }) {
        TUserProfile account = Account(name, password);
        if (accepted) {
            // BuildRecord alone is enough to show the value is accepted; the account itself is
            // stored after the loop.
            EXPECT_NO_THROW(account.BuildRecord());
            continue;
        }
        try {
            AppendUserRecord(account);
            ADD_FAILURE() << name << " / " << password << " was stored";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find("that a login can send"), std::string::npos) << e.what();
        }
        EXPECT_THROW(UpdateUserRecord("keep", account), Exception) << name;
    }
    EXPECT_EQ(ReadText(UsersFile()), before);
    AppendUserRecord(Account(name30, password50));
    EXPECT_NE(FindUserRecord(name30), "");
}

TEST_F(UserFile, AddFindChangeRemove) {
    // Before any write the file does not exist, and a search then gives an empty text instead of
    // throwing.
    EXPECT_EQ(FindUserRecord("ann"), "");  // no file yet
    for (const char* name : {"ann", "Bob", "carl"}) AppendUserRecord(Account(name));
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"ann", "Bob", "carl"}));

    const std::string bobLine = FindUserRecord("Bob");
    // FindUserRecord returns the stored line, still enciphered, exactly as StoredLine builds it.
    EXPECT_EQ(bobLine, Account("Bob").StoredLine());
    EXPECT_EQ(FindUserRecord("bob"), "");  // letter case counts
    EXPECT_EQ(FindUserRecord(""), "");

    TUserProfile renamed = Account("robert", "new pw");
    // Replaces Bob's line with the new account, name included, and keeps its place between ann and
    // carl.
    UpdateUserRecord("Bob", renamed);
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"ann", "robert", "carl"}));
    TUserProfile found;
    found.ParseRecord(FindUserRecord("robert"));
    EXPECT_EQ(found.GetPassword(), "new pw");

    const std::string before = ReadText(UsersFile());
    EXPECT_THROW(UpdateUserRecord("nobody", Account("x")), Exception);  // reported, not silent
    EXPECT_FALSE(DeleteUserRecord("nobody"));
    // An account flagged IsNtUser is written by neither the append nor the update below.
    TUserProfile osAccount = Account("os-user");
    osAccount.IsNtUser = true;
    AppendUserRecord(osAccount);
    UpdateUserRecord("ann", osAccount);
    EXPECT_EQ(ReadText(UsersFile()), before);

    // Delete reports whether a line was removed; the unknown name above gave false.
    EXPECT_TRUE(DeleteUserRecord("ann"));
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"robert", "carl"}));
}

// AddUserRecord compares the new name with every readable stored name, ignoring letter case. On a
// match it throws, naming the login it was given.
TEST_F(UserFile, AddingRefusesALoginThatExistsInAnyLetterCase) {
    AddUserRecord(Account("ann"));
    const std::string before = ReadText(UsersFile());
    for (const char* name : {"ann", "ANN"}) {
        try {
            AddUserRecord(Account(name, "other"));
            ADD_FAILURE() << name << " was added";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), "User \"" + std::string(name) + "\" already exists.");
        }
        EXPECT_EQ(ReadText(UsersFile()), before) << name;
    }
    // An unreadable line hides no name and is kept.
    WriteText(UsersFile(), before + "NOT HEX\r\n");
    AddUserRecord(Account("bob"));
    // The new line goes after the unreadable one, which stays in place.
    EXPECT_EQ(ReadUserLines(), (std::vector<std::string>{Account("ann").StoredLine(), "NOT HEX", Account("bob").StoredLine()}));
    TUserProfile tooLong = Account(std::string(31, 'x'));
    // The length limit on names applies to adding as well.
    EXPECT_THROW(AddUserRecord(tooLong), Exception);
}

TEST_F(UserFile, AnEditChangesOnlyWhatItSetsOnTheStoredAccount) {
    TUserProfile dora = Account("dora", "old pw");
    dora.Groups = "staff;ops";
    dora.Date1 = QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30));
    dora.Field6 = "kept";
    dora.MaxClientConnections = 3;
    dora.AddAlias("/srv/music", "music", "r--", false);
    AppendUserRecord(Account("ann"));
    AppendUserRecord(dora);
    const std::string annLine = FindUserRecord("ann");

    // The edit receives the stored account, not the one built above. Every field it does not set,
    // and ann's line, keep their stored values.
    EditUserRecord("dora", [](TUserProfile& account) {
        EXPECT_EQ(account.Groups, "staff;ops");  // the stored account, read under the lock
        account.FullName = "Dora Explorer";
    });
    TUserProfile expected = dora;
    expected.FullName = "Dora Explorer";
    EXPECT_EQ(FindUserRecord("dora"), expected.StoredLine());
    EXPECT_EQ(FindUserRecord("ann"), annLine);

    // Nothing to change, a refused value, an unknown name, an edit that
    // throws: the file stays byte for byte.
    const std::string before = ReadText(UsersFile());
    EditUserRecord("dora", [](TUserProfile&) {});
    EXPECT_EQ(ReadText(UsersFile()), before);
    EXPECT_THROW(EditUserRecord("dora", [](TUserProfile& account) { account.Phone = "1|2"; }), Exception);
    // The name is looked up with its letter case, so 'Dora' is unknown and throws.
    EXPECT_THROW(EditUserRecord("Dora", [](TUserProfile& account) { account.Phone = "1"; }), Exception);
    EXPECT_THROW(EditUserRecord("dora", [](TUserProfile&) { throw Exception("refused"); }), Exception);
    EXPECT_EQ(ReadText(UsersFile()), before);
}

TEST_F(UserFile, PasswordChangeRewritesOnlyThePasswordOfTheStoredLine) {
    TUserProfile dora = Account("dora", "old pw");
    dora.Groups = "staff";
    dora.SetPermissionString("0000111100");
    dora.AddAlias("/srv/music", "music", "r--", false);
    AppendUserRecord(Account("ann"));
    AppendUserRecord(dora);
    const std::string annLine = FindUserRecord("ann");

    const std::string before = ReadText(UsersFile());
    // The old password must match in full. A wrong password or an unknown name comes back as a
    // result rather than an exception, while a new password that cannot be stored throws.
    EXPECT_EQ(ChangeUserPassword("dora", "wrong", "new pw"), PasswordChange::WrongPassword);
    EXPECT_EQ(ChangeUserPassword("dora", "old p", "new pw"), PasswordChange::WrongPassword);  // a prefix is no match
    EXPECT_EQ(ChangeUserPassword("Dora", "old pw", "new pw"), PasswordChange::NoAccount);    // letter case counts
    EXPECT_THROW(ChangeUserPassword("dora", "old pw", "bad|pw"), Exception);  // would shift the fields
    // Longer than PASS takes: no login could use it.
    EXPECT_THROW(ChangeUserPassword("dora", "old pw", std::string(kMaxPasswordLength + 1, 'p')), Exception);
    EXPECT_EQ(ReadText(UsersFile()), before);

    EXPECT_EQ(ChangeUserPassword("dora", "old pw", "new pw"), PasswordChange::Changed);
    TUserProfile expected = dora;
    expected.SetPassword("new pw");
    EXPECT_EQ(FindUserRecord("dora"), expected.StoredLine());
    EXPECT_EQ(FindUserRecord("ann"), annLine);
    // After the change the old password no longer matches.
    EXPECT_EQ(ChangeUserPassword("dora", "old pw", "again"), PasswordChange::WrongPassword);
}

TEST_F(UserFile, UnreadableLineIsSkippedAndKept) {
    AppendUserRecord(Account("first"));
    const std::string garbage = "NOT HEX AT ALL|x";
    // A line that cannot be deciphered, followed by an empty line, is placed between the two
    // accounts.
    WriteText(UsersFile(), ReadText(UsersFile()) + garbage + "\r\n\r\n");
    AppendUserRecord(Account("last"));

    EXPECT_NE(FindUserRecord("last"), "");
    EXPECT_TRUE(DeleteUserRecord("first"));
    UpdateUserRecord("last", Account("final"));
    // The unreadable line is still listed in place, before the renamed account, and no empty line
    // appears in the list.
    EXPECT_EQ(ReadUserLines(), (std::vector<std::string>{garbage, Account("final").StoredLine()}));
}

// RemoveServerFromUsers(2) drops profile 2 from each list, moves higher numbers down by one, trims
// spaces and drops empty entries. For example, '2,,4' becomes '3'.
TEST_F(UserFile, RemoveServerFromUsers) {
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"1,2,3", "1,2"}, {"2", "0"},  // limited to the removed profile: no profile, not every one
        {"", ""},         {"3, 5", "2,4"}, {"1", "1"}, {"2,,4", "3"}, {"0", "0"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TUserProfile account = Account("u" + std::to_string(i));
        account.ServerList = cases[i].before;
        AppendUserRecord(account);
    }
    RemoveServerFromUsers(2);
    for (size_t i = 0; i < std::size(cases); ++i) {
        TUserProfile account;
        account.ParseRecord(FindUserRecord("u" + std::to_string(i)));
        EXPECT_EQ(account.ServerList, cases[i].after) << cases[i].before;
    }

    TUserProfile odd = Account("odd");
    odd.ServerList = "1,two";
    AppendUserRecord(odd);
    const std::string before = ReadText(UsersFile());
    // A list entry that is not a number stops the whole run with an exception before any line is
    // written.
    EXPECT_THROW(RemoveServerFromUsers(1), Exception);
    EXPECT_EQ(ReadText(UsersFile()), before);  // nothing written
}

TEST_F(UserFile, AWriterKilledMidwayLeavesTheOldFile) {
    for (const char* name : {"ann", "bob", "carl", "dora"}) AppendUserRecord(Account(name));
    const std::string before = ReadText(UsersFile());
    // The limit of 200 bytes lies below the more than 400 the file holds, so the rewrite dies
    // partway through.
    ASSERT_GT(before.size(), 400u);

    GTEST_FLAG_SET(death_test_style, "fast");  // the child must work on this test's files
    // The child sets the limit, tries the update and must be killed by SIGXFSZ; the empty pattern
    // accepts any output.
    EXPECT_EXIT(UpdateWithFileSizeLimit(200), ::testing::KilledBySignal(SIGXFSZ), "");

    EXPECT_EQ(ReadText(UsersFile()), before);
    // The rewrite goes to .Users.dat.tmp, which is why Users.dat itself stayed intact.
    EXPECT_TRUE(std::filesystem::exists(Path("inst/Data/.Users.dat.tmp")));  // the writer died midway
    // The next rewrite uses the same temporary name, and the file is gone once it finishes.
    UpdateUserRecord("bob", Account("bob", "changed password"));  // the next writer is not hindered
    TUserProfile bob;
    bob.ParseRecord(FindUserRecord("bob"));
    EXPECT_EQ(bob.GetPassword(), "changed password");
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"ann", "bob", "carl", "dora"}));
    EXPECT_FALSE(std::filesystem::exists(Path("inst/Data/.Users.dat.tmp")));
}

TEST_F(UserConversions, PlainUserFileIsEncipheredOnce) {
    const std::string plain = Record({{1, "ann"}, {2, "pw1"}}) + "\r\n" + Record({{1, "bob"}, {2, "pw2"}}) + "\r\n";
    WriteText(UsersFile(), plain);

    MigrateUsersFile();
    const std::string converted = ReadText(UsersFile());
    EXPECT_EQ(ReadUserLines(), (std::vector<std::string>{EncryptToHex(Record({{1, "ann"}, {2, "pw1"}}), DataKey()),
                                                          EncryptToHex(Record({{1, "bob"}, {2, "pw2"}}), DataKey())}));
    EXPECT_EQ(ReadText(Path("inst/Data/Users.4800.bak")), plain);
    EXPECT_TRUE(IniFile(ProfilesFile()).ReadBool("Global", "4.8.0.0-USR", false));

    // With the marker set, a second run changes nothing.
    MigrateUsersFile();
    EXPECT_EQ(ReadText(UsersFile()), converted);

    // A run that wrote its data but ended before setting its marker is not
    // repeated on the converted lines, and the original backup is kept.
    IniFile(ProfilesFile()).DeleteKey("Global", "4.8.0.0-USR");
    // Without the marker the run looks at the lines again, but it does not encipher those already
    // enciphered, and it leaves the backup of the plain file as it was.
    MigrateUsersFile();
    EXPECT_EQ(ReadText(UsersFile()), converted);
    EXPECT_EQ(ReadText(Path("inst/Data/Users.4800.bak")), plain);
    TUserProfile bob;
    bob.ParseRecord(FindUserRecord("bob"));
    EXPECT_EQ(bob.GetPassword(), "pw2");
}

TEST_F(UserConversions, UnknownServerFolderIsAnError) {
    // A profile list without the server folder makes both the migration and a lookup throw, and
    // nothing is created relative to the current folder.
    WriteText(ProfilesFile(), "[GeneralRegistry]\r\n");
    EXPECT_THROW(MigrateUsersFile(), Exception);
    EXPECT_THROW(FindUserRecord("ann"), Exception);
    EXPECT_FALSE(std::filesystem::exists("Data"));  // nothing in the current folder
}

TEST_F(UserConversions, MissingUserFileIsCreated) {
    std::filesystem::remove_all(Path("inst/Data"));
    // With the Data folder gone, the migration creates an empty user file and still sets its
    // marker.
    MigrateUsersFile();
    EXPECT_EQ(ReadText(UsersFile()), "");
    EXPECT_TRUE(IniFile(ProfilesFile()).ReadBool("Global", "4.8.0.0-USR", false));
}

TEST_F(UserConversions, EmptyProfileListsAreFilledOnce) {
    // With three profiles, an account whose list is empty is given every profile, 1,2,3, while a
    // list already set is kept.
    IniFile(ProfilesFile()).WriteInteger("General", "NumServers", 3);
    TUserProfile open = Account("open");
    TUserProfile limited = Account("limited");
    limited.ServerList = "2";
    AppendUserRecord(open);
    AppendUserRecord(limited);
    const std::string original = ReadText(UsersFile());

    MigrateUserServerLists("4700");  // only this one version converts
    EXPECT_EQ(ReadText(UsersFile()), original);

    MigrateUserServerLists("4800");
    TUserProfile filled;
    filled.ParseRecord(FindUserRecord("open"));
    EXPECT_EQ(filled.ServerList, "1,2,3");
    filled.ParseRecord(FindUserRecord("limited"));
    EXPECT_EQ(filled.ServerList, "2");
    // The file as it was before the filling is kept as Users.4800-Prof.bak, and later runs leave
    // that backup alone.
    EXPECT_EQ(ReadText(Path("inst/Data/Users.4800-Prof.bak")), original);
    const std::string converted = ReadText(UsersFile());

    // Run again: nothing changes, also without the marker.
    MigrateUserServerLists("4800");
    EXPECT_EQ(ReadText(UsersFile()), converted);
    IniFile(ProfilesFile()).DeleteKey("Global", "4.8.0.0-PROF");
    MigrateUserServerLists("4800");
    EXPECT_EQ(ReadText(UsersFile()), converted);
    EXPECT_EQ(ReadText(Path("inst/Data/Users.4800-Prof.bak")), original);
}

TEST_F(UserFile, GroupsAreRenamedAndRemovedInEveryAccountThatNamesThem) {
    const std::pair<const char*, const char*> accounts[] = {
        {"ann", "Staff;Web"}, {"bob", "staff"}, {"cy", "Web"}, {"dee", "Staffing;Web;STAFF"}};
    for (const auto& [name, groups] : accounts) {
        TUserProfile account = Account(name);
        account.Groups = groups;
        AppendUserRecord(account);
    }
    const auto groupsOf = [](const char* name) {
        TUserProfile account;
        account.ParseRecord(FindUserRecord(name));
        return account.Groups;
    };
    // ann, bob and dee name the group, so the count is 3. Staffing does not count, and neither a
    // prefix such as Staf nor an empty name matches anyone.
    EXPECT_EQ(CountGroupMembers("STAFF"), 3);
    EXPECT_EQ(CountGroupMembers("Staf"), 0);
    EXPECT_EQ(CountGroupMembers(""), 0);

    // Renamed in any letter case; a name that then occurs twice is kept once.
    EXPECT_EQ(ReplaceGroupInUsers("Staff", "Team"), 3);
    EXPECT_EQ(groupsOf("ann"), "Team;Web");
    EXPECT_EQ(groupsOf("bob"), "Team");
    EXPECT_EQ(groupsOf("cy"), "Web");
    // dee's STAFF becomes Team in its own position, and Staffing is untouched.
    EXPECT_EQ(groupsOf("dee"), "Staffing;Web;Team");

    // Removed: an account left without a group belongs to "_Anonymous".
    EXPECT_EQ(ReplaceGroupInUsers("team", ""), 3);
    EXPECT_EQ(groupsOf("ann"), "Web");
    // bob's only group was removed, so bob falls back to _Anonymous.
    EXPECT_EQ(groupsOf("bob"), "_Anonymous");
    EXPECT_EQ(groupsOf("dee"), "Staffing;Web");
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"ann", "bob", "cy", "dee"}));

    // A name a record cannot hold changes nothing.
    const std::string before = ReadText(UsersFile());
    // A new name containing a bar is refused before any account is rewritten.
    EXPECT_THROW(ReplaceGroupInUsers("Web", "a|b"), Exception);
    EXPECT_EQ(ReadText(UsersFile()), before);
    // A group that no account names changes nothing and reports 0.
    EXPECT_EQ(ReplaceGroupInUsers("Nobody", "x"), 0);
}
