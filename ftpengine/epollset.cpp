/*
 * Keeps one epoll descriptor that the owner's event loop watches through a single read notifier.
 * Watch and Forget add and drop sockets, the Ready callback runs when the descriptor turns
 * readable, and Take collects what is there without blocking.
 */
#include "ftpengine/epollset.h"

#include <QSocketNotifier>

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace parvex {

EpollSet::EpollSet(QObject* owner, std::function<void()> ready) : fd_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (fd_ < 0)
        return;
    // The epoll descriptor is readable while a watched socket has news.
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, owner);
    QObject::connect(notifier_, &QSocketNotifier::activated, owner, [ready = std::move(ready)] { ready(); });
}

EpollSet::~EpollSet() {
    delete notifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

bool EpollSet::Watch(int socket, uint32_t events) {
    if (fd_ < 0 || socket < 0)
        return false;
    epoll_event event {};
    event.events = events;
    event.data.fd = socket;
    // ADD fails with EEXIST for a socket already in the set, and MOD then replaces its events.
    return ::epoll_ctl(fd_, EPOLL_CTL_ADD, socket, &event) == 0 ||
           (errno == EEXIST && ::epoll_ctl(fd_, EPOLL_CTL_MOD, socket, &event) == 0);
}

void EpollSet::Forget(int socket) {
    if (fd_ >= 0)
        ::epoll_ctl(fd_, EPOLL_CTL_DEL, socket, nullptr);
}

int EpollSet::Take(epoll_event* events, int room) {
    if (fd_ < 0)
        return 0;
    const int count = ::epoll_wait(fd_, events, room, 0);
    // A timeout of 0 returns at once; an error (-1) counts as no events.
    return count > 0 ? count : 0;
}

}  // namespace parvex
