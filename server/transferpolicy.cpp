/*
 * Decides whether RETR, STOR, DELE, RNFR and RNTO may go ahead, turns client paths into real ones,
 * and keeps the accounting of each transfer. A process-wide count of held real paths ties the
 * parts together: a transfer holds its file from the moment its data connection opens until it
 * closes, and uploads, deletes and renames are refused while any session holds the target. The
 * callbacks run in order per transfer: the Connected call resets counters and takes the hold, the
 * data calls count bytes and throttle, and the Closed call releases the hold and settles quota,
 * history and logs.
 */
#include "server/transferpolicy.h"

#include "datamodel/helpers.h"
#include "datamodel/record.h"
#include "ftpengine/myftpconnection.h"
#include "ftpengine/shortcut.h"
#include "server/access.h"
#include "server/activity.h"
#include "server/commandfilter.h"
#include "server/sessionpolicy.h"
#include "server/transferlog.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <map>

namespace parvex {

namespace {

// Bound on remembered download keys; once exceeded, the oldest keys are forgotten first.
constexpr size_t kDownloadKeys = 5000;
constexpr uint64_t kMegabyte = 1048576;

// Function-local static, built on first use: maps each real path to the number of holds on it,
// shared by every session of the process.
std::map<std::string, int>& OpenFiles() {
    static std::map<std::string, int> files;
    return files;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Missing paths and anything that is not a regular file count as size 0, so quota sums treat them
// as empty.
int64_t SizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
}

// The bytes in use as a signed count (held at the largest one).
int64_t QuotaInUse(const TMyFtpConnection& session) {
    // QuotaStatus is unsigned: a value of 2^63 or more becomes INT64_MAX instead of turning
    // negative.
    return int64_t(std::min<uint64_t>(session.QuotaStatus, uint64_t(INT64_MAX)));
}

// A client's name that is, or maps to, a shortcut file: "x.lnk/" and
// "x.lnk/." name the file "x.lnk" as well.
bool NamesShortcut(TMyFtpConnection& session, const std::string& clientPath) {
    return IsShortcutFileName(clientPath) || IsShortcutFileName(session.GetRealFileName(clientPath));
}

// The history keeps items as ";<0|1>|<path>": a path's own separators are
// written as %3B, %7C (and '%' as %25) so that readers split it correctly.
std::string HistoryPath(const std::string& path) {
    // Each character is escaped on its own, so "a;b|c%" becomes "a%3Bb%7Cc%25", and a reader can
    // decode it without ambiguity.
    std::string escaped;
    for (const char c : path) {
        if (c == '%') escaped += "%25";
        else if (c == ';') escaped += "%3B";
        else if (c == '|') escaped += "%7C";
        else escaped += c;
    }
    return escaped;
}

// The target of a client's shortcut file, when it lies inside the session's tree.
std::string ShortcutTargetInside(TMyFtpConnection& session, const std::string& lnkFile) {
    // Any exception from reading the shortcut is swallowed; an empty result means there is no
    // target, or the target lies outside the allowed roots.
    try {
        const std::string target = LocalShortcutTarget(ResolveShortcut(lnkFile));
        if (!target.empty() && IsInsideRoots(session.AllowedRoots(), target)) return target;
    } catch (const std::exception&) {
    }
    return {};
}

}  // namespace

std::string DateTimeNumberText(const QDateTime& value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", DayNumber(value));
    return text;
}

// The first Open of a path inserts 0 and increments it to 1.
void FilesInUse::Open(const std::string& realPath) { ++OpenFiles()[realPath]; }

void FilesInUse::Close(const std::string& realPath) {
    auto it = OpenFiles().find(realPath);
    // The entry is erased when its count reaches zero, so Contains means at least one hold
    // remains; closing a path that was never opened does nothing.
    if (it != OpenFiles().end() && --it->second <= 0) OpenFiles().erase(it);
}

bool FilesInUse::Contains(const std::string& realPath) { return OpenFiles().count(realPath) != 0; }

TransferPolicy::TransferPolicy(SessionPolicy& policy) : policy_(policy), host_(policy.Host()) {}

// ---------------------------------------------------------------------------
// Validation
// ---------------------------------------------------------------------------

void TransferPolicy::ValidateGet(TMyFtpConnection& session, std::string& path, bool& allowed, std::string& answer) {
    // With AlreadyAuthenticated set, every Validate method returns without touching path, allowed
    // or answer.
    if (session.AlreadyAuthenticated) return;
    if (IsDrivePath(path)) {
        answer = "500 Wrong parameters: RETR.";
        allowed = false;
        return;
    }
    // A refusal here leaves answer as it came in.
    allowed = GetPermission(session, akDownload, path) && CheckAccess(session, path, akDownload);
    if (!allowed) return;
    const std::string clientPath = StripLinkArrow(path);
    path = session.GetRealFileName(clientPath);
    // When the real file is missing and the name has no wildcards, a sibling "<path>.lnk" is
    // tried. The path is replaced only by a target inside the allowed roots; otherwise it stays
    // the missing real path.
    if (Exists(path)) return;
    if (!HasWildcards(clientPath) && Exists(path + ".lnk")) {
        const std::string target = ShortcutTargetInside(session, path + ".lnk");
        if (!target.empty()) path = target;
    }
}

void TransferPolicy::ValidatePut(TMyFtpConnection& session, std::string& path, bool& allowed, std::string& answer) {
    if (session.AlreadyAuthenticated) return;
    if (IsDrivePath(path)) {
        answer = "500 Wrong parameters: STOR.";
        allowed = false;
        return;
    }
    const bool permitted =
        GetPermission(session, akUpload, path) && CheckAccess(session, path, akUpload) && !NamesShortcut(session, path);
    allowed = permitted;
    if (allowed) path = session.MapClientPath(path, PathUse::Create);

    if (allowed && session.Quota != 0) {
        // A plain STOR replaces the file; APPE and a resumed STOR keep it.
        const bool replaces = session.CurCmdKind == TFtpCmdKind::STOR && session.RestartOffset == 0;
        // Example: Quota 10 MB, QuotaStatus 12 MB, and a plain STOR over a 3 MB file gives inUse 9
        // MB, which passes. The std::min keeps the subtraction from wrapping when the replaced
        // file is larger than the status.
        const uint64_t replaced = replaces ? uint64_t(SizeOf(path)) : 0;
        const uint64_t inUse = session.QuotaStatus - std::min(session.QuotaStatus, replaced);
        // The megabyte count is floored: 10.9 MB in use against a 10 MB quota gives 10, which
        // passes.
        if (session.Quota < inUse / kMegabyte) {
            answer = "501 Maximum quota of " + std::to_string(session.Quota) + " MB exceeded";
            allowed = false;
        }
    }
    // A hold by any session, including a download, blocks the upload.
    if (allowed && FilesInUse::Contains(path)) {
        answer = "500 Permission denied: File in use.";
        allowed = false;
    }
    // Only a permission failure reaches here; the quota and in-use checks were skipped, so this
    // answer and the kick step apply to that case alone.
    if (!permitted) {
        answer = "500 Permission denied - STOR";
        policy_.KickStep(session, "STOR");
    }
}

void TransferPolicy::ValidateDele(TMyFtpConnection& session, std::string& path, bool& allowed, std::string& answer) {
    if (session.AlreadyAuthenticated) return;
    // Unlike STOR, only the client's own name is checked for being a shortcut.
    allowed = GetPermission(session, akDelete, path) && CheckAccess(session, path, akDelete) && !IsShortcutFileName(path);
    if (!allowed) {
        answer = "500 Permission denied: DELE.";
        policy_.KickStep(session, "DELE");
        return;
    }
    path = session.GetRealFileName(path);
    if (FilesInUse::Contains(path)) {
        answer = "500 Permission denied: File in use.";
        allowed = false;
    }
}

void TransferPolicy::ValidateRnFr(TMyFtpConnection& session, std::string& path, bool& allowed, std::string& answer) {
    if (session.AlreadyAuthenticated) return;
    allowed = CheckAccess(session, path, akRenameFrom);
    if (!allowed) return;
    path = session.GetRealFileName(path);
    // Falls back to the shortcut "<path>.lnk" when the plain name is missing. If neither exists,
    // the command is refused with no answer set here.
    if (!Exists(path)) {
        allowed = Exists(path + ".lnk");
        if (allowed) path += ".lnk";
    }
    if (allowed && FilesInUse::Contains(path)) {
        answer = "500 Permission denied: File in use.";
        allowed = false;
    }
}

void TransferPolicy::ValidateRnTo(TMyFtpConnection& session, std::string& path, bool& allowed, std::string& answer) {
    if (session.AlreadyAuthenticated) return;
    allowed = GetPermission(session, akUpload, path) && CheckAccess(session, path, akRenameTo);
    // A shortcut target gets its own answer; every refusal up to here counts a kick step before
    // the in-use check is reached.
    if (allowed && NamesShortcut(session, path)) {
        allowed = false;
        answer = "501 \"Link\" files are prohibited.";
    }
    if (!allowed) {
        policy_.KickStep(session, "RNTO");
        return;
    }
    path = session.GetRealFileName(path);
    if (FilesInUse::Contains(path)) {
        answer = "500 Permission denied: File in use.";
        allowed = false;
    }
}

// ---------------------------------------------------------------------------
// Accounting
// ---------------------------------------------------------------------------

uint64_t TransferPolicy::NewBytes(TMyFtpConnection& session) {
    // Returns the bytes since the previous call and moves the mark forward; a negative difference
    // yields 0.
    const int64_t moved = session.ByteCount - session.AccountedBytes;
    session.AccountedBytes = session.ByteCount;
    return moved > 0 ? uint64_t(moved) : 0;
}

void TransferPolicy::HoldFile(TMyFtpConnection& session, const std::string& realPath) {
    // A session holds one file at a time, so any earlier hold is dropped first; an empty path
    // leaves nothing held.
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
    // The throttler answers with a pause for the bytes so far; only a positive pause delays the
    // transfer.
    const int pause = session.Throttler().Throttle(session.ByteCount, account->SpeedLimit);
    if (pause > 0) session.DelayTransfer(pause);
}

void TransferPolicy::RetrSessionConnected(TMyFtpConnection& session) {
    session.Throttler().Reset();
    session.AccountedBytes = 0;
    session.LastActivity = std::chrono::steady_clock::now();
    // A directory listing keeps no statistics and takes no hold.
    if (session.BuildingDirectory) return;
    // A limited session sends small chunks, so that its pauses stay short.
    if (session.UserObject && session.UserObject->SpeedLimit > 0)
        session.RcvSize = std::clamp(session.UserObject->SpeedLimit / 8, 1024, 256 * 1024);
    // Milliseconds truncated to 32 bits; the unsigned subtraction at the data calls still gives
    // the right elapsed time across a wrap.
    session.DownloadStats.StartTick = uint32_t(QDateTime::currentMSecsSinceEpoch());
    session.DownloadStats.StartTimes += ";" + DateTimeNumberText(QDateTime::currentDateTime());
    session.Downloading = true;
    session.CurrFile = session.TransferPath;
    HoldFile(session, session.TransferPath);
}

void TransferPolicy::StorSessionConnected(TMyFtpConnection& session) {
    session.Throttler().Reset();
    session.AccountedBytes = 0;
    session.LastActivity = std::chrono::steady_clock::now();
    session.UploadStats.StartTick = uint32_t(QDateTime::currentMSecsSinceEpoch());
    // The upload has not touched its file yet: what it adds is measured
    // against the size the file has now.
    session.UploadQuotaBase = SaturatingAdd(QuotaInUse(session), -SizeOf(session.TransferPath));
    session.Downloading = false;
    session.CurrFile = session.TransferPath;
    HoldFile(session, session.TransferPath);
}

void TransferPolicy::RetrDataSent(TMyFtpConnection& session) {
    session.LastActivity = std::chrono::steady_clock::now();
    const uint64_t moved = NewBytes(session);
    if (session.BuildingDirectory) return;
    host_.DownloadsPerHour.Add(moved);
    Throttle(session);
    const uint32_t now = uint32_t(QDateTime::currentMSecsSinceEpoch());
    session.DownloadStats.Millis += now - session.DownloadStats.StartTick;
    session.DownloadStats.StartTick = now;
    session.DownloadStats.Bytes += moved;
}

void TransferPolicy::StorDataAvailable(TMyFtpConnection& session, int64_t length) {
    session.LastActivity = std::chrono::steady_clock::now();
    // Bytes are counted from each chunk's length rather than through NewBytes. QuotaStatus grows
    // live here and is replaced by the file's real size at close.
    session.AccountedBytes += length;
    const uint64_t moved = length > 0 ? uint64_t(length) : 0;
    host_.UploadsPerHour.Add(moved);
    session.QuotaStatus = SaturatingAdd(session.QuotaStatus, moved);
    Throttle(session);
    const uint32_t now = uint32_t(QDateTime::currentMSecsSinceEpoch());
    session.UploadStats.Millis += now - session.UploadStats.StartTick;
    session.UploadStats.StartTick = now;
    session.UploadStats.Bytes += moved;
}

void TransferPolicy::RetrSessionClosed(TMyFtpConnection& session, int error) {
    // Returns before ReleaseFile; a listing never took a hold.
    if (session.BuildingDirectory) return;  // a listing leaves no history
    const std::string file = session.TransferPath;
    ReleaseFile(session);
    session.Downloading = false;
    const QDateTime now = QDateTime::currentDateTime();
    // The key is the whole day number, the peer address and the path.
    const std::string key =
        std::to_string(int64_t(std::floor(DayNumber(now)))) + "|" + session.PeerAddr + "|" + file;
    const bool success = error == 0 && !session.AbortingTransfer;
    if (success) {
        // A repeat of the same key returns before the history, the events and the hook; the hold
        // has already been released above.
        if (downloadedKeys_.count(key)) return;  // logged once a day and address
        policy_.Logs().WriteTransferLog(0, session.UserName, session.PeerAddr, file, kCatDownloads);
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
        // Keys leave in the order they came, so the set and the list stay the same size.
        while (downloadedToday_.size() > kDownloadKeys) {
            downloadedKeys_.erase(downloadedToday_.front());
            downloadedToday_.pop_front();
        }
        return;
    }
    // Failed or aborted downloads are always recorded, flagged 1.
    session.DownloadStats.Files += ";1|" + HistoryPath(file);
    session.DownloadStats.EndTimes += ";" + DateTimeNumberText(now);
}

void TransferPolicy::StorSessionClosed(TMyFtpConnection& session, int error) {
    const std::string file = session.TransferPath;
    ReleaseFile(session);
    // The quota counts the real growth of the file (sparse files may claim
    // nearly any size: the sum saturates instead of overflowing).
    session.QuotaStatus = uint64_t(std::max<int64_t>(SaturatingAdd(session.UploadQuotaBase, SizeOf(file)), 0));
    const bool success = error == 0 && !session.AbortingTransfer;
    if (success) {
        policy_.Logs().WriteTransferLog(1, session.UserName, session.PeerAddr, file, kCatDownloads);
        host_.FireEvent(evtUploadFile, &session, file);
        host_.FireEvent(evtUploadToLocation, &session, file);
        session.UploadStats.Files += ";0|" + HistoryPath(file);
    } else {
        session.UploadStats.Files += ";1|" + HistoryPath(file);
    }
    session.UploadStats.EndTimes += ";" + DateTimeNumberText(QDateTime::currentDateTime());
    // The quota line is logged only after a successful upload by a session that has a quota.
    if (success && session.Quota > 0)
        host_.AddLog(kLogClientActivity, &session,
                     " | Quotastatus: " + std::to_string(session.QuotaStatus / kMegabyte) + " of " +
                         std::to_string(session.Quota) + " MB",
                     kCatClientInfo);
}

}  // namespace parvex
