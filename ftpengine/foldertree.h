// Walks through whole folder trees, for the work a client starts on a tree
// (copy, move, delete, pack, list, count): cost in proportion to the entries
// and levels met, and a tree of any depth walked in the same stack and the
// same few descriptors.
//
// A walk goes down from a folder's handle to its sub-folder, one name at a
// time and never through a link, so it never leaves the tree it started in
// whatever is renamed or swapped meanwhile. It keeps the handles of the
// first folders of its way and of the folder it stands in; it comes back up
// to another folder by ".." and goes on only when that is the very folder
// it left (same device and inode): a folder moved away meanwhile ends the
// walk there (ESTALE) instead of leading it elsewhere. What remains to be
// done in each folder of the way lies on an explicit stack, not on the
// call stack.
#pragma once

#include "datamodel/uniquefd.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace parvex {

// One entry of a folder as it was looked at (a link not followed).
struct FolderEntry {
    std::string name;
    struct stat info {};
    bool IsLink() const { return S_ISLNK(info.st_mode); }
    bool IsFolder() const { return S_ISDIR(info.st_mode); }
    bool IsRegular() const { return S_ISREG(info.st_mode); }
};

// The entries of an open folder other than "." and "..", each looked at
// without following a link, sorted by name (an entry gone meanwhile is left
// out). False (errno set) when the folder cannot be read.
bool ReadFolderEntries(int folder, std::vector<FolderEntry>& entries);

// Where a walk stands in a tree: a folder open for reading, its path, and
// the way down to it from the top.
class FolderTrail {
public:
    // Handles kept open for the folders at the top of the way; deeper ones
    // are found again by "..".
    static constexpr std::size_t kHeldLevels = 16;

    // Starts at the open folder Top (its handle is duplicated) whose path
    // is Path. False (errno set) when it is no folder that can be read.
    bool Start(int top, std::string path);
    // The folder the trail stands in, open for reading.
    int Fd() const { return levels_.empty() ? -1 : levels_.back().fd.Get(); }
    // Its path: the top's with the names gone down through.
    const std::string& Path() const { return path_; }
    // Folders below the top (0 at the top).
    std::size_t Depth() const { return levels_.empty() ? 0 : levels_.size() - 1; }
    // The look at the folder it stands in.
    dev_t Device() const { return levels_.back().device; }
    ino_t Inode() const { return levels_.back().inode; }

    // Into the sub-folder Name, never through a link (ELOOP or ENOTDIR when
    // Name is a link or no folder). False (errno set) leaves the trail where
    // it was.
    bool Down(const std::string& name);
    // The same after making the sub-folder (mode as for mkdir) when it is
    // not there; a folder there already is entered as well.
    bool DownMaking(const std::string& name, mode_t mode);
    // Back to the folder above, the very one left (ESTALE when it moved
    // meanwhile). False at the top (EINVAL) or on failure, which leaves the
    // trail unusable but for going back to its top (Restart).
    bool Up();
    // Back to the top; false when its handle has gone.
    bool Restart();

private:
    struct Level {
        UniqueFd fd;  // held near the top and where the trail stands
        dev_t device = 0;
        ino_t inode = 0;
        std::size_t pathLength = 0;  // of Path at this folder
    };
    bool Enter(UniqueFd folder, const std::string& name);
    void Push(UniqueFd folder, const struct stat& st);

    std::vector<Level> levels_;
    std::string path_;
};

// What a tree walk does with an entry it meets.
enum class TreeStep {
    Next,   // pass on to the next entry
    Enter,  // go into it (a folder) and walk what it holds
    Stop,   // end the walk (its result is then false)
};

// A walk through the tree beneath an open folder, depth first, each
// folder's entries in name order and a sub-folder walked where it is met.
// Every entry is looked at once, from its folder's handle (a link not
// followed); the walk goes into a folder only through its Trail.
class FolderTreeWalk {
public:
    // The trail the walk moves; the caller starts it at the top.
    FolderTrail Trail;
    // Each entry of the folder the trail stands in.
    std::function<TreeStep(const FolderEntry& entry)> OnEntry;
    // The walk has gone into the folder Name (OnEntry said Enter): a caller
    // that walks a second tree alongside follows it here. Next leaves the
    // folder again at once (nothing in it is visited), Stop ends the walk.
    std::function<TreeStep(const FolderEntry& entry)> OnEntered;
    // A folder OnEntry asked for could not be entered (errno set): Next
    // passes over it, Stop (the default) ends the walk.
    std::function<TreeStep(const FolderEntry& entry)> OnCannotEnter;
    // Everything beneath the folder Entry is done and the trail is back in
    // the folder that holds it. False ends the walk.
    std::function<bool(const FolderEntry& entry)> OnLeft;
    // When it turns true the walk ends at its next entry (ECANCELED).
    const std::atomic<bool>* Stop = nullptr;

    // Walks the tree; false when it ended early (errno set: as left by the
    // step that failed, ECANCELED when stopped).
    bool Run();
    // Entries met so far.
    uint64_t Entries() const { return entries_; }

private:
    uint64_t entries_ = 0;
};

// Empties an open folder, entering its sub-folders by their handles, never
// through a link; false with errno set at the first failure (a name gone
// meanwhile is no failure) or when Stop turns true (ECANCELED). Removed,
// when given, grows by the bytes of the regular files removed.
bool RemoveFolderContents(int folder, const std::atomic<bool>* stop = nullptr, int64_t* removed = nullptr);

// Visits every entry beneath an open folder, depth first, a folder before
// what it holds: Visit gets the entry's path relative to Folder and its look
// (a link not followed), and stops the walk by returning false (the result
// is then false). Sub-folders are entered by their handles, opened without
// following a link, so the walk never leaves the folder whatever is renamed
// or swapped meanwhile.
bool VisitFolderTree(int folder, const std::function<bool(const std::string& relative, const struct stat& st)>& visit);

}  // namespace parvex
