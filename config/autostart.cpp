/*
 * Builds the XDG autostart desktop entry that starts the server at login, and writes or removes
 * it. UpdateStartupShortcut is the entry point. AutostartFile gives the entry's file and
 * AutostartTarget the program to start. DesktopExecArgument quotes that program for
 * AutostartEntryText, and WriteDataFile writes the text once the folder exists.
 */
#include "config/autostart.h"

#include "datamodel/datafile.h"
#include "datamodel/helpers.h"
#include "datamodel/options.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace parvex {

QString AutostartFile() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset or empty XDG_CONFIG_HOME falls back to ~/.config under the home folder.
    if (config.isEmpty()) config = QDir::homePath() + "/.config";
    return config + "/autostart/parvex-ftp-server.desktop";
}

QString AutostartTarget() {
    const QString location = QString::fromStdString(ReadGeneralRegistry("ServerLocation"));
    // The registry may hold a path with backslashes, and they become slashes: C:\srv\DvFtpSrv
    // becomes C:/srv/DvFtpSrv.
    if (!location.isEmpty()) return QString::fromStdString(BackslashesToSlashes(location.toStdString()));
    return QCoreApplication::applicationDirPath() + "/DvFtpSrv";
}

QString DesktopExecArgument(const QString& argument) {
    QString quoted = "\"";
    for (QChar c : argument) {
        // A control character, a line break included, would break the entry's one-line Exec key,
        // so the whole path is refused.
        if (c.unicode() < 32 || c.unicode() == 127)
            throw Exception("The path of the server program holds a control character: " + argument.toStdString());
        // The escaping backslash is written twice for the entry's string syntax, so a$b is written
        // as "a\\$b", one backslash becomes four, and 50% becomes 50%%.
        if (c == '"' || c == '`' || c == '$')
            quoted += QString("\\\\") + c;  // the quoting escape, its backslash escaped for the string
        else if (c == '\\')
            quoted += "\\\\\\\\";
        else if (c == '%')
            quoted += "%%";
        else
            quoted += c;
    }
    return quoted + "\"";
}

QString AutostartEntryText(const QString& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + QString(kAutostartName) + "\n"
           "Comment=Starts the Parvex FTP server when you log in\n"
           "Exec=" + DesktopExecArgument(program) + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void UpdateStartupShortcut(bool on) {
    const QString file = AutostartFile();
    if (!on) {
        // Turning the entry off when it does not exist is no error. Only a failed removal of an
        // existing file throws.
        if (QFile::exists(file) && !QFile::remove(file))
            throw Exception("The start at login cannot be removed: " + file.toStdString());
        return;
    }
    // The text is built before any folder is made, so a path that DesktopExecArgument refuses
    // leaves the disk untouched.
    const QString text = AutostartEntryText(AutostartTarget());
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        throw Exception("The folder of the start at login cannot be made: " + file.toStdString());
    WriteDataFile(file.toStdString(), text.toStdString());
}

}  // namespace parvex
