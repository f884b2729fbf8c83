// What a client sends behind a transfer that waits for its data connection
// is read ahead only as far as the session holds 64 KiB of memory for it,
// however it is cut into lines; and a client that then closes or resets its
// connection is noticed at once, however full that read-ahead is: its
// session goes, and its transfer's passive listener and file with it.
#include "ftpengine/commandline.h"
#include "ftpengine/ftpserver.h"
#include "support/heapinuse.h"
#include "support/patience.h"
#include "support/rawclient.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace parvex {
namespace {

class ReadAhead : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        QFile file(folder_.filePath("a.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the waiting file");
        file.close();
        server_.Addr = "127.0.0.1";
        server_.Port = "0";
        // The transfers wait for their data connection for ever, also once
        // their client has closed its side: only noticing the client's
        // close can end them here.
        server_.DataConnectTimeoutMs = 0;
        server_.DataWaitAfterInputEndMs = 100 * test::kPatienceMs;
        const std::string home = QDir(folder_.path()).absolutePath().toStdString() + "/";
        server_.OnAuthenticate = [home](TFtpServer&, TFtpCtrlSocket& c, const std::string&, const std::string&,
                                        bool& ok) {
            ok = true;
            c.HomeDir = home;
        };
        server_.Start();
    }

    // A client whose RETR waits for the passive connection it never opens;
    // the replies up to the 150 are read.
    std::unique_ptr<test::RawClient> WaitingTransfer() {
        auto client = std::make_unique<test::RawClient>(server_.ListeningPort());
        EXPECT_TRUE(client->Send("USER someone\r\nPASS secret\r\nPASV\r\nRETR a.txt\r\n"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return client->Received("\r\n150 "); }, test::kPatienceMs))
            << client->Got();
        return client;
    }

    // Sends the text as fast as the server lets it in.
    static bool Flood(test::RawClient& client, const std::string& text) {
        std::size_t sent = 0;
        return QTest::qWaitFor(
            [&] {
                sent += client.SendSome(text.substr(sent));
                return sent == text.size();
            },
            test::kPatienceMs);
    }

    // Waits until every session holds all the input it may.
    bool AllFull() {
        return QTest::qWaitFor(
            [&] {
                for (const TFtpCtrlSocket* session : server_.ClientList())
                    if (session->InputHeld() < CommandLineAssembler::kMaxHeld)
                        return false;
                return true;
            },
            test::kPatienceMs);
    }

    // Runs the event loop until the condition holds (checked every few
    // milliseconds, the loop serving at full speed in between).
    static bool RunUntil(const std::function<bool()>& condition) {
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (condition())
                loop.quit();
        });
        check.start(5);
        QTimer::singleShot(test::kPatienceMs, &loop, &QEventLoop::quit);
        loop.exec();
        return condition();
    }

    // Whether the process holds a descriptor of the served file.
    bool FileOpen() const {
        const std::filesystem::path file = std::filesystem::path(folder_.path().toStdString()) / "a.txt";
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path(), error) == file)
                return true;
        }
        return false;
    }

    QTemporaryDir folder_;
    TFtpServer server_;
};

// Twice the input a session holds of empty lines (each costs two bytes): the
// rest waits in the system, which holds it whole, so that the client's end
// reaches the server behind it.
const std::string kBlankLines(CommandLineAssembler::kMaxHeld, '\n');

TEST_F(ReadAhead, AFloodBehindAWaitingTransferCostsTheSessionAtMost64KiB) {
    constexpr std::size_t kSessions = 8;
    std::vector<std::unique_ptr<test::RawClient>> clients;
    for (std::size_t i = 0; i < kSessions; ++i)
        clients.push_back(WaitingTransfer());
    const std::size_t before = test::HeapInUse();
    for (auto& client : clients)
        ASSERT_TRUE(Flood(*client, kBlankLines));
    ASSERT_TRUE(AllFull());
    const std::size_t perSession = (test::HeapInUse() - before) / kSessions;
    // Each empty line once cost a list entry of 40 bytes: some 650 KB for
    // this flood (the read-ahead then stopped at 16 KiB of input).
    EXPECT_LE(perSession, 64u * 1024 + 512) << perSession << " bytes per flooding session";
}

TEST_F(ReadAhead, AClientThatClosesOrResetsBehindAFullReadAheadIsFreedAtOnce) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        auto client = WaitingTransfer();
        ASSERT_TRUE(Flood(*client, kBlankLines));
        ASSERT_TRUE(AllFull());
        ASSERT_TRUE(FileOpen());  // the download's file, opened when its RETR was accepted
        int h[4], p[2];
        const std::size_t at = client->Got().find("227 ");
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(std::sscanf(client->Got().c_str() + at, "227 Entering Passive Mode (%d,%d,%d,%d,%d,%d)", &h[0],
                              &h[1], &h[2], &h[3], &p[0], &p[1]),
                  6);

        std::size_t served = 0;
        server_.OnClientCommand = [&](TFtpServer&, TFtpCtrlSocket&, std::string&, std::string&, std::string&) {
            ++served;
        };
        client->Close(reset);
        // The transfer ends at once: its file and listener go.
        EXPECT_TRUE(RunUntil([&] { return !FileOpen(); }));
        test::RawClient late(p[0] * 256 + p[1]);
        EXPECT_FALSE(late.Connected());
        // Then the session: the lines it held are not served once its
        // replies can no longer be sent (a closed client's first reply
        // brings its system's reset).
        EXPECT_TRUE(RunUntil([&] { return server_.GetClientCount() == 0; }));
        EXPECT_LT(served, kBlankLines.size() / 4);
        server_.OnClientCommand = nullptr;
    }
}

}  // namespace
}  // namespace parvex
