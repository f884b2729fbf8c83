// Adding, editing and removing profiles: the profiles file, the event and
// plug-in files that follow the numbers, and the accounts' profile lists.
#include "config/profilemanager.h"
#include "datamodel/cipher.h"
#include "datamodel/helpers.h"
#include "datamodel/users.h"
#include "support/utilityinstallation.h"

#include <filesystem>

namespace parvex {
namespace {

using test::UtilityInstallation;

// Fixture with three profiles, each with its event and plug-in files, and five accounts whose
// server lists name those profiles.
class ProfileManagerTest : public UtilityInstallation {
protected:
    void SetUp() override {
        UtilityInstallation::SetUp();
        // Profiles 1 and 3 have enciphered passwords with Global markers _1 and _3. Profile 2
        // stores a plain password with no marker. Profile 3 carries an extra key.
        WriteProfiles("[General]\r\nNumServers=3\r\n[Global]\r\n4.8.0.0_1=1\r\n4.8.0.0_3=1\r\n"
                      "[FTP_1]\r\nServername=One\r\nAddr=127.0.0.1\r\nPort=2121\r\nAdminPort=9999\r\nAdminPassword=" +
                      EncryptToHex("one", AdminKey()) +
                      "\r\nMsgAuth=Custom welcome\r\nIdleTimeout=77\r\n"
                      "[FTP_2]\r\nServername=Two\r\nPort=2122\r\nAdminPassword=two\r\n"
                      "[FTP_3]\r\nServername=Three\r\nPort=2123\r\nAdminPassword=" +
                      EncryptToHex("three", AdminKey()) + "\r\nSomethingElse=kept\r\n");
        // Each file's content holds its profile number, so a test can see which file moved to
        // which name.
        for (int k = 1; k <= 3; ++k) {
            const std::string n = std::to_string(k);
            WriteText(DataPath("Events_" + n + ".dat"), "props " + n);
            WriteText(DataPath("Events_lst_" + n + ".dat"), "events " + n);
            WriteText(DataPath("Plugins_lst_" + n + ".dat"), "plugins " + n);
        }
        // Only profile 2 has a plug-in properties file.
        WriteText(DataPath("Plugins_2.dat"), "plugin props 2");  // profile 3 has none
        // Server lists are comma-separated profile numbers, and dave's list is empty.
        for (const auto& [name, list] : std::vector<std::pair<std::string, std::string>>{
                 {"alice", "1,2,3"}, {"bob", "2"}, {"carol", "3"}, {"dave", ""}, {"erin", "1,3"}}) {
            TUserProfile account;
            account.UserName = name;
            account.SetPassword("pw");
            account.ServerList = list;
            AppendUserRecord(account);
        }
    }

    // Parses each user record back into its account and maps the user name to its server list.
    std::map<std::string, std::string> ServerLists() const {
        std::map<std::string, std::string> lists;
        for (const std::string& line : ReadUserLines()) {
            TUserProfile account;
            account.ParseRecord(line);
            lists[account.UserName] = account.ServerList;
        }
        return lists;
    }

    // Every file of the Data folder but the user file, with its content.
    std::map<std::string, std::string> DataFiles() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(root / "inst" / "Data")) {
            const std::string name = entry.path().filename().string();
            // Names starting with "Users" are skipped, so only profile files are compared. Folders
            // show as "<folder>" so that stray folders still count.
            if (name.rfind("Users", 0) == 0) continue;
            files[name] = entry.is_regular_file() ? ReadText(entry.path().string()) : "<folder>";
        }
        return files;
    }

    TFtpOptionsObject Options(int profile) const {
        TFtpOptionsObject options;
        options.LoadFromProfile(profile);
        return options;
    }
};

// Profile 2's files are deleted and profile 3's renamed to 2. In the lists, 2 is dropped and 3
// becomes 2: "1,2,3" gives "1,2" and "1,3" gives "1,2". Bob, who had only 2, gets kNoProfile
// rather than an empty list.
TEST_F(ProfileManagerTest, RemovingAProfileMovesEveryLaterOneDown) {
    ProfileManager::RemoveProfile(2);

    EXPECT_EQ(Ini("General", "NumServers"), "2");
    EXPECT_EQ(Ini("FTP_1", "Servername"), "One");
    EXPECT_EQ(Ini("FTP_2", "Servername"), "Three");
    EXPECT_EQ(Ini("FTP_2", "Port"), "2123");
    EXPECT_EQ(Ini("FTP_2", "SomethingElse"), "kept");  // the section moves whole
    EXPECT_FALSE(IniFile(ProfilesFile()).SectionExists("FTP_3"));
    EXPECT_EQ(Options(2).GetAdminPassword(), "three");  // its password marker moved with it
    // The _3 marker is gone, and profile 2 still reads the enciphered "three".
    EXPECT_EQ(Ini("Global", "4.8.0.0_3"), "<missing>");

    EXPECT_EQ(DataFiles(), (std::map<std::string, std::string>{{"Events_1.dat", "props 1"},
                                                               {"Events_lst_1.dat", "events 1"},
                                                               {"Plugins_lst_1.dat", "plugins 1"},
                                                               {"Events_2.dat", "props 3"},
                                                               {"Events_lst_2.dat", "events 3"},
                                                               {"Plugins_lst_2.dat", "plugins 3"}}));
    EXPECT_EQ(ServerLists(), (std::map<std::string, std::string>{
                                 {"alice", "1,2"}, {"bob", kNoProfile}, {"carol", "2"}, {"dave", ""}, {"erin", "1,2"}}));
}

// The plain profile 2 moves to 1, and the old _1 marker is dropped so it does not mark the plain
// password.
TEST_F(ProfileManagerTest, AProfileWithAPlainPasswordMovesWithoutItsMarker) {
    ProfileManager::RemoveProfile(1);
    EXPECT_EQ(Ini("FTP_1", "Servername"), "Two");
    EXPECT_EQ(Ini("Global", "4.8.0.0_1"), "<missing>");
    EXPECT_EQ(Options(1).GetAdminPassword(), "two");  // still read as plain, then enciphered
    EXPECT_EQ(Options(2).GetAdminPassword(), "three");
    // Plugins_2 becomes Plugins_1, and no Plugins_2 remains because profile 3 had none to move
    // down.
    EXPECT_EQ(ReadText(DataPath("Plugins_1.dat")), "plugin props 2");
    EXPECT_FALSE(Exists(DataPath("Plugins_2.dat")));
}

// Removing the last profile renames no files. Carol, whose only profile was 3, is left with
// kNoProfile.
TEST_F(ProfileManagerTest, RemovingTheLastProfileMovesNothing) {
    const std::string first = ReadText(DataPath("Events_lst_1.dat"));
    ProfileManager::RemoveProfile(3);
    EXPECT_EQ(Ini("General", "NumServers"), "2");
    EXPECT_FALSE(IniFile(ProfilesFile()).SectionExists("FTP_3"));
    EXPECT_EQ(Ini("FTP_2", "Servername"), "Two");
    EXPECT_FALSE(Exists(DataPath("Events_lst_3.dat")));
    EXPECT_EQ(ReadText(DataPath("Events_lst_2.dat")), "events 2");
    EXPECT_EQ(ReadText(DataPath("Events_lst_1.dat")), first);
    EXPECT_EQ(ServerLists().at("carol"), kNoProfile);

    // With one profile left, removing it is refused and the count stays 1. A number beyond the
    // count also throws.
    ProfileManager::RemoveProfile(2);
    try {
        ProfileManager::RemoveProfile(1);
        FAIL() << "the last profile was removed";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "The last server profile cannot be removed.");
    }
    EXPECT_EQ(Ini("General", "NumServers"), "1");
    EXPECT_THROW(ProfileManager::RemoveProfile(5), Exception);
}

// A non-empty folder takes the name Events_lst_2.dat.renumber, so that file cannot be prepared.
// The removal fails with the prefixed message and changes nothing.
TEST_F(ProfileManagerTest, AFileThatCannotBePreparedLeavesEverythingAsItWas) {
    std::filesystem::create_directories(DataPath("Events_lst_2.dat.renumber/in the way"));
    const std::string profiles = ReadText(ProfilesFile());
    const auto files = DataFiles();
    const auto lists = ServerLists();
    try {
        ProfileManager::RemoveProfile(2);
        FAIL() << "removed";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("The profile was not removed: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(ReadText(ProfilesFile()), profiles);
    EXPECT_EQ(DataFiles(), files);
    EXPECT_EQ(ServerLists(), lists);
}

TEST_F(ProfileManagerTest, AnAccountThatCannotBeRenumberedLeavesEverythingAsItWas) {
    TUserProfile broken;
    broken.UserName = "frank";
    broken.SetPassword("pw");
    // "x" is not a number, so this list cannot be renumbered.
    broken.ServerList = "1,x";
    AppendUserRecord(broken);
    const std::string profiles = ReadText(ProfilesFile());
    const auto files = DataFiles();
    const std::string users = ReadText(UsersFile());
    EXPECT_THROW(ProfileManager::RemoveProfile(1), Exception);
    EXPECT_EQ(ReadText(ProfilesFile()), profiles);
    EXPECT_EQ(DataFiles(), files);  // the prepared names are gone again
    EXPECT_EQ(ReadText(UsersFile()), users);
}

TEST_F(ProfileManagerTest, ANewProfileCopiesTheFirstButItsNameAddressesAndPorts) {
    // A stale FTP_4 section must not survive into the new profile.
    IniFile(ProfilesFile()).WriteString("FTP_4", "Stale", "left from before");
    EXPECT_EQ(ProfileManager::AddProfile({"Fourth", "10.0.0.4", "2124"}), 4);
    EXPECT_EQ(Ini("General", "NumServers"), "4");
    EXPECT_EQ(Ini("FTP_4", "Stale"), "<missing>");
    const TFtpOptionsObject added = Options(4), first = Options(1);
    EXPECT_EQ(added.ServerName, "Fourth");
    EXPECT_EQ(added.Addr, "10.0.0.4");
    EXPECT_EQ(added.AdminAddr, "10.0.0.4");
    EXPECT_EQ(added.Port, 2124);
    // The administration port is the new profile number plus 8879, not profile 1's 9999.
    EXPECT_EQ(added.AdminPort, 4 + 8879);
    EXPECT_EQ(added.GetAdminPassword(), "one");
    // Copying back the fields that differ must give profile 1 exactly, so every other key, the
    // password included, was copied.
    TFtpOptionsObject rest = added;
    rest.ServerName = first.ServerName;
    rest.Addr = first.Addr;
    rest.AdminAddr = first.AdminAddr;
    rest.Port = first.Port;
    rest.AdminPort = first.AdminPort;
    rest.ServerNo = first.ServerNo;
    EXPECT_TRUE(rest == first);

    EXPECT_EQ(ProfileManager::AddProfile({"Every address", "0.0.0.0", ""}), 5);
    EXPECT_EQ(Options(5).AdminAddr, "127.0.0.1");  // the machine's own address
    EXPECT_EQ(Options(5).Port, 21);
    EXPECT_EQ(Options(5).AdminPort, 5 + 8879);
}

TEST_F(ProfileManagerTest, EditingKeepsACustomAdministrationPort) {
    ProfileManager::EditProfile(1, {"Renamed", "0.0.0.0", "2200"});
    const TFtpOptionsObject edited = Options(1);
    EXPECT_EQ(edited.ServerName, "Renamed");
    EXPECT_EQ(edited.Addr, "0.0.0.0");
    EXPECT_EQ(edited.AdminAddr, "127.0.0.1");
    EXPECT_EQ(edited.Port, 2200);
    // Profile 1's 9999 differs from its fallback (1 plus 8879), so it counts as custom and is
    // kept, and so are the other keys.
    EXPECT_EQ(edited.AdminPort, 9999);
    EXPECT_EQ(edited.MsgAuth, "Custom welcome");
    EXPECT_EQ(Ini("General", "NumServers"), "3");

    ProfileManager::EditProfile(2, {"Two", "127.0.0.2", "2122"});
    // Profile 2 had no AdminPort, so it gets the fallback.
    EXPECT_EQ(Options(2).AdminAddr, "127.0.0.2");
    EXPECT_EQ(Options(2).AdminPort, 2 + 8879);
}

TEST_F(ProfileManagerTest, TheDialogsValuesAreChecked) {
    struct Case {
        ProfileProperties properties;
        bool good;
    };
    // Addresses need four parts. Ports must be 1 to 65535 or empty, and an empty port means 21.
    const Case cases[] = {
        {{"A", "0.0.0.0", "21"}, true},     {{"A", "10.0.0.1", ""}, true},  {{"A", "10.0.0", "21"}, false},
        {{"A", "10.0.0.1", "0"}, false},    {{"A", "10.0.0.1", "70000"}, false},
        {{"A", "somewhere", "21"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!ProfileManager::CheckProperties(c.properties).has_value(), c.good)
            << c.properties.address.toStdString() << ":" << c.properties.port.toStdString();
    // AddProfile runs the same check and throws before changing the count.
    EXPECT_THROW(ProfileManager::AddProfile({"A", "10.0.0", "21"}), Exception);
    EXPECT_EQ(Ini("General", "NumServers"), "3");
}

// One row per profile, in order, with 1-based profile numbers.
TEST_F(ProfileManagerTest, TheRowsListEveryProfile) {
    const auto rows = ProfileManager::Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].serverName, "One");
    EXPECT_EQ(rows[0].port, 2121);
    EXPECT_EQ(rows[2].profile, 3);
    EXPECT_EQ(rows[2].serverName, "Three");
}

}  // namespace
}  // namespace parvex
