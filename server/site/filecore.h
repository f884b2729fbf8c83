// The file-system pieces that the copy, file-operation and archive
// components share: real-path containment, file masks, a source opened for
// copying, and a target written beside its final name and put in place only
// when it is complete.
//
// Nothing here follows a symbolic link met inside a folder walk or blocks on
// a special file; the callers pass paths that the session path layer has
// already mapped and checked. Every file and folder is reached through the
// client's tree (see "ftpengine/treeaccess.h"), never by its path: a path the
// caller named may lead through links inside the tree, and the paths derived
// from what a folder holds are built from the folder's real path and walked
// without following any link (LinkWalk::Never).
#pragma once

#include "datamodel/uniquefd.h"
#include "ftpengine/treeaccess.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

// The folder part of a path without its trailing '/' ("/" for the root, "."
// for a bare name) and the name part.
std::string FolderPart(std::string_view path);
std::string NamePart(std::string_view path);
// Folder and name joined with one '/'.
std::string JoinPath(std::string_view folder, std::string_view name);

// True when the name part of the path holds '*' or '?'.
bool NameHasWildcards(std::string_view path);

// A name against one file mask as the file system sees names: exact case,
// '*' and '?' as wildcards, "*.*" standing for every name.
bool MatchesFileMask(std::string_view name, std::string_view mask);

// The path with every symbolic link of its existing part resolved and the
// missing rest appended by text; "." and ".." resolved.
std::string RealPathForCompare(std::string_view path);

// True when Inner is Outer or lies beneath it, comparing the real paths
// component by component ("/a/bc" is not inside "/a/b").
bool IsSameOrInside(std::string_view inner, std::string_view outer);

// The entries of a folder other than "." and "..", sorted by name, the
// folder reached through Tree as Links says. Real, when given, gets the
// folder's real path: the paths of its entries are that path and their
// names, walked with LinkWalk::Never. Empty when the folder cannot be read.
std::vector<FolderEntry> ReadFolder(const TreeAccess& tree, const std::string& folder,
                                    LinkWalk links = LinkWalk::Follow, std::string* real = nullptr);

// A folder reached through Tree as Links says, opened for reading (see
// "ftpengine/foldertree.h" for the walks that go on from it); Real gets its
// real path. Invalid (errno set) when it is no folder that can be read.
UniqueFd OpenTreeFolder(const TreeAccess& tree, const std::string& folder, LinkWalk links, std::string& real);

// Whether an open folder holds any entry (read no further than the first).
bool FolderHoldsAnything(int folder);

// Why a source could not be opened for copying.
enum class SourceProblem { None, CannotOpen, NotRegular, Link };

// Opens the entry Name of an open folder for copying, never following a
// link there (Link) and never blocking on a special file (NotRegular).
UniqueFd OpenCopySourceIn(int folder, const std::string& name, struct stat& info, SourceProblem& problem);

// Opens a regular file for reading, reached through Tree. A FIFO or device
// never blocks the call: it is reported as NotRegular. Unless Links is
// Follow a symbolic link as the last name is reported as Link.
UniqueFd OpenCopySource(const TreeAccess& tree, const std::string& path, LinkWalk links, struct stat& info,
                        SourceProblem& problem);

// Removes an entry reached through Tree (its last name never followed): a
// folder with everything in it, its sub-folders entered by their handles,
// never through a link; without Folders a folder is not removed (EISDIR).
// False with errno set at the first failure, or when Stop turns true
// (ECANCELED); what was removed before it stays removed. Removed, when
// given, grows by the bytes of the regular files removed.
bool RemoveEntry(const TreeAccess& tree, const std::string& path, LinkWalk links, bool folders = true,
                 const std::atomic<bool>* stop = nullptr, int64_t* removed = nullptr);

// A new file written under a hidden temporary name in its folder and put in
// place under its final name by Commit. Until then the final name is left as
// it was; a PendingFile that is not committed removes its temporary file.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the temporary file in the folder that FolderFd refers to (the
    // descriptor must stay open until Commit). Mode as for open(2).
    bool Create(int folderFd, std::string finalName, mode_t mode);
    // The same in the folder of Target, reached through Tree (Links for the
    // folders on the way; the final name is never followed).
    bool Create(const TreeAccess& tree, const std::string& target, mode_t mode, LinkWalk links = LinkWalk::KeepLast);

    int Fd() const { return file_.Get(); }
    // Writes all of the bytes; false on any error (a full disk included).
    bool WriteAll(const char* data, std::size_t size);
    // Closes the file and renames it to its final name. With Replace off an
    // existing entry of that name makes the commit fail with EEXIST; with it
    // on a file of that name is replaced (a link is replaced itself, never
    // followed). Sets errno on failure.
    bool Commit(bool replace);
    // Removes the temporary file now.
    void Discard();

private:
    UniqueFd ownFolder_;
    int folderFd_ = -1;
    UniqueFd file_;
    std::string tempName_;
    std::string finalName_;
    bool pending_ = false;
};

// Copies a regular file to Target through a PendingFile, both reached
// through Tree (SourceLinks and TargetLinks as for OpenCopySource and
// PendingFile::Create); Replace as for Commit. Returns false with the reason
// in Why. Bytes, when given, grows by what was written. With Bytes given and
// Limit at 0 or above, a copy that would take Bytes past Limit fails with
// EDQUOT and leaves nothing (a file that grows while it is copied brings no
// more than was allowed for it). The copy keeps the source's permissions
// (without set-id bits) and times.
bool CopyFileSafely(const TreeAccess& tree, const std::string& source, LinkWalk sourceLinks,
                    const std::string& target, LinkWalk targetLinks, bool replace, std::string& why,
                    int64_t* bytes = nullptr, int64_t limit = -1, const std::atomic<bool>* stop = nullptr);
// The same for the entry SourceName of the open folder SourceFolder, to
// TargetName of the open folder TargetFolder, neither name followed. A copy
// stopped by Stop (ECANCELED) leaves nothing.
bool CopyFileBetween(int sourceFolder, const std::string& sourceName, int targetFolder, const std::string& targetName,
                     bool replace, std::string& why, int64_t* bytes = nullptr, int64_t limit = -1,
                     const std::atomic<bool>* stop = nullptr);

// What a copy would add: the bytes of its files and the folders it makes.
struct CopySize {
    int64_t bytes = 0;
    int64_t folders = 0;
};

// The reason a job that would write Need bytes does not start where the
// disk has only Free left.
std::string NoRoomOnDisk(int64_t need, int64_t free);

// The bytes an unprivileged writer may still put on the file system where
// Path would be written (the folder that would hold it, or the deepest
// folder of its way that is there); -1 when that cannot be told. Block,
// when given, gets the file system's block size (what a folder takes).
int64_t FreeBytesAt(const TreeAccess& tree, const std::string& path, int64_t* block = nullptr);

// The text of an errno value.
std::string SystemErrorText(int error);

}  // namespace parvex
