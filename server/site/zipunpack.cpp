// SITE UNZIP: unpacking an archive with libzip beneath a destination folder.
#include "server/site/zipjobs.h"

#include "datamodel/helpers.h"
#include "datamodel/plainfile.h"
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
#include <climits>
#include <memory>
#include <unordered_set>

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
// The start of an entry's name for a reply: a name far beyond a line's
// length is cut.
std::string Shortened(std::string_view name) {
    constexpr std::size_t kShown = 64;
    return name.size() <= kShown ? std::string(name) : std::string(name.substr(0, kShown)) + "...";
}

// The names of a path between '/'.
std::vector<std::string_view> PartsOf(std::string_view path) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t stop = path.find('/', start);
        if (stop == std::string_view::npos) stop = path.size();
        parts.push_back(path.substr(start, stop - start));
        start = stop + 1;
    }
    return parts;
}

// The folders the entries of an archive make beneath the destination, and
// the way the unpacking goes through them from one entry's folder to the
// next. Each folder is told by a hash of its path; what an entry shares
// with the one before it is not hashed again.
class FolderCount {
public:
    // The folder an entry is written in ("a/b", "" for the destination).
    void Add(std::string_view folder) {
        std::size_t same = 0;
        while (same < folder.size() && same < previous_.size() && folder[same] == previous_[same]) ++same;
        // The names both share whole.
        std::size_t common = static_cast<std::size_t>(std::count(folder.begin(), folder.begin() + same, '/'));
        const bool wholeName = same > 0 && (same == folder.size() || folder[same] == '/') &&
                               (same == previous_.size() || previous_[same] == '/');
        if (wholeName) ++common;
        common = std::min(common, hashes_.size());
        steps_ += static_cast<int64_t>(hashes_.size() - common);
        hashes_.resize(common);
        // On from there: each further folder once.
        std::size_t at = 0;
        for (std::size_t n = 0; n < common; ++n) {
            const std::size_t slash = folder.find('/', at);
            at = slash == std::string_view::npos ? folder.size() : slash + 1;
        }
        uint64_t hash = common ? hashes_.back() : 1469598103934665603ull;
        while (at < folder.size()) {
            std::size_t stop = folder.find('/', at);
            if (stop == std::string_view::npos) stop = folder.size();
            for (std::size_t i = at; i < stop; ++i) hash = (hash ^ static_cast<unsigned char>(folder[i])) * 1099511628211ull;
            hash = (hash ^ '/') * 1099511628211ull;
            hashes_.push_back(hash);
            seen_.insert(hash);
            ++steps_;
            at = stop + 1;
        }
        previous_.assign(folder);
    }
    int64_t Folders() const { return static_cast<int64_t>(seen_.size()); }
    int64_t Steps() const { return steps_; }

private:
    std::unordered_set<uint64_t> seen_;
    std::string previous_;
    std::vector<uint64_t> hashes_;  // of the previous entry's folders, outermost first
    int64_t steps_ = 0;
};

class UnpackPlanner {
public:
    UnpackPlanner(const TZipControlThread& job, zip_t* archive) : job_(job), archive_(archive) {}

    // The folders the entries planned make.
    int64_t Folders() const { return folders_.Folders(); }

    bool Plan(std::vector<UnpackEntry>& entries, std::string& why) {
        // Every file is named by the destination's path and its own: the
        // system's path limit holds for the whole.
        const std::string destination = job_.Tree.RealPath(job_.DestDir);
        const std::size_t destinationLength = (destination.empty() ? job_.DestDir : destination).size();
        const zip_int64_t count = zip_get_num_entries(archive_, 0);
        if (count < 0) return Refuse(why, "Cannot read the archive's directory.");
        if (count > job_.Limits.MaxEntries)
            return Refuse(why, "The archive holds " + std::to_string(count) + " entries, more than the " +
                                   std::to_string(job_.Limits.MaxEntries) + " allowed.");
        // libzip shows a NUL inside a name as a blank; the raw directory
        // tells the two apart.
        std::vector<std::string> rawNames;
        if (!ReadCentralDirectoryNames(job_.Tree, job_.ZipFile, rawNames, uint64_t(job_.Limits.MaxDirectoryBytes)) ||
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
            if (!JudgePath(entry, destinationLength, why)) return false;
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

    // A path the system can name, in folders the archive may make.
    bool JudgePath(const UnpackEntry& entry, std::size_t destinationLength, std::string& why) {
        if (destinationLength + 1 + entry.path.size() >= PATH_MAX)
            return Refuse(why, "Entry " + Quoted(Shortened(entry.name)) + " would make a path longer than the system's " +
                                   std::to_string(PATH_MAX) + " bytes.");
        for (const std::string_view part : PartsOf(entry.path))
            if (part.size() > NAME_MAX)
                return Refuse(why, "Entry " + Quoted(Shortened(entry.name)) + " holds a name longer than the system's " +
                                       std::to_string(NAME_MAX) + " bytes.");
        const std::size_t cut = entry.path.rfind('/');
        folders_.Add(entry.folder ? std::string_view(entry.path)
                     : cut == std::string::npos ? std::string_view()
                                                : std::string_view(entry.path).substr(0, cut));
        if (folders_.Folders() > job_.Limits.MaxFolders)
            return Refuse(why, "The archive would make more than the " + std::to_string(job_.Limits.MaxFolders) +
                                   " folders allowed.");
        if (folders_.Steps() > job_.Limits.MaxFolderSteps)
            return Refuse(why, "The archive's entries lie too far apart in its folders.");
        return true;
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
    FolderCount folders_;
};

// Writes the planned entries beneath the destination folder, going from
// the folder of one entry to the folder of the next through the folders
// they share, one folder handle at a time, so that no link on the way is
// ever followed and no folder is walked from the destination again.
class UnpackWriter {
public:
    // At most MaxBytes are written in all.
    UnpackWriter(const TZipControlThread& job, zip_t* archive, const TZipControlThread::ProgressFn& progress,
                 const std::atomic<bool>* cancelled, int64_t maxBytes)
        : job_(job), archive_(archive), progress_(progress), cancelled_(cancelled), maxBytes_(maxBytes) {}

    bool Open(std::string& why) {
        struct stat info {};
        if (!job_.Tree.Stat(job_.DestDir, info)) job_.Tree.MakeFolders(job_.DestDir);
        const UniqueFd destination = job_.Tree.OpenFolder(job_.DestDir);
        if (!destination.Valid() || !trail_.Start(destination.Get(), "")) {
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
        std::vector<std::string_view> parts = PartsOf(entry.path);
        const std::string leaf(parts.back());
        if (!entry.folder) parts.pop_back();
        if (!GoTo(parts)) return Fail(why, "Cannot create the folder of " + Quoted(entry.name));
        if (entry.folder) return true;
        return WriteFile(entry, trail_.Fd(), leaf, why);
    }

    int64_t Count() const { return count_; }
    int64_t Bytes() const { return bytes_; }

private:
    static bool Fail(std::string& why, const std::string& what) {
        why = what + ": " + SystemErrorText(errno) + ".";
        return false;
    }

    // Into the folder Folders beneath the destination, made where missing.
    bool GoTo(const std::vector<std::string_view>& folders) {
        std::size_t common = 0;
        while (common < folders.size() && common < at_.size() && folders[common] == at_[common]) ++common;
        while (at_.size() > common) {
            if (!trail_.Up()) return Lost();
            at_.pop_back();
        }
        for (std::size_t i = common; i < folders.size(); ++i) {
            const std::string name(folders[i]);
            if (!trail_.DownMaking(name, 0777)) return false;
            at_.push_back(name);
        }
        return true;
    }

    // The trail could not go back (a folder moved meanwhile): from the
    // destination again next time.
    bool Lost() {
        const int error = errno;
        trail_.Restart();
        at_.clear();
        errno = error;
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
    FolderTrail trail_;
    std::vector<std::string> at_;  // the names from the destination to where the trail stands
    int64_t count_ = 0;
    int64_t bytes_ = 0;
};

}  // namespace

namespace {

// The archive as its end record tells of it, judged before libzip reads its
// directory (which it holds in memory whole): an archive of more entries, or
// a larger directory, than the job may take is refused unread.
bool JudgeArchiveEnd(const TZipControlThread& job, std::string& why) {
    const std::string archiveName = NamePart(job.ZipFile);
    TreePlace place;
    // A FIFO or device under the archive's name must not block the job.
    const PlainFile file = job.Tree.Reach(job.ZipFile, LinkWalk::Follow, place) ? place.OpenPlain(O_RDONLY) : PlainFile();
    ArchiveEnd end;
    if (!file.Valid() || !ReadArchiveEnd(file.fd.Get(), static_cast<uint64_t>(file.info.st_size), end)) {
        why = archiveName + " is not a readable zip archive.";
        return false;
    }
    if (end.entries > uint64_t(job.Limits.MaxEntries)) {
        why = "The archive holds " + std::to_string(end.entries) + " entries, more than the " +
              std::to_string(job.Limits.MaxEntries) + " allowed.";
        return false;
    }
    if (end.directorySize > uint64_t(job.Limits.MaxDirectoryBytes)) {
        why = "The archive's directory takes " + std::to_string(end.directorySize) + " bytes, more than the " +
              std::to_string(job.Limits.MaxDirectoryBytes) + " allowed.";
        return false;
    }
    return true;
}

}  // namespace

std::vector<TZipControlThread::ExistingEntry> TZipControlThread::ExistingTargets() const {
    std::vector<ExistingEntry> existing;
    std::string why;
    if (!JudgeArchiveEnd(*this, why)) return existing;
    int openError = 0;
    ArchivePtr archive(OpenArchiveFile(Tree, ZipFile, ZIP_RDONLY, false, openError), &zip_discard);
    if (!archive) return existing;
    std::vector<UnpackEntry> entries;
    UnpackPlanner planner(*this, archive.get());
    if (!planner.Plan(entries, why)) return existing;
    archive.reset();
    // Beneath the destination nothing is reached through a link, as the
    // unpacking writes.
    const std::string destination = Tree.RealPath(DestDir);
    for (const UnpackEntry& entry : entries) {
        struct stat target {};
        const std::string real = destination.empty() ? std::string() : JoinPath(destination, entry.path);
        if (!entry.folder && !real.empty() && Tree.Stat(real, target, LinkWalk::Never))
            existing.push_back({entry.path, real, S_ISDIR(target.st_mode)});
    }
    return existing;
}

ZipJobResult TZipControlThread::Unzip(const ProgressFn& progress, const std::atomic<bool>* cancelled) const {
    const std::string archiveName = NamePart(ZipFile);
    std::string why;
    if (!JudgeArchiveEnd(*this, why)) return Failed(why, 0, 0);
    int openError = 0;
    ArchivePtr archive(OpenArchiveFile(Tree, ZipFile, ZIP_RDONLY, false, openError), &zip_discard);
    if (!archive) return Failed(archiveName + " is not a readable zip archive.", 0, 0);

    std::vector<UnpackEntry> entries;
    UnpackPlanner planner(*this, archive.get());
    if (!planner.Plan(entries, why)) return Failed(why, 0, 0);
    int64_t total = 0;
    for (const UnpackEntry& entry : entries) total = SaturatingAdd(total, entry.size);
    // Each folder made takes a block of the disk: the files and the folders
    // must fit in what the disk has free, and in what the quota leaves,
    // before the first is written. (The quota counts files only, as the
    // count of a home folder at login does: the folders' share is taken for
    // the job and given back when it ends.)
    int64_t block = 4096;
    const int64_t free = FreeBytesAt(Tree, DestDir, &block);
    const int64_t folderBytes = planner.Folders() * std::max<int64_t>(block, 1);
    const int64_t need = SaturatingAdd(total, folderBytes);
    if (free >= 0 && need > free) return Failed(NoRoomOnDisk(need, free), 0, 0);
    int64_t maxBytes = Limits.MaxTotalBytes;
    if (Quota) {
        if (!Quota->Take(need))
            return Failed("The files would take more than the " + std::to_string(Quota->Left()) + " bytes allowed.",
                          0, 0);
        maxBytes = std::min(maxBytes, Quota->Held() - folderBytes);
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
