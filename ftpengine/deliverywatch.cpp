#include "ftpengine/deliverywatch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <array>
#include <utility>
#include <vector>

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
    : QObject(parent), events_(this, [this] { Report(); }), period_(new QTimer(this)) {
    // Without an epoll set, the periodic looks alone.
    connect(period_, &QTimer::timeout, this, &DeliveryWatch::LookAtAll);
}

void DeliveryWatch::Watch(int fd, Look look) {
    if (fd < 0)
        return;
    if (events_.Valid()) {
        // Reported once at once (the socket is writable), then at each
        // wake-up of its waiters.
        events_.Watch(fd, EPOLLOUT | EPOLLET);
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
    events_.Forget(fd);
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
    const int count = events_.Take(events.data(), static_cast<int>(events.size()));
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
