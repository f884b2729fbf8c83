// The administrator's sessions: a token valid only on its address, ended by
// logout, idle time and a login from elsewhere; the longest idle beyond a bound.
#include "server/admin/adminsessions.h"

#include <gtest/gtest.h>

#include <set>

namespace parvex {
namespace {

TEST(AdminSessions, ATokenCountsOnlyOnTheAddressItWasGivenTo) {
    AdminSessions sessions;
    const std::string token = sessions.Start("127.0.0.1", 0);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(sessions.Touch(token, "127.0.0.1", 1));
    for (const auto& [presented, address] : std::vector<std::pair<std::string, std::string>>{
             {token, "127.0.0.2"}, {"", "127.0.0.1"}, {token.substr(0, 63), "127.0.0.1"}, {token + "0", "127.0.0.1"}})
        EXPECT_FALSE(sessions.Touch(presented, address, 2)) << presented << " " << address;
    EXPECT_EQ(sessions.Address(3), "127.0.0.1");

    // Tokens are not guessable from one another.
    std::set<std::string> seen{token};
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(seen.insert(sessions.Start("127.0.0.1", 4)).second);
}

TEST(AdminSessions, LogoutIdleTimeAndALoginFromElsewhereEndSessions) {
    AdminSessions::Settings settings;
    settings.IdleMs = 1000;
    AdminSessions sessions(settings);
    const std::string browser = sessions.Start("10.0.0.1", 0);
    const std::string utility = sessions.Start("10.0.0.1", 0);
    EXPECT_EQ(sessions.Count(0), 2u);  // two clients of one address

    // Each request restarts the idle time; exactly the idle time is still in.
    EXPECT_TRUE(sessions.Touch(browser, "10.0.0.1", 1000));
    EXPECT_TRUE(sessions.Touch(browser, "10.0.0.1", 2000));
    EXPECT_FALSE(sessions.Touch(utility, "10.0.0.1", 2000));
    sessions.End(browser);
    EXPECT_FALSE(sessions.Touch(browser, "10.0.0.1", 2000));
    EXPECT_EQ(sessions.Address(2000), "");

    // One address at a time: a login from another ends the first one's.
    const std::string first = sessions.Start("10.0.0.1", 3000);
    const std::string second = sessions.Start("10.0.0.2", 3000);
    EXPECT_FALSE(sessions.Touch(first, "10.0.0.1", 3001));
    EXPECT_TRUE(sessions.Touch(second, "10.0.0.2", 3001));

    // The service ends the session a new login still carries: one session
    // per client, however often it logs in.
    sessions.End(second);
    const std::string renewed = sessions.Start("10.0.0.2", 3002);
    EXPECT_FALSE(sessions.Touch(second, "10.0.0.2", 3003));
    EXPECT_TRUE(sessions.Touch(renewed, "10.0.0.2", 3003));
    EXPECT_EQ(sessions.Count(3003), 1u);
}

TEST(AdminSessions, TheLongestIdleGiveWayBeyondTheBound) {
    AdminSessions::Settings settings;
    settings.MaxSessions = 3;
    AdminSessions sessions(settings);
    const std::string oldest = sessions.Start("10.0.0.1", 0);
    const std::string busy = sessions.Start("10.0.0.1", 1);
    sessions.Start("10.0.0.1", 2);
    EXPECT_TRUE(sessions.Touch(oldest, "10.0.0.1", 3));  // no longer the idlest
    sessions.Start("10.0.0.1", 4);
    EXPECT_EQ(sessions.Count(4), 3u);
    EXPECT_TRUE(sessions.Touch(oldest, "10.0.0.1", 5));
    EXPECT_FALSE(sessions.Touch(busy, "10.0.0.1", 5));
}

}  // namespace
}  // namespace parvex
