// Writes accounts and groups into the installation named by the profiles
// file of $PARVEX_ETC, through the data-model API, for end-to-end tests.
//
//   account-fixture user NAME PASSWORD HOME PERMISSIONS GROUPS BLOCKED [ALIASES]
//   account-fixture group NAME PERMISSIONS [ALIASES]
//
// PERMISSIONS is the ten-character permission string, GROUPS a ';' list,
// BLOCKED "1" or "0", ALIASES the stored virtual-folder field
// (LinkedTo*AliasName*IsFile*rights, joined by '?'). A group is written as
// group-controlled, so that it lends its rights and virtual folders.
#include "datamodel/groups.h"
#include "datamodel/helpers.h"
#include "datamodel/options.h"
#include "datamodel/users.h"

#include <iostream>
#include <string>
#include <vector>

using namespace parvex;

namespace {

int Usage() {
    std::cerr << "usage: account-fixture user NAME PASSWORD HOME PERMISSIONS GROUPS BLOCKED [ALIASES]\n"
                 "       account-fixture group NAME PERMISSIONS [ALIASES]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        LoadStartupValues();
        if (args.size() >= 7 && args[0] == "user") {
            TUserProfile account;
            account.UserName = args[1];
            account.SetPassword(args[2]);
            account.HomeDir = args[3];
            account.SetPermissionString(args[4]);
            account.Groups = args[5];
            account.Blocked = TextToBool(args[6]);
            if (args.size() > 7)
                account.ParseAliases(args[7]);
            AppendUserRecord(account);
            return 0;
        }
        if (args.size() >= 3 && args[0] == "group") {
            TUserGroups groups;
            TGroupItem& group = groups.AddGroup(args[1]);
            group.AuthType = 1;
            group.SetPermissionString(args[2]);
            if (args.size() > 3)
                group.ParseAliases(args[3]);
            groups.Save();
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << "account-fixture: " << e.what() << "\n";
        return 1;
    }
    return Usage();
}
