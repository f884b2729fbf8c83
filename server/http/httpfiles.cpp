/*
 * Maps request paths to files on disk and checks that each one may be served. MapAdminPath splits
 * the path into segments and chooses the document folder or the log folder. ResolveServedFile then
 * walks those segments below the folder's real path, ignoring case only for the document folder.
 * It accepts the result only when its real path is a regular file inside that folder.
 * FindAdminFile chains the two steps.
 */
#include "server/http/httpfiles.h"

#include "datamodel/helpers.h"
#include "server/http/fixednames.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace parvex {

namespace {

// Both '/' and '\' split the path, and runs of separators leave no empty segments: "/a//b\c/"
// gives a, b and c.
std::vector<std::string> PathSegments(std::string_view path) {
    std::vector<std::string> segments;
    std::string current;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!current.empty()) segments.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) segments.push_back(std::move(current));
    return segments;
}

// A log file name must not be empty, must not be "." or "..", and must hold no ':'.
bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find(':') == std::string_view::npos;
}

std::optional<std::string> RealPath(const std::string& path) {
    // realpath with a null buffer allocates its result, which the unique_ptr frees with std::free.
    // A path that does not exist yields nothing.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

}  // namespace

AdminFileTarget MapAdminPath(std::string_view path) {
    std::vector<std::string> segments = PathSegments(path);
    std::erase(segments, std::string("."));
    // "/../Log/a.log" gives the segments "..", "Log" and "a.log" and maps to the log folder.
    // "/Log/sub/a.log" also has three segments but no leading "..", so it falls through to the
    // document folder.
    if (segments.size() == 3 && segments[0] == ".." && SameText(segments[1], "Log") && IsPlainFileName(segments[2])) {
        return {AdminFileTarget::Root::LogFolder, segments[2]};
    }
    if (segments.size() == 2 && SameText(segments[0], "Log") && IsPlainFileName(segments[1])) {
        return {AdminFileTarget::Root::LogFolder, segments[1]};
    }
    std::string relative;
    for (const std::string& segment : segments) {
        // Any ".." left at this point ends the mapping with Root::None.
        if (segment == "..") return {};
        if (!relative.empty()) relative += '/';
        relative += segment;
    }
    // An empty path maps to the document folder with an empty Relative. That resolves to the
    // folder itself, which is refused because it is not a regular file.
    return {AdminFileTarget::Root::DocDir, relative};
}

std::optional<std::string> ResolveServedFile(const std::string& root, std::string_view relative, bool ignoreCase) {
    const std::optional<std::string> realRoot = RealPath(root);
    if (!realRoot) return std::nullopt;
    std::string candidate = *realRoot;
    for (const std::string& segment : PathSegments(relative)) {
        if (segment == "." || segment == "..") return std::nullopt;
        if (ignoreCase) {
            const std::optional<std::string> found = FindFileIgnoringCase(candidate, segment);
            if (!found) return std::nullopt;
            candidate = *found;
        } else {
            candidate += '/' + segment;
        }
    }
    const std::optional<std::string> real = RealPath(candidate);
    if (!real) return std::nullopt;
    // The trailing '/' keeps a sibling such as "/srv/docs2" from passing as inside "/srv/docs". A
    // root of "/" already ends in one.
    const std::string inside = *realRoot == "/" ? std::string("/") : *realRoot + '/';
    if (real->compare(0, inside.size(), inside) != 0) return std::nullopt;
    struct stat info {};
    // Folders, devices and other entries that are not regular files are refused.
    if (::stat(real->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return real;
}

std::optional<std::string> FindAdminFile(std::string_view path, const std::string& docDir, const std::string& logFolder) {
    const AdminFileTarget target = MapAdminPath(path);
    switch (target.Where) {
    case AdminFileTarget::Root::DocDir:
        return ResolveServedFile(docDir, target.Relative, true);
    case AdminFileTarget::Root::LogFolder:
        return ResolveServedFile(logFolder, target.Relative, false);
    case AdminFileTarget::Root::None:
        break;
    }
    return std::nullopt;
}

}  // namespace parvex
