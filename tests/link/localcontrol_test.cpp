// The local control socket: its per-user, per-installation name, the
// commands, the single-instance rule and a stale socket taken over.
#include "datamodel/options.h"
#include "link/localcontrol.h"
#include "support/channeltestsupport.h"
#include "support/patience.h"

#include <QFile>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <future>

#include <unistd.h>

namespace parvex {
namespace {

// Each test gets its own runtime folder and profiles file, so socket names never collide between
// tests.
class LocalControl : public ::testing::Test {
protected:
    // The runtime folder holds the sockets and PARVEX_ETC locates the profiles file.
    // ServerLocation must be written before LoadStartupValues, because the socket name depends on
    // the loaded installation.
    void SetUp() override {
        runtime.Set(folder.Path(""));
        etc.Set(folder.Path(""));
        folder.WriteText("ParvexProfiles.dat",
                         "[GeneralRegistry]\r\nServerLocation=" + folder.Path("inst/DvFtpSrv") + "\r\n");
        LoadStartupValues();
    }
    void TearDown() override { LoadStartupValues(); }

    // Sends the command asynchronously and runs the event loop until the callback fires. nullopt
    // means no answer came.
    std::optional<QString> Post(const QString& name, const QString& command) {
        std::optional<QString> answer;
        bool done = false;
        QObject context;
        PostLocalCommand(name, command, &context, [&](std::optional<QString> a) {
            answer = a;
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, test::kPatienceMs));
        return answer;
    }

    TestFolder folder{"lc"};
    ScopedVariable runtime{"XDG_RUNTIME_DIR"};
    ScopedVariable etc{"PARVEX_ETC"};
};

// The name is the runtime folder, "parvex-", the program name, the user id, an
// installation-dependent part and ".sock". Another program or another ServerLocation, once
// reloaded, yields a different name.
TEST_F(LocalControl, TheNameNamesTheUserAndTheInstallation) {
    const QString name = LocalControlName("DvFTPCfg");
    EXPECT_TRUE(name.startsWith(QString::fromStdString(folder.Path("parvex-DvFTPCfg-")) + QString::number(::getuid()) +
                                "-"))
        << name.toStdString();
    EXPECT_TRUE(name.endsWith(".sock"));
    EXPECT_NE(LocalControlName("PvxTray"), name);
    folder.WriteText("ParvexProfiles.dat",
                     "[GeneralRegistry]\r\nServerLocation=" + folder.Path("other/DvFtpSrv") + "\r\n");
    LoadStartupValues();
    EXPECT_NE(LocalControlName("DvFTPCfg"), name);
}

// Raise and close are answered "ok" before their signals are emitted, so the test waits for each
// signal. "CLOSE" shows commands ignore case, and an unknown command gets "unknown" and emits
// nothing.
TEST_F(LocalControl, AnswersItsCommandsAndActsAfterwards) {
    LocalControlServer server(LocalControlName("DvFTPCfg"));
    ASSERT_EQ(server.Listen(), LocalControlServer::ListenResult::Listening);
    QSignalSpy raised(&server, &LocalControlServer::RaiseRequested);
    QSignalSpy closed(&server, &LocalControlServer::CloseRequested);

    EXPECT_EQ(Post(server.Name(), "ping"), QString("ok"));
    EXPECT_EQ(Post(server.Name(), "raise"), QString("ok"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return raised.size() == 1; }, test::kPatienceMs));
    EXPECT_EQ(closed.size(), 0);
    EXPECT_EQ(Post(server.Name(), "CLOSE"), QString("ok"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.size() == 1; }, test::kPatienceMs));
    EXPECT_EQ(Post(server.Name(), "format disk"), QString("unknown"));
    EXPECT_EQ(raised.size(), 1);
    EXPECT_EQ(closed.size(), 1);
}

// With no listener, both the asynchronous and the blocking sender return nullopt. The blocking one
// gives up after 300 ms.
TEST_F(LocalControl, NoProgramNoAnswer) {
    EXPECT_FALSE(Post(LocalControlName("DvFTPCfg"), "ping").has_value());
    EXPECT_FALSE(SendLocalCommand(LocalControlName("DvFTPCfg"), "ping", 300).has_value());
}

// The first server is created in the thread's started handler, so that thread's event loop answers
// while the main thread blocks in SendLocalCommand. The promise orders Listen before the second
// attempt.
TEST_F(LocalControl, ASecondProgramFindsTheFirst) {
    const QString name = LocalControlName("DvFTPCfg");
    // The first program on a thread of its own: the second asks it blocking.
    std::promise<void> listening;
    QThread first;
    LocalControlServer* server = nullptr;
    QObject::connect(&first, &QThread::started, [&] {
        server = new LocalControlServer(name);
        EXPECT_EQ(server->Listen(), LocalControlServer::ListenResult::Listening);
        listening.set_value();
    });
    QObject::connect(&first, &QThread::finished, [&] { delete server; });
    first.start();
    listening.get_future().wait();

    LocalControlServer second(name);
    // A live server already owning the name makes the second Listen report OtherInstance instead
    // of taking over.
    EXPECT_EQ(second.Listen(), LocalControlServer::ListenResult::OtherInstance);
    EXPECT_EQ(SendLocalCommand(name, "raise", 2000), QString("ok"));
    first.quit();
    first.wait();
}

// A plain file sits at the socket path with nobody listening, and Listen still succeeds and then
// serves.
TEST_F(LocalControl, ASocketLeftBehindIsTakenOver) {
    const QString name = LocalControlName("DvFTPCfg");
    QFile stale(name);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    LocalControlServer server(name);
    EXPECT_EQ(server.Listen(), LocalControlServer::ListenResult::Listening);
    EXPECT_EQ(Post(name, "ping"), QString("ok"));
}

// A 400-character line gets no answer, and the server keeps serving later requests.
TEST_F(LocalControl, AnOverlongLineGetsNoAnswer) {
    LocalControlServer server(LocalControlName("DvFTPCfg"));
    ASSERT_EQ(server.Listen(), LocalControlServer::ListenResult::Listening);
    EXPECT_FALSE(Post(server.Name(), QString(400, 'x')).has_value());
    EXPECT_EQ(Post(server.Name(), "ping"), QString("ok"));
}

}  // namespace
}  // namespace parvex
