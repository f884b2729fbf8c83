// Sockets watched through one epoll descriptor, which the event loop watches
// in turn: one notifier for any number of sockets. Where the system gives no
// epoll descriptor, nothing is watched (Valid() is false).
#pragma once

#include <cstdint>
#include <functional>

#include <sys/epoll.h>

class QObject;
class QSocketNotifier;

namespace parvex {

class EpollSet {
public:
    // Ready is called on a turn of Owner's loop while some socket has news.
    EpollSet(QObject* owner, std::function<void()> ready);
    ~EpollSet();
    EpollSet(const EpollSet&) = delete;
    EpollSet& operator=(const EpollSet&) = delete;

    bool Valid() const { return fd_ >= 0; }
    // Watches the socket for Events (epoll's), or changes them when it is
    // watched already; false when the system refuses.
    bool Watch(int socket, uint32_t events);
    // Stops watching the socket (before it is closed).
    void Forget(int socket);
    // Up to Room events that are there now, without waiting; their count.
    int Take(epoll_event* events, int room);

private:
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace parvex
