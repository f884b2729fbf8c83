/*
 * Turns the server's transfer logs into reports and its by-referer log into a per-visitor view.
 * Transfer lines are parsed into TransferLogEntry values, which CollectRecords filters and sorts
 * into TransferRecord rows while TransferTotals counts what was kept. BuildPlainReport writes
 * these rows directly, and BuildGroupedReport writes them through GroupRows, in text or HTML.
 * ReadTransferLogs joins the monthly log files of a date range, and TransferStatisticsLines parses
 * them once and stacks the reports a request asks for. BuildVisitorView orders by-referer lines by
 * visitor and time and gives visitors alternating colours.
 */
#include "datamodel/logreader.h"

#include "datamodel/datafile.h"
#include "datamodel/helpers.h"
#include "datamodel/record.h"

#include <algorithm>
#include <charconv>

namespace parvex {

namespace {

// This is the ruler line of the text reports: 98 '=' characters.
const std::string kRule(98, '=');

// A kept transfer: the fields a report shows, its date as "yyyy-MM-dd hh:mm".
struct TransferRecord {
    std::string Date;
    std::string Type;
    std::string User;
    std::string Address;
    std::string Path;   // the file on the disk: what records are ordered and grouped by
    std::string Shown;  // the path the report shows
    std::string Size;
};

// The record as the report kind orders its fields, joined by '|'; the
// records of a report are sorted by this text.
std::string RecordText(TransferReportKind kind, const TransferRecord& r) {
    // The plain text leaves out the size. Two plain records differing only in size therefore keep
    // their log order, because the sort is stable.
    switch (kind) {
    case TransferReportKind::Plain:
        return r.Date + '|' + r.User + '|' + r.Type + '|' + r.Address + '|' + r.Path;
    case TransferReportKind::ByUser:
        return r.User + '|' + r.Date + '|' + r.Type + '|' + r.Address + '|' + r.Path + '|' + r.Size;
    case TransferReportKind::ByFile:
        return r.Path + '|' + r.Date + '|' + r.Type + '|' + r.Address + '|' + r.User + '|' + r.Size;
    }
    return {};
}

const std::string& GroupKey(TransferReportKind kind, const TransferRecord& r) {
    // The by-file grouping uses the disk path, not the shown path, so two files that are shown
    // alike stay apart.
    return kind == TransferReportKind::ByUser ? r.User : r.Path;
}

bool KeptByFilters(const TransferLogEntry& entry, const QDateTime& when, const LogReportOptions& options) {
    // The date filter compares whole days and includes both ends, so a transfer on FEndDate at
    // 23:59 is kept.
    if (options.FDateFiltered) {
        const QDate day = when.date();
        if (day < options.FStartDate || day > options.FEndDate) return false;
    }
    // Both name filters compare the whole text with SameText. The file filter looks only at the
    // file name, so the filter "a.txt" keeps "/x/a.txt".
    if (!options.FUserFilter.empty() && !SameText(entry.User, options.FUserFilter)) return false;
    if (!options.FFileFilter.empty() && !SameText(ExtractFileName(entry.Path), options.FFileFilter)) return false;
    return true;
}

// The kept records of the log lines, sorted for the report, and their totals.
std::vector<TransferRecord> CollectRecords(const std::vector<TransferLogEntry>& entries, TransferReportKind kind,
                                           const LogReportOptions& options, const QDateTime& now,
                                           TransferTotals& totals) {
    std::vector<TransferRecord> records;
    for (const TransferLogEntry& entry : entries) {
        QDateTime when = entry.When;
        if (!when.isValid()) {
            // The plain list still shows the transfer; the grouped reports
            // need a date to order a group by.
            if (kind != TransferReportKind::Plain) continue;
            // Such a plain record is dated and filtered with the current time, so it drops out
            // when now lies outside the date range.
            when = now;
        }
        if (!KeptByFilters(entry, when, options)) continue;
        // Records are dated to the minute, and this text sorts chronologically as plain text.
        // Shown falls back to the disk path when no shown path was set.
        records.push_back({when.toString(QStringLiteral("yyyy-MM-dd hh:mm")).toStdString(), entry.Type, entry.User,
                           entry.Address, entry.Path, entry.ShownPath.empty() ? entry.Path : entry.ShownPath,
                           entry.Size});
        // Only kept entries reach the totals, so the totals follow the filters.
        totals.Add(entry);
    }

    // Each record's sort texts, case-folded once rather than at every comparison.
    struct SortKey {
        std::string FoldedGroup;  // grouped reports: the group's key, folded
        // Group and Record point into records, which is not resized once the keys are taken, so
        // these pointers stay valid.
        const std::string* Group;
        std::string FoldedText;  // the record text, folded
        TransferRecord* Record;
    };
    std::vector<SortKey> keys;
    keys.reserve(records.size());
    for (TransferRecord& record : records) {
        const bool grouped = kind != TransferReportKind::Plain;
        // The static empty key gives Plain records a group pointer that outlives the loop. With
        // all groups equal, Plain orders by its folded text alone.
        static const std::string kNoGroup;
        const std::string& group = grouped ? GroupKey(kind, record) : kNoGroup;
        keys.push_back({LowerCase(group), &group, LowerCase(RecordText(kind, record)), &record});
    }
    // Grouped reports order by the group's key first, so that keys that
    // differ only in case ("/a/X" and "/a/x") still form one run each instead
    // of interleaving by date.
    std::stable_sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
        // Example: "/a/x" and "/a/X" fold alike, so the exact key decides and "/a/X" comes first
        // in byte order. Within one key, the folded record text orders by date next.
        if (a.FoldedGroup != b.FoldedGroup) return a.FoldedGroup < b.FoldedGroup;
        if (*a.Group != *b.Group) return *a.Group < *b.Group;
        return a.FoldedText < b.FoldedText;
    });
    std::vector<TransferRecord> sorted;
    sorted.reserve(records.size());
    // The records are moved out in sorted order. records itself is left with moved-from values and
    // is then discarded.
    for (const SortKey& key : keys) sorted.push_back(std::move(*key.Record));
    return sorted;
}

std::string TextTotalLine(const char* label, int64_t count, uint64_t bytes) {
    // Example: ("Total: ", 3, 1200) gives "Total: 3 files, 1200 bytes".
    return std::string(label) + std::to_string(count) + " files, " + std::to_string(bytes) + " bytes";
}

void AddTextTotals(std::vector<std::string>& out, const TransferTotals& totals) {
    out.push_back(TextTotalLine("       Total Uploads:   ", totals.Uploads, totals.UploadBytes));
    out.push_back(TextTotalLine("       Total Downloads: ", totals.Downloads, totals.DownloadBytes));
}

void AddHtmlTotals(std::vector<std::string>& out, const TransferTotals& totals) {
    out.push_back(TextTotalLine(" &nbsp; &nbsp; &nbsp; Total Uploads: &nbsp; ", totals.Uploads, totals.UploadBytes) +
                  "<br>");
    out.push_back(TextTotalLine(" &nbsp; &nbsp; &nbsp; Total Downloads: ", totals.Downloads, totals.DownloadBytes) +
                  "<br>");
}

void AddHtmlTitle(std::vector<std::string>& out, const char* title) {
    // The title stands between two rules, after three line breaks that separate it from the report
    // before.
    out.insert(out.end(), {"<br><br><br>", "<hr>", title, "<hr>", "<br>"});
}

// Each cell's text is escaped, so log text containing '<' or '&' shows literally.
std::string Cell(std::string_view text) { return " <td>" + HtmlEscape(text) + "</td>"; }

// ---------------------------------------------------------------------------

void BuildPlainReport(std::vector<std::string>& out, const std::vector<TransferRecord>& records,
                      const TransferTotals& totals, const LogReportOptions& options) {
    // The text form lists every record whatever FTotalsOnly says; only the HTML form stops after
    // the totals.
    if (!options.FHtmlReport) {
        out.insert(out.end(), {"Date             Type     Username                         File", kRule, ""});
        AddTextTotals(out, totals);
        out.insert(out.end(), {"", kRule});
        // Columns: the date is padded to 17 characters (its 16 plus a space), the type to 9, and
        // user with address to 32. PadRight never cuts, so a longer field pushes the file column
        // right.
        for (const TransferRecord& r : records)
            out.push_back(PadRight(r.Date, 17) + PadRight(r.Type, 9) + PadRight(r.User + " " + r.Address, 32) +
                          r.Shown);
        return;
    }
    AddHtmlTitle(out, "<center><h1><a name=\"Plain\">Plain log</a></h1></center>");
    AddHtmlTotals(out, totals);
    out.insert(out.end(), {"<br>", "<hr>"});
    // With FTotalsOnly, the HTML report ends after its totals and rule, without the table.
    if (options.FTotalsOnly) return;
    out.insert(out.end(),
               {"<Table border=\"0\">", "<tr><td>Date</td><td>Type</td><td>Username</td><td>File<td>"});
    for (const TransferRecord& r : records) {
        out.push_back("<tr>");
        // The user and the address stand together in one cell, and the
        // file cell ends in " Bytes" although it shows no size: the page's
        // long-standing layout, which readers of it know.
        out.push_back(Cell(r.Date) + Cell(r.Type) + Cell(r.User + r.Address) + Cell(r.Shown + " Bytes"));
        out.push_back("</tr>");
    }
    out.push_back("</Table>");
}

// The rows of a grouped report: each group headed by its key, followed by its
// records and its count.
struct GroupRow {
    // Blank rows separate groups; a Heading row opens each group and a Count row closes it.
    enum class Kind { Blank, Heading, Count, Record } RowKind;
    std::string Text;                         // heading text
    int Count = 0;                            // records of the group
    const TransferRecord* Record = nullptr;  // for record rows
};

GroupRow MakeRow(GroupRow::Kind kind, std::string text = {}, int count = 0, const TransferRecord* record = nullptr) {
    return GroupRow{kind, std::move(text), count, record};
}

// Records must be sorted so that each group's records are adjacent; a group starts wherever the
// exact key changes, matching the sort's exact-key tiebreak. Example, keys A, A, B: blank, heading
// A, blank, two records, count 2, blank, heading B, blank, one record, count 1. groups receives 2.
std::vector<GroupRow> GroupRows(const std::vector<TransferRecord>& records, TransferReportKind kind, int& groups) {
    std::vector<GroupRow> rows;
    const std::string* lastKey = nullptr;
    int count = 0;
    groups = 0;
    for (const TransferRecord& r : records) {
        const std::string& key = GroupKey(kind, r);
        if (!lastKey || *lastKey != key) {
            if (count > 0) rows.push_back(MakeRow(GroupRow::Kind::Count, {}, count));
            // By-file headings show only the file name of the shown path. Files of one name in two
            // folders therefore get two headings with the same text.
            const std::string heading = kind == TransferReportKind::ByUser ? r.User : ExtractFileName(r.Shown);
            rows.push_back(MakeRow(GroupRow::Kind::Blank));
            rows.push_back(MakeRow(GroupRow::Kind::Heading, heading));
            rows.push_back(MakeRow(GroupRow::Kind::Blank));
            // lastKey points into records, which outlives this loop.
            lastKey = &key;
            count = 0;
            ++groups;
        }
        rows.push_back(MakeRow(GroupRow::Kind::Record, {}, 0, &r));
        ++count;
    }
    // The last group's count is written here, because no key change follows it.
    if (count > 0) rows.push_back(MakeRow(GroupRow::Kind::Count, {}, count));
    return rows;
}

std::string TransferredFilesLine(int count) { return "** Transferred files: " + std::to_string(count); }

std::string TextRecordLine(TransferReportKind kind, const TransferRecord& r) {
    // By-user lines name the file, because the user is the heading. By-file lines name the user
    // instead.
    if (kind == TransferReportKind::ByUser)
        return PadRight(r.Date, 17) + PadRight(r.Type, 9) + r.Shown + " (" + r.Size + " Bytes)";
    return PadRight(r.User, 17) + PadRight(r.Date, 17) + PadRight(r.Type, 9) + r.Size + " Bytes";
}

std::string HtmlRecordCells(TransferReportKind kind, const TransferRecord& r) {
    if (kind == TransferReportKind::ByUser)
        return Cell(r.Date) + Cell(r.Type) + Cell(r.Shown + " (" + r.Size + " Bytes)");
    return Cell(r.User) + Cell(r.Date) + Cell(r.Type) + Cell(r.Size + " Bytes");
}

void BuildGroupedReport(std::vector<std::string>& out, TransferReportKind kind,
                        const std::vector<TransferRecord>& records, const TransferTotals& totals,
                        const LogReportOptions& options) {
    const bool byUser = kind == TransferReportKind::ByUser;
    int groups = 0;
    const std::vector<GroupRow> rows = GroupRows(records, kind, groups);

    // As in the plain report, the text form ignores FTotalsOnly.
    if (!options.FHtmlReport) {
        out.push_back(byUser ? "Date             Type     File" : "Username         Date             Type     Size");
        out.insert(out.end(), {kRule, ""});
        AddTextTotals(out, totals);
        // Total Users is the number of groups, that is, distinct user names compared by exact
        // text.
        if (byUser) out.push_back("       Total Users:     " + std::to_string(groups));
        out.insert(out.end(), {"", kRule});
        for (const GroupRow& row : rows) {
            switch (row.RowKind) {
            case GroupRow::Kind::Blank: out.emplace_back(); break;
            case GroupRow::Kind::Heading: out.push_back("--- " + row.Text + " ---"); break;
            case GroupRow::Kind::Count: out.push_back(TransferredFilesLine(row.Count)); break;
            case GroupRow::Kind::Record: out.push_back(TextRecordLine(kind, *row.Record)); break;
            }
        }
        return;
    }

    AddHtmlTitle(out, byUser ? "<center><h1><a name=\"User\">Log by user</a></h1></center>"
                             : "<center><h1><a name=\"Filename\">Log by filename</a></h1></center>");
    AddHtmlTotals(out, totals);
    if (byUser) out.push_back(" &nbsp; &nbsp; &nbsp; Total Users: &nbsp; &nbsp; " + std::to_string(groups) + "<br>");
    out.insert(out.end(), {"<br>", "<hr>"});
    if (options.FTotalsOnly) return;
    out.push_back("<Table border=\"0\">");
    out.push_back(byUser ? "<tr><td>Date</td><td>Type</td><td>File<td>"
                         : "<tr><td>Username</td><td>Date</td><td>Type</td><td>Size<td>");
    for (const GroupRow& row : rows) {
        switch (row.RowKind) {
        case GroupRow::Kind::Blank: out.push_back("<tr></tr>"); break;
        case GroupRow::Kind::Heading:
            out.push_back("<tr><td><h3>--- " + HtmlEscape(row.Text) + " ---</h3></td></tr>");
            break;
        case GroupRow::Kind::Count:
            out.push_back("<tr><td><b>" + TransferredFilesLine(row.Count) + "</b></td></tr>");
            break;
        case GroupRow::Kind::Record:
            out.insert(out.end(), {"<tr>", HtmlRecordCells(kind, *row.Record), "</tr>"});
            break;
        }
    }
    out.push_back("</Table>");
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<TransferLogEntry> ParseTransferLogLine(std::string_view line) {
    // Empty lines and lines starting with '<' are skipped.
    if (line.empty() || line.front() == '<') return std::nullopt;
    std::vector<size_t> bars;
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == kFieldSep) bars.push_back(i);
    // At least five separators are needed for the six fields. The path runs from the fourth
    // separator to the last one and the size is whatever follows the last. So with six separators
    // the fifth stays inside the path.
    if (bars.size() < 5) return std::nullopt;

    const auto piece = [line](size_t from, size_t to) { return Trim(line.substr(from, to - from)); };
    TransferLogEntry entry;
    const std::string date = piece(0, bars[0]);
    // An unparsable date is handled later: CollectRecords checks When.isValid() and treats the
    // record by report kind.
    entry.When = ParseDateTimeText(date);
    entry.Type = piece(bars[0] + 1, bars[1]);
    entry.User = piece(bars[1] + 1, bars[2]);
    entry.Address = piece(bars[2] + 1, bars[3]);
    entry.Path = piece(bars[3] + 1, bars.back());
    entry.Size = piece(bars.back() + 1, line.size());
    return entry;
}

uint64_t TransferSizeBytes(std::string_view sizeField) {
    uint64_t value = 0;
    const char* first = sizeField.data();
    const char* last = first + sizeField.size();
    const auto [end, error] = std::from_chars(first, last, value, 10);
    // Only a whole decimal number counts: "1200" gives 1200. "", "-5", "12 KB" and a value above
    // the 64-bit range all give 0.
    if (sizeField.empty() || error != std::errc() || end != last) return 0;
    return value;
}

void TransferTotals::Add(const TransferLogEntry& entry) {
    // The type is matched as a substring of its lower-cased text, and downloads are checked first.
    // A type naming neither counts in no total.
    const std::string type = LowerCase(entry.Type);
    if (type.find("download") != std::string::npos) {
        ++Downloads;
        DownloadBytes += TransferSizeBytes(entry.Size);
    } else if (type.find("upload") != std::string::npos) {
        ++Uploads;
        UploadBytes += TransferSizeBytes(entry.Size);
    }
}

std::vector<TransferLogEntry> ParseTransferLog(const std::vector<std::string>& logLines) {
    std::vector<TransferLogEntry> entries;
    entries.reserve(logLines.size());
    for (const std::string& line : logLines)
        if (std::optional<TransferLogEntry> entry = ParseTransferLogLine(line)) entries.push_back(std::move(*entry));
    return entries;
}

std::vector<std::string> BuildTransferReport(const std::vector<std::string>& logLines, TransferReportKind kind,
                                             const LogReportOptions& options, const QDateTime& now) {
    return BuildTransferReport(ParseTransferLog(logLines), kind, options, now);
}

std::vector<std::string> BuildTransferReport(const std::vector<TransferLogEntry>& entries, TransferReportKind kind,
                                             const LogReportOptions& options, const QDateTime& now) {
    std::vector<std::string> out;
    // Only the HTML plain report starts with links to the three reports' anchors. The titles
    // written by the builders define those anchors.
    if (kind == TransferReportKind::Plain && options.FHtmlReport)
        out.insert(out.end(), {"<a href=\"#Plain\">Plain log report</a><br>",
                               "<a href=\"#Filename\">File log report</a><br>",
                               "<a href=\"#User\">User log report</a><br>", "<br><hr>"});
    TransferTotals totals;
    const std::vector<TransferRecord> records = CollectRecords(entries, kind, options, now, totals);
    if (kind == TransferReportKind::Plain)
        BuildPlainReport(out, records, totals, options);
    else
        BuildGroupedReport(out, kind, records, totals, options);
    return out;
}

std::vector<std::string> LoadLogLines(const std::string& path) {
    const std::optional<std::string> content = ReadDataFile(path);
    // A missing file is an error here, while ReadTransferLogs skips missing months instead.
    if (!content) throw Exception("Cannot open file \"" + path + "\". The file does not exist.");
    return SplitLines(*content);
}

std::string TransferLogPath(std::string_view serverFolder, int profile, const QDate& month) {
    // serverFolder is joined without a separator, so it must end with '/'. The month text "yyyy
    // MM" contains a space, as in TransferLogName.
    return std::string(serverFolder) + "Log/trx" + month.toString(QStringLiteral("yyyy MM")).toStdString() + "_" +
           std::to_string(profile) + ".log";
}

std::vector<std::string> ReadTransferLogs(std::string_view serverFolder, int profile, const QDate& from,
                                          const QDate& to) {
    // An invalid date at either end throws before any file is read.
    if (!from.isValid() || !to.isValid()) throw Exception("Invalid date in the statistics range.");
    std::vector<std::string> lines;
    // Both ends are moved to the first of their month, so each month touched by the range is read
    // once, in order. A range from the 20th of one month to the 2nd of the month after next reads
    // three files.
    const QDate lastMonth(to.year(), to.month(), 1);
    for (QDate month(from.year(), from.month(), 1); month <= lastMonth; month = month.addMonths(1)) {
        const std::optional<std::string> content = ReadDataFile(TransferLogPath(serverFolder, profile, month));
        // A month without a log file adds no lines.
        if (!content) continue;
        std::vector<std::string> monthLines = SplitLines(*content);
        lines.insert(lines.end(), std::make_move_iterator(monthLines.begin()),
                     std::make_move_iterator(monthLines.end()));
    }
    return lines;
}

std::vector<std::string> TransferStatisticsLines(std::string_view serverFolder, int profile,
                                                 const TransferStatisticsRequest& request, const QDateTime& now) {
    LogReportOptions options;
    options.FHtmlReport = true;
    options.FUserFilter = request.User;
    options.FFileFilter = request.FileName;
    options.FTotalsOnly = request.TotalsOnly;
    // The month files hold whole months, so KeptByFilters narrows them to the request's days.
    options.FDateFiltered = true;
    options.FStartDate = request.From;
    options.FEndDate = request.To;
    // Parsed once for all the reports asked for.
    std::vector<TransferLogEntry> entries =
        ParseTransferLog(ReadTransferLogs(serverFolder, profile, request.From, request.To));
    if (request.ShownPath)
        for (TransferLogEntry& entry : entries) entry.ShownPath = request.ShownPath(entry.User, entry.Path);

    std::vector<std::string> out{"<p>"};
    const auto addReport = [&](TransferReportKind kind, bool emptyLinesAfter) {
        const std::vector<std::string> report = BuildTransferReport(entries, kind, options, now);
        out.insert(out.end(), report.begin(), report.end());
        if (emptyLinesAfter) out.insert(out.end(), 3, std::string());
    };
    // With TotalsOnly, only the by-user report is built. Three empty lines follow each report
    // except the by-file one.
    if (!request.TotalsOnly && request.Plain) addReport(TransferReportKind::Plain, true);
    if (request.ByUser) addReport(TransferReportKind::ByUser, true);
    if (!request.TotalsOnly && request.ByFile) addReport(TransferReportKind::ByFile, false);
    out.push_back("</p>");
    return out;
}

// ---------------------------------------------------------------------------

namespace {

// Where a by-referer line names its visitor and its time:
//   [address] [user] [session id] (day number) : yyyyMMdd-hhmm| text
// The visitor is the address with the session id. The user name is no part
// of it: a session's USER line is written before the login, with an empty
// name, and belongs to the session all the same.
struct VisitorStamp {
    std::string visitor;  // empty for a line without '(' (not shown)
    std::string time;     // the day number's text, of one width within a day
};

VisitorStamp StampOf(std::string_view line) {
    const size_t open = line.find('(');
    if (open == std::string_view::npos) return {};
    const std::string_view prefix = line.substr(0, open);
    const size_t close = line.find(')', open);
    // The time is the text between the '(' and the next ')'. It is empty when no ')' follows.
    std::string time(close == std::string_view::npos ? std::string_view() : line.substr(open + 1, close - open - 1));
    const size_t addressEnd = prefix.find(']');
    const size_t sessionOpen = prefix.rfind('[');
    const size_t sessionClose = prefix.rfind(']');
    // A session line starts with '[' and its address ends at the first ']'. Its last '[' ... ']'
    // pair, the session id, lies after that. Other lines keep their folded prefix plus '(' as
    // visitor, which is never empty, so they are still shown.
    if (!prefix.starts_with('[') || addressEnd == std::string_view::npos || sessionOpen == std::string_view::npos ||
        sessionOpen <= addressEnd || sessionClose < sessionOpen)
        // Not a session's line: its text up to the '(' stands for its visitor.
        return {LowerCase(std::string(prefix)) + "(", std::move(time)};
    const std::string address = LowerCase(std::string(prefix.substr(1, addressEnd - 1)));
    const std::string session = Trim(prefix.substr(sessionOpen + 1, sessionClose - sessionOpen - 1));
    // '\x01' keeps address and session apart in the key. Example: "[A] [u] [ 7 ] (5)" gives
    // visitor "a", '\x01', "7" and time "5".
    return {address + '\x01' + session, std::move(time)};
}

bool EarlierTime(const std::string& a, const std::string& b) {
    // Digit texts without leading zeros compare by value: "9" comes before "10" because it is
    // shorter, while plain text order would put "10" first.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

std::vector<VisitorLine> BuildVisitorView(std::vector<std::string> logLines) {
    std::vector<std::pair<VisitorStamp, size_t>> order;
    order.reserve(logLines.size());
    // Each stamp keeps its line's index, so the lines themselves are moved only once, into the
    // view.
    for (size_t i = 0; i < logLines.size(); ++i) order.emplace_back(StampOf(logLines[i]), i);
    // Stable: lines of one visitor with one time stamp keep the log's order.
    // Lines that are not shown go last.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        const VisitorStamp& x = a.first;
        const VisitorStamp& y = b.first;
        // Lines without a visitor sort after all others.
        if (x.visitor.empty() != y.visitor.empty()) return y.visitor.empty();
        if (x.visitor != y.visitor) return x.visitor < y.visitor;
        return EarlierTime(x.time, y.time);
    });

    std::vector<VisitorLine> view;
    view.reserve(logLines.size());
    const std::string* previous = nullptr;
    VisitorColour colour = VisitorColour::Black;
    for (const auto& [stamp, index] : order) {
        std::optional<VisitorColour> lineColour;
        if (!stamp.visitor.empty()) {
            // The colour flips at each new visitor, starting with Blue, and consecutive lines of
            // one visitor share it. Lines without a visitor get no colour.
            if (!previous || *previous != stamp.visitor)
                colour = colour == VisitorColour::Blue ? VisitorColour::Black : VisitorColour::Blue;
            // previous points into order, which is not changed during this loop.
            previous = &stamp.visitor;
            lineColour = colour;
        }
        // Each line is moved out of the by-value parameter.
        view.push_back({std::move(logLines[index]), lineColour});
    }
    return view;
}

// True for indexes 0, 100, 200 and so on.
bool VisitorProgressDue(int index) { return index % 100 == 0; }

std::string VisitorProgressText(int index, int lineCount) {
    // The total shown is lineCount - 1: index 200 with 501 lines gives "Finished 200 of 500
    // logs.".
    return "Finished " + std::to_string(index) + " of " + std::to_string(lineCount - 1) + " logs.";
}

// ---------------------------------------------------------------------------

std::string PadRight(std::string_view text, int width) {
    int characters = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    std::string padded(text);
    // Width counts characters, not display columns. Text already at or over the width is returned
    // unchanged, never cut.
    if (characters < width) padded.append(size_t(width - characters), ' ');
    return padded;
}

}  // namespace parvex
