/*
 * Formats and routes activity entries. Add cleans the text and forwards the leveled kinds to the
 * main log. It keeps an HTML-styled line in a bounded on-screen buffer and hands it to the view.
 * When the category's switch is on and a folder is set, it appends to the HTML day log, and for
 * texts with " | " to the by-referer log. A process-wide flag blocks re-entry. A remembered
 * failing file limits failure reports to one until a write succeeds.
 */
#include "server/logs/activitylog.h"

#include "datamodel/helpers.h"
#include "datamodel/logfiles.h"
#include "datamodel/record.h"
#include "server/logs/mainlog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace parvex {

namespace {

// How much of the on-screen buffer's front the lines that went may take
// before it is moved up.
constexpr std::size_t kScreenCompactBytes = 64 * 1024;

// One entry at a time, for every profile: a writer that is reached again
// from one of its own outputs drops the second entry.
bool logBusy = false;

// Every screen and day-log line starts with this stamp, and the entry's text follows the "> ".
std::string Stamp(const QDateTime& now) { return DateTimeText(now) + "> "; }

}  // namespace

std::string HtmlFontOpen(std::string_view color, std::string_view bgColor) {
    return "<FONT COLOR=\"" + std::string(color) + "\" bgColor=\"" + std::string(bgColor) + "\">";
}

std::string HtmlFontClose() { return "</FONT>"; }

std::string ZeroPadFloat(int width, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.8f", value);
    // Fixed notation has 8 decimals, so 3.5 prints "3.50000000" (10 characters); at width 15 five
    // zeros are prepended, giving "000003.50000000".
    std::string text = Trim(buffer);
    while (int(text.size()) < width) text.insert(0, "0");
    return text;
}

std::string ScreenLine(int kind, std::string_view stamp, std::string_view text) {
    const std::string t = HtmlEscape(text);
    // Every entry makes one of these lines: it is built in one buffer.
    const auto line = [&](bool bold, const char* color, const char* bg, const char* indent) {
        std::string built;
        // The extra 64 bytes cover the longest markup built here: about 54 bytes of bold plus font
        // tags, or 51 with the four-blank indent.
        built.reserve(stamp.size() + t.size() + 64);
        built += stamp;
        if (bold) built += "<b>";
        built += HtmlFontOpen(color, bg);
        built += indent;
        built += t;
        built += HtmlFontClose();
        if (bold) built += "</b>";
        return built;
    };
    const auto bold = [&](const char* color, const char* bg) { return line(true, color, bg, ""); };
    const auto plain = [&](const char* color, const char* bg, const char* indent) {
        return line(false, color, bg, indent);
    };
    // Kinds choose colour pairs, and error and clean-up share white on red in bold. An unknown
    // kind falls through to stamp plus text without markup.
    switch (kind) {
    case kLogServiceStarted: return bold("clWhite", "clGreen");
    case kLogServiceStopped: return bold("clWhite", "clBlue");
    case kLogClientActivity: return plain("clBlack", "clWhite", "");
    case kLogUnused: return plain("clBlue", "clWhite", "");
    case kLogCommand: return plain("clBlack", "clWhite", "    ");
    case kLogAdministration: return plain("clBlack", "clLime", "");
    case kLogError:
    case kLogCleanUp: return bold("clWhite", "clRed");
    }
    return std::string(stamp) + t;
}

std::string DayLogLine(int kind, std::string_view stamp, std::string_view text) {
    const std::string t = HtmlEscape(text);
    const std::string s(stamp);
    // Unlike the screen line, the day log uses hex colours and ends each line with <br>. Unused
    // and command kinds share the white indented form.
    switch (kind) {
    case kLogServiceStarted: return s + "<b><font color=\"#008000\">" + t + "</font></b><br>";
    case kLogServiceStopped: return s + "<b><font color=\"#0000FF\">" + t + "</font></b><br>";
    case kLogClientActivity: return s + "<b>  " + t + "</b><br>";
    case kLogUnused:
    case kLogCommand: return s + "<font color=\"#FFFFFF\">    " + t + "</font><br>";
    case kLogAdministration: return s + "<font color=\"#00FF00\">  " + t + "</font><br>";
    case kLogError:
    case kLogCleanUp: return s + "<b><font color=\"#FF0000\">" + t + "</font></b><br>";
    }
    return s + t + "<br>";
}

std::string ByRefererLine(std::string_view text, const QDateTime& now) {
    char minute[8];
    // At 09:07 this gives "-0907"; with the date digits before it, it forms the date-and-minute
    // stamp between the text's first two '|' fields.
    std::snprintf(minute, sizeof minute, "-%02d%02d", now.time().hour(), now.time().minute());
    return GetField(text, 1, '|') + " (" + ZeroPadFloat(15, DayNumber(now)) + ") : " + DateDigits(now.date()) +
           minute + "| " + GetField(text, 2, '|');
}

void ActivityLog::Add(int kind, std::string_view text, int category, const QDateTime& now) {
    // An entry reached again from one of its own outputs is dropped instead of recursing; the
    // guard holds the flag for the rest of this call.
    if (logBusy) return;
    BusyGuard busy(logBusy);
    const std::string clean = CleanLogText(text);

    if (Main) {
        // Only leveled kinds reach the main log: errors as errors, clean-up as warnings, and
        // starts, stops and administration as information. Client activity and commands stay off
        // it.
        switch (kind) {
        case kLogServiceStarted:
        case kLogServiceStopped:
        case kLogAdministration: Main->LogMessage(clean); break;
        case kLogError: Main->LogMessage(clean, false, true); break;
        case kLogCleanUp: Main->LogMessage(clean, true, false); break;
        default: break;
        }
    }

    const std::string stamp = Stamp(now);
    const std::string line = ScreenLine(kind, stamp, clean);
    KeepOnScreen(line);
    if (OnScreenLine) OnScreenLine(line);

    // A category outside 0..12, or with its switch off, ends the entry after the screen outputs;
    // an empty folder does the same.
    if (category < 0 || category >= int(SystemLogs.size()) || !SystemLogs[size_t(category)]) return;
    if (LogFolder.empty()) return;
    WriteDayLogs(kind, clean, stamp, now);
}

void ActivityLog::KeepOnScreen(const std::string& line) {
    screen_ += line;
    screen_ += '\n';
    ++screenCount_;
    // While more than kScreenLogLines are held, the start moves past one oldest line per excess,
    // using the line feed every kept line ends with.
    for (; screenCount_ > kScreenLogLines; --screenCount_) screenStart_ = screen_.find('\n', screenStart_) + 1;
    // The lines that went leave the buffer's front now and then.
    if (screenStart_ > kScreenCompactBytes && screenStart_ > screen_.size() / 4) {
        screen_.erase(0, screenStart_);
        screenStart_ = 0;
    }
}

std::vector<std::string> ActivityLog::ScreenLines() const {
    std::vector<std::string> lines;
    lines.reserve(size_t(screenCount_));
    // Only the live part from screenStart_ is split at its line feeds; reversing it gives newest
    // first.
    for (std::size_t at = screenStart_; at < screen_.size();) {
        const std::size_t end = screen_.find('\n', at);
        lines.emplace_back(screen_, at, end - at);
        at = end + 1;
    }
    std::reverse(lines.begin(), lines.end());
    return lines;
}

void ActivityLog::WriteDayLogs(int kind, const std::string& text, const std::string& stamp, const QDateTime& now) {
    // The name is rebuilt from each entry's date, so the day log follows the date, and the
    // appender reopens whenever the name changes.
    dayLogFile_ = LogFolder + DayLogName(now.date(), Profile);
    // The header is written only when this call creates the file.
    if (!dayLog_.Append(dayLogFile_, DayLogLine(kind, stamp, text) + "\r\n", std::string(kDayLogHeader) + "\r\n")) {
        ReportFileFailure(dayLogFile_);
        return;
    }
    if (text.find(" | ") != std::string::npos) {
        const std::string referer = LogFolder + ByRefererLogName(now.date(), Profile);
        // A failure here returns before the failure memory is cleared, so it is remembered like a
        // day-log failure.
        if (!refererLog_.Append(referer, ByRefererLine(text, now) + "\r\n")) {
            ReportFileFailure(referer);
            return;
        }
    }
    // Both writes worked, so a later failure of the same file is reported again.
    failingFile_.clear();
}

void ActivityLog::ReportFileFailure(const std::string& file) {
    // Repeated failures of one file give one report; a different file, or the same one after a
    // success, is reported anew.
    if (failingFile_ == file) return;
    failingFile_ = file;
    if (Main) Main->LogException("Unable to write the log file " + file);
}

}  // namespace parvex
