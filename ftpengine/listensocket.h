// A listening TCP socket that hands over the descriptors it accepts.
//
// Accepting fails for the whole listener, not for one connection, when the
// process (or the system) has no descriptor or memory left. The listener then
// stops watching its socket, so the waiting connections stay in the kernel's
// queue instead of making the loop spin on a failing accept, and tries again
// from a timer, or at once when the owner knows that a descriptor was freed.
//
// The socket can also stop listening without being closed here: the system
// may take it down (an administrator's "ss -K", a network stack reset). It is
// then neither accepting nor worth polling; the listener stops watching it and
// tells its owner, who may listen again.
#pragma once

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <deque>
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
    // port. Ports that such listeners gave back are taken again first, a few
    // in turn: the closed connections gather on those few ports instead of
    // spreading over the whole range, whose free ports the machine's own
    // outgoing connections need (a connection cannot start from a port that
    // a listener has held while its closed connections wait there). Otherwise
    // a port is picked at random, and on a taken one the next is tried, at
    // most once each. Throws Exception when no port can be had.
    void ListenOnFreePort(const std::string& address, int backlog);
    void Close();
    // Whether Listen succeeded and Close has not been called since.
    bool IsListening() const { return fd_ >= 0; }
    // Whether the socket really listens now: false after Close, and when the
    // system has taken the socket down (it no longer accepts connections, or
    // polling it reports an error or a hang-up).
    bool StillListening() const;
    uint16_t Port() const { return port_; }

    // A descriptor has been freed: a paused listener tries again now.
    void ResumeAccepting();
    bool IsPaused() const { return paused_; }

    // Each accepted connection (non-blocking, close-on-exec) with its peer's
    // IPv4 address as accept() gave it ("" for any other kind); the receiver
    // owns the descriptor.
    std::function<void(int fd, const std::string& peerAddr)> OnAccepted;
    // Accepting failed for the listener (errno value); it is paused and will
    // try again. Reported once until a connection is accepted again.
    std::function<void(int error)> OnAcceptError;
    // The socket was found taken down while accepting; it is watched no more.
    std::function<void()> OnListenerLost;

private:
    void Watch(int fd);
    void AcceptReady();
    void Pause(int error);
    void Lost();

    int fd_ = -1;
    uint16_t port_ = 0;
    bool freePort_ = false;  // opened by ListenOnFreePort: its port goes back to the ports taken again
    bool paused_ = false;
    bool failureReported_ = false;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* retry_ = nullptr;
};

// The system's range of ports for connections that name none
// (net.ipv4.ip_local_port_range), less the ports reserved for other services
// (net.ipv4.ip_local_reserved_ports).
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

private:
    static EphemeralPorts FromSystem();
    uint16_t ReservedUpTo(uint16_t port) const;
    // The port itself when it is not reserved, else the first after it.
    uint16_t FirstFreeFrom(uint16_t port) const;

    uint16_t low_;
    uint16_t high_;
    std::vector<std::pair<uint16_t, uint16_t>> reserved_;
    mutable std::mutex mutex_;
    mutable std::minstd_rand random_;
};

// The ports that passive listeners gave back, taken again in turn, oldest
// first, once enough are there that each carries the closed connections of
// few transfers (the system checks them all when the port is listened on
// again). A port is held once; beyond the most kept, ports are forgotten.
class PortRotation {
public:
    PortRotation(std::size_t turn, std::size_t most);
    // The one of the process, sized for the system's ephemeral range.
    static PortRotation& Get();

    void GiveBack(uint16_t port);
    // The oldest port given back; 0 while fewer than the turn are there.
    uint16_t Take();

private:
    const std::size_t turn_;
    const std::size_t most_;
    std::mutex mutex_;
    std::deque<uint16_t> ports_;
    std::vector<bool> held_;  // by port number
};

// The longest queue of connections waiting to be accepted that the system
// allows a listening socket (net.core.somaxconn), so that a burst of clients
// waits in the kernel instead of being turned away.
int LargestListenBacklog();

// Raises the process's soft limit of open descriptors to its hard limit, so
// that many sessions can be served; returns the soft limit now in force.
uint64_t RaiseOpenFileLimit();

}  // namespace parvex
