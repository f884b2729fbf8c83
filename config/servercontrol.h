// What the control board does to the server for the selected profile:
// start and stop its FTP service, restart the server program, make it re-read
// its settings, and find out whether the profile serves. The main window
// calls the same operations after a page with server changes is left, and its
// Server menu calls them too. No widgets here: the board's buttons follow
// StateChanged.
//
// The operations talk to the server through ServerLink (asynchronous) and ask
// their questions through Questions. A command whose delivery fails is
// reported, and the buttons follow the server's real state: it is asked again
// after every command.
#pragma once

#include "config/serverlink.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

class QWidget;

namespace parvex {

class Questions;

// The title of the utility's message boxes.
inline constexpr const char* kUtilityTitle = "Drumvale's Parvex Configuration Utility";
// The warning before the server program restarts or every session is closed.
inline constexpr const char* kDisconnectWarning =
    "Are you sure ?\n\nPlease note that all current sessions will be\ndisconnected...";

class ServerControl : public QObject {
    Q_OBJECT
public:
    using ProgramStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
    using Done = std::function<void()>;

    ServerControl(ServerLink& link, Questions& questions, QObject* parent = nullptr);

    // Starts a program detached, with an argument list (QProcess::startDetached
    // unless replaced).
    ProgramStarter StartProgram;
    // The pause between stopping and starting the service again.
    std::chrono::milliseconds RestartPause{1000};
    // How long after a restart (or a start of the program) the server is
    // asked again how the profile is: until then it counts as serving.
    std::chrono::milliseconds RestartSettle{5000};
    // The window the questions belong to.
    void SetDialogParent(QWidget* parent) { dialogParent_ = parent; }

    // The server program of this installation: DvFtpSrv beside the utility.
    static QString ServerProgram();
    // Starts it; false (and the error shown) when it cannot be started.
    bool StartServerProgram();

    // The board's buttons, for a profile (the main window's selection).
    // Done (optional) runs when the operation has ended, whatever its outcome.
    void Start(int profile, Done done = {});
    void Stop(int profile, Done done = {});
    void Restart(int profile, Done done = {});
    // Makes the server re-read the profile's settings; a failure is reported
    // through CommandFailed only (the server reads them at its start anyway).
    void Reinitialize(int profile, Done done = {});
    // Stop, the pause, then Start: what the options page asks for after the
    // remote administration was switched.
    void StopThenStart(int profile, Done done = {});
    // Asks whether the profile serves; StateChanged follows.
    void RefreshState(int profile);

signals:
    // The server's answer for a profile: Start is enabled exactly when it is
    // not active, Stop exactly when it is.
    void StateChanged(int profile, bool active);
    // A command that did not reach the server, for a status line.
    void CommandFailed(const QString& message);

private:
    void Send(int profile, const std::string& command, std::function<void(bool delivered)> after);
    void SendAndRefresh(int profile, const std::string& command, Done done);
    // The program is coming back: serving until the server says otherwise.
    void ExpectServing(int profile);
    void Error(const QString& text);

    ServerLink& link_;
    Questions& questions_;
    QWidget* dialogParent_ = nullptr;
    quint64 stateQuestion_ = 0;
};

}  // namespace parvex
