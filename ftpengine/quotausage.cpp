/*
 * Holds, under one mutex, the bytes in use, the bytes jobs have reserved and a count of changes.
 * Limits are checked against bytes plus reserved with saturating sums. Reserve takes bytes and
 * Settle gives them back while counting what was really used. Recount replaces the count only when
 * moves_ shows no change since the fresh count began.
 */
#include "ftpengine/quotausage.h"

#include "datamodel/helpers.h"

#include <algorithm>

namespace parvex {

uint64_t QuotaUsage::Bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

uint64_t QuotaUsage::Reserved() const {
    std::lock_guard lock(mutex_);
    return reserved_;
}

uint64_t QuotaUsage::Moves() const {
    std::lock_guard lock(mutex_);
    return moves_;
}

uint64_t QuotaUsage::Left(uint64_t limit) const {
    std::lock_guard lock(mutex_);
    const uint64_t taken = TakenLocked();
    // Clamped at zero: limit 100 with 120 taken leaves 0, not a wrapped value.
    return limit > taken ? limit - taken : 0;
}

uint64_t QuotaUsage::Taken() const {
    std::lock_guard lock(mutex_);
    return TakenLocked();
}

void QuotaUsage::Count(int64_t bytes) {
    // Zero returns before the lock, leaving moves_ alone, so a pending Recount is not thrown away.
    if (bytes == 0) return;
    std::lock_guard lock(mutex_);
    Add(bytes);
}

bool QuotaUsage::CountWithin(uint64_t bytes, uint64_t limit) {
    std::lock_guard lock(mutex_);
    if (!FitsLocked(bytes, limit)) return false;
    // A size above INT64_MAX is clamped so that Add's signed parameter cannot turn negative.
    if (bytes != 0) Add(int64_t(std::min<uint64_t>(bytes, uint64_t(INT64_MAX))));
    return true;
}

bool QuotaUsage::Reserve(uint64_t bytes, uint64_t limit) {
    std::lock_guard lock(mutex_);
    if (!FitsLocked(bytes, limit)) return false;
    if (bytes != 0) {
        reserved_ += bytes;
        ++moves_;
    }
    return true;
}

void QuotaUsage::Settle(uint64_t reserved, int64_t used) {
    std::lock_guard lock(mutex_);
    // Giving back more than is reserved stops at zero.
    reserved_ -= std::min(reserved_, reserved);
    ++moves_;
    if (used != 0) Add(used);
}

bool QuotaUsage::Recount(uint64_t counted, uint64_t moves) {
    std::lock_guard lock(mutex_);
    // Refused after any change since the fresh count began, or while a reservation is open.
    if (moves_ != moves || reserved_ != 0) return false;
    bytes_ = counted;
    return true;
}

uint64_t QuotaUsage::TakenLocked() const { return SaturatingAdd(bytes_, reserved_); }

// Saturating, so a huge request compares as the largest value rather than wrapping to a small one
// that would fit.
bool QuotaUsage::FitsLocked(uint64_t bytes, uint64_t limit) const { return SaturatingAdd(TakenLocked(), bytes) <= limit; }

void QuotaUsage::Add(int64_t bytes) {
    ++moves_;
    // Negation is done as -(bytes+1)+1 so that INT64_MIN does not overflow: -5 gives 4+1 = 5;
    // freeing stops at zero.
    if (bytes >= 0)
        bytes_ = SaturatingAdd(bytes_, uint64_t(bytes));
    else
        bytes_ -= std::min<uint64_t>(bytes_, uint64_t(-(bytes + 1)) + 1);
}

}  // namespace parvex
