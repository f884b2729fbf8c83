// Which files the remote administration serves.
//
// The administrator's browser may fetch the files of the administration
// document folder (pictures and style files the pages refer to) and the
// profile's log files that the "logs" page links to. A request path reaches
// the log folder in two spellings: "/../Log/<name>", the form of the links,
// and "/Log/<name>", which is what a browser makes of it (it drops a ".."
// that would climb above the root). Any other path with a ".." segment
// reaches nothing.
//
// A served file must be a regular file whose real path, every symbolic link
// followed, lies inside the real path of its folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parvex {

struct AdminFileTarget {
    enum class Root {
        None,       // the path names nothing that may be served
        DocDir,     // Relative is below the document folder
        LogFolder,  // Relative is a plain file name in the log folder
    };
    Root Where = Root::None;
    std::string Relative;  // '/'-separated, without "", "." or ".." segments
};

// Sorts a request path (already "%20"-decoded; '\' counts as '/') into the
// document folder, the log folder or nothing.
AdminFileTarget MapAdminPath(std::string_view path);

// The real path of the file Relative names below Root, when it may be
// served: it exists, is a regular file (after following symbolic links) and
// its real path lies inside Root's real path. With IgnoreCase each name of
// Relative is found ignoring ASCII case (the product's own files); otherwise
// names are exact.
std::optional<std::string> ResolveServedFile(const std::string& root, std::string_view relative, bool ignoreCase);

// MapAdminPath and ResolveServedFile together: the file a request path
// serves, found ignoring case in the document folder and exactly in the log
// folder.
std::optional<std::string> FindAdminFile(std::string_view path, const std::string& docDir, const std::string& logFolder);

}  // namespace parvex
