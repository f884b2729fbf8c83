#include "ftpengine/dataconnection.h"

#include "datamodel/plainfile.h"
#include "ftpengine/deliverywatch.h"
#include "ftpengine/ftpserver.h"
#include "ftpengine/listensocket.h"
#include "ftpengine/listingworker.h"
#include "ftpengine/ownports.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace parvex {

namespace {

// Chunks moved per wake-up of one data connection before the loop serves the
// other sessions again.
constexpr int kChunksPerTurn = 16;
// A listing is made while it is sent: pieces of this size, a few per wake-up,
// so that making them never holds the other sessions for long.
constexpr std::size_t kListingPiece = 32 * 1024;
constexpr int kListingPiecesPerTurn = 8;

std::string ErrorText(int error) { return std::strerror(error); }

// The socket has nothing to give or take just now; its notifier says when.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

bool IsUploadKind(TFtpCmdKind kind) { return kind == TFtpCmdKind::STOR || kind == TFtpCmdKind::APPE; }

// The closing reply of a transfer whose data connection never opened.
constexpr const char* kCannotOpenData = "425 Can't open data connection.";

// Why a transfer the client ended (ABOR, or a new transfer command in its
// place) was cut short, as its 426 reply says. The text never holds "ABOR":
// clients (lftp) take a reply that does for the ABOR's own.
constexpr const char* kCutShortByClient = "Transfer cancelled by client";

int64_t SteadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char* UploadWord(TFtpCmdKind kind) { return kind == TFtpCmdKind::APPE ? "APPE" : "STOR"; }

// The word a download's closing reply names: the command that asked for it.
const char* DownloadWord(TFtpCmdKind kind) {
    if (kind == TFtpCmdKind::LIST)
        return "LIST";
    if (kind == TFtpCmdKind::NLST)
        return "NLST";
    return "RETR";
}

bool ParseIPv4(const std::string& text, in_addr& addr) { return ::inet_pton(AF_INET, text.c_str(), &addr) == 1; }

}  // namespace

UniqueFd OpenPlainFile(const TreeAccess& tree, TreePlace& place, int flags) {
    PlainFile file = OpenPlainFile(place.folder.Get(), place.name.c_str(), flags | O_NOFOLLOW);
    // A link in the place (one the walk did not follow, or one put there
    // since) is followed only where it leads inside the tree.
    if (!file.Valid() && file.error == ELOOP && (flags & O_EXCL) == 0 && tree.FollowLink(place))
        file = OpenPlainFile(place.folder.Get(), place.name.c_str(), flags | O_NOFOLLOW);
    if (!file.Valid())
        throw Exception(file.notPlain ? kNotPlainFile : ErrorText(file.error));
    return std::move(file.fd);
}

namespace {

// Makes a file that is not there yet. A name that is taken (by a file, a
// link or anything else) is refused with the upload's closing reply.
UniqueFd CreateNewFile(const TreePlace& place, const char* word) {
    UniqueFd fd = place.Open(O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY);
    if (fd.Valid())
        return fd;
    if (errno == EEXIST)
        throw TransferRefused(std::string("550 Cannot ") + word + ". File already exists.");
    throw Exception(ErrorText(errno));
}

void WriteAll(int fd, const char* data, int64_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(len));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Exception(ErrorText(n < 0 ? errno : ENOSPC));
        data += n;
        len -= n;
    }
}

}  // namespace

DataConnection::DataConnection(TFtpServer& server, TFtpCtrlSocket& client)
    : server_(server), client_(client), resumeTimer_(new QTimer(this)), idleTimer_(new QTimer(this)),
      clientWait_(new QTimer(this)) {
    resumeTimer_->setSingleShot(true);
    resumeTimer_->setTimerType(Qt::PreciseTimer);  // a coarse timer may end a pause 5% early
    connect(resumeTimer_, &QTimer::timeout, this, &DataConnection::Resume);
    idleTimer_->setSingleShot(true);
    connect(idleTimer_, &QTimer::timeout, this, &DataConnection::ListingIdle);
    clientWait_->setSingleShot(true);
    connect(clientWait_, &QTimer::timeout, this, &DataConnection::ConnectionNeverCame);
}

DataConnection::~DataConnection() {
    // The session is gone: close everything, no replies.
    CloseSocket();
    if (fileFd_ >= 0)
        ::close(fileFd_);
}

void DataConnection::CloseSocket() {
    StopDelivering();
    delete readNotifier_;
    delete writeNotifier_;
    readNotifier_ = writeNotifier_ = nullptr;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// A new transfer command, or PASV, replaces the previous transfer. Whatever
// that one left ends first, with its own closing reply: a closing reply still
// waiting for the next loop turn is sent now, and a transfer still running
// ends as aborted. The session's transfer fields, which the new command has
// already set, are kept.
void DataConnection::EndPreviousTransfer() {
    const bool running = set_ != HandlerSet::None && (started_ || connecting_);
    if (pendingEnd_ || running) {
        const TFtpCmdKind kind = client_.CurCmdKind;
        const std::string result = client_.TransferResult;
        const bool aborting = client_.AbortingTransfer;
        const int64_t restart = client_.RestartOffset;
        const std::string activePort = client_.ActiveDataPort;
        const bool hasListing = client_.HasListing;
        std::string listing = std::move(client_.ListingText);
        std::unique_ptr<ListingSource> stream = std::move(client_.ListingStream);
        const bool building = client_.BuildingDirectory;

        int error = ECONNABORTED;
        if (pendingEnd_) {
            error = pendingEnd_->error;
            client_.TransferResult = pendingEnd_->result;
            client_.AbortingTransfer = pendingEnd_->aborting;
            client_.CurCmdKind = static_cast<TFtpCmdKind>(pendingEnd_->cmdKind);
            pendingEnd_.reset();
        } else {
            client_.TransferResult = kCutShortByClient;
            client_.AbortingTransfer = true;
            client_.CurCmdKind = set_ == HandlerSet::Upload ? TFtpCmdKind::STOR : TFtpCmdKind::RETR;
        }
        if (set_ != HandlerSet::None)
            Finish(error);

        client_.CurCmdKind = kind;
        client_.TransferResult = result;
        client_.AbortingTransfer = aborting;
        client_.RestartOffset = restart;
        client_.ActiveDataPort = activePort;
        client_.HasListing = hasListing;
        client_.ListingText = std::move(listing);
        client_.ListingStream = std::move(stream);
        client_.BuildingDirectory = building;
    }
    ++generation_;
}

// Finish on the next turn of the loop, unless another transfer has taken the
// data connection by then (EndPreviousTransfer has then sent this reply).
void DataConnection::PostFinish(int error) {
    pendingEnd_ = PendingEnd{error, client_.TransferResult, client_.AbortingTransfer,
                             static_cast<int>(client_.CurCmdKind)};
    QTimer::singleShot(0, this, [this, generation = generation_] {
        if (generation != generation_ || !pendingEnd_)
            return;
        const int error = pendingEnd_->error;
        pendingEnd_.reset();
        if (set_ != HandlerSet::None)
            Finish(error);
    });
}

int DataConnection::Listen(const std::string& localAddr) {
    EndPreviousTransfer();
    Reset();
    listener_ = new ListenSocket(this);
    listener_->OnAccepted = [this](int fd, const std::string& peerAddr) { Accepted(fd, peerAddr); };
    try {
        listener_->ListenOnFreePort(localAddr, 4);
    } catch (const Exception&) {
        delete listener_;
        listener_ = nullptr;
        throw;
    }
    return listener_->Port();
}

// A passive connection is taken only from the client's own address; another
// peer is turned away while the listener goes on waiting. The transfer
// command decides what the connection is for (it may come before or after).
// The peer is the one accept() reported: a client that has already reset its
// connection is still known, and its transfer ends now with its closing reply
// instead of waiting for a connection that will never come.
void DataConnection::Accepted(int fd, const std::string& peerAddr) {
    if (fd_ >= 0 || peerAddr != client_.PeerAddr) {
        ::close(fd);
        return;
    }
    listener_->Close();
    listener_->deleteLater();
    listener_ = nullptr;
    fd_ = fd;
    client_.PassiveAccepted = true;
    if (client_.PassiveWaiting && set_ != HandlerSet::None)
        StartTransfer();
}

void DataConnection::SetUp(HandlerSet set, UniqueFd file, TreePlace target) {
    EndPreviousTransfer();
    checkedFile_ = std::move(file);
    uploadTarget_ = std::move(target);
    set_ = set;
    downloadWord_ = DownloadWord(client_.CurCmdKind);
    openFailed_ = false;
    if (set == HandlerSet::Download) {
        client_.AbortingTransfer = false;
        client_.DataEndPosted = false;
        client_.TransferResult = "Transfer Ok";
        if (client_.HasListing)
            NoteListingProgress();
    }
    if (client_.PassiveMode) {
        if (client_.PassiveAccepted && fd_ >= 0) {
            StartTransfer();
        } else {
            client_.PassiveWaiting = true;
            if (server_.DataConnectTimeoutMs > 0)
                clientWait_->start(server_.DataConnectTimeoutMs);
        }
        return;
    }
    ConnectActive();
}

void DataConnection::ConnectActive() {
    CloseSocket();
    sockaddr_in target {};
    target.sin_family = AF_INET;
    const int64_t port = TextToInt(client_.ActiveDataPort, 0);
    // A listener of this server may have come to that port since the PORT.
    if (!ParseIPv4(client_.ActiveDataAddr, target.sin_addr) || port < 1 || port > 65535 ||
        ListensAt(client_.ActiveDataAddr, static_cast<uint16_t>(port))) {
        openFailed_ = true;
        PostFinish(EDESTADDRREQ);
        return;
    }
    target.sin_port = htons(static_cast<uint16_t>(port));

    // From the control connection's local address and the default data port;
    // when that port cannot be had, from any port of that address.
    sockaddr_in local {};
    local.sin_family = AF_INET;
    ParseIPv4(client_.LocalAddr(), local.sin_addr);
    const int64_t dataPort = TextToInt(server_.DefaultDataPort(), 0);
    int rc = -1;
    for (int attempt = 0; attempt < 2 && rc != 0; ++attempt) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            break;
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        local.sin_port = attempt == 0 && dataPort > 0 && dataPort <= 65535 ? htons(static_cast<uint16_t>(dataPort)) : 0;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
            rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof target);
            if (rc == 0 || errno == EINPROGRESS)
                break;
        }
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) {
        openFailed_ = true;
        PostFinish(errno ? errno : ECONNREFUSED);
        return;
    }
    connecting_ = true;
    Watch(false, true);  // writable once the connect has finished
    if (server_.DataConnectTimeoutMs > 0)
        clientWait_->start(server_.DataConnectTimeoutMs);
}

void DataConnection::ConnectFinished() {
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len);
    if (error != 0) {
        openFailed_ = true;
        Finish(error);
        return;
    }
    connecting_ = false;
    Watch(false, false);
    StartTransfer();
}

void DataConnection::StartTransfer() {
    clientWait_->stop();
    started_ = true;
    client_.DataConnected = true;
    client_.PassiveMode = false;
    client_.ByteCount = 0;
    if (set_ == HandlerSet::Upload)
        StartUpload();
    else if (set_ == HandlerSet::Download)
        StartDownload();
}

void DataConnection::StartUpload() {
    try {
        if (server_.OnStorSessionConnected)
            server_.OnStorSessionConnected(server_, client_, this, 0);
        // A file that must be new is made the moment its data connection
        // opens, so that nobody else takes its name while the data flows.
        if (!client_.UploadMayReplace)
            OpenUploadTarget();
    } catch (const std::exception& e) {
        Fail(e);
        return;
    }
    // Not cleared first: a small upload touches only the pages it fills.
    buffer_ = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(std::max(client_.RcvSize, 1)));
    Watch(true, false);
}

void DataConnection::StartDownload() {
    try {
        if (server_.OnRetrSessionConnected)
            server_.OnRetrSessionConnected(server_, client_, this, 0);
        OpenDownloadSource();
    } catch (const std::exception& e) {
        Fail(e);
        return;
    }
    // The first chunk goes when the socket reports it can take data, which is
    // never before the reply of the command that is being answered now.
    Watch(false, true);
}

void DataConnection::OpenDownloadSource() {
    if (client_.ListingStream && !dynamic_cast<BackgroundListing*>(client_.ListingStream.get()))
        client_.ListingStream = std::make_unique<BackgroundListing>(std::move(client_.ListingStream));
    if (client_.HasOpenedFile || client_.TransferPath.empty() || client_.HasListing)
        return;
    // The file the command checked, opened then: whatever has been put in
    // its place since is not what is sent.
    if (!checkedFile_.Valid())
        throw Exception("Not a plain file");
    const int fd = checkedFile_.Release();
    ::lseek(fd, client_.RestartOffset, SEEK_SET);
    fileFd_ = fd;
    client_.HasOpenedFile = true;
}

// APPE of an existing file, and STOR with a restart offset into an existing
// file, write into it from the offset; any other upload replaces the file.
// An upload that may not replace makes its file: one that another session
// has made since the command was checked is refused, and left as it is.
// The file is opened (or made) by its name in the folder the command
// reached, never again by its path.
void DataConnection::OpenUploadTarget() {
    if (client_.HasOpenedFile || client_.TransferPath.empty())
        return;
    if (!uploadTarget_.Valid() && !client_.Tree().Reach(client_.TransferPath, LinkWalk::KeepLast, uploadTarget_))
        throw Exception(ErrorText(errno));
    UniqueFd fd;
    if (client_.UploadMayReplace) {
        // The open itself tells whether the file is there: one that is keeps
        // its bytes (O_CREAT alone), a missing one is made empty either way.
        const bool keep = client_.CurCmdKind == TFtpCmdKind::APPE || client_.RestartOffset > 0;
        fd = OpenPlainFile(client_.Tree(), uploadTarget_, O_WRONLY | O_CREAT | (keep ? 0 : O_TRUNC));
    } else {
        fd = CreateNewFile(uploadTarget_, UploadWord(client_.CurCmdKind));
    }
    if (::lseek(fd.Get(), client_.RestartOffset, SEEK_SET) < 0)
        throw Exception(ErrorText(errno));
    fileFd_ = fd.Release();
    client_.HasOpenedFile = true;
}

bool DataConnection::LookAtUploadTarget(struct stat& st) const {
    if (!uploadTarget_.Valid())
        return false;
    return client_.Tree().StatIn(uploadTarget_.folder.Get(), uploadTarget_.FolderPath(), uploadTarget_.name, st);
}

void DataConnection::ReadUpload() {
    for (int i = 0; i < kChunksPerTurn && !paused_ && fd_ >= 0; ++i) {
        const ssize_t n = ::recv(fd_, buffer_.get(), static_cast<size_t>(std::max(client_.RcvSize, 1)), 0);
        if (n == 0) {
            Finish(0);
            return;
        }
        if (n < 0) {
            if (!WouldBlock(errno))
                Finish(errno);
            return;
        }
        client_.LastCommand = QDateTime::currentDateTime();
        if (client_.AbortingTransfer)
            continue;  // an aborted upload drains without writing
        client_.ByteCount += n;
        try {
            if (server_.OnStorDataAvailable)
                server_.OnStorDataAvailable(server_, client_, this, buffer_.get(), n, 0);
            OpenUploadTarget();
            if (fileFd_ >= 0)
                WriteAll(fileFd_, buffer_.get(), n);
        } catch (const std::exception& e) {
            Fail(e);  // a refused chunk is not written; what came before stays
            return;
        }
    }
}

void DataConnection::SendDownload() {
    const size_t chunk = static_cast<size_t>(std::max(client_.RcvSize, 1));
    for (int i = 0; i < kChunksPerTurn && !paused_ && fd_ >= 0 && !client_.AbortingTransfer; ++i) {
        ssize_t n;
        if (fileFd_ >= 0) {
            n = ::sendfile(fd_, fileFd_, nullptr, chunk);
        } else if (client_.ListingStream) {
            if (i >= kListingPiecesPerTurn)
                return;  // the rest on the next wake-up
            n = SendListing(chunk);
        } else {
            const std::string& text = client_.ListingText;
            const size_t left = text.size() - static_cast<size_t>(listingSent_);
            n = left == 0 ? 0 : ::send(fd_, text.data() + listingSent_, std::min(left, chunk), MSG_NOSIGNAL);
            if (n > 0)
                listingSent_ += n;
        }
        if (n == 0) {
            if (!client_.DataEndPosted) {
                client_.DataEndPosted = true;
                EndDownload();
            }
            return;
        }
        if (n < 0) {
            if (!WouldBlock(errno))
                Finish(errno);
            return;
        }
        client_.ByteCount += n;
        client_.LastCommand = QDateTime::currentDateTime();
        try {
            if (server_.OnRetrDataSent)
                server_.OnRetrDataSent(server_, client_, this, 0);
        } catch (const std::exception& e) {
            Fail(e);
            return;
        }
    }
}

// Sends what the listing source has made, making the next piece when all of
// it is out. Returns what send() returns; 0 when the listing has ended.
ssize_t DataConnection::SendListing(std::size_t chunk) {
    if (listingChunk_.size() <= chunkSent_) {
        listingChunk_.clear();
        chunkSent_ = 0;
        ListingSource& source = *client_.ListingStream;
        if (!source.Next(listingChunk_, std::min(chunk, kListingPiece)))
            return 0;
        if (listingChunk_.empty() && source.Waiting()) {
            // The piece is still being made: sent when it is ready.
            Watch(false, false);
            source.WhenReady([this, generation = generation_] {
                if (generation == generation_ && set_ == HandlerSet::Download && !paused_ && !client_.DataEndPosted)
                    Watch(false, true);
            });
            errno = EAGAIN;
            return -1;
        }
        if (listingChunk_.empty()) {
            // Nothing made this time (entries that give no line): the rest
            // on the next wake-up, after the other sessions.
            errno = EAGAIN;
            return -1;
        }
    }
    const std::size_t left = listingChunk_.size() - chunkSent_;
    const ssize_t n = ::send(fd_, listingChunk_.data() + chunkSent_, left, MSG_NOSIGNAL);
    if (n > 0) {
        chunkSent_ += static_cast<std::size_t>(n);
        NoteListingProgress();
    }
    return n;
}

void DataConnection::NoteListingProgress() {
    if (server_.DataIdleTimeoutMs > 0)
        idleTimer_->start(server_.DataIdleTimeoutMs);
}

// A pending listing holds an open folder and its sorted names (a temporary
// file for a big folder): one whose data connection has taken nothing for
// the idle time-out (or was never opened) ends, and frees them. A pause of the
// server's own (the throttle, a piece being made) is no idleness of the client.
void DataConnection::ListingIdle() {
    if (set_ != HandlerSet::Download || !client_.HasListing || client_.DataEndPosted || finishing_)
        return;
    if (paused_ || (client_.ListingStream && client_.ListingStream->Waiting())) {
        NoteListingProgress();
        return;
    }
    Fail("Data connection idle for too long");
}

bool DataConnection::WaitingForClient() const {
    return set_ != HandlerSet::None && !pendingEnd_ && !finishing_ && client_.PassiveWaiting && fd_ < 0;
}

bool DataConnection::WaitingForConnection() const {
    return WaitingForClient() || (set_ != HandlerSet::None && !pendingEnd_ && !finishing_ && connecting_);
}

void DataConnection::ExpectClientWithin(int millis) {
    if (WaitingForClient() && (!clientWait_->isActive() || clientWait_->remainingTime() > millis))
        clientWait_->start(millis);
}

// A data connection that has not come within its time (the server's
// DataConnectTimeoutMs, or less for a client that has gone) ends its
// transfer with 425, and takes the passive listener with it: the client
// asks for a new one. The session goes on.
void DataConnection::ConnectionNeverCame() {
    if (!WaitingForConnection())
        return;
    openFailed_ = true;
    Finish(ETIMEDOUT);
    Reset();
    client_.PassiveMode = false;
}

// All of a download has been handed to the system. Its closing reply is to
// mean that the client has the data, so the connection is ended in the way
// that tells: our side is shut down for writing (the client reads the end
// of the data behind its last byte), and the reply waits until the client
// has closed its side, as clients do once they have read the end, or until
// its system has acknowledged the data and the end behind it. Only these
// come after the client could read the data (and the 150 before it): its
// system acknowledges the data itself at once, whoever reads it, and a reply
// sent then may reach the client together with the 150 (aria2c takes the two
// for one and waits out its time-out), while the end is acknowledged only
// after the pause a system takes before it acknowledges what nobody answers
// (40 ms and more). The acknowledgements are looked at at once and whenever
// the system tells of news on the socket (DeliveryWatch), so the reply
// follows the client's acknowledgement at once. Nothing here holds the loop:
// the client's end wakes the read notifier. A client that takes nothing more
// for the data idle time-out ends the transfer as failed, as a listing
// nobody reads does.
void DataConnection::EndDownload() {
    Watch(false, false);
    idleTimer_->stop();
    delivering_ = true;
    if (::shutdown(fd_, SHUT_WR) != 0) {
        Finish(errno);
        return;
    }
    unacknowledged_ = INT64_MAX;  // the first look counts as progress
    quietSince_ = SteadyMillis();
    Watch(true, false);
    DeliveryWatch::Instance().Watch(fd_, [this](bool woken) { CheckDelivery(woken); });
}

void DataConnection::StopDelivering() {
    if (std::exchange(delivering_, false) && fd_ >= 0)
        DeliveryWatch::Instance().Forget(fd_);
}

int64_t DataConnection::Unacknowledged() const {
    int queued = 0;
    return ::ioctl(fd_, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

// The connection was reset (or timed out) by the system: nothing sent now
// will arrive.
bool DataConnection::ConnectionGone() const {
    tcp_info info {};
    socklen_t length = sizeof info;
    return ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_state == TCP_CLOSE;
}

// What the client sends on a download's connection is not wanted; its end
// (or a reset) is what is waited for.
void DataConnection::ReadAfterEnd() {
    char scrap[4096];
    for (int i = 0; i < kChunksPerTurn; ++i) {
        const ssize_t n = ::recv(fd_, scrap, sizeof scrap, 0);
        if (n > 0)
            continue;
        if (n < 0 && WouldBlock(errno))
            return;
        const int error = n < 0 ? errno : 0;
        // The client has closed its side (or reset it) after it took the
        // whole download: all of the data was acknowledged (the end, one
        // more in the count, may not be yet).
        if (Unacknowledged() <= 1) {
            Finish(0);
            return;
        }
        if (error != 0) {
            Finish(error);
            return;
        }
        // Closed early while the data is still on its way: the
        // acknowledgements tell when it has arrived, or the connection's
        // reset that it never will (CheckDelivery).
        Watch(false, false);
        return;
    }
}

void DataConnection::CheckDelivery(bool woken) {
    if (!delivering_ || finishing_ || pendingEnd_)
        return;  // its end is on its way
    const int64_t left = Unacknowledged();
    // A reset, or the system giving up on the client, wakes the watch: a
    // look that was not woken has no such news.
    const bool gone = left != 0 && woken && ConnectionGone();
    // A client may reset the connection once it has read the whole download:
    // only our end is then left unacknowledged (as in ReadAfterEnd).
    if (left == 0 || (gone && left == 1)) {
        Finish(0);
        return;
    }
    if (gone) {
        Finish(ECONNRESET);
        return;
    }
    const int64_t now = SteadyMillis();
    if (left > 0 && left < unacknowledged_) {
        unacknowledged_ = left;
        quietSince_ = now;
        client_.LastCommand = QDateTime::currentDateTime();
    } else if (left < 0 || (server_.DataIdleTimeoutMs > 0 && now - quietSince_ >= server_.DataIdleTimeoutMs)) {
        Fail("Data connection idle for too long");
    }
}

void DataConnection::Watch(bool read, bool write) {
    if (fd_ < 0)
        return;
    if (read && !readNotifier_) {
        readNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(readNotifier_, &QSocketNotifier::activated, this, [this] {
            if (delivering_)
                ReadAfterEnd();
            else
                ReadUpload();
        });
    }
    if (write && !writeNotifier_) {
        writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
        connect(writeNotifier_, &QSocketNotifier::activated, this, [this] {
            if (connecting_)
                ConnectFinished();
            else
                SendDownload();
        });
    }
    if (readNotifier_)
        readNotifier_->setEnabled(read);
    if (writeNotifier_)
        writeNotifier_->setEnabled(write);
}

void DataConnection::Delay(int millis) {
    if (!started_ || millis <= 0)
        return;
    paused_ = true;
    Watch(false, false);
    resumeTimer_->start(millis);
}

void DataConnection::Resume() {
    paused_ = false;
    if (set_ == HandlerSet::Upload)
        Watch(true, false);
    else if (set_ == HandlerSet::Download && !client_.DataEndPosted)
        Watch(false, true);
}

void DataConnection::Fail(const std::exception& failure) {
    const auto* refused = dynamic_cast<const TransferRefused*>(&failure);
    Fail(failure.what(), refused ? refused->Reply() : std::string());
}

void DataConnection::Fail(const std::string& reason, const std::string& reply) {
    refusalReply_ = reply;
    client_.TransferResult = reason;
    client_.AbortingTransfer = true;
    PostAbort();
}

void DataConnection::PostAbort() {
    Watch(false, false);
    PostFinish(0);
}

bool DataConnection::CloseNow() {
    if (!Connected())
        return false;
    client_.TransferResult = kCutShortByClient;
    client_.AbortingTransfer = true;
    if (set_ == HandlerSet::None) {
        Reset();
        return true;
    }
    Finish(0);
    return true;
}

// The closing reply that waits for the next turn of the loop, sent now with
// the transfer's own outcome.
void DataConnection::FlushPendingEnd() {
    if (!pendingEnd_)
        return;
    const PendingEnd end = *pendingEnd_;
    pendingEnd_.reset();
    client_.TransferResult = end.result;
    client_.AbortingTransfer = end.aborting;
    client_.CurCmdKind = static_cast<TFtpCmdKind>(end.cmdKind);
    if (set_ != HandlerSet::None)
        Finish(end.error);
}

bool DataConnection::AbortByClient() {
    bool cut = false;
    if (pendingEnd_) {
        FlushPendingEnd();  // it had ended: its own closing reply
    } else if (delivering_ && Unacknowledged() == 0) {
        Finish(0);  // the client has it all: it has ended as it should
    } else if (set_ != HandlerSet::None) {
        // Running, connecting, or still waiting for the client to connect:
        // nothing of it is to be sent or written any more.
        client_.TransferResult = kCutShortByClient;
        client_.AbortingTransfer = true;
        Finish(0);
        cut = true;
    }
    Reset();
    client_.PassiveMode = false;
    ++generation_;
    return cut;
}

void DataConnection::Reset() {
    if (set_ != HandlerSet::None && (started_ || connecting_ || client_.PassiveWaiting))
        Finish(ECONNABORTED);
    CloseSocket();
    connecting_ = false;
    if (listener_) {
        listener_->Close();
        delete listener_;
        listener_ = nullptr;
    }
    client_.PassiveAccepted = false;
    client_.PassiveWaiting = false;
}

void DataConnection::CloseFile(bool upload, bool connectionOpened) {
    // An upload that brought no bytes still leaves the (empty) file it named.
    if (upload && connectionOpened && !client_.AbortingTransfer && fileFd_ < 0 && IsUploadKind(client_.CurCmdKind)) {
        try {
            OpenUploadTarget();
        } catch (const std::exception& e) {
            client_.TransferResult = e.what();
            client_.AbortingTransfer = true;
        }
    }
    if (!upload) {
        struct stat st {};
        sentFileSize_ = fileFd_ >= 0 && ::fstat(fileFd_, &st) == 0 ? int64_t(st.st_size) : 0;
    }
    if (fileFd_ >= 0) {
        // A restarted upload leaves no stale tail of the old file behind.
        if (upload) {
            const off_t end = ::lseek(fileFd_, 0, SEEK_CUR);
            if (end >= 0 && ::ftruncate(fileFd_, end) != 0 && !client_.AbortingTransfer) {
                client_.TransferResult = ErrorText(errno);
                client_.AbortingTransfer = true;
            }
        }
        ::close(fileFd_);
        fileFd_ = -1;
    }
    client_.HasOpenedFile = false;
}

void DataConnection::Finish(int error) {
    if (finishing_)
        return;
    finishing_ = true;
    resumeTimer_->stop();
    idleTimer_->stop();
    clientWait_->stop();
    StopDelivering();
    pendingEnd_.reset();
    CloseSocket();
    connecting_ = false;

    const HandlerSet set = set_;
    client_.DataConnected = false;
    client_.PassiveWaiting = false;
    client_.PassiveAccepted = false;
    client_.RestartOffset = 0;
    client_.ActiveDataPort = server_.DefaultDataPort();
    CloseFile(set == HandlerSet::Upload, started_);
    buffer_.reset();
    client_.ListingText.clear();
    client_.ListingStream.reset();
    client_.HasListing = false;
    listingSent_ = 0;
    listingChunk_.clear();
    listingChunk_.shrink_to_fit();
    chunkSent_ = 0;
    set_ = HandlerSet::None;
    started_ = false;
    paused_ = false;

    // A reason that names a path of the server is not shown to the client.
    if (client_.TransferResult.find_first_of("/\\") != std::string::npos)
        client_.TransferResult = "Request returned error.";
    const std::string refusal = std::exchange(refusalReply_, std::string());
    const bool openFailed = std::exchange(openFailed_, false);
    if (set == HandlerSet::Upload)
        ReplyUploadClosed(error, refusal, openFailed);
    else if (set == HandlerSet::Download)
        ReplyDownloadClosed(error, refusal, openFailed);
    // What the command opened is let go with the transfer.
    checkedFile_.Reset();
    uploadTarget_ = TreePlace();
    finishing_ = false;
    client_.TransferEnded();
}

void DataConnection::ReplyUploadClosed(int error, const std::string& refusal, bool openFailed) {
    try {
        if (server_.OnStorSessionClosed)
            server_.OnStorSessionClosed(server_, client_, this, error);
    } catch (...) {
        // The closing reply is sent all the same.
    }
    std::string answer;
    if (client_.AbortingTransfer && !refusal.empty())
        answer = refusal;
    else if (openFailed && !client_.AbortingTransfer)
        answer = kCannotOpenData;
    else if (client_.AbortingTransfer)
        answer = "426 Connection closed; " + client_.TransferResult + ".";
    else if (error == 0)
        answer = "226 File received ok";
    else
        answer = "426 Connection closed; transfer aborted. Error #" + std::to_string(error);
    server_.SendAnswer(client_, answer);
    client_.FlushReplies();
}

void DataConnection::ReplyDownloadClosed(int error, const std::string& refusal, bool openFailed) {
    // A download that did not end whole was aborted, whatever ended it.
    const std::string cannot = std::string("426 Cannot ") + downloadWord_ + ". ";
    std::string answer;
    if (client_.AbortingTransfer && !refusal.empty())
        answer = refusal;
    else if (openFailed && !client_.AbortingTransfer)
        answer = kCannotOpenData;
    else if (client_.AbortingTransfer)
        answer = cannot + client_.TransferResult;
    else if (error != 0)
        answer = cannot + "Error #" + std::to_string(error);
    else
        answer = "226 File sent ok";
    server_.SendAnswer(client_, answer);
    client_.FlushReplies();
    try {
        if (server_.OnRetrSessionClosed)
            server_.OnRetrSessionClosed(server_, client_, this, error);
    } catch (...) {
        // The session goes on.
    }
    client_.BuildingDirectory = false;
}

}  // namespace parvex
