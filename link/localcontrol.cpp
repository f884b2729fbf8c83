/*
 * Gives each user and installation a local socket for controlling a running program.
 * LocalControlName builds its path, and LocalControlServer answers one command line per
 * connection, then queues RaiseRequested or CloseRequested. SendLocalCommand (blocking) or
 * PostLocalCommand (asynchronous, through LocalExchange) sends a line and returns the one-line
 * answer or nothing. Both ends accept a peer only when PeerIsSameUser finds it runs under this
 * user id.
 */
#include "link/localcontrol.h"

#include "datamodel/options.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace parvex {

namespace {

QString RuntimeFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return QDir::cleanPath(runtime);
    return QDir::cleanPath(QDir::tempPath());
}

// Hashes the server folder, or the profiles file when no folder is known, and keeps 12 hex
// characters, so that two installations of one user get different socket names.
QString InstallationKey() {
    const std::string folder = ServerFolder();
    const std::string installation = folder.empty() ? ProfilesFile() : folder;
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(installation), QCryptographicHash::Sha256).toHex().left(12));
}

QByteArray CommandLine(const QString& command) { return command.toUtf8() + '\n'; }

// The line in Buffer once it holds an LF, without a CR before it.
std::optional<QString> LineOf(const QByteArray& buffer) {
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0) return std::nullopt;
    QByteArray line = buffer.left(end);
    // Drops a single CR before the LF, so "ping\r\n" and "ping\n" give the same command.
    if (line.endsWith('\r')) line.chop(1);
    return QString::fromUtf8(line);
}

QString AnswerTo(const QString& command) {
    // The text is trimmed and lower-cased before comparing; only the three known commands get
    // kLocalOk, anything else gets kLocalUnknown.
    const QString text = command.trimmed().toLower();
    if (text == kLocalPing || text == kLocalRaise || text == kLocalClose) return kLocalOk;
    return kLocalUnknown;
}

// One asynchronous command; a child of its context, so that it ends with it.
class LocalExchange : public QObject {
public:
    LocalExchange(const QString& name, const QString& command, QObject* context,
                  std::function<void(std::optional<QString>)> done, int timeoutMs)
        : QObject(context), request_(CommandLine(command)), done_(std::move(done)) {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { Finish(std::nullopt); });
        connect(&socket_, &QLocalSocket::connected, this, [this] {
            // The peer must run as this user before the request is written; otherwise the exchange
            // ends with no answer.
            if (!PeerIsSameUser(socket_)) return Finish(std::nullopt);
            socket_.write(request_);
        });
        connect(&socket_, &QLocalSocket::readyRead, this, [this] {
            buffer_ += socket_.readAll();
            // The first complete line is the answer; without one, a buffer past kMaxLineLength
            // ends the exchange with no answer.
            if (auto line = LineOf(buffer_)) Finish(line);
            else if (buffer_.size() > LocalControlServer::kMaxLineLength) Finish(std::nullopt);
        });
        connect(&socket_, &QLocalSocket::errorOccurred, this, [this] {
            buffer_ += socket_.readAll();
            // A closed connection may still have left a full line in the buffer, so the buffer is
            // parsed once more.
            Finish(LineOf(buffer_));
        });
        timer_.start(timeoutMs);
        socket_.connectToServer(name);
    }

private:
    void Finish(std::optional<QString> answer) {
        // Timer, data and error can each reach Finish; the flag lets only the first count, so done
        // runs at most once.
        if (finished_) return;
        finished_ = true;
        timer_.stop();
        socket_.abort();
        deleteLater();
        // With the context gone there is nobody to tell; otherwise done is queued on the context
        // and runs after this handler returns.
        if (!done_ || !parent()) return;
        QMetaObject::invokeMethod(
            parent(), [done = std::move(done_), answer = std::move(answer)] { done(answer); }, Qt::QueuedConnection);
    }

    QByteArray request_;
    std::function<void(std::optional<QString>)> done_;
    QLocalSocket socket_;
    QTimer timer_;
    QByteArray buffer_;
    bool finished_ = false;
};

}  // namespace

QString LocalControlName(const QString& program) {
    return RuntimeFolder() + "/parvex-" + program + "-" + QString::number(::getuid()) + "-" + InstallationKey() +
           ".sock";
}

bool PeerIsSameUser(const QLocalSocket& socket) {
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor < 0) return false;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::getuid();
}

LocalControlServer::LocalControlServer(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)), server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &LocalControlServer::Accept);
}

LocalControlServer::~LocalControlServer() = default;

LocalControlServer::ListenResult LocalControlServer::Listen() {
    if (server_->isListening()) return ListenResult::Listening;
    // Listening with restricted access puts the socket in place by renaming,
    // which would silently replace a running program's socket: look first.
    if (QFileInfo::exists(name_) || QFileInfo(name_).isSymLink()) {
        if (SendLocalCommand(name_, kLocalPing)) return ListenResult::OtherInstance;
        // Nobody answers: the socket of a program that has gone.
        QLocalServer::removeServer(name_);
    }
    if (server_->listen(name_)) return ListenResult::Listening;
    error_ = server_->errorString();
    return ListenResult::Failed;
}

void LocalControlServer::Accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Connections from another user are dropped before any byte is read.
        if (!PeerIsSameUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* timeout = new QTimer(socket);
        timeout->setSingleShot(true);
        // A client that sends no full line within kReadTimeoutMs is cut off; the timer is the
        // socket's child and goes with it.
        connect(timeout, &QTimer::timeout, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::errorOccurred, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadCommand(socket); });
        timeout->start(kReadTimeoutMs);
        // Data that came before readyRead was connected would otherwise wait for more data to
        // arrive.
        if (socket->bytesAvailable() > 0) ReadCommand(socket);
    }
}

void LocalControlServer::ReadCommand(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        // Without an LF yet, only data that has outgrown kMaxLineLength ends the connection;
        // shorter data waits for more.
        if (socket->bytesAvailable() > kMaxLineLength) socket->abort();
        return;
    }
    const QByteArray raw = socket->readLine(kMaxLineLength + 2);
    // A line read without an LF at its end was cut at the size limit and is refused.
    if (!raw.endsWith('\n')) {
        socket->abort();
        return;
    }
    const QString command = *LineOf(raw);
    const QString answer = AnswerTo(command);
    socket->write(CommandLine(answer));
    socket->disconnectFromServer();
    if (answer != kLocalOk) return;
    // Act once the answer is on its way: closing may end the program.
    const QString text = command.trimmed().toLower();
    if (text == kLocalRaise)
        QMetaObject::invokeMethod(this, &LocalControlServer::RaiseRequested, Qt::QueuedConnection);
    else if (text == kLocalClose)
        QMetaObject::invokeMethod(this, &LocalControlServer::CloseRequested, Qt::QueuedConnection);
}

std::optional<QString> SendLocalCommand(const QString& name, const QString& command, int timeoutMs) {
    QLocalSocket socket;
    const QDeadlineTimer deadline(timeoutMs);
    socket.connectToServer(name);
    // All waits share one deadline, so timeoutMs bounds the whole exchange, not each step.
    if (!socket.waitForConnected(int(deadline.remainingTime()))) return std::nullopt;
    if (!PeerIsSameUser(socket)) return std::nullopt;
    socket.write(CommandLine(command));
    if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) return std::nullopt;
    QByteArray buffer;
    for (;;) {
        buffer += socket.readAll();
        if (auto line = LineOf(buffer)) return line;
        if (buffer.size() > LocalControlServer::kMaxLineLength || deadline.hasExpired()) return std::nullopt;
        // When no data comes before the deadline, or the peer closes, whatever arrived is checked
        // once more for a full line.
        if (!socket.waitForReadyRead(int(deadline.remainingTime()))) {
            buffer += socket.readAll();
            return LineOf(buffer);
        }
    }
}

void PostLocalCommand(const QString& name, const QString& command, QObject* context,
                      std::function<void(std::optional<QString>)> done, int timeoutMs) {
    // The exchange frees itself with deleteLater when it finishes, or goes with its context first;
    // nothing is returned to hold.
    new LocalExchange(name, command, context, std::move(done), timeoutMs);
}

}  // namespace parvex
