/*
 * Builds an HTML directory listing in a string: optional header files first, then a PRE block with
 * a title, an optional parent link and one line per entry. CollectEntries reads the folder once
 * and filters names by the '|'-separated masks and the attribute and option bits. SortEntries
 * orders them, and EntryLine formats each with an icon, a shortened name padded to the name
 * column, a size column, a date and a type description. LogListingSettings fills the settings for
 * the log folder of one profile.
 */
#include "server/admin/htmlfilelist.h"

#include "datamodel/datafile.h"
#include "datamodel/helpers.h"
#include "server/admin/utf8text.h"
#include "server/http/fixednames.h"

#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <set>
#include <tuple>
#include <vector>

#include <sys/stat.h>

namespace parvex {

namespace {

// One listed file or folder as CollectEntries found it through lstat.
struct ListedEntry {
    std::string Path;
    std::string Name;
    bool IsFolder = false;
    uint64_t Size = 0;
    int64_t ModifiedSecs = 0;  // since the epoch
};

// Drops one trailing '/' or '\' only: "logs//" becomes "logs/".
std::string WithoutTrailingSeparator(std::string_view text) {
    if (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
    return std::string(text);
}

// The part of the base URL the heading shows: after "://", then after the
// first '/' (or '\').
std::string ShownLocation(std::string_view baseUrl) {
    std::string_view shown = baseUrl;
    if (const std::size_t scheme = shown.find("://"); scheme != std::string_view::npos) {
        shown = shown.substr(scheme + 3);
    }
    std::size_t cut = shown.find('/');
    // A backslash is looked for only when there is no '/'; with neither, everything after the
    // scheme is shown.
    if (cut == std::string_view::npos) cut = shown.find('\\');
    if (cut != std::string_view::npos) shown = shown.substr(cut + 1);
    return std::string(shown);
}

std::vector<std::string> SplitMasks(std::string_view masks) {
    std::vector<std::string> result;
    // Fields are numbered from 1; empty fields, as in "*.txt||*.log", are skipped.
    const int count = CountFields(masks, '|');
    for (int i = 1; i <= count; ++i) {
        std::string mask = GetField(masks, i, '|');
        if (!mask.empty()) result.push_back(std::move(mask));
    }
    return result;
}

// Upper-cased absolute normal form, so the header file and an entry compare equal however either
// was spelled; when absolute fails the path is only upper-cased.
std::string UpperPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return UpperCase(error ? path : absolute.lexically_normal().string());
}

// Every regular file and folder of the folder that one of the masks matches,
// each once, in mask order and by name within a mask. Symbolic links and
// special files are not listed.
std::vector<ListedEntry> CollectEntries(const std::string& folder, const FileListSettings& settings) {
    // The volume-label bit is cleared before the directory and hidden bits are tested.
    const int attrMask = settings.AttrMask & ~kFileAttrVolumeLabel;
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened or read ends the loop with the names read so far (none when
    // it cannot be opened) instead of throwing.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    // Sorted once so each mask pass adds its matches in name order; the final order comes from
    // SortEntries.
    std::sort(names.begin(), names.end());

    const std::string headerPath = settings.HeaderFile.empty() ? std::string() : UpperPath(settings.HeaderFile);
    std::vector<ListedEntry> entries;
    std::set<std::string> listed;
    for (const std::string& mask : SplitMasks(settings.Masks)) {
        for (const std::string& name : names) {
            // A name matched by an earlier mask is skipped by later ones, so it is listed once.
            if (listed.count(name) || !MatchesMask(name, mask)) continue;
            ListedEntry entry;
            entry.Path = folder + name;
            entry.Name = name;
            struct stat info {};
            // lstat does not follow links, so a symbolic link is neither regular file nor folder
            // and is left out.
            if (::lstat(entry.Path.c_str(), &info) != 0) continue;
            if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) continue;
            entry.IsFolder = S_ISDIR(info.st_mode);
            if (entry.IsFolder && !(attrMask & kFileAttrDirectory)) continue;
            // Names starting with '.' count as hidden.
            if (name.front() == '.' && !(attrMask & kFileAttrHidden)) continue;
            if (entry.IsFolder && !(settings.Options & kListSubFolders)) continue;
            // With kListHideHeaders, the folder's own header (by name, any case) and the shared
            // header file (by full path) are not listed.
            if ((settings.Options & kListHideHeaders) &&
                ((!settings.FolderHeaderFile.empty() && SameText(name, settings.FolderHeaderFile)) ||
                 (!headerPath.empty() && UpperPath(entry.Path) == headerPath))) {
                continue;
            }
            entry.Size = static_cast<uint64_t>(info.st_size);
            entry.ModifiedSecs = static_cast<int64_t>(info.st_mtim.tv_sec);
            listed.insert(name);
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

// Folders first, then by the order's key; equal keys by path ignoring case.
void SortEntries(std::vector<ListedEntry>& entries, int sortOrder, int64_t nowSecs) {
    // Orders outside kSortByName to kSortByAge leave the collected order.
    if (sortOrder < kSortByName || sortOrder > kSortByAge) return;
    // Only the chosen key is filled and the others stay empty or zero, so tuples compare folders
    // first (false before true), then that key, then the upper-case path; by age, a file modified
    // 10 s ago comes before one modified 3600 s ago.
    const auto key = [sortOrder, nowSecs](const ListedEntry& e) {
        const std::string name = sortOrder == kSortByName ? UpperCase(e.Name) : std::string();
        const uint64_t size = sortOrder == kSortBySize ? e.Size : 0;
        const int64_t age = sortOrder == kSortByAge ? nowSecs - e.ModifiedSecs : 0;
        return std::make_tuple(!e.IsFolder, name, size, age, UpperCase(e.Path));
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const ListedEntry& a, const ListedEntry& b) { return key(a) < key(b); });
}

// The file type's description, as a desktop's file manager shows it.
std::string FileTypeName(const std::string& path, bool isFolder) {
    // Built once and shared by all calls; matching by extension only, so file contents are not
    // read. The description is cut to 80 characters.
    static const QMimeDatabase database;
    const QMimeType type = isFolder ? database.mimeTypeForName(QStringLiteral("inode/directory"))
                                    : database.mimeTypeForFile(QString::fromStdString(path), QMimeDatabase::MatchExtension);
    return type.comment().left(80).toStdString();
}

std::string EntryLine(const ListedEntry& entry, const std::string& base, int nameWidth, bool longDates) {
    const int nameLength = static_cast<int>(Utf8Length(entry.Name));
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(entry.ModifiedSecs);
    std::string line = "  <A HREF=\"" + base + "/" + UrlEncodeName(entry.Name) + "\">";
    line += "<IMG ALIGN=absbottom BORDER=0 SRC=\"" + IconForFile(entry.IsFolder, entry.Name) + "\"> ";
    line += HtmlEscapeText(ShortenName(entry.Name, nameWidth)) + "</A>";
    // Padding counts UTF-8 characters, not bytes: a 5-character name in a 35-wide column gets 30
    // spaces; a longer name was shortened to the width and gets none.
    line += std::string(static_cast<std::size_t>(nameWidth - std::min(nameWidth, nameLength)), ' ');
    line += "   " + HtmlEscapeText(SizeColumnText(entry.IsFolder, entry.Size)) + " ";
    line += HtmlEscapeText(ListingDateText(modified, longDates)) + " ";
    line += HtmlEscapeText(FileTypeName(entry.Path, entry.IsFolder));
    return line;
}

}  // namespace

void WriteListingLine(std::string& page, std::string_view text) {
    page += text;
    // Each line ends with CR LF.
    page += "\r\n";
}

// The file's name is looked up in its folder ignoring letter case; an empty name, a missing file
// or a read failure adds nothing.
void AppendFileToStream(std::string& page, const std::string& fileName) {
    if (fileName.empty()) return;
    const std::filesystem::path path(fileName);
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    const std::optional<std::string> found = FindFileIgnoringCase(folder, path.filename().string());
    if (!found) return;
    try {
        if (const std::optional<std::string> text = ReadDataFile(*found)) page += *text;
    } catch (const std::exception&) {
        // An unreadable header adds nothing; the listing still follows.
    }
}

void BuildHtmlFileList(std::string& page, const FileListSettings& settings) {
    // Names get at least 12 columns whatever the settings ask.
    const int nameWidth = std::max(12, settings.NameWidth);
    // A missing folder gives only the MissingFolderFile text, appended to what the page already
    // holds.
    if (!FolderExists(settings.Folder)) {
        AppendFileToStream(page, settings.MissingFolderFile);
        return;
    }
    // From here the page is rebuilt from empty.
    page.clear();
    const std::string folder = WithoutTrailingSeparator(settings.Folder) + "/";
    AppendFileToStream(page, settings.HeaderFile);
    if (!settings.FolderHeaderFile.empty()) AppendFileToStream(page, folder + settings.FolderHeaderFile);

    WriteListingLine(page, "<PRE>");
    // The title shows the escaped location part of BaseUrl, while links use the whole escaped
    // BaseUrl without its trailing separator.
    const std::string shown = HtmlEscape(ShownLocation(settings.BaseUrl));
    WriteListingLine(page, "<HEAD><TITLE>Directory listing of: " + shown + "</TITLE></HEAD>");
    WriteListingLine(page, "<BODY><H2>Directory listing of: " + shown + "</H2>");
    const std::string base = HtmlEscape(WithoutTrailingSeparator(settings.BaseUrl));
    if (settings.Options & kListParentLink) {
        WriteListingLine(page, "<A HREF=\"" + base + "/..\"><IMG ALIGN=absbottom BORDER=0 SRC=\"folder.gif\">" +
                                   HtmlEscapeText("Go UP To Parent Folder \"..\"") + "</A>");
    } else {
        WriteListingLine(page, "");
    }

    std::vector<ListedEntry> entries = CollectEntries(folder, settings);
    // A valid Now fixes the time that ages are measured from.
    const QDateTime now = settings.Now.isValid() ? settings.Now : QDateTime::currentDateTime();
    SortEntries(entries, settings.SortOrder, now.toSecsSinceEpoch());
    for (const ListedEntry& entry : entries) {
        WriteListingLine(page, EntryLine(entry, base, nameWidth, settings.Options & kListLongDates));
    }
    WriteListingLine(page, "");
    WriteListingLine(page, "</PRE>");
}

// The masks take the profile number: profile 3 lists names matching "*_3.*" or "*_3_ByReferer.*",
// newest first, with Empty.txt as header and hidden from the list.
FileListSettings LogListingSettings(std::string_view linkHost, uint16_t port, int profile,
                                    const std::string& adminDocDir, const std::string& logFolder) {
    const std::string n = std::to_string(profile);
    const std::string empty = WithoutTrailingSeparator(adminDocDir) + "/Empty.txt";
    FileListSettings settings;
    settings.BaseUrl = "http://" + std::string(linkHost) + ":" + std::to_string(port) + "/../Log/";
    settings.Folder = logFolder;
    settings.MissingFolderFile = empty;
    settings.HeaderFile = empty;
    settings.FolderHeaderFile = "Empty.txt";
    settings.AttrMask = kFileAttrAny & ~kFileAttrVolumeLabel;
    settings.Options = kListLongDates | kListHideHeaders;
    settings.SortOrder = kSortByAge;
    settings.NameWidth = 35;
    settings.Masks = "*_" + n + ".*|*_" + n + "_ByReferer.*";
    return settings;
}

std::string IconForFile(bool isFolder, std::string_view name) {
    if (isFolder) return "folder.gif";
    // The last dot decides: "a.tar.gz" is looked up as ".GZ" and gets doc.gif, as does a name
    // without a dot.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "doc.gif";
    const std::string extension = UpperCase(name.substr(dot));
    const auto among = [&](std::initializer_list<std::string_view> list) {
        return std::find(list.begin(), list.end(), extension) != list.end();
    };
    if (among({".DOC", ".INI", ".TXT", ".ASP", ".TEXT"})) return "textfile.gif";
    if (among({".DHTML", ".HTM", ".HTML"})) return "web.gif";
    if (among({".EXE", ".DRV", ".VXD", ".BAT", ".COM", ".SYS", ".WAV", ".MP2", ".MP3", ".WMA", ".MID", ".MIDI"})) {
        return "file.gif";
    }
    if (among({".MPG", ".MPEG", ".MOV", ".FLI", ".FLC", ".PPT", ".AVI", ".JPG", ".JPEG", ".BMP", ".GIF", ".PCX",
               ".PIC", ".TGA", ".TIF", ".TIFF", ".PNG"})) {
        return "image.gif";
    }
    return "doc.gif";
}

std::string SizeColumnText(bool isFolder, uint64_t size) {
    std::string text;
    if (isFolder) {
        text = "<DIR> ";
    } else if (size > 10485760) {
        text = std::to_string(size / 1048576) + " MB   ";
    } else if (size > 10240) {
        text = std::to_string(size / 1024) + " Kb   ";
    } else {
        text = std::to_string(size) + " bytes";
    }
    // Right-aligned to 12 characters: "19 Kb   " (8) gets 4 leading spaces; longer texts stay as
    // they are.
    if (text.size() < 12) text.insert(0, 12 - text.size(), ' ');
    return text;
}

std::string ShortenName(std::string_view name, int width) {
    if (static_cast<int>(Utf8Length(name)) <= width) return std::string(name);
    if (width <= 0) return {};
    if (width == 1) return ".";
    // Keeps the start and end around "..": width 12 keeps 5 + ".." + 5, width 13 keeps 5 + ".." +
    // 6, matching the width.
    const auto half = static_cast<std::size_t>(width / 2 - 1);
    const auto odd = static_cast<std::size_t>(width % 2);
    return Utf8Left(name, half) + ".." + Utf8Right(name, half + odd);
}

std::string HtmlEscapeText(std::string_view text) { return HtmlEscape(text); }

// Only spaces become %20 here; the rest is HTML-escaped.
std::string UrlEncodeName(std::string_view name) { return ReplaceAll(HtmlEscapeText(name), " ", "%20"); }

std::string TwelveHourTime(const QTime& time) {
    if (!time.isValid()) return "00:00:00am";
    const int hour = time.hour();
    // Hours 0 and 12 show as 12: 00:05:00 gives "12:05:00am", 13:30:15 gives "01:30:15pm".
    const int shown = hour % 12 == 0 ? 12 : hour % 12;
    const QString text = QStringLiteral("%1:%2:%3%4")
                             .arg(shown, 2, 10, QLatin1Char('0'))
                             .arg(time.minute(), 2, 10, QLatin1Char('0'))
                             .arg(time.second(), 2, 10, QLatin1Char('0'))
                             .arg(hour < 12 ? QStringLiteral("am") : QStringLiteral("pm"));
    return text.toStdString();
}

std::string ListingDateText(const QDateTime& when, bool longFormat) {
    // The C locale keeps weekday and month names in English whatever the system locale; a space
    // follows the time as well.
    const QString date = QLocale::c().toString(when.date(), longFormat ? QStringLiteral("ddd MMM dd yyyy")
                                                                       : QStringLiteral("MM/dd/yyyy"));
    return date.toStdString() + " " + TwelveHourTime(when.time()) + " ";
}

}  // namespace parvex
