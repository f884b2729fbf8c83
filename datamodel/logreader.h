// The log reader's reports, without widgets.
//
// Transfer logs (Log/trx<yyyy MM>_<n>.log, one line per finished transfer:
// date-time, "Download" or "Upload", user, client address, file path and size
// joined by " | ") become a plain chronological list, a list grouped by user
// or one grouped by file, each with the totals of uploads and downloads, as
// fixed-width text or as HTML fragments. By-referer day logs
// (Log/<yyyyMMdd>_<n>_ByReferer.log) become the visitor view: the lines
// sorted so that each client session stands together, one colour per session.
//
// The configuration utility's log page shows these reports in its window
// (TfrmLogReaderMain of widgets/); the remote administration's statistics
// form builds its HTML page with TransferStatisticsLines.
#pragma once

#include <QDate>
#include <QDateTime>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

enum class TransferReportKind { Plain, ByUser, ByFile };

// What a report keeps and how it is written. The defaults are those of a new
// log reader: text, every line, today as the (unused) date range.
struct LogReportOptions {
    bool FHtmlReport = false;    // HTML fragments instead of fixed-width text
    bool FTotalsOnly = false;    // HTML only: stop after the totals
    bool FDateFiltered = false;  // keep only lines dated FStartDate..FEndDate
    QDate FStartDate = QDate::currentDate();
    QDate FEndDate = QDate::currentDate();
    std::string FUserFilter;  // keep only this user (ignoring case); "" = all
    std::string FFileFilter;  // keep only this file name, without folder (ignoring case); "" = all
};

// One line of a transfer log, its fields trimmed.
struct TransferLogEntry {
    QDateTime When;  // invalid when the first field is no date-time text
    std::string Type;
    std::string User;
    std::string Address;
    std::string Path;
    std::string Size;  // as written; see TransferSizeBytes
    // The path the reports show; "" shows Path. Reports still group and
    // order by Path, the file on the disk.
    std::string ShownPath;
};

// The entry of a transfer-log line; nothing for an empty line, a line that
// begins with '<' or one with fewer than six fields. The file path is
// everything between the fourth separator and the last one, so a file name
// that holds '|' keeps its size field.
std::optional<TransferLogEntry> ParseTransferLogLine(std::string_view line);

// The size field as a byte count: a decimal number of up to 64 bits; 0 for
// anything else (a negative number, a number too large, other text).
uint64_t TransferSizeBytes(std::string_view sizeField);

struct TransferTotals {
    int64_t Downloads = 0;
    uint64_t DownloadBytes = 0;
    int64_t Uploads = 0;
    uint64_t UploadBytes = 0;

    // A type holding "download" (any case) counts as a download, else one
    // holding "upload" as an upload; other types count nowhere.
    void Add(const TransferLogEntry& entry);
};

// The entries of a transfer log's lines, without the lines that
// ParseTransferLogLine refuses.
std::vector<TransferLogEntry> ParseTransferLog(const std::vector<std::string>& logLines);

// The report of the transfer-log lines, one output line per element. Now
// dates a plain-report line whose date cannot be read.
std::vector<std::string> BuildTransferReport(const std::vector<std::string>& logLines, TransferReportKind kind,
                                             const LogReportOptions& options,
                                             const QDateTime& now = QDateTime::currentDateTime());
// The same from entries already parsed, for several reports of one log.
std::vector<std::string> BuildTransferReport(const std::vector<TransferLogEntry>& entries, TransferReportKind kind,
                                             const LogReportOptions& options,
                                             const QDateTime& now = QDateTime::currentDateTime());

// The lines of a log file (LF or CR LF). Throws Exception naming the file
// when it is missing or cannot be read.
std::vector<std::string> LoadLogLines(const std::string& path);

// ServerFolder (with its trailing '/') + "Log/trx" + month as "yyyy MM" + "_"
// + profile + ".log".
std::string TransferLogPath(std::string_view serverFolder, int profile, const QDate& month);

// The lines of every month's transfer log from From's month to To's month, in
// month order; a month without a log adds nothing. A log that exists but
// cannot be read throws Exception.
std::vector<std::string> ReadTransferLogs(std::string_view serverFolder, int profile, const QDate& from,
                                          const QDate& to);

// What the statistics form of the remote administration asks for.
struct TransferStatisticsRequest {
    QDate From;
    QDate To;
    bool TotalsOnly = false;
    std::string User;      // "" = every user
    std::string FileName;  // "" = every file
    bool Plain = false;
    bool ByUser = false;
    bool ByFile = false;
    // The path shown for a transfer of User (see TransferLogEntry::ShownPath);
    // none shows the logged path.
    std::function<std::string(const std::string& user, const std::string& path)> ShownPath;
};

// The statistics page's result lines: "<p>", the HTML reports asked for over
// the range (plain and by-file only without TotalsOnly; three empty lines
// after the plain and the by-user report), "</p>". Throws Exception for an
// invalid date and for a log that exists but cannot be read.
std::vector<std::string> TransferStatisticsLines(std::string_view serverFolder, int profile,
                                                 const TransferStatisticsRequest& request,
                                                 const QDateTime& now = QDateTime::currentDateTime());

// ---------------------------------------------------------------------------
// Visitor view of a by-referer log
// ---------------------------------------------------------------------------

enum class VisitorColour { Blue, Black };

struct VisitorLine {
    std::string Text;
    // The colour of its session's block; nothing for a line without '(',
    // which is not shown.
    std::optional<VisitorColour> Colour;
};

// The log's lines grouped by visitor (the client's address with its session
// id) and sorted by time within each visitor, lines of one time stamp in the
// log's order; each with its block colour. A block is one visitor's lines
// (the USER line of a session, written before the login with an empty user
// name, among them); blocks alternate blue and black, blue first. Lines
// without '(' go last and have no colour.
std::vector<VisitorLine> BuildVisitorView(std::vector<std::string> logLines);

// The progress text shown while the view is filled: at every hundredth line
// (index 0, 100, 200, ...) out of LineCount lines.
bool VisitorProgressDue(int index);
std::string VisitorProgressText(int index, int lineCount);

// ---------------------------------------------------------------------------

// The text with blanks appended up to Width characters (UTF-8 characters
// counted); a longer text stays as it is.
std::string PadRight(std::string_view text, int width);

}  // namespace parvex
