// A stand-in for a profile's remote administration service on a free
// loopback port of the test's own thread. It records every request (its
// target and head) and by default answers as the real service does: a login
// ("dologin&<login hex>&<password hex>", checked against Login and Password
// with the installation's DataKey) answers 404 and, when taken, gives a new
// session token in the cookie "ParvexAdmin<port>"; only requests that carry
// the newest token are the administrator's. "sendraw" gives the
// administrator the session text of Sessions (CR LF after each line) and
// anybody else the login page;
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
        std::string cookie = {};  // the value of a Set-Cookie header, when not empty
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
    bool administrator = false;        // a login was taken (false ends its session)
    std::string token;                 // the session token of the last login taken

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
    std::string CookieName() const { return "ParvexAdmin" + std::to_string(Port()); }

    // True when the head carries the token of the last login taken.
    bool CarriesToken(const std::string& head) const {
        if (!administrator) return false;
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        const size_t cookie = lower.find("\r\ncookie:");
        if (cookie == std::string::npos) return false;
        const size_t end = head.find("\r\n", cookie + 2);
        const std::string value = head.substr(cookie, end == std::string::npos ? std::string::npos : end - cookie);
        return value.find(CookieName() + "=" + token) != std::string::npos;
    }

    Answer Respond(const std::string& target, const std::string& head) {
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
            Answer notFound{404, "text/html", "<html><body>404 Not Found</body></html>"};
            if (administrator) {
                token = "token" + std::to_string(++logins_);
                notFound.cookie = CookieName() + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
            }
            return notFound;
        }
        if (!CarriesToken(head)) return {200, "text/html", LoginPage()};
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
        const Answer answer = Respond(target, head);
        if (!answer.hangUp) {
            const std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) +
                                      (answer.cookie.empty() ? "" : "\r\nSet-Cookie: " + answer.cookie) +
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
    int logins_ = 0;
    std::map<QTcpSocket*, QByteArray> buffers_;
};

}  // namespace parvex::test
