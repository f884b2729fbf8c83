// SITE ZIP: packing files into an archive with libzip.
#include "server/site/zipjobs.h"

#include "datamodel/helpers.h"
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
#include <set>

namespace parvex {

namespace {

// A folder where files to pack lie: the one above it (none for a folder a
// list entry named, which has its own handle), its name there, and what it
// was when it was walked.
struct PackFolder {
    std::size_t above = SIZE_MAX;
    std::size_t top = 0;  // the handle of a named folder
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    std::size_t depth = 0;
};

// One file to pack: the folder it lies in, its name there, and the name it
// is stored under.
struct PackItem {
    std::size_t folder = 0;
    std::string name;
    std::string entryName;
    int64_t size = 0;
    time_t modified = 0;
    mode_t mode = 0644;
};

// What the collection found: the folders, their handles at the top, the files.
struct PackList {
    std::vector<UniqueFd> tops;
    std::vector<PackFolder> folders;
    std::vector<PackItem> items;
    int64_t nameBytes = 0;
};

// Opens the files of a pack list one after the other, going from the folder
// of one to the folder of the next through their nearest common folder:
// files taken in the order they were found cost one step per folder, never
// a walk from the top for each. Every folder it goes into must be the very
// one the collection walked (same device and inode).
class PackReader {
public:
    explicit PackReader(const PackList& list) : list_(list) {}

    UniqueFd Open(const PackItem& item, struct stat& info, SourceProblem& problem) {
        problem = SourceProblem::CannotOpen;
        if (!MoveTo(item.folder)) {
            at_ = SIZE_MAX;  // from the top again next time
            return UniqueFd();
        }
        return OpenCopySourceIn(trail_.Fd(), item.name, info, problem);
    }

private:
    bool MoveTo(std::size_t target) {
        if (at_ == target) return true;
        const std::vector<PackFolder>& folders = list_.folders;
        // The names from the common folder down to the target, and the steps up to it.
        std::vector<std::size_t> down;
        std::size_t from = at_;
        std::size_t to = target;
        std::size_t ups = 0;
        if (from != SIZE_MAX && folders[from].top == folders[to].top) {
            while (folders[from].depth > folders[to].depth) from = folders[from].above, ++ups;
            while (folders[to].depth > folders[from].depth) down.push_back(to), to = folders[to].above;
            while (from != to) {
                from = folders[from].above, ++ups;
                down.push_back(to), to = folders[to].above;
            }
            for (; ups > 0; --ups)
                if (!trail_.Up()) return false;
        } else {
            while (folders[to].above != SIZE_MAX) down.push_back(to), to = folders[to].above;
            const UniqueFd& top = list_.tops[folders[to].top];
            if (!trail_.Start(top.Get(), "") || trail_.Device() != folders[to].device ||
                trail_.Inode() != folders[to].inode)
                return false;
        }
        for (auto step = down.rbegin(); step != down.rend(); ++step) {
            const PackFolder& folder = folders[*step];
            if (!trail_.Down(folder.name) || trail_.Device() != folder.device || trail_.Inode() != folder.inode)
                return false;
        }
        at_ = target;
        return true;
    }

    const PackList& list_;
    FolderTrail trail_;
    std::size_t at_ = SIZE_MAX;
};

// What the sources report back to the job while libzip writes the archive.
struct PackState {
    PackReader* reader = nullptr;
    const TZipControlThread::ProgressFn* progress = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
    int64_t count = 0;
    std::string firstError;
};

// A file source for libzip that opens its file only while the archive is
// written, never through a link, and reports the file once it is packed.
struct FileSource {
    const PackItem* item = nullptr;
    PackState* state = nullptr;
    UniqueFd fd;
    bool atEnd = false;
    zip_error_t error;

    zip_int64_t Fail(int zipError, int systemError, const std::string& why) {
        zip_error_set(&error, zipError, systemError);
        if (state->firstError.empty()) state->firstError = why;
        return -1;
    }

    static zip_int64_t Callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        auto* self = static_cast<FileSource*>(user);
        try {
            return self->Run(data, length, command);
        } catch (...) {
            return self->Fail(ZIP_ER_INTERNAL, 0, "Internal error while packing " + self->item->name + ".");
        }
    }

    bool Cancelled() const { return state->cancelled && state->cancelled->load(std::memory_order_relaxed); }

    zip_int64_t Run(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
        case ZIP_SOURCE_OPEN: {
            // A job whose client has gone writes no archive.
            if (Cancelled()) return Fail(ZIP_ER_OPEN, ECANCELED, "The job was cancelled.");
            struct stat info {};
            SourceProblem problem;
            fd = state->reader->Open(*item, info, problem);
            if (problem != SourceProblem::None)
                return Fail(ZIP_ER_OPEN, errno, "Cannot read " + item->name + ".");
            atEnd = false;
            return 0;
        }
        case ZIP_SOURCE_READ: {
            if (Cancelled()) return Fail(ZIP_ER_READ, ECANCELED, "The job was cancelled.");
            for (;;) {
                const ssize_t got = ::read(fd.Get(), data, length);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return Fail(ZIP_ER_READ, errno, "Cannot read " + item->name + ".");
                if (got == 0) atEnd = true;
                return got;
            }
        }
        case ZIP_SOURCE_CLOSE:
            fd.Reset();
            if (atEnd) {
                ++state->count;
                if (*state->progress) (*state->progress)(ZipProgressLine(item->name));
            }
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            st->size = static_cast<zip_uint64_t>(item->size);
            st->mtime = item->modified;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error, data, length);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&error);
            delete this;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

// Finds the files of the list: each entry is a file, a folder (all of its
// files) or a folder followed by a mask. Links, FIFOs, sockets and devices
// are passed over; sub-folders are entered only with Recurse, each from the
// one above it. The list stops growing (with the reason in Why) at the
// limits of what one archive may hold.
class PackCollector {
public:
    PackCollector(const TZipControlThread& job, PackList& list, const std::atomic<bool>* cancelled)
        : job_(job), list_(list), cancelled_(cancelled) {
        rootReal_ = RealPathForCompare(job.RootDir.empty() ? "." : job.RootDir);
        struct stat info {};
        if (job.Tree.Stat(job.ZipFile, info)) {
            archiveDevice_ = info.st_dev;
            archiveInode_ = info.st_ino;
            archiveExists_ = true;
        }
    }

    // False when the files found are more than an archive may hold (Why
    // says so) or the job was cancelled.
    bool Collect(const std::string& listEntry, std::string& why) {
        std::string folder, mask;
        struct stat info {};
        if (NameHasWildcards(listEntry)) {
            folder = FolderPart(listEntry);
            mask = NamePart(listEntry);
        } else if (job_.Tree.Stat(listEntry, info) && S_ISDIR(info.st_mode)) {
            folder = listEntry;
            mask = "*";
        } else {
            folder = FolderPart(listEntry);
            mask = NamePart(listEntry);
        }
        // Names are stored relative to the root folder when the files lie
        // beneath it, else relative to the list entry's own folder.
        const std::string folderReal = RealPathForCompare(folder);
        std::string prefix;
        if (folderReal != rootReal_ && IsSameOrInside(folderReal, rootReal_))
            prefix = folderReal.substr(rootReal_ == "/" ? 1 : rootReal_.size() + 1);
        return Walk(folder, mask, prefix, why);
    }

private:
    bool Walk(const std::string& folder, const std::string& mask, std::string stored, std::string& why) {
        std::string real;
        UniqueFd top = OpenTreeFolder(job_.Tree, folder, LinkWalk::Follow, real);
        FolderTreeWalk walk;
        if (!top.Valid() || !walk.Trail.Start(top.Get(), real)) return true;
        PackFolder named;
        named.top = list_.tops.size();
        named.device = walk.Trail.Device();
        named.inode = walk.Trail.Inode();
        list_.tops.push_back(std::move(top));
        list_.folders.push_back(named);
        std::size_t at = list_.folders.size() - 1;
        // The folders of the way that hold no file to pack are taken out
        // again when the walk leaves them: the list keeps only what leads
        // to a file.
        std::vector<std::size_t> itemsAtEntry;
        walk.Stop = cancelled_;
        walk.OnEntry = [&](const FolderEntry& entry) {
            if (entry.IsFolder()) return job_.Recurse ? TreeStep::Enter : TreeStep::Next;
            if (!entry.IsRegular() || !MatchesFileMask(entry.name, mask) || IsArchive(entry)) return TreeStep::Next;
            PackItem item;
            item.folder = at;
            item.name = entry.name;
            item.entryName = job_.StorePaths && !stored.empty() ? stored + "/" + entry.name : entry.name;
            item.size = entry.info.st_size;
            item.modified = entry.info.st_mtime;
            item.mode = entry.info.st_mode & 0777;
            if (!names_.insert(item.entryName).second) return TreeStep::Next;
            list_.nameBytes += int64_t(item.entryName.size());
            list_.items.push_back(std::move(item));
            return Within(why) ? TreeStep::Next : TreeStep::Stop;
        };
        walk.OnCannotEnter = [](const FolderEntry&) { return TreeStep::Next; };
        walk.OnEntered = [&](const FolderEntry& entry) {
            PackFolder below;
            below.above = at;
            below.top = named.top;
            below.name = entry.name;
            below.device = walk.Trail.Device();
            below.inode = walk.Trail.Inode();
            below.depth = list_.folders[at].depth + 1;
            list_.folders.push_back(std::move(below));
            at = list_.folders.size() - 1;
            itemsAtEntry.push_back(list_.items.size());
            stored.append(stored.empty() ? "" : "/").append(entry.name);
            return TreeStep::Enter;
        };
        walk.OnLeft = [&](const FolderEntry& entry) {
            const bool holdsNothing = list_.items.size() == itemsAtEntry.back();
            itemsAtEntry.pop_back();
            const std::size_t above = list_.folders[at].above;
            // Nothing beneath it to pack: the folders below it went before,
            // so it is the last of the list.
            if (holdsNothing && at == list_.folders.size() - 1) list_.folders.pop_back();
            at = above;
            stored.resize(stored.size() - entry.name.size() - (stored.size() > entry.name.size() ? 1 : 0));
            return true;
        };
        if (walk.Run()) return true;
        if (why.empty()) why = "The job was cancelled.";
        return false;
    }

    bool Within(std::string& why) const {
        const auto count = static_cast<int64_t>(list_.items.size());
        if (count > job_.Limits.MaxEntries) {
            why = "Too many files to zip (more than " + std::to_string(job_.Limits.MaxEntries) + ").";
            return false;
        }
        if (list_.nameBytes > job_.Limits.MaxDirectoryBytes) {
            why = "The names of the files to zip take more than the " + std::to_string(job_.Limits.MaxDirectoryBytes) +
                  " bytes an archive's directory may.";
            return false;
        }
        if (list_.items.back().entryName.size() > 65535) {
            why = "The name of " + list_.items.back().name + " is too long for an archive.";
            return false;
        }
        return true;
    }

    bool IsArchive(const FolderEntry& entry) const {
        return archiveExists_ && entry.info.st_dev == archiveDevice_ && entry.info.st_ino == archiveInode_;
    }

    const TZipControlThread& job_;
    PackList& list_;
    const std::atomic<bool>* cancelled_;
    std::set<std::string> names_;
    std::string rootReal_;
    bool archiveExists_ = false;
    dev_t archiveDevice_ = 0;
    ino_t archiveInode_ = 0;
};

ZipJobResult Failed(std::string_view reason, int64_t count = 0) {
    ZipJobResult result;
    result.Failed = true;
    result.Count = count;
    result.Reply = ZipFailedReply(reason);
    return result;
}

// The most an archive can grow by when the items are added: their bytes,
// what compression adds to bytes it cannot shrink, and each entry's two
// headers with its name and extra fields.
int64_t ArchiveGrowthBound(const std::vector<PackItem>& items, int64_t total) {
    int64_t bound = SaturatingAdd(total, total / 1024 + 4096);
    for (const PackItem& item : items)
        bound = SaturatingAdd(bound, int64_t(256 + 2 * item.entryName.size()) + item.size / 16384 * 8);
    return bound;
}

int64_t FileSize(const TreeAccess& tree, const std::string& path) {
    struct stat info {};
    return tree.Stat(path, info, LinkWalk::KeepLast) ? static_cast<int64_t>(info.st_size) : 0;
}

}  // namespace

ZipJobResult TZipControlThread::Zip(const ProgressFn& progress, const std::atomic<bool>* cancelled) const {
    const std::string archiveName = NamePart(ZipFile);
    PackList list;
    PackCollector collector(*this, list, cancelled);
    std::string why;
    for (const std::string& listEntry : FileList.empty() ? std::vector<std::string>{JoinPath(RootDir, "*")} : FileList)
        if (!collector.Collect(listEntry, why)) return Failed(why);
    const std::vector<PackItem>& items = list.items;

    if (items.empty()) {
        ZipJobResult result;
        result.Reply = ZipFinalReply(0);
        return result;
    }
    int64_t total = 0;
    for (const PackItem& item : items) total = SaturatingAdd(total, item.size);
    if (total > Limits.MaxTotalBytes)
        return Failed("The files to zip take " + std::to_string(total) + " bytes, more than the " +
                      std::to_string(Limits.MaxTotalBytes) + " allowed.");

    struct stat existing {};
    const bool archiveExists = Tree.Stat(ZipFile, existing, LinkWalk::KeepLast);
    if (archiveExists && S_ISLNK(existing.st_mode)) return Failed(archiveName + " is a link.");
    if (archiveExists && !S_ISREG(existing.st_mode)) return Failed(archiveName + " is not a zip archive.");
    if (archiveExists && !ExtendArchive) return Failed(archiveName + " exists already.");
    const int64_t sizeBefore = archiveExists ? static_cast<int64_t>(existing.st_size) : 0;

    // The archive is written whole beside the one it replaces (a copy of
    // what that holds, and the files added, every link among them as the
    // copy it becomes): the disk must have room for all of it first.
    const int64_t growth = ArchiveGrowthBound(items, total);
    const int64_t free = FreeBytesAt(Tree, ZipFile);
    if (free >= 0 && SaturatingAdd(sizeBefore, growth) > free)
        return Failed("The archive could take " + std::to_string(SaturatingAdd(sizeBefore, growth)) +
                      " bytes, more than the " + std::to_string(free) + " free on the disk.");
    // What the archive may add is taken from the quota before it is written.
    if (Quota && !Quota->Take(growth))
        return Failed("The files to zip take " + std::to_string(growth) + " bytes, more than the " +
                      std::to_string(Quota->Left()) + " allowed.");

    int openError = 0;
    // A new archive only: one that appeared meanwhile is not added to.
    zip_t* archive = OpenArchiveFile(Tree, ZipFile, ExtendArchive ? ZIP_CREATE : ZIP_CREATE | ZIP_EXCL, ExtendArchive,
                                     openError);
    if (!archive) {
        if (openError == ZIP_ER_EXISTS) return Failed(archiveName + " exists already.");
        if (openError == ZIP_ER_NOZIP || openError == ZIP_ER_INCONS)
            return Failed(archiveName + " is not a zip archive.");
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        std::string reason = "Cannot open " + archiveName + ": " + zip_error_strerror(&error) + ".";
        zip_error_fini(&error);
        return Failed(reason);
    }

    PackReader reader(list);
    PackState state;
    state.reader = &reader;
    state.progress = &progress;
    state.cancelled = cancelled;
    for (const PackItem& item : items) {
        auto* source = new FileSource;
        source->item = &item;
        source->state = &state;
        zip_error_init(&source->error);
        zip_source_t* zipSource = zip_source_function(archive, &FileSource::Callback, source);
        if (!zipSource) {
            zip_error_fini(&source->error);
            delete source;
            zip_discard(archive);
            return Failed("Cannot pack " + item.name + ".");
        }
        const zip_int64_t index = zip_file_add(archive, item.entryName.c_str(), zipSource, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
        if (index < 0) {
            zip_source_free(zipSource);
            std::string reason = "Cannot pack " + item.name + ": " + zip_strerror(archive) + ".";
            zip_discard(archive);
            return Failed(reason);
        }
        // Unix attributes, so that every unzip makes a plain file of it.
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(S_IFREG | item.mode) << 16);
    }
    if (zip_close(archive) != 0) {
        std::string reason = state.firstError.empty()
                                 ? "Cannot write " + archiveName + ": " + zip_strerror(archive) + "."
                                 : state.firstError;
        zip_discard(archive);
        return Failed(reason, 0);
    }

    ZipJobResult result;
    result.Count = state.count;
    result.Bytes = std::max<int64_t>(0, FileSize(Tree, ZipFile) - sizeBefore);
    result.Reply = ZipFinalReply(state.count);
    return result;
}

}  // namespace parvex
