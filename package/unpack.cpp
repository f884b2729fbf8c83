/*
 * Checks a zip package and unpacks it into a folder so that no entry lands outside it. ListEntries
 * refuses bad names, links and special files, and CheckDestination checks the existing folders.
 * Only then is anything written: every file is extracted into a hidden temporary folder inside the
 * target, then moved into place by rename. TemporaryFolder removes the temporary folder on every
 * exit. A failure or cancel before the moving stage leaves the target's existing files untouched.
 */
#include "package/unpack.h"

#include "datamodel/helpers.h"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvex {

namespace fs = std::filesystem;


// Returns why a name is refused, or "" when it is accepted. Backslashes count as separators.
// "a/../b" is refused for its ".." step and "a//b" for an empty step; "dir/" loses its trailing
// slash and is accepted.
std::string RefusedEntryName(std::string_view name) {
    std::string path = ReplaceChar(name, '\\', '/');
    if (path.empty()) return "an empty name";
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F) return "a control character in its name";
    if (path.front() == '/' || IsDriveSpec(path.substr(0, 2))) return "an absolute name";
    if (path.back() == '/') path.pop_back();  // a folder entry
    for (int i = 1; i <= CountFields(path, '/'); ++i) {
        const std::string step = GetField(path, i, '/');
        if (step.empty()) return "an empty step in its name";
        if (step == "..") return "a \"..\" step in its name";
        if (step == ".") return "a \".\" step in its name";
    }
    return {};
}

namespace {

struct ZipCloser {
    // zip_discard closes the archive without writing anything back.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

struct Entry {
    zip_uint64_t index = 0;
    std::string path;  // relative, '/'-separated, without a trailing '/'
    bool folder = false;
    bool executable = false;
};

std::string ShownName(std::string_view name) {
    std::string shown;
    // Control characters become '?' in messages.
    for (unsigned char c : name) shown += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    return "\"" + shown + "\"";
}

std::vector<Entry> ListEntries(zip_t* archive) {
    std::vector<Entry> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // Names not marked as UTF-8 are read as code page 437, which shows
        // control characters as symbols: the stored bytes are checked too.
        const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        const char* guessed = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
        if (!raw || !guessed) throw Exception(std::string("The package is damaged: ") + zip_strerror(archive));
        std::string name = raw;
        std::string refused = RefusedEntryName(name);
        if (refused.empty()) {
            name = guessed;
            refused = RefusedEntryName(name);
        }
        if (!refused.empty())
            throw Exception("The package holds the entry " + ShownName(name) + " with " + refused + "; nothing is installed.");

        Entry entry;
        entry.index = index;
        entry.path = ReplaceChar(name, '\\', '/');
        entry.folder = entry.path.back() == '/';
        if (entry.folder) entry.path.pop_back();

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            // Unix keeps the mode in the high 16 bits; for example 0100755 gives a regular,
            // executable file. A type of 0 records none and is taken as a file.
            const mode_t mode = attributes >> 16;
            const mode_t type = mode & S_IFMT;
            if (type == S_IFLNK)
                throw Exception("The package holds the entry " + ShownName(name) + ", a symbolic link; nothing is installed.");
            if (type == S_IFDIR)
                entry.folder = true;
            else if (type != 0 && type != S_IFREG)
                throw Exception("The package holds the entry " + ShownName(name) + ", a special file; nothing is installed.");
            // The owner's execute bit alone chooses mode 0755 over 0644 in ExtractFile.
            entry.executable = (mode & S_IXUSR) != 0;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// What Path (relative to Root) is now: missing, a real folder, or anything
// else (a file, a link, a device).
enum class Found { Nothing, Folder, Other, RegularOrLink };

Found Look(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a link is seen as a link.
    if (::lstat(path.c_str(), &info) != 0) return Found::Nothing;
    if (S_ISDIR(info.st_mode)) return Found::Folder;
    if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return Found::RegularOrLink;
    return Found::Other;
}

// Every folder on the way from Root to Relative must be a real folder (no
// link can lead the files elsewhere); missing ones are made when Make is set.
void CheckFolders(const std::string& root, const std::string& relative, bool make) {
    std::string path = root;
    for (int i = 1; i <= CountFields(relative, '/'); ++i) {
        // For root "/opt/p" and relative "a/b", "/opt/p/a" and then "/opt/p/a/b" are checked.
        path += "/" + GetField(relative, i, '/');
        switch (Look(path)) {
        case Found::Folder: break;
        case Found::Nothing:
            // A failed mkdir is accepted when the path is a folder by the time it is looked at
            // again.
            if (make && ::mkdir(path.c_str(), 0755) != 0 && Look(path) != Found::Folder)
                throw Exception("Unable to create the folder \"" + path + "\": " + std::strerror(errno));
            break;
        default:
            throw Exception("\"" + path + "\" is in the way of the package's folders; nothing is installed.");
        }
    }
}

std::string Parent(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    // "a/b/c" gives "a/b"; "c" gives "", the root itself.
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// The package must fit into Folder before anything is written.
void CheckDestination(const std::string& folder, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        CheckFolders(folder, entry.folder ? entry.path : Parent(entry.path), false);
        if (!entry.folder) {
            // An existing file or link is allowed, since rename replaces the entry itself and not
            // what a link points to.
            const Found found = Look(folder + "/" + entry.path);
            if (found == Found::Folder || found == Found::Other)
                throw Exception("\"" + folder + "/" + entry.path + "\" is in the way of the package's files; nothing is installed.");
        }
    }
}

void ExtractFile(zip_t* archive, const Entry& entry, const std::string& target, const std::atomic<bool>* cancelled) {
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(archive, entry.index, 0));
    if (!in) throw Exception("Unable to read " + ShownName(entry.path) + " from the package: " + zip_strerror(archive));
    // O_NOFOLLOW refuses a link at the target; the mode is still reduced by the umask.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                           entry.executable ? 0755 : 0644);
    if (out < 0) throw Exception("Unable to write \"" + target + "\": " + std::strerror(errno));
    std::vector<char> buffer(65536);
    std::string failure;
    for (;;) {
        // Cancelling is checked before each 64 KiB read.
        if (cancelled && *cancelled) {
            failure = kUnpackCancelled;
            break;
        }
        const zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
        if (got < 0) {  // damaged data or a wrong checksum
            failure = "Unable to read " + ShownName(entry.path) + " from the package: " + zip_file_strerror(in.get());
            break;
        }
        if (got == 0) break;
        // Writes may be partial or interrupted; the loop continues until every byte read is
        // written.
        for (zip_int64_t written = 0; written < got && failure.empty();) {
            const ssize_t n = ::write(out, buffer.data() + written, static_cast<size_t>(got - written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) failure = "Unable to write \"" + target + "\": " + std::strerror(errno);
            else written += n;
        }
        if (!failure.empty()) break;
    }
    // A close failure is reported only when nothing failed earlier. A half-written file stays in
    // the temporary folder, which is removed.
    if (::close(out) != 0 && failure.empty()) failure = "Unable to write \"" + target + "\": " + std::strerror(errno);
    if (!failure.empty()) throw Exception(failure);
}

// Removes the temporary folder with whatever is left in it.
struct TemporaryFolder {
    std::string path;
    // This also runs after success, when only folders are left in the temporary folder.
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

}  // namespace

void UnpackPackage(const std::string& zipFile, const std::string& folder, const std::atomic<bool>* cancelled) {
    int error = 0;
    // ZIP_CHECKCONS makes libzip check the archive's consistency when opening it.
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(zipFile.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        zip_error_t details;
        zip_error_init_with_code(&details, error);
        const std::string reason = zip_error_strerror(&details);
        zip_error_fini(&details);
        throw Exception("Unable to open the package \"" + zipFile + "\": " + reason);
    }
    const std::vector<Entry> entries = ListEntries(archive.get());
    // Both checks finish before anything is written.
    CheckDestination(folder, entries);

    TemporaryFolder temporary;
    // Inside the target, so the renames below stay on one file system, where rename works.
    std::string pattern = folder + "/.parvex-unpack-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw Exception("Unable to create a temporary folder in \"" + folder + "\": " + std::strerror(errno));
    // Set only after mkdtemp succeeded, so a failure removes nothing.
    temporary.path = pattern;

    for (const Entry& entry : entries) {
        CheckFolders(temporary.path, entry.folder ? entry.path : Parent(entry.path), true);
        if (!entry.folder) ExtractFile(archive.get(), entry, temporary.path + "/" + entry.path, cancelled);
    }
    // A cancel between the two passes still leaves the target untouched.
    if (cancelled && *cancelled) throw Exception(kUnpackCancelled);

    // Everything is unpacked: move it into place.
    for (const Entry& entry : entries) {
        // Folders are checked again and made now, since the target may have changed while the
        // files were extracted. A failure in this pass leaves the earlier files already moved.
        CheckFolders(folder, entry.folder ? entry.path : Parent(entry.path), true);
        if (entry.folder) continue;
        const std::string target = folder + "/" + entry.path;
        if (::rename((temporary.path + "/" + entry.path).c_str(), target.c_str()) != 0)
            throw Exception("Unable to install \"" + target + "\": " + std::strerror(errno));
    }
}

}  // namespace parvex
