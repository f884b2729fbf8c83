// The program core's start delay: which command lines ask for the longer
// wait before the profiles start. (The end-to-end test shows the real program
// keeping the wait; this table shows which arguments count.)
#include "server/servercore.h"

#include <gtest/gtest.h>

#include <QtGlobal>

namespace parvex {
namespace {

TEST(ServerCoreTest, OnlyAFirstArgumentOfExactlySlashDelayLengthensTheStartDelay) {
    const QByteArray kept = qgetenv("PARVEX_START_DELAY_MS");
    const bool wasSet = qEnvironmentVariableIsSet("PARVEX_START_DELAY_MS");
    qunsetenv("PARVEX_START_DELAY_MS");
    const struct {
        QStringList arguments;
        int millis;
    } cases[] = {
        {{"DvFtpSrv", "/delay"}, 4000},
        {{"DvFtpSrv"}, 1000},
        {{"DvFtpSrv", "/DELAY"}, 1000},
        {{"DvFtpSrv", "/Delay"}, 1000},
        {{"DvFtpSrv", "x", "/delay"}, 1000},
        {{"DvFtpSrv", "/delay2"}, 1000},
        {{"DvFtpSrv", "/p2"}, 1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerCore(c.arguments).StartDelayMillis(), c.millis) << c.arguments.join(' ').toStdString();

    // Tests skip the wait.
    qputenv("PARVEX_START_DELAY_MS", "0");
    EXPECT_EQ(ServerCore({"DvFtpSrv", "/delay"}).StartDelayMillis(), 0);
    if (wasSet)
        qputenv("PARVEX_START_DELAY_MS", kept);
    else
        qunsetenv("PARVEX_START_DELAY_MS");
}

}  // namespace
}  // namespace parvex
