#include "ftpengine/throttle.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cmath>

namespace parvex {

namespace {

int64_t NowMillis() { return QDeadlineTimer::current(Qt::PreciseTimer).deadline(); }

}  // namespace

int ThrottledChunkSize(int64_t rate) {
    constexpr int64_t kSmallest = 64;
    constexpr int64_t kLargest = 256 * 1024;
    return static_cast<int>(std::clamp<int64_t>(rate / 8, kSmallest, kLargest));
}

void TSMThrottle::Reset() { ResetAt(NowMillis()); }

void TSMThrottle::ResetAt(int64_t nowMillis) {
    CallCount = 0;
    CheckInterval = 1;
    // The window opens with the data connection, at byte 0: the first
    // chunk's bytes are measured and waited for like the others.
    LastTick = nowMillis;
    LastBytes = 0;
    Measuring = true;
    LastRate = 0;
    LastDelay = 0;
    ChunkBytes = 0;
    PrevBytes = 0;
    WindowBytes = 5;
    WindowMillis = 1;
    Carry = 0;
}

int TSMThrottle::Throttle(int64_t totalBytes, int64_t rate) { return ThrottleAt(NowMillis(), totalBytes, rate); }

int TSMThrottle::ThrottleAt(int64_t nowMillis, int64_t totalBytes, int64_t rate) {
    ChunkBytes = totalBytes - PrevBytes;
    int delay = -1;
    if (Measuring) {
        ++CallCount;
        // A window also closes once it holds an eighth of a second's worth at
        // the limit: the interval was chosen from the first window, and the
        // chunks that follow may be far bigger (a socket gives what it has),
        // so counting calls alone could let a burst pass unjudged.
        const bool full = rate > 0 && totalBytes - LastBytes >= ThrottledChunkSize(rate);
        if (CallCount >= CheckInterval || full) {
            CallCount = 0;
            WindowBytes = totalBytes - LastBytes;
            WindowMillis = nowMillis - LastTick;
            if (WindowMillis == 0)
                WindowMillis = 1;
            LastBytes = totalBytes;
            LastTick = nowMillis;
            if (rate != -1)
                delay = ComputeDelay(totalBytes, rate);
        }
    }
    PrevBytes = totalBytes;
    // With a measurement on every call the window always starts at this call
    // (without a Reset, the first call opens it).
    if (CheckInterval == 1) {
        LastTick = nowMillis;
        LastBytes = totalBytes;
        Measuring = true;
    }
    return delay;
}

int TSMThrottle::ComputeDelay(int64_t totalBytes, int64_t rate) {
    // A rate of zero or below (other than "measure only") has no meaningful
    // pause; the transfer runs unlimited.
    if (rate <= 0)
        return -1;
    double exact;
    if (rate != LastRate) {
        // A new target: the time the last window's bytes should have taken,
        // and how many chunks to combine into one measurement.
        LastRate = rate;
        exact = static_cast<double>(WindowBytes) * 1000.0 / static_cast<double>(rate);
        const int64_t first = static_cast<int64_t>(exact);
        CheckInterval = first < 3 ? 50 : first <= 5 ? 30 : first <= 10 ? 10 : 1;
        if (CheckInterval > 1) {
            CallCount = 0;
            // bytes * 1000 / (rate / interval), in an order that keeps whole numbers whole
            exact = static_cast<double>(WindowBytes) * 1000.0 * CheckInterval / static_cast<double>(rate);
            LastBytes = totalBytes - ChunkBytes;
        }
        // However long, the pause is what the window's bytes need: a shorter
        // one would let them through faster than the limit.
        exact = std::trunc(exact);
    } else {
        // Same target: scale the last pause by measured / target rate and
        // carry the fraction of a millisecond over.
        double measured = static_cast<double>(WindowBytes) / static_cast<double>(WindowMillis);
        if (measured == 0)
            measured = 0.001;
        const double lastDelay = LastDelay == 0 ? 1 : LastDelay;
        const double target = static_cast<double>(rate) / 1000.0;
        exact = lastDelay / (target / measured) + Carry;
        const double whole = std::trunc(exact);
        Carry = exact - whole;
        exact = whole;
    }
    // Keep the pause within what an int of milliseconds holds.
    if (exact > 1e9)
        exact = 1e9;
    const int delay = static_cast<int>(exact);
    if (delay >= 0)
        LastDelay = delay;
    return delay;
}

}  // namespace parvex
