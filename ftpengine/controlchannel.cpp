#include "ftpengine/controlchannel.h"

#include "ftpengine/hangupwatch.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace parvex {

namespace {

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// What the client sent and nobody will read is taken out before the socket
// is closed: closing over unread bytes resets the connection, and a client
// may then lose the last replies before it has read them. What it sends
// after the close is its own affair.
void DrainInput(int fd) {
    char scrap[4096];
    for (int i = 0; i < 16; ++i) {
        const ssize_t n = ::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
        if (n <= 0 && !(n < 0 && errno == EINTR))
            return;
    }
}

// Sent bytes are dropped from the front of the queue once this many have gone.
constexpr std::size_t kCompactAfter = 64 * 1024;

}  // namespace

ControlChannel::ControlChannel(int fd, std::string peerAddr, QObject* parent)
    : QObject(parent), fd_(fd), peerAddr_(std::move(peerAddr)) {}

ControlChannel::~ControlChannel() {
    StopWatchingHangUp();
    delete readNotifier_;
    delete writeNotifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

std::string ControlChannel::LocalAddress() const {
    sockaddr_in local {};
    socklen_t length = sizeof local;
    char text[INET_ADDRSTRLEN] = "";
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET || !::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
        return "0.0.0.0";
    return text;
}

std::size_t ControlChannel::Read(char* buffer, std::size_t size) {
    if (fd_ < 0 || inputEnded_)
        return 0;
    ssize_t n;
    do
        n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n > 0)
        return static_cast<std::size_t>(n);
    if (n == 0) {
        inputEnded_ = true;  // the replies still go out
        if (readNotifier_)
            readNotifier_->setEnabled(false);
    } else if (!WouldBlock(errno)) {
        Close();  // reset by the client: nothing can be sent any more
    }
    return 0;
}

void ControlChannel::WaitForInput() {
    if (fd_ < 0 || inputEnded_)
        return;
    StopWatchingHangUp();
    if (!readNotifier_) {
        readNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(readNotifier_, &QSocketNotifier::activated, this, [this] {
            // Watched again only when the reader wants more: a session that
            // holds its commands leaves the input in the socket.
            readNotifier_->setEnabled(false);
            if (OnReadable)
                OnReadable();
        });
    }
    readNotifier_->setEnabled(true);
}

void ControlChannel::WatchForHangUp() {
    if (fd_ < 0 || inputEnded_ || hangUpWatched_)
        return;
    if (readNotifier_)
        readNotifier_->setEnabled(false);
    hangUpWatched_ = true;
    // Once the client's end has been seen, only a reset is left to tell.
    const bool resetOnly = endSeen_;
    HangUpWatch::Instance().Watch(fd_, resetOnly, [channel = QPointer<ControlChannel>(this)](HangUpWatch::HangUp how) {
        if (!channel)
            return;
        channel->hangUpWatched_ = false;
        if (how == HangUpWatch::HangUp::Reset) {
            channel->Close();  // nothing can be sent any more
            return;
        }
        channel->endSeen_ = true;
        if (channel->OnInputEndSeen)
            channel->OnInputEndSeen();
    });
}

void ControlChannel::StopWatchingHangUp() {
    if (std::exchange(hangUpWatched_, false))
        HangUpWatch::Instance().Forget(fd_);
}

void ControlChannel::Write(std::string_view bytes) {
    if (fd_ < 0 || bytes.empty())
        return;
    if (BytesToWrite() == 0) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && !WouldBlock(errno) && errno != EINTR) {
            Close();
            return;
        }
        if (n > 0)
            bytes.remove_prefix(static_cast<std::size_t>(n));
        if (bytes.empty())
            return;
    }
    // The client reads slower than the replies come: the rest waits here.
    out_.append(bytes);
    if (!writeNotifier_) {
        writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
        connect(writeNotifier_, &QSocketNotifier::activated, this, &ControlChannel::SendQueued);
    }
    writeNotifier_->setEnabled(true);
}

void ControlChannel::SendQueued() {
    while (BytesToWrite() > 0) {
        const ssize_t n = ::send(fd_, out_.data() + outSent_, BytesToWrite(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (WouldBlock(errno) || errno == EINTR))
            break;
        if (n <= 0) {
            Close();
            return;
        }
        outSent_ += static_cast<std::size_t>(n);
    }
    if (BytesToWrite() > 0) {
        if (outSent_ >= kCompactAfter) {
            out_.erase(0, outSent_);
            outSent_ = 0;
        }
        return;  // the notifier says when the client has read more
    }
    std::string().swap(out_);
    outSent_ = 0;
    writeNotifier_->setEnabled(false);
    if (closeWhenSent_) {
        Close();
        return;
    }
    if (OnAllSent)
        OnAllSent();
}

void ControlChannel::CloseWhenSent() {
    if (fd_ < 0)
        return;
    closeWhenSent_ = true;
    if (BytesToWrite() == 0)
        Close();
}

void ControlChannel::Abort() {
    std::string().swap(out_);
    outSent_ = 0;
    Close();
}

void ControlChannel::Close() {
    if (fd_ < 0)
        return;
    StopWatchingHangUp();
    delete readNotifier_;
    delete writeNotifier_;
    readNotifier_ = writeNotifier_ = nullptr;
    if (closeWhenSent_ && !inputEnded_)
        DrainInput(fd_);
    ::close(fd_);
    fd_ = -1;
    // Told on a later turn: the session is never freed inside its own calls.
    QTimer::singleShot(0, this, [this] {
        if (OnClosed)
            OnClosed();
    });
}

}  // namespace parvex
