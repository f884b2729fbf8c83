/*
 * Opens an absolute path for administrator use without letting links lead it astray. A normal path
 * is first opened in one openat2 call that refuses any link. When that call is unavailable or
 * meets a link, the path is walked name by name from "/" with O_PATH descriptors. The walk keeps a
 * stack of Steps that records whether every folder so far is closed. It follows a link only when
 * the server owns the link and the way to it is closed. It then fills AdminPlace with descriptors
 * of the entry and its folder, plus their stat data. The atOnce flag is shared by the whole
 * process and stays off once the kernel refuses openat2.
 */
#include "datamodel/adminpath.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace parvex {

namespace {

// Links followed in one walk at most, as the kernel allows.
constexpr int kMostLinks = 40;

// The kernel opens a path without links in one call (openat2); off where it
// cannot.
std::atomic<bool> atOnce{true};

// The names of a path between '/', without the empty ones and ".".
std::deque<std::string> NamesOf(const std::string& path) {
    std::deque<std::string> names;
    std::size_t at = 0;
    while (at < path.size()) {
        // When no further '/' exists, find returns npos, so min takes the rest of the path as the
        // last name. ".." is kept, because the walk handles it itself.
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at && path.compare(at, end - at, ".") != 0) names.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

std::string Join(const std::string& folder, const std::string& name) {
    // Joining avoids a doubled slash at the root: ("/", "etc") gives "/etc", and ("/etc", "x")
    // gives "/etc/x".
    return (folder == "/" ? std::string() : folder) + "/" + name;
}

std::string FolderOf(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    // "/etc" gives "/" (cut at 0), "/etc/x" gives "/etc", and a text without any '/' also gives
    // "/".
    return cut == 0 || cut == std::string::npos ? std::string("/") : path.substr(0, cut);
}

std::string OwnerText(uid_t uid) {
    passwd entry {};
    passwd* found = nullptr;
    char buffer[1024];
    // If no entry exists, or the fixed buffer is too small for it, only the number is shown.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

std::string ModeText(mode_t mode) {
    char text[8];
    // Only the permission, setuid, setgid and sticky bits are kept; a folder of mode 040755 shows
    // as "0755".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Whether the absolute path names each name once: no empty name, no "." or
// "..", no '/' at its end (but "/" itself).
bool Normal(const std::string& path) {
    if (path == "/") return true;
    if (path.back() == '/') return false;
    // The scan starts after the leading '/', so that slash is not read as an empty name. "/a//b"
    // and "/a/../b" fail, and the caller must pass a non-empty path.
    for (std::size_t at = 1; at <= path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view name(path.data() + at, end - at);
        if (name.empty() || name == "." || name == "..") return false;
        at = end + 1;
    }
    return true;
}

// Opens a path without links in one call (O_PATH, and Flags); false with
// errno set, ELOOP when a link is met.
UniqueFd OpenLinkFree(const std::string& path, int flags) {
    open_how how {};
    how.flags = O_PATH | O_CLOEXEC | static_cast<unsigned>(flags);
    // RESOLVE_NO_SYMLINKS refuses a link anywhere on the path, the last name included.
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
    // These errors mean the kernel lacks or refuses the call. The one-call route is switched off
    // for every later call, and ELOOP sends this caller to the name-by-name walk.
    if (!fd.Valid() && (errno == ENOSYS || errno == EPERM || errno == E2BIG)) {
        atOnce = false;
        errno = ELOOP;  // walked name by name instead
    }
    return fd;
}

// The path without links, opened by the kernel: the entry alone (with
// EntryOnly), or its folder and in it the entry, never followed. False with
// errno set; ELOOP when a link is met.
bool OpenAtOnce(const std::string& path, bool entryOnly, AdminPlace& place) {
    if (entryOnly) {
        place.entry = OpenLinkFree(path, 0);
        if (!place.entry.Valid() || ::fstat(place.entry.Get(), &place.look) != 0) return false;
        place.path = path;
        return true;
    }
    // The folder is opened link-free, then the last name is opened with O_NOFOLLOW, so a final
    // link is opened as itself and caught by S_ISLNK. For "/", the name is empty and the entry
    // duplicates the folder.
    place.folder = OpenLinkFree(FolderOf(path), O_DIRECTORY);
    if (!place.folder.Valid()) return false;
    const std::string name = path.substr(path.rfind('/') + 1);
    place.entry.Reset(name.empty() ? ::fcntl(place.folder.Get(), F_DUPFD_CLOEXEC, 0)
                                   : ::openat(place.folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!place.entry.Valid() || ::fstat(place.entry.Get(), &place.look) != 0) return false;
    if (S_ISLNK(place.look.st_mode)) {
        errno = ELOOP;
        return false;
    }
    place.path = path;
    return true;
}

// One folder the walk stands in.
struct Step {
    // An O_PATH descriptor that serves as the base for opening the next name.
    UniqueFd fd;
    std::string path;
    struct stat look {};
    // This folder and every one above it are closed; when not, Open names
    // the first that is not, with its owner and mode.
    bool closed = true;
    std::string open;
};

std::string ReadLinkOf(int fd) {
    std::string target(PATH_MAX, '\0');
    // The empty name with an O_PATH descriptor reads the link itself. A result that fills the
    // buffer may be cut off, so it counts as too long, and an empty target counts as missing.
    const ssize_t length = ::readlinkat(fd, "", target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        if (length >= 0) errno = length == 0 ? ENOENT : ENAMETOOLONG;
        return {};
    }
    target.resize(static_cast<std::size_t>(length));
    return target;
}

std::string LinkRefusal(const std::string& link, const struct stat& look, const Step& at) {
    std::string text = "the link \"" + link + "\" belongs to " + OwnerText(look.st_uid);
    // A link the server does not own is refused for its owner alone; otherwise the refusal names
    // the first open folder on the way.
    if (!ServerOwns(look)) return text;
    return text + ", but " + at.open + " on the way to it can be changed by others";
}

}  // namespace

bool ServerOwns(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// A writable folder counts as closed only with StickyCounts and the sticky bit set, for example a
// root-owned folder of mode 1777.
bool FolderClosed(const struct stat& st, bool stickyCounts) {
    if (!S_ISDIR(st.st_mode) || !ServerOwns(st)) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return stickyCounts && (st.st_mode & S_ISVTX) != 0;
}

bool OpenAdminPath(const std::string& path, AdminPlace& place, std::string& refusal, const AdminWalk& how) {
    refusal.clear();
    place = AdminPlace{};
    // An empty or relative path is refused with ENOENT.
    if (path.empty() || path[0] != '/') {
        errno = ENOENT;
        return false;
    }
    // The one-call route is taken only when judgeWay is not asked for, because that route leaves
    // wayClosed unset.
    if (!how.judgeWay && atOnce && Normal(path)) {
        if (OpenAtOnce(path, how.entryOnly, place)) return true;
        // ELOOP and a missing name with makeFolders go on to the walk, which can follow owned
        // links and create folders; any other error is final. The partly filled place is reset
        // before the walk.
        if (errno != ELOOP && !(errno == ENOENT && how.makeFolders)) return false;
        place = AdminPlace{};
    }

    std::vector<Step> way;
    const auto enter = [&way](UniqueFd fd, std::string at, const struct stat& look) {
        Step step;
        step.fd = std::move(fd);
        step.path = std::move(at);
        step.look = look;
        // Once a folder on the way is open, every deeper step carries the first open folder's
        // text. For example, if "/srv" is writable by its group, each step below it names "/srv".
        const bool closed = FolderClosed(look);
        if (!way.empty() && !way.back().closed) {
            step.closed = false;
            step.open = way.back().open;
        } else if (!closed) {
            step.closed = false;
            step.open = "\"" + step.path + "\" (owner " + OwnerText(look.st_uid) + ", mode " + ModeText(look.st_mode) + ")";
        }
        way.push_back(std::move(step));
    };
    {
        // The walk starts at the real root, whatever the current folder is.
        UniqueFd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat look {};
        if (!top.Valid() || ::fstat(top.Get(), &look) != 0) return false;
        enter(std::move(top), "/", look);
    }

    std::deque<std::string> names = NamesOf(path);
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        if (name == "..") {
            // A climb pops the stack instead of asking the kernel, so it returns through folders
            // that were already judged; at the root it stays put.
            if (way.size() > 1) way.pop_back();
            continue;
        }
        const Step& at = way.back();
        UniqueFd fd(::openat(at.fd.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.Valid() && errno == ENOENT && how.makeFolders) {
            // Each missing name, the last one included, becomes a folder. EEXIST is tolerated in
            // case the folder appeared meanwhile.
            if (::mkdirat(at.fd.Get(), name.c_str(), 0777) != 0 && errno != EEXIST) return false;
            fd.Reset(::openat(at.fd.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        struct stat look {};
        if (!fd.Valid() || ::fstat(fd.Get(), &look) != 0) return false;
        const std::string here = Join(at.path, name);
        if (S_ISLNK(look.st_mode)) {
            // A link that the server does not own, or that sits in a folder with an open way above
            // it, is refused with EACCES.
            if (!ServerOwns(look) || !at.closed) {
                refusal = LinkRefusal(here, look, at);
                errno = EACCES;
                return false;
            }
            // Links are counted over the whole walk, so the 41st link fails with ELOOP.
            if (++links > kMostLinks) {
                errno = ELOOP;
                return false;
            }
            const std::string target = ReadLinkOf(fd.Get());
            if (target.empty()) return false;
            // An absolute target restarts from the root step, while a relative one continues in
            // the link's folder. The target's names go before the remaining ones: a link to "b/c"
            // with "d" left gives b, c, d.
            if (target[0] == '/') way.resize(1);
            const std::deque<std::string> more = NamesOf(target);
            names.insert(names.begin(), more.begin(), more.end());
            continue;
        }
        if (names.empty()) {
            // The last name is returned whatever its type. The folder is duplicated so that place
            // owns descriptors that outlive the way, and wayClosed judges the folder that holds
            // the entry.
            place.entry = std::move(fd);
            place.folder = UniqueFd(::fcntl(at.fd.Get(), F_DUPFD_CLOEXEC, 0));
            place.path = here;
            place.look = look;
            place.folderLook = at.look;
            place.wayClosed = at.closed;
            return place.folder.Valid();
        }
        // A name in the middle of the path that is not a folder stops the walk with ENOTDIR.
        if (!S_ISDIR(look.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        enter(std::move(fd), here, look);
    }
    // The walk ended in a folder it stands in ("/", or a climb back up).
    const Step& entry = way.back();
    // For "/" or a path that climbs back to the root, only the root step is left, so it serves as
    // both entry and folder.
    const Step& folder = way.size() > 1 ? way[way.size() - 2] : entry;
    place.entry = UniqueFd(::fcntl(entry.fd.Get(), F_DUPFD_CLOEXEC, 0));
    place.folder = UniqueFd(::fcntl(folder.fd.Get(), F_DUPFD_CLOEXEC, 0));
    place.path = entry.path;
    place.look = entry.look;
    place.folderLook = folder.look;
    place.wayClosed = folder.closed;
    return place.entry.Valid() && place.folder.Valid();
}

}  // namespace parvex
