// Path, name and mask helpers.
#include "datamodel/helpers.h"

#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace parvex {

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A letter followed by a colon, as in "C:" or "c:\data", counts as a drive prefix; a path shorter
// than two characters never does.
bool StartsWithDriveLetter(std::string_view path) {
    return path.size() >= 2 && IsLetter(path[0]) && path[1] == ':';
}

// Falls back to "/" when the working folder cannot be read, so a relative path joined to it is
// still absolute.
std::string CurrentFolder() {
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    return ec ? std::string("/") : cwd;
}

// Resolves "." and ".." and repeated separators of an absolute path by text.
std::string NormalizeAbsolute(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The loop runs while start <= size so the text after the last separator is taken too. For
    // "/a/./b/../c//" the parts go a, b, then b is popped, then c, giving "/a/c". A ".." at the
    // root finds nothing to pop, so "/../x" gives "/x".
    while (start <= path.size()) {
        size_t stop = path.find('/', start);
        if (stop == std::string_view::npos) stop = path.size();
        std::string_view part = path.substr(start, stop - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = stop + 1;
    }
    std::string result;
    for (auto part : parts) {
        result += '/';
        result += part;
    }
    // No parts left, as for "/" or "/..", yields the root.
    return result.empty() ? std::string("/") : result;
}

}  // namespace

// True only for a bare drive "C:" or a drive with one separator, "C:\" or "C:/"; "C:\x" is false.
bool IsDriveSpec(std::string_view path) {
    return StartsWithDriveLetter(path) &&
           (path.size() == 2 || (path.size() == 3 && (path[2] == '\\' || path[2] == '/')));
}

std::string LocalPath(std::string_view path) {
    if (StartsWithDriveLetter(path))
        throw Exception("Drive letters are not supported: " + std::string(path));
    // Only backslashes become slashes; "." and ".." stay as written.
    return BackslashesToSlashes(path);
}

std::string GetFullPath(std::string_view path) {
    // Empty input and drive paths give "" here instead of the exception LocalPath throws.
    if (path.empty() || StartsWithDriveLetter(path)) return {};
    std::string local = BackslashesToSlashes(path);
    // A relative path is joined to the working folder: "docs\a" in /srv becomes "/srv/docs/a"
    // before normalizing.
    if (local.front() != '/') local = CurrentFolder() + "/" + local;
    return NormalizeAbsolute(local);
}

bool FolderExists(std::string_view path) {
    if (path.empty() || StartsWithDriveLetter(path)) return false;
    // One stat: a path object would split a client's long path into all its
    // parts first.
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts; any stat failure gives false.
    return ::stat(BackslashesToSlashes(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void ForceDirectoryOrWarn(std::string_view path, bool quiet) {
    bool created = false;
    // LocalPath throws for a drive path, and the catch turns that into a failed create. Errors of
    // create_directories are held in ec; success is judged by is_directory afterwards, so a folder
    // that already existed counts as created.
    try {
        const std::string local = LocalPath(path);
        std::error_code ec;
        std::filesystem::create_directories(local, ec);
        created = std::filesystem::is_directory(local, ec);
    } catch (const std::exception&) {
        created = false;
    }
    // Quiet only silences the report; the caller learns nothing either way.
    if (!created && !quiet)
        ReportError("Unable to create directory \"" + std::string(path) +
                    "\"\"...\n\nPlease manually create this directory!");
}

std::string SetTrailingBackslash(std::string_view path, bool add) {
    std::string result(path);
    // At most one trailing backslash is removed, so "a\\" with add false keeps one backslash.
    if (!result.empty() && result.back() == '\\') result.pop_back();
    if (add) result += '\\';
    return result;
}

std::string SetTrailingSlash(std::string_view path, bool add) {
    std::string result(path);
    if (!result.empty() && result.back() == '/') result.pop_back();
    if (add) result += '/';
    // Unlike the backslash variant, an empty result becomes "/": both "/" and "" with add false
    // give "/".
    return result.empty() ? std::string("/") : result;
}

std::string SlashesToBackslashes(std::string_view text) { return ReplaceChar(text, '/', '\\'); }

std::string BackslashesToSlashes(std::string_view text) { return ReplaceChar(text, '\\', '/'); }

// One quote is stripped at each end, then the text is re-quoted only if it holds a space: "\"a
// b\"" stays quoted, while "\"ab\"" loses its quotes.
std::string QuotePath(std::string_view text) {
    if (!text.empty() && text.front() == '"') text.remove_prefix(1);
    if (!text.empty() && text.back() == '"') text.remove_suffix(1);
    std::string result(text);
    if (result.find(' ') != std::string::npos) return "\"" + result + "\"";
    return result;
}

std::string ExtractFileName(std::string_view path) {
    size_t cut = path.find_last_of("/\\");
    // A path ending in either separator yields "".
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string ExtractFileNameNoExt(std::string_view path) {
    std::string name = ExtractFileName(path);
    size_t dot = name.rfind('.');
    // Only the last dot is cut: "a.tar.gz" gives "a.tar" and ".profile" gives "".
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

bool HasWildcards(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

bool MatchesMask(std::string_view nameText, std::string_view maskText) {
    const std::string name = LowerCase(nameText);
    const std::string mask = LowerCase(maskText);
    if (mask == "*") return true;
    if (mask == "*.*") return name.find('.') != std::string::npos;
    // A mask without wildcards, the empty mask included, must equal the whole lowercased name.
    if (!HasWildcards(mask)) return mask == name;
    if (mask.empty()) return false;

    // Tokens: every '*' and '?' alone, every run of other characters as one.
    std::vector<std::string_view> tokens;
    std::string_view rest = mask;
    while (!rest.empty()) {
        // For "*.t?t" the tokens are "*", ".t", "?", "t".
        size_t len = (rest[0] == '*' || rest[0] == '?') ? 1 : rest.find_first_of("*?");
        if (len == std::string_view::npos) len = rest.size();
        tokens.push_back(rest.substr(0, len));
        rest.remove_prefix(len);
    }

    // One pass without backtracking: a literal after a star takes its first
    // occurrence, except the last literal, which is tied to the end.
    size_t pos = 0;
    bool starPending = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        std::string_view token = tokens[i];
        if (token == "?") {
            // A '?' consumes exactly one character and fails past the end of the name.
            if (++pos > name.size()) return false;
        } else if (token == "*") {
            starPending = true;
        } else if (!starPending) {
            if (name.compare(pos, token.size(), token) != 0) return false;
            pos += token.size();
        } else if (i + 1 < tokens.size()) {
            // Trace "report.txt" against "r*t.txt": "r" matches at 0, then the star, then "t" is
            // found first at 5, so pos becomes 6; the last token ".txt" is then checked at the
            // end.
            size_t found = name.find(token, pos);
            if (found == std::string::npos) return false;
            pos = found + token.size();
            starPending = false;
        } else {
            // The last literal must end the name and not overlap what is already consumed: "a*a"
            // rejects "a", since 1 < 1 + 1.
            if (name.size() < pos + token.size() ||
                name.compare(name.size() - token.size(), token.size(), token) != 0)
                return false;
            pos = name.size();
            starPending = false;
        }
    }
    // A trailing star accepts any rest; otherwise the whole name must be used up, so "abc" fails
    // "a?" with pos 2 of 3.
    return starPending || pos == name.size();
}

bool MatchesMaskList(std::string_view fileName, std::string_view maskList) {
    std::string name = LowerCase(fileName);
    if (name.find('.') == std::string::npos) name += '.';  // "*." and "*.*" match names without extension
    // An empty list matches every name. Otherwise the ';'-separated masks are tried in order and
    // the first hit wins; an empty segment, as in "a;;b", never matches, since the name is never
    // empty here.
    if (maskList.empty()) return true;
    size_t start = 0;
    while (start < maskList.size()) {
        size_t stop = maskList.find(';', start);
        if (stop == std::string_view::npos) stop = maskList.size();
        if (MatchesMask(name, maskList.substr(start, stop - start))) return true;
        start = stop + 1;
    }
    return false;
}

}  // namespace parvex
