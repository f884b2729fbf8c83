#include "ftpengine/myftpconnection.h"
#include "server/policy/transferpolicy.h"

#include <gtest/gtest.h>

namespace parvex {
namespace {

// A login counts the folder while other sessions of it may keep moving the
// shared count; the new figure is taken only when it cannot miss or repeat
// what they counted.
TEST(QuotaCountsTest, ALoginsCountReplacesTheSharedCountOnlyWhenNobodyMovedItMeanwhile) {
    const std::string folder = "/quota-counts-test/home";
    TMyFtpConnection first;
    first.QuotaUse = QuotaCounts::Join(folder, 900, QuotaCounts::Begin(folder));
    EXPECT_EQ(first.QuotaStatus(), 900u);

    // Files went away behind the sessions' back: the next login's count holds.
    TMyFtpConnection second;
    second.QuotaUse = QuotaCounts::Join(folder, 100, QuotaCounts::Begin(folder));
    EXPECT_EQ(second.QuotaUse, first.QuotaUse);
    EXPECT_EQ(first.QuotaStatus(), 100u);

    // An upload counted while the folder was being counted: the shared count
    // stays as the sessions kept it.
    const QuotaCounts::Start start = QuotaCounts::Begin(folder);
    first.CountQuotaBytes(50);
    TMyFtpConnection third;
    third.QuotaUse = QuotaCounts::Join(folder, 120, start);
    EXPECT_EQ(third.QuotaUse, first.QuotaUse);
    EXPECT_EQ(first.QuotaStatus(), 150u);
    // A count of nothing moves nothing.
    const QuotaCounts::Start quiet = QuotaCounts::Begin(folder);
    first.CountQuotaBytes(0);
    EXPECT_EQ(QuotaCounts::Join(folder, 70, quiet), first.QuotaUse);
    EXPECT_EQ(first.QuotaStatus(), 70u);

    // The last session gone, the count goes; a count begun on the old one
    // starts a new one with its figure.
    const QuotaCounts::Start stale = QuotaCounts::Begin(folder);
    first.QuotaUse.reset();
    second.QuotaUse.reset();
    third.QuotaUse.reset();
    EXPECT_EQ(QuotaCounts::Find(folder), nullptr);
    const std::shared_ptr<QuotaUsage> fresh = QuotaCounts::Join(folder, 30, stale);
    EXPECT_EQ(fresh->Bytes(), 30u);
    EXPECT_EQ(QuotaCounts::Find(folder), fresh);
}

}  // namespace
}  // namespace parvex
