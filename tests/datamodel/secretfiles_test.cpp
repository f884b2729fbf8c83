// The files that hold passwords: the server account's alone when rewritten
// and when found readable by others at a start.
#include "datamodel/secretfiles.h"

#include "datamodel/cipher.h"
#include "datamodel/ini.h"
#include "installation.h"

#include <sys/stat.h>

namespace parvex {
namespace {

// Returns the permission bits, including the set-id and sticky bits, without following a link. It
// gives 0 when the path cannot be examined.
unsigned ModeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(HoldsSecrets, TheFilesWithPasswordsByTheirNames) {
    for (const char* path : {"/etc/parvex/ParvexProfiles.dat", "ParvexKeys.ini", "/opt/parvex/Data/Users.dat",
                             "/opt/parvex/Data/Events_lst_1.dat", "Events_lst_12.dat"})
        EXPECT_TRUE(HoldsSecrets(path)) << path;
    for (const char* path : {"/opt/parvex/Data/UserGrps.dat", "/opt/parvex/Data/Events_1.dat", "Events_lst_.dat",
                             "/x/users.dat", "/x/Users.dat.bak", "/x/KickCtrl.ini", "DvFtpSrv.ini"})
        EXPECT_FALSE(HoldsSecrets(path)) << path;
}

// Installation provides the paths used here: ProfilesFile, KeySettingsFile, and Path under its
// scratch root.
class SecretFiles : public test::Installation {};

TEST_F(SecretFiles, ARewriteMakesAFileWithPasswordsTheOwnersAloneAndLeavesOthersAsTheyWere) {
    const std::string users = Path("inst/Data/Users.dat");
    const std::string events = Path("inst/Data/Events_lst_2.dat");
    const std::string groups = Path("inst/Data/UserGrps.dat");
    for (const std::string& path : {ProfilesFile(), users, events, groups}) {
        WriteText(path, "x\r\n");
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    }
    // Writing a key through IniFile rewrites the whole profile list, and that rewrite must leave
    // the file at 0600.
    IniFile(ProfilesFile()).WriteString("General", "NumServers", "2");
    for (const std::string& path : {users, events, groups}) WriteDataFile(path, "y\r\n");
    EXPECT_EQ(ModeOf(ProfilesFile()), 0600u);
    EXPECT_EQ(ModeOf(users), 0600u);
    EXPECT_EQ(ModeOf(events), 0600u);
    // UserGrps.dat holds no passwords, so its rewrite keeps the 0644 it had.
    EXPECT_EQ(ModeOf(groups), 0644u);
    // A new one is the owner's alone too.
    const std::string added = Path("inst/Data/Events_lst_3.dat");
    WriteDataFile(added, "z\r\n");
    EXPECT_EQ(ModeOf(added), 0600u);
}

TEST_F(SecretFiles, AtTheStartEveryOneReadableByOthersIsMadeTheOwnersAlone) {
    const std::string users = Path("inst/Data/Users.dat");
    const std::string events = Path("inst/Data/Events_lst_1.dat");
    const std::string groups = Path("inst/Data/UserGrps.dat");
    const std::string target = Path("elsewhere.dat");
    for (const std::string& path : {KeySettingsFile(), users, events, groups, target}) WriteText(path, "x\r\n");
    ASSERT_EQ(::chmod(ProfilesFile().c_str(), 0644), 0);
    ASSERT_EQ(::chmod(KeySettingsFile().c_str(), 0604), 0);
    ASSERT_EQ(::chmod(users.c_str(), 0600), 0);  // as it should be: not reported
    ASSERT_EQ(::chmod(events.c_str(), 0660), 0);
    ASSERT_EQ(::chmod(groups.c_str(), 0644), 0);  // no passwords in it
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    // An event list that is a link: not followed, nothing changed through it.
    const std::string link = Path("inst/Data/Events_lst_2.dat");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    // Returns one change for each file it narrowed, with the old mode and an empty Error on
    // success. The order is the profile list, then the key settings, then the data files.
    const std::vector<SecretFileChange> changes = RestrictSecretFiles();
    std::vector<std::pair<std::string, unsigned>> found;
    for (const SecretFileChange& change : changes) {
        EXPECT_EQ(change.Error, "") << change.Path;
        found.emplace_back(change.Path, change.OldMode);
    }
    EXPECT_EQ(found, (std::vector<std::pair<std::string, unsigned>>{
                         {ProfilesFile(), 0644u}, {KeySettingsFile(), 0604u}, {events, 0660u}}));
    for (const std::string& path : {ProfilesFile(), KeySettingsFile(), users, events}) EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(groups), 0644u);
    // The link target keeps 0644: the link was neither followed nor reported.
    EXPECT_EQ(ModeOf(target), 0644u);
    // A second call finds nothing left to change.
    EXPECT_TRUE(RestrictSecretFiles().empty());
}

}  // namespace
}  // namespace parvex
