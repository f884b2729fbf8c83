// The names and lines of the log and statistics files that the server writes
// and the other programs read: the day logs, the monthly transfer logs and
// the statistics files that the configuration utility draws.
#pragma once

#include <QDate>
#include <QDateTime>

#include <cstdint>
#include <string>

namespace parvex {

// "yyyyMMdd" of a date, as the day logs name their day.
std::string DateDigits(const QDate& date);

// The names of a profile's day logs for a date ("20260314_1.html",
// "20260314_1_ByReferer.log").
std::string DayLogName(const QDate& date, int profile);
std::string ByRefererLogName(const QDate& date, int profile);

// The transfer log's file name for a month and profile ("trx2026 03_1.log").
std::string TransferLogName(const QDate& date, int profile);
// One transfer-log line (without its line end).
std::string TransferLogLine(const QDateTime& when, int direction, const std::string& userName,
                            const std::string& peer, const std::string& fileName, uint64_t size);

// The folder of the statistics files ("" when the utility's location is not
// known) and the file of a kind ("Downloads", "Uploads", "Connections").
std::string StatisticsFolder();
std::string StatisticsFile(const std::string& folder, const std::string& kind, const std::string& address);

}  // namespace parvex
