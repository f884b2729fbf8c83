// Sessions that have logged in and wait for their next command hold no
// buffer of their socket: a crowd of idle sessions costs its objects only.
#include "ftpengine/ftpserver.h"
#include "support/patience.h"

#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstddef>
#include <memory>
#include <malloc.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator, which then serves every allocation.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace parvex {
namespace {

std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// A client on a non-blocking socket, served by the test's own loop.
class RawClient {
public:
    explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool Connected() const { return connected_; }
    void Send(const std::string& text) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
    // Whether what arrived so far contains the text.
    bool Received(const std::string& text) {
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            got_.append(buf, static_cast<std::size_t>(n));
        return got_.find(text) != std::string::npos;
    }

private:
    int fd_;
    bool connected_ = false;
    std::string got_;
};

// Logs the clients in and waits until each has its NOOP answered.
bool LogInAndGoIdle(std::vector<std::unique_ptr<RawClient>>& clients) {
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
    std::vector<std::unique_ptr<RawClient>> first;
    first.push_back(std::make_unique<RawClient>(server.ListeningPort()));
    ASSERT_TRUE(LogInAndGoIdle(first));  // what the first session makes once is not counted

    constexpr std::size_t kSessions = 64;
    const std::size_t before = HeapInUse();
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (std::size_t i = 0; i < kSessions; ++i)
        crowd.push_back(std::make_unique<RawClient>(server.ListeningPort()));
    ASSERT_TRUE(LogInAndGoIdle(crowd));
    const std::size_t perSession = (HeapInUse() - before) / kSessions;
    // The socket's buffers alone, once made, would be 48 KiB.
    EXPECT_LT(perSession, 16u * 1024) << perSession << " bytes per idle session";
}

}  // namespace
}  // namespace parvex
