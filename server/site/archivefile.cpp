/*
 * Gives libzip an archive reached through the tree and then held as open descriptors rather than a
 * path. OpenArchiveFile reaches the place and builds an ArchiveFile that holds the place, the file
 * opened for reading and a PendingFile for writing. It then hands the static Callback to libzip as
 * a source function, and libzip drives every read, stat, seek and write through Run with the
 * ArchiveFile as user data. A write goes to a temporary file in the reached folder and replaces
 * the archive only on commit. Once the source exists the ArchiveFile belongs to libzip, and it is
 * deleted when libzip sends ZIP_SOURCE_FREE.
 */
#include "server/site/archivefile.h"

#include "server/site/filecore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace parvex {

namespace {

// The state of one archive between libzip's calls.
class ArchiveFile {
public:
    // Opens the archive at once, so OpenArchiveFile can refuse an unreadable one before libzip
    // sees it. An error of ENOENT is not a failure (see OpenFailed), so a missing archive can
    // still be made with ZIP_CREATE.
    ArchiveFile(TreePlace place, bool replace) : place_(std::move(place)), replace_(replace) {
        zip_error_init(&error_);
        OpenExisting();
    }
    ~ArchiveFile() { zip_error_fini(&error_); }

    // Only ENOENT is let through. Any other error stops the open, including the EINVAL that
    // OpenExisting gives for a place that is not a plain file.
    bool OpenFailed() const { return openError_ != 0 && openError_ != ENOENT; }
    int OpenError() const { return openError_; }

    // The source function libzip calls, with User as the ArchiveFile given to
    // zip_source_function_create. FREE is the last command, so the object deletes itself there and
    // nothing may touch it after.
    static zip_int64_t Callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        auto* self = static_cast<ArchiveFile*>(user);
        if (command == ZIP_SOURCE_FREE) {
            delete self;
            return 0;
        }
        return self->Run(data, length, command);
    }

private:
    // The archive as it is now: a link or anything but a regular file is no
    // archive to read.
    void OpenExisting() {
        PlainFile file = place_.OpenPlain(O_RDONLY);
        // A place that is not a plain file is mapped to EINVAL, which OpenArchiveFile reports as
        // ZIP_ER_NOZIP rather than as an open error.
        openError_ = file.Valid() ? 0 : file.notPlain ? EINVAL : file.error;
        info_ = file.info;
        in_ = std::move(file.fd);
    }

    // Stores the error for libzip's later ZIP_SOURCE_ERROR query and returns the -1 that libzip
    // takes as failure.
    zip_int64_t Fail(int zipError, int systemError) {
        zip_error_set(&error_, zipError, systemError);
        return -1;
    }

    zip_int64_t Run(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            // Both the read commands and the write commands are listed, so libzip treats the
            // source as writable; the -1 ends the list.
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE,
                ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
                ZIP_SOURCE_REMOVE, -1);
        case ZIP_SOURCE_STAT: {
            // An archive that is not there is a new one for libzip.
            if (!in_.Valid()) return Fail(ZIP_ER_READ, openError_ == 0 ? ENOENT : openError_);
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
            if (!st) return -1;
            zip_stat_init(st);
            // Only size and mtime are given, both from the info taken when the file was opened, so
            // they describe the file held open and not whatever the name holds now.
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            st->size = static_cast<zip_uint64_t>(info_.st_size);
            st->mtime = info_.st_mtime;
            return sizeof(*st);
        }
        case ZIP_SOURCE_OPEN:
            if (!in_.Valid()) return Fail(ZIP_ER_OPEN, openError_ == 0 ? ENOENT : openError_);
            // Each open starts reading from the front again.
            offset_ = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            for (;;) {
                // pread at offset_ keeps the position in this object, so SEEK and TELL never move
                // the descriptor. A result of 0 is end of file and goes to libzip as it is.
                const ssize_t got = ::pread(in_.Get(), data, length, static_cast<off_t>(offset_));
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return Fail(ZIP_ER_READ, errno);
                offset_ += static_cast<zip_uint64_t>(got);
                return got;
            }
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_SEEK: {
            // libzip works out the new position from the seek arguments and the file size, and
            // returns -1 with error_ set for a position it refuses.
            const zip_int64_t to =
                zip_source_seek_compute_offset(offset_, static_cast<zip_uint64_t>(info_.st_size), data, length, &error_);
            if (to < 0) return -1;
            offset_ = static_cast<zip_uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(offset_);
        case ZIP_SOURCE_BEGIN_WRITE: {
            // A replacement keeps the permission bits of the archive it replaces; a new archive
            // asks for 0666.
            const mode_t mode = in_.Valid() ? info_.st_mode & 0777 : 0666;
            // The temporary file goes in the folder the walk reached, with place_.name as its
            // final name, so the commit renames within one folder.
            if (!out_.Create(place_.folder.Get(), place_.name, mode)) return Fail(ZIP_ER_TMPOPEN, errno);
            return 0;
        }
        case ZIP_SOURCE_WRITE:
            if (!out_.WriteAll(static_cast<const char*>(data), length)) return Fail(ZIP_ER_WRITE, errno);
            return static_cast<zip_int64_t>(length);
        case ZIP_SOURCE_SEEK_WRITE: {
            auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &error_);
            if (!args) return -1;
            if (::lseek(out_.Fd(), static_cast<off_t>(args->offset), args->whence) < 0) return Fail(ZIP_ER_SEEK, errno);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE: {
            const off_t at = ::lseek(out_.Fd(), 0, SEEK_CUR);
            return at < 0 ? Fail(ZIP_ER_TELL, errno) : static_cast<zip_int64_t>(at);
        }
        case ZIP_SOURCE_COMMIT_WRITE:
            // With replace_ false, a file that has appeared under the name makes the commit fail
            // with EEXIST, reported as ZIP_ER_EXISTS.
            if (!out_.Commit(replace_)) return Fail(errno == EEXIST ? ZIP_ER_EXISTS : ZIP_ER_RENAME, errno);
            OpenExisting();  // the archive is now the file written
            return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            // Removes the temporary file; the archive in place stays as it was.
            out_.Discard();
            return 0;
        case ZIP_SOURCE_REMOVE:
            if (!place_.Remove()) return Fail(ZIP_ER_REMOVE, errno);
            // After removal the object acts as for an archive that was never there: STAT and OPEN
            // fail with ENOENT.
            in_.Reset();
            openError_ = ENOENT;
            return 0;
        // Hands libzip the error last stored by Fail or by a failing libzip helper.
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, length);
        default: return Fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }

    TreePlace place_;
    bool replace_;
    UniqueFd in_;
    struct stat info_ {};
    int openError_ = 0;
    zip_uint64_t offset_ = 0;
    PendingFile out_;
    zip_error_t error_;
};

}  // namespace

// Returns an archive that owns the source and, through it, the ArchiveFile; zipError is 0 on
// success. The last name is kept, not followed, and a path whose last name is "." is refused.
zip_t* OpenArchiveFile(const TreeAccess& tree, const std::string& path, int flags, bool replace, int& zipError) {
    zipError = 0;
    TreePlace place;
    if (!tree.Reach(path, LinkWalk::KeepLast, place) || place.name == ".") {
        zipError = ZIP_ER_OPEN;
        return nullptr;
    }
    auto* file = new ArchiveFile(std::move(place), replace);
    if (file->OpenFailed()) {
        // ELOOP or EINVAL means something is there that cannot be read as an archive, so it is
        // ZIP_ER_NOZIP; any other error is ZIP_ER_OPEN.
        zipError = file->OpenError() == ELOOP || file->OpenError() == EINVAL ? ZIP_ER_NOZIP : ZIP_ER_OPEN;
        delete file;
        return nullptr;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(&ArchiveFile::Callback, file, &error);
    if (!source) {
        // The source was not made, so libzip will never send FREE, and the file is deleted here.
        delete file;
        zipError = zip_error_code_zip(&error);
        zip_error_fini(&error);
        return nullptr;
    }
    zip_t* archive = zip_open_from_source(source, flags, &error);
    if (!archive) {
        // A failed open leaves the source with the caller, and freeing it sends ZIP_SOURCE_FREE.
        zip_source_free(source);  // frees the file too
        zipError = zip_error_code_zip(&error);
    }
    zip_error_fini(&error);
    return archive;
}

}  // namespace parvex
