// The listener's view of its own socket: it tells a socket that really
// listens from one the system has taken down under it, and stops watching a
// socket that will never accept again. The socket is taken down with
// shutdown(2), which puts a listening TCP socket into the closed state just
// as "ss -K" does from outside.
#include "ftpengine/listensocket.h"
#include "support/patience.h"

#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <sys/socket.h>

namespace parvex {
namespace {

// The descriptor of this process that listens on the port, or -1.
int ListeningDescriptor(uint16_t port) {
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in local {};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
            continue;
        int accepting = 0;
        socklen_t size = sizeof accepting;
        if (ntohs(local.sin_port) == port && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) == 0 &&
            accepting)
            return fd;
    }
    return -1;
}

TEST(ListenSocket, ASocketTakenDownUnderItIsSeenAndNoLongerWatched) {
    ListenSocket listener;
    int accepted = 0;
    int lost = 0;
    int acceptErrors = 0;
    listener.OnAccepted = [&](int fd, const std::string&) {
        ++accepted;
        ::close(fd);
    };
    listener.OnListenerLost = [&] { ++lost; };
    listener.OnAcceptError = [&](int) { ++acceptErrors; };
    listener.Listen("127.0.0.1", 0, 16);
    ASSERT_TRUE(listener.IsListening());
    EXPECT_TRUE(listener.StillListening());

    QTcpSocket client;
    client.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), listener.Port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return accepted == 1; }, test::kPatienceMs));

    const int fd = ListeningDescriptor(listener.Port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::shutdown(fd, SHUT_RDWR), 0);
    EXPECT_FALSE(listener.StillListening());
    EXPECT_TRUE(listener.IsListening());  // closed only by its owner
    ASSERT_TRUE(QTest::qWaitFor([&] { return lost == 1; }, test::kPatienceMs));
    EXPECT_EQ(acceptErrors, 0);  // not a shortage of descriptors to wait out

    // Resting and retrying would never end: it stays unwatched.
    listener.ResumeAccepting();
    QTest::qWait(300);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(acceptErrors, 0);

    // Listening again works on the same object.
    listener.Listen("127.0.0.1", 0, 16);
    EXPECT_TRUE(listener.StillListening());
    QTcpSocket second;
    second.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), listener.Port());
    EXPECT_TRUE(QTest::qWaitFor([&] { return accepted == 2; }, test::kPatienceMs));
    listener.Close();
    EXPECT_FALSE(listener.StillListening());
}

}  // namespace
}  // namespace parvex

namespace parvex {
namespace {

TEST(EphemeralPorts, ReservedPortsAreReadAsTheSystemWritesThem) {
    using Ranges = std::vector<std::pair<uint16_t, uint16_t>>;
    const std::vector<std::pair<std::string, Ranges>> cases = {
        {"", {}},
        {"\n", {}},
        {"8080\n", {{8080, 8080}}},
        {"1000,2000-2010,50000-50001\n", {{1000, 1000}, {2000, 2010}, {50000, 50001}}},
        {"2010-2000,70000,x,3000", {{3000, 3000}}},
    };
    for (const auto& [text, ranges] : cases)
        EXPECT_EQ(EphemeralPorts::ParsePortRanges(text), ranges) << text;
}

TEST(EphemeralPorts, PicksOnlyPortsOfTheRangeThatAreNotReserved) {
    const EphemeralPorts ports(40000, 40009, {{39990, 40004}, {40006, 40007}, {40009, 40020}});
    std::set<uint16_t> picked;
    for (int i = 0; i < 200; ++i)
        picked.insert(ports.Pick());
    EXPECT_EQ(picked, (std::set<uint16_t>{40005, 40008}));
    EXPECT_EQ(EphemeralPorts(40000, 40009, {{40000, 40009}}).Pick(), 0);
    EXPECT_EQ(EphemeralPorts(0, 0, {}).Pick(), 0);
}

// Every port that is not reserved is tried once, from wherever the pick fell.
TEST(EphemeralPorts, NextWalksTheFreePortsOnceRound) {
    const EphemeralPorts ports(40000, 40009, {{39990, 40001}, {40004, 40005}, {40009, 40020}});
    EXPECT_EQ(ports.Count(), 5u);
    std::vector<uint16_t> walk;
    uint16_t port = 40003;
    for (std::size_t i = 0; i < ports.Count(); ++i, port = ports.Next(port))
        walk.push_back(port);
    EXPECT_EQ(walk, (std::vector<uint16_t>{40003, 40006, 40007, 40008, 40002}));
    EXPECT_EQ(port, 40003);
    EXPECT_EQ(EphemeralPorts(40000, 40009, {{40000, 40009}}).Count(), 0u);
    EXPECT_EQ(EphemeralPorts(40000, 40009, {{40000, 40009}}).Next(40003), 0);
    EXPECT_EQ(EphemeralPorts(0, 0, {}).Count(), 0u);
}

// Ports given back come again oldest first, once enough are there to take
// turns; each is held once, and no more than the most.
TEST(PortRotation, GivesPortsBackInTurnOnceEnoughAreThere) {
    PortRotation rotation(3, 4);
    rotation.GiveBack(40001);
    rotation.GiveBack(40002);
    rotation.GiveBack(40001);  // held already
    EXPECT_EQ(rotation.Take(), 0);
    rotation.GiveBack(40003);
    rotation.GiveBack(40004);
    rotation.GiveBack(40005);  // past the most: forgotten
    EXPECT_EQ(rotation.Take(), 40001);
    EXPECT_EQ(rotation.Take(), 40002);
    EXPECT_EQ(rotation.Take(), 0);  // two left, fewer than a turn
    rotation.GiveBack(40001);
    EXPECT_EQ(rotation.Take(), 40003);
    EXPECT_EQ(rotation.Take(), 0);
}

}  // namespace
}  // namespace parvex
