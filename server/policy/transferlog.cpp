/*
 * Keeps a profile's lasting records: each completed transfer appends one line to the month's
 * transfer log when its category's switch is on, a 30-second timer rewrites three statistics files
 * of 24 hourly counts, and a one-minute timer counts ticks so that old logs are deleted once every
 * 1440 ticks. The clean-up timer runs only between StartCleanUpTimer and StopCleanUpTimer, and
 * only while a keep setting is positive. CleanUpNow makes the current tick clean at once.
 */
#include "server/policy/transferlog.h"

#include "datamodel/datafile.h"
#include "datamodel/helpers.h"
#include "datamodel/logfiles.h"
#include "datamodel/options.h"
#include "datamodel/record.h"
#include "server/host/activity.h"
#include "server/logs/mainlog.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace parvex {

namespace {

constexpr int kMinutesPerDay = 1440;

// One count for each hour from 0 to 23, each on its own CR LF line, so every file holds 24 lines.
std::string HourLines(const HourCounter& counter) {
    std::string text;
    for (int hour = 0; hour < 24; ++hour) text += std::to_string(counter.Value(hour)) + "\r\n";
    return text;
}

}  // namespace

// The statistics timer starts here, but the clean-up timer waits for StartCleanUpTimer.
TransferLog::TransferLog(TActivity& host) : host_(host) {
    StatisticsTimer.setObjectName("timUpdateStatistics");
    StatisticsTimer.setInterval(30000);
    connect(&StatisticsTimer, &QTimer::timeout, this, &TransferLog::WriteStatistics);
    StatisticsTimer.start();
    CleanUpTimer.setObjectName("LogCleanUp");
    CleanUpTimer.setInterval(60000);
    connect(&CleanUpTimer, &QTimer::timeout, this, &TransferLog::LogCleanUp);
}

void TransferLog::WriteTransferLog(int direction, const std::string& userName, const std::string& peer,
                                   const std::string& fileName, int category, uint64_t size) {
    const TFtpOptionsObject* options = host_.Options.get();
    // A category outside 0 to kLogCategories-1 is ignored rather than used as an index into
    // SystemLogs.
    if (!options || category < 0 || category >= kLogCategories || !options->SystemLogs[size_t(category)]) return;
    if (fileName.empty() || host_.Log.LogFolder.empty()) return;
    const QDateTime now = QDateTime::currentDateTime();
    // The user and file names pass through CleanLogText before they are written, and the size
    // comes from the caller.
    const std::string line = TransferLogLine(now, direction, CleanLogText(userName), peer, CleanLogText(fileName), size);
    appender_.Append(host_.Log.LogFolder + TransferLogName(now.date(), host_.ProfileNo), line + "\r\n");
}

void TransferLog::WriteStatistics() {
    const std::string folder = StatisticsFolder();
    if (folder.empty() || !host_.Options) return;
    const std::string address = host_.Options->Addr;
    try {
        ForceDirectoryOrWarn(folder + "Log", true);
        WriteDataFile(StatisticsFile(folder, "Downloads", address), HourLines(host_.DownloadsPerHour));
        WriteDataFile(StatisticsFile(folder, "Uploads", address), HourLines(host_.UploadsPerHour));
        WriteDataFile(StatisticsFile(folder, "Connections", address), HourLines(host_.LoginsPerHour));
    } catch (const std::exception&) {
        // Written again in 30 seconds.
    }
}

void TransferLog::StartCleanUpTimer() {
    const TFtpOptionsObject* options = host_.Options.get();
    if (options && (options->KeepLogsDays > 0 || options->KeepMonthLogsDays > 0))
        CleanUpTimer.start();
    else
        CleanUpTimer.stop();
}

void TransferLog::StopCleanUpTimer() { CleanUpTimer.stop(); }

void TransferLog::CleanUpNow() {
    // One below the day's count, so that the increment in LogCleanUp reaches 1440, cleans at once
    // and restarts the count at 0.
    cleanUpTicks_ = kMinutesPerDay - 1;
    LogCleanUp();
}

void TransferLog::LogCleanUp() {
    // At one tick a minute, 1440 ticks make a day, so the first clean-up comes 24 hours after the
    // timer starts.
    if (++cleanUpTicks_ < kMinutesPerDay) return;
    cleanUpTicks_ = 0;
    const TFtpOptionsObject* options = host_.Options.get();
    if (!options || host_.Log.LogFolder.empty()) return;
    const QDateTime now = QDateTime::currentDateTime();
    const std::string n = std::to_string(host_.ProfileNo);
    if (options->KeepLogsDays > 0) {
        // The eight '?' match only the eight-character name part before this profile's suffix.
        DeleteOldFiles("????????_" + n + ".html", options->KeepLogsDays, now);
        DeleteOldFiles("????????_" + n + "_ByReferer.log", options->KeepLogsDays, now);
    }
    if (options->KeepMonthLogsDays > 0)
        DeleteOldFiles(TransferLogName(now.date(), host_.ProfileNo), options->KeepMonthLogsDays, now);
}

void TransferLog::DeleteOldFiles(const std::string& pattern, int keepDays, const QDateTime& now) {
    const QDir folder(QString::fromStdString(host_.Log.LogFolder));
    // With keepDays 7 on the 10th, the limit is the 3rd, so only files last modified on the 2nd or
    // earlier are removed.
    const QDate limit = now.addDays(-keepDays).date();
    for (const QFileInfo& file : folder.entryInfoList({QString::fromStdString(pattern)}, QDir::Files | QDir::Hidden)) {
        if (file.lastModified().date() >= limit) continue;
        // Only a successful removal is logged. A file that fails to go is tried again at the next
        // clean-up.
        if (QFile::remove(file.absoluteFilePath()))
            host_.AddLog(kLogCleanUp, nullptr, "Log Clean Up: " + host_.Log.LogFolder + file.fileName().toStdString(),
                         kCatSystemInfo);
    }
}

}  // namespace parvex
