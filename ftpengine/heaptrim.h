// Gives the memory of sessions that have gone back to the system.
//
// The allocator keeps the pages of freed memory for later use, and a few
// blocks that outlive a crowd (a log line, a timer made late) hold the top of
// the heap, so that after thousands of sessions have ended the process would
// keep the tens of megabytes they used. When the number of sessions has
// fallen to half of its peak or less, by enough sessions to be worth it, the
// free pages are handed back (malloc_trim) a moment later, once: a server
// whose sessions come and go at a steady count never pays for it. A job
// that held much for a while (a folder tree walked, an archive's directory
// read) hands it back the same way when it ends.
#pragma once

#include <cstddef>

namespace parvex {

// The sessions of the process and the most there were since the heap was
// last trimmed.
class SessionCount {
public:
    // Sessions gone, beyond half of the peak, before trimming is worth it.
    static constexpr std::size_t kLeastDrop = 256;

    void Started();
    // True when the count has now fallen to half of the peak or less, by
    // kLeastDrop sessions at least.
    bool Ended();
    // The heap was trimmed: the peak starts again from the count.
    void Trimmed() { peak_ = count_; }

    std::size_t Count() const { return count_; }
    std::size_t Peak() const { return peak_; }

private:
    std::size_t count_ = 0;
    std::size_t peak_ = 0;
};

// Every session of the process (all servers), counted on the thread of the
// event loop.
class HeapTrim {
public:
    // How long after the fall the heap is trimmed: the rest of a crowd that
    // leaves at once has gone by then.
    static constexpr int kDelayMillis = 1000;

    // Sets the allocator up so that what is freed can be handed back: by
    // default a large block freed raises the allocator's thresholds for
    // good, and a worker thread's heap then keeps tens of megabytes that no
    // trim reaches. With fixed thresholds every block of 128 KiB or more
    // goes back to the system when it is freed, and a heap keeps at most a
    // few megabytes free at its end. Called once, first thing.
    static void Configure();
    static void SessionStarted();
    static void SessionEnded();
    // A job (a SITE command's work on a worker thread) has ended: what it
    // held is handed back a moment later, once for the jobs that end
    // together. Callable from any thread.
    static void Soon();
    // The same at the end of a job's own worker thread, whose heap the
    // allocator trims only when a large block is freed there: the thread
    // frees one, then asks for the rest (Soon).
    static void JobEnded();
};

}  // namespace parvex
