// The profile host: the names its log gives the event types, and the daily
// log clean-up, which belongs to the FTP service of its profile: its timer
// runs while the listener runs and stops with it, and re-read settings switch
// it on only while the service runs.
#include "server/activity.h"
#include "server/logs/mainlog.h"
#include "server/policy/sessionpolicy.h"
#include "server/policy/transferlog.h"

#include <gtest/gtest.h>

namespace parvex {
namespace {

TEST(EventLogName, TheLogNamesOfTheEventTypes) {
    const char* const names[] = {
        "On Download file",   "On Upload file",      "On Delete file",        "On Download From Location",
        "On Upload From Location", "On Delete From Location", "On Delete a Folder", "On User Kicked",
        "On User Banned",     "On Server Started",   "On Server Stopped",     "On Server Refreshed",
        "On Administrator Logged in", "On Monitor Directory", "On User Logged In", "On User Logged Out"};
    for (int type = 0; type < 16; ++type)
        EXPECT_EQ(EventLogName(type), std::string(" Event \"") + names[type] + "\"") << type;
    EXPECT_EQ(EventLogName(0x109), " Event \"On Server Started\"");  // the low byte counts
    EXPECT_EQ(EventLogName(16), "");
    EXPECT_EQ(EventLogName(255), "");
}

TEST(LogCleanUpTimer, RunsWithTheFtpServiceOnly) {
    MainLog mainLog;
    TActivity host(mainLog);
    auto options = std::make_unique<TFtpOptionsObject>();
    options->KeepLogsDays = 3;
    options->ServerName = "Unit";
    host.Options = std::move(options);
    host.ProfileNo = 1;
    host.FtpServer.Addr = "127.0.0.1";
    host.FtpServer.Port = "0";
    const QTimer& timer = host.Policy().Logs().CleanUpTimer;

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
