/*
 * Checks each value a form or editor hands in before it is stored. A refused value throws
 * Exception with a message that quotes the field and names the fault, so nothing changes. Most
 * field checks build on CheckSingleLine or CheckMultiLine, which scan byte by byte and stop at the
 * first bad byte. The more specific checks for logins, groups and virtual folders add their own
 * tests before or after that scan. The path functions turn home templates and alias targets into
 * absolute text through GetFullPath or Normalized, and PathInsideFolder then decides containment
 * for both HomeInsideBase and AliasTargetConcern.
 */
#include "datamodel/validation.h"

#include "datamodel/helpers.h"
#include "datamodel/users.h"

#include <sys/stat.h>
#include <unistd.h>

namespace parvex {

namespace {

// Puts the field name between double quotes at the start of every message, e.g. Quoted("Alias")
// gives "\"Alias\"".
std::string Quoted(std::string_view field) { return "\"" + std::string(field) + "\""; }

// Bytes 0 to 31 and DEL. The cast matters where char is signed: without it, bytes 128 to 255 would
// be negative and count as control characters, so UTF-8 letters would be refused.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

// The folder with one trailing '/' removed and '\' read as '/'.
std::string Normalized(std::string_view path) { return SetTrailingSlash(GetFullPath(BackslashesToSlashes(path)), false); }

}  // namespace

// Compares text only, so both arguments must already be normalised. The test of the byte after the
// prefix keeps sibling names apart: "/srv/ftpx" starts with "/srv/ftp", but its next byte is 'x',
// so it is not inside, while "/srv/ftp/a" is.
bool PathInsideFolder(std::string_view path, std::string_view folder) {
    if (folder.empty() || path.empty()) return false;
    // The root needs its own case because its text already ends in '/': the general test would ask
    // for a second '/' after it, and nothing would lie inside.
    if (folder == "/") return path.starts_with('/');
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

void CheckSingleLine(std::string_view field, std::string_view value) {
    for (const char c : value) {
        if (c == '|') throw Exception(Quoted(field) + " may not contain \"|\".");
        if (c == '\xFA') throw Exception(Quoted(field) + " may not contain the byte 0xFA.");
        // CR and LF are control characters too. Testing them first gives the more telling "single
        // line" message instead of the generic one below.
        if (c == '\r' || c == '\n') throw Exception(Quoted(field) + " must be a single line.");
        if (IsControl(c)) throw Exception(Quoted(field) + " may not contain control characters.");
    }
}

void CheckMultiLine(std::string_view field, std::string_view value, bool barIsLineBreak) {
    for (const char c : value) {
        if (c == '|' && !barIsLineBreak) throw Exception(Quoted(field) + " may not contain \"|\".");
        if (c == '\xFA') throw Exception(Quoted(field) + " may not contain the byte 0xFA.");
        // Tab, CR and LF pass and every other control byte is refused. '|' gets through only when
        // the caller says it is this field's stored line break.
        if (IsControl(c) && c != '\r' && c != '\n' && c != '\t')
            throw Exception(Quoted(field) + " may not contain control characters.");
    }
}

void CheckProfileList(std::string_view list) {
    CheckSingleLine("Profile list", list);
    // Fields are counted and fetched one by one with the ',' separator, so "3,12,7" is checked as
    // "3", "12" and "7".
    for (int i = 1; i <= CountFields(list, ','); ++i) {
        const std::string piece = GetField(list, i, ',');
        // Digits only, at most nine of them, so each number stays below one billion. An empty
        // piece passes, because find_first_not_of finds nothing in it.
        if (piece.find_first_not_of("0123456789") != std::string::npos || piece.size() > 9)
            throw Exception("The profile list \"" + std::string(list) + "\" must hold profile numbers joined by \",\".");
    }
}

void CheckAliasField(std::string_view field, std::string_view value) {
    CheckSingleLine(field, value);
    if (value.find_first_of("?*") != std::string_view::npos)
        throw Exception(Quoted(field) + " may not contain \"?\" or \"*\".");
}

void CheckNewLoginName(std::string_view name) {
    // Trim is used only for the emptiness test: a name of blanks alone is refused, while blanks
    // around other text stay in the name and meet the checks below.
    if (Trim(name).empty()) throw Exception("The login name may not be empty.");
    if (name.size() > kMaxLoginNameLength)
        throw Exception("The login name may be at most " + std::to_string(kMaxLoginNameLength) + " characters long.");
    CheckSingleLine("Login name", name);
    // Each entry is searched as a substring, so ".." refuses "a..b" as well as a path step.
    for (const std::string_view bad : {"/", "\\", "..", "\"", "<", "%"})
        if (name.find(bad) != std::string_view::npos)
            throw Exception("The login name may not contain \"" + std::string(bad) + "\".");
}

bool LoginNameTaken(std::string_view name, const std::vector<std::string>& existingNames) {
    for (const std::string& existing : existingNames)
        if (SameText(existing, name)) return true;
    return false;
}

void CheckPassword(std::string_view password) {
    // Length is tested before content, so an over-long password reports its length even if it also
    // holds a bad byte.
    if (password.size() > kMaxPasswordLength)
        throw Exception("The password may be at most " + std::to_string(kMaxPasswordLength) + " characters long.");
    CheckSingleLine("Password", password);
}

void CheckTextLines(std::string_view field, std::string_view value, bool barBreaksLines) {
    for (const char c : value) {
        // CR and LF are skipped before any other test, so CR, LF and CRLF line ends all pass. Tab
        // is not skipped here, so unlike CheckMultiLine this check refuses it.
        if (c == '\r' || c == '\n') continue;
        if (c == '|' && !barBreaksLines) throw Exception(Quoted(field) + " may not contain \"|\".");
        if (c == '\xFA') throw Exception(Quoted(field) + " may not contain the byte 0xFA.");
        if (IsControl(c)) throw Exception(Quoted(field) + " may not contain control characters.");
    }
}

void CheckGroupName(std::string_view name) {
    if (Trim(name).empty()) throw Exception("The group name may not be empty.");
    // The trimmed text must equal the original, so " staff" and "staff " are refused while "my
    // staff" passes.
    if (Trim(name) != name) throw Exception("The group name may not begin or end with a blank.");
    CheckSingleLine("Group name", name);
    if (name.find(';') != std::string_view::npos)
        throw Exception("The group name may not contain \";\" (it separates the groups of an account).");
}

void CheckVirtualFolder(std::string_view target, std::string_view name) {
    // The emptiness tests come first so that a missing value gets its own message instead of
    // passing the character scans with nothing in them.
    if (Trim(target).empty()) throw Exception("A virtual folder needs the folder or file it links to.");
    if (Trim(name).empty()) throw Exception("A virtual folder needs a name.");
    CheckAliasField("Linked to", target);
    CheckAliasField("Alias", name);
    // Only the name is limited to one path entry; the target may hold a whole path.
    if (name.find_first_of("/\\") != std::string_view::npos)
        throw Exception("The alias \"" + std::string(name) + "\" may not contain \"/\" or \"\\\".");
    // Only the whole names "." and ".." are refused; "a..b" is allowed here.
    if (name == "." || name == "..") throw Exception("The alias may not be \".\" or \"..\".");
}

void CheckPluginLibrary(std::string_view path) {
    const std::string shown = Quoted(path);
    if (path.empty() || path.front() != '/')
        throw Exception("The plug-in library " + shown + " must be given as an absolute path (beginning with /).");
    CheckSingleLine("Plugin DLL", path);
    // Zero-filled, so no field is read uninitialised when stat fails.
    struct stat info {};
    // stat follows symbolic links, so the checks below apply to the file a link finally names, not
    // to the link itself.
    if (::stat(std::string(path).c_str(), &info) != 0)
        throw Exception("The plug-in library " + shown + " does not exist.");
    // A folder, device or pipe at that path is refused even though stat found it.
    if (!S_ISREG(info.st_mode)) throw Exception("The plug-in library " + shown + " is not a regular file.");
    // Any group or other write bit refuses the file, whatever the owner bits say.
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        throw Exception("The plug-in library " + shown +
                        " can be written by other users, who could then run their code inside the server. "
                        "Remove their write permission (chmod go-w) first.");
    // Compares with the effective user of the process running the check, so the accepted owners
    // are root and whoever runs this code.
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        throw Exception("The plug-in library " + shown +
                        " belongs to another user, who could change it and run code inside the server. "
                        "It must belong to root or to you.");
}

std::string OptionLine(std::string_view value) {
    std::string line;
    for (const char c : value)
        if (c != '\r' && c != '\n') line += c;
    return line;
}

void CheckAdminLogin(std::string_view login) {
    if (Trim(login).empty()) throw Exception("The administrator login may not be empty.");
    CheckSingleLine("Administrator login", login);
}

std::string ExpandedHomeFolder(std::string_view homeTemplate, std::string_view baseFolder,
                               std::string_view loginName) {
    try {
        return GetFullPath(LocalPath(ExpandHomeTemplate(homeTemplate, baseFolder, loginName)));
    } catch (const Exception&) {
        return {};  // a login that would lead out of the base, or a drive letter
    }
}

bool HomeInsideBase(std::string_view homeTemplate, std::string_view baseFolder, std::string_view loginName) {
    // A blank base is refused outright, so the result never depends on what GetFullPath makes of
    // an empty path.
    if (Trim(baseFolder).empty()) return false;
    std::string base;
    try {
        base = GetFullPath(LocalPath(baseFolder));
    } catch (const Exception&) {
        return false;
    }
    // An empty expansion never lies inside, because PathInsideFolder refuses empty paths, so a
    // template that cannot be expanded counts as outside the base.
    return PathInsideFolder(ExpandedHomeFolder(homeTemplate, baseFolder, loginName), base);
}

FolderConcern AliasTargetConcern(std::string_view target, std::string_view baseFolder) {
    // Normalising first makes "/etc/" and "\etc" both compare as "/etc".
    const std::string path = Normalized(target);
    // The system folders are tested before the base. A base that lies under one of them, such as
    // /var/lib/ftp, still reports SystemFolder for every target.
    for (const char* system : {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/proc", "/root", "/run",
                               "/sbin", "/sys", "/usr", "/var/lib"})
        if (PathInsideFolder(path, system)) return FolderConcern::SystemFolder;
    // The root itself lies in none of the listed folders, so it needs its own test.
    if (path == "/") return FolderConcern::SystemFolder;
    // Reached only for targets outside every listed system folder.
    if (!PathInsideFolder(path, Normalized(baseFolder))) return FolderConcern::OutsideBase;
    return FolderConcern::None;
}

}  // namespace parvex
