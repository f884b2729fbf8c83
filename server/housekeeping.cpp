#include "server/housekeeping.h"

#include "ftpengine/myftpconnection.h"
#include "server/activity.h"

#include <filesystem>

namespace parvex {

namespace {

// The idle scan runs more often than once a minute, so a session is closed
// soon after its time is up.
constexpr int kIdleScanMillis = 15000;

}  // namespace

TMonitorFiles::TMonitorFiles(std::string folder) : folder_(std::move(folder)) { TakeSnapshot(); }

std::set<std::string> TMonitorFiles::Scan() const {
    namespace fs = std::filesystem;
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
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
    if (!options || options->IdleTimeout <= 0) return;
    const auto limit = std::chrono::seconds(options->IdleTimeout);
    const std::vector<TFtpCtrlSocket*> clients = host_.FtpServer.ClientList();
    for (TFtpCtrlSocket* client : clients) {
        auto* session = dynamic_cast<TMyFtpConnection*>(client);
        // Data moving counts as activity (the transfer handlers note it); a
        // session waiting for the server's own work (a SITE job) is not idle.
        if (session && !session->Busy && now - session->LastActivity > limit) session->Abort();
    }
}

void Housekeeping::StartMonitors() {
    FreeMonitors();
    // Watching the folders comes with the folder change monitor.
}

void Housekeeping::FreeMonitors() { monitors_.clear(); }

void Housekeeping::FolderChanged(TMonitorFiles& files) {
    for (const std::string& path : files.GetNewFiles()) host_.FireEvent(evtFileInFolder, nullptr, path);
}

}  // namespace parvex
