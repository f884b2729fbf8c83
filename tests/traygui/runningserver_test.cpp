// The tray monitor's menu beside the real server program: it lists the
// running server's profiles, and its Stop Server and Start Server items stop
// and start a profile's FTP service over the message channel.
#include "datamodel/options.h"
#include "support/fakequestions.h"
#include "support/patience.h"
#include "support/trayfakes.h"
#include "tray/gui/trayform.h"
#include "tray/systemservices.h"
#include "widgets/traycontrol.h"

#include <QAction>
#include <QMenu>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace parvex {
namespace {

int FreePort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// True when an FTP service greets on the port.
bool Serves(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(test::kPatienceMs)) return false;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(test::kPatienceMs)) return false;
    return socket.readLine().startsWith("220");
}

// DvFtpSrv with two profiles on a throw-away installation, its own system
// folder and a free channel port, which this test process uses too.
class RunningServer : public ::testing::Test {
protected:
    void SetUp() override {
        base = std::filesystem::temp_directory_path() /
               ("parvex-tray-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base / "etc");
        std::filesystem::create_directories(base / "ftp");
        ::setenv("PARVEX_ETC", (base / "etc").c_str(), 1);
        ::setenv("PARVEX_FTP_ROOT", (base / "ftp").c_str(), 1);
        ::setenv("PARVEX_LOCAL_IP", "127.0.0.1", 1);
        ::setenv("PARVEX_CHANNEL_PORT", std::to_string(FreePort()).c_str(), 1);

        QProcess install;
        install.start(PARVEX_PYTHON, {PARVEX_INSTALL_SCRIPT, QString::fromStdString((base / "inst").string())});
        ASSERT_TRUE(install.waitForFinished(60000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

        std::string profiles = "[GeneralRegistry]\r\nServerLocation=" + (base / "inst" / "DvFtpSrv").string() +
                               "\r\nEventToFile=1\r\n[General]\r\nNumServers=2\r\n";
        for (int n = 1; n <= 2; ++n) {
            ports[n] = FreePort();
            profiles += "[FTP_" + std::to_string(n) + "]\r\nServerName=" + (n == 1 ? "First" : "Second") +
                        "\r\nAddr=127.0.0.1\r\nPort=" + std::to_string(ports[n]) +
                        "\r\nAdminAddr=127.0.0.1\r\nAdminPort=" + std::to_string(FreePort()) +
                        "\r\nDefaultDirectory=" + (base / "ftp" / "users").string() +
                        "\r\nAnonymousDirectory=" + (base / "ftp" / "anonymous").string() + "\r\n";
        }
        std::ofstream(base / "etc" / "ParvexProfiles.dat", std::ios::binary | std::ios::trunc) << profiles;
        LoadStartupValues();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PARVEX_HEADLESS", "1");
        environment.insert("PARVEX_START_DELAY_MS", "0");
        environment.insert("PARVEX_SYSLOG_SOCKET", QString::fromStdString((base / "no-syslog").string()));
        server.setProcessEnvironment(environment);
        server.setWorkingDirectory(QString::fromStdString(base.string()));
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(PARVEX_DVFTPSRV, {});
        ASSERT_TRUE(server.waitForStarted(10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Serves(ports[1]) && Serves(ports[2]); }, 60000))
            << "DvFtpSrv did not start serving";
    }

    void TearDown() override {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(20000)) {
                server.kill();
                server.waitForFinished(5000);
            }
        }
        std::filesystem::remove_all(base);
        for (const char* name : {"PARVEX_ETC", "PARVEX_FTP_ROOT", "PARVEX_CHANNEL_PORT"}) ::unsetenv(name);
    }

    static QStringList Texts(const QMenu* menu) {
        QStringList texts;
        for (const QAction* action : menu->actions()) texts << action->text();
        return texts;
    }

    std::filesystem::path base;
    std::map<int, int> ports;
    QProcess server;
};

TEST_F(RunningServer, TheMenuStopsAndStartsAProfile) {
    SystemClock clock;
    MessageChannelLine channel((base / "PvxTray.ini").string());
    test::FakeDesktop desktop;
    test::FakeQuestions questions;
    TrayMonitor monitor(channel, clock, desktop, questions);
    TfrmMain form(monitor);

    monitor.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.IconState() == TrayIconState::AllActive; }, test::kPatienceMs));
    EXPECT_EQ(form.tcTray->Icon().cacheKey(), form.imgWhite.cacheKey());

    emit form.pupTray->aboutToShow();
    const QStringList bothActive = {"First [Active]", "Second [Active]"};
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return monitor.ServerAnswers() == true && Texts(form.StopServer1) == bothActive; }, test::kPatienceMs))
        << Texts(form.StopServer1).join(", ").toStdString();
    EXPECT_TRUE(TfrmMain::ProfileItem(form.StopServer1, 2)->isEnabled());
    EXPECT_FALSE(TfrmMain::ProfileItem(form.StartServer1, 2)->isEnabled());

    // Stop Server > Second: its FTP port refuses, the first still serves.
    TfrmMain::ProfileItem(form.StopServer1, 2)->trigger();
    EXPECT_EQ(form.tcTray->Icon().cacheKey(), form.imgRed.cacheKey());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Serves(ports[2]); }, test::kPatienceMs));
    EXPECT_TRUE(Serves(ports[1]));

    emit form.pupTray->aboutToShow();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Texts(form.StartServer1) == QStringList({"First [Active]", "Second [Inactive]"}); },
        test::kPatienceMs))
        << Texts(form.StartServer1).join(", ").toStdString();
    EXPECT_TRUE(TfrmMain::ProfileItem(form.StartServer1, 2)->isEnabled());
    EXPECT_FALSE(TfrmMain::ProfileItem(form.StopServer1, 2)->isEnabled());

    // Start Server > Second: it serves again, and the icon turns white.
    TfrmMain::ProfileItem(form.StartServer1, 2)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Serves(ports[2]); }, test::kPatienceMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return monitor.IconState() == TrayIconState::AllActive; }, test::kPatienceMs));

    // The administration page of a running profile is its own address.
    TfrmMain::ProfileItem(form.OpenRemoteAdministrator1, 1)->trigger();
    ASSERT_EQ(desktop.opened.size(), 1);
    EXPECT_TRUE(desktop.opened[0].startsWith("http://127.0.0.1:")) << desktop.opened[0].toStdString();
    EXPECT_TRUE(desktop.started.isEmpty());
    EXPECT_TRUE(questions.asked.empty()) << questions.Texts().join("; ").toStdString();
}

}  // namespace
}  // namespace parvex
