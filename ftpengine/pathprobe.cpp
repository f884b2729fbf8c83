#include "ftpengine/pathprobe.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace parvex {

namespace {

thread_local uint64_t partsLookedUp = 0;

void Count(std::string_view path) {
    partsLookedUp += 1 + static_cast<uint64_t>(std::count(path.begin(), path.end(), '/'));
}

}  // namespace

uint64_t PathPartsLookedUp() { return partsLookedUp; }

FolderHandle::~FolderHandle() {
    if (fd_ >= 0)
        ::close(fd_);
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.Release();
    }
    return *this;
}

bool StatPath(const std::string& path, struct stat& st, bool follow) {
    Count(path);
    return (follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0;
}

bool StatAt(int folder, const std::string& name, struct stat& st, bool follow) {
    Count(name);
    return ::fstatat(folder, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

FolderHandle OpenPath(const std::string& path) {
    Count(path);
    return FolderHandle(::open(path.empty() ? "/" : path.c_str(), O_PATH | O_CLOEXEC));
}

FolderHandle OpenAt(int folder, const std::string& name) {
    Count(name);
    return FolderHandle(::openat(folder, name.c_str(), O_PATH | O_CLOEXEC));
}

namespace {

FolderHandle OpenFolderAt(int folder, const std::string& name) {
    Count(name);
    return FolderHandle(::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

bool MakeFolders(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return false;
    }
    FolderHandle at = OpenPath("/");
    std::size_t start = 1;
    while (at.Valid() && start < path.size()) {
        std::size_t stop = path.find('/', start);
        if (stop == std::string::npos)
            stop = path.size();
        const std::string part = path.substr(start, stop - start);
        start = stop + 1;
        if (part.empty() || part == ".")
            continue;
        FolderHandle next = OpenFolderAt(at.Get(), part);
        if (!next.Valid()) {
            if (errno != ENOENT)
                return false;
            Count(part);
            if (::mkdirat(at.Get(), part.c_str(), 0777) != 0 && errno != EEXIST)
                return false;
            next = OpenFolderAt(at.Get(), part);
        }
        at = std::move(next);
    }
    return at.Valid();
}

std::string RealPathOfHandle(int fd) {
    char link[48];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    if (n <= 0 || buf[0] != '/')
        return {};
    const std::string_view real(buf, static_cast<std::size_t>(n));
    // A file removed meanwhile shows with a mark: it has no path any more.
    if (real.ends_with(" (deleted)"))
        return {};
    return std::string(real);
}

}  // namespace parvex
