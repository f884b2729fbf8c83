// Runs under pam_wrapper: PAM reads the service "parvex" from the test's own
// service folder, whose pam_matrix module checks the accounts of a small
// password file (PAM_MATRIX_PASSWD). No account of the machine is involved.
#include "datamodel/groups.h"
#include "datamodel/ini.h"
#include "datamodel/logon.h"
#include "installation.h"

#include <gtest/gtest.h>

#include <map>
#include <security/pam_appl.h>

using namespace parvex;

namespace {

// User ids of the pretended machine.
std::optional<uint32_t> TestUserId(const std::string& name) {
    // Gives the fixed user ids that the rule's userId lookup uses in these tests.
    static const std::map<std::string, uint32_t> ids = {
        {"alice", 1001}, {"bob", 1002}, {"daemon", 1}, {"ftpadmin", 1500}, {"root", 0}};
    const auto found = ids.find(name);
    // Names absent from the map give nullopt, and the tests expect such a name ("stranger") to
    // count as a system account.
    return found == ids.end() ? std::nullopt : std::optional<uint32_t>(found->second);
}

class PamLogons : public test::Installation {
protected:
    // Each test gets its own PAM password file and ftpusers list in the installation folder, plus
    // a rule that points at them.
    void SetUp() override {
        Installation::SetUp();
        // Without the preloaded pam_wrapper, PAM would use the machine's service configuration, so
        // the test stops here.
        ASSERT_STREQ(std::getenv("PAM_WRAPPER"), "1") << "run through ctest: pam_wrapper must be preloaded";
        // Each line holds a name, a password and the service the account may use; bob's belongs to
        // another service, so PAM refuses him.
        WriteText(Path("passdb"), "alice:wonderland:parvex\nbob:builder:other-service\ndaemon:daemon-pw:parvex\n"
                                  "ftpadmin:admin-pw:parvex\n");
        ::setenv("PAM_MATRIX_PASSWD", Path("passdb").c_str(), 1);
        // The list may hold comment lines, trailing comments and blanks around names.
        WriteText(Path("ftpusers"), "# system accounts\nroot\n  ftpadmin   # listed with blanks\n");
        rule.ftpUsersFile = Path("ftpusers");
        rule.userId = TestUserId;
    }

    SystemAccountRule rule;
};

}  // namespace

TEST_F(PamLogons, SystemAccountsAreRefused) {
    const struct {
        const char* name;
        bool system;
    } cases[] = {{"alice", false}, {"daemon", true}, {"root", true}, {"ftpadmin", true}, {"stranger", true}, {"", true}};
    for (const auto& c : cases) EXPECT_EQ(IsSystemAccount(c.name, rule), c.system) << c.name;

    SystemAccountRule unreadable = rule;
    // A list that cannot be read makes every account a system account.
    unreadable.ftpUsersFile = Path("");  // a folder: cannot be read as a list
    EXPECT_TRUE(IsSystemAccount("alice", unreadable));
    SystemAccountRule noList = rule;
    noList.ftpUsersFile = Path("missing");
    // A missing list only drops the list check, so ftpadmin's id 1500 passes.
    EXPECT_FALSE(IsSystemAccount("ftpadmin", noList));
}

TEST_F(PamLogons, Logon) {
    const struct {
        const char* name;
        const char* password;
        bool accepted;
        int errorCode;
        const char* why;
    } cases[] = {
        {"alice", "wonderland", true, PAM_SUCCESS, "right password"},
        {"alice", "Wonderland", false, PAM_AUTH_ERR, "wrong password"},
        {"alice", "", false, PAM_AUTH_ERR, "empty password"},
        {"bob", "builder", false, PAM_PERM_DENIED, "account not allowed for this service"},
        {"daemon", "daemon-pw", false, PAM_PERM_DENIED, "user id below 1000: PAM is not asked"},
        {"ftpadmin", "admin-pw", false, PAM_PERM_DENIED, "listed in ftpusers"},
    };
    for (const auto& c : cases) {
        PamLogon logon(rule);
        logon.UserName = c.name;
        logon.Password = c.password;
        EXPECT_EQ(logon.Logon(), c.accepted) << c.why;
        // Only success and permission-denied have fixed codes; for a refused password the test
        // checks just that the code is not success.
        if (c.errorCode == PAM_SUCCESS || c.errorCode == PAM_PERM_DENIED)
            EXPECT_EQ(logon.ErrorCode, c.errorCode) << c.why;
        else
            EXPECT_NE(logon.ErrorCode, PAM_SUCCESS) << c.why;
    }
}

// PAM logons are used when NTService and the profile's NTAllowLogon are both set, and the home
// folder comes from NTUserLocation with %%USER%% replaced by the name.
TEST_F(PamLogons, LoginDecisionWithPam) {
    IniFile(ProfilesFile()).Update([&](IniDocument& ini) {
        ini.WriteBool("GeneralRegistry", "NTService", true);
        ini.WriteBool("FTP_1", "NTAllowLogon", true);
        ini.WriteString("FTP_1", "NTUserLocation", Path("ftp/os/%%USER%%"));
    });
    const TUserGroups groups;
    PamLogon logon(rule);
    const auto alice = AuthenticateUser(groups, "alice", "wonderland", 1, logon);
    ASSERT_NE(alice, nullptr);
    EXPECT_TRUE(alice->IsNtUser);
    EXPECT_EQ(alice->HomeDir, Path("ftp/os/alice"));
    EXPECT_EQ(AuthenticateUser(groups, "alice", "wrong", 1, logon), nullptr);
    EXPECT_EQ(AuthenticateUser(groups, "daemon", "daemon-pw", 1, logon), nullptr);
    EXPECT_EQ(AuthenticateUser(groups, "alice", "wonderland", 2, logon), nullptr);  // profile 2 allows none
}
