// Transfers of a profile: whether a session may download, upload, delete or
// rename a file (rights, quota, files in use, shortcut files), and the
// accounting while data flows and when a transfer ends (hour counters, quota,
// speed limit, history, transfer log, events and plug-ins).
#pragma once

#include <QDateTime>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>

namespace parvex {

class SessionPolicy;
class TActivity;
class TMyFtpConnection;
class QuotaUsage;

class TransferPolicy {
public:
    explicit TransferPolicy(SessionPolicy& policy);

    // The engine's validation events and the filter's checks: Path comes in
    // as the client wrote it and leaves as the real file meant.
    void ValidateGet(TMyFtpConnection& session, std::string& path, bool& allowed, std::string& answer);
    void ValidatePut(TMyFtpConnection& session, std::string& path, bool& allowed, std::string& answer);
    void ValidateDele(TMyFtpConnection& session, std::string& path, bool& allowed, std::string& answer);
    void ValidateRnFr(TMyFtpConnection& session, std::string& path, bool& allowed, std::string& answer);
    void ValidateRnTo(TMyFtpConnection& session, std::string& path, bool& allowed, std::string& answer);

    void RetrSessionConnected(TMyFtpConnection& session);
    void StorSessionConnected(TMyFtpConnection& session);
    void RetrDataSent(TMyFtpConnection& session);
    void StorDataAvailable(TMyFtpConnection& session, int64_t length);
    void RetrSessionClosed(TMyFtpConnection& session, int error);
    void StorSessionClosed(TMyFtpConnection& session, int error);

    // Gives up the file the session's transfer held in use (its transfer
    // ended or the session went).
    void ReleaseFile(TMyFtpConnection& session);

    // The keys of today's first downloads: day, address and file.
    const std::deque<std::string>& DownloadedToday() const { return downloadedToday_; }

private:
    void Throttle(TMyFtpConnection& session);
    void FitChunksToLimit(TMyFtpConnection& session);
    // Counts what the upload's file grows by with the chunk that has just
    // arrived; throws TransferRefused when that would pass the quota.
    void CountUploadedBytes(TMyFtpConnection& session);
    // Marks the file of the session's transfer as in use until ReleaseFile;
    // only what a session holds is given up for it.
    void HoldFile(TMyFtpConnection& session, const std::string& realPath);
    uint64_t NewBytes(TMyFtpConnection& session);

    SessionPolicy& policy_;
    TActivity& host_;
    std::deque<std::string> downloadedToday_;
    std::unordered_set<std::string> downloadedKeys_;
};

// Files that a transfer of this process holds open, by real path. Linux has
// no sharing modes, so the server keeps its own list: a file being uploaded
// or downloaded is not deleted, renamed or overwritten by another session.
class FilesInUse {
public:
    static void Open(const std::string& realPath);
    static void Close(const std::string& realPath);
    static bool Contains(const std::string& realPath);
};

// The quota counts of the home folders that sessions of this process have
// open, by real folder. Every session of a folder shares one count, so that
// parallel uploads add up against one quota; the count goes with the last
// session that holds it. Each login counts the folder again, since its files
// also change in ways no session of it sees (another account's virtual
// folder, the administrator).
class QuotaCounts {
public:
    // The open count of the folder, or nothing.
    static std::shared_ptr<QuotaUsage> Find(const std::string& homeDir);
    // What a count of the folder starts from: the open count and how often
    // it had moved.
    struct Start {
        std::weak_ptr<QuotaUsage> open;
        uint64_t moves = 0;
    };
    static Start Begin(const std::string& homeDir);
    // The count of a folder that was just counted (Counted bytes), to share.
    // The open count takes the new figure unless its sessions moved it while
    // the folder was counted, or a SITE job holds bytes of it (it then stays
    // as they keep it: the new figure may or may not hold what they added);
    // without an open count, a new one holds Counted.
    static std::shared_ptr<QuotaUsage> Join(const std::string& homeDir, uint64_t counted, const Start& start);
};

// The refusal of an upload that would pass the session's quota.
std::string QuotaRefusal(const TMyFtpConnection& session);

// The general number text of a moment, as the transfer history keeps it.
std::string DateTimeNumberText(const QDateTime& value);

}  // namespace parvex
