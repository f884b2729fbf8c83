// What the tray monitor reads of the profiles file and the installation: the
// profiles its menu lists, the rows of its profile choice, and the day log of
// a profile.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace parvex {

inline constexpr const char* kDefaultProfileName = "Default FTP Server";

// One profile as the menu shows it.
struct TrayProfile {
    int profile = 1;
    QString name;
    // The server said "answeryes" to its last question; false until then.
    bool active = false;

    // The name with " [Active]" or " [Inactive]".
    QString Caption() const;
    bool operator==(const TrayProfile&) const = default;
};

// Profiles 1 to General/NumServers (1 when missing), each with its
// ServerName (kDefaultProfileName when missing); none when NumServers is 0
// or less. Every profile reads as inactive.
std::vector<TrayProfile> ReadTrayProfiles();

// The rows of the profile choice, one per profile in order:
// "<ServerName> (<Addr>)" from the profile's options.
QStringList ProfileChoiceRows();

// The day log to show for a profile: today's activity log in the Log folder,
// else yesterday's (a log opened shortly before midnight goes on there),
// else none.
struct DayLogChoice {
    QString todayFile;
    QString yesterdayFile;
    QString file;  // the one that exists; empty when neither does
    bool Found() const { return !file.isEmpty(); }
};
// LogFolder ends with '/'.
DayLogChoice ChooseDayLog(const std::string& logFolder, int profile, const QDate& today);
// What the user is told when there is no log to show.
QString MissingDayLogText(const DayLogChoice& choice);

}  // namespace parvex
