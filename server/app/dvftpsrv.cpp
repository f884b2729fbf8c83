// DvFtpSrv: the Parvex FTP server. It serves every profile of the
// installation that the profiles file names, with windows and a tray icon on
// a desktop and headless elsewhere (as a service, in a container). SIGTERM
// and SIGINT end it on the normal close path.
//
//   DvFtpSrv [/delay]
#include "datamodel/options.h"
#include "ftpengine/eventloop.h"
#include "ftpengine/heaptrim.h"
#include "link/guardedapplication.h"
#include "link/instancecheck.h"
#include "link/instancelock.h"
#include "server/gui/servermainwindow.h"
#include "server/localtimezone.h"
#include "server/servercore.h"
#include "widgets/questions.h"
#include "widgets/splashscreen.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

using namespace parvex;

namespace {

// Signals reach the event loop through a socket pair, so the program ends
// from the loop and not inside a signal handler.
int signalPipe[2] = {-1, -1};

void OnSignal(int number) {
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

void Fail(const std::string& message) {
    std::fprintf(stderr, "DvFtpSrv: %s\n", message.c_str());
}

// Windows on a desktop; headless as a service, in a container, or when asked.
bool UseWindows() {
    if (qEnvironmentVariable("PARVEX_HEADLESS") == "1") return false;
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
           qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

// The application object of the mode, whose loop reports what a handler throws.
std::unique_ptr<QCoreApplication> MakeApplication(bool windows, int& argc, char** argv,
                                                  std::function<void(const std::string&)>& onException) {
    const auto report = [&onException](const std::string& message) {
        if (onException) onException(message);
    };
    if (windows) {
        auto app = std::make_unique<GuardedApplication<QApplication>>(argc, argv);
        app->OnException = report;
        QApplication::setQuitOnLastWindowClosed(false);
        return app;
    }
    UseServingEventLoop();
    auto app = std::make_unique<GuardedApplication<QCoreApplication>>(argc, argv);
    app->OnException = report;
    return app;
}

}  // namespace

int main(int argc, char** argv) {
    HeapTrim::Configure();
    PinLocalTimeZone();
    PreferPollEventLoop();
    const bool windows = UseWindows();
    std::function<void(const std::string&)> onException;
    std::unique_ptr<QCoreApplication> app = MakeApplication(windows, argc, argv, onException);
    QCoreApplication::setApplicationName("Parvex FTP Server");
    QCoreApplication::setApplicationVersion(PARVEX_VERSION);

    LoadStartupValues();
    if (ServerFolder().empty()) {
        Fail("the profiles file " + ProfilesFile() +
             " names no installation (GeneralRegistry/ServerLocation); run scripts/install first");
        return 1;
    }
    CreateInstallationFolders();
    if (windows) ShowSplashScreen();

    InstanceLock lock;
    try {
        if (!lock.Acquire(ServerFolder() + "DvFtpSrv.lock")) {
            // The lock decides; the channel only tells where the first copy answers.
            std::string where;
            const bool answers = AnotherInstanceRunning(&where);
            if (windows) HideSplashScreen();
            Fail("another copy (process " + lock.Holder() + ") already serves " + ServerFolder() +
                 (answers ? "; it answers on the message channel at " + where : std::string()) + "; this one ends");
            return 0;
        }
    } catch (const std::exception& e) {
        Fail(e.what());
        return 1;
    }

    ServerCore core(QCoreApplication::arguments());
    onException = [&core](const std::string& message) { core.Log().LogException(message); };
    // Started from a terminal without windows, the main log shows there too.
    if (!windows && ::isatty(STDERR_FILENO)) {
        core.Log().OnEntry = [](MainLog::Level level, const std::string& text) {
            if (text.empty()) return;
            const char* prefix = level == MainLog::Level::Error ? "error: " : level == MainLog::Level::Warning ? "warning: " : "";
            std::fprintf(stderr, "%s%s\n", prefix, text.c_str());
        };
    }
    std::unique_ptr<TfrmServerMainSrv> window;
    if (windows) {
        window = std::make_unique<TfrmServerMainSrv>(core, MessageBoxes());
        window->ShowAtStart();
        QObject::connect(&core, &ServerCore::ProfilesStarted, [] { HideSplashScreen(); });
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return 1;
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &core, [&core] {
        char number = 0;
        if (::read(signalPipe[0], &number, 1) == 1)
            core.CloseBySignal(number == SIGINT ? "SIGINT" : "SIGTERM");
    });

    core.Create();
    const int rc = app->exec();
    window.reset();
    return rc;
}
