#include "server/servercore.h"

#include "datamodel/datafile.h"
#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "datamodel/options.h"
#include "datamodel/secretfiles.h"
#include "datamodel/users.h"
#include "server/host/dirmon.h"
#include "server/messageserver.h"
#include "server/policy/housekeeping.h"
#include "server/policy/sessionpolicy.h"
#include "server/policy/transferlog.h"
#include "server/profilehost.h"
#include "server/restart.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

#include <algorithm>
#include <cstdio>

#include <sys/stat.h>
#include <sys/utsname.h>

namespace parvex {

namespace {

constexpr const char* kStopFileName = "stopserver";

bool HasDelayArgument(const QStringList& arguments) { return arguments.size() > 1 && arguments[1] == "/delay"; }

}  // namespace

void CreateInstallationFolders() {
    const std::string folder = ServerFolder();
    if (folder.empty()) return;
    if (!FolderExists(folder + "Log")) {
        ForceDirectoryOrWarn(folder + "Log", true);
        ::chmod((folder + "Log").c_str(), 0750);
    }
    for (const char* name : {"Admin", "Temp"})
        if (!FolderExists(folder + name)) ForceDirectoryOrWarn(folder + name, true);
}

std::string FindStopFile(const std::string& serverFolder) {
    const QDir folder(QString::fromStdString(serverFolder));
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.compare(kStopFileName, Qt::CaseInsensitive) == 0) return name.toStdString();
    return {};
}

std::string OperatingSystemLine() {
    utsname info {};
    const std::string release = ::uname(&info) == 0 ? info.release : "unknown";
    return "Detected Operating System: Linux " + release;
}

ServerCore::ServerCore(QStringList arguments, QObject* parent) : QObject(parent), arguments_(std::move(arguments)) {
    ExitLoop = [](int exitCode) { QCoreApplication::exit(exitCode); };
    closeTimer_.setObjectName("timClose");
    closeTimer_.setSingleShot(true);
    closeTimer_.setInterval(1000);
    connect(&closeTimer_, &QTimer::timeout, this, [this] { CloseNow(); });
    stopServerMonitor_ = std::make_unique<TDirMon>();
    stopServerMonitor_->setObjectName("StopServerMonitor");
    stopServerMonitor_->OnDirChange = [this](TDirMon&) { CheckStopFile(); };
    stopServerMonitor_->OnWarning = [this](TDirMon&, const std::string& text) { mainLog_.LogMessage(text, true); };
}

ServerCore::~ServerCore() {
    SetDataFileReporter({});
    channel_.reset();
    // The services end with their hosts.
    activities_.clear();
    if (!quietEnd_) mainLog_.LogMessage("");
}

void ServerCore::Create() {
    // Before anything rewrites them (which gives them the right mode too,
    // unnoticed); the main log tells of them once it is open.
    const std::vector<SecretFileChange> secretFiles = RestrictSecretFiles();
    const std::string folder = ServerFolder();
    if (ReadGeneralRegistry("EventToFile").empty()) {
        try {
            UpdateProfilesFile([](IniDocument& ini) {
                if (ini.ReadString("GeneralRegistry", "EventToFile", "").empty())
                    ini.WriteString("GeneralRegistry", "EventToFile", "0");
            });
        } catch (const std::exception&) {
            // The file is being saved by another program: the key waits for the next start.
        }
    }
    MainLog::Settings settings;
    settings.EventLogFile = folder + "EventLog.log";
    settings.ErrorsFile = folder + "Data/Errors.log";
    settings.ForceFile = ReadGeneralRegistry("EventToFile") == "1";
    if (qEnvironmentVariableIsSet("PARVEX_SYSLOG_SOCKET"))
        settings.SyslogSocket = qEnvironmentVariable("PARVEX_SYSLOG_SOCKET").toStdString();
    const std::string problem = mainLog_.Open(settings);
    if (!problem.empty()) {
        mainLog_.LogMessage("Problem while initializing Eventlogging: " + problem);
        mainLog_.LogMessage("Parvex is FORCED to log to a text file instead.");
        mainLog_.LogMessage("   --> " + settings.EventLogFile);
    }
    mainLog_.LogMessage("");
    mainLog_.LogMessage("Parvex starting...");
    mainLog_.LogMessage(OperatingSystemLine());
    if (mainLog_.LogToFile()) mainLog_.LogMessage("Eventlogs are forced to file " + settings.EventLogFile);
    // What the data files hold that cannot be taken (a line left out, a file
    // caught while another program saves it) is told here, whichever thread
    // reads the file.
    QPointer<ServerCore> self(this);
    SetDataFileReporter([self](const std::string& text) {
        QMetaObject::invokeMethod(
            self.data(), [self, text] { if (self) self->mainLog_.LogMessage(text, true); }, Qt::QueuedConnection);
    });

    RemoveStaleTemporaryDataFiles();
    LogSecretFileChanges(secretFiles);
    // The stop file is watched from here on, through the start delay (four
    // seconds after every restart): one made while the profiles wait is a
    // request to stop like any other.
    WatchStopFile();
    try {
        MigrateUsersFile();
        MigrateUserServerLists("4800");
    } catch (const std::exception& e) {
        mainLog_.LogException(e.what());
    }
    try {
        // Reading never writes the profiles file: a password still held
        // plain is enciphered here, under the file's lock.
        EncipherStoredAdminPasswords();
    } catch (const std::exception& e) {
        mainLog_.LogException(e.what());
    }
    try {
        channel_ = std::make_unique<MessageChannel>(*this, ProgramIniFile());
        channel_->Start();
    } catch (const std::exception& e) {
        mainLog_.LogMessage("Unable to start message server!", false, true);
        mainLog_.LogMessage(e.what(), false, true);
    }
    QTimer::singleShot(0, this, [this] { QTimer::singleShot(StartDelayMillis(), this, &ServerCore::DelayedStart); });
}

// A writer that died in the middle of a rewrite left its temporary file
// beside the data file (the data file itself is intact).
void ServerCore::RemoveStaleTemporaryDataFiles() {
    const std::string server = ServerFolder();
    const std::string profiles = ProfilesFile();
    std::vector<std::string> folders = {profiles.substr(0, profiles.rfind('/') + 1)};
    if (!server.empty()) folders.insert(folders.end(), {server, server + "Data/"});
    for (const std::string& folder : folders) {
        for (const std::string& name : RemoveStaleTemporaryFiles(folder))
            mainLog_.LogMessage("Removed the temporary file \"" + folder + name + "\" left by an interrupted write.",
                                true);
    }
}

// Files that hold passwords (or their enciphered form, which the built-in
// keys undo) must not be readable by the machine's other accounts.
void ServerCore::LogSecretFileChanges(const std::vector<SecretFileChange>& changes) {
    for (const SecretFileChange& change : changes) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", change.OldMode);
        const std::string what = "\"" + change.Path + "\" holds passwords and had mode " + mode;
        if (change.Error.empty())
            mainLog_.LogMessage(what + ", so other accounts could use it: its mode is now 0600.", true);
        else
            mainLog_.LogMessage(what + ", so other accounts can use it; it could not be changed: " + change.Error +
                                    ". Make it readable by the server's account alone (chmod 600).",
                                false, true);
    }
}

int ServerCore::StartDelayMillis() const {
    int millis = 1000;
    if (HasDelayArgument(arguments_)) millis += 3000;
    // Tests start many servers; they skip the wait.
    if (qEnvironmentVariableIsSet("PARVEX_START_DELAY_MS")) millis = qEnvironmentVariableIntValue("PARVEX_START_DELAY_MS");
    return millis;
}

namespace {

// General/NumServers of the profiles file: the profiles a start loads.
int ProfilesOfTheFile() { return std::max(1, int(ReadProfilesFile().ReadInteger("General", "NumServers", 1))); }

}  // namespace

void ServerCore::LoadServerCount() { numServers_ = ProfilesOfTheFile(); }

int ServerCore::ProfilesToLoad() const { return ProfilesOfTheFile(); }

void ServerCore::DelayedStart() {
    if (closing_) return;
    LoadServerCount();
    for (int n = 1; n <= numServers_; ++n) {
        std::unique_ptr<TActivity> activity = MakeProfileHost(mainLog_, this);
        TActivity& host = *activity;
        // Tests shorten the waits of the retry and the watchdog.
        if (qEnvironmentVariableIsSet("PARVEX_RETRY_MS")) host.RetryInterval = qEnvironmentVariableIntValue("PARVEX_RETRY_MS");
        if (qEnvironmentVariableIsSet("PARVEX_WATCHDOG_MS"))
            host.WatchdogInterval = qEnvironmentVariableIntValue("PARVEX_WATCHDOG_MS");
        // ...and the periods of the statistics files and of the idle scan.
        if (qEnvironmentVariableIsSet("PARVEX_STATISTICS_MS"))
            PolicyOf(host).Logs().StatisticsTimer.setInterval(qEnvironmentVariableIntValue("PARVEX_STATISTICS_MS"));
        if (qEnvironmentVariableIsSet("PARVEX_IDLE_SCAN_MS"))
            PolicyOf(host).Housekeep().TimeoutTimer.setInterval(qEnvironmentVariableIntValue("PARVEX_IDLE_SCAN_MS"));
        // ...and the minute of the daily log clean-up's count.
        if (qEnvironmentVariableIsSet("PARVEX_CLEANUP_TICK_MS"))
            PolicyOf(host).Logs().CleanUpTimer.setInterval(qEnvironmentVariableIntValue("PARVEX_CLEANUP_TICK_MS"));
        WireProgramControl(host, n);
        activities_.push_back(std::move(activity));
        try {
            host.StartFtpService(n);
            host.StartAdminService(n);
        } catch (const std::exception& e) {
            mainLog_.LogException(e.what());
        }
    }
    started_ = true;
    emit ProfilesStarted();
    ShowProfile(1);
    mainLog_.LogMessage("Parvex started...");
}

// The administration pages end or restart the whole program, and select
// their profile in the window, through these.
void ServerCore::WireProgramControl(TActivity& host, int profile) {
    host.OnSelectProfile = [this, profile] { ShowProfile(profile); };
    // Restart: the helper that brings the program back is started first (a
    // failure is the page's answer); after the answer the program closes
    // as on the close message, with the exit code a service manager
    // restarts it on.
    host.OnRestartProgram = [this]() -> TActivity::ProgramEnd {
        PrepareRestart();
        const int exitCode = RestartExitCode();
        return [this, exitCode] { CloseNow(exitCode); };
    };
    host.OnCloseProgram = [this]() -> TActivity::ProgramEnd { return [this] { EndProgram(0); }; };
}

TActivity* ServerCore::Activity(int profile) const {
    if (profile < 1 || profile > int(activities_.size())) return nullptr;
    return activities_[size_t(profile - 1)].get();
}

void ServerCore::ShowProfile(int profile) {
    if (!Activity(profile)) return;
    shownProfile_ = profile;
    emit ProfileShown(profile);
}

void ServerCore::WatchStopFile() {
    const std::string folder = ServerDir();
    // A stop file left from an earlier run must not end this one at some
    // later moment: it is removed, and only a new one counts.
    bool leftOneBehind = false;
    if (const std::string left = FindStopFile(ServerFolder()); !left.empty()) {
        leftOneBehind = !QFile::remove(QString::fromStdString(ServerFolder() + left));
        if (leftOneBehind)
            mainLog_.LogMessage("The stop file \"" + left + "\" left from an earlier run cannot be removed.", true);
        else
            mainLog_.LogMessage("Removed the stop file \"" + left + "\" left from an earlier run.", true);
    }
    if (folder.empty()) return;
    try {
        stopServerMonitor_->SetDirectory(folder);
        stopServerMonitor_->Start();
    } catch (const std::exception& e) {
        mainLog_.LogException(e.what());
        return;
    }
    // One made between the clearing and the start of the watch was seen by
    // nobody; the watch reports only what comes later.
    if (!leftOneBehind) QTimer::singleShot(0, this, [this] { CheckStopFile(); });
}

void ServerCore::CheckStopFile() {
    const std::string name = FindStopFile(ServerFolder());
    if (name.empty() || closing_) return;
    // Honoured once: the file goes, so the next run starts normally.
    QFile::remove(QString::fromStdString(ServerFolder() + name));
    mainLog_.LogMessage("Parvex forced down by \"StopServer\" file...");
    NormalClose();
}

void ServerCore::StopAllServers() {
    for (const auto& activity : activities_) {
        try {
            activity->StopFtpService();
        } catch (const std::exception& e) {
            mainLog_.LogException(e.what());
        }
        try {
            activity->StopAdminService();
        } catch (const std::exception& e) {
            mainLog_.LogException(e.what());
        }
    }
}

void ServerCore::NormalClose() {
    if (closing_) return;
    closing_ = true;
    StopAllServers();
    if (stopServerMonitor_->Running()) stopServerMonitor_->Stop();
    emit Closing(true);
    ExitLoop(0);
}

void ServerCore::CloseByUser() {
    mainLog_.LogMessage("User forced Parvex down.");
    NormalClose();
}

void ServerCore::CloseBySignal(const std::string& signalName) {
    mainLog_.LogMessage("Parvex forced down by signal " + signalName + "...");
    NormalClose();
}

void ServerCore::CloseNow(int exitCode) {
    if (closing_) return;
    closing_ = true;
    StopAllServers();
    mainLog_.LogMessage("Closing application", false, true);
    quietEnd_ = true;
    emit Closing(false);
    ExitLoop(exitCode);
}

void ServerCore::Terminate() { closeTimer_.start(); }

void ServerCore::Quit(int exitCode) {
    if (closing_) return;
    closing_ = true;
    ExitLoop(exitCode);
}

// ---------------------------------------------------------------------------
// The message channel's view
// ---------------------------------------------------------------------------

int ServerCore::ProfileCount() const { return int(activities_.size()); }


bool ServerCore::FtpServiceListening(int profile) const {
    const TActivity* activity = Activity(profile);
    return activity && activity->FtpListening();
}

std::string ServerCore::SessionInfo(int profile, const std::string& sessionId) const {
    const TActivity* activity = Activity(profile);
    return activity ? activity->SessionInfo(sessionId) : std::string();
}

void ServerCore::StopFtpService(int profile) {
    if (TActivity* activity = Activity(profile)) activity->StopFtpService();
}

void ServerCore::StartFtpService(int profile) {
    if (TActivity* activity = Activity(profile)) activity->StartFtpService(profile);
}

std::string ServerCore::FtpStartFailure(int profile) const {
    const TActivity* activity = Activity(profile);
    return activity ? activity->StartFailure() : std::string();
}

void ServerCore::WriteStatistics(int profile) {
    if (TActivity* activity = Activity(profile)) PolicyOf(*activity).Logs().WriteStatistics();
}

void ServerCore::Reinitialize(int profile) {
    if (TActivity* activity = Activity(profile)) activity->Reinitialize();
}

void ServerCore::PrepareRestart() { StartRestartHelper(); }

void ServerCore::EndProgram(int exitCode) { Quit(exitCode); }

void ServerCore::StartCloseTimer() { Terminate(); }

void ServerCore::AddLog(int profile, int kind, const std::string& text, int category) {
    if (TActivity* activity = Activity(profile)) activity->AddLog(kind, nullptr, text, category);
}

void ServerCore::LogMessage(const std::string& text, bool warning, bool error) {
    mainLog_.LogMessage(text, warning, error);
}

}  // namespace parvex
