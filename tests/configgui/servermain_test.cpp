// The configuration utility's main window, offscreen, over a throw-away
// installation and a channel stand-in: pages chosen from the bar, options
// edited in the real controls, the questions when a page is left and the
// lines the channel received, the profiles page, and screenshots of the
// layout (saved, not compared).
#include "config/gui/about.h"
#include "config/gui/activesessions.h"
#include "config/gui/groups.h"
#include "config/gui/importparvex.h"
#include "config/gui/logpage.h"
#include "config/gui/options.h"
#include "config/gui/profiles.h"
#include "config/gui/servercontrol.h"
#include "config/gui/servermain.h"
#include "config/gui/users.h"
#include "config/importer.h"
#include "config/mainmodel.h"
#include "config/optionsmodel.h"
#include "config/servercontrol.h"
#include "datamodel/cipher.h"
#include "datamodel/groups.h"
#include "datamodel/users.h"
#include "link/messagechannel.h"
#include "support/patience.h"
#include "support/screenshot.h"
#include "support/utilityinstallation.h"
#include "widgets/questions.h"
#include "widgets/splashscreen.h"
#include "widgets/windowtitle.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QAbstractButton>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QRegularExpression>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

namespace parvex {
namespace {

using test::SaveScreenshot;
using test::UtilityInstallation;

// The reboot question after an address or port changed, and the board's
// question before it restarts a running server.
QStringList RebootQuestions() {
    // Tests compare the whole list with questions.Texts(), so the order counts: the reboot
    // question comes first and the board's confirmation second. Each text is matched exactly,
    // including its line breaks and the space before the question mark.
    return {"The server must be rebooted to activate\nyour changes.\n\nWould you like to do this now, automatically ?",
            "Are you sure ?\n\nPlease note that all current sessions will be\ndisconnected..."};
}

// Fixture over the throw-away installation. It writes two profiles, opens the real main window
// with the installation's question recorder and removes every timed pause. It finishes start-up
// before each test, so each test begins on the Control page with an empty record of the lines sent
// to the channel.
class UtilityWindow : public UtilityInstallation {
protected:
    void SetUp() override {
        UtilityInstallation::SetUp();
        // Both profiles share this encrypted admin password. The Administration test expects the
        // password field to be shown empty, so the stored value is never written back into the
        // field.
        const std::string password = EncryptToHex("secret", AdminKey());
        WriteProfiles("[General]\r\nNumServers=2\r\n[Global]\r\n4.8.0.0_1=1\r\n4.8.0.0_2=1\r\n"
                      "[FTP_1]\r\nServername=Main site\r\nAddr=127.0.0.1\r\nPort=2121\r\nAdminPassword=" +
                      password + "\r\nDefaultDirectory=" + Path("ftp/users") +
                      "\r\nAnonymousDirectory=" + Path("ftp/anon") +
                      "\r\n[FTP_2]\r\nServername=Backup\r\nAddr=0.0.0.0\r\nPort=2122\r\nAdminPassword=" + password +
                      "\r\nDefaultDirectory=" + Path("ftp/users") + "\r\nAnonymousDirectory=" + Path("ftp/anon") +
                      "\r\n");
        // The window asks its questions through the fixture's recorder. Tests queue answers in
        // questions.answers and read back what was asked, instead of clicking real message boxes.
        window = std::make_unique<TfrmServerMain>(questions);
        // No pause of the window's waits on a timer here, so that WaitQuiet
        // sees every exchange it will start.
        window->Control().RestartPause = std::chrono::milliseconds(0);
        window->Control().RestartSettle = std::chrono::milliseconds(0);
        // Starting a program only records its name in started and reports success, so the control
        // board launches no real process.
        window->Control().StartProgram = [this](const QString& program, const QStringList&) {
            started << program;
            return true;
        };
        // Zero start delay, poll interval and settle time keep start-up and status polling off
        // timers, which would slow every test and could start exchanges after WaitQuiet has
        // returned.
        window->Model().StartDelay = std::chrono::milliseconds(0);
        window->Model().PollInterval = std::chrono::milliseconds(0);
        window->Model().SettleTime = std::chrono::milliseconds(0);
        window->resize(900, 640);
        window->show();
        // The spy exists before StartUp is called, so a StartUpFinished emitted quickly is still
        // counted. StartUp is given an empty value.
        QSignalSpy finished(&window->Model(), &ServerMainModel::StartUpFinished);
        window->StartUp({});
        ASSERT_TRUE(finished.wait(test::kPatienceMs));
        // Start-up's own exchanges are awaited and then cleared, so each test's Commands() and
        // lines.back() see only what that test caused.
        ASSERT_TRUE(WaitQuiet());
        channel->lines.clear();
    }
    void TearDown() override {
        // The window is destroyed before the installation is torn down, so it cannot write to or
        // talk with an installation that is already gone.
        window.reset();
        UtilityInstallation::TearDown();
    }

    // Waits until the window has nothing under way with the channel.
    bool WaitQuiet() { return test::WaitQuiet(window->Link().msgClient()); }

    // Looks up a child of the main window by object name. A missing widget becomes a non-fatal
    // failure that names it, and null is returned to the caller.
    template <class T>
    T* Find(const char* name) const {
        T* found = window->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Clicks a button of the page bar, then lets queued events run. When it returns, the page
    // switch has been handled, along with any question asked on leaving the old page.
    void ChoosePage(const char* button) {
        Find<QToolButton>(button)->click();
        QCoreApplication::processEvents();
    }

    // Types into a one-line field as the administrator does, then leaves it.
    void Type(const char* name, const QString& text) {
        // Focus and select-all make the typed text replace the whole content. Return commits it,
        // and that is when the page checks the value and may ask a question or refuse it.
        auto* edit = Find<QLineEdit>(name);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    // Chooses a category of the options page.
    void ChooseCategory(const QString& caption) {
        auto* tree = Find<QTreeWidget>("tvCategories");
        // The search also covers nested items. Exactly one match is required, so a caption that
        // appears twice or not at all fails the test instead of choosing a wrong category.
        const auto items = tree->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(items.size(), 1) << caption.toStdString();
        tree->setCurrentItem(items.first());
    }

    // Held by the fixture so that TearDown decides when it is destroyed.
    std::unique_ptr<TfrmServerMain> window;
    // Programs the control board asked to start, in order, as collected by the StartProgram
    // replacement.
    QStringList started;
};

TEST_F(UtilityWindow, ShowsTheBarThePagesAndTheProfiles) {
    EXPECT_EQ(window->windowTitle(), "FTP Service Configuration Utility");
    auto* selector = Find<QComboBox>("cbxProfiles");
    ASSERT_EQ(selector->count(), 2);
    EXPECT_EQ(selector->itemText(0), "<1> Main site on 127.0.0.1:2121");
    EXPECT_EQ(selector->itemText(1), "<2> Backup on 0.0.0.0:2122");
    EXPECT_EQ(selector->currentIndex(), 0);
    EXPECT_EQ(Find<QLabel>("lblProfiles")->text(), "Active server profile:");

    // Each direct bar button is listed as caption=Tag. The tag is the index of its page in
    // pcPages: for example Profiles=4 points at the fifth tab, "Profiles", so the bar's order
    // differs from the tab order.
    QStringList bar;
    for (QToolButton* button : Find<QWidget>("fcOutlookBar1")->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        bar << button->text() + "=" + button->property("Tag").toString();
    EXPECT_EQ(bar, (QStringList{"Control=0", "Profiles=4", "Options=2", "Open sessions=3", "Users=1",
                                "Log utility=5", "Events=6", "Plug-in=7"}));
    auto* pages = Find<QTabWidget>("pcPages");
    QStringList tabs;
    for (int i = 0; i < pages->count(); ++i) tabs << pages->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"Control", "Users", "Options", "Open Sessions", "Profiles", "Log utility", "Events",
                                 "Plug-in"}));
    // In the bar view the tab headers are hidden and pages are chosen only from the bar. The
    // simple-view test checks the reverse.
    EXPECT_FALSE(pages->tabBar()->isVisible());
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_TRUE(Find<QToolButton>("btnBarControl")->isChecked());
    // Start-up stores the program's path as ConfigLocation in the GeneralRegistry section.
    EXPECT_EQ(Ini("GeneralRegistry", "ConfigLocation"), ProgramPath());

    // The profile serves: Start is off, Stop is on.
    EXPECT_FALSE(Find<QToolButton>("btnStart")->isEnabled());
    EXPECT_TRUE(Find<QToolButton>("btnStop")->isEnabled());
    SaveScreenshot(*window, "dvftpcfg-main-window.png");
}

TEST_F(UtilityWindow, AnInactiveProfileEnablesStart) {
    // The channel will report profile 2 as not active when it is asked.
    channel->active[2] = false;
    auto* selector = Find<QComboBox>("cbxProfiles");
    // setCurrentIndex does not emit activated, the signal the window follows for a user's choice.
    // It is therefore emitted by hand once the index is set.
    selector->setCurrentIndex(1);
    emit selector->activated(1);
    // The buttons change only after the channel's answer arrives, so the test waits for Start to
    // become enabled instead of checking at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Find<QToolButton>("btnStart")->isEnabled(); }, test::kPatienceMs));
    EXPECT_FALSE(Find<QToolButton>("btnStop")->isEnabled());
    EXPECT_EQ(window->Model().SelectedProfile(), 2);
    // The last line sent is the status query for the newly chosen profile 2.
    EXPECT_EQ(channel->lines.back(), "8001|2|AreYouActive?");
}

TEST_F(UtilityWindow, ChangingThePortAndLeavingAsksToRestartTheServer) {
    ChoosePage("btnBarOptions");
    ASSERT_NE(window->findChild<TfrmOptions*>("frmOptions"), nullptr);
    EXPECT_EQ(Find<QLineEdit>("edtFTPPort")->text(), "2121");
    EXPECT_EQ(Find<QLabel>("lblHeader")->text(), "  Preferences");
    SaveScreenshot(*window, "dvftpcfg-options-preferences.png");
    ChooseCategory("Administration");
    // Each category swaps the page shown in the pcOptions stack; Administration shows
    // tsAdministration.
    EXPECT_EQ(Find<QStackedWidget>("pcOptions")->currentWidget()->objectName(), "tsAdministration");
    EXPECT_EQ(Find<QLineEdit>("edtAdminPassword")->text(), "");
    SaveScreenshot(*window, "dvftpcfg-options-administration.png");
    ChooseCategory("Banning/Kicking");
    SaveScreenshot(*window, "dvftpcfg-options-banning.png");
    ChooseCategory("Logs");
    SaveScreenshot(*window, "dvftpcfg-options-logs.png");
    ChooseCategory("Preferences");

    Type("edtFTPPort", "2200");
    // Two Yes answers: the first to the reboot question, the second to the board's confirmation
    // before it restarts the running server.
    questions.answers = {true, true};
    ChoosePage("btnBarControl");
    // Leaving the page saves the port and asks. The restart command is sent asynchronously, so the
    // test waits for exactly one command.
    ASSERT_TRUE(channel->WaitForCommands(1));
    // The second question follows the server's answer that it runs.
    EXPECT_EQ(questions.Texts(), RebootQuestions());
    EXPECT_EQ(channel->Commands(), std::vector<std::string>{"9998|1|restart"});
    // Only the port changed on disk; the address keeps its value.
    EXPECT_EQ(Ini("FTP_1", "Port"), "2200");
    EXPECT_EQ(Ini("FTP_1", "Addr"), "127.0.0.1");
    // The options form is removed once the page is left and the restart has been handled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->findChild<TfrmOptions*>("frmOptions"); }, test::kPatienceMs));
    EXPECT_EQ(Find<QTabWidget>("pcPages")->currentIndex(), 0);
}

// While the page is open, the administration pages store other keys of the
// profile: leaving the page writes what was edited and keeps what they
// stored, and the profile selector shows the saved port.
TEST_F(UtilityWindow, TheOptionsPageWritesWhatWasEditedAndKeepsWhatOthersStored) {
    ChoosePage("btnBarOptions");
    // Writes into the profile's section behind the open page, as other administration pages do.
    // Leaving must merge the page's edits with these keys rather than overwrite the section.
    IniFile(ProfilesFile()).Update([](IniDocument& ini) {
        ini.WriteString("FTP_1", "Banner", "Set by the pages");
        ini.WriteString("FTP_1", "IdleTimeout", "77");
        ini.WriteString("FTP_1", "AdminPassword", EncryptToHex("changed by the pages", AdminKey()));
    });
    Type("edtFTPPort", "2200");
    // A single No: the reboot question is answered and no restart command follows.
    questions.answers = {false};  // no restart now
    ChoosePage("btnBarControl");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->findChild<TfrmOptions*>("frmOptions"); }, test::kPatienceMs));
    ASSERT_TRUE(WaitQuiet());
    EXPECT_EQ(Ini("FTP_1", "Port"), "2200");
    EXPECT_EQ(Ini("FTP_1", "Banner"), "Set by the pages");
    EXPECT_EQ(Ini("FTP_1", "IdleTimeout"), "77");
    EXPECT_EQ(Ini("FTP_1", "AdminPassword"), EncryptToHex("changed by the pages", AdminKey()));
    // The selector caption is rebuilt from the saved port, 2121 becoming 2200, and the selection
    // stays on profile 1.
    EXPECT_EQ(Find<QComboBox>("cbxProfiles")->itemText(0), "<1> Main site on 127.0.0.1:2200");
    EXPECT_EQ(Find<QComboBox>("cbxProfiles")->currentIndex(), 0);
}

TEST_F(UtilityWindow, SwitchingRemoteAdministrationStopsAndStartsTheService) {
    ChoosePage("btnBarOptions");
    ChooseCategory("Administration");
    // The click turns remote administration off, as the saved value of 0 below shows.
    Find<QCheckBox>("cbxRemoteAdmin")->click();
    questions.answers = {true};
    ChoosePage("btnBarProfiles");
    EXPECT_EQ(questions.Texts(), QStringList{"The server must be stopped and restarted to\nactivate your changes.\n\n"
                                             "Would you like me to do this now, automatically ?"});
    ASSERT_TRUE(channel->WaitForCommands(2));
    // Stop is sent before start, and one Yes covers both. This change asks a single question,
    // where a port change asks two.
    EXPECT_EQ(channel->Commands(), (std::vector<std::string>{"9998|1|stopit", "9998|1|startit"}));
    EXPECT_EQ(Ini("FTP_1", "RemoteAdmin"), "0");
    // Errors collects the error messages shown; none may appear during the stop and start.
    EXPECT_TRUE(questions.Errors().isEmpty()) << questions.Errors().join('|').toStdString();
}

TEST_F(UtilityWindow, AChangedMessageIsReReadWithoutAQuestion) {
    ChoosePage("btnBarOptions");
    ChooseCategory("Goodbye");
    EXPECT_EQ(Find<QLabel>("lblHeader")->text(), "  Goodbye");
    // The text is set directly rather than typed; leaving the page still notices the change.
    Find<QPlainTextEdit>("memGoodbye")->setPlainText("Thanks for coming.\nSee you soon.");
    ChoosePage("btnBarControl");
    ASSERT_TRUE(channel->WaitForCommands(1));
    ASSERT_TRUE(WaitQuiet());
    // A goodbye message needs only a re-read by the server, so nothing is asked.
    EXPECT_TRUE(questions.asked.empty());
    EXPECT_EQ(channel->Commands(), std::vector<std::string>{"9998|1|reinitialize"});
    // Line breaks are stored as vertical bars, so the two-line message fits in one key of the
    // file.
    EXPECT_EQ(Ini("FTP_1", "Goodbye"), "Thanks for coming.|See you soon.");
}

TEST_F(UtilityWindow, AWrongValueIsRefusedWhereItIsTyped) {
    ChoosePage("btnBarOptions");
    Type("edtFTPPort", "0");
    // 0 is outside 1 to 65535. An error is shown and the field returns to its previous value
    // instead of keeping the typed one.
    EXPECT_EQ(questions.Errors(), QStringList{"\"0\" is not a port number (1 to 65535)."});
    EXPECT_EQ(Find<QLineEdit>("edtFTPPort")->text(), "2121");

    // A port below 1024 is worth a question; No keeps the old one.
    questions.answers = {false};
    // Only the recorded questions of kind "yesno" are read here; the single No keeps port 2121.
    Type("edtFTPPort", "21");
    EXPECT_TRUE(questions.Texts("yesno").value(0).startsWith("Port 21 is below 1024"));
    EXPECT_EQ(Find<QLineEdit>("edtFTPPort")->text(), "2121");

    // A list that cannot be saved keeps the page open with its text.
    ChooseCategory("Disallowed IPs");
    // The second line is not an address, so the list cannot be saved.
    Find<QPlainTextEdit>("memDisAllowedIPs")->setPlainText("10.0.0.1\nnobody");
    // Earlier questions are dropped, so the count below covers only the refusal on leaving.
    questions.asked.clear();
    ChoosePage("btnBarControl");
    // The switch is refused: the model stays on Options and its bar button stays checked.
    EXPECT_EQ(window->Model().ActivePage(), PageIndex::Options);
    EXPECT_TRUE(Find<QToolButton>("btnBarOptions")->isChecked());
    ASSERT_EQ(questions.Errors().size(), 1);
    EXPECT_TRUE(questions.Errors().first().startsWith("Disallowed IPs: \"nobody\""));
    // Nothing of the refused list reaches the file; the key stays absent from the profile.
    EXPECT_EQ(Ini("FTP_1", "DisAllowedIps"), "<missing>");
}

TEST_F(UtilityWindow, TheOptionsPageFollowsTheProfile) {
    ChoosePage("btnBarOptions");
    Type("edtIdleTimeout", "333");
    auto* selector = Find<QComboBox>("cbxProfiles");
    // As above, activated has to be emitted by hand to act as the user's choice of profile 2.
    selector->setCurrentIndex(1);
    emit selector->activated(1);
    EXPECT_EQ(Ini("FTP_1", "IdleTimeout"), "333");  // saved for the profile it was opened for
    // Two commands follow the switch: a re-read for profile 1, whose idle timeout was saved, and a
    // statistics request for profile 2 from the board's graph. Their order is not fixed, so they
    // are matched unordered.
    ASSERT_TRUE(channel->WaitForCommands(2));
    // The board's graph follows the profile too.
    EXPECT_THAT(channel->Commands(), ::testing::UnorderedElementsAre("9998|1|reinitialize", "9998|2|statistics"));
    // The page reopens for profile 2 and shows its port, 2122, once it has loaded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Find<QLineEdit>("edtFTPPort")->text() == "2122"; }, test::kPatienceMs));
}

TEST_F(UtilityWindow, TheSystemAccountsPageFollowsTheServiceInstallation) {
    ChoosePage("btnBarOptions");
    ChooseCategory("System Accounts");
    EXPECT_EQ(Find<QLabel>("lblHeader")->text(), "  System Accounts");
    // With NTService not set in the profiles file, the logon box is hidden and the note explains
    // how to turn it on.
    EXPECT_FALSE(Find<QGroupBox>("gbLogon")->isVisible());
    const QString note = Find<QLabel>("lblNote")->text();
    EXPECT_TRUE(note.contains("PAM service \"parvex\"")) << note.toStdString();
    EXPECT_TRUE(note.contains("NTService=1 in section [GeneralRegistry] of the profiles file " +
                              QString::fromStdString(ProfilesFile())))
        << note.toStdString();
    // In this state the start-on-boot box is shown.
    EXPECT_TRUE(Find<QCheckBox>("cbxStartOnBoot")->isHidden() == false);
    // The page speaks of this machine's accounts: no Windows names, no
    // address to download another version from.
    const auto page = Find<QWidget>("tsNTSpecific");
    // Collects label texts, button texts with their tooltips, and group-box titles. Each word is
    // matched only with word boundaries, so "2000" inside "20001" would not count.
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        QString shown;
        if (auto* label = qobject_cast<QLabel*>(widget)) shown = label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) shown = button->text() + button->toolTip();
        if (auto* box = qobject_cast<QGroupBox*>(widget)) shown = box->title();
        for (const char* word : {"NT", "Windows", "Domain", "2000", "http", "example"})
            EXPECT_FALSE(shown.contains(QRegularExpression(QString("\\b") + word + "\\b")))
                << widget->objectName().toStdString() << ": " << shown.toStdString();
    }
    // lblLink must not exist at all; being hidden is not enough.
    for (const char* gone : {"lblLink"}) EXPECT_EQ(window->findChild<QWidget*>(gone), nullptr) << gone;
    SaveScreenshot(*window, "dvftpcfg-options-system-accounts-off.png");
    ChoosePage("btnBarControl");

    // With NTService set and a group file written, the page is opened again and shows its other
    // state.
    IniFile(ProfilesFile()).WriteBool("GeneralRegistry", "NTService", true);
    // Group "Controlled" is offered by the group combo below, and choosing it hides the rights
    // panel.
    WriteText(DataPath("UserGrps.dat"), "Controlled|0|1|||0000011100|0|0|0|0|0||10\r\n");
    ChoosePage("btnBarOptions");
    ChooseCategory("System Accounts");
    EXPECT_TRUE(Find<QGroupBox>("gbLogon")->isVisible());
    EXPECT_TRUE(Find<QLabel>("lblNote")->text().startsWith("Parvex can also log in the accounts of this machine"));
    EXPECT_EQ(Find<QCheckBox>("cbxNTLogon")->text(), "Enable logons of this machine's accounts (PAM).");
    EXPECT_TRUE(Find<QCheckBox>("cbxStartOnBoot")->isHidden());
    // The domain field is enabled only while the logon check box is ticked.
    EXPECT_FALSE(Find<QLineEdit>("edtDomain")->isEnabled());
    Find<QCheckBox>("cbxNTLogon")->click();
    EXPECT_TRUE(Find<QLineEdit>("edtDomain")->isEnabled());
    EXPECT_TRUE(Find<QWidget>("pnlRights")->isVisible());
    SaveScreenshot(*window, "dvftpcfg-options-nt-rights.png");
    auto* groups = Find<QComboBox>("cbxGroups");
    // Setting the text and then emitting activated with its index imitates picking the group from
    // the list.
    groups->setCurrentText("Controlled");
    emit groups->activated(groups->currentIndex());
    EXPECT_FALSE(Find<QWidget>("pnlRights")->isVisible());
    // The default button fills in the home directory pattern. The field must then be at least 8
    // pixels wider than the pattern's text.
    Find<QPushButton>("btnDefaultDir")->click();
    EXPECT_EQ(Find<QLineEdit>("edtHome")->text(), "%%BaseDir%%/%%User%%");
    auto* home = Find<QLineEdit>("edtHome");
    EXPECT_GE(home->width(), home->fontMetrics().horizontalAdvance(home->text()) + 8);
    SaveScreenshot(*window, "dvftpcfg-options-nt.png");
    ChoosePage("btnBarControl");
    // Leaving the page saves the ticked logon box as NTAllowLogon=1.
    EXPECT_EQ(Ini("FTP_1", "NTAllowLogon"), "1");
}

// Focuses a one-line field (for a list with an edit field: that field), types
// over its text and presses Enter, as the administrator does.
void TypeAndEnter(QLineEdit* edit, const QString& text) {
    // The same steps as the fixture's Type, for a field found by other means, such as the line
    // edit inside an editable address combo.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

TEST_F(UtilityWindow, AnAddressThatIsNotKeptGetsItsOwnTextBack) {
    // The window must be active so that focus changes, and the handling they trigger when a field
    // is left, happen as they would for a user.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ChoosePage("btnBarOptions");
    auto* ftpAddress = Find<QComboBox>("edtFTPIP");
    ASSERT_EQ(ftpAddress->currentText(), "127.0.0.1");
    // The port had the focus before: its text is not the address's.
    Type("edtFTPPort", "2121");
    questions.answers = {false};
    // The address is not on this machine. Answering No restores the combo's previous text,
    // 127.0.0.1.
    TypeAndEnter(Find<QLineEdit>("edtFTPIPEdit"), "10.99.99.99");
    EXPECT_EQ(questions.Texts("yesno"),
              QStringList{"This IP Address is unknown on this computer...\n\nDo you still want to keep this address?"});
    EXPECT_EQ(ftpAddress->currentText(), "127.0.0.1");
    EXPECT_TRUE(questions.Errors().isEmpty()) << questions.Errors().join('|').toStdString();
    SaveScreenshot(*window, "dvftpcfg-options-after-no.png");

    // A refused administration address: its own last good text comes back.
    ChooseCategory("Administration");
    Type("edtAdminPort", "8890");
    // 300 is above 255, so the address is refused outright with an error and no question is asked.
    TypeAndEnter(Find<QLineEdit>("edtAdminIPEdit"), "300.1.1.1");
    EXPECT_EQ(questions.Errors(), QStringList{"\"300.1.1.1\" is not an IPv4 address (four numbers 0 to 255 separated "
                                             "by dots)."});
    // The administration combo gets back its own last good text, not the text of the field typed
    // before it.
    EXPECT_EQ(Find<QComboBox>("edtAdminIP")->currentText(), "127.0.0.1");

    // The page is left without another word, both addresses as they were.
    questions.asked.clear();
    questions.answers = {false};
    // The page must now be left without an error, and both addresses stay as they were.
    ChoosePage("btnBarControl");
    EXPECT_EQ(window->Model().ActivePage(), PageIndex::Control);
    EXPECT_TRUE(questions.Errors().isEmpty()) << questions.Errors().join('|').toStdString();
    EXPECT_EQ(Ini("FTP_1", "Addr"), "127.0.0.1");
    EXPECT_EQ(Ini("FTP_1", "AdminAddr"), "<missing>");  // unchanged: it follows Addr, as it did
    // The administration port typed earlier is kept and saved.
    EXPECT_EQ(Ini("FTP_1", "AdminPort"), "8890");
}

TEST_F(UtilityWindow, TheLabelBesideAdminChangeOnlyHasTheOptionsReRead) {
    ChoosePage("btnBarOptions");
    ChooseCategory("Administration");
    auto* box = Find<QCheckBox>("cbxAdminChange");
    const bool before = box->isChecked();
    auto* label = Find<QLabel>("lblAdminChange");
    // Clicking the label, not the box itself, toggles the box.
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_NE(box->isChecked(), before);
    ChoosePage("btnBarControl");
    ASSERT_TRUE(channel->WaitForCommands(1));
    ASSERT_TRUE(WaitQuiet());
    // This option needs only a re-read, so no question is asked.
    EXPECT_TRUE(questions.asked.empty()) << questions.Texts().join('|').toStdString();
    EXPECT_EQ(channel->Commands(), std::vector<std::string>{"9998|1|reinitialize"});
    // The stored value is the new state: "1" if the box was off before, "0" if it was on.
    EXPECT_EQ(Ini("FTP_1", "AdminCanChange"), before ? "0" : "1");
}

TEST_F(UtilityWindow, TheProfilesPageAddsAndRemovesProfiles) {
    ChoosePage("btnBarProfiles");
    auto* form = window->findChild<TfrmProfiles*>("frmProfiles");
    ASSERT_NE(form, nullptr);
    auto* list = Find<QTreeWidget>("lvProfiles");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(1)->text(1), "Backup");
    // Remove stays off until a profile is selected in the list.
    EXPECT_FALSE(Find<QToolButton>("btnRemove")->isEnabled());

    int dialogs = 0;
    // The properties dialog is replaced. It checks the default name offered for a new profile and
    // returns name, address and port for profile 3.
    form->EditProperties = [&](ProfileProperties& properties) {
        ++dialogs;
        EXPECT_EQ(properties.name, "<New Profile>");
        properties = {"Third", "127.0.0.1", "2123"};
        return true;
    };
    // Yes to the question to configure the new server, which then opens the options for it.
    questions.answers = {true};
    Find<QToolButton>("btnAdd")->click();
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(Ini("General", "NumServers"), "3");
    EXPECT_EQ(list->topLevelItemCount(), 3);
    auto* selector = Find<QComboBox>("cbxProfiles");
    EXPECT_EQ(selector->count(), 3);
    // The selector moves to the new profile, number 3.
    EXPECT_EQ(selector->currentText(), "<3> Third on 127.0.0.1:2123");
    EXPECT_TRUE(questions.Texts("confirm").value(0).startsWith("The new server needs to be configured"));
    // Yes opens the options of the new profile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Model().ActivePage() == PageIndex::Options; }, test::kPatienceMs));
    EXPECT_EQ(Find<QLineEdit>("edtFTPPort")->text(), "2123");

    ChoosePage("btnBarProfiles");
    // The list is looked up again after the page was left and reopened, since the earlier pointer
    // may no longer be that page's list.
    list = Find<QTreeWidget>("lvProfiles");
    list->setCurrentItem(list->topLevelItem(0));
    EXPECT_TRUE(Find<QToolButton>("btnRemove")->isEnabled());
    questions.asked.clear();
    // Yes confirms the removal; a No is queued for any question that follows.
    questions.answers = {true, false};
    Find<QToolButton>("btnRemove")->click();
    EXPECT_EQ(questions.Texts().value(0), "Are you sure you want to remove the Server Profile ?");
    // Removing profile 1 renumbers the rest: Backup moves from FTP_2 to FTP_1, NumServers drops to
    // 2, and the selector shows it as "<1>".
    EXPECT_EQ(Ini("General", "NumServers"), "2");
    EXPECT_EQ(Ini("FTP_1", "Servername"), "Backup");
    EXPECT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(selector->itemText(0), "<1> Backup on 0.0.0.0:2122");
    // The removal leaves the Profiles page open.
    EXPECT_EQ(window->Model().ActivePage(), PageIndex::Profiles);
}

TEST_F(UtilityWindow, ViewProfileOpensItsOptions) {
    ChoosePage("btnBarProfiles");
    auto* list = Find<QTreeWidget>("lvProfiles");
    list->setCurrentItem(list->topLevelItem(1));
    // Options on the list opens the options page for the selected profile and makes profile 2 the
    // selected profile of the model.
    Find<QToolButton>("btnOptions")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Model().ActivePage() == PageIndex::Options; }, test::kPatienceMs));
    EXPECT_EQ(window->Model().SelectedProfile(), 2);
    EXPECT_EQ(Find<QLineEdit>("edtFTPPort")->text(), "2122");
    EXPECT_TRUE(Find<QToolButton>("btnBarOptions")->isChecked());
}

TEST_F(UtilityWindow, EditingAProfilesPortAsksToRestartAndShowsTheNewPort) {
    ChoosePage("btnBarProfiles");
    auto* form = window->findChild<TfrmProfiles*>("frmProfiles");
    ASSERT_NE(form, nullptr);
    auto* list = Find<QTreeWidget>("lvProfiles");
    list->setCurrentItem(list->topLevelItem(0));
    // The replaced dialog sees the current port, 2121, and returns 2300.
    form->EditProperties = [](ProfileProperties& properties) {
        EXPECT_EQ(properties.port, "2121");
        properties.port = "2300";
        return true;
    };
    // Two Yes answers: to the reboot question, then to the board's confirmation.
    questions.answers = {true, true};
    Find<QToolButton>("btnEdit")->click();
    ASSERT_TRUE(channel->WaitForCommands(1));
    // The question of the options page after a port change, then the board's.
    EXPECT_EQ(questions.Texts(), RebootQuestions());
    EXPECT_EQ(channel->Commands(), std::vector<std::string>{"9998|1|restart"});
    EXPECT_EQ(Ini("FTP_1", "Port"), "2300");
    // Column 2 of the list shows the port and column 1 the name.
    EXPECT_EQ(list->topLevelItem(0)->text(2), "2300");
    auto* selector = Find<QComboBox>("cbxProfiles");
    EXPECT_EQ(selector->itemText(0), "<1> Main site on 127.0.0.1:2300");
    EXPECT_EQ(selector->currentIndex(), 0);
    ASSERT_TRUE(WaitQuiet());

    // A new name only: shown at once, nothing to ask or to send.
    questions.asked.clear();
    channel->lines.clear();
    form->EditProperties = [](ProfileProperties& properties) {
        properties.name = "Front door";
        return true;
    };
    // Profile 2 is edited while the selector stays on profile 1.
    list->setCurrentItem(list->topLevelItem(1));
    Find<QToolButton>("btnEdit")->click();
    EXPECT_TRUE(questions.asked.empty()) << questions.Texts().join('|').toStdString();
    EXPECT_EQ(list->topLevelItem(1)->text(1), "Front door");
    EXPECT_EQ(selector->itemText(1), "<2> Front door on 0.0.0.0:2122");
    EXPECT_EQ(selector->currentIndex(), 0);
    ASSERT_TRUE(WaitQuiet());
    // A change of name alone sends nothing to the server.
    EXPECT_TRUE(channel->Commands().empty());
}

TEST_F(UtilityWindow, TheUsersPageFitsTheWindowAndSaysWhereTheRightsComeFrom) {
    // A new account starts in _Anonymous, as the note below says; Staff is the group switched to
    // later.
    WriteText(DataPath("UserGrps.dat"), std::string(kAnonymousGroupLine) +
                                            "\r\nStaff|0|0|||0000011100|0|0|1|0|0||10\r\n");
    // The window is set to its default size. The last check confirms that nothing on the page grew
    // it.
    window->resize(TfrmServerMain::DefaultSize());
    ChoosePage("btnBarUsers");
    Find<QToolButton>("btnNew")->click();
    QCoreApplication::processEvents();
    auto* tabs = Find<QTabWidget>("pcUser");
    // The default group adds to the account's own settings: the page says
    // so, and where what it adds shows.
    auto* note = Find<QLabel>("lblGroupRights");
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains("its group \"_Anonymous\" adds")) << note->text().toStdString();
    EXPECT_TRUE(note->text().contains("beside each what a group adds")) << note->text().toStdString();
    auto* home = Find<QLineEdit>("edtHome");
    EXPECT_EQ(home->text(), "%%BaseDir%%/%%User%%");
    // The home field must be at least 8 pixels wider than its pattern's text.
    EXPECT_GE(home->width(), home->fontMetrics().horizontalAdvance(home->text()) + 8);
    SaveScreenshot(*window, "dvftpcfg-users-group-controlled.png");

    // On the users page cbxGroups is a line edit, unlike the combo on the options page. Typing
    // Staff there hides the group note.
    Find<QLineEdit>("cbxGroups")->setText("Staff");
    QCoreApplication::processEvents();
    EXPECT_FALSE(note->isVisible());
    QTabBar* bar = tabs->tabBar();
    // Every tab must be visible, at least as wide as its caption, and end inside the tab widget,
    // so none is clipped or scrolled out of view.
    for (int i = 0; i < tabs->count(); ++i) {
        ASSERT_TRUE(tabs->isTabVisible(i)) << i;
        const QRect shown = bar->tabRect(i);
        EXPECT_GE(shown.width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i)))
            << bar->tabText(i).toStdString();
        EXPECT_TRUE(tabs->rect().contains(bar->mapTo(tabs, shown.topRight()))) << bar->tabText(i).toStdString();
    }
    tabs->setCurrentWidget(Find<QWidget>("tsRestrictions"));
    QCoreApplication::processEvents();
    // Both number fields on the restrictions tab must be at least 100 pixels wide.
    for (const char* number : {"edtSpeed", "edtMaxClientConn"})
        EXPECT_GE(Find<QLineEdit>(number)->width(), 100) << number;
    SaveScreenshot(*window, "dvftpcfg-users-restrictions.png");
    // It all fits the window as it is.
    EXPECT_EQ(window->size(), TfrmServerMain::DefaultSize());
}

TEST_F(UtilityWindow, AGroupMadeUnderViewUserGroupsIsOfferedOnTheUsersPage) {
    // The group editor is replaced by a function that rewrites the group file with a new group,
    // Web, as if the administrator had added it.
    window->SetGroupEditor([this](QWidget*) {
        WriteText(DataPath("UserGrps.dat"), std::string(kAnonymousGroupLine) +
                                                "\r\nWeb|0|0|||0000011100|0|0|1|0|0||10\r\n");
    });
    ChoosePage("btnBarUsers");
    auto* page = window->findChild<TfrmUsers*>("frmUsers");
    ASSERT_NE(page, nullptr);
    Find<QToolButton>("btnNew")->click();
    // The View menu action runs that editor; the users page must then read the groups again.
    Find<QAction>("mnuUserGroups")->trigger();
    QStringList offered;
    // The select-groups dialog is replaced. It records the names offered and picks Web.
    page->SelectGroupsDialog = [&](const QStringList& names, const QStringList&) -> std::optional<QString> {
        offered = names;
        return QString("Web");
    };
    Find<QPushButton>("btnSelectGrps")->click();
    // Web is offered, so the page did not keep a copy of the groups read before the editor ran.
    EXPECT_EQ(offered, (QStringList{"_Anonymous", "Web"}));
    // A group of per-user settings: the account's own tabs show.
    EXPECT_TRUE(Find<QTabWidget>("pcUser")->isTabVisible(1));
}

// The account being edited shows the groups as the group editor left them,
// as soon as it closes.
TEST_F(UtilityWindow, AGroupChangedUnderViewUserGroupsShowsAtOnceOnTheUsersPage) {
    window->SetGroupEditor([this](QWidget*) {
        // "_Anonymous" no longer lends its settings.
        WriteText(DataPath("UserGrps.dat"), "_Anonymous|1|0|||0000010000|0|0|1|0|0||10\r\n");
    });
    ChoosePage("btnBarUsers");
    Find<QToolButton>("btnNew")->click();
    auto* readNote = Find<QLabel>("lblCanReadNote");
    // Before the editor runs, the read right lent by _Anonymous is shown beside the box.
    EXPECT_EQ(readNote->text(), "also given by the group \"_Anonymous\" at login");
    Find<QAction>("mnuUserGroups")->trigger();
    // Once the editor closes, the note empties and the group note hides, without reopening the
    // account.
    EXPECT_EQ(readNote->text(), "");
    EXPECT_FALSE(Find<QLabel>("lblGroupRights")->isVisible());
}

TEST_F(UtilityWindow, TheSimpleViewShowsTabsInsteadOfTheBar) {
    auto* simple = Find<QAction>("mnuSimpleView");
    // The action toggles: the first trigger turns the simple view on and saves SimpleView=1, the
    // second turns it off and saves 0.
    simple->trigger();
    EXPECT_EQ(Ini("General", "SimpleView"), "1");
    EXPECT_TRUE(Find<QTabWidget>("pcPages")->tabBar()->isVisible());
    EXPECT_FALSE(Find<QWidget>("fcOutlookBar1")->isVisible());
    // In the simple view the tab widget drives the model: choosing the Profiles tab makes Profiles
    // the active page.
    Find<QTabWidget>("pcPages")->setCurrentIndex(int(PageIndex::Profiles));
    EXPECT_EQ(window->Model().ActivePage(), PageIndex::Profiles);
    simple->trigger();
    EXPECT_EQ(Ini("General", "SimpleView"), "0");
    EXPECT_TRUE(Find<QWidget>("fcOutlookBar1")->isVisible());
}

TEST_F(UtilityWindow, LaterPagesHaveTheirPlacesAndTheLogPageHostsTheReader) {
    ChoosePage("btnBarOpenSessions");
    EXPECT_EQ(window->Model().ActivePage(), PageIndex::OpenSessions);
    EXPECT_NE(window->findChild<TfrmActiveSessions*>("frmActiveSessions"), nullptr);
    ChoosePage("btnBarLogUtility");
    EXPECT_NE(window->findChild<LogUtilityPage*>("frmLogUtility"), nullptr);
    EXPECT_TRUE(Find<QWidget>("pnlLogUtilityHost")->isVisible());

    // The editors have their pages, and no page says it is missing.
    const std::pair<const char*, const char*> editors[] = {
        {"btnBarUsers", "frmUsers"}, {"btnBarEvents", "frmEvents"}, {"btnBarPlugins", "frmPlugins"}};
    // Each editor page is opened from its bar button and must be visible.
    for (const auto& [button, form] : editors) {
        ChoosePage(button);
        EXPECT_TRUE(Find<QWidget>(form)->isVisible()) << form;
    }
    // None of the labels that would say a page is missing exists.
    for (const char* name : {"lblPendingUsers", "lblPendingEvents", "lblPendingPlugins", "lblPendingOpenSessions"})
        EXPECT_EQ(window->findChild<QLabel*>(name), nullptr) << name;
    EXPECT_TRUE(Find<QAction>("mnuUserGroups")->isEnabled());

    // A page plugs in through its maker.
    struct SessionsPage : QLabel, ConfigPage {
        using QLabel::QLabel;
        void OpenPage(int profile) override { setText("sessions of " + QString::number(profile)); }
        void ClosePage() override {}
    };
    // The maker replaces how the Open Sessions page is built. It creates the page in the host,
    // adds it to the host's layout and returns it wrapped in PagePtr.
    window->SetPageMaker(PageIndex::OpenSessions, [](QWidget* host, TfrmServerMain&) {
        auto* page = new SessionsPage(host);
        page->setObjectName("frmOpenSessions");
        host->layout()->addWidget(page);
        return PagePtr(page);
    });
    ChoosePage("btnBarOpenSessions");
    // The new page was opened for the selected profile, 1.
    EXPECT_EQ(Find<QLabel>("frmOpenSessions")->text(), "sessions of 1");

    // Leaving the Users page with a change re-initialises the profile.
    ChoosePage("btnBarUsers");
    // Data is marked as changed without editing a user, so the re-read is sent only when the page
    // is left.
    window->Model().SetDataChanged();
    ChoosePage("btnBarControl");
    ASSERT_TRUE(channel->WaitForCommands(1));
    EXPECT_EQ(channel->Commands(), std::vector<std::string>{"9998|1|reinitialize"});
}

TEST_F(UtilityWindow, AChangedGroupFileHasEveryProfileReadItAgain) {
    // The real group editor from the View menu: a new group.
    const auto drive = [](bool addGroup) {
        // The flag is shared with the timer's lambda, which runs after drive has returned, so it
        // is held by shared_ptr and set once the editor is closed.
        auto done = std::make_shared<bool>(false);
        auto* timer = new QTimer;
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [timer, addGroup, done] {
            auto* editor = qobject_cast<TfrmGroups*>(QApplication::activeModalWidget());
            if (!editor) return;
            timer->stop();
            // The timer has no parent, so it deletes itself once it has done its work.
            timer->deleteLater();
            if (addGroup) {
                editor->findChild<QToolButton*>("btnNew")->click();
                editor->findChild<QLineEdit*>("edtName")->setText("Web");
                editor->findChild<QPushButton*>("btnOk")->click();
            }
            editor->findChild<QPushButton*>("btnClose")->click();
            *done = true;
        });
        timer->start();
        return done;
    };
    auto added = drive(true);
    Find<QAction>("mnuUserGroups")->trigger();
    // trigger returns only after the modal editor closed, so the flag must already be set.
    ASSERT_TRUE(*added);
    ASSERT_TRUE(channel->WaitForCommands(2));
    ASSERT_TRUE(WaitQuiet());
    std::vector<std::string> commands = channel->Commands();
    std::sort(commands.begin(), commands.end());  // sent side by side
    // Both profiles are told to re-read the changed group file.
    EXPECT_EQ(commands, (std::vector<std::string>{"9998|1|reinitialize", "9998|2|reinitialize"}));
    TUserGroups groups;
    // A new group store finds Web, so the editor saved it to disk.
    EXPECT_NE(groups.FindGroup("Web"), nullptr);

    // Opened and closed without a change: nothing to re-read.
    channel->lines.clear();
    // The second run closes the editor without adding anything, so no command may be sent.
    auto looked = drive(false);
    Find<QAction>("mnuUserGroups")->trigger();
    ASSERT_TRUE(*looked);
    ASSERT_TRUE(WaitQuiet());
    EXPECT_TRUE(channel->Commands().empty());
}

TEST_F(UtilityWindow, TheOptionsPageOffersSiteExec) {
    ChoosePage("btnBarOptions");
    ChooseCategory("Restrictions");
    auto* box = Find<QCheckBox>("cbxAllowSiteExec");
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isChecked());
    // The click turns SITE EXEC on. Leaving saves it as 1 and sends a re-read, with no question.
    box->click();
    ChoosePage("btnBarControl");
    EXPECT_EQ(Ini("FTP_1", "AllowSiteExec"), "1");
    ASSERT_TRUE(channel->WaitForCommands(1));
    EXPECT_EQ(channel->Commands(), std::vector<std::string>{"9998|1|reinitialize"});
}

TEST_F(UtilityWindow, TheOpenSessionsPageOpensForTheSelectedProfile) {
    // Profile 1 is reported as not active when the sessions page asks.
    channel->active[1] = false;
    ChoosePage("btnBarOpenSessions");
    auto* page = window->findChild<TfrmActiveSessions*>("frmActiveSessions");
    ASSERT_NE(page, nullptr);
    auto* status = page->findChild<QLabel*>("lblStatus");
    // The status text is filled in only after the channel's answer, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !status->text().isEmpty(); }, test::kPatienceMs));
    EXPECT_EQ(status->text(), "The FTP service of profile 1 is not active: there are no sessions to list.");
    EXPECT_EQ(channel->lines.back(), "8001|1|AreYouActive?");
    ChoosePage("btnBarControl");
    // Events are processed so that a deferred deletion of the form has run before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->findChild<TfrmActiveSessions*>("frmActiveSessions"), nullptr);
}

TEST_F(UtilityWindow, ClosingWithAnAddressChangeAsksBeforeItEnds) {
    ChoosePage("btnBarOptions");
    Type("edtFTPPort", "2300");
    // The spy exists before close() so a quick CloseFinished is still counted.
    QSignalSpy finished(window.get(), &TfrmServerMain::CloseFinished);
    // No to the reboot question: the window still closes and the new port is still saved.
    questions.answers = {false};
    window->close();
    // Only the first 38 characters are compared, enough to tell the reboot question apart.
    EXPECT_EQ(questions.Texts().value(0).left(38), "The server must be rebooted to activat");
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 1; }, test::kPatienceMs));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(Ini("FTP_1", "Port"), "2300");
    // Closing also stores the window's width under ConfigMainForm in its placement file.
    EXPECT_EQ(IniFile(window->PlacementIni().toStdString()).ReadInteger("ConfigMainForm", "_WindowWidth", 0), window->width());
}

TEST_F(UtilityWindow, TheServerMenuClicksTheBoard) {
    // Profile 1 starts as not active, so the first Start sends startit.
    channel->active[1] = false;
    Find<QAction>("mnuStart")->trigger();
    ASSERT_TRUE(channel->WaitForCommands(1));
    EXPECT_EQ(channel->Commands(), std::vector<std::string>{"9998|1|startit"});
    ASSERT_TRUE(WaitQuiet());
    Find<QAction>("mnuStart")->trigger();  // now it serves
    // The second Start is refused with an error rather than a command, and the error appears
    // asynchronously.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !questions.Errors().isEmpty(); }, test::kPatienceMs));
    EXPECT_EQ(questions.Errors(), QStringList{"FTP Server is already active."});
}

TEST(AboutBox, ShowsTheProgramsVersionAndAnimatesOnlyWhileShown) {
    TfrmAbout about;
    EXPECT_EQ(about.findChild<QLabel*>("lblProduct")->text(), "Parvex FTP Server");
    // PARVEX_VERSION is a string literal joined to " - " at compile time; the version label must
    // end with it.
    EXPECT_TRUE(about.findChild<QLabel*>("lblVersion")->text().endsWith(" - " PARVEX_VERSION))
        << about.findChild<QLabel*>("lblVersion")->text().toStdString();
    // The animation runs only while the box is shown.
    EXPECT_FALSE(about.Animating());
    about.show();
    EXPECT_TRUE(about.Animating());
    // A picture that moves, not a line of characters.
    auto* animation = about.findChild<QLabel*>("lblAnimation");
    EXPECT_TRUE(animation->text().isEmpty());
    // The first frame is kept, and the test waits for a different one to prove the picture moves.
    const QImage first = animation->pixmap().toImage();
    ASSERT_FALSE(first.isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return animation->pixmap().toImage() != first; }, test::kPatienceMs));
    about.findChild<QPushButton*>("btnOk")->click();
    EXPECT_FALSE(about.Animating());
    // After OK the frame number must stay the same for 200 ms.
    const int stopped = about.Frame();
    QTest::qWait(200);
    EXPECT_EQ(about.Frame(), stopped);
    // The file travels from one side to the other, and starts again.
    EXPECT_NE(AboutAnimationFrame(0).toImage(), AboutAnimationFrame(kAboutAnimationFrames / 2).toImage());
    EXPECT_EQ(AboutAnimationFrame(kAboutAnimationFrames).toImage(), AboutAnimationFrame(0).toImage());
}

TEST(AboutBox, TheWayBetweenServerAndClientIsADottedLineOnly) {
    TfrmAbout about;
    about.show();
    auto* animation = about.findChild<QLabel*>("lblAnimation");
    test::SaveScreenshot(about, "dvftpcfg-about.png");
    const QImage shown = animation->grab().toImage();
    // The pixmap's place inside the label is computed as the label centres it, so picture
    // coordinates can be turned into the label's own coordinates.
    const QRect picture = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, animation->pixmap().size(),
                                              animation->contentsRect());
    // The colour at the content rectangle's top-left corner is taken as the box's background.
    const QRgb background = shown.pixel(animation->contentsRect().topLeft());
    // Below the arc's top, above the line from the server to the client:
    // the box's own background, not a filled mound.
    for (int y = 22; y <= 32; y += 2) {
        const QPoint underTheArc = picture.topLeft() + QPoint(130, y);
        EXPECT_EQ(QColor(shown.pixel(underTheArc)).name(), QColor(background).name()) << "at 130," << y;
    }
}

// The start-up of the utility as the program runs it: the splash, the
// desktop's message boxes, a server that does not answer. The question to
// start the server is never covered: the splash (which stays on top) is
// hidden while the question is open, and goes when the start-up is over.
class UtilityStartUp : public UtilityInstallation {};

TEST_F(UtilityStartUp, TheSplashStepsAsideForTheStartQuestion) {
    // One profile with only a name. The channel reports the server as not running, which leads to
    // the start question.
    WriteProfiles("[General]\r\nNumServers=1\r\n[FTP_1]\r\nServername=Main site\r\n");
    channel->running = false;
    // The real splash and the real message boxes are used, not the question recorder.
    ShowSplashScreen();
    QPointer<TfrmSplashScreen> splash = SplashScreen();
    ASSERT_TRUE(splash && splash->isVisible());
    TfrmServerMain window(MessageBoxes());
    // Only the start delay is zeroed here.
    window.Model().StartDelay = std::chrono::milliseconds(0);
    window.show();

    // What was on screen when each message box was found.
    struct Seen {
        QString text;
        bool boxVisible, splashVisible;
    };
    std::vector<Seen> seen;
    // Looks at every box the start-up opens, then answers it No.
    QTimer watcher;
    watcher.setInterval(10);
    // Polls every 10 ms for a visible modal message box, records its text and whether the splash
    // was visible, then clicks No, or OK when the box has no No.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        seen.push_back({box->text(), box->isVisible(), splash && splash->isVisible()});
        box->button(box->button(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok)->click();
    });
    watcher.start();
    QSignalSpy finished(&window.Model(), &ServerMainModel::StartUpFinished);
    window.StartUp({});
    ASSERT_TRUE(finished.wait(test::kPatienceMs));
    watcher.stop();

    // Exactly one box appears: the start question. Answered No, it leads to no further box.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Parvex FTP Service does not seem to be running...\n\nWould you like to start parvex ?");
    EXPECT_TRUE(seen[0].boxVisible);
    EXPECT_FALSE(seen[0].splashVisible);
    // SplashScreen() is cleared at once, and the splash widget itself is deleted soon after.
    EXPECT_EQ(SplashScreen(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return splash.isNull(); }, test::kPatienceMs));
    ASSERT_TRUE(test::WaitQuiet(window.Link().msgClient()));
}

class ImportDialog : public UtilityInstallation {};

TEST_F(ImportDialog, TheDialogsAndBoxesAreWideEnoughForTheirTitles) {
    // As in the program: the window manager gets the program's name after
    // each title.
    QGuiApplication::setApplicationDisplayName(kUtilityTitle);
    // Shows the window, lets the layout settle, and requires a width at least as wide as the title
    // bar needs for the title as shown, with the program's name added.
    const auto wideEnough = [](QWidget& window) {
        window.show();
        QCoreApplication::processEvents();
        const QString shown = ShownWindowTitle(window.windowTitle());
        EXPECT_GE(window.width(), TitleBarWidth(shown)) << shown.toStdString();
    };
    TfrmProfileProperties properties(questions);
    // The title as shown is the dialog's title, an em dash and the program's name.
    EXPECT_EQ(ShownWindowTitle(properties.windowTitle()),
              QString("Profile properties \u2014 ") + kUtilityTitle);
    wideEnough(properties);
    TfrmImportParvex import(questions);
    wideEnough(import);
    TfrmAbout about;
    wideEnough(about);
    std::unique_ptr<QMessageBox> box = MakeMessageBox(nullptr, QMessageBox::Critical, kUtilityTitle,
                                                      "FTP Server is not running.", QMessageBox::Ok, QMessageBox::Ok);
    // The program's name is the title already: it is not given twice.
    EXPECT_EQ(box->windowTitle(), "");
    EXPECT_EQ(ShownWindowTitle(box->windowTitle()), kUtilityTitle);
    wideEnough(*box);
    // The display name is reset so later tests see titles without it.
    QGuiApplication::setApplicationDisplayName(QString());
}

TEST_F(ImportDialog, ListsEachAccountAndComesBackAfterAFailure) {
    TfrmImportParvex dialog(questions);
    EXPECT_EQ(dialog.windowTitle(), "Import Users from Parvex 3.x");
    auto* path = dialog.findChild<QLineEdit*>("edtPath");
    auto* import = dialog.findChild<QPushButton*>("btnImport");
    auto* list = dialog.findChild<QTreeWidget*>("lvList");
    ASSERT_TRUE(path && import && list);

    // A folder with no user database gives an error, and Import stays enabled for another try.
    path->setText(QString::fromStdString(Path("missing")));
    import->click();
    EXPECT_EQ(questions.Errors(), QStringList{"The User database is not found on the provided location."});
    EXPECT_TRUE(import->isEnabled());

    // Two records with fields split by the \xB7 byte and an empty line between them. kim has a
    // scrambled password and a full name, and lee has fewer fields.
    WriteText(Path("old/Users.dat"), "kim\xB7" + ScrambleOldPassword("pw") + "\xB7x\xB7Kim Lee\r\n\r\nlee\xB7x\r\n");
    path->setText(QString::fromStdString(Path("old")));
    import->click();
    // The empty line is skipped: exactly two accounts are listed, each marked as imported.
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "kim");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "Kim Lee");
    EXPECT_EQ(list->topLevelItem(0)->text(2), "[Imported]");
    EXPECT_EQ(list->topLevelItem(1)->text(2), "[Imported]");
    // After a successful import the button is disabled and kim has a user record.
    EXPECT_FALSE(import->isEnabled());
    EXPECT_FALSE(FindUserRecord("kim").empty());
}

}  // namespace
}  // namespace parvex
