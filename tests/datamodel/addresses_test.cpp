/*
 * Checks the address helpers against tables. IPMatches takes a "low-high" range, a single address
 * or a '*' pattern. IPInRange compares addresses by numeric value. LocalIPList and GetOSKind are
 * checked with and without the PARVEX_LOCAL_IP variable. Each IPMatches case prints its entry and
 * address when it fails, so one run names every pair that went wrong.
 */
#include "datamodel/helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace parvex;

TEST(Addresses, IPMatches) {
    struct Case {
        const char* entry;
        const char* address;
        bool expected;
    } cases[] = {
        {"192.168.0.1-192.168.0.20", "192.168.0.5", true},
        {"192.168.0.1-192.168.0.20", "192.168.0.100", false},
        {"192.168.0.1 - 192.168.0.20", "192.168.0.20", true},  // trimmed ends
        {"10.0.0.1-10.0.1.0", "10.0.0.255", true},             // numeric, not text order
        {"10.0.0.9", "10.0.0.9", true},                        // a single address
        {"10.0.0.9", "10.0.0.10", false},
        {"*.*.*.*", "203.0.113.7", true},
        {"192.168.*.*", "192.168.44.3", true},
        {"192.168.*.*", "192.169.44.3", false},
        {"192.168.*", "192.168.1.2", true},                    // tests only its own parts
        {"1.2.3.4.*", "1.2.3.4", true},                        // extra parts are '*'
        {"1.2.3.4.5", "1.2.3.4", false},
        {"10.*-10.9", "10.5.0.0", false},                      // a '*' makes it a pattern
        {"garbage", "10.0.0.1", false},
        {"10.0.0.1", "not an address", false},
        {"10.0.0.300", "10.0.0.44", false},
    };
    // EXPECT_EQ does not stop the loop, so every case is tried even after a mismatch, and the
    // streamed text names the failing pair.
    for (const auto& c : cases)
        EXPECT_EQ(IPMatches(c.entry, c.address), c.expected) << c.entry << " ~ " << c.address;
}

TEST(Addresses, IPInRange) {
    EXPECT_TRUE(IPInRange("", "", "1.2.3.4"));
    EXPECT_TRUE(IPInRange("1.2.3.4", "", "1.2.3.4"));  // empty high equals low
    EXPECT_FALSE(IPInRange("1.2.3.4", "", "1.2.3.5"));
    EXPECT_TRUE(IPInRange("1.2.3.4", "1.2.3.9", "1.2.3.9"));
    EXPECT_FALSE(IPInRange("1.2.3.9", "1.2.3.4", "1.2.3.5"));  // reversed ends hold nothing
}

TEST(Addresses, WildcardPartsAreTrimmed) {
    EXPECT_TRUE(IPMatchesWildcard(" 10 . * .1.2", "10.7.1.2"));
}

// With PARVEX_LOCAL_IP set, its value replaces the machine's list. Once it is unset, the real list
// may hold only dotted four-part addresses outside 127.x. The variable is set again before
// GetOSKind is checked.
TEST(Machine, LocalIPListHonoursOverride) {
    setenv("PARVEX_LOCAL_IP", "127.0.0.1", 1);
    EXPECT_EQ(LocalIPList(), (std::vector<std::string>{"127.0.0.1"}));
    unsetenv("PARVEX_LOCAL_IP");
    for (const auto& address : LocalIPList()) {
        EXPECT_NE(address.rfind("127.", 0), 0u) << address;  // loopback is never listed
        EXPECT_EQ(CountFields(address, '.'), 4);
    }
    setenv("PARVEX_LOCAL_IP", "127.0.0.1", 1);
    EXPECT_EQ(GetOSKind(), 5);
}
