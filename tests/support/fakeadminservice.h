// A stand-in for a profile's remote administration service on a free
// loopback port of the test's own thread. It records every request (its
// target and head) and by default answers as the real service does: a login
// ("dologin&<login hex>&<password hex>", checked against Login and Password
// with the installation's DataKey) answers 404 and makes the caller the
// administrator; "sendraw" gives the administrator the session text of
// Sessions (CR LF after each line) and anybody else the login page;
// "closeuser&<id>" and "closeall" remove sessions and answer a result page.
// Override answers a command (matched by the start of its name, in lower
// case) otherwise, for failures.
#pragma once

#include "datamodel/cipher.h"
#include "support/patience.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace parvex::test {

class FakeAdminService {
public:
    struct Answer {
        int status = 200;
        std::string contentType = "text/html";
        std::string body;
        bool hangUp = false;  // close the connection without an answer
    };

    FakeAdminService() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Read(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    int Port() const { return server_.serverPort(); }

    std::string Login = "admin";
    std::string Password = "secret";
    // One line per session: login|full name|online since|id.
    std::vector<std::string> Sessions;
    // Answers by command (the lower-case start of the name after '/').
    std::map<std::string, Answer> Override;

    std::vector<std::string> targets;  // "/sendraw", "/dologin&...", in order
    std::vector<std::string> heads;    // the whole request heads
    bool administrator = false;        // a login was taken

    // The command names of the requests ("dologin", "sendraw", "closeuser&4"...),
    // with the credentials of a login left out.
    std::vector<std::string> Commands() const {
        std::vector<std::string> names;
        for (const std::string& target : targets) {
            const std::string name = target.substr(1);
            names.push_back(name.rfind("dologin&", 0) == 0 ? "dologin" : name);
        }
        return names;
    }
    bool WaitForRequests(size_t count, int timeoutMs = kPatienceMs) {
        return QTest::qWaitFor([&] { return targets.size() >= count; }, timeoutMs);
    }

    static std::string LoginPage() {
        return "<html><body><form method=\"post\" action=\"/login\"><input name=\"edtLogin\"></form></body></html>";
    }

private:
    Answer Respond(const std::string& target) {
        const std::string name = target.substr(1);
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        for (const auto& [prefix, answer] : Override)
            if (lower.rfind(prefix, 0) == 0) return answer;
        if (lower.rfind("dologin&", 0) == 0) {
            const std::string rest = name.substr(8);
            const size_t amp = rest.find('&');
            try {
                administrator = amp != std::string::npos &&
                                DecryptFromHex(rest.substr(0, amp), DataKey()) == Login &&
                                rest.substr(amp + 1) == EncryptToHex(Password, DataKey());
            } catch (const std::exception&) {
                administrator = false;
            }
            return {404, "text/html", "<html><body>404 Not Found</body></html>"};
        }
        if (!administrator) return {200, "text/html", LoginPage()};
        if (lower == "sendraw") {
            std::string text;
            for (const std::string& line : Sessions) text += line + "\r\n";
            return {200, "text/plain; charset=utf-8", text};
        }
        if (lower.rfind("closeuser", 0) == 0) {
            const std::string id = name.substr(name.find('&') + 1);
            std::erase_if(Sessions, [&](const std::string& line) { return line.substr(line.rfind('|') + 1) == id; });
            return {200, "text/html", "<html><body>Last method: Closed session \"" + id + "\"</body></html>"};
        }
        if (lower.rfind("closeall", 0) == 0) {
            const size_t count = Sessions.size();
            Sessions.clear();
            return {200, "text/html", "<html><body>Last method: Closed " + std::to_string(count) +
                                          " sessions.</body></html>"};
        }
        return {200, "text/html", "<html><body>Remote administration</body></html>"};
    }

    void Read(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const std::string head = buffer.left(end).toStdString();
        buffers_.erase(socket);
        heads.push_back(head);
        const size_t first = head.find(' '), second = head.find(' ', first + 1);
        const std::string target = head.substr(first + 1, second - first - 1);
        targets.push_back(target);
        const Answer answer = Respond(target);
        if (!answer.hangUp) {
            const std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) +
                                      "\r\nContent-Type: " + answer.contentType +
                                      "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                                      "\r\nConnection: close\r\n\r\n" + answer.body;
            socket->write(QByteArray::fromStdString(reply));
        }
        socket->disconnectFromHost();
    }

    static std::string Reason(int status) {
        switch (status) {
        case 200: return "OK";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 503: return "Service Unavailable";
        default: return "Status";
        }
    }

    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> buffers_;
};

}  // namespace parvex::test
