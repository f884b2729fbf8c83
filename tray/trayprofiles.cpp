/*
 * Reads what the tray monitor shows of the profiles file and the profiles' options, and picks the
 * day log to view by checking which of today's and yesterday's files exists.
 */
#include "tray/trayprofiles.h"

#include "config/profilelist.h"
#include "datamodel/ini.h"
#include "datamodel/logfiles.h"
#include "datamodel/options.h"

#include <QFileInfo>

namespace parvex {

QString TrayProfile::Caption() const { return name + (active ? " [Active]" : " [Inactive]"); }

std::vector<TrayProfile> ReadTrayProfiles() {
    const IniDocument ini = ReadProfilesFile();
    // A missing entry gives 1; a value of 0 or less leaves the loop empty.
    const int count = ini.ReadInteger("General", "NumServers", 1);
    std::vector<TrayProfile> profiles;
    for (int n = 1; n <= count; ++n) {
        // Profile 2 reads the section "FTP_2".
        const std::string name = ini.ReadString("FTP_" + std::to_string(n), "ServerName", kDefaultProfileName);
        profiles.push_back({n, QString::fromStdString(name), false});
    }
    return profiles;
}

QStringList ProfileChoiceRows() {
    QStringList rows;
    // Any exception from reading goes to the caller, which shows it instead of a choice.
    const int count = ReadProfileCount();
    for (int n = 1; n <= count; ++n) {
        TFtpOptionsObject options;
        options.LoadFromProfile(n);
        rows << QString::fromStdString(options.ServerName + " (" + options.Addr + ")");
    }
    return rows;
}

DayLogChoice ChooseDayLog(const std::string& logFolder, int profile, const QDate& today) {
    DayLogChoice choice;
    choice.todayFile = QString::fromStdString(logFolder + DayLogName(today, profile));
    choice.yesterdayFile = QString::fromStdString(logFolder + DayLogName(today.addDays(-1), profile));
    // Today's file is tried first and the first that exists wins, so yesterday's is chosen only
    // when today's is missing.
    for (const QString& file : {choice.todayFile, choice.yesterdayFile}) {
        if (QFileInfo(file).isFile()) {
            choice.file = file;
            break;
        }
    }
    return choice;
}

QString MissingDayLogText(const DayLogChoice& choice) {
    return "There is no current log file: neither " + choice.todayFile + " nor " + choice.yesterdayFile +
           " exists.";
}

}  // namespace parvex
