// The HTTP service of one profile's remote administration: a listener that
// reads complete requests and hands each to one handler.
//
// Use:
//     HttpServer server;
//     server.SetHandler([](const HttpRequest& request, const HttpResponder& answer) {
//         answer.Send(...);        // now or later, exactly once
//     });
//     server.Listen(QHostAddress("127.0.0.1"), 8080);
//
// The handler runs on the event loop's thread for every complete GET, HEAD
// (answered like GET; the body is left out on the wire) or POST request. The
// request's limits (head, body, idle time) are enforced before the handler
// sees it: a refused request is answered here (400, 408, 413, 414, 431, 501,
// 505) and never reaches the handler. Every answer ends its connection.
//
// Slow clients cannot keep others out: one address holds at most
// MaxPerPeer connections, and when all MaxConnections are taken a new
// connection may take the place of a slow one of an address that holds more
// (see ConnectionToDrop), so a client that sends its request at once is
// served.
#pragma once

#include "server/http/httpconnection.h"
#include "server/http/httprequest.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <functional>
#include <string>
#include <vector>

namespace parvex {

using HttpHandler = std::function<void(const HttpRequest& request, const HttpResponder& answer)>;

// Which of the open connections ends to make room for a new one when every
// slot is taken, as an index into Connections; -1 when none may. Only a
// connection whose request has not arrived, or whose answer waits in line,
// may give way, and only one of an address that holds more connections than
// the newcomer's will (Newcomer: the connections of its address, itself
// included), so that addresses that hold their fair share cannot push one
// another out while an address with few, the administrator's, always gets
// in. Among those, first an answer waiting in line (the oldest), then the
// reader that received least for its age: the client that trickles a byte
// now and then goes before one that sent much.
int ConnectionToDrop(const std::vector<ConnectionLoad>& connections, int newcomer);

class HttpServer : public QObject {
    Q_OBJECT
public:
    explicit HttpServer(QObject* parent = nullptr);
    ~HttpServer() override;

    // Applies to connections accepted afterwards.
    void SetLimits(const HttpLimits& limits) { limits_ = limits; }
    const HttpLimits& Limits() const { return limits_; }

    void SetHandler(HttpHandler handler) { handler_ = std::move(handler); }

    // Where an exception that escaped the handler is reported (the request
    // gets a 500 answer); nothing is reported when unset.
    std::function<void(const std::string& message)> OnError;

    // Starts listening (port 0 picks a free port). False with ErrorString()
    // when the address or port cannot be used.
    bool Listen(const QHostAddress& address, quint16 port);
    // Stops listening and ends every open connection at once.
    void Close();

    bool IsListening() const { return listener_.isListening(); }
    QHostAddress Address() const { return listener_.serverAddress(); }
    quint16 Port() const { return listener_.serverPort(); }
    QString ErrorString() const { return listener_.errorString(); }
    int ConnectionCount() const { return static_cast<int>(connections_.size()); }
    // How far each open connection has come, as MakeRoom weighs them.
    std::vector<ConnectionLoad> Loads() const;

private:
    void AcceptConnections();
    // Ends one connection to make room for a newcomer whose address already
    // holds Held (ConnectionToDrop); false when none may end.
    bool MakeRoom(int held);
    void Dispatch(HttpConnection& connection);

    QTcpServer listener_;
    HttpLimits limits_;
    HttpHandler handler_;
    std::vector<HttpConnection*> connections_;
};

}  // namespace parvex
