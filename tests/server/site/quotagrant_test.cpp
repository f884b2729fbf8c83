#include "server/site/quotagrant.h"

#include "ftpengine/quotausage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace parvex {
namespace {

// Jobs and uploads of one home folder draw on one budget: what a job holds
// is gone for every other job and for uploads until the job ends.
TEST(QuotaGrantTest, JobsAndUploadsShareOneBudget) {
    auto usage = std::make_shared<QuotaUsage>();
    usage->Count(100);
    const uint64_t limit = 1000;
    {
        QuotaGrant first(usage, limit);
        EXPECT_TRUE(first.Take(800));
        EXPECT_EQ(first.Held(), 800);
        EXPECT_EQ(first.Left(), 100);

        QuotaGrant second(usage, limit);
        EXPECT_FALSE(second.Take(101));
        EXPECT_EQ(second.Held(), 0);
        EXPECT_TRUE(second.Take(100));
        EXPECT_EQ(second.Left(), 0);
        // An upload finds nothing left, and a login's count of the folder
        // does not replace the count while jobs hold bytes of it.
        EXPECT_FALSE(usage->CountWithin(1, limit));
        EXPECT_FALSE(usage->Recount(5, usage->Moves()));

        // The first job wrote 500 of its 800 bytes: the rest goes back.
        first.Count(500);
        EXPECT_EQ(first.Held(), 0);
        EXPECT_EQ(usage->Bytes(), 600u);
        EXPECT_EQ(usage->Reserved(), 100u);
        EXPECT_TRUE(usage->CountWithin(300, limit));
        EXPECT_FALSE(usage->CountWithin(1, limit));
        // The second ends without counting (it stopped early): its bytes go
        // back all the same.
    }
    EXPECT_EQ(usage->Reserved(), 0u);
    EXPECT_EQ(usage->Bytes(), 900u);
    EXPECT_EQ(usage->Left(limit), 100u);
    EXPECT_TRUE(usage->Recount(950, usage->Moves()));
    EXPECT_EQ(usage->Bytes(), 950u);
}

TEST(QuotaGrantTest, ParallelJobsNeverTakeMoreThanTheQuotaLeaves) {
    auto usage = std::make_shared<QuotaUsage>();
    const uint64_t limit = 1 << 20;
    std::atomic<uint64_t> written{0};
    std::vector<std::thread> jobs;
    for (int i = 0; i < 8; ++i)
        jobs.emplace_back([&] {
            for (int step = 0; step < 2000; ++step) {
                QuotaGrant grant(usage, limit);
                // Every other job writes what it took; the others stop early.
                if (grant.Take(900) && step % 2 == 0) {
                    grant.Count(900);
                    written += 900;
                }
            }
        });
    for (std::thread& job : jobs) job.join();
    EXPECT_EQ(usage->Reserved(), 0u);
    EXPECT_EQ(usage->Bytes(), written.load());
    EXPECT_LE(written.load(), limit);
}

}  // namespace
}  // namespace parvex
