#include "server/host/dirmon.h"

#include "datamodel/helpers.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcDirMon, "parvex.dirmon")

namespace parvex {

namespace {

constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// Events about sub-folders that a nested monitor follows to keep its watches.
constexpr uint32_t kTreeEvents = IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO;
// Reads per loop turn, so that a flood of changes cannot hold the loop.
constexpr int kMaxReadsPerTurn = 16;

std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

bool IsUnder(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

}  // namespace

uint32_t InotifyMaskFor(const TDirMonType& filter, bool nested) {
    // The folder's own removal ends its watch; asking for it also keeps the
    // mask from being empty for an empty filter.
    uint32_t mask = IN_DELETE_SELF;
    if (filter.Contains(TDirMonValue::dmcFileName) || filter.Contains(TDirMonValue::dmcDirName)) mask |= kNameEvents;
    if (nested) mask |= kTreeEvents;
    if (filter.Contains(TDirMonValue::dmcAttributes) || filter.Contains(TDirMonValue::dmcSecurity)) mask |= IN_ATTRIB;
    if (filter.Contains(TDirMonValue::dmcSize)) mask |= IN_MODIFY;
    if (filter.Contains(TDirMonValue::dmcLastWrite)) mask |= IN_MODIFY | IN_CLOSE_WRITE;
    return mask;
}

bool CountsAsChange(const TDirMonType& filter, uint32_t eventMask) {
    if (eventMask & IN_Q_OVERFLOW) return !filter.Empty();  // changes were lost: report that something changed
    if (eventMask & kNameEvents)
        return filter.Contains((eventMask & IN_ISDIR) ? TDirMonValue::dmcDirName : TDirMonValue::dmcFileName);
    if (eventMask & IN_ATTRIB)
        return filter.Contains(TDirMonValue::dmcAttributes) || filter.Contains(TDirMonValue::dmcSecurity);
    if (eventMask & IN_MODIFY)
        return filter.Contains(TDirMonValue::dmcSize) || filter.Contains(TDirMonValue::dmcLastWrite);
    if (eventMask & IN_CLOSE_WRITE) return filter.Contains(TDirMonValue::dmcLastWrite);
    return false;
}

TDirMon::TDirMon(QObject* parent) : QObject(parent) {}

TDirMon::~TDirMon() { Close(); }

void TDirMon::SetDirectory(const std::string& directory) {
    if (running_ && directory != directory_) throw Exception("Unable to change Directory when DirMon is running");
    directory_ = directory;
}

void TDirMon::SetNotifyFilter(const TDirMonType& filter) {
    if (running_) throw Exception("Unable to change NotifyFilter when DirMon is running");
    filter_ = filter;
}

void TDirMon::Start() {
    if (running_) throw Exception("DirMon already started");
    running_ = true;
    warned_ = false;
    watchNested_ = nested_;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        Warn("Unable to watch the folder \"" + directory_ + "\": " + std::strerror(errno));
    } else {
        try {
            root_ = LocalPath(directory_);
            while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
            WatchTree("", true);
        } catch (const std::exception& e) {
            Warn("Unable to watch the folder \"" + directory_ + "\": " + e.what());
        }
        if (!watches_.empty()) {
            notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
            connect(notifier_, &QSocketNotifier::activated, this, &TDirMon::ReadEvents);
        }
    }
    DoStart();
}

void TDirMon::Stop() {
    if (!running_) throw Exception("DirMon not started");
    Close();
    DoStop();
}

void TDirMon::Close() {
    if (notifier_) {
        // Stop may be called from this monitor's own change handler, that is
        // from inside the notifier's signal: let the loop delete it.
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    watches_.clear();
    running_ = false;
}

void TDirMon::Change() {
    if (!OnDirChange) return;
    try {
        OnDirChange(*this);
    } catch (const std::exception& e) {
        qCWarning(lcDirMon, "change handler of \"%s\" failed: %s", directory_.c_str(), e.what());
    } catch (...) {
        qCWarning(lcDirMon, "change handler of \"%s\" failed", directory_.c_str());
    }
}

void TDirMon::DoStart() {
    if (OnStart) OnStart(*this);
}

void TDirMon::DoStop() {
    if (OnStop) OnStop(*this);
}

void TDirMon::Warn(const std::string& text) {
    if (warned_) return;  // one warning per start: a large tree could give thousands
    warned_ = true;
    if (OnWarning) OnWarning(*this, text);
}

std::string TDirMon::FullPath(const std::string& relative) const {
    return relative.empty() ? root_ : Join(root_ == "/" ? "" : root_, relative);
}

bool TDirMon::WatchTree(const std::string& relative, bool isRoot) {
    const std::string path = FullPath(relative);
    // The folder itself may be reached through a link; links below it are not
    // followed, so that a link cannot make the tree endless.
    const uint32_t mask = InotifyMaskFor(filter_, watchNested_) | IN_ONLYDIR | (isRoot ? 0 : IN_DONT_FOLLOW);
    const int wd = ::inotify_add_watch(fd_, path.c_str(), mask);
    if (wd < 0) {
        const int error = errno;
        // A sub-folder that went away again (or is a link) is simply not watched.
        if (isRoot || (error != ENOENT && error != ENOTDIR))
            Warn("Unable to watch the folder \"" + (isRoot ? directory_ : path) + "\": " + std::strerror(error));
        return false;
    }
    watches_[wd] = relative;
    if (!watchNested_) return false;

    bool holdsChanges = false;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            isFolder = ::lstat(Join(path, name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        if (!isRoot &&
            filter_.Contains(isFolder ? TDirMonValue::dmcDirName : TDirMonValue::dmcFileName))
            holdsChanges = true;
        if (isFolder) folders.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : folders)
        if (WatchTree(Join(relative, name), false)) holdsChanges = true;
    return holdsChanges;
}

void TDirMon::UnwatchTree(const std::string& relative) {
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (IsUnder(it->second, relative)) {
            ::inotify_rm_watch(fd_, it->first);
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
}

void TDirMon::ReadEvents() {
    alignas(inotify_event) char buffer[16384];
    bool changed = false;
    for (int reads = 0; reads < kMaxReadsPerTurn && fd_ >= 0; ++reads) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length <= 0) break;  // EAGAIN: everything read
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);

            if (event->mask & IN_Q_OVERFLOW) {
                changed = changed || CountsAsChange(filter_, event->mask);
                if (watchNested_) WatchTree("", true);  // folders made meanwhile need their watches
                continue;
            }
            const auto watch = watches_.find(event->wd);
            if (watch == watches_.end()) continue;
            if (event->mask & IN_IGNORED) {
                watches_.erase(watch);
                continue;
            }
            if (event->len == 0) continue;  // about the watched folder itself, not its contents
            const std::string folder = watch->second;
            if (CountsAsChange(filter_, event->mask)) changed = true;
            if (watchNested_ && (event->mask & IN_ISDIR)) {
                const std::string relative = Join(folder, event->name);
                // A folder made just now may have filled before its watch
                // existed; one moved in brought its contents along, which is
                // no change of theirs.
                if (event->mask & IN_CREATE) {
                    if (WatchTree(relative, false)) changed = true;
                } else if (event->mask & IN_MOVED_TO) {
                    WatchTree(relative, false);
                } else if (event->mask & IN_MOVED_FROM) {
                    UnwatchTree(relative);
                }
            }
        }
    }
    if (changed) Change();
}

}  // namespace parvex
