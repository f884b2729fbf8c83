/*
 * Binds the tray's abstract line and clock to real services: MessageChannelLine forwards exchanges
 * to its link, and SystemClock runs each After as a single-shot, precise QTimer kept in a map by
 * id.
 */
#include "tray/systemservices.h"

#include <QTimer>

namespace parvex {

MessageChannelLine::MessageChannelLine(std::string iniFile) : link_(std::move(iniFile)) {}

void MessageChannelLine::Exchange(const std::string& request, int timeoutSeconds,
                                  TDVMessageClient::ResultHandler done) {
    link_.Exchange(request, timeoutSeconds, std::move(done));
}

SystemClock::SystemClock(QObject* parent) : QObject(parent) {}

SystemClock::~SystemClock() = default;  // the timers are children

TrayClock::TimerId SystemClock::After(int ms, std::function<void()> callback) {
    // Ids start at 1, so Cancel of 0, or of an id that has already fired, finds nothing and
    // returns.
    const TimerId id = ++lastId_;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, id, callback = std::move(callback)] {
        // Forget the timer before the callback, which may arm new ones.
        Cancel(id);
        callback();
    });
    timers_[id] = timer;
    timer->start(ms);
    return id;
}

void SystemClock::Cancel(TimerId id) {
    const auto found = timers_.find(id);
    if (found == timers_.end()) return;
    found->second->stop();
    // deleteLater is used because Cancel also runs inside this timer's own timeout handler.
    found->second->deleteLater();
    timers_.erase(found);
}

QDate SystemClock::Today() const { return QDate::currentDate(); }

}  // namespace parvex
