#include "ftpengine/hangupwatch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include <sys/epoll.h>
#include <unistd.h>

namespace parvex {

HangUpWatch& HangUpWatch::Instance() {
    // Made when first needed, gone with the application.
    static QPointer<HangUpWatch> watch;
    if (!watch)
        watch = new HangUpWatch(QCoreApplication::instance());
    return *watch;
}

HangUpWatch::HangUpWatch(QObject* parent) : QObject(parent), epollFd_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (epollFd_ < 0)
        return;
    // The epoll descriptor is readable while a watched socket has hung up.
    notifier_ = new QSocketNotifier(epollFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &HangUpWatch::Report);
}

HangUpWatch::~HangUpWatch() {
    delete notifier_;
    if (epollFd_ >= 0)
        ::close(epollFd_);
}

void HangUpWatch::Watch(int fd, bool resetOnly, Handler handler) {
    if (epollFd_ < 0 || fd < 0)
        return;
    // Only the end of the peer's data and the connection's failure; data
    // waiting to be read does not count (EPOLLIN is not asked for). The
    // failure (EPOLLERR, EPOLLHUP) is always reported.
    epoll_event event {};
    event.events = resetOnly ? 0 : EPOLLRDHUP;
    event.data.fd = fd;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0 &&
        (errno != EEXIST || ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event) != 0))
        return;
    handlers_[fd] = std::move(handler);
}

void HangUpWatch::Forget(int fd) {
    if (handlers_.erase(fd) > 0)
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

void HangUpWatch::Report() {
    std::array<epoll_event, 64> events {};
    const int count = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), 0);
    // Taken out of the watch first: a handler may close sockets, or watch
    // others.
    std::vector<std::pair<Handler, HangUp>> due;
    for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        const auto it = handlers_.find(fd);
        if (it == handlers_.end())
            continue;
        const bool reset = (events[i].events & (EPOLLERR | EPOLLHUP)) != 0;
        due.emplace_back(std::move(it->second), reset ? HangUp::Reset : HangUp::Closed);
        handlers_.erase(it);
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    }
    for (auto& [handler, how] : due)
        handler(how);
}

}  // namespace parvex
