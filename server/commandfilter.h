// The command filter of a profile: every command line of a session passes
// here before the engine's own command table. It keeps the session's
// transcript, logs the command, calls the command plug-ins, checks rights,
// and answers a set of commands itself (PWD, SIZE, RNFR, RNTO, CWD, CDUP,
// MKD, RMD, DELE, MDTM); the others it checks or rewrites and leaves to the
// engine. Refused suspicious requests count towards a kick.
//
// A command whose plug-ins run on a worker is deferred: the session reads no
// further command until the filter has finished it.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace parvex {

class SessionPolicy;
class TActivity;
class TMyFtpConnection;

class CommandFilter {
public:
    explicit CommandFilter(SessionPolicy& policy);

    void ClientCommand(TMyFtpConnection& session, std::string& keyword, std::string& params, std::string& answer);
    // Every reply just before it is sent: the transcript and the log.
    void AnswerToClient(TMyFtpConnection& session, const std::string& answer);

private:
    struct Run;
    using RunPtr = std::shared_ptr<Run>;

    void Start(const RunPtr& run);
    void Dispatch(const RunPtr& run);
    // Runs a command hook of the given type; Next runs when the command goes on.
    void Hook(const RunPtr& run, int pluginType, const std::string& argument, std::function<void()> next);
    bool Guarded(const RunPtr& run, const std::function<void()>& step);
    void Tail(const RunPtr& run);
    void Finish(const RunPtr& run);
    // The kick step with the refusal as the answer; true when the session was closed.
    bool Kick(const RunPtr& run, const std::string& refusal, const std::string& word);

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
};

// The virtual path a reply shows for the current folder: "/" for the root,
// otherwise without a trailing '/'.
std::string DisplayedPath(const std::string& virtualPath);

// The command's letters only, lower-cased: what the filter dispatches on.
std::string CommandLetters(const std::string& keyword);

// True for a parameter that names a drive or a network share.
bool IsDrivePath(const std::string& text);

}  // namespace parvex
