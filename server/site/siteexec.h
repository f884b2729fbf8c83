// Starting a client's program for SITE EXEC, and watching it until it ends.
//
// The program is started from an argument list, never through a shell, in a
// process group of its own, in the folder the caller names (the server's own
// working folder stays as it is), with standard input, output and error on
// /dev/null, no other descriptor of the server's, a plain environment (PATH only),
// default signal handling and resource limits. It never runs as root: a
// server running as root starts it as the user "nobody" (and refuses to
// start it when there is no such user). Once its time limit has passed, its
// whole process group is killed.
//
// Both calls block the calling thread (the start only until the program runs
// or has failed to); a server calls them on a worker.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace parvex {

struct ProgramLimits {
    // Wall-clock seconds before the process group is killed.
    int TimeLimitSeconds = 60;
    rlim_t CpuSeconds = 60;
    rlim_t AddressSpaceBytes = rlim_t(1) << 30;
    rlim_t FileSizeBytes = rlim_t(1) << 30;
    rlim_t OpenFiles = 64;
};

// The user a program runs as.
struct ProgramUser {
    bool Change = false;  // false: the server's own user
    uid_t Uid = 0;
    gid_t Gid = 0;
};

// Who runs the programs of a server whose effective user is ServerUid: that
// user itself, or "nobody" for root. False when a root server finds no
// "nobody" user (nothing may then be started).
bool ProgramUserFor(uid_t serverUid, ProgramUser& user);

struct ProgramRequest {
    std::string Program;                 // a real path
    std::vector<std::string> Arguments;  // after the program's own name
    std::string WorkingFolder;           // a real folder
    // When given (>= 0), the program file as it was reached and judged:
    // the program is started by its own real path (its argv[0], which a
    // script's interpreter reads), found from this handle, and only when
    // that path still leads to this file and no one but root and the
    // server's own user can change the folders on its way (the program's
    // own folder writable by its owner alone; a folder above it may be
    // writable by all with the sticky bit, as /tmp) or the file itself (it
    // belongs to one of them and only its owner may write it). Otherwise
    // the start is refused with EACCES (ENOENT when the path leads
    // elsewhere now).
    int ProgramFd = -1;
    // When given (>= 0), the working folder as it was reached: it is
    // entered by this handle, never again by its path.
    int FolderFd = -1;
    // The caller keeps both handles open until StartProgram returns.
    ProgramLimits Limits;
    ProgramUser User;
};

// Starts the program. 0 with its process id, or the errno value that made
// the start fail (ENOENT for a missing program, EACCES for one that may not
// be run, ...).
int StartProgram(const ProgramRequest& request, pid_t& pid);

// How a started program ended.
struct ProgramEnd {
    bool TimedOut = false;
    bool Exited = false;
    int ExitCode = 0;  // when Exited
    int Signal = 0;    // the signal that ended it otherwise
};

// Waits for a program that StartProgram started, killing its process group
// when the time limit has passed; whatever else is left of the group when
// the program ends is killed as well.
ProgramEnd WaitForProgram(pid_t pid, int timeLimitSeconds);

// "exit code N", "signal N" or "time limit reached", for the log.
std::string ProgramEndText(const ProgramEnd& end);

// How many client programs may run at once in the whole server: each is a
// process (with whatever it starts) and a thread that watches it, and one
// account must not use up the machine's processes.
inline constexpr int kMostRunningPrograms = 16;

// The right to run one program, held from before its start until it has
// ended: at most one for each session, kMostRunningPrograms in all. It is
// given back when the last copy of its pointer goes.
class ProgramSlot {
public:
    enum class Refusal { None, SessionRuns, ServerFull };
    // A slot for the session Owner (a number that names one session for the
    // server's life); null, with Why set, when there is none.
    static std::shared_ptr<ProgramSlot> Take(uint64_t owner, Refusal& why);
    ~ProgramSlot();
    ProgramSlot(const ProgramSlot&) = delete;
    ProgramSlot& operator=(const ProgramSlot&) = delete;

private:
    explicit ProgramSlot(uint64_t owner) : owner_(owner) {}
    uint64_t owner_;
};

}  // namespace parvex
