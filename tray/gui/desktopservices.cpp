/*
 * Carries out the tray monitor's desktop requests with Qt: programs start detached, URLs go to
 * QDesktopServices, utility commands go to the configuration utility's local control socket, and a
 * profile choice is either answered at once or asked through a TfrmSelectProfile dialog. Free
 * helpers decide whether a real display exists and whether the notification area is usable, and
 * pick the text that explains a failed open.
 */
#include "tray/gui/desktopservices.h"

#include "link/localcontrol.h"
#include "link/questions.h"
#include "tray/gui/selectprofile.h"
#include "tray/traymonitor.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

namespace parvex {

DesktopServices::DesktopServices(QObject* parent) : QObject(parent) {}

bool DesktopServices::StartProgram(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

bool DesktopServices::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

QString DesktopServices::OpenUrlProblem() const {
    // The opener is looked up on the path at each call, so an xdg-open installed while the monitor
    // runs is found by the next call.
    return OpenUrlProblemText(QGuiApplication::platformName(), DisplayExists(),
                              QStandardPaths::findExecutable("xdg-open"));
}

// The causes are checked from the broadest down, so a missing display wins over a missing opener:
// platform "offscreen" with no xdg-open still gives the display text.
QString OpenUrlProblemText(const QString& platform, bool displayExists, const QString& opener) {
    // The desktop starts its opener (xdg-open, which hands the file or page
    // to the user's browser) and reports only whether it started.
    if (!displayExists)
        return "There is no desktop here to open it with (the display is \"" + platform + "\").";
    if (opener.isEmpty())
        return "The program that opens files and pages in the user's browser, xdg-open (package xdg-utils), is not "
               "installed.";
    return "The program that opens files and pages in the user's browser, " + opener + ", could not be started.";
}

void DesktopServices::UtilityCommand(const QString& command, LocalAnswer done) {
    // The reply comes back later through Done; the utility has kLocalCommandTimeoutMs (1000 ms) to
    // answer.
    PostLocalCommand(LocalControlName("DvFTPCfg"), command, this, std::move(done), kLocalCommandTimeoutMs);
}

void DesktopServices::ChooseProfile(const QStringList& rows, std::function<void(int index)> done) {
    if (rows.size() <= 1) {
        const int index = rows.isEmpty() ? -1 : 0;
        // The call is queued so that Done runs after ChooseProfile returns, just as it does with
        // the dialog. For example, rows {"A"} give 0 and no rows give -1.
        QMetaObject::invokeMethod(this, [done = std::move(done), index] { done(index); }, Qt::QueuedConnection);
        return;
    }
    auto* dialog = new TfrmSelectProfile(rows);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The connection uses this object as its context, so Done is not called once the services
    // object is gone.
    connect(dialog, &QDialog::finished, this, [dialog, done = std::move(done)](int) { done(dialog->SelectedIndex()); });
    // open() returns at once, and the answer arrives through finished.
    dialog->open();
}

bool EnsureNotificationArea(const std::function<bool()>& available, bool displayExists,
                            const std::function<void(const QString& line)>& toStandardError, Questions& boxes) {
    if (available()) return true;
    toStandardError(QString("PvxTray: ") + kNoNotificationArea);
    // For example, with no tray on platform "offscreen" only the standard-error line appears,
    // while on a real display an error box follows as well.
    if (displayExists) boxes.ShowError(nullptr, kTrayTitle, kNoNotificationArea);
    return false;
}

bool DisplayExists() {
    const QString platform = QGuiApplication::platformName();
    // An empty platform name, "offscreen" and "minimal" count as no display; any other platform
    // counts as one.
    return !platform.isEmpty() && platform != "offscreen" && platform != "minimal";
}

}  // namespace parvex
