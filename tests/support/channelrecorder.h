// A stand-in for the server's message channel on a free loopback port of the
// test's own thread (the utility's client never blocks, so both can share
// the loop). It records every request line and answers like a server whose
// profiles can be stopped and started; Answer replaces that behaviour.
#pragma once

#include "link/messageclient.h"
#include "support/patience.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace parvex::test {

class ChannelRecorder {
public:
    ChannelRecorder() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Read(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    int Port() const { return server_.serverPort(); }

    // The answer to a request line; nothing keeps the connection silent,
    // kHangUp closes it without an answer.
    std::function<std::optional<std::string>(const std::string& line)> Answer;
    static inline const std::string kHangUp = "<hang up>";
    // Milliseconds before the answer to a line goes out (none: at once).
    std::function<int(const std::string& line)> DelayMs;

    // The default server: running, every profile serving until stopped. A
    // server that is not running hangs up without an answer.
    bool running = true;
    std::map<int, bool> active;
    // Why an idle profile does not serve, as its start logged it.
    std::map<int, std::string> whyNot;

    std::vector<std::string> lines;
    // The command lines (kind 9998) only.
    std::vector<std::string> Commands() const {
        std::vector<std::string> commands;
        for (const std::string& line : lines)
            if (line.rfind("9998|", 0) == 0) commands.push_back(line);
        return commands;
    }
    bool WaitForLines(size_t count, int timeoutMs = kPatienceMs) {
        return QTest::qWaitFor([&] { return lines.size() >= count; }, timeoutMs);
    }
    bool WaitForCommands(size_t count, int timeoutMs = kPatienceMs) {
        return QTest::qWaitFor([&] { return Commands().size() >= count; }, timeoutMs);
    }

    std::optional<std::string> DefaultAnswer(const std::string& line) {
        if (!running) return kHangUp;
        const size_t first = line.find('|'), second = line.find('|', first + 1);
        const std::string kind = line.substr(0, first);
        const int profile = std::stoi(line.substr(first + 1, second - first - 1));
        const std::string text = line.substr(second + 1);
        if (kind == "8001" && text == "AreYouThere?") return "answeryes";
        if (kind == "8001" && text == "AreYouActive?") return IsActive(profile) ? "answeryes" : "answerno";
        if (kind == "8001" && text == "WhyNotActive?") {
            if (IsActive(profile)) return "answeryes";
            const auto found = whyNot.find(profile);
            return found == whyNot.end() ? "answerno" : found->second;
        }
        if (kind == "9998") {
            if (text == "stopit") active[profile] = false;
            if (text == "startit") active[profile] = true;
            return "-OK";
        }
        return "";
    }

    bool IsActive(int profile) const {
        const auto found = active.find(profile);
        return found == active.end() || found->second;
    }

private:
    void Read(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf('\n');
        if (end < 0) return;
        std::string line = buffer.left(end).toStdString();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        buffers_.erase(socket);
        lines.push_back(line);
        const std::optional<std::string> answer = Answer ? Answer(line) : DefaultAnswer(line);
        if (!answer) return;  // silent: the client's time-out decides
        const auto send = [socket, text = *answer] {
            if (text != kHangUp) socket->write(QByteArray::fromStdString(text + "\r\n"));
            socket->disconnectFromHost();
        };
        const int delay = DelayMs ? DelayMs(line) : 0;
        if (delay > 0)
            QTimer::singleShot(delay, socket, send);
        else
            send();
    }

    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> buffers_;
};

// Waits until Client has no exchange under way and no call waiting in the
// loop starts another: the code that uses it has then done all it will do
// until something new happens. That code must not pause on a timer between
// exchanges (tests set such pauses to zero); a result's handler may go on
// through a call posted to the loop, which a few turns of the loop deliver.
inline bool WaitQuiet(const TDVMessageClient& client) {
    for (int round = 0; round < 1000; ++round) {
        if (!QTest::qWaitFor([&] { return client.Pending() == 0; }, kPatienceMs)) return false;
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
        if (client.Pending() == 0) return true;
    }
    return false;
}

}  // namespace parvex::test
