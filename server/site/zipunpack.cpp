// SITE UNZIP: unpacking an archive with libzip beneath a destination folder.
#include "server/site/zipjobs.h"

#include "datamodel/helpers.h"
#include "ftpengine/shortcut.h"
#include "server/site/archivefile.h"
#include "server/site/filecore.h"
#include "server/site/quotagrant.h"
#include "server/site/sitereplies.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace parvex {

namespace {

// One entry to write and what the archive says of it.
struct UnpackEntry {
    zip_uint64_t index = 0;
    std::string name;  // as the archive gives it, for messages
    std::string path;  // the safe path beneath the destination
    bool folder = false;
    int64_t size = 0;
    time_t modified = 0;
    bool hasTime = false;
};

enum class EntryKind { File, Folder, Link, Special };

// The kind of an entry from its external attributes: Unix modes in the high
// half for archives made on Unix-like systems, the reparse-point attribute
// (links and junctions) for those made on Windows.
EntryKind KindOf(zip_t* archive, zip_uint64_t index, std::string_view name) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0) {
        const bool dosLike = system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_WINDOWS_NTFS || system == ZIP_OPSYS_VFAT ||
                             system == ZIP_OPSYS_OS_2;
        const mode_t mode = attributes >> 16;
        if (!dosLike && (mode & S_IFMT) != 0) {
            switch (mode & S_IFMT) {
            case S_IFLNK: return EntryKind::Link;
            case S_IFCHR:
            case S_IFBLK:
            case S_IFIFO:
            case S_IFSOCK: return EntryKind::Special;
            case S_IFDIR: return EntryKind::Folder;
            default: break;
            }
        }
        constexpr zip_uint32_t kReparsePoint = 0x400;
        if (dosLike && (attributes & kReparsePoint)) return EntryKind::Link;
    }
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return EntryKind::Folder;
    return EntryKind::File;
}

bool Selected(std::string_view name, const std::vector<std::string>& masks) {
    std::string path(name);
    for (char& c : path)
        if (c == '\\') c = '/';
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (masks.empty()) return true;
    for (const std::string& mask : masks) {
        const bool whole = mask.find('/') != std::string::npos;
        if (MatchesFileMask(whole ? path : NamePart(path), mask)) return true;
    }
    return false;
}

std::string Quoted(std::string_view name) {
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted += '"';
    quoted += name;
    quoted += '"';
    return quoted;
}

ZipJobResult Failed(std::string_view reason, int64_t count, int64_t bytes) {
    ZipJobResult result;
    result.Failed = true;
    result.Count = count;
    result.Bytes = bytes;
    result.Reply = UnzipFailedReply(reason);
    return result;
}

using ArchivePtr = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using EntryFilePtr = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

// Reads the archive's directory and judges every entry asked for; fills the
// entries to write, or gives the reason the archive is refused.
class UnpackPlanner {
public:
    UnpackPlanner(const TZipControlThread& job, zip_t* archive) : job_(job), archive_(archive) {}

    bool Plan(std::vector<UnpackEntry>& entries, std::string& why) {
        const zip_int64_t count = zip_get_num_entries(archive_, 0);
        if (count < 0) return Refuse(why, "Cannot read the archive's directory.");
        if (count > job_.Limits.MaxEntries)
            return Refuse(why, "The archive holds " + std::to_string(count) + " entries, more than the " +
                                   std::to_string(job_.Limits.MaxEntries) + " allowed.");
        // libzip shows a NUL inside a name as a blank; the raw directory
        // tells the two apart.
        std::vector<std::string> rawNames;
        if (!ReadCentralDirectoryNames(job_.Tree, job_.ZipFile, rawNames) ||
            static_cast<zip_int64_t>(rawNames.size()) != count)
            rawNames.clear();

        int64_t total = 0;
        for (zip_int64_t i = 0; i < count; ++i) {
            const auto index = static_cast<zip_uint64_t>(i);
            zip_stat_t st;
            if (zip_stat_index(archive_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
                return Refuse(why, "Cannot read entry " + std::to_string(i + 1) + " of the archive.");
            const std::string name = st.name;
            if (!Selected(name, job_.FileList)) continue;

            UnpackEntry entry;
            entry.index = index;
            entry.name = name;
            std::string unsafe;
            entry.path = SafeEntryPath(name, unsafe);
            if (!rawNames.empty() && rawNames[index].find('\0') != std::string::npos) unsafe = "holds a NUL";
            if (!unsafe.empty()) return Refuse(why, "Unsafe entry " + Quoted(name) + ": it " + unsafe + ".");
            const EntryKind kind = KindOf(archive_, index, name);
            if (kind == EntryKind::Link) return Refuse(why, "Entry " + Quoted(name) + " is a link.");
            if (kind == EntryKind::Special)
                return Refuse(why, "Entry " + Quoted(name) + " is a device or another special file.");
            if (IsShortcutFileName(entry.path)) return Refuse(why, "Entry " + Quoted(name) + " is a shortcut file.");
            entry.folder = kind == EntryKind::Folder;
            if (st.valid & ZIP_STAT_MTIME) {
                entry.modified = st.mtime;
                entry.hasTime = true;
            }
            if (!entry.folder) {
                if (!JudgeFile(st, name, why)) return false;
                entry.size = static_cast<int64_t>(st.size);
                total += entry.size;
                if (total > job_.Limits.MaxTotalBytes)
                    return Refuse(why, "The files would take more than the " +
                                           std::to_string(job_.Limits.MaxTotalBytes) + " bytes allowed.");
            }
            entries.push_back(std::move(entry));
        }
        return true;
    }

private:
    static bool Refuse(std::string& why, std::string reason) {
        why = std::move(reason);
        return false;
    }

    bool JudgeFile(const zip_stat_t& st, const std::string& name, std::string& why) const {
        const zip_uint64_t wanted = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
        if ((st.valid & wanted) != wanted || st.size > static_cast<zip_uint64_t>(INT64_MAX))
            return Refuse(why, "Entry " + Quoted(name) + " has no usable size.");
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return Refuse(why, "Entry " + Quoted(name) + " is encrypted.");
        if (!zip_compression_method_supported(st.comp_method, 0))
            return Refuse(why, "Entry " + Quoted(name) + " uses a compression method this server cannot read.");
        const auto size = static_cast<int64_t>(st.size);
        const auto compressed = static_cast<int64_t>(std::min<zip_uint64_t>(st.comp_size, INT64_MAX));
        const int64_t ratio = std::max<int64_t>(1, job_.Limits.MaxRatio);
        if (size > job_.Limits.RatioFloorBytes && size / ratio > compressed)
            return Refuse(why, "Entry " + Quoted(name) + " expands more than " + std::to_string(ratio) + " times.");
        return true;
    }

    const TZipControlThread& job_;
    zip_t* archive_;
};

// Writes the planned entries beneath the destination folder, one folder
// descriptor at a time so that no link on the way is ever followed.
class UnpackWriter {
public:
    // At most MaxBytes are written in all.
    UnpackWriter(const TZipControlThread& job, zip_t* archive, const TZipControlThread::ProgressFn& progress,
                 const std::atomic<bool>* cancelled, int64_t maxBytes)
        : job_(job), archive_(archive), progress_(progress), cancelled_(cancelled), maxBytes_(maxBytes) {}

    bool Open(std::string& why) {
        struct stat info {};
        if (!job_.Tree.Stat(job_.DestDir, info)) job_.Tree.MakeFolders(job_.DestDir);
        destination_ = job_.Tree.OpenFolder(job_.DestDir);
        if (!destination_.Valid()) {
            why = "Cannot open the destination folder: " + SystemErrorText(errno) + ".";
            return false;
        }
        return true;
    }

    bool Write(const UnpackEntry& entry, std::string& why) {
        if (cancelled_ && *cancelled_) {
            why = "The job was cancelled.";
            return false;
        }
        std::vector<std::string> parts;
        for (std::size_t start = 0; start <= entry.path.size();) {
            std::size_t stop = entry.path.find('/', start);
            if (stop == std::string::npos) stop = entry.path.size();
            parts.push_back(entry.path.substr(start, stop - start));
            start = stop + 1;
        }
        const std::size_t folders = entry.folder ? parts.size() : parts.size() - 1;
        UniqueFd held;
        int folder = destination_.Get();
        for (std::size_t i = 0; i < folders; ++i) {
            UniqueFd next;
            if (!MakeFolderIn(folder, parts[i], 0777, next))
                return Fail(why, "Cannot create the folder of " + Quoted(entry.name));
            held = std::move(next);
            folder = held.Get();
        }
        if (entry.folder) return true;
        return WriteFile(entry, folder, parts.back(), why);
    }

    int64_t Count() const { return count_; }
    int64_t Bytes() const { return bytes_; }

private:
    static bool Fail(std::string& why, const std::string& what) {
        why = what + ": " + SystemErrorText(errno) + ".";
        return false;
    }

    bool WriteFile(const UnpackEntry& entry, int folder, const std::string& leaf, std::string& why) {
        PendingFile out;
        if (!out.Create(folder, leaf, 0666)) return Fail(why, "Cannot create " + Quoted(entry.name));
        EntryFilePtr file(zip_fopen_index(archive_, entry.index, 0), &zip_fclose);
        if (!file) {
            why = "Entry " + Quoted(entry.name) + " cannot be read: " + zip_strerror(archive_) + ".";
            return false;
        }
        std::vector<char> buffer(256 * 1024);
        int64_t written = 0;
        for (;;) {
            if (cancelled_ && *cancelled_) {
                why = "The job was cancelled.";
                return false;
            }
            const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
            if (got < 0) {
                why = "Entry " + Quoted(entry.name) + " is damaged: " + zip_file_strerror(file.get()) + ".";
                return false;
            }
            if (got == 0) break;
            written += got;
            // What the archive claims is not trusted: the bytes are counted
            // as they come.
            if (written > entry.size) {
                why = "Entry " + Quoted(entry.name) + " is larger than the archive says.";
                return false;
            }
            if (bytes_ + written > maxBytes_) {
                why = "The files would take more than the " + std::to_string(maxBytes_) + " bytes allowed.";
                return false;
            }
            if (!out.WriteAll(buffer.data(), static_cast<std::size_t>(got)))
                return Fail(why, "Cannot write " + Quoted(entry.name));
        }
        if (written != entry.size) {
            why = "Entry " + Quoted(entry.name) + " is shorter than the archive says.";
            return false;
        }
        if (entry.hasTime) {
            const timespec times[2] = {{0, UTIME_OMIT}, {entry.modified, 0}};
            ::futimens(out.Fd(), times);
        }
        const bool replace = !job_.MayReplace || job_.MayReplace(entry.path);
        if (!out.Commit(replace)) return Fail(why, "Cannot create " + Quoted(entry.name));
        ++count_;
        bytes_ += written;
        if (progress_) progress_(UnzipProgressLine(entry.path));
        return true;
    }

    const TZipControlThread& job_;
    zip_t* archive_;
    const TZipControlThread::ProgressFn& progress_;
    const std::atomic<bool>* cancelled_;
    const int64_t maxBytes_;
    UniqueFd destination_;
    int64_t count_ = 0;
    int64_t bytes_ = 0;
};

}  // namespace

std::vector<std::string> TZipControlThread::ExistingTargets() const {
    std::vector<std::string> existing;
    struct stat info {};
    if (!Tree.Stat(ZipFile, info) || !S_ISREG(info.st_mode)) return existing;
    int openError = 0;
    ArchivePtr archive(OpenArchiveFile(Tree, ZipFile, ZIP_RDONLY, false, openError), &zip_discard);
    if (!archive) return existing;
    std::vector<UnpackEntry> entries;
    std::string why;
    UnpackPlanner planner(*this, archive.get());
    if (!planner.Plan(entries, why)) return existing;
    // Beneath the destination nothing is reached through a link, as the
    // unpacking writes.
    const std::string destination = Tree.RealPath(DestDir);
    for (const UnpackEntry& entry : entries) {
        struct stat target {};
        if (!entry.folder && !destination.empty() &&
            Tree.Stat(JoinPath(destination, entry.path), target, LinkWalk::Never))
            existing.push_back(entry.path);
    }
    return existing;
}

ZipJobResult TZipControlThread::Unzip(const ProgressFn& progress, const std::atomic<bool>* cancelled) const {
    const std::string archiveName = NamePart(ZipFile);
    struct stat info {};
    // A FIFO or device under the archive's name must not block the job.
    if (!Tree.Stat(ZipFile, info) || !S_ISREG(info.st_mode))
        return Failed(archiveName + " is not a readable zip archive.", 0, 0);
    int openError = 0;
    ArchivePtr archive(OpenArchiveFile(Tree, ZipFile, ZIP_RDONLY, false, openError), &zip_discard);
    if (!archive) return Failed(archiveName + " is not a readable zip archive.", 0, 0);

    std::vector<UnpackEntry> entries;
    std::string why;
    UnpackPlanner planner(*this, archive.get());
    if (!planner.Plan(entries, why)) return Failed(why, 0, 0);
    // The files are taken from the quota before the first is written.
    int64_t maxBytes = Limits.MaxTotalBytes;
    if (Quota) {
        int64_t total = 0;
        for (const UnpackEntry& entry : entries) total += entry.size;
        if (!Quota->Take(total))
            return Failed("The files would take more than the " + std::to_string(Quota->Left()) + " bytes allowed.",
                          0, 0);
        maxBytes = std::min(maxBytes, Quota->Held());
    }

    UnpackWriter writer(*this, archive.get(), progress, cancelled, maxBytes);
    if (!entries.empty() && !writer.Open(why)) return Failed(why, 0, 0);
    for (const UnpackEntry& entry : entries)
        if (!writer.Write(entry, why)) return Failed(why, writer.Count(), writer.Bytes());

    ZipJobResult result;
    result.Count = writer.Count();
    result.Bytes = writer.Bytes();
    result.Reply = UnzipFinalReply(writer.Count());
    return result;
}

}  // namespace parvex
