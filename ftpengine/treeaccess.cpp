#include "ftpengine/treeaccess.h"

#include "datamodel/adminpath.h"
#include "ftpengine/pathprobe.h"
#include "ftpengine/shortcut.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <climits>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace parvex {

namespace {

// Links (and shortcut files) followed in one walk at most, as the kernel
// allows for links.
constexpr int kMostLinks = 40;

std::atomic<std::function<void(const std::string&)>*> stepHook{nullptr};
// The kernel hands folders on in one call (openat2); off where it cannot.
std::atomic<bool> wholeFolderWalks{true};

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

// Path with Name added in place (a walk's path grows by its names, never
// copied whole at each step); the size it had before, to take it back.
std::size_t Descend(std::string& path, const std::string& name) {
    const std::size_t before = path.size();
    if (path != "/")
        path += '/';
    path += name;
    return before;
}

// Rest is set to what follows Root in Path; false when Path does not lie in Root.
bool Beneath(std::string_view path, const std::string& root, std::string& rest) {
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

// The folders Names below Folder, handed to the kernel in one call that
// follows no link and never climbs out of Folder; invalid (errno set) when
// the kernel could not or would not.
UniqueFd OpenFoldersAtOnce(int folder, const std::string& relative) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG))
        wholeFolderWalks = false;  // a kernel (or a filter) without it: one name at a time
    return UniqueFd(static_cast<int>(fd));
}

}  // namespace

struct TreeAccess::Root {
    std::string given;  // as configured, normalised
    std::string real;   // the real path
    UniqueFd handle;    // the folder, or for a file the folder that holds it
    std::string file;   // a file root's real name in that folder; empty for a folder
    int tag = 0;
};

// One walk: where it stands (an open folder and its real path) and the names
// still to go.
class TreeWalk {
public:
    // LinkFree: no link or shortcut file is followed, whatever How says.
    TreeWalk(const std::vector<TreeAccess::Root>& roots, const NameWalk& how, bool linkFree, bool makeFolders = false)
        : roots_(roots), how_(how), linkFree_(linkFree), make_(makeFolders) {}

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
        return StartAtRoot(*best, Names(bestRest));
    }

    // Starts from a root's own handle with the names below it.
    bool StartAtRoot(const TreeAccess::Root& root, std::vector<std::string> names) {
        at_ = Duplicate(root.handle.Get());
        if (!at_.Valid())
            return false;
        where_ = root.file.empty() ? root.real : root.real.substr(0, root.real.rfind('/'));
        if (where_.empty())
            where_ = "/";
        if (!root.file.empty())
            names.insert(names.begin(), root.file);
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
            GoThroughFoldersAtOnce();
            if (todo_.empty())
                break;
            const std::string name = std::move(todo_.front());
            todo_.pop_front();
            const bool last = todo_.empty() && !make_;
            const bool goOn = last ? TakeLast(name, place) : GoThrough(name, place);
            if (!goOn)
                return outcome_;
        }
        // The path is a root folder itself (or a link led to one).
        Arrive(".", place);
        return true;
    }

    // Reads the link Name of the folder the walk stands in and goes on from
    // the root that holds its target.
    bool FollowLinkAt(const std::string& name) {
        if (how_.links == LinkWalk::Never || linkFree_ || ++hops_ > kMostLinks) {
            errno = ELOOP;
            return false;
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlinkat(at_.Get(), name.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            if (n == 0)
                errno = ENOENT;
            return false;
        }
        const std::string text(target, static_cast<std::size_t>(n));
        // The names after the link's own target are the path's again.
        linkTail_ = std::min(linkTail_, todo_.size());
        return StartAt(text[0] == '/' ? text : Join(where_, text));
    }

private:
    // Hands the folders still to go through (all names but the last) to the
    // kernel at once: it refuses every link and every climb, which the walk
    // below then meets one name at a time.
    void GoThroughFoldersAtOnce() {
        std::size_t folders = make_ ? todo_.size() : todo_.size() - 1;
        if (folders < 2 || !wholeFolderWalks || stepHook.load())
            return;
        // In pieces the kernel takes (a path of at most PATH_MAX bytes), so
        // that a path deeper than the system can name still costs a few
        // calls, not one a name.
        while (folders >= 2) {
            std::string relative;
            std::size_t names = 0;
            for (; names < folders && relative.size() + todo_[names].size() + 1 < PATH_MAX; ++names)
                relative.append(names ? "/" : "").append(todo_[names]);
            if (names < 2)
                return;
            UniqueFd reached = OpenFoldersAtOnce(at_.Get(), relative);
            if (!reached.Valid())
                return;
            for (std::size_t i = 0; i < names; ++i) {
                Descend(where_, todo_.front());
                NoteLook(where_);
                todo_.pop_front();
            }
            at_ = std::move(reached);
            folders -= names;
        }
    }

    // A name on the way: a folder to go into, a link to follow, a missing
    // one that a shortcut may stand for. False ends the walk (Outcome says
    // how).
    bool GoThrough(const std::string& name, TreePlace& place) {
        const std::size_t before = Descend(where_, name);
        NoteLook(where_);
        where_.resize(before);
        UniqueFd next(::openat(at_.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        if (!next.Valid() && errno == ENOENT && make_) {
            if (::mkdirat(at_.Get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                return Fail();
            next = UniqueFd(::openat(at_.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        }
        if (next.Valid()) {
            at_ = std::move(next);
            Descend(where_, name);
            Stepped(where_);
            return true;
        }
        if (errno == ENOTDIR) {
            struct stat st {};
            if (::fstatat(at_.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return Fail();
            if (S_ISLNK(st.st_mode))
                return FollowLinkAt(name) || Fail();
            if (how_.partial && !make_)
                return Stop(name, place);
            errno = ENOTDIR;  // a file where a folder is to be gone through or made
            return Fail();
        }
        if (errno != ENOENT)
            return Fail();
        if (const std::optional<bool> decided = Missing(name, how_.shortcuts))
            return *decided;
        if (how_.partial)
            return Stop(name, place);
        errno = ENOENT;
        return Fail();
    }

    // The last name: taken as it is, or looked at to follow a link there, or
    // a shortcut when it is not there.
    bool TakeLast(const std::string& name, TreePlace& place) {
        if (how_.links != LinkWalk::Follow && !how_.shortcutLast)
            return Arrive(name, place);
        const std::size_t before = Descend(where_, name);
        NoteLook(where_);
        where_.resize(before);
        struct stat st {};
        if (::fstatat(at_.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode) && how_.links == LinkWalk::Follow)
                return FollowLinkAt(name) || Fail();
            return Arrive(name, place);
        }
        if (errno != ENOENT)
            return Fail();
        if (const std::optional<bool> decided = Missing(name, how_.shortcutLast))
            return *decided;
        return Arrive(name, place);  // not there: its folder is reached
    }

    // A name that is not there: refused where it ends a dangling link, else
    // the shortcut file beside it is followed (when Shortcuts) if there is
    // one. Nothing when neither decides the walk.
    std::optional<bool> Missing(const std::string& name, bool shortcuts) {
        if (Dangles())
            return Fail();
        if (shortcuts) {
            const Shortcut shortcut = FollowShortcut(name);
            if (shortcut != Shortcut::None)
                return shortcut == Shortcut::Followed || Fail();
        }
        return std::nullopt;
    }

    // A missing name of a link's target, where dangling links are refused
    // (errno is set to ELOOP then).
    bool Dangles() {
        if (!how_.refuseDangling || todo_.size() < linkTail_)
            return false;
        errno = ELOOP;
        return true;
    }

    enum class Shortcut { None, Followed, Refused };

    // The shortcut file beside a missing name: its target, when it lies
    // inside the roots, is where the walk goes on.
    Shortcut FollowShortcut(const std::string& name) {
        if (linkFree_)
            return Shortcut::None;
        const std::string file = name + ".lnk";
        NoteLook(Join(where_, file));
        const std::optional<std::string> stored = ReadShortcutAt(at_.Get(), file);
        const std::string target = stored ? LocalShortcutTarget(*stored) : std::string();
        if (target.empty())
            return Shortcut::None;
        if (++hops_ > kMostLinks) {
            errno = ELOOP;
            return Shortcut::Refused;
        }
        return StartAt(target) ? Shortcut::Followed : Shortcut::Refused;
    }

    bool Arrive(const std::string& name, TreePlace& place) {
        place.folder = std::move(at_);
        place.name = name;
        place.path = std::move(where_);
        if (name != ".")
            Descend(place.path, name);
        place.beyond.clear();
        Stepped(place.path);
        outcome_ = true;
        return false;
    }

    // A partial walk's end: Name is missing (or no folder) in the folder
    // reached, and the names after it lie beyond.
    bool Stop(const std::string& name, TreePlace& place) {
        Arrive(name, place);
        place.beyond.assign(todo_.begin(), todo_.end());
        return false;
    }

    bool Fail() {
        outcome_ = false;
        return false;
    }

    static void Stepped(const std::string& reached) {
        if (auto* hook = stepHook.load())
            (*hook)(reached);
    }

    const std::vector<TreeAccess::Root>& roots_;
    NameWalk how_;
    bool linkFree_;
    bool make_;  // missing folders on the way are made, the last name too
    bool outcome_ = false;
    int hops_ = 0;
    // Names still to go beyond the targets of the links followed: fewer
    // are left while the walk goes through a link's target.
    std::size_t linkTail_ = SIZE_MAX;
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

std::string TreePlace::FullPath() const {
    std::string full = path;
    for (const std::string& below : beyond)
        full = Join(full, below);
    return full;
}

bool TreePlace::Look(struct stat& st) const { return LookIn(folder.Get(), name, st); }

UniqueFd TreePlace::Open(int flags, mode_t mode) const {
    return UniqueFd(::openat(folder.Get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

PlainFile TreePlace::OpenPlain(int flags, mode_t mode) const {
    return OpenPlainFile(folder.Get(), name.c_str(), flags | O_NOFOLLOW, mode);
}

bool TreePlace::Remove() const { return name != "." && RemoveIn(folder.Get(), name, false); }

bool TreePlace::RemoveFolder() const { return name != "." && RemoveIn(folder.Get(), name, true); }

bool TreePlace::MakeFolder(mode_t mode) const { return ::mkdirat(folder.Get(), name.c_str(), mode) == 0; }

bool TreePlace::SetTimes(const struct timespec times[2]) const {
    return ::utimensat(folder.Get(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

TreePlace TreePlace::Copy() const {
    TreePlace copy;
    copy.folder = Duplicate(folder.Get());
    copy.name = name;
    copy.path = path;
    copy.beyond = beyond;
    return copy;
}

// ---------------------------------------------------------------------------
// The tree
// ---------------------------------------------------------------------------

namespace {

std::vector<TreeRoot> TaggedByPlace(const std::vector<std::string>& roots) {
    std::vector<TreeRoot> tagged;
    for (std::size_t i = 0; i < roots.size(); ++i)
        tagged.push_back({roots[i], static_cast<int>(i)});
    return tagged;
}

}  // namespace

TreeAccess::TreeAccess(const std::vector<std::string>& roots) : TreeAccess(TaggedByPlace(roots)) {}

TreeAccess::TreeAccess(const std::vector<TreeRoot>& roots) {
    auto opened = std::make_shared<std::vector<Root>>();
    auto refused = std::make_shared<std::vector<RefusedRoot>>();
    for (const TreeRoot& given : roots) {
        if (given.path.empty() || given.path[0] != '/')
            continue;
        Root root;
        root.given = JoinNames(Names(given.path));
        root.tag = given.tag;
        // A link on the way is followed only where the administrator alone
        // could have put it (see "datamodel/adminpath.h").
        AdminPlace place;
        std::string refusal;
        // (A file root is reached through its folder, which a second walk opens.)
        const bool there = OpenAdminPath(root.given, place, refusal, AdminWalk{.entryOnly = true}) &&
                           (S_ISDIR(place.look.st_mode) || OpenAdminPath(root.given, place, refusal));
        if (!there) {
            if (!refusal.empty())
                refused->push_back({given.tag, root.given, refusal});
            continue;
        }
        root.real = RealPathOfHandle(place.entry.Get());
        if (root.real.empty())
            continue;
        if (S_ISDIR(place.look.st_mode)) {
            root.handle = std::move(place.entry);
        } else {
            // A single file: reached through the folder that holds it.
            root.file = root.real.substr(root.real.rfind('/') + 1);
            root.handle = std::move(place.folder);
        }
        opened->push_back(std::move(root));
    }
    roots_ = std::move(opened);
    if (!refused->empty())
        refused_ = std::move(refused);
    IndexRoots();
}

const std::vector<RefusedRoot>& TreeAccess::Refused() const {
    static const std::vector<RefusedRoot> none;
    return refused_ ? *refused_ : none;
}

void TreeAccess::IndexRoots() {
    auto index = std::make_shared<std::unordered_map<std::string_view, std::vector<int>>>();
    auto lengths = std::make_shared<std::vector<std::size_t>>();
    for (const Root& root : *roots_) {
        (*index)[root.real].push_back(root.tag);
        lengths->push_back(root.real.size());
    }
    std::sort(lengths->begin(), lengths->end(), std::greater<>());
    lengths->erase(std::unique(lengths->begin(), lengths->end()), lengths->end());
    byReal_ = std::move(index);
    realLengths_ = std::move(lengths);
}

namespace {

// Whether a root opened earlier still is what its path names now. Only the
// identity counts: the kept handle was judged when it was opened, and a
// path that leads to the very same folder or file leads nowhere new,
// whatever it passes now; a path that leads elsewhere is opened and judged
// anew.
bool StillTheSame(const std::string& given, const UniqueFd& handle, const std::string& file) {
    struct stat now {};
    struct stat opened {};
    if (::stat(given.c_str(), &now) != 0)
        return false;
    if (file.empty() ? ::fstat(handle.Get(), &opened) != 0 : !LookIn(handle.Get(), file, opened))
        return false;
    return now.st_dev == opened.st_dev && now.st_ino == opened.st_ino;
}

}  // namespace

TreeAccess TreeAccess::Shared(const std::vector<TreeRoot>& roots) {
    static std::mutex guard;
    static std::map<std::string, std::weak_ptr<const std::vector<Root>>> open;
    std::string key;
    for (const TreeRoot& root : roots)
        key.append(std::to_string(root.tag)).append(1, '\0').append(root.path).append(1, '\0');
    const std::lock_guard<std::mutex> lock(guard);
    if (const auto found = open.find(key); found != open.end())
        if (std::shared_ptr<const std::vector<Root>> kept = found->second.lock()) {
            bool same = kept->size() == roots.size();  // a root missing then may be there now
            for (const Root& root : *kept)
                same = same && StillTheSame(root.given, root.handle, root.file);
            if (same) {
                TreeAccess shared;
                shared.roots_ = std::move(kept);
                shared.IndexRoots();
                return shared;
            }
        }
    std::erase_if(open, [](const auto& entry) { return entry.second.expired(); });
    TreeAccess fresh(roots);
    open[key] = fresh.roots_;
    return fresh;
}

TreeAccess TreeAccess::WithoutLinks(std::unordered_map<std::string, std::string> judged) const {
    TreeAccess tree = *this;
    tree.linkFree_ = true;
    tree.judged_ = judged.empty() ? nullptr
                                  : std::make_shared<const std::unordered_map<std::string, std::string>>(std::move(judged));
    return tree;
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

std::vector<int> TreeAccess::RootsHolding(std::string_view realPath) const {
    if (!byReal_ || realPath.empty() || realPath[0] != '/')
        return {};
    // The folders the path lies in that are as long as a root's real path,
    // longest first: the first that is one is the deepest root that holds
    // it. (Only those are looked up: a path thousands of folders deep is
    // not cut at each of them.)
    for (const std::size_t length : *realLengths_) {
        if (length > realPath.size())
            continue;
        const bool folderEnd = length == realPath.size() || realPath[length] == '/' || length == 1;
        if (!folderEnd)
            continue;
        if (const auto found = byReal_->find(realPath.substr(0, length)); found != byReal_->end())
            return found->second;
    }
    return {};
}

bool TreeAccess::StatRoot(int tag, struct stat& st) const {
    if (roots_)
        for (const Root& root : *roots_)
            if (root.tag == tag)
                return root.file.empty() ? ::fstat(root.handle.Get(), &st) == 0
                                         : LookIn(root.handle.Get(), root.file, st);
    return false;
}

bool TreeAccess::Reach(const std::string& path, LinkWalk links, TreePlace& place) const {
    return Reach(path, NameWalk{links}, place);
}

bool TreeAccess::Reach(const std::string& path, const NameWalk& how, TreePlace& place) const {
    if (!roots_ || path.empty() || path[0] != '/') {
        errno = EACCES;
        return false;
    }
    TreeWalk walk(*roots_, how, linkFree_);
    return walk.StartAt(JudgedPath(path, how.links == LinkWalk::Follow)) && walk.Run(place);
}

std::string TreeAccess::JudgedPath(const std::string& path, bool followLast) const {
    if (!judged_)
        return path;
    const std::vector<std::string> names = Names(path);
    // The deepest judged link on the way wins: what lies below it is
    // reached from the place it led to.
    std::vector<std::string> prefixes(names.size() + 1);
    for (std::size_t n = 1; n <= names.size(); ++n)
        prefixes[n] = prefixes[n - 1] + "/" + names[n - 1];
    for (std::size_t n = (followLast || names.empty()) ? names.size() : names.size() - 1; n > 0; --n) {
        const auto found = judged_->find(prefixes[n]);
        if (found == judged_->end())
            continue;
        std::string led = found->second;
        for (std::size_t i = n; i < names.size(); ++i)
            led = Join(led, names[i]);
        return led;
    }
    return path;
}

bool TreeAccess::ReachBelow(int tag, const std::vector<std::string>& names, const NameWalk& how,
                            TreePlace& place) const {
    if (roots_)
        for (const Root& root : *roots_)
            if (root.tag == tag) {
                TreeWalk walk(*roots_, how, linkFree_);
                return walk.StartAtRoot(root, names) && walk.Run(place);
            }
    errno = EACCES;
    return false;
}

bool TreeAccess::FollowLink(TreePlace& place) const { return FollowLink(place, NameWalk{LinkWalk::Follow}); }

bool TreeAccess::FollowLink(TreePlace& place, const NameWalk& how) const {
    if (!roots_) {
        errno = EACCES;
        return false;
    }
    if (place.name == ".")
        return true;
    struct stat st {};
    if (!place.Look(st))
        return errno == ENOENT;
    if (!S_ISLNK(st.st_mode))
        return true;
    NameWalk following = how;
    following.links = LinkWalk::Follow;
    if (judged_)
        if (const auto found = judged_->find(place.path); found != judged_->end()) {
            // A link judged: where it led then, whatever it holds now.
            TreePlace judged;
            if (!Reach(found->second, following, judged))
                return false;
            place = std::move(judged);
            return true;
        }
    TreeWalk walk(*roots_, following, linkFree_);
    TreePlace followed;
    if (!walk.StartIn(place.folder.Get(), place.FolderPath(), {}) || !walk.FollowLinkAt(place.name) ||
        !walk.Run(followed))
        return false;
    place = std::move(followed);
    return true;
}

bool TreeAccess::ReachIn(int folder, const std::string& folderPath, const std::string& name, LinkWalk links,
                         TreePlace& place) const {
    return ReachIn(folder, folderPath, name, NameWalk{links}, place);
}

bool TreeAccess::ReachIn(int folder, const std::string& folderPath, const std::string& name, const NameWalk& how,
                         TreePlace& place) const {
    if (!roots_ || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        errno = EACCES;
        return false;
    }
    TreeWalk walk(*roots_, how, linkFree_);
    return walk.StartIn(folder, folderPath, {name}) && walk.Run(place);
}

bool TreeAccess::ReachFrom(int folder, const std::string& folderPath, const std::vector<std::string>& names,
                           const NameWalk& how, TreePlace& place) const {
    const bool plain = std::all_of(names.begin(), names.end(), [](const std::string& name) {
        return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
    });
    if (!roots_ || !plain) {
        errno = EACCES;
        return false;
    }
    TreeWalk walk(*roots_, how, linkFree_);
    return walk.StartIn(folder, folderPath, std::deque<std::string>(names.begin(), names.end())) && walk.Run(place);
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

bool TreeAccess::LeadsInside(const std::string& path) const {
    TreePlace place;
    if (!Reach(path, LinkWalk::KeepLast, place))
        return false;
    struct stat st {};
    return place.name == "." ? place.Look(st) : LeadsInsideIn(place.folder.Get(), place.FolderPath(), place.name);
}

bool TreeAccess::LeadsInsideIn(int folder, const std::string& folderPath, const std::string& name) const {
    struct stat st {};
    if (!roots_ || !LookIn(folder, name, st))
        return false;
    if (!S_ISLNK(st.st_mode))
        return true;
    // Only looked at: the link is followed as any walk would follow it.
    TreeWalk walk(*roots_, NameWalk{LinkWalk::Follow}, false);
    TreePlace followed;
    return walk.StartIn(folder, folderPath, {}) && walk.FollowLinkAt(name) && walk.Run(followed) &&
           followed.Look(st);
}

UniqueFd TreeAccess::OpenFolder(const std::string& path, LinkWalk links) const {
    return Open(path, O_RDONLY | O_DIRECTORY, links);
}

bool TreeAccess::MakeFolder(const std::string& path, mode_t mode, LinkWalk links) const {
    TreePlace place;
    return Reach(path, LastNameKept(links), place) && place.MakeFolder(mode);
}

bool TreeAccess::MakeFolders(const std::string& path) const {
    if (!roots_ || path.empty() || path[0] != '/') {
        errno = EACCES;
        return false;
    }
    // One walk that makes each missing folder in the one above it.
    TreeWalk walk(*roots_, NameWalk{LinkWalk::Follow}, linkFree_, true);
    TreePlace place;
    return walk.StartAt(JudgedPath(path, true)) && walk.Run(place);
}

bool TreeAccess::MakeFoldersBeyond(const TreePlace& place) const {
    if (!roots_ || !place.Valid() || place.name == ".") {
        errno = EACCES;
        return false;
    }
    std::deque<std::string> names{place.name};
    names.insert(names.end(), place.beyond.begin(), place.beyond.end());
    TreeWalk walk(*roots_, NameWalk{LinkWalk::Follow}, linkFree_, true);
    TreePlace made;
    return walk.StartIn(place.folder.Get(), place.FolderPath(), std::move(names)) && walk.Run(made);
}

bool TreeAccess::Remove(const std::string& path, LinkWalk links) const {
    TreePlace place;
    return Reach(path, LastNameKept(links), place) && place.Remove();
}

bool TreeAccess::RemoveFolder(const std::string& path, LinkWalk links) const {
    TreePlace place;
    return Reach(path, LastNameKept(links), place) && place.RemoveFolder();
}

int TreeAccess::Rename(const std::string& from, const std::string& to, bool replace, LinkWalk fromLinks,
                       LinkWalk toLinks) const {
    TreePlace source;
    TreePlace target;
    if (!Reach(from, LastNameKept(fromLinks), source) || !Reach(to, LastNameKept(toLinks), target))
        return errno;
    if (source.name == "." || target.name == ".")
        return EBUSY;  // a root is no name in a folder
    return RenameEntry(source.folder.Get(), source.name, target.folder.Get(), target.name, replace);
}

bool TreeAccess::SetTimes(const std::string& path, const struct timespec times[2]) const {
    TreePlace place;
    return Reach(path, LinkWalk::Follow, place) && place.SetTimes(times);
}

std::string TreeAccess::RealPath(const std::string& path, LinkWalk links) const {
    TreePlace place;
    return Reach(path, links, place) ? place.path : std::string();
}

void TreeAccess::SetStepHook(std::function<void(const std::string& reached)> hook) {
    delete stepHook.exchange(hook ? new std::function<void(const std::string&)>(std::move(hook)) : nullptr);
}

void TreeAccess::NoteStep(const std::string& reached) {
    if (auto* hook = stepHook.load())
        (*hook)(reached);
}

// ---------------------------------------------------------------------------
// Entries of an open folder
// ---------------------------------------------------------------------------

int RenameEntry(int from, const std::string& name, int to, const std::string& target, bool replace) {
    if (replace)
        return ::renameat(from, name.c_str(), to, target.c_str()) == 0 ? 0 : errno;
    if (::renameat2(from, name.c_str(), to, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // A file system without the no-replace rename: a hard link refuses an
    // existing name just the same (folders cannot be linked).
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::linkat(from, name.c_str(), to, target.c_str(), 0) != 0)
        return errno;
    return ::unlinkat(from, name.c_str(), 0) == 0 ? 0 : errno;
}

UniqueFd OpenFolderBeneath(int folder, std::string_view relative) {
    UniqueFd at = Duplicate(folder);
    while (at.Valid() && !relative.empty()) {
        // A piece of at most PATH_MAX bytes, cut between names.
        std::size_t cut = relative.size();
        if (cut >= PATH_MAX) {
            cut = relative.rfind('/', PATH_MAX - 1);
            if (cut == std::string_view::npos || cut == 0) {
                errno = ENAMETOOLONG;
                return UniqueFd();
            }
        }
        at = OpenFoldersAtOnce(at.Get(), std::string(relative.substr(0, cut)));
        relative = cut == relative.size() ? std::string_view() : relative.substr(cut + 1);
    }
    return at;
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

bool LookIn(int folder, const std::string& name, struct stat& st) {
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

UniqueFd OpenFolderIn(int folder, const std::string& name) {
    return UniqueFd(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool RemoveIn(int folder, const std::string& name, bool isFolder) {
    return ::unlinkat(folder, name.c_str(), isFolder ? AT_REMOVEDIR : 0) == 0;
}

bool MakeFolderIn(int folder, const std::string& name, mode_t mode, UniqueFd& made) {
    if (::mkdirat(folder, name.c_str(), mode) != 0 && errno != EEXIST)
        return false;
    made = OpenFolderIn(folder, name);
    return made.Valid();
}

UniqueFd CreateFileIn(int folder, const std::string& name, mode_t mode) {
    return UniqueFd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

}  // namespace parvex
