#include "server/host/activity.h"

#include "datamodel/helpers.h"
#include "server/logs/mainlog.h"

#include <QtGlobal>

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace parvex {

namespace {

// A new profile's idle time-out; also the time-out of listings for a profile
// without one.
constexpr int kDefaultIdleTimeoutSeconds = 900;

const std::string kStarLine = "   " + std::string(58, '*');
const std::string kNoteLine = "   *" + std::string(25, ' ') + "N O T E" + std::string(24, ' ') + "*";

bool IsLoopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A session's events reach their file through the session's tree: the
// event's worker thread walks from the roots on a copy of their handles, so
// that a name swapped for a link, or a folder on the way replaced, after the
// event was fired leads nowhere outside the tree.
class TreeEventFiles final : public EventFileAccess {
public:
    explicit TreeEventFiles(TreeAccess tree) : tree_(std::move(tree)) {}
    UniqueFd Open(const std::string& path, int flags) const override { return tree_.Open(path, flags); }
    bool Remove(const std::string& path) const override { return tree_.Remove(path); }

private:
    TreeAccess tree_;
};

}  // namespace

// The text of printf's "%21.15f", made by to_chars: every log line of a
// session carries it, and printf's general float formatting costs several
// times as much.
std::string SessionIdText(const QDateTime& sessionId) {
    constexpr size_t kWidth = 21;
    char digits[400];  // any double in fixed notation with 15 decimals fits
    const std::to_chars_result made = std::to_chars(digits, digits + sizeof digits, DayNumber(sessionId),
                                                    std::chars_format::fixed, 15);
    std::string text(digits, made.ec == std::errc() ? made.ptr : digits);
    if (text.size() < kWidth) text.insert(0, kWidth - text.size(), ' ');
    return text;
}

QDateTime NextSessionId() {
    static QDateTime last;
    QDateTime id = QDateTime::currentDateTime();
    if (last.isValid() && id <= last) id = last.addMSecs(1);
    last = id;
    return id;
}

std::string SocketLibraryLine() {
    return std::string("Using socket library Qt Network ") + qVersion() + " (libQt6Network.so.6)";
}

TActivity::TActivity(MainLog& mainLog, QObject* parent)
    : QObject(parent), BanKick(std::string()), mainLog_(mainLog) {
    Log.Main = &mainLog;
    if (!ServerFolder().empty()) {
        Log.LogFolder = ServerFolder() + "Log/";
        BanKick = BanKickFiles(DataFolder());
    }
    FtpServer.OnStart = [this](TFtpServer&) { FtpServerStart(); };
    FtpServer.OnStop = [this](TFtpServer&) { FtpServerStop(); };
    // A listener the system took down is seen at once; the watchdog's tick
    // finds one that went without a notice.
    FtpServer.OnListenerLost = [this](TFtpServer&) {
        if (watchdog_.isActive()) CheckListening();
    };

    watchdog_.setObjectName("LiveWatcher");
    connect(&watchdog_, &QTimer::timeout, this, &TActivity::CheckListening);
    retryTimer_.setObjectName("timRetryStart");
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &TActivity::RetryStart);

}

void TActivity::Attach(std::unique_ptr<ProfilePolicy> policy, std::unique_ptr<AdminService> admin) {
    policy_ = std::move(policy);
    Admin = std::move(admin);
}

TActivity::~TActivity() {
    try {
        StopAdminService();
        if (policy_) policy_->CloseAllSessions();
        if (FtpServer.Active()) StopFtpService();
    } catch (...) {
        // Ending the program: nothing more to report to.
    }
    // The engine's sessions go before the policy that answers their events.
    FtpServer.OnStop = nullptr;
    FtpServer.OnListenerLost = nullptr;
}

void TActivity::AddLog(int kind, const TMyFtpConnection* client, std::string_view text, int category) {
    if (!client) {
        Log.Add(kind, text, category);
        return;
    }
    const std::string prefix = "[" + client->PeerAddr + "] [" + client->UserName + "] [" +
                               SessionIdText(client->SessionID) + "] ";
    Log.Add(kind, prefix + std::string(text), category);
}

EventMailSettings TActivity::MailSettings() const {
    if (!Options) return {};
    return {Options->SmtpServer, Options->SupervisorEmail, Options->SupervisorName};
}

void TActivity::FireEvent(int eventType, const TMyFtpConnection* client, const std::string& text) {
    if (!Events || !Events->HasActiveEvent(eventType)) return;
    EventSessionInfo info;
    if (client) {
        info.UserName = client->UserName;
        info.Peer = client->PeerAddr;
        info.Files = std::make_shared<TreeEventFiles>(client->Tree());
        if (const TUserProfile* account = client->UserObject.get()) {
            info.HasUserRecord = true;
            info.Email = account->Email;
            info.Phone = account->Phone;
            info.Fax = account->Fax;
            info.Address = account->Address;
            info.HomeDir = client->HomeDir;
            info.Quota = std::to_string(account->Quota);
            info.SpeedLimit = std::to_string(account->SpeedLimit);
            info.Groups = account->Groups;
        }
    }
    FireWithInfo(eventType, client ? &info : nullptr, text);
}

void TActivity::FireClientEvent(int eventType, const std::string& userName, const std::string& peer,
                                const std::string& text) {
    if (!Events) return;
    EventSessionInfo info;
    info.UserName = userName;
    info.Peer = peer;
    FireWithInfo(eventType, &info, text);
}

void TActivity::FireWithInfo(int eventType, const EventSessionInfo* info, const std::string& text) {
    Events->FireEvent(this, info, text, eventType, MailSettings(), [this](const EventRunReport& report) {
        for (const std::string& problem : report.Problems) AddLog(kLogError, nullptr, problem, kCatSystemInfo);
        const std::string name = EventLogName(report.EventType);
        if (report.Failed())
            AddLog(kLogError, nullptr, "[ FAILED ] " + name, kCatSystemInfo);
        else
            AddLog(kLogClientActivity, nullptr, "Issued " + name, kCatSystemInfo);
    });
}

std::string EventLogName(int eventType) {
    static const char* const kNames[kEventTypeCount] = {
        "On Download file",         "On Upload file",          "On Delete file",
        "On Download From Location", "On Upload From Location", "On Delete From Location",
        "On Delete a Folder",       "On User Kicked",          "On User Banned",
        "On Server Started",        "On Server Stopped",       "On Server Refreshed",
        "On Administrator Logged in", "On Monitor Directory",  "On User Logged In",
        "On User Logged Out",
    };
    const int type = eventType & 0xFF;
    return type < kEventTypeCount ? std::string(" Event \"") + kNames[type] + "\"" : std::string();
}

TMyFtpConnection* TActivity::FindSession(const std::string& sessionId) const {
    const std::vector<TFtpCtrlSocket*>& clients = FtpServer.ClientList();
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
        auto* session = dynamic_cast<TMyFtpConnection*>(*it);
        if (session && Trim(SessionIdText(session->SessionID)) == sessionId) return session;
    }
    return nullptr;
}

std::string TActivity::SessionInfo(const std::string& sessionId) const {
    const TMyFtpConnection* session = FindSession(sessionId);
    if (!session || !SessionInfoText) return {};
    return SessionInfoText(*session);
}

void TActivity::SetCaption(std::string caption) {
    caption_ = std::move(caption);
    if (OnCaptionChanged) OnCaptionChanged(caption_);
}

void TActivity::LoadEvents(int n) {
    policy_->FreeMonitors();
    Events.reset();
    Plugins.reset();
    try {
        Events = std::make_unique<TEvents>(n);
    } catch (const std::exception& e) {
        AddLog(kLogError, nullptr, std::string("Unable to load the events: ") + e.what(), kCatSystemInfo);
    }
    reportedPluginProblems_.clear();
    try {
        Plugins = std::make_unique<TPlugins>(n);
        for (int i = 0; i < Plugins->Count(); ++i)
            if (const std::string warning = UncalledPluginWarning(Plugins->Items(i)); !warning.empty())
                AddLog(kLogWarning, nullptr, warning, kCatSystemInfo);
    } catch (const std::exception& e) {
        AddLog(kLogError, nullptr, std::string("Unable to load the plug-ins: ") + e.what(), kCatSystemInfo);
    }
    policy_->StartMonitors();
}

void TActivity::ReportPluginProblems(const std::vector<std::string>& problems) {
    for (const std::string& problem : problems)
        if (reportedPluginProblems_.insert(problem).second) AddLog(kLogError, nullptr, problem, kCatSystemInfo);
}

void TActivity::LoadProfile(int n) {
    auto options = std::make_unique<TFtpOptionsObject>();
    options->LoadFromProfile(n);
    Options = std::move(options);
    ProfileNo = n;
    Log.Profile = n;
    Log.SystemLogs = Options->SystemLogs;
}

void TActivity::CheckListeningAddress(const std::string& address, const char* service) const {
    if (address == "0.0.0.0" || IsLoopback(address)) return;
    for (const std::string& own : LocalIPList())
        if (own == address) return;
    throw Exception(std::string("Illegal IP Address for ") + service + ": \"" + address + "\"");
}

void TActivity::LogStartFailure(const std::string& message, const std::string& port, const std::string& address,
                                int category) {
    for (const std::string& line :
         {message, kStarLine, kNoteLine, kStarLine, std::string("   --> Check if another application instance is"),
          "       using port " + port + " on IP number " + address, kStarLine, std::string()})
        AddLog(kLogError, nullptr, line, category);
}

void TActivity::StartFtpService(int n) {
    startFailure_.clear();
    if (FtpServer.Active() && !FtpServer.ListenerAlive()) {
        // Taken down before the watchdog saw it: closed, and started anew.
        watchdog_.stop();
        FtpServer.Stop();
    }
    if (FtpServer.Active()) {
        AddLog(kLogError, nullptr, "FTP Server is already active.", kCatSystemInfo);
        return;
    }
    LoadProfile(n);
    LoadEvents(n);
    if (!serviceConfigured_) FtpServer.ClientClass = [this] { return policy_->NewSession(); };
    FtpServer.Port = std::to_string(Options->Port);
    // A changed address takes effect at the next start, like a changed port.
    FtpServer.Addr = Options->Addr;
    FtpServer.Banner = "220 " + Options->Banner + " [***]";
    FtpServer.MaxClients = Options->MaxConnections;
    // A listing nobody reads is ended after the sessions' own idle time-out;
    // a profile without one keeps the default, since what a pending listing
    // holds (a temporary file of its names) must not be held for ever.
    if (Options->IdleTimeout > 0)
        FtpServer.DataIdleTimeoutMs = int(std::min<int64_t>(Options->IdleTimeout, INT32_MAX / 1000) * 1000);
    else
        FtpServer.DataIdleTimeoutMs = kDefaultIdleTimeoutSeconds * 1000;
    FtpServer.DataConnectTimeoutMs = Options->DataConnectSeconds * 1000;
    FtpServer.UserData = n;
    try {
        CheckListeningAddress(Options->Addr, "FTP Service");
        FtpServer.Start();
        watchdog_.start(WatchdogInterval);
    } catch (const std::exception& e) {
        startFailure_ = std::string("Unable to activate FTP server: ") + e.what();
        LogStartFailure(startFailure_, FtpServer.Port, FtpServer.Addr, kCatSystemErrors);
        AddLog(kLogServiceStarted, nullptr, SocketLibraryLine(), kCatSystemErrors);
        retryReported_ = false;
        retryFailuresSinceReport_ = 0;
        retryTimer_.start(RetryInterval);
    }
    serviceConfigured_ = true;
}

void TActivity::StartAdminService(int n) {
    if (!Options || ProfileNo != n) LoadProfile(n);
    else Options->LoadFromProfile(n);
    if (!Options->RemoteAdmin || !Admin) return;
    try {
        CheckListeningAddress(Options->AdminAddr, "Admin Service");
        Admin->Start();
    } catch (const std::exception& e) {
        LogStartFailure(std::string("Unable to activate Administrator server: ") + e.what(),
                        std::to_string(Options->AdminPort), Options->AdminAddr, kCatSystemErrors);
    }
}

void TActivity::StopAdminService() {
    if (Admin && Admin->Listening()) Admin->Stop();
}

void TActivity::StopFtpService() {
    retryTimer_.stop();
    // A profile stopped on purpose has no start failure to tell.
    startFailure_.clear();
    if (!FtpServer.Active()) {
        AddLog(kLogError, nullptr, "FTP Server is already inactive.", kCatSystemInfo);
        return;
    }
    watchdog_.stop();
    const std::vector<TFtpCtrlSocket*> clients = FtpServer.ClientList();
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
        try {
            (*it)->Abort();
        } catch (...) {
            // One broken session must not keep the listener open.
        }
    }
    try {
        FtpServer.Stop();
    } catch (...) {
    }
    serviceConfigured_ = false;
}

void TActivity::FtpServerStart() {
    LoadUserGroups();
    AddLog(kLogServiceStarted, nullptr,
           "Server " + Quoted(FtpServer.Addr) + " started on port " + FtpServer.Port + ".", kCatServerStartStop);
    AddLog(kLogServiceStarted, nullptr, SocketLibraryLine(), kCatSystemInfo);
    SetCaption(Options->ServerName + " - Active on " + FtpServer.Port + "...");
    FireEvent(evtServerStart, nullptr, "");
    policy_->ServiceStarted();
}

void TActivity::FtpServerStop() {
    AddLog(kLogServiceStopped, nullptr, "Server " + Quoted(FtpServer.Addr) + " Stopped.", kCatServerStartStop);
    SetCaption((Options ? Options->ServerName : std::string()) + " - Server Inactive...");
    FireEvent(evtServerStop, nullptr, "");
    if (watchdog_.isActive()) {
        AddLog(kLogServiceStopped, nullptr, "The \"Keep-Alive-Watcher\" is preparing re-activation.", kCatSystemInfo);
        AddLog(kLogServiceStopped, nullptr, "  >> Re-activation takes maximum 60 seconds...", kCatSystemInfo);
    }
    policy_->ServiceStopped();
    UserGroups.reset();
}

void TActivity::CheckListening() {
    if (FtpListening()) return;
    // The listener died while the service should be running: it is closed
    // while the watchdog still runs, so the stop notice announces the
    // re-activation, and the retry timer listens again.
    if (FtpServer.Active()) FtpServer.Stop();
    watchdog_.stop();
    retryTimer_.start(RetryInterval);
}

void TActivity::LogRetryFailure(const std::string& text) {
    const QDateTime now = QDateTime::currentDateTime();
    // The first failed retry is reported; further ones once every ten
    // minutes, with their count, so a port that stays taken cannot flood the
    // main log.
    if (retryReported_ && lastRetryReport_.isValid() && lastRetryReport_.secsTo(now) < 600) {
        ++retryFailuresSinceReport_;
        return;
    }
    std::string line = text;
    if (retryFailuresSinceReport_ > 0)
        line += " (" + std::to_string(retryFailuresSinceReport_ + 1) + " attempts since " +
                DateTimeText(lastRetryReport_) + ")";
    AddLog(kLogError, nullptr, line, kCatSystemInfo);
    lastRetryReport_ = now;
    retryReported_ = true;
    retryFailuresSinceReport_ = 0;
}

void TActivity::RetryStart() {
    if (!Options) return;
    if (!FtpServer.Active()) {
        try {
            CheckListeningAddress(Options->Addr, "FTP Service");
            FtpServer.Stop();
            FtpServer.Start();
            AddLog(kLogServiceStarted, nullptr,
                   "Server " + Quoted(FtpServer.Addr) + " RE-Started on port " + FtpServer.Port + ".",
                   kCatServerStartStop);
            watchdog_.start(WatchdogInterval);
            retryReported_ = false;
            retryFailuresSinceReport_ = 0;
        } catch (const std::exception& e) {
            LogRetryFailure("Retry Start of FTP Server failed: " + Quoted(e.what()));
            retryTimer_.start(RetryInterval);
        }
    }
    if (Options->RemoteAdmin && Admin && !Admin->Listening()) {
        try {
            CheckListeningAddress(Options->AdminAddr, "Admin Service");
            Admin->Start();
            AddLog(kLogServiceStarted, nullptr,
                   "Server " + Quoted(Admin->Addr()) + " RE-Started on port " + Admin->Port() + ".",
                   kCatServerStartStop);
        } catch (const std::exception& e) {
            LogRetryFailure("Retry Start of Remote Admin Server failed: " + Quoted(e.what()));
            retryTimer_.start(RetryInterval);
        }
    }
}

void TActivity::ReloadSettings() {
    if (ProfileNo < 1) return;
    LoadProfile(ProfileNo);
    LoadEvents(ProfileNo);
    policy_->OptionsChanged();
}

void TActivity::Reinitialize() {
    if (ProfileNo < 1) return;
    ReloadSettings();
    LoadUserGroups();
    FireEvent(evtServerRefresh, nullptr, "");
}

void TActivity::LoadUserGroups() {
    try {
        // The stamp is taken first: a change while the file is read shows
        // as a change at the next look.
        userGroupsStamp_ = StampOfFile(DataFolder() + "UserGrps.dat");
        if (!UserGroups) {
            UserGroups = std::make_shared<TUserGroups>();
        } else if (std::unique_ptr<TUserGroups> next = UserGroups->ReadAgain()) {
            UserGroups = std::move(next);
        }
        // (A file that reads incomplete leaves the groups in force; the main
        // log says so, and the next change is read again.)
    } catch (const std::exception& e) {
        AddLog(kLogError, nullptr, std::string("Unable to load the user groups: ") + e.what(), kCatSystemInfo);
    }
}

std::shared_ptr<const TUserGroups> TActivity::CurrentUserGroups() {
    if (!FtpServer.Active()) return UserGroups;
    FileStamp now;
    try {
        now = StampOfFile(DataFolder() + "UserGrps.dat");
    } catch (const std::exception&) {
        return UserGroups;  // no installation to look in: what was loaded stays
    }
    if (now != userGroupsStamp_) LoadUserGroups();
    return UserGroups;
}

}  // namespace parvex
