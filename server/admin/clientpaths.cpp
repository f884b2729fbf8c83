#include "server/admin/clientpaths.h"

#include "datamodel/groups.h"
#include "datamodel/helpers.h"
#include "datamodel/users.h"
#include "datamodel/validation.h"

#include <exception>
#include <utility>

namespace parvex {

namespace {

// A path as the roots hold theirs: absolute, normalised, '/'-separated.
std::string NormalisedPath(std::string_view path) {
    try {
        return GetFullPath(LocalPath(path));
    } catch (const std::exception&) {
        return {};  // a drive letter names nothing here
    }
}

// The account that governed the sessions of User, with what its groups lend
// it; false when the user file holds none (or cannot be read).
bool LoggedAccount(const std::string& user, const ClientPathSettings& settings, const TUserGroups& groups,
                   TUserProfile& account) {
    // "anonymous" in any letter case is the stored account of that name when
    // there is one, else the profile's anonymous login, as at login.
    const bool anonymous = SameText(user, "anonymous");
    try {
        const std::string stored = anonymous ? FindUserRecordAnyCase(user) : FindUserRecord(user);
        if (!stored.empty()) {
            account.ParseRecord(stored);
        } else if (anonymous) {
            account.UserName = user;
            account.HomeDir = settings.AnonymousDirectory;
            account.Groups = settings.AnonymousGroup;
        } else {
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    MergeGroupRights(account, groups);
    return true;
}

}  // namespace

std::vector<ClientRoot> ClientRoots(const TUserProfile& account, const std::string& home) {
    std::vector<ClientRoot> roots;
    if (const std::string real = NormalisedPath(home); !home.empty() && !real.empty()) roots.push_back({real, "/"});
    for (const TAliasObject& alias : account.Aliases) {
        const std::string real = NormalisedPath(alias.LinkedTo);
        if (alias.LinkedTo.empty() || real.empty() || alias.AliasName.empty()) continue;
        roots.push_back({real, "/" + alias.AliasName});
    }
    return roots;
}

std::string ClientPathOf(const std::vector<ClientRoot>& roots, std::string_view realPath) {
    const std::string path = NormalisedPath(realPath);
    const ClientRoot* closest = nullptr;
    for (const ClientRoot& root : roots)
        if (PathInsideFolder(path, root.Real) && (!closest || root.Real.size() > closest->Real.size()))
            closest = &root;
    if (!closest) return std::string(realPath);
    if (path == closest->Real) return closest->Client;
    const std::string rest = path.substr(closest->Real == "/" ? 1 : closest->Real.size() + 1);
    return closest->Client == "/" ? "/" + rest : closest->Client + "/" + rest;
}

ClientPathView::ClientPathView(ClientPathSettings settings, std::shared_ptr<const TUserGroups> groups)
    : settings_(std::move(settings)), groups_(std::move(groups)) {}

std::string ClientPathView::Shown(const std::string& user, const std::string& realPath) {
    return ClientPathOf(RootsOf(user), realPath);
}

const std::vector<ClientRoot>& ClientPathView::RootsOf(const std::string& user) {
    const auto known = roots_.find(user);
    if (known != roots_.end()) return known->second;
    std::vector<ClientRoot>& roots = roots_[user];
    TUserProfile account;
    if (groups_ && LoggedAccount(user, settings_, *groups_, account)) {
        // A session of an account without a home folder never logs in.
        const std::string home = Trim(account.HomeDir).empty()
                                     ? std::string()
                                     : ExpandedHomeFolder(account.HomeDir, settings_.DefaultDirectory, account.UserName);
        roots = ClientRoots(account, home);
    }
    return roots;
}

}  // namespace parvex
