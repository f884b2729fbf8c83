/*
 * Looks up a directory entry by name, preferring the exact name and otherwise scanning the folder
 * for a match that ignores case.
 */
#include "server/http/fixednames.h"

#include "datamodel/helpers.h"

#include <filesystem>
#include <system_error>

namespace parvex {

std::optional<std::string> FindFileIgnoringCase(const std::string& folder, std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path exact = fs::path(folder) / std::string(name);
    // symlink_status does not follow links, so a link with the exact name counts as found even
    // when it points nowhere.
    if (fs::exists(fs::symlink_status(exact, error))) return exact.string();

    std::optional<std::string> found;
    // A listing error ends the scan, and matches seen before it still count.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string entry = it->path().filename().string();
        // Among several spellings, such as "A.gif" and "a.gif", the byte-smallest name wins, so
        // the result does not depend on directory order.
        if (SameText(entry, name) && (!found || entry < fs::path(*found).filename().string())) {
            found = it->path().string();
        }
    }
    return found;
}

}  // namespace parvex
