// The server's main window, offscreen, over a real server core with two
// profiles of a throw-away installation.
#include "datamodel/ini.h"
#include "datamodel/options.h"
#include "server/host/activity.h"
#include "server/gui/activityview.h"
#include "server/gui/servermainwindow.h"
#include "server/servercore.h"
#include "support/patience.h"
#include "support/screenshot.h"
#include "support/serverwindowinstallation.h"
#include "widgets/questions.h"
#include "widgets/traycontrol.h"
#include "widgets/windowplacement.h"

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace parvex {
namespace {

// Records each yes/no question and each error instead of showing a dialog. answer starts false, so
// Exit is refused until a test sets it.
class FakeQuestions : public Questions {
public:
    bool AskYesNo(QWidget*, const QString&, const QString& text) override {
        asked.push_back(text);
        return answer;
    }
    void ShowError(QWidget*, const QString&, const QString& text) override { errors.push_back(text); }
    bool answer = false;
    QStringList asked;
    QStringList errors;
};

using ServerWindow = test::ServerWindowInstallation;

TEST_F(ServerWindow, ShowsEveryProfileAndKeepsItsMenu) {
    ServerCore core({"DvFtpSrv"});
    // A shutdown in the test calls this instead of leaving the event loop.
    core.ExitLoop = [](int) {};
    FakeQuestions questions;
    TfrmServerMainSrv window(core, questions);
    // Offscreen, ShowAtStart shows the window at once.
    window.ShowAtStart();
    // Offscreen there is no notification area: the window shows at once.
    ASSERT_FALSE(TTrayControl::Available());
    EXPECT_TRUE(window.isVisible());
    // The spy exists before Create, so the signal cannot be missed.
    QSignalSpy started(&core, &ServerCore::ProfilesStarted);
    core.Create();
    ASSERT_TRUE(started.wait(test::kPatienceMs));

    EXPECT_EQ(window.windowTitle(), "Parvex FTP Service");
    // The spin box chooses a profile, from 1 up to the two profiles installed.
    auto* selector = window.findChild<QSpinBox*>("udServer");
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->minimum(), 1);
    EXPECT_EQ(selector->maximum(), 2);

    QStringList items;
    // Separators appear as "-", so the menu's whole layout compares as one list.
    for (QAction* action : window.TrayMenu()->actions()) items << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(items, QStringList({"Toggle View", "Open Configuration Tool", "Open Remote Admin in Browser", "-", "Exit"}));
    EXPECT_EQ(window.TrayMenu()->defaultAction()->text(), "Toggle View");

    // ... and stays so.
    EXPECT_TRUE(window.isVisible());

    auto* views = window.findChild<QStackedWidget*>("fdActivity");
    ASSERT_EQ(views->count(), 2);
    // Profiles count from 1 and pages from 0, so choosing profile 2 shows page 1 and tells the
    // core which profile is shown.
    selector->setValue(2);
    EXPECT_EQ(views->currentIndex(), 1);
    EXPECT_EQ(core.ShownProfile(), 2);
    auto* first = qobject_cast<TfrmActivity*>(views->widget(0));
    // The administration service started last and says so.
    EXPECT_TRUE(first->Caption().startsWith("First - Administrator Active on ")) << first->Caption().toStdString();
    // The log box shows the newest line first.
    const auto row = [first](const char* text) {
        for (int i = 0; i < first->LogBox()->count(); ++i)
            if (first->LogBox()->item(i)->text().contains(text)) return i;
        return -1;
    };
    ASSERT_GE(row("Using socket library"), 0);
    ASSERT_GE(row("Administrator Server"), 0);
    // A lower row index means a newer line.
    EXPECT_LT(row("Administrator Server"), row("Using socket library"));
}

TEST_F(ServerWindow, HidingSavesThePlacementAndExitAsksFirst) {
    ServerCore core({"DvFtpSrv"});
    core.ExitLoop = [](int) {};
    FakeQuestions questions;
    TfrmServerMainSrv window(core, questions);
    window.show();
    window.setGeometry(40, 50, 600, 400);
    // Hiding writes the placement under [ServerMainForm], with the 600 width set just before.
    window.ToggleView();
    EXPECT_FALSE(window.isVisible());
    std::ifstream ini(window.PlacementIni());
    std::string text((std::istreambuf_iterator<char>(ini)), {});
    EXPECT_NE(text.find("[ServerMainForm]"), std::string::npos);
    EXPECT_NE(text.find("_WindowWidth=600"), std::string::npos);
    window.ToggleView();
    EXPECT_TRUE(window.isVisible());

    QSignalSpy closing(&core, &ServerCore::Closing);
    // The first click is answered no, so the question is asked and no Closing is sent; the second
    // is answered yes and sends Closing once.
    window.ExitClick();
    ASSERT_EQ(questions.asked.size(), 1);
    EXPECT_EQ(questions.asked[0], "Shut down the server...\nAll open sessions will be terminated !\n\nAre you sure?");
    EXPECT_EQ(closing.count(), 0);
    questions.answer = true;
    window.ExitClick();
    EXPECT_EQ(closing.count(), 1);
}

TEST_F(ServerWindow, ExitStopsEveryProfileAfterLoggingWhy) {
    {
        ServerCore core({"DvFtpSrv"});
    core.ExitLoop = [](int) {};
        FakeQuestions questions;
        questions.answer = true;
        TfrmServerMainSrv window(core, questions);
        QSignalSpy started(&core, &ServerCore::ProfilesStarted);
        core.Create();
        ASSERT_TRUE(started.wait(test::kPatienceMs));
        window.ExitClick();
    }
    // The braces destroyed the window and the core first, so all stop lines are in the log before
    // it is read.
    std::ifstream log(root / "inst" / "EventLog.log");
    std::vector<std::string> texts;
    // Only the text after the first 30 characters is compared; shorter lines compare as empty.
    for (std::string line; std::getline(log, line);) texts.push_back(line.size() > 30 ? line.substr(30) : "");
    const auto exit = std::find(texts.begin(), texts.end(), "User forced Parvex down.");
    ASSERT_NE(exit, texts.end());
    // After the exit line, each of the two profiles logs its server and then its administration
    // server stopping, and the log ends with an empty line.
    EXPECT_EQ(std::vector<std::string>(exit + 1, texts.end()),
              (std::vector<std::string>{"Server \"127.0.0.1\" Stopped.", "Administrator Server \"127.0.0.1\" Stopped.",
                                        "Server \"127.0.0.1\" Stopped.", "Administrator Server \"127.0.0.1\" Stopped.",
                                        ""}));
}

TEST_F(ServerWindow, HelpSaysSoWhenNoBrowserOpensIt) {
    ServerCore core({"DvFtpSrv"});
    core.ExitLoop = [](int) {};
    TfrmServerMainSrv window(core, MessageBoxes());
    window.show();
    const std::filesystem::path help = std::filesystem::path(ServerFolder()) / "Help" / "index.html";
    std::filesystem::create_directories(help.parent_path());
    std::ofstream(help) << "<html><body>Help</body></html>";
    QStringList opened;
    // Returning false acts as if no browser opened the file.
    window.OpenUrl = [&](const QUrl& url) {
        opened << url.toLocalFile();
        return false;
    };
    // The box the user sees, read and closed as the user would.
    QString shown;
    // The message box is modal and blocks the click, so a 20 ms timer watches for it, keeps its
    // text and accepts it, which lets the click return.
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        test::SaveScreenshot(*box, "dvftpsrv-help-without-browser.png");
        shown = box->text();
        box->accept();
    });
    reader.start(20);
    window.findChild<QToolButton*>("ToolButton3")->click();
    EXPECT_EQ(opened, QStringList{QString::fromStdString(help.string())});
    EXPECT_EQ(shown, "Unable to open " + QString::fromStdString(help.string()));
}

TEST_F(ServerWindow, LongActivityLinesScrollSideways) {
    ServerCore core({"DvFtpSrv"});
    core.ExitLoop = [](int) {};
    FakeQuestions questions;
    TfrmServerMainSrv window(core, questions);
    window.resize(667, 530);  // the design size
    window.ShowAtStart();
    QSignalSpy started(&core, &ServerCore::ProfilesStarted);
    core.Create();
    ASSERT_TRUE(started.wait(test::kPatienceMs));
    auto* view = qobject_cast<TfrmActivity*>(window.findChild<QStackedWidget*>("fdActivity")->widget(0));
    ASSERT_NE(view, nullptr);
    TActivity& activity = *core.Activities().front();
    activity.Log.Add(2, "A long line " + std::string(200, 'x') + " END-OF-LINE", 2);
    // The newest line, at the top, is a short one.
    activity.Log.Add(2, "short", 2);
    QListWidget* box = view->LogBox();
    QListWidgetItem* longLine = nullptr;
    for (int i = 0; i < box->count(); ++i)
        if (box->item(i)->text().contains("END-OF-LINE")) longLine = box->item(i);
    ASSERT_NE(longLine, nullptr);
    // Measures the long line's rendered width with a 1-pixel margin, for comparison with its row.
    QTextDocument document;
    document.setDocumentMargin(1);
    document.setHtml(longLine->text());
    QScrollBar* sideways = box->horizontalScrollBar();
    // The scroll bar gets its range only after layout has run, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sideways->maximum() > 0; }, test::kPatienceMs));
    // The whole line is in its row, and the view scrolls to its end.
    EXPECT_GE(box->visualItemRect(longLine).width(), int(document.idealWidth()));
    sideways->setValue(sideways->maximum());
    const QRect row = box->visualItemRect(longLine);
    // Once scrolled fully right, the line's end lies inside the viewport, within 4 pixels.
    EXPECT_LE(row.left() + int(document.idealWidth()), box->viewport()->width() + 4);
}

TEST(WindowPlacement, AWindowIsPutWhereItsTitleBarIsOnAScreen) {
    // The frame around the client area: 20 pixels at the top for the title bar, 1 on the other
    // sides.
    const QMargins frame(1, 20, 1, 1);
    const QRect left(0, 0, 1280, 1024), right(1280, 0, 1920, 1080);
    struct Case {
        const char* what;
        QRect stored;
        QList<QRect> screens;
        QRect placed;
    } cases[] = {
        {"on the screen: where it was", {100, 80, 667, 530}, {left}, {100, 80, 667, 530}},
        {"title bar above the screen", {100, 0, 667, 530}, {left}, {100, 20, 667, 530}},
        {"far above and to the left", {-900, -700, 667, 530}, {left}, {1, 20, 667, 530}},
        {"beyond the right and lower edges", {1000, 900, 667, 530}, {left}, {612, 493, 667, 530}},
        {"larger than the screen", {0, 0, 2000, 1500}, {left}, {1, 20, 1278, 1003}},
        {"on the second screen", {1400, 10, 667, 530}, {left, right}, {1400, 20, 667, 530}},
        {"where no screen is any more: the first", {4000, 300, 667, 530}, {left, right}, {612, 300, 667, 530}},
        {"no screen known", {-50, -50, 300, 200}, {}, {-50, -50, 300, 200}},
    };
    // Example from "beyond the right and lower edges": 1000 + 667 + 1 passes 1280, so x becomes
    // 1280 − 1 − 667 = 612, and y becomes 1024 − 1 − 530 = 493. A window larger than the screen
    // shrinks to 1280 − 2 = 1278 by 1024 − 20 − 1 = 1003. With no screens the stored rectangle
    // stays as it was.
    for (const Case& c : cases) EXPECT_EQ(FitOnScreen(c.stored, frame, c.screens), c.placed) << c.what;
}

TEST_F(ServerWindow, ThePlacementIsTheClientAreaBothWays) {
    const std::string ini = (root / "inst" / "placement.ini").string();
    QWidget window;
    window.setGeometry(120, 90, 500, 300);
    window.show();
    // The stored left and top are those of the geometry, the client area without the frame.
    SaveWindowPlacement(window, ini, "Form");
    IniFile file(ini);
    EXPECT_EQ(file.ReadInteger("Form", "_WindowLeft", 0), window.geometry().left());
    EXPECT_EQ(file.ReadInteger("Form", "_WindowTop", 0), window.geometry().top());
    // Twelve rounds of save and restore would add up any frame offset; the geometry stays exactly
    // as it was set.
    for (int round = 0; round < 12; ++round) {
        window.hide();
        SaveWindowPlacement(window, ini, "Form");
        RestoreWindowPlacement(window, ini, "Form");
        window.show();
    }
    EXPECT_EQ(window.geometry(), QRect(120, 90, 500, 300));

    // A section without bounds leaves the window to the window manager.
    QWidget fresh;
    fresh.resize(400, 250);
    RestoreWindowPlacement(fresh, ini, "Missing");
    // WA_Moved stays unset and the size is kept, so the window manager chooses the place.
    EXPECT_FALSE(fresh.testAttribute(Qt::WA_Moved));
    EXPECT_EQ(fresh.size(), QSize(400, 250));
}

TEST(TrayControl, TheTipIsTheHintCutTo63Characters) {
    TTrayControl tray;
    // A 100-character hint gives a 63-character tip; SetShowHint(false) empties it.
    tray.SetHint(QString(100, 'x'));
    EXPECT_EQ(tray.ToolTip().size(), 63);
    tray.SetShowHint(false);
    EXPECT_EQ(tray.ToolTip(), "");
    QMenu menu;
    int toggles = 0;
    QAction* toggle = menu.addAction("Toggle View", [&] { ++toggles; });
    tray.SetPopupMenu(&menu);
    tray.SetDefaultItem(toggle);
    // A double click runs the default item, but only while the tray is enabled.
    tray.DoubleClick();
    EXPECT_EQ(toggles, 1);
    tray.Enabled = false;
    tray.DoubleClick();
    EXPECT_EQ(toggles, 1);
}

TEST(ActivityView, ScreenLinesBecomeStyledRichText) {
    // The line is wrapped in a span that keeps white space; FONT becomes a styled span whose named
    // colours turn into hex values.
    EXPECT_EQ(ScreenLineToRichText("T> <b><FONT COLOR=\"clWhite\" bgColor=\"clGreen\">go</FONT></b>"),
              "<span style=\"white-space:pre\">T> <b><span style=\"color:#FFFFFF;background-color:#008000\">go</span>"
              "</b></span>");
}

}  // namespace
}  // namespace parvex
