// The SITE branch of the command filter: server-side file operations for
// clients with the rights for them (delete a file or a folder tree, copy,
// copy or move lists of files, write a file list, zip and unzip), running a
// program where the administrator allows it, and the account's own password
// change.
//
// Every path, source and target alike, goes through the session path layer,
// and every sub-command checks the rights its effect needs; a missing right
// is answered "501 Permission denied." and counts towards a kick. The roots
// of the client's tree are never deleted or moved, and what a wildcard finds
// is acted on only inside the tree (a link it meets is never copied through
// or moved). Copies must fit in what the account's quota leaves. EXEC starts
// only a program the client could not have written: one where the session
// has no write right on the file or its folder (nor on the file its links
// reach), and that is writable by neither its group nor others. A command
// that writes over a file that is there (a list, an archive added to, an
// unpacked, copied or moved file) takes the right to delete it, as an upload
// does; without it the command is refused before it writes, and a file that
// only appears meanwhile is not replaced either. File work and archive
// jobs run on a worker thread: their progress lines and final reply are
// posted back to the session, which reads no further command meanwhile,
// while the server goes on serving every other session. The progress lines
// go out with the final reply, under its code; but no client is left without
// a word for longer than the profile's SiteProgressSeconds: a job that runs
// on past them begins its reply under the code of success, sends its lines
// as they come (and a line of its own when there is none for as long), and
// ends with a last line of that code, whose text tells of a failure.
#pragma once

#include "server/policy/commandfilter.h"

#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

class SessionPolicy;
class TActivity;
class TZipControlThread;

// The sub-commands by number; names outside the table get the unknown reply,
// and so do the numbers that are not carried out.
enum SiteCommand : int {
    scHelp = 0,
    scCopy = 1,
    scZip = 2,
    scUnzip = 3,
    scAtrib = 4,
    scDelete = 5,
    scRename = 6,
    scCall = 7,
    scType = 8,
    scExec = 9,
    scPasswd = 10,
    scStamp = 11,
    scDeltree = 12,
    scMultiCopy = 13,
    scMultiMove = 14,
    scBuildTree = 15,
};

// The number of a sub-command name (trimmed, any case); -1 for a name the
// table does not hold.
int SiteCommandNumber(std::string_view name);
// True for the numbers that are carried out.
bool IsHandledSiteCommand(int number);

// The lines SITE HELP sends before its final reply, and the final reply.
const std::vector<std::string>& SiteHelpLines();
inline constexpr const char* kSiteHelpEnd = "214  End of command list!";
// The reply to an unknown or not handled sub-command.
inline constexpr const char* kSiteUnknown = "500 '\"SITE\" ( Command syntaxt )': command not understood.";

// A SITE line's parameters split at the first blank: the sub-command
// (trimmed, lower-cased) and its arguments (trimmed).
struct SiteLine {
    std::string sub;
    std::string args;
};
SiteLine SplitSiteLine(std::string_view params);

// An option of the arguments: the rest of the first blank-separated word
// that begins with Prefix (any case), trimmed; failing that, word Index when
// it is no option itself (it does not begin with "/", or it is a path
// beginning with "/" that has no ':' third and is longer than 2 characters);
// else "".
std::string GetSiteParam(std::string_view prefix, std::string_view params, int index);
// True when a blank-separated word of the arguments begins with Prefix (any case).
bool HasSiteParam(std::string_view prefix, std::string_view params);

// The file list BUILDTREE writes: one client path a line, each followed by
// CR LF.
std::string BuildTreeText(const std::vector<std::string>& clientPaths);

class SiteCommands {
public:
    SiteCommands(SessionPolicy& policy, CommandFilter& filter);

    // Carries out a SITE line. The run ends through the filter (at once, or
    // later when the work runs on a worker).
    void Dispatch(const std::shared_ptr<CommandRun>& run);

private:
    using RunPtr = std::shared_ptr<CommandRun>;
    using LineSink = std::function<void(const std::string& line)>;
    // What a run's work on a worker gets: where its progress lines go, and
    // the flag that turns true when its client has gone (the work then
    // stops at its next step).
    struct Job {
        LineSink post;
        const std::atomic<bool>* stop = nullptr;
    };
    struct Words;
    struct ListCopy;

    void Carry(const RunPtr& run);
    void Help(const RunPtr& run);
    void Delete(const RunPtr& run, const Words& words, bool tree);
    void Copy(const RunPtr& run, const Words& words);
    void MultiCopyMove(const RunPtr& run, const Words& words, bool move);
    void CarryListCopy(const RunPtr& run, const std::shared_ptr<ListCopy>& job);
    void BuildTree(const RunPtr& run, const Words& words);
    void Exec(const RunPtr& run, const Words& words);
    void Password(const RunPtr& run, const Words& words);
    void Zip(const RunPtr& run, const Words& words);
    void Unzip(const RunPtr& run, const Words& words);
    // Runs a ZIP or UNZIP job on a worker, capped by the remaining quota;
    // its progress lines and its reply go to the session.
    void StartArchiveJob(const RunPtr& run, TZipControlThread job);
    // UNZIP: refuses an archive whose files would replace ones the session
    // may not delete, else starts the job, which replaces no other file.
    void StartUnzipJob(const RunPtr& run, TZipControlThread job);

    // The word count a sub-command needs; false (with the 550 reply, the
    // run ended) when the arguments hold another number of words.
    bool CountIs(const RunPtr& run, const Words& words, int expected);
    // "501 Permission denied." and the kick step; the after-SITE steps
    // follow unless the session was closed.
    void Refuse(const RunPtr& run, const std::string& commandWord);
    // The plug-ins of "Before SITE" once more, then the filter's tail.
    void AfterSite(const RunPtr& run);
    // A line of the multi-line reply the run's answer ends (a progress line
    // of a running job); it goes out with the answer, under its code, or at
    // once when the reply has begun.
    void HoldLine(const RunPtr& run, const std::string& line);
    // Work of the run goes to a worker: from now on the client hears a line
    // at least every SiteProgressSeconds until the run ends.
    void KeepClient(const RunPtr& run);
    // The client has heard nothing for SiteProgressSeconds: the reply begins
    // (with the lines held so far) or goes on.
    void Speak(const RunPtr& run);
    // Sends a line of the begun reply.
    void Say(const RunPtr& run, const std::string& line);

    // Runs Work on a worker thread with a sink for progress lines, then Done
    // on the loop's thread with its result. When the session goes meanwhile
    // (its client has gone), the work is told to stop, Done does not run,
    // and the log says the command stopped. What the work held is given
    // back to the system after it. The session holds its commands until the
    // run ends.
    template <class Result>
    void OnWorker(const RunPtr& run, std::function<Result(const Job&)> work, std::function<void(const Result&)> done);
    // The log line of a run whose client went while its work ran.
    static void LogStopped(const QPointer<QObject>& host, const std::string& what);

    SessionPolicy& policy_;
    CommandFilter& filter_;
    TActivity& host_;
};

}  // namespace parvex
