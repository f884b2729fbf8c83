// A SITE job's share of a quota. Every session, upload and job of a home
// folder draws on one budget (what the quota leaves): a job takes the bytes
// it is about to write before it writes them, writes no more than it took,
// and when it ends counts what it added and gives back the rest. So parallel
// jobs of one account can never write past the quota together, whichever
// sessions run them. Used by one job on its worker thread; the budget itself
// is shared safely.
#pragma once

#include <cstdint>
#include <memory>

namespace parvex {

class QuotaUsage;

class QuotaGrant {
public:
    // A share of Usage's budget under a quota of Limit bytes.
    QuotaGrant(std::shared_ptr<QuotaUsage> usage, uint64_t limit);
    // Gives back what was taken and not counted (a job that ended early).
    ~QuotaGrant();
    QuotaGrant(const QuotaGrant&) = delete;
    QuotaGrant& operator=(const QuotaGrant&) = delete;

    // Takes Bytes more for the job; false, taking nothing, when the quota
    // does not leave them.
    bool Take(int64_t bytes);
    // What the job holds.
    int64_t Held() const { return held_; }
    // What the quota leaves besides what every job holds.
    int64_t Left() const;
    // The job added Bytes (negative: freed them): they count as in use, and
    // what it held goes back to the budget.
    void Count(int64_t bytes);

private:
    std::shared_ptr<QuotaUsage> usage_;
    uint64_t limit_;
    int64_t held_ = 0;
};

}  // namespace parvex
