// Firing events: matching, mail variables and the actions, on worker threads.
#include "datamodel/events.h"

#include "datamodel/background.h"
#include "datamodel/datafile.h"
#include "datamodel/helpers.h"
#include "datamodel/netclients.h"
#include "datamodel/plainfile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvex {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A folder path without one trailing separator, the root excepted.
std::string FolderForm(std::string path) {
    if (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
    return path;
}

std::string FileNamePart(const std::string& path) { return ExtractFileName(path); }

std::string NowText() {
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    return (locale.toString(now.date(), QLocale::ShortFormat) + " " +
            locale.toString(now.time(), QLocale::LongFormat))
        .toStdString();
}

// Every ';' list on every line of a recipients text, as one ';' list.
std::string RecipientList(const std::string& lines) {
    std::string list;
    for (int i = 1; i <= CountFields(lines, kStoredLineBreak); ++i)
        list += ";" + GetField(lines, i, kStoredLineBreak);
    if (!list.empty()) list.erase(0, 1);
    return list;
}

std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> entries;
    for (int i = 1; i <= CountFields(list, ';'); ++i) {
        std::string entry = GetField(list, i, ';');
        if (!entry.empty()) entries.push_back(entry);
    }
    return entries;
}

// Events without a session reach their file by its path.
class FilesByPath final : public EventFileAccess {
public:
    UniqueFd Open(const std::string& path, int flags) const override {
        return UniqueFd(::open(LocalPath(path).c_str(), flags | O_CLOEXEC));
    }
    bool Remove(const std::string& path) const override { return std::remove(LocalPath(path).c_str()) == 0; }
};

std::string ErrorText(int error) { return std::strerror(error); }

// A file opened with O_NONBLOCK, kept when it is a plain file (and then made
// blocking): nothing else (a FIFO that would hold the worker for ever, a
// device) is read or written. Why says why not.
UniqueFd KeptIfPlain(UniqueFd fd, std::string& why) {
    PlainFile file = KeepPlainFile(std::move(fd));
    if (!file.Valid()) why = file.Why();
    return std::move(file.fd);
}

// Copies what is left of one open file into another; false, errno set, when
// a read or a write fails.
bool CopyContent(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!WriteAll(to, std::string_view(buffer, size_t(got)))) return false;
    }
}

// A file being written under a hidden temporary name in a folder: Commit
// renames it to its final name once it is complete; otherwise it is removed.
class TemporaryCopy {
public:
    TemporaryCopy(int folder, mode_t mode) : folder_(folder) {
        static std::atomic<unsigned> serial{0};
        for (int attempt = 0; attempt < 16 && !fd_.Valid(); ++attempt) {
            name_ = ".pvx-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".part";
            fd_.Reset(::openat(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (!fd_.Valid() && errno != EEXIST) break;
        }
        pending_ = fd_.Valid();
    }
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;
    ~TemporaryCopy() {
        fd_.Reset();
        if (pending_) ::unlinkat(folder_, name_.c_str(), 0);
    }

    bool Valid() const { return fd_.Valid(); }
    int Fd() const { return fd_.Get(); }

    // Puts the complete file in place under Name, replacing a file there;
    // false, errno set, when its data could not be made safe or the rename
    // fails.
    bool Commit(const std::string& name) {
        if (!fd_.Valid() || ::fdatasync(fd_.Get()) != 0 || ::close(fd_.Release()) != 0 ||
            ::renameat(folder_, name_.c_str(), folder_, name.c_str()) != 0)
            return false;
        pending_ = false;
        return true;
    }

private:
    int folder_;
    std::string name_;
    UniqueFd fd_;
    bool pending_ = false;
};

// One fired event's work, on its own copies of everything it needs.
class EventRun {
public:
    EventRun(std::vector<TEventItem> items, EventSessionInfo session, bool hasSession, std::string text,
             int eventType, EventMailSettings mail)
        : items_(std::move(items)), session_(std::move(session)), hasSession_(hasSession),
          text_(std::move(text)), eventType_(eventType), mail_(std::move(mail)) {}

    // Runs every matching event in list order; true when an error escaped.
    bool Execute() {
        try {
            for (const TEventItem& item : items_)
                if (EventMatches(item, text_)) PerformAction(item);
            return false;
        } catch (...) {
            return true;
        }
    }

    // What failed, one text per failed action (and per notification that
    // could not be sent).
    const std::vector<std::string>& Problems() const { return problems_; }

private:
    EventVariables Variables(const TEventItem& item) const {
        EventVariables vars;
        vars.Session = hasSession_ ? &session_ : nullptr;
        vars.Text = text_;
        vars.EventType = eventType_;
        vars.DestDir = item.DestDir;
        return vars;
    }

    void PerformAction(const TEventItem& item) {
        try {
            switch (item.Action) {
            case actSendMail: SendActionMail(item, {}); break;
            case actMoveFile: MoveOrCopy(item, true); break;
            case actCopyFile: MoveOrCopy(item, false); break;
            case actTransferFile: TransferFile(item); break;
            case actDeleteFile:
                if (!Files().Remove(text_)) {
                    Failed(item, "cannot delete " + text_);
                    SendProblem(item, "Problem: Unable to DELETE FILE:", "         From: " + text_ + "\r");
                }
                break;
            case actMailFile: MailFile(item); break;
            case actExecute: Execute(item); break;
            case actPlaySound: PlaySoundFile(item.SoundFile); break;
            default: break;
            }
        } catch (const std::exception& error) {
            Failed(item, error.what());
            SendProblem(item, "Problem: !! Undetermined !!:",
                        std::string("            Problem message: ") + error.what());
        }
    }

    // One failed action: the event's name and type, the action and why.
    void Failed(const TEventItem& item, const std::string& why) {
        problems_.push_back("Event \"" + item.Name + "\" (" + EventTypeName(item.EventType) + "): \"" +
                            EventActionName(item.Action) + "\" failed: " + why);
    }

    static std::string MailText(const TEventItem& item) {
        return ReplaceAll(item.Message, std::string(1, kStoredLineBreak), "\r\n");
    }

    // How the event's file is reached: through the session's tree when the
    // server gave one, else by its path.
    const EventFileAccess& Files() const {
        static const FilesByPath byPath;
        return session_.Files ? *session_.Files : byPath;
    }

    // The event's file, opened for reading once: every action reads what it
    // opened, never the name again. Why says why it cannot be.
    UniqueFd OpenEventFile(std::string& why) const {
        return KeptIfPlain(Files().Open(text_, O_RDONLY | O_NONBLOCK | O_NOCTTY), why);
    }

    // The copy is written under a temporary name in the destination folder
    // and renamed into place only once it is complete, so a copy that fails
    // halfway leaves the destination as it was. The name there is a client's:
    // a link or anything but a plain file standing under it is not replaced.
    // A destination that is the event's file itself (its own folder, reached
    // by whatever path, or a hard link to it) is refused: copying a file onto
    // itself would destroy it, and a move would then delete the only copy.
    bool CopyEventFile(const std::string& destination, std::string& why) const {
        const UniqueFd source = OpenEventFile(why);
        if (!source.Valid()) return false;
        struct stat st {};
        if (::fstat(source.Get(), &st) != 0) {
            why = ErrorText(errno);
            return false;
        }
        const std::string target = LocalPath(destination);
        const std::string name = ExtractFileName(target);
        const UniqueFd folder(
            ::open(target.substr(0, target.size() - name.size()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.Valid()) {
            why = ErrorText(errno);
            return false;
        }
        struct stat there {};
        if (::fstatat(folder.Get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            if (there.st_dev == st.st_dev && there.st_ino == st.st_ino) {
                why = "The destination is the file itself";
                return false;
            }
            if (!S_ISREG(there.st_mode)) {
                why = "Not a plain file";
                return false;
            }
        } else if (errno != ENOENT) {
            why = ErrorText(errno);
            return false;
        }
        TemporaryCopy copy(folder.Get(), st.st_mode & 0777);
        if (!copy.Valid() || !CopyContent(source.Get(), copy.Fd()) || !copy.Commit(name)) {
            why = ErrorText(errno);
            return false;
        }
        return true;
    }

    void MoveOrCopy(const TEventItem& item, bool move) {
        const std::string destination =
            SetTrailingSlash(BackslashesToSlashes(item.DestDir), true) + FileNamePart(text_);
        std::string why;
        bool ok = CopyEventFile(destination, why);
        if (ok && move && !Files().Remove(text_)) {
            ok = false;
            why = ErrorText(errno);
        }
        if (!ok) {
            Failed(item, std::string(move ? "cannot move " : "cannot copy ") + text_ + " to " + destination +
                             (why.empty() ? std::string() : ": " + why));
            SendProblem(item, move ? "Problem: Unable to MOVE FILE:" : "Problem: Unable to COPY FILE:",
                        "         From: " + text_ + "\r" + "           To: " + item.DestDir);
        }
    }

    void TransferFile(const TEventItem& item) {
        FtpUploadJob job;
        job.Host = item.Host;
        job.Port = int(TextToInt(item.Port, 21));
        job.UserName = item.UserName;
        job.Password = item.Password;
        job.Passive = item.Passive;
        job.RemoteDir = item.RemoteDir;
        job.ProxyHost = item.ProxyHost;
        job.ProxyPort = int(TextToInt(item.ProxyPort, 21));
        job.ProxyType = item.ProxyType;
        std::string why;
        const UniqueFd file = OpenEventFile(why);
        if (!file.Valid()) throw Exception("Cannot open " + text_ + ": " + why);
        job.FileName = FileNamePart(text_);
        job.Source = file.Get();
        FtpUpload(job);
        if (item.DeleteAfter) Files().Remove(text_);
    }

    // The file is one attachment whatever its name holds: a ';' in a
    // client's file name never names a second file.
    void MailFile(const TEventItem& item) {
        std::string why;
        const UniqueFd file = OpenEventFile(why);
        if (!file.Valid()) {
            Failed(item, "the mail to " + RecipientList(item.Recipients) + " was not sent: cannot attach " + text_ +
                             ": " + why);
            return;
        }
        SendActionMail(item, {{FileNamePart(text_), file.Get()}});
    }

    void Execute(const TEventItem& item) {
        std::vector<std::string> args = SplitCommandLine(item.ExecFile);
        if (args.empty()) return;
        QStringList arguments;
        for (size_t i = 1; i < args.size(); ++i)
            arguments << QString::fromStdString(ReplaceEventVariables(args[i], Variables(item), true));
        QProcess process;
        process.setProgram(QString::fromStdString(
            LocalPath(ReplaceEventVariables(args[0], Variables(item), true))));
        process.setArguments(arguments);
        process.setStandardInputFile(QProcess::nullDevice());
        if (!process.startDetached())
            Failed(item,
                   "cannot start " + process.program().toStdString() + ": " + process.errorString().toStdString());
    }

    // Returns the reason the mail was not sent, "" when it was.
    std::string SendEventMail(const std::string& to, const std::string& cc, const std::string& subject,
                              const std::string& text, const std::vector<MailAttachment>& attachments,
                              const TEventItem& item) {
        try {
            MailMessage message;
            message.Server = mail_.SmtpServer;
            message.FromAddress = mail_.SupervisorEmail;
            message.FromName = mail_.SupervisorName;
            message.To = SplitList(to);
            message.Cc = SplitList(cc);
            message.Subject = ReplaceEventVariables(subject, Variables(item), false).substr(0, 255);
            message.Text = ReplaceEventVariables(text, Variables(item), false);
            message.Attachments = attachments;
            return SendMail(message);  // the run goes on either way
        } catch (const std::exception& error) {
            return error.what();
        } catch (...) {
            return "unknown error";
        }
    }

    void SendActionMail(const TEventItem& item, const std::vector<MailAttachment>& attachments) {
        const std::string to = RecipientList(item.Recipients), cc = RecipientList(item.CCRecipients);
        const std::string why = SendEventMail(to, cc, item.Subject, MailText(item), attachments, item);
        if (!why.empty()) Failed(item, "the mail to " + to + " was not sent through " + MailServer() + ": " + why);
    }

    std::string MailServer() const {
        return mail_.SmtpServer.empty() ? std::string("(no mail server)") : mail_.SmtpServer;
    }

    void SendProblem(const TEventItem& item, const std::string& problem, const std::string& details) {
        if (Trim(mail_.SupervisorEmail).empty()) return;  // nobody to tell
        const std::string text = "\rDate/Time: " + NowText() + "\r\rEvent details: \r         Name: " + item.Name +
                                 "\r         Type: " + EventTypeName(item.EventType) +
                                 "\r       Action: " + EventActionName(item.Action) + "\r\rUser: " +
                                 session_.UserName + " (" + session_.Peer + ")\rItem/File: " + text_ + "\r\r" +
                                 problem + "\r" + details;
        const std::string why =
            SendEventMail(mail_.SupervisorEmail, "", "FTP Server problem notification", text, {}, item);
        if (!why.empty())
            problems_.push_back("Event \"" + item.Name + "\": the problem notification to " + mail_.SupervisorEmail +
                                " was not sent through " + MailServer() + ": " + why);
    }

    std::vector<TEventItem> items_;
    EventSessionInfo session_;
    bool hasSession_;
    std::string text_;
    int eventType_;
    EventMailSettings mail_;
    std::vector<std::string> problems_;
};

}  // namespace

std::string EventLocation(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return {};
    std::string folder = path.substr(0, cut + 1);
    if (folder.size() > 1 && !IsSeparator(folder[folder.size() - 2])) folder.pop_back();
    return folder;
}

bool EventMatches(const TEventItem& item, const std::string& text) {
    if (item.Inactive) return false;
    const std::string subject = LowerCase(BackslashesToSlashes(text));
    const std::string wanted = LowerCase(BackslashesToSlashes(item.Item));
    switch (item.EventType) {
    case evtDownloadFile:
    case evtUploadFile:
    case evtDeleteFile:
        return subject == wanted;
    case evtDownloadFromLocation:
    case evtUploadToLocation:
    case evtDeleteFromLocation:
    case evtFileInFolder:
        return EventLocation(subject) == FolderForm(wanted);
    case evtDeleteDirectory:
        return FolderForm(subject) == FolderForm(wanted);
    case evtUserLogin:
    case evtUserLogout:
        return !text.empty() && (Trim(item.Item).empty() || ListContains(item.Item, text, ','));
    default:
        return item.EventType >= evtUserKicked && item.EventType <= evtAdminLogin;
    }
}

std::string ReplaceEventVariables(const std::string& text, const EventVariables& vars, bool forCommandLine) {
    const auto value = [forCommandLine](const std::string& v) { return forCommandLine ? DeleteChar(v, '"') : v; };
    const EventSessionInfo* session = vars.Session;
    const bool withSession = session && !session->UserName.empty();
    const bool withRecord = withSession && session->HasUserRecord;
    const std::string login = withSession ? session->UserName : GetField(vars.Text, 1, '|');
    const std::string peer = withSession ? session->Peer : GetField(vars.Text, 2, '|');
    const auto record = [&](const std::string EventSessionInfo::*field) {
        return withRecord ? value(session->*field) : std::string();
    };
    const std::string location = value(EventLocation(vars.Text));

    const std::pair<const char*, std::string> tokens[] = {
        {"%%User%%", value(login + " (" + peer + ")")},
        {"%%Username%%", value(login)},
        {"%%Peer%%", value(peer)},
        {"%%UserEmail%%", record(&EventSessionInfo::Email)},
        {"%%UserPhone%%", record(&EventSessionInfo::Phone)},
        {"%%UserFax%%", record(&EventSessionInfo::Fax)},
        {"%%UserAddress%%", record(&EventSessionInfo::Address)},
        {"%%UserHomedir%%", record(&EventSessionInfo::HomeDir)},
        {"%%UserQuota%%", record(&EventSessionInfo::Quota)},
        {"%%UserSpeedLimit%%", record(&EventSessionInfo::SpeedLimit)},
        {"%%UserGroup%%", record(&EventSessionInfo::Groups)},
        {"%%Location%%", location},
        {"%%File%%", value(vars.Text)},
        {"%%Filename%%", value(FileNamePart(vars.Text))},
        {"%%Time%%", NowText()},
        {"%%Reason%%", EventTypeName(vars.EventType)},
        {"%%Source%%", location},
        {"%%Destination%%", value(vars.DestDir)},
    };

    // One pass over the template: an inserted value is never searched again,
    // so a client's name that looks like a token stays what it is.
    std::string result;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = text.find("%%", pos);
        if (start == std::string::npos) break;
        result.append(text, pos, start - pos);
        const auto token = std::find_if(std::begin(tokens), std::end(tokens), [&](const auto& t) {
            const std::string_view name = t.first;
            return SameText(std::string_view(text).substr(start, name.size()), name);
        });
        if (token == std::end(tokens)) {
            result += text[start];
            pos = start + 1;
        } else {
            result += token->second;
            pos = start + std::string_view(token->first).size();
        }
    }
    result.append(text, std::min(pos, text.size()), std::string::npos);
    return result;
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> args;
    std::string current;
    bool inQuotes = false, hasArg = false;
    for (char c : commandLine) {
        if (c == '"') {
            inQuotes = !inQuotes;
            hasArg = true;
        } else if ((c == ' ' || c == '\t') && !inQuotes) {
            if (hasArg) args.push_back(current);
            current.clear();
            hasArg = false;
        } else {
            current += c;
            hasArg = true;
        }
    }
    if (hasArg) args.push_back(current);
    return args;
}

bool TEvents::HasActiveEvent(int eventType) const {
    return std::any_of(items_.begin(), items_.end(),
                       [eventType](const auto& item) { return item->EventType == eventType && !item->Inactive; });
}

bool TEvents::FireEvent(QObject* receiver, const EventSessionInfo* session, const std::string& text, int eventType,
                        const EventMailSettings& mail, EventDoneCallback done) const {
    std::vector<TEventItem> matching;
    for (const auto& item : items_)
        if (item->EventType == eventType && !item->Inactive) matching.push_back(*item);
    if (matching.empty()) return false;

    auto run = std::make_shared<EventRun>(std::move(matching), session ? *session : EventSessionInfo(),
                                          session != nullptr, text, eventType, mail);
    QPointer<QObject> guard(receiver);
    RunInBackground([run, guard, done = std::move(done), eventType] {
        EventRunReport report;
        report.EventType = eventType;
        report.Escaped = run->Execute();
        report.Problems = run->Problems();
        if (done) PostToReceiver(guard, [done, report] { done(report); });
    });
    return true;
}


}  // namespace parvex
