// A profile as the program builds it: the daily log clean-up belongs to the
// FTP service of its profile: its timer runs while the listener runs and
// stops with it, and re-read settings switch it on only while the service
// runs.
#include "server/profilehost.h"

#include "server/logs/mainlog.h"
#include "server/policy/sessionpolicy.h"
#include "server/policy/transferlog.h"

#include <gtest/gtest.h>

namespace parvex {
namespace {

TEST(LogCleanUpTimer, RunsWithTheFtpServiceOnly) {
    MainLog mainLog;
    const std::unique_ptr<TActivity> made = MakeProfileHost(mainLog);
    TActivity& host = *made;
    auto options = std::make_unique<TFtpOptionsObject>();
    options->KeepLogsDays = 3;
    options->ServerName = "Unit";
    host.Options = std::move(options);
    host.ProfileNo = 1;
    host.FtpServer.Addr = "127.0.0.1";
    host.FtpServer.Port = "0";
    const QTimer& timer = PolicyOf(host).Logs().CleanUpTimer;

    host.FtpServer.Start();
    EXPECT_TRUE(timer.isActive());
    host.StopFtpService();
    EXPECT_FALSE(timer.isActive());

    // Settings read again while the service is stopped do not start it.
    host.Policy().OptionsChanged();
    EXPECT_FALSE(timer.isActive());

    host.FtpServer.Start();
    EXPECT_TRUE(timer.isActive());
    host.Options->KeepLogsDays = 0;
    host.Policy().OptionsChanged();
    EXPECT_FALSE(timer.isActive());  // nothing to keep for a number of days
    host.Options->KeepLogsDays = 3;
    host.Policy().OptionsChanged();
    EXPECT_TRUE(timer.isActive());
    host.StopFtpService();
    EXPECT_FALSE(timer.isActive());
}

}  // namespace
}  // namespace parvex
