#include "server/policy/transferpolicy.h"

#include "datamodel/helpers.h"
#include "datamodel/record.h"
#include "ftpengine/dataconnection.h"
#include "ftpengine/myftpconnection.h"
#include "ftpengine/shortcut.h"
#include "ftpengine/throttle.h"
#include "server/host/activity.h"
#include "server/policy/access.h"
#include "server/policy/commandfilter.h"
#include "server/policy/sessionpolicy.h"
#include "server/policy/transferlog.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <map>

namespace parvex {

namespace {

constexpr size_t kDownloadKeys = 5000;
constexpr const char* kFileInUse = "550 Permission denied: File in use.";
constexpr uint64_t kMegabyte = 1048576;

std::map<std::string, int>& OpenFiles() {
    static std::map<std::string, int> files;
    return files;
}

// A look at where a client path leads, read as View (the walk of the
// command, see TMyFtpConnection::Reached); false when nothing is there or
// it leads out of the tree.
bool LookAt(TMyFtpConnection& session, const std::string& clientPath, TMyFtpConnection::PathView view,
            struct stat& st) {
    try {
        return session.LookAt(clientPath, view, st);
    } catch (const std::exception&) {
        return false;
    }
}

// Bytes moved in one direction, with the time since its last count.
void CountMoved(TTransferStats& stats, uint64_t moved) {
    const uint32_t now = uint32_t(QDateTime::currentMSecsSinceEpoch());
    stats.Millis += now - stats.StartTick;
    stats.StartTick = now;
    stats.Bytes += moved;
}

std::map<std::string, std::weak_ptr<QuotaUsage>>& OpenQuotaCounts() {
    static std::map<std::string, std::weak_ptr<QuotaUsage>> counts;
    return counts;
}

// The size the running upload's file has once the bytes received so far are
// written: a replaced file holds only them, a kept one grows where they end.
int64_t UploadedFileSize(const TMyFtpConnection& session) {
    const int64_t end = SaturatingAdd(session.UploadOffset, session.ByteCount);
    return session.UploadKeepsFile ? std::max(session.UploadStartSize, end) : end;
}

// A client's name that is, or maps to, a shortcut file: "x.lnk/" and
// "x.lnk/." name the file "x.lnk" as well.
bool NamesShortcut(TMyFtpConnection& session, const std::string& clientPath) {
    return IsShortcutFileName(clientPath) || IsShortcutFileName(session.GetRealFileName(clientPath));
}

// The history keeps items as ";<0|1>|<path>": a path's own separators are
// written as %3B, %7C (and '%' as %25) so that readers split it correctly.
std::string HistoryPath(const std::string& path) {
    std::string escaped;
    for (const char c : path) {
        if (c == '%') escaped += "%25";
        else if (c == ';') escaped += "%3B";
        else if (c == '|') escaped += "%7C";
        else escaped += c;
    }
    return escaped;
}

}  // namespace

std::string DateTimeNumberText(const QDateTime& value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", DayNumber(value));
    return text;
}

std::string QuotaRefusal(const TMyFtpConnection& session) {
    return "552 Maximum quota of " + std::to_string(session.Quota) + " MB exceeded";
}

std::shared_ptr<QuotaUsage> QuotaCounts::Find(const std::string& homeDir) {
    auto& counts = OpenQuotaCounts();
    std::erase_if(counts, [](const auto& entry) { return entry.second.expired(); });
    const auto found = counts.find(homeDir);
    return found == counts.end() ? nullptr : found->second.lock();
}

QuotaCounts::Start QuotaCounts::Begin(const std::string& homeDir) {
    const std::shared_ptr<QuotaUsage> open = Find(homeDir);
    return {open, open ? open->Moves() : 0};
}

std::shared_ptr<QuotaUsage> QuotaCounts::Join(const std::string& homeDir, uint64_t counted, const Start& start) {
    if (std::shared_ptr<QuotaUsage> open = Find(homeDir)) {
        if (open == start.open.lock()) open->Recount(counted, start.moves);
        return open;
    }
    auto count = std::make_shared<QuotaUsage>();
    count->Count(int64_t(std::min<uint64_t>(counted, uint64_t(INT64_MAX))));
    OpenQuotaCounts()[homeDir] = count;
    return count;
}

void FilesInUse::Open(const std::string& realPath) { ++OpenFiles()[realPath]; }

void FilesInUse::Close(const std::string& realPath) {
    auto it = OpenFiles().find(realPath);
    if (it != OpenFiles().end() && --it->second <= 0) OpenFiles().erase(it);
}

bool FilesInUse::Contains(const std::string& realPath) { return OpenFiles().count(realPath) != 0; }

TransferPolicy::TransferPolicy(SessionPolicy& policy) : policy_(policy), host_(policy.Host()) {}

// ---------------------------------------------------------------------------
// Validation
// ---------------------------------------------------------------------------

void TransferPolicy::ValidateGet(TMyFtpConnection& session, std::string& path, bool& allowed, std::string& answer) {
    if (session.AlreadyAuthenticated) return;
    if (IsDrivePath(path)) {
        answer = "550 Wrong parameters: RETR.";
        allowed = false;
        return;
    }
    allowed = GetPermission(session, akDownload, path) && CheckAccess(session, path, akDownload);
    if (!allowed) return;
    const std::string clientPath = StripLinkArrow(path);
    path = session.GetRealFileName(clientPath);
    struct stat st {};
    if (HasWildcards(clientPath) || LookAt(session, clientPath, TMyFtpConnection::PathView::Named, st)) return;
    // A name that is not there may be a shortcut to a file: its target is
    // sent, when the session may read it where it lies.
    if (const TreePlace* target = session.ShortcutBeside(clientPath)) {
        allowed = RightAt(session, target->path, akDownload);
        if (allowed) path = target->path;
    }
}

void TransferPolicy::ValidatePut(TMyFtpConnection& session, std::string& path, bool& allowed, std::string& answer) {
    if (session.AlreadyAuthenticated) return;
    if (IsDrivePath(path)) {
        answer = "553 Wrong parameters: STOR.";
        allowed = false;
        return;
    }
    const std::string clientPath = path;
    // A shortcut file's name is never uploaded to (553); the rights refuse
    // with 550.
    const bool shortcut = NamesShortcut(session, path);
    bool permitted = GetPermission(session, akUpload, path) && CheckAccess(session, path, akUpload) && !shortcut;
    if (permitted) path = session.MapClientPath(path, PathUse::Create);
    // STOR over a file, APPE and a resumed STOR write into what is there.
    struct stat there {};
    const bool exists = permitted && LookAt(session, clientPath, TMyFtpConnection::PathView::Followed, there);
    if (exists) permitted = MayWriteOver(session, clientPath);
    // A new name stays new for a session that may not replace: the file
    // another session makes before this upload's data arrives is kept.
    else if (permitted) session.UploadMayReplace = MayRemove(session, clientPath, false);
    allowed = permitted;

    if (allowed && session.Quota != 0) {
        // A plain STOR replaces the file; APPE and a resumed STOR keep it.
        // No byte fits once the quota is used up (what the upload brings is
        // checked while it arrives).
        const bool replaces = session.CurCmdKind == TFtpCmdKind::STOR && session.RestartOffset == 0;
        // What running SITE jobs have taken counts as in use.
        const uint64_t replaced = replaces && exists && S_ISREG(there.st_mode) ? uint64_t(there.st_size) : 0;
        const uint64_t taken = session.QuotaUse ? session.QuotaUse->Taken() : 0;
        const uint64_t inUse = taken - std::min(taken, replaced);
        if (inUse >= session.QuotaBytes()) {
            answer = QuotaRefusal(session);
            allowed = false;
        }
    }
    if (allowed && FilesInUse::Contains(path)) {
        answer = kFileInUse;
        allowed = false;
    }
    if (!permitted) {
        answer = shortcut ? "553 Permission denied - STOR" : "550 Permission denied - STOR";
        policy_.KickStep(session, "STOR");
    }
}

void TransferPolicy::ValidateDele(TMyFtpConnection& session, std::string& path, bool& allowed, std::string& answer) {
    if (session.AlreadyAuthenticated) return;
    allowed = GetPermission(session, akDelete, path) && CheckAccess(session, path, akDelete) && !IsShortcutFileName(path);
    if (!allowed) {
        answer = "550 Permission denied: DELE.";
        policy_.KickStep(session, "DELE");
        return;
    }
    path = session.GetRealFileName(path);
    if (FilesInUse::Contains(path)) {
        answer = kFileInUse;
        allowed = false;
    }
}

void TransferPolicy::ValidateRnFr(TMyFtpConnection& session, std::string& path, bool& allowed, std::string& answer) {
    if (session.AlreadyAuthenticated) return;
    const std::string clientPath = path;
    allowed = CheckAccess(session, path, akRenameFrom);
    if (!allowed) return;
    path = session.GetRealFileName(path);
    struct stat st {};
    if (!LookAt(session, clientPath, TMyFtpConnection::PathView::Named, st)) {
        // The name of a listed shortcut renames its file, beside it in the
        // same folder.
        allowed = session.LookBeside(clientPath, ".lnk", st);
        if (allowed) path += ".lnk";
    }
    // A rename takes the entry away from its name, as a delete would.
    if (allowed) allowed = MayRemove(session, clientPath, S_ISDIR(st.st_mode));
    if (allowed && FilesInUse::Contains(path)) {
        answer = kFileInUse;
        allowed = false;
    }
}

void TransferPolicy::ValidateRnTo(TMyFtpConnection& session, std::string& path, bool& allowed, std::string& answer) {
    if (session.AlreadyAuthenticated) return;
    allowed = GetPermission(session, akUpload, path) && CheckAccess(session, path, akRenameTo);
    if (allowed && NamesShortcut(session, path)) {
        allowed = false;
        answer = "553 \"Link\" files are prohibited.";
    }
    if (!allowed) {
        policy_.KickStep(session, "RNTO");
        return;
    }
    path = session.GetRealFileName(path);
    if (FilesInUse::Contains(path)) {
        answer = kFileInUse;
        allowed = false;
    }
}

// ---------------------------------------------------------------------------
// Accounting
// ---------------------------------------------------------------------------

uint64_t TransferPolicy::NewBytes(TMyFtpConnection& session) {
    const int64_t moved = session.ByteCount - session.AccountedBytes;
    session.AccountedBytes = session.ByteCount;
    return moved > 0 ? uint64_t(moved) : 0;
}

void TransferPolicy::HoldFile(TMyFtpConnection& session, const std::string& realPath) {
    ReleaseFile(session);
    if (realPath.empty()) return;
    FilesInUse::Open(realPath);
    session.HeldFile = realPath;
}

void TransferPolicy::ReleaseFile(TMyFtpConnection& session) {
    // A transfer that ends without having started (its data connection
    // failed) holds nothing: another session's hold on the file stays.
    if (session.HeldFile.empty()) return;
    FilesInUse::Close(session.HeldFile);
    session.HeldFile.clear();
}

void TransferPolicy::Throttle(TMyFtpConnection& session) {
    const TUserProfile* account = session.UserObject.get();
    if (!account || account->SpeedLimit <= 0) return;
    const int pause = session.Throttler().Throttle(session.ByteCount, account->SpeedLimit);
    if (pause > 0) session.DelayTransfer(pause);
}

// A limited session moves its data in chunks of what the limit needs, both
// ways: the limiter judges each chunk as it comes, so a big one (an upload is
// otherwise read in pieces of 256 KiB) would pass at full speed before the
// first pause.
void TransferPolicy::FitChunksToLimit(TMyFtpConnection& session) {
    if (session.UserObject && session.UserObject->SpeedLimit > 0)
        session.RcvSize = ThrottledChunkSize(session.UserObject->SpeedLimit);
}

void TransferPolicy::RetrSessionConnected(TMyFtpConnection& session) {
    session.Throttler().Reset();
    session.AccountedBytes = 0;
    session.LastActivity = std::chrono::steady_clock::now();
    if (session.BuildingDirectory) return;
    FitChunksToLimit(session);
    session.DownloadStats.StartTick = uint32_t(QDateTime::currentMSecsSinceEpoch());
    session.DownloadStats.StartTimes += ";" + DateTimeNumberText(QDateTime::currentDateTime());
    session.Downloading = true;
    session.CurrFile = session.TransferPath;
    HoldFile(session, session.TransferPath);
}

void TransferPolicy::StorSessionConnected(TMyFtpConnection& session) {
    session.Throttler().Reset();
    FitChunksToLimit(session);
    session.AccountedBytes = 0;
    session.LastActivity = std::chrono::steady_clock::now();
    session.UploadStats.StartTick = uint32_t(QDateTime::currentMSecsSinceEpoch());
    // The upload has not touched its file yet: what it adds is measured
    // against the size the file has now, as the engine will open it.
    session.UploadCounted = true;
    struct stat st {};
    const bool exists = session.Data().LookAtUploadTarget(st);
    session.UploadStartSize = exists && S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
    session.UploadOffset = session.RestartOffset;
    session.UploadKeepsFile = exists && (session.CurCmdKind == TFtpCmdKind::APPE || session.RestartOffset > 0);
    session.UploadGrowth = 0;
    session.Downloading = false;
    session.CurrFile = session.TransferPath;
    HoldFile(session, session.TransferPath);
}

void TransferPolicy::CountUploadedBytes(TMyFtpConnection& session) {
    if (!session.UploadCounted || !session.QuotaUse) return;
    const int64_t growth = SaturatingAdd(UploadedFileSize(session), -session.UploadStartSize);
    const int64_t more = SaturatingAdd(growth, -session.UploadGrowth);
    // The chunk that would pass the quota (with what running SITE jobs have
    // taken from it) ends the upload unwritten; the bytes before it stay and
    // are counted.
    if (session.Quota != 0 && more > 0) {
        if (!session.QuotaUse->CountWithin(uint64_t(more), session.QuotaBytes()))
            throw TransferRefused(QuotaRefusal(session));
    } else {
        session.CountQuotaBytes(more);
    }
    session.UploadGrowth = growth;
}

void TransferPolicy::RetrDataSent(TMyFtpConnection& session) {
    session.LastActivity = std::chrono::steady_clock::now();
    const uint64_t moved = NewBytes(session);
    if (session.BuildingDirectory) return;
    host_.DownloadsPerHour.Add(moved);
    Throttle(session);
    CountMoved(session.DownloadStats, moved);
}

void TransferPolicy::StorDataAvailable(TMyFtpConnection& session, int64_t length) {
    session.LastActivity = std::chrono::steady_clock::now();
    CountUploadedBytes(session);
    session.AccountedBytes += length;
    const uint64_t moved = length > 0 ? uint64_t(length) : 0;
    host_.UploadsPerHour.Add(moved);
    Throttle(session);
    CountMoved(session.UploadStats, moved);
}

void TransferPolicy::RetrSessionClosed(TMyFtpConnection& session, int error) {
    if (session.BuildingDirectory) return;  // a listing leaves no history
    // The throttle's pause after the last chunk belongs to the transfer: the
    // data connection closes only once it has passed.
    CountMoved(session.DownloadStats, 0);
    const std::string file = session.TransferPath;
    ReleaseFile(session);
    session.Downloading = false;
    const QDateTime now = QDateTime::currentDateTime();
    const std::string key =
        std::to_string(int64_t(std::floor(DayNumber(now)))) + "|" + session.PeerAddr + "|" + file;
    const bool success = error == 0 && !session.AbortingTransfer;
    if (success) {
        if (downloadedKeys_.count(key)) return;  // logged once a day and address
        policy_.Logs().WriteTransferLog(0, session.UserName, session.PeerAddr, file, kCatDownloads,
                                        uint64_t(session.Data().SentFileSize()));
        host_.FireEvent(evtDownloadFile, &session, file);
        host_.FireEvent(evtDownloadFromLocation, &session, file);
        session.DownloadStats.Files += ";0|" + HistoryPath(file);
        session.DownloadStats.EndTimes += ";" + DateTimeNumberText(now);
        PluginValues values;
        values.UserName = session.UserName;
        values.Argument = file;
        policy_.FireHook(session, plgAfterGet, values);
        downloadedKeys_.insert(key);
        downloadedToday_.push_back(key);
        while (downloadedToday_.size() > kDownloadKeys) {
            downloadedKeys_.erase(downloadedToday_.front());
            downloadedToday_.pop_front();
        }
        return;
    }
    session.DownloadStats.Files += ";1|" + HistoryPath(file);
    session.DownloadStats.EndTimes += ";" + DateTimeNumberText(now);
}

void TransferPolicy::StorSessionClosed(TMyFtpConnection& session, int error) {
    CountMoved(session.UploadStats, 0);  // up to the close, the last pause included
    const std::string file = session.TransferPath;
    ReleaseFile(session);
    // What the upload left, looked at once where it wrote.
    struct stat st {};
    const int64_t size = session.Data().LookAtUploadTarget(st) && S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
    // The quota counts what the file really grew by.
    if (session.UploadCounted) {
        const int64_t growth = SaturatingAdd(size, -session.UploadStartSize);
        session.CountQuotaBytes(SaturatingAdd(growth, -session.UploadGrowth));
        session.UploadCounted = false;
        session.UploadGrowth = 0;
    }
    const bool success = error == 0 && !session.AbortingTransfer;
    if (success) {
        policy_.Logs().WriteTransferLog(1, session.UserName, session.PeerAddr, file, kCatDownloads, uint64_t(size));
        host_.FireEvent(evtUploadFile, &session, file);
        host_.FireEvent(evtUploadToLocation, &session, file);
        session.UploadStats.Files += ";0|" + HistoryPath(file);
    } else {
        session.UploadStats.Files += ";1|" + HistoryPath(file);
    }
    session.UploadStats.EndTimes += ";" + DateTimeNumberText(QDateTime::currentDateTime());
    if (success && session.Quota > 0)
        host_.AddLog(kLogClientActivity, &session,
                     " | Quotastatus: " + std::to_string(session.QuotaStatus() / kMegabyte) + " of " +
                         std::to_string(session.Quota) + " MB",
                     kCatClientInfo);
}

}  // namespace parvex
