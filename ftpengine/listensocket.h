// A listening TCP socket that hands over the descriptors it accepts.
//
// Accepting fails for the whole listener, not for one connection, when the
// process (or the system) has no descriptor or memory left. A listener told
// to refuse then (RefuseWhenOutOfDescriptors) keeps one descriptor in
// reserve: it gives it up to take each waiting connection, tells it that the
// server is full and closes it at once, so that no client waits unanswered in
// the queue and the loop does not spin on it. Otherwise, or when even that
// fails, the listener stops watching its socket, so the waiting connections
// stay in the kernel's queue instead of making the loop spin on a failing
// accept, and tries again from a timer, or at once when the owner knows that
// a descriptor was freed.
//
// The socket can also stop listening without being closed here: the system
// may take it down (an administrator's "ss -K", a network stack reset). It is
// then neither accepting nor worth polling; the listener stops watching it and
// tells its owner, who may listen again.
#pragma once

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace parvex {

class ListenSocket : public QObject {
    Q_OBJECT
public:
    // How long accepting rests after the process ran out of descriptors.
    static constexpr int kRetryMillis = 100;

    explicit ListenSocket(QObject* parent = nullptr);
    ~ListenSocket() override;

    // Listens on an IPv4 address ("0.0.0.0" for every interface) and port (0
    // lets the system choose). Throws Exception with the system's reason.
    void Listen(const std::string& address, uint16_t port, int backlog);
    // Listens on an IPv4 address and a port of the system's ephemeral range,
    // for connections that are taken once and then closed (passive data
    // connections). The socket may share its port with closed connections
    // that wait out their time (TIME_WAIT), and so may the connections it
    // accepts, so that their closing never blocks a later listener of that
    // port. The port is picked at random among the half of the range that
    // the system's outgoing connections try last (see EphemeralPorts): the
    // closed connections spread thinly over thousands of ports, so listening
    // on one stays as quick after hours of transfers as at the start, while
    // the other half stays free for the machine's own outgoing connections
    // (a connection cannot start from a port a listener has held while its
    // closed connections wait there). When a few random picks are taken,
    // each port of that half is tried once, then every port of the range:
    // a passive connection is refused only when no port can be had. Throws
    // Exception then.
    void ListenOnFreePort(const std::string& address, int backlog);
    void Close();
    // Whether Listen succeeded and Close has not been called since.
    bool IsListening() const { return fd_ >= 0; }
    // Whether the socket really listens now: false after Close, and when the
    // system has taken the socket down (it no longer accepts connections, or
    // polling it reports an error or a hang-up).
    bool StillListening() const;
    uint16_t Port() const { return port_; }

    // From now on a connection that finds the process out of descriptors is
    // taken with the descriptor kept in reserve, sent Reply (a whole line,
    // CR LF included) and closed.
    void RefuseWhenOutOfDescriptors(std::string reply);

    // The owner has freed a descriptor. A paused listener tries again now;
    // one that has been refusing connections gives its reserve back too,
    // until it takes the next connection, so that the process has room for
    // two descriptors at once again (a pipe takes two) as soon as one
    // session has ended.
    void DescriptorFreed();
    // Accepting goes on now, after a pause.
    void ResumeAccepting();
    bool IsPaused() const { return paused_; }

    // Each accepted connection (non-blocking, close-on-exec) with its peer's
    // IPv4 address as accept() gave it ("" for any other kind); the receiver
    // owns the descriptor.
    std::function<void(int fd, const std::string& peerAddr)> OnAccepted;
    // Accepting failed for the listener (errno value); it refuses the waiting
    // connections, or it is paused and will try again. Reported once until a
    // connection is accepted again.
    std::function<void(int error)> OnAcceptError;
    // The socket was found taken down while accepting; it is watched no more.
    std::function<void()> OnListenerLost;

private:
    void Watch(int fd);
    void AcceptReady();
    void Pause(int error);
    void ReportFailure(int error);
    void Lost();
    enum class Refusal { Done, QueueEmpty, Failed };
    Refusal RefuseOne();
    void KeepReserve();
    void ReleaseReserve();

    int fd_ = -1;
    uint16_t port_ = 0;
    bool paused_ = false;
    bool failureReported_ = false;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* retry_ = nullptr;
    std::string refusal_;  // empty: no refusing, the listener pauses
    int reserveFd_ = -1;
    bool refusing_ = false;  // a connection was refused since the last one was taken
};

// The system's range of ports for connections that name none
// (net.ipv4.ip_local_port_range), less the ports reserved for other services
// (net.ipv4.ip_local_reserved_ports).
//
// Outgoing connections (connect() without a bind) take their port from the
// ports of the parity of the range's low end first, and the system's own
// choice for a listener (bind to port 0) from the others. The passive ports
// are those others: listeners kept to them leave the outgoing connections'
// first choice alone, however many closed connections they leave behind.
class EphemeralPorts {
public:
    EphemeralPorts(uint16_t low, uint16_t high, std::vector<std::pair<uint16_t, uint16_t>> reserved);
    static const EphemeralPorts& Get();
    // "1000,2000-2010" -> {1000,1000},{2000,2010}; items that are no ports are skipped.
    static std::vector<std::pair<uint16_t, uint16_t>> ParsePortRanges(const std::string& text);

    // A port of the range that is not reserved, at random; 0 when there is none.
    uint16_t Pick() const;
    // The port of the range that is not reserved and follows the given one,
    // after the last coming back to the first; 0 when there is none.
    uint16_t Next(uint16_t port) const;
    // How many ports of the range are not reserved.
    std::size_t Count() const;

    // The same for the passive ports: a passive port at random, the passive
    // port that follows the given one (coming round after the last), and how
    // many there are.
    uint16_t PickPassive() const;
    uint16_t NextPassive(uint16_t port) const;
    std::size_t PassiveCount() const;

private:
    static EphemeralPorts FromSystem();
    uint16_t ReservedUpTo(uint16_t port) const;
    // The port itself when it is not reserved, else the first after it.
    uint16_t FirstFreeFrom(uint16_t port) const;
    // The same among the passive ports.
    uint16_t FirstPassiveFrom(uint16_t port) const;
    uint16_t After(uint16_t port) const { return port >= high_ || port < low_ ? low_ : static_cast<uint16_t>(port + 1); }
    unsigned PassiveParity() const { return (low_ + 1u) & 1u; }

    uint16_t low_;
    uint16_t high_;
    std::vector<std::pair<uint16_t, uint16_t>> reserved_;
    mutable std::mutex mutex_;
    mutable std::minstd_rand random_;
};

// The longest queue of connections waiting to be accepted that the system
// allows a listening socket (net.core.somaxconn), so that a burst of clients
// waits in the kernel instead of being turned away.
int LargestListenBacklog();

// Raises the process's soft limit of open descriptors to its hard limit, so
// that many sessions can be served; returns the soft limit now in force.
uint64_t RaiseOpenFileLimit();

}  // namespace parvex
