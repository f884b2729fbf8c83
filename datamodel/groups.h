// User groups, the group file Data/UserGrps.dat, and the login decision.
//
// A group either only names a set of accounts or, when it is group-controlled
// (AuthType other than 0), lends its rights, limits, texts and virtual folders
// to its members at login. The group file holds one plain 13-field record a
// line; the built-in group "_Anonymous" is there even when the file lacks it.
#pragma once

#include "datamodel/recordfile.h"
#include "datamodel/users.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

class TNTLogon;
}  // namespace parvex

class QObject;

namespace parvex {

inline constexpr const char* kAnonymousGroupLine = "_Anonymous|1|1|||0000010000|0|0|1|0|0||10";

struct TGroupItem : TPermissions, TAliasList {
    std::string Name;
    bool SystemGroup = false;  // built in: never removed or renamed by the editor
    int32_t AuthType = 0;      // 0: names accounts only; otherwise group-controlled
    std::string Greeting;      // lines separated by '|'
    std::string Goodbye;
    bool Hidden = false;
    bool System = false;
    bool MultipleLogins = false;
    int32_t MaxClientConnections = 0;  // 0: no limit
    int32_t Quota = 0;                 // MB; 0: no limit
    int32_t SpeedLimit = 0;            // bytes per second; 0: no limit

    bool IsGroupControlled() const { return AuthType != 0; }
};

class TUserGroups {
public:
    // The list of DataFolder() + "UserGrps.dat", loaded. Throws
    // Exception when the file cannot be read.
    TUserGroups();
    TUserGroups(const TUserGroups&) = delete;
    TUserGroups& operator=(const TUserGroups&) = delete;

    const std::string& FileName() const { return fileName_; }

    // Adds the groups of the file to the list. Reading never writes the
    // file: when no group has exactly the name "_Anonymous", the built-in
    // group is added to the list only; a missing file is created holding it.
    // A line that cannot be read (no name, no fields) is left out and named
    // in the main log.
    void Load();
    // Reads the file again into a new list. A file that reads incomplete
    // next to the one this list was read from (IncompleteReason) is not
    // taken: the problem goes to the main log and nothing is returned, so
    // that this list stays in force until the file changes again.
    std::unique_ptr<TUserGroups> ReadAgain() const;
    // Why the group file's text reads as incomplete, "" when it does not: it
    // holds no group (another program has emptied it to write it anew), its
    // last line ends cut off, or, when the file read before held the
    // built-in group, that group is gone.
    static std::string IncompleteReason(std::string_view content, bool builtInWasThere);

    // Writes the groups added, changed or removed since the load (or the
    // last save) into the file as it is now, under its lock; every other
    // line stays. Throws Exception, writing nothing, for a value a record
    // cannot hold, for a name another group of the file has (ignoring case),
    // and while the file holds nothing (another program is writing it).
    void Save();

    TGroupItem& AddGroup(std::string_view name);
    static void ParseGroup(std::string_view line, TGroupItem& group);
    static std::string BuildGroup(const TGroupItem& group);

    int Count() const { return int(groups_.size()); }
    TGroupItem& Items(int index) { return *groups_.at(size_t(index)); }
    const TGroupItem& Items(int index) const { return *groups_.at(size_t(index)); }
    // The first group named so ignoring case, or none.
    TGroupItem* FindGroup(std::string_view name);
    const TGroupItem* FindGroup(std::string_view name) const;
    void DeleteGroup(int index);
    void Clear();

private:
    struct Unloaded {};
    explicit TUserGroups(Unloaded);
    void LoadText(const std::optional<std::string>& content);

    std::string fileName_;
    std::vector<std::unique_ptr<TGroupItem>> groups_;
    RecordOrigins origins_;
    bool builtInInFile_ = false;
};

// Folds the settings of the account's group-controlled groups into it: the
// rights, Hidden, System and MultipleLogins of any such group are added;
// Quota and MaxClientConnections take the more generous value (0, no limit,
// beats any number); a group's SpeedLimit caps the account's: a group
// without one (0) leaves the account's own, a group's limit holds for an
// account without one, and of two limits the smaller holds; the first such
// group with a welcome or goodbye text lends it in place of the account's own; the groups' virtual folders are added
// after the account's own, skipping targets the account already has.
void MergeGroupRights(TUserProfile& account, const TUserGroups& groups);

// The names of an account's groups text (a ';' list) that name
// group-controlled groups of Groups, in order: the groups whose settings
// MergeGroupRights adds. A name no group has gives nothing.
std::vector<std::string> GroupControlledGroups(std::string_view groupsText, const TUserGroups& groups);
// The names of an account's groups text that no group of Groups has, in
// order. "_manual", which an empty groups field reads as, stands for no group
// and is not missing (unless Groups has a group of that name).
std::vector<std::string> MissingGroupNames(std::string_view groupsText, const TUserGroups& groups);
// True when the groups text names no group at all: it is empty or holds
// only "_manual".
bool NamesNoGroup(std::string_view groupsText, const TUserGroups& groups);

// The login decision for profile N: the account that governs the session, or
// none when the login is refused. Accounts of the user file need their
// password (and a profile list that holds N, when it is not empty);
// "anonymous" in any letter case is governed by the stored account of that
// name (in any letter case) when there is one, else accepted when the
// profile allows anonymous logins; any other name may be an operating-system
// account, checked with Logon, when the installation runs as a service and
// the profile allows such logons. Blocked accounts and connection limits are
// left to the caller. Reading errors of the user file throw Exception.
std::unique_ptr<TUserProfile> AuthenticateUser(const TUserGroups& groups, std::string_view userName,
                                               std::string_view password, int profile, TNTLogon& logon);
// The same with the PAM logon.
std::unique_ptr<TUserProfile> AuthenticateUser(const TUserGroups& groups, std::string_view userName,
                                               std::string_view password, int profile);

// The login decision off the main thread, for the server's event loop: a
// logon may wait for PAM (and its delay after a failure). Done runs on the
// main thread, where Context must live, with the account (none when refused) and an error text
// ("" unless the decision failed, for example on an unreadable user file);
// it does not run when Context is gone by then. The group list is shared so
// that a reload of the caller's list cannot pull it away from the worker.
using LoginDone = std::function<void(std::unique_ptr<TUserProfile> account, const std::string& error)>;
using LogonFactory = std::function<std::unique_ptr<TNTLogon>()>;
void AuthenticateUserAsync(std::shared_ptr<const TUserGroups> groups, std::string userName, std::string password,
                           int profile, QObject* context, LoginDone done, LogonFactory makeLogon = {});

}  // namespace parvex
