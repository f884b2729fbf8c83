#include "ftpengine/listensocket.h"

#include "datamodel/helpers.h"
#include "ftpengine/ownports.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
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

// The process or the system has no descriptor left for a new connection.
bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// Random picks of a passive port before the passive ports are walked in turn.
constexpr int kPassivePicks = 8;

// How many ports of [First, Last] have the parity.
std::size_t PortsOfParity(unsigned first, unsigned last, unsigned parity) {
    if ((first & 1u) != parity)
        ++first;
    return first > last ? 0 : (last - first) / 2 + 1;
}

sockaddr_in ListeningAddress(const std::string& address, uint16_t port) {
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1)
        throw Exception("Invalid listening address '" + address + "'");
    return local;
}

int NewSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw Exception(std::strerror(errno));
    return fd;
}

// 0, or the errno value of the failed step.
int BindAndListen(int fd, const sockaddr_in& local, int backlog) {
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return errno;
    if (::listen(fd, backlog) != 0)
        return errno;
    return 0;
}

// Listens on the port with the socket (made first when Fd is -1), which
// shares the port with closed connections, as its accepted connections will
// once closed; 0, or the errno value of the failed step. A socket whose bind
// failed serves the next try; one whose listen failed is bound for good, so
// it is closed and the next try makes a new one.
int ListenSharingPort(int& fd, sockaddr_in local, uint16_t port, int backlog) {
    if (fd < 0) {
        fd = NewSocket();
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    local.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return errno;
    if (::listen(fd, backlog) != 0) {
        const int error = errno;
        ::close(fd);
        fd = -1;
        return error;
    }
    return 0;
}

}  // namespace

EphemeralPorts::EphemeralPorts(uint16_t low, uint16_t high, std::vector<std::pair<uint16_t, uint16_t>> reserved)
    : low_(low), high_(high), reserved_(std::move(reserved)), random_(std::random_device {}()) {}

const EphemeralPorts& EphemeralPorts::Get() {
    static const EphemeralPorts system = FromSystem();
    return system;
}

EphemeralPorts EphemeralPorts::FromSystem() {
    unsigned low = 0;
    unsigned high = 0;
    if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "re")) {
        if (std::fscanf(f, "%u %u", &low, &high) != 2)
            low = high = 0;
        std::fclose(f);
    }
    if (low == 0 || high < low || high > 65535)
        return EphemeralPorts(0, 0, {});
    std::string reserved;
    if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_reserved_ports", "re")) {
        char buf[4096];
        if (std::fgets(buf, sizeof buf, f))
            reserved = buf;
        std::fclose(f);
    }
    return EphemeralPorts(static_cast<uint16_t>(low), static_cast<uint16_t>(high), ParsePortRanges(reserved));
}

std::vector<std::pair<uint16_t, uint16_t>> EphemeralPorts::ParsePortRanges(const std::string& text) {
    std::vector<std::pair<uint16_t, uint16_t>> ranges;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos)
            end = text.size();
        unsigned first = 0;
        unsigned last = 0;
        const std::string item = text.substr(at, end - at);
        const int read = std::sscanf(item.c_str(), "%u-%u", &first, &last);
        if (read == 1)
            last = first;
        if (read >= 1 && first <= last && last <= 65535)
            ranges.emplace_back(static_cast<uint16_t>(first), static_cast<uint16_t>(last));
        at = end + 1;
    }
    return ranges;
}

// The last port of the reserved range that holds the port, or 0.
uint16_t EphemeralPorts::ReservedUpTo(uint16_t port) const {
    for (const auto& [first, last] : reserved_)
        if (port >= first && port <= last)
            return last;
    return 0;
}

uint16_t EphemeralPorts::FirstFreeFrom(uint16_t port) const {
    for (std::size_t step = 0; step <= reserved_.size(); ++step) {
        const uint16_t last = ReservedUpTo(port);
        if (last == 0)
            return port;
        port = last >= high_ ? low_ : static_cast<uint16_t>(last + 1);
    }
    return 0;
}

uint16_t EphemeralPorts::Pick() const {
    if (low_ == 0)
        return 0;
    uint16_t port = 0;
    {
        std::uniform_int_distribution<unsigned> any(low_, high_);
        const std::scoped_lock lock(mutex_);
        port = static_cast<uint16_t>(any(random_));
    }
    // A reserved port is passed over for the first free one after it.
    return FirstFreeFrom(port);
}

uint16_t EphemeralPorts::Next(uint16_t port) const {
    if (low_ == 0)
        return 0;
    return FirstFreeFrom(After(port));
}

uint16_t EphemeralPorts::FirstPassiveFrom(uint16_t port) const {
    // Each round either ends on a passive port, steps over a port of the
    // other parity, or leaves a reserved range behind: twice round the
    // reserved ranges and the range's ends at most.
    for (std::size_t step = 0; step <= 2 * reserved_.size() + 4; ++step) {
        port = FirstFreeFrom(port);
        if (port == 0)
            return 0;
        if ((port & 1u) == PassiveParity())
            return port;
        port = After(port);
    }
    return 0;
}

uint16_t EphemeralPorts::PickPassive() const {
    if (low_ == 0)
        return 0;
    return FirstPassiveFrom(Pick());
}

uint16_t EphemeralPorts::NextPassive(uint16_t port) const {
    if (low_ == 0)
        return 0;
    return FirstPassiveFrom(After(port));
}

std::size_t EphemeralPorts::PassiveCount() const {
    if (low_ == 0)
        return 0;
    std::size_t count = PortsOfParity(low_, high_, PassiveParity());
    for (const auto& [first, last] : reserved_) {
        const unsigned from = std::max<unsigned>(first, low_);
        const unsigned to = std::min<unsigned>(last, high_);
        if (from <= to)
            count -= PortsOfParity(from, to, PassiveParity());
    }
    return count;
}

std::size_t EphemeralPorts::Count() const {
    if (low_ == 0)
        return 0;
    std::size_t count = std::size_t(high_) - low_ + 1;
    for (const auto& [first, last] : reserved_) {
        const unsigned from = std::max<unsigned>(first, low_);
        const unsigned to = std::min<unsigned>(last, high_);
        if (from <= to)
            count -= to - from + 1;
    }
    return count;
}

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
    sockaddr_in local = ListeningAddress(address, port);
    const int fd = NewSocket();
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (const int error = BindAndListen(fd, local, backlog)) {
        ::close(fd);
        throw Exception(std::strerror(error));
    }
    Watch(fd);
}

void ListenSocket::ListenOnFreePort(const std::string& address, int backlog) {
    Close();
    const sockaddr_in local = ListeningAddress(address, 0);
    const EphemeralPorts& ports = EphemeralPorts::Get();
    int fd = -1;
    int error = EADDRINUSE;
    if (ports.Count() == 0) {
        error = ListenSharingPort(fd, local, 0, backlog);  // no range known: the system picks
    } else {
        for (int pick = 0; pick < kPassivePicks && error == EADDRINUSE && ports.PassiveCount() > 0; ++pick)
            error = ListenSharingPort(fd, local, ports.PickPassive(), backlog);
        // Taken ports are passed by, each port tried once: the passive ones
        // first, then the whole range.
        uint16_t port = ports.PickPassive();
        for (std::size_t left = ports.PassiveCount(); left > 0 && error == EADDRINUSE; --left) {
            error = ListenSharingPort(fd, local, port, backlog);
            port = ports.NextPassive(port);
        }
        port = ports.Pick();
        for (std::size_t left = ports.Count(); left > 0 && error == EADDRINUSE; --left) {
            error = ListenSharingPort(fd, local, port, backlog);
            port = ports.Next(port);
        }
    }
    if (error != 0) {
        if (fd >= 0)
            ::close(fd);
        throw Exception(std::strerror(error));
    }
    Watch(fd);
}

void ListenSocket::RefuseWhenOutOfDescriptors(std::string reply) {
    refusal_ = std::move(reply);
    KeepReserve();
}

// The descriptor held back for refusals while the socket listens; none when
// the process has no descriptor left now, in which case a later accept tries
// again.
void ListenSocket::KeepReserve() {
    if (reserveFd_ < 0 && fd_ >= 0 && !refusal_.empty())
        reserveFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void ListenSocket::ReleaseReserve() {
    if (reserveFd_ >= 0)
        ::close(reserveFd_);
    reserveFd_ = -1;
}

// Takes the oldest waiting connection with the reserved descriptor, tells it
// that the server is full and closes it, then reserves a descriptor again
// (the one just freed).
ListenSocket::Refusal ListenSocket::RefuseOne() {
    if (reserveFd_ < 0)
        return Refusal::Failed;
    ReleaseReserve();
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    const int error = errno;
    if (fd >= 0) {
        // A fresh connection takes a short line whole; a client that has
        // gone meanwhile takes nothing, which is its own affair.
        (void)::send(fd, refusal_.data(), refusal_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        refusing_ = true;
    }
    KeepReserve();
    if (fd >= 0)
        return Refusal::Done;
    if (error == EAGAIN || error == EWOULDBLOCK)
        return Refusal::QueueEmpty;
    return IsConnectionError(error) ? Refusal::Done : Refusal::Failed;
}

void ListenSocket::Watch(int fd) {
    sockaddr_in local {};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    fd_ = fd;
    port_ = ntohs(local.sin_port);
    NoteOwnListener(this, fd_);
    paused_ = false;
    KeepReserve();
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    notifier_->setEnabled(true);
    connect(notifier_, &QSocketNotifier::activated, this, &ListenSocket::AcceptReady);
}

void ListenSocket::Close() {
    retry_->stop();
    delete notifier_;
    notifier_ = nullptr;
    if (fd_ >= 0) {
        ForgetOwnListener(this);
        ::close(fd_);
    }
    ReleaseReserve();
    fd_ = -1;
    port_ = 0;
    paused_ = false;
}

void ListenSocket::AcceptReady() {
    const auto until = std::chrono::steady_clock::now() + kAcceptTimePerTurn;
    KeepReserve();  // before any connection takes the descriptor
    for (int i = 0; i < kAcceptsPerTurn && fd_ >= 0 && !paused_; ++i) {
        if (i % 32 == 31 && std::chrono::steady_clock::now() > until)
            return;  // the rest on the next turn
        sockaddr_in peer {};
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            failureReported_ = false;
            refusing_ = false;
            // The new session's first steps may need a descriptor of their
            // own (its checks read files): the reserve is lent to them and
            // taken back after, so that a session accepted with the last
            // free descriptor is not refused by its own checks.
            ReleaseReserve();
            if (OnAccepted)
                OnAccepted(fd, AddressText(peer, peerLength));
            else
                ::close(fd);
            KeepReserve();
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
        if (OutOfDescriptors(error)) {
            const Refusal refusal = RefuseOne();
            if (refusal != Refusal::Failed) {
                ReportFailure(error);
                if (refusal == Refusal::QueueEmpty)
                    return;
                continue;
            }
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
    ReportFailure(error);
}

void ListenSocket::ReportFailure(int error) {
    if (OnAcceptError && !failureReported_) {
        failureReported_ = true;
        OnAcceptError(error);
    }
}

void ListenSocket::DescriptorFreed() {
    if (refusing_)
        ReleaseReserve();
    if (paused_)
        QTimer::singleShot(0, this, &ListenSocket::ResumeAccepting);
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
