// The service host of one server profile: its FTP engine, its options,
// events, plug-ins and user groups, its activity log, the hour counters, the
// listener watchdog and the retry of a failed start. The session policy
// (admission, command filter, transfers, listings, housekeeping) answers the
// engine's events, and the administration service serves the profile's pages:
// the host owns both and drives them through the small interfaces below, and
// the program's core builds them (server/profilehost.h), so that the rooms
// that work for the host sit above it.
#pragma once

#include "datamodel/datafile.h"
#include "datamodel/events.h"
#include "datamodel/groups.h"
#include "datamodel/options.h"
#include "datamodel/plugins.h"
#include "ftpengine/ftpserver.h"
#include "ftpengine/myftpconnection.h"
#include "server/host/bankick.h"
#include "server/logs/activitylog.h"
#include "server/logs/hourcounter.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

class MainLog;

// The remote administration service of a profile, started and stopped with
// it (AdminServer, built on the HTTP layer).
class AdminService {
public:
    virtual ~AdminService() = default;
    // Starts listening on the profile's administration address and port;
    // throws Exception when it cannot. Does nothing while listening.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool Listening() const = 0;
    virtual std::string Addr() const = 0;
    virtual std::string Port() const = 0;
};

// The session policy of a profile as its host drives it (SessionPolicy).
class ProfilePolicy {
public:
    virtual ~ProfilePolicy() = default;
    // A new session object for a connection the engine accepts.
    virtual TMyFtpConnection* NewSession() = 0;
    // The FTP service started or stopped; its options were read again.
    virtual void ServiceStarted() = 0;
    virtual void ServiceStopped() = 0;
    virtual void OptionsChanged() = 0;
    // The profile's folder monitors.
    virtual void StartMonitors() = 0;
    virtual void FreeMonitors() = 0;
    virtual void CloseAllSessions() = 0;
};

// The text that names a session in logs and pages: its id as a day number
// with 15 decimals, right-aligned in 21 characters.
std::string SessionIdText(const QDateTime& sessionId);
// A new session id, later than every id given before (ids must name one
// session each, also for sessions accepted in the same millisecond).
QDateTime NextSessionId();

class TActivity : public QObject {
    Q_OBJECT
public:
    explicit TActivity(MainLog& mainLog, QObject* parent = nullptr);
    ~TActivity() override;

    // Gives the host its session policy and administration service; done
    // once, before the services start.
    void Attach(std::unique_ptr<ProfilePolicy> policy, std::unique_ptr<AdminService> admin);

    // (Re)loads profile N and starts its FTP listener; a failure is logged
    // and retried every RetryInterval until it succeeds or the service is
    // stopped.
    void StartFtpService(int n);
    // Starts the profile's administration service when it is switched on.
    void StartAdminService(int n);
    // Stops the watchdog, closes every session and stops the listener.
    void StopFtpService();
    void StopAdminService();
    // Re-reads the options, events and folder monitors and the groups, as a
    // changed configuration asks for, and fires "On Server Refreshed".
    void Reinitialize();
    // Re-reads the options, events, plug-ins and folder monitors of the
    // profile, leaving the groups and the running listeners as they are (a
    // new FTP port or address takes effect at the next start). Fires nothing.
    void ReloadSettings();
    // Whether the FTP listener really listens (a socket the system took
    // down counts as not listening, before the watchdog has seen it too).
    bool FtpListening() const { return FtpServer.Active() && FtpServer.ListenerAlive(); }
    // Why the last StartFtpService did not listen, as its log line says
    // ("Unable to activate FTP server: ..."); "" after a start that listened.
    const std::string& StartFailure() const { return startFailure_; }

    // One activity-log entry; a session prefixes its address, user and id.
    void AddLog(int kind, const TMyFtpConnection* client, std::string_view text, int category);
    // Fires the profile's events of a type (a session, when given, fills the
    // event variables).
    void FireEvent(int eventType, const TMyFtpConnection* client, const std::string& text);
    // Fires an event about a client without its account ("On User Kicked",
    // "On User Banned", "On User Logged Out"): its user name and real peer
    // address go with the event, so that a name holding '|' never poses as
    // the address.
    void FireClientEvent(int eventType, const std::string& userName, const std::string& peer,
                         const std::string& text);
    // Logs what kept plug-ins of the loaded list from being called, each text
    // once until the list is loaded again.
    void ReportPluginProblems(const std::vector<std::string>& problems);
    // The information text of the session whose id text (trimmed) is given,
    // as the administration pages show it; "" when there is none.
    std::string SessionInfo(const std::string& sessionId) const;
    // Where the administration service renders that text.
    std::function<std::string(const TMyFtpConnection& session)> SessionInfoText;
    // The session whose id text (trimmed) is given, the last one first; null
    // when there is none.
    TMyFtpConnection* FindSession(const std::string& sessionId) const;

    // The caption the activity view shows for the service's state.
    const std::string& Caption() const { return caption_; }

    // The settings of the profile, replaced by every start and
    // re-initialisation.
    int ProfileNo = 0;
    std::unique_ptr<TFtpOptionsObject> Options;
    std::unique_ptr<TEvents> Events;
    std::unique_ptr<TPlugins> Plugins;
    // Loaded while the listener runs; shared with login workers.
    std::shared_ptr<const TUserGroups> UserGroups;
    // The groups as the group file holds them now: while the service runs,
    // the file is loaded again when it has changed on disk since it was
    // loaded (the utility's group editor, the administration pages and other
    // programs rewrite it while the server runs), so that a login and a page
    // use what the file says. A file that cannot be read leaves the groups
    // loaded before (and says so in the log, once per change). Null while
    // the service is stopped.
    std::shared_ptr<const TUserGroups> CurrentUserGroups();

    TFtpServer FtpServer;
    ActivityLog Log;
    BanKickFiles BanKick;
    HourCounter LoginsPerHour;
    HourCounter DownloadsPerHour;
    HourCounter UploadsPerHour;
    std::unique_ptr<AdminService> Admin;

    // Intervals of the listener watchdog and of the retry after a failed
    // start (tests shorten them).
    int WatchdogInterval = 60000;
    int RetryInterval = 10000;

    // Called when the caption changes (the activity view shows it).
    std::function<void(const std::string& caption)> OnCaptionChanged;
    void SetCaption(std::string caption);

    // Program-level control for the administration commands "restart" and
    // "closeserver", set by the program that owns the host. Each prepares at
    // once what it needs (throwing Exception when it cannot, e.g. when the
    // restart helper cannot be started) and returns the step that ends the
    // program, which the caller runs once its answer has reached the client.
    using ProgramEnd = std::function<void()>;
    std::function<ProgramEnd()> OnRestartProgram;
    std::function<ProgramEnd()> OnCloseProgram;
    // Shows this profile in the program's window: commands that act on a
    // profile select it there.
    std::function<void()> OnSelectProfile;

    ProfilePolicy& Policy() { return *policy_; }

private:
    void FireWithInfo(int eventType, const EventSessionInfo* info, const std::string& text);
    void FtpServerStart();
    void FtpServerStop();
    void CheckListening();
    void RetryStart();
    void LoadProfile(int n);
    void LoadEvents(int n);
    void LoadUserGroups();
    void CheckListeningAddress(const std::string& address, const char* service) const;
    void LogStartFailure(const std::string& message, const std::string& port, const std::string& address, int category);
    void LogRetryFailure(const std::string& text);
    EventMailSettings MailSettings() const;

    MainLog& mainLog_;
    std::unique_ptr<ProfilePolicy> policy_;
    bool serviceConfigured_ = false;
    QTimer watchdog_;
    QTimer retryTimer_;
    std::string startFailure_;
    std::string caption_ = "  Server Idle...";
    // Repeated retry failures reach the main log once every ten minutes.
    QDateTime lastRetryReport_;
    bool retryReported_ = false;
    int retryFailuresSinceReport_ = 0;
    std::set<std::string> reportedPluginProblems_;
    FileStamp userGroupsStamp_;  // of the group file UserGroups was loaded from
};

// The socket-library line of the start and start-failure logs.
std::string SocketLibraryLine();

// The name of an event type in the log's "Issued" and "[ FAILED ] " lines,
// with its leading blank (" Event \"On Server Started\""); "" when the low
// byte of the type is above 15.
std::string EventLogName(int eventType);

}  // namespace parvex
