#include "server/http/httpconnection.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

#include <sys/socket.h>

#include <utility>

namespace parvex {

namespace {

constexpr qint64 kFileChunk = 64 * 1024;
// A file is read on only while less than this waits in the socket's buffer,
// so a slow reader never makes the server hold the whole file in memory.
constexpr qint64 kMaxBuffered = 256 * 1024;

// An IPv4 peer of a dual-stack listener shows as ::ffff:a.b.c.d; the pages
// and the administrator check compare the plain IPv4 text.
std::string AddressText(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return (isV4 ? QHostAddress(v4) : address).toString().toStdString();
}

}  // namespace

HttpConnection::HttpConnection(QTcpSocket* socket, const HttpLimits& limits, QObject* parent)
    : QObject(parent), socket_(socket), limits_(limits), parser_(limits), peer_(AddressText(socket->peerAddress())) {
    socket_->setParent(this);
    idleTimer_.setSingleShot(true);
    idleTimer_.setInterval(limits_.IdleMs);
    headTimer_.setSingleShot(true);
    headTimer_.setInterval(limits_.HeadMs);
    lingerTimer_.setSingleShot(true);
    lingerTimer_.setInterval(limits_.LingerMs);
    connect(&idleTimer_, &QTimer::timeout, this, &HttpConnection::IdleTimeout);
    connect(&headTimer_, &QTimer::timeout, this, &HttpConnection::HeadTimeout);
    connect(&lingerTimer_, &QTimer::timeout, this, &HttpConnection::Finish);
    connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::ReadReceived);
    connect(socket_, &QTcpSocket::bytesWritten, this, &HttpConnection::BytesWritten);
    connect(socket_, &QTcpSocket::disconnected, this, &HttpConnection::Finish);
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The peer's close while we linger is the normal end; any other error
        // ends the connection too.
        if (error != QAbstractSocket::RemoteHostClosedError || phase_ != Phase::Lingering) Finish();
    });
    opened_.start();
    idleTimer_.start();
    headTimer_.start();
    // Bytes that arrived before the signals were connected.
    if (socket_->bytesAvailable() > 0) {
        QMetaObject::invokeMethod(this, [this] { ReadReceived(); }, Qt::QueuedConnection);
    }
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::ReadReceived() {
    if (phase_ == Phase::Done) return;
    const QByteArray bytes = socket_->readAll();
    if (bytes.isEmpty() || phase_ != Phase::Reading) return;  // after the request: read and dropped
    idleTimer_.start();
    received_ += static_cast<uint64_t>(bytes.size());
    const HttpRequestParser::State state =
        parser_.Feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (state != HttpRequestParser::State::Head) headTimer_.stop();
    switch (state) {
    case HttpRequestParser::State::Complete:
        RequestComplete();
        break;
    case HttpRequestParser::State::Failed:
        Send(ErrorAnswer(parser_.ErrorStatus()));
        break;
    default:
        break;
    }
}

void HttpConnection::RequestComplete() {
    phase_ = Phase::Handling;
    HttpRequest& request = parser_.Request();
    request.PeerAddress = peer_;
    request.LocalAddress = AddressText(socket_->localAddress());
    request.LocalPort = socket_->localPort();
    headOnly_ = request.Method == "HEAD";
    if (request.Method != "GET" && request.Method != "HEAD" && request.Method != "POST") {
        Send(ErrorAnswer(501));
        return;
    }
    if (OnRequest) {
        OnRequest(*this);
    } else {
        Send(ErrorAnswer(503));
    }
}

// Nothing arrived for the idle time while reading, or the answer did not
// come (or did not move on) in that time: the connection ends. A request
// that had begun gets a 408 first.
void HttpConnection::IdleTimeout() {
    if (phase_ == Phase::Reading && parser_.Started()) {
        Send(ErrorAnswer(408));
        return;
    }
    Finish();
}

// The request head did not arrive in time, however its bytes came: the
// connection ends, with a 408 when the request had begun.
void HttpConnection::HeadTimeout() {
    if (phase_ != Phase::Reading || parser_.state() != HttpRequestParser::State::Head) return;
    if (parser_.Started()) {
        Send(ErrorAnswer(408));
        return;
    }
    Finish();
}

ConnectionLoad HttpConnection::Load() const {
    ConnectionLoad load;
    load.Reading = phase_ == Phase::Reading;
    load.Waiting = phase_ == Phase::Handling && waiting_;
    load.AgeMs = opened_.elapsed();
    load.ReceivedBytes = received_;
    return load;
}

void HttpConnection::Send(const HttpAnswer& answer) {
    if (!AwaitsAnswer()) return;
    if (answer.FilePath.empty()) {
        StartSending(HttpAnswerHead(AnswerVersion(), answer, answer.Body.size()), answer.Body);
        return;
    }
    auto file = std::make_unique<QFile>(QString::fromStdString(answer.FilePath));
    if (!file->open(QIODevice::ReadOnly)) {
        Send(NotFoundAnswer(Request().Target));
        return;
    }
    fileLeft_ = file->size();
    file_ = std::move(file);
    StartSending(HttpAnswerHead(AnswerVersion(), answer, static_cast<uint64_t>(fileLeft_)), {});
}

void HttpConnection::SendBytes(std::string bytes) {
    if (!AwaitsAnswer()) return;
    StartSending(std::move(bytes), {});
}

void HttpConnection::StartSending(std::string head, std::string body) {
    phase_ = Phase::Sending;
    if (headOnly_) {
        // The answer to HEAD is the head alone, also of a ready-made answer.
        const std::size_t end = head.find("\r\n\r\n");
        if (end != std::string::npos) head.resize(end + 4);
        body.clear();
        file_.reset();
        fileLeft_ = 0;
    }
    idleTimer_.start();
    socket_->write(head.data(), static_cast<qint64>(head.size()));
    if (!body.empty()) socket_->write(body.data(), static_cast<qint64>(body.size()));
    SendMoreFile();
    if (socket_->bytesToWrite() == 0) StartLingering();
}

void HttpConnection::SendMoreFile() {
    while (file_ && fileLeft_ > 0 && socket_->bytesToWrite() < kMaxBuffered) {
        const QByteArray chunk = file_->read(std::min<qint64>(kFileChunk, fileLeft_));
        if (chunk.isEmpty()) {
            // The file shrank or failed while it was sent: the announced
            // length cannot be kept, so the client must see a cut answer.
            Abort();
            return;
        }
        fileLeft_ -= chunk.size();
        socket_->write(chunk);
    }
    if (file_ && fileLeft_ == 0) file_.reset();
}

void HttpConnection::BytesWritten() {
    if (phase_ != Phase::Sending) return;
    idleTimer_.start();  // progress
    SendMoreFile();
    if (phase_ == Phase::Sending && !file_ && socket_->bytesToWrite() == 0) StartLingering();
}

void HttpConnection::StartLingering() {
    phase_ = Phase::Lingering;
    idleTimer_.stop();
    ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
    lingerTimer_.start();
    socket_->readAll();
}

void HttpConnection::Abort() {
    if (phase_ == Phase::Done) return;
    socket_->abort();
    Finish();
}

void HttpConnection::Finish() {
    if (phase_ == Phase::Done) return;
    phase_ = Phase::Done;
    idleTimer_.stop();
    headTimer_.stop();
    lingerTimer_.stop();
    file_.reset();
    socket_->abort();
    if (OnFinished) OnFinished(this);
    if (!doneHooks_.empty()) {
        QTimer::singleShot(0, [hooks = std::exchange(doneHooks_, {})] {
            for (const auto& hook : hooks) hook();
        });
    }
    deleteLater();
}

void HttpConnection::WhenDone(std::function<void()> done) {
    if (phase_ == Phase::Done) {
        QTimer::singleShot(0, std::move(done));
        return;
    }
    doneHooks_.push_back(std::move(done));
}

void HttpResponder::Send(const HttpAnswer& answer) const {
    if (connection_) connection_->Send(answer);
}

void HttpResponder::SendBytes(std::string bytes) const {
    if (connection_) connection_->SendBytes(std::move(bytes));
}

void HttpResponder::MarkWaiting() const {
    if (connection_) connection_->MarkWaiting();
}

void HttpResponder::Abort() const {
    if (connection_) connection_->Abort();
}

void HttpResponder::WhenDone(std::function<void()> done) const {
    if (connection_)
        connection_->WhenDone(std::move(done));
    else
        QTimer::singleShot(0, std::move(done));
}

}  // namespace parvex
