// Reaching files inside a client's tree, and nowhere else.
//
// A client may use its home folder and the targets of its virtual folders
// (the roots). Other programs and other sessions change those folders while
// the server works: a name is swapped for a symbolic link, a folder renamed
// and another put in its place. So a real path, once the path layer has
// mapped and checked it, is never handed to the kernel whole: a walk opens
// the root that holds it and goes down one name at a time, relative to the
// folder it has reached, never letting the kernel follow a link. A link met
// on the way is read and followed only when its target, taken from where the
// walk stands, lies inside a root; the walk then goes on from that root's own
// handle. The last name is acted on relative to its folder's handle, again
// without following a link (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW, mkdirat,
// unlinkat, renameat2).
//
// A TreeAccess holds only its roots' handles (shared, never changed), so
// copies of it serve worker threads.
#pragma once

#include "datamodel/uniquefd.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace parvex {

// How a walk treats symbolic links.
enum class LinkWalk {
    // Every link of the path, the last name's too, is followed while it
    // leads inside the roots.
    Follow,
    // Links on the way are followed so; the last name is taken as it is (an
    // operation on the name itself: remove, rename, make, look at a link).
    KeepLast,
    // No link is followed at all: a link on the way ends the walk (ELOOP),
    // the last name is taken as it is. For the paths a walk through a
    // folder derives from what it found there.
    Never,
};

// The walk of an operation on a name itself (remove, rename, make, look at
// it): as Links says for the folders on the way, the last name never
// followed.
constexpr LinkWalk LastNameKept(LinkWalk links) { return links == LinkWalk::Follow ? LinkWalk::KeepLast : links; }

// Where a walk ended: the folder that holds the entry, open as a handle, and
// the entry's name in it ("." for a root folder itself, which no remove or
// rename takes). Path is where that is, without any link in it.
struct TreePlace {
    UniqueFd folder;
    std::string name;
    std::string path;

    bool Valid() const { return folder.Valid(); }
    // The real path of the folder that holds the entry.
    std::string FolderPath() const;
    // A look at the entry itself (a link is not followed).
    bool Look(struct stat& st) const;
    // Opens the entry (O_NOFOLLOW and O_CLOEXEC added): a link there fails
    // with ELOOP.
    UniqueFd Open(int flags, mode_t mode = 0666) const;
};

class TreeAccess {
public:
    // No roots: nothing is reached.
    TreeAccess() = default;
    // The roots: folders, or single files, by their absolute paths (links in
    // these paths themselves are the administrator's and are followed).
    // Roots that are not there are left out.
    explicit TreeAccess(const std::vector<std::string>& roots);

    // The real paths of the roots that are there.
    std::vector<std::string> RealRoots() const;
    // True when the path names a root itself (by its given or its real path).
    bool IsRoot(const std::string& path) const;

    // The walk to a real path. False with errno set: EACCES for a path, or a
    // link on the way, that leads outside the roots; ELOOP for too many
    // links, or a link where none may be; ENOENT or ENOTDIR for a part
    // missing on the way. A last name that is not there is reached (its
    // folder is), so that it can be made.
    bool Reach(const std::string& path, LinkWalk links, TreePlace& place) const;
    // Follows the place's entry when it is a link, the same way (a link put
    // there since the place was reached); true when it is no link or was
    // followed inside the roots.
    bool FollowLink(TreePlace& place) const;
    // The walk to the entry Name of a folder already open (Folder, whose real
    // path is FolderPath), going on from that folder.
    bool ReachIn(int folder, const std::string& folderPath, const std::string& name, LinkWalk links,
                 TreePlace& place) const;
    // A look at that entry, a link followed inside the roots.
    bool StatIn(int folder, const std::string& folderPath, const std::string& name, struct stat& st) const;

    // A walk and one call relative to the folder reached. Open adds
    // O_NOFOLLOW and O_CLOEXEC; with Follow a link put in the last name's
    // place after the walk looked at it makes the open fail (ELOOP).
    UniqueFd Open(const std::string& path, int flags, LinkWalk links = LinkWalk::Follow, mode_t mode = 0666) const;
    bool Stat(const std::string& path, struct stat& st, LinkWalk links = LinkWalk::Follow) const;
    // Whether the walk reaches an entry there, and whether that is a folder.
    bool Exists(const std::string& path, LinkWalk links = LinkWalk::Follow) const;
    bool IsFolder(const std::string& path, LinkWalk links = LinkWalk::Follow) const;
    // A folder opened for reading its entries.
    UniqueFd OpenFolder(const std::string& path, LinkWalk links = LinkWalk::Follow) const;
    // Operations on a name itself: its last name is never followed (Links
    // says how the folders on the way are walked).
    bool MakeFolder(const std::string& path, mode_t mode = 0777, LinkWalk links = LinkWalk::KeepLast) const;
    // The folder and every missing one above it inside its root.
    bool MakeFolders(const std::string& path) const;
    bool Remove(const std::string& path, LinkWalk links = LinkWalk::KeepLast) const;
    bool RemoveFolder(const std::string& path, LinkWalk links = LinkWalk::KeepLast) const;
    // Renames an entry; without Replace an entry of the new name is kept
    // (EEXIST). 0 or the errno value.
    int Rename(const std::string& from, const std::string& to, bool replace, LinkWalk fromLinks = LinkWalk::KeepLast,
               LinkWalk toLinks = LinkWalk::KeepLast) const;
    // Sets the times of the entry (links followed inside the roots).
    bool SetTimes(const std::string& path, const struct timespec times[2]) const;
    // The path of the entry without links: empty (errno set) when it cannot
    // be reached.
    std::string RealPath(const std::string& path, LinkWalk links = LinkWalk::Follow) const;

    // For tests: called after each step of every walk with the real path
    // reached so far, so that a test can change the tree between the steps.
    // Set while no walk runs.
    static void SetStepHook(std::function<void(const std::string& reached)> hook);

private:
    struct Root;
    std::shared_ptr<const std::vector<Root>> roots_;
    friend class TreeWalk;
};

// The entries of an open folder other than "." and "..", as names with their
// kinds from the folder read (DT_*); the folder handle stays open. Empty
// when the folder cannot be read.
// A stream over the entries of the open folder Folder, through a descriptor
// of its own (Folder stays open and where it was); null when the folder
// cannot be read. The caller closes it with closedir.
DIR* OpenFolderStream(int folder);

struct FolderName {
    std::string name;
    unsigned char type = 0;
};
std::vector<FolderName> ReadFolderNames(int folder);

// Visits every entry beneath an open folder, depth first, a folder before
// what it holds: Visit gets the entry's path relative to Folder and its look
// (a link not followed), and stops the walk by returning false (the result
// is then false). Sub-folders are entered by their handles, opened without
// following a link, so the walk never leaves the folder whatever is renamed
// or swapped meanwhile.
bool VisitFolderTree(int folder, const std::function<bool(const std::string& relative, const struct stat& st)>& visit);

}  // namespace parvex
