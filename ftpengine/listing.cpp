/*
 * Builds FTP directory listings: it parses the words of a LIST command into options and a path,
 * matches names against a mask, and hands listing text out piece by piece through ListingSource
 * objects. TextListing slices out a text made beforehand. FolderListing opens its folder once,
 * when it is made; its Next calls first read the folder's names into names_, then take them back
 * one by one, describe each (by its directory entry type or a stat call) and let the LineMaker
 * write its line, with the Epilogue run once at the end. AppendListLine writes the Unix "ls -l"
 * style line shared by AppendUnixDirEntry and UnixListLine.
 */
#include "ftpengine/listing.h"

#include "datamodel/helpers.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvex {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Runs of spaces and tabs give no empty words, so " a  b " yields {"a","b"}; the views point into
// Text and must not outlive it.
std::vector<std::string_view> BlankSeparatedWords(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !IsBlank(text[i]))
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Word still holds its leading '-'. Only options whose first letter after it is 'l' count, and the
// rest must be a whole known word: "-latr" shows both hidden and system entries, while "-l" or
// "-la" change nothing.
void ApplyOption(std::string_view word, ListParameters& p) {
    std::string option = LowerCase(word.substr(1));
    if (option.empty() || option[0] != 'l')
        return;
    option.erase(0, 1);
    if (option == "atr")
        p.showHidden = p.showSystem = true;
    else if (option == "hid")
        p.showHidden = true;
    else if (option == "sys")
        p.showSystem = true;
}

// Name[2] is read only when name[1] is '.', so a one-character name is never read past its
// terminator.
bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool HasWildcard(std::string_view mask) { return mask.find_first_of("*?") != std::string_view::npos; }

// Whole milliseconds, the rest of the nanoseconds dropped: tv_sec 10 with tv_nsec 999999999 gives
// 10999 ms.
QDateTime InstantOf(const timespec& when) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(when.tv_sec) * 1000 + when.tv_nsec / 1000000, Qt::UTC);
}

// The columns of a listing line after the mode, by value, so that the
// engine's own listing copies no name to make a line.
struct LineColumns {
    std::string_view ownName;
    std::string_view shownName;
    int64_t size;
    bool isFolder;
    bool readOnly;
    bool hidden;
    bool system;
    std::time_t modified;
};

// The extension must be exactly three characters after the last dot: "run.bat" counts, "run.bash"
// and "run." do not.
bool IsProgramName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.size() - dot != 4)
        return false;
    const std::string ext = UpperCase(name.substr(dot));
    return ext == ".EXE" || ext == ".COM" || ext == ".BAT";
}

// Local date fields of a time; files made together share their second, so
// the last conversion is kept.
const std::tm& LocalFields(std::time_t when) {
    thread_local std::time_t lastWhen = -1;
    thread_local std::tm last {};
    if (when != lastWhen) {
        ::localtime_r(&when, &last);
        lastWhen = when;
    }
    return last;
}

// Digits are gathered lowest first, then padded on the left to Width and written in order; a
// longer number is never cut, and a negative value is written as 0. Value 7, width 2, pad '0'
// gives "07".
void AppendNumber(std::string& out, int64_t value, int width, char pad) {
    char digits[24];
    int n = 0;
    uint64_t v = value < 0 ? 0 : static_cast<uint64_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < static_cast<int>(sizeof digits));
    for (int i = n; i < width; ++i)
        out.push_back(pad);
    while (n > 0)
        out.push_back(digits[--n]);
}

// A read-only "setup.exe" gets "-rwxrwxrwx" from its extension and then loses its write bits:
// "-r-xr-xr-x".
void AppendListLine(std::string& out, const LineColumns& c, int thisYear) {
    char mode[] = "-rw-rw-rw-";
    if (c.isFolder)
        std::memcpy(mode, "drwxrwxrwx", 10);  // a folder is entered through its execute bits
    else if (IsProgramName(c.ownName))
        mode[3] = mode[6] = mode[9] = 'x';
    if (c.readOnly)
        mode[2] = mode[5] = mode[8] = '-';
    out.append(mode, 10);

    // The owner and group words tell hidden and system entries apart; the
    // columns keep one width in every row.
    if (c.hidden) {
        // Both branches give 30 characters before the date when the size fits its field: 21 + 9
        // here, 19 + 11 below.
        out.append(c.system ? "   1 system   hidden " : "   1 ftp      hidden ");
        AppendNumber(out, c.size, 9, '0');
    } else {
        out.append(c.system ? "   1 system   ftp  " : "   1 ftp      ftp  ");
        AppendNumber(out, c.size, 11, ' ');
    }
    out.push_back(' ');

    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::tm& local = LocalFields(c.modified);
    out.append(kMonths[local.tm_mon]).push_back(' ');
    AppendNumber(out, local.tm_mday, 2, '0');
    out.push_back(' ');
    // A modification in another year shows the year, padded to five characters, the width of
    // "HH:MM", so the name column stays aligned.
    if (local.tm_year + 1900 != thisYear) {
        AppendNumber(out, local.tm_year + 1900, 5, ' ');
    } else {
        AppendNumber(out, local.tm_hour, 2, '0');
        out.push_back(':');
        AppendNumber(out, local.tm_min, 2, '0');
    }
    out.push_back(' ');
    out.append(c.shownName).append("\r\n");
}

}  // namespace

// ---------------------------------------------------------------------------
// Listing sources
// ---------------------------------------------------------------------------

bool TextListing::Next(std::string& out, std::size_t maxBytes) {
    // A MaxBytes of 0 still takes one byte, so every call moves on; false is returned only once
    // the whole text has been handed out.
    if (sent_ >= text_.size())
        return false;
    const std::size_t take = std::min(std::max<std::size_t>(maxBytes, 1), text_.size() - sent_);
    out.append(text_, sent_, take);
    sent_ += take;
    return true;
}

// Pulls 64 KiB slices until the source reports its end; a FolderListing call that only reads names
// appends nothing yet still returns true, so the loop goes on.
std::string DrainListing(ListingSource& source) {
    std::string text;
    while (source.Next(text, 64 * 1024)) {
    }
    return text;
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

ListParameters ParseListParameters(std::string_view params) {
    // Leading words that begin with '-' are options and the rest is the path, blanks inside it
    // kept: "my docs" stays one path. With no leading option, a single trailing one is taken from
    // exactly two words: "pub -la" gives the path "pub".
    ListParameters p;
    std::string_view rest = TrimBlanks(params);
    bool anyOption = false;
    while (!rest.empty() && rest.front() == '-') {
        std::size_t end = 0;
        while (end < rest.size() && !IsBlank(rest[end]))
            ++end;
        ApplyOption(rest.substr(0, end), p);
        anyOption = true;
        rest = TrimBlanks(rest.substr(end));
    }
    if (!anyOption) {
        const auto words = BlankSeparatedWords(rest);
        if (words.size() == 2 && words[1].front() == '-') {
            ApplyOption(words[1], p);
            rest = words[0];
        }
    }
    p.path = std::string(rest);
    return p;
}

// "*" and "*.*" match every name, including names without a dot, which fnmatch would not match
// with "*.*". FNM_NOESCAPE makes a backslash an ordinary character.
bool ListingMaskMatches(std::string_view mask, const std::string& name) {
    if (name == "." || name == "..")
        return false;
    if (mask == "*" || mask == "*.*")
        return true;
    if (!HasWildcard(mask))
        return mask == name;
    return ::fnmatch(std::string(mask).c_str(), name.c_str(), FNM_NOESCAPE) == 0;
}

// "pub/a.txt", not a folder, gives "pub/"; "pub" naming a folder gives "pub/"; "a.txt" gives "".
std::string NameListPrefix(std::string_view clientPath, bool namesFolder) {
    if (clientPath.empty())
        return {};
    if (namesFolder)
        return clientPath.back() == '/' ? std::string(clientPath) : std::string(clientPath) + "/";
    const std::size_t cut = clientPath.rfind('/');
    return cut == std::string_view::npos ? std::string() : std::string(clientPath.substr(0, cut + 1));
}

// ---------------------------------------------------------------------------
// Folder listings
// ---------------------------------------------------------------------------

namespace {

// Work done per call of Next, so that one listing never holds the other
// sessions for long: names read from the folder, and entries described
// (a stat call each).
constexpr int kNamesReadPerCall = 16384;
constexpr int kEntriesPerCall = 4096;

// DT_LNK and DT_UNKNOWN are left out, so links and entries of unknown kind are always described
// with a stat call, even with Detail::KindOnly.
bool KindIsKnown(unsigned char type) {
    return type == DT_REG || type == DT_DIR || type == DT_CHR || type == DT_BLK || type == DT_FIFO ||
           type == DT_SOCK;
}

}  // namespace

// The folder is reached, following links, and opened once here; every later read and stat works
// relative to dirFd_. When it cannot be reached or opened, ReadNames finds dirFd_ negative and the
// listing has no names.
FolderListing::FolderListing(std::string folder, std::string mask, TreeAccess tree, LineMaker makeLine,
                             Epilogue epilogue, Detail detail)
    : folder_(std::move(folder)),
      mask_(std::move(mask)),
      tree_(std::move(tree)),
      makeLine_(std::move(makeLine)),
      epilogue_(std::move(epilogue)),
      detail_(detail) {
    if (folder_.empty())
        folder_.assign(1, '/');
    if (mask_ == "*.*")
        mask_.assign(1, '*');  // every name, as the Windows pattern means
    // The folder as it is now: what is put in its place later is not listed.
    TreePlace place;
    if (tree_.Reach(folder_, LinkWalk::Follow, place)) {
        dirFd_ = place.Open(O_RDONLY | O_DIRECTORY).Release();
        folderReal_ = place.path;
    }
}

// Here the place was reached by the caller, and it is opened only when it is valid and complete;
// an empty path is not replaced by "/".
FolderListing::FolderListing(const TreePlace& folder, std::string mask, TreeAccess tree, LineMaker makeLine,
                             Epilogue epilogue, Detail detail)
    : folder_(folder.path),
      mask_(std::move(mask)),
      tree_(std::move(tree)),
      makeLine_(std::move(makeLine)),
      epilogue_(std::move(epilogue)),
      detail_(detail) {
    if (mask_ == "*.*")
        mask_.assign(1, '*');
    if (folder.Valid() && folder.Complete()) {
        dirFd_ = folder.Open(O_RDONLY | O_DIRECTORY).Release();
        folderReal_ = folder.path;
    }
}

FolderListing::~FolderListing() {
    if (dir_)
        ::closedir(dir_);
    if (dirFd_ >= 0)
        ::close(dirFd_);
}

// The stream is closed as soon as the names are read, not when the listing is destroyed; names_ is
// finished before Next takes any name from it.
void FolderListing::EndOfNames() {
    if (dir_) {
        ::closedir(dir_);
        dir_ = nullptr;
    }
    names_.Finish();
    namesRead_ = true;
}

// Reads up to Budget names of the folder into the sorted names; at the end of
// the folder (or when it cannot be read) the names are complete.
void FolderListing::ReadNames(int budget) {
    if (dirFd_ < 0)
        return EndOfNames();
    // A mask with no wildcard is looked up directly, without reading the folder; a name holding
    // '/' is refused, so only an entry of this folder is looked up. DT_UNKNOWN makes Describe stat
    // it.
    if (!HasWildcard(mask_)) {
        // One name; "." and ".." are never listed.
        struct stat st {};
        if (!mask_.empty() && mask_ != "." && mask_ != ".." && mask_.find('/') == std::string::npos &&
            LookIn(dirFd_, mask_, st))
            names_.Add(mask_, DT_UNKNOWN);
        return EndOfNames();
    }
    if (!dir_) {
        dir_ = OpenFolderStream(dirFd_);
        ++folderReads_;
        if (!dir_)
            return EndOfNames();
    }
    const bool everyName = mask_ == "*";
    for (int i = 0; i < budget; ++i) {
        const dirent* d = ::readdir(dir_);
        if (!d)
            return EndOfNames();  // the end, or a read error: what was read is listed
        const char* name = d->d_name;
        ++namesReadCount_;
        if (IsDotOrDotDot(name))
            continue;
        // The "*" mask skips fnmatch for every name.
        if (!everyName && ::fnmatch(mask_.c_str(), name, FNM_NOESCAPE) != 0)
            continue;
        names_.Add(name, d->d_type);
    }
}

// The path joins the folder and the name with one '/', so "/" and "a" give "/a". Hidden means a
// leading dot on a name longer than one character. With KindOnly and a known kind, no stat is made
// and the size and time are left unset.
bool FolderListing::Describe(const SortedNames::Name& name, FoundEntry& entry) const {
    entry.name = name.text;
    entry.path = folder_ == "/" ? "/" + entry.name : folder_ + "/" + entry.name;
    entry.folderFd = dirFd_;
    entry.folderReal = folderReal_;
    entry.hidden = entry.name.size() > 1 && entry.name[0] == '.' && entry.name != "..";
    if (detail_ == Detail::KindOnly && KindIsKnown(name.type)) {
        entry.isFolder = name.type == DT_DIR;
        entry.system = name.type != DT_DIR && name.type != DT_REG;
        return true;
    }
    return DescribeFully(entry);
}

// A link is described by what it leads to when that can be stated and is not itself a link;
// otherwise it is shown as itself, neither folder nor system, with size 0. Read-only means the
// owner's write bit is clear.
bool FolderListing::DescribeFully(FoundEntry& entry) const {
    struct stat st {};
    if (!LookIn(dirFd_, entry.name, st))
        return false;  // gone meanwhile
    bool linkShownAsItself = false;
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (tree_.StatIn(dirFd_, folderReal_, entry.name, target) && !S_ISLNK(target.st_mode))
            st = target;
        else
            linkShownAsItself = true;
    }
    entry.isFolder = !linkShownAsItself && S_ISDIR(st.st_mode);
    entry.system = !linkShownAsItself && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
    entry.size = linkShownAsItself || entry.isFolder ? 0 : static_cast<int64_t>(st.st_size);
    entry.readOnly = (st.st_mode & S_IWUSR) == 0;
    entry.modified = InstantOf(st.st_mtim);
    return true;
}

// Reads the folder first (a step per call), then makes the lines of the
// sorted entries. Every call does a bounded amount of work and every step
// moves on, so a listing always comes to its end.
bool FolderListing::Next(std::string& out, std::size_t maxBytes) {
    // While the names are being read, a call appends nothing but returns true, so the caller keeps
    // calling. The byte limit is checked before each line, so one call may go past MaxBytes by one
    // line.
    if (ended_)
        return false;
    if (!namesRead_) {
        ReadNames(kNamesReadPerCall);
        if (!namesRead_)
            return true;  // more of the folder on the next call
    }
    const std::size_t start = out.size();
    for (int looked = 0; looked < kEntriesPerCall && out.size() - start < maxBytes; ++looked) {
        SortedNames::Name name;
        if (!names_.Next(name)) {
            // ended_ stops the Epilogue from running twice; it is told whether any line was
            // written in the whole listing.
            ended_ = true;
            if (epilogue_)
                epilogue_(anyLine_, out);
            // False only when this last call appended nothing at all, Epilogue included; otherwise
            // the next call returns false.
            return out.size() > start;
        }
        FoundEntry entry;
        if (!Describe(name, entry))
            continue;
        const std::size_t before = out.size();
        makeLine_(entry, out);
        anyLine_ = anyLine_ || out.size() > before;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Listing lines
// ---------------------------------------------------------------------------

std::string FormatUnixDirEntry(const FoundEntry& entry, int thisYear) {
    std::string line;
    AppendUnixDirEntry(line, entry, thisYear);
    return line;
}

void AppendUnixDirEntry(std::string& out, const FoundEntry& entry, int thisYear) {
    // Hidden entries get no line here, and every written line shows the plain "ftp" owner and
    // group columns.
    if (entry.hidden)
        return;
    AppendListLine(out,
                   {entry.name, entry.name, entry.size, entry.isFolder, entry.readOnly, false, false,
                    static_cast<std::time_t>(entry.modified.toSecsSinceEpoch())},
                   thisYear);
}

std::string UnixListLine(const ListLineFields& f, int thisYear) {
    std::string line;
    // The columns before the name take fewer than 64 characters, so one reservation holds the
    // whole line.
    line.reserve(64 + f.shownName.size());
    AppendListLine(line,
                   {f.ownName, f.shownName, f.size, f.isFolder, f.readOnly, f.hidden, f.system,
                    static_cast<std::time_t>(f.modified.toSecsSinceEpoch())},
                   thisYear);
    return line;
}

}  // namespace parvex
