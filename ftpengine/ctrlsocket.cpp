#include "ftpengine/ftpserver.h"

#include "ftpengine/controlchannel.h"
#include "ftpengine/dataconnection.h"
#include "ftpengine/heaptrim.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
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
void SetControlOptions(int fd) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Replies gathered in one turn are handed to the system whenever this many
// are waiting.
constexpr std::size_t kCommandReadSize = 4096;

// Received bytes are taken from the socket this many at a time (on the
// stack: an idle session holds no buffer).
constexpr std::size_t kReadChunk = 16 * 1024;

// Replies queued for a client that does not read them; past this, no further
// command is read until the client has taken them, so a client that sends
// commands without reading the replies is held back by TCP too.
constexpr std::size_t kMaxQueuedReplies = 64 * 1024;

// The keyword of a received line; none for a line too long to be served.
std::string KeywordOf(const LineView& line) {
    return line.tooLong ? std::string() : ParseCommandLine(StripTelnet(line.text)).keyword;
}

// The commands served while a transfer is under way: ABOR, which ends it,
// and STAT, which asks about it. QUIT waits like the others (RFC 959): the
// transfer finishes, its closing reply goes out, then the 221.
bool ServedDuringTransfer(const LineView& line) {
    const std::string keyword = KeywordOf(line);
    return keyword == "STAT" || IsAbortKeyword(keyword);
}

}  // namespace

TFtpCtrlSocket::TFtpCtrlSocket() { HeapTrim::SessionStarted(); }

TFtpCtrlSocket::~TFtpCtrlSocket() {
    // However the session ends, the server's list never keeps a freed client.
    if (server_)
        std::erase(server_->clients_, this);
    HeapTrim::SessionEnded();
}

void TFtpCtrlSocket::Attach(TFtpServer* server, ControlChannel* socket) {
    server_ = server;
    socket_ = socket;
    if (!socket_)
        return;
    socket_->setParent(this);
    PeerAddr = socket_->PeerAddress();
    SetControlOptions(socket_->Descriptor());
    socket_->OnReadable = [this] {
        if (!turnQueued_)  // else the lines waiting are served first, in that turn
            ReadCommands();
    };
    socket_->OnAllSent = [this] {
        if (std::exchange(waitingForClientToRead_, false))
            ReadCommands();
    };
    socket_->OnClosed = [this] { ConnectionClosed(); };
    socket_->OnInputEndSeen = [this] { InputEndSeen(); };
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
    QueueAnswer(answer);
    // The replies to the lines served in one turn leave together at its end.
    if (!reading_ || replies_.size() >= kCommandReadSize)
        FlushReplies();
}

void TFtpCtrlSocket::QueueAnswer(std::string_view answer) {
    if (!IsConnected())
        return;
    replies_ += SafeReplyText(answer);
    replies_ += "\r\n";
}

void TFtpCtrlSocket::SetDirectory(std::string_view value) {
    if (value == Directory)
        return;
    Directory = std::string(value);
    if (Directory.empty() || Directory.back() != '/')
        Directory += '/';
}

std::string TFtpCtrlSocket::MapClientPath(std::string_view name, PathUse) {
    return BuildFilePath(Tree(), HomeDir, Directory, name);
}

void TFtpCtrlSocket::ChangeDirectory(std::string_view name) {
    SetDirectory(BuildFilePath(Tree(), HomeDir, Directory, name));
}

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
    if (ownTreeHome_ != HomeDir || ownTree_.RealRoots().empty()) {
        const std::string home = SetTrailingSlash(HomeDir, false);
        ownTree_ = TreeAccess::Shared({{home.empty() ? std::string("/") : home, 0}});
        ownTreeHome_ = HomeDir;
    }
    return ownTree_;
}

void TFtpCtrlSocket::OpenTree() {
    ownTreeHome_.clear();
    ownTree_ = TreeAccess();
    Tree();
}

bool TFtpCtrlSocket::PlaceOf(const std::string& realPath, LinkWalk links, TreePlace& place) {
    return Tree().Reach(realPath, links, place);
}

bool TFtpCtrlSocket::LookThrough(const std::string& realPath, struct stat& st) { return Tree().Stat(realPath, st); }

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
    socket_->CloseWhenSent();
}

void TFtpCtrlSocket::Abort() {
    EndCommands();
    std::string().swap(replies_);
    if (socket_)
        socket_->Abort();
}

bool TFtpCtrlSocket::IsConnected() const { return socket_ && socket_->IsOpen(); }

// The connection has closed (a reset, a reply the system refused): not a
// session that never had one, whose lines are fed to it directly.
bool TFtpCtrlSocket::ConnectionGone() const { return disconnected_ || (socket_ && !socket_->IsOpen()); }

std::string TFtpCtrlSocket::LocalAddr() const {
    return socket_ ? socket_->LocalAddress() : std::string("0.0.0.0");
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
    if (socket_ && socket_->Descriptor() >= 0)
        ::shutdown(socket_->Descriptor(), SHUT_RD);
}

// Serves complete lines one by one, at most kCommandsPerTurn of them or as
// many as kTurnMicros allows, reading more from the socket only when none is
// left, so a held session, or one with lines waiting for its next turn,
// leaves further input in the socket.
void TFtpCtrlSocket::ReadCommands() {
    if (reading_) {
        turnMissed_ = true;  // a handler's own event loop turn must not re-enter the dispatch
        return;
    }
    if (!server_)
        return;
    reading_ = true;
    QPointer<TFtpCtrlSocket> guard(this);
    const auto turnEnds = std::chrono::steady_clock::now() + std::chrono::microseconds(kTurnMicros);
    int served = 0;
    bool wantInput = false;
    while (guard && holds_ == 0 && !inputClosed_) {
        if (ConnectionGone()) {
            // Nobody reads the replies any more: what the client sent and
            // the session still holds is dropped, not served (a flood it
            // left behind would otherwise keep the session for as long as
            // its lines take).
            lines_.Clear();
            break;
        }
        if (IsConnected() && socket_->BytesToWrite() > kMaxQueuedReplies) {
            waitingForClientToRead_ = true;  // resumed once the client has read them
            break;
        }
        if (!lines_.HasLine()) {
            if (!ReadChunk()) {
                wantInput = true;
                break;
            }
            continue;
        }
        if (WaitsForTransfer(lines_.FrontLine())) {
            // What the client sends behind it is read ahead, as far as the
            // session holds input (CommandLineAssembler::kMaxHeld): an ABOR
            // among it ends the transfer now (as its urgent signal would);
            // then the lines go on in order.
            while (!AbortReceived() && lines_.Room() > 0 && ReadChunk()) {
            }
            if (AbortReceived()) {
                data_->AbortByClient();
                if (!TransferPending())
                    continue;
            }
            waitingForTransfer_ = true;  // resumed by the transfer's closing reply
            wantInput = lines_.Room() > 0;
            // Full: the rest stays in the socket, but a client that closes
            // or resets is noticed at once all the same.
            if (!wantInput && socket_)
                socket_->WatchForHangUp();
            break;
        }
        if (served == kCommandsPerTurn || (served > 0 && std::chrono::steady_clock::now() >= turnEnds)) {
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
    if (wantInput && socket_ && !inputClosed_)
        socket_->WaitForInput();
    else if (holds_ > 0 && socket_ && !inputClosed_)
        socket_->WatchForHangUp();  // a client that goes while its command is held is noticed at once
    if (std::exchange(turnMissed_, false))
        QueueTurn();
    else if (!turnQueued_)
        EndWhenDone();
}

void TFtpCtrlSocket::EndWhenDone() {
    if (!server_)
        return;
    if (disconnected_) {
        server_->ClientClosed(this);  // nothing the client sent is left to serve
        return;
    }
    const bool inputEnded = socket_ && socket_->InputEnded() && !inputClosed_;
    const bool answeredAll = inputEnded && !lines_.HasLine() && holds_ == 0 && !TransferPending();
    if (answeredAll)
        CloseWhenAllSent();
    else if (inputEnded && data_)
        data_->ExpectClientWithin(WaitAfterInputEnd());
}

// A transfer still waiting for its passive connection when the client has
// ended its input is waited for only when the client's last word was QUIT:
// a script that says all it has to say, closes its side and reads the
// replies connects at once. A client that closes without QUIT has gone (a
// segmented downloader dropping a piece it no longer needs, a client that
// flooded the session and left): its transfer ends now, and with it its
// passive port and file, and its session once the lines it sent are served.
int TFtpCtrlSocket::WaitAfterInputEnd() const {
    const bool quit = lines_.AnyLine([](const LineView& line) { return KeywordOf(line) == "QUIT"; });
    return quit ? server_->DataWaitAfterInputEndMs : 0;
}

bool TFtpCtrlSocket::TransferPending() const { return data_ && data_->TransferPending(); }

bool TFtpCtrlSocket::WaitsForTransfer(const LineView& line) const {
    return TransferPending() && !ServedDuringTransfer(line);
}

bool TFtpCtrlSocket::AbortReceived() const {
    return lines_.AnyLine([](const LineView& line) { return IsAbortKeyword(KeywordOf(line)); });
}

// The client has closed its side while the session held all of its input
// that it may (the rest is still unread in the socket).
void TFtpCtrlSocket::InputEndSeen() {
    if (data_)
        data_->ExpectClientWithin(WaitAfterInputEnd());
    if (holds_ > 0) {
        // A reset from here on still ends the session at once.
        if (socket_)
            socket_->WatchForHangUp();
        emit ClientInputEnded();
    }
}

void TFtpCtrlSocket::TransferEnded() {
    const bool inputEnded = socket_ && socket_->InputEnded();
    if (std::exchange(waitingForTransfer_, false) || inputEnded)
        QueueTurn();
}

bool TFtpCtrlSocket::ReadChunk() {
    const std::size_t room = std::min(kReadChunk, lines_.Room());
    if (!socket_ || room == 0)
        return false;
    char buffer[kReadChunk];
    const std::size_t got = socket_->Read(buffer, room);
    if (got == 0)
        return false;
    lines_.Feed(std::string_view(buffer, got));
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

// Replies go straight to the system when nothing waits before them; what the
// system does not take now waits in the channel until the client reads.
void TFtpCtrlSocket::FlushReplies() {
    if (!replies_.empty() && IsConnected())
        socket_->Write(replies_);
    std::string().swap(replies_);
}

}  // namespace parvex
