/*
 * Builds the file names and line texts that tie the server's logs to the programs that read them:
 * the day-log and by-referer names from a date and profile number, the monthly transfer-log name,
 * one transfer-log line, and the statistics folder and file paths. Every function assembles a
 * string, except StatisticsFolder, which also reads the configured location from the general
 * registry.
 */
#include "datamodel/logfiles.h"

#include "datamodel/helpers.h"
#include "datamodel/options.h"
#include "datamodel/record.h"

#include <cstdio>

namespace parvex {

// Every log line names its day's files, so this is made without the cost of a
// general date format.
std::string DateDigits(const QDate& date) {
    char text[16];
    // The year is taken modulo 10000 so that it stays within four digits. Month and day are
    // zero-padded, so day names of one year and profile sort by date.
    std::snprintf(text, sizeof text, "%04d%02d%02d", date.year() % 10000, date.month(), date.day());
    return text;
}

std::string DayLogName(const QDate& date, int profile) {
    return DateDigits(date) + "_" + std::to_string(profile) + ".html";
}

std::string ByRefererLogName(const QDate& date, int profile) {
    return DateDigits(date) + "_" + std::to_string(profile) + "_ByReferer.log";
}

std::string TransferLogName(const QDate& date, int profile) {
    char month[16];
    // The space between year and month is part of the name that the readers expect.
    std::snprintf(month, sizeof month, "%04d %02d", date.year() % 10000, date.month());
    return "trx" + std::string(month) + "_" + std::to_string(profile) + ".log";
}

std::string TransferLogLine(const QDateTime& when, int direction, const std::string& userName,
                            const std::string& peer, const std::string& fileName, uint64_t size) {
    // A direction of 0 is written as Download; any other value is written as Upload.
    return DateTimeText(when) + " | " + (direction == 0 ? "Download" : "Upload") + " | " + userName + " | " + peer +
           " | " + fileName + " | " + std::to_string(size);
}

std::string StatisticsFolder() {
    const std::string config = ReadGeneralRegistry("ConfigLocation");
    if (config.empty()) return {};
    // The result is the configured file's folder with its trailing slash. A location that has no
    // slash at all gives "".
    const std::string local = BackslashesToSlashes(config);
    const size_t slash = local.rfind('/');
    return slash == std::string::npos ? std::string() : local.substr(0, slash + 1);
}

std::string StatisticsFile(const std::string& folder, const std::string& kind, const std::string& address) {
    return folder + "Log/" + kind + "_" + address + ".sta";
}

}  // namespace parvex
