// The server's main window, offscreen, over a real server core with two
// profiles of a throw-away installation.
#include "datamodel/options.h"
#include "server/gui/activityview.h"
#include "server/gui/questions.h"
#include "server/gui/servermainwindow.h"
#include "server/gui/traycontrol.h"
#include "server/servercore.h"
#include "support/patience.h"

#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>
#include <unistd.h>

namespace parvex {
namespace {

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

// Free ports that differ from each other: each stays taken until all are
// chosen.
std::vector<int> FreePorts(int count) {
    std::vector<std::unique_ptr<QTcpServer>> probes;
    std::vector<int> ports;
    for (int i = 0; i < count; ++i) {
        probes.push_back(std::make_unique<QTcpServer>());
        probes.back()->listen(QHostAddress::LocalHost, 0);
        ports.push_back(probes.back()->serverPort());
    }
    return ports;
}

class ServerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() / ("srvwin-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "etc");
        std::filesystem::create_directories(root / "inst" / "Data");
        ::setenv("PARVEX_ETC", (root / "etc").c_str(), 1);
        ::setenv("PARVEX_FTP_ROOT", (root / "ftp").c_str(), 1);
        ::setenv("PARVEX_START_DELAY_MS", "0", 1);
        const std::vector<int> ports = FreePorts(5);
        ::setenv("PARVEX_CHANNEL_PORT", std::to_string(ports[0]).c_str(), 1);
        std::ofstream(root / "etc" / "ParvexProfiles.dat")
            << "[GeneralRegistry]\r\nServerLocation=" << (root / "inst" / "DvFtpSrv").string()
            << "\r\nEventToFile=1\r\n[General]\r\nNumServers=2\r\n[FTP_1]\r\nAddr=127.0.0.1\r\nPort=" << ports[1]
            << "\r\nAdminPort=" << ports[2] << "\r\nServername=First\r\n[FTP_2]\r\nAddr=127.0.0.1\r\nPort="
            << ports[3] << "\r\nAdminPort=" << ports[4] << "\r\n";
        LoadStartupValues();
        CreateInstallationFolders();
    }
    void TearDown() override {
        std::filesystem::remove_all(root);
        ::unsetenv("PARVEX_ETC");
        ::unsetenv("PARVEX_FTP_ROOT");
        ::unsetenv("PARVEX_START_DELAY_MS");
        ::unsetenv("PARVEX_CHANNEL_PORT");
    }

    std::filesystem::path root;
};

TEST_F(ServerWindow, ShowsEveryProfileAndKeepsItsMenu) {
    ServerCore core({"DvFtpSrv"});
    core.ExitLoop = [](int) {};
    FakeQuestions questions;
    TfrmServerMainSrv window(core, questions);
    window.show();
    QSignalSpy started(&core, &ServerCore::ProfilesStarted);
    core.Create();
    ASSERT_TRUE(started.wait(test::kPatienceMs));

    EXPECT_EQ(window.windowTitle(), "Parvex FTP Service");
    auto* selector = window.findChild<QSpinBox*>("udServer");
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->minimum(), 1);
    EXPECT_EQ(selector->maximum(), 2);

    QStringList items;
    for (QAction* action : window.TrayMenu()->actions()) items << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(items, QStringList({"Toggle View", "Open Configuration Tool", "Open Remote Admin in Browser", "-", "Exit"}));
    EXPECT_EQ(window.TrayMenu()->defaultAction()->text(), "Toggle View");

    // Offscreen there is no notification area: the window stays visible.
    ASSERT_FALSE(TTrayControl::Available());
    EXPECT_TRUE(window.isVisible());

    auto* views = window.findChild<QStackedWidget*>("fdActivity");
    ASSERT_EQ(views->count(), 2);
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
    EXPECT_LT(row("Administrator Server"), row("Using socket library"));
}

TEST_F(ServerWindow, HidingSavesThePlacementAndExitAsksFirst) {
    ServerCore core({"DvFtpSrv"});
    core.ExitLoop = [](int) {};
    FakeQuestions questions;
    TfrmServerMainSrv window(core, questions);
    window.show();
    window.setGeometry(40, 50, 600, 400);
    window.ToggleView();
    EXPECT_FALSE(window.isVisible());
    std::ifstream ini(window.PlacementIni());
    std::string text((std::istreambuf_iterator<char>(ini)), {});
    EXPECT_NE(text.find("[ServerMainForm]"), std::string::npos);
    EXPECT_NE(text.find("_WindowWidth=600"), std::string::npos);
    window.ToggleView();
    EXPECT_TRUE(window.isVisible());

    QSignalSpy closing(&core, &ServerCore::Closing);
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
    std::ifstream log(root / "inst" / "EventLog.log");
    std::vector<std::string> texts;
    for (std::string line; std::getline(log, line);) texts.push_back(line.size() > 30 ? line.substr(30) : "");
    const auto exit = std::find(texts.begin(), texts.end(), "User forced Parvex down.");
    ASSERT_NE(exit, texts.end());
    EXPECT_EQ(std::vector<std::string>(exit + 1, texts.end()),
              (std::vector<std::string>{"Server \"127.0.0.1\" Stopped.", "Administrator Server \"127.0.0.1\" Stopped.",
                                        "Server \"127.0.0.1\" Stopped.", "Administrator Server \"127.0.0.1\" Stopped.",
                                        ""}));
}

TEST(TrayControl, TheTipIsTheHintCutTo63Characters) {
    TTrayControl tray;
    tray.SetHint(QString(100, 'x'));
    EXPECT_EQ(tray.ToolTip().size(), 63);
    tray.SetShowHint(false);
    EXPECT_EQ(tray.ToolTip(), "");
    QMenu menu;
    int toggles = 0;
    QAction* toggle = menu.addAction("Toggle View", [&] { ++toggles; });
    tray.SetPopupMenu(&menu);
    tray.SetDefaultItem(toggle);
    tray.DoubleClick();
    EXPECT_EQ(toggles, 1);
    tray.Enabled = false;
    tray.DoubleClick();
    EXPECT_EQ(toggles, 1);
}

TEST(ActivityView, ScreenLinesBecomeStyledRichText) {
    EXPECT_EQ(ScreenLineToRichText("T> <b><FONT COLOR=\"clWhite\" bgColor=\"clGreen\">go</FONT></b>"),
              "<span style=\"white-space:pre\">T> <b><span style=\"color:#FFFFFF;background-color:#008000\">go</span>"
              "</b></span>");
}

}  // namespace
}  // namespace parvex
