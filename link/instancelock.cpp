/*
 * Holds an exclusive, non-blocking flock by keeping the descriptor open until destruction, because
 * closing it drops the lock. When another process holds the lock, Holder gets the id that the file
 * holds.
 */
#include "link/instancelock.h"

#include "datamodel/helpers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace parvex {

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool InstanceLock::Acquire(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw Exception("Unable to open the lock file " + path);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char text[32] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        // A failed or empty read (n of 0 or -1) gives an empty Holder instead of a string of
        // negative length.
        holder_ = Trim(std::string(text, n > 0 ? size_t(n) : 0));
        ::close(fd);
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
        // The lock holds all the same; the id is only for people.
    }
    fd_ = fd;
    return true;
}

}  // namespace parvex
