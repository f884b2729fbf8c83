// The group editor without widgets: adding, renaming and removing groups
// with what that means for the accounts that name them, copies, the built-in
// group, refused values and the group's virtual folders in its record.
#include "config/accountediting.h"
#include "config/groupeditor.h"
#include "datamodel/users.h"
#include "support/editorrefusal.h"
#include "support/utilityinstallation.h"

namespace parvex {
namespace {

using test::Refusal;
using test::UtilityInstallation;

// Fixture over one server profile, a group file holding the built-in group and "Staff", and three
// accounts. Two accounts name Staff: one as "Staff", one as "staff" beside _Anonymous. The third
// names "Web", which is not yet in the file. The model is built and PrepareGroups is called only
// after the files are written, so it reads this state.
class GroupEditorTest : public UtilityInstallation {
protected:
    void SetUp() override {
        UtilityInstallation::SetUp();
        WriteProfiles("[General]\r\nNumServers=1\r\n[FTP_1]\r\nDefaultDirectory=" + Path("ftp/users") + "\r\n");
        WriteText(DataPath("UserGrps.dat"), std::string(kAnonymousGroupLine) +
                                                "\r\nStaff|0|1|Hi||0000011100|5|0|1|0|0||10\r\n");
        // The lower-case "staff" entry is what lets the rename and removal tests show that group
        // names in account lists match ignoring case.
        for (const auto& [name, groups] : {std::pair{"ann", "Staff"}, {"bob", "staff;_Anonymous"}, {"cy", "Web"}}) {
            TUserProfile account;
            account.UserName = name;
            account.SetPassword("pw");
            account.Groups = groups;
            AppendUserRecord(account);
        }
        model = std::make_unique<GroupEditorModel>(questions);
        model->PrepareGroups();
    }

    // Reads the account from the stored user file, so the checks see what the editor wrote to
    // disk.
    static std::string GroupsOf(const char* login) {
        TUserProfile account;
        account.ParseRecord(FindUserRecord(login));
        return account.Groups;
    }

    std::unique_ptr<GroupEditorModel> model;
};

TEST_F(GroupEditorTest, ANewGroupIsStoredWithItsVirtualFolders) {
    EXPECT_EQ(model->LoadGroupList(), (QStringList{"_Anonymous", "Staff"}));
    model->NewGroup();
    EXPECT_EQ(model->Header(), "  New Group...");
    // A new group starts at type index 1, the type that shows the group tabs; index 0, set further
    // down, hides them.
    EXPECT_EQ(model->Values().Index("cbxGroups"), 1);
    EXPECT_TRUE(model->GroupTabsVisible());
    EXPECT_TRUE(model->Values().Checked("cbxSystem"));
    model->Values().SetText("edtName", " Web ");
    model->Values().SetText("memGreetings", "Welcome\nto the web team");
    model->Values().SetText("edtQuota", "many");  // no number: no limit
    model->Values().SetChecked("cbxCanCopy", true);
    AddAlias(model->AliasWork(), {"/srv/www", "www", "rw-", true});
    AddAlias(model->AliasWork(), {"/srv/www/index.html", "index.html", "r--", false});
    // Changed stays false while values and aliases are only edited; only the save below sets it.
    EXPECT_FALSE(model->Changed());
    // SaveGroup returns the stored name, with the blanks around " Web " trimmed.
    EXPECT_EQ(model->SaveGroup(), "Web");
    EXPECT_TRUE(model->Changed());
    EXPECT_EQ(model->LoadGroupList(), (QStringList{"_Anonymous", "Staff", "Web"}));
    // The record is appended after the existing lines. The memo's newline is stored as byte 0xFA
    // so the record stays on one line, and the quota "many" becomes 0. Alias fields are joined by
    // '*' and aliases by '?'. The aliases' boolean, true and then false, is written as 0 and then
    // 1.
    EXPECT_EQ(ReadText(DataPath("UserGrps.dat")),
              std::string(kAnonymousGroupLine) + "\r\nStaff|0|1|Hi||0000011100|5|0|1|0|0||10\r\n"
                                                 "Web|0|1|Welcome\xFAto the web team||0010011111|0|0|1|1|1|"
                                                 "/srv/www*www*0*rw-?/srv/www/index.html*index.html*1*r--|10\r\n");

    // A group that only names accounts shows the Authentication tab alone.
    model->EditGroup("web");
    // EditGroup found "web" ignoring case, and EditName gives the stored spelling.
    EXPECT_EQ(model->EditName(), "Web");
    model->Values().SetIndex("cbxGroups", 0);
    EXPECT_FALSE(model->GroupTabsVisible());
    // Saving as type 0 stores AuthType 0 and still keeps both aliases in the record, though their
    // tab is hidden.
    model->SaveGroup();
    TUserGroups groups;
    EXPECT_EQ(groups.FindGroup("Web")->AuthType, 0);
    EXPECT_EQ(groups.FindGroup("Web")->AliasCount(), 2);
}

TEST_F(GroupEditorTest, RenamingAGroupOffersToRenameItInItsAccounts) {
    model->EditGroup("Staff");
    model->Values().SetText("edtName", "Team");
    // One queued yes answers the single question the rename asks.
    questions.answers = {true};
    EXPECT_EQ(model->SaveGroup(), "Team");
    // The count of 2 includes the account that spelled the group "staff".
    EXPECT_EQ(questions.Texts("yesno"),
              QStringList{"2 accounts belong to the group \"Staff\".\n\nRename the group in their group lists too? "
                          "With No they keep \"Staff\", which then names no group."});
    EXPECT_EQ(GroupsOf("ann"), "Team");
    // Only the matching entry is replaced; the other group and the list's order are kept.
    EXPECT_EQ(GroupsOf("bob"), "Team;_Anonymous");
    EXPECT_EQ(GroupsOf("cy"), "Web");
    EXPECT_EQ(model->LoadGroupList(), (QStringList{"_Anonymous", "Team"}));

    // Declined: the accounts keep the old name. A change of letter case
    // alone asks nothing (names match ignoring case).
    questions.asked.clear();
    model->EditGroup("Team");
    model->Values().SetText("edtName", "Crew");
    questions.answers = {false};
    model->SaveGroup();
    // Declining renames only the group record, so the account still lists "Team".
    EXPECT_EQ(GroupsOf("ann"), "Team");
    model->EditGroup("Crew");
    model->Values().SetText("edtName", "CREW");
    model->SaveGroup();
    // Still one question since the clear: Team to Crew asked, and Crew to CREW did not.
    EXPECT_EQ(questions.Texts("yesno").size(), 1);
    EXPECT_EQ(model->LoadGroupList(), (QStringList{"_Anonymous", "CREW"}));
}

TEST_F(GroupEditorTest, RemovingAGroupByNameOffersToTakeItOutOfItsAccounts) {
    // Removed by name, whatever rows the list shows.
    questions.answers = {true, true};
    // "STAFF" finds the stored "Staff", and both questions quote the stored spelling.
    EXPECT_TRUE(model->RemoveGroup("STAFF"));
    EXPECT_EQ(questions.Texts("yesno"),
              (QStringList{"Are you sure you want to remove this group: \"Staff\" ?",
                           "2 accounts belong to the group \"Staff\".\n\nTake the group out of their group lists "
                           "too? An account left without a group then belongs to \"_Anonymous\"."}));
    EXPECT_EQ(model->LoadGroupList(), QStringList{"_Anonymous"});
    // Only the Staff line goes; the built-in line keeps its CRLF ending.
    EXPECT_EQ(ReadText(DataPath("UserGrps.dat")), std::string(kAnonymousGroupLine) + "\r\n");
    // This account had no other group, so it falls back to "_Anonymous", as the question warned.
    EXPECT_EQ(GroupsOf("ann"), "_Anonymous");
    EXPECT_EQ(GroupsOf("bob"), "_Anonymous");

    // The built-in group stays; an unknown one is unknown; No keeps a group.
    EXPECT_EQ(Refusal([&] { model->RemoveGroup("_anonymous"); }),
              "(no control): This is a \"System Group\" and cannot be removed.");
    // The refusal texts carry "(no control)" because no form field is at fault.
    EXPECT_EQ(Refusal([&] { model->RemoveGroup("Nobody"); }), "(no control): Group unknown");
    model->NewGroup();
    model->Values().SetText("edtName", "Temp");
    model->SaveGroup();
    questions.answers = {false};
    // One No stops at the first question: RemoveGroup returns false and the group stays.
    EXPECT_FALSE(model->RemoveGroup("Temp"));
    EXPECT_EQ(model->LoadGroupList(), (QStringList{"_Anonymous", "Temp"}));
    // A group no account names is removed without the second question.
    questions.asked.clear();
    questions.answers = {true};
    EXPECT_TRUE(model->RemoveGroup("Temp"));
    // Texts() without a kind counts every question asked, so exactly one was shown.
    EXPECT_EQ(questions.Texts().size(), 1);
}

TEST_F(GroupEditorTest, CopiesTheBuiltInGroupAndRefusedValues) {
    model->EditGroup("_Anonymous");
    // The built-in group's name box is not editable, so the name typed next is ignored on save.
    EXPECT_FALSE(model->NameEditable());
    model->Values().SetText("edtName", "renamed");  // the box is disabled: nothing takes it
    model->Values().SetChecked("cbxCanWrite", true);
    model->SaveGroup();
    TUserGroups groups;
    ASSERT_NE(groups.FindGroup("_Anonymous"), nullptr);
    EXPECT_TRUE(groups.FindGroup("_Anonymous")->SystemGroup);
    // Its other values still save: CanWrite is stored and the system flag stays set.
    EXPECT_TRUE(groups.FindGroup("_Anonymous")->CanWrite);

    // CopyGroup takes the source's values but edits a new group. The name starts as a placeholder
    // and is editable. The system flag is not carried over, while rights such as CanWrite are.
    model->CopyGroup("_Anonymous");
    EXPECT_TRUE(model->NameEditable());
    EXPECT_EQ(model->Values().Text("edtName"), "<New Group>");
    model->Values().SetText("edtName", "Guests");
    model->SaveGroup();
    TUserGroups copied;
    ASSERT_NE(copied.FindGroup("Guests"), nullptr);
    EXPECT_FALSE(copied.FindGroup("Guests")->SystemGroup);
    EXPECT_TRUE(copied.FindGroup("Guests")->CanWrite);

    // The group file as it stands now, so each refused save below can be shown to write nothing.
    const std::string before = ReadText(DataPath("UserGrps.dat"));
    struct Case {
        const char* what;
        std::function<void(FormValues&)> edit;
        std::string refusal;
    } cases[] = {
        {"no type", [](FormValues& v) { v.SetIndex("cbxGroups", -1); }, "cbxGroups: Invalid Group type"},
        {"taken", [](FormValues& v) { v.SetText("edtName", "staff"); }, "edtName: This group already exists."},
        {"empty", [](FormValues& v) { v.SetText("edtName", ""); }, "edtName: The group name may not be empty."},
        {"semicolon", [](FormValues& v) { v.SetText("edtName", "a;b"); },
         "edtName: The group name may not contain \";\" (it separates the groups of an account)."},
        {"bar", [](FormValues& v) { v.SetText("edtName", "a|b"); }, "edtName: \"Group name\" may not contain \"|\"."},
        {"control character in a text", [](FormValues& v) { v.SetText("memGoodbye", "a\x01"); },
         "memGoodbye: \"Goodbye\" may not contain control characters."},
    };
    for (const Case& c : cases) {
        // Each case starts a fresh new group with a valid name and makes one bad edit. The "taken"
        // case is refused because "staff" matches "Staff" ignoring case.
        model->NewGroup();
        model->Values().SetText("edtName", "Fresh");
        c.edit(model->Values());
        EXPECT_EQ(Refusal([&] { model->SaveGroup(); }), c.refusal) << c.what;
        // A refusal leaves the model still editing, so the user can correct the value.
        EXPECT_TRUE(model->Editing()) << c.what;
        EXPECT_EQ(ReadText(DataPath("UserGrps.dat")), before) << c.what;
    }
    model->NewGroup();
    // The alias is added before the name is set. The save is still refused on the alias name,
    // reported against the alias list.
    AddAlias(model->AliasWork(), {"/srv/x", "a/b", "r--", true});
    model->Values().SetText("edtName", "Fresh");
    EXPECT_EQ(Refusal([&] { model->SaveGroup(); }), "lvAliases: The alias \"a/b\" may not contain \"/\" or \"\\\".");
    // Guests, which was stored after Staff, is listed before it, so the list is not in file order.
    EXPECT_EQ(model->LoadGroupList(), (QStringList{"_Anonymous", "Guests", "Staff"}));
}

}  // namespace
}  // namespace parvex
