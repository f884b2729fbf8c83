/*
 * Shared file tools for the SITE commands. They split paths and match wildcards on strings,
 * compare paths by their real location, and open, copy and remove entries through a TreeAccess
 * place or an open folder handle. Sources are looked at before they are opened and are opened with
 * O_NOFOLLOW, so a link or a non-regular file comes back as a SourceProblem instead of being read.
 * Writes go through PendingFile: Create makes a randomly named temporary file in the target
 * folder, WriteAll fills it, and Commit closes it and renames it to the final name, while Discard,
 * also run by the destructor, removes it. CopyFileSafely and CopyFileBetween join these steps for
 * callers with a path or with two open folders.
 */
#include "server/site/filecore.h"

#include "datamodel/plainfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>

namespace parvex {

std::string FolderPart(std::string_view path) {
    // Examples: "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".".
    const std::size_t cut = path.rfind('/');
    if (cut == std::string_view::npos) return ".";
    if (cut == 0) return "/";
    return std::string(path.substr(0, cut));
}

std::string NamePart(std::string_view path) {
    const std::size_t cut = path.rfind('/');
    // Examples: "a/b/c" gives "c", and "c" gives "c".
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    // A slash is added only when it is missing, so "a/" and "a" both join to "a/name", and an
    // empty folder gives "/name".
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

bool NameHasWildcards(std::string_view path) {
    return NamePart(path).find_first_of("*?") != std::string::npos;
}

bool MatchesFileMask(std::string_view name, std::string_view mask) {
    // "*.*" is taken as "*", so it also matches names with no dot.
    if (mask == "*.*") mask = "*";
    // Greedy match with one back-track point: the last star seen.
    std::size_t n = 0, m = 0;
    std::size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        // '?' matches any one character; there is no escape, so '?' and '*' in a mask are always
        // wildcards.
        if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (starMask != std::string_view::npos) {
            // Back-track: the last star takes one more character of the name, and matching resumes
            // just after the star. Example: "ab*cd" against "abxcd": the star first takes nothing,
            // then 'c' fails against 'x', so the star takes 'x' and "cd" then matches.
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

// Makes a path fit for comparison: absolute, with links resolved for the part that exists, and
// with no trailing slash except for "/". Each step falls back to the plain or lexically normal
// path on error, so it never fails. A relative path is taken against the process's working
// directory.
std::string RealPathForCompare(std::string_view path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(path), error);
    if (error) absolute = fs::path(path);
    fs::path real = fs::weakly_canonical(absolute, error);
    if (error) real = absolute.lexically_normal();
    std::string text = real.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool IsSameOrInside(std::string_view inner, std::string_view outer) {
    const std::string in = RealPathForCompare(inner);
    const std::string out = RealPathForCompare(outer);
    // Every path is inside "/". Otherwise the outer path must be a prefix that ends at a slash, so
    // "/a/bc" is not inside "/a/b".
    if (in == out || out == "/") return true;
    return in.size() > out.size() && in.compare(0, out.size(), out) == 0 && in[out.size()] == '/';
}

std::vector<FolderEntry> ReadFolder(const TreeAccess& tree, const std::string& folder, LinkWalk links,
                                    std::string* real) {
    std::vector<FolderEntry> entries;
    std::string reached;
    const UniqueFd fd = OpenTreeFolder(tree, folder, links, reached);
    // An unreachable folder gives no entries and leaves Real untouched.
    if (!fd.Valid()) return entries;
    if (real) *real = reached;
    ReadFolderEntries(fd.Get(), entries);
    return entries;
}

UniqueFd OpenTreeFolder(const TreeAccess& tree, const std::string& folder, LinkWalk links, std::string& real) {
    TreePlace place;
    if (!tree.Reach(folder, links, place)) return UniqueFd();
    UniqueFd fd = place.Open(O_RDONLY | O_DIRECTORY);
    // Real is set only on success, to the place's path.
    if (fd.Valid()) real = place.path;
    return fd;
}

bool FolderHoldsAnything(int folder) {
    DIR* dir = OpenFolderStream(folder);
    if (!dir) return false;
    bool found = false;
    // Stops at the first entry other than "." and "..".
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (name != "." && name != "..") {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

namespace {

// Opens a plain file already looked at as Seen in its folder; the entry may
// have been swapped since the look.
UniqueFd OpenLookedAt(int folder, const std::string& name, const struct stat& seen, struct stat& info,
                      SourceProblem& problem) {
    // Decided from the earlier look, so a link, device or FIFO is never opened.
    if (S_ISLNK(seen.st_mode)) {
        problem = SourceProblem::Link;
        return UniqueFd();
    }
    if (!S_ISREG(seen.st_mode)) {
        problem = SourceProblem::NotRegular;
        return UniqueFd();
    }
    // O_NOFOLLOW and the plain-file check catch an entry swapped for a link or a non-regular file
    // between the look and the open. Info then comes from the opened file, not from the look.
    PlainFile file = OpenPlainFile(folder, name.c_str(), O_RDONLY | O_NOFOLLOW);
    if (!file.Valid()) {
        problem = file.error == ELOOP ? SourceProblem::Link
                  : file.notPlain     ? SourceProblem::NotRegular
                                      : SourceProblem::CannotOpen;
        return UniqueFd();
    }
    info = file.info;
    return std::move(file.fd);
}

}  // namespace

UniqueFd OpenCopySourceIn(int folder, const std::string& name, struct stat& info, SourceProblem& problem) {
    problem = SourceProblem::None;
    struct stat seen {};
    if (!LookIn(folder, name, seen)) {
        problem = SourceProblem::CannotOpen;
        return UniqueFd();
    }
    return OpenLookedAt(folder, name, seen, info, problem);
}

UniqueFd OpenCopySource(const TreeAccess& tree, const std::string& path, LinkWalk links, struct stat& info,
                        SourceProblem& problem) {
    problem = SourceProblem::None;
    TreePlace place;
    // The last name is reached as LastNameKept gives it, so the look below sees a link itself.
    if (!tree.Reach(path, LastNameKept(links), place)) {
        problem = SourceProblem::CannotOpen;
        return UniqueFd();
    }
    // Look before opening: opening a device or a FIFO can block or act.
    struct stat seen {};
    if (!place.Look(seen)) {
        problem = SourceProblem::CannotOpen;
        return UniqueFd();
    }
    if (S_ISLNK(seen.st_mode)) {
        // A link is followed only where the caller named it, and only inside the tree.
        if (links != LinkWalk::Follow) {
            problem = SourceProblem::Link;
            return UniqueFd();
        }
        // FollowLink moves the place to where the link points, and that is looked at again, so a
        // link to a folder or device is still refused below.
        if (!tree.FollowLink(place) || !place.Look(seen)) {
            problem = SourceProblem::CannotOpen;
            return UniqueFd();
        }
    }
    return OpenLookedAt(place.folder.Get(), place.name, seen, info, problem);
}

bool RemoveEntry(const TreeAccess& tree, const std::string& path, LinkWalk links, bool folders,
                 const std::atomic<bool>* stop, int64_t* removed) {
    TreePlace place;
    struct stat info {};
    // Reached and looked at as LastNameKept gives the last name, so an unfollowed link is removed
    // as an entry of its own.
    if (!tree.Reach(path, LastNameKept(links), place) || !place.Look(info))
        return false;
    if (!S_ISDIR(info.st_mode)) {
        if (!place.Remove()) return false;
        // Only regular files add to Removed, by their size.
        if (removed && S_ISREG(info.st_mode)) *removed += info.st_size;
        return true;
    }
    if (!folders) {
        // A folder without Folders set fails as EISDIR, with nothing removed.
        errno = EISDIR;
        return false;
    }
    const UniqueFd folder = place.Open(O_RDONLY | O_DIRECTORY);
    // The contents go first, through the folder's handle, then the emptied folder. A stop or error
    // in the contents leaves the folder in place.
    return folder.Valid() && RemoveFolderContents(folder.Get(), stop, removed) && place.RemoveFolder();
}

PendingFile::~PendingFile() { Discard(); }

bool PendingFile::Create(int folderFd, std::string finalName, mode_t mode) {
    // A PendingFile can be reused: any earlier temporary file is removed first.
    Discard();
    folderFd_ = folderFd;
    finalName_ = std::move(finalName);
    // One generator per thread, seeded once, so concurrent copies share no generator.
    thread_local std::mt19937_64 random{std::random_device{}()};
    // Up to 16 names are tried. Only EEXIST leads to another try; any other error returns at once
    // with errno set.
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[40];
        // The name is 26 characters and begins with a dot.
        std::snprintf(name, sizeof(name), ".pvx-%016llx.part", static_cast<unsigned long long>(random()));
        file_ = CreateFileIn(folderFd_, name, mode);
        if (file_.Valid()) {
            tempName_ = name;
            pending_ = true;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool PendingFile::Create(const TreeAccess& tree, const std::string& target, mode_t mode, LinkWalk links) {
    TreePlace place;
    if (!tree.Reach(target, LastNameKept(links), place)) return false;
    if (place.name == ".") {
        errno = EISDIR;
        return false;
    }
    // The reached folder handle is kept in the object, so folderFd_ stays open until commit or
    // discard.
    ownFolder_ = std::move(place.folder);
    return Create(ownFolder_.Get(), place.name, mode);
}

bool PendingFile::WriteAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(file_.Get(), data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write of 0 bytes would loop forever, so it is treated as a full disk.
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool PendingFile::Commit(bool replace) {
    if (!pending_) {
        errno = EBADF;
        return false;
    }
    // A delayed write error (a full disk on some file systems) shows at close.
    if (::close(file_.Release()) != 0) return false;
    // The rename stays within one folder. RenameEntry returns an errno value, which is copied to
    // errno, and callers read EEXIST as the final name being taken.
    const int result = RenameEntry(folderFd_, tempName_, folderFd_, finalName_, replace);
    errno = result;
    if (result != 0) return false;
    // Only now does the file stop being pending, so after a failed close or rename Discard still
    // removes the temporary file.
    pending_ = false;
    return true;
}

void PendingFile::Discard() {
    file_.Reset();
    if (pending_) {
        // errno is kept across the removal, so a caller reading it after a failure still sees the
        // cause.
        const int saved = errno;
        RemoveIn(folderFd_, tempName_, false);
        errno = saved;
        pending_ = false;
    }
}

namespace {

// Copies the open regular file In (as Info saw it) into Out and puts it in
// place; Source and Target name the two ends in the reasons.
bool CopyOpened(const UniqueFd& in, const struct stat& info, PendingFile& out, const std::string& sourceName,
                const std::string& targetName, bool replace, std::string& why, int64_t* bytes, int64_t limit,
                const std::atomic<bool>* stop) {
    // As large as the file (a small file is read in one go and a big one in
    // large pieces), no larger.
    const auto wanted = static_cast<std::size_t>(std::clamp<int64_t>(info.st_size + 1, 4096, 256 * 1024));
    // Examples: a 1000-byte file gets 4096 bytes, a 100000-byte file 100001, and a 10000000-byte
    // file 262144.
    std::vector<char> buffer(wanted);
    int64_t total = 0;
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            why = "the copy was stopped";
            errno = ECANCELED;
            return false;
        }
        const ssize_t got = ::read(in.Get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            why = "read error on " + sourceName + ": " + SystemErrorText(errno);
            return false;
        }
        if (got == 0) break;
        // The limit applies only when Bytes is given; it counts the bytes of earlier copies plus
        // this file's so far.
        if (bytes && limit >= 0 && *bytes + total + got > limit) {
            why = "write error on " + targetName + ": " + SystemErrorText(EDQUOT);
            return false;
        }
        if (!out.WriteAll(buffer.data(), static_cast<std::size_t>(got))) {
            why = "write error on " + targetName + ": " + SystemErrorText(errno);
            return false;
        }
        total += got;
    }
    // The copy takes the source's access and modification times while its descriptor is still
    // open, before Commit closes it. A failure here is ignored.
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(out.Fd(), times);
    if (!out.Commit(replace)) {
        why = errno == EEXIST ? targetName + " exists already"
                              : "cannot create " + targetName + ": " + SystemErrorText(errno);
        return false;
    }
    // Bytes grows only after a successful commit.
    if (bytes) *bytes += total;
    return true;
}

bool SourceOpened(SourceProblem problem, const std::string& sourceName, std::string& why) {
    switch (problem) {
    case SourceProblem::None: return true;
    case SourceProblem::Link: why = sourceName + " is a link"; return false;
    case SourceProblem::NotRegular: why = sourceName + " is not a regular file"; return false;
    case SourceProblem::CannotOpen: why = "cannot open " + sourceName + ": " + SystemErrorText(errno); return false;
    }
    return false;
}

// Keeps permission and sticky bits but drops set-user-ID and set-group-ID, so a copy never carries
// them.
mode_t CopyMode(const struct stat& info) { return info.st_mode & 07777 & ~(S_ISUID | S_ISGID); }

}  // namespace

bool CopyFileSafely(const TreeAccess& tree, const std::string& source, LinkWalk sourceLinks,
                    const std::string& target, LinkWalk targetLinks, bool replace, std::string& why,
                    int64_t* bytes, int64_t limit, const std::atomic<bool>* stop) {
    const std::string sourceName = NamePart(source);
    const std::string targetName = NamePart(target);
    struct stat info {};
    SourceProblem problem;
    const UniqueFd in = OpenCopySource(tree, source, sourceLinks, info, problem);
    if (!SourceOpened(problem, sourceName, why)) return false;
    PendingFile out;
    // The target is created before anything is read, with the source's mode less its set-ID bits.
    if (!out.Create(tree, target, CopyMode(info), targetLinks)) {
        why = "cannot create " + targetName + ": " + SystemErrorText(errno);
        return false;
    }
    return CopyOpened(in, info, out, sourceName, targetName, replace, why, bytes, limit, stop);
}

// Same as CopyFileSafely, but the source and target are names in two open folders, never paths.
bool CopyFileBetween(int sourceFolder, const std::string& sourceName, int targetFolder, const std::string& targetName,
                     bool replace, std::string& why, int64_t* bytes, int64_t limit, const std::atomic<bool>* stop) {
    struct stat info {};
    SourceProblem problem;
    const UniqueFd in = OpenCopySourceIn(sourceFolder, sourceName, info, problem);
    if (!SourceOpened(problem, sourceName, why)) return false;
    PendingFile out;
    if (!out.Create(targetFolder, targetName, CopyMode(info))) {
        why = "cannot create " + targetName + ": " + SystemErrorText(errno);
        return false;
    }
    return CopyOpened(in, info, out, sourceName, targetName, replace, why, bytes, limit, stop);
}

int64_t FreeBytesAt(const TreeAccess& tree, const std::string& path, int64_t* block) {
    TreePlace place;
    NameWalk how;
    how.partial = true;
    struct statvfs fs {};
    if (!tree.Reach(path, how, place) || ::fstatvfs(place.folder.Get(), &fs) != 0) return -1;
    if (block) *block = int64_t(fs.f_frsize);
    // f_bavail counts the blocks free to unprivileged users. The product is taken in 128 bits and
    // capped at INT64_MAX, so a huge file system cannot overflow. The result is -1 when the path
    // could not be reached or queried.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(fs.f_bavail) * fs.f_frsize;
    return bytes > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}

std::string NoRoomOnDisk(int64_t need, int64_t free) {
    return "The files would take " + std::to_string(need) + " bytes, more than the " + std::to_string(free) +
           " free on the disk.";
}

std::string SystemErrorText(int error) {
    char buffer[256];
    // This is the GNU strerror_r, which returns a pointer into buffer or to a static string; the
    // text is copied into the string before buffer goes out of scope.
    return ::strerror_r(error, buffer, sizeof(buffer));
}

}  // namespace parvex
