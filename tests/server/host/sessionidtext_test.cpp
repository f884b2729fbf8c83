/*
 * Tests that SessionIdText writes a moment's DayNumber exactly as printf's "%21.15f" would: 21
 * characters, padded with spaces, with fifteen decimals. Fixed cases check noon, ZeroDateTime, and
 * a moment six hours before it, which gives -0.25 with its sign. A sweep then compares 20000
 * random millisecond moments with snprintf.
 */
#include "server/host/activity.h"

#include "datamodel/record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace parvex {
namespace {

std::string PrintfText(const QDateTime& moment) {
    char text[64];
    // The reference text: snprintf on the same DayNumber with the same format.
    std::snprintf(text, sizeof text, "%21.15f", DayNumber(moment));
    return text;
}

TEST(SessionIdText, IsTheDayNumberWithFifteenDecimalsInTwentyOneCharacters) {
    const QDateTime noon(QDate(2026, 3, 5), QTime(12, 0));
    EXPECT_EQ(SessionIdText(noon), "46086.500000000000000");
    EXPECT_EQ(SessionIdText(ZeroDateTime()), "    0.000000000000000");
    EXPECT_EQ(SessionIdText(QDateTime(QDate(1899, 12, 29), QTime(18, 0))), "   -0.250000000000000");
    EXPECT_EQ(SessionIdText(QDateTime(QDate(2026, 3, 5), QTime(12, 34, 56, 789))), PrintfText(
        QDateTime(QDate(2026, 3, 5), QTime(12, 34, 56, 789))));
}

TEST(SessionIdText, WritesWhatPrintfWritesForAnyMillisecond) {
    // Session ids are moments to the millisecond: any of them, over a century.
    std::mt19937_64 random(20261214);
    std::uniform_int_distribution<qint64> millis(QDateTime(QDate(1990, 1, 1), QTime(0, 0)).toMSecsSinceEpoch(),
                                                 QDateTime(QDate(2090, 1, 1), QTime(0, 0)).toMSecsSinceEpoch());
    for (int i = 0; i < 20000; ++i) {
        const QDateTime moment = QDateTime::fromMSecsSinceEpoch(millis(random));
        // On failure, the moment's millisecond count is printed so the case can be replayed.
        ASSERT_EQ(SessionIdText(moment), PrintfText(moment)) << moment.toMSecsSinceEpoch();
    }
}

}  // namespace
}  // namespace parvex
