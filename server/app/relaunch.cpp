// Relaunch <pid> <program> [arguments...]
//
// Started by the server for its "restart" command (as
// Relaunch <server pid> <server program> /delay): waits until the process
// <pid> has ended, then becomes <program> with the arguments, in a session of
// its own and with the environment it was given. The server cannot restart
// itself in place, because its ports and its single-instance test would find
// the old copy still there; this helper bridges the gap.
//
// The pid comes first so that the helper never has to guess which process it
// waits for (the detached start makes the server no longer its parent).
// Exit codes: 2 for a wrong command line, 1 when the old process does not end
// within the limit or the program cannot be started; on success this process
// is the program.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <chrono>

namespace {

// The old server gets this long to end; a server that hangs on its way out is
// left alone rather than joined by a second copy.
constexpr int kWaitLimitSeconds = 120;

bool ReadPid(const char* text, pid_t& pid) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 0x3FFFFFFF) return false;
    pid = pid_t(value);
    return true;
}

// True while the process exists and has not ended (a zombie has ended: its
// parent just has not collected it yet).
bool ProcessRunning(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t afterName = line.rfind(')');
    if (afterName == std::string::npos || afterName + 2 >= line.size()) return false;
    const char state = line[afterName + 2];
    return state != 'Z' && state != 'X';
}

// Waits for the end of the process: a pidfd becomes readable when it ends;
// without pidfd support the process table is looked at every 100 ms.
bool WaitForEnd(pid_t pid) {
#ifdef SYS_pidfd_open
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd item{pidfd, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&item, 1, kWaitLimitSeconds * 1000);
        } while (ready < 0 && errno == EINTR);
        ::close(pidfd);
        return ready > 0;
    }
    if (errno == ESRCH) return true;  // already gone
#endif
    using namespace std::chrono;
    const auto limit = steady_clock::now() + seconds(kWaitLimitSeconds);
    while (ProcessRunning(pid)) {
        if (steady_clock::now() >= limit) return false;
        std::this_thread::sleep_for(milliseconds(100));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    pid_t pid = 0;
    if (argc < 3 || !ReadPid(argv[1], pid)) {
        std::fprintf(stderr, "usage: Relaunch <pid> <program> [arguments...]\n");
        return 2;
    }
    if (!WaitForEnd(pid)) {
        std::fprintf(stderr, "Relaunch: process %d has not ended within %d seconds; %s is not started again\n",
                     int(pid), kWaitLimitSeconds, argv[2]);
        return 1;
    }
    // Detached from whatever terminal or session started the old server.
    ::setsid();
    ::execv(argv[2], argv + 2);
    std::fprintf(stderr, "Relaunch: unable to start %s: %s\n", argv[2], std::strerror(errno));
    return 1;
}
