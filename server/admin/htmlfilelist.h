// An HTML page fragment listing the files of one folder: a link, an icon, a
// size, a date and a file type per entry, sorted one of four ways. The
// remote administration's "logs" page lists the profile's day logs with it,
// newest first.
#pragma once

#include <QDateTime>

#include <cstdint>
#include <string>
#include <string_view>

namespace parvex {

// File attribute bits of the listing's attribute mask.
inline constexpr int kFileAttrReadOnly = 1;
inline constexpr int kFileAttrHidden = 2;  // a name starting with '.'
inline constexpr int kFileAttrSystem = 4;
inline constexpr int kFileAttrVolumeLabel = 8;  // never searched for
inline constexpr int kFileAttrDirectory = 16;
inline constexpr int kFileAttrArchive = 32;
inline constexpr int kFileAttrAny = 63;

// Option flags.
inline constexpr int kListParentLink = 1;    // a link to the parent folder
inline constexpr int kListSubFolders = 2;    // folders are listed
inline constexpr int kListLongDates = 4;     // "Sat Jan 01 2000" rather than "01/01/2000"
inline constexpr int kListHideHeaders = 8;   // the header files are not listed

// Sort orders: as found, by name, by size, by age (youngest first); folders
// come before files in the last three.
inline constexpr int kSortAsFound = 0;
inline constexpr int kSortByName = 1;
inline constexpr int kSortBySize = 2;
inline constexpr int kSortByAge = 3;

struct FileListSettings {
    std::string BaseUrl;            // URL of the folder, for the links and the heading
    std::string Folder;             // the folder to list
    std::string MissingFolderFile;  // written alone when Folder does not exist
    std::string HeaderFile;         // starts the page (a relative name: from the current folder)
    std::string FolderHeaderFile;   // a file in Folder that follows HeaderFile
    int AttrMask = kFileAttrAny;
    int Options = 0;
    int SortOrder = kSortAsFound;
    int NameWidth = 35;             // of the name column; below 12 counts as 12
    std::string Masks;              // file masks separated by '|'
    QDateTime Now;                  // "now" for the age order; the current time when invalid
};

// Writes the listing into Page. When the folder does not exist, the missing
// folder file's contents are appended to Page and nothing else happens;
// otherwise Page is replaced by the header files' contents and the listing.
// Header and missing-folder files are found ignoring the case of their names.
// Every name and text from the file system is escaped.
void BuildHtmlFileList(std::string& page, const FileListSettings& settings);

// The settings of the remote administration's "logs" page of profile N: the
// profile's day logs and by-referer logs in the log folder, newest first, in
// long dates, linked as "http://<host>:<port>/../Log/<name>" with the port the
// service really listens on; Empty.txt of the document folder as header and
// missing-folder file.
FileListSettings LogListingSettings(std::string_view linkHost, uint16_t port, int profile,
                                    const std::string& adminDocDir, const std::string& logFolder);

// The line text and CR LF appended to the page.
void WriteListingLine(std::string& page, std::string_view text);
// The whole contents of the file appended to the page; nothing when it does
// not exist (an empty name counts as missing) or cannot be read. The name
// part is found ignoring case.
void AppendFileToStream(std::string& page, const std::string& fileName);

// The picture of an entry, by the upper-cased extension of its name:
// "folder.gif" for a folder, "web.gif", "textfile.gif", "image.gif",
// "file.gif", and "doc.gif" for everything else.
std::string IconForFile(bool isFolder, std::string_view name);

// The size column: "<DIR> " for a folder; for a file its size + " bytes",
// above 10240 bytes whole kilobytes + " Kb   ", above 10485760 bytes whole
// megabytes + " MB   "; padded in front with blanks to 12 characters.
std::string SizeColumnText(bool isFolder, uint64_t size);

// The name cut to Width characters: the first Width/2 - 1, "..", and the rest
// from the end, so exactly Width characters (".", "" for widths 1 and 0). A
// name that fits is returned as it is.
std::string ShortenName(std::string_view name, int width);

// The escaped text (see HtmlEscape).
std::string HtmlEscapeText(std::string_view text);
// HtmlEscapeText with every blank turned into "%20": a name in a link.
std::string UrlEncodeName(std::string_view name);

// The time of day on a 12-hour clock: "01:07:05pm"; midnight is "12:00:00am",
// noon "12:00:00pm".
std::string TwelveHourTime(const QTime& time);

// The date column of an entry, ending with a blank: long ("Sat Jan 01 2000
// 01:07:05pm ") or short ("01/01/2000 01:07:05pm "); English names.
std::string ListingDateText(const QDateTime& when, bool longFormat);

}  // namespace parvex
