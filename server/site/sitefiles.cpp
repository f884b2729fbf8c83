#include "server/site/sitefiles.h"

#include "datamodel/helpers.h"
#include "ftpengine/ftpserver.h"
#include "server/site/filecore.h"
#include "server/site/fileoperation.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace parvex {

namespace {

bool IsLink(const TreeAccess& tree, const std::string& path) {
    struct stat info {};
    return tree.Stat(path, info, LinkWalk::KeepLast) && S_ISLNK(info.st_mode);
}

}  // namespace

std::vector<std::string> ExpandSitePath(const std::string& path, const TreeAccess& tree) {
    if (!NameHasWildcards(path)) return {path};
    std::vector<std::string> found;
    const std::string mask = NamePart(path);
    std::string folder;
    for (const FolderEntry& entry : ReadFolder(tree, FolderPart(path), LinkWalk::Follow, &folder)) {
        if (!MatchesFileMask(entry.name, mask)) continue;
        std::string item = JoinPath(folder, entry.name);
        if (tree.LeadsInside(item)) found.push_back(std::move(item));
    }
    return found;
}

bool TouchesRoot(const std::string& path, const TreeAccess& tree) {
    if (tree.IsRoot(path)) return true;
    std::string real = tree.RealPath(path);
    if (real.empty()) real = RealPathForCompare(path);
    for (const std::string& root : tree.RealRoots())
        if (IsSameOrInside(root, real)) return true;
    return false;
}

int64_t TreeBytes(const TreeAccess& tree, const std::string& path) {
    TreePlace place;
    struct stat info {};
    if (!tree.Reach(path, LinkWalk::KeepLast, place) || !place.Look(info)) return 0;
    if (S_ISREG(info.st_mode)) return static_cast<int64_t>(info.st_size);
    if (!S_ISDIR(info.st_mode)) return 0;
    const UniqueFd folder = place.Open(O_RDONLY | O_DIRECTORY);
    int64_t total = 0;
    if (folder.Valid())
        VisitFolderTree(folder.Get(), [&](const std::string&, const struct stat& st) {
            if (S_ISREG(st.st_mode)) total = SaturatingAdd(total, static_cast<int64_t>(st.st_size));
            return true;
        });
    return total;
}

int64_t CopyBytes(const std::vector<std::string>& list, const TreeAccess& tree) {
    int64_t total = 0;
    for (const std::string& path : list) {
        if (NameHasWildcards(path)) {
            for (const std::string& entry : ExpandSitePath(path, tree))
                if (!IsLink(tree, entry)) total = SaturatingAdd(total, TreeBytes(tree, entry));
            continue;
        }
        struct stat info {};
        if (IsLink(tree, path) && tree.Stat(path, info) && S_ISREG(info.st_mode))
            total = SaturatingAdd(total, int64_t(info.st_size));
        else
            total = SaturatingAdd(total, TreeBytes(tree, path));
    }
    return total;
}

void RemoveFolder(const std::string& path, const TreeAccess& tree) {
    const std::string failure = "Error: Could not remove directory: " + path;
    const std::vector<std::string> entries = ExpandSitePath(path, tree);
    for (const std::string& entry : entries)
        if (TouchesRoot(entry, tree)) throw Exception(failure);
    if (entries.empty()) return;  // a wildcard that finds nothing leaves nothing to do

    TFileOperation remover;
    remover.Operation = TFileOp::foDelete;
    remover.Flags = {TFileOpFlag::fofAllowUndo, TFileOpFlag::fofNoConfirmation, TFileOpFlag::fofSilent};
    remover.Tree = tree;
    // A found name may itself hold a wildcard; what that finds is judged alike.
    remover.AcceptFound = [&tree](const std::string& found) { return tree.LeadsInside(found); };
    // Each entry on its own: a ';' in a name must not split it.
    for (const std::string& entry : entries) {
        remover.FilesFrom = entry;
        if (!remover.Execute()) throw Exception(failure);
    }
}

namespace {

bool CollectBelow(const TreeAccess& tree, std::vector<std::string>& list, const std::string& folder,
                  const std::string& pattern, LinkWalk links) {
    std::string real;
    const std::vector<FolderEntry> entries = ReadFolder(tree, folder, links, &real);
    for (const FolderEntry& entry : entries)
        if (!entry.IsFolder() && MatchesFileMask(entry.name, pattern)) list.push_back(JoinPath(real, entry.name));
    for (const FolderEntry& entry : entries)
        if (entry.IsFolder() && !CollectBelow(tree, list, JoinPath(real, entry.name), pattern, LinkWalk::Never))
            return false;
    return true;
}

}  // namespace

bool CollectFiles(const TreeAccess& tree, std::vector<std::string>& list, const std::string& folder,
                  const std::string& mask) {
    return CollectBelow(tree, list, folder, mask.empty() ? "*.*" : mask, LinkWalk::Follow);
}

void CopyMoveFiles(const std::vector<std::string>& list, const std::string& destination, bool move,
                   const TreeAccess& tree, const std::function<bool(const std::string& target)>& mayReplace,
                   int64_t maxBytes, int64_t* copied) {
    const std::string failure = "Error: Could not Copy/Move file: ";
    if (move)
        for (const std::string& entry : list)
            for (const std::string& item : ExpandSitePath(entry, tree))
                if (TouchesRoot(item, tree))
                    throw Exception(failure + NamePart(item) + " is a root of the client's folders.");

    // The destination is a folder, also for a single entry.
    if (!tree.IsFolder(destination) && !tree.MakeFolders(destination))
        throw Exception(failure + "Cannot create the folder " + NamePart(destination) + ".");
    TFileOperation operation;
    operation.Operation = move ? TFileOp::foMove : TFileOp::foCopy;
    operation.Flags = {TFileOpFlag::fofAllowUndo, TFileOpFlag::fofNoConfirmation, TFileOpFlag::fofSilent};
    operation.Tree = tree;
    // A wildcard never carries a link along: a copy would take what it
    // points at, a move would bring it where the client may follow it.
    operation.AcceptFound = [&tree](const std::string& found) {
        return !IsLink(tree, found) && tree.Exists(found);
    };
    std::string from;
    for (const std::string& entry : list) from += (from.empty() ? "" : ";") + entry;
    operation.MayReplace = mayReplace;
    operation.MaxBytes = maxBytes;
    operation.FilesFrom = from;
    operation.FilesTo = destination;
    const bool done = operation.Execute();
    if (copied) *copied += operation.CopiedBytes();
    if (!done) throw Exception(failure + operation.ErrorText());
}

namespace {

// Adds the entries of Source that would land on entries of Target that are
// there: a folder onto a folder is merged, so what it holds counts instead.
// The walks are as TFileOperation's: below the named entries, never a link.
void AddExistingTargets(const TreeAccess& tree, const std::string& source, LinkWalk sourceLinks,
                        const std::string& target, LinkWalk targetLinks, const std::string& relative,
                        std::vector<std::string>& existing) {
    struct stat there {};
    if (!tree.Stat(target, there, targetLinks)) return;
    struct stat seen {};
    if (tree.Stat(source, seen, sourceLinks) && S_ISDIR(seen.st_mode) && S_ISDIR(there.st_mode)) {
        std::string sourceReal;
        const std::vector<FolderEntry> entries = ReadFolder(tree, source, sourceLinks, &sourceReal);
        const std::string targetReal = tree.RealPath(target, targetLinks);
        for (const FolderEntry& entry : entries)
            AddExistingTargets(tree, JoinPath(sourceReal, entry.name), LinkWalk::Never, JoinPath(targetReal, entry.name),
                               LinkWalk::Never, JoinPath(relative, entry.name), existing);
        return;
    }
    existing.push_back(relative);
}

}  // namespace

std::vector<std::string> ExistingCopyTargets(const std::vector<std::string>& list, const std::string& destination,
                                             const TreeAccess& tree) {
    std::vector<std::string> existing;
    for (const std::string& entry : list)
        for (const std::string& item : ExpandSitePath(entry, tree))
            AddExistingTargets(tree, item, item == entry ? LinkWalk::Follow : LinkWalk::Never,
                               JoinPath(destination, NamePart(item)), LinkWalk::KeepLast, NamePart(item), existing);
    return existing;
}

}  // namespace parvex
