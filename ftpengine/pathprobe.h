// The file-system lookups of the path layer. A client names paths of up to a
// command line's length (thousands of parts), and the one serving thread maps
// them: every lookup here goes through these calls, which hand the kernel one
// name relative to a folder already open where a walk goes part by part, so
// that mapping a path costs in proportion to its length. They also count the
// parts the kernel is asked to walk, so that tests can see that cost.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace parvex {

// The path parts (names between '/') handed to the kernel by this thread's
// lookups so far.
uint64_t PathPartsLookedUp();

// An open folder handle (O_PATH) that closes itself; -1 when none.
class FolderHandle {
public:
    FolderHandle() = default;
    explicit FolderHandle(int fd) : fd_(fd) {}
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept : fd_(other.Release()) {}
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// stat/lstat of a whole path (Follow: symbolic links followed).
bool StatPath(const std::string& path, struct stat& st, bool follow = true);
// fstatat of one name in an open folder (Follow: a link is followed).
bool StatAt(int folder, const std::string& name, struct stat& st, bool follow = true);
// Opens a whole path as a handle (O_PATH; links followed); errno tells why not.
FolderHandle OpenPath(const std::string& path);
// Opens one name of an open folder as a handle (O_PATH; links followed).
FolderHandle OpenAt(int folder, const std::string& name);
// The real path of an open handle (through /proc); empty when it cannot tell.
std::string RealPathOfHandle(int fd);

// Makes the folder of an absolute path and every missing folder above it,
// walking down from the root one name at a time, so that each folder is made
// in the one above it rather than by its whole path. False (errno set) when a
// part cannot be made or is not a folder; the folders made so far stay.
bool MakeFolders(const std::string& path);

}  // namespace parvex
