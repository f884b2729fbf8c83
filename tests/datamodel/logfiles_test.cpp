/*
 * Checks day log file names: year, month and day zero-padded to eight digits, then the number
 * passed and the suffix.
 */
#include "datamodel/logfiles.h"

#include <gtest/gtest.h>

namespace parvex {
namespace {

TEST(LogFileNames, DayFilesAreNamedByTheirDate) {
    EXPECT_EQ(DayLogName(QDate(2026, 3, 5), 1), "20260305_1.html");
    EXPECT_EQ(DayLogName(QDate(987, 12, 31), 12), "09871231_12.html");
    EXPECT_EQ(ByRefererLogName(QDate(2026, 11, 9), 2), "20261109_2_ByReferer.log");
}

}  // namespace
}  // namespace parvex
