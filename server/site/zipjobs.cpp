/*
 * Runs SITE ZIP and UNZIP jobs on a background thread and reads the names an archive's central
 * directory lists. Start moves a copy of the job into RunInBackground and ties a shared cancel
 * flag to the receiver's destruction. Progress lines and the result are posted back to the
 * receiver, or the result goes to the witness once the receiver is gone. SafeEntryPath turns an
 * archive entry name into a relative path. ReadArchiveEnd and ReadCentralDirectoryNames walk the
 * archive's end record and directory from a file handle, checking bounds on each read.
 */
#include "server/site/zipjobs.h"

#include "datamodel/background.h"
#include "ftpengine/heaptrim.h"
#include "server/site/filecore.h"
#include "server/site/quotagrant.h"
#include "server/site/sitereplies.h"

#include <QObject>
#include <QPointer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <memory>

namespace parvex {

ZipJobResult TZipControlThread::Execute(const ProgressFn& progress, const std::atomic<bool>* cancelled) const {
    ZipJobResult result = Mode == ZipMode::Zip ? Zip(progress, cancelled) : Unzip(progress, cancelled);
    // Quota is charged with the bytes the job reports, whether or not it failed.
    if (Quota) Quota->Count(result.Bytes);
    return result;
}

bool TZipControlThread::Start(TZipControlThread job, QObject* receiver, ProgressFn onProgress, DoneFn onDone,
                              QObject* witness, DoneFn onGone) {
    // Without a receiver nothing is started, and neither callback is ever called.
    if (!receiver) return false;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // The session may close while the job runs: it then stops at its next
    // step instead of writing on for nobody.
    auto watch = std::make_shared<QMetaObject::Connection>(
        QObject::connect(receiver, &QObject::destroyed, [cancelled] { *cancelled = true; }));
    const QPointer<QObject> guard(receiver);
    const QPointer<QObject> witnessGuard(witness);
    RunInBackground([job = std::move(job), guard, witnessGuard, cancelled, watch, onProgress = std::move(onProgress),
                     onDone = std::move(onDone), onGone = std::move(onGone)]() mutable {
        // Each line is captured by value, because the reference passed in is gone once the job's
        // call returns.
        const ProgressFn post = [&](const std::string& line) {
            if (onProgress) PostToReceiver(guard, [onProgress, line] { onProgress(line); });
        };
        // The session waits for this reply: it must come whatever happens.
        ZipJobResult result;
        try {
            result = job.Execute(post, cancelled.get());
        } catch (const std::exception& e) {
            result = ZipJobResult{};
            result.Failed = true;
            result.Reply = job.Mode == ZipMode::Zip ? ZipFailedReply(e.what()) : UnzipFailedReply(e.what());
        } catch (...) {
            result = ZipJobResult{};
            result.Failed = true;
            result.Reply = job.Mode == ZipMode::Zip ? ZipFailedReply("Internal error.") : UnzipFailedReply("Internal error.");
        }
        // What the job held goes back with it (its archive's directory, its
        // lists of files), not to the next job only.
        job = TZipControlThread();
        // The flag is set only by the receiver's destroyed signal. A set flag therefore means
        // onDone has nobody to reach, and the result goes to onGone through the witness instead.
        if (*cancelled) {
            if (onGone) PostToReceiver(witnessGuard, [onGone, result] { onGone(result); });
        } else {
            PostToReceiver(guard, [watch, onDone, result] {
                // Once the result has reached the receiver, a later destruction of it no longer
                // touches this job's flag.
                QObject::disconnect(*watch);
                if (onDone) onDone(result);
            });
        }
        HeapTrim::JobEnded();
    });
    return true;
}

// Refuses NUL and control bytes first. Backslashes then count as separators. A leading slash, a
// drive letter or any ".." part is refused, and empty and "." parts are dropped. For example,
// "a\.\b//c/" gives "a/b/c", while "x/../y" gives "" with "climbs out of the destination".
std::string SafeEntryPath(std::string_view rawName, std::string& why) {
    why.clear();
    for (const char c : rawName) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) {
            why = "holds a NUL";
            return "";
        }
        if (byte < 32 || byte == 127) {
            why = "holds a control character";
            return "";
        }
    }
    std::string name(rawName);
    for (char& c : name)
        if (c == '\\') c = '/';
    if (!name.empty() && name[0] == '/') {
        why = "is absolute";
        return "";
    }
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        why = "names a drive";
        return "";
    }
    std::string path;
    std::size_t start = 0;
    // The bound is <= so the text after the last slash is read too. A trailing slash yields an
    // empty last part, which is skipped.
    while (start <= name.size()) {
        std::size_t stop = name.find('/', start);
        if (stop == std::string::npos) stop = name.size();
        const std::string_view part(name.data() + start, stop - start);
        start = stop + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            why = "climbs out of the destination";
            return "";
        }
        if (!path.empty()) path += '/';
        path += part;
    }
    if (path.empty()) why = "names nothing";
    return path;
}

namespace {

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) { return Le16(p) | (static_cast<uint32_t>(Le16(p + 2)) << 16); }
uint64_t Le64(const unsigned char* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

// Repeats pread until size bytes are in. End of file or an error before that gives false.
bool ReadAt(int fd, uint64_t offset, std::size_t size, std::vector<unsigned char>& bytes) {
    bytes.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

bool ReadArchiveEnd(int fd, uint64_t size, ArchiveEnd& end) {
    constexpr uint64_t kEndRecord = 22;
    if (size < kEndRecord) return false;
    // The end record lies within the last 64 KiB (its comment) plus itself.
    const uint64_t tailSize = std::min<uint64_t>(size, 65535 + kEndRecord);
    std::vector<unsigned char> tail;
    if (!ReadAt(fd, size - tailSize, tailSize, tail)) return false;
    // The scan runs backward from the last place a whole end record fits: with tailSize 100, the
    // first position tried is 78. A match also needs the comment length, read 20 bytes into the
    // record, to fit in the rest of the tail.
    std::size_t at = tailSize - kEndRecord + 1;
    const unsigned char* record = nullptr;
    while (at-- > 0) {
        const unsigned char* p = tail.data() + at;
        if (Le32(p) == 0x06054b50 && at + kEndRecord + Le16(p + 20) <= tailSize) {
            record = p;
            break;
        }
    }
    if (!record) return false;
    end.entries = Le16(record + 10);
    end.directorySize = Le32(record + 12);
    end.directoryOffset = Le32(record + 16);
    // Any one field at its largest 16- or 32-bit value sends the reader to the 64-bit record for
    // all three.
    if (end.entries == 0xFFFF || end.directorySize == 0xFFFFFFFF || end.directoryOffset == 0xFFFFFFFF) {
        // The 64-bit end record, found through its locator just before.
        const uint64_t recordPos = size - tailSize + static_cast<uint64_t>(record - tail.data());
        std::vector<unsigned char> locator, record64;
        // The locator is the 20 bytes right before the end record. Its signature is checked, and
        // the position read 8 bytes into it must lie within the file before 56 bytes are read
        // there.
        if (recordPos < 20 || !ReadAt(fd, recordPos - 20, 20, locator) || Le32(locator.data()) != 0x07064b50)
            return false;
        const uint64_t record64Pos = Le64(locator.data() + 8);
        if (record64Pos > size || !ReadAt(fd, record64Pos, 56, record64) || Le32(record64.data()) != 0x06064b50)
            return false;
        end.entries = Le64(record64.data() + 32);
        end.directorySize = Le64(record64.data() + 40);
        end.directoryOffset = Le64(record64.data() + 48);
    }
    // The directory must lie wholly within the file; the subtraction form cannot overflow.
    return end.directoryOffset <= size && end.directorySize <= size - end.directoryOffset;
}

bool ReadCentralDirectoryNames(const TreeAccess& tree, const std::string& archive, std::vector<std::string>& names,
                               uint64_t mostBytes) {
    names.clear();
    TreePlace place;
    if (!tree.Reach(archive, LinkWalk::Follow, place)) return false;
    const PlainFile file = place.OpenPlain(O_RDONLY);
    ArchiveEnd end;
    // mostBytes bounds the directory size before any buffer for it is allocated.
    if (!file.Valid() || !ReadArchiveEnd(file.fd.Get(), static_cast<uint64_t>(file.info.st_size), end) ||
        end.directorySize > mostBytes)
        return false;
    std::vector<unsigned char> directory;
    if (!ReadAt(file.fd.Get(), end.directoryOffset, static_cast<std::size_t>(end.directorySize), directory))
        return false;

    constexpr std::size_t kHeader = 46;
    std::size_t pos = 0;
    // Each entry is a 46-byte header plus its name and the variable fields after it, checked
    // against what is left, so pos never passes the directory's end. A short or wrongly signed
    // header fails the whole read, and names keeps the entries read so far. Bytes after the last
    // listed entry are ignored.
    for (uint64_t i = 0; i < end.entries; ++i) {
        if (directory.size() - pos < kHeader) return false;
        const unsigned char* header = directory.data() + pos;
        if (Le32(header) != 0x02014b50) return false;
        const std::size_t nameLength = Le16(header + 28);
        const std::size_t rest = nameLength + Le16(header + 30) + Le16(header + 32);
        if (directory.size() - pos - kHeader < rest) return false;
        names.emplace_back(reinterpret_cast<const char*>(header + kHeader), nameLength);
        pos += kHeader + rest;
    }
    return true;
}

}  // namespace parvex
