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
thread_local CommandLooks* livingLooks = nullptr;
thread_local PathLookCounter* livingCounter = nullptr;

void Count(std::string_view path) {
    partsLookedUp += 1 + static_cast<uint64_t>(std::count(path.begin(), path.end(), '/'));
    if (livingCounter)
        livingCounter->Seen(std::string(path));
}

// A one-name call below an open folder: counted by its whole path.
void CountAt(int folder, std::string_view name) {
    PathLookCounter* counter = livingCounter;
    livingCounter = nullptr;  // the folder's own path is not a look
    Count(name);
    if (counter) {
        const std::string folderPath = folder == AT_FDCWD ? std::string() : RealPathOfHandle(folder);
        counter->Seen((folderPath == "/" ? std::string() : folderPath) + "/" + std::string(name));
    }
    livingCounter = counter;
}

}  // namespace

CommandLooks::CommandLooks() : outer_(livingLooks) { livingLooks = this; }

CommandLooks::~CommandLooks() { livingLooks = outer_; }

void CommandLooks::Forget() {
    for (CommandLooks* looks = livingLooks; looks; looks = looks->outer_) {
        looks->followed_.clear();
        looks->unfollowed_.clear();
    }
}

const CommandLooks::Look* CommandLooks::Known(const std::string& path, bool follow) {
    if (!livingLooks)
        return nullptr;
    const auto& seen = follow ? livingLooks->followed_ : livingLooks->unfollowed_;
    const auto found = seen.find(path);
    return found == seen.end() ? nullptr : &found->second;
}

void CommandLooks::Remember(const std::string& path, bool follow, const Look& look) {
    if (!livingLooks)
        return;
    (follow ? livingLooks->followed_ : livingLooks->unfollowed_)[path] = look;
    // An entry that is not a link looks the same whether links are followed
    // or not, and where nothing is, no link is either.
    const bool noLink = look.found ? !S_ISLNK(look.st.st_mode) : look.error == ENOENT;
    if (!follow && noLink)
        livingLooks->followed_[path] = look;
}

PathLookCounter::PathLookCounter(std::string path) : path_(std::move(path)), outer_(livingCounter) {
    livingCounter = this;
}

PathLookCounter::~PathLookCounter() { livingCounter = outer_; }

void PathLookCounter::Seen(const std::string& path) {
    if (path == path_)
        ++looks_;
    if (outer_)
        outer_->Seen(path);
}

uint64_t PathPartsLookedUp() { return partsLookedUp; }

bool PathParts::Next(std::string& part) {
    while (!rest_.empty()) {
        const std::size_t cut = rest_.find('/');
        const std::string_view name = rest_.substr(0, cut);
        rest_ = cut == std::string_view::npos ? std::string_view() : rest_.substr(cut + 1);
        if (!name.empty() && name != ".") {
            part.assign(name);
            return true;
        }
    }
    return false;
}

namespace {

bool Answer(const CommandLooks::Look& look, struct stat& st) {
    st = look.st;
    errno = look.error;
    return look.found;
}

}  // namespace

bool StatPath(const std::string& path, struct stat& st, bool follow) {
    if (const CommandLooks::Look* known = CommandLooks::Known(path, follow))
        return Answer(*known, st);
    Count(path);
    CommandLooks::Look look;
    look.found = (follow ? ::stat(path.c_str(), &look.st) : ::lstat(path.c_str(), &look.st)) == 0;
    look.error = look.found ? 0 : errno;
    CommandLooks::Remember(path, follow, look);
    return Answer(look, st);
}

bool StatAtKnown(int folder, const std::string& name, const std::string& wholePath, struct stat& st) {
    if (const CommandLooks::Look* known = CommandLooks::Known(wholePath, true))
        return Answer(*known, st);
    return StatAt(folder, name, st);
}

bool StatAt(int folder, const std::string& name, struct stat& st, bool follow) {
    CountAt(folder, name);
    return ::fstatat(folder, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

UniqueFd OpenPath(const std::string& path) {
    Count(path);
    return UniqueFd(::open(path.empty() ? "/" : path.c_str(), O_PATH | O_CLOEXEC));
}

UniqueFd OpenAt(int folder, const std::string& name) {
    CountAt(folder, name);
    return UniqueFd(::openat(folder, name.c_str(), O_PATH | O_CLOEXEC));
}

void NoteLookAt(int folder, std::string_view name) { CountAt(folder, name); }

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
