// The control board's graph data: the statistics files as the server writes
// them (and as they may be found: short, broken, missing), the value axis's
// range and the texts of its scale.
#include "config/statgraph.h"
#include "support/scratchfolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <numeric>

namespace parvex {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Pads the given values with rest up to kGraphHours. For example, Hours({12, 347}) is 12, 347,
// then zeros.
std::vector<int64_t> Hours(std::initializer_list<int64_t> firstValues, int64_t rest = 0) {
    std::vector<int64_t> values(firstValues);
    values.resize(kGraphHours, rest);
    return values;
}

std::vector<int64_t> Ramp(int64_t from, int64_t to) {
    std::vector<int64_t> values(kGraphHours);
    // Integer interpolation from from to to: hour 0 gives from and the last hour gives to. Ramp(0,
    // 57) tops out at exactly 57.
    for (int hour = 0; hour < kGraphHours; ++hour) values[size_t(hour)] = from + (to - from) * hour / (kGraphHours - 1);
    return values;
}

TEST(GraphRange, StartsAtZeroAndRoundsTheTopUpAtItsLeadingDigit) {
    struct Case {
        const char* what;
        std::vector<int64_t> values;
        GraphRange range;
    };
    // Empty input, fewer values than hours and all zeros all give the 0 to 10 axis. The other rows
    // pin the top for given maxima, e.g. 347 gives 400 and 101 gives 200. The last rows need
    // 64-bit values, as 4294967295 gives 5000000000.
    const Case cases[] = {
        {"no file", {}, {0, 10}},
        {"fewer than 24 values", {5, 7, 9}, {0, 10}},
        {"all zero", Hours({}), {0, 10}},
        {"0 to 57", Ramp(0, 57), {0, 57}},
        {"12 to 347: the axis starts at 0", Ramp(12, 347), {0, 400}},
        {"a top of 100 stays", Hours({100}), {0, 100}},
        {"101", Hours({101}), {0, 200}},
        {"999", Hours({999}), {0, 1000}},
        {"1000", Hours({1000}), {0, 2000}},
        {"every hour above 0", Hours({}, 40), {0, 40}},
        {"3 GiB in one hour", Hours({3221225472LL}), {0, 4000000000LL}},
        {"the largest unsigned 32-bit count", Hours({4294967295LL}), {0, 5000000000LL}},
    };
    for (const Case& c : cases) EXPECT_EQ(ComputeGraphRange(c.values), c.range) << c.what;
}

TEST(GraphScale, LabelsInUnitsOfAThousandWhenTheTopIsAboveTenOfThem) {
    struct Case {
        int64_t value, axisMax;
        const char* label;
    };
    // The unit follows the axis top: 20000 is above ten thousand, so 12500 / 1000 shows "12.50
    // KB". 20000000 is above ten million, so 2500000 / 1000000 shows "2.50 MB". With a top of
    // 10000000, the same value stays in KB as "2500.00 KB".
    const Case cases[] = {
        {12500, 20000, "12.50 KB"}, {0, 20000, "0.00 KB"},         {5000, 5000, "5000"},
        {10000, 10000, "10000"},    {2500000, 20000000, "2.50 MB"}, {2500000, 10000000, "2500.00 KB"},
        {3221225472LL, 40000000000LL, "3.22 GB"},                   {57, 57, "57"},
    };
    for (const Case& c : cases) EXPECT_EQ(ScaleLabel(c.value, c.axisMax).toStdString(), c.label) << c.value;
}

TEST(GraphScale, TicksStepByOneTwoOrFiveTimesAPowerOfTen) {
    EXPECT_THAT(ScaleTicks({0, 10}), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
    // Ticks do not go past the top: with 0 to 57 and a step of 10, the last tick is 50.
    EXPECT_THAT(ScaleTicks({0, 57}), ElementsAre(0, 10, 20, 30, 40, 50));
    EXPECT_THAT(ScaleTicks({0, 400}), ElementsAre(0, 50, 100, 150, 200, 250, 300, 350, 400));
    EXPECT_THAT(ScaleTicks({0, 2000}), ElementsAre(0, 200, 400, 600, 800, 1000, 1200, 1400, 1600, 1800, 2000));
    // The first tick is the bottom itself, -5; the following ticks are multiples of the step 2.
    EXPECT_THAT(ScaleTicks({-5, 10}), ElementsAre(-5, -4, -2, 0, 2, 4, 6, 8, 10));
    const std::vector<int64_t> big = ScaleTicks({0, 4000000000LL});
    EXPECT_EQ(big.front(), 0);
    EXPECT_EQ(big.back(), 4000000000LL);
    // For a large range, only the ends and an upper bound of 11 ticks are fixed.
    EXPECT_LE(big.size(), 11u);
}

// Writes statistics files under the scratch folder's Log subfolder. Lines ends every line with CR
// LF, as the server writes them.
class StatisticsFiles : public ::testing::Test {
protected:
    void Write(const QString& name, const QByteArray& text) {
        // mkpath creates Log when it is missing and succeeds when it is already there.
        QDir().mkpath(folder + "Log");
        QFile file(folder + "Log/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The QFile closes when it goes out of scope, so the text is on disk before any read.
        file.write(text);
    }
    static QByteArray Lines(const std::vector<std::string>& lines) {
        QByteArray text;
        for (const std::string& line : lines) text += QByteArray::fromStdString(line) + "\r\n";
        return text;
    }

    test::ScratchFolder scratch;
    // folder is initialised after scratch because members are initialised in declaration order.
    // Its trailing '/' lets file names be appended directly.
    QString folder = QString::fromStdString(scratch.Path()) + "/";
};

TEST_F(StatisticsFiles, AreReadAsTheServerWritesThemAndAsTheyMayBeFound) {
    std::vector<std::string> full(24);
    for (int hour = 0; hour < 24; ++hour) full[size_t(hour)] = std::to_string(hour * 100);
    // This value needs 64-bit storage to survive the read.
    full[13] = "4294967295";  // an unsigned 32-bit byte count
    Write("full.sta", Lines(full));
    Write("short.sta", Lines({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    Write("bad.sta", Lines({"1", "2", "x3", "4", "", "6", "7"}));
    // LF line ends with no final line break.
    Write("lf.sta", "5\n6\n7");
    // Thirty lines, of which only the first kGraphHours are kept.
    Write("long.sta", Lines(std::vector<std::string>(30, "9")));

    const HourValues read = ReadStatisticsFile(folder + "Log/full.sta");
    ASSERT_TRUE(read.Exists);
    EXPECT_EQ(read.Values[0], 0);
    EXPECT_EQ(read.Values[13], 4294967295LL);
    EXPECT_EQ(read.Values[23], 2300);
    EXPECT_TRUE(read.BadLines.empty());

    // Reading past the end of a short file gives 0 for the remaining hours.
    EXPECT_THAT(ReadStatisticsFile(folder + "Log/short.sta").Values,
                ElementsAreArray(Hours({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})));
    EXPECT_TRUE(ReadStatisticsFile(folder + "Log/short.sta").BadLines.empty());

    // A line that is no number counts as 0; the hours after it are still read.
    const HourValues bad = ReadStatisticsFile(folder + "Log/bad.sta");
    EXPECT_THAT(bad.Values, ElementsAreArray(Hours({1, 2, 0, 4, 0, 6, 7})));
    EXPECT_THAT(bad.BadLines, ElementsAre(3, 5));

    EXPECT_THAT(ReadStatisticsFile(folder + "Log/lf.sta").Values, ElementsAreArray(Hours({5, 6, 7})));
    EXPECT_EQ(ReadStatisticsFile(folder + "Log/long.sta").Values, Hours({}, 9));

    // A missing file gives no values at all, not a row of zeros.
    const HourValues missing = ReadStatisticsFile(folder + "Log/none.sta");
    EXPECT_FALSE(missing.Exists);
    EXPECT_TRUE(missing.Values.empty());
}

TEST_F(StatisticsFiles, GiveTheGraphOfEachKind) {
    // Each file is named kind, underscore, address, then ".sta", inside Log.
    Write("Uploads_127.0.0.1.sta", Lines({"12", "347"}));
    Write("Connections_0.0.0.0.sta", Lines({"1", "oops", "3"}));

    const GraphData uploads = LoadGraphData(GraphKind::Uploads, folder, "127.0.0.1");
    EXPECT_EQ(uploads.File, folder + "Log/Uploads_127.0.0.1.sta");
    EXPECT_EQ(uploads.Title, "Uploads last 24 hours");
    EXPECT_EQ(uploads.YLabel, "Data Transfer");
    EXPECT_EQ(uploads.Values, Hours({12, 347}));
    // The range comes from the values read: a top of 347 gives 400.
    EXPECT_EQ(uploads.Range, (GraphRange{0, 400}));
    EXPECT_TRUE(uploads.Problem.isEmpty());

    const GraphData sessions = LoadGraphData(GraphKind::Connections, folder, "0.0.0.0");
    EXPECT_EQ(sessions.Title, "Connections last 24 hours");
    EXPECT_EQ(sessions.YLabel, "Connections");
    EXPECT_EQ(sessions.Values, Hours({1, 0, 3}));
    // A bad line is reported with its 1-based number and the full path of the file.
    EXPECT_EQ(sessions.Problem, "Line 2 of " + folder + "Log/Connections_0.0.0.0.sta holds no number and counts as 0.");

    const GraphData none = LoadGraphData(GraphKind::Downloads, folder, "127.0.0.1");
    EXPECT_EQ(none.Title, "Downloads last 24 hours");
    EXPECT_TRUE(none.Values.empty());
    // A missing file still gets its title and the default 0 to 10 range.
    EXPECT_EQ(none.Range, (GraphRange{0, 10}));
    EXPECT_STREQ(kGraphXLabel, "Hours of the day");
}

}  // namespace
}  // namespace parvex
