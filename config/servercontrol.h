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
// after every command, and every answer that shows the server not running
// (a Start, Stop or question that finds no server) says so. After a restart
// (or a start of the program) the board waits for the program to come back
// and shows what it then says, never a state the server has not told.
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
    // After a restart (or a start of the program) the profile shows as
    // restarting; the server is asked RestartSettle later, then every
    // RestartPollInterval until the profile serves, at most RestartRounds
    // times; the last answer is shown.
    std::chrono::milliseconds RestartSettle{1000};
    std::chrono::milliseconds RestartPollInterval{1000};
    int RestartRounds = 30;
    // The window the questions belong to.
    void SetDialogParent(QWidget* parent) { dialogParent_ = parent; }

    // The server program of this installation: DvFtpSrv beside the utility.
    static QString ServerProgram();
    // Starts it; false (and the error shown) when it cannot be started.
    bool StartServerProgram();

    // The board's buttons, for a profile (the main window's selection).
    // Done (optional) runs when the operation has ended, whatever its outcome.
    // Start with the server program not running starts the program (as the
    // tray monitor's Start does), which starts its profiles, and follows it
    // as after a restart. A Start or Restart that leaves the profile idle
    // tells why (NotServing).
    void Start(int profile, Done done = {});
    void Stop(int profile, Done done = {});
    void Restart(int profile, Done done = {});
    // Makes the server re-read the profile's settings; a failure is reported
    // through CommandFailed only (the server reads them at its start anyway).
    void Reinitialize(int profile, Done done = {});
    // Stop, the pause, then Start: what the options page asks for after the
    // remote administration was switched.
    void StopThenStart(int profile, Done done = {});
    // Asks whether the profile serves; StateChanged follows. While the board
    // waits for a restarted program, the wait answers for that profile.
    void RefreshState(int profile);

signals:
    // What the server says of a profile (or that the board waits for it):
    // Start is enabled exactly when it is idle or the server is not running,
    // Stop exactly when it serves.
    void StateChanged(int profile, ProfileState state);
    // A command that did not reach the server, for a status line.
    void CommandFailed(const QString& message);
    // Why a profile that a Start or Restart left idle does not serve: the
    // line its start logged (StateChanged has just shown it idle).
    void NotServing(int profile, const QString& reason);

private:
    void Send(int profile, const std::string& command, std::function<void(bool delivered)> after);
    void SendAndRefresh(int profile, const std::string& command, Done done);
    // The program is coming back: restarting until it serves profile p, or
    // until the rounds are over.
    void AwaitServing(int profile);
    void PollRestart(int profile, quint64 round, int roundsLeft);
    void NextPoll(int profile, quint64 round, int roundsLeft);
    // Shows the profile idle, with why it does not serve when the server
    // knows; ends the wait for a restarted program.
    void ShowIdleWithReason(int profile);
    // Shows a state the server told (not one of an older question).
    void ShowState(int profile, ProfileState state);
    void Error(const QString& text);

    ServerLink& link_;
    Questions& questions_;
    QWidget* dialogParent_ = nullptr;
    quint64 stateQuestion_ = 0;
    // The wait for a restarted program: its round (0: none) and profile.
    quint64 restartRound_ = 0;
    quint64 lastRound_ = 0;
    int restartProfile_ = 0;
};

}  // namespace parvex
