/*
 * Implements the channel client in two forms. SendAndReceive blocks on a local socket. Send
 * creates a ChannelExchange that drives its own socket through signals, a single-shot timer and a
 * byte buffer. Both send the request with CR LF and take the first LF-ended line as the answer.
 * Both refuse answers longer than kMaxAnswerLength and turn failures into texts that name
 * server:port. Send counts each exchange in pending_ until its result, posted through the client's
 * event loop, reaches the handler. The constructor loads Host, Port and Timeout from the settings
 * file first.
 */
#include "link/messageclient.h"

#include "link/messagechannel.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace parvex {

namespace {

QByteArray RequestLine(const std::string& request) {
    return QByteArray::fromStdString(request) + "\r\n";
}

// The answer line once Buffer holds an LF: the bytes before it, without a CR
// right before it.
std::optional<std::string> AnswerLine(const QByteArray& buffer) {
    const qsizetype lineEnd = buffer.indexOf('\n');
    if (lineEnd < 0) return std::nullopt;
    qsizetype length = lineEnd;
    // Only a CR right before the LF is removed: "answeryes\r\n" gives "answeryes"; any bytes after
    // the LF are ignored.
    if (length > 0 && buffer[length - 1] == '\r') --length;
    return buffer.left(length).toStdString();
}

std::string Where(const std::string& server, int port) { return server + ":" + std::to_string(port); }

std::string NoAnswerWithin(const std::string& server, int port, int timeoutMs) {
    // Integer division: 60000 ms reads "60 seconds"; EffectiveTimeoutMs always gives whole
    // seconds, so nothing is lost there.
    return "No answer from " + Where(server, port) + " within " + std::to_string(timeoutMs / 1000) + " seconds";
}

std::string ClosedEarly(const std::string& server, int port) {
    return "The connection to " + Where(server, port) + " ended before the answer";
}

std::string SocketFailure(const QTcpSocket& socket, const std::string& server, int port) {
    return Where(server, port) + ": " + socket.errorString().toStdString();
}

// One asynchronous exchange; a child of its client, so that it ends with it.
class ChannelExchange : public QObject {
public:
    // Server and port are copied here, so SetServer or SetPort during a running exchange changes
    // only later ones.
    ChannelExchange(TDVMessageClient& client, const std::string& request, int timeoutMs,
                    TDVMessageClient::ResultHandler done)
        : QObject(&client),
          client_(&client),
          server_(client.Server()),
          port_(client.Port()),
          timeoutMs_(timeoutMs),
          request_(RequestLine(request)),
          done_(std::move(done)) {
        timer_.setSingleShot(true);
        // The timer first bounds connecting; the connected handler restarts it for the answer.
        connect(&timer_, &QTimer::timeout, this, [this] { Fail(NoAnswerWithin(server_, port_, timeoutMs_)); });
        connect(&socket_, &QTcpSocket::connected, this, [this] {
            socket_.write(request_);
            timer_.start(timeoutMs_);  // the answer gets the whole time-out again
        });
        connect(&socket_, &QTcpSocket::readyRead, this, &ChannelExchange::ReadAnswer);
        connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            // The peer may close right after its answer, so any complete line already received is
            // taken first; the Fail after it then does nothing because finished_ is set.
            if (error == QAbstractSocket::RemoteHostClosedError) {
                ReadAnswer();
                Fail(ClosedEarly(server_, port_));
            } else {
                Fail(SocketFailure(socket_, server_, port_));
            }
        });
        timer_.start(timeoutMs_);
        socket_.connectToHost(QString::fromStdString(server_), quint16(port_));
    }

private:
    void ReadAnswer() {
        // Signals can still arrive after the result before deleteLater runs; they are ignored.
        if (finished_) return;
        buffer_ += socket_.readAll();
        if (const std::optional<std::string> line = AnswerLine(buffer_)) {
            Finish({true, *line, {}});
        } else if (size_t(buffer_.size()) > TDVMessageClient::kMaxAnswerLength) {
            Fail("The answer from " + Where(server_, port_) + " is too long");
        }
    }

    void Fail(const std::string& why) { Finish({false, {}, why}); }

    // The result goes out through the loop, so that the handler may destroy
    // the client (and with it this exchange).
    void Finish(TDVMessageClient::Result result) {
        // Whichever comes first of answer, timer and socket error decides; later calls do nothing.
        if (finished_) return;
        finished_ = true;
        timer_.stop();
        socket_.abort();
        // Deferred deletion, since Finish runs inside a slot of this object's own socket or timer.
        deleteLater();
        if (!done_ || !client_) return;
        // The client is the context, so Qt drops the queued call if the client is destroyed before
        // it runs; the handler never runs inside Send or the socket's slot.
        QMetaObject::invokeMethod(
            client_.data(), [done = std::move(done_), result = std::move(result)] { done(result); },
            Qt::QueuedConnection);
    }

    QPointer<TDVMessageClient> client_;
    std::string server_;
    int port_;
    int timeoutMs_;
    QByteArray request_;
    TDVMessageClient::ResultHandler done_;
    QTcpSocket socket_;
    QTimer timer_;
    QByteArray buffer_;
    bool finished_ = false;
};

}  // namespace

TDVMessageClient::TDVMessageClient(std::string iniFile, QObject* parent)
    : QObject(parent), iniFile_(std::move(iniFile)) {
    LoadSettings();
}

void TDVMessageClient::SetServer(std::string server) {
    // A longer name is cut to 255 characters, not refused.
    if (server.size() > kMaxServerLength) server.resize(kMaxServerLength);
    server_ = std::move(server);
}

void TDVMessageClient::LoadSettings() {
    // Defaults are written only when Host is missing or empty; Port and Timeout alone do not
    // trigger it.
    const IniDocument settings = ReadChannelSettings(iniFile_, kSection, "Host", [](IniDocument& document) {
        document.WriteString(kSection, "Host", kDefaultHost);
        document.WriteInteger(kSection, "Port", kDefaultPort);
        document.WriteInteger(kSection, "Timeout", kDefaultTimeout);
    });
    SetServer(settings.ReadString(kSection, "Host", kDefaultHost));
    port_ = settings.ReadInteger(kSection, "Port", kDefaultPort);
    timeout_ = settings.ReadInteger(kSection, "Timeout", kDefaultTimeout);
}

int TDVMessageClient::EffectiveTimeoutMs() const {
    // 0 or a negative Timeout gives 60000 ms; 100000 seconds is capped to 86400, giving 86400000
    // ms, which still fits an int.
    return (timeout_ > 0 ? std::min(timeout_, kMaxTimeout) : kDefaultTimeout) * 1000;
}

void TDVMessageClient::SendAndReceive(const std::string& request, std::string& answer) const {
    answer = SendAndReceive(request);
}

std::string TDVMessageClient::SendAndReceive(const std::string& request) const {
    if (server_.empty()) throw ChannelError("No message server address is given");
    if (port_ < 1 || port_ > 65535) throw ChannelError("Not a port number: " + std::to_string(port_));
    const int timeoutMs = EffectiveTimeoutMs();

    QTcpSocket socket;
    socket.connectToHost(QString::fromStdString(server_), quint16(port_));
    // A timed-out connect and a refused one give different messages.
    if (!socket.waitForConnected(timeoutMs)) {
        if (socket.error() == QAbstractSocket::SocketTimeoutError)
            throw ChannelError(NoAnswerWithin(server_, port_, timeoutMs));
        throw ChannelError(SocketFailure(socket, server_, port_));
    }

    // One deadline, started after connecting, covers both writing the request and reading the
    // answer.
    const QDeadlineTimer deadline(timeoutMs);
    socket.write(RequestLine(request));
    while (socket.bytesToWrite() > 0) {
        // When the deadline has passed, remainingTime is 0, the wait fails at once and hasExpired
        // picks the time-out message.
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            throw ChannelError(deadline.hasExpired() ? NoAnswerWithin(server_, port_, timeoutMs)
                                                     : SocketFailure(socket, server_, port_));
    }

    QByteArray buffer;
    for (;;) {
        buffer += socket.readAll();
        if (const std::optional<std::string> line = AnswerLine(buffer)) return *line;
        if (size_t(buffer.size()) > kMaxAnswerLength)
            throw ChannelError("The answer from " + Where(server_, port_) + " is too long");
        if (!socket.waitForReadyRead(int(deadline.remainingTime()))) {
            // The wait also fails when the peer closes right after its answer, so the bytes still
            // readable are checked once more before it counts as a failure.
            buffer += socket.readAll();
            if (const std::optional<std::string> line = AnswerLine(buffer)) return *line;
            if (deadline.hasExpired()) throw ChannelError(NoAnswerWithin(server_, port_, timeoutMs));
            if (socket.error() == QAbstractSocket::RemoteHostClosedError) throw ChannelError(ClosedEarly(server_, port_));
            throw ChannelError(SocketFailure(socket, server_, port_));
        }
    }
}

void TDVMessageClient::Send(const std::string& request, ResultHandler done) {
    // Counted until the result is handed over, which happens on this client's
    // loop and only while it exists.
    ++pending_;
    // Captures this safely: the result is posted with this client as context, so the wrapper runs
    // only while the client exists.
    ResultHandler counted = [this, done = std::move(done)](const Result& result) {
        --pending_;
        if (done) done(result);
    };
    // Bad settings fail through the loop too, so Done is never called inside Send and pending_
    // drops the same way.
    if (server_.empty() || port_ < 1 || port_ > 65535) {
        const std::string why = server_.empty() ? "No message server address is given"
                                                : "Not a port number: " + std::to_string(port_);
        QMetaObject::invokeMethod(
            this, [counted = std::move(counted), why] { counted({false, {}, why}); }, Qt::QueuedConnection);
        return;
    }
    // The exchange is a child of this client and deletes itself after its result, so no pointer to
    // it is kept.
    new ChannelExchange(*this, request, EffectiveTimeoutMs(), std::move(counted));
}

}  // namespace parvex
