/*
 * Tests the login decision against stored accounts and the groups and profiles files of a
 * throw-away installation. A fake logon stands in for the operating-system check and counts its
 * calls, so tests see whether that check was reached. The cases cover stored and anonymous
 * accounts, per-profile server lists, the merge of group-controlled rights and limits, and
 * operating-system accounts with a generated home folder. They also cover alias lookup by path and
 * the asynchronous decision that runs off the event loop and reports back on it.
 */
#include "datamodel/groups.h"
#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "datamodel/logon.h"
#include "installation.h"
#include "support/patience.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <map>

using namespace parvex;
using parvex::test::Account;

namespace {

// Accepts the accounts of its table and counts the questions.
class FakeLogon : public TNTLogon {
public:
    // Maps names to passwords; a name is accepted only with exactly its password.
    std::map<std::string, std::string> accounts;
    int calls = 0;
    std::string lastDomain;
    // Records the domain asked for and sets ErrorCode to 0 on success or 7 otherwise, so callers
    // see the failure code as well as the result.
    bool Logon() override {
        ++calls;
        lastDomain = DomainName;
        const auto found = accounts.find(UserName);
        ErrorCode = found != accounts.end() && found->second == Password ? 0 : 7;
        return ErrorCode == 0;
    }
};

class Login : public test::Installation {
protected:
    // Stores five accounts and three groups; staff and ops have AuthType 1, while names has 0 and
    // adds nothing in the merge. member lists staff, names with spaces around it, ops and a group
    // that does not exist. Profile 2 gets anonymous logins off, and profile 1 gets an anonymous
    // folder and a speed limit.
    void SetUp() override {
        Installation::SetUp();
        TUserProfile alice = Account("alice", "Secret");
        alice.ServerList = "1,3";
        TUserProfile blocked = Account("blocked", "pw");
        blocked.Blocked = true;
        TUserProfile member = Account("member", "pw");
        member.Groups = "staff; names ;ops;missing";
        member.SetPermissionString("0000010000");
        member.Quota = 100;
        member.SpeedLimit = 3000;
        member.MaxClientConnections = 5;
        member.Greeting = "own greeting";
        member.AddAlias("/data/own", "own", "r--", false);
        for (const auto& account : {alice, Account("open", "pw"), blocked, Account("anonymous", "anonpw"), member})
            AppendUserRecord(account);

        WriteText(ServerFolder() + "Data/UserGrps.dat",
                  "staff|0|1|Staff hello||0000001000|50|0|0|0|0|/data/staff*staff*0*rw-|20\r\n"
                  "names|0|0|||0001000000|0|0|0|0|0||10\r\n"
                  "ops|0|1||Ops bye|0000000100|200|5000|1|1|0|/data/ops*ops*0*r--?/data/own*other*0*rwd|0\r\n");
        IniFile(ProfilesFile()).Update([&](IniDocument& ini) {
            ini.WriteBool("FTP_2", "Anonymous", false);
            ini.WriteString("FTP_1", "AnonymousDirectory", Path("anon"));
            ini.WriteInteger("FTP_1", "SpeedLimit", 2048);
        });
        // The list is read after the groups file is written, so it sees these groups.
        groups = std::make_unique<TUserGroups>();
    }

    // Every call shares one group list and one fake logon, so logon.calls adds up over a test.
    std::unique_ptr<TUserProfile> Authenticate(const std::string& name, const std::string& password, int profile) {
        return AuthenticateUser(*groups, name, password, profile, logon);
    }

    std::unique_ptr<TUserGroups> groups;
    FakeLogon logon;
};

}  // namespace

TEST_F(Login, Decisions) {
    const struct {
        const char* name;
        const char* password;
        int profile;
        bool accepted;
        const char* why;
    } cases[] = {
        {"alice", "Secret", 1, true, "stored account, right password"},
        {"alice", "Secret", 3, true, "profile in its list"},
        {"alice", "Secret", 2, false, "profile not in its list"},
        {"alice", "secret", 1, false, "password differs in letter case"},
        {"alice", "", 1, false, "empty password"},
        {"Alice", "Secret", 1, false, "name differs in letter case (no operating-system logons)"},
        {"open", "pw", 7, true, "empty profile list: every profile"},
        {"blocked", "pw", 1, true, "blocked accounts are refused by the caller"},
        {"anonymous", "anonpw", 1, true, "stored anonymous account, its password"},
        {"anonymous", "me@example.org", 1, true, "stored anonymous account, any other password"},
        {"anonymous", "", 1, false, "stored anonymous account, empty password"},
        {"ANONYMOUS", "", 1, false, "the stored anonymous account in any letter case, empty password"},
        {"AnonYmous", "me@example.org", 2, true, "the stored anonymous account in any letter case"},
        {"nobody", "x", 1, false, "no account, no operating-system logons"},
    };
    for (const auto& c : cases) {
        const auto account = Authenticate(c.name, c.password, c.profile);
        EXPECT_EQ(account != nullptr, c.accepted) << c.why;
        if (account) {
            EXPECT_TRUE(SameText(account->UserName, c.name)) << c.why;
        }
    }
    // No case reached the fake logon, because this installation is not a service and allows no
    // operating-system logons.
    EXPECT_EQ(logon.calls, 0);
    EXPECT_TRUE(Authenticate("blocked", "pw", 1)->Blocked);
}

TEST_F(Login, TheStoredAnonymousAccountGovernsEveryLetterCase) {
    TUserProfile stored = Account("anonymous", "anonpw");
    stored.Blocked = true;
    stored.HomeDir = Path("stored-anon");
    // The stored anonymous record is blocked and has its own home, so every letter case of the
    // name must take both from it instead of from the built-in account.
    UpdateUserRecord("anonymous", stored);
    for (const char* name : {"anonymous", "ANONYMOUS", "Anonymous"}) {
        const auto account = Authenticate(name, "guest@example.org", 1);
        ASSERT_NE(account, nullptr) << name;
        EXPECT_TRUE(account->Blocked) << name;  // which the caller refuses
        EXPECT_EQ(account->HomeDir, Path("stored-anon")) << name;
    }
    // Stored under another letter case, it still governs.
    ASSERT_TRUE(DeleteUserRecord("anonymous"));
    // Now stored as 'Anonymous', it still refuses an empty password and accepts its own password
    // under other letter cases.
    AppendUserRecord(Account("Anonymous", "anonpw"));
    EXPECT_EQ(Authenticate("anonymous", "", 1), nullptr);
    EXPECT_NE(Authenticate("ANONYMOUS", "anonpw", 1), nullptr);
}

TEST_F(Login, BuiltInAnonymousAccount) {
    // With no stored anonymous record the built-in account applies: refused on profile 2, where
    // Anonymous is off, and accepted on profile 1, with its folder from AnonymousDirectory.
    ASSERT_TRUE(DeleteUserRecord("anonymous"));
    EXPECT_EQ(Authenticate("ANONYMOUS", "x", 2), nullptr);  // anonymous logins switched off
    const auto anonymous = Authenticate("Anonymous", "", 1);
    ASSERT_NE(anonymous, nullptr);
    EXPECT_EQ(anonymous->PermissionString(), "0000010000");  // download only, also after the group's merge
    EXPECT_EQ(anonymous->HomeDir, Path("anon"));
    EXPECT_EQ(anonymous->Groups, "_Anonymous");
    EXPECT_EQ(anonymous->ServerList, "1");
    EXPECT_EQ(anonymous->Quota, 0);
    EXPECT_FALSE(anonymous->IsNtUser);
}

TEST_F(Login, GroupControlledSettingsAreMerged) {
    const auto member = Authenticate("member", "pw", 1);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->PermissionString(), "0000011100");  // own read, staff write, ops make-folder; not names' exec
    // Quota: own 100, staff 50, ops 200, and the largest wins. Connections: own 5, staff 20, ops
    // 0, and 0 wins as no limit. Multiple logins and hidden come from ops.
    EXPECT_EQ(member->Quota, 200);
    EXPECT_EQ(member->SpeedLimit, 3000);                  // its own: staff adds no limit, ops a larger one
    EXPECT_EQ(member->MaxClientConnections, 0);           // ops has no limit
    EXPECT_TRUE(member->MultipleLogins);
    EXPECT_TRUE(member->Hidden);
    EXPECT_FALSE(member->System);
    // The account's own greeting gives way to staff's non-empty one, and the goodbye comes from
    // ops. Of ops' aliases, /data/own is left out because the account already has that target.
    EXPECT_EQ(member->Greeting, "Staff hello");
    EXPECT_EQ(member->Goodbye, "Ops bye");
    // The account's own folders first, then each group's new targets.
    EXPECT_EQ(member->AliasesString(), "/data/own*own*0*r--?/data/staff*staff*0*rw-?/data/ops*ops*0*r--");
}

TEST_F(Login, MergedLimitsWhereZeroMeansNoLimit) {
    const struct {
        int32_t own, first, second, generous, speed;
    } cases[] = {
        // own value, the two groups' values -> quota and connections (the
        // more generous value, 0 beating any) and speed (a cap: 0 adds none,
        // the smaller of two limits holds)
        {100, 50, 200, 200, 50},
        {0, 50, 200, 0, 50},
        {100, 0, 200, 0, 100},
        {3000, 0, 5000, 0, 3000},
        {3000, 4000, 5000, 5000, 3000},
        {5000, 0, 0, 0, 5000},
        {0, 0, 0, 0, 0},
    };
    // Each row rebuilds g1 and g2 as group-controlled groups with one value for all three limits.
    // Example, the fourth row: quota 3000, 0, 5000 gives 0, since 0 is no limit. Speed 3000 with
    // caps 0 and 5000 stays 3000, since 0 adds no cap and 3000 is below 5000.
    for (const auto& c : cases) {
        TUserGroups& list = *groups;
        list.Clear();
        for (int32_t value : {c.first, c.second}) {
            TGroupItem& group = list.AddGroup("g" + std::to_string(list.Count() + 1));
            group.AuthType = 1;
            group.Quota = group.MaxClientConnections = group.SpeedLimit = value;
        }
        TUserProfile account;
        account.Groups = "g1;g2";
        account.Quota = account.MaxClientConnections = account.SpeedLimit = c.own;
        MergeGroupRights(account, list);
        EXPECT_EQ(account.Quota, c.generous) << c.own << " " << c.first << " " << c.second;
        EXPECT_EQ(account.MaxClientConnections, c.generous) << c.own << " " << c.first << " " << c.second;
        EXPECT_EQ(account.SpeedLimit, c.speed) << c.own << " " << c.first << " " << c.second;
    }
}

TEST_F(Login, OperatingSystemAccountThroughALogon) {
    logon.accounts = {{"carol", "pw"}};
    EXPECT_EQ(Authenticate("carol", "pw", 1), nullptr);  // the installation is no service
    IniFile(ProfilesFile()).WriteBool("GeneralRegistry", "NTService", true);
    EXPECT_EQ(Authenticate("carol", "pw", 1), nullptr);  // the profile allows no such logons
    EXPECT_EQ(logon.calls, 0);

    // An unknown name now goes to the fake logon with domain HQ. %%user%% in the folder becomes
    // the name, and NTUserGroup places the account in ops.
    IniFile(ProfilesFile()).Update([&](IniDocument& ini) {
        ini.WriteBool("FTP_1", "NTAllowLogon", true);
        ini.WriteString("FTP_1", "NTDomain", "HQ");
        ini.WriteString("FTP_1", "NTUserLocation", Path("ftp/os/%%user%%"));
        ini.WriteBool("FTP_1", "NTCanWrite", false);
        ini.WriteString("FTP_1", "NTUserGroup", "ops");
    });
    // A wrong password still reaches the logon, so two calls are counted after the right one.
    EXPECT_EQ(Authenticate("carol", "wrong", 1), nullptr);
    const auto carol = Authenticate("carol", "pw", 1);
    ASSERT_NE(carol, nullptr);
    EXPECT_EQ(logon.calls, 2);
    EXPECT_EQ(logon.lastDomain, "HQ");
    EXPECT_TRUE(logon.Password.find_first_not_of('\0') == std::string::npos);  // not kept after the check
    EXPECT_TRUE(carol->IsNtUser);
    EXPECT_EQ(carol->GetPassword(), "pw");
    EXPECT_EQ(carol->FullName, "HQ/carol");
    EXPECT_EQ(carol->HomeDir, Path("ftp/os/carol"));
    // The home folder is created during the login.
    EXPECT_TRUE(FolderExists(carol->HomeDir));
    EXPECT_EQ(carol->Groups, "ops");
    EXPECT_EQ(carol->PermissionString(), "0000010100");  // the profile's rights (no write, so no delete)
    EXPECT_EQ(carol->Quota, 200);                        // 100 from the profile, 200 from ops
    // All aliases come from ops, because the account has none of its own.
    EXPECT_EQ(carol->AliasesString(), "/data/ops*ops*0*r--?/data/own*other*0*rwd");
    // Date1 is set at login time, checked to within a minute.
    EXPECT_TRUE(carol->Date1.secsTo(QDateTime::currentDateTime()) < 60);

    AppendUserRecord(*carol);  // never stored
    // FindUserRecord gives an empty string for a name absent from the user file.
    EXPECT_EQ(FindUserRecord("carol"), "");
    EXPECT_EQ(Authenticate("../etc", "pw", 1), nullptr);  // no folder outside the base from a name
}

TEST(FindAliasForPath, LongestNameThenLongestTarget) {
    TUserProfile account;
    account.AddAlias("/srv/music", "music", "r--", false);
    account.AddAlias("/srv/music-live", "music/live", "r--", false);
    account.AddAlias("/srv/archive", "old", "r--", false);
    account.AddAlias("/srv/archive/2020", "y2020", "r--", false);
    const std::string home = "/home/u";
    const struct {
        const char* current;
        const char* path;
        int expected;
    } cases[] = {
        {"/home/u", "/home/u/music/a.mp3", 0},
        {"/home/u", "/home/u/music", 0},
        {"/home/u", "/home/u/music/live/x", 1},   // the longer name wins
        {"/home/u/music", "live/x", 1},           // relative to the current folder
        {"/home/u", "/home/u/musical", -1},
        {"/home/u", "/home/u/Music/a", -1},       // names are exact
        {"/", "/srv/music/a", 0},                 // inside a target
        {"/", "/srv/archive/2020/x", 3},          // the longer target wins
        {"/", "/srv/archive/2021/x", 2},
        {"/srv", "archive\\2020", 3},            // backslash separators
        {"/", "/etc/passwd", -1},
    };
    // The path is resolved against the current folder, and the index of the matching alias is
    // returned, or -1. Under the home folder the alias name decides; elsewhere the target folder
    // does.
    for (const auto& c : cases)
        EXPECT_EQ(account.FindAliasForPath(home, c.current, c.path), c.expected) << c.current << " " << c.path;
}

TEST_F(Login, DecisionOffTheEventLoop) {
    IniFile(ProfilesFile()).Update([&](IniDocument& ini) {
        ini.WriteBool("GeneralRegistry", "NTService", true);
        ini.WriteBool("FTP_1", "NTAllowLogon", true);
        ini.WriteString("FTP_1", "NTUserLocation", Path("ftp/os/%%USER%%"));
    });
    // The list is shared as const by every asynchronous call, so worker threads only read it.
    const std::shared_ptr<const TUserGroups> shared = std::move(groups);
    const auto loopThread = QThread::currentThread();
    // Each call gets its own FakeLogon from this factory, since decisions may run at once on
    // different threads.
    auto fake = [] {
        auto logon = std::make_unique<FakeLogon>();
        logon->accounts = {{"carol", "pw"}};
        return logon;
    };

    std::vector<std::pair<std::string, std::string>> results;  // account name or "-", error
    QObject context;
    // The result must arrive on the test's event-loop thread, whichever thread made the decision.
    auto collect = [&](std::unique_ptr<TUserProfile> account, const std::string& error) {
        EXPECT_EQ(QThread::currentThread(), loopThread);
        results.emplace_back(account ? account->UserName : "-", error);
    };
    AuthenticateUserAsync(shared, "carol", "pw", 1, &context, collect, fake);
    AuthenticateUserAsync(shared, "carol", "wrong", 1, &context, collect, fake);
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() == 2; }, test::kPatienceMs));
    // Completion order is not fixed, so results are sorted before comparing; a refusal carries no
    // error text.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::pair<std::string, std::string>>{{"-", ""}, {"carol", ""}}));

    // A broken user file is an error, not a refusal.
    std::filesystem::remove(UsersFile());
    // A folder in place of the user file makes the lookup fail, and the error must name Users.dat
    // instead of being reported as a plain refusal.
    std::filesystem::create_directory(UsersFile());  // a folder where the file should be
    results.clear();
    AuthenticateUserAsync(shared, "alice", "Secret", 1, &context, collect, fake);
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() == 1; }, test::kPatienceMs));
    EXPECT_EQ(results[0].first, "-");
    EXPECT_NE(results[0].second.find("Users.dat"), std::string::npos) << results[0].second;

    // A context that is gone gets nothing.
    bool called = false;
    {
        // The context is destroyed before its result can arrive, so its callback must never run.
        QObject shortLived;
        AuthenticateUserAsync(shared, "carol", "pw", 1, &shortLived,
                              [&](std::unique_ptr<TUserProfile>, const std::string&) { called = true; }, fake);
    }
    // Once this result is in, the earlier decision has finished too. Waiting on the pool and
    // sending posted events flushes any late delivery before called is checked.
    AuthenticateUserAsync(shared, "carol", "pw", 1, &context, collect, fake);  // queued after the first
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() == 2; }, test::kPatienceMs));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(called);
}
