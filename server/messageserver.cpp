/*
 * Runs the message channel's TCP listener on the Qt event loop and hands each request line to a
 * callback. TDVMessageServer reads its port and timeout from the settings file and listens on
 * loopback. For each pending connection that PeerAllowed accepts, it creates a MessageConnection.
 * That connection buffers up to the first LF, asks OnInfoRequest for the answer, writes it with CR
 * LF and closes; only once the connection has ended does it run the answer's afterAnswer action.
 * MessageChannel ties one server to a dispatcher and the host's main log.
 */
#include "server/messageserver.h"

#include "datamodel/helpers.h"
#include "ftpengine/listensocket.h"
#include "ftpengine/ownports.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

namespace parvex {

bool IsOwnMachineAddress(const QHostAddress& address) {
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);  // also reads ::ffff:a.b.c.d
    const QHostAddress plain = isIPv4 ? QHostAddress(ipv4) : address;
    if (plain.isLoopback()) return true;
    const std::string text = plain.toString().toStdString();
    const std::vector<std::string> own = LocalIPList();
    // An exact text match with an entry of LocalIPList.
    return std::find(own.begin(), own.end(), text) != own.end();
}

namespace {

// One accepted connection: reads the request line, has the server compute the
// answer, writes it and closes. It deletes itself when the connection ends.
class MessageConnection : public QObject {
public:
    // The connection is a child of the server, and the socket becomes the connection's child, so
    // deleting the connection deletes its socket.
    MessageConnection(TDVMessageServer& server, QTcpSocket* socket, int timeoutSeconds)
        : QObject(&server), server_(&server), socket_(socket) {
        socket_->setParent(this);
        timer_.setSingleShot(true);
        // The time-out aborts and finishes both a peer that never sends a line and one that takes
        // no bytes after Close.
        connect(&timer_, &QTimer::timeout, this, [this] {
            socket_->abort();
            Finish();
        });
        connect(socket_, &QTcpSocket::readyRead, this, &MessageConnection::ReadRequest);
        connect(socket_, &QTcpSocket::disconnected, this, &MessageConnection::Finish);
        // Errors while the socket is still connected are left to the disconnected signal or the
        // timer.
        connect(socket_, &QTcpSocket::errorOccurred, this, [this] {
            if (socket_->state() == QAbstractSocket::UnconnectedState) Finish();
        });
        timer_.start(std::chrono::seconds(timeoutSeconds));
        // Bytes that arrived before readyRead was connected would raise no signal, so they are
        // read now.
        if (socket_->bytesAvailable() > 0) ReadRequest();
    }

private:
    void ReadRequest() {
        if (answered_) {
            socket_->readAll();  // anything behind the request line is not read
            return;
        }
        buffer_ += socket_->readAll();
        const qsizetype lineEnd = buffer_.indexOf('\n');
        if (lineEnd < 0) {
            // Without an LF, the buffer may grow to kMaxLineLength; at 32768 bytes the connection
            // closes with no answer.
            if (buffer_.size() > TDVMessageServer::kMaxLineLength) Close();
            return;
        }
        if (lineEnd > TDVMessageServer::kMaxLineLength) {
            Close();
            return;
        }
        QByteArray line = buffer_.left(lineEnd);
        buffer_.clear();
        // Only the first CR is dropped: "8001|1|AreYouThere?\r" reaches the dispatcher without it.
        const qsizetype cr = line.indexOf('\r');
        if (cr >= 0) line.remove(cr, 1);
        Answer(line.toStdString());
    }

    void Answer(const std::string& request) {
        // Set before the callback runs, so data arriving during the call is discarded by
        // ReadRequest.
        answered_ = true;
        ChannelAnswer answer;
        try {
            // Without OnInfoRequest the answer text stays empty and the peer gets a bare CR LF.
            if (server_->OnInfoRequest) answer = server_->OnInfoRequest(request);
        } catch (const std::exception& error) {
            if (server_->OnRequestFailed) server_->OnRequestFailed(error.what());
            Close();
            return;
        }
        // Kept rather than run now, because it may end the program; Finish runs it after the
        // connection is gone.
        afterAnswer_ = std::move(answer.afterAnswer);
        const std::string line = answer.text + "\r\n";
        socket_->write(line.data(), qint64(line.size()));
        socket_->flush();
        Close();
    }

    // Closes once every byte written has gone out; the time-out still guards
    // a peer that takes nothing.
    void Close() {
        answered_ = true;
        if (socket_->state() == QAbstractSocket::UnconnectedState) {
            Finish();
            return;
        }
        // disconnectFromHost lets pending bytes go out first. When the socket closes at once,
        // Finish runs here; otherwise the disconnected signal or the timer calls it.
        socket_->disconnectFromHost();
        if (socket_->state() == QAbstractSocket::UnconnectedState) Finish();
    }

    void Finish() {
        // The timer, disconnected, errorOccurred and Close can each reach this, so only the first
        // call acts.
        if (finished_) return;
        finished_ = true;
        timer_.stop();
        deleteLater();
        if (server_ && server_->OnMessageServerStopped) server_->OnMessageServerStopped();
        // Last, as it may end the program.
        if (!afterAnswer_) return;
        try {
            // std::exchange empties the member before the call, so the action runs at most once.
            std::exchange(afterAnswer_, {})();
        } catch (const std::exception& error) {
            if (server_ && server_->OnRequestFailed) server_->OnRequestFailed(error.what());
        }
    }

    // A QPointer reads null once the server object is destroyed, which Finish checks.
    QPointer<TDVMessageServer> server_;
    QTcpSocket* socket_;
    QTimer timer_;
    QByteArray buffer_;
    bool answered_ = false;
    bool finished_ = false;
    std::function<void()> afterAnswer_;
};

}  // namespace

TDVMessageServer::TDVMessageServer(std::string iniFile, QObject* parent)
    : QObject(parent), PeerAllowed(IsOwnMachineAddress), iniFile_(std::move(iniFile)) {
    LoadSettings();
}

TDVMessageServer::~TDVMessageServer() = default;

void TDVMessageServer::LoadSettings() {
    const IniDocument settings = ReadChannelSettings(iniFile_, kSection, "Port", [](IniDocument& document) {
        document.WriteInteger(kSection, "Port", kDefaultPort);
        document.WriteInteger(kSection, "Timeout", kDefaultTimeout);
    });
    // The same defaults serve as fallbacks, so a file that could not be written still yields 1081
    // and 60.
    port_ = settings.ReadInteger(kSection, "Port", kDefaultPort);
    timeout_ = settings.ReadInteger(kSection, "Timeout", kDefaultTimeout);
}

void TDVMessageServer::SaveSettings() const {
    // Copies are captured so the update lambda does not hold this.
    const int port = port_;
    const int timeout = timeout_;
    IniFile(iniFile_).Update([port, timeout](IniDocument& document) {
        document.WriteInteger(kSection, "Port", port);
        document.WriteInteger(kSection, "Timeout", timeout);
    });
}

void TDVMessageServer::Start() {
    // Start reloads from the file, overwriting any SetPort or SetTimeout made before it.
    LoadSettings();
    Listen();
}

void TDVMessageServer::Listen() {
    // Stopping first lets a second Listen replace the old listener.
    Stop();
    const int port = ChannelPort(port_);
    // Catches file values outside 0..65535, such as 70000 or -1.
    if (port < 0 || port > 65535) throw Exception("The message server's port is out of range: " + std::to_string(port));

    // Owned by unique_ptr until listen succeeds, so a throw deletes it.
    auto listener = std::make_unique<QTcpServer>(this);
    listener->setListenBacklogSize(LargestListenBacklog());
    // The loopback address alone: the utility, the tray monitor, a second
    // copy of the server and scripts all run on this machine, and no other
    // machine can even connect.
    if (!listener->listen(QHostAddress::LocalHost, quint16(port)))
        throw Exception("Unable to listen on port " + std::to_string(port) + ": " +
                        listener->errorString().toStdString());
    listener_ = listener.release();
    // With port 0 the system picks a free port, and port_ records it so the start message shows
    // the real number.
    port_ = listener_->serverPort();
    NoteOwnListener(listener_, int(listener_->socketDescriptor()));
    connect(listener_, &QTcpServer::newConnection, this, &TDVMessageServer::AcceptConnections);
    if (OnMessageServerStart) OnMessageServerStart();
}

void TDVMessageServer::Stop() {
    if (!listener_) return;
    // Pairs with NoteOwnListener in Listen.
    ForgetOwnListener(listener_);
    listener_->close();
    // Accepted sockets were reparented to their connections, so they keep running after the
    // listener goes.
    listener_->deleteLater();
    listener_ = nullptr;
    if (OnMessageServerStop) OnMessageServerStop();
}

bool TDVMessageServer::IsListening() const { return listener_ && listener_->isListening(); }

void TDVMessageServer::AcceptConnections() {
    // One newConnection signal may cover several connections, so all pending ones are taken.
    while (listener_ && listener_->hasPendingConnections()) {
        QTcpSocket* socket = listener_->nextPendingConnection();
        // Without a PeerAllowed callback every peer is refused; a refused peer is aborted without
        // a byte.
        if (!PeerAllowed || !PeerAllowed(socket->peerAddress())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (OnMessageServerStarted) OnMessageServerStarted();
        // Timeout 0 or below becomes 60, and 100000 is capped at 86400. The connection owns itself
        // through its parent, so no pointer is kept.
        new MessageConnection(*this, socket, timeout_ > 0 ? std::min(timeout_, kMaxTimeout) : kDefaultTimeout);
    }
}

// ---------------------------------------------------------------------------

MessageChannel::MessageChannel(MessageChannelHost& host, std::string iniFile, MessageChannelDispatcher::Clock clock)
    : host_(host), dispatcher_(host, std::move(clock)), server_(std::make_unique<TDVMessageServer>(std::move(iniFile))) {
    // Capturing this holds because the channel owns the server, and server_ is destroyed before
    // dispatcher_.
    server_->OnInfoRequest = [this](const std::string& request) { return dispatcher_.MsgServerInfoRequest(request); };
    server_->OnMessageServerStart = [this] {
        // Read after listening, so it shows the real port, including an environment override.
        host_.LogMessage("Message server Started on port " + std::to_string(server_->Port()), false, false);
    };
    server_->OnRequestFailed = [this](const std::string& message) {
        host_.LogMessage("Message channel request failed: " + message, true, false);
    };
}

MessageChannel::~MessageChannel() = default;

bool MessageChannel::Start() {
    // The file's values are replaced by the fixed ones; saving only records them.
    server_->SetTimeout(TDVMessageServer::kDefaultTimeout);
    server_->SetPort(kDefaultChannelPort);
    try {
        server_->SaveSettings();
    } catch (const std::exception& error) {
        // The file only records the values; the channel runs without it.
        host_.LogMessage(std::string("Message server settings not saved: ") + error.what(), true, false);
    }
    try {
        // Listen rather than Start, so the fixed values hold even when saving failed and the file
        // still has others.
        server_->Listen();
        return true;
    } catch (const std::exception& error) {
        // Two error entries: the headline, then the exception's text.
        host_.LogMessage("Unable to start message server!", false, true);
        host_.LogMessage(error.what(), false, true);
        return false;
    }
}

}  // namespace parvex
