// The file-system lookups of the path layer. A client names paths of up to a
// command line's length (thousands of parts), and the one serving thread maps
// them: every lookup here goes through these calls, which hand the kernel one
// name relative to a folder already open where a walk goes part by part, so
// that mapping a path costs in proportion to its length. They also count the
// parts the kernel is asked to walk, so that tests can see that cost.
#pragma once

#include "datamodel/uniquefd.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace parvex {

// The path parts (names between '/') handed to the kernel by this thread's
// lookups so far.
uint64_t PathPartsLookedUp();

// The names of a path between '/', in order, passing over the empty ones (of
// a leading, trailing or doubled '/') and ".": the steps of a walk that goes
// down one name at a time.
class PathParts {
public:
    explicit PathParts(std::string_view path) : rest_(path) {}
    // The next name, into Part; false when none is left.
    bool Next(std::string& part);

private:
    std::string_view rest_;
};

// stat/lstat of a whole path (Follow: symbolic links followed). While a
// CommandLooks lives on this thread, a path it has seen is answered by it.
bool StatPath(const std::string& path, struct stat& st, bool follow = true);
// fstatat of the name Name in an open folder whose whole path is WholePath:
// answered by the living CommandLooks when it has seen that path.
bool StatAtKnown(int folder, const std::string& name, const std::string& wholePath, struct stat& st);
// fstatat of one name in an open folder (Follow: a link is followed).
bool StatAt(int folder, const std::string& name, struct stat& st, bool follow = true);
// Opens a whole path as a handle (O_PATH; links followed); errno tells why not.
UniqueFd OpenPath(const std::string& path);
// Opens one name of an open folder as a handle (O_PATH; links followed).
UniqueFd OpenAt(int folder, const std::string& name);
// The real path of an open handle (through /proc); empty when it cannot tell.
std::string RealPathOfHandle(int fd);

// What one command learns about the paths it works on. The steps that serve
// an upload ask about its file again and again (the path layer's mapping and
// tree check, the rights, the drop-folder rule, the quota, the engine's
// checks and the start of the transfer); while a CommandLooks lives on this
// thread, StatPath asks the kernel once per path and answers again from what
// it was told, with the same errno. It lives only as long as the serving of
// one command and must end (or Forget) before anything changes a file it may
// have seen: a rule deciding on a file as it was before is a hole.
class CommandLooks {
public:
    CommandLooks();
    ~CommandLooks();
    CommandLooks(const CommandLooks&) = delete;
    CommandLooks& operator=(const CommandLooks&) = delete;

    // The command changes a file: what the living CommandLooks saw is
    // asked of the kernel again.
    static void Forget();

    struct Look {
        bool found = false;
        int error = 0;
        struct stat st {};
    };
    // The look at a path remembered by the living CommandLooks; null when
    // none lives or it has not seen the path.
    static const Look* Known(const std::string& path, bool follow);
    static void Remember(const std::string& path, bool follow, const Look& look);

private:
    CommandLooks* outer_ = nullptr;
    std::map<std::string, Look> followed_;
    std::map<std::string, Look> unfollowed_;
};

// Counts, while it lives, this thread's calls into the kernel that look at
// one path: whole-path calls naming it, and one-name calls below a folder
// that together name it. For tests: it finds the folder's path of every
// one-name call.
class PathLookCounter {
public:
    explicit PathLookCounter(std::string path);
    ~PathLookCounter();
    PathLookCounter(const PathLookCounter&) = delete;
    PathLookCounter& operator=(const PathLookCounter&) = delete;
    uint64_t Looks() const { return looks_; }
    void Seen(const std::string& path);

private:
    std::string path_;
    uint64_t looks_ = 0;
    PathLookCounter* outer_ = nullptr;
};

// Counts a one-name lookup below an open folder that a walk makes with its
// own call (see "ftpengine/treeaccess.h").
void NoteLookAt(int folder, std::string_view name);

}  // namespace parvex
