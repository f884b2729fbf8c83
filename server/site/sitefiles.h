// The file work of the SITE commands: removing files and folder trees,
// collecting a tree's files, copying or moving lists of files.
//
// Every path is a real path that the caller has already mapped through the
// session path layer and checked against the account's rights. The client's
// tree (its home folder and the targets of its virtual folders, the roots)
// is passed in: every entry is reached through it, never by its path, and no
// entry that is, or holds, one of its roots is ever removed or moved. Nothing
// here touches the session, so every function may run on a worker thread.
#pragma once

#include "ftpengine/treeaccess.h"
#include "server/site/filecore.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace parvex {

// The entries a SITE path names: the path itself, or for a name part with
// wildcards every entry of its folder that matches (none when none does) and
// that lies inside the tree, links followed: a link a wildcard meets that
// leads out of the client's tree, or nowhere, is not the client's to touch.
// What a wildcard finds is named by the real path of its folder.
// AnyFolder, when given, tells whether one of them is a folder itself (a
// link to one is not).
std::vector<std::string> ExpandSitePath(const std::string& path, const TreeAccess& tree, bool* anyFolder = nullptr);

// True when the path (links followed) is one of the roots or holds one of them.
bool TouchesRoot(const std::string& path, const TreeAccess& tree);

// What a copy of the path would write: a file's own size; for a folder the
// bytes of every regular file of its tree and every folder of it, itself
// included; links are not followed. Nothing when there is nothing. The sum
// stops at the largest int64_t instead of overflowing (sparse files may
// claim nearly that much each).
CopySize TreeSize(const TreeAccess& tree, const std::string& path);

// What a copy of the entries would write: a named entry is copied as it is
// (a named link to a file as that file), what a wildcard finds as
// CopyMoveFiles takes it (never a link). Saturating as TreeSize.
CopySize CopySizeOf(const std::vector<std::string>& list, const TreeAccess& tree);

// What RemoveFolder is to do besides.
struct RemoveWork {
    // The entries to remove, as ExpandSitePath found them when the command
    // judged them; when null the path is expanded now.
    const std::vector<std::string>* entries = nullptr;
    // Folders are removed with all they hold; without this only files are
    // removed, and a folder fails the removal.
    bool folders = true;
    // When it turns true the removal stops at its next entry.
    const std::atomic<bool>* stop = nullptr;
    // Grows by the bytes of the regular files removed, when given.
    int64_t* removed = nullptr;
};

// Deletes the file, the folder with everything in it, or every entry a
// wildcard finds inside the roots (as ExpandSitePath); a link is removed
// itself, never what it points at. Throws
// Exception("Error: Could not remove directory: " + path) when the path
// touches a root (nothing is removed then) or the removal fails.
void RemoveFolder(const std::string& path, const TreeAccess& tree, const RemoveWork& work = {});

// Adds Folder/name for every entry of Folder that is not a folder and
// matches Mask ("*.*" when empty), and the same in every folder beneath it,
// each reached from the one above it; links to folders are listed, never
// entered. True (the collection has no failure of its own; a Stop that
// turns true ends it early).
bool CollectFiles(const TreeAccess& tree, std::vector<std::string>& list, const std::string& folder,
                  const std::string& mask, const std::atomic<bool>* stop = nullptr);

// Copies or moves every entry of the list into the folder Destination,
// replacing targets that exist. What a wildcard finds is taken only when it
// is no link and lies inside the roots. Throws Exception("Error: Could not
// Copy/Move file: " + the reason) on failure, and before anything is done
// when a move would take a root along.
// MayReplace, when assigned, is asked about each target file that is there
// (a real path): one it refuses is kept and the operation fails there.
// A copy writes at most MaxBytes (-1: no bound; the quota a SITE command
// took), failing at the file that would pass it, and adds what it wrote into
// the files it put in place to Copied, when given, also when it fails.
// The copy or move stops at its next entry when Stop turns true.
void CopyMoveFiles(const std::vector<std::string>& list, const std::string& destination, bool move,
                   const TreeAccess& tree, const std::function<bool(const std::string& target)>& mayReplace = {},
                   int64_t maxBytes = -1, int64_t* copied = nullptr, const std::atomic<bool>* stop = nullptr);

// An entry that is there where a copy would put one: its real path, and
// whether it is a folder (a link there followed).
struct ExistingTarget {
    std::string real;
    bool folder = false;
};
// The entries that CopyMoveFiles would put in place of ones that are there
// (inside folders it merges as well).
std::vector<ExistingTarget> ExistingCopyTargets(const std::vector<std::string>& list, const std::string& destination,
                                                const TreeAccess& tree, const std::atomic<bool>* stop = nullptr);

}  // namespace parvex
