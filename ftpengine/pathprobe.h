// What the walks of a client's paths cost. A client names paths of up to a
// command line's length (thousands of parts), and the one serving thread
// walks them; the walks (see "ftpengine/treeaccess.h") count here the names
// they hand to the kernel, so that tests can see that a path costs in
// proportion to its length, and how often a command looks at one path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace parvex {

// The path parts (names between '/') handed to the kernel by this thread's
// walks so far.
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

// The real path of an open handle (through /proc); empty when it cannot tell.
std::string RealPathOfHandle(int fd);

// Counts, while it lives, this thread's looks at one path: the names the
// walks hand to the kernel that, with the folder they stand in, name it.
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

// Counts one name a walk hands to the kernel, by the whole path it names.
void NoteLook(const std::string& wholePath);

}  // namespace parvex
