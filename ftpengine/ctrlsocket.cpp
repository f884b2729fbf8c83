#include "ftpengine/ftpserver.h"

#include "ftpengine/dataconnection.h"

#include <QTcpSocket>
#include <QTimer>

#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace parvex {

namespace {

// The options of a control connection:
// - urgent data (ABOR sent as TCP urgent data) stays in the command stream
//   instead of being taken out of band, or the line would lose its last byte;
// - replies go out the moment the loop flushes them: waiting for the client's
//   acknowledgement of the previous reply (which a client delays by 40 ms when
//   it has nothing to send) would hold every closing reply back. The replies
//   of one turn of the loop still leave in one write.
void SetControlOptions(QTcpSocket* socket) {
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0)
        return;
    const int on = 1;
    ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
    ::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A quarter of the socket's read buffer; replies gathered in one turn are
// handed to the system whenever this many are waiting.
constexpr qint64 kCommandReadSize = 4096;

// Replies queued for a client that does not read them; past this, no further
// command is read until the client has taken some, so a client that sends
// commands without reading the replies is held back by TCP too.
constexpr qint64 kMaxQueuedReplies = 64 * 1024;

}  // namespace

TFtpCtrlSocket::TFtpCtrlSocket() = default;

TFtpCtrlSocket::~TFtpCtrlSocket() {
    // However the session ends, the server's list never keeps a freed client.
    if (server_)
        std::erase(server_->clients_, this);
}

void TFtpCtrlSocket::Attach(TFtpServer* server, QTcpSocket* socket) {
    server_ = server;
    socket_ = socket;
    if (!socket_)
        return;
    socket_->setParent(this);
    PeerAddr = socket_->peerAddress().toString().toStdString();
    SetControlOptions(socket_);
    // A client that floods the control connection is held back by TCP
    // instead of filling our memory.
    socket_->setReadBufferSize(4 * kCommandReadSize);
    QObject::connect(socket_, &QTcpSocket::readyRead, this, [this] {
        if (!turnQueued_)  // else the lines waiting are served first, in that turn
            ReadCommands();
    });
    QObject::connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
        if (waitingForClientToRead_ && socket_->bytesToWrite() <= kMaxQueuedReplies / 2) {
            waitingForClientToRead_ = false;
            ReadCommands();
        }
    });
}

void TFtpCtrlSocket::StartConnection() {
    ConnectTime = QDateTime::currentDateTime();
    LastCommand = ConnectTime;
    CommandCount = 0;
    FtpState = TFtpCtrlState::ftpcWaitingUserCode;
    SendAnswer(Banner);
    // Lines that arrived before the session started are served now.
    QueueTurn();
}

void TFtpCtrlSocket::SendAnswer(std::string_view answer) {
    if (!IsConnected())
        return;
    replies_ += SafeReplyText(answer);
    replies_ += "\r\n";
    // The replies to the lines served in one turn leave together at its end.
    if (!reading_ || replies_.size() >= static_cast<std::size_t>(kCommandReadSize))
        FlushReplies();
}

void TFtpCtrlSocket::SetDirectory(std::string_view value) {
    if (value == Directory)
        return;
    Directory = std::string(value);
    if (Directory.empty() || Directory.back() != '/')
        Directory += '/';
}

std::string TFtpCtrlSocket::MapClientPath(std::string_view name, PathUse) {
    return BuildFilePath(HomeDir, Directory, name);
}

void TFtpCtrlSocket::ChangeDirectory(std::string_view name) { SetDirectory(BuildFilePath(HomeDir, Directory, name)); }

void TFtpCtrlSocket::RestoreDirectory(const std::string& previous) { Directory = previous; }

std::string TFtpCtrlSocket::ClientPathOf(std::string_view realPath) const { return VirtualPathOf(HomeDir, realPath); }

bool TFtpCtrlSocket::IsRootOfTree(std::string_view realPath) const {
    return SetTrailingSlash(realPath, false) == SetTrailingSlash(HomeDir, false);
}

std::string SafeReplyText(std::string_view answer) {
    std::string text;
    text.reserve(answer.size());
    for (std::size_t i = 0; i < answer.size(); ++i) {
        const char c = answer[i];
        const bool bareCr = c == '\r' && (i + 1 >= answer.size() || answer[i + 1] != '\n');
        text.push_back(c == '\0' || bareCr ? '?' : c);
    }
    return text;
}

// The engine's own session serves one tree: its home folder, or the whole
// file system without one.
TreeAccess TFtpCtrlSocket::Tree() const {
    const std::string home = SetTrailingSlash(HomeDir, false);
    return TreeAccess({home.empty() ? std::string("/") : home});
}

void TFtpCtrlSocket::DeferLogin() {
    if (loginDeferred_)
        return;
    loginDeferred_ = true;
    HoldCommands();
}

void TFtpCtrlSocket::DeferCommand() { commandDeferred_ = true; }

void TFtpCtrlSocket::CloseWhenAllSent() {
    EndCommands();
    if (!socket_)
        return;
    CloseWhenSent = false;
    FlushReplies();
    socket_->disconnectFromHost();  // sends what is queued, then closes
}

void TFtpCtrlSocket::Abort() {
    EndCommands();
    std::string().swap(replies_);
    if (socket_)
        socket_->abort();
}

bool TFtpCtrlSocket::IsConnected() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

std::string TFtpCtrlSocket::LocalAddr() const {
    return socket_ ? socket_->localAddress().toString().toStdString() : std::string("0.0.0.0");
}

void TFtpCtrlSocket::HoldCommands() { ++holds_; }

void TFtpCtrlSocket::ReleaseCommands() {
    if (holds_ > 0 && --holds_ == 0)
        QueueTurn();
}

void TFtpCtrlSocket::EndCommands() {
    inputClosed_ = true;
    lines_.Clear();
}

void TFtpCtrlSocket::DiscardInput() {
    EndCommands();
    if (socket_) {
        const qintptr fd = socket_->socketDescriptor();
        if (fd >= 0)
            ::shutdown(static_cast<int>(fd), SHUT_RD);
        socket_->readAll();
    }
}

// Serves complete lines one by one, at most kCommandsPerTurn of them, reading
// more from the socket only when none is left, so a held session, or one
// with lines waiting for its next turn, leaves further input in the socket.
void TFtpCtrlSocket::ReadCommands() {
    if (reading_) {
        turnMissed_ = true;  // a handler's own event loop turn must not re-enter the dispatch
        return;
    }
    if (!server_)
        return;
    reading_ = true;
    QPointer<TFtpCtrlSocket> guard(this);
    int served = 0;
    while (guard && holds_ == 0 && !inputClosed_) {
        if (IsConnected() && socket_->bytesToWrite() > kMaxQueuedReplies) {
            waitingForClientToRead_ = true;  // resumed from bytesWritten
            break;
        }
        if (!lines_.HasLine()) {
            if (!ReadChunk())
                break;
            continue;
        }
        if (served == kCommandsPerTurn) {
            QueueTurn();
            break;
        }
        ++served;
        ServeLine(lines_.TakeLine());
    }
    if (!guard)
        return;
    reading_ = false;
    FlushReplies();  // the replies to every line just served, in one write
    if (std::exchange(turnMissed_, false))
        QueueTurn();
    else if (disconnected_ && !turnQueued_ && server_)
        server_->ClientClosed(this);  // nothing the client sent is left to serve
}

bool TFtpCtrlSocket::ReadChunk() {
    if (!socket_ || socket_->bytesAvailable() <= 0)
        return false;
    // Reading all that the socket holds at once takes its read buffer
    // (16 KiB, kept once made) instead of a copy, so that an idle session
    // holds none.
    const QByteArray got = socket_->read(socket_->bytesAvailable());
    if (got.isEmpty())
        return false;
    lines_.Feed(std::string_view(got.constData(), static_cast<std::size_t>(got.size())));
    return true;
}

void TFtpCtrlSocket::ServeLine(const ReceivedLine& line) {
    LastCommand = QDateTime::currentDateTime();
    ++CommandCount;
    if (line.tooLong)
        server_->SendAnswer(*this, "500 Command too long");
    else
        server_->ClientCommand(*this, line.text);
}

void TFtpCtrlSocket::QueueTurn() {
    if (turnQueued_)
        return;
    turnQueued_ = true;
    // A queued call, not a direct one: the loop first serves what else is
    // ready (the listener, the other sessions).
    QTimer::singleShot(0, this, [this] {
        turnQueued_ = false;
        ReadCommands();
    });
}

void TFtpCtrlSocket::ConnectionClosed() {
    disconnected_ = true;
    if (!turnQueued_)
        ReadCommands();  // the last turn ends the session
}

// Replies go straight to the system when nothing waits before them, so that
// the socket's own write buffer (32 KiB, kept once made) is made only for a
// client that does not read; what the system does not take now waits there.
void TFtpCtrlSocket::FlushReplies() {
    if (!replies_.empty() && socket_) {
        std::size_t sent = 0;
        const qintptr fd = socket_->socketDescriptor();
        if (fd >= 0 && socket_->bytesToWrite() == 0 && IsConnected()) {
            const ssize_t n = ::send(static_cast<int>(fd), replies_.data(), replies_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent = static_cast<std::size_t>(n);
        }
        if (sent < replies_.size())
            socket_->write(replies_.data() + sent, static_cast<qint64>(replies_.size() - sent));
    }
    std::string().swap(replies_);
    if (socket_ && socket_->bytesToWrite() > 0)
        socket_->flush();
}

}  // namespace parvex
