// One client connection of an administration HTTP service: reads one
// request, hands it on, sends one answer and closes.
//
// Closing is graceful: once the answer is written the connection stops
// sending (a half close) and goes on reading and dropping whatever the client
// still sends, for a short while, before it closes. Closing a socket with
// unread bytes would make the system reset the connection, and the client
// could lose the answer it has not read yet (a form posted with more bytes
// than its Content-Length announced).
#pragma once

#include "server/http/httpanswer.h"
#include "server/http/httprequest.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QFile;
class QTcpSocket;

namespace parvex {

// How far a connection has come, as the server weighs it when every slot is
// taken (ConnectionToDrop, httpserver.h).
struct ConnectionLoad {
    bool Reading = false;  // its request has not fully arrived
    bool Waiting = false;  // its answer waits in line (MarkWaiting)
    int64_t AgeMs = 0;     // since it was accepted
    uint64_t ReceivedBytes = 0;
    int PeerConnections = 0;  // the connections its address holds, itself included (the server counts them)
};

class HttpConnection : public QObject {
    Q_OBJECT
public:
    // Takes ownership of the connected socket.
    HttpConnection(QTcpSocket* socket, const HttpLimits& limits, QObject* parent = nullptr);
    ~HttpConnection() override;

    // Called once when a complete request has been read (GET, HEAD or POST;
    // other methods are answered here with 501).
    std::function<void(HttpConnection&)> OnRequest;
    // Called once when the connection is gone, just before it deletes itself.
    std::function<void(HttpConnection*)> OnFinished;

    const HttpRequest& Request() const { return parser_.Request(); }
    // The client's address, as the request's PeerAddress gives it.
    const std::string& PeerAddress() const { return peer_; }
    // The protocol version of the answer: the request's own.
    std::string AnswerVersion() const { return parser_.AnswerVersion(); }
    // True until an answer has been handed over.
    bool AwaitsAnswer() const { return phase_ == Phase::Reading || phase_ == Phase::Handling; }
    // What the server weighs when it must end a connection to make room.
    ConnectionLoad Load() const;
    // The answer waits in line (a login held back by the failed-login
    // throttle): while it waits, the connection may be ended unanswered to
    // make room for a new one.
    void MarkWaiting() { waiting_ = true; }

    // Sends the answer and then closes. Only the first answer counts; later
    // ones are ignored. A file body that cannot be opened sends 404 instead.
    void Send(const HttpAnswer& answer);
    // Sends a complete answer built by the caller (status line and headers
    // included) byte for byte and then closes.
    void SendBytes(std::string bytes);
    // Ends the connection at once without an answer.
    void Abort();
    // Runs Done on the event loop once the connection has ended: its answer
    // sent and the connection closed, or the connection lost.
    void WhenDone(std::function<void()> done);

private:
    enum class Phase { Reading, Handling, Sending, Lingering, Done };

    void ReadReceived();
    void RequestComplete();
    void IdleTimeout();
    void HeadTimeout();
    void BytesWritten();
    void StartSending(std::string head, std::string body);
    void SendMoreFile();
    void StartLingering();
    void Finish();

    QTcpSocket* socket_;
    HttpLimits limits_;
    HttpRequestParser parser_;
    Phase phase_ = Phase::Reading;
    std::string peer_;
    QTimer idleTimer_;
    // The whole request head must arrive in time: a client that sends a byte
    // now and then keeps the idle timer going, not this one.
    QTimer headTimer_;
    QTimer lingerTimer_;
    std::unique_ptr<QFile> file_;
    int64_t fileLeft_ = 0;
    bool headOnly_ = false;  // a HEAD request: the answer's head without its body
    QElapsedTimer opened_;
    uint64_t received_ = 0;  // bytes of the request received so far
    bool waiting_ = false;
    std::vector<std::function<void()>> doneHooks_;
};

// How a request handler answers: a small handle that stays valid after the
// handler returns, so an answer may come later (after a worker's result, or
// when a login's turn has come). Answering a connection that has gone does
// nothing.
class HttpResponder {
public:
    explicit HttpResponder(HttpConnection* connection) : connection_(connection) {}

    // True while the connection exists and has not been answered.
    bool IsOpen() const { return connection_ && connection_->AwaitsAnswer(); }
    // The version the answer's status line must carry (for SendBytes).
    std::string Version() const { return connection_ ? connection_->AnswerVersion() : std::string("HTTP/1.1"); }

    void Send(const HttpAnswer& answer) const;
    void SendBytes(std::string bytes) const;
    void Abort() const;
    // Runs Done once the connection has ended (at once, on the event loop,
    // when it has already gone): what must wait until the client has its
    // answer, such as ending the program.
    void WhenDone(std::function<void()> done) const;
    // The answer will wait in line: see HttpConnection::MarkWaiting.
    void MarkWaiting() const;

private:
    QPointer<HttpConnection> connection_;
};

}  // namespace parvex
