#include "ftpengine/hangupwatch.h"

#include <QCoreApplication>
#include <QPointer>

#include <array>
#include <utility>
#include <vector>

namespace parvex {

HangUpWatch& HangUpWatch::Instance() {
    // Made when first needed, gone with the application.
    static QPointer<HangUpWatch> watch;
    if (!watch)
        watch = new HangUpWatch(QCoreApplication::instance());
    return *watch;
}

HangUpWatch::HangUpWatch(QObject* parent) : QObject(parent), events_(this, [this] { Report(); }) {}

void HangUpWatch::Watch(int fd, bool resetOnly, Handler handler) {
    // Only the end of the peer's data and the connection's failure; data
    // waiting to be read does not count (EPOLLIN is not asked for). The
    // failure (EPOLLERR, EPOLLHUP) is always reported.
    if (!events_.Watch(fd, resetOnly ? 0u : static_cast<uint32_t>(EPOLLRDHUP)))
        return;
    handlers_[fd] = std::move(handler);
}

void HangUpWatch::Forget(int fd) {
    if (handlers_.erase(fd) > 0)
        events_.Forget(fd);
}

void HangUpWatch::Report() {
    std::array<epoll_event, 64> events {};
    const int count = events_.Take(events.data(), static_cast<int>(events.size()));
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
        events_.Forget(fd);
    }
    for (auto& [handler, how] : due)
        handler(how);
}

}  // namespace parvex
