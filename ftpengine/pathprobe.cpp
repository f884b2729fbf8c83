/*
 * Counts, per thread, the path names the walks hand to the kernel: NoteLook bumps a thread-local
 * total and passes the whole path to the innermost living PathLookCounter. Counters form a stack
 * through outer_, so they must be destroyed on their own thread in reverse order of creation.
 * PathParts splits a path into walk steps, and RealPathOfHandle reads an open handle's path from
 * /proc.
 */
#include "ftpengine/pathprobe.h"

#include <cstdio>

#include <climits>
#include <unistd.h>

namespace parvex {

namespace {

thread_local uint64_t partsLookedUp = 0;
thread_local PathLookCounter* livingCounter = nullptr;

}  // namespace

// Pushes this counter on the thread's stack; outer_ keeps the one it hides, restored by the
// destructor.
PathLookCounter::PathLookCounter(std::string path) : path_(std::move(path)), outer_(livingCounter) {
    livingCounter = this;
}

PathLookCounter::~PathLookCounter() { livingCounter = outer_; }

void PathLookCounter::Seen(const std::string& path) {
    if (path == path_)
        ++looks_;
    // Each enclosing counter sees the look as well, so nested counters for the same path each
    // count it.
    if (outer_)
        outer_->Seen(path);
}

uint64_t PathPartsLookedUp() { return partsLookedUp; }

void NoteLook(const std::string& wholePath) {
    ++partsLookedUp;
    if (livingCounter)
        livingCounter->Seen(wholePath);
}

bool PathParts::Next(std::string& part) {
    while (!rest_.empty()) {
        const std::size_t cut = rest_.find('/');
        const std::string_view name = rest_.substr(0, cut);
        // With no '/' left the name is the last one and rest_ empties, ending the loop: "//a/./b/"
        // yields "a", then "b".
        rest_ = cut == std::string_view::npos ? std::string_view() : rest_.substr(cut + 1);
        if (!name.empty() && name != ".") {
            part.assign(name);
            return true;
        }
    }
    return false;
}

std::string RealPathOfHandle(int fd) {
    char link[48];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[PATH_MAX];
    // readlink writes no NUL, so only n bytes are used; a target without a leading '/' (a pipe or
    // socket) gives empty.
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
