#include "ftpengine/heaptrim.h"

#include <QCoreApplication>
#include <QTimer>

#include <malloc.h>

namespace parvex {

namespace {

SessionCount& Sessions() {
    static SessionCount sessions;
    return sessions;
}

bool trimPending = false;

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

}  // namespace parvex
