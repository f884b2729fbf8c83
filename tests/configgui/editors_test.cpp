// The editors' real forms offscreen, driven by control name as the
// administrator drives them: one account on the Users page (with the real
// profile, group, password and alias dialogs), one group in the group
// editor, one event and one plug-in; each checked in the data files.
#include "config/gui/aliases.h"
#include "config/gui/events.h"
#include "config/gui/groups.h"
#include "config/gui/plugins.h"
#include "config/gui/selectdialogs.h"
#include "config/gui/users.h"
#include "datamodel/cipher.h"
#include "datamodel/events.h"
#include "datamodel/groups.h"
#include "support/patience.h"
#include "support/screenshot.h"
#include "support/utilityinstallation.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <sys/stat.h>

namespace parvex {
namespace {

using test::SaveScreenshot;
using test::UtilityInstallation;

// Finds a control by object name anywhere under form. A missing name is recorded as a non-fatal
// failure whose message carries that name, and null is still returned to the caller.
template <class T>
T* Child(QWidget* form, const char* name) {
    T* found = form->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Types into a line edit as the administrator does (replacing its text).
void Type(QWidget* form, const char* name, const QString& text) {
    // Works through real key events rather than setText, so any validator or edit handler on the
    // field runs as it does for a person. The alias name check in the first test depends on this.
    auto* edit = Child<QLineEdit>(form, name);
    edit->setFocus();
    // Selecting everything first makes the typed keys replace the old text. For an empty string
    // keyClicks would type nothing and leave the text unchanged, so Delete is used instead to
    // clear the selection.
    edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
}

// Asserts that the button is enabled before clicking, because clicking a disabled button silently
// does nothing. The ASSERT leaves only this helper, not the calling test; the test goes on with
// the failure recorded.
void Click(QWidget* form, const char* name) {
    auto* button = Child<QAbstractButton>(form, name);
    ASSERT_TRUE(button->isEnabled()) << name;
    button->click();
}

// Runs Act on the dialog of type T once it shows (the form that opens it
// waits in the dialog's own loop meanwhile). Returns a flag set when it ran.
template <class T>
std::shared_ptr<bool> WhenShown(std::function<void(T*)> act) {
    // A modal dialog runs its own event loop inside the Click that opens it, so the test cannot
    // reach the dialog after that Click returns. This helper must therefore be called before the
    // click. Its flag is shared so that it outlives both the timer and the lambda.
    auto ran = std::make_shared<bool>(false);
    // The timer has no parent. It frees itself through deleteLater once it has found the dialog.
    auto* timer = new QTimer;
    timer->setInterval(10);
    // act and ran are captured by value so they live as long as the connection does, after
    // WhenShown has returned.
    QObject::connect(timer, &QTimer::timeout, [timer, act, ran] {
        // Polls the top-level widgets every 10 ms. Checking isVisible skips a dialog object of
        // type T that exists but is not yet shown.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<T*>(top); dialog && dialog->isVisible()) {
                // Stopping before act runs means act runs at most once, even when it processes
                // events itself, for example by clicking OK.
                timer->stop();
                timer->deleteLater();
                *ran = true;
                // The flag is set just above, before act runs. A failed check inside act therefore
                // does not hide the fact that the dialog appeared.
                act(dialog);
                return;
            }
    });
    timer->start();
    return ran;
}

// Each test starts from an installation with two server profiles and a group file holding the
// built-in anonymous line plus Staff. Several tests overwrite that group file with their own.
class EditorForms : public UtilityInstallation {
protected:
    void SetUp() override {
        UtilityInstallation::SetUp();
        // The first profile's administrator password is stored encrypted with AdminKey from the
        // plain text "secret". The password-view check later accepts "secret" and refuses anything
        // else. Lines end in CR LF.
        WriteProfiles("[General]\r\nNumServers=2\r\n[Global]\r\n4.8.0.0_1=1\r\n4.8.0.0_2=1\r\n"
                      "[FTP_1]\r\nServername=Main site\r\nAddr=127.0.0.1\r\nPort=2121\r\nAdminPassword=" +
                      EncryptToHex("secret", AdminKey()) + "\r\nDefaultDirectory=" + Path("ftp/users") +
                      "\r\n[FTP_2]\r\nServername=Backup\r\nAddr=0.0.0.0\r\nPort=2122\r\n");
        WriteText(DataPath("UserGrps.dat"), std::string(kAnonymousGroupLine) +
                                                "\r\nStaff|0|0|||0000011100|0|0|1|0|0||10\r\n");
    }

    static std::string StoredRecord(const std::string& login) {
        const std::string line = FindUserRecord(login);
        return line.empty() ? "<none>" : DecryptFromHex(line, DataKey());
    }

    // Item texts in list order. Tests compare them with the order the page displays, which is not
    // always the order of the file.
    static QStringList Rows(QListWidget* list) {
        QStringList rows;
        for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
        return rows;
    }
};

TEST_F(EditorForms, AnAccountMadeOnTheUsersPage) {
    QDir().mkpath(QString::fromStdString(Path("ftp/users/shared")));
    TfrmUsers page(questions, {});
    page.resize(900, 620);
    page.show();
    // Waiting for the window to be active matters because focus checks such as hasFocus on
    // edtProfiles only hold in the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    page.OpenPage(1);
    // Before New or Edit the edit panel stays hidden; the list alone is shown.
    EXPECT_FALSE(Child<QWidget>(&page, "pnlEdit")->isVisible());

    Click(&page, "btnNew");
    EXPECT_TRUE(Child<QWidget>(&page, "pnlEdit")->isVisible());
    EXPECT_EQ(Child<QLabel>(&page, "lblHeader")->text(), "  New User...");
    // While an account is being edited the user list is disabled, so the selection cannot change
    // under the open panel.
    EXPECT_FALSE(Child<QListWidget>(&page, "lbUsers")->isEnabled());
    // The default group lends download only, while the account's own New
    // rights upload and delete too: every tab shows, every own right
    // changeable, and beside download that the group gives it too.
    auto* tabs = Child<QTabWidget>(&page, "pcUser");
    // Index 0 is skipped. Every later tab must be visible for a new account in the default group.
    for (int i = 1; i < tabs->count(); ++i) EXPECT_TRUE(tabs->isTabVisible(i)) << i;
    EXPECT_TRUE(Child<QLabel>(&page, "lblGroupRights")->text().contains("\"_Anonymous\""));
    tabs->setCurrentWidget(Child<QWidget>(&page, "tsRights"));
    // All five of the account's own New rights start checked and enabled, even though the group
    // also gives read.
    for (const char* own : {"cbxCanRead", "cbxCanWrite", "cbxCanMkd", "cbxCanRmd", "cbxCanDele"}) {
        auto* box = Child<QCheckBox>(&page, own);
        EXPECT_TRUE(box->isChecked() && box->isEnabled()) << own;
    }
    EXPECT_EQ(Child<QLabel>(&page, "lblCanReadNote")->text(), "also given by the group \"_Anonymous\" at login");
    EXPECT_FALSE(Child<QCheckBox>(&page, "cbxCanZip")->isChecked());
    SaveScreenshot(page, "dvftpcfg-users-new-default-group.png");
    // Switches back to the first tab, where the login and password fields are, before typing into
    // them.
    tabs->setCurrentIndex(0);
    Type(&page, "edtLogin", "kim");
    Type(&page, "edtPassword", "s3cret");
    EXPECT_EQ(Child<QLineEdit>(&page, "edtPassword")->echoMode(), QLineEdit::Password);
    Type(&page, "edtFullname", "Kim Lee");
    Child<QPlainTextEdit>(&page, "edtAddress")->setPlainText("12 High Street\nLeeds");

    // OK without a profile is refused and the profiles box gets the focus.
    Click(&page, "btnOk");
    // Saving is refused when no profile is assigned. Focus moves to the profiles box, and
    // Users.dat is either absent or empty because nothing was written.
    EXPECT_EQ(questions.Errors(), QStringList{"The user is not assigned to any Server Profile..."});
    EXPECT_TRUE(Child<QWidget>(&page, "edtProfiles")->hasFocus());
    EXPECT_FALSE(Exists(DataPath("Users.dat")) && !ReadText(DataPath("Users.dat")).empty());

    // The real profile dialog: both profiles listed, the second ticked.
    QStringList profileRows;
    // Armed before btnProfiles is clicked, because that click only returns after the dialog has
    // closed.
    auto ranProfiles = WhenShown<TfrmSelProfiles>([&](TfrmSelProfiles* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Profile selection");
        auto* list = Child<QListWidget>(dialog, "clbProfiles");
        profileRows = Rows(list);
        // Ticking only the second row gives edtProfiles the text "2", and that value later appears
        // in the stored record.
        list->item(1)->setCheckState(Qt::Checked);
        Click(dialog, "btnOk");
    });
    Click(&page, "btnProfiles");
    // If the dialog never showed, Click would have returned without running the lambda. This
    // assertion turns that case into a failure.
    ASSERT_TRUE(*ranProfiles);
    EXPECT_EQ(profileRows, (QStringList{"Main site (127.0.0.1)", "Backup (0.0.0.0)"}));
    EXPECT_EQ(Child<QLineEdit>(&page, "edtProfiles")->text(), "2");

    // The real group dialog: Staff (per user settings) gives nothing: the
    // account's own rights alone, none greyed.
    auto ranGroups = WhenShown<TfrmSelUserGroups>([&](TfrmSelUserGroups* dialog) {
        // The default group starts ticked. The lambda swaps it for Staff so the account ends up in
        // Staff alone.
        auto* list = Child<QListWidget>(dialog, "clbGroups");
        EXPECT_EQ(Rows(list), (QStringList{"_Anonymous", "Staff"}));
        EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
        list->item(0)->setCheckState(Qt::Unchecked);
        list->item(1)->setCheckState(Qt::Checked);
        Click(dialog, "btnOk");
    });
    Click(&page, "btnSelectGrps");
    ASSERT_TRUE(*ranGroups);
    EXPECT_EQ(Child<QLineEdit>(&page, "cbxGroups")->text(), "Staff");
    // With Staff chosen, the group rights label and the note beside read are hidden, because Staff
    // gives nothing.
    EXPECT_FALSE(Child<QLabel>(&page, "lblGroupRights")->isVisible());
    EXPECT_FALSE(Child<QLabel>(&page, "lblCanReadNote")->isVisible());

    // Flushes the layout requests posted when the notes were hidden, so the screenshot shows the
    // page laid out again.
    QCoreApplication::sendPostedEvents();  // the page laid out again without the group's note
    SaveScreenshot(page, "dvftpcfg-users-login.png");
    tabs->setCurrentWidget(Child<QWidget>(&page, "tsAdvanced"));
    // Check all, then Exec is clicked once to clear it. The current tab must stay on Advanced
    // throughout.
    Click(&page, "BitBtn1");  // check all
    Child<QCheckBox>(&page, "cbxCanExec")->click();
    EXPECT_EQ(tabs->currentWidget()->objectName(), "tsAdvanced");
    tabs->setCurrentWidget(Child<QWidget>(&page, "tsRestrictions"));
    Type(&page, "edtSpeed", "4096");
    tabs->setCurrentWidget(Child<QWidget>(&page, "tsGreetings"));
    Child<QPlainTextEdit>(&page, "memGreetings")->setPlainText("Hello\nthere");

    // The real alias dialog: the name keeps only what a name may hold.
    tabs->setCurrentWidget(Child<QWidget>(&page, "tsAliases"));
    // Types the link target first, then the alias name. The name is typed as real keys so the
    // filter on it runs.
    auto ranAlias = WhenShown<TfrmAliases>([&](TfrmAliases* dialog) {
        Type(dialog, "edtLinkedTo", QString::fromStdString(Path("ftp/users/shared")));
        Type(dialog, "edtAlias", "our files*");
        // Of the typed "our files*", the blank and the star are dropped, leaving "ourfiles".
        EXPECT_EQ(Child<QLineEdit>(dialog, "edtAlias")->text(), "ourfiles");
        // A new alias starts with every right.
        EXPECT_TRUE(Child<QCheckBox>(dialog, "cbxCanRead")->isChecked());
        EXPECT_TRUE(Child<QCheckBox>(dialog, "cbxCanWrite")->isChecked());
        // Unticking delete turns the alias's rights into "rw-", which the list then shows in its
        // fourth column.
        Child<QCheckBox>(dialog, "cbxCanDelete")->click();
        SaveScreenshot(*dialog, "dvftpcfg-alias-dialog.png");
        Click(dialog, "btnOk");
    });
    Click(&page, "btnAliasNew");
    ASSERT_TRUE(*ranAlias);
    auto* aliases = Child<QTreeWidget>(&page, "lvAliases");
    ASSERT_EQ(aliases->topLevelItemCount(), 1);
    SaveScreenshot(page, "dvftpcfg-users-aliases.png");
    // Columns 0, 2 and 3 of the alias row: the name, the kind of entry (<Dir>) and the rights.
    EXPECT_EQ(aliases->topLevelItem(0)->text(0) + "|" + aliases->topLevelItem(0)->text(2) + "|" +
                  aliases->topLevelItem(0)->text(3),
              "ourfiles|<Dir>|rw-");

    Click(&page, "btnOk");
    EXPECT_FALSE(Child<QWidget>(&page, "pnlEdit")->isVisible());
    EXPECT_EQ(Rows(Child<QListWidget>(&page, "lbUsers")), QStringList{"kim"});
    // The full decrypted record. It carries the login, password, full name, the chosen profile 2,
    // the own rights, greeting, the 4096 speed, the group Staff, and the alias as
    // path*name*0*rights.
    EXPECT_EQ(StoredRecord("kim"), "kim|s3cret|1899-12-30|1899-12-30|%%BaseDir%%/%%User%%||Kim Lee|||"
                                   "12 High Street\xFALeeds|2|0|1110111111|0|Hello\xFAthere||4096||Staff|1|0|0|" +
                                       Path("ftp/users/shared") + "*ourfiles*0*rw-|10");

    // Edited again: the password shows only for the administrator's password.
    Child<QListWidget>(&page, "lbUsers")->setCurrentRow(0);
    Click(&page, "btnEdit");
    EXPECT_EQ(Child<QLabel>(&page, "lblHeader")->text(), "  Editing User...");
    auto* password = Child<QLineEdit>(&page, "edtPassword");
    // Editing again keeps the password masked. Unmasking goes through the administrator password
    // prompt.
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    auto wrong = WhenShown<TfrmInputPassword>([&](TfrmInputPassword* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Authorization check...");
        EXPECT_EQ(Child<QLabel>(dialog, "lblPassword")->text(), "What is Parvex's \"Administrator\" Password ?");
        // A wrong administrator password leaves the field masked and reports an error.
        Type(dialog, "edtPassword", "guess");
        Click(dialog, "btnOk");
    });
    Click(&page, "btnViewPass");
    ASSERT_TRUE(*wrong);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(questions.Errors().last(), "That is not the administrator's password.");
    auto right = WhenShown<TfrmInputPassword>([&](TfrmInputPassword* dialog) {
        // "secret" matches the AdminPassword written in SetUp, so the field is unmasked and shows
        // the stored password.
        Type(dialog, "edtPassword", "secret");
        Click(dialog, "btnOk");
    });
    Click(&page, "btnViewPass");
    ASSERT_TRUE(*right);
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(password->text(), "s3cret");
    // No WhenShown is armed for this click, so a prompt here would leave the test waiting inside
    // the dialog's loop. Masking again must open none.
    Click(&page, "btnViewPass");  // hiding asks nothing
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // Cancel ends the edit without changing the stored record.
    Click(&page, "btnCancel");

    // Removed after the question.
    questions.answers = {true};
    // The queued true answers the removal question. After that the account leaves both the list
    // and the file.
    Child<QListWidget>(&page, "lbUsers")->setCurrentRow(0);
    Click(&page, "btnRemove");
    EXPECT_EQ(questions.Texts("yesno"), QStringList{"Are you sure you want to remove this user: \"kim\" ?"});
    EXPECT_EQ(Child<QListWidget>(&page, "lbUsers")->count(), 0);
    // FindUserRecord gives an empty string when no record has that login.
    EXPECT_EQ(FindUserRecord("kim"), "");
}


TEST_F(EditorForms, TheGroupEditorButtonOfTheUsersPageReadsTheGroupsAgain) {
    int opened = 0;
    // The group editor callback only counts its calls and rewrites the group file. The page is
    // expected to read that file again after the call returns.
    TfrmUsers page(questions, [&](QWidget*) {
        ++opened;
        // The group editor made "_Anonymous" a group of per-user settings.
        WriteText(DataPath("UserGrps.dat"), "_Anonymous|1|0|||0000010000|0|0|1|0|0||10\r\n");
    });
    page.show();
    page.OpenPage(1);
    Click(&page, "btnNew");
    auto* readNote = Child<QLabel>(&page, "lblCanReadNote");
    EXPECT_EQ(readNote->text(), "also given by the group \"_Anonymous\" at login");
    Click(&page, "SpeedButton1");
    EXPECT_EQ(opened, 1);
    // Both notes disappear because, after the rewrite, "_Anonymous" is a group of per-user
    // settings and so gives nothing.
    EXPECT_FALSE(readNote->isVisible());
    EXPECT_FALSE(Child<QLabel>(&page, "lblGroupRights")->isVisible());
}

// Beside each right and limit, the page names every group that gives or sets
// it at login, and only those; the welcome's note says what it replaces.
TEST_F(EditorForms, TheNotesNameEveryGroupThatGives) {
    // Slow limits the speed to 3000 and gives read. Makers gives read and make-directory, and
    // carries the welcome text "Make things".
    WriteText(DataPath("UserGrps.dat"), std::string(kAnonymousGroupLine) +
                                            "\r\nSlow|0|1|||0000010000|0|3000|0|0|0||10\r\n"
                                            "Makers|0|1|Make things||0000010100|0|0|0|0|0||10\r\n");
    TfrmUsers page(questions, {});
    page.resize(900, 620);
    page.show();
    page.OpenPage(1);
    Click(&page, "btnNew");
    // A zero speed and cleared own rights mean the notes below show only what the two groups add.
    Type(&page, "edtSpeed", "0");
    for (const char* box : {"cbxCanRead", "cbxCanWrite", "cbxCanMkd", "cbxCanRmd", "cbxCanDele"})
        Child<QCheckBox>(&page, box)->setChecked(false);
    // Choosing the groups shows what they add.
    Child<QLineEdit>(&page, "cbxGroups")->setText("Slow;Makers");
    // Read is given by both groups, so the note names them joined by "and". Make-directory comes
    // from Makers alone. No group gives write, so its note is empty.
    const std::pair<const char*, QString> notes[] = {
        {"lblCanReadNote", "also given by the groups \"Slow\" and \"Makers\" at login"},
        {"lblCanMkdNote", "also given by the group \"Makers\" at login"},
        {"lblCanWriteNote", ""},
    };
    for (const auto& [label, text] : notes) EXPECT_EQ(Child<QLabel>(&page, label)->text(), text) << label;
    // SharedByGroups is keyed by the control's object name. The speed note names the group that
    // sets the limit and the limit in bytes per second.
    EXPECT_EQ(page.Model().SharedByGroups().at("edtSpeed").note,
              "At login: 3000 bytes per second, from the group \"Slow\".");
    EXPECT_EQ(page.Model().SharedByGroups().at("memGreetings").note,
              "At login the group \"Makers\" sends its welcome message in place of the profile's (this account has "
              "none of its own):\nMake things");
    auto* tabs = Child<QTabWidget>(&page, "pcUser");
    tabs->setCurrentWidget(Child<QWidget>(&page, "tsRights"));
    SaveScreenshot(page, "dvftpcfg-users-two-groups-rights.png");
    tabs->setCurrentWidget(Child<QWidget>(&page, "tsRestrictions"));
    SaveScreenshot(page, "dvftpcfg-users-two-groups-limits.png");
    tabs->setCurrentWidget(Child<QWidget>(&page, "tsGreetings"));
    SaveScreenshot(page, "dvftpcfg-users-two-groups-welcome.png");
    Click(&page, "btnCancel");
}

// The page follows the group file as it is: another program (or another
// copy of the utility) changes a group while an account of it is edited;
// then removes the group.
TEST_F(EditorForms, TheUsersPageFollowsTheGroupFile) {
    // Here Staff gives write and the other rights on its line. carol's own rights leave write
    // unchecked, so her write box stays clear while its note names Staff.
    WriteText(DataPath("UserGrps.dat"), std::string(kAnonymousGroupLine) +
                                            "\r\nStaff|0|1|||0000011100|0|0|1|0|0||10\r\n");
    TUserProfile carol;
    carol.UserName = "carol";
    carol.Groups = "Staff";
    carol.SetPermissionString("0000010000");
    carol.ServerList = "1";
    carol.HomeDir = kDefaultHomeTemplate;
    AppendUserRecord(carol);
    TfrmUsers page(questions, {});
    page.show();
    page.OpenPage(1);
    Child<QListWidget>(&page, "lbUsers")->setCurrentRow(0);
    Click(&page, "btnEdit");
    auto* write = Child<QCheckBox>(&page, "cbxCanWrite");
    auto* writeNote = Child<QLabel>(&page, "lblCanWriteNote");
    EXPECT_FALSE(write->isChecked());
    EXPECT_EQ(writeNote->text(), "also given by the group \"Staff\" at login");

    // A second TUserGroups, saved outside the page, acts as another program. The page notices the
    // change on its own, so the checks wait rather than read at once.
    TUserGroups groups;
    groups.FindGroup("Staff")->CanWrite = false;
    groups.Save();
    // The write note clears once Staff no longer gives write. The make-directory note stays and
    // the own write box keeps its state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return writeNote->text().isEmpty(); }, test::kPatienceMs))
        << writeNote->text().toStdString();
    EXPECT_EQ(Child<QLabel>(&page, "lblCanMkdNote")->text(), "also given by the group \"Staff\" at login");
    EXPECT_FALSE(write->isChecked());

    // Index 1 is Staff in this file. After the deletion the page reports the missing group by name
    // and drops the group's make-directory note.
    groups.DeleteGroup(1);
    groups.Save();
    auto* note = Child<QLabel>(&page, "lblGroupRights");
    ASSERT_TRUE(QTest::qWaitFor([&] { return note->text().contains("No group named \"Staff\" exists"); },
                                test::kPatienceMs))
        << note->text().toStdString();
    EXPECT_EQ(Child<QLabel>(&page, "lblCanMkdNote")->text(), "");
    Click(&page, "btnCancel");
}

// A new account in a group that gives every right: its own rights show and
// change beside what the group gives, "Uncheck all." takes them away, and
// leaving the group leaves exactly the rights that were shown.
TEST_F(EditorForms, TheOwnRightsStayVisibleUnderAGroupsAndRemainWithoutIt) {
    // Three groups: anonymous, Staff, and All, which gives every right.
    WriteText(DataPath("UserGrps.dat"), std::string(kAnonymousGroupLine) +
                                            "\r\nStaff|0|0|||0000011100|0|0|1|0|0||10\r\n"
                                            "All|0|1|||1111111111|0|0|1|1|1||10\r\n");
    TfrmUsers page(questions, {});
    page.show();
    page.OpenPage(1);
    // The two dialog hooks stand in for the real dialogs. chosenGroups is captured by reference,
    // so changing it before the next btnSelectGrps click changes the pick.
    page.SelectProfilesDialog = [](const QString&) { return std::optional<QString>("1"); };
    QString chosenGroups = "All";
    page.SelectGroupsDialog = [&](const QStringList&, const QStringList&) {
        return std::optional<QString>(chosenGroups);
    };
    Click(&page, "btnNew");
    Type(&page, "edtLogin", "bob");
    Click(&page, "btnProfiles");
    Click(&page, "btnSelectGrps");

    // Builds a ten-character string from the check boxes in the fixed order listed: zip, unzip,
    // copy, exec, change password, read, write, mkd, dele, rmd.
    const auto shown = [&] {
        QString rights;
        for (const char* box : {"cbxCanZip", "cbxCanUnzip", "cbxCanCopy", "cbxCanExec", "cbxCanChangePAss",
                                "cbxCanRead", "cbxCanWrite", "cbxCanMkd", "cbxCanDele", "cbxCanRmd"})
            rights += Child<QCheckBox>(&page, box)->isChecked() ? '1' : '0';
        return rights;
    };
    // The own rights of New, each changeable, each noting the group.
    EXPECT_EQ(shown(), "0000011111");
    for (const char* box : {"cbxCanZip", "cbxCanWrite", "cbxCanRmd"}) {
        EXPECT_TRUE(Child<QCheckBox>(&page, box)->isEnabled()) << box;
        EXPECT_EQ(NoteLabel(&page, box)->text(), "also given by the group \"All\" at login") << box;
    }
    auto* tabs = Child<QTabWidget>(&page, "pcUser");
    tabs->setCurrentWidget(Child<QWidget>(&page, "tsRights"));
    // Uncheck all clears every own box. Clicking Read, then Copy on the Advanced tab, gives
    // "0010010000": copy is third in the order and read is sixth.
    Click(&page, "BitBtn4");  // Uncheck all.
    EXPECT_EQ(shown(), "0000000000");
    Child<QCheckBox>(&page, "cbxCanRead")->click();
    tabs->setCurrentWidget(Child<QWidget>(&page, "tsAdvanced"));
    Child<QCheckBox>(&page, "cbxCanCopy")->click();
    EXPECT_EQ(shown(), "0010010000");

    // Out of the group: the same boxes, no longer noting it.
    chosenGroups = "Staff";
    // Re-picking Staff keeps exactly the boxes shown. Only the notes naming All are cleared.
    Click(&page, "btnSelectGrps");
    EXPECT_EQ(shown(), "0010010000");
    EXPECT_EQ(Child<QLabel>(&page, "lblCanZipNote")->text(), "");
    Click(&page, "btnOk");
    TUserProfile stored;
    stored.ParseRecord(FindUserRecord("bob"));
    // The stored permission string equals what shown() read from the boxes.
    EXPECT_EQ(stored.PermissionString(), "0010010000");
    EXPECT_EQ(stored.Groups, "Staff");
}

// The demonstration account has no group ("_manual"): its own rights are
// all that apply, shown and changeable. A group-controlled group's rights,
// limit and welcome text show beside the account's own, which stay.
TEST_F(EditorForms, TheUsersPageShowsWhatAppliesAtLogin) {
    // Uploads is group-controlled, with a quota of 500, the welcome "Hi there" and its own rights
    // string.
    WriteText(DataPath("UserGrps.dat"), std::string(kAnonymousGroupLine) +
                                            "\r\nUploads|0|1|Hi there||1000001100|500|0|0|1|0||0\r\n");
    // Two accounts that differ only in login, group and own rights. Both carry quota 100 and the
    // greeting "Mine", so the page can be checked showing them beside the group's values.
    for (const auto& [login, groups, rights] :
         {std::tuple{"demo", "_manual", "1110111111"}, std::tuple{"lee", "Uploads", "0000010000"}}) {
        TUserProfile account;
        account.UserName = login;
        account.SetPassword("pw");
        account.Groups = groups;
        account.SetPermissionString(rights);
        account.ServerList = "1";
        account.HomeDir = kDefaultHomeTemplate;
        account.Quota = 100;
        account.Greeting = "Mine";
        AppendUserRecord(account);
    }
    TfrmUsers page(questions, {});
    page.resize(900, 620);
    page.show();
    page.OpenPage(1);
    auto* tabs = Child<QTabWidget>(&page, "pcUser");
    // findItems with value(0) yields null when the login is absent. The tab check then requires
    // every tab after the first to be visible for either account.
    const auto edit = [&](const char* login) {
        Child<QListWidget>(&page, "lbUsers")->setCurrentItem(
            Child<QListWidget>(&page, "lbUsers")->findItems(login, Qt::MatchExactly).value(0));
        Click(&page, "btnEdit");
        for (int i = 1; i < tabs->count(); ++i) EXPECT_TRUE(tabs->isTabVisible(i)) << login << i;
    };

    edit("demo");
    const QString demoNote = Child<QLabel>(&page, "lblGroupRights")->text();
    // "_manual" counts as no group at all, so it must not be reported as a missing group.
    EXPECT_TRUE(demoNote.contains("This account has no group")) << demoNote.toStdString();
    EXPECT_FALSE(demoNote.contains("No group named")) << demoNote.toStdString();
    tabs->setCurrentWidget(Child<QWidget>(&page, "tsAdvanced"));
    SaveScreenshot(page, "dvftpcfg-users-demo-advanced.png");
    for (const char* box : {"cbxCanZip", "cbxCanExec", "cbxCanChangePAss"})
        EXPECT_TRUE(Child<QCheckBox>(&page, box)->isEnabled()) << box;
    // demo's exec box starts unchecked. Clicking zip turns the stored string's first character
    // from 1 to 0 and leaves the rest as they were.
    EXPECT_FALSE(Child<QCheckBox>(&page, "cbxCanExec")->isChecked());
    Child<QCheckBox>(&page, "cbxCanZip")->click();
    Click(&page, "btnOk");
    EXPECT_EQ(questions.Errors(), QStringList{});
    TUserProfile stored;
    stored.ParseRecord(FindUserRecord("demo"));
    EXPECT_EQ(stored.PermissionString(), "0110111111");

    edit("lee");
    tabs->setCurrentWidget(Child<QWidget>(&page, "tsRights"));
    SaveScreenshot(page, "dvftpcfg-users-group-controlled-rights.png");
    auto* write = Child<QCheckBox>(&page, "cbxCanWrite");
    // lee's own write is off but still changeable. The note beside it says that Uploads gives
    // write at login.
    EXPECT_FALSE(write->isChecked());
    EXPECT_TRUE(write->isEnabled());
    EXPECT_EQ(Child<QLabel>(&page, "lblCanWriteNote")->text(), "also given by the group \"Uploads\" at login");
    EXPECT_EQ(Child<QLineEdit>(&page, "edtQuota")->text(), "100");
    auto* quotaNote = Child<QLabel>(&page, "lblQuotaNote");
    EXPECT_TRUE(quotaNote->isVisible());
    // The own quota 100 is kept in its field. The note gives the group's 500 MB, which applies at
    // login.
    EXPECT_EQ(quotaNote->text(), "At login: 500 MB, from the group \"Uploads\".");
    tabs->setCurrentWidget(Child<QWidget>(&page, "tsGreetings"));
    auto* greeting = Child<QPlainTextEdit>(&page, "memGreetings");
    EXPECT_EQ(greeting->toPlainText(), "Mine");
    // The own greeting stays editable. The note explains that the group's welcome is sent in its
    // place.
    EXPECT_TRUE(greeting->isEnabled());
    auto* greetingNote = Child<QLabel>(&page, "lblGreetingsNote");
    EXPECT_TRUE(greetingNote->isVisible());
    EXPECT_EQ(greetingNote->text(),
              "At login the group \"Uploads\" sends its welcome message in place of this one:\nHi there");
    SaveScreenshot(page, "dvftpcfg-users-group-controlled-greetings.png");
    greeting->setPlainText("Mine too");
    Click(&page, "btnOk");
    stored.ParseRecord(FindUserRecord("lee"));
    // Saving keeps lee's own rights as loaded and stores the edited greeting.
    EXPECT_EQ(stored.PermissionString() + "|" + stored.Greeting, "0000010000|Mine too");
}

TEST_F(EditorForms, AGroupMadeAndRenamedInTheGroupEditor) {
    // ann belongs to Staff, so renaming Staff later must ask about her and carry her along.
    TUserProfile member;
    member.UserName = "ann";
    member.SetPassword("pw");
    member.Groups = "Staff";
    AppendUserRecord(member);

    // The editor's placement file. Closing the editor writes the window width there, which is
    // checked at the end.
    const QString placement = QString::fromStdString(Path("cfg/Data/DvFTPCfg.ini"));
    TfrmGroups editor(questions, placement);
    EXPECT_EQ(editor.windowTitle(), "User groups");
    // The hook fills the alias values without a dialog and returns true, as if OK had been
    // pressed.
    editor.EditAliasDialog = [](AliasValues& values) {
        values = {"/srv/www", "www", "r--", true};
        return true;
    };
    // The groups are prepared and the list loaded before showing, so the list can be read at once.
    editor.PrepareGroups();
    editor.LoadGroupList();
    editor.show();
    auto* list = Child<QListWidget>(&editor, "lbGroups");
    EXPECT_EQ(Rows(list), (QStringList{"_Anonymous", "Staff"}));

    Click(&editor, "btnNew");
    EXPECT_EQ(Child<QLabel>(&editor, "lblHeader")->text(), "  New Group...");
    auto* tabs = Child<QTabWidget>(&editor, "pcGroup");
    // A new group shows tab 5 among its tabs, unlike a group of per-user settings, which shows
    // only its first tab.
    EXPECT_TRUE(tabs->isTabVisible(5));
    Type(&editor, "edtName", "Web");
    tabs->setCurrentWidget(Child<QWidget>(&editor, "tsRights"));
    // Uncheck all, then read alone, which puts "0000010000" in Web's stored line.
    Click(&editor, "BitBtn4");  // uncheck all
    Child<QCheckBox>(&editor, "cbxCanRead")->click();
    tabs->setCurrentWidget(Child<QWidget>(&editor, "tsAliases"));
    Click(&editor, "btnAliasNew");
    tabs->setCurrentWidget(Child<QWidget>(&editor, "tsAuthentication"));
    SaveScreenshot(editor, "dvftpcfg-group-editor.png");
    Click(&editor, "btnOk");
    EXPECT_EQ(Rows(list), (QStringList{"_Anonymous", "Staff", "Web"}));
    // Web is appended after the existing lines with the hooked alias, and the lines that were
    // already there are kept unchanged.
    EXPECT_EQ(ReadText(DataPath("UserGrps.dat")),
              std::string(kAnonymousGroupLine) +
                  "\r\nStaff|0|0|||0000011100|0|0|1|0|0||10\r\nWeb|0|1|||0000010000|0|0|0|0|0|/srv/www*www*0*r--|10\r\n");

    // A group of per-user settings shows only its first tab.
    list->setCurrentRow(1);
    // Staff's group type is index 0. For that type every tab after the first is hidden.
    Click(&editor, "btnEdit");
    EXPECT_EQ(Child<QComboBox>(&editor, "cbxGroups")->currentIndex(), 0);
    EXPECT_FALSE(tabs->isTabVisible(1));
    Type(&editor, "edtName", "Team");
    questions.answers = {true};
    Click(&editor, "btnOk");
    // Renaming a group that has members asks first. Only the opening of the question is compared;
    // answering yes also renames ann's group.
    EXPECT_EQ(questions.Texts("yesno").value(0).left(38), "1 account belongs to the group \"Staff\"");
    TUserProfile renamed;
    renamed.ParseRecord(FindUserRecord("ann"));
    EXPECT_EQ(renamed.Groups, "Team");
    EXPECT_EQ(Rows(list), (QStringList{"_Anonymous", "Team", "Web"}));

    // The built-in group keeps its name.
    list->setCurrentRow(0);
    // The built-in group's name cannot be edited. Cancel re-enables the field for the next group.
    Click(&editor, "btnEdit");
    EXPECT_FALSE(Child<QLineEdit>(&editor, "edtName")->isEnabled());
    Click(&editor, "btnCancel");
    EXPECT_TRUE(Child<QLineEdit>(&editor, "edtName")->isEnabled());

    EXPECT_TRUE(editor.Model().Changed());
    Click(&editor, "btnClose");
    // A nonzero width shows that closing wrote the window placement.
    EXPECT_NE(IniFile(placement.toStdString()).ReadInteger("GroupForm", "_WindowWidth", 0), 0);
}

// While the editor is open, another program (the administration pages, the
// account tool, a text editor) changes the group file: the editor's OK
// writes the group the administrator edited and keeps what the other wrote.
TEST_F(EditorForms, WhatAnotherProgramWroteWhileTheGroupEditorIsOpenSurvivesItsOk) {
    const QString placement = QString::fromStdString(Path("cfg/Data/DvFTPCfg.ini"));
    TfrmGroups editor(questions, placement);
    editor.PrepareGroups();
    editor.LoadGroupList();
    editor.show();
    auto* list = Child<QListWidget>(&editor, "lbGroups");
    list->setCurrentRow(1);
    // Row 1 is Staff. The panel is opened before the file changes, so the editor holds an older
    // copy.
    Click(&editor, "btnEdit");  // Staff

    const std::string anonymous = "_Anonymous|1|1|Changed elsewhere||0000010000|0|0|1|0|0||5";
    const std::string late = "Late|0|1|||0000011100|0|0|1|0|0||10";
    // Another program rewrites the file. The anonymous line changes and Late is appended after
    // Staff.
    WriteText(DataPath("UserGrps.dat"), anonymous + "\r\nStaff|0|0|||0000011100|0|0|1|0|0||10\r\n" + late + "\r\n");

    // Type index 1 makes Staff group-controlled. IsGroupControlled is checked after saving.
    Child<QComboBox>(&editor, "cbxGroups")->setCurrentIndex(1);
    auto* tabs = Child<QTabWidget>(&editor, "pcGroup");
    tabs->setCurrentWidget(Child<QWidget>(&editor, "tsRights"));
    Type(&editor, "edtQuota", "50");
    Click(&editor, "btnOk");
    TUserGroups stored;
    ASSERT_EQ(stored.Count(), 3);
    // BuildGroup turns a stored item back into its line. Comparing whole lines shows that the
    // other program's lines survive unchanged.
    EXPECT_EQ(TUserGroups::BuildGroup(stored.Items(0)), anonymous);
    EXPECT_EQ(stored.Items(1).Name, "Staff");
    EXPECT_TRUE(stored.Items(1).IsGroupControlled());
    EXPECT_EQ(stored.Items(1).Quota, 50);
    EXPECT_EQ(TUserGroups::BuildGroup(stored.Items(2)), late);
    // The list shows the file as it is now.
    EXPECT_EQ(Rows(list), (QStringList{"_Anonymous", "Late", "Staff"}));

    // A group another program added since is refused under its name, and the
    // administrator's panel stays open to change it.
    Click(&editor, "btnNew");
    // "later" is added behind the editor's back. The new name "Later" differs only in case and is
    // refused, which shows names are compared without regard to case.
    Type(&editor, "edtName", "Later");
    WriteText(DataPath("UserGrps.dat"), ReadText(DataPath("UserGrps.dat")) + "later|0|0|||0000010000|0|0|1|0|0||10\r\n");
    // A snapshot taken before the refused OK, to prove that nothing is written.
    const std::string before = ReadText(DataPath("UserGrps.dat"));
    Click(&editor, "btnOk");
    EXPECT_EQ(questions.Errors(), QStringList{"This group already exists."});
    EXPECT_EQ(ReadText(DataPath("UserGrps.dat")), before);
    EXPECT_TRUE(Child<QWidget>(&editor, "pnlEdit")->isVisible());
    Type(&editor, "edtName", "Latest");
    Click(&editor, "btnOk");
    EXPECT_NE(ReadText(DataPath("UserGrps.dat")).find("\r\nLatest|"), std::string::npos);
    EXPECT_EQ(Rows(list), (QStringList{"_Anonymous", "Late", "later", "Latest", "Staff"}));
}

TEST_F(EditorForms, AnEventMadeOnTheEventsPage) {
    int changes = 0;
    // The callback counts each change the page reports.
    TfrmEvents page(questions, [&] { ++changes; });
    page.resize(900, 600);
    page.show();
    // Page 2 writes to Events_lst_2.dat, as the expected file name below shows.
    page.OpenPage(2);
    // Edit stays disabled while no event is selected.
    EXPECT_FALSE(Child<QWidget>(&page, "btnEdit")->isEnabled());

    Click(&page, "btnNew");
    EXPECT_EQ(Child<QLineEdit>(&page, "edtName")->text(), "<New Event>");
    // Next and the item label appear only once an event type and action need them.
    EXPECT_FALSE(Child<QWidget>(&page, "btnNext")->isVisible());
    EXPECT_FALSE(Child<QWidget>(&page, "lblItem")->isVisible());
    Type(&page, "edtName", "Run on upload");
    auto* type = Child<QComboBox>(&page, "cbxEventType");
    EXPECT_EQ(type->count(), 16);
    type->setCurrentIndex(evtUploadToLocation);
    EXPECT_EQ(Child<QLabel>(&page, "lblItem")->text(), "Directory initiating the event:");
    EXPECT_TRUE(Child<QWidget>(&page, "edtLocation")->isVisible());
    EXPECT_FALSE(Child<QWidget>(&page, "edtFilename")->isVisible());
    // The location is typed in quotes. The stored line holds it without them.
    Type(&page, "edtLocation", "\"/srv/ftp/in\"");
    auto* action = Child<QComboBox>(&page, "cbxAction");
    action->setCurrentIndex(actDeleteFile);
    EXPECT_FALSE(Child<QWidget>(&page, "btnNext")->isVisible());
    action->setCurrentIndex(actExecute);
    // Next is shown for the execute action but not for delete file.
    ASSERT_TRUE(Child<QWidget>(&page, "btnNext")->isVisible());
    Click(&page, "btnNext");
    auto* pages = Child<QStackedWidget>(&page, "pcEvent");
    EXPECT_EQ(pages->currentWidget()->objectName(), "tsExecute");
    EXPECT_TRUE(Child<QLabel>(&page, "lblExecuteNote")->text().contains("never through a shell"));
    Type(&page, "edtExecFile", "/usr/local/bin/scan \"%%File%%\"");
    SaveScreenshot(page, "dvftpcfg-events-execute.png");
    // Button4 returns from the execute page to the properties page.
    Click(&page, "Button4");
    EXPECT_EQ(pages->currentWidget()->objectName(), "tsProperties");
    Click(&page, "btnOk");
    EXPECT_EQ(changes, 1);
    // One event line. The encrypted field is computed with EncryptToHex and DataKey rather than
    // written out, and the command line is kept as typed.
    EXPECT_EQ(ReadText(DataPath("Events_lst_2.dat")),
              "0|0|Run on upload|4|6|/srv/ftp/in|||||||21||" + EncryptToHex("", DataKey()) +
                  "||/usr/local/bin/scan \"%%File%%\"|0|21||0|0|\r\n");

    // A second event, moved above the first.
    Click(&page, "btnNew");
    Type(&page, "edtName", "Start");
    Child<QComboBox>(&page, "cbxEventType")->setCurrentIndex(evtServerStart);
    Child<QComboBox>(&page, "cbxAction")->setCurrentIndex(actSendMail);
    Click(&page, "btnOk");
    auto* list = Child<QListWidget>(&page, "lbEvents");
    EXPECT_EQ(Rows(list), (QStringList{"Run on upload", "Start"}));
    // The new event is appended and selected. SpeedButton1 moves it up one row and the selection
    // follows it.
    EXPECT_EQ(list->currentRow(), 1);
    Click(&page, "SpeedButton1");
    EXPECT_EQ(Rows(list), (QStringList{"Start", "Run on upload"}));
    EXPECT_EQ(list->currentRow(), 0);
    // Three changes: two saves and the move.
    EXPECT_EQ(changes, 3);
    // Reading profile 2's list from disk confirms that the move was saved.
    TEvents stored(2);
    EXPECT_EQ(stored.Items(0).Name, "Start");

    // No type: refused, the page stays open on the type list.
    Click(&page, "btnNew");
    // OK with no event type is refused. The panel stays open, and Cancel leaves the two events.
    Click(&page, "btnOk");
    EXPECT_EQ(questions.Errors().last(), "Please select the event that fires this action (\"Fire event upon\").");
    EXPECT_TRUE(Child<QWidget>(&page, "pnlEdit")->isVisible());
    Click(&page, "btnCancel");
    EXPECT_EQ(Rows(list).size(), 2);
}

TEST_F(EditorForms, TheProgramPickerQuotesAPathWithBlanks) {
    TfrmEvents page(questions, [] {});
    page.resize(900, 600);
    page.show();
    page.OpenPage(1);
    Click(&page, "btnNew");
    Type(&page, "edtName", "Scan");
    Child<QComboBox>(&page, "cbxEventType")->setCurrentIndex(evtUploadFile);
    Child<QComboBox>(&page, "cbxAction")->setCurrentIndex(actExecute);
    Click(&page, "btnNext");
    QString offeredStart;
    // The hook replaces the file dialog. It records the start path offered and returns a program
    // path that contains a blank.
    page.ChooseFile = [&](const QString&, const QString& start, const QString&) {
        offeredStart = start;
        return QString("/opt/virus tools/scan");
    };
    Click(&page, "btnBrowseExec");
    auto* command = Child<QLineEdit>(&page, "edtExecFile");
    // A path with a blank is wrapped in quotes, so splitting the command line at blanks keeps it
    // as one argument.
    EXPECT_EQ(command->text(), "\"/opt/virus tools/scan\"");
    // The line is split at blanks where the event runs: the quotes keep the
    // program whole.
    EXPECT_EQ(SplitCommandLine(command->text().toStdString()), std::vector<std::string>{"/opt/virus tools/scan"});
    page.ChooseFile = [](const QString&, const QString&, const QString&) { return QString("/usr/bin/scan"); };
    Click(&page, "btnBrowseExec");
    // A path without blanks is inserted as it is.
    EXPECT_EQ(command->text(), "/usr/bin/scan");
    // Nothing chosen: the line stays.
    page.ChooseFile = [&](const QString&, const QString& start, const QString&) {
        offeredStart = start;
        return QString();
    };
    Click(&page, "btnBrowseExec");
    EXPECT_EQ(command->text(), "/usr/bin/scan");
    // An empty choice leaves the line untouched. The picker was offered the current command line
    // as its start.
    EXPECT_EQ(offeredStart, "/usr/bin/scan");
}

TEST_F(EditorForms, APluginMadeOnThePluginPage) {
    const std::string library = Path("lib/audit.so");
    WriteText(library, "library");
    ::chmod(library.c_str(), 0755);
    // Mode 0755 leaves the library writable by its owner only. The 0666 applied later makes it
    // writable by others and is refused.
    int changes = 0;
    TfrmPlugins page(questions, [&] { ++changes; });
    page.resize(900, 500);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    page.OpenPage(1);
    EXPECT_EQ(Child<QLabel>(&page, "lblList")->text(), "System Plugins");
    // A shared object, as the libraries of this system are: no "DLL".
    QStringList captions;
    // Collects every label caption. The page must name a shared object and never a DLL.
    for (QLabel* label : page.findChildren<QLabel*>()) captions << label->text();
    EXPECT_TRUE(captions.contains("Plugin library (.so):")) << captions.join('|').toStdString();
    EXPECT_TRUE(captions.contains("Procedure name:")) << captions.join('|').toStdString();
    for (const QString& caption : captions) EXPECT_FALSE(caption.contains("DLL")) << caption.toStdString();

    Click(&page, "btnNew");
    EXPECT_EQ(Child<QLabel>(&page, "lblHeader")->text(), "  New Plugin...");
    Type(&page, "edtName", "Audit");
    // A name without a plugin type is refused, and the panel stays open.
    Click(&page, "btnOk");
    EXPECT_EQ(questions.Errors(), QStringList{"Please provide the Plugin Type property."});
    EXPECT_TRUE(Child<QWidget>(&page, "pnlEdit")->isVisible());

    auto* type = Child<QComboBox>(&page, "cbxPluginType");
    type->setCurrentIndex(plgAfterAny);
    EXPECT_EQ(type->currentText(), "After ANY Command  (never called by this server)");
    // The note shows for the type the server never calls and hides for a type it does call.
    EXPECT_TRUE(Child<QLabel>(&page, "lblTypeNote")->isVisible());
    type->setCurrentIndex(plgBeforeGet);
    EXPECT_FALSE(Child<QLabel>(&page, "lblTypeNote")->isVisible());
    type->setCurrentIndex(plgAfterAny);
    Type(&page, "edDLLFile", QString::fromStdString(library));
    SaveScreenshot(page, "dvftpcfg-plugins.png");
    Type(&page, "edtProcName", "AuditCommand");
    Click(&page, "btnOk");
    // The type is stored by its number, with the library path and procedure name as entered.
    EXPECT_EQ(ReadText(DataPath("Plugins_lst_1.dat")), "0|0|Audit|16|" + library + "|AuditCommand\r\n");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Rows(Child<QListWidget>(&page, "lbPlugins")), QStringList{"Audit"});
    auto* uncalled = Child<QLabel>(&page, "lblUncalled");
    // The page lists the saved plugin that this server never calls, with its name and type.
    EXPECT_TRUE(uncalled->isVisible());
    EXPECT_TRUE(uncalled->text().startsWith("Never called by this server: \"Audit\" (After ANY Command)."));

    // Edited: a library others may write is refused with its reason.
    ::chmod(library.c_str(), 0666);
    // With the library now writable by others, OK is refused with that reason and focus moves to
    // the library field.
    Child<QListWidget>(&page, "lbPlugins")->setCurrentRow(0);
    Click(&page, "btnEdit");
    EXPECT_EQ(Child<QLabel>(&page, "lblHeader")->text(), "  Edit Plugin...");
    Click(&page, "btnOk");
    EXPECT_TRUE(questions.Errors().last().contains("can be written by other users"));
    EXPECT_TRUE(Child<QWidget>(&page, "edDLLFile")->hasFocus());
    Click(&page, "btnCancel");
    // Cancel and closing the page leave the saved line exactly as it was.
    page.ClosePage();
    EXPECT_EQ(ReadText(DataPath("Plugins_lst_1.dat")), "0|0|Audit|16|" + library + "|AuditCommand\r\n");
}

}  // namespace
}  // namespace parvex
