// DvFTPCfg: the configuration utility of a Parvex installation. One copy runs
// per user and installation; a second start brings the first to the front
// and ends.
//
//   DvFTPCfg [/delay | /p<n>]
#include "config/browser/browserengine.h"
#include "config/commandline.h"
#include "config/gui/servermain.h"
#include "config/pluginseditor.h"
#include "config/servercontrol.h"
#include "datamodel/helpers.h"
#include "datamodel/options.h"
#include "datamodel/users.h"
#include "link/guardedapplication.h"
#include "link/localcontrol.h"
#include "widgets/questions.h"
#include "widgets/splashscreen.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>

using namespace parvex;

namespace {

// No parent window: the dialog can appear before the main window exists.
void ShowError(const QString& text) { MessageBoxes().ShowError(nullptr, kUtilityTitle, text); }

}  // namespace

int main(int argc, char** argv) {
    // Called before the application object is constructed.
    PrepareBrowserEngine();
    GuardedApplication<QApplication> app(argc, argv);
    QCoreApplication::setApplicationName("Parvex Configuration Utility");
    QCoreApplication::setApplicationVersion(PARVEX_VERSION);
    QGuiApplication::setApplicationDisplayName(kUtilityTitle);
    // The program ends only through the exit on the window's CloseFinished, not when the last
    // window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    // Exceptions caught by the application and errors reported through the data model go to the
    // same dialog.
    app.OnException = [](const std::string& message) { ShowError(QString::fromStdString(message)); };
    SetErrorReporter([](const std::string& message) { ShowError(QString::fromStdString(message)); });

    // Where the help is looked for and where the plug-in picker opens; a
    // program folder the user may not write simply has none.
    QDir().mkpath(QCoreApplication::applicationDirPath() + "/Help");
    PluginsFolder();

    LoadStartupValues();
    // Without an installation folder the message goes both to stderr and to a dialog, and the
    // program ends with 1.
    if (ServerFolder().empty()) {
        const QString text = "The profiles file " + QString::fromStdString(ProfilesFile()) +
                             " names no installation (GeneralRegistry/ServerLocation). Install Parvex first.";
        std::fprintf(stderr, "DvFTPCfg: %s\n", text.toLocal8Bit().constData());
        ShowError(text);
        return 1;
    }

    LocalControlServer localControl(LocalControlName("DvFTPCfg"));
    // A running copy gets the raise command and this one ends with 0; if listening fails, the
    // utility goes on without that control and prints why.
    switch (localControl.Listen()) {
    case LocalControlServer::ListenResult::OtherInstance:
        SendLocalCommand(localControl.Name(), kLocalRaise);
        return 0;
    case LocalControlServer::ListenResult::Failed:
        std::fprintf(stderr, "DvFTPCfg: no local control (%s)\n", localControl.ErrorString().toLocal8Bit().constData());
        break;
    case LocalControlServer::ListenResult::Listening: break;
    }

    ShowSplashScreen();
    try {
        // A failed migration is shown, but the utility starts all the same.
        MigrateUsersFile();
        MigrateUserServerLists("4800");
    } catch (const std::exception& e) {
        ShowError(QString::fromStdString(e.what()));
    }

    TfrmServerMain window(MessageBoxes());
    // showNormal first, so a minimized window is restored before it is raised.
    QObject::connect(&localControl, &LocalControlServer::RaiseRequested, &window, [&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    QObject::connect(&localControl, &LocalControlServer::CloseRequested, &window, [&window] { window.close(); });
    QObject::connect(&window, &TfrmServerMain::CloseFinished, &app, [] { QCoreApplication::exit(0); });
    window.show();
    const UtilityCommandLine commandLine = ParseUtilityCommandLine(QCoreApplication::arguments());
    // Deferred until the event loop runs, after the window has been shown.
    QTimer::singleShot(0, &window, [&window, commandLine] { window.StartUp(commandLine); });
    return app.exec();
}
