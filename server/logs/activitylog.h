// The activity log of one profile: every notice of the profile's services and
// sessions goes through ActivityLog::Add, which writes up to four outputs:
// the on-screen list (newest line first, at most 5000 lines), the main log
// for the kinds that carry a level, the HTML day log Log/<YYYYMMDD>_<n>.html
// and, for texts holding " | ", the by-referer day log
// Log/<YYYYMMDD>_<n>_ByReferer.log. The two day logs are written only when
// the profile's switch for the entry's category is on.
#pragma once

#include "server/logs/mainlog.h"

#include <QDateTime>

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

class MainLog;

// What an entry is about; it decides the look of its lines and its level in
// the main log.
enum LogKind : int {
    kLogServiceStarted = 0,  // information
    kLogServiceStopped = 1,  // information
    kLogClientActivity = 2,
    kLogUnused = 3,
    kLogCommand = 4,
    kLogAdministration = 5,  // information
    kLogError = 6,           // error
    kLogCleanUp = 7,         // warning
    kLogWarning = kLogCleanUp,
};

// The switch of the profile's SystemLogs option that lets an entry reach the
// day logs.
enum LogCategory : int {
    kCatSystemErrors = 0,
    kCatAnswers = 1,
    kCatConnects = 2,
    kCatServerStartStop = 3,
    kCatBanKick = 4,
    kCatDenial = 5,
    kCatBrowsing = 6,
    kCatDownloads = 7,
    kCatFailedDownloads = 8,
    kCatSystemInfo = 9,
    kCatClientInfo = 10,
    kCatAdminLogins = 11,
    kCatAdminTasks = 12,
};

inline constexpr int kScreenLogLines = 5000;

class ActivityLog {
public:
    ActivityLog() = default;
    ActivityLog(const ActivityLog&) = delete;
    ActivityLog& operator=(const ActivityLog&) = delete;

    // The profile number in the day logs' names, the folder they are written
    // to (with a trailing '/') and the profile's day-log switches.
    int Profile = 1;
    std::string LogFolder;
    std::array<bool, 13> SystemLogs{};
    MainLog* Main = nullptr;

    // One entry; Text already carries the session prefix when there is one.
    // A day log that cannot be written is reported once to the main log's
    // exception log until writing works again; the entry's other outputs
    // stay made.
    void Add(int kind, std::string_view text, int category, const QDateTime& now = QDateTime::currentDateTime());

    // The on-screen lines, newest first.
    std::vector<std::string> ScreenLines() const;
    // Called with every new on-screen line (the activity view adds it).
    std::function<void(const std::string& line)> OnScreenLine;

    // The HTML day log written last.
    const std::string& DayLogFile() const { return dayLogFile_; }
    void SetDayLogFile(std::string file) { dayLogFile_ = std::move(file); }

private:
    void KeepOnScreen(const std::string& line);
    void WriteDayLogs(int kind, const std::string& text, const std::string& stamp, const QDateTime& now);
    void ReportFileFailure(const std::string& file);

    // The on-screen lines in one buffer, oldest first, each ended by a line
    // feed (which no entry holds): the lines a crowd of sessions leaves
    // behind lie in one place, not in thousands of small blocks spread over
    // the heap, each of which would keep a page of it that the crowd took.
    std::string screen_;
    std::size_t screenStart_ = 0;  // where the oldest line kept begins
    int screenCount_ = 0;
    std::string dayLogFile_;
    LogAppender dayLog_;
    LogAppender refererLog_;
    std::string failingFile_;
};

// The pieces of the lines, as the log readers and the tests see them.
std::string HtmlFontOpen(std::string_view color, std::string_view bgColor);
std::string HtmlFontClose();
// Fixed notation with 8 decimals, "0" prepended up to Width characters.
std::string ZeroPadFloat(int width, double value);
// The on-screen line (after the stamp) and the HTML day-log line of an
// entry; the text is HTML-escaped in both.
std::string ScreenLine(int kind, std::string_view stamp, std::string_view text);
std::string DayLogLine(int kind, std::string_view stamp, std::string_view text);
// The by-referer line of a text holding " | ".
std::string ByRefererLine(std::string_view text, const QDateTime& now);
// The first line of a new HTML day log.
inline constexpr const char* kDayLogHeader =
    "<body bgcolor=\"#000000\" text=\"#FFFFCC\" link=\"#CCFFFF\" vlink=\"#CCCCCC\">";

}  // namespace parvex
