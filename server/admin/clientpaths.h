// Logged file paths as the sessions saw them.
//
// The transfer log keeps the real path of each file on the server's disk. A
// report for the administrator shows it the way the account's sessions see
// it, as far as the account still tells: a file in the home folder as "/"
// and its path below the home, one in a virtual folder as "/", the folder's
// name and the rest. The path of an account that no longer exists, or one
// that lies in none of its folders, is shown as logged.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

class TUserGroups;
struct TUserProfile;

// One folder (or file) of an account: its real path and the path a session
// names it by.
struct ClientRoot {
    std::string Real;    // absolute and normalised
    std::string Client;  // "/" for the home, "/<alias name>" for a virtual folder
};

// The home folder and the virtual folders of an account (with those its
// groups lend it), Home being the account's real home folder ("" for none).
std::vector<ClientRoot> ClientRoots(const TUserProfile& account, const std::string& home);

// The path a session names RealPath by: through the root that holds it
// most closely; RealPath itself when no root holds it.
std::string ClientPathOf(const std::vector<ClientRoot>& roots, std::string_view realPath);

// What the view needs of the profile.
struct ClientPathSettings {
    std::string DefaultDirectory;    // the base folder of the users' homes
    std::string AnonymousDirectory;  // the home of anonymous logins without an account
    std::string AnonymousGroup;      // and their group
};

// The paths of one report: each account is read from the user file once,
// when its first transfer is shown. Runs on any one thread at a time.
class ClientPathView {
public:
    ClientPathView(ClientPathSettings settings, std::shared_ptr<const TUserGroups> groups);

    // The path a report shows for a transfer of the session named User.
    std::string Shown(const std::string& user, const std::string& realPath);

private:
    const std::vector<ClientRoot>& RootsOf(const std::string& user);

    ClientPathSettings settings_;
    std::shared_ptr<const TUserGroups> groups_;
    std::map<std::string, std::vector<ClientRoot>> roots_;
};

}  // namespace parvex
