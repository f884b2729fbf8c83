#include "ftpengine/heaptrim.h"

#include "datamodel/background.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>

#include <malloc.h>

namespace parvex {

namespace {

SessionCount& Sessions() {
    static SessionCount sessions;
    return sessions;
}

bool trimPending = false;
bool jobTrimPending = false;

void Trim() {
    trimPending = false;
    Sessions().Trimmed();
    ::malloc_trim(0);
}

}  // namespace

void SessionCount::Started() {
    ++count_;
    if (count_ > peak_)
        peak_ = count_;
}

bool SessionCount::Ended() {
    if (count_ > 0)
        --count_;
    return peak_ - count_ >= kLeastDrop && count_ <= peak_ / 2;
}

void HeapTrim::JobEnded() {
    // Freeing a block of 64 KiB or more (and less than the size that goes to
    // the system on its own) makes the allocator gather the thread heap's
    // small free blocks and give back its free end; nothing else does.
    constexpr std::size_t kTrimmingBlock = 96 << 10;
    // (Through a volatile pointer: the pair is not to be left out as useless.)
    void* volatile block = ::malloc(kTrimmingBlock);
    ::free(block);
    Soon();
}

void HeapTrim::Configure() {
    constexpr int kKeptAtHeapEnd = 4 << 20;
    ::mallopt(M_TRIM_THRESHOLD, kKeptAtHeapEnd);
}

void HeapTrim::SessionStarted() { Sessions().Started(); }

void HeapTrim::SessionEnded() {
    if (!Sessions().Ended() || trimPending)
        return;
    // Without an event loop (a program that is ending) there is nothing to wait for.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    trimPending = true;
    QTimer::singleShot(kDelayMillis, app, &Trim);
}

void HeapTrim::Soon() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        ::malloc_trim(0);
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [] {
            if (jobTrimPending)
                return;
            jobTrimPending = true;
            QTimer::singleShot(kDelayMillis, QCoreApplication::instance(), [] {
                jobTrimPending = false;
                // Off the serving thread: trimming a large heap takes a while.
                RunInBackground([] { ::malloc_trim(0); });
            });
        },
        Qt::QueuedConnection);
}

}  // namespace parvex
