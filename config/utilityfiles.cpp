/*
 * Finds the utility's settings and help files beside its executable and reads the menu web
 * addresses from the Links section of the settings file. Every address falls back to a built-in
 * default when the file or the key is missing.
 */
#include "config/utilityfiles.h"

#include "datamodel/ini.h"
#include "link/messagechannel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace parvex {

QString FindFileIgnoringCase(const QString& folder, const QString& name) {
    const QDir dir(folder);
    // The exact name is tried first, so the folder is listed only when the case differs. The scan
    // also includes hidden and system entries.
    if (dir.exists(name)) return dir.filePath(name);
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (entry.compare(name, Qt::CaseInsensitive) == 0) return dir.filePath(entry);
    return {};
}

QString UtilityFolder() { return QCoreApplication::applicationDirPath(); }

QString UtilitySettingsFile() {
    const QString found = FindFileIgnoringCase(UtilityFolder(), "dvFtpCfg.ini");
    if (!found.isEmpty()) return found;
    // When no case variant exists, the program's own ini file is used. If that lookup throws, the
    // path with this exact casing beside the utility is returned, even though no such file exists
    // yet.
    try {
        return QString::fromStdString(ProgramIniFile());
    } catch (const std::exception&) {
        return UtilityFolder() + "/DvFTPCfg.ini";
    }
}

QString HelpFolder() { return UtilityFolder() + "/Help"; }

UtilityLinks ReadUtilityLinks() {
    IniDocument ini;
    try {
        // A failed read leaves ini empty, so each read below returns its fallback.
        ini = IniFile(UtilitySettingsFile().toStdString()).Read();
    } catch (const std::exception&) {
        // An unreadable file: the defaults.
    }
    const auto read = [&ini](const char* key, const char* fallback) {
        return QString::fromStdString(ini.ReadString("Links", key, fallback));
    };
    UtilityLinks links;
    links.Homepage = read("Homepage", "https://parvex.example.org/");
    links.MakerHomepage = read("MakerHomepage", "https://drumvale.example.org/");
    links.Product1Caption = read("Product1Caption", "Parvex Secure FTP");
    links.Product1Url = read("Product1Url", "https://drumvale.example.org/secure-ftp/");
    links.Product2Caption = read("Product2Caption", "Parvex FTP Client");
    links.Product2Url = read("Product2Url", "https://drumvale.example.org/ftp-client/");
    links.ForumUrl = read("ForumUrl", "https://parvex.example.org/forum/");
    links.SupportUrl = read("SupportUrl", "https://parvex.example.org/support/");
    return links;
}

}  // namespace parvex
