// The tree a logged-in client sees, opened once when it logs in: its home
// folder at "/" and its virtual folders, each a name in the home folder that
// stands for a real folder or file elsewhere. Every path the client names
// is walked from the handle of the root it begins in (see
// "ftpengine/treeaccess.h"), and the walk's end tells which roots really
// hold what it reached: the home folder's tag is kHome, a virtual folder's
// its place in the account's list.
#pragma once

#include "datamodel/users.h"
#include "ftpengine/treeaccess.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace parvex {

class SessionTree {
public:
    static constexpr int kHome = -1;

    SessionTree() = default;
    // Opens the roots: Home (a real folder) and the targets of Aliases.
    SessionTree(const std::string& home, const std::vector<TAliasObject>& aliases);

    const TreeAccess& Access() const { return tree_; }
    // Whether the home folder was opened.
    bool HasHome() const;
    // The roots refused for a link on their paths (tag kHome, or a virtual
    // folder's place): a virtual folder so refused gives nothing, as one
    // whose target is missing.
    const std::vector<RefusedRoot>& Refused() const { return tree_.Refused(); }

    // The walk of a normalised virtual path ("/a/b/", see
    // NormalizeVirtualPath): from the virtual folder whose name begins the
    // path (the longest such name), else from the home folder, with the
    // names after it, as How says. False with errno set (EACCES: the path
    // leads out of the tree).
    bool Walk(const std::string& virtualPath, const NameWalk& how, TreePlace& place) const;

    // The names at the start of a virtual path that decide where its walk
    // begins (the most names a virtual folder's name has): paths that share
    // them begin alike.
    std::size_t NamesThatDecide() const { return deepestName_; }

    // The real folder or file a virtual folder stands for; empty for one
    // that names nothing here (a drive letter).
    static std::string TargetOf(const TAliasObject& alias);

private:
    TreeAccess tree_;
    // The virtual folders by "/" + name + "/" (the first of the list where
    // names repeat), and the most names one of them has.
    std::unordered_map<std::string, int> byPrefix_;
    std::size_t deepestName_ = 0;
};

}  // namespace parvex
