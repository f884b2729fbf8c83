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

#include <signal.h>
#include <unistd.h>

namespace parvex {
namespace {

// Listening on port 0 lets the system pick an unused local port; the probe closes when it goes out
// of scope, so the number is handed on unbound for the server or the channel to take.
int FreePort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// True when an FTP service greets on the port.
bool Serves(int port) {
    // Connects, then reads the first full line the peer sends; only a reply that begins with the
    // FTP ready code 220 counts as serving.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(test::kPatienceMs)) return false;
    // The greeting may arrive in pieces, so this waits until a whole line is buffered; each wait
    // gets the full patience, and a silent peer yields false rather than hanging.
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(test::kPatienceMs)) return false;
    return socket.readLine().startsWith("220");
}

// DvFtpSrv with two profiles on a throw-away installation, its own system
// folder and a free channel port, which this test process uses too.
class RunningServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named by process id and test name, so concurrent runs and the tests of
        // this suite never share an installation.
        base = std::filesystem::temp_directory_path() /
               ("parvex-tray-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier, interrupted run may have left under the same name.
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base / "etc");
        std::filesystem::create_directories(base / "ftp");
        ::setenv("PARVEX_ETC", (base / "etc").c_str(), 1);
        ::setenv("PARVEX_FTP_ROOT", (base / "ftp").c_str(), 1);
        ::setenv("PARVEX_LOCAL_IP", "127.0.0.1", 1);
        ::setenv("PARVEX_CHANNEL_PORT", std::to_string(FreePort()).c_str(), 1);

        // The install script builds the server installation under base/inst; its standard error is
        // printed when it exits nonzero.
        QProcess install;
        install.start(PARVEX_PYTHON, {PARVEX_INSTALL_SCRIPT, QString::fromStdString((base / "inst").string())});
        ASSERT_TRUE(install.waitForFinished(60000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

        // CRLF-separated sections: ServerLocation points at the freshly installed program, and
        // each of the two profiles gets its own FTP port and admin port, all on 127.0.0.1.
        profiles = "[GeneralRegistry]\r\nServerLocation=" + (base / "inst" / "DvFtpSrv").string() +
                               "\r\nEventToFile=1\r\n[General]\r\nNumServers=2\r\n";
        for (int n = 1; n <= 2; ++n) {
            // The FTP port of each profile is kept in ports so the tests can later check it with
            // Serves.
            ports[n] = FreePort();
            profiles += "[FTP_" + std::to_string(n) + "]\r\nServerName=" + (n == 1 ? "First" : "Second") +
                        "\r\nAddr=127.0.0.1\r\nPort=" + std::to_string(ports[n]) +
                        "\r\nAdminAddr=127.0.0.1\r\nAdminPort=" + std::to_string(FreePort()) +
                        "\r\nDefaultDirectory=" + (base / "ftp" / "users").string() +
                        "\r\nAnonymousDirectory=" + (base / "ftp" / "anonymous").string() + "\r\n";
        }
        // The file is written before LoadStartupValues runs and before the server starts, so both
        // see the two profiles.
        WriteProfiles(profiles);
        LoadStartupValues();

        // The server inherits the PARVEX_* variables set above through the system environment, so
        // it and the tray objects in this process use the same folders and channel port.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PARVEX_HEADLESS", "1");
        environment.insert("PARVEX_START_DELAY_MS", "0");
        // Points the syslog socket at a path under base that the test never creates.
        environment.insert("PARVEX_SYSLOG_SOCKET", QString::fromStdString((base / "no-syslog").string()));
        server.setProcessEnvironment(environment);
        server.setWorkingDirectory(QString::fromStdString(base.string()));
        // The server's standard error goes straight to the test's output.
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(PARVEX_DVFTPSRV, {});
        ASSERT_TRUE(server.waitForStarted(10000));
        // Setup is only done once both profiles answer with an FTP greeting, for up to 60 seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Serves(ports[1]) && Serves(ports[2]); }, 60000))
            << "DvFtpSrv did not start serving";
    }

    void TearDown() override {
        // Ends the child politely first and kills it only if it has not finished within 20
        // seconds.
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(20000)) {
                server.kill();
                server.waitForFinished(5000);
            }
        }
        // Runs after the child is handled, since a restart may have left a server that is not this
        // QProcess.
        EndRelaunchedServer();
        std::filesystem::remove_all(base);
        for (const char* name : {"PARVEX_ETC", "PARVEX_FTP_ROOT", "PARVEX_CHANNEL_PORT"}) ::unsetenv(name);
    }

    // A server that a restart brought back is no child of the test: the
    // installation's lock names it.
    void EndRelaunchedServer() {
        std::ifstream lock(base / "inst" / "DvFtpSrv.lock");
        pid_t pid = 0;
        // Nothing to do when the lock is missing or unreadable, holds no positive pid, or names
        // the child already ended above.
        if (!(lock >> pid) || pid <= 0 || pid == pid_t(server.processId())) return;
        if (::kill(pid, SIGTERM) != 0) return;
        // Signal 0 only probes whether the process still exists; a nonzero result means it is
        // gone.
        const bool gone = QTest::qWaitFor([pid] { return ::kill(pid, 0) != 0; }, test::kPatienceMs);
        if (!gone) ::kill(pid, SIGKILL);
    }

    void WriteProfiles(const std::string& text) {
        // The text is kept in profiles so a test can build a changed file from it, as the restart
        // test does.
        profiles = text;
        // Binary mode keeps the CRLF line ends exactly as given, and trunc replaces any earlier
        // contents.
        std::ofstream(base / "etc" / "ParvexProfiles.dat", std::ios::binary | std::ios::trunc) << profiles;
    }

    // The tray monitor with its menu, beside the server; the desktop and the
    // questions are stand-ins.
    struct Tray {
        // Members are built in declaration order, so clock, channel, desktop and questions exist
        // before the monitor takes them by reference, and the monitor before the form; the channel
        // keeps its settings in PvxTray.ini under base.
        explicit Tray(const std::filesystem::path& base)
            : channel((base / "PvxTray.ini").string()), monitor(channel, clock, desktop, questions), form(monitor) {}
        SystemClock clock;
        MessageChannelLine channel;
        test::FakeDesktop desktop;
        test::FakeQuestions questions;
        TrayMonitor monitor;
        TfrmMain form;
    };

    static QStringList Texts(const QMenu* menu) {
        QStringList texts;
        for (const QAction* action : menu->actions()) texts << action->text();
        return texts;
    }

    std::filesystem::path base;
    std::string profiles;
    // Profile number, counted from 1, to that profile's FTP port.
    std::map<int, int> ports;
    QProcess server;
};

TEST_F(RunningServer, TheMenuStopsAndStartsAProfile) {
    Tray tray(base);
    TrayMonitor& monitor = tray.monitor;
    TfrmMain& form = tray.form;
    test::FakeDesktop& desktop = tray.desktop;
    test::FakeQuestions& questions = tray.questions;

    monitor.Start();
    // The monitor's own check must find both profiles active before the icon is compared with the
    // white image.
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.IconState() == TrayIconState::AllActive; }, test::kPatienceMs));
    EXPECT_EQ(form.tcTray->Icon().cacheKey(), form.imgWhite.cacheKey());

    // Emitting aboutToShow is what fills the per-profile submenus; their status texts come from
    // answers over the channel, hence the wait.
    emit form.pupTray->aboutToShow();
    const QStringList bothActive = {"First [Active]", "Second [Active]"};
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return monitor.ServerAnswers() == true && Texts(form.StopServer1) == bothActive; }, test::kPatienceMs))
        << Texts(form.StopServer1).join(", ").toStdString();
    // ProfileItem takes the profile number: an active profile can be stopped but not started.
    EXPECT_TRUE(TfrmMain::ProfileItem(form.StopServer1, 2)->isEnabled());
    EXPECT_FALSE(TfrmMain::ProfileItem(form.StartServer1, 2)->isEnabled());

    // Stop Server > Second: its FTP port refuses, the first still serves.
    TfrmMain::ProfileItem(form.StopServer1, 2)->trigger();
    // The icon turns red as soon as the item is triggered, checked here before waiting for the
    // port to close.
    EXPECT_EQ(form.tcTray->Icon().cacheKey(), form.imgRed.cacheKey());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Serves(ports[2]); }, test::kPatienceMs));
    EXPECT_TRUE(Serves(ports[1]));

    // The menu is reopened so the submenus show the new statuses.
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
    // The fake desktop records the opened address; nothing is started and no question is asked.
    ASSERT_EQ(desktop.opened.size(), 1);
    EXPECT_TRUE(desktop.opened[0].startsWith("http://127.0.0.1:")) << desktop.opened[0].toStdString();
    EXPECT_TRUE(desktop.started.isEmpty());
    EXPECT_TRUE(questions.asked.empty()) << questions.Texts().join("; ").toStdString();
}

// Start Server of a profile added to the profiles file after the server
// started: the monitor asks, and the server program restarts and serves it.
TEST_F(RunningServer, StartOfAProfileAddedSinceTheStartRestartsTheServerWhichServesIt) {
    std::string added = profiles;
    // Twelve is the length of "NumServers=2", so only the count changes to three.
    added.replace(added.find("NumServers=2"), 12, "NumServers=3");
    ports[3] = FreePort();
    // The third profile exists only in the file, not in the server that was started with two.
    WriteProfiles(added + "[FTP_3]\r\nServerName=Third\r\nAddr=127.0.0.1\r\nPort=" + std::to_string(ports[3]) +
                  "\r\nAdminPort=" + std::to_string(FreePort()) + "\r\n");
    Tray tray(base);
    TrayMonitor& monitor = tray.monitor;
    TfrmMain& form = tray.form;
    test::FakeQuestions& questions = tray.questions;

    monitor.Start();
    emit form.pupTray->aboutToShow();
    const QStringList twoOfThree = {"First [Active]", "Second [Active]", "Third [Inactive]"};
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return monitor.ServerAnswers() == true && Texts(form.StartServer1) == twoOfThree; }, test::kPatienceMs))
        << Texts(form.StartServer1).join(", ").toStdString();
    // The fake answers yes to the one question expected, the offer to restart.
    questions.answers = {true};
    TfrmMain::ProfileItem(form.StartServer1, 3)->trigger();
    // The child process ending with code 0 shows the server quit for its restart; the server that
    // comes back is not a child, which is why TearDown ends it through the lock.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.state() == QProcess::NotRunning; }, test::kPatienceMs))
        << "the server did not end for its restart";
    EXPECT_EQ(server.exitCode(), 0);
    // The relaunched server must serve the new profile and still serve the first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Serves(ports[3]) && Serves(ports[1]); }, test::kPatienceMs));
    EXPECT_EQ(questions.Texts("yesno"), QStringList{RestartOfferText(3)});
    EXPECT_TRUE(questions.Errors().isEmpty()) << questions.Errors().join("; ").toStdString();
    // The monitor's next check finds every profile serving.
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.IconState() == TrayIconState::AllActive; }, 2 * test::kPatienceMs));
}

// What the server does not carry out is told in words: a start that fails
// because another program holds the profile's port.
TEST_F(RunningServer, WhatTheServerDoesNotCarryOutIsToldInWords) {
    Tray tray(base);
    TfrmMain& form = tray.form;
    test::FakeQuestions& questions = tray.questions;

    // The monitor is never started here; opening the menu alone asks the server for each profile's
    // status.
    emit form.pupTray->aboutToShow();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Texts(form.StopServer1) == QStringList({"First [Active]", "Second [Active]"}); },
        test::kPatienceMs));
    TfrmMain::ProfileItem(form.StopServer1, 2)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Serves(ports[2]); }, test::kPatienceMs));
    // Holding the stopped profile's port makes the server's start of that profile fail; holder
    // keeps it bound until the test ends.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, quint16(ports[2]))) << holder.errorString().toStdString();
    emit form.pupTray->aboutToShow();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Texts(form.StartServer1) == QStringList({"First [Active]", "Second [Inactive]"});
        },
        test::kPatienceMs));
    TfrmMain::ProfileItem(form.StartServer1, 2)->trigger();
    // The failure reaches the user as exactly one error message, quoting the server's reason with
    // the port filled in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return questions.Errors().size() == 1; }, test::kPatienceMs));
    EXPECT_EQ(questions.Errors().last(), QString("Profile 2 was not started.\nThe start failed: Unable to activate "
                                                 "FTP server: Cannot listen on 127.0.0.1:%1: Address already in use")
                                             .arg(ports[2]));
}

}  // namespace
}  // namespace parvex
