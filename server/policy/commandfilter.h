// The command filter of a profile: every command line of a session passes
// here before the engine's own command table. It keeps the session's
// transcript, logs the command, calls the command plug-ins, checks rights,
// and answers a set of commands itself (PWD, SIZE, RNFR, RNTO, CWD, CDUP,
// MKD, RMD, DELE, MDTM, and SITE through SiteCommands); the others it checks
// or rewrites and leaves to the engine. Refused suspicious requests count
// towards a kick.
//
// A command whose plug-ins or work run on a worker is deferred: the session
// reads no further command until the filter has finished it.
#pragma once

#include "ftpengine/myftpconnection.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parvex {

class SessionPolicy;
class TransferPolicy;
class SiteCommands;
class TActivity;

// One command line on its way through the filter. It outlives the engine's
// call when the command is deferred; Finish hands its answer to the engine.
struct CommandRun {
    QPointer<TMyFtpConnection> session;
    std::string keyword;
    std::string params;
    std::string cmd;
    std::string answer;
    // The lines of a multi-line reply that the answer ends, held back until
    // the answer is known: they go out under its code.
    std::vector<std::string> heldLines;
    // Set once work that runs on past what clients wait for has begun its
    // reply under the code of success: that code. Its lines then go out as
    // they come, and the answer becomes a last line with that code.
    std::string begunCode;
    // Speaks to the client while such work runs; it lives with the session.
    QPointer<QTimer> pacer;
    std::string word1;
    std::string word2;
    bool hookChanged = false;  // a plug-in changed and allowed the command
    bool finished = false;
    bool deferred = false;
    bool closed = false;
    // While ClientCommand runs: where the engine reads the outcome.
    std::string* outKeyword = nullptr;
    std::string* outParams = nullptr;
    std::string* outAnswer = nullptr;

    TMyFtpConnection& S() const { return *session; }
    // Word1 and Word2 of the parameters (each pair of blanks read as one).
    void TakeWords();
};

class CommandFilter {
public:
    explicit CommandFilter(SessionPolicy& policy);
    ~CommandFilter();

    void ClientCommand(TMyFtpConnection& session, std::string& keyword, std::string& params, std::string& answer);
    // Every reply just before it is sent: the transcript and the log.
    void AnswerToClient(TMyFtpConnection& session, const std::string& answer);

private:
    // The SITE branch shares the run's steps: hooks, the kick, the tail.
    friend class SiteCommands;
    using Run = CommandRun;
    using RunPtr = std::shared_ptr<Run>;

    void Start(const RunPtr& run);
    void Dispatch(const RunPtr& run);
    // Runs a command hook of the given type; Next runs when the command goes
    // on. A plug-in that changes the values rewrites the parameters.
    void Hook(const RunPtr& run, int pluginType, const std::string& argument, std::function<void()> next);
    // The same with the plug-ins' Params given; with RewritesParams off a
    // change only marks the command as let through (the SITE hook).
    void HookWith(const RunPtr& run, int pluginType, const std::string& argument, const std::string& params,
                  bool rewritesParams, std::function<void()> next);
    bool Guarded(const RunPtr& run, const std::function<void()>& step);
    void Tail(const RunPtr& run);
    void Finish(const RunPtr& run);
    // Sends the run's held lines under the code of its answer; when its
    // reply has begun, makes the answer its last line (and logs a failure).
    void SendHeldLines(Run& run);
    // The kick step with the refusal as the answer; true when the session was closed.
    bool Kick(const RunPtr& run, const std::string& refusal, const std::string& word);

    // The real file a rename or delete acts on: the client's path through its
    // validation, or the path a plug-in changed and allowed. Nothing once the
    // command has been answered (refused, or the session kicked): with the
    // validation's reply, or with Refusal's text after its code (550, or the
    // validation's 55x).
    using Validation = void (TransferPolicy::*)(TMyFtpConnection&, std::string&, bool&, std::string&);
    std::optional<std::string> PathToActOn(const RunPtr& run, Validation validate, const std::string& driveRefusal,
                                           const std::string& refusal);

    void List(const RunPtr& run);
    void Size(const RunPtr& run);
    void RenameFrom(const RunPtr& run);
    void RenameTo(const RunPtr& run);
    void ChangeFolder(const RunPtr& run);
    void MakeFolder(const RunPtr& run);
    void RemoveFolder(const RunPtr& run);
    void Delete(const RunPtr& run);
    void FileTime(const RunPtr& run);

    SessionPolicy& policy_;
    TActivity& host_;
    std::unique_ptr<SiteCommands> site_;
};

// The virtual path a reply shows for the current folder: "/" for the root,
// otherwise without a trailing '/'.
std::string DisplayedPath(const std::string& virtualPath);

// The command's letters only, lower-cased: what the filter dispatches on.
std::string CommandLetters(const std::string& keyword);

// True for a parameter that names a drive or a network share.
bool IsDrivePath(const std::string& text);

// SIZE of a pattern (a real path whose name part holds '*' or '?'): the size
// of the first regular file it finds inside the tree, links followed there
// (the folder and its entries are reached through Tree).
// The folder's names are read in the order the system gives them, never
// sorted, and only a name that matches is looked at; the search gives up
// after MaxNames names, so a request costs little however big the folder
// is. Nothing when no such file was found.
inline constexpr std::size_t kSizeScanNames = 65536;
std::optional<int64_t> SizeOfFirstMatch(const std::string& pattern, const TreeAccess& tree,
                                        std::size_t maxNames = kSizeScanNames);
// The same of a pattern a walk has reached: the mask is the place's name, in
// the folder the walk holds open.
std::optional<int64_t> SizeOfFirstMatch(const TreePlace& pattern, const TreeAccess& tree,
                                        std::size_t maxNames = kSizeScanNames);

// True for a command line whose parameters carry a password (PASS, SPWD,
// SITE PASSWD, SITE PASS): the transcript and the logs show them masked.
bool CarriesPassword(const std::string& cmd, const std::string& params);

}  // namespace parvex
