// The event loop a serving process runs on.
#pragma once

#include <QAbstractEventDispatcher>

#include <QList>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include <poll.h>

class QSocketNotifier;

namespace parvex {

// Makes the application created next run Qt's own poll-based event loop
// rather than GLib's: GLib's main loop looks at every registered socket
// several times per turn, so with thousands of sessions each turn costs so
// much that a burst of logins is served in time that grows with its square.
// Call it before the application object is made; a QT_NO_GLIB already set in
// the environment is left as it is. For an application with windows, whose
// platform brings its own loop.
void PreferPollEventLoop();

// Makes the QCoreApplication created next run on a PollEventDispatcher.
// Call it before the application object is made.
void UseServingEventLoop();

// An event dispatcher built on poll(2) whose turn costs what is registered
// now. Qt's own keeps its socket notifiers in a hash that never shrinks and
// walks every bucket of it at each turn, so once a crowd of sessions has come
// and gone every later turn of the loop pays for the crowd.
//
// Descriptors are kept in one dense array handed to poll as it is; timers in
// a queue ordered by their deadline. Only wakeUp and interrupt may be called
// from other threads.
class PollEventDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit PollEventDispatcher(QObject* parent = nullptr);
    ~PollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

    // Descriptors polled at each turn (the dispatcher's own included).
    std::size_t PolledDescriptors() const { return fds_.size(); }

private:
    struct Timer {
        qint64 interval = 0;  // milliseconds
        Qt::TimerType type = Qt::CoarseTimer;
        QObject* object = nullptr;
        int64_t deadline = 0;  // nanoseconds of the steady clock
        uint64_t serial = 0;
        bool firing = false;
    };
    using Notifiers = std::array<QSocketNotifier*, 3>;  // read, write, exception

    int WaitMillis(bool mayWait, bool includeTimers) const;
    void DrainWakeUps();
    int ActivateNotifiers();
    int ActivateTimers();
    void Schedule(int timerId, Timer& timer, int64_t deadline);
    void ForgetTimer(int timerId);
    void GiveBackTimerRoom();

    int wakeFd_ = -1;
    std::atomic<bool> wakePending_ {false};
    std::atomic<bool> interrupted_ {false};

    // fds_[0] is wakeFd_; notifiers_[i] belong to fds_[i].
    std::vector<pollfd> fds_;
    std::vector<Notifiers> notifiers_;
    std::unordered_map<int, std::size_t> slotOf_;
    // The slot whose notifiers are activated first on the next turn.
    std::size_t nextSlot_ = 1;
    // The notifiers found ready by each activation under way (they nest when
    // a handler runs a loop of its own); one unregistered meanwhile is taken out.
    std::vector<std::vector<QSocketNotifier*>*> activations_;

    std::unordered_map<int, Timer> timers_;
    std::map<std::pair<int64_t, int>, uint64_t> queue_;  // (deadline, id) -> serial
    std::unordered_map<QObject*, std::vector<int>> timersOf_;
    uint64_t nextSerial_ = 1;
};

}  // namespace parvex
