#include "ftpengine/throttle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace parvex;

namespace {

// The data connection opens at 1000 ms; its first chunk is sent 10 ms later
// and already computes a pause.
int FirstPause(int64_t chunk, int64_t rate, TSMThrottle& t) {
    t.ResetAt(1000);
    return t.ThrottleAt(1010, chunk, rate);
}

}  // namespace

TEST(Throttle, FirstPauseAndMeasurementInterval) {
    const struct {
        int64_t chunk;
        int64_t rate;
        int pause;
        int interval;
    } cases[] = {
        {2048, 1000, 2048, 1},       // 2048 bytes at 1000 B/s take 2048 ms
        {2048, 100, 20480, 1},       // a window above 10 s is waited in full
        {90000, 3000, 30000, 1},     // a whole small upload in one chunk is paced too
        {2048, 512000, 120, 30},     // 4 ms per chunk: pauses combined over 30 chunks
        {2048, 256000, 80, 10},      // 8 ms per chunk: over 10 chunks
        {2048, 10000000, 10, 50},    // well below 3 ms: over 50 chunks
        {20480, 1000000, 20, 1},
    };
    for (const auto& c : cases) {
        TSMThrottle t;
        EXPECT_EQ(FirstPause(c.chunk, c.rate, t), c.pause) << c.chunk << " at " << c.rate;
        EXPECT_EQ(t.CheckInterval, c.interval) << c.chunk << " at " << c.rate;
    }
}

// A limited transfer's chunk is an eighth of a second's worth, so its first
// pause is that long whatever the limit (longer only below 512 B/s, where
// chunks stay at 64 bytes).
TEST(Throttle, ChunksFitTheLimit) {
    const struct {
        int64_t rate;
        int chunk;
        int pause;
    } cases[] = {{20000, 2500, 125}, {3000, 375, 125},         {100, 64, 640},
                 {1, 64, 64000},     {2097152, 262144, 125}, {INT64_MAX, 262144, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ThrottledChunkSize(c.rate), c.chunk) << c.rate;
        TSMThrottle t;
        EXPECT_EQ(FirstPause(c.chunk, c.rate, t), c.pause) << c.rate;
    }
}

TEST(Throttle, MeasureOnlyNeverPauses) {
    TSMThrottle t;
    t.Reset();
    for (int i = 1; i <= 100; ++i)
        EXPECT_EQ(t.ThrottleAt(i, i * 2048, -1), -1);
    EXPECT_EQ(t.WindowBytes, 2048);
}

// Without a Reset the first call opens the measurement, as before.
TEST(Throttle, WithoutResetTheFirstCallOpensTheWindow) {
    TSMThrottle t;
    EXPECT_EQ(t.ThrottleAt(1000, 2048, 1000), -1);
    EXPECT_EQ(t.ThrottleAt(1010, 4096, 1000), 2048);
}

TEST(Throttle, SameRateScalesThePauseByMeasuredSpeed) {
    TSMThrottle t;
    EXPECT_EQ(FirstPause(2048, 1000, t), 2048);
    // The next chunk took the pause plus 10 ms: 2048 bytes in 2058 ms, a little
    // slower than 1000 B/s, so the pause shrinks to 2048 * 2048 / 2058.
    EXPECT_EQ(t.ThrottleAt(1010 + 2058, 2 * 2048, 1000), 2038);
    EXPECT_NEAR(t.Carry, 0.0486, 0.001);
    // Running twice as fast as wanted doubles the pause.
    const int last = t.LastDelay;
    EXPECT_EQ(t.ThrottleAt(1010 + 2058 + 1024, 3 * 2048, 1000), static_cast<int>(last * 2 + t.Carry));
}

TEST(Throttle, CombinedMeasurementWaitsForItsInterval) {
    TSMThrottle t;
    EXPECT_EQ(FirstPause(2048, 512000, t), 120);
    // The window restarted before the computing call's chunk; nothing is
    // measured until 30 more chunks have gone.
    int64_t total = 2048;
    for (int i = 0; i < 29; ++i) {
        total += 2048;
        EXPECT_EQ(t.ThrottleAt(2000 + i, total, 512000), -1) << i;
    }
    total += 2048;
    EXPECT_GE(t.ThrottleAt(2200, total, 512000), 0);
    EXPECT_EQ(t.WindowBytes, 31 * 2048);
}

namespace {

// A limited transfer against a virtual clock: chunks of the sizes given, in
// turn, as a socket hands them over (a millisecond to move each), each
// followed by the pause the limiter asks for. Returns the seconds it takes.
double PacedSeconds(int64_t rate, int64_t total, const std::vector<int64_t>& chunks) {
    TSMThrottle t;
    int64_t now = 1000;
    t.ResetAt(now);
    int64_t moved = 0;
    for (std::size_t i = 0; moved < total; ++i) {
        moved += std::min(chunks[std::min(i, chunks.size() - 1)], total - moved);
        now += 1;
        const int pause = t.ThrottleAt(now, moved, rate);
        if (pause > 0)
            now += pause;
    }
    return static_cast<double>(now - 1000) / 1000.0;
}

}  // namespace

// However the chunks come (a small first one and then the most the limit
// allows, or a whole upload at once), a transfer that lasts a few seconds at
// the limit stays within 15% of it.
TEST(Throttle, TransfersKeepTheLimitWhateverTheChunks) {
    const struct {
        int64_t rate;
        int64_t total;
        std::vector<int64_t> chunks;
    } cases[] = {
        {20000, 60000, {60000}},                     // one chunk: the whole upload
        {20000, 60000, {2500}},                      // chunks of what the limit needs
        {3000, 90000, {375}},
        {2000000, 8000000, {8192, 250000}},          // a small first chunk, then full ones
        {2000000, 8000000, {8192, 1000, 250000, 30000, 250000}},
        {20000000, 60000000, {2048, 262144}},        // above 2 MB/s chunks stay at 256 KiB
        {400000, 1000000, {50000}},
    };
    for (const auto& c : cases) {
        const double expected = static_cast<double>(c.total) / static_cast<double>(c.rate);
        const double took = PacedSeconds(c.rate, c.total, c.chunks);
        EXPECT_GE(took, 0.85 * expected) << c.total << " at " << c.rate;
        EXPECT_LE(took, 1.15 * expected) << c.total << " at " << c.rate;
    }
}
