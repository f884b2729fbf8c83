// The control board's graph without its chart: the profile's last 24 hours
// of downloads, uploads or sessions, read from the statistics files that the
// server writes beside the utility (datamodel/logfiles.h), the range of the
// value axis and the texts of its scale.
//
// A statistics file holds 24 lines, line i the count of hour i in decimal.
// Byte counts are unsigned 32-bit numbers on the server, so values are read
// as 64-bit numbers. A line that is not a number counts as 0 and is reported;
// the hours after it are still read. Missing lines (a short file) are 0.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace parvex {

enum class GraphKind { Downloads, Uploads, Connections };

inline constexpr int kGraphHours = 24;

struct GraphInfo {
    const char* FilePrefix;  // Downloads, Uploads, Connections
    const char* Title;
    const char* YLabel;
};
const GraphInfo& InfoOf(GraphKind kind);
inline constexpr const char* kGraphXLabel = "Hours of the day";

// <folder>/Log/<prefix>_<address>.sta, as the server writes it (StatisticsFile
// of datamodel/logfiles.h); Folder ends with '/'.
QString StatisticsFilePath(const QString& folder, GraphKind kind, const QString& address);

struct HourValues {
    bool Exists = false;                    // the file could be read
    std::vector<int64_t> Values;            // 24 values, or none without a file
    std::vector<int> BadLines;              // lines (from 1) that were no number
};
HourValues ReadStatisticsFile(const QString& path);

// The value axis: from Min to Max.
struct GraphRange {
    int64_t Min = 0;
    int64_t Max = 10;
    bool operator==(const GraphRange&) const = default;
};
// Fewer than 24 values: 0 to 10. Otherwise the axis starts at 0 (or at the
// smallest value when one is below 0); its top is the largest value, 10 when
// every value is 0, and above 100 rounded up at its leading digit (the
// leading digit plus one, the other digits 0: 101 gives 200, 1000 gives 2000).
GraphRange ComputeGraphRange(const std::vector<int64_t>& values);

// The text of a value on the scale of an axis whose top is AxisMax: in GB,
// MB or KB with two decimals when the top is above 10 of that unit (units of
// 1000), else the whole number.
QString ScaleLabel(int64_t value, int64_t axisMax);

// The values at which the scale is labelled: Min, Max and the steps of 1, 2
// or 5 times a power of ten between them, at most 10 intervals.
std::vector<int64_t> ScaleTicks(const GraphRange& range);

// Everything the chart draws.
struct GraphData {
    GraphKind Kind = GraphKind::Downloads;
    QString Title;
    QString YLabel;
    QString File;
    std::vector<int64_t> Values;  // 24 values or none
    GraphRange Range;
    QString Problem;              // a file that could not be read fully
};
GraphData LoadGraphData(GraphKind kind, const QString& folder, const QString& address);

}  // namespace parvex
