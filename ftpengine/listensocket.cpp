#include "ftpengine/listensocket.h"

#include "datamodel/helpers.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace parvex {

namespace {

// Connections taken per wake-up before the loop serves the sessions again;
// the rest wait in the kernel's queue for the next turn. In a burst the
// queue is emptied quickly, so that it seldom fills (a connection that finds
// it full waits a second for its own retry), yet a wake-up never holds the
// sessions longer than the time allowed.
constexpr int kAcceptsPerTurn = 4096;
constexpr auto kAcceptTimePerTurn = std::chrono::milliseconds(20);

// The address accept() reported: it stays known when the connection has been
// reset meanwhile, where getpeername() no longer tells it.
std::string AddressText(const sockaddr_in& peer, socklen_t length) {
    char text[INET_ADDRSTRLEN] = "";
    if (length < sizeof peer || peer.sin_family != AF_INET || !::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text))
        return {};
    return text;
}

// Errors that concern the one connection being accepted (it is gone), not
// the listener: the next one may be taken at once.
bool IsConnectionError(int error) {
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:  // refused by a firewall rule
        return true;
    default:
        return false;
    }
}

}  // namespace

int LargestListenBacklog() {
    int limit = 0;
    if (std::FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
        if (std::fscanf(f, "%d", &limit) != 1)
            limit = 0;
        std::fclose(f);
    }
    return limit > 0 ? limit : SOMAXCONN;
}

ListenSocket::ListenSocket(QObject* parent) : QObject(parent), retry_(new QTimer(this)) {
    retry_->setSingleShot(true);
    connect(retry_, &QTimer::timeout, this, &ListenSocket::ResumeAccepting);
}

ListenSocket::~ListenSocket() { Close(); }

void ListenSocket::Listen(const std::string& address, uint16_t port, int backlog) {
    Close();
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1)
        throw Exception("Invalid listening address '" + address + "'");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw Exception(std::strerror(errno));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, backlog) != 0) {
        const int error = errno;
        ::close(fd);
        throw Exception(std::strerror(error));
    }
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    fd_ = fd;
    port_ = ntohs(local.sin_port);
    paused_ = false;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    notifier_->setEnabled(true);
    connect(notifier_, &QSocketNotifier::activated, this, &ListenSocket::AcceptReady);
}

void ListenSocket::Close() {
    retry_->stop();
    delete notifier_;
    notifier_ = nullptr;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    port_ = 0;
    paused_ = false;
}

void ListenSocket::AcceptReady() {
    const auto until = std::chrono::steady_clock::now() + kAcceptTimePerTurn;
    for (int i = 0; i < kAcceptsPerTurn && fd_ >= 0 && !paused_; ++i) {
        if (i % 32 == 31 && std::chrono::steady_clock::now() > until)
            return;  // the rest on the next turn
        sockaddr_in peer {};
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            failureReported_ = false;
            if (OnAccepted)
                OnAccepted(fd, AddressText(peer, peerLength));
            else
                ::close(fd);
            continue;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return;
        if (IsConnectionError(error))
            continue;
        // A socket taken down from outside is always readable and never
        // accepts again: resting and retrying would go on for ever.
        if (!StillListening()) {
            Lost();
            return;
        }
        // No descriptor or memory left (or something worse): accepting again
        // now would fail the same way.
        Pause(error);
        return;
    }
}

bool ListenSocket::StillListening() const {
    if (fd_ < 0)
        return false;
    int accepting = 0;
    socklen_t length = sizeof accepting;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) != 0 || accepting == 0)
        return false;
    pollfd probe {fd_, POLLIN, 0};
    if (::poll(&probe, 1, 0) < 0)
        return errno == EINTR;
    return (probe.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

void ListenSocket::Lost() {
    retry_->stop();
    notifier_->setEnabled(false);
    paused_ = true;
    if (OnListenerLost)
        OnListenerLost();
}

void ListenSocket::Pause(int error) {
    paused_ = true;
    notifier_->setEnabled(false);
    retry_->start(kRetryMillis);
    if (OnAcceptError && !failureReported_) {
        failureReported_ = true;
        OnAcceptError(error);
    }
}

void ListenSocket::ResumeAccepting() {
    if (!paused_ || fd_ < 0 || !StillListening())
        return;
    paused_ = false;
    retry_->stop();
    notifier_->setEnabled(true);
    AcceptReady();
}

uint64_t RaiseOpenFileLimit() {
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace parvex
