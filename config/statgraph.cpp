/*
 * Loads one statistics file into a chart's data and derives its scale. LoadGraphData takes the
 * kind's file name and texts from InfoOf, reads the 24 hourly values, computes the axis range and
 * turns unreadable lines into a message. ScaleTicks and ScaleLabel then give the scale's positions
 * and texts for that range.
 */
#include "config/statgraph.h"

#include "datamodel/logfiles.h"

#include <QFile>
#include <QStringList>

#include <algorithm>

namespace parvex {

const GraphInfo& InfoOf(GraphKind kind) {
    static const GraphInfo infos[] = {
        {"Downloads", "Downloads last 24 hours", "Data Transfer"},
        {"Uploads", "Uploads last 24 hours", "Data Transfer"},
        {"Connections", "Connections last 24 hours", "Connections"},
    };
    // Indexed by the enum's value, so the table's order must follow GraphKind's.
    return infos[static_cast<int>(kind)];
}

QString StatisticsFilePath(const QString& folder, GraphKind kind, const QString& address) {
    return QString::fromStdString(StatisticsFile(folder.toStdString(), InfoOf(kind).FilePrefix, address.toStdString()));
}

HourValues ReadStatisticsFile(const QString& path) {
    HourValues result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return result;
    // The file is small; a longer one is read as far as its 24 hours.
    QByteArray text = file.read(64 * 1024);
    // A read error counts as a missing file: Exists stays false and Values stays empty, which
    // ComputeGraphRange turns into 0 to 10.
    if (file.error() != QFileDevice::NoError) return result;
    result.Exists = true;
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    QList<QByteArray> lines = text.split('\n');
    // For example "5\n7\n" splits into "5", "7" and "", and only the first two are hours.
    if (text.endsWith('\n')) lines.removeLast();  // the end of the last line, not an empty line
    result.Values.assign(kGraphHours, 0);
    for (int hour = 0; hour < kGraphHours && hour < lines.size(); ++hour) {
        bool ok = false;
        const qlonglong value = lines[hour].trimmed().toLongLong(&ok);
        if (ok)
            result.Values[size_t(hour)] = value;
        else
            result.BadLines.push_back(hour + 1);
    }
    return result;
}

GraphRange ComputeGraphRange(const std::vector<int64_t>& values) {
    GraphRange range;
    if (values.size() < size_t(kGraphHours)) return range;
    const auto [smallest, largest] = std::minmax_element(values.begin(), values.end());
    range.Min = std::min<int64_t>(0, *smallest);
    range.Max = *largest;
    // A zero-height axis gets a top of 10: all zeros give 0 to 10, and a smallest value of -5 with
    // a largest of 5 also gives Max 10.
    if (range.Max + range.Min == 0) range.Max = 10;
    if (range.Max > 100) {
        int64_t unit = 1;
        while (range.Max / unit >= 10) unit *= 10;
        range.Max = (range.Max / unit + 1) * unit;
    }
    return range;
}

QString ScaleLabel(int64_t value, int64_t axisMax) {
    struct Unit {
        double Size;
        const char* Name;
    };
    static const Unit units[] = {{1e9, " GB"}, {1e6, " MB"}, {1e3, " KB"}};
    for (const Unit& unit : units)
        if (double(axisMax) > 10 * unit.Size) return QString::number(double(value) / unit.Size, 'f', 2) + unit.Name;
    return QString::number(value);
}

std::vector<int64_t> ScaleTicks(const GraphRange& range) {
    const int64_t span = std::max<int64_t>(range.Max - range.Min, 1);
    int64_t step = 1;
    // Tries 1, 2 and 5 times rising powers of ten and takes the first step that covers the span in
    // at most ten intervals: a span of 200 passes over 1 to 10 and takes 20.
    for (int64_t power = 1;; power *= 10) {
        const int64_t candidates[] = {power, 2 * power, 5 * power};
        const auto fits = std::find_if(std::begin(candidates), std::end(candidates),
                                       [span](int64_t candidate) { return span <= 10 * candidate; });
        if (fits != std::end(candidates)) {
            step = *fits;
            break;
        }
    }
    std::vector<int64_t> ticks{range.Min};
    // Division rounds towards zero, so for Min -5 and step 2 first is -4, already above Min; only
    // a positive Min can round below it and need one more step.
    int64_t first = (range.Min / step) * step;  // rounded towards 0
    if (first < range.Min) first += step;
    for (int64_t tick = first; tick <= range.Max; tick += step)
        if (tick > range.Min) ticks.push_back(tick);
    return ticks;
}

GraphData LoadGraphData(GraphKind kind, const QString& folder, const QString& address) {
    GraphData data;
    data.Kind = kind;
    data.Title = InfoOf(kind).Title;
    data.YLabel = InfoOf(kind).YLabel;
    data.File = StatisticsFilePath(folder, kind, address);
    const HourValues read = ReadStatisticsFile(data.File);
    data.Values = read.Values;
    data.Range = ComputeGraphRange(data.Values);
    if (!read.BadLines.empty()) {
        QStringList lines;
        for (int line : read.BadLines) lines << QString::number(line);
        data.Problem = QString("%1 %2 of %3 %4 no number and %5 as 0.")
                           .arg(read.BadLines.size() == 1 ? "Line" : "Lines", lines.join(", "), data.File,
                                read.BadLines.size() == 1 ? "holds" : "hold",
                                read.BadLines.size() == 1 ? "counts" : "count");
    }
    return data;
}

}  // namespace parvex
