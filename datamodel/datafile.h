// Whole-file access for the data files, the profiles file and every other
// .ini file of the system.
//
// A file is always replaced as a whole: the new text goes to a temporary file
// beside it, is flushed to disk and renamed over the old one, so a reader (or
// a crash) sees either the old or the new text, never a mixture. Writers take
// an exclusive advisory lock (flock) on the file first, so two programs that
// change the same file one after the other both keep their change.
//
// Data files are text: lines end in CR LF when written and may end in LF or
// CR LF when read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

// The whole content of a file, or nothing when it does not exist. Any other
// failure to read throws Exception naming the file.
std::optional<std::string> ReadDataFile(const std::string& path);

// Writes all of Content to the descriptor, going on after an interruption
// or a short write; false, errno set, when a write fails.
bool WriteAll(int fd, std::string_view content);

// The lines of a text, split at LF with one CR before it removed. A final
// line break does not start another line; "" has no lines.
std::vector<std::string> SplitLines(std::string_view text);
// The lines of a data file's text: a UTF-8 byte order mark at its start is
// nothing (editors of other systems put one there).
std::vector<std::string> SplitDataLines(std::string_view text);

// Every line followed by CR LF.
std::string JoinLines(const std::vector<std::string>& lines);

// The change a rewrite makes: gets the current content (nothing when the file
// does not exist) and returns the new content, or nothing to leave the file
// as it is. It may throw; the file is then left as it is.
using DataFileChange =
    std::function<std::optional<std::string>(const std::optional<std::string>& current)>;

// Locks the file, reads it, asks Change for the new content and replaces the
// file with it atomically. A new file gets mode 0600; a replaced one keeps its
// mode (and, for root, its owner), except that a file holding passwords
// (HoldsSecrets, secretfiles.h) gets 0600 again. The folder must exist. Failures throw
// Exception naming the file; the old file is then intact.
void RewriteDataFile(const std::string& path, const DataFileChange& change);

// Replaces the file with the content (RewriteDataFile without reading).
void WriteDataFile(const std::string& path, const std::string& content);

// What tells one state of a file on disk from another, cheaply (one stat):
// the file its name leads to (a rewrite renames a new file over the old
// one), its size and its times of change. A missing file has a stamp too.
struct FileStamp {
    bool Exists = false;
    uint64_t Device = 0, Inode = 0;
    int64_t Size = 0;
    int64_t ModifiedNs = 0, ChangedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOfFile(const std::string& path);

// Where problems with what a data file or the profiles file holds go (a line
// that cannot be read and is left out, a file that reads incomplete): the
// server's main log, once the server has set its reporter; the program's
// warning output before that and in the other programs. Called on any
// thread; the reporter must be safe for that.
using DataFileReporter = std::function<void(const std::string& text)>;
void SetDataFileReporter(DataFileReporter reporter);
void ReportDataFileProblem(const std::string& text);

// Removes the temporary files that rewrites in Folder left behind when their
// writer died (".Users.dat.tmp" beside "Users.dat"): a program calls it at
// its start. A temporary file whose file a living writer holds locked is
// left alone. Returns the names removed; never throws.
std::vector<std::string> RemoveStaleTemporaryFiles(const std::string& folder);

}  // namespace parvex
