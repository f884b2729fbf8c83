// Atomic, locked rewrites of whole files.
#include "datamodel/datafile.h"

#include "datamodel/helpers.h"
#include "datamodel/secretfiles.h"

#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvex {

namespace {

Q_LOGGING_CATEGORY(lcDataFiles, "parvex.datafiles")

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::mutex reporterMutex;
DataFileReporter reporter;

// The message reads: what, the path in quotes, then the system's text for the error, e.g. Could
// not open "/x": No such file or directory.
[[noreturn]] void ThrowFileError(const char* what, const std::string& path, int error) {
    throw Exception(std::string(what) + " \"" + path + "\": " + std::strerror(error));
}

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Reset(); }
    int Get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Appends to Content until end of file, retrying reads interrupted by a signal; false with read's
// errno on any other failure.
bool ReadAll(int fd, std::string& content) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.append(buffer, size_t(got));
    }
}

// "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t cut = path.rfind('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// The temporary file of a rewrite: hidden, beside the file, so that the
// rename stays within one file system. Only the lock holder uses it.
constexpr std::string_view kTemporaryPrefix = ".";
constexpr std::string_view kTemporarySuffix = ".tmp";

// "/data/Users.dat" gives "/data/.Users.dat.tmp"; RemoveStaleTemporaryFiles undoes this mapping to
// find the file to lock.
std::string TemporaryNameFor(const std::string& path) {
    const size_t cut = path.rfind('/');
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    return FolderOf(path) + "/" + std::string(kTemporaryPrefix) + name + std::string(kTemporarySuffix);
}

// The file, opened and exclusively locked. When it did not exist, an empty
// placeholder is created to carry the lock (Created is then true). The lock is
// only taken once the locked file is still the one the path names: a writer
// that waited while another replaced the file tries again on the new one.
struct LockedFile {
    FileDescriptor fd;
    struct stat info {};
    bool created = false;
};

// Loops until it holds the lock on the file the path names at that moment; each retry's Reset
// closes the previous descriptor and so drops its lock.
void LockFile(const std::string& path, LockedFile& locked) {
    for (;;) {
        locked.created = false;
        locked.fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (locked.fd.Get() < 0 && errno == ENOENT) {
            locked.fd.Reset(::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
            // EEXIST means another writer created the file between the two opens; the loop then
            // opens that one.
            if (locked.fd.Get() < 0 && errno == EEXIST) continue;
            locked.created = locked.fd.Get() >= 0;
        }
        if (locked.fd.Get() < 0) ThrowFileError("Could not open", path, errno);
        while (::flock(locked.fd.Get(), LOCK_EX) != 0)
            if (errno != EINTR) ThrowFileError("Could not lock", path, errno);

        struct stat current {};
        if (::fstat(locked.fd.Get(), &locked.info) != 0) ThrowFileError("Could not open", path, errno);
        // A failed stat (the file was removed) or another inode (a writer renamed a new file over
        // it) means the lock is on a file no longer in use, so the loop starts again.
        if (::stat(path.c_str(), &current) == 0 && current.st_dev == locked.info.st_dev &&
            current.st_ino == locked.info.st_ino)
            return;
    }
}

// Writes the content to the temporary file and renames it over the file.
void ReplaceLockedFile(const std::string& path, const LockedFile& locked, const std::string& content) {
    const std::string temporary = TemporaryNameFor(path);
    ::unlink(temporary.c_str());  // a remainder of a writer that died
    // O_EXCL with O_NOFOLLOW fails on anything left at the temporary name, a link included,
    // instead of writing through it.
    FileDescriptor out(::open(temporary.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (out.Get() < 0) ThrowFileError("Could not write", path, errno);

    bool ok = WriteAll(out.Get(), content);
    // A placeholder created by LockFile has no mode or owner to carry over, so its replacement
    // keeps the 0600 given at open.
    if (ok && !locked.created) {
        // A file that holds passwords is the owner's alone, whatever mode
        // it was given meanwhile.
        ok = ::fchmod(out.Get(), HoldsSecrets(path) ? 0600 : locked.info.st_mode & 07777) == 0;
        // Only root may give the file to another owner, so other users leave it as their own.
        if (ok && ::geteuid() == 0) ok = ::fchown(out.Get(), locked.info.st_uid, locked.info.st_gid) == 0;
    }
    ok = ok && ::fsync(out.Get()) == 0;
    // errno is saved here because the close in Reset may change it.
    const int error = errno;
    out.Reset();
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // When all writes succeeded the failure is the rename's; otherwise it is the errno saved
        // above.
        const int failure = ok ? errno : error;
        ::unlink(temporary.c_str());
        ThrowFileError("Could not write", path, failure);
    }
    // The rename itself reaches the disk with the folder.
    FileDescriptor folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened or synced is not an error: the file is already in place.
    if (folder.Get() >= 0) ::fsync(folder.Get());
}

}  // namespace

bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t put = ::write(fd, content.data(), content.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(size_t(put));
    }
    return true;
}

std::optional<std::string> ReadDataFile(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        ThrowFileError("Could not read", path, errno);
    }
    std::string content;
    if (!ReadAll(fd.Get(), content)) ThrowFileError("Could not read", path, errno);
    return content;
}

std::vector<std::string> SplitDataLines(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    return SplitLines(text);
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find('\n', start);
        const size_t next = stop == std::string_view::npos ? text.size() : stop + 1;
        if (stop == std::string_view::npos) stop = text.size();
        // The CR is removed only where an LF follows it: "a\r\nb\r" gives "a" and "b\r".
        if (stop > start && text[stop - 1] == '\r' && stop < text.size()) --stop;
        lines.emplace_back(text.substr(start, stop - start));
        start = next;
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// The lock is on the old file and lasts until Locked goes out of scope, after the rename; a writer
// waiting on it then finds that the path names a new file and locks that one.
void RewriteDataFile(const std::string& path, const DataFileChange& change) {
    LockedFile locked;
    LockFile(path, locked);
    try {
        std::optional<std::string> current;
        // A placeholder LockFile created means no file existed, so Change receives nothing.
        if (!locked.created) {
            current.emplace();
            if (!ReadAll(locked.fd.Get(), *current)) ThrowFileError("Could not read", path, errno);
        }
        const std::optional<std::string> next = change(current);
        // Nothing from Change keeps an existing file untouched and removes a placeholder, so no
        // empty file stays behind.
        if (next)
            ReplaceLockedFile(path, locked, *next);
        else if (locked.created)
            ::unlink(path.c_str());
    } catch (...) {
        // On any failure the placeholder goes too; an existing file was never touched, since
        // ReplaceLockedFile removes its temporary file before throwing.
        if (locked.created) ::unlink(path.c_str());
        throw;
    }
}

void WriteDataFile(const std::string& path, const std::string& content) {
    // The current content is ignored, but the lock still orders this write after any rewrite in
    // progress.
    RewriteDataFile(path, [&](const std::optional<std::string>&) { return content; });
}

void SetDataFileReporter(DataFileReporter next) {
    std::lock_guard lock(reporterMutex);
    reporter = std::move(next);
}

// The reporter is copied under the lock and called outside it, so a slow reporter holds no other
// thread and may itself call SetDataFileReporter.
void ReportDataFileProblem(const std::string& text) {
    DataFileReporter report;
    {
        std::lock_guard lock(reporterMutex);
        report = reporter;
    }
    if (report)
        report(text);
    else
        qCWarning(lcDataFiles, "%s", text.c_str());
}

std::vector<std::string> RemoveStaleTemporaryFiles(const std::string& folder) {
    std::vector<std::string> removed;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return removed;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // The name must be longer than the dot plus ".tmp", so some file name remains: "..tmp" is
        // skipped.
        if (name.size() > kTemporaryPrefix.size() + kTemporarySuffix.size() && name.starts_with(kTemporaryPrefix) &&
            name.ends_with(kTemporarySuffix))
            names.emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string temporary = folder + "/" + name;
        struct stat info {};
        if (::lstat(temporary.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const std::string file = folder + "/" +
                                 name.substr(kTemporaryPrefix.size(),
                                             name.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
        // A writer holds its file's lock while its temporary file exists.
        FileDescriptor locked(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        // A lock that cannot be taken at once means a writer is at work, so its temporary file is
        // kept; a file that cannot be opened has no writer to wait for. The lock taken here ends
        // with the descriptor at the end of the round.
        if (locked.Get() >= 0 && ::flock(locked.Get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::unlink(temporary.c_str()) == 0) removed.push_back(name);
    }
    return removed;
}

// A path that cannot be stat'ed gives the default stamp, so any two missing files compare equal.
FileStamp StampOfFile(const std::string& path) {
    FileStamp stamp;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return stamp;
    const auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    stamp.Exists = true;
    stamp.Device = uint64_t(info.st_dev);
    stamp.Inode = uint64_t(info.st_ino);
    stamp.Size = int64_t(info.st_size);
    stamp.ModifiedNs = ns(info.st_mtim);
    stamp.ChangedNs = ns(info.st_ctim);
    return stamp;
}

}  // namespace parvex
