#include "ftpengine/listing.h"

#include "datamodel/helpers.h"

#include <algorithm>
#include <cstdio>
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

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool HasWildcard(std::string_view mask) { return mask.find_first_of("*?") != std::string_view::npos; }

QDateTime LocalTimeOf(const timespec& when) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(when.tv_sec) * 1000 + when.tv_nsec / 1000000);
}

}  // namespace

// ---------------------------------------------------------------------------
// Listing sources
// ---------------------------------------------------------------------------

bool TextListing::Next(std::string& out, std::size_t maxBytes) {
    if (sent_ >= text_.size())
        return false;
    const std::size_t take = std::min(std::max<std::size_t>(maxBytes, 1), text_.size() - sent_);
    out.append(text_, sent_, take);
    sent_ += take;
    return true;
}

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

bool ListingMaskMatches(std::string_view mask, const std::string& name) {
    if (name == "." || name == "..")
        return false;
    if (mask == "*" || mask == "*.*")
        return true;
    if (!HasWildcard(mask))
        return mask == name;
    return ::fnmatch(std::string(mask).c_str(), name.c_str(), FNM_NOESCAPE) == 0;
}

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

FolderListing::FolderListing(std::string folder, std::string mask, MayFollowLink mayFollow, LineMaker makeLine,
                             Epilogue epilogue)
    : folder_(std::move(folder)),
      mask_(std::move(mask)),
      mayFollow_(std::move(mayFollow)),
      makeLine_(std::move(makeLine)),
      epilogue_(std::move(epilogue)) {
    if (folder_.empty())
        folder_ = "/";
    if (mask_ == "*.*")
        mask_ = "*";  // every name, as the Windows pattern means
    dirFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

FolderListing::~FolderListing() {
    if (dirFd_ >= 0)
        ::close(dirFd_);
}

// The next batch: the smallest names after the previous batch's last one.
// The folder is read whole for each batch, but only a batch of names is kept.
void FolderListing::ReadBatch() {
    batch_.clear();
    nextInBatch_ = 0;
    exhausted_ = true;
    if (dirFd_ < 0)
        return;
    if (!HasWildcard(mask_)) {
        // One name; "." and ".." are never listed.
        struct stat st {};
        if (!started_ && !mask_.empty() && mask_ != "." && mask_ != ".." && mask_.find('/') == std::string::npos &&
            ::fstatat(dirFd_, mask_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            batch_.push_back(mask_);
        started_ = true;
        return;
    }
    const int fd = ::openat(dirFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    const bool everyName = mask_ == "*";
    bool truncated = false;
    std::string bound;  // when truncated: no name at or above it can be in the batch
    while (const dirent* d = ::readdir(dir)) {
        const char* name = d->d_name;
        if (IsDotOrDotDot(name))
            continue;
        if (started_ && std::strcmp(name, last_.c_str()) <= 0)
            continue;
        if (truncated && std::strcmp(name, bound.c_str()) >= 0)
            continue;
        if (!everyName && ::fnmatch(mask_.c_str(), name, FNM_NOESCAPE) != 0)
            continue;
        batch_.emplace_back(name);
        if (batch_.size() >= 2 * kBatchSize) {
            std::nth_element(batch_.begin(), batch_.begin() + kBatchSize - 1, batch_.end());
            batch_.resize(kBatchSize);
            bound = *std::max_element(batch_.begin(), batch_.end());
            truncated = true;
        }
    }
    ::closedir(dir);
    std::sort(batch_.begin(), batch_.end());
    if (batch_.size() > kBatchSize) {
        batch_.resize(kBatchSize);
        truncated = true;
    }
    exhausted_ = !truncated;
    started_ = true;
    if (!batch_.empty())
        last_ = batch_.back();
}

bool FolderListing::Describe(const std::string& name, FoundEntry& entry) const {
    struct stat st {};
    if (::fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;  // gone meanwhile
    entry.name = name;
    entry.path = folder_ == "/" ? "/" + name : folder_ + "/" + name;
    entry.hidden = name.size() > 1 && name[0] == '.' && name != "..";
    bool linkShownAsItself = false;
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if ((!mayFollow_ || mayFollow_(entry.path)) && ::fstatat(dirFd_, name.c_str(), &target, 0) == 0)
            st = target;
        else
            linkShownAsItself = true;
    }
    entry.isFolder = !linkShownAsItself && S_ISDIR(st.st_mode);
    entry.size = linkShownAsItself || entry.isFolder ? 0 : static_cast<int64_t>(st.st_size);
    entry.readOnly = (st.st_mode & S_IWUSR) == 0;
    entry.modified = LocalTimeOf(st.st_mtim);
    return true;
}

bool FolderListing::Next(std::string& out, std::size_t maxBytes) {
    if (ended_)
        return false;
    const std::size_t start = out.size();
    // Entries looked at per call, so that a folder of entries that give no
    // line (hidden ones) does not hold the loop either.
    constexpr int kEntriesPerCall = 4096;
    for (int looked = 0; looked < kEntriesPerCall && out.size() - start < maxBytes;) {
        if (nextInBatch_ >= batch_.size()) {
            if (started_ && exhausted_)
                break;
            ReadBatch();
            continue;
        }
        FoundEntry entry;
        ++looked;
        if (!Describe(batch_[nextInBatch_++], entry))
            continue;
        const std::size_t before = out.size();
        makeLine_(entry, out);
        anyLine_ = anyLine_ || out.size() > before;
    }
    if (nextInBatch_ >= batch_.size() && started_ && exhausted_) {
        batch_.clear();
        batch_.shrink_to_fit();
        ended_ = true;
        if (epilogue_)
            epilogue_(anyLine_, out);
        return out.size() > start;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Listing lines
// ---------------------------------------------------------------------------

std::string FormatUnixDirEntry(const FoundEntry& entry, int thisYear) {
    if (entry.hidden)
        return {};
    return UnixListLine({entry.name, entry.name, entry.size, entry.isFolder, entry.readOnly, false, false,
                         entry.modified},
                        thisYear);
}

std::string UnixListLine(const ListLineFields& f, int thisYear) {
    char mode[] = "-rw-rw-rw-";
    if (f.isFolder) {
        // A folder is entered through its execute bits.
        std::memcpy(mode, "drwxrwxrwx", 10);
    } else {
        const std::size_t dot = f.ownName.rfind('.');
        const std::string ext = dot == std::string::npos ? std::string() : UpperCase(f.ownName.substr(dot));
        if (ext == ".EXE" || ext == ".COM" || ext == ".BAT")
            mode[3] = mode[6] = mode[9] = 'x';
    }
    if (f.readOnly)
        mode[2] = mode[5] = mode[8] = '-';

    // The owner and group words tell hidden and system entries apart; the
    // columns keep one width in every row.
    const char* words = "   1 ftp      ftp  ";
    const char* sizeFormat = "%11lld ";
    if (f.hidden && f.system) {
        words = "   1 system   hidden ";
        sizeFormat = "%09lld ";
    } else if (f.hidden) {
        words = "   1 ftp      hidden ";
        sizeFormat = "%09lld ";
    } else if (f.system) {
        words = "   1 system   ftp  ";
    }

    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = static_cast<std::time_t>(f.modified.toSecsSinceEpoch());
    std::tm local {};
    ::localtime_r(&seconds, &local);
    char size[32];
    std::snprintf(size, sizeof size, sizeFormat, static_cast<long long>(f.size));
    char when[48];
    if (local.tm_year + 1900 != thisYear)
        std::snprintf(when, sizeof when, "%s %2.2d %5d ", kMonths[local.tm_mon], local.tm_mday, local.tm_year + 1900);
    else
        std::snprintf(when, sizeof when, "%s %2.2d %2.2d:%2.2d ", kMonths[local.tm_mon], local.tm_mday, local.tm_hour,
                      local.tm_min);
    std::string line;
    line.reserve(64 + f.shownName.size());
    line.append(mode, 10).append(words).append(size).append(when).append(f.shownName).append("\r\n");
    return line;
}

}  // namespace parvex
