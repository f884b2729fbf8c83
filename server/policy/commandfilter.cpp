#include "server/policy/commandfilter.h"

#include "datamodel/datafile.h"
#include "datamodel/helpers.h"
#include "datamodel/plugins.h"
#include "datamodel/record.h"
#include "ftpengine/filetimes.h"
#include "ftpengine/listing.h"
#include "ftpengine/myftpconnection.h"
#include "ftpengine/shortcut.h"
#include "server/host/activity.h"
#include "server/policy/access.h"
#include "server/policy/admission.h"
#include "server/policy/sessionpolicy.h"
#include "server/policy/sitecommands.h"
#include "server/policy/transferpolicy.h"
#include "server/site/sitereplies.h"

#include <QPointer>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace parvex {

namespace {

constexpr const char* kSyntaxError = "501 Syntax error in parameter.";
constexpr const char* kPermissionDenied = "550 Permission denied.";

std::optional<int64_t> RegularFileSize(const TreePlace& place) {
    struct stat st {};
    if (!place.Complete() || !place.Look(st) || !S_ISREG(st.st_mode)) return std::nullopt;
    return int64_t(st.st_size);
}

// The client's text as replies show it: '\' as '/', no control characters.
std::string Shown(const std::string& params) { return CleanReplyText(ReplaceChar(params, '\\', '/')); }

std::string NameOf(const std::string& path) { return CleanReplyText(ExtractFileName(path)); }

// What a name's parameter is refused with when it names a drive or a share.
std::string DriveRefusal(const std::string& params) {
    if (params.size() >= 2 && params[1] == ':') return "501 No current dir for '" + params.substr(0, 2) + "'";
    return "501 Invalid file name.";
}

// "YYYYMMDDHHMMSS" as a UTC moment; invalid for any other text.
QDateTime ParseTimeStamp(const std::string& text) {
    if (text.size() != 14 || text.find_first_not_of("0123456789") != std::string::npos) return {};
    QDateTime value = QDateTime::fromString(QString::fromStdString(text), "yyyyMMddHHmmss");
    value.setTimeSpec(Qt::UTC);
    return value;
}

// Gives a file the modification time a client set, to the second (the data
// model's StampFileTime keeps two-second steps, so the reply would name a
// time the file does not have).
void SetModificationTime(const TreePlace& place, const QDateTime& when) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(when.toSecsSinceEpoch());
    times[1].tv_nsec = 0;
    if (!place.SetTimes(times)) throw Exception("Could not set the file's time.");
}

}  // namespace

std::string DisplayedPath(const std::string& virtualPath) {
    if (virtualPath.empty() || virtualPath == "/") return "/";
    return virtualPath.back() == '/' ? virtualPath.substr(0, virtualPath.size() - 1) : virtualPath;
}

std::string CommandLetters(const std::string& keyword) {
    std::string cmd;
    for (const char c : LowerCase(Trim(keyword)))
        if (c >= 'a' && c <= 'z') cmd += c;
    return cmd;
}

bool IsDrivePath(const std::string& text) {
    return (text.size() >= 2 && text[1] == ':') || text.starts_with("\\\\");
}

std::optional<int64_t> SizeOfFirstMatch(const TreePlace& pattern, const TreeAccess& tree, std::size_t maxNames) {
    if (!pattern.Valid() || !pattern.Complete()) return std::nullopt;
    std::string mask = pattern.name;
    if (mask == "*.*") mask = "*";  // every name, as the Windows pattern means
    DIR* dir = OpenFolderStream(pattern.folder.Get());
    if (!dir) return std::nullopt;
    const std::string folder = pattern.FolderPath();
    std::optional<int64_t> size;
    std::size_t names = 0;
    while (const dirent* d = ::readdir(dir)) {
        if (++names > maxNames) break;
        const std::string name = d->d_name;
        if (name == "." || name == ".." || ::fnmatch(mask.c_str(), d->d_name, FNM_NOESCAPE) != 0) continue;
        struct stat st {};
        if (!tree.StatIn(pattern.folder.Get(), folder, name, st) || !S_ISREG(st.st_mode)) continue;
        size = int64_t(st.st_size);
        break;
    }
    ::closedir(dir);
    return size;
}

std::optional<int64_t> SizeOfFirstMatch(const std::string& pattern, const TreeAccess& tree, std::size_t maxNames) {
    TreePlace place;
    if (!tree.Reach(pattern, LinkWalk::KeepLast, place)) return std::nullopt;
    return SizeOfFirstMatch(place, tree, maxNames);
}

bool CarriesPassword(const std::string& cmd, const std::string& params) {
    if (cmd == "pass" || cmd == "spwd") return true;
    if (cmd != "site") return false;
    // The sub-command as far as the first blank or tab, whatever the SITE
    // branch later makes of it: a password must not slip through a stray
    // blank or tab.
    const std::string text = Trim(params);
    return LowerCase(text.substr(0, text.find_first_of(" \t"))).starts_with("pass");
}

void CommandRun::TakeWords() {
    const std::string words = ReplaceAll(params, "  ", " ");
    word1 = GetField(words, 1, ' ');
    word2 = GetField(words, 2, ' ');
}

CommandFilter::CommandFilter(SessionPolicy& policy)
    : policy_(policy), host_(policy.Host()), site_(std::make_unique<SiteCommands>(policy, *this)) {}

CommandFilter::~CommandFilter() = default;

// ---------------------------------------------------------------------------
// The run of one command
// ---------------------------------------------------------------------------

void CommandFilter::ClientCommand(TMyFtpConnection& session, std::string& keyword, std::string& params,
                                  std::string& answer) {
    auto run = std::make_shared<Run>();
    run->session = &session;
    run->keyword = keyword;
    run->params = params;
    run->outKeyword = &keyword;
    run->outParams = &params;
    run->outAnswer = &answer;
    Guarded(run, [&] { Start(run); });
    if (!run->finished) {
        // A plug-in decides on a worker: the reply and the next command wait.
        session.DeferCommand();
        run->deferred = true;
    }
    run->outKeyword = run->outParams = run->outAnswer = nullptr;
}

bool CommandFilter::Guarded(const RunPtr& run, const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        run->answer = "451 Internal Error: \"" + CleanReplyText(e.what()) + "\"";
        Finish(run);
        return false;
    }
}

void CommandFilter::Finish(const RunPtr& run) {
    if (run->finished) return;
    run->finished = true;
    SendHeldLines(*run);
    if (!run->deferred) {
        if (run->outAnswer) {
            *run->outKeyword = run->keyword;
            *run->outParams = run->params;
            *run->outAnswer = run->answer;
        }
        return;
    }
    if (run->session && !run->closed && !run->session->Closing)
        host_.FtpServer.CompleteCommand(*run->session, run->keyword, run->params, run->answer);
}

void CommandFilter::SendHeldLines(Run& run) {
    if (run.pacer) {
        run.pacer->stop();
        run.pacer->deleteLater();
    }
    std::vector<std::string> lines = std::move(run.heldLines);
    run.heldLines.clear();
    if (!run.session || run.closed || run.session->Closing) return;
    if (!run.begunCode.empty()) {
        // The reply went out under the code of success while the work ran:
        // its last line keeps that code, and a failure says so in its text
        // and in the main log.
        const std::string last = FinalOfBegunReply(run.answer, run.begunCode);
        if (last != run.answer)
            host_.AddLog(kLogError, run.session.data(),
                         " | " + UpperCase(run.keyword) + " failed after its reply had begun: " + CleanReplyText(run.answer),
                         kCatClientInfo);
        run.answer = last;
        return;
    }
    // Without a code of the filter's own the engine answers: nothing could
    // say which code the lines carry.
    if (run.answer.empty()) return;
    for (const std::string& line : lines) host_.FtpServer.SendAnswer(*run.session, UnderFinalCode(line, run.answer));
}

void CommandFilter::Tail(const RunPtr& run) {
    run->TakeWords();
    PluginValues values = SessionPolicy::SessionValues(run->S());
    values.Argument = run->word1;
    values.Params = run->params;
    policy_.FireHook(run->S(), plgBeforeAny, values);
    Finish(run);
}

void CommandFilter::Hook(const RunPtr& run, int pluginType, const std::string& argument, std::function<void()> next) {
    HookWith(run, pluginType, argument, run->params, true, std::move(next));
}

void CommandFilter::HookWith(const RunPtr& run, int pluginType, const std::string& argument, const std::string& params,
                             bool rewritesParams, std::function<void()> next) {
    PluginValues values = SessionPolicy::SessionValues(run->S());
    values.Argument = argument;
    values.Params = params;
    const std::string word2 = run->word2;
    policy_.RunHook(run->S(), pluginType, values,
                    [this, run, pluginType, word2, rewritesParams, next](bool changed, const PluginValues& result) {
                        if (!run->session || run->finished) return;
                        Guarded(run, [&] {
                            // A changed delete needs no leave of the plug-ins.
                            const bool allow = result.Allow || pluginType == plgBeforeDelete;
                            if (changed && !allow) throw Exception("Denied!");
                            if (changed) {
                                if (rewritesParams) run->params = Trim(result.Argument + " " + word2);
                                run->S().AlreadyAuthenticated = true;
                                run->hookChanged = true;
                            }
                            if (changed && result.Handled) {
                                run->answer = pluginType == plgBeforeDelete
                                                  ? "250 File '" + Shown(run->params) + "' deleted."
                                                  : "213 OK";
                                Finish(run);
                                return;
                            }
                            next();
                        });
                    });
}

bool CommandFilter::Kick(const RunPtr& run, const std::string& refusal, const std::string& word) {
    run->answer = refusal;
    if (!policy_.KickStep(run->S(), word)) return false;
    run->closed = true;
    Finish(run);
    return true;
}

void CommandFilter::Start(const RunPtr& run) {
    TMyFtpConnection& session = run->S();
    run->cmd = CommandLetters(run->keyword);
    const std::string stamp = "<  [" + DateTimeText(QDateTime::currentDateTime()) + "]  ";
    // No password reaches the transcript or the logs, whoever sends it.
    std::string shown = run->keyword;
    if (CarriesPassword(run->cmd, run->params)) {
        const std::string sub = GetField(run->params, 1, ' ');
        if (run->cmd == "site" && (SameText(sub, "passwd") || SameText(sub, "pass"))) shown += " " + sub;
        shown += " *************";
    } else {
        shown += " " + run->params;
    }
    SessionPolicy::AddTranscript(session, stamp + shown);
    host_.AddLog(kLogCommand, &session, " | Command: " + shown, kCatClientInfo);

    session.AlreadyAuthenticated = false;
    session.LastCommand = QDateTime::currentDateTime();
    session.LastActivity = std::chrono::steady_clock::now();
    run->TakeWords();
    Hook(run, plgBeforeAny, run->word1, [this, run] { Dispatch(run); });
}

void CommandFilter::Dispatch(const RunPtr& run) {
    TMyFtpConnection& session = run->S();
    const std::string& cmd = run->cmd;
    if (cmd == "user") {
        const std::string name = Trim(run->params);
        if (name.empty() || name == "(none)") run->params = "anonymous";
        // A new login first ends the one the session has: nothing of it may
        // go on (a transfer, the account's rights) under the new name.
        if (session.LoggedIn) policy_.Admit().LogOut(session);
        Tail(run);
        return;
    }
    // Before the login the engine answers (and asks for the login).
    if (session.FtpState != TFtpCtrlState::ftpcReady || !session.LoggedIn) {
        Tail(run);
        return;
    }
    if (cmd == "cdup") {
        run->params = "..";
        ChangeFolder(run);
    } else if (cmd == "pwd" || cmd == "xpwd") {
        run->answer = "257 \"" + CleanReplyText(DisplayedPath(session.CurrentPath())) + "\" is current directory.";
        Tail(run);
    } else if (cmd == "pasv") {
        if (!host_.Options->AllowPASV) run->answer = "500 PASV mode denied.";
        Tail(run);
    } else if (cmd == "list" || cmd == "nlst") {
        List(run);
    } else if (cmd == "retr") {
        Hook(run, plgBeforeGet, run->word1, [this, run] { Tail(run); });
    } else if (cmd == "size") {
        Size(run);
    } else if (cmd == "rnfr") {
        RenameFrom(run);
    } else if (cmd == "rnto") {
        RenameTo(run);
    } else if (cmd == "cwd") {
        ChangeFolder(run);
    } else if (cmd == "mkd" || cmd == "xmkd") {
        MakeFolder(run);
    } else if (cmd == "rmd" || cmd == "xrmd") {
        RemoveFolder(run);
    } else if (cmd == "dele" || cmd == "xdel") {
        Delete(run);
    } else if (cmd == "mdtm") {
        FileTime(run);
    } else if (cmd == "site") {
        site_->Dispatch(run);
    } else if (IsAbortKeyword(cmd)) {
        run->keyword = "ABOR";  // a Telnet interrupt before the word still aborts
        Tail(run);
    } else {
        Tail(run);
    }
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

std::optional<std::string> CommandFilter::PathToActOn(const RunPtr& run, Validation validate,
                                                      const std::string& driveRefusal, const std::string& refusal) {
    TMyFtpConnection& session = run->S();
    if (run->hookChanged) return session.GetRealFileName(run->params);
    if (IsDrivePath(run->params)) {
        run->answer = driveRefusal;
        Finish(run);
        return std::nullopt;
    }
    bool allowed = true;
    std::string path = run->params;
    std::string answer;
    (policy_.Transfers().*validate)(session, path, allowed, answer);
    // A refusal's text (when given) goes with the code of the validation's
    // reason; a kicked session's command is over too, nothing else runs it.
    run->closed = session.Closing;
    if (run->closed || !allowed) {
        run->answer = refusal.empty() ? answer : RefusalReply(answer, refusal);
        Finish(run);
        return std::nullopt;
    }
    return path;
}

void CommandFilter::List(const RunPtr& run) {
    TMyFtpConnection& session = run->S();
    if (Trim(run->params) == "*") run->params = "*.*";
    // Exactly the path the listing will show: the engine's own reading of
    // the parameters, option words (before or after it, blank or tab) taken out.
    const std::string path = ParseListParameters(run->params).path;
    const bool allowed = !IsDrivePath(path) &&
                         GetPermission(session, akList, path.empty() ? session.CurrentPath() : path) &&
                         (path.empty() || CheckAccess(session, path, akList));
    if (!allowed && Kick(run, "550 Wrong parameters or permission denied: LIST/NLST.", "LIST")) return;
    Tail(run);
}

void CommandFilter::Size(const RunPtr& run) {
    TMyFtpConnection& session = run->S();
    const std::string& params = run->params;
    session.CurCmdKind = TFtpCmdKind::SIZE;
    if (IsDrivePath(params)) {
        run->answer = DriveRefusal(params);
        Tail(run);
        return;
    }
    if (Trim(params).empty()) {
        run->answer = kSyntaxError;
        Tail(run);
        return;
    }
    const std::string clientPath = StripLinkArrow(params);
    if (!GetPermission(session, akDownload, params) || !CheckAccess(session, clientPath, akList)) {
        run->answer = kPermissionDenied;
        Tail(run);
        return;
    }
    const std::string shown = Shown(params);
    const TreePlace& named = session.Reached(clientPath, TMyFtpConnection::PathView::Named);
    std::optional<int64_t> size;
    bool exists = false;
    struct stat st {};
    if (HasWildcards(clientPath)) {
        // A pattern finds only what the session may see, and never makes
        // the server read a whole folder while every session waits.
        size = SizeOfFirstMatch(named, session.Tree());
        exists = size.has_value();
    } else if (session.LookAt(clientPath, TMyFtpConnection::PathView::Followed, st)) {
        exists = true;
        if (S_ISREG(st.st_mode)) size = int64_t(st.st_size);
    } else if (const TreePlace* target = session.ShortcutBeside(clientPath)) {
        // A shortcut's target is sized where it lies, with the right there.
        if (!RightAt(session, target->path, akDownload)) {
            run->answer = kPermissionDenied;
            Tail(run);
            return;
        }
        exists = true;
        size = RegularFileSize(*target);
    }
    if (size)
        run->answer = "213 " + std::to_string(*size);
    else if (exists)
        run->answer = "550 Command failed: File " + shown + " not found or empty.";
    else
        run->answer = "550 Command failed: File " + shown + " does not exist..";
    Tail(run);
}

void CommandFilter::RenameFrom(const RunPtr& run) {
    Hook(run, plgBeforeRnfr, run->word1, [this, run] {
        TMyFtpConnection& session = run->S();
        const std::string params = run->params;
        session.CurCmdKind = TFtpCmdKind::RNFR;
        // A new source replaces the one pending; a refused one leaves none,
        // so a later RNTO never renames an earlier source.
        session.RenameFrom.clear();
        if (Trim(params).empty()) {
            run->answer = "501 Syntax error is parameter.";
            Tail(run);
            return;
        }
        const std::optional<std::string> found =
            PathToActOn(run, &TransferPolicy::ValidateRnFr, "550 Wrong parameters: RNFR.", "Cannot RNFR.");
        if (!found) return;
        const std::string& real = *found;
        TreePlace place;
        struct stat st {};
        if (!session.PlaceOf(real, LinkWalk::KeepLast, place) || !place.Complete() || !place.Look(st)) {
            run->answer = "550 '" + NameOf(real) + "': no such file or directory.";
        } else if (place.name == "." || session.IsRootOfTree(real)) {
            run->answer = "550 '" + Shown(params) + "': can't be renamed.";
        } else {
            session.RenameFrom = real;
            run->answer = "350 File exists, ready for destination name.";
        }
        Hook(run, plgAfterRnfr, run->word1, [this, run] { Tail(run); });
    });
}

void CommandFilter::RenameTo(const RunPtr& run) {
    // The source is used once, whatever becomes of this target: a target
    // is taken only right after an accepted source. A target that is not
    // allowed is refused (and counts towards a kick) all the same.
    const std::string source = std::exchange(run->S().RenameFrom, std::string());
    Hook(run, plgBeforeRnto, run->word1, [this, run, source] {
        TMyFtpConnection& session = run->S();
        const std::string params = run->params;
        session.CurCmdKind = TFtpCmdKind::RNTO;
        if (Trim(params).empty()) {
            run->answer = kSyntaxError;
            Tail(run);
            return;
        }
        const std::optional<std::string> found =
            PathToActOn(run, &TransferPolicy::ValidateRnTo, "553 Wrong parameters: RNTO.", "Cannot RNTO.");
        if (!found) return;
        std::string target = *found;
        if (LowerCase(source).ends_with(".lnk")) target += ".lnk";
        // The target where this command's walk reached it; the source where
        // the accepted RNFR's walk did, its real path walked again without
        // following any link, so that nothing swapped in since leads elsewhere.
        TreePlace to;
        TreePlace from;
        struct stat st {};
        const bool toReached = session.PlaceOf(target, LinkWalk::KeepLast, to) && to.Complete();
        const bool fromThere = !source.empty() && session.Tree().Reach(source, LinkWalk::Never, from) &&
                               from.Complete() && from.Look(st);
        if (source.empty()) {
            run->answer = kBadSequenceReply;
        } else if (toReached && to.Look(st)) {
            run->answer = "553 '" + Shown(params) + "': file already exists.";
        } else if (!fromThere) {
            run->answer = "550 '" + Shown(params) + "': no such file or directory.";
        } else if (from.name == "." || session.IsRootOfTree(source)) {
            run->answer = "550 '" + NameOf(source) + "': can't be renamed.";
        } else {
            session.RenameTo = target;
            const int error = toReached ? RenameEntry(from.folder.Get(), from.name, to.folder.Get(), to.name, true)
                                        : ENOENT;
            if (error == 0)
                run->answer = "250 File '" + NameOf(source) + "' renamed to '" + NameOf(target) + "'.";
            else
                run->answer = RenameFailureCode(error) + " File '" + NameOf(source) + "' can't be renamed.";
        }
        Tail(run);
    });
}

void CommandFilter::ChangeFolder(const RunPtr& run) {
    TMyFtpConnection& session = run->S();
    const std::string params = run->params;
    const std::string shown = Shown(params);
    const std::string refusal = "550 CWD failed. " + shown + ": No permission";
    if (IsDrivePath(params)) {
        run->answer = refusal;
        Tail(run);
        return;
    }
    const std::string previousFolder = session.Directory;
    bool allowed = CheckAccess(session, params, akList);
    if (allowed) {
        host_.AddLog(kLogClientActivity, &session, " | Changed directory to " + params, kCatBrowsing);
        allowed = CheckAccess(session, params, akDownload);
    }
    if (!allowed) {
        if (Kick(run, refusal, "CWD")) return;
        Tail(run);
        return;
    }
    try {
        session.ChangeDirectory(params);
        run->answer = "250 CWD command successful. \"" + CleanReplyText(DisplayedPath(session.CurrentPath())) +
                      "\" is current directory.";
    } catch (const std::exception&) {
        session.RestoreDirectory(previousFolder);
        run->answer = "550 CWD failed. Directory " + shown + " is not reachable.";
    }
    Tail(run);
}

void CommandFilter::MakeFolder(const RunPtr& run) {
    TMyFtpConnection& session = run->S();
    const std::string params = run->params;
    const std::string refusal = "550 '" + Shown(params) + "': can't create directory.";
    session.CurCmdKind = TFtpCmdKind::MKD;
    if (IsDrivePath(params)) {
        run->answer = refusal;
        Tail(run);
        return;
    }
    host_.AddLog(kLogClientActivity, &session, " | Creates directory " + params, kCatClientInfo);
    // Never a folder named like a shortcut file, however the name is spelt
    // ("x.lnk/", "x.lnk/.").
    const bool allowed = GetPermission(session, akMakeFolder, params) && CheckAccess(session, params, akMakeFolder) &&
                         !IsShortcutFileName(Trim(params)) && !IsShortcutFileName(session.GetRealDirectory(params));
    if (!allowed) {
        if (Kick(run, refusal, "MKD")) return;
        Tail(run);
        return;
    }
    if (Trim(params).empty()) {
        run->answer = kSyntaxError;
        Tail(run);
        return;
    }
    const TreePlace& place = session.Reached(params, TMyFtpConnection::PathView::Folder);
    struct stat st {};
    if (place.Complete() && place.Look(st)) {
        run->answer = "550 '" + Shown(params) + "': file or directory already exists.";
    } else {
        // Made a part at a time, each in the folder above it, from the
        // folder the walk reached: a client's path may have thousands.
        run->answer =
            session.Tree().MakeFoldersBeyond(place) ? "257 '" + Shown(params) + "': directory created." : refusal;
    }
    Tail(run);
}

void CommandFilter::RemoveFolder(const RunPtr& run) {
    TMyFtpConnection& session = run->S();
    const std::string params = run->params;
    const std::string shown = Shown(params);
    session.CurCmdKind = TFtpCmdKind::RMD;
    if (IsDrivePath(params)) {
        run->answer = "550 '" + shown + "': no such directory.";
        Tail(run);
        return;
    }
    const bool allowed =
        GetPermission(session, akRemoveFolder, params) && CheckAccess(session, params, akRemoveFolder);
    if (!allowed) {
        if (Kick(run, "550 Permission denied: " + run->cmd + ".", "RMD")) return;
        Tail(run);
        return;
    }
    if (Trim(params).empty()) {
        run->answer = kSyntaxError;
        Tail(run);
        return;
    }
    // The name itself is removed, where the walk that was judged reached
    // it: a link to a folder is no folder to remove.
    const TreePlace& place = session.Reached(params, TMyFtpConnection::PathView::Named);
    struct stat st {};
    const bool named = place.Complete() && place.Look(st);
    struct stat reached {};
    const bool folder = named && (S_ISDIR(st.st_mode) ||
                                  (S_ISLNK(st.st_mode) && session.LookAt(params, TMyFtpConnection::PathView::Followed,
                                                                         reached) && S_ISDIR(reached.st_mode)));
    if (!folder) {
        run->answer = "550 '" + shown + "': no such directory.";
    } else if (!S_ISDIR(st.st_mode) || place.name == "." || session.IsRootOfTree(place.path) ||
               !place.RemoveFolder()) {
        run->answer = "550 'Directory " + shown + " is not removable': can't remove directory.";
    } else {
        run->answer = "250 '" + shown + "': directory removed.";
        host_.FireEvent(evtDeleteDirectory, &session, place.path);
    }
    Tail(run);
}

void CommandFilter::Delete(const RunPtr& run) {
    Hook(run, plgBeforeDelete, run->word1, [this, run] {
        TMyFtpConnection& session = run->S();
        const std::string params = run->params;
        const std::string shown = Shown(params);
        // A name that is not there (or not a file) is refused for good; a
        // file that cannot be deleted just now may be tried again.
        const std::string missing = "550 File '" + shown + "' can't be deleted.";
        const std::string failure = "450 File '" + shown + "' can't be deleted.";
        session.CurCmdKind = TFtpCmdKind::DELE;
        if (Trim(params).empty()) {
            run->answer = kSyntaxError;
            Tail(run);
            return;
        }
        // A refused delete answers with the validation's own reply.
        const std::optional<std::string> found = PathToActOn(run, &TransferPolicy::ValidateDele, missing, "");
        if (!found) return;
        const std::string& real = *found;
        // The entry looked at is the one removed: the name in the folder the
        // walk reached, whatever happens to the path meanwhile. A link to a
        // file (inside the tree) is removed itself, and frees no bytes.
        TreePlace place;
        struct stat st {};
        bool isFile = false;
        int64_t freed = 0;
        if (session.PlaceOf(real, LinkWalk::KeepLast, place) && place.Complete() && place.Look(st)) {
            if (S_ISREG(st.st_mode)) {
                isFile = true;
                freed = int64_t(st.st_size);
            } else if (S_ISLNK(st.st_mode)) {
                struct stat target {};
                isFile = session.Tree().StatIn(place.folder.Get(), place.FolderPath(), place.name, target) &&
                         S_ISREG(target.st_mode);
            }
        }
        if (!isFile || session.IsRootOfTree(real)) {
            run->answer = missing;
        } else if (!place.Remove()) {
            run->answer = failure;
        } else {
            run->answer = "250 File '" + shown + "' deleted.";
            session.CountQuotaBytes(-freed);
            host_.FireEvent(evtDeleteFile, &session, real);
            host_.FireEvent(evtDeleteFromLocation, &session, real);
        }
        Tail(run);
    });
}

void CommandFilter::FileTime(const RunPtr& run) {
    TMyFtpConnection& session = run->S();
    const std::string params = Trim(run->params);
    session.CurCmdKind = TFtpCmdKind::MDTM;
    if (params.empty()) {
        run->answer = "550 Wrong number of parameters - expected 2.";
        Tail(run);
        return;
    }
    // "MDTM <YYYYMMDDHHMMSS> <path>" sets a file's time; any other text is
    // the path whose time is asked for (names may hold blanks).
    const size_t blank = params.find(' ');
    const QDateTime stamp = blank == std::string::npos ? QDateTime() : ParseTimeStamp(params.substr(0, blank));
    if (stamp.isValid()) {
        const std::string path = Trim(params.substr(blank + 1));
        if (!GetPermission(session, akUpload, path) || !CheckAccess(session, path, akList)) {
            run->answer = kPermissionDenied;
        } else {
            const TreePlace& place = session.Reached(path, TMyFtpConnection::PathView::Followed);
            if (!RegularFileSize(place)) {
                run->answer = "550 '" + Shown(path) + "': no such file or directory.";
            } else {
                SetModificationTime(place, stamp);
                run->answer = "299 " + Shown(path) + " date/time set to " + DateTimeText(stamp.toLocalTime());
            }
        }
        Tail(run);
        return;
    }
    if (!GetPermission(session, akDownload, params) || !CheckAccess(session, params, akList)) {
        run->answer = kPermissionDenied;
        Tail(run);
        return;
    }
    struct stat st {};
    if (!session.LookAt(params, TMyFtpConnection::PathView::Followed, st) || !S_ISREG(st.st_mode)) {
        run->answer = "550 '" + Shown(params) + "': no such file or directory.";
    } else {
        // The time to the second, YYYYMMDDHHMMSS, as clients that compare
        // times expect it.
        const std::string time = UtcFileTimeText(st).substr(0, 14);
        run->answer = time.empty() ? "550 UTC File time retrieval failed" : "213 " + time;
    }
    Tail(run);
}

// ---------------------------------------------------------------------------
// Replies
// ---------------------------------------------------------------------------

void CommandFilter::AnswerToClient(TMyFtpConnection& session, const std::string& answer) {
    // A reply of several lines (QUIT's goodbye) is noted line by line.
    const std::string stamp = ">  [" + DateTimeText(QDateTime::currentDateTime()) + "]  ";
    for (const std::string& line : SplitLines(answer)) {
        SessionPolicy::AddTranscript(session, stamp + line);
        host_.AddLog(kLogCommand, &session, " | answered: " + line, kCatAnswers);
    }
}

}  // namespace parvex
