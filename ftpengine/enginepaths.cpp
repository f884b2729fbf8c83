// The engine's own path join and file lookups.
#include "ftpengine/ftpserver.h"

#include "datamodel/helpers.h"
#include "ftpengine/namesort.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvex {

namespace {

[[noreturn]] void Deny() { throw Exception("Access Denied."); }

std::string WithoutTrailingSlash(std::string_view path) {
    std::string p(path);
    while (!p.empty() && p.back() == '/')
        p.pop_back();
    return p;  // "" stands for the file-system root
}

}  // namespace

std::string VirtualPathOf(std::string_view homeDir, std::string_view realPath) {
    const std::string root = WithoutTrailingSlash(homeDir);
    if (realPath == root || realPath == root + "/")
        return "/";
    if (realPath.size() > root.size() && realPath.substr(0, root.size()) == root && realPath[root.size()] == '/')
        return std::string(realPath.substr(root.size()));
    return {};
}

namespace {

// C0 controls, DEL, and the C1 controls as UTF-8 writes them (C2 80..C2 9F):
// no file name of a client holds one, and a CR in a name would end up in
// replies and logs as a line break.
bool HoldsControlCharacter(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(name[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

}  // namespace

void CheckClientName(std::string_view name) {
    if (name.find('\\') != std::string_view::npos || HoldsControlCharacter(name))
        throw Exception("Invalid file name.");
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        throw Exception("No current dir for '" + UpperCase(name.substr(0, 2)) + "'");
}

std::string NormalizeVirtualPath(std::string_view currentPath, std::string_view clientPath) {
    if (clientPath == "/")
        return "/";
    std::string path(clientPath);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    if (path.empty() || path[0] != '/')
        path = std::string(currentPath) + "/" + path;

    // The parts are views of Path: a path of thousands of parts is not cut
    // into as many strings.
    std::vector<std::string_view> parts;
    std::string_view rest = path;
    while (!rest.empty()) {
        const std::size_t cut = rest.find('/');
        const std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (part.empty() || part == ".")
            continue;
        // A part of two or more dots climbs like "..".
        if (part.size() >= 2 && part.find_first_not_of('.') == std::string_view::npos) {
            if (parts.empty())
                throw Exception("Access Denied.");
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string result;
    result.reserve(path.size() + 1);
    result = "/";
    for (const std::string_view part : parts)
        result.append(part).append(1, '/');
    return result;
}

std::string BuildFilePath(const TreeAccess& tree, std::string_view homeDir, std::string_view directory,
                          std::string_view name) {
    CheckClientName(name);

    // The name as a path of the client's tree, whose root is the home folder.
    std::string current = "/";
    if (name.empty() || name[0] != '/') {
        current = VirtualPathOf(homeDir, directory);
        if (current.empty())
            Deny();
    }
    const std::string clientPath = NormalizeVirtualPath(current, name);

    const std::string root = WithoutTrailingSlash(homeDir);
    std::string result = root + WithoutTrailingSlash(clientPath);
    if (result.empty())
        result.assign(1, '/');
    // The walk from the home folder's handle decides: a link on the way (or
    // as the name, which creating it would follow) that leads out or
    // nowhere, or too many links, refuse the name; a part that is not there
    // yet does not.
    NameWalk how;
    how.refuseDangling = true;
    TreePlace place;
    if (!tree.Reach(result, how, place) && errno != ENOENT && errno != ENOTDIR)
        Deny();
    return result;
}

std::string BuildFilePath(std::string_view homeDir, std::string_view directory, std::string_view name) {
    const std::string root = WithoutTrailingSlash(homeDir);
    return BuildFilePath(TreeAccess({root.empty() ? std::string("/") : root}), homeDir, directory, name);
}

namespace {

bool HasWildcard(std::string_view mask) { return mask.find_first_of("*?") != std::string_view::npos; }

void Describe(const std::string& folder, const std::string& name, const struct stat& st, FoundEntry& entry) {
    entry.name = name;
    entry.path = folder == "/" ? "/" + name : folder + "/" + name;
    entry.isFolder = S_ISDIR(st.st_mode);
    entry.system = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
    entry.size = entry.isFolder ? 0 : static_cast<int64_t>(st.st_size);
    entry.readOnly = (st.st_mode & S_IWUSR) == 0;
    entry.hidden = name.size() > 1 && name[0] == '.' && name != "..";
    entry.modified = FileDateTime(st);
}

// An entry of an open folder (whose real path is FolderReal), looked at
// relative to it; a link is followed only inside the tree, and one that
// leads out (or nowhere) is not found.
bool DescribeIn(const TreeAccess& tree, int folderFd, const std::string& folderReal, const std::string& folder,
                const std::string& name, FoundEntry& entry) {
    struct stat st {};
    // "." and ".." are the folders themselves, never links.
    const bool self = name == "." || name == "..";
    if (self ? !LookIn(folderFd, name, st) : !tree.StatIn(folderFd, folderReal, name, st) || S_ISLNK(st.st_mode))
        return false;
    Describe(folder, name, st, entry);
    return true;
}

}  // namespace

bool VisitEntries(const TreeAccess& tree, std::string_view pattern,
                  const std::function<bool(FoundEntry& entry)>& visit) {
    const std::size_t cut = pattern.rfind('/');
    std::string folder = cut == std::string_view::npos ? "." : std::string(pattern.substr(0, cut));
    if (folder.empty())
        folder.assign(1, '/');
    std::string mask(cut == std::string_view::npos ? pattern : pattern.substr(cut + 1));
    if (mask.empty())
        return false;

    if (!HasWildcard(mask)) {
        // Just that entry (a root of the tree too), reached by its walk.
        struct stat st {};
        if (!tree.Stat(std::string(pattern), st) || S_ISLNK(st.st_mode))
            return false;
        FoundEntry entry;
        Describe(folder, mask, st, entry);
        return visit(entry);
    }

    TreePlace place;
    if (!tree.Reach(folder, LinkWalk::Follow, place))
        return false;
    const UniqueFd folderFd = place.Open(O_RDONLY | O_DIRECTORY);
    if (!folderFd.Valid())
        return false;
    if (mask == "*.*")
        mask = "*";  // every name, as the Windows pattern means

    // The names are read once and sorted with bounded memory; an entry is
    // looked at only when its turn comes.
    DIR* dir = OpenFolderStream(folderFd.Get());
    if (!dir)
        return false;
    SortedNames names;
    while (const dirent* d = ::readdir(dir)) {
        if (::fnmatch(mask.c_str(), d->d_name, FNM_NOESCAPE) == 0)
            names.Add(d->d_name, d->d_type);
    }
    ::closedir(dir);
    names.Finish();
    for (SortedNames::Name name; names.Next(name);) {
        FoundEntry entry;
        if (DescribeIn(tree, folderFd.Get(), place.path, folder, name.text, entry) && visit(entry))
            return true;
    }
    return false;
}

std::vector<FoundEntry> FindEntries(std::string_view pattern) {
    std::vector<FoundEntry> entries;
    VisitEntries(TreeAccess({"/"}), pattern, [&](FoundEntry& entry) {
        entries.push_back(std::move(entry));
        return false;
    });
    return entries;
}

bool FindFirstEntry(std::string_view pattern, bool includeFolders, FoundEntry& found) {
    return VisitEntries(TreeAccess({"/"}), pattern, [&](FoundEntry& entry) {
        if (entry.isFolder && !includeFolders)
            return false;
        found = std::move(entry);
        return true;
    });
}

}  // namespace parvex
