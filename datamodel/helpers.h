// Record convention and the small text, path, file, address and system
// helpers that every Parvex program shares.
//
// Texts are UTF-8 byte strings. The routines keep no state, never change
// their arguments and may run on any thread.
#pragma once

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace parvex {

// A failed check of the data model: the message is fixed English text that
// the caller shows or logs one level up.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Record convention of the data files
// ---------------------------------------------------------------------------

inline constexpr char kFieldSep = '|';        // between the fields of a record
inline constexpr char kSubRecordSep = '?';    // between the entries of a nested list
inline constexpr char kSubFieldSep = '*';     // between the fields of one entry
inline constexpr char kStoredLineBreak = '\xFA';  // a line break inside a field

// Removes leading and trailing characters with codes 0 to 32.
std::string Trim(std::string_view s);

// Number of Sep characters in S plus one ("" gives 1).
int CountFields(std::string_view s, char sep);

// The N-th (from 1) trimmed piece of S between separators; "" when N is out of
// range. A separator is implied after the last piece.
std::string GetField(std::string_view s, int n, char sep);

// True when a trimmed piece of List equals Item ignoring case. The empty item
// is found in every list.
bool ListContains(std::string_view list, std::string_view item, char sep);

std::string RepeatChar(char c, int count);

// S with every occurrence of Old (found ignoring case) replaced by New; text
// that was inserted is never searched again.
std::string ReplaceAll(std::string_view s, std::string_view oldText, std::string_view newText);

std::string BoolToText(bool value);
// Only the exact text "1" is true.
bool TextToBool(std::string_view text);
// The whole number in the text, or the default when it does not read as one.
int64_t TextToInt(std::string_view text, int64_t defaultValue);

// A + B, held at the largest (or smallest) value instead of overflowing:
// sizes summed from the file system (sparse files) may come near the limit.
inline int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}
inline uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

std::string Dequote(std::string_view text);
// The text with '&', '<', '>', '"' and '\'' written as character references,
// so that it shows as it stands between tags and inside attribute values:
// every text from a client, an account, a log or a file enters a page so.
std::string HtmlEscape(std::string_view text);
std::string ReplaceChar(std::string_view text, char oldChar, char newChar);
std::string DeleteChar(std::string_view text, char c);

// ASCII case folding.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);

// Free text in stored form and back. LineBreak is the in-memory line-break
// character of the field: '\r' for multi-line fields such as a postal address
// or a mail text, '|' for welcome and goodbye texts.
std::string EncodeFieldText(std::string_view text, char lineBreak);
std::string DecodeFieldText(std::string_view stored, char lineBreak);

// Sets a re-entry flag for a scope and clears it on every way out.
class BusyGuard {
public:
    explicit BusyGuard(bool& busy) : busy_(busy) { busy_ = true; }
    ~BusyGuard() { busy_ = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    bool& busy_;
};

// Runs Then after N seconds on the calling thread's event loop without
// blocking it; a count below 1 runs Then at once. Nothing runs when the
// application is shutting down by then.
void WaitSeconds(int seconds, std::function<void()> then);

// ---------------------------------------------------------------------------
// Paths and names
// ---------------------------------------------------------------------------

// True for "C:", "C:\" and "C:/" style texts, which name nothing on this system.
bool IsDriveSpec(std::string_view path);

// A stored or configured path as the file system takes it: '\' becomes '/'.
// Throws Exception for a path that starts with a drive letter.
std::string LocalPath(std::string_view path);

// The absolute form of a path (relative paths against the current folder),
// with "." and ".." resolved by text and one trailing '/' removed (except
// for the root). A drive-letter path names nothing here and gives "".
std::string GetFullPath(std::string_view path);

// True when the path names an existing folder.
bool FolderExists(std::string_view path);

// Creates the folder with every missing parent. A failure is reported through
// the error reporter unless Quiet is set; it never throws.
void ForceDirectoryOrWarn(std::string_view path, bool quiet);

std::string SetTrailingBackslash(std::string_view path, bool add);
std::string SetTrailingSlash(std::string_view path, bool add);
std::string SlashesToBackslashes(std::string_view text);
std::string BackslashesToSlashes(std::string_view text);
std::string QuotePath(std::string_view text);
// The name part of a path (after the last '/' or '\').
std::string ExtractFileName(std::string_view path);
std::string ExtractFileNameNoExt(std::string_view path);
bool HasWildcards(std::string_view text);

// True when the name matches one mask of a ';'-separated list, ignoring case.
// An empty list matches everything.
bool MatchesMaskList(std::string_view fileName, std::string_view maskList);
// One mask against a name, ignoring case, without the list's preparation of
// the name.
bool MatchesMask(std::string_view name, std::string_view mask);

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// Size of the first entry the name finds (wildcards allowed in the name part);
// 0 when nothing is found.
int64_t FileSizeByName(std::string_view fileName);

// Last-write time of the entry in local time; the current time when it is not
// found.
QDateTime GetFileDateTime(std::string_view fileName);
// The last-write time a look at an entry gave, in local time.
QDateTime FileDateTime(const struct stat& info);

// Sets the last-write time of an existing file (local time, two-second
// resolution). A file that cannot be written is reported through the error
// reporter; a missing file is left alone.
void StampFileTime(std::string_view fileName, const QDateTime& when);

// Starts playing a sound file in the background; every failure is ignored.
void PlaySoundFile(std::string_view fileName);

// ---------------------------------------------------------------------------
// Addresses and the machine
// ---------------------------------------------------------------------------

bool IPMatches(std::string_view entry, std::string_view address);
bool IPInRange(std::string_view low, std::string_view high, std::string_view address);
bool IPMatchesWildcard(std::string_view pattern, std::string_view address);

// The template with "%%basedir%%" and then "%%User%%" filled in (any case).
// Throws Exception when the login name could move the path out of its base
// folder ('/', '\', "..", control characters).
std::string ExpandHomeTemplate(std::string_view homeTemplate, std::string_view baseFolder,
                               std::string_view loginName);

// 1: Windows 95 family, 3: NT up to 4, 5: NT 5 or later, 4: anything else.
// This system counts as the modern family, with a system log.
int GetOSKind();

// The machine's own IPv4 addresses without loopback, in interface order;
// $PARVEX_LOCAL_IP (one address) replaces the whole list.
std::vector<std::string> LocalIPList();

// ---------------------------------------------------------------------------
// Error reporting
// ---------------------------------------------------------------------------

// Where helpers report what a desktop program would show in an error box.
// The default writes the text to standard error; a program with windows
// installs one that shows it.
using ErrorReporter = std::function<void(const std::string& message)>;
void SetErrorReporter(ErrorReporter reporter);
void ReportError(const std::string& message);

}  // namespace parvex
