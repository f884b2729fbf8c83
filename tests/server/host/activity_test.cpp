// The profile host: the names its log gives the event types.
#include "server/host/activity.h"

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

}  // namespace
}  // namespace parvex
