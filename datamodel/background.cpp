/*
 * Counts jobs in flight, raised before each detached thread starts and lowered when its job ends,
 * so WaitForBackgroundJobs can block until the count is zero; results go back through the
 * application object's event queue, and the receiver is checked only when the queued call runs.
 */
#include "datamodel/background.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace parvex {

namespace {

struct JobCounter {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

JobCounter& Jobs() {
    static JobCounter jobs;
    return jobs;
}

}  // namespace

void RunInBackground(std::function<void()> job) {
    {
        std::lock_guard lock(Jobs().mutex);
        ++Jobs().running;
    }
    std::thread([job = std::move(job)] {
        try {
            job();
        } catch (...) {
            // A job reports its own failures; nothing may leave the thread.
        }
        std::lock_guard lock(Jobs().mutex);
        --Jobs().running;
        Jobs().idle.notify_all();
    }).detach();
}

bool WaitForBackgroundJobs(int timeoutMs) {
    std::unique_lock lock(Jobs().mutex);
    // The predicate is tested under the lock before waiting, so a zero timeout just reports
    // whether no job runs.
    return Jobs().idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return Jobs().running == 0; });
}

void PostToReceiver(const QPointer<QObject>& receiver, std::function<void()> call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !call) return;
    QMetaObject::invokeMethod(
        app,
        [receiver, call = std::move(call)] {
            if (receiver) call();
        },
        Qt::QueuedConnection);
}

}  // namespace parvex
