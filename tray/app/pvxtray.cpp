// PvxTray: the Parvex tray monitor. It lives only as an icon in the desktop's
// notification area, shows whether every profile of the server serves, and
// starts, stops and opens the server's profiles, their administration pages,
// their day logs and the configuration utility from its menu. One copy runs
// per user and installation; a second start ends at once.
//
//   PvxTray
#include "datamodel/options.h"
#include "link/guardedapplication.h"
#include "link/localcontrol.h"
#include "link/messagechannel.h"
#include "tray/gui/desktopservices.h"
#include "tray/gui/trayform.h"
#include "tray/systemservices.h"
#include "tray/traymonitor.h"
#include "widgets/questions.h"
#include "widgets/traycontrol.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace parvex;

namespace {

void ToStandardError(const QString& line) { std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData()); }

// A desktop session to show an icon in: without one the application object
// could not even be made.
bool DesktopSession() {
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
           qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

std::string SettingsFile() {
    try {
        return ProgramIniFile();
    } catch (const std::exception&) {
        return (QCoreApplication::applicationDirPath() + "/PvxTray.ini").toStdString();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!DesktopSession()) {
        ToStandardError("PvxTray: no desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set): the Parvex tray "
                        "monitor has nowhere to show its icon and ends.");
        return 1;
    }
    GuardedApplication<QApplication> app(argc, argv);
    QCoreApplication::setApplicationName("Parvex Tray Monitor");
    QCoreApplication::setApplicationVersion(PARVEX_VERSION);
    QGuiApplication::setApplicationDisplayName(kTrayTitle);
    QApplication::setQuitOnLastWindowClosed(false);
    app.OnException = [](const std::string& message) {
        MessageBoxes().ShowError(nullptr, kTrayTitle, QString::fromStdString(message));
    };

    LoadStartupValues();
    LocalControlServer guard(LocalControlName("PvxTray"));
    switch (guard.Listen()) {
    case LocalControlServer::ListenResult::OtherInstance:
        ToStandardError("PvxTray: already running for this user and installation; this copy ends");
        return 0;
    case LocalControlServer::ListenResult::Failed:
        ToStandardError("PvxTray: no single-instance guard (" + guard.ErrorString() + ")");
        break;
    case LocalControlServer::ListenResult::Listening: break;
    }

    if (!EnsureNotificationArea(&TTrayControl::Available, DisplayExists(), ToStandardError, MessageBoxes()))
        return 1;

    SystemClock clock;
    MessageChannelLine channel(SettingsFile());
    DesktopServices desktop;
    TrayMonitor monitor(channel, clock, desktop, MessageBoxes());
    TfrmMain form(monitor);
    QApplication::setWindowIcon(form.imgStartup);
    QObject::connect(&monitor, &TrayMonitor::ExitRequested, &app, [] { QCoreApplication::exit(0); });
    QObject::connect(&guard, &LocalControlServer::CloseRequested, &app, [] { QCoreApplication::exit(0); });
    QTimer::singleShot(0, &form, [&form, &monitor] {
        form.WMStartUp();
        monitor.Start();
    });
    return app.exec();
}
