#include "server/site/sitefiles.h"

#include "datamodel/helpers.h"
#include "ftpengine/ftpserver.h"
#include "server/site/filecore.h"
#include "server/site/fileoperation.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

namespace parvex {

namespace {

bool IsLink(const TreeAccess& tree, const std::string& path) {
    struct stat info {};
    return tree.Stat(path, info, LinkWalk::KeepLast) && S_ISLNK(info.st_mode);
}

}  // namespace

std::vector<std::string> ExpandSitePath(const std::string& path, const TreeAccess& tree, bool* anyFolder) {
    if (anyFolder) *anyFolder = false;
    if (!NameHasWildcards(path)) {
        if (anyFolder) *anyFolder = tree.IsFolder(path, LinkWalk::KeepLast);
        return {path};
    }
    std::vector<std::string> found;
    std::string folder;
    const UniqueFd fd = OpenTreeFolder(tree, FolderPart(path), LinkWalk::Follow, folder);
    std::vector<FolderEntry> entries;
    if (!fd.Valid() || (!ReadFolderEntries(fd.Get(), entries) && entries.empty())) return found;
    const std::string mask = NamePart(path);
    for (const FolderEntry& entry : entries) {
        if (!MatchesFileMask(entry.name, mask)) continue;
        // What is no link lies in the folder, inside the tree; a link is
        // followed from the folder's handle to see where it leads.
        if (entry.IsLink() && !tree.LeadsInsideIn(fd.Get(), folder, entry.name)) continue;
        if (anyFolder && entry.IsFolder()) *anyFolder = true;
        found.push_back(JoinPath(folder, entry.name));
    }
    return found;
}

namespace {

// Whether the real path Real is one of the real roots, or holds one.
bool HoldsRoot(const std::string& real, const std::vector<std::string>& roots) {
    return std::any_of(roots.begin(), roots.end(), [&real](const std::string& root) {
        return real == "/" || root == real || (root.size() > real.size() && root.starts_with(real) && root[real.size()] == '/');
    });
}

bool TouchesRootOf(const std::string& path, const TreeAccess& tree, const std::vector<std::string>& roots) {
    if (tree.IsRoot(path)) return true;
    std::string real = tree.RealPath(path);
    if (real.empty()) real = RealPathForCompare(path);
    return HoldsRoot(real, roots);
}

}  // namespace

bool TouchesRoot(const std::string& path, const TreeAccess& tree) { return TouchesRootOf(path, tree, tree.RealRoots()); }

namespace {

void Add(CopySize& total, const CopySize& more) {
    total.bytes = SaturatingAdd(total.bytes, more.bytes);
    total.folders += more.folders;
}

// The size of the open folder Folder as a copy makes it again: itself and
// every folder beneath it, the bytes of every regular file; links are not
// followed.
CopySize FolderSizeOf(int folder) {
    CopySize size{0, 1};
    VisitFolderTree(folder, [&](const std::string&, const struct stat& st) {
        if (S_ISREG(st.st_mode)) size.bytes = SaturatingAdd(size.bytes, static_cast<int64_t>(st.st_size));
        if (S_ISDIR(st.st_mode)) ++size.folders;
        return true;
    });
    return size;
}

}  // namespace

CopySize TreeSize(const TreeAccess& tree, const std::string& path) {
    TreePlace place;
    struct stat info {};
    if (!tree.Reach(path, LinkWalk::KeepLast, place) || !place.Look(info)) return {};
    if (S_ISREG(info.st_mode)) return {static_cast<int64_t>(info.st_size), 0};
    if (!S_ISDIR(info.st_mode)) return {};
    const UniqueFd folder = place.Open(O_RDONLY | O_DIRECTORY);
    return folder.Valid() ? FolderSizeOf(folder.Get()) : CopySize{};
}

CopySize CopySizeOf(const std::vector<std::string>& list, const TreeAccess& tree) {
    CopySize total;
    for (const std::string& path : list) {
        if (!NameHasWildcards(path)) {
            // A named link to a file is copied as that file.
            struct stat info {};
            if (IsLink(tree, path) && tree.Stat(path, info) && S_ISREG(info.st_mode))
                Add(total, {int64_t(info.st_size), 0});
            else
                Add(total, TreeSize(tree, path));
            continue;
        }
        // What a wildcard finds is read from its folder's handle, never a link.
        std::string folder;
        const UniqueFd fd = OpenTreeFolder(tree, FolderPart(path), LinkWalk::Follow, folder);
        std::vector<FolderEntry> entries;
        if (!fd.Valid()) continue;
        ReadFolderEntries(fd.Get(), entries);
        const std::string mask = NamePart(path);
        for (const FolderEntry& entry : entries) {
            if (!MatchesFileMask(entry.name, mask)) continue;
            if (entry.IsRegular()) Add(total, {int64_t(entry.info.st_size), 0});
            if (!entry.IsFolder()) continue;
            const UniqueFd below = OpenFolderIn(fd.Get(), entry.name);
            if (below.Valid()) Add(total, FolderSizeOf(below.Get()));
        }
    }
    return total;
}

void RemoveFolder(const std::string& path, const TreeAccess& tree, const RemoveWork& work) {
    const std::string failure = "Error: Could not remove directory: " + path;
    std::vector<std::string> expanded;
    if (!work.entries) expanded = ExpandSitePath(path, tree);
    const std::vector<std::string>& entries = work.entries ? *work.entries : expanded;
    const std::vector<std::string> roots = tree.RealRoots();
    for (const std::string& entry : entries)
        if (TouchesRootOf(entry, tree, roots)) throw Exception(failure);

    TFileOperation remover;
    remover.Operation = TFileOp::foDelete;
    remover.Flags = {TFileOpFlag::fofAllowUndo, TFileOpFlag::fofNoConfirmation, TFileOpFlag::fofSilent};
    remover.Tree = tree;
    remover.Stop = work.stop;
    remover.RemoveFolders = work.folders;
    // A found name may itself hold a wildcard; what that finds is judged alike.
    remover.AcceptFound = [&tree](const std::string& found) { return tree.LeadsInside(found); };
    for (const std::string& entry : entries) {
        if (work.stop && work.stop->load(std::memory_order_relaxed)) throw Exception(failure);
        if (!NameHasWildcards(entry)) {
            // A link is taken away itself; it never deletes where it points.
            if (!RemoveEntry(tree, entry, LinkWalk::KeepLast, work.folders, work.stop, work.removed))
                throw Exception(failure);
            continue;
        }
        // Each entry on its own: a ';' in a name must not split it.
        remover.FilesFrom = entry;
        const bool removed = remover.Execute();
        if (work.removed) *work.removed += remover.RemovedBytes();
        if (!removed) throw Exception(failure);
    }
}

bool CollectFiles(const TreeAccess& tree, std::vector<std::string>& list, const std::string& folder,
                  const std::string& mask, const std::atomic<bool>* stop) {
    const std::string pattern = mask.empty() ? "*.*" : mask;
    std::string real;
    const UniqueFd top = OpenTreeFolder(tree, folder, LinkWalk::Follow, real);
    FolderTreeWalk walk;
    if (!top.Valid() || !walk.Trail.Start(top.Get(), real)) return true;
    walk.Stop = stop;
    // Links to folders are listed, never entered.
    walk.OnEntry = [&](const FolderEntry& entry) {
        if (entry.IsFolder()) return TreeStep::Enter;
        if (MatchesFileMask(entry.name, pattern)) list.push_back(JoinPath(walk.Trail.Path(), entry.name));
        return TreeStep::Next;
    };
    walk.OnCannotEnter = [](const FolderEntry&) { return TreeStep::Next; };
    walk.Run();
    return true;
}

void CopyMoveFiles(const std::vector<std::string>& list, const std::string& destination, bool move,
                   const TreeAccess& tree, const std::function<bool(const std::string& target)>& mayReplace,
                   int64_t maxBytes, int64_t* copied, const std::atomic<bool>* stop) {
    const std::string failure = "Error: Could not Copy/Move file: ";
    if (move) {
        const std::vector<std::string> roots = tree.RealRoots();
        for (const std::string& entry : list)
            for (const std::string& item : ExpandSitePath(entry, tree))
                if (TouchesRootOf(item, tree, roots))
                    throw Exception(failure + NamePart(item) + " is a root of the client's folders.");
    }

    // The destination is a folder, also for a single entry.
    if (!tree.IsFolder(destination) && !tree.MakeFolders(destination))
        throw Exception(failure + "Cannot create the folder " + NamePart(destination) + ".");
    TFileOperation operation;
    operation.Operation = move ? TFileOp::foMove : TFileOp::foCopy;
    operation.Flags = {TFileOpFlag::fofAllowUndo, TFileOpFlag::fofNoConfirmation, TFileOpFlag::fofSilent};
    operation.Tree = tree;
    operation.Stop = stop;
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
// there: a folder onto a folder is merged, so what it holds counts instead,
// walked from the handles of both (never through a link, as the copy).
void AddExistingTargets(const TreeAccess& tree, const std::string& source, LinkWalk sourceLinks,
                        const std::string& target, LinkWalk targetLinks, const std::atomic<bool>* stop,
                        std::vector<ExistingTarget>& existing) {
    struct stat there {};
    if (!tree.Stat(target, there, targetLinks)) return;
    struct stat seen {};
    const bool merged = tree.Stat(source, seen, sourceLinks) && S_ISDIR(seen.st_mode) && S_ISDIR(there.st_mode);
    std::string sourceReal;
    std::string targetReal;
    const UniqueFd from = merged ? OpenTreeFolder(tree, source, sourceLinks, sourceReal) : UniqueFd();
    const UniqueFd to = merged ? OpenTreeFolder(tree, target, targetLinks, targetReal) : UniqueFd();
    FolderTreeWalk walk;
    FolderTrail into;
    if (!from.Valid() || !to.Valid() || !walk.Trail.Start(from.Get(), sourceReal) || !into.Start(to.Get(), targetReal)) {
        // What a named link leads to counts as what it would replace.
        struct stat followed {};
        const std::string real = tree.RealPath(target, targetLinks);
        existing.push_back({real.empty() ? target : real, tree.Stat(target, followed) && S_ISDIR(followed.st_mode)});
        return;
    }
    walk.Stop = stop;
    walk.OnEntry = [&](const FolderEntry& entry) {
        struct stat found {};
        if (!LookIn(into.Fd(), entry.name, found)) return TreeStep::Next;
        if (entry.IsFolder() && S_ISDIR(found.st_mode) && into.Down(entry.name)) return TreeStep::Enter;
        existing.push_back({JoinPath(into.Path(), entry.name), S_ISDIR(found.st_mode)});
        return TreeStep::Next;
    };
    walk.OnCannotEnter = [&](const FolderEntry& entry) {
        into.Up();
        existing.push_back({JoinPath(into.Path(), entry.name), true});
        return TreeStep::Next;
    };
    walk.OnLeft = [&into](const FolderEntry&) { return into.Up(); };
    walk.Run();
}

}  // namespace

std::vector<ExistingTarget> ExistingCopyTargets(const std::vector<std::string>& list, const std::string& destination,
                                                const TreeAccess& tree, const std::atomic<bool>* stop) {
    std::vector<ExistingTarget> existing;
    for (const std::string& entry : list)
        for (const std::string& item : ExpandSitePath(entry, tree))
            AddExistingTargets(tree, item, item == entry ? LinkWalk::Follow : LinkWalk::Never,
                               JoinPath(destination, NamePart(item)), LinkWalk::KeepLast, stop, existing);
    return existing;
}

}  // namespace parvex
