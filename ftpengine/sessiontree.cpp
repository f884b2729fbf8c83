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
    for (PathParts parts(path); parts.Next(name);)
        names.push_back(name);
    return names;
}

}  // namespace

std::string SessionTree::TargetOf(const TAliasObject& alias) {
    std::string local;
    try {
        local = LocalPath(alias.LinkedTo);
    } catch (const Exception&) {
        return {};
    }
    const std::string full = GetFullPath(local);
    return !full.empty() && full[0] == '/' ? full : std::string();
}

SessionTree::SessionTree(const std::string& home, const std::vector<TAliasObject>& aliases) {
    std::vector<TreeRoot> roots{{home, kHome}};
    for (std::size_t i = 0; i < aliases.size(); ++i) {
        const int tag = static_cast<int>(i);
        if (std::string target = TargetOf(aliases[i]); !target.empty())
            roots.push_back({std::move(target), tag});
        entries_.push_back({"/" + aliases[i].AliasName + "/", tag});
    }
    tree_ = TreeAccess::Shared(roots);
    // The longest name that begins a path decides; of equally long ones, the
    // first in the list.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.prefix.size() > b.prefix.size(); });
}

bool SessionTree::Walk(const std::string& virtualPath, const NameWalk& how, TreePlace& place) const {
    for (const Entry& entry : entries_)
        if (virtualPath.starts_with(entry.prefix))
            return tree_.ReachBelow(entry.tag, NamesOf(std::string_view(virtualPath).substr(entry.prefix.size())), how,
                                    place);
    return tree_.ReachBelow(kHome, NamesOf(virtualPath), how, place);
}

}  // namespace parvex
