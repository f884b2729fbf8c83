// The archive jobs of SITE ZIP and SITE UNZIP.
//
// A job gets real paths that the caller has already mapped through the
// session path layer and checked against the account's rights; it runs on a
// worker thread and hands each progress line and its final reply back to the
// event loop, where they are dropped when the receiver (the session) has gone
// meanwhile. The job then stops at its next step.
//
// ZIP stores relative names only and never follows a link; it packs regular
// files and passes over links, FIFOs, sockets and devices. UNZIP judges every
// entry it is asked for before it writes anything: a name that is absolute,
// climbs out with "..", holds a drive, a NUL or another control character,
// and an entry that is a link, a device, a FIFO, a socket or a shortcut file
// (.lnk) refuse the whole archive; so do more entries, more bytes or a
// higher compression ratio than the limits allow. Files are created beneath
// the destination folder by descriptor, one folder at a time, without
// following a link, each under a temporary name renamed into place when
// complete; the bytes written are counted against the limit while they are
// written, whatever the archive claims.
//
// A SITE handler uses it so (the session holds its commands meanwhile):
//
//     TZipControlThread job;
//     job.Mode = ZipMode::Unzip;
//     job.ZipFile = realArchive;
//     job.DestDir = realDestination;
//     job.FileList = {"*.*"};
//     job.Quota = grant;   // when there is a quota
//     session->HoldCommands();
//     TZipControlThread::Start(std::move(job), session,
//         [session](const std::string& line) { session->SendAnswer(line); },
//         [session](const ZipJobResult& result) {
//             answer(result.Reply);
//             session->ReleaseCommands();
//         });
#pragma once

#include "ftpengine/treeaccess.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QObject;

namespace parvex {

class QuotaGrant;

// What an archive job may write at most.
struct ArchiveLimits {
    // Bytes a job may add: the files UNZIP writes, the files ZIP packs (a
    // quota may allow less, see TZipControlThread::Quota).
    int64_t MaxTotalBytes = int64_t(4) << 30;
    // Entries an archive to unpack may hold (judged from its end record,
    // before its directory is read); files ZIP packs at most.
    int64_t MaxEntries = 65536;
    // Bytes of an archive's directory (its entries' names and records),
    // judged from its end record too; the names ZIP stores, together.
    int64_t MaxDirectoryBytes = int64_t(32) << 20;
    // Folders one archive may make beneath the destination.
    int64_t MaxFolders = 16384;
    // Folders UNZIP goes up and down through between one entry and the
    // next, together (an archive whose entries lie far apart, one after
    // the other, would make it walk the same deep folders again and again).
    int64_t MaxFolderSteps = 1000000;
    // Largest ratio of an entry's size to its compressed size...
    int64_t MaxRatio = 100;
    // ...judged for entries larger than this (a small file of one repeated
    // byte compresses far better and does no harm).
    int64_t RatioFloorBytes = int64_t(1) << 20;
};

enum class ZipMode { Zip = 0, Unzip = 1 };

struct ZipJobResult {
    bool Failed = false;
    // Files packed or unpacked.
    int64_t Count = 0;
    // Bytes added beneath the client's folders: the files UNZIP wrote, or
    // what ZIP added to the archive's size. A failed job counts what it left.
    int64_t Bytes = 0;
    // The final reply line.
    std::string Reply;
};

class TZipControlThread {
public:
    ZipMode Mode = ZipMode::Zip;
    // Where every file of the job is reached: the client's tree. The
    // archive, the files packed and the destination are reached through it,
    // never by their paths; what a folder holds is reached without following
    // any link. Until it is set nothing is reached.
    TreeAccess Tree;
    // The archive to write (ZIP) or read (UNZIP). ZIP adds to an archive
    // that exists, replacing entries of the same name.
    std::string ZipFile;
    // ZIP: whether an archive that is there may be added to; without it the
    // job makes a new archive only, and fails when the name is taken.
    bool ExtendArchive = true;
    // UNZIP: whether the file an entry is written to (its path beneath the
    // destination) may replace one that is there. Unassigned, every file
    // may; a file it refuses is never replaced, also when it only appears
    // while the job runs: the job fails there.
    std::function<bool(const std::string& entryPath)> MayReplace;
    // UNZIP: the folder the entries are written beneath (created if missing).
    std::string DestDir;
    // ZIP: the folder that stored names are relative to.
    std::string RootDir;
    // ZIP: keep the folders in the stored names (relative to RootDir, or to
    // the file's own list entry for a file outside it); without it only the
    // file names are stored.
    bool StorePaths = false;
    // ZIP: stored names relative to RootDir. Names are never stored
    // absolute, so this only documents the caller's wish.
    bool RelativePaths = false;
    // ZIP: also the matching files of every sub-folder (never through a link).
    bool Recurse = false;
    // ZIP: real paths of files or folders, or of a folder followed by a mask
    // ("/home/u/docs/*.txt"). UNZIP: masks of entry names; a mask without
    // '/' is matched against the entry's file name, one with '/' against its
    // whole name. Empty means every file.
    std::vector<std::string> FileList;
    ArchiveLimits Limits;
    // Where a quota limits what the job adds: before writing, the job takes
    // its whole need from it (the files UNZIP writes; for ZIP the files it
    // packs and what an archive adds around them) and fails when the quota
    // does not leave that much; it writes no more than it took, and counts
    // what it added when it ends.
    std::shared_ptr<QuotaGrant> Quota;

    using ProgressFn = std::function<void(const std::string& line)>;
    using DoneFn = std::function<void(const ZipJobResult& result)>;

    // Runs the job on the calling thread. Progress gets each progress line
    // while the job runs; the job stops early when Cancelled turns true,
    // leaving nothing half-written (no archive, no unpacked file in part).
    // What it added is counted in Quota.
    ZipJobResult Execute(const ProgressFn& progress, const std::atomic<bool>* cancelled = nullptr) const;

    // Runs the job on a worker thread. OnProgress and OnDone are called on
    // the event loop's thread, in order, and only while Receiver exists; the
    // job stops when Receiver is destroyed. OnGone is called instead of
    // OnDone, on the loop's thread while Witness exists, when the job ended
    // without its receiver. Must be called on the loop's thread. False
    // (nothing started) for a null receiver.
    static bool Start(TZipControlThread job, QObject* receiver, ProgressFn onProgress, DoneFn onDone,
                      QObject* witness = nullptr, DoneFn onGone = {});

    // UNZIP: an entry the job would write over a file or folder that is
    // there: its path beneath the destination (as MayReplace is asked about
    // it), the real path of what is there, and whether that is a folder.
    struct ExistingEntry {
        std::string entryPath;
        std::string real;
        bool folder = false;
    };
    // Those entries; empty for an archive the job would refuse anyway.
    // Reads the archive: for a worker thread.
    std::vector<ExistingEntry> ExistingTargets() const;

private:
    ZipJobResult Zip(const ProgressFn& progress, const std::atomic<bool>* cancelled) const;
    ZipJobResult Unzip(const ProgressFn& progress, const std::atomic<bool>* cancelled) const;
};

// The path an archive entry is written to beneath the destination: '\' read
// as '/', "." and empty parts dropped, a trailing '/' removed. Empty, with
// the reason in Why, when the name may not be written: absolute, climbing
// with "..", starting with a drive, holding a NUL or another control
// character, or naming nothing.
std::string SafeEntryPath(std::string_view rawName, std::string& why);

// What an archive's end record says of its directory.
struct ArchiveEnd {
    uint64_t entries = 0;
    uint64_t directorySize = 0;
    uint64_t directoryOffset = 0;
};
// Reads the end record (the 64-bit one where the archive has it) of the
// open archive file Fd of Size bytes; false when there is none or it points
// outside the file.
bool ReadArchiveEnd(int fd, uint64_t size, ArchiveEnd& end);

// The raw names of an archive's central directory, read by the file's own
// bytes (libzip shows a NUL inside a name as a blank), the archive reached
// through Tree. False when the directory cannot be read this way, or is
// larger than MostBytes.
bool ReadCentralDirectoryNames(const TreeAccess& tree, const std::string& archive, std::vector<std::string>& names,
                               uint64_t mostBytes = uint64_t(512) << 20);

}  // namespace parvex
