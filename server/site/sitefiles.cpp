#include "server/site/sitefiles.h"

#include "datamodel/helpers.h"
#include "ftpengine/ftpserver.h"
#include "server/site/filecore.h"
#include "server/site/fileoperation.h"

#include <sys/stat.h>

#include <filesystem>

namespace parvex {

std::vector<std::string> ExpandSitePath(const std::string& path, const std::vector<std::string>& roots) {
    if (!NameHasWildcards(path)) return {path};
    std::vector<std::string> found;
    const std::string folder = FolderPart(path);
    const std::string mask = NamePart(path);
    for (const FolderEntry& entry : ReadFolder(folder)) {
        if (!MatchesFileMask(entry.name, mask)) continue;
        std::string item = JoinPath(folder, entry.name);
        if (IsInsideRoots(roots, item)) found.push_back(std::move(item));
    }
    return found;
}

bool TouchesRoot(const std::string& path, const std::vector<std::string>& roots) {
    for (const std::string& root : roots)
        if (IsSameOrInside(root, path)) return true;
    return false;
}

namespace {

bool IsFolderOrLinkToFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

bool IsRealFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int64_t TreeBytes(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    if (S_ISREG(info.st_mode)) return static_cast<int64_t>(info.st_size);
    if (!S_ISDIR(info.st_mode)) return 0;
    int64_t total = 0;
    for (const FolderEntry& entry : ReadFolder(path))
        total = SaturatingAdd(total, TreeBytes(JoinPath(path, entry.name)));
    return total;
}

int64_t CopyBytes(const std::vector<std::string>& list, const std::vector<std::string>& roots) {
    int64_t total = 0;
    for (const std::string& path : list) {
        if (NameHasWildcards(path)) {
            for (const std::string& entry : ExpandSitePath(path, roots))
                if (!IsLink(entry)) total = SaturatingAdd(total, TreeBytes(entry));
            continue;
        }
        struct stat info {};
        if (IsLink(path) && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            total = SaturatingAdd(total, int64_t(info.st_size));
        else
            total = SaturatingAdd(total, TreeBytes(path));
    }
    return total;
}

void RemoveFolder(const std::string& path, const std::vector<std::string>& roots) {
    const std::string failure = "Error: Could not remove directory: " + path;
    const std::vector<std::string> entries = ExpandSitePath(path, roots);
    for (const std::string& entry : entries)
        if (TouchesRoot(entry, roots)) throw Exception(failure);
    if (entries.empty()) return;  // a wildcard that finds nothing leaves nothing to do

    TFileOperation remover;
    remover.Operation = TFileOp::foDelete;
    remover.Flags = {TFileOpFlag::fofAllowUndo, TFileOpFlag::fofNoConfirmation, TFileOpFlag::fofSilent};
    // A found name may itself hold a wildcard; what that finds is judged alike.
    remover.AcceptFound = [&roots](const std::string& found) { return IsInsideRoots(roots, found); };
    // Each entry on its own: a ';' in a name must not split it.
    for (const std::string& entry : entries) {
        remover.FilesFrom = entry;
        if (!remover.Execute()) throw Exception(failure);
    }
}

bool CollectFiles(std::vector<std::string>& list, const std::string& folder, const std::string& mask) {
    const std::string pattern = mask.empty() ? "*.*" : mask;
    const std::vector<FolderEntry> entries = ReadFolder(folder);
    for (const FolderEntry& entry : entries)
        if (!entry.IsFolder() && MatchesFileMask(entry.name, pattern)) list.push_back(JoinPath(folder, entry.name));
    for (const FolderEntry& entry : entries)
        if (entry.IsFolder() && !CollectFiles(list, JoinPath(folder, entry.name), pattern)) return false;
    return true;
}

void CopyMoveFiles(const std::vector<std::string>& list, const std::string& destination, bool move,
                   const std::vector<std::string>& roots,
                   const std::function<bool(const std::string& target)>& mayReplace) {
    const std::string failure = "Error: Could not Copy/Move file: ";
    if (move)
        for (const std::string& entry : list)
            for (const std::string& item : ExpandSitePath(entry, roots))
                if (TouchesRoot(item, roots))
                    throw Exception(failure + NamePart(item) + " is a root of the client's folders.");

    // The destination is a folder, also for a single entry.
    if (!IsFolderOrLinkToFolder(destination)) {
        std::error_code error;
        std::filesystem::create_directories(destination, error);
        if (error) throw Exception(failure + "Cannot create the folder " + NamePart(destination) + ".");
    }
    TFileOperation operation;
    operation.Operation = move ? TFileOp::foMove : TFileOp::foCopy;
    operation.Flags = {TFileOpFlag::fofAllowUndo, TFileOpFlag::fofNoConfirmation, TFileOpFlag::fofSilent};
    // A wildcard never carries a link along: a copy would take what it
    // points at, a move would bring it where the client may follow it.
    operation.AcceptFound = [&roots](const std::string& found) {
        return !IsLink(found) && IsInsideRoots(roots, found);
    };
    std::string from;
    for (const std::string& entry : list) from += (from.empty() ? "" : ";") + entry;
    operation.MayReplace = mayReplace;
    operation.FilesFrom = from;
    operation.FilesTo = destination;
    if (!operation.Execute()) throw Exception(failure + operation.ErrorText());
}

namespace {

// Adds the entries of Source that would land on entries of Target that are
// there: a folder onto a folder is merged, so what it holds counts instead.
void AddExistingTargets(const std::string& source, const std::string& target, const std::string& relative,
                        std::vector<std::string>& existing) {
    struct stat there {};
    if (::lstat(target.c_str(), &there) != 0) return;
    if (IsFolderOrLinkToFolder(source) && S_ISDIR(there.st_mode)) {
        for (const FolderEntry& entry : ReadFolder(source))
            AddExistingTargets(JoinPath(source, entry.name), JoinPath(target, entry.name),
                               JoinPath(relative, entry.name), existing);
        return;
    }
    existing.push_back(relative);
}

}  // namespace

std::vector<std::string> ExistingCopyTargets(const std::vector<std::string>& list, const std::string& destination,
                                             const std::vector<std::string>& roots) {
    std::vector<std::string> existing;
    for (const std::string& entry : list)
        for (const std::string& item : ExpandSitePath(entry, roots))
            AddExistingTargets(item, JoinPath(destination, NamePart(item)), NamePart(item), existing);
    return existing;
}

}  // namespace parvex
