/*
 * Runs the administration HTTP listener. AcceptConnections wraps each pending socket in an
 * HttpConnection and refuses it when its address or the server is full, unless MakeRoom can end
 * another. It wires each connection's callbacks so that a complete request reaches Dispatch and a
 * finished connection leaves connections_. Loads and ConnectionToDrop choose which connection
 * gives way, and Dispatch calls the handler, turning any exception into a 500 answer.
 */
#include "server/http/httpserver.h"

#include "ftpengine/listensocket.h"
#include "ftpengine/ownports.h"

#include <QTcpSocket>

#include <algorithm>
#include <exception>
#include <map>

namespace parvex {

HttpServer::HttpServer(QObject* parent) : QObject(parent) {
    connect(&listener_, &QTcpServer::newConnection, this, &HttpServer::AcceptConnections);
}

HttpServer::~HttpServer() { Close(); }

bool HttpServer::Listen(const QHostAddress& address, quint16 port) {
    if (listener_.isListening()) {
        // A repeated Listen closes the current socket and removes its record before binding again.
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
        auto* connection = new HttpConnection(socket, limits_, this);
        // One address never holds more than its share: the others, the
        // administrator among them, still get a connection.
        const auto fromPeer = static_cast<int>(std::count_if(
            connections_.begin(), connections_.end(),
            [connection](HttpConnection* c) { return c->PeerAddress() == connection->PeerAddress(); }));
        // fromPeer counts only the connections already held, so with MaxPerPeer 8 the ninth
        // connection from one address is refused.
        if (fromPeer >= limits_.MaxPerPeer ||
            (static_cast<int>(connections_.size()) >= limits_.MaxConnections && !MakeRoom(fromPeer))) {
            // This connection was never added to the list, and its removal callback is not yet
            // set.
            connection->Abort();
            continue;
        }
        connection->OnRequest = [this](HttpConnection& c) { Dispatch(c); };
        // Removal keeps the order of the others, so the indexes that Loads produces stay aligned
        // with connections_.
        connection->OnFinished = [this](HttpConnection* c) {
            connections_.erase(std::remove(connections_.begin(), connections_.end(), c), connections_.end());
        };
        connections_.push_back(connection);
    }
}

std::vector<ConnectionLoad> HttpServer::Loads() const {
    std::map<std::string, int> perPeer;
    for (const HttpConnection* connection : connections_) ++perPeer[connection->PeerAddress()];
    std::vector<ConnectionLoad> loads;
    loads.reserve(connections_.size());
    for (const HttpConnection* connection : connections_) {
        ConnectionLoad load = connection->Load();
        load.PeerConnections = perPeer[connection->PeerAddress()];
        loads.push_back(load);
    }
    return loads;
}

bool HttpServer::MakeRoom(int held) {
    // held + 1 counts the newcomer itself, as ConnectionToDrop expects.
    const int drop = ConnectionToDrop(Loads(), held + 1);
    if (drop < 0) return false;
    // Abort takes it off the list.
    connections_[static_cast<std::size_t>(drop)]->Abort();
    return true;
}

int ConnectionToDrop(const std::vector<ConnectionLoad>& connections, int newcomer) {
    int waiting = -1;
    int reading = -1;
    // Milliseconds of age per byte received.
    const auto slowness = [](const ConnectionLoad& c) {
        // Adding 1 avoids dividing by zero: 10000 ms of age with 0 bytes gives 10000, and with 99
        // bytes it gives 100.
        return static_cast<double>(c.AgeMs) / (static_cast<double>(c.ReceivedBytes) + 1.0);
    };
    for (int i = 0; i < static_cast<int>(connections.size()); ++i) {
        const ConnectionLoad& c = connections[static_cast<std::size_t>(i)];
        // Only an address holding strictly more connections than the newcomer's would may lose
        // one: a newcomer at 2 can push out a connection of an address holding 3, but not one
        // holding 2.
        if (c.PeerConnections <= newcomer) continue;
        if (c.Waiting) {
            if (waiting < 0 || c.AgeMs > connections[static_cast<std::size_t>(waiting)].AgeMs) waiting = i;
        } else if (c.Reading) {
            if (reading < 0 || slowness(c) > slowness(connections[static_cast<std::size_t>(reading)])) reading = i;
        }
    }
    // A waiting answer is chosen before any reader, and a connection that is neither waiting nor
    // reading never gives way.
    return waiting >= 0 ? waiting : reading;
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
        // After the handler returns normally nothing is sent here, because the handler may answer
        // later.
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
