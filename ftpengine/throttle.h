// Per-session bandwidth limiter. It measures how fast a transfer runs and
// computes how long the session should pause after a chunk to keep a target
// rate. It never waits itself: the caller resumes the transfer from a timer.
#pragma once

#include <cstdint>

namespace parvex {

// The chunk a transfer limited to Rate bytes per second moves before the
// limiter judges it: an eighth of a second's worth (within 64 bytes and
// 256 KiB), so that every pause is short and even a transfer smaller than
// the engine's usual chunk is paced from its first bytes on.
int ThrottledChunkSize(int64_t rate);

class TSMThrottle {
public:
    // Prepares the limiter for a new transfer; call it when the data
    // connection opens. The measurement starts then, so the first chunk is
    // judged like every later one.
    void Reset();
    // The same with the monotonic time given in milliseconds.
    void ResetAt(int64_t nowMillis);

    // Called after each chunk with the transfer's running byte count and the
    // target rate in bytes per second (-1: measure only). Returns the pause in
    // milliseconds the transfer should take now, or -1 when none was computed.
    int Throttle(int64_t totalBytes, int64_t rate);
    // The same with the monotonic time given in milliseconds.
    int ThrottleAt(int64_t nowMillis, int64_t totalBytes, int64_t rate);

    int CallCount = 0;
    int CheckInterval = 1;
    int64_t LastTick = 0;
    int64_t LastBytes = 0;   // byte count at the last measurement
    bool Measuring = false;  // a measurement window is open
    int64_t LastRate = 0;
    int LastDelay = 0;
    int64_t ChunkBytes = 0;
    int64_t PrevBytes = 0;
    int64_t WindowBytes = 5;
    int64_t WindowMillis = 1;
    double Carry = 0;

private:
    int ComputeDelay(int64_t totalBytes, int64_t rate);
};

}  // namespace parvex
