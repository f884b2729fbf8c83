/*
 * Builds a client's view once at login: the home folder under tag kHome plus each alias target
 * under its list index, opened together through TreeAccess::Shared, and a map from "/name/"
 * prefixes to those indices. Walk chooses the root by the longest leading prefix in that map, else
 * home, and walks the remaining names below it. An alias whose target cannot be resolved still has
 * its prefix mapped, so paths under it are never walked from home.
 */
#include "ftpengine/sessiontree.h"

#include "datamodel/helpers.h"
#include "ftpengine/pathprobe.h"

#include <algorithm>
#include <cerrno>

namespace parvex {

namespace {

std::vector<std::string> NamesOf(std::string_view path) {
    std::vector<std::string> names;
    std::string name;
    // PathParts drops empty names and ".", so "/a//./b/" gives "a" and "b".
    for (PathParts parts(path); parts.Next(name);)
        names.push_back(name);
    return names;
}

}  // namespace

std::string SessionTree::TargetOf(const TAliasObject& alias) {
    std::string local;
    try {
        // A target LocalPath cannot convert throws, which gives an empty target.
        local = LocalPath(alias.LinkedTo);
    } catch (const Exception&) {
        return {};
    }
    const std::string full = GetFullPath(local);
    // Only an absolute result counts; anything else gives empty.
    return !full.empty() && full[0] == '/' ? full : std::string();
}

SessionTree::SessionTree(const std::string& home, const std::vector<TAliasObject>& aliases) {
    std::vector<TreeRoot> roots{{home, kHome}};
    for (std::size_t i = 0; i < aliases.size(); ++i) {
        const int tag = static_cast<int>(i);
        // With no usable target no root is added, yet the prefix below is still mapped.
        if (std::string target = TargetOf(aliases[i]); !target.empty())
            roots.push_back({std::move(target), tag});
        const std::string prefix = "/" + aliases[i].AliasName + "/";
        // emplace keeps an existing key, so the first alias with a repeated name wins.
        byPrefix_.emplace(prefix, tag);  // of names that repeat, the first
        // Slashes less one: "/a/b/" has three slashes, so two names.
        deepestName_ = std::max<std::size_t>(deepestName_, std::count(prefix.begin(), prefix.end(), '/') - 1);
    }
    tree_ = TreeAccess::Shared(roots);
}

bool SessionTree::HasHome() const {
    struct stat st {};
    return tree_.StatRoot(kHome, st) && S_ISDIR(st.st_mode);
}

bool SessionTree::Walk(const std::string& virtualPath, const NameWalk& how, TreePlace& place) const {
    // The longest virtual folder name that begins the path decides: its
    // prefixes are tried from the one of as many names as the deepest
    // virtual folder has, down to the first name alone.
    std::vector<std::size_t> ends;
    // Collects where each leading prefix ends, skipping the first '/', up to deepestName_
    // prefixes: "/a/b/c/" with a depth of 2 gives 3 and 5 ("/a/" and "/a/b/").
    for (std::size_t at = virtualPath.find('/', 1); at != std::string::npos && ends.size() < deepestName_;
         at = virtualPath.find('/', at + 1))
        ends.push_back(at + 1);
    // Backwards, so the longest prefix is tried first.
    for (auto end = ends.rbegin(); end != ends.rend(); ++end)
        if (const auto found = byPrefix_.find(virtualPath.substr(0, *end)); found != byPrefix_.end())
            return tree_.ReachBelow(found->second, NamesOf(std::string_view(virtualPath).substr(*end)), how, place);
    // No alias prefix matched: every name of the path is walked below home.
    return tree_.ReachBelow(kHome, NamesOf(virtualPath), how, place);
}

}  // namespace parvex
