// The bytes in use in a home folder that has a quota. Every session of the
// folder holds the same count, so that what parallel sessions add is
// measured against one quota: uploads count their bytes as they arrive, and
// SITE jobs, which write on worker threads, take what they are about to
// write from the same budget before they write it. The count is therefore
// guarded for use from any thread.
#pragma once

#include <cstdint>
#include <mutex>

namespace parvex {

class QuotaUsage {
public:
    // The bytes counted in use.
    uint64_t Bytes() const;
    // The bytes running jobs have taken and not yet written or given back.
    uint64_t Reserved() const;
    // How often the count has moved: a count of the folder made while it
    // moved may have seen some of those bytes, or not.
    uint64_t Moves() const;
    // What a quota of Limit bytes leaves: neither in use nor taken by a job.
    uint64_t Left(uint64_t limit) const;
    // In use and taken together: what counts against the quota.
    uint64_t Taken() const;

    // Adds bytes in use, or frees them (negative).
    void Count(int64_t bytes);
    // Adds bytes in use when they fit in what a quota of Limit bytes leaves;
    // false, counting nothing, when they do not.
    bool CountWithin(uint64_t bytes, uint64_t limit);
    // Takes bytes for a job that is about to write them, when they fit in
    // what a quota of Limit bytes leaves; false, taking nothing, when not.
    bool Reserve(uint64_t bytes, uint64_t limit);
    // Ends a job's take: Reserved bytes go back to the budget, and the Used
    // bytes the job added (negative: freed) are counted in use.
    void Settle(uint64_t reserved, int64_t used);
    // A fresh count of the folder (Counted bytes), begun when the count had
    // moved Moves times. It replaces the count unless the count has moved
    // since, or a job holds bytes (what it wrote so far may be in the fresh
    // count, and would then be counted twice); false when it was not taken.
    bool Recount(uint64_t counted, uint64_t moves);

private:
    // These three with the mutex held: in use and taken together, whether
    // Bytes more fit under a quota of Limit bytes, and counting bytes in use.
    uint64_t TakenLocked() const;
    bool FitsLocked(uint64_t bytes, uint64_t limit) const;
    void Add(int64_t bytes);

    mutable std::mutex mutex_;
    uint64_t bytes_ = 0;
    uint64_t reserved_ = 0;
    uint64_t moves_ = 0;
};

}  // namespace parvex
