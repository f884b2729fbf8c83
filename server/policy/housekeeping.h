// Housekeeping of a profile: sessions idle for longer than the profile's
// IdleTimeout are closed, and the folders of "On Monitor Directory" events
// are watched so that each new file fires its event once.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace parvex {

class TActivity;

// What one watched folder held at the last look: its plain files by exact
// name.
class TMonitorFiles {
public:
    explicit TMonitorFiles(std::string folder);
    const std::string& Folder() const { return folder_; }
    void TakeSnapshot();
    // The full paths of the plain files present now and absent from the
    // snapshot, in name order; then the snapshot is taken again.
    std::vector<std::string> GetNewFiles();

private:
    std::set<std::string> Scan() const;

    std::string folder_;
    std::set<std::string> snapshot_;
};

class Housekeeping : public QObject {
    Q_OBJECT
public:
    explicit Housekeeping(TActivity& host);
    ~Housekeeping() override;

    // Closes the sessions whose last activity lies more than IdleTimeout
    // seconds back (sessions that never logged in included).
    void CheckIdleSessions(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

    void StartMonitors();
    void FreeMonitors();
    // A watched folder changed: fires the event for each new file.
    void FolderChanged(TMonitorFiles& files);
    size_t MonitorCount() const { return monitors_.size(); }

    QTimer TimeoutTimer;

private:
    struct Monitor;

    TActivity& host_;
    std::vector<std::unique_ptr<Monitor>> monitors_;
};

}  // namespace parvex
