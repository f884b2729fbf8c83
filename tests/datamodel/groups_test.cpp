#include "datamodel/groups.h"
#include "datamodel/helpers.h"
#include "installation.h"

#include <gtest/gtest.h>

using namespace parvex;

namespace {

using GroupFile = test::Installation;

std::string GroupsPath() { return ServerFolder() + "Data/UserGrps.dat"; }

}  // namespace

TEST_F(GroupFile, BuiltInGroupIsAddedWhenMissing) {
    TUserGroups groups;  // no file yet
    ASSERT_EQ(groups.Count(), 1);
    const TGroupItem& anonymous = groups.Items(0);
    EXPECT_EQ(anonymous.Name, "_Anonymous");
    EXPECT_TRUE(anonymous.SystemGroup);
    EXPECT_TRUE(anonymous.IsGroupControlled());
    EXPECT_EQ(anonymous.PermissionString(), "0000010000");  // download only
    EXPECT_EQ(anonymous.MaxClientConnections, 10);
    EXPECT_EQ(ReadText(GroupsPath()), "_Anonymous|1|1|||0000010000|0|0|1|0|0||10\r\n");
    EXPECT_EQ(groups.FindGroup("_anonymous"), &anonymous);

    // A group in other letters does not stand for the built-in one; the
    // other lines stay as they are.
    WriteText(GroupsPath(), "_anonymous|0|0|||1|0|0|0|0|0||5\n\nstaff|0|1\n");
    TUserGroups again;
    ASSERT_EQ(again.Count(), 3);
    EXPECT_EQ(again.Items(2).Name, "_Anonymous");
    EXPECT_EQ(again.FindGroup("_ANONYMOUS"), &again.Items(0));
    EXPECT_EQ(ReadText(GroupsPath()),
              "_anonymous|0|0|||1|0|0|0|0|0||5\r\n\r\nstaff|0|1\r\n_Anonymous|1|1|||0000010000|0|0|1|0|0||10\r\n");

    const std::string present = ReadText(GroupsPath());
    TUserGroups third;  // the built-in group is there: nothing is written
    EXPECT_EQ(third.Count(), 3);
    EXPECT_EQ(ReadText(GroupsPath()), present);
}

TEST_F(GroupFile, RecordsRoundTrip) {
    TUserGroups groups;
    TGroupItem& staff = groups.AddGroup("staff");
    staff.AuthType = 1;
    staff.Greeting = "Hello\r\nstaff|second";
    staff.Goodbye = "Bye";
    staff.SetPermissionString("0000011111");
    staff.Quota = 500;
    staff.SpeedLimit = 1000;
    staff.MultipleLogins = true;
    staff.Hidden = true;
    staff.MaxClientConnections = 3;
    staff.AddAlias("/srv/a", "a", "rwd", false);
    staff.AddAlias("/srv/b.txt", "b", "r--", true);
    staff.AddAlias("/srv/c", "c", "-w-", false);
    groups.Save();

    EXPECT_NE(ReadText(GroupsPath()).find("staff|0|1|Hello\xFAstaff\xFAsecond|Bye|0000011111|500|1000|1|1|0|"
                                          "/srv/a*a*0*rwd?/srv/b.txt*b*1*r--?/srv/c*c*0*-w-|3\r\n"),
              std::string::npos);
    TUserGroups loaded;
    const TGroupItem* back = loaded.FindGroup("STAFF");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Greeting, "Hello|staff|second");
    EXPECT_EQ(TUserGroups::BuildGroup(*back), TUserGroups::BuildGroup(staff));
    EXPECT_EQ(back->AliasesString(), "/srv/a*a*0*rwd?/srv/b.txt*b*1*r--?/srv/c*c*0*-w-");

    TGroupItem odd;
    TUserGroups::ParseGroup("odd|0|x|||11|much|||||| many", odd);
    EXPECT_EQ(odd.AuthType, 0);
    EXPECT_EQ(odd.Quota, 0);  // not a number: no limit
    EXPECT_EQ(odd.MaxClientConnections, 10);
    EXPECT_EQ(odd.PermissionString(), "1100000000");

    staff.Name = "bad|name";
    const std::string before = ReadText(GroupsPath());
    EXPECT_THROW(groups.Save(), Exception);
    EXPECT_EQ(ReadText(GroupsPath()), before);
}
