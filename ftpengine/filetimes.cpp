/*
 * Formats times as fixed-width UTC digits down to milliseconds, and gives a file's modification
 * time that way, or empty text when stat fails.
 */
#include "ftpengine/filetimes.h"

#include <sys/stat.h>

namespace parvex {

std::string PadWithZeros(int64_t value, int width) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < width)
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    return text;
}

std::string FormatUtcTime(const QDateTime& time) {
    const QDateTime utc = time.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return PadWithZeros(d.year(), 4) + PadWithZeros(d.month(), 2) + PadWithZeros(d.day(), 2) +
           PadWithZeros(t.hour(), 2) + PadWithZeros(t.minute(), 2) + PadWithZeros(t.second(), 2) + "." +
           PadWithZeros(t.msec(), 3);
}

std::string UtcFileTimeText(std::string_view fileName) {
    std::string name(fileName);
    // "dir/" becomes "dir/." so the folder itself is stat'ed.
    if (!name.empty() && name.back() == '/')
        name += '.';
    struct stat st {};
    if (name.empty() || ::stat(name.c_str(), &st) != 0)
        return {};
    return UtcFileTimeText(st);
}

std::string UtcFileTimeText(const struct stat& st) {
    // Truncates to whole milliseconds: tv_sec 10 and tv_nsec 5999999 give 10005.
    const int64_t millis = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return FormatUtcTime(QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC));
}

}  // namespace parvex
