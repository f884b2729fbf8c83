// Logged paths as the sessions saw them: the home folder, the virtual
// folders of an account and of its groups, anonymous logins, and paths that
// no folder of the account holds.
#include "server/admin/clientpaths.h"

#include "datamodel/groups.h"
#include "datamodel/installation.h"
#include "datamodel/users.h"

#include <gtest/gtest.h>

#include <memory>

namespace parvex {
namespace {

TEST(ClientPathOf, TheClosestFolderNamesThePath) {
    const std::vector<ClientRoot> roots = {{"/srv/ftp/users/ann", "/"},
                                           {"/data/shared", "/shared"},
                                           {"/srv/ftp/users/ann/deep/linked", "/linked"},
                                           {"/data/report.pdf", "/report.pdf"}};
    const struct {
        const char* logged;
        const char* shown;
    } cases[] = {
        {"/srv/ftp/users/ann/a.txt", "/a.txt"},
        {"/srv/ftp/users/ann/sub/b c.txt", "/sub/b c.txt"},
        {"/srv/ftp/users/ann", "/"},
        {"/srv/ftp/users/ann/sub/../b.txt", "/b.txt"},
        {"/data/shared/x/y.bin", "/shared/x/y.bin"},
        {"/srv/ftp/users/ann/deep/linked/z", "/linked/z"},  // the closer folder names it
        {"/data/report.pdf", "/report.pdf"},
        {"/srv/ftp/users/annex/a.txt", "/srv/ftp/users/annex/a.txt"},  // beside the home, not in it
        {"/data/report.pdf.old", "/data/report.pdf.old"},
        {"/etc/passwd", "/etc/passwd"},
    };
    for (const auto& c : cases) EXPECT_EQ(ClientPathOf(roots, c.logged), c.shown) << c.logged;
    EXPECT_EQ(ClientPathOf({}, "/srv/ftp/users/ann/a.txt"), "/srv/ftp/users/ann/a.txt");
}

using ClientPathViewTest = test::Installation;

TEST_F(ClientPathViewTest, AccountsHomesAndVirtualFoldersOfTheirGroups) {
    TUserProfile ann = test::Account("ann");
    ann.HomeDir = kDefaultHomeTemplate;
    ann.Groups = "team";
    ann.AddAlias(Path("shared"), "pub", "r--", false);
    AppendUserRecord(ann);
    TUserProfile bob = test::Account("bob");
    bob.HomeDir = Path("homes/robert");
    AppendUserRecord(bob);

    auto groups = std::make_shared<TUserGroups>();
    TGroupItem& team = groups->AddGroup("team");
    team.AuthType = 1;  // lends its folders at login
    team.AddAlias(Path("teamdata"), "team", "rwd", false);
    TGroupItem& anonymous = *groups->FindGroup("_Anonymous");
    anonymous.AddAlias(Path("mirror"), "mirror", "r--", false);

    ClientPathView view({Path("ftp/users"), Path("ftp/anonymous"), "_Anonymous"}, groups);
    EXPECT_EQ(view.Shown("ann", Path("ftp/users/ann/a.txt")), "/a.txt");
    EXPECT_EQ(view.Shown("ann", Path("shared/x/y.txt")), "/pub/x/y.txt");
    EXPECT_EQ(view.Shown("ann", Path("teamdata/t.txt")), "/team/t.txt");
    EXPECT_EQ(view.Shown("bob", Path("homes/robert/b.txt")), "/b.txt");
    // Another account's folder is not this account's: shown as logged.
    EXPECT_EQ(view.Shown("bob", Path("ftp/users/ann/a.txt")), Path("ftp/users/ann/a.txt"));
    // Logins are exact; an account that is gone leaves its paths as logged.
    EXPECT_EQ(view.Shown("Ann", Path("ftp/users/ann/a.txt")), Path("ftp/users/ann/a.txt"));
    EXPECT_EQ(view.Shown("gone", Path("ftp/users/gone/g.txt")), Path("ftp/users/gone/g.txt"));
    // Anonymous logins in any letter case: the anonymous folder and the
    // folders of the anonymous group.
    EXPECT_EQ(view.Shown("ANONYMOUS", Path("ftp/anonymous/README.txt")), "/README.txt");
    EXPECT_EQ(view.Shown("anonymous", Path("mirror/m.iso")), "/mirror/m.iso");

    // A stored account "anonymous" governs those logins instead.
    TUserProfile stored = test::Account("anonymous");
    stored.HomeDir = Path("public");
    AppendUserRecord(stored);
    ClientPathView afterwards({Path("ftp/users"), Path("ftp/anonymous"), "_Anonymous"}, groups);
    EXPECT_EQ(afterwards.Shown("Anonymous", Path("public/p.txt")), "/p.txt");
}

}  // namespace
}  // namespace parvex
