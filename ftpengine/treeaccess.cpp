#include "ftpengine/treeaccess.h"

#include "ftpengine/pathprobe.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace parvex {

namespace {

// Links followed in one walk at most, as the kernel allows.
constexpr int kMostLinks = 40;

std::atomic<std::function<void(const std::string&)>*> stepHook{nullptr};

// An absolute path's names with "." and empty names dropped and ".." taking
// back one name (never above "/"): the walk never hands ".." to the kernel.
std::vector<std::string> Names(std::string_view path) {
    std::vector<std::string> names;
    std::string part;
    for (PathParts parts(path); parts.Next(part);) {
        if (part == "..") {
            if (!names.empty())
                names.pop_back();
        } else {
            names.push_back(part);
        }
    }
    return names;
}

std::string JoinNames(const std::vector<std::string>& names) {
    if (names.empty())
        return "/";
    std::string path;
    for (const std::string& name : names)
        path.append(1, '/').append(name);
    return path;
}

std::string Join(const std::string& folder, const std::string& name) {
    return (folder == "/" ? std::string() : folder) + "/" + name;
}

// Rest is set to what follows Root in Path; false when Path does not lie in Root.
bool Beneath(const std::string& path, const std::string& root, std::string& rest) {
    if (root == "/") {
        rest = path;
        return true;
    }
    if (path == root) {
        rest.clear();
        return true;
    }
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/') {
        rest = path.substr(root.size());
        return true;
    }
    return false;
}

UniqueFd Duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

}  // namespace

struct TreeAccess::Root {
    std::string given;  // as configured, normalised
    std::string real;   // the real path
    UniqueFd handle;    // the folder, or for a file the folder that holds it
    std::string file;   // a file root's real name in that folder; empty for a folder
};

// One walk: where it stands (an open folder and its real path) and the names
// still to go.
class TreeWalk {
public:
    TreeWalk(const std::vector<TreeAccess::Root>& roots, LinkWalk links, bool makeFolders = false)
        : roots_(roots), links_(links), make_(makeFolders) {}

    // Starts from the root that holds an absolute path; false (EACCES) when
    // none does. Names still to go after the path's own stay.
    bool StartAt(const std::string& absolute) {
        const std::string path = JoinNames(Names(absolute));
        const TreeAccess::Root* best = nullptr;
        std::string bestRest;
        std::size_t bestLength = 0;
        for (const TreeAccess::Root& root : roots_) {
            for (const std::string* name : {&root.given, &root.real}) {
                std::string rest;
                if (!Beneath(path, *name, rest) || (!root.file.empty() && !rest.empty()))
                    continue;
                if (!best || name->size() > bestLength) {
                    best = &root;
                    bestRest = rest;
                    bestLength = name->size();
                }
            }
        }
        if (!best) {
            errno = EACCES;
            return false;
        }
        at_ = Duplicate(best->handle.Get());
        if (!at_.Valid())
            return false;
        where_ = best->file.empty() ? best->real : best->real.substr(0, best->real.rfind('/'));
        if (where_.empty())
            where_ = "/";
        std::vector<std::string> names = Names(bestRest);
        if (!best->file.empty())
            names.insert(names.begin(), best->file);
        todo_.insert(todo_.begin(), names.begin(), names.end());
        return true;
    }

    // Goes on from a folder already open, whose real path is Where, with
    // the names given.
    bool StartIn(int folder, std::string where, std::deque<std::string> names) {
        at_ = Duplicate(folder);
        where_ = std::move(where);
        todo_ = std::move(names);
        return at_.Valid();
    }

    bool Run(TreePlace& place) {
        while (!todo_.empty()) {
            const std::string name = std::move(todo_.front());
            todo_.pop_front();
            const bool last = todo_.empty();
            if (last && links_ != LinkWalk::Follow)
                return Arrive(name, place);
            NoteLookAt(at_.Get(), name);
            UniqueFd next(::openat(at_.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!next.Valid() && errno == ENOENT && make_) {
                if (::mkdirat(at_.Get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                    return false;
                next = UniqueFd(::openat(at_.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            }
            if (!next.Valid()) {
                if (last && errno == ENOENT)
                    return Arrive(name, place);  // not there: its folder is reached
                return false;
            }
            struct stat st {};
            if (::fstat(next.Get(), &st) != 0)
                return false;
            if (S_ISLNK(st.st_mode)) {
                if (!FollowLink(next))
                    return false;
                continue;
            }
            if (!S_ISDIR(st.st_mode) && (make_ || !last)) {
                errno = ENOTDIR;  // a file where a folder is to be gone through or made
                return false;
            }
            if (last)
                return Arrive(name, place);
            at_ = std::move(next);
            where_ = Join(where_, name);
            Stepped(where_);
        }
        // The path is a root folder itself (or a link led to one).
        return Arrive(".", place);
    }

    // Reads the link that Handle (O_PATH, not followed) is and goes on from
    // the root that holds its target.
    bool FollowLink(const UniqueFd& handle) {
        if (links_ == LinkWalk::Never || ++hops_ > kMostLinks) {
            errno = ELOOP;
            return false;
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlinkat(handle.Get(), "", target, sizeof target - 1);
        if (n <= 0) {
            if (n == 0)
                errno = ENOENT;
            return false;
        }
        const std::string text(target, static_cast<std::size_t>(n));
        return StartAt(text[0] == '/' ? text : Join(where_, text));
    }

private:
    bool Arrive(const std::string& name, TreePlace& place) {
        place.folder = std::move(at_);
        place.name = name;
        place.path = name == "." ? where_ : Join(where_, name);
        Stepped(place.path);
        return true;
    }

    static void Stepped(const std::string& reached) {
        if (auto* hook = stepHook.load())
            (*hook)(reached);
    }

    const std::vector<TreeAccess::Root>& roots_;
    LinkWalk links_;
    bool make_;  // missing folders on the way are made
    int hops_ = 0;
    UniqueFd at_;
    std::string where_;
    std::deque<std::string> todo_;
};

// ---------------------------------------------------------------------------
// Places
// ---------------------------------------------------------------------------

std::string TreePlace::FolderPath() const {
    if (name == ".")
        return path;
    const std::size_t cut = path.rfind('/');
    return cut == 0 || cut == std::string::npos ? std::string("/") : path.substr(0, cut);
}

bool TreePlace::Look(struct stat& st) const {
    return ::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

UniqueFd TreePlace::Open(int flags, mode_t mode) const {
    return UniqueFd(::openat(folder.Get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

// ---------------------------------------------------------------------------
// The tree
// ---------------------------------------------------------------------------

TreeAccess::TreeAccess(const std::vector<std::string>& roots) {
    auto opened = std::make_shared<std::vector<Root>>();
    for (const std::string& given : roots) {
        if (given.empty() || given[0] != '/')
            continue;
        Root root;
        root.given = JoinNames(Names(given));
        UniqueFd handle(::open(root.given.c_str(), O_PATH | O_CLOEXEC));
        struct stat st {};
        if (!handle.Valid() || ::fstat(handle.Get(), &st) != 0)
            continue;
        root.real = RealPathOfHandle(handle.Get());
        if (root.real.empty())
            continue;
        if (S_ISDIR(st.st_mode)) {
            root.handle = std::move(handle);
        } else {
            // A single file: reached through the folder that holds it.
            const std::size_t cut = root.real.rfind('/');
            root.file = root.real.substr(cut + 1);
            root.handle = UniqueFd(
                ::open(cut == 0 ? "/" : root.real.substr(0, cut).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!root.handle.Valid())
                continue;
        }
        opened->push_back(std::move(root));
    }
    roots_ = std::move(opened);
}

std::vector<std::string> TreeAccess::RealRoots() const {
    std::vector<std::string> real;
    if (roots_)
        for (const Root& root : *roots_)
            real.push_back(root.real);
    return real;
}

bool TreeAccess::IsRoot(const std::string& path) const {
    if (!roots_)
        return false;
    const std::string normal = JoinNames(Names(path));
    for (const Root& root : *roots_)
        if (normal == root.given || normal == root.real)
            return true;
    return false;
}

bool TreeAccess::Reach(const std::string& path, LinkWalk links, TreePlace& place) const {
    if (!roots_ || path.empty() || path[0] != '/') {
        errno = EACCES;
        return false;
    }
    TreeWalk walk(*roots_, links);
    return walk.StartAt(path) && walk.Run(place);
}

bool TreeAccess::FollowLink(TreePlace& place) const {
    if (!roots_) {
        errno = EACCES;
        return false;
    }
    if (place.name == ".")
        return true;
    UniqueFd handle(::openat(place.folder.Get(), place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!handle.Valid() || ::fstat(handle.Get(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISLNK(st.st_mode))
        return true;
    TreeWalk walk(*roots_, LinkWalk::Follow);
    TreePlace followed;
    if (!walk.StartIn(place.folder.Get(), place.FolderPath(), {}) || !walk.FollowLink(handle) || !walk.Run(followed))
        return false;
    place = std::move(followed);
    return true;
}

bool TreeAccess::ReachIn(int folder, const std::string& folderPath, const std::string& name, LinkWalk links,
                         TreePlace& place) const {
    if (!roots_ || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        errno = EACCES;
        return false;
    }
    TreeWalk walk(*roots_, links);
    return walk.StartIn(folder, folderPath, {name}) && walk.Run(place);
}

bool TreeAccess::StatIn(int folder, const std::string& folderPath, const std::string& name, struct stat& st) const {
    TreePlace place;
    return ReachIn(folder, folderPath, name, LinkWalk::Follow, place) && place.Look(st);
}

UniqueFd TreeAccess::Open(const std::string& path, int flags, LinkWalk links, mode_t mode) const {
    TreePlace place;
    if (!Reach(path, links, place))
        return UniqueFd();
    return place.Open(flags, mode);
}

bool TreeAccess::Stat(const std::string& path, struct stat& st, LinkWalk links) const {
    TreePlace place;
    return Reach(path, links, place) && place.Look(st);
}

bool TreeAccess::Exists(const std::string& path, LinkWalk links) const {
    struct stat st {};
    return Stat(path, st, links);
}

bool TreeAccess::IsFolder(const std::string& path, LinkWalk links) const {
    struct stat st {};
    return Stat(path, st, links) && S_ISDIR(st.st_mode);
}

UniqueFd TreeAccess::OpenFolder(const std::string& path, LinkWalk links) const {
    return Open(path, O_RDONLY | O_DIRECTORY, links);
}

bool TreeAccess::MakeFolder(const std::string& path, mode_t mode, LinkWalk links) const {
    TreePlace place;
    return Reach(path, LastNameKept(links), place) && ::mkdirat(place.folder.Get(), place.name.c_str(), mode) == 0;
}

bool TreeAccess::MakeFolders(const std::string& path) const {
    if (!roots_ || path.empty() || path[0] != '/') {
        errno = EACCES;
        return false;
    }
    // One walk that makes each missing folder in the one above it.
    TreeWalk walk(*roots_, LinkWalk::Follow, true);
    TreePlace place;
    return walk.StartAt(path) && walk.Run(place);
}

bool TreeAccess::Remove(const std::string& path, LinkWalk links) const {
    TreePlace place;
    return Reach(path, LastNameKept(links), place) && ::unlinkat(place.folder.Get(), place.name.c_str(), 0) == 0;
}

bool TreeAccess::RemoveFolder(const std::string& path, LinkWalk links) const {
    TreePlace place;
    return Reach(path, LastNameKept(links), place) &&
           ::unlinkat(place.folder.Get(), place.name.c_str(), AT_REMOVEDIR) == 0;
}

int TreeAccess::Rename(const std::string& from, const std::string& to, bool replace, LinkWalk fromLinks,
                       LinkWalk toLinks) const {
    TreePlace source;
    TreePlace target;
    if (!Reach(from, LastNameKept(fromLinks), source) || !Reach(to, LastNameKept(toLinks), target))
        return errno;
    const int folderFrom = source.folder.Get();
    const int folderTo = target.folder.Get();
    if (!replace) {
        if (::renameat2(folderFrom, source.name.c_str(), folderTo, target.name.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        // A file system without the no-replace rename: a hard link refuses an
        // existing name just the same (folders cannot be linked).
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        if (::linkat(folderFrom, source.name.c_str(), folderTo, target.name.c_str(), 0) != 0)
            return errno;
        return ::unlinkat(folderFrom, source.name.c_str(), 0) == 0 ? 0 : errno;
    }
    return ::renameat(folderFrom, source.name.c_str(), folderTo, target.name.c_str()) == 0 ? 0 : errno;
}

bool TreeAccess::SetTimes(const std::string& path, const struct timespec times[2]) const {
    TreePlace place;
    return Reach(path, LinkWalk::Follow, place) &&
           ::utimensat(place.folder.Get(), place.name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string TreeAccess::RealPath(const std::string& path, LinkWalk links) const {
    TreePlace place;
    return Reach(path, links, place) ? place.path : std::string();
}

void TreeAccess::SetStepHook(std::function<void(const std::string& reached)> hook) {
    delete stepHook.exchange(hook ? new std::function<void(const std::string&)>(std::move(hook)) : nullptr);
}

DIR* OpenFolderStream(int folder) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir && fd >= 0)
        ::close(fd);
    return dir;
}

std::vector<FolderName> ReadFolderNames(int folder) {
    std::vector<FolderName> names;
    DIR* dir = OpenFolderStream(folder);
    if (!dir)
        return names;
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (name != "." && name != "..")
            names.push_back({std::string(name), d->d_type});
    }
    ::closedir(dir);
    return names;
}

namespace {

bool VisitBelow(int folder, const std::string& prefix,
                const std::function<bool(const std::string&, const struct stat&)>& visit) {
    for (const FolderName& entry : ReadFolderNames(folder)) {
        struct stat st {};
        if (::fstatat(folder, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone meanwhile
        const std::string relative = prefix.empty() ? entry.name : prefix + "/" + entry.name;
        if (!visit(relative, st))
            return false;
        if (!S_ISDIR(st.st_mode))
            continue;
        const UniqueFd sub(::openat(folder, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.Valid() && !VisitBelow(sub.Get(), relative, visit))
            return false;
    }
    return true;
}

}  // namespace

bool VisitFolderTree(int folder, const std::function<bool(const std::string& relative, const struct stat& st)>& visit) {
    return VisitBelow(folder, "", visit);
}

}  // namespace parvex
