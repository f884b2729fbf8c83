// The HTTP service on a real listener, with a QTcpSocket client on loopback.
#include "server/http/httpserver.h"
#include "support/patience.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace parvex {
namespace {

using test::kPatienceMs;

struct Exchange {
    std::string Received;
    bool ClosedByServer = false;
    qint64 ElapsedMs = 0;
};

// Connects, sends the bytes and collects everything until the server closes
// the connection (or the time is up).
Exchange Talk(quint16 port, const std::string& bytes, int timeoutMs = kPatienceMs) {
    Exchange exchange;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
    if (!socket.waitForConnected(timeoutMs)) return exchange;
    QElapsedTimer clock;
    clock.start();
    socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
    exchange.ClosedByServer = QTest::qWaitFor(
        [&] {
            exchange.Received += socket.readAll().toStdString();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    exchange.Received += socket.readAll().toStdString();
    exchange.ElapsedMs = clock.elapsed();
    return exchange;
}

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string BodyOf(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

class HttpService : public ::testing::Test {
protected:
    void SetUp() override {
        // Longer than any wait of these tests: a connection closed within one
        // was not closed for being idle (the tests of the idle time shorten it).
        limits.IdleMs = 2 * kPatienceMs;
        server.SetLimits(limits);
        server.SetHandler([this](const HttpRequest& request, const HttpResponder& answer) {
            requests.push_back(request);
            if (handle) {
                handle(request, answer);
            } else {
                HttpAnswer page;
                page.Body = "hello";
                answer.Send(page);
            }
        });
        ASSERT_TRUE(server.Listen(QHostAddress(QStringLiteral("127.0.0.1")), 0)) << server.ErrorString().toStdString();
    }
    void SetLimits(const HttpLimits& changed) {
        limits = changed;
        server.SetLimits(limits);
    }
    Exchange Talk(const std::string& bytes, int timeoutMs = kPatienceMs) {
        return parvex::Talk(server.Port(), bytes, timeoutMs);
    }
    // Connects a client that sends the bytes (if any) and then waits.
    void ConnectAndWait(QTcpSocket& socket, const char* bytes = "") {
        socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), server.Port());
        ASSERT_TRUE(socket.waitForConnected(kPatienceMs));
        if (*bytes) socket.write(bytes);
    }

    HttpLimits limits;
    HttpServer server;
    std::vector<HttpRequest> requests;
    HttpHandler handle;
};

TEST_F(HttpService, ARequestReachesTheHandlerAndItsAnswerEndsTheConnection) {
    const Exchange exchange = Talk("GET /../Log/a%20b.html HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(exchange.ClosedByServer);
    EXPECT_EQ(exchange.Received,
              "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nX-Content-Type-Options: nosniff\r\n"
              "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
              "Content-Length: 5\r\nConnection: close\r\n\r\nhello");
    ASSERT_EQ(requests.size(), 1u);
    const HttpRequest& request = requests[0];
    EXPECT_EQ(request.Method, "GET");
    EXPECT_EQ(request.Target, "/../Log/a%20b.html");
    EXPECT_EQ(request.Path, "/../Log/a b.html");
    EXPECT_EQ(request.Version, "HTTP/1.0");
    EXPECT_EQ(request.Header("host"), "127.0.0.1");
    EXPECT_EQ(request.PeerAddress, "127.0.0.1");
    EXPECT_EQ(request.LocalAddress, "127.0.0.1");
    EXPECT_EQ(request.LocalPort, server.Port());
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.ConnectionCount() == 0; }, kPatienceMs));
}

TEST_F(HttpService, AHandBuiltAnswerIsSentByteForByte) {
    handle = [](const HttpRequest&, const HttpResponder& answer) {
        answer.SendBytes(HandBuiltAnswer(answer.Version(), "<p>page</p>\r\n"));
    };
    const Exchange exchange = Talk("POST /login HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_TRUE(exchange.ClosedByServer);
    EXPECT_EQ(exchange.Received, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Content-Type-Options: nosniff\r\n"
                                 "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
                                 "Content-Length: 13\r\n"
                                 "Connection: close\r\n\r\n<p>page</p>\r\n");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Body, "abc");
}

TEST_F(HttpService, SurplusBytesAreDroppedAndTheAnswerStillArrivesWhole) {
    // Far more than the announced body, sent at once: the server reads and
    // drops it, so its close never resets the connection under the answer.
    const std::string surplus(300 * 1024, 'z');
    const Exchange exchange = Talk("POST /adduser HTTP/1.0\r\nContent-Length: 5\r\n\r\nabcdefghij" + surplus);
    EXPECT_TRUE(exchange.ClosedByServer);
    EXPECT_EQ(exchange.Received,
              "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nX-Content-Type-Options: nosniff\r\n"
              "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
              "Content-Length: 5\r\nConnection: close\r\n\r\nhello");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Body, "abcde");
}

TEST_F(HttpService, WhatWaitsForTheAnswerRunsOnceTheConnectionHasEnded) {
    bool done = false;
    handle = [&](const HttpRequest&, const HttpResponder& answer) {
        HttpAnswer page;
        page.Body = "bye";
        answer.Send(page);
        answer.WhenDone([&] { done = true; });
    };
    // A plain socket: unlike QTcpSocket it does not close its side when the
    // server's side ends, so the server's connection lingers until it does.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    const std::string request = "GET /closeserver HTTP/1.0\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), ssize_t(request.size()));
    std::string received;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) received.append(buffer, std::size_t(n));
            return received.size() >= 3 && received.substr(received.size() - 3) == "bye";
        },
        kPatienceMs));
    // The whole answer is with the client, and the connection still lingers
    // for what the client may send: not done yet.
    QTest::qWait(100);
    EXPECT_FALSE(done);
    ::close(fd);
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kPatienceMs));

    // Asked after the connection has gone, it runs on the next turn.
    bool late = false;
    HttpResponder(nullptr).WhenDone([&] { late = true; });
    EXPECT_FALSE(late);
    EXPECT_TRUE(QTest::qWaitFor([&] { return late; }, kPatienceMs));
}

TEST_F(HttpService, AnIdleConnectionIsClosed) {
    HttpLimits impatient = limits;
    impatient.IdleMs = 400;
    SetLimits(impatient);
    // Nothing sent: closed without an answer.
    const Exchange silent = Talk("");
    EXPECT_TRUE(silent.ClosedByServer);
    EXPECT_EQ(silent.Received, "");
    EXPECT_GE(silent.ElapsedMs, 300);
    // A request begun and not finished: 408, then closed.
    const Exchange partial = Talk("GET /stopit HT");
    EXPECT_TRUE(partial.ClosedByServer);
    EXPECT_EQ(StatusLine(partial.Received), "HTTP/1.1 408 Request Timeout");
    EXPECT_NE(partial.Received.find("\r\nConnection: close\r\n"), std::string::npos);
    const Exchange body = Talk("POST /login HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc");
    EXPECT_EQ(StatusLine(body.Received), "HTTP/1.0 408 Request Timeout");
    EXPECT_TRUE(requests.empty());
}

TEST_F(HttpService, ARequestHeadMustArriveWithinItsDeadlineHoweverItsBytesCome) {
    HttpLimits strict = limits;
    strict.HeadMs = 1000;  // the idle time stays far longer: a byte now and then never lets it run out
    SetLimits(strict);
    // Sends Prefix at once, then Bytes one every Pace ms, until the server
    // closes or every byte has gone and the time is up.
    const auto dribble = [&](const std::string& prefix, const std::string& bytes, int paceMs) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), server.Port());
        EXPECT_TRUE(socket.waitForConnected(kPatienceMs));
        socket.write(prefix.data(), static_cast<qint64>(prefix.size()));
        std::string received;
        std::size_t sent = 0;
        QElapsedTimer clock;
        clock.start();
        while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < kPatienceMs) {
            if (sent < bytes.size()) socket.write(bytes.data() + sent++, 1);
            QTest::qWait(paceMs);
            received += socket.readAll().toStdString();
        }
        received += socket.readAll().toStdString();
        return std::make_pair(socket.state() != QAbstractSocket::ConnectedState, received);
    };
    // A head that takes at least 4 s at this pace: cut off with a 408.
    const auto [cut, answer] = dribble("", "GET / HTTP/1.0\r\nX-Padding: " + std::string(20, 'p') + "\r\n\r\n", 100);
    EXPECT_TRUE(cut);
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 408 Request Timeout");
    EXPECT_TRUE(requests.empty());
    // The deadline is the head's: a body that follows a head in time may
    // come after it (here each byte at least 1.5 s after the one before).
    const auto [served, page] = dribble("POST /a HTTP/1.0\r\nContent-Length: 2\r\n\r\n", "ab", 1500);
    EXPECT_TRUE(served);
    EXPECT_EQ(BodyOf(page), "hello");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Body, "ab");
}

TEST_F(HttpService, AHandlerThatNeverAnswersLosesTheConnectionAfterTheIdleTime) {
    HttpLimits impatient = limits;
    impatient.IdleMs = 400;
    SetLimits(impatient);
    std::optional<HttpResponder> kept;
    handle = [&](const HttpRequest&, const HttpResponder& answer) { kept = answer; };
    const Exchange exchange = Talk("GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(exchange.ClosedByServer);
    EXPECT_EQ(exchange.Received, "");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !kept->IsOpen(); }, kPatienceMs));  // the connection object goes
    kept->Send(HttpAnswer{});  // answering a connection that has gone does nothing
}

TEST_F(HttpService, RequestsOverTheLimitsAreRefusedBeforeTheHandler) {
    const Exchange head = Talk("GET / HTTP/1.0\r\nX: " + std::string(20000, 'a') + "\r\n\r\n");
    EXPECT_TRUE(head.ClosedByServer);
    EXPECT_EQ(StatusLine(head.Received), "HTTP/1.1 431 Request Header Fields Too Large");
    const Exchange target = Talk("GET /" + std::string(20000, 'a') + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(target.Received), "HTTP/1.1 414 URI Too Long");
    // The announced length alone is refused, before any body byte (a wait
    // for the body would end in 408).
    const Exchange body = Talk("POST /adduser HTTP/1.0\r\nContent-Length: 70000\r\n\r\n");
    EXPECT_TRUE(body.ClosedByServer);
    EXPECT_EQ(StatusLine(body.Received), "HTTP/1.0 413 Payload Too Large");
    const Exchange method = Talk("DELETE /x HTTP/1.1\r\n\r\n");
    EXPECT_EQ(StatusLine(method.Received), "HTTP/1.1 501 Not Implemented");
    const Exchange garbage = Talk("\x16\x03\x01\x02\x01\xfc\x03\x03\r\n\r\n");
    EXPECT_EQ(StatusLine(garbage.Received), "HTTP/1.1 400 Bad Request");
    for (const Exchange* e : {&head, &target, &body, &method, &garbage}) {
        EXPECT_NE(e->Received.find("\r\nConnection: close\r\n\r\n"), std::string::npos);
    }
    EXPECT_TRUE(requests.empty());
}

TEST_F(HttpService, AnswersMayComeLater) {
    handle = [](const HttpRequest&, const HttpResponder& answer) {
        // The handle outlives the handler.
        QTimer::singleShot(150, [answer] {
            HttpAnswer page;
            page.Body = "later";
            answer.Send(page);
        });
    };
    const Exchange exchange = Talk("GET /dologin&41&42 HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(exchange.ClosedByServer);
    EXPECT_EQ(BodyOf(exchange.Received), "later");
    EXPECT_GE(exchange.ElapsedMs, 140);
}

TEST_F(HttpService, OnlyTheFirstAnswerCounts) {
    handle = [](const HttpRequest&, const HttpResponder& answer) {
        HttpAnswer first;
        first.Body = "first";
        answer.Send(first);
        EXPECT_FALSE(answer.IsOpen());
        HttpAnswer second;
        second.Body = "second";
        answer.Send(second);
        answer.SendBytes("junk");
    };
    EXPECT_EQ(BodyOf(Talk("GET / HTTP/1.0\r\n\r\n").Received), "first");
}

TEST_F(HttpService, AnExceptionInTheHandlerGivesA500AndIsReported) {
    std::vector<std::string> errors;
    server.OnError = [&](const std::string& message) { errors.push_back(message); };
    handle = [](const HttpRequest&, const HttpResponder&) { throw std::runtime_error("broken template"); };
    const Exchange exchange = Talk("GET /dologin&41&42 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(StatusLine(exchange.Received), "HTTP/1.1 500 Internal Server Error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "GET request failed: broken template");  // never the target: it may hold credentials
}

TEST_F(HttpService, HeadGetsTheHeadAlone) {
    const Exchange exchange = Talk("HEAD / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(exchange.Received,
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Content-Type-Options: nosniff\r\n"
              "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
              "Content-Length: 5\r\nConnection: close\r\n\r\n");
    handle = [](const HttpRequest&, const HttpResponder& answer) {
        answer.SendBytes(HandBuiltAnswer(answer.Version(), "body"));
    };
    EXPECT_EQ(BodyOf(Talk("HEAD / HTTP/1.1\r\n\r\n").Received), "");
}

TEST_F(HttpService, FilesAreSentWhole) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("served-" + std::to_string(::getpid()) + ".log");
    std::string content;
    for (int i = 0; content.size() < 3 * 1024 * 1024; ++i) content += "line " + std::to_string(i) + "\r\n";
    std::ofstream(file, std::ios::binary) << content;
    handle = [&](const HttpRequest& request, const HttpResponder& answer) {
        HttpAnswer served;
        served.FilePath = request.Path == "/missing" ? file.string() + ".missing" : file.string();
        served.ContentType = ContentTypeForFile(served.FilePath);
        answer.Send(served);
    };
    const Exchange exchange = Talk("GET /x.log HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(exchange.ClosedByServer);
    EXPECT_EQ(exchange.Received.substr(0, exchange.Received.find("\r\n\r\n") + 4),
              "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
              "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
              "Content-Length: " +
                  std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(BodyOf(exchange.Received) == content) << BodyOf(exchange.Received).size();
    const Exchange missing = Talk("GET /missing HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(missing.Received), "HTTP/1.0 404 Not Found");
    std::filesystem::remove(file);
}

TEST_F(HttpService, ConnectionsOverTheLimitAreClosedAtOnceWhenNoneMayGiveWay) {
    HttpLimits few = limits;
    few.MaxConnections = 2;
    SetLimits(few);
    QTcpSocket first;
    QTcpSocket second;
    for (QTcpSocket* socket : {&first, &second}) ConnectAndWait(*socket);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.ConnectionCount() == 2; }, kPatienceMs));
    // A served request would be answered; this one is closed unread (within
    // a wait shorter than the idle time).
    const Exchange third = Talk("GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(third.ClosedByServer);
    EXPECT_EQ(third.Received, "");
    // The first two are still served.
    first.write("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.state() == QAbstractSocket::UnconnectedState; }, kPatienceMs));
    EXPECT_EQ(BodyOf(first.readAll().toStdString()), "hello");
    // Closing the service ends the rest.
    server.Close();
    EXPECT_FALSE(server.IsListening());
    EXPECT_EQ(server.ConnectionCount(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.state() == QAbstractSocket::UnconnectedState; }, kPatienceMs));
}

TEST_F(HttpService, OneAddressHoldsNoMoreThanItsShareOfTheConnections) {
    HttpLimits few = limits;
    few.MaxPerPeer = 2;
    SetLimits(few);
    QTcpSocket first;
    QTcpSocket second;
    for (QTcpSocket* socket : {&first, &second}) ConnectAndWait(*socket, "G");  // a request never ended
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.ConnectionCount() == 2; }, kPatienceMs));
    // A third from the same address is closed unread (within a wait shorter
    // than the idle time)...
    const Exchange third = Talk("GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(third.ClosedByServer);
    EXPECT_EQ(third.Received, "");
    // ...while another address is served.
    QTcpSocket other;
    ASSERT_TRUE(other.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
    other.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), server.Port());
    ASSERT_TRUE(other.waitForConnected(kPatienceMs));
    other.write("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.state() == QAbstractSocket::UnconnectedState; }, kPatienceMs));
    EXPECT_EQ(BodyOf(other.readAll().toStdString()), "hello");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].PeerAddress, "127.0.0.2");
    // Once one of its connections has gone, the address gets one again.
    first.abort();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.ConnectionCount() == 1; }, kPatienceMs));
    EXPECT_EQ(BodyOf(Talk("GET / HTTP/1.0\r\n\r\n").Received), "hello");
}

TEST(ConnectionToDrop, OnlyAnAddressWithMoreThanTheNewcomersGivesWayWaitingAnswersFirstThenTheSlowestReader) {
    // Reading, waiting, age, bytes received, connections of its address.
    using C = ConnectionLoad;
    struct Case {
        const char* what;
        std::vector<ConnectionLoad> connections;
        int newcomer;  // the connections of the newcomer's address, itself included
        int expected;
    };
    const Case cases[] = {
        {"none", {}, 1, -1},
        {"answered ones never", {C{false, false, 50000, 0, 8}}, 1, -1},
        {"an address that holds its fair share against one that holds as many",
         {C{true, false, 20000, 1, 8}, C{true, false, 20000, 1, 8}}, 8, -1},
        {"the trickler before the one that sent much",
         {C{true, false, 20000, 4000, 8}, C{true, false, 20000, 3, 8}, C{true, false, 20000, 0, 1}}, 1, 1},
        {"for its age: 3 bytes in 20 s is slower than none in 2 s",
         {C{true, false, 2000, 0, 2}, C{true, false, 20000, 3, 2}}, 1, 1},
        {"only from an address that holds more than the newcomer will",
         {C{true, false, 90000, 0, 3}, C{true, false, 100, 50, 4}}, 3, 1},
        {"a waiting answer before any reader, the oldest of them",
         {C{true, false, 60000, 0, 5}, C{false, true, 100, 900, 5}, C{false, true, 300, 900, 5}}, 1, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(ConnectionToDrop(c.connections, c.newcomer), c.expected) << c.what;
}

TEST_F(HttpService, WhenEverySlotIsTakenAnotherAddressIsServedAndTheSlowestReaderGivesWay) {
    HttpLimits few = limits;
    few.MaxConnections = 4;
    few.MaxPerPeer = 2;
    SetLimits(few);
    // Two addresses hold every slot with requests that never end, one
    // connection of each sending more than the other.
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
        for (const char* bytes : {"G", "GET /long-path-sent-at-once"}) {
            auto socket = std::make_unique<QTcpSocket>();
            ASSERT_TRUE(socket->bind(QHostAddress(QString::fromLatin1(source))));
            socket->connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), server.Port());
            ASSERT_TRUE(socket->waitForConnected(kPatienceMs));
            socket->write(bytes);
            slow.push_back(std::move(socket));
        }
    }
    // Once the server has all their bytes.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            uint64_t received = 0;
            for (const ConnectionLoad& load : server.Loads()) received += load.ReceivedBytes;
            return server.ConnectionCount() == 4 && received == 2 * (1 + 27);
        },
        kPatienceMs));
    const auto closed = [](const std::unique_ptr<QTcpSocket>& socket) {
        return socket->state() == QAbstractSocket::UnconnectedState;
    };
    // Another address is served at once: one that trickled gives way.
    EXPECT_EQ(BodyOf(Talk("GET / HTTP/1.0\r\n\r\n").Received), "hello");
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed(slow[0]) || closed(slow[2]); }, kPatienceMs));
    EXPECT_FALSE(closed(slow[1]));
    EXPECT_FALSE(closed(slow[3]));
}

}  // namespace
}  // namespace parvex
