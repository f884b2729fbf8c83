// TFileOperation: copy, delete, move or rename of ';'-separated file lists,
// the way a desktop shell's file operation does it, with the shell's flags.
//
// It runs on the calling thread. Failures are its false result with the
// reason in ErrorText (file names only, never the folders they lie in), which
// the caller turns into its own error text. Folders are copied and moved
// whole, but a walk through a folder never follows a symbolic link and never
// copies a FIFO, socket or device; what a wildcard finds is met in a folder
// the same way (only a source named in full is followed when it is a link).
// A copy or move of a folder into itself is refused before anything is done.
// A move to another file system falls back to copy and remove, removing only
// what was copied.
#pragma once

#include "ftpengine/treeaccess.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include <sys/stat.h>
#include <vector>

namespace parvex {

enum class TFileOp { foCopy, foDelete, foMove, foRename };

enum class TFileOpFlag {
    fofAllowUndo,          // no recycle bin for a server: deletes are final
    fofConfirmMouse,       // no effect here
    fofFilesOnly,          // a wildcard finds files only, no folders
    fofMultiDestFiles,     // FilesTo names one target for each entry of FilesFrom
    fofNoConfirmation,     // existing targets are replaced without asking
    fofNoConfirmMkDir,     // a missing target folder is created (it always is)
    fofRenameOnCollision,  // an existing target makes the new one "name (2).ext"
    fofSilent,             // no effect here (there is no progress window)
    fofSimpleProgress,     // no effect here
};
using TFileOpFlags = std::set<TFileOpFlag>;

class TFileOperation {
public:
    TFileOperation();

    // Informational lines, the first being "Ver   : 1.2".
    const std::vector<std::string>& About() const { return about_; }
    // Setting it to true runs Execute at once; it always reads false.
    bool Active() const { return false; }
    void SetActive(bool value);

    // The source files, separated by ";". The name part of each may hold
    // '*' and '?' wildcards.
    std::string FilesFrom;
    // The destination file(s) or folder, separated by ";".
    std::string FilesTo;
    TFileOpFlags Flags;
    TFileOp Operation = TFileOp::foCopy;
    // Where the entries are reached: the client's tree for the SITE commands.
    // Every entry is reached through it, never by its path; what a folder
    // holds is reached from the folder's real path without following any
    // link. Until it is set nothing is reached.
    TreeAccess Tree;
    // Kept for callers that set it; there is no progress window.
    std::string ProgressTitle;

    // Asked, without fofNoConfirmation, whether an existing target may be
    // replaced. Unassigned, or answering false, keeps the target and skips
    // that entry, which sets OperationAborted.
    std::function<bool(const std::string& target)> OnConfirmReplace;

    // Asked, for a copy or move, about each file that would be put in place
    // of one that is there (by its real path), after the flags or
    // OnConfirmReplace allowed it: a file it refuses is kept, and the
    // operation fails there. Unassigned, every such file is replaced.
    std::function<bool(const std::string& target)> MayReplace;

    // Asked for every entry a wildcard finds: one it refuses is passed over,
    // as if the wildcard had not found it. Unassigned, every entry is taken.
    // (The server keeps a client's wildcards inside the client's tree.)
    std::function<bool(const std::string& path)> AcceptFound;

    // How a move renames an entry: 0 or the errno value. Tests put a failure
    // here to see the fallback of a move to another file system.
    std::function<int(const std::string& from, const std::string& to)> RenameEntry;

    // The most a copy may write in all (-1: no bound): a file that would
    // pass it is not copied (its target is left as it was) and the operation
    // fails there. A SITE command sets what it took from the quota.
    int64_t MaxBytes = -1;

    // A delete removes folders with all they hold; without this it removes
    // files only, and fails at a folder.
    bool RemoveFolders = true;

    // When it turns true the operation stops at its next entry or buffer,
    // and the file it was writing is left out.
    const std::atomic<bool>* Stop = nullptr;

    // Runs the operation; true when it succeeded.
    bool Execute();
    // What the last Execute's copy wrote into files it put in place, also
    // when it failed later.
    int64_t CopiedBytes() const { return copied_; }
    // The bytes of the regular files the last Execute's delete removed.
    int64_t RemovedBytes() const { return removed_; }
    // Set by Execute: part of the operation was skipped for want of a yes.
    bool OperationAborted() const { return aborted_; }
    // Why the last Execute failed ("" after a success).
    const std::string& ErrorText() const { return error_; }

private:
    // One entry to act on: named by the caller, or found by a wildcard (its
    // path then the real path of its folder and its name).
    struct Item {
        std::string path;
        bool found = false;
        // How its path is walked.
        LinkWalk Links() const { return found ? LinkWalk::Never : LinkWalk::KeepLast; }
    };
    // One entry of a copy or move and where it goes.
    struct Step {
        Item source;
        std::string target;
    };

    bool Has(TFileOpFlag flag) const { return Flags.count(flag) != 0; }
    bool Fail(std::string why);
    bool Expand(const std::vector<std::string>& sources, std::vector<Item>& items);
    bool DeleteItems(const std::vector<std::string>& sources);
    bool RenameItems(const std::vector<std::string>& sources);
    bool CopyOrMoveItems(const std::vector<std::string>& sources, bool move);
    bool PlanTargets(const std::vector<std::string>& sources, std::vector<Step>& plan);
    // How a source and its target are walked: KeepLast for what the caller
    // named and the targets in the folder it named, Never for the sources a
    // wildcard found. What lies below them is walked from their handles.
    struct Walks {
        LinkWalk source;
        LinkWalk target;
    };
    bool CopyItem(const std::string& source, const std::string& target, bool replace, bool named, Walks walks);
    bool MoveItem(const std::string& source, const std::string& target, bool replace, Walks walks);
    bool MoveByCopy(const std::string& source, const std::string& target, bool replace, Walks walks);
    // Opens the folders Source and Target for a walk of what Source holds
    // (Walk's trail and Into); nothing to walk when Source cannot be read.
    // False (Failure, with the system's reason when WithReason) when Source
    // holds something and Target is no folder to put it in.
    bool OpenBoth(const std::string& source, const std::string& target, Walks walks, FolderTreeWalk& walk,
                  FolderTrail& into, const std::string& failure, bool withReason);
    // Copies what the folder Source holds into the folder Target.
    bool CopyTree(const std::string& source, const std::string& target, bool replace, Walks walks);
    // Moves what the folder Source holds into the folder Target (merging
    // folders of the same name); Failure begins the reason when the target
    // cannot be reached.
    bool MoveTree(const std::string& source, const std::string& target, bool replace, Walks walks,
                  const std::string& failure);
    // An entry of a walk of MoveTree that could not be renamed across file
    // systems: a folder is made there and entered (Copied remembers it), a
    // file copied and removed.
    TreeStep MoveEntryByCopy(FolderTreeWalk& walk, FolderTrail& into, const FolderEntry& entry, bool replace,
                             std::vector<bool>& copied);
    // Without Replace an entry of the target's name is kept (EEXIST).
    int Rename(const std::string& from, const std::string& to, bool replace, Walks walks);
    bool MayReplaceFile(const std::string& target, LinkWalk links) const;
    // The same for a target named by its real path.
    bool MayReplaceReal(const std::string& realTarget) const;
    // Looks at an entry, its last name not followed.
    bool Look(const std::string& path, struct stat& info, LinkWalk links) const;
    bool Exists(const std::string& path, LinkWalk links) const;
    bool IsRealFolder(const std::string& path, LinkWalk links) const;
    // A folder the caller named may be reached through a link: its path was
    // checked where it points.
    bool IsNamedFolder(const std::string& path) const;
    // Whether Target names the very entry Source names.
    bool SameEntry(const std::string& source, const std::string& target) const;
    // "name (2).ext", "name (3).ext", ... : the first that is free.
    std::string FreeName(const std::string& path) const;

    std::vector<std::string> about_;
    bool aborted_ = false;
    int64_t copied_ = 0;
    int64_t removed_ = 0;
    std::string error_;
};

}  // namespace parvex
