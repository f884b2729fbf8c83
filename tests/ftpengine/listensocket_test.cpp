// The listener's view of its own socket: it tells a socket that really
// listens from one the system has taken down under it, and stops watching a
// socket that will never accept again. The socket is taken down with
// shutdown(2), which puts a listening TCP socket into the closed state just
// as "ss -K" does from outside.
#include "ftpengine/listensocket.h"
#include "ftpengine/ownports.h"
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

// The process knows each of its listeners by address and port for as long as
// it listens, so that no data connection is ever opened to one of them.
TEST(OwnPorts, AListenerIsKnownAtItsAddressWhileItListens) {
    ListenSocket one;
    ListenSocket every;
    one.Listen("127.0.0.1", 0, 4);
    every.Listen("0.0.0.0", 0, 4);
    const uint16_t onePort = one.Port();
    const uint16_t everyPort = every.Port();
    EXPECT_TRUE(ListensAt("127.0.0.1", onePort));
    EXPECT_FALSE(ListensAt("127.0.0.2", onePort));  // another address: another listener's port
    EXPECT_TRUE(ListensAt("127.0.0.2", everyPort));
    EXPECT_TRUE(ListensAt("192.0.2.7", everyPort));
    one.Close();
    EXPECT_FALSE(ListensAt("127.0.0.1", onePort));
    every.ListenOnFreePort("127.0.0.1", 4);  // a passive data listener
    EXPECT_FALSE(ListensAt("127.0.0.2", everyPort));
    EXPECT_TRUE(ListensAt("127.0.0.1", every.Port()));
}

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

// Passive ports are those of the parity the system's outgoing connections
// try last (not the low end's), reserved ones left out; the walk meets each
// once from wherever the pick fell.
TEST(EphemeralPorts, PassivePortsAreTheHalfOutgoingConnectionsTryLast) {
    const struct {
        uint16_t low, high;
        std::vector<std::pair<uint16_t, uint16_t>> reserved;
        std::vector<uint16_t> passive;  // in walking order from the first
    } cases[] = {
        {40000, 40009, {}, {40001, 40003, 40005, 40007, 40009}},
        {40001, 40010, {}, {40002, 40004, 40006, 40008, 40010}},
        {40000, 40009, {{39990, 40003}, {40007, 40007}, {40009, 40020}}, {40005}},
        {40000, 40009, {{40001, 40001}, {40004, 40005}}, {40003, 40007, 40009}},
        {40000, 40000, {}, {}},
        {40000, 40009, {{40000, 40009}}, {}},
        {0, 0, {}, {}},
    };
    for (const auto& c : cases) {
        const EphemeralPorts ports(c.low, c.high, c.reserved);
        const std::string where = std::to_string(c.low) + "-" + std::to_string(c.high);
        EXPECT_EQ(ports.PassiveCount(), c.passive.size()) << where;
        std::set<uint16_t> picked;
        for (int i = 0; i < 200; ++i)
            picked.insert(ports.PickPassive());
        if (c.passive.empty()) {
            EXPECT_EQ(picked, std::set<uint16_t> {0}) << where;
            EXPECT_EQ(ports.NextPassive(c.low), 0) << where;
            continue;
        }
        EXPECT_EQ(picked, std::set<uint16_t>(c.passive.begin(), c.passive.end())) << where;
        std::vector<uint16_t> walk;
        uint16_t port = c.passive.front();
        for (std::size_t i = 0; i < c.passive.size(); ++i, port = ports.NextPassive(port))
            walk.push_back(port);
        EXPECT_EQ(walk, c.passive) << where;
        EXPECT_EQ(port, c.passive.front()) << where;  // round again
    }
}

}  // namespace
}  // namespace parvex
