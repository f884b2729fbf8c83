/*
 * Closes sessions idle beyond the profile's IdleTimeout on a repeating timer, and watches the
 * folders of file-in-folder events. For each watched folder a TMonitorFiles holds the set of
 * plain-file names last seen. When its watcher reports a change, a fresh scan is compared with
 * that set, the set is replaced, and each name new to it fires the event with its full path.
 */
#include "server/policy/housekeeping.h"

#include "ftpengine/myftpconnection.h"
#include "server/host/activity.h"
#include "server/host/dirmon.h"

#include <filesystem>

namespace parvex {

namespace {

// The idle scan runs more often than once a minute, so a session is closed
// soon after its time is up.
constexpr int kIdleScanMillis = 15000;

}  // namespace

// The first snapshot is taken here, so files already in the folder when watching begins never
// fire.
TMonitorFiles::TMonitorFiles(std::string folder) : folder_(std::move(folder)) { TakeSnapshot(); }

std::set<std::string> TMonitorFiles::Scan() const {
    namespace fs = std::filesystem;
    std::set<std::string> names;
    std::error_code ec;
    // The error_code overloads never throw: a missing or unreadable folder gives an empty set, and
    // GetNewFiles then empties the snapshot, so every file there is reported as new once the
    // folder can be read again.
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        // The entry's status follows a link, so a link to a plain file counts as one; an entry
        // whose status cannot be read is left out.
        if (it->is_regular_file(statError)) names.insert(it->path().filename().string());
    }
    return names;
}

void TMonitorFiles::TakeSnapshot() { snapshot_ = Scan(); }

std::vector<std::string> TMonitorFiles::GetNewFiles() {
    std::set<std::string> now = Scan();
    std::vector<std::string> added;
    for (const std::string& name : now)
        if (!snapshot_.count(name)) added.push_back((std::filesystem::path(folder_) / name).string());
    snapshot_ = std::move(now);
    return added;
}

struct Housekeeping::Monitor {
    std::unique_ptr<TMonitorFiles> files;
    std::unique_ptr<TDirMon> watcher;
};

Housekeeping::Housekeeping(TActivity& host) : host_(host) {
    TimeoutTimer.setObjectName("timCheckTimeout");
    TimeoutTimer.setInterval(kIdleScanMillis);
    connect(&TimeoutTimer, &QTimer::timeout, this, [this] { CheckIdleSessions(); });
    TimeoutTimer.start();
}

Housekeeping::~Housekeeping() = default;

void Housekeeping::CheckIdleSessions(std::chrono::steady_clock::time_point now) {
    const TFtpOptionsObject* options = host_.Options.get();
    // A timeout of zero or less switches the idle check off.
    if (!options || options->IdleTimeout <= 0) return;
    const auto limit = std::chrono::seconds(options->IdleTimeout);
    const std::vector<TFtpCtrlSocket*> clients = host_.FtpServer.ClientList();
    for (TFtpCtrlSocket* client : clients) {
        // A socket that is not a TMyFtpConnection is skipped; with IdleTimeout 300, a session last
        // active 301 s ago is closed at the next scan, at most 15 s later.
        auto* session = dynamic_cast<TMyFtpConnection*>(client);
        // Data moving counts as activity (the transfer handlers note it); a
        // session waiting for the server's own work (a SITE job) is not idle.
        if (session && !session->Busy && now - session->LastActivity > limit) session->Abort();
    }
}

void Housekeeping::StartMonitors() {
    // Clearing first keeps a repeated call from watching a folder twice.
    FreeMonitors();
    if (!host_.Events) return;
    for (int i = 0; i < host_.Events->Count(); ++i) {
        const TEventItem& item = host_.Events->Items(i);
        if (item.EventType != evtFileInFolder) continue;
        auto monitor = std::make_unique<Monitor>();
        monitor->files = std::make_unique<TMonitorFiles>(item.Item);
        monitor->watcher = std::make_unique<TDirMon>();
        monitor->watcher->setObjectName("DirMonitor");
        TMonitorFiles* files = monitor->files.get();
        // The raw pointer stays valid because the files and the watcher live in the same Monitor
        // and go together.
        monitor->watcher->OnDirChange = [this, files](TDirMon&) { FolderChanged(*files); };
        monitor->watcher->OnWarning = [this](TDirMon&, const std::string& text) {
            host_.AddLog(kLogError, nullptr, text, kCatSystemInfo);
        };
        // A folder that cannot be watched is logged and its monitor kept, which is why
        // FreeMonitors stops only running watchers.
        try {
            monitor->watcher->SetDirectory(item.Item);
            monitor->watcher->Start();
        } catch (const std::exception& e) {
            host_.AddLog(kLogError, nullptr, std::string("Folder monitor: ") + e.what(), kCatSystemInfo);
        }
        monitors_.push_back(std::move(monitor));
    }
}

void Housekeeping::FreeMonitors() {
    for (auto& monitor : monitors_)
        if (monitor->watcher->Running()) monitor->watcher->Stop();
    monitors_.clear();
}

void Housekeeping::FolderChanged(TMonitorFiles& files) {
    for (const std::string& path : files.GetNewFiles()) host_.FireEvent(evtFileInFolder, nullptr, path);
}

}  // namespace parvex
