/*
 * Reserves bytes from the shared QuotaUsage before a job writes them, settles what was held
 * against what was added in Count, and has the destructor settle anything still held as nothing
 * added.
 */
#include "server/site/quotagrant.h"

#include "ftpengine/quotausage.h"

#include <algorithm>

namespace parvex {

QuotaGrant::QuotaGrant(std::shared_ptr<QuotaUsage> usage, uint64_t limit) : usage_(std::move(usage)), limit_(limit) {}

QuotaGrant::~QuotaGrant() {
    if (held_ > 0) usage_->Settle(uint64_t(held_), 0);
}

bool QuotaGrant::Take(int64_t bytes) {
    if (bytes <= 0) return true;
    if (!usage_->Reserve(uint64_t(bytes), limit_)) return false;
    held_ += bytes;
    return true;
}

int64_t QuotaGrant::Left() const {
    // Capped at INT64_MAX so that an unsigned remainder fits the signed result.
    return int64_t(std::min<uint64_t>(usage_->Left(limit_), uint64_t(INT64_MAX)));
}

void QuotaGrant::Count(int64_t bytes) {
    usage_->Settle(uint64_t(std::max<int64_t>(held_, 0)), bytes);
    held_ = 0;
}

}  // namespace parvex
