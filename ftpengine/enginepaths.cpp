// The engine's own path join and file lookups.
#include "ftpengine/ftpserver.h"

#include "datamodel/helpers.h"
#include "ftpengine/namesort.h"
#include "ftpengine/pathprobe.h"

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

// The path with every symbolic link, "." and ".." resolved; empty (with
// errno set) when it leads nowhere. The kernel resolves it in one open and
// tells the result through /proc (realpath(3) looks at each of its parts and
// remains only where /proc cannot tell).
std::string RealPathOf(const std::string& path) {
    const UniqueFd handle = OpenPath(path);
    if (!handle.Valid())
        return {};
    if (std::string real = RealPathOfHandle(handle.Get()); !real.empty())
        return real;
    char buf[PATH_MAX];
    if (!::realpath(path.empty() ? "/" : path.c_str(), buf))
        return {};
    return buf;
}

// The real path of the deepest part of a path that does not exist as a
// whole, found by walking it forward one name at a time from an open folder
// (a walk backwards from the end would ask the kernel for every shorter
// path in turn). Refused for a dangling link on the way, where a file
// created would appear where it points, and for any failure but a missing
// part.
std::string RealPathOfExistingPart(const std::string& path) {
    if (path.find('/') == std::string::npos)
        Deny();
    UniqueFd at = OpenPath(path[0] == '/' ? "/" : ".");
    if (!at.Valid())
        Deny();
    PathParts parts(path);
    std::string part;
    while (parts.Next(part)) {
        UniqueFd next = OpenAt(at.Get(), part);
        if (!next.Valid()) {
            if (errno != ENOENT && errno != ENOTDIR)
                Deny();
            struct stat st {};
            if (StatAt(at.Get(), part, st, false) && S_ISLNK(st.st_mode))
                Deny();
            break;
        }
        at = std::move(next);
    }
    std::string real = RealPathOfHandle(at.Get());
    if (real.empty())
        Deny();
    return real;
}

// The real path of a name that is no symbolic link (or not there at all, an
// upload's new file most often), found from its folder's real path: the look
// at the name, which the command's other steps ask again, tells that it is
// no link, so nothing but its folder needs resolving. A missing name's
// deepest existing part is its folder. Empty when that does not apply.
std::string RealPathThroughFolder(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    if (cut == std::string::npos)
        return {};
    const std::string name = path.substr(cut + 1);
    if (name.empty() || name == "." || name == "..")
        return {};
    struct stat st {};
    const bool found = StatPath(path, st, false);
    if (found ? S_ISLNK(st.st_mode) : errno != ENOENT)
        return {};
    const std::string folder = RealPathOf(cut == 0 ? std::string("/") : path.substr(0, cut));
    if (folder.empty() || !found)
        return folder;
    return (folder == "/" ? std::string() : folder) + "/" + name;
}

bool Inside(const std::string& root, const std::string& path) {
    if (root == "/")
        return true;
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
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

// The path must lie inside a root also once symbolic links are followed: the
// deepest part of it that exists is resolved and compared.
std::vector<std::string> ResolveRoots(const std::vector<std::string>& roots) {
    std::vector<std::string> realRoots;
    for (const auto& root : roots)
        if (std::string real = RealPathOf(WithoutTrailingSlash(root)); !real.empty())
            realRoots.push_back(std::move(real));
    return realRoots;
}

void CheckInsideRoots(const std::vector<std::string>& roots, const std::string& path) {
    CheckInsideRealRoots(ResolveRoots(roots), path);
}

void CheckInsideRealRoots(const std::vector<std::string>& realRoots, const std::string& path) {
    std::string real = RealPathThroughFolder(path);
    if (real.empty())
        real = RealPathOf(path);
    if (real.empty()) {
        if (errno != ENOENT && errno != ENOTDIR)
            Deny();
        real = RealPathOfExistingPart(path);
    }
    for (const auto& root : realRoots)
        if (Inside(root, real))
            return;
    Deny();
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

    std::vector<std::string> parts;
    std::string_view rest = path;
    while (!rest.empty()) {
        const std::size_t cut = rest.find('/');
        std::string part(rest.substr(0, cut));
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        // A part of three or more dots climbs like "..".
        if (part.size() >= 3 && part.find_first_not_of('.') == std::string::npos)
            part = "..";
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.empty())
                throw Exception("Access Denied.");
            parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    std::string result = "/";
    for (const auto& part : parts)
        result += part + "/";
    return result;
}

std::string BuildFilePath(std::string_view homeDir, std::string_view directory, std::string_view name) {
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
    CheckInsideRoots({root.empty() ? std::string("/") : root}, result);
    return result;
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
    if (self ? ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
             : !tree.StatIn(folderFd, folderReal, name, st) || S_ISLNK(st.st_mode))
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
