// The records of a profile that outlive its sessions: the monthly transfer
// log (one line per completed download or upload), the three statistics
// files of 24 hourly counts that the configuration utility draws, and the
// daily clean-up of old day logs.
#pragma once

#include "server/logs/mainlog.h"

#include <QDate>
#include <QDateTime>
#include <QObject>

#include <QTimer>

#include <cstdint>
#include <string>

namespace parvex {

class TActivity;

class TransferLog : public QObject {
    Q_OBJECT
public:
    explicit TransferLog(TActivity& host);

    // One line of Log/trx<YYYY MM>_<n>.log (direction 0: download, 1: upload)
    // when the profile's switch for the category is on. Failures are lost.
    // Size is the file's size as the transfer found it (the file is never
    // looked up again by its name).
    void WriteTransferLog(int direction, const std::string& userName, const std::string& peer,
                          const std::string& fileName, int category, uint64_t size);

    // Rewrites the three statistics files beside the configuration utility.
    void WriteStatistics();

    // Counts a minute towards the daily clean-up; CleanUpNow runs it at once.
    void LogCleanUp();
    void CleanUpNow();
    // Runs the clean-up every minute-tick while the service runs.
    void StartCleanUpTimer();
    void StopCleanUpTimer();

    QTimer StatisticsTimer;
    QTimer CleanUpTimer;

private:
    void DeleteOldFiles(const std::string& pattern, int keepDays, const QDateTime& now);

    TActivity& host_;
    LogAppender appender_;
    int cleanUpTicks_ = 0;
};

}  // namespace parvex
