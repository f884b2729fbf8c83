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

// One file to pack and the name it is stored under.
struct PackItem {
    std::string path;
    std::string entryName;
    int64_t size = 0;
    time_t modified = 0;
    mode_t mode = 0644;
};

// What the sources report back to the job while libzip writes the archive.
struct PackState {
    const TreeAccess* tree = nullptr;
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
            return self->Fail(ZIP_ER_INTERNAL, 0, "Internal error while packing " + NamePart(self->item->path) + ".");
        }
    }

    zip_int64_t Run(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
        case ZIP_SOURCE_OPEN: {
            struct stat info {};
            SourceProblem problem;
            fd = OpenCopySource(*state->tree, item->path, LinkWalk::Never, info, problem);
            if (problem != SourceProblem::None)
                return Fail(ZIP_ER_OPEN, errno, "Cannot read " + NamePart(item->path) + ".");
            atEnd = false;
            return 0;
        }
        case ZIP_SOURCE_READ: {
            if (state->cancelled && *state->cancelled) return Fail(ZIP_ER_READ, ECANCELED, "The job was cancelled.");
            for (;;) {
                const ssize_t got = ::read(fd.Get(), data, length);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return Fail(ZIP_ER_READ, errno, "Cannot read " + NamePart(item->path) + ".");
                if (got == 0) atEnd = true;
                return got;
            }
        }
        case ZIP_SOURCE_CLOSE:
            fd.Reset();
            if (atEnd) {
                ++state->count;
                if (*state->progress) (*state->progress)(ZipProgressLine(item->path));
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
// are passed over; sub-folders are entered only with Recurse.
class PackCollector {
public:
    PackCollector(const TZipControlThread& job, std::vector<PackItem>& items) : job_(job), items_(items) {
        rootReal_ = RealPathForCompare(job.RootDir.empty() ? "." : job.RootDir);
        struct stat info {};
        if (job.Tree.Stat(job.ZipFile, info)) {
            archiveDevice_ = info.st_dev;
            archiveInode_ = info.st_ino;
            archiveExists_ = true;
        }
        archiveReal_ = RealPathForCompare(job.ZipFile);
    }

    void Collect(const std::string& listEntry) {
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
        Walk(folder, mask, prefix, LinkWalk::Follow);
    }

private:
    // What a folder holds is reached from its real path, never through a link.
    void Walk(const std::string& folder, const std::string& mask, const std::string& relative, LinkWalk links) {
        std::string real;
        for (const FolderEntry& entry : ReadFolder(job_.Tree, folder, links, &real)) {
            const std::string path = JoinPath(real, entry.name);
            const std::string stored = relative.empty() ? entry.name : relative + "/" + entry.name;
            if (entry.IsFolder()) {
                if (job_.Recurse) Walk(path, mask, stored, LinkWalk::Never);
                continue;
            }
            if (!entry.IsRegular() || !MatchesFileMask(entry.name, mask)) continue;
            if (IsArchive(entry, path)) continue;
            PackItem item;
            item.path = path;
            item.entryName = job_.StorePaths ? stored : entry.name;
            item.size = entry.info.st_size;
            item.modified = entry.info.st_mtime;
            item.mode = entry.info.st_mode & 0777;
            if (names_.insert(item.entryName).second) items_.push_back(std::move(item));
        }
    }

    bool IsArchive(const FolderEntry& entry, const std::string& path) const {
        if (archiveExists_ && entry.info.st_dev == archiveDevice_ && entry.info.st_ino == archiveInode_) return true;
        return RealPathForCompare(path) == archiveReal_;
    }

    const TZipControlThread& job_;
    std::vector<PackItem>& items_;
    std::set<std::string> names_;
    std::string rootReal_;
    std::string archiveReal_;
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
    std::vector<PackItem> items;
    PackCollector collector(*this, items);
    for (const std::string& listEntry : FileList.empty() ? std::vector<std::string>{JoinPath(RootDir, "*")} : FileList)
        collector.Collect(listEntry);

    if (items.empty()) {
        ZipJobResult result;
        result.Reply = ZipFinalReply(0);
        return result;
    }
    if (static_cast<int64_t>(items.size()) > Limits.MaxEntries)
        return Failed("Too many files to zip (" + std::to_string(items.size()) + ", at most " +
                      std::to_string(Limits.MaxEntries) + ").");
    int64_t total = 0;
    for (const PackItem& item : items) total += item.size;
    if (total > Limits.MaxTotalBytes)
        return Failed("The files to zip take " + std::to_string(total) + " bytes, more than the " +
                      std::to_string(Limits.MaxTotalBytes) + " allowed.");
    // What the archive may add is taken from the quota before it is written.
    if (Quota) {
        const int64_t need = ArchiveGrowthBound(items, total);
        if (!Quota->Take(need))
            return Failed("The files to zip take " + std::to_string(need) + " bytes, more than the " +
                          std::to_string(Quota->Left()) + " allowed.");
    }

    struct stat existing {};
    const bool archiveExists = Tree.Stat(ZipFile, existing, LinkWalk::KeepLast);
    if (archiveExists && S_ISLNK(existing.st_mode)) return Failed(archiveName + " is a link.");
    if (archiveExists && !S_ISREG(existing.st_mode)) return Failed(archiveName + " is not a zip archive.");
    if (archiveExists && !ExtendArchive) return Failed(archiveName + " exists already.");
    const int64_t sizeBefore = archiveExists ? static_cast<int64_t>(existing.st_size) : 0;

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
        std::string why = "Cannot open " + archiveName + ": " + zip_error_strerror(&error) + ".";
        zip_error_fini(&error);
        return Failed(why);
    }

    PackState state;
    state.tree = &Tree;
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
            return Failed("Cannot pack " + NamePart(item.path) + ".");
        }
        const zip_int64_t index = zip_file_add(archive, item.entryName.c_str(), zipSource, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
        if (index < 0) {
            zip_source_free(zipSource);
            std::string why = "Cannot pack " + NamePart(item.path) + ": " + zip_strerror(archive) + ".";
            zip_discard(archive);
            return Failed(why);
        }
        // Unix attributes, so that every unzip makes a plain file of it.
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(S_IFREG | item.mode) << 16);
    }
    if (zip_close(archive) != 0) {
        std::string why = state.firstError.empty()
                              ? "Cannot write " + archiveName + ": " + zip_strerror(archive) + "."
                              : state.firstError;
        zip_discard(archive);
        return Failed(why, 0);
    }

    ZipJobResult result;
    result.Count = state.count;
    result.Bytes = std::max<int64_t>(0, FileSize(Tree, ZipFile) - sizeBefore);
    result.Reply = ZipFinalReply(state.count);
    return result;
}

}  // namespace parvex
