// Sessions that have logged in and wait for their next command hold no
// buffer of their socket: a crowd of idle sessions costs its objects only.
#include "ftpengine/ftpserver.h"
#include "support/heapinuse.h"
#include "support/patience.h"
#include "support/rawclient.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace parvex {
namespace {

using test::HeapInUse;

// Logs the clients in and waits until each has its NOOP answered.
bool LogInAndGoIdle(std::vector<std::unique_ptr<test::RawClient>>& clients) {
    for (auto& client : clients)
        if (!client->Connected())
            return false;
    const auto allReceived = [&](const std::string& text) {
        return QTest::qWaitFor(
            [&] {
                for (auto& client : clients)
                    if (!client->Received(text))
                        return false;
                return true;
            },
            test::kPatienceMs);
    };
    if (!allReceived("220 "))
        return false;
    for (auto& client : clients)
        client->Send("USER someone\r\nPASS secret\r\nNOOP\r\n");
    return allReceived("\r\n200 ");
}

TEST(IdleSession, HoldsNoSocketBuffer) {
    TFtpServer server;
    server.Addr = "127.0.0.1";
    server.Port = "0";
    server.OnAuthenticate = [](TFtpServer&, TFtpCtrlSocket& c, const std::string&, const std::string&, bool& ok) {
        ok = true;
        c.HomeDir = "/tmp/";
    };
    server.Start();
    std::vector<std::unique_ptr<test::RawClient>> first;
    first.push_back(std::make_unique<test::RawClient>(server.ListeningPort()));
    ASSERT_TRUE(LogInAndGoIdle(first));  // what the first session makes once is not counted

    constexpr std::size_t kSessions = 64;
    const std::size_t before = HeapInUse();
    std::vector<std::unique_ptr<test::RawClient>> crowd;
    for (std::size_t i = 0; i < kSessions; ++i)
        crowd.push_back(std::make_unique<test::RawClient>(server.ListeningPort()));
    ASSERT_TRUE(LogInAndGoIdle(crowd));
    const std::size_t perSession = (HeapInUse() - before) / kSessions;
    // The socket's buffers alone, once made, would be 48 KiB.
    EXPECT_LT(perSession, 16u * 1024) << perSession << " bytes per idle session";
}

}  // namespace
}  // namespace parvex
