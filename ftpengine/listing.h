// Folder listings for LIST and NLST, produced piece by piece as the client
// reads them: a pending listing holds one batch of names and one chunk of
// text, never the whole listing, and each piece is made quickly enough that
// the other sessions are served in between.
#pragma once

#include "ftpengine/namesort.h"
#include "ftpengine/treeaccess.h"

#include <QDateTime>

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>

namespace parvex {

// One file-system entry found by a name with optional wildcards.
struct FoundEntry {
    std::string name;  // the entry's own name
    std::string path;  // its full path
    int64_t size = 0;
    bool isFolder = false;
    bool readOnly = false;  // the owner may not write it
    bool hidden = false;    // a dot name other than "." and ".."
    bool system = false;    // neither a regular file nor a folder (a device, a FIFO, a socket)
    // The time of the last change. An instant: FindEntries gives it in local
    // time, a FolderListing in UTC (cheaper to make); read its date and time
    // fields through toLocalTime().
    QDateTime modified;
    // The open folder a FolderListing found it in (while the listing lives),
    // and its real path; -1 otherwise.
    int folderFd = -1;
    std::string folderReal;
};

// A listing the data connection sends.
class ListingSource {
public:
    virtual ~ListingSource() = default;
    // Appends the next whole lines, about MaxBytes of them, to Out. Returns
    // false once the listing has ended (nothing is then appended); true means
    // more may follow, also when this call appended nothing.
    virtual bool Next(std::string& out, std::size_t maxBytes) = 0;
    // A source made elsewhere (BackgroundListing): true while the next piece
    // is still being made; the call handed to WhenReady is made on the event
    // loop's thread once it is ready.
    virtual bool Waiting() const { return false; }
    virtual void WhenReady(std::function<void()> wake) { (void)wake; }
};

// A listing made beforehand as one text.
class TextListing : public ListingSource {
public:
    explicit TextListing(std::string text) : text_(std::move(text)) {}
    bool Next(std::string& out, std::size_t maxBytes) override;

private:
    std::string text_;
    std::size_t sent_ = 0;
};

// Everything a listing gives, collected into one text.
std::string DrainListing(ListingSource& source);

// The parameter text of LIST or NLST split into option words and the path.
// Leading words that begin with '-' are options, never names; so is the
// second of exactly two words when it begins with '-' ("dir -la"). Of the
// options only the server's own three mean anything: "-latr" (hidden and
// system entries), "-lhid" (hidden) and "-lsys" (system), in any letter case;
// every other option ("-a", "-la", "-atr") changes nothing.
struct ListParameters {
    std::string path;  // as the client wrote it, the option words taken out
    bool showHidden = false;
    bool showSystem = false;
};
ListParameters ParseListParameters(std::string_view params);

// What NLST puts before each name: the folder part of the client's path as
// the client wrote it ("dir/" for "dir/*.txt"), or the path itself with a
// '/' when it names a folder; nothing for a name in the current folder.
std::string NameListPrefix(std::string_view clientPath, bool namesFolder);

// Does a listing's mask take this name? Exact letter case; '*' and '?' as
// wildcards ("*.*" is every name); "." and ".." never.
bool ListingMaskMatches(std::string_view mask, const std::string& name);

// The entries of one folder that match a mask, in name order (bytewise),
// "." and ".." never among them. The folder is read once, a step at a time;
// its names are sorted with bounded memory (see SortedNames), so a pending
// listing of a huge folder holds a run of names and a buffer per sorted run,
// not the whole folder. A mask without '*' or '?' names one entry; "*.*"
// matches every name. A folder that cannot be read lists no entry.
//
// The folder is opened through the client's tree (Tree) when the listing is
// made, and each entry is looked at relative to it. An entry is described
// with its symbolic links followed, except a link that leads out of the tree
// (or nowhere): that one shows as an empty file with the link's own date,
// telling nothing of its target.
class FolderListing : public ListingSource {
public:
    // Appends the line (or lines) for one entry; nothing leaves it out.
    using LineMaker = std::function<void(const FoundEntry& entry, std::string& out)>;
    // Appends what follows the entries; AnyLine tells whether an entry gave a line.
    using Epilogue = std::function<void(bool anyLine, std::string& out)>;

    // What a line needs of each entry: everything, or only its name and kind
    // (folder, hidden, system; a name list needs no size or date, so an entry
    // whose kind the folder read already told is not looked at again).
    enum class Detail { Full, KindOnly };

    FolderListing(std::string folder, std::string mask, TreeAccess tree, LineMaker makeLine,
                  Epilogue epilogue = {}, Detail detail = Detail::Full);
    // The same of a folder a walk has reached already (its place).
    FolderListing(const TreePlace& folder, std::string mask, TreeAccess tree, LineMaker makeLine,
                  Epilogue epilogue = {}, Detail detail = Detail::Full);
    ~FolderListing() override;
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    bool Next(std::string& out, std::size_t maxBytes) override;
    // Smaller sorted runs (before the first Next); tests use them.
    void SetRunSize(std::size_t names) { names_.SetRunLimits(names, SortedNames::kRunBytes); }
    // How often the folder was opened for reading, and how many names were
    // read from it (tests: the folder is read once, whatever its size).
    int FolderReads() const { return folderReads_; }
    std::size_t NamesRead() const { return namesReadCount_; }

private:
    void ReadNames(int budget);
    void EndOfNames();
    bool Describe(const SortedNames::Name& name, FoundEntry& entry) const;
    bool DescribeFully(FoundEntry& entry) const;

    std::string folder_;
    std::string mask_;
    TreeAccess tree_;
    std::string folderReal_;  // the real path of the folder opened
    LineMaker makeLine_;
    Epilogue epilogue_;
    Detail detail_;
    int dirFd_ = -1;
    DIR* dir_ = nullptr;  // while the folder is being read
    SortedNames names_;
    bool namesRead_ = false;
    int folderReads_ = 0;
    std::size_t namesReadCount_ = 0;
    bool anyLine_ = false;
    bool ended_ = false;
};

// The columns of one Unix-style listing line.
struct ListLineFields {
    std::string ownName;    // the entry's own name (its extension marks programs)
    std::string shownName;  // the name the line shows
    int64_t size = 0;
    bool isFolder = false;
    bool readOnly = false;
    bool hidden = false;
    bool system = false;
    QDateTime modified;  // the instant of the last change
};

// One Unix-style listing line, CR LF included: the mode, owner and group
// words by the hidden and system flags, the size, the date (hour and minute
// in ThisYear, else the year) and the shown name. Folders carry the execute
// bits, so that a client that copies the mode can enter them.
std::string UnixListLine(const ListLineFields& fields, int thisYear);

// One listing line of the engine's own listing; empty for a hidden entry.
std::string FormatUnixDirEntry(const FoundEntry& entry, int thisYear);
// The same line appended to Out.
void AppendUnixDirEntry(std::string& out, const FoundEntry& entry, int thisYear);

}  // namespace parvex
