#include "server/policy/sitecommands.h"

#include "datamodel/background.h"
#include "datamodel/helpers.h"
#include "datamodel/plugins.h"
#include "datamodel/users.h"
#include "ftpengine/myftpconnection.h"
#include "ftpengine/shortcut.h"
#include "server/host/activity.h"
#include "server/policy/access.h"
#include "server/policy/sessionpolicy.h"
#include "server/site/filecopy.h"
#include "server/site/filecore.h"
#include "server/site/quotagrant.h"
#include "server/site/siteexec.h"
#include "server/site/sitefiles.h"
#include "server/site/sitereplies.h"
#include "server/site/zipjobs.h"
#include "ftpengine/heaptrim.h"

#include <QPointer>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <set>
#include <unordered_map>

namespace parvex {

namespace {

constexpr const char* kPermissionDenied = "501 Permission denied.";
constexpr const char* kSyntaxError = "501 Syntax error in parameter.";

struct NamedCommand {
    const char* name;
    int number;
};

constexpr NamedCommand kSiteCommands[] = {
    {"site", scHelp},        {"help", scHelp},           {"copy", scCopy},          {"zip", scZip},
    {"unzip", scUnzip},      {"atrib", scAtrib},         {"delete", scDelete},      {"rename", scRename},
    {"call", scCall},        {"type", scType},           {"exec", scExec},          {"rexec", scExec},
    {"passwd", scPasswd},    {"pass", scPasswd},         {"stamp", scStamp},        {"mdtm", scStamp},
    {"deltree", scDeltree},  {"multicopy", scMultiCopy}, {"multimove", scMultiMove}, {"buildtree", scBuildTree},
};

// The blank-separated words of a text, as the argument words are counted.
std::vector<std::string> BlankWords(std::string_view text) {
    std::vector<std::string> words;
    const int count = CountFields(text, ' ');
    for (int i = 1; i <= count; ++i) words.push_back(GetField(text, i, ' '));
    return words;
}

// The non-empty fields of a ';'-separated list, trimmed, in order: an empty
// field names nothing (it would stand for the current folder).
std::vector<std::string> ListFields(std::string_view list) {
    std::vector<std::string> fields;
    const int count = CountFields(list, ';');
    for (int i = 1; i <= count; ++i)
        if (std::string field = GetField(list, i, ';'); !field.empty()) fields.push_back(std::move(field));
    return fields;
}

// The text without a leading option prefix such as "/f:" (any case).
std::string WithoutPrefix(const std::string& word, std::string_view prefix) {
    if (word.size() >= prefix.size() && SameText(std::string_view(word).substr(0, prefix.size()), prefix))
        return Trim(word.substr(prefix.size()));
    return word;
}

// Every right of the list for the client's path, through the path layer.
bool Has(TMyFtpConnection& session, const std::string& path, std::initializer_list<int> kinds) {
    for (const int kind : kinds)
        if (!GetPermission(session, kind, path) || !CheckAccess(session, path, kind)) return false;
    return true;
}

// The job's share of what the quota leaves, drawn from the budget that every
// session, upload and job of the home folder shares; none without a quota.
std::shared_ptr<QuotaGrant> QuotaShare(const TMyFtpConnection& session) {
    if (session.Quota == 0 || !session.QuotaUse) return nullptr;
    return std::make_shared<QuotaGrant>(session.QuotaUse, session.QuotaBytes());
}

// The refusal of a copy that would write more than the quota leaves.
std::string QuotaExceeded(const TMyFtpConnection& session) {
    return "Maximum quota of " + std::to_string(session.Quota) + " MB exceeded";
}

// Where a copy may write: at most MaxBytes into its files (-1: no bound),
// or nothing at all for the reason in Refusal.
struct CopyRoom {
    int64_t maxBytes = -1;
    std::string refusal;
};

// Takes what a copy of Size to Target adds, each folder at the block it
// takes of the disk, from what the disk has free and what the quota leaves,
// before anything is copied. (The quota counts the files, as the count of a
// home folder at login does: the folders' share goes back when the copy
// ends.)
CopyRoom RoomForCopy(const TreeAccess& tree, const std::string& target, const CopySize& size, QuotaGrant* quota,
                     const std::string& overQuota) {
    int64_t block = 4096;
    const int64_t free = FreeBytesAt(tree, target, &block);
    const int64_t folderBytes = size.folders * std::max<int64_t>(block, 1);
    const int64_t need = SaturatingAdd(size.bytes, folderBytes);
    CopyRoom room;
    if (free >= 0 && need > free)
        room.refusal = NoRoomOnDisk(need, free);
    else if (quota && !quota->Take(need))
        room.refusal = overQuota;
    else if (quota)
        room.maxBytes = quota->Held() - folderBytes;
    return room;
}


// Where a name the client gave led when this command judged it, when that
// name is a link; nothing for any other name.
std::optional<std::string> JudgedLinkTarget(TMyFtpConnection& session, const std::string& clientPath) {
    using View = TMyFtpConnection::PathView;
    struct stat info {};
    if (!session.LookAt(clientPath, View::Named, info) || !S_ISLNK(info.st_mode)) return std::nullopt;
    return session.Reached(clientPath, View::Followed).FullPath();
}

// The tree a job's worker reaches what this command judged through: it
// follows no link and no shortcut file, so a link put on the way since the
// judgement (or in place of a name) fails the job instead of leading where
// nothing was judged; a name the client gave that was a link then leads
// where it led then, never where it leads now.
TreeAccess JudgedTree(TMyFtpConnection& session, const std::vector<std::string>& clientPaths) {
    using View = TMyFtpConnection::PathView;
    std::unordered_map<std::string, std::string> judged;
    for (const std::string& path : clientPaths)
        if (std::optional<std::string> target = JudgedLinkTarget(session, path))
            judged.emplace(session.Reached(path, View::Named).path, std::move(*target));
    return session.Tree().WithoutLinks(std::move(judged));
}

// Where a job reads the file the client named: through a link, the place
// the link led to when the command judged it (the worker follows no link).
std::string ReadFrom(TMyFtpConnection& session, const std::string& clientPath) {
    return JudgedLinkTarget(session, clientPath).value_or(session.GetRealFileName(clientPath));
}

std::string ShortcutRefusal(const std::string& target) {
    return IsShortcutFileName(target) ? "Shortcut File Not Written " + NamePart(target) + "." : std::string();
}

bool LessIgnoringCase(const std::string& a, const std::string& b) {
    const std::string la = LowerCase(a);
    const std::string lb = LowerCase(b);
    return la != lb ? la < lb : a < b;
}

// Writes a text file through a temporary beside it; a file that is there is
// replaced only with Replace.
void WriteListFile(const TreeAccess& tree, const std::string& target, const std::string& text, bool replace) {
    PendingFile file;
    if (!file.Create(tree, target, 0666)) throw Exception("Cannot create " + NamePart(target) + ": " + SystemErrorText(errno) + ".");
    if (!file.WriteAll(text.data(), text.size()))
        throw Exception("Cannot write " + NamePart(target) + ": " + SystemErrorText(errno) + ".");
    if (!file.Commit(replace)) throw Exception("Cannot create " + NamePart(target) + ": " + SystemErrorText(errno) + ".");
}

std::string ExecFailed(int code) { return "451 EXEC failed - code: " + std::to_string(code); }

// A program the client could have written itself: an upload or a copy keeps
// an execute bit, so only what the administrator put where the client may
// not write (and nobody else may either) is ever started. What counts is the
// program file the walk reached (through links and shortcut files) and the
// folder that holds it, whatever name the client used: the rights of the
// roots that really hold them. Info is the look at the program (zero when
// it is not there).
bool ClientCouldHaveWritten(const TMyFtpConnection& session, const TreePlace& program, const struct stat& info) {
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
    return RightAt(session, program.path, akUpload) || RightAt(session, program.FolderPath(), akUpload);
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts and parameters
// ---------------------------------------------------------------------------

int SiteCommandNumber(std::string_view name) {
    const std::string key = LowerCase(Trim(name));
    for (const NamedCommand& command : kSiteCommands)
        if (key == command.name) return command.number;
    return -1;
}

bool IsHandledSiteCommand(int number) {
    switch (number) {
    case scHelp:
    case scCopy:
    case scZip:
    case scUnzip:
    case scDelete:
    case scExec:
    case scPasswd:
    case scDeltree:
    case scMultiCopy:
    case scMultiMove:
    case scBuildTree: return true;
    default: return false;
    }
}

const std::vector<std::string>& SiteHelpLines() {
    static const std::vector<std::string> lines = {
        "214- Parvex supports the following SITE commands:",
        "214-   Shell commands:",
        "214-       COPY       DELETE     ZIP      UNZIP",
        "214-       DELTREE    MULTICOPY    MULTIMOVE",
        "214-       BUILDTREE  ",
        "214-   Other commands:",
        "214-       EXEC       PASSWD",
    };
    return lines;
}

SiteLine SplitSiteLine(std::string_view params) {
    const std::size_t blank = params.find(' ');
    SiteLine line;
    line.sub = LowerCase(Trim(params.substr(0, blank)));
    line.args = blank == std::string_view::npos ? std::string() : Trim(params.substr(blank + 1));
    return line;
}

std::string GetSiteParam(std::string_view prefix, std::string_view params, int index) {
    const std::vector<std::string> words = BlankWords(params);
    for (const std::string& word : words)
        if (word.size() >= prefix.size() && SameText(Trim(std::string_view(word).substr(0, prefix.size())), prefix))
            return Trim(std::string_view(word).substr(prefix.size()));
    if (index < 1 || index > int(words.size())) return "";
    const std::string& word = words[size_t(index - 1)];
    if (!word.starts_with('/')) return Trim(word);
    const bool option = word.size() == 2 || (word.size() >= 3 && word[2] == ':');
    return option ? std::string() : Trim(word);
}

bool HasSiteParam(std::string_view prefix, std::string_view params) {
    for (const std::string& word : BlankWords(params))
        if (word.size() >= prefix.size() && SameText(std::string_view(word).substr(0, prefix.size()), prefix))
            return true;
    return false;
}

std::string BuildTreeText(const std::vector<std::string>& clientPaths) {
    std::string text;
    for (const std::string& path : clientPaths) text += path + "\r\n";
    return text;
}

// ---------------------------------------------------------------------------
// The run of a SITE line
// ---------------------------------------------------------------------------

// The arguments of a sub-command as its handler reads them: the words with
// each pair of blanks read as one, and the word count of the trimmed text.
struct SiteCommands::Words {
    std::string args;
    std::string word1, word2, word3;
    int count = 1;

    explicit Words(const std::string& params) : args(SplitSiteLine(params).args) {
        const std::string words = ReplaceAll(args, "  ", " ");
        word1 = GetField(words, 1, ' ');
        word2 = GetField(words, 2, ' ');
        word3 = GetField(words, 3, ' ');
        count = CountFields(args, ' ');
    }
};

SiteCommands::SiteCommands(SessionPolicy& policy, CommandFilter& filter)
    : policy_(policy), filter_(filter), host_(policy.Host()) {}

void SiteCommands::Dispatch(const RunPtr& run) {
    // The plug-ins see the arguments; a change they allow lets the command
    // through the transfer checks, but never rewrites the SITE line.
    filter_.HookWith(run, plgBeforeSite, "", SplitSiteLine(run->params).args, false, [this, run] { Carry(run); });
}

void SiteCommands::Carry(const RunPtr& run) {
    const SiteLine line = SplitSiteLine(run->params);
    if (line.sub.empty()) {
        filter_.Finish(run);  // the engine treats the line
        return;
    }
    const int number = SiteCommandNumber(line.sub);
    const Words words(run->params);
    switch (IsHandledSiteCommand(number) ? number : -1) {
    case scHelp: Help(run); break;
    case scDelete: Delete(run, words, false); break;
    case scDeltree: Delete(run, words, true); break;
    case scCopy: Copy(run, words); break;
    case scMultiCopy: MultiCopyMove(run, words, false); break;
    case scMultiMove: MultiCopyMove(run, words, true); break;
    case scBuildTree: BuildTree(run, words); break;
    case scExec: Exec(run, words); break;
    case scPasswd: Password(run, words); break;
    case scZip: Zip(run, words); break;
    case scUnzip: Unzip(run, words); break;
    default:
        run->answer = kSiteUnknown;
        AfterSite(run);
        break;
    }
}

bool SiteCommands::CountIs(const RunPtr& run, const Words& words, int expected) {
    if (words.count == expected) return true;
    run->answer = "550 Wrong number of parameters - expected " + std::to_string(expected) + ".";
    filter_.Finish(run);
    return false;
}

void SiteCommands::Refuse(const RunPtr& run, const std::string& commandWord) {
    if (filter_.Kick(run, kPermissionDenied, commandWord)) return;
    AfterSite(run);
}

void SiteCommands::AfterSite(const RunPtr& run) {
    PluginValues values = SessionPolicy::SessionValues(run->S());
    values.Params = SplitSiteLine(run->params).args;
    policy_.FireHook(run->S(), plgBeforeSite, values);
    filter_.Tail(run);
}

void SiteCommands::HoldLine(const RunPtr& run, const std::string& line) {
    if (!run->session || run->session->Closing) return;
    run->S().LastActivity = std::chrono::steady_clock::now();
    if (run->begunCode.empty()) {
        run->heldLines.push_back(line);
        return;
    }
    Say(run, line);
    if (run->pacer) run->pacer->start();  // the next line is due a full interval from now
}

void SiteCommands::KeepClient(const RunPtr& run) {
    if (run->pacer || run->finished || !run->session) return;
    // The timer lives with the session: a session that goes takes it along.
    auto* pacer = new QTimer(run->session.data());
    pacer->setSingleShot(true);
    pacer->setInterval(std::chrono::seconds(host_.Options ? host_.Options->SiteProgressSeconds
                                                          : kDefaultSiteProgressSeconds));
    const std::weak_ptr<CommandRun> weak = run;
    QObject::connect(pacer, &QTimer::timeout, pacer, [this, weak] {
        if (const RunPtr run = weak.lock()) Speak(run);
    });
    // A client that closes its side while the work runs may have gone
    // altogether: the reply begins now, and a client that no longer reads
    // answers it with a reset, which ends the session and so the work.
    QObject::connect(run->session.data(), &TFtpCtrlSocket::ClientInputEnded, pacer, [this, weak] {
        if (const RunPtr run = weak.lock()) Speak(run);
    });
    run->pacer = pacer;
    pacer->start();
}

void SiteCommands::Speak(const RunPtr& run) {
    if (run->finished || !run->session || run->session->Closing) return;
    std::vector<std::string> lines;
    if (run->begunCode.empty()) {
        // Holding the lines any longer would lose the client: the reply
        // begins now, under the code of success, with what it held.
        run->begunCode = kSiteSuccessCode;
        lines = std::move(run->heldLines);
        run->heldLines.clear();
    }
    if (lines.empty()) lines.push_back(StillWorkingLine());
    for (const std::string& line : lines) Say(run, line);
    if (run->pacer) run->pacer->start();
}

void SiteCommands::Say(const RunPtr& run, const std::string& line) {
    run->S().LastActivity = std::chrono::steady_clock::now();
    host_.FtpServer.SendAnswer(run->S(), UnderFinalCode(line, run->begunCode));
}

template <class Result>
void SiteCommands::OnWorker(const RunPtr& run, std::function<Result(const Job&)> work,
                            std::function<void(const Result&)> done) {
    run->S().Busy = true;
    KeepClient(run);
    const QPointer<QObject> receiver(run->session.data());
    const QPointer<QObject> host(&host_);
    // The session goes when its client has gone: the work stops then.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto watch = std::make_shared<QMetaObject::Connection>(
        QObject::connect(run->session.data(), &QObject::destroyed, [stop] { *stop = true; }));
    const std::string what = UpperCase(SplitSiteLine(run->params).sub);
    RunInBackground([this, run, receiver, host, stop, watch, what, work = std::move(work), done = std::move(done)] {
        const LineSink post = [this, run, receiver](const std::string& line) {
            PostToReceiver(receiver, [this, run, line] { HoldLine(run, line); });
        };
        // The session waits for this answer: it must come whatever happens.
        std::optional<Result> result;
        std::string failure;
        try {
            result = work(Job{post, stop.get()});
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "Internal error.";
        }
        if (*stop) {
            LogStopped(host, what);
        } else {
            PostToReceiver(receiver, [this, run, watch, result = std::move(result), failure, done] {
                QObject::disconnect(*watch);
                if (!run->session) return;
                run->S().Busy = false;
                run->S().LastActivity = std::chrono::steady_clock::now();
                if (!result) {
                    run->answer = "451 Internal Error: \"" + ReplyText(failure) + "\"";
                    filter_.Finish(run);
                    return;
                }
                filter_.Guarded(run, [&] { done(*result); });
            });
        }
        HeapTrim::JobEnded();
    });
}

void SiteCommands::LogStopped(const QPointer<QObject>& host, const std::string& what) {
    PostToReceiver(host, [host, what] {
        static_cast<TActivity*>(host.data())
            ->AddLog(kLogClientActivity, nullptr, " | SITE " + what + " stopped: the client has gone.", kCatClientInfo);
    });
}

// ---------------------------------------------------------------------------
// Sub-commands
// ---------------------------------------------------------------------------

void SiteCommands::Help(const RunPtr& run) {
    for (const std::string& line : SiteHelpLines()) HoldLine(run, line);
    run->answer = kSiteHelpEnd;
    filter_.Finish(run);
}

void SiteCommands::Delete(const RunPtr& run, const Words& words, bool tree) {
    if (!CountIs(run, words, 1)) return;
    const std::string commandWord = tree ? "DELTREE" : "SITE DELETE";
    if (words.word1.empty()) {
        // An empty name would stand for the current folder.
        run->answer = kSyntaxError;
        filter_.Finish(run);
        return;
    }
    TMyFtpConnection& session = run->S();
    const std::string path = words.word1;
    // A folder goes with all it holds: that takes the right to remove folders.
    if (!Has(session, path, {akDelete}) || (tree && !Has(session, path, {akRemoveFolder}))) {
        Refuse(run, commandWord);
        return;
    }
    const std::string real = session.GetRealFileName(path);
    const TreeAccess files = JudgedTree(session, {path});

    // What a wildcard finds is read on a worker; whether it holds a folder
    // is judged here, and the very entries judged are removed.
    struct Found {
        std::vector<std::string> entries;
        bool anyFolder = false;
    };
    OnWorker<std::shared_ptr<Found>>(
        run,
        [real, files](const Job&) {
            auto found = std::make_shared<Found>();
            found->entries = ExpandSitePath(real, files, &found->anyFolder);
            return found;
        },
        [this, run, tree, path, real, files, commandWord](const std::shared_ptr<Found>& found) {
            const bool folders = tree || Has(run->S(), path, {akRemoveFolder});
            if (found->anyFolder && !folders) {
                Refuse(run, commandWord);
                return;
            }
            struct Outcome {
                std::string error;
                int64_t removedBytes = 0;
            };
            OnWorker<Outcome>(
                run,
                [real, files, found, folders](const Job& job) {
                    Outcome outcome;
                    RemoveWork work;
                    work.entries = &found->entries;
                    work.folders = folders;
                    work.stop = job.stop;
                    work.removed = &outcome.removedBytes;
                    try {
                        RemoveFolder(real, files, work);
                    } catch (const std::exception& e) {
                        outcome.error = e.what();
                    }
                    found->entries.clear();
                    found->entries.shrink_to_fit();
                    return outcome;
                },
                [this, run, tree](const Outcome& outcome) {
                    run->S().CountQuotaBytes(-outcome.removedBytes);
                    if (!outcome.error.empty())
                        host_.AddLog(kLogClientActivity, &run->S(), " | " + outcome.error, kCatClientInfo);
                    if (tree)
                        run->answer = outcome.error.empty() ? "226 Deltree succeeded." : "451 Unable to delete tree ";
                    else
                        run->answer = outcome.error.empty() ? "226 Delete succeeded." : "451 Unable to delete";
                    AfterSite(run);
                });
        });
}

void SiteCommands::Copy(const RunPtr& run, const Words& words) {
    if (!CountIs(run, words, 2)) return;
    TMyFtpConnection& session = run->S();
    if (!Has(session, words.word1, {akCopy, akDownload}) || !Has(session, words.word2, {akUpload})) {
        Refuse(run, "SITE COPY");
        return;
    }
    const std::string source = session.GetRealFileName(words.word1);
    std::string target = session.GetRealFileName(words.word2);
    const TreeAccess tree = session.Tree();
    // Into a folder: an existing one, or one the client marks with a '/'.
    if (tree.IsFolder(target) || words.word2.ends_with('/')) target = JoinPath(target, NamePart(source));
    // Clients never make shortcut files, not even under another name.
    if (!NameHasWildcards(source) && IsShortcutFileName(target)) {
        Refuse(run, "SITE COPY");
        return;
    }
    // A named folder is no file to copy; a wildcard copies what it holds.
    if (NamePart(source).find('*') == std::string::npos && tree.IsFolder(source)) {
        std::string folder = words.word1;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        run->answer = CopyFinalReply("Cannot copy the folder " + folder + ": name what it holds, as " + folder + "/*.");
        AfterSite(run);
        return;
    }

    struct Outcome {
        std::string error;
    };
    // A copy adds to what the client keeps: what it will write is taken from
    // what the quota leaves before anything is copied, and it writes no more.
    const std::shared_ptr<QuotaGrant> quota = QuotaShare(session);
    const std::string overQuota = QuotaExceeded(session);
    OnWorker<Outcome>(
        run,
        [source, target, quota, overQuota, tree = JudgedTree(session, {words.word1, words.word2})](const Job& job) {
            const LineSink& post = job.post;
            TFileCopyNew copy;
            copy.Tree = tree;
            copy.Stop = job.stop;
            copy.IncludeSubFolders = true;
            copy.ShowProgressOnMemo = false;
            copy.SourceFile = source;
            copy.TargetFile = target;
            copy.OnFileCopied = [&post](const std::string& name) { post(CopyCopiedLine(name)); };
            copy.OnFileSkipped = [&post](const std::string& file, const std::string& reason) {
                for (const std::string& line : CopySkippedLines(file, reason)) post(line);
            };
            copy.CheckTarget = ShortcutRefusal;
            Outcome outcome;
            const CopyRoom room = RoomForCopy(tree, target, copy.SizeToCopy(), quota.get(), overQuota);
            if (!room.refusal.empty()) {
                outcome.error = room.refusal;
                return outcome;
            }
            copy.MaxBytes = room.maxBytes;
            try {
                copy.Copy();
            } catch (const std::exception& e) {
                outcome.error = *e.what() ? e.what() : "Unknown error.";
            }
            // A file that could not be written fails the command, after
            // the skipped names were listed.
            if (outcome.error.empty()) outcome.error = copy.WriteFailure();
            if (quota) quota->Count(copy.CopiedBytes());
            return outcome;
        },
        [this, run](const Outcome& outcome) {
            run->answer = CopyFinalReply(outcome.error);
            AfterSite(run);
        });
}

// A MULTICOPY or MULTIMOVE as its worker carries it out.
struct SiteCommands::ListCopy {
    std::vector<std::string> list;  // real paths, wildcards kept
    // For a move: whether the session may remove the folders each entry of
    // the list may find.
    std::vector<bool> foldersMayGo;
    std::string destination;  // the real target folder
    bool move = false;
    TreeAccess tree;  // the client's, where every file is reached
    // Whose rights decide over the files a copy would put something in
    // place of.
    std::shared_ptr<const PlaceRights> rights;
    // The share of the quota a copy draws on (none without a quota; a move
    // adds nothing).
    std::shared_ptr<QuotaGrant> quota;
    std::string overQuota;
    // The real paths of the files there that the session may replace.
    std::set<std::string> replaceable;
};

void SiteCommands::MultiCopyMove(const RunPtr& run, const Words& words, bool move) {
    if (!CountIs(run, words, 2)) return;
    TMyFtpConnection& session = run->S();
    if (!Has(session, words.word2, {akUpload})) throw Exception("Service denied.");
    auto job = std::make_shared<ListCopy>();
    job->move = move;
    std::vector<std::string> judged = ListFields(words.word1);
    for (const std::string& field : judged) {
        if (!Has(session, field, {akCopy, akDownload}) || !CheckAccess(session, field, akUpload))
            throw Exception("Service denied.");
        // A move takes the entries away from where they are.
        if (move && !Has(session, field, {akDelete})) throw Exception("Service denied.");
        job->foldersMayGo.push_back(move && Has(session, field, {akRemoveFolder}));
        job->list.push_back(session.GetRealFileName(field));
    }
    if (job->list.empty()) {
        run->answer = "451 No files specified for Multi* operation.";
        AfterSite(run);
        return;
    }
    job->destination = session.GetRealFileName(words.word2);
    judged.push_back(words.word2);
    job->tree = JudgedTree(session, judged);
    job->rights = std::make_shared<const PlaceRights>(session);
    if (!move) job->quota = QuotaShare(session);
    job->overQuota = QuotaExceeded(session);

    // What the wildcards find and which files are there are read and judged
    // on a worker, with the rights the session has now: a folder the session
    // may not remove is never moved away, and a file it may not delete is
    // never replaced, so the list is refused as any other it may not write;
    // no file judged as new is replaced either.
    OnWorker<bool>(
        run,
        [job](const Job& work) {
            for (std::size_t i = 0; job->move && i < job->list.size(); ++i) {
                if (job->foldersMayGo[i]) continue;
                bool anyFolder = false;
                ExpandSitePath(job->list[i], job->tree, &anyFolder);
                if (anyFolder) return false;
            }
            for (const ExistingTarget& target : ExistingCopyTargets(job->list, job->destination, job->tree, work.stop)) {
                if (!job->rights->MayWriteOverAt(target.real, target.folder)) return false;
                job->replaceable.insert(target.real);
            }
            return true;
        },
        [this, run, job](const bool& allowed) {
            if (!allowed) throw Exception("Service denied.");
            CarryListCopy(run, job);
        });
}

void SiteCommands::CarryListCopy(const RunPtr& run, const std::shared_ptr<ListCopy>& job) {
    struct Outcome {
        std::string error;
    };
    OnWorker<Outcome>(
        run,
        [job](const Job& work) {
            Outcome outcome;
            // What the copy will write is taken from the disk's room and the
            // quota before it starts, and it writes no more (a file may grow
            // meanwhile). A move adds nothing.
            CopyRoom room;
            if (!job->move)
                room = RoomForCopy(job->tree, job->destination, CopySizeOf(job->list, job->tree), job->quota.get(),
                                   job->overQuota);
            if (!room.refusal.empty()) {
                outcome.error = room.refusal;
                return outcome;
            }
            int64_t copied = 0;
            try {
                CopyMoveFiles(
                    job->list, job->destination, job->move, job->tree,
                    [&job](const std::string& target) { return job->replaceable.count(target) != 0; },
                    room.maxBytes, &copied, work.stop);
            } catch (const std::exception& e) {
                outcome.error = e.what();
            }
            // What it wrote counts, also when it failed after some files.
            if (job->quota) job->quota->Count(copied);
            job->replaceable.clear();
            return outcome;
        },
        [this, run, move = job->move](const Outcome& outcome) {
            if (outcome.error.empty())
                run->answer = "226 Multi operation succeeded.";
            else
                run->answer = std::string(move ? "451 MULTIMOVE failed with: " : "451 MULTICOPY failed with: ") +
                              ReplyText(outcome.error);
            AfterSite(run);
        });
}

void SiteCommands::BuildTree(const RunPtr& run, const Words& words) {
    if (!CountIs(run, words, 2)) return;
    TMyFtpConnection& session = run->S();
    if (!Has(session, words.word1, {akDownload}) || !Has(session, words.word2, {akUpload}) ||
        IsShortcutFileName(words.word2)) {
        Refuse(run, "SITE BUILDTREE");
        return;
    }
    const std::string source = session.GetRealFileName(words.word1);
    const std::string target = session.GetRealFileName(words.word2);
    if (IsShortcutFileName(target) || !MayWriteOver(session, words.word2)) {
        Refuse(run, "SITE BUILDTREE");
        return;
    }
    // A file that appears meanwhile is replaced only where one may be.
    const bool replace = MayRemove(session, words.word2, false);
    const TreeAccess tree = JudgedTree(session, {words.word1, words.word2});
    const auto failed = [run](const std::string& why) { run->answer = "451 BuildTree failed with: " + ReplyText(why); };

    // Collected and shown as the client's paths (as the session stands now)
    // on a worker, the list taken from the quota here, written on a worker
    // again.
    OnWorker<std::string>(
        run,
        [source, tree, paths = ClientPathMap(session)](const Job& job) {
            std::vector<std::string> found;
            CollectFiles(tree, found, FolderPart(source), NamePart(source), job.stop);
            std::sort(found.begin(), found.end(), LessIgnoringCase);
            std::vector<std::string> shown;
            for (std::string& real : found) {
                if (std::string path = paths.Of(real); !path.empty()) shown.push_back(std::move(path));
                std::string().swap(real);
            }
            return BuildTreeText(shown);
        },
        [this, run, target, replace, failed, tree](const std::string& text) {
            // The list is taken from what the quota leaves before it is written.
            const std::shared_ptr<QuotaGrant> quota = QuotaShare(run->S());
            if (quota && !quota->Take(int64_t(text.size()))) {
                failed(QuotaExceeded(run->S()));
                AfterSite(run);
                return;
            }
            OnWorker<std::string>(
                run,
                [target, text, replace, quota, tree](const Job&) {
                    try {
                        WriteListFile(tree, target, text, replace);
                    } catch (const std::exception& e) {
                        return std::string(*e.what() ? e.what() : "Unknown error.");
                    }
                    if (quota) quota->Count(int64_t(text.size()));
                    return std::string();
                },
                [this, run, failed](const std::string& error) {
                    if (error.empty()) {
                        run->answer = "226 BuildTree succeeded";
                    } else {
                        failed(error);
                    }
                    AfterSite(run);
                });
        });
}

void SiteCommands::Exec(const RunPtr& run, const Words& words) {
    // The one word EXEC needs is always there (empty arguments count as
    // one): an empty program name is the current folder, which is no file.
    TMyFtpConnection& session = run->S();
    const std::string& program = words.word1;
    if (!host_.Options->AllowSiteExec || !Has(session, program, {akExec, akDownload})) {
        Refuse(run, "SITE EXEC");
        return;
    }
    ProgramRequest request;
    request.Program = session.GetRealFileName(program);
    // The program file and the folder it runs in are reached now, through
    // the command's walk, and started and entered by these handles: what is
    // judged below is what runs.
    const TreePlace& place = session.Reached(program, TMyFtpConnection::PathView::Followed);
    auto programFile = std::make_shared<UniqueFd>();
    struct stat info {};
    const bool reached = place.Complete() && (*programFile = place.Open(O_PATH)).Valid() &&
                         ::fstat(programFile->Get(), &info) == 0;
    const int missing = reached ? 0 : place.Complete() ? errno : ENOENT;
    if (reached) request.Program = place.path;
    if (ClientCouldHaveWritten(session, place, info)) {
        Refuse(run, "SITE EXEC");
        return;
    }
    request.WorkingFolder = session.GetRealCurrentDirectory();
    auto folder = std::make_shared<UniqueFd>();
    TreePlace working;
    if (session.PlaceOf(request.WorkingFolder, LinkWalk::Follow, working)) *folder = working.Open(O_PATH | O_DIRECTORY);
    const std::vector<std::string> all = BlankWords(ReplaceAll(words.args, "  ", " "));
    for (std::size_t i = 1; i < all.size(); ++i)
        if (!all[i].empty()) request.Arguments.push_back(all[i]);

    // Only a regular file of the client's folders is ever started.
    int refusal = 0;
    if (!ProgramUserFor(::geteuid(), request.User))
        refusal = EPERM;
    else if (!reached)
        refusal = missing;
    else if (!S_ISREG(info.st_mode))
        refusal = EACCES;
    else if (!folder->Valid())
        refusal = errno;
    if (refusal != 0) {
        run->answer = ExecFailed(refusal);
        AfterSite(run);
        return;
    }
    // One program of a session at a time, and a bounded number in all.
    ProgramSlot::Refusal busy = ProgramSlot::Refusal::None;
    std::shared_ptr<ProgramSlot> slot = ProgramSlot::Take(uint64_t(session.SessionID.toMSecsSinceEpoch()), busy);
    if (!slot) {
        run->answer = busy == ProgramSlot::Refusal::SessionRuns
                          ? "451 EXEC refused: a program this session started is still running."
                          : "451 EXEC refused: " + std::to_string(kMostRunningPrograms) +
                                " programs are running, the most this server runs at once.";
        AfterSite(run);
        return;
    }
    request.ProgramFd = programFile->Get();
    request.FolderFd = folder->Get();

    // The program is watched from its start, whether or not the session is
    // still there for the reply; it holds its slot until it has ended.
    const QPointer<QObject> host(&host_);
    const QPointer<TMyFtpConnection> starter = run->session;
    OnWorker<int>(
        run,
        [request, programFile, folder, slot, host, starter](const Job&) mutable {
            pid_t pid = -1;
            const int error = StartProgram(request, pid);
            if (error != 0) {
                slot.reset();  // free before the reply goes
                return error;
            }
            const std::string program = request.Program;
            PostToReceiver(host, [host, starter, program] {
                static_cast<TActivity*>(host.data())
                    ->AddLog(kLogClientActivity, starter.data(), " | Started program " + program, kCatClientInfo);
            });
            const int limit = request.Limits.TimeLimitSeconds;
            RunInBackground([host, program, pid, limit, slot] {
                const std::string end = ProgramEndText(WaitForProgram(pid, limit));
                PostToReceiver(host, [host, program, end] {
                    static_cast<TActivity*>(host.data())
                        ->AddLog(kLogClientActivity, nullptr, " | Program " + program + " ended: " + end, kCatClientInfo);
                });
            });
            slot.reset();  // the watcher holds it now
            return 0;
        },
        [this, run](const int& error) {
            run->answer = error != 0 ? ExecFailed(error) : "226 EXEC succeeded";
            AfterSite(run);
        });
}

void SiteCommands::Password(const RunPtr& run, const Words& words) {
    if (!CountIs(run, words, 2)) return;
    TMyFtpConnection& session = run->S();
    // Operating-system accounts change their password with the system.
    if (session.Anonymous || !session.UserObject || session.UserObject->IsNtUser ||
        !GetPermission(session, akChangePassword, words.word1)) {
        Refuse(run, "SITE PASS");
        return;
    }
    struct Outcome {
        PasswordChange change = PasswordChange::NoAccount;
        std::string error;
    };
    const std::string userName = session.UserObject->UserName;
    OnWorker<Outcome>(
        run,
        [userName, oldPassword = words.word1, newPassword = words.word2](const Job&) {
            Outcome outcome;
            try {
                outcome.change = ChangeUserPassword(userName, oldPassword, newPassword);
            } catch (const std::exception& e) {
                outcome.error = e.what();
            }
            return outcome;
        },
        [this, run, newPassword = words.word2](const Outcome& outcome) {
            if (!outcome.error.empty()) {
                run->answer = "451 PASS failed with: " + ReplyText(outcome.error);
            } else if (outcome.change == PasswordChange::NoAccount) {
                run->answer = "451 PASS failed with: The account is not stored.";
            } else if (outcome.change == PasswordChange::WrongPassword) {
                Refuse(run, "SITE PASS");
                return;
            } else {
                if (run->S().UserObject) run->S().UserObject->SetPassword(newPassword);
                run->answer = "226 PASS succeeded";
            }
            AfterSite(run);
        });
}

void SiteCommands::Zip(const RunPtr& run, const Words& words) {
    TMyFtpConnection& session = run->S();
    const std::string name = GetSiteParam("/X:", words.args, 1);
    if (name.find_first_of("*?+") != std::string::npos) {
        run->answer = "550 Wrong filename format.";
        filter_.Finish(run);
        return;
    }
    std::string masks = GetSiteParam("/f:", words.args, 2);
    if (masks.empty()) masks = "*.*";
    // The archive is written where the client names it: that takes the
    // right to write there, and it is never a shortcut file.
    if (!Has(session, name, {akZip, akUpload}) || IsShortcutFileName(name)) {
        Refuse(run, "SITE ZIP");
        return;
    }

    TZipControlThread job;
    job.Mode = ZipMode::Zip;
    job.ZipFile = session.GetRealFileName(name);
    // Packing into an archive that is there extends it.
    if (IsShortcutFileName(job.ZipFile) || !MayWriteOver(session, name)) {
        Refuse(run, "SITE ZIP");
        return;
    }
    job.ExtendArchive = MayRemove(session, name, false);
    job.StorePaths = job.RelativePaths = job.Recurse = HasSiteParam("/s", words.args);
    std::vector<std::string> judged = ListFields(masks);
    for (const std::string& field : judged) {
        // Packing reads what it packs.
        if (!CheckAccess(session, field, akZip) || !Has(session, field, {akDownload}))
            throw Exception("Access denied: \"" + field + "\"");
        job.FileList.push_back(session.GetRealFileName(field));
    }
    const std::string root = GetSiteParam("/d:", words.args, 3);
    job.RootDir = root.empty() ? session.GetRealCurrentDirectory() : session.GetRealDirectory(root);
    judged.push_back(name);
    job.Tree = JudgedTree(session, judged);

    StartArchiveJob(run, std::move(job));
}

void SiteCommands::StartArchiveJob(const RunPtr& run, TZipControlThread job) {
    TMyFtpConnection& session = run->S();
    // The job draws what it adds from what the quota leaves, and counts it.
    job.Quota = QuotaShare(session);
    session.Busy = true;
    KeepClient(run);
    const QPointer<QObject> host(&host_);
    const std::string what = UpperCase(SplitSiteLine(run->params).sub);
    TZipControlThread::Start(
        std::move(job), &session, [this, run](const std::string& line) { HoldLine(run, line); },
        [this, run](const ZipJobResult& result) {
            if (!run->session) return;
            run->S().Busy = false;
            filter_.Guarded(run, [&] {
                run->answer = result.Reply;
                AfterSite(run);
            });
        },
        &host_, [host, what](const ZipJobResult&) { LogStopped(host, what); });
}

void SiteCommands::Unzip(const RunPtr& run, const Words& words) {
    TMyFtpConnection& session = run->S();
    const std::string& name = words.word1;
    std::string masks = WithoutPrefix(words.word2, "/f:");
    if (Trim(masks).empty()) masks = "*.*";
    if (!Has(session, name, {akUnzip, akDownload})) {
        Refuse(run, "SITE UNZIP");
        return;
    }

    TZipControlThread job;
    job.Mode = ZipMode::Unzip;
    job.ZipFile = ReadFrom(session, name);
    for (const std::string& field : ListFields(masks)) {
        if (!CheckAccess(session, field, akUnzip)) throw Exception("Invalid file location for \"" + field + "\"");
        job.FileList.push_back(field);
    }
    const std::string destination = words.count < 3 ? session.CurrentPath() : WithoutPrefix(words.word3, "/d:");
    // Unpacking writes beneath the destination.
    if (!CheckAccess(session, destination, akUnzip) || !Has(session, destination, {akUpload})) {
        Refuse(run, "SITE UNZIP");
        return;
    }
    job.DestDir = session.GetRealDirectory(destination);
    job.Tree = JudgedTree(session, {name});

    StartUnzipJob(run, std::move(job));
}

void SiteCommands::StartUnzipJob(const RunPtr& run, TZipControlThread job) {
    // Which files are there is read and judged on a worker, with the rights
    // the session has now; only those judged may be replaced.
    auto shared = std::make_shared<TZipControlThread>(std::move(job));
    auto rights = std::make_shared<const PlaceRights>(run->S());
    struct Judged {
        bool allowed = true;
        std::set<std::string> replaceable;
    };
    OnWorker<std::shared_ptr<Judged>>(
        run,
        [shared, rights](const Job&) {
            auto judged = std::make_shared<Judged>();
            for (const TZipControlThread::ExistingEntry& entry : shared->ExistingTargets()) {
                if (!rights->MayWriteOverAt(entry.real, entry.folder)) {
                    judged->allowed = false;
                    judged->replaceable.clear();
                    break;
                }
                judged->replaceable.insert(entry.entryPath);
            }
            return judged;
        },
        [this, run, shared](const std::shared_ptr<Judged>& judged) {
            if (!judged->allowed) {
                Refuse(run, "SITE UNZIP");
                return;
            }
            shared->MayReplace = [replaceable = std::move(judged->replaceable)](const std::string& entryPath) {
                return replaceable.count(entryPath) != 0;
            };
            StartArchiveJob(run, std::move(*shared));
        });
}

}  // namespace parvex
