/*
 * Lists folders, moves a trail of open folder handles down and up a tree, and walks whole trees
 * depth first on an explicit stack. ReadFolderEntries fills each frame of FolderTreeWalk::Run with
 * sorted, already-looked-at entries. Run hands them to the caller's callbacks and keeps its frames
 * paired with the trail's levels: a frame is pushed only after Trail.Down and popped just before
 * Trail.Up. RemoveFolderContents and VisitFolderTree are two such walks.
 */
#include "ftpengine/foldertree.h"

#include "ftpengine/treeaccess.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace parvex {

// Entries are cleared first, so a folder that cannot be opened leaves none. errno is zeroed
// because readdir returns null both at the end and on an error, and only errno tells the two
// apart.
bool ReadFolderEntries(int folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    DIR* dir = OpenFolderStream(folder);
    if (!dir)
        return false;
    errno = 0;
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (name == "." || name == "..")
            continue;
        FolderEntry entry;
        entry.name = name;
        entries.push_back(std::move(entry));
    }
    // Kept before closedir and LookIn can change errno, and put back at the end so the result
    // speaks of the read alone. An entry LookIn cannot look at is dropped.
    const int readError = errno;
    ::closedir(dir);
    // Looked at once all are read: the stream's buffer is given back first.
    std::erase_if(entries, [folder](FolderEntry& entry) { return !LookIn(folder, entry.name, entry.info); });
    // Byte order of the names, so "B" comes before "a".
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    errno = readError;
    return readError == 0;
}

// ---------------------------------------------------------------------------
// The trail
// ---------------------------------------------------------------------------

bool FolderTrail::Start(int top, std::string path) {
    // Cleared before the open: a failure leaves an empty trail whose Fd is -1. Opening "." from
    // Top gives a descriptor of its own for the same folder.
    levels_.clear();
    path_ = std::move(path);
    UniqueFd opened(::openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!opened.Valid() || ::fstat(opened.Get(), &st) != 0)
        return false;
    Push(std::move(opened), st);
    return true;
}

// Device and inode let Up check the folder it comes back to; pathLength lets Up cut Path back.
void FolderTrail::Push(UniqueFd folder, const struct stat& st) {
    Level level;
    level.fd = std::move(folder);
    level.device = st.st_dev;
    level.inode = st.st_ino;
    level.pathLength = path_.size();
    levels_.push_back(std::move(level));
}

// On a failed open or fstat, nothing is changed, and errno stays as the call left it.
bool FolderTrail::Enter(UniqueFd folder, const std::string& name) {
    struct stat st {};
    if (!folder.Valid() || ::fstat(folder.Get(), &st) != 0)
        return false;
    // The folder left keeps its handle only near the top: deeper ones are
    // found again by "..", so a deep tree holds no more descriptors.
    if (levels_.size() > kHeldLevels)
        levels_.back().fd.Reset();
    // The separator is skipped after an empty path or "/": "" gives "a", "/" gives "/a", "/x"
    // gives "/x/a".
    if (!path_.empty() && path_ != "/")
        path_ += '/';
    path_ += name;
    Push(std::move(folder), st);
    TreeAccess::NoteStep(path_);
    return true;
}

// Only a single step down is allowed. O_NOFOLLOW makes the open fail on a link.
bool FolderTrail::Down(const std::string& name) {
    if (levels_.empty()) {
        errno = EBADF;
        return false;
    }
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    return Enter(UniqueFd(::openat(Fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), name);
}

// EEXIST counts as success, so an existing folder is entered. A non-folder of that name then fails
// in Down.
bool FolderTrail::DownMaking(const std::string& name, mode_t mode) {
    if (::mkdirat(Fd(), name.c_str(), mode) != 0 && errno != EEXIST)
        return false;
    return Down(name);
}

// The level above is reopened by ".." only when Enter dropped its handle. On a mismatch the levels
// stay as they were.
bool FolderTrail::Up() {
    if (levels_.size() < 2) {
        errno = EINVAL;
        return false;
    }
    Level& above = levels_[levels_.size() - 2];
    if (!above.fd.Valid()) {
        UniqueFd found(::openat(Fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (!found.Valid() || ::fstat(found.Get(), &st) != 0)
            return false;
        if (st.st_dev != above.device || st.st_ino != above.inode) {
            errno = ESTALE;  // moved away meanwhile: ".." is another folder now
            return false;
        }
        above.fd = std::move(found);
    }
    levels_.pop_back();
    path_.resize(levels_.back().pathLength);
    TreeAccess::NoteStep(path_);
    return true;
}

// The top's handle is never dropped, because Enter resets only levels past kHeldLevels.
bool FolderTrail::Restart() {
    if (levels_.empty() || !levels_.front().fd.Valid()) {
        errno = EBADF;
        return false;
    }
    levels_.resize(1);
    path_.resize(levels_.front().pathLength);
    return true;
}

// ---------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------

bool FolderTreeWalk::Run() {
    if (Trail.Fd() < 0) {
        errno = EBADF;
        return false;
    }
    // What is left to do in each folder of the way, the one the trail
    // stands in last. A folder that cannot be read counts as empty.
    struct Frame {
        std::vector<FolderEntry> entries;
        std::size_t next = 0;
    };
    // One frame for the top. A read failure is not checked and leaves that frame empty.
    std::vector<Frame> way(1);
    ReadFolderEntries(Trail.Fd(), way.back().entries);
    for (;;) {
        // A finished frame is popped before Up. The folder just done is above.next - 1, because
        // next was advanced when that folder was met.
        if (way.back().next == way.back().entries.size()) {
            if (way.size() == 1)
                return true;
            way.pop_back();
            if (!Trail.Up())
                return false;
            const Frame& above = way.back();
            if (OnLeft && !OnLeft(above.entries[above.next - 1]))
                return false;
            continue;
        }
        if (Stop && Stop->load(std::memory_order_relaxed)) {
            errno = ECANCELED;
            return false;
        }
        Frame& frame = way.back();
        // next is advanced before any callback, so each `continue` moves on to the following
        // entry.
        const FolderEntry& entry = frame.entries[frame.next++];
        ++entries_;
        const TreeStep step = OnEntry ? OnEntry(entry) : TreeStep::Next;
        if (step == TreeStep::Stop)
            return false;
        if (step == TreeStep::Next)
            continue;
        // Without OnCannotEnter, a folder that cannot be entered ends the walk.
        if (!Trail.Down(entry.name)) {
            if ((OnCannotEnter ? OnCannotEnter(entry) : TreeStep::Stop) == TreeStep::Next)
                continue;
            return false;
        }
        if (OnEntered) {
            const TreeStep entered = OnEntered(entry);
            if (entered == TreeStep::Stop)
                return false;
            // The folder is left at once. No frame is pushed and OnLeft is not called for it.
            if (entered == TreeStep::Next) {
                if (!Trail.Up())
                    return false;
                continue;
            }
        }
        Frame below;
        ReadFolderEntries(Trail.Fd(), below.entries);
        way.push_back(std::move(below));  // (frame and entry are not used past here)
    }
}

// ---------------------------------------------------------------------------
// Whole trees
// ---------------------------------------------------------------------------

bool RemoveFolderContents(int folder, const std::atomic<bool>* stop, int64_t* removed) {
    // Files are removed as they are met. Folders are removed in OnLeft, from the handle of the
    // folder that holds them, once their contents are gone.
    FolderTreeWalk walk;
    if (!walk.Trail.Start(folder, ""))
        return false;
    walk.Stop = stop;
    walk.OnEntry = [&](const FolderEntry& entry) {
        if (entry.IsFolder())
            return TreeStep::Enter;
        if (!RemoveIn(walk.Trail.Fd(), entry.name, false))
            return errno == ENOENT ? TreeStep::Next : TreeStep::Stop;  // gone meanwhile: no failure
        // The size comes from the look ReadFolderEntries took, not from a new stat.
        if (removed && entry.IsRegular())
            *removed += entry.info.st_size;
        return TreeStep::Next;
    };
    // A sub-folder removed between the listing and Down is passed over.
    walk.OnCannotEnter = [](const FolderEntry&) { return errno == ENOENT ? TreeStep::Next : TreeStep::Stop; };
    walk.OnLeft = [&](const FolderEntry& entry) {
        return RemoveIn(walk.Trail.Fd(), entry.name, true) || errno == ENOENT;
    };
    return walk.Run();
}

bool VisitFolderTree(int folder, const std::function<bool(const std::string& relative, const struct stat& st)>& visit) {
    FolderTreeWalk walk;
    if (!walk.Trail.Start(folder, ""))
        return false;
    // The entry's path grows and shrinks in place with the walk.
    std::string relative;
    // With relative "a" and entry "b", visit gets "a/b", and relative goes back to "a".
    walk.OnEntry = [&](const FolderEntry& entry) {
        const std::size_t before = relative.size();
        relative.append(before ? "/" : "").append(entry.name);
        const bool goOn = visit(relative, entry.info);
        relative.resize(before);
        if (!goOn)
            return TreeStep::Stop;
        return entry.IsFolder() ? TreeStep::Enter : TreeStep::Next;
    };
    // Folders that cannot be entered are skipped without a failure. OnEntered runs only after a
    // successful Down, so each name it appends has a matching OnLeft.
    walk.OnCannotEnter = [](const FolderEntry&) { return TreeStep::Next; };
    walk.OnEntered = [&](const FolderEntry& entry) {
        relative.append(relative.empty() ? "" : "/").append(entry.name);
        return TreeStep::Enter;
    };
    walk.OnLeft = [&](const FolderEntry& entry) {
        // The name is cut along with its separator when there is one: "a/b" loses 2 characters and
        // becomes "a", while "a" loses 1 and becomes "".
        relative.resize(relative.size() - entry.name.size() - (relative.size() > entry.name.size() ? 1 : 0));
        return true;
    };
    return walk.Run();
}

}  // namespace parvex
