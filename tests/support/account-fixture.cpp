// Writes accounts and groups into the installation named by the profiles
// file of $PARVEX_ETC, through the data-model API, for end-to-end tests.
//
//   account-fixture user NAME PASSWORD HOME PERMISSIONS GROUPS BLOCKED [ALIASES [KEY=VALUE...]]
//   account-fixture group NAME PERMISSIONS [ALIASES]
//   account-fixture event PROFILE TYPE ACTION ITEM EXECFILE [KEY=VALUE...]
//   account-fixture show NAME
//   account-fixture adminpassword PROFILE PASSWORD
//   account-fixture adminpassword PROFILE
//   account-fixture encrypt TEXT
//
// PERMISSIONS is the ten-character permission string, GROUPS a ';' list,
// BLOCKED "1" or "0", ALIASES the stored virtual-folder field
// (LinkedTo*AliasName*IsFile*rights, joined by '?'). A group is written as
// group-controlled, so that it lends its rights and virtual folders. The
// KEY=VALUE settings of an account: quota (MB), speed (bytes per second),
// multi (1/0: multiple logins), max (simultaneous logins), fullname,
// greeting and goodbye (lines joined by '|'), servers (profile list), date1
// and date2 (stored date texts), field6. An event is added
// active to the profile's list with its type and action numbers, its item
// (file, folder or login names) and the command line of "run a program"; its
// KEY=VALUE settings: dest (the folder of "move" and "copy"), host and port
// (the FTP server of "transfer").
// "show" prints the stored account as KEY=VALUE lines (password, permissions,
// groups, aliases, home, quota and the settings above) for tests that check what a server wrote.
// "group" stores the group in place of one of that name. "adminpassword"
// stores a profile's remote-administration password as the options editor
// does (that key alone); without PASSWORD it prints the stored one; "encrypt" prints the stored (hex) form of a text
// enciphered with the installation's DataKey, as the configuration utility
// sends its administrator login.
#include "datamodel/cipher.h"
#include "datamodel/events.h"
#include "datamodel/groups.h"
#include "datamodel/helpers.h"
#include "datamodel/options.h"
#include "datamodel/record.h"
#include "datamodel/users.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace parvex;

namespace {

int Usage() {
    std::cerr << "usage: account-fixture user NAME PASSWORD HOME PERMISSIONS GROUPS BLOCKED [ALIASES [KEY=VALUE...]]\n"
                 "       account-fixture group NAME PERMISSIONS [ALIASES]\n"
                 "       account-fixture event PROFILE TYPE ACTION ITEM EXECFILE [KEY=VALUE...]\n"
                 "       account-fixture show NAME\n"
                 "       account-fixture adminpassword PROFILE [PASSWORD]\n"
                 "       account-fixture encrypt TEXT\n";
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
            for (size_t i = 8; i < args.size(); ++i) {
                const std::string& setting = args[i];
                const size_t eq = setting.find('=');
                const std::string key = setting.substr(0, eq);
                const std::string value = eq == std::string::npos ? std::string() : setting.substr(eq + 1);
                if (key == "quota") account.Quota = int32_t(TextToInt(value, 0));
                else if (key == "speed") account.SpeedLimit = int32_t(TextToInt(value, 0));
                else if (key == "multi") account.MultipleLogins = TextToBool(value);
                else if (key == "max") account.MaxClientConnections = int32_t(TextToInt(value, 0));
                else if (key == "fullname") account.FullName = value;
                else if (key == "greeting") account.Greeting = value;
                else if (key == "goodbye") account.Goodbye = value;
                else if (key == "servers") account.ServerList = value;
                else if (key == "date1") account.Date1 = FieldToDateTime(value);
                else if (key == "date2") account.Date2 = FieldToDateTime(value);
                else if (key == "field6") account.Field6 = value;
                else return Usage();
            }
            AppendUserRecord(account);
            return 0;
        }
        if (args.size() >= 6 && args[0] == "event") {
            TEvents events(int(TextToInt(args[1], 1)));
            TEventItem& item = events.Add();
            item.Number = events.Count();
            item.Name = "event " + std::to_string(item.Number);
            item.EventType = int(TextToInt(args[2], 0));
            item.Action = int(TextToInt(args[3], 0));
            item.Item = args[4];
            item.ExecFile = args[5];
            for (size_t i = 6; i < args.size(); ++i) {
                const std::string& setting = args[i];
                const size_t eq = setting.find('=');
                const std::string key = setting.substr(0, eq);
                const std::string value = eq == std::string::npos ? std::string() : setting.substr(eq + 1);
                if (key == "dest") item.DestDir = value;
                else if (key == "host") item.Host = value;
                else if (key == "port") item.Port = value;
                else return Usage();
            }
            events.SaveEvents();
            return 0;
        }
        if (args.size() == 2 && args[0] == "show") {
            const std::string line = FindUserRecord(args[1]);
            if (line.empty()) {
                std::cerr << "account-fixture: no account \"" << args[1] << "\"\n";
                return 1;
            }
            TUserProfile account;
            account.ParseRecord(line);
            std::cout << "password=" << account.GetPassword() << "\npermissions=" << account.PermissionString()
                      << "\ngroups=" << account.Groups << "\naliases=" << account.AliasesString()
                      << "\nhome=" << account.HomeDir << "\nquota=" << account.Quota
                      << "\nfullname=" << account.FullName << "\nservers=" << account.ServerList
                      << "\nspeed=" << account.SpeedLimit << "\nmulti=" << BoolToText(account.MultipleLogins)
                      << "\nmax=" << account.MaxClientConnections << "\ndate1=" << DateTimeToField(account.Date1)
                      << "\ndate2=" << DateTimeToField(account.Date2) << "\nfield6=" << account.Field6
                      << "\ngreeting=" << account.Greeting << "\nblocked=" << BoolToText(account.Blocked) << "\n";
            return 0;
        }
        if (args.size() == 3 && args[0] == "adminpassword") {
            const int profile = int(TextToInt(args[1], 1));
            TFtpOptionsObject before;
            before.LoadFromProfile(profile);
            TFtpOptionsObject after = before;
            after.SetAdminPassword(args[2]);
            TFtpOptionsObject::SaveChangesToProfile(before, after, profile);
            return 0;
        }
        if (args.size() == 2 && args[0] == "adminpassword") {
            TFtpOptionsObject options;
            options.LoadFromProfile(int(TextToInt(args[1], 1)));
            std::cout << options.GetAdminPassword() << "\n";
            return 0;
        }
        if (args.size() == 2 && args[0] == "encrypt") {
            std::cout << EncryptToHex(args[1], DataKey()) << "\n";
            return 0;
        }
        if (args.size() >= 3 && args[0] == "group") {
            TUserGroups groups;
            TGroupItem* stored = groups.FindGroup(args[1]);
            TGroupItem& group = stored ? *stored : groups.AddGroup(args[1]);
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
