/*
 * Tests how SITE commands run outside programs. ProgramUserFor picks the account a program runs
 * as, StartProgram starts it from a ProgramRequest, WaitForProgram waits up to a time limit and
 * fills a ProgramEnd, and ProgramEndText puts that end into words. The ProgramTest fixture writes
 * scripts into a scratch folder open to the program user, starts them, and reads back the files
 * they write to check folder, arguments, descriptors, environment, user and limits. Other tests
 * cover the errno of a failed start, ending the whole process group, a judged program running only
 * while its path leads to it, and ProgramSlot's bound on running programs.
 */
#include "server/site/siteexec.h"

#include "datamodel/uniquefd.h"
#include "support/patience.h"
#include "support/scratchfolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace parvex {
namespace {

using ::testing::ElementsAre;

// The programs run as "nobody" when the tests run as root: the scratch
// folder must be open to that user.
class ProgramTest : public ::testing::Test {
protected:
    // The folder is opened to all so a program running under another user can write its report
    // here; if no program user can be found for the effective uid, the fixture stops.
    void SetUp() override {
        ::chmod(dir.Path().c_str(), 0777);
        ASSERT_TRUE(ProgramUserFor(::geteuid(), user));
    }

    // Writes the script, gives it mode (0755 unless told otherwise; 0644 leaves it unrunnable) and
    // returns its full path.
    std::string Script(const std::string& name, const std::string& text, mode_t mode = 0755) {
        dir.Write(name, text);
        ::chmod(dir.Path(name).c_str(), mode);
        return dir.Path(name);
    }

    // Every request starts in the scratch folder as the fixture's user; tests change fields on the
    // copy they get back.
    ProgramRequest Request(const std::string& program, std::vector<std::string> arguments = {}) {
        ProgramRequest request;
        request.Program = program;
        request.Arguments = std::move(arguments);
        request.WorkingFolder = dir.Path();
        request.User = user;
        return request;
    }

    // Key=value lines a program wrote.
    std::map<std::string, std::string> Report(const std::string& name) {
        std::map<std::string, std::string> values;
        std::istringstream in(dir.Read(name));
        for (std::string line; std::getline(in, line);) {
            // Splits at the first '=', so a value may itself hold '='; lines without one are
            // skipped, and a repeated key keeps the last value.
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return values;
    }

    // True when the process has gone (or is only a zombie nobody reaps).
    static bool Gone(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        // The command name in /proc stat sits in parentheses and may itself contain ')' or spaces,
        // so the last ')' is found and the state letter is two characters after it.
        const std::size_t paren = text.rfind(')');
        return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
    }

    // Polls every 10 ms for up to kPatienceMs; the scripts write a .tmp name and rename it, so a
    // file that is found is already complete.
    bool WaitFor(const std::string& name) {
        for (int i = 0; i < test::kPatienceMs / 10 && !dir.Exists(name); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return dir.Exists(name);
    }

    test::ScratchFolder dir;
    // Filled in by SetUp for the effective uid; under root it names another account.
    ProgramUser user;
};

// For an ordinary uid nothing is changed; mapping uid 0 may fail, but when it succeeds the result
// must be another user.
TEST(ProgramUser, NeverRoot) {
    ProgramUser user;
    ASSERT_TRUE(ProgramUserFor(1000, user));
    EXPECT_FALSE(user.Change);  // an ordinary server runs programs as itself
    if (ProgramUserFor(0, user)) {
        EXPECT_TRUE(user.Change);
        EXPECT_NE(user.Uid, 0u);
    }
}

TEST_F(ProgramTest, StartsWithoutShellOrInheritedDescriptorsInItsOwnGroupAndFolder) {
    dir.MakeFolder("work");
    ::chmod(dir.Path("work").c_str(), 0777);
    // The probe writes what it started with as key=value lines into report.txt in its working
    // folder, which Report reads back.
    const std::string probe = Script("probe.py",
                                     "#!/usr/bin/python3\n"
                                     "import os, resource, sys\n"
                                     "fds = sorted(int(f) for f in os.listdir('/proc/self/fd'))\n"
                                     "lines = ['cwd=' + os.getcwd(), 'args=' + '|'.join(sys.argv[1:]),\n"
                                     "         'fds=' + ','.join(str(f) for f in fds[:3]), 'count=%d' % len(fds),\n"
                                     "         'stdin=' + os.readlink('/proc/self/fd/0'),\n"
                                     "         'stdout=' + os.readlink('/proc/self/fd/1'),\n"
                                     "         'group=%d' % int(os.getpgrp() == os.getpid()),\n"
                                     "         'uid=%d' % os.getuid(),\n"
                                     "         'env=' + ','.join(sorted(k for k in os.environ if k != 'LC_CTYPE')),\n"
                                     "         'cpu=%d' % resource.getrlimit(resource.RLIMIT_CPU)[0],\n"
                                     "         'files=%d' % resource.getrlimit(resource.RLIMIT_NOFILE)[0],\n"
                                     "         'core=%d' % resource.getrlimit(resource.RLIMIT_CORE)[0]]\n"
                                     "open('report.txt', 'w').write('\\n'.join(lines) + '\\n')\n");
    // A descriptor the server left open without close-on-exec.
    const int leaked = ::open("/dev/zero", O_RDONLY);
    // This descriptor lacks close-on-exec; the fds and count lines show whether the program still
    // sees it.
    ASSERT_GE(leaked, 3);
    // The server's current folder is saved to show that starting the program in work leaves it
    // unchanged.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);

    // A shell would split, glob, expand or run these; they must arrive as four separate arguments.
    ProgramRequest request = Request(probe, {"a b", "*", "$HOME;x", "`id`"});
    request.WorkingFolder = dir.Path("work");
    request.Limits.CpuSeconds = 7;
    request.Limits.OpenFiles = 32;
    pid_t pid = -1;
    ASSERT_EQ(StartProgram(request, pid), 0);
    // The leaked descriptor is closed only after the wait, so it stays open through the whole
    // start.
    const ProgramEnd end = WaitForProgram(pid, 30);
    ::close(leaked);
    EXPECT_TRUE(end.Exited);
    EXPECT_EQ(end.ExitCode, 0);
    EXPECT_EQ(ProgramEndText(end), "exit code 0");

    const auto report = Report("work/report.txt");
    EXPECT_EQ(report.at("cwd"), dir.Path("work"));
    EXPECT_EQ(report.at("args"), "a b|*|$HOME;x|`id`");  // words, never shell text
    EXPECT_EQ(report.at("fds"), "0,1,2");
    EXPECT_EQ(report.at("count"), "4");  // the three and the listing's own
    EXPECT_EQ(report.at("stdin"), "/dev/null");
    EXPECT_EQ(report.at("stdout"), "/dev/null");
    // The program leads its own process group, which lets a time limit or its end reach everything
    // it started.
    EXPECT_EQ(report.at("group"), "1");
    EXPECT_NE(report.at("uid"), "0");
    EXPECT_EQ(report.at("env"), "PATH");  // nothing of the server's (Python may add LC_CTYPE itself)
    EXPECT_EQ(report.at("cpu"), "7");
    EXPECT_EQ(report.at("files"), "32");
    EXPECT_EQ(report.at("core"), "0");
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, cwd);  // the server's own folder is unchanged
}

TEST_F(ProgramTest, AFailedStartGivesItsErrno) {
    Script("plain.sh", "#!/bin/sh\ntouch ran\n", 0644);
    dir.MakeFolder("folder");
    const struct {
        std::string program;
        std::string folder;
        int error;
    } cases[] = {
        {dir.Path("missing.sh"), dir.Path(), ENOENT},
        {dir.Path("plain.sh"), dir.Path(), EACCES},
        {dir.Path("folder"), dir.Path(), EACCES},
        {dir.Path("plain.sh"), dir.Path("no-such-folder"), ENOENT},
    };
    // Each failure must give the errno the start met and reset pid from 12345 to -1; plain.sh
    // lacks execute permission and a folder cannot be run, so both give EACCES.
    for (const auto& c : cases) {
        ProgramRequest request = Request(c.program);
        request.WorkingFolder = c.folder;
        pid_t pid = 12345;
        EXPECT_EQ(StartProgram(request, pid), c.error) << c.program << " in " << c.folder;
        EXPECT_EQ(pid, -1);
    }
    // No case may have run plain.sh.
    EXPECT_FALSE(dir.Exists("ran"));
}

TEST_F(ProgramTest, TheTimeLimitKillsTheWholeGroup) {
    const std::string script = Script("slow.sh", "#!/bin/sh\nsleep 30 &\necho $! > child.tmp\nmv child.tmp child\nsleep 30\n");
    pid_t pid = -1;
    ASSERT_EQ(StartProgram(Request(script), pid), 0);
    // Waiting for the child file ensures the background sleep exists before the one-second limit
    // runs out.
    ASSERT_TRUE(WaitFor("child"));
    // After one second the wait reports a timeout and the leader is gone or a zombie at once; the
    // background child is polled, since its end may come a moment later.
    const ProgramEnd end = WaitForProgram(pid, 1);
    EXPECT_TRUE(end.TimedOut);
    EXPECT_EQ(ProgramEndText(end), "time limit reached");
    EXPECT_TRUE(Gone(pid));
    const pid_t child = std::stoi(dir.Read("child"));
    for (int i = 0; i < test::kPatienceMs / 10 && !Gone(child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(Gone(child));
}

TEST_F(ProgramTest, WhatAProgramLeavesBehindEndsWithIt) {
    // This script exits with 3 straight away and leaves its sleep running; that sleep must still
    // end.
    const std::string script = Script("quick.sh", "#!/bin/sh\nsleep 30 &\necho $! > child.tmp\nmv child.tmp child\nexit 3\n");
    pid_t pid = -1;
    ASSERT_EQ(StartProgram(Request(script), pid), 0);
    const ProgramEnd end = WaitForProgram(pid, 30);
    EXPECT_FALSE(end.TimedOut);
    EXPECT_TRUE(end.Exited);
    EXPECT_EQ(end.ExitCode, 3);
    ASSERT_TRUE(dir.Exists("child"));
    const pid_t child = std::stoi(dir.Read("child"));
    for (int i = 0; i < test::kPatienceMs / 10 && !Gone(child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(Gone(child));

    // A script that kills itself ends by signal: Exited is false and the text gives the signal
    // number, here 15.
    const std::string killer = Script("self.sh", "#!/bin/sh\nkill -TERM $$\n");
    ASSERT_EQ(StartProgram(Request(killer), pid), 0);
    const ProgramEnd killed = WaitForProgram(pid, 30);
    EXPECT_FALSE(killed.Exited);
    EXPECT_EQ(killed.Signal, SIGTERM);
    EXPECT_EQ(ProgramEndText(killed), "signal 15");
}

// A judged program (its handle given) is started by its own real path, so a
// script finds itself in $0, and only while that path still leads to the
// judged file through folders nobody else can change: a file put in its
// place after the judgement never runs.
TEST_F(ProgramTest, AJudgedProgramRunsByItsOwnPathOnlyWhileThatLeadsToIt) {
    ::chmod(dir.Path().c_str(), 01777);  // open to all as /tmp is: only an entry's owner may replace it
    dir.MakeFolder("tools");
    const std::string tools = dir.Path("tools");
    // Only root can give a file to another user ("nobody" here).
    const bool root = ::geteuid() == 0;
    // Each case writes where.sh, opens it with O_PATH as the judgement, then swaps, removes or
    // changes modes before starting it. The start must give ENOENT when the path no longer leads
    // to the opened file. It must give EACCES when tools or the file can be written by group or
    // others, sticky bit or not, or when the file is another user's.
    const struct {
        const char* what;
        mode_t toolsMode;
        bool swapped;  // another file is renamed over the judged one
        bool removed;  // the judged file is removed
        int error;
        mode_t programMode = 0755;
        bool theirs = false;  // the program belongs to another user
    } cases[] = {
        {"as judged", 0755, false, false, 0},
        {"another file put in its place", 0755, true, false, ENOENT},
        {"removed since", 0755, false, true, ENOENT},
        {"its folder writable by its group", 0775, false, false, EACCES},
        {"its folder writable by all", 0777, false, false, EACCES},
        {"its folder open to all with the sticky bit", 01777, false, false, EACCES},
        {"the file writable by its group", 0755, false, false, EACCES, 0775},
        {"the file another user's, who may change it at any moment", 0755, false, false, EACCES, 0755, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Giving the file to another user needs chown, which only root may do, so that case is
        // skipped otherwise.
        if (c.theirs && !root) continue;
        ::chmod(tools.c_str(), 0755);
        const std::string program =
            Script("tools/where.sh", "#!/bin/sh\nprintf '%s' \"$0\" > zero.tmp && mv zero.tmp zero\n", c.programMode);
        if (c.theirs) {
            ASSERT_EQ(::chown(program.c_str(), user.Uid, static_cast<gid_t>(-1)), 0);
        }
        Script("tools/other.sh", "#!/bin/sh\ntouch other-ran\n");
        // The O_PATH handle keeps referring to the file it opened after a rename over its path or
        // an unlink, which is what the start compares the path against.
        const UniqueFd judged(::open(program.c_str(), O_PATH | O_CLOEXEC));
        ASSERT_TRUE(judged.Valid());
        if (c.swapped) {
            ASSERT_EQ(::rename(dir.Path("tools/other.sh").c_str(), program.c_str()), 0);
        }
        if (c.removed) {
            ASSERT_EQ(::unlink(program.c_str()), 0);
        }
        ::chmod(tools.c_str(), c.toolsMode);

        ProgramRequest request = Request(program);
        request.ProgramFd = judged.Get();
        pid_t pid = -1;
        // On success the script writes its $0 to a file, and that must be the judged path itself.
        ASSERT_EQ(StartProgram(request, pid), c.error);
        if (c.error == 0) {
            EXPECT_TRUE(WaitForProgram(pid, 30).Exited);
            EXPECT_EQ(dir.Read("zero"), program);
        }
        // The swapped-in other.sh must never run, in any case.
        EXPECT_FALSE(dir.Exists("other-ran"));
        ::chmod(tools.c_str(), 0755);
        ::unlink(dir.Path("zero").c_str());
        ::unlink(program.c_str());
    }
}

// Programs hold a slot from before their start until they have ended: one
// for each session, a fixed number in all, each given back when its last
// holder lets it go.
TEST(ProgramSlots, OneASessionAndABoundedNumberInAll) {
    // Take is a static call, so slots are counted across the whole process; every pointer taken
    // here is dropped by the end of the test.
    ProgramSlot::Refusal why = ProgramSlot::Refusal::None;
    std::vector<std::shared_ptr<ProgramSlot>> held;
    // Sessions 1 through kMostRunningPrograms take one slot each, filling the server.
    for (uint64_t session = 1; session <= kMostRunningPrograms; ++session) {
        held.push_back(ProgramSlot::Take(session, why));
        ASSERT_TRUE(held.back()) << session;
    }
    // A second slot for a session already holding one is refused as SessionRuns, and a new session
    // is refused as ServerFull.
    EXPECT_FALSE(ProgramSlot::Take(1, why));
    EXPECT_EQ(why, ProgramSlot::Refusal::SessionRuns);
    EXPECT_FALSE(ProgramSlot::Take(kMostRunningPrograms + 1, why));
    EXPECT_EQ(why, ProgramSlot::Refusal::ServerFull);

    // A slot is held while any shared_ptr copy of it lives, so resetting one of two copies leaves
    // it taken.
    std::shared_ptr<ProgramSlot> copy = held.front();
    held.front().reset();
    EXPECT_FALSE(ProgramSlot::Take(kMostRunningPrograms + 1, why));  // a copy still holds it
    copy.reset();
    EXPECT_TRUE(ProgramSlot::Take(kMostRunningPrograms + 1, why));
    EXPECT_TRUE(ProgramSlot::Take(1, why));  // that session's program has ended
}

}  // namespace
}  // namespace parvex
