// Folder change monitor on inotify.
//
// TDirMon watches one folder (and, when Nested, every folder below it) and
// calls OnDirChange on the event loop when something that its NotifyFilter
// names has changed. It says only that something changed: the handler looks
// at the folder itself to see what. Changes that arrive together are reported
// once, so one call may stand for several changes.
//
// The kernel queues the changes on a descriptor that a QSocketNotifier reads
// on the loop; no thread is involved, so every callback runs on the thread
// that owns the monitor.
//
// A folder that cannot be watched (missing, no access, out of inotify
// watches) is reported once through OnWarning; the monitor still counts as
// running, never reports a change, and can be stopped as usual.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>

class QSocketNotifier;

namespace parvex {

// What counts as a change.
enum class TDirMonValue {
    dmcFileName,    // a file created, deleted or renamed
    dmcDirName,     // a folder created, deleted or renamed
    dmcAttributes,  // permissions, owner, times or extended attributes changed
    dmcSize,        // a file written to or truncated
    dmcLastWrite,   // a file written to, or closed after writing
    dmcSecurity,    // permissions or owner changed (inotify cannot tell these from other attributes)
};

// A set of TDirMonValue.
class TDirMonType {
public:
    TDirMonType() = default;
    TDirMonType(std::initializer_list<TDirMonValue> values) {
        for (TDirMonValue v : values) Include(v);
    }
    void Include(TDirMonValue v) { bits_ |= Bit(v); }
    void Exclude(TDirMonValue v) { bits_ &= ~Bit(v); }
    bool Contains(TDirMonValue v) const { return (bits_ & Bit(v)) != 0; }
    bool Empty() const { return bits_ == 0; }
    bool operator==(const TDirMonType&) const = default;

private:
    static uint32_t Bit(TDirMonValue v) { return 1u << static_cast<unsigned>(v); }
    uint32_t bits_ = 0;
};

// The inotify event mask that a filter needs on each watched folder.
uint32_t InotifyMaskFor(const TDirMonType& filter, bool nested);
// Whether one inotify event (its mask bits) is a change under the filter.
bool CountsAsChange(const TDirMonType& filter, uint32_t eventMask);

class TDirMon : public QObject {
    Q_OBJECT
public:
    explicit TDirMon(QObject* parent = nullptr);
    // A running monitor is closed without OnStop.
    ~TDirMon() override;

    // Exceptions (parvex::Exception) when running: changing the folder or the
    // filter; writing the same folder again is allowed.
    const std::string& Directory() const { return directory_; }
    void SetDirectory(const std::string& directory);
    const TDirMonType& NotifyFilter() const { return filter_; }
    void SetNotifyFilter(const TDirMonType& filter);
    // Watch the sub-folders too, including those created while running.
    // Takes effect at the next Start.
    bool Nested() const { return nested_; }
    void SetNested(bool nested) { nested_ = nested; }

    // Starts watching; "DirMon already started" when running. A folder that
    // cannot be watched is reported through OnWarning, before OnStart.
    void Start();
    // Stops watching at once; "DirMon not started" when stopped.
    void Stop();
    bool Running() const { return running_; }

    // Called on the loop with this monitor; an exception from OnDirChange is
    // swallowed. Delete a monitor from its own handler with deleteLater().
    std::function<void(TDirMon& sender)> OnDirChange;
    std::function<void(TDirMon& sender)> OnStart;
    std::function<void(TDirMon& sender)> OnStop;
    // The reason a folder cannot be watched, for the owner's log (a warning).
    std::function<void(TDirMon& sender, const std::string& text)> OnWarning;

protected:
    virtual void Change();
    virtual void DoStart();
    virtual void DoStop();

private:
    void ReadEvents();
    void Close();
    // Watches Path (relative to the folder, "" for the folder itself) and,
    // when Nested, every folder below it. Returns whether one of those
    // folders already holds something the filter counts (a folder that came
    // into being and filled before its watch existed).
    bool WatchTree(const std::string& relative, bool isRoot);
    void UnwatchTree(const std::string& relative);
    std::string FullPath(const std::string& relative) const;
    void Warn(const std::string& text);

    std::string directory_;
    TDirMonType filter_{TDirMonValue::dmcFileName};
    bool nested_ = false;
    bool watchNested_ = false;  // Nested as it was at Start
    bool running_ = false;
    bool warned_ = false;

    int fd_ = -1;
    std::string root_;  // the folder as watched, without a trailing '/'
    QSocketNotifier* notifier_ = nullptr;
    std::map<int, std::string> watches_;  // watch descriptor -> folder relative to root_
};

}  // namespace parvex
