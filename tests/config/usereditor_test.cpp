// The Users page without widgets: the exact stored line of a new account,
// copy, remove, the values it refuses, what an account's groups add beside
// its own settings (as the login gets them), the texts of the profile and
// group dialogs, virtual folders, and the administrator-password gate in
// front of a stored password.
#include "config/accountediting.h"
#include "config/usereditor.h"
#include "datamodel/cipher.h"
#include "datamodel/groups.h"
#include "datamodel/logon.h"
#include "support/editorrefusal.h"
#include "support/utilityinstallation.h"

#include <QDir>

namespace parvex {
namespace {

using test::Refusal;
using test::UtilityInstallation;

// Each test starts from a written installation with two server profiles and a group file, and a
// model already prepared over them; test bodies rewrite files through the inherited helpers and
// read stored accounts back with FindUserRecord.
class UserEditorTest : public UtilityInstallation {
protected:
    void SetUp() override {
        UtilityInstallation::SetUp();
        // Written before the model is made and prepared, so the model starts from these profiles
        // and groups; tests that later rewrite the group file call PrepareUsers again before
        // relying on it.
        WriteInstallation("secret");
        model = std::make_unique<UserEditorModel>(questions);
        model->PrepareUsers();
    }

    void WriteInstallation(const std::string& adminPassword) {
        // Profile 1 carries the encrypted administrator password and the DefaultDirectory that
        // BaseFolder later returns; profile 2 has neither, and NumServers=2 gives the profile
        // dialog its two rows.
        WriteProfiles("[General]\r\nNumServers=2\r\n[Global]\r\n4.8.0.0_1=1\r\n4.8.0.0_2=1\r\n"
                      "[FTP_1]\r\nServername=Main site\r\nAddr=127.0.0.1\r\nPort=2121\r\nAdminPassword=" +
                      EncryptToHex(adminPassword, AdminKey()) + "\r\nDefaultDirectory=" + Path("ftp/users") +
                      "\r\n[FTP_2]\r\nServername=Backup\r\nAddr=0.0.0.0\r\nPort=2122\r\n");
        // Staff and Web follow the anonymous group line, and GroupSelectionRows later lists these
        // three names in this order.
        WriteText(DataPath("UserGrps.dat"), std::string(kAnonymousGroupLine) +
                                                "\r\nStaff|0|0|||0000011100|0|0|1|0|0||10\r\n"
                                                "Web|0|1|||0000011100|0|0|1|0|0||10\r\n");
    }

    // The plain record of the stored account of that name.
    static std::string StoredRecord(const std::string& login) {
        const std::string line = FindUserRecord(login);
        return line.empty() ? "<none>" : DecryptFromHex(line, DataKey());
    }

    // What the groups add, by control: the groups named (", "-joined) and
    // the notes.
    std::pair<std::map<QString, QString>, std::map<QString, QString>> Marks() const {
        // Only controls with at least one giving group or a non-empty note get an entry, so an
        // expected map lists just the marked controls and an empty map means the groups add
        // nothing.
        std::map<QString, QString> given, notes;
        for (const auto& [control, mark] : model->SharedByGroups()) {
            // Several groups are joined in the order SharedByGroups gives them, for example "Slow,
            // Makers".
            if (!mark.givenBy.isEmpty()) given[control] = mark.givenBy.join(", ");
            if (!mark.note.isEmpty()) notes[control] = mark.note;
        }
        return {given, notes};
    }

    // A new account with the profiles set, then Edit changes its values.
    QString SaveNew(const QString& login, const std::function<void(FormValues&)>& edit = {}) {
        // The login and profile are set first because an empty profile list is refused on save;
        // Edit runs after them, so it may override either.
        model->NewUser();
        model->Values().SetText("edtLogin", login);
        model->Values().SetText("edtProfiles", "1");
        if (edit) edit(model->Values());
        return model->SaveUser();
    }

    // Made in SetUp; the tests switch its state with NewUser, EditUser or CopyUser rather than
    // making a new model.
    std::unique_ptr<UserEditorModel> model;
};

TEST_F(UserEditorTest, ANewAccountIsStoredExactlySo) {
    model->NewUser();
    EXPECT_EQ(model->Header(), "  New User...");
    FormValues& v = model->Values();
    EXPECT_EQ(v.Text("edtHome"), "%%BaseDir%%/%%User%%");
    EXPECT_EQ(v.Text("cbxGroups"), "_Anonymous");
    EXPECT_EQ(v.Text("edtMaxClientConn"), "10");
    EXPECT_TRUE(v.Checked("cbxCanRmd"));
    EXPECT_FALSE(v.Checked("cbxCanExec"));

    // The login has spaces on both sides, and the save below returns and stores "kim", so the
    // login is trimmed; the password keeps its inner space.
    v.SetText("edtLogin", " kim ");
    v.SetText("edtPassword", "s3 cret");
    v.SetText("edtFullname", "Kim Lee");
    v.SetText("edtPhone", "0113 496 0000");
    v.SetText("edtEmail", "kim@example.org");
    v.SetText("edtAddress", "12 High Street\nLeeds");
    v.SetText("edtProfiles", "1,2");
    v.SetText("cbxGroups", "Staff;Web");
    v.SetChecked("cbxCanZip", true);
    v.SetChecked("cbxHidden", true);
    v.SetText("edtQuota", "250");
    v.SetText("memGreetings", "Hello %%name%%\nWelcome");
    v.SetText("memGoodbye", "Bye");
    v.SetText("edtSpeed", "fast");       // no number: no limit
    v.SetText("edtMaxClientConn", "x");  // no number: 10
    // The rights are given directly here; the folder's stored form ends the record as path, name,
    // folder flag and rights separated by "*".
    AddAlias(model->AliasWork(), {QString::fromStdString(Path("music")), "songs", "r-d", true});
    EXPECT_EQ(model->SaveUser(), "kim");
    EXPECT_FALSE(model->Editing());
    EXPECT_EQ(model->Header(), "");

    // Worked trace of the permission field: cbxCanZip puts 1 in the first place, execution stays
    // 0, and the default rights from read to remove directory fill the last five places, giving
    // "1000011111". Line breaks in the address and greeting are stored as the byte \xFA, the quota
    // as 250, the speed "fast" as 0 and the connection limit "x" as 10.
    EXPECT_EQ(StoredRecord("kim"), "kim|s3 cret|1899-12-30|1899-12-30|%%BaseDir%%/%%User%%||Kim Lee|0113 496 0000||"
                                   "12 High Street\xFALeeds|1,2|0|1000011111|250|Hello %%name%%\xFAWelcome|Bye|0|"
                                   "kim@example.org|Staff;Web|1|1|0|" +
                                       Path("music") + "*songs*0*r-d|10");
    EXPECT_EQ(model->LoadUserList(), QStringList{"kim"});

    // Edited again, every control shows what was stored, and the account's
    // unshown fields stay.
    TUserProfile stored;
    // Date1 and Field6 have no control in the form; setting them straight in the stored record
    // shows that a save from the form keeps the fields it does not display.
    stored.ParseRecord(FindUserRecord("kim"));
    stored.Date1 = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9));
    stored.Field6 = "kept";
    UpdateUserRecord("kim", stored);
    model->EditUser("kim");
    EXPECT_EQ(model->Header(), "  Editing User...");
    EXPECT_EQ(model->Values().Text("edtAddress"), "12 High Street\nLeeds");
    EXPECT_EQ(model->Values().Text("memGreetings"), "Hello %%name%%\nWelcome");
    EXPECT_EQ(model->Values().Text("edtPassword"), "s3 cret");
    // The unparseable speed was stored as 0 and comes back as "0", not as the typed text.
    EXPECT_EQ(model->Values().Text("edtSpeed"), "0");
    // Clearing the phone shows that an empty control overwrites the stored value rather than being
    // skipped.
    model->Values().SetText("edtPhone", "");
    model->SaveUser();
    TUserProfile again;
    again.ParseRecord(FindUserRecord("kim"));
    EXPECT_EQ(again.Date1, stored.Date1);
    EXPECT_EQ(again.Field6, "kept");
    EXPECT_EQ(again.Phone, "");
}

TEST_F(UserEditorTest, CopyMakesANewAccountAndRemoveAsksFirst) {
    SaveNew("kim", [](FormValues& v) {
        v.SetText("edtPassword", "pw");
        v.SetText("edtFullname", "Kim Lee");
        v.SetChecked("cbxCanExec", true);
    });
    // The source account's values are loaded into a new, unsaved account: the login becomes a
    // placeholder and the password is cleared, while values such as the full name and the
    // execution right are kept.
    model->CopyUser("kim");
    EXPECT_EQ(model->Values().Text("edtLogin"), "<New User>");
    EXPECT_EQ(model->Values().Text("edtPassword"), "");
    EXPECT_EQ(model->Header(), "  New User...");
    // The placeholder is no login.
    EXPECT_EQ(Refusal([&] { model->SaveUser(); }), "edtLogin: The login name may not contain \"<\".");
    model->Values().SetText("edtLogin", "lee");
    model->SaveUser();
    EXPECT_EQ(model->LoadUserList(), (QStringList{"kim", "lee"}));
    TUserProfile copy;
    copy.ParseRecord(FindUserRecord("lee"));
    EXPECT_EQ(copy.FullName, "Kim Lee");
    EXPECT_TRUE(copy.CanExec);
    EXPECT_EQ(copy.GetPassword(), "");
    // The source account is still stored after the copy is saved.
    EXPECT_FALSE(FindUserRecord("kim").empty());

    // Answers are consumed in order: the first question gets No, so the first RemoveUser returns
    // false and keeps the account; the second gets Yes and removes it, and both times the same
    // question is asked.
    questions.answers = {false, true};
    EXPECT_FALSE(model->RemoveUser("kim"));
    EXPECT_TRUE(model->RemoveUser("kim"));
    EXPECT_EQ(questions.Texts("yesno"), (QStringList{"Are you sure you want to remove this user: \"kim\" ?",
                                                     "Are you sure you want to remove this user: \"kim\" ?"}));
    EXPECT_EQ(model->LoadUserList(), QStringList{"lee"});
    // Editing a login that is no longer stored throws rather than opening an empty form.
    EXPECT_THROW(model->EditUser("kim"), Exception);
}

TEST_F(UserEditorTest, RefusedValuesWriteNothing) {
    SaveNew("kim");
    // The file's bytes before the attempts; each refused save must leave them unchanged.
    const std::string before = ReadText(DataPath("Users.dat"));
    struct Case {
        const char* what;
        std::function<void(FormValues&)> edit;
        std::string refusal;
    } cases[] = {
        {"no profile", [](FormValues& v) { v.SetText("edtProfiles", " "); },
         "edtProfiles: The user is not assigned to any Server Profile..."},
        {"empty login", [](FormValues& v) { v.SetText("edtLogin", ""); },
         "edtLogin: The login name may not be empty."},
        {"same login", [](FormValues& v) { v.SetText("edtLogin", "kim"); }, "edtLogin: This user already exists."},
        {"login in other letters", [](FormValues& v) { v.SetText("edtLogin", "KIM"); },
         "edtLogin: The login \"KIM\" differs from the existing login \"kim\" only in letter case; clients could not "
         "tell the two accounts apart."},
        {"bar in a name", [](FormValues& v) { v.SetText("edtFullname", "Kim|Lee"); },
         "edtFullname: \"Full name\" may not contain \"|\"."},
        {"line break in a phone", [](FormValues& v) { v.SetText("edtPhone", "1\n2"); },
         "edtPhone: \"Phone\" must be a single line."},
        {"control character", [](FormValues& v) { v.SetText("edtEmail", "a\tb"); },
         "edtEmail: \"E-mail\" may not contain control characters."},
        {"bar in the address", [](FormValues& v) { v.SetText("edtAddress", "a|b"); },
         "edtAddress: \"Address\" may not contain \"|\"."},
        {"long password", [](FormValues& v) { v.SetText("edtPassword", QString(51, 'x')); },
         "edtPassword: The password may be at most 50 characters long."},
        {"relative home", [](FormValues& v) { v.SetText("edtHome", "users/kim"); },
         "edtHome: Home directory: \"users/kim\" is not an absolute folder path (it must begin with /)."},
        {"drive letter home", [](FormValues& v) { v.SetText("edtHome", "C:\\ftp"); },
         "edtHome: Home directory: \"C:\\ftp\" is not an absolute folder path (it must begin with /)."},
    };
    // Every case starts from a fresh new account that would save (login "lee", profile 1) and
    // spoils exactly one value, so each refusal text is due to that change alone; the form stays
    // in editing after the refusal.
    for (const Case& c : cases) {
        model->NewUser();
        model->Values().SetText("edtLogin", "lee");
        model->Values().SetText("edtProfiles", "1");
        c.edit(model->Values());
        EXPECT_EQ(Refusal([&] { model->SaveUser(); }), c.refusal) << c.what;
        EXPECT_TRUE(model->Editing()) << c.what;
        EXPECT_EQ(ReadText(DataPath("Users.dat")), before) << c.what;
    }

    // A virtual folder the stored list cannot hold.
    model->NewUser();
    model->Values().SetText("edtLogin", "lee");
    model->Values().SetText("edtProfiles", "1");
    // The linked path holds "*", which separates the parts of a stored virtual folder, so the save
    // is refused and the refusal names the list control.
    AddAlias(model->AliasWork(), {"/srv/a*b", "x", "r--", true});
    EXPECT_EQ(Refusal([&] { model->SaveUser(); }), "lvAliases: \"Linked to\" may not contain \"?\" or \"*\".");

    // Renaming to another account's name is refused; to the own name in
    // other letters it is a rename.
    SaveNew("lee");
    // The name checks run against other accounts only: "kim" belongs to another account and is
    // refused, while "Lee" differs from the edited account's own name only in letter case and is
    // saved as a rename, leaving no "lee" in the list.
    model->EditUser("lee");
    model->Values().SetText("edtLogin", "kim");
    EXPECT_EQ(Refusal([&] { model->SaveUser(); }), "edtLogin: This user already exists.");
    model->Values().SetText("edtLogin", "Lee");
    EXPECT_EQ(model->SaveUser(), "Lee");
    EXPECT_EQ(model->LoadUserList(), (QStringList{"kim", "Lee"}));
}

// The rights boxes in the order of the stored permission string.
const char* const kPermissionBoxes[] = {"cbxCanZip",  "cbxCanUnzip", "cbxCanCopy", "cbxCanExec", "cbxCanChangePAss",
                                        "cbxCanRead", "cbxCanWrite", "cbxCanMkd",  "cbxCanDele", "cbxCanRmd"};

// Stored accounts never reach the operating system's logon.
class NoLogon : public TNTLogon {
public:
    // Always fails, so a login that succeeds below was accepted without the operating system's
    // logon.
    bool Logon() override { return false; }
};

// Every control shows and keeps the account's own setting, which always
// counts at login; beside it shows what its group-controlled groups add. The
// own rights and what the groups give are, together, what the login gives.
TEST_F(UserEditorTest, TheEditorShowsTheOwnSettingsAndWhatTheGroupsAdd) {
    // Permission strings follow kPermissionBoxes: Uploads' "1000001100" sets places 1, 7 and 8,
    // that is zip, write and make directory, exactly the rights the "lee" case expects it to mark.
    // Staff carries 0 in the third field where Uploads and Slow carry 1, and the "kim" case
    // expects it to mark nothing.
    WriteText(DataPath("UserGrps.dat"), std::string(kAnonymousGroupLine) +
                                            "\r\nStaff|0|0|||0000011100|0|0|1|0|0||10\r\n"
                                            "Uploads|0|1|Hi there||1000001100|500|0|0|1|0|" +
                                            Path("pub") + "*pub*0*r--|0\r\n"
                                            "Slow|0|1|||0000000000|100|3000|0|0|0||10\r\n");
    // The group file was rewritten after SetUp prepared the model, so it is prepared again before
    // the new groups are relied on.
    model->PrepareUsers();
    struct Case {
        const char* login;
        const char* groups;
        const char* ownRights;  // the stored permission string: what the editor shows and keeps
        const char* ownSpeed;
        std::map<QString, QString> given;
        std::map<QString, QString> notes;
        std::vector<const char*> groupNote;  // what the Login tab's note says, or nothing
    } cases[] = {
        // New proposes the download-only group and own rights that upload
        // and delete: both show. The group's speed limit of 0 adds none.
        {"bob", "_Anonymous", "0000011111", "5000",
         {{"cbxCanRead", "_Anonymous"}, {"cbxMultiple", "_Anonymous"}},
         {{"edtQuota", "At login: no limit, from the group \"_Anonymous\"."}},
         {"its group \"_Anonymous\" adds"}},
        // "_manual" is what an empty group field reads: no group.
        {"demo", "_manual", "1110111111", "0", {}, {}, {"This account has no group"}},
        {"ann", "Gone", "0000010000", "0", {}, {}, {"No group named \"Gone\" exists"}},
        {"kim", "Staff", "0000010000", "0", {}, {}, {}},
        {"lee", "Staff;Uploads", "0000010000", "0",
         {{"cbxCanZip", "Uploads"}, {"cbxCanWrite", "Uploads"}, {"cbxCanMkd", "Uploads"}, {"cbxHidden", "Uploads"},
          {"memGreetings", "Uploads"}},
         {{"edtQuota", "At login: 500 MB, from the group \"Uploads\"."},
          {"edtMaxClientConn", "At login: no limit, from the group \"Uploads\"."},
          {"memGreetings", "At login the group \"Uploads\" sends its welcome message in place of this one:\nHi there"},
          {"lvAliases", "At login its group \"Uploads\" also gives: pub (r--)."}},
         {"its group \"Uploads\" adds"}},
        // A group's limit caps an account without one.
        {"sam", "Slow", "0000010000", "0", {}, {{"edtSpeed", "At login: 3000 bytes per second, from the group \"Slow\"."}},
         {"its group \"Slow\" adds"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        model->NewUser();
        FormValues& own = model->Values();
        own.SetText("edtLogin", c.login);
        own.SetText("edtPassword", "pw");
        own.SetText("edtProfiles", "1");
        own.SetText("cbxGroups", c.groups);
        own.SetText("edtQuota", "100");
        own.SetText("edtSpeed", c.ownSpeed);
        own.SetText("memGreetings", "Mine");
        // The ten characters of ownRights map one to one onto kPermissionBoxes, with '1' checking
        // the box.
        for (int i = 0; i < 10; ++i) own.SetChecked(kPermissionBoxes[i], c.ownRights[i] == '1');

        // Read before saving, while the form holds the own values; a group is named even beside a
        // right the account already holds, as "bob" expects for read.
        const auto [given, notes] = Marks();
        EXPECT_EQ(given, c.given);
        EXPECT_EQ(notes, c.notes);
        const QString note = model->GroupNote();
        EXPECT_EQ(note.isEmpty(), c.groupNote.empty()) << note.toStdString();
        for (const char* part : c.groupNote) EXPECT_TRUE(note.contains(part)) << note.toStdString();

        // The own values are what is stored.
        const FormValues shown = model->Values();
        model->SaveUser();
        TUserProfile stored;
        stored.ParseRecord(FindUserRecord(c.login));
        EXPECT_EQ(stored.PermissionString(), c.ownRights);
        EXPECT_EQ(stored.Greeting, "Mine");

        // A right is given at login exactly when the account holds it or a
        // group is named beside it.
        TUserGroups groups;
        NoLogon logon;
        // ShowSharedSettings then lays the logged-in profile's settings onto an empty form, so its
        // boxes can be compared with the own boxes plus the group marks.
        const std::unique_ptr<TUserProfile> login = AuthenticateUser(groups, c.login, "pw", 1, logon);
        ASSERT_TRUE(login);
        FormValues atLogin;
        ShowSharedSettings(atLogin, *login);
        // Worked check for "lee": its own rights hold only read and Uploads marks zip, write and
        // make directory, so at login exactly those four rights boxes are set.
        for (const char* box : kPermissionBoxes)
            EXPECT_EQ(atLogin.Checked(box), shown.Checked(box) || given.count(box)) << box;
        for (const char* box : {"cbxMultiple", "cbxHidden", "cbxSystem"})
            EXPECT_EQ(atLogin.Checked(box), shown.Checked(box) || given.count(box)) << box;
    }

    // "Check all." and "Uncheck all." set the account's own rights, also
    // those a group gives as well.
    model->NewUser();
    // These act on the own boxes only; the anonymous group's mark on read stays though every
    // rights box is cleared.
    model->CheckAllRights(false);
    for (const char* box : kRightsBoxes) EXPECT_FALSE(model->Values().Checked(box)) << box;
    model->CheckAllAdvanced(true);
    for (const char* box : kAdvancedBoxes) EXPECT_TRUE(model->Values().Checked(box)) << box;
    EXPECT_EQ(model->SharedByGroups().at("cbxCanRead").givenBy, QStringList{"_Anonymous"});
}

// With several groups, a note names every group that gives the right or
// sets the limit that applies at login, and only those; a text names the one
// group whose text is sent, and says what it replaces.
TEST_F(UserEditorTest, TheNotesNameEveryGroupThatGivesAndOnlyThose) {
    // Speed limits here: Slow and Alike 3000, Slower 5000, the rest 0; Big's quota is 0 and every
    // other group's is 100, equal to the own quota each case sets, so only Big draws a quota note.
    WriteText(DataPath("UserGrps.dat"),
              std::string(kAnonymousGroupLine) + "\r\n"
              "Slow|0|1|||0000010000|100|3000|0|0|0||10\r\n"
              "Makers|0|1|Make things||0000010100|100|0|0|0|0|" + Path("make") + "*make*0*rw-|10\r\n"
              "Slower|0|1|||0000000000|100|5000|0|0|0||10\r\n"
              "Alike|0|1|||0000010000|100|3000|0|0|0||10\r\n"
              "Greeter|0|1|Hello all|Bye all|0000000000|100|0|0|0|0||10\r\n"
              "Hoster|0|1|||0000000000|100|0|0|0|0|" + Path("site") + "*site*0*r--|10\r\n"
              "Big|0|1|||0000000000|0|0|0|0|0||10\r\n");
    model->PrepareUsers();
    // The welcome and goodbye notes use this longer wording when the account's own text is empty
    // and "in place of this one" when it has one; compare the two Slow;Makers cases.
    const QString noOwnWelcome = " message in place of the profile's (this account has none of its own):\n";
    struct Case {
        const char* groups;
        const char* ownGreeting;
        std::map<QString, QString> given;  // by box and text: the groups named, ", "-joined
        std::map<QString, QString> notes;
    } cases[] = {
        // Slow gives reads and sets the speed; Makers gives reads, folders, a
        // welcome and a virtual folder; nothing else is named after either.
        {"Slow;Makers", "", {{"cbxCanRead", "Slow, Makers"}, {"cbxCanMkd", "Makers"}, {"memGreetings", "Makers"}},
         {{"edtSpeed", "At login: 3000 bytes per second, from the group \"Slow\"."},
          {"memGreetings", "At login the group \"Makers\" sends its welcome" + noOwnWelcome + "Make things"},
          {"lvAliases", "At login its group \"Makers\" also gives: make (rw-)."}}},
        {"Slow;Makers", "Mine", {{"cbxCanRead", "Slow, Makers"}, {"cbxCanMkd", "Makers"}, {"memGreetings", "Makers"}},
         {{"edtSpeed", "At login: 3000 bytes per second, from the group \"Slow\"."},
          {"memGreetings", "At login the group \"Makers\" sends its welcome message in place of this one:\nMake things"},
          {"lvAliases", "At login its group \"Makers\" also gives: make (rw-)."}}},
        // Of two speed limits the smaller holds: its group alone set it.
        {"Slower;Slow", "", {{"cbxCanRead", "Slow"}},
         {{"edtSpeed", "At login: 3000 bytes per second, from the group \"Slow\"."}}},
        {"Slow;Alike", "", {{"cbxCanRead", "Slow, Alike"}},
         {{"edtSpeed", "At login: 3000 bytes per second, from the groups \"Slow\" and \"Alike\"."}}},
        // The first group with a welcome sends it; the other's goodbye is sent.
        {"Makers;Greeter", "",
         {{"cbxCanRead", "Makers"}, {"cbxCanMkd", "Makers"}, {"memGreetings", "Makers"}, {"memGoodbye", "Greeter"}},
         {{"memGreetings", "At login the group \"Makers\" sends its welcome" + noOwnWelcome + "Make things"},
          {"memGoodbye", "At login the group \"Greeter\" sends its goodbye" + noOwnWelcome + "Bye all"},
          {"lvAliases", "At login its group \"Makers\" also gives: make (rw-)."}}},
        // Each virtual folder under the group that adds it.
        {"Hoster;Makers", "Mine",
         {{"cbxCanRead", "Makers"}, {"cbxCanMkd", "Makers"}, {"memGreetings", "Makers"}},
         {{"memGreetings", "At login the group \"Makers\" sends its welcome message in place of this one:\nMake things"},
          {"lvAliases", "At login its group \"Hoster\" also gives: site (r--). At login its group \"Makers\" also "
                        "gives: make (rw-)."}}},
        // A quota of 0 is no limit, more generous than the account's own.
        {"Big;Slow", "", {{"cbxCanRead", "Slow"}},
         {{"edtQuota", "At login: no limit, from the group \"Big\"."},
          {"edtSpeed", "At login: 3000 bytes per second, from the group \"Slow\"."}}},
    };
    for (const Case& c : cases) {
        // Each case starts a new account with every right off, no own speed limit and a quota of
        // 100, so every mark comes from the groups alone.
        SCOPED_TRACE(std::string(c.groups) + " / " + c.ownGreeting);
        model->NewUser();
        FormValues& own = model->Values();
        own.SetText("cbxGroups", c.groups);
        own.SetText("edtQuota", "100");
        own.SetText("edtSpeed", "0");
        own.SetText("edtMaxClientConn", "10");
        own.SetText("memGreetings", c.ownGreeting);
        own.SetText("memGoodbye", "");
        for (const char* box : kRightsBoxes) own.SetChecked(box, false);
        for (const char* box : kAdvancedBoxes) own.SetChecked(box, false);
        const auto [given, notes] = Marks();
        EXPECT_EQ(given, c.given);
        EXPECT_EQ(notes, c.notes);
    }
    // Two groups are quoted and joined with "and", one uses the singular "group", and an empty
    // list gives an empty text rather than a sentence.
    EXPECT_EQ(GivenByText({"Slow", "Makers"}), "also given by the groups \"Slow\" and \"Makers\" at login");
    EXPECT_EQ(GivenByText({"Slow"}), "also given by the group \"Slow\" at login");
    EXPECT_EQ(GivenByText({}), "");
}

// Taking up an account reads the group file as it is now.
TEST_F(UserEditorTest, AnAccountIsShownWithTheGroupsAsTheyAreNow) {
    // Staff here gives only the write right, the seventh place, so the "carol" account, saved with
    // every right off, gets its write mark from Staff alone.
    WriteText(DataPath("UserGrps.dat"), std::string(kAnonymousGroupLine) + "\r\nStaff|0|1|||0000001000|0|0|0|0|0||10\r\n");
    model->PrepareUsers();
    SaveNew("carol", [](FormValues& v) {
        v.SetText("cbxGroups", "Staff");
        for (const char* box : kRightsBoxes) v.SetChecked(box, false);
    });
    model->EditUser("carol");
    EXPECT_EQ(model->SharedByGroups().at("cbxCanWrite").givenBy, QStringList{"Staff"});

    // The group no longer gives uploads: another program rewrote the file.
    WriteText(DataPath("UserGrps.dat"), std::string(kAnonymousGroupLine) + "\r\nStaff|0|1|||0000000000|0|0|0|0|0||10\r\n");
    // EditUser reads the group file again without PrepareUsers, so the mark follows the rewritten
    // file; the control keeps an entry whose givenBy list is empty.
    model->EditUser("carol");
    EXPECT_EQ(model->SharedByGroups().at("cbxCanWrite").givenBy, QStringList{});
    // And when the group is gone, it says so.
    WriteText(DataPath("UserGrps.dat"), std::string(kAnonymousGroupLine) + "\r\n");
    model->EditUser("carol");
    EXPECT_TRUE(model->GroupNote().contains("No group named \"Staff\" exists")) << model->GroupNote().toStdString();
}

TEST_F(UserEditorTest, SelectionDialogTexts) {
    // "2" checks only profile 2; the rows come in profile order, each with the name and address as
    // its text.
    const std::vector<SelectionRow> profiles = ProfileSelectionRows("2");
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].text, "Main site (127.0.0.1)");
    EXPECT_FALSE(profiles[0].checked);
    EXPECT_EQ(profiles[1].text, "Backup (0.0.0.0)");
    EXPECT_TRUE(profiles[1].checked);
    std::vector<SelectionRow> rows = profiles;
    rows[0].checked = true;
    // The result is the checked profile numbers in row order joined by commas, and an empty text
    // when none is checked.
    EXPECT_EQ(ProfileSelectionResult(rows), "1,2");
    rows[1].checked = false;
    EXPECT_EQ(ProfileSelectionResult(rows), "1");
    rows[0].checked = false;
    EXPECT_EQ(ProfileSelectionResult(rows), "");

    model->NewUser();
    // Splitting on ";" trims each name and drops the empty part after the last separator, but
    // keeps the letter case as typed.
    model->Values().SetText("cbxGroups", "web; _ANONYMOUS ;");
    EXPECT_EQ(model->AccountGroups(), (QStringList{"web", "_ANONYMOUS"}));
    // Rows list every known group in the group file's order and check a row whose name matches an
    // account group ignoring case, so "web" checks Web.
    std::vector<SelectionRow> groups = GroupSelectionRows(model->GroupNames(), model->AccountGroups());
    QStringList shown;
    for (const SelectionRow& row : groups) shown << row.text + (row.checked ? "+" : "-");
    EXPECT_EQ(shown, (QStringList{"_Anonymous+", "Staff-", "Web+"}));
    groups[1].checked = true;
    // The result uses the group file's spelling of each name; with nothing checked it still gives
    // "_Anonymous".
    EXPECT_EQ(GroupSelectionResult(groups), "_Anonymous;Staff;Web");
    for (SelectionRow& row : groups) row.checked = false;
    EXPECT_EQ(GroupSelectionResult(groups), "_Anonymous");
}

TEST_F(UserEditorTest, TheHomeOfANewAccountFollowsItsLogin) {
    model->NewUser();
    const QString base = QString::fromStdString(Path("ftp/users"));
    // The home is set to the base folder itself, the case in which leaving the login field appends
    // the login.
    model->Values().SetText("edtHome", base);
    model->Values().SetText("edtLogin", "kim");
    model->LoginLeft();
    EXPECT_EQ(model->Values().Text("edtHome"), base + "/kim");
    // The home is now the base plus "/kim", no longer equal to the base folder, so a second call
    // leaves it as it is.
    model->LoginLeft();  // no longer the base folder
    EXPECT_EQ(model->Values().Text("edtHome"), base + "/kim");
    model->SetHomeTemplate();
    EXPECT_EQ(model->Values().Text("edtHome"), "%%BaseDir%%/%%User%%");

    // With a group named, the check-all commands still change only the own boxes, as in the
    // earlier test.
    model->Values().SetText("cbxGroups", "Staff");
    model->CheckAllAdvanced(true);
    model->CheckAllRights(false);
    for (const char* box : kAdvancedBoxes) EXPECT_TRUE(model->Values().Checked(box)) << box;
    for (const char* box : kRightsBoxes) EXPECT_FALSE(model->Values().Checked(box)) << box;
}

TEST_F(UserEditorTest, VirtualFoldersNeedAnExistingTargetAndSecondThoughtsOutsideTheBase) {
    QDir().mkpath(QString::fromStdString(Path("ftp/users/shared")));
    QDir().mkpath(QString::fromStdString(Path("music")));
    WriteText(Path("ftp/users/readme.txt"), "hello");
    // The base folder comes from profile 1's DefaultDirectory written in SetUp.
    const std::string base = model->BaseFolder();
    EXPECT_EQ(base, Path("ftp/users"));

    AliasValues shared{QString::fromStdString(Path("ftp/users/shared/")), "shared", "", true};
    // A folder inside the base folder is accepted with no question; the flags passed decide the
    // rights it fills in, "r-d" here and "rw-" for the file below. The path's trailing separator
    // is kept and later stored.
    ASSERT_TRUE(AcceptAlias(shared, true, false, true, base, questions, nullptr));
    EXPECT_EQ(shared.rights, "r-d");
    EXPECT_TRUE(shared.isFolder);
    EXPECT_TRUE(questions.asked.empty());

    AliasValues file{QString::fromStdString(Path("ftp/users/readme.txt")), "readme", "", true};
    ASSERT_TRUE(AcceptAlias(file, true, true, false, base, questions, nullptr));
    EXPECT_FALSE(file.isFolder);
    EXPECT_EQ(file.rights, "rw-");

    AliasValues missing{QString::fromStdString(Path("gone")), "gone", "", true};
    // A path that does not exist is refused with an error, not a question.
    EXPECT_FALSE(AcceptAlias(missing, true, true, true, base, questions, nullptr));
    EXPECT_EQ(questions.Errors(), QStringList{"File or Folder does not exist!"});

    // Outside the base folder and at the system's own folders: only with Yes.
    AliasValues outside{QString::fromStdString(Path("music")), "music", "", true};
    // No, then Yes: the same folder is refused once and accepted once, each time after the same
    // question.
    questions.answers = {false, true};
    EXPECT_FALSE(AcceptAlias(outside, true, false, false, base, questions, nullptr));
    EXPECT_TRUE(AcceptAlias(outside, true, false, false, base, questions, nullptr));
    EXPECT_TRUE(questions.Texts("yesno").value(0).contains("lies outside the base folder of the accounts"));
    AliasValues system{"/etc", "etc", "", true};
    questions.answers = {false};
    EXPECT_FALSE(AcceptAlias(system, true, false, false, base, questions, nullptr));
    // This question is the third yes/no text, after the two about the folder outside the base.
    EXPECT_TRUE(questions.Texts("yesno").value(2).contains("is a folder of the operating system itself"));

    // The three are stored in order with the account.
    model->NewUser();
    model->Values().SetText("edtLogin", "kim");
    model->Values().SetText("edtProfiles", "1");
    // Order trace: shared, file and outside are added; deleting index 1 removes file, adding it
    // again puts it last, and replacing index 0 renames shared to "common" with rights "rwd",
    // giving common, music, readme.
    for (const AliasValues& values : {shared, file, outside}) AddAlias(model->AliasWork(), values);
    model->AliasWork().DeleteAlias(1);
    AddAlias(model->AliasWork(), file);
    ReplaceAlias(model->AliasWork(), 0, {shared.linkedTo, "common", "rwd", true});
    model->SaveUser();
    // Field 23 holds the folders separated by "?", each as path, name, 0 for a folder or 1 for a
    // file, and rights, separated by "*".
    EXPECT_EQ(GetField(StoredRecord("kim"), 23, '|'), Path("ftp/users/shared/") + "*common*0*rwd?" + Path("music") +
                                                          "*music*0*r--?" + Path("ftp/users/readme.txt") +
                                                          "*readme*1*rw-");
    const std::vector<AliasRow> rows = AliasRows(model->AliasWork());
    ASSERT_EQ(rows.size(), 3u);
    // The list rows keep the stored order and show the type as "<File>" or "<Dir>".
    EXPECT_EQ(rows[2].alias + "|" + rows[2].type + "|" + rows[2].rights, "readme|<File>|rw-");
    EXPECT_EQ(rows[0].type, "<Dir>");
}

TEST(AliasNames, TypingKeepsOnlyWhatANameMayHold) {
    // Spaces, path separators, "*" and the listed punctuation are dropped, and the rest is kept in
    // order.
    EXPECT_EQ(CleanAliasName("my music/*2024"), "mymusic2024");
    EXPECT_EQ(CleanAliasName("a\"b'c+d:e<f=g>h?i\\j`k|l"), "abcdefghijkl");
    // The tab and the non-ASCII letter are dropped too, so of these inputs only ASCII letters and
    // digits remain.
    EXPECT_EQ(CleanAliasName("Müsik\tx"), "Msikx");
    // The last path part is taken, a trailing separator is ignored, backslashes also count as
    // separators, and the result is cleaned as above.
    EXPECT_EQ(AliasNameFromLink("/srv/ftp/Public Files/"), "PublicFiles");
    EXPECT_EQ(AliasNameFromLink("C:\\data\\reports"), "reports");
}

TEST_F(UserEditorTest, AStoredPasswordShowsOnlyForTheAdministratorsPassword) {
    int prompts = 0;
    // Each call of typed builds a prompt that counts itself and returns the given text, or no text
    // for a cancelled prompt.
    const auto typed = [&prompts](std::optional<QString> text) {
        return [&prompts, text] {
            ++prompts;
            return text;
        };
    };
    // Asked every time, compared exactly.
    EXPECT_TRUE(model->CheckAdminPassword(typed(QString("secret"))));
    EXPECT_TRUE(model->CheckAdminPassword(typed(QString("secret"))));
    // Two checks gave two prompts, so an accepted password is not remembered between calls.
    EXPECT_EQ(prompts, 2);
    EXPECT_FALSE(model->CheckAdminPassword(typed(QString("Secret"))));
    EXPECT_FALSE(model->CheckAdminPassword(typed(QString("secret "))));
    // A cancel returns false without an error, which is why only the two wrong passwords add
    // errors.
    EXPECT_FALSE(model->CheckAdminPassword(typed(std::nullopt)));  // cancelled
    EXPECT_EQ(questions.Errors(), (QStringList{"That is not the administrator's password.",
                                               "That is not the administrator's password."}));

    // No administrator password opens nothing and asks for none.
    questions.asked.clear();
    prompts = 0;
    // The installation is rewritten under the existing model; the check then sees the empty
    // administrator password, refuses without prompting and explains why.
    WriteInstallation("");
    EXPECT_FALSE(model->CheckAdminPassword(typed(QString(""))));
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(questions.Errors(), QStringList{"No administrator password is set, so stored passwords stay hidden.\n\n"
                                              "Set one first: Options, Administration, Password."});
}

}  // namespace
}  // namespace parvex
