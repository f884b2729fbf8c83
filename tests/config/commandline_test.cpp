// The utility's command line: only the first argument counts.
#include "config/commandline.h"

#include <gtest/gtest.h>

namespace parvex {
namespace {

// One parse case: the arguments with the program name first, the expected delay flag, and the
// expected profile. nullopt means no profile argument was taken.
struct CommandLineCase {
    QStringList arguments;
    bool delay;
    std::optional<int> profile;
};

TEST(UtilityCommandLine, ReadsTheFirstArgumentOnly) {
    const CommandLineCase cases[] = {
        {{"DvFTPCfg"}, false, std::nullopt},
        {{"DvFTPCfg", "/delay"}, true, std::nullopt},
        {{"DvFTPCfg", "/DELAY"}, false, std::nullopt},  // the delay switch is exact
        {{"DvFTPCfg", "/Delay"}, false, std::nullopt},
        {{"DvFTPCfg", "/p2"}, false, 2},
        {{"DvFTPCfg", "/P2"}, false, 2},  // the prefix in either case
        {{"DvFTPCfg", "/p"}, false, 1},
        {{"DvFTPCfg", "/pX"}, false, 1},
        {{"DvFTPCfg", "/p12"}, false, 12},
        {{"DvFTPCfg", "/p0"}, false, 0},
        {{"DvFTPCfg", "/p3", "/delay"}, false, 3},
        {{"DvFTPCfg", "/delay", "/p3"}, true, std::nullopt},
        {{"DvFTPCfg", "p2"}, false, std::nullopt},
    };
    // Each case is parsed on its own. A failing check prints the joined arguments. As the table
    // shows, "/p" with no digits gives profile 1, and only the argument after the program name is
    // read.
    for (const CommandLineCase& c : cases) {
        const UtilityCommandLine line = ParseUtilityCommandLine(c.arguments);
        EXPECT_EQ(line.delay, c.delay) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.profile, c.profile) << c.arguments.join(' ').toStdString();
    }
}

}  // namespace
}  // namespace parvex
