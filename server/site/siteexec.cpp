#include "server/site/siteexec.h"

#include "datamodel/adminpath.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>

namespace parvex {

namespace {

// What the child needs, made before the fork: between fork and exec only
// async-signal-safe calls may be made, so nothing is allocated there.
struct ChildPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* folder = nullptr;
    int folderFd = -1;  // entered by this handle when given
    rlimit cpu{};
    rlimit addressSpace{};
    rlimit fileSize{};
    rlimit openFiles{};
    ProgramUser user;
    int errorFd = -1;
    long highestFd = 1024;
};

// Reports the errno value of the failed step to the parent and ends.
[[noreturn]] void ChildFails(int errorFd, int error) {
    ssize_t ignored = ::write(errorFd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

void CloseRange(unsigned first, unsigned last, long highestFd) {
    if (first > last) return;
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
    // A kernel without close_range: one descriptor at a time.
    for (long fd = first; fd <= highestFd && fd <= static_cast<long>(last); ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
    const int errorFd = plan.errorFd;
    if (::setpgid(0, 0) != 0) ChildFails(errorFd, errno);

    // Handlers are reset by exec anyway; ignored signals and the blocked
    // mask would be inherited.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // The folder is entered first: its handle goes with the others below.
    if (plan.folderFd >= 0 ? ::fchdir(plan.folderFd) != 0 : ::chdir(plan.folder) != 0) ChildFails(errorFd, errno);
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull < 0) ChildFails(errorFd, errno);
    for (int fd = 0; fd <= 2; ++fd)
        if (devNull != fd && ::dup2(devNull, fd) < 0) ChildFails(errorFd, errno);
    // Nothing of the server's beyond these three; the error pipe closes
    // itself at exec.
    CloseRange(3, static_cast<unsigned>(errorFd) - 1, plan.highestFd);
    CloseRange(static_cast<unsigned>(errorFd) + 1, ~0U, plan.highestFd);

    const rlimit noCore{0, 0};
    if (::setrlimit(RLIMIT_CPU, &plan.cpu) != 0 || ::setrlimit(RLIMIT_AS, &plan.addressSpace) != 0 ||
        ::setrlimit(RLIMIT_FSIZE, &plan.fileSize) != 0 || ::setrlimit(RLIMIT_NOFILE, &plan.openFiles) != 0 ||
        ::setrlimit(RLIMIT_CORE, &noCore) != 0)
        ChildFails(errorFd, errno);
    if (plan.user.Change) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(plan.user.Gid) != 0 || ::setuid(plan.user.Uid) != 0)
            ChildFails(errorFd, errno);
        // A user change that could be undone is no change.
        if (::setuid(0) == 0) ChildFails(errorFd, EPERM);
    }
    ::execve(plan.program, plan.argv, plan.envp);
    ChildFails(errorFd, errno);
}

rlimit Limit(rlim_t value) { return rlimit{value, value}; }

// The path by which the judged program file (ProgramFd) is started: its own
// real path, so that it sees itself as argv[0] (a script's interpreter reads
// it and finds its files from it). A path is opened again by exec, so it is
// used only when nothing but root and the server's own user could put
// another file under it: every folder on its way must be closed to others
// (see "datamodel/adminpath.h"; one writable by all with the sticky bit, as
// /tmp, only above the program's own folder), and it must still lead to the
// judged file. The file itself must be theirs too, and writable by its owner
// alone, or its owner could change what it does at any moment. 0 with the
// path, or the errno value of the refusal.
int JudgedProgramPath(int programFd, std::string& path) {
    struct stat judged {};
    if (::fstat(programFd, &judged) != 0) return errno;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", programFd);
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link, target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) return length < 0 ? errno : ENAMETOOLONG;
    target.resize(static_cast<size_t>(length));
    if (target.front() != '/') return ENOENT;  // not a file of a folder (or removed meanwhile)
    AdminPlace now;
    std::string refusal;
    if (!OpenAdminPath(target, now, refusal, AdminWalk{.judgeWay = true})) return errno;
    if (now.look.st_dev != judged.st_dev || now.look.st_ino != judged.st_ino) return ENOENT;
    if (!now.wayClosed || !FolderClosed(now.folderLook, false) || !ServerOwns(now.look) ||
        (now.look.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return EACCES;
    path = std::move(now.path);
    return 0;
}

}  // namespace

bool ProgramUserFor(uid_t serverUid, ProgramUser& user) {
    user = ProgramUser{};
    if (serverUid != 0) return true;
    passwd entry {};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwnam_r("nobody", &entry, buffer, sizeof buffer, &found) != 0 || !found || found->pw_uid == 0)
        return false;
    user.Change = true;
    user.Uid = found->pw_uid;
    user.Gid = found->pw_gid;
    return true;
}

int StartProgram(const ProgramRequest& request, pid_t& pid) {
    pid = -1;
    std::string program = request.Program;
    if (request.ProgramFd >= 0)
        if (const int refused = JudgedProgramPath(request.ProgramFd, program); refused != 0) return refused;
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), request.Arguments.begin(), request.Arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    static char path[] = "PATH=/usr/local/bin:/usr/bin:/bin";
    char* envp[] = {path, nullptr};

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) return errno;

    ChildPlan plan;
    plan.program = program.c_str();
    plan.argv = argv.data();
    plan.envp = envp;
    plan.folder = request.WorkingFolder.c_str();
    plan.folderFd = request.FolderFd;
    plan.cpu = Limit(request.Limits.CpuSeconds);
    plan.addressSpace = Limit(request.Limits.AddressSpaceBytes);
    plan.fileSize = Limit(request.Limits.FileSizeBytes);
    plan.openFiles = Limit(request.Limits.OpenFiles);
    plan.user = request.User;
    plan.errorFd = errorPipe[1];
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    if (openMax > 0) plan.highestFd = openMax;

    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return error;
    }
    if (child == 0) RunChild(plan);

    ::close(errorPipe[1]);
    // The pipe closes without a word when exec succeeded.
    int childError = 0;
    ssize_t got;
    do {
        got = ::read(errorPipe[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    if (got == 0) {
        pid = child;
        return 0;
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(sizeof childError) && childError != 0 ? childError : EIO;
}

ProgramEnd WaitForProgram(pid_t pid, int timeLimitSeconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeLimitSeconds);
    ProgramEnd end;
    for (;;) {
        siginfo_t info {};
        // WNOWAIT keeps the ended program as a zombie, so its process group
        // id cannot be taken by another process before the group is killed.
        const int result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (result == 0 && info.si_pid == pid) {
            end.Exited = info.si_code == CLD_EXITED;
            (end.Exited ? end.ExitCode : end.Signal) = info.si_status;
            break;
        }
        if (result != 0 && errno != EINTR) return end;  // reaped elsewhere: nothing left to watch
        if (Clock::now() >= deadline) {
            end.TimedOut = true;
            break;
        }
        const timespec pause{0, 20 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return end;
}

namespace {

struct RunningPrograms {
    std::mutex guard;
    std::unordered_set<uint64_t> owners;
};

RunningPrograms& Running() {
    static RunningPrograms running;
    return running;
}

}  // namespace

std::shared_ptr<ProgramSlot> ProgramSlot::Take(uint64_t owner, Refusal& why) {
    RunningPrograms& running = Running();
    const std::lock_guard<std::mutex> lock(running.guard);
    if (running.owners.contains(owner)) {
        why = Refusal::SessionRuns;
        return nullptr;
    }
    if (running.owners.size() >= static_cast<std::size_t>(kMostRunningPrograms)) {
        why = Refusal::ServerFull;
        return nullptr;
    }
    running.owners.insert(owner);
    why = Refusal::None;
    return std::shared_ptr<ProgramSlot>(new ProgramSlot(owner));
}

ProgramSlot::~ProgramSlot() {
    RunningPrograms& running = Running();
    const std::lock_guard<std::mutex> lock(running.guard);
    running.owners.erase(owner_);
}

std::string ProgramEndText(const ProgramEnd& end) {
    if (end.TimedOut) return "time limit reached";
    if (end.Exited) return "exit code " + std::to_string(end.ExitCode);
    return "signal " + std::to_string(end.Signal);
}

}  // namespace parvex
