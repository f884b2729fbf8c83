// The lock that keeps a second copy of the server from running on the same
// installation: an advisory lock on a file in the server folder, held while
// the process lives (the kernel drops it when the process ends, however it
// ends).
#pragma once

#include <string>

namespace parvex {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock of the file (created when missing, mode 0600) and writes
    // this process's id into it. False when another process holds it; then
    // Holder() tells that process's id as the file holds it.
    bool Acquire(const std::string& path);
    const std::string& Holder() const { return holder_; }

private:
    int fd_ = -1;
    std::string holder_;
};

}  // namespace parvex
