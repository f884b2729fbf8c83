#include "ftpengine/deliverywatch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <utility>
#include <vector>

#include <sys/epoll.h>
#include <unistd.h>

namespace parvex {

namespace {

int period = DeliveryWatch::kPeriodMillis;

}  // namespace

void DeliveryWatch::SetPeriod(int millis) { period = millis > 0 ? millis : kPeriodMillis; }

DeliveryWatch& DeliveryWatch::Instance() {
    // Made when first needed, gone with the application.
    static QPointer<DeliveryWatch> watch;
    if (!watch)
        watch = new DeliveryWatch(QCoreApplication::instance());
    return *watch;
}

DeliveryWatch::DeliveryWatch(QObject* parent)
    : QObject(parent), epollFd_(::epoll_create1(EPOLL_CLOEXEC)), period_(new QTimer(this)) {
    connect(period_, &QTimer::timeout, this, &DeliveryWatch::LookAtAll);
    if (epollFd_ < 0)
        return;  // the periodic looks alone
    // The epoll descriptor is readable while a watched socket has news.
    notifier_ = new QSocketNotifier(epollFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &DeliveryWatch::Report);
}

DeliveryWatch::~DeliveryWatch() {
    delete notifier_;
    if (epollFd_ >= 0)
        ::close(epollFd_);
}

void DeliveryWatch::Watch(int fd, Look look) {
    if (fd < 0)
        return;
    if (epollFd_ >= 0) {
        // Reported once at once (the socket is writable), then at each
        // wake-up of its waiters.
        epoll_event event {};
        event.events = EPOLLOUT | EPOLLET;
        event.data.fd = fd;
        if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0)
            ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event);
    } else {
        QTimer::singleShot(0, this, [this, fd] { LookAt(fd, true); });
    }
    looks_[fd] = std::move(look);
    if (!period_->isActive())
        period_->start(period);
}

void DeliveryWatch::Forget(int fd) {
    if (looks_.erase(fd) == 0)
        return;
    if (epollFd_ >= 0)
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    if (looks_.empty())
        period_->stop();
}

// A look may end its transfer, which forgets its socket (and may watch
// another under the same number): each is found again before it is called.
void DeliveryWatch::LookAt(int fd, bool woken) {
    const auto it = looks_.find(fd);
    if (it == looks_.end())
        return;
    const Look look = it->second;
    look(woken);
}

void DeliveryWatch::Report() {
    std::array<epoll_event, 256> events {};
    const int count = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), 0);
    for (int i = 0; i < count; ++i)
        LookAt(events[i].data.fd, true);
}

void DeliveryWatch::LookAtAll() {
    std::vector<int> fds;
    fds.reserve(looks_.size());
    for (const auto& entry : looks_)
        fds.push_back(entry.first);
    for (const int fd : fds)
        LookAt(fd, false);
}

}  // namespace parvex
