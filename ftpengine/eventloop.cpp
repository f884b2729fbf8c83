#include "ftpengine/eventloop.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/eventfd.h>
#include <unistd.h>

namespace parvex {

namespace {

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int64_t kNanosPerMilli = 1000000;

// Notifiers activated per turn of the loop; the others that are ready are
// found ready again on the next turn, where the activations go on from where
// they stopped. Each activation may post events (a session's next turn, a
// deferred deletion), and Qt keeps the memory of its queue of posted events
// at the most it ever held: a crowd that hangs up at once would otherwise
// leave megabytes behind.
constexpr std::size_t kActivationsPerTurn = 1024;

short PollEventsOf(QSocketNotifier::Type type) {
    switch (type) {
    case QSocketNotifier::Read:
        return POLLIN;
    case QSocketNotifier::Write:
        return POLLOUT;
    case QSocketNotifier::Exception:
        return POLLPRI;
    }
    return 0;
}

void SendSocketActivation(QSocketNotifier* notifier) {
    QEvent event(QEvent::SockAct);
    QCoreApplication::sendEvent(notifier, &event);
}

void SendTimerEvent(QObject* object, int timerId) {
    QTimerEvent event(timerId);
    QCoreApplication::sendEvent(object, &event);
}

// What wakes a notifier of each type, as in Qt's own dispatcher.
constexpr std::array<short, 3> kReadyOn = {POLLIN | POLLHUP | POLLERR, POLLOUT | POLLERR, POLLPRI};

}  // namespace

void PreferPollEventLoop() { ::setenv("QT_NO_GLIB", "1", 0); }

void UseServingEventLoop() { QCoreApplication::setEventDispatcher(new PollEventDispatcher); }

PollEventDispatcher::PollEventDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wakeFd_ < 0)
        qFatal("PollEventDispatcher: no eventfd (%s)", std::strerror(errno));
    fds_.push_back(pollfd {wakeFd_, POLLIN, 0});
    notifiers_.push_back({});
}

PollEventDispatcher::~PollEventDispatcher() { ::close(wakeFd_); }

bool PollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    interrupted_.store(false);
    emit awake();
    QCoreApplication::sendPostedEvents();

    const bool includeTimers = !(flags & QEventLoop::X11ExcludeTimers);
    const bool includeNotifiers = !(flags & QEventLoop::ExcludeSocketNotifiers);
    const bool mayWait = (flags & QEventLoop::WaitForMoreEvents) && !interrupted_.load();
    if (mayWait)
        emit aboutToBlock();
    if (interrupted_.load())
        return false;

    const int wait = WaitMillis(mayWait, includeTimers);
    const nfds_t count = includeNotifiers ? fds_.size() : 1;
    const int ready = ::poll(fds_.data(), count, wait);
    int events = 0;
    if (ready > 0) {
        if (fds_[0].revents) {
            DrainWakeUps();
            ++events;
        }
        if (includeNotifiers)
            events += ActivateNotifiers();
    } else if (ready < 0 && errno != EINTR) {
        qErrnoWarning("PollEventDispatcher: poll");
    }
    if (includeTimers)
        events += ActivateTimers();
    return events > 0;
}

int PollEventDispatcher::WaitMillis(bool mayWait, bool includeTimers) const {
    if (!mayWait)
        return 0;
    if (!includeTimers)
        return -1;
    // A timer whose handler is still running is not waited for.
    auto first = queue_.begin();
    while (first != queue_.end() && timers_.at(first->first.second).firing)
        ++first;
    if (first == queue_.end())
        return -1;
    const int64_t left = first->first.first - Now();
    if (left <= 0)
        return 0;
    // Rounded up, so that a timer is never found not yet due after the wait.
    return static_cast<int>(std::min<int64_t>((left + kNanosPerMilli - 1) / kNanosPerMilli, 24 * 3600 * 1000));
}

// The flag goes down only once the descriptor is emptied: a wake-up that
// comes in between finds it still up and writes nothing, and the events it
// announces are sent at the start of the next turn, before any wait.
void PollEventDispatcher::DrainWakeUps() {
    eventfd_t value = 0;
    ::eventfd_read(wakeFd_, &value);
    wakePending_.store(false);
}

void PollEventDispatcher::wakeUp() {
    if (!wakePending_.exchange(true))
        ::eventfd_write(wakeFd_, 1);
}

void PollEventDispatcher::interrupt() {
    interrupted_.store(true);
    wakeUp();
}

void PollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
    const int fd = static_cast<int>(notifier->socket());
    const int type = static_cast<int>(notifier->type());
    if (fd < 0 || type < 0 || type > 2)
        return;
    auto [at, added] = slotOf_.try_emplace(fd, fds_.size());
    if (added) {
        fds_.push_back(pollfd {fd, 0, 0});
        notifiers_.push_back({});
    }
    const std::size_t slot = at->second;
    notifiers_[slot][type] = notifier;
    fds_[slot].events = static_cast<short>(fds_[slot].events | PollEventsOf(notifier->type()));
}

void PollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
    for (auto* activation : activations_)
        std::replace(activation->begin(), activation->end(), notifier, static_cast<QSocketNotifier*>(nullptr));
    const int fd = static_cast<int>(notifier->socket());
    const auto at = slotOf_.find(fd);
    if (at == slotOf_.end())
        return;
    const std::size_t slot = at->second;
    Notifiers& set = notifiers_[slot];
    short events = 0;
    for (int type = 0; type < 3; ++type) {
        if (set[type] == notifier)
            set[type] = nullptr;
        if (set[type])
            events = static_cast<short>(events | PollEventsOf(static_cast<QSocketNotifier::Type>(type)));
    }
    fds_[slot].events = events;
    if (events != 0)
        return;
    const std::size_t last = fds_.size() - 1;
    if (slot != last) {
        fds_[slot] = fds_[last];
        notifiers_[slot] = notifiers_[last];
        slotOf_[fds_[slot].fd] = slot;
    }
    fds_.pop_back();
    notifiers_.pop_back();
    slotOf_.erase(at);
    // Tables that have shrunk to a quarter of their room give the rest back
    // (after a crowd has gone), once that is worth it.
    if (fds_.capacity() > 1024 && fds_.size() < fds_.capacity() / 4) {
        fds_.shrink_to_fit();
        notifiers_.shrink_to_fit();
        slotOf_.rehash(0);
    }
}

int PollEventDispatcher::ActivateNotifiers() {
    std::vector<QSocketNotifier*> ready;
    std::vector<QSocketNotifier*> invalid;
    // From where the last turn stopped (at the first slot unless it stopped
    // at the limit), round the table once.
    const std::size_t watched = fds_.size() - 1;
    const std::size_t first = nextSlot_ >= 1 && nextSlot_ <= watched ? nextSlot_ : 1;
    nextSlot_ = 1;
    for (std::size_t step = 0; step < watched; ++step) {
        const std::size_t slot = 1 + (first - 1 + step) % watched;
        const short revents = fds_[slot].revents;
        if (revents == 0)
            continue;
        for (int type = 0; type < 3; ++type) {
            QSocketNotifier* notifier = notifiers_[slot][type];
            if (!notifier)
                continue;
            if (revents & POLLNVAL)
                invalid.push_back(notifier);
            else if (revents & kReadyOn[type])
                ready.push_back(notifier);
        }
        if (ready.size() >= kActivationsPerTurn) {
            nextSlot_ = slot + 1;
            break;
        }
    }
    // A closed descriptor would be reported at every turn.
    for (QSocketNotifier* notifier : invalid) {
        qWarning("PollEventDispatcher: invalid socket %d, its notifier is disabled", int(notifier->socket()));
        notifier->setEnabled(false);
    }
    activations_.push_back(&ready);
    struct Done {
        std::vector<std::vector<QSocketNotifier*>*>& list;
        ~Done() { list.pop_back(); }
    } done {activations_};
    int activated = 0;
    for (std::size_t i = 0; i < ready.size(); ++i) {
        QSocketNotifier* notifier = ready[i];
        if (!notifier)
            continue;
        ready[i] = nullptr;
        SendSocketActivation(notifier);
        ++activated;
    }
    return activated;
}

void PollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) {
    Timer& timer = timers_[timerId];
    timer = Timer {std::max<qint64>(interval, 0), timerType, object, 0, nextSerial_++, false};
    timersOf_[object].push_back(timerId);
    Schedule(timerId, timer, Now() + timer.interval * kNanosPerMilli);
}

void PollEventDispatcher::Schedule(int timerId, Timer& timer, int64_t deadline) {
    queue_.erase({timer.deadline, timerId});
    timer.deadline = deadline;
    queue_.emplace(std::make_pair(deadline, timerId), timer.serial);
}

bool PollEventDispatcher::unregisterTimer(int timerId) {
    const auto at = timers_.find(timerId);
    if (at == timers_.end())
        return false;
    auto owner = timersOf_.find(at->second.object);
    if (owner != timersOf_.end()) {
        std::erase(owner->second, timerId);
        if (owner->second.empty())
            timersOf_.erase(owner);
    }
    ForgetTimer(timerId);
    GiveBackTimerRoom();
    return true;
}

void PollEventDispatcher::ForgetTimer(int timerId) {
    const auto at = timers_.find(timerId);
    queue_.erase({at->second.deadline, timerId});
    timers_.erase(at);
}

// As for the descriptors: the room a crowd's timers took goes back.
void PollEventDispatcher::GiveBackTimerRoom() {
    if (timers_.bucket_count() > 1024 && timers_.size() < timers_.bucket_count() / 4) {
        timers_.rehash(0);
        timersOf_.rehash(0);
    }
}

bool PollEventDispatcher::unregisterTimers(QObject* object) {
    const auto owner = timersOf_.find(object);
    if (owner == timersOf_.end())
        return false;
    for (const int timerId : owner->second)
        ForgetTimer(timerId);
    timersOf_.erase(owner);
    GiveBackTimerRoom();
    return true;
}

QList<QAbstractEventDispatcher::TimerInfo> PollEventDispatcher::registeredTimers(QObject* object) const {
    QList<TimerInfo> list;
    const auto owner = timersOf_.find(object);
    if (owner == timersOf_.end())
        return list;
    for (const int timerId : owner->second) {
        const Timer& timer = timers_.at(timerId);
        list.append(TimerInfo(timerId, static_cast<int>(timer.interval), timer.type));
    }
    return list;
}

int PollEventDispatcher::remainingTime(int timerId) {
    const auto at = timers_.find(timerId);
    if (at == timers_.end())
        return -1;
    const int64_t left = at->second.deadline - Now();
    return left <= 0 ? 0 : static_cast<int>((left + kNanosPerMilli - 1) / kNanosPerMilli);
}

// Each timer due when the turn began fires once; one started or made due by
// a handler waits for the next turn, and one whose handler runs a loop of
// its own does not fire again inside it.
int PollEventDispatcher::ActivateTimers() {
    const int64_t now = Now();
    std::vector<std::pair<int, uint64_t>> due;
    for (auto it = queue_.begin(); it != queue_.end() && it->first.first <= now; ++it)
        due.emplace_back(it->first.second, it->second);
    int fired = 0;
    for (const auto& [timerId, serial] : due) {
        auto at = timers_.find(timerId);
        if (at == timers_.end() || at->second.serial != serial || at->second.firing)
            continue;
        Timer& timer = at->second;
        const int64_t next = timer.deadline + timer.interval * kNanosPerMilli;
        Schedule(timerId, timer, next > now ? next : now + timer.interval * kNanosPerMilli);
        timer.firing = true;
        SendTimerEvent(timer.object, timerId);
        ++fired;
        at = timers_.find(timerId);
        if (at != timers_.end() && at->second.serial == serial)
            at->second.firing = false;
    }
    return fired;
}

}  // namespace parvex
