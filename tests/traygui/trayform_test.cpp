// The tray monitor's form offscreen, through its objects: the menu and its
// per-profile submenus, the icon per state, the profile choice, and what the
// program does where the desktop has no notification area.
#include "tray/gui/trayform.h"

#include "support/patience.h"
#include "support/trayfakes.h"
#include "support/utilityinstallation.h"
#include "tray/gui/desktopservices.h"
#include "tray/gui/selectprofile.h"
#include "widgets/programicon.h"
#include "widgets/traycontrol.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <tuple>

namespace parvex {
namespace {

using test::FakeChannel;
using test::FakeClock;
using test::FakeDesktop;
using test::UtilityInstallation;

class TrayForm : public UtilityInstallation {
protected:
    void SetUp() override {
        UtilityInstallation::SetUp();
        // The fake server answers an exact line from answers first; otherwise a line starting with
        // "9998|" gets "-OK" and any other line "answeryes", so every profile counts as active
        // unless a test says otherwise.
        server.Respond = [this](const std::string& line) {
            const auto found = answers.find(line);
            if (found != answers.end()) return FakeChannel::Says(found->second);
            return FakeChannel::Says(line.rfind("9998|", 0) == 0 ? "-OK" : "answeryes");
        };
        monitor = std::make_unique<TrayMonitor>(server, clock, desktop, questions);
        // The form is built on the monitor, and TearDown drops it first for that reason.
        form = std::make_unique<TfrmMain>(*monitor);
    }
    void TearDown() override {
        form.reset();
        monitor.reset();
        UtilityInstallation::TearDown();
    }
    void Settle() {
        // Bitwise | calls both Deliver functions every round; the loop ends only when neither had
        // anything left to hand over.
        while (server.Deliver() | desktop.Deliver()) {
        }
    }
    void OpenMenu() { emit form->pupTray->aboutToShow(); }

    // Each item of a menu: its text ("-" for a separator) or objectName.
    static QStringList Texts(const QMenu* menu) {
        QStringList texts;
        for (const QAction* action : menu->actions()) texts << (action->isSeparator() ? "-" : action->text());
        return texts;
    }
    // Separators and other unnamed actions give an empty name.
    static QStringList Names(const QMenu* menu) {
        QStringList names;
        for (const QAction* action : menu->actions()) names << action->objectName();
        return names;
    }
    static QList<bool> Enabled(const QMenu* menu) {
        QList<bool> enabled;
        for (const QAction* action : menu->actions()) enabled << action->isEnabled();
        return enabled;
    }

    std::map<std::string, std::string> answers;
    FakeChannel server;
    FakeClock clock;
    FakeDesktop desktop;
    std::unique_ptr<TrayMonitor> monitor;
    std::unique_ptr<TfrmMain> form;
};

TEST_F(TrayForm, TheMenuHoldsItsItemsInOrderAndTheIconItsTip) {
    EXPECT_EQ(Texts(form->pupTray), QStringList({"Toggle visibility", "-", "Open Remote Administrator",
                                                 "View current log file", "-", "Stop Server", "Start Server", "-",
                                                 "Exit"}));
    // Separators appear as empty names, and the Exit item is named MenuItem2.
    EXPECT_EQ(Names(form->pupTray),
              QStringList({"Togglevisibility1", "", "OpenRemoteAdministrator1", "Viewcurrentlogfile1", "",
                           "StopServer1", "StartServer1", "", "MenuItem2"}));
    EXPECT_EQ(form->pupTray->defaultAction(), form->Togglevisibility1);
    EXPECT_EQ(form->tcTray->PopupMenu(), form->pupTray);
    EXPECT_EQ(form->tcTray->DefaultItem(), form->Togglevisibility1);
    EXPECT_EQ(form->windowTitle(), "frmMain");

    // After start-up the icon shows with its tip while the window itself stays hidden.
    form->WMStartUp();
    EXPECT_EQ(form->tcTray->ToolTip(), "Parvex Desktop Control");
    EXPECT_TRUE(form->tcTray->IconVisible());
    EXPECT_FALSE(form->isVisible());
}

TEST_F(TrayForm, TheIconIsRedOrWhiteFromTheFirstCheck) {
    WriteProfiles("[General]\r\nNumServers=2\r\n");
    const auto shown = [&] { return form->tcTray->Icon().cacheKey(); };
    // Before any check the icon is the startup image.
    EXPECT_EQ(shown(), form->imgStartup.cacheKey());
    monitor->Start();
    Settle();
    // Both profiles answer "answeryes" through the fake, so the first check gives the white icon.
    EXPECT_EQ(shown(), form->imgWhite.cacheKey());
    monitor->StopServerClick(2);
    // Stopping a profile turns the icon red at once, without waiting for another check.
    EXPECT_EQ(shown(), form->imgRed.cacheKey());
    // The three icons can be told apart.
    EXPECT_NE(form->imgRed.pixmap(32).toImage(), form->imgWhite.pixmap(32).toImage());
    EXPECT_NE(form->imgStartup.pixmap(32).toImage(), form->imgWhite.pixmap(32).toImage());
}

TEST_F(TrayForm, OpeningTheMenuListsEveryProfileInEachSubmenu) {
    WriteProfiles("[General]\r\nNumServers=2\r\n[FTP_1]\r\nServerName=Alpha\r\n[FTP_2]\r\nServerName=Beta\r\n");
    // Only profile 2 reports itself inactive; profile 1 falls back to the default "answeryes".
    answers["8001|2|AreYouActive?"] = "answerno";
    OpenMenu();
    // At once, before the answers.
    for (QMenu* submenu : {form->StopServer1, form->StartServer1, form->OpenRemoteAdministrator1})
        EXPECT_EQ(Texts(submenu), QStringList({"Alpha [Inactive]", "Beta [Inactive]"})) << submenu->objectName().toStdString();
    EXPECT_EQ(Enabled(form->StopServer1), QList<bool>({false, false}));
    EXPECT_EQ(Enabled(form->StartServer1), QList<bool>({true, true}));

    Settle();
    for (QMenu* submenu : {form->StopServer1, form->StartServer1, form->OpenRemoteAdministrator1})
        EXPECT_EQ(Texts(submenu), QStringList({"Alpha [Active]", "Beta [Inactive]"})) << submenu->objectName().toStdString();
    EXPECT_EQ(Enabled(form->StopServer1), QList<bool>({true, false}));
    EXPECT_EQ(Enabled(form->StartServer1), QList<bool>({false, true}));
    // The administration item stays enabled for both profiles whatever their status.
    EXPECT_EQ(Enabled(form->OpenRemoteAdministrator1), QList<bool>({true, true}));
    EXPECT_EQ(Names(form->StopServer1), QStringList({"StopServer1Item1", "StopServer1Item2"}));

    // Each item runs its command for its profile.
    server.lines.clear();
    TfrmMain::ProfileItem(form->StopServer1, 1)->trigger();
    TfrmMain::ProfileItem(form->StartServer1, 2)->trigger();
    Settle();
    ASSERT_GE(server.lines.size(), 2u);
    // Commands go out in the order the items were triggered, each carrying its profile number.
    EXPECT_EQ(server.lines[0], "9998|1|stopit");
    EXPECT_EQ(server.lines[1], "9998|2|startit");
    TfrmMain::ProfileItem(form->OpenRemoteAdministrator1, 2)->trigger();
    // Profile 2 sets no AdminAddr or AdminPort, and this is the address the monitor opens for it.
    EXPECT_EQ(desktop.opened, QStringList({"http://127.0.0.1:8881"}));

    // A profile fewer: the submenus follow at the next opening.
    WriteProfiles("[General]\r\nNumServers=1\r\n[FTP_1]\r\nServerName=Alpha\r\n");
    OpenMenu();
    Settle();
    EXPECT_EQ(Texts(form->StartServer1), QStringList({"Alpha [Active]"}));
    // With one profile, asking for the second item gives nullptr.
    EXPECT_EQ(TfrmMain::ProfileItem(form->StartServer1, 2), nullptr);
}

TEST_F(TrayForm, TheOtherItemsAndTheDoubleClickReachTheMonitor) {
    WriteProfiles("[General]\r\nNumServers=1\r\n");
    // A double-click on the icon runs the default item: the toggle.
    form->tcTray->DoubleClick();
    Settle();
    EXPECT_EQ(desktop.utilityCommands, QStringList({"ping", "raise"}));
    EXPECT_EQ(desktop.started, QStringList({TrayMonitor::SiblingProgram("DvFTPCfg")}));

    form->Viewcurrentlogfile1->trigger();
    ASSERT_EQ(questions.Texts("info").size(), 1);
    // With no log file the monitor reports it through an information message instead of opening
    // anything.
    EXPECT_TRUE(questions.Texts("info")[0].startsWith("There is no current log file"));

    // The spy counts emissions of ExitRequested, expected once for the Exit item.
    QSignalSpy exit(monitor.get(), &TrayMonitor::ExitRequested);
    form->MenuItem2->trigger();
    EXPECT_EQ(exit.count(), 1);
}

TEST(TrayControl, AnIconWithoutImageIsTheApplicationsIcon) {
    const QIcon application = ProgramIcon('A', Qt::darkGreen);
    QApplication::setWindowIcon(application);
    TTrayControl tray;
    // An empty icon makes the control fall back to the application's window icon.
    tray.SetIcon(QIcon());
    EXPECT_EQ(tray.Icon().cacheKey(), QGuiApplication::windowIcon().cacheKey());
    const QIcon own = ProgramIcon('B', Qt::red);
    tray.SetIcon(own);
    EXPECT_EQ(tray.Icon().cacheKey(), own.cacheKey());
    QApplication::setWindowIcon(QIcon());
    // An 80-character hint is cut to its first 63 characters.
    tray.SetHint(QString(80, 'h'));
    EXPECT_EQ(tray.ToolTip(), QString(63, 'h'));
}

TEST(NotificationArea, WithoutOneTheProgramSaysSoAndEnds) {
    struct Case {
        const char* what;
        bool available, display;
        bool runs;
        QStringList said, boxes;
    };
    const QString line = QString("PvxTray: ") + kNoNotificationArea;
    // Each case gives whether an area exists, whether there is a display, whether the program goes
    // on, what it writes with the "PvxTray: " prefix and which message boxes it shows.
    const Case cases[] = {
        {"a notification area", true, true, true, {}, {}},
        {"none on a display: also a box", false, true, false, {line}, {kNoNotificationArea}},
        {"none and no display: standard error only", false, false, false, {line}, {}},
    };
    for (const Case& c : cases) {
        test::FakeQuestions boxes;
        QStringList said;
        // Without an area the program always writes the line and ends; a box is added only when
        // there is a display.
        const bool runs = EnsureNotificationArea([&] { return c.available; }, c.display,
                                                 [&](const QString& text) { said << text; }, boxes);
        EXPECT_EQ(runs, c.runs) << c.what;
        EXPECT_EQ(said, c.said) << c.what;
        EXPECT_EQ(boxes.Errors(), c.boxes) << c.what;
    }
    // Tests run on the offscreen platform: no display, no notification area.
    EXPECT_FALSE(DisplayExists());
    EXPECT_FALSE(TTrayControl::Available());
}

// Why the desktop opened no page or file, as the monitor's message says it.
TEST(DesktopOpener, SaysWhyNothingWasOpened) {
    // Each row: platform name, whether a display exists, the opener's path (empty when none was
    // found) and the expected text.
    const std::tuple<const char*, bool, const char*, const char*> cases[] = {
        {"offscreen", false, "/usr/bin/xdg-open", "There is no desktop here to open it with (the display is \"offscreen\")."},
        {"xcb", true, "", "The program that opens files and pages in the user's browser, xdg-open (package xdg-utils), is "
                          "not installed."},
        {"xcb", true, "/usr/bin/xdg-open",
         "The program that opens files and pages in the user's browser, /usr/bin/xdg-open, could not be started."},
    };
    for (const auto& [platform, display, opener, text] : cases)
        EXPECT_EQ(OpenUrlProblemText(platform, display, opener), text) << platform << " " << opener;
    // Here, offscreen: the monitor says that there is no desktop.
    DesktopServices desktop;
    EXPECT_EQ(desktop.OpenUrlProblem(), "There is no desktop here to open it with (the display is \"offscreen\").");
}

TfrmSelectProfile* OpenChoice() {
    // Finds the profile dialog among the visible top-level widgets, or nullptr when none is shown.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<TfrmSelectProfile*>(widget); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

TEST(SelectProfile, TheChosenRowIsTheAnswer) {
    struct Case {
        const char* what;
        // With no row chosen, OK gives -1, and Cancel gives -1 even with a row chosen.
        int select;  // -1: none
        const char* button;
        int answer;
    };
    const Case cases[] = {
        {"OK on the second row", 1, "btnOk", 1},
        {"OK on the first row", 0, "btnOk", 0},
        {"OK without a row", -1, "btnOk", -1},
        {"Cancel", 1, "btnCancel", -1},
    };
    DesktopServices desktop;
    for (const Case& c : cases) {
        std::optional<int> answer;
        desktop.ChooseProfile({"Alpha (127.0.0.1)", "Beta (0.0.0.0)"}, [&](int index) { answer = index; });
        TfrmSelectProfile* dialog = OpenChoice();
        ASSERT_NE(dialog, nullptr) << c.what;
        EXPECT_EQ(dialog->windowTitle(), "Select Profile");
        EXPECT_EQ(dialog->lvList->headerItem()->text(0), "Server Profile");
        ASSERT_EQ(dialog->lvList->topLevelItemCount(), 2);
        EXPECT_EQ(dialog->lvList->topLevelItem(1)->text(0), "Beta (0.0.0.0)");
        if (c.select >= 0) dialog->lvList->setCurrentItem(dialog->lvList->topLevelItem(c.select));
        // The answer comes through the callback, so the test waits for it before comparing.
        QTest::mouseClick(dialog->findChild<QPushButton*>(c.button), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, test::kPatienceMs)) << c.what;
        EXPECT_EQ(*answer, c.answer) << c.what;
        // After answering, the dialog must close so the next case finds no stale one.
        EXPECT_TRUE(QTest::qWaitFor([] { return OpenChoice() == nullptr; }, test::kPatienceMs)) << c.what;
    }

    // Nothing to choose: no dialog.
    for (const auto& [rows, expected] : std::vector<std::pair<QStringList, int>>{{{"Alpha (127.0.0.1)"}, 0}, {{}, -1}}) {
        std::optional<int> answer;
        desktop.ChooseProfile(rows, [&](int index) { answer = index; });
        EXPECT_EQ(OpenChoice(), nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, test::kPatienceMs));
        EXPECT_EQ(*answer, expected);
    }
}

}  // namespace
}  // namespace parvex
