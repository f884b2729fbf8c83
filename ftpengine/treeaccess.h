// Reaching files inside a client's tree, and nowhere else.
//
// A client may use its home folder and the targets of its virtual folders
// (the roots). Other programs and other sessions change those folders while
// the server works: a name is swapped for a symbolic link, a folder renamed
// and another put in its place. So a path is never handed to the kernel
// whole: a walk starts from a root's handle, opened once, and goes down one
// name at a time, relative to the folder it has reached, never letting the
// kernel follow a link. A link met on the way is read and followed only when
// its target, taken from where the walk stands, lies inside a root; the walk
// then goes on from that root's own handle. The last name is acted on
// relative to its folder's handle, again without following a link
// (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW, mkdirat, unlinkat, renameat2).
//
// Where a walk ends tells which roots hold the place (RootsHolding): the
// caller's rights are those of the roots the walk really reached, whatever
// name the client used to get there.
//
// A TreeAccess holds only its roots' handles (shared, never changed), so
// copies of it serve worker threads.
#pragma once

#include "datamodel/plainfile.h"
#include "datamodel/uniquefd.h"
#include "ftpengine/foldertree.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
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

// What a walk of the names a client gave does besides following links.
struct NameWalk {
    LinkWalk links = LinkWalk::Follow;
    // A name that is not there may stand for a shortcut file beside it
    // ("Docs" for "Docs.lnk", see "ftpengine/shortcut.h"): the walk goes on
    // from the shortcut's target, when that lies inside the roots. Only a
    // regular file is read as a shortcut. For the folders on the way, and
    // with ShortcutLast for the last name too.
    bool shortcuts = false;
    bool shortcutLast = false;
    // A folder missing on the way (or a file in a folder's place) ends the
    // walk there, reached: the place is that name in the deepest folder
    // reached, and Beyond holds the names after it.
    bool partial = false;
    // A link whose target is not there is refused (ELOOP) where the walk
    // goes through it or ends at it: making a name through it would make
    // the target.
    bool refuseDangling = false;
};

// Where a walk ended: the folder that holds the entry, open as a handle, and
// the entry's name in it ("." for a root folder itself, which no remove or
// rename takes). Path is where that is, without any link in it.
struct TreePlace {
    UniqueFd folder;
    std::string name;
    std::string path;
    // The names below Name that a partial walk could not go through (Name
    // itself is then missing, or no folder); empty when the walk reached
    // the last name's folder.
    std::vector<std::string> beyond;

    bool Valid() const { return folder.Valid(); }
    // The place reached the last name's folder.
    bool Complete() const { return beyond.empty(); }
    // The real path of the folder that holds the entry.
    std::string FolderPath() const;
    // Path with the names beyond it.
    std::string FullPath() const;
    // A look at the entry itself (a link is not followed).
    bool Look(struct stat& st) const;
    // Opens the entry (O_NOFOLLOW and O_CLOEXEC added): a link there fails
    // with ELOOP.
    UniqueFd Open(int flags, mode_t mode = 0666) const;
    // Opens the entry as a plain file (see "datamodel/plainfile.h"); a link
    // there is no plain file of its own (ELOOP).
    PlainFile OpenPlain(int flags, mode_t mode = 0666) const;
    // Operations on the entry itself, by its name in its folder.
    bool Remove() const;
    bool RemoveFolder() const;
    bool MakeFolder(mode_t mode = 0777) const;
    bool SetTimes(const struct timespec times[2]) const;
    // Another handle of the same place.
    TreePlace Copy() const;
};

// One root of a tree: a folder, or a single file, by its absolute path, and
// the caller's mark for it (what it stands for, such as which rights).
struct TreeRoot {
    std::string path;
    int tag = 0;
};

// A root that was not opened because a link on its path could have been put
// there, or replaced, by someone other than the administrator: Why names the
// link and its owner.
struct RefusedRoot {
    int tag = 0;
    std::string path;
    std::string why;
};

class TreeAccess {
public:
    // No roots: nothing is reached.
    TreeAccess() = default;
    // The roots: folders, or single files, by their absolute paths. A link
    // in these paths themselves is followed only where it is the
    // administrator's (see "datamodel/adminpath.h"); a root whose path has
    // another link is refused (Refused), one that is not there left out.
    // The roots of the first form are tagged by their place in the list.
    explicit TreeAccess(const std::vector<std::string>& roots);
    explicit TreeAccess(const std::vector<TreeRoot>& roots);
    // The same tree, sharing the roots' handles with a tree of the same
    // roots that is still in use (sessions of one account), as long as
    // each root still names the folder or file that tree opened; roots
    // opened anew otherwise.
    static TreeAccess Shared(const std::vector<TreeRoot>& roots);

    // The same roots for work done after a command has judged its paths (a
    // job on a worker thread): its walks follow no link and no shortcut file
    // at all, so that a link put on the way since the judgement, or in
    // place of a name, makes them fail (ELOOP) instead of leading where
    // nothing was judged. Judged maps the real paths of names that were
    // links when they were judged to the link-free paths of the places they
    // led to then: a walk that follows such a name (on the way, or as the
    // last name to follow) goes on from that place and never reads the
    // link again; an operation on the name itself (remove it, look at it)
    // still takes the name.
    TreeAccess WithoutLinks(std::unordered_map<std::string, std::string> judged = {}) const;

    // The real paths of the roots that are there.
    std::vector<std::string> RealRoots() const;
    // The roots refused for a link on their paths.
    const std::vector<RefusedRoot>& Refused() const;
    // True when the path names a root itself (by its given or its real path).
    bool IsRoot(const std::string& path) const;
    // The tags of the roots that hold a real path (one a walk reached): the
    // roots of the longest real path the path lies in, several when roots
    // share that folder. Empty when no root holds it.
    std::vector<int> RootsHolding(std::string_view realPath) const;
    // A look at the root Tag itself (a file root: the file); false when
    // there is no such root.
    bool StatRoot(int tag, struct stat& st) const;

    // The walk to a real path. False with errno set: EACCES for a path, or a
    // link on the way, that leads outside the roots; ELOOP for too many
    // links, or a link where none may be; ENOENT or ENOTDIR for a part
    // missing on the way. A last name that is not there is reached (its
    // folder is), so that it can be made.
    bool Reach(const std::string& path, LinkWalk links, TreePlace& place) const;
    bool Reach(const std::string& path, const NameWalk& how, TreePlace& place) const;
    // The walk to names below the root Tag, as NameWalk says (a client's
    // names below one of its roots; ".." was already taken out of them).
    // Errors as for Reach; EACCES too when there is no such root.
    bool ReachBelow(int tag, const std::vector<std::string>& names, const NameWalk& how, TreePlace& place) const;
    // Follows the place's entry when it is a link, the same way (a link put
    // there since the place was reached); true when it is no link or was
    // followed inside the roots.
    bool FollowLink(TreePlace& place) const;
    bool FollowLink(TreePlace& place, const NameWalk& how) const;
    // The walk to the entry Name of a folder already open (Folder, whose real
    // path is FolderPath), going on from that folder.
    bool ReachIn(int folder, const std::string& folderPath, const std::string& name, LinkWalk links,
                 TreePlace& place) const;
    // The same as NameWalk says: a name not there may be a shortcut file.
    bool ReachIn(int folder, const std::string& folderPath, const std::string& name, const NameWalk& how,
                 TreePlace& place) const;
    // The walk to Names below a folder already open (Folder, whose real
    // path is FolderPath), going on from that folder as How says: what a
    // walk from the roots does past that folder. Errors as for Reach.
    bool ReachFrom(int folder, const std::string& folderPath, const std::vector<std::string>& names,
                   const NameWalk& how, TreePlace& place) const;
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
    // Whether an entry is there and, when it is a link, leads to something
    // that is there inside the roots: a look only, which follows that one
    // link also in a tree without links (nothing is used where it leads).
    bool LeadsInside(const std::string& path) const;
    // The same for the entry Name of a folder already open (Folder, whose
    // real path is FolderPath).
    bool LeadsInsideIn(int folder, const std::string& folderPath, const std::string& name) const;
    // A folder opened for reading its entries.
    UniqueFd OpenFolder(const std::string& path, LinkWalk links = LinkWalk::Follow) const;
    // Operations on a name itself: its last name is never followed (Links
    // says how the folders on the way are walked).
    bool MakeFolder(const std::string& path, mode_t mode = 0777, LinkWalk links = LinkWalk::KeepLast) const;
    // The folder and every missing one above it inside its root.
    bool MakeFolders(const std::string& path) const;
    // The names beyond a partial place, made one in the other from it;
    // true when the last of them is a folder now.
    bool MakeFoldersBeyond(const TreePlace& place) const;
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
    // Set while no walk runs. While it is set, every walk goes one name at a
    // time (a walk whose folders hold no link is otherwise handed to the
    // kernel at once, which then refuses any link or climb out).
    static void SetStepHook(std::function<void(const std::string& reached)> hook);
    // A step of a walk that goes on from a folder's handle (see
    // "ftpengine/foldertree.h"): the hook hears of it as of the others.
    static void NoteStep(const std::string& reached);

private:
    struct Root;
    std::shared_ptr<const std::vector<Root>> roots_;
    // The tags of the roots by their real paths (which the roots hold).
    std::shared_ptr<const std::unordered_map<std::string_view, std::vector<int>>> byReal_;
    std::shared_ptr<const std::vector<RefusedRoot>> refused_;
    // The lengths of those real paths, each once, longest first.
    std::shared_ptr<const std::vector<std::size_t>> realLengths_;
    // See WithoutLinks.
    bool linkFree_ = false;
    std::shared_ptr<const std::unordered_map<std::string, std::string>> judged_;
    // Path with the judged link on its way (its last name too, with
    // FollowLast) replaced by where it led.
    std::string JudgedPath(const std::string& path, bool followLast) const;
    void IndexRoots();
    friend class TreeWalk;
};

// Renames Name of the open folder From to Target of the open folder To,
// neither name followed; without Replace an entry of the new name is kept
// (EEXIST). 0 or the errno value.
int RenameEntry(int from, const std::string& name, int to, const std::string& target, bool replace);

// A stream over the entries of the open folder Folder, through a descriptor
// of its own (Folder stays open and where it was); null when the folder
// cannot be read. The caller closes it with closedir.
DIR* OpenFolderStream(int folder);

// The entries of an open folder other than "." and "..", as names with their
// kinds from the folder read (DT_*); the folder handle stays open. Empty
// when the folder cannot be read.
struct FolderName {
    std::string name;
    unsigned char type = 0;
};
std::vector<FolderName> ReadFolderNames(int folder);

// The folder Relative (names with no link among them, '/' between them)
// below the open folder Folder, opened for its handle in as few calls as the
// kernel takes, never through a link and never out of Folder; invalid
// (errno set) when it cannot be reached so.
UniqueFd OpenFolderBeneath(int folder, std::string_view relative);

// One entry of an open folder, by its name, never followed: a look at it, a
// sub-folder opened for reading, its removal.
bool LookIn(int folder, const std::string& name, struct stat& st);
UniqueFd OpenFolderIn(int folder, const std::string& name);
bool RemoveIn(int folder, const std::string& name, bool isFolder);
// A new folder of that name; true also when a folder is there already. The
// folder is opened (never through a link) into Made.
bool MakeFolderIn(int folder, const std::string& name, mode_t mode, UniqueFd& made);
// A new file of that name, made exclusively (never through a link).
UniqueFd CreateFileIn(int folder, const std::string& name, mode_t mode);

}  // namespace parvex
