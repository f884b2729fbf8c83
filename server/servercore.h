// The server program without its windows: start-up (main log, the delayed
// start of every profile), the stop-file monitor, and every way the program
// ends. The main window and the tray icon (GUI mode) and the message channel
// drive it; headless, signals and the channel do.
#pragma once

#include "datamodel/secretfiles.h"
#include "server/host/activity.h"
#include "server/channeldispatcher.h"
#include "server/logs/mainlog.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace parvex {

class MessageChannel;
class TDirMon;

class ServerCore : public QObject, public MessageChannelHost {
    Q_OBJECT
public:
    // Arguments as the program received them (the first is the program).
    explicit ServerCore(QStringList arguments, QObject* parent = nullptr);
    ~ServerCore() override;

    // Opens the main log, writes the start-up entries, watches the stop file
    // and schedules the start of every profile: one second later, four with
    // "/delay".
    void Create();

    int NumServers() const { return numServers_; }
    // The host of profile N (1-based); null outside the range.
    TActivity* Activity(int profile) const;
    const std::vector<std::unique_ptr<TActivity>>& Activities() const { return activities_; }
    MainLog& Log() { return mainLog_; }
    bool Started() const { return started_; }
    // The profile the main window shows.
    int ShownProfile() const { return shownProfile_; }
    void ShowProfile(int profile) override;

    // Stops every profile's FTP and administration services; a failure at
    // one profile does not keep the others running.
    void StopAllServers();

    // The normal close: the reason is logged, every service stops, the
    // program ends with exit code 0.
    void CloseByUser();
    void CloseBySignal(const std::string& signalName);
    // The immediate close of an administration or channel request: every
    // service stops, "Closing application" is logged, the program ends with
    // the exit code (0, or the restart's).
    void CloseNow(int exitCode = 0);
    // The same one second later (the channel's "pvxterminate").
    void Terminate();
    // Ends the event loop at once with the exit code; the services end with
    // their hosts ("closeserver" and "restart").
    void Quit(int exitCode = 0);

    // The message channel's view of the program.
    int ProfileCount() const override;
    int ProfilesToLoad() const override;
    bool FtpServiceListening(int profile) const override;
    std::string SessionInfo(int profile, const std::string& sessionId) const override;
    void StopFtpService(int profile) override;
    void StartFtpService(int profile) override;
    std::string FtpStartFailure(int profile) const override;
    void WriteStatistics(int profile) override;
    void Reinitialize(int profile) override;
    void PrepareRestart() override;
    void EndProgram(int exitCode) override;
    void StartCloseTimer() override;
    void AddLog(int profile, int kind, const std::string& text, int category) override;
    void LogMessage(const std::string& text, bool warning, bool error) override;
    MessageChannel* Channel() const { return channel_.get(); }

    // Ends the event loop with an exit code (tests watch it instead).
    std::function<void(int exitCode)> ExitLoop;

    // The delay before the profiles start, in milliseconds (tests shorten it).
    int StartDelayMillis() const;

signals:
    void ProfilesStarted();
    void ProfileShown(int profile);
    // The program is about to end: the icon goes, and on the normal close
    // the window saves its placement.
    void Closing(bool normalClose);

private:
    void RemoveStaleTemporaryDataFiles();
    void LogSecretFileChanges(const std::vector<SecretFileChange>& changes);
    void DelayedStart();
    void WireProgramControl(TActivity& host, int profile);
    void LoadServerCount();
    void WatchStopFile();
    void CheckStopFile();
    void NormalClose();

    QStringList arguments_;
    MainLog mainLog_;
    std::vector<std::unique_ptr<TActivity>> activities_;
    int numServers_ = 1;
    int shownProfile_ = 1;
    bool started_ = false;
    bool closing_ = false;
    bool quietEnd_ = false;
    std::unique_ptr<MessageChannel> channel_;
    std::unique_ptr<TDirMon> stopServerMonitor_;
    QTimer closeTimer_;
};

// Creates the Log (mode 0750), Admin and Temp folders of the installation
// when they are missing.
void CreateInstallationFolders();

// The name of the stop file in the server folder ("stopserver", found
// ignoring case), or "" when there is none.
std::string FindStopFile(const std::string& serverFolder);

// "Detected Operating System: Linux <kernel release>".
std::string OperatingSystemLine();

}  // namespace parvex
