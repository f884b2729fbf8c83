#include "server/http/httpserver.h"

#include "ftpengine/listensocket.h"
#include "ftpengine/ownports.h"

#include <QTcpSocket>

#include <algorithm>
#include <exception>

namespace parvex {

HttpServer::HttpServer(QObject* parent) : QObject(parent) {
    connect(&listener_, &QTcpServer::newConnection, this, &HttpServer::AcceptConnections);
}

HttpServer::~HttpServer() { Close(); }

bool HttpServer::Listen(const QHostAddress& address, quint16 port) {
    if (listener_.isListening()) {
        ForgetOwnListener(&listener_);
        listener_.close();
    }
    listener_.setListenBacklogSize(LargestListenBacklog());
    if (!listener_.listen(address, port)) return false;
    NoteOwnListener(&listener_, int(listener_.socketDescriptor()));
    return true;
}

void HttpServer::Close() {
    ForgetOwnListener(&listener_);
    listener_.close();
    // Each Abort removes its connection from the list.
    while (!connections_.empty()) connections_.back()->Abort();
}

void HttpServer::AcceptConnections() {
    while (QTcpSocket* socket = listener_.nextPendingConnection()) {
        if (static_cast<int>(connections_.size()) >= limits_.MaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new HttpConnection(socket, limits_, this);
        // One address never holds more than its share: the others, the
        // administrator among them, still get a connection.
        const auto fromPeer = std::count_if(connections_.begin(), connections_.end(), [connection](HttpConnection* c) {
            return c->PeerAddress() == connection->PeerAddress();
        });
        if (fromPeer >= limits_.MaxPerPeer) {
            connection->Abort();
            continue;
        }
        connection->OnRequest = [this](HttpConnection& c) { Dispatch(c); };
        connection->OnFinished = [this](HttpConnection* c) {
            connections_.erase(std::remove(connections_.begin(), connections_.end(), c), connections_.end());
        };
        connections_.push_back(connection);
    }
}

// No exception leaves the event loop's call: the request gets a 500 answer
// and the service goes on.
void HttpServer::Dispatch(HttpConnection& connection) {
    const HttpResponder responder(&connection);
    std::string failure;
    try {
        if (handler_) {
            handler_(connection.Request(), responder);
        } else {
            responder.Send(ErrorAnswer(503));
        }
        return;
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown exception";
    }
    // The target is left out: a login request carries its credentials there.
    if (OnError) OnError(connection.Request().Method + " request failed: " + failure);
    responder.Send(ErrorAnswer(500));
}

}  // namespace parvex
