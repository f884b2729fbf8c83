#include "datamodel/groups.h"
#include "datamodel/helpers.h"
#include "installation.h"
#include "support/datafilereports.h"

#include <gtest/gtest.h>

using namespace parvex;

namespace {

using GroupFile = test::Installation;

std::string GroupsPath() { return ServerFolder() + "Data/UserGrps.dat"; }

}  // namespace

TEST_F(GroupFile, ReadingNeverWritesAnExistingFile) {
    TUserGroups groups;  // no file yet: made, holding the built-in group
    ASSERT_EQ(groups.Count(), 1);
    const TGroupItem& anonymous = groups.Items(0);
    EXPECT_EQ(anonymous.Name, "_Anonymous");
    EXPECT_TRUE(anonymous.SystemGroup);
    EXPECT_TRUE(anonymous.IsGroupControlled());
    EXPECT_EQ(anonymous.PermissionString(), "0000010000");  // download only
    EXPECT_EQ(anonymous.MaxClientConnections, 10);
    EXPECT_EQ(ReadText(GroupsPath()), "_Anonymous|1|1|||0000010000|0|0|1|0|0||10\r\n");
    EXPECT_EQ(groups.FindGroup("_anonymous"), &anonymous);

    // A file without the built-in group gets it in the list only; a group in
    // other letters does not stand for it.
    const std::string text = "_anonymous|0|0|||1|0|0|0|0|0||5\n\nstaff|0|1\n";
    WriteText(GroupsPath(), text);
    TUserGroups again;
    ASSERT_EQ(again.Count(), 3);
    EXPECT_EQ(again.Items(2).Name, "_Anonymous");
    EXPECT_TRUE(again.Items(2).SystemGroup);
    EXPECT_EQ(again.FindGroup("_ANONYMOUS"), &again.Items(0));
    EXPECT_EQ(ReadText(GroupsPath()), text);
    // A save of another change does not write it either.
    again.Items(1).Quota = 5;
    again.Save();
    EXPECT_EQ(ReadText(GroupsPath()), "_anonymous|0|0|||1|0|0|0|0|0||5\r\n\r\n" +
                                          TUserGroups::BuildGroup(again.Items(1)) + "\r\n");

    // A byte order mark before the built-in group is nothing.
    const std::string marked = "\xEF\xBB\xBF_Anonymous|1|1|||0000010000|0|0|1|0|0||10\r\nstaff|0|1\r\n";
    WriteText(GroupsPath(), marked);
    TUserGroups third;
    ASSERT_EQ(third.Count(), 2);
    EXPECT_EQ(third.Items(0).Name, "_Anonymous");
    EXPECT_EQ(ReadText(GroupsPath()), marked);
}

TEST_F(GroupFile, AnUnreadableLineIsLeftOutNamedAndKeptByASave) {
    const std::string text = "_Anonymous|1|1|||0000010000|0|0|1|0|0||10\r\nbroken\r\n|0|1|||0000011111\r\n"
                             "staff|0|1|||0000011100|0|0|1|0|0||10\r\n";
    WriteText(GroupsPath(), text);
    test::DataFileReports reports;
    TUserGroups groups;
    ASSERT_EQ(groups.Count(), 2);
    EXPECT_EQ(groups.Items(1).Name, "staff");
    const std::string file = "\"" + GroupsPath() + "\" cannot be read and is left out: ";
    EXPECT_EQ(reports.Take(), (std::vector<std::string>{"Line 2 of " + file + "it holds no fields separated by '|'",
                                                        "Line 3 of " + file + "the group has no name"}));
    groups.Items(1).Greeting = "Hello";
    groups.Save();
    EXPECT_EQ(ReadText(GroupsPath()), "_Anonymous|1|1|||0000010000|0|0|1|0|0||10\r\nbroken\r\n|0|1|||0000011111\r\n" +
                                          TUserGroups::BuildGroup(groups.Items(1)) + "\r\n");
}

// Another program (the administration pages, a second utility, the account
// tool, a text editor) writes the file while a list is held: a save changes
// only the groups the list changed, on the file as it is then.
TEST_F(GroupFile, ASaveChangesOnlyTheGroupsItsListChanged) {
    WriteText(GroupsPath(), "_Anonymous|1|1|||0000010000|0|0|1|0|0||10\r\nstaff|0|1|||0000011100|0|0|1|0|0||10\r\n"
                            "guests|0|0|||0000010000|0|0|1|0|0||10\r\nold|0|0|||0000010000|0|0|1|0|0||10\r\n");
    TUserGroups mine;
    {
        TUserGroups theirs;
        theirs.FindGroup("staff")->Greeting = "Theirs";
        theirs.AddGroup("added").AuthType = 1;
        theirs.Save();
    }
    mine.FindGroup("guests")->Quota = 7;      // another group than theirs
    mine.FindGroup("staff")->Quota = 9;       // the same group: found by its name, the last save wins
    mine.DeleteGroup(3);                      // old
    mine.AddGroup("mine").AuthType = 1;
    mine.Save();
    TUserGroups after;
    std::vector<std::string> names;
    for (int i = 0; i < after.Count(); ++i) names.push_back(after.Items(i).Name);
    EXPECT_EQ(names, (std::vector<std::string>{"_Anonymous", "staff", "guests", "added", "mine"}));
    EXPECT_EQ(after.FindGroup("guests")->Quota, 7);
    EXPECT_EQ(after.FindGroup("staff")->Quota, 9);

    // A name another program gave a group meanwhile is refused, and nothing
    // is written.
    TUserGroups late;
    {
        TUserGroups theirs;
        theirs.AddGroup("Crew");
        theirs.Save();
    }
    const std::string before = ReadText(GroupsPath());
    late.AddGroup("crew");
    try {
        late.Save();
        ADD_FAILURE() << "a second \"crew\" was saved";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "This group already exists.");
    }
    EXPECT_EQ(ReadText(GroupsPath()), before);

    // A file that another program has emptied to write it anew is not written.
    WriteText(GroupsPath(), "");
    mine.FindGroup("guests")->Quota = 8;
    EXPECT_THROW(mine.Save(), Exception);
    EXPECT_EQ(ReadText(GroupsPath()), "");
}

TEST_F(GroupFile, AFileReadIncompleteLeavesTheGroupsReadBefore) {
    const std::string complete = "_Anonymous|1|1|||0000010000|0|0|1|0|0||10\r\nstaff|0|1|||0000011100|0|0|1|0|0||10\r\n";
    WriteText(GroupsPath(), complete);
    TUserGroups groups;
    const struct {
        const char* text;
        const char* why;  // "": read
    } cases[] = {
        {"", "it holds no group"},
        {"  \r\n\r\n", "it holds no group"},
        {"_Anonymous|1|1|||0000010000|0|0|1|0|0||10\r\nstaff|0|1|||00", "its last line ends cut off"},
        {"staff|0|1|||0000011100|0|0|1|0|0||10\r\n", "the built-in group \"_Anonymous\" is missing"},
        // Edited by hand: read.
        {"_Anonymous|1|1|||0000010000|0|0|1|0|0||10\r\nstaff|0|1|||0000011100|0|0|1|0|0||10", ""},
        {"_Anonymous|1|1|||0000010000|0|0|1|0|0||10\r\nstaff|0|1\r\n", ""},
    };
    for (const auto& c : cases) {
        WriteText(GroupsPath(), c.text);
        test::DataFileReports reports;
        std::unique_ptr<TUserGroups> next = groups.ReadAgain();
        EXPECT_EQ(next == nullptr, *c.why != 0) << c.text;
        const std::vector<std::string> told = reports.Take();
        if (*c.why) {
            ASSERT_EQ(told.size(), 1u) << c.text;
            EXPECT_NE(told[0].find(std::string("(") + c.why + "): another program may be saving it"),
                      std::string::npos)
                << told[0];
        } else {
            EXPECT_TRUE(told.empty()) << c.text;
            ASSERT_NE(next, nullptr);
            EXPECT_NE(next->FindGroup("staff"), nullptr);
        }
        EXPECT_EQ(ReadText(GroupsPath()), c.text);  // nothing written
    }
    // A list read from a file without the built-in group reads the next one
    // without it too.
    WriteText(GroupsPath(), "staff|0|1|||0000011100|0|0|1|0|0||10\r\n");
    TUserGroups without;
    WriteText(GroupsPath(), "staff|0|1|||0000011100|0|0|1|0|0||10\r\ncrew|0|1|||0000011100|0|0|1|0|0||10\r\n");
    const std::unique_ptr<TUserGroups> next = without.ReadAgain();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->Count(), 3);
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
