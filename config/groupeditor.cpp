/*
 * Edits the group file through control values kept by name. PrepareGroups loads the file;
 * NewGroup, EditGroup or CopyGroup fills the values and starts editing; SaveGroup or RemoveGroup
 * checks, writes the file and reads it again. group_ points into groups_, so it is reset whenever
 * groups_ is replaced. Accounts that name a renamed or removed group change only after the
 * administrator agrees and the group file has been written.
 */
#include "config/groupeditor.h"

#include "config/accountediting.h"
#include "config/servercontrol.h"
#include "datamodel/helpers.h"
#include "datamodel/users.h"
#include "datamodel/validation.h"
#include "link/questions.h"

namespace parvex {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The opening of the question: 1 gives "1 account belongs", 3 gives "3 accounts belong".
QString Accounts(int count) { return count == 1 ? "1 account belongs" : QString::number(count) + " accounts belong"; }

}  // namespace

GroupEditorModel::GroupEditorModel(Questions& questions) : questions_(questions) {}

GroupEditorModel::~GroupEditorModel() = default;

void GroupEditorModel::PrepareGroups() {
    editing_ = false;
    editName_.clear();
    group_ = nullptr;
    groups_ = std::make_unique<TUserGroups>();
    baseFolder_ = AccountsBaseFolder();
}

QStringList GroupEditorModel::LoadGroupList() const {
    QStringList names;
    for (int i = 0; i < groups_->Count(); ++i) names << Q(groups_->Items(i).Name);
    // Sorted ignoring case, so "admins" comes before "Backup", which a case-sensitive sort would
    // put first.
    names.sort(Qt::CaseInsensitive);
    return names;
}

QString GroupEditorModel::Header() const {
    if (!editing_) return {};
    return editName_.isEmpty() ? "  New Group..." : "  Editing Group...";
}

// The group of that exact name, else the first whose name differs only in
// letter case (names in the list are those of the file).
TGroupItem* GroupEditorModel::Find(const QString& name) const {
    const std::string wanted = name.toStdString();
    for (int i = 0; i < groups_->Count(); ++i)
        if (groups_->Items(i).Name == wanted) return &groups_->Items(i);
    return groups_->FindGroup(wanted);
}

void GroupEditorModel::NewGroup() {
    TGroupItem group;
    // AuthType 1 matches cbxGroups position 1, settings controlled by the group, so a new group
    // starts with its tabs shown.
    group.AuthType = 1;
    group.CanRead = group.CanWrite = group.CanMkd = group.CanRmd = group.CanDele = true;
    group.MultipleLogins = group.Hidden = group.System = true;
    group.MaxClientConnections = 10;
    Fill(group);
    // A null group_ marks the coming save as adding a group rather than overwriting one.
    group_ = nullptr;
    editName_.clear();
    nameEditable_ = true;
    editing_ = true;
}

void GroupEditorModel::EditGroup(const QString& name) {
    TGroupItem* group = Find(name);
    if (!group) throw Exception("Group unknown");
    Fill(*group);
    group_ = group;
    editName_ = Q(group->Name);
    // A built-in group keeps its name: Collect and CheckValues then skip edtName.
    nameEditable_ = !group->SystemGroup;
    editing_ = true;
}

void GroupEditorModel::CopyGroup(const QString& name) {
    EditGroup(name);
    // The values come from the source group, but with group_ and editName_ cleared the save adds a
    // new group, and its name goes through the duplicate check.
    values_.SetText("edtName", "<New Group>");
    group_ = nullptr;
    editName_.clear();
    nameEditable_ = true;
}

void GroupEditorModel::Fill(const TGroupItem& group) {
    values_.Clear();
    values_.SetText("edtName", Q(group.Name));
    // Collect writes this position back as AuthType.
    values_.SetIndex("cbxGroups", group.IsGroupControlled() ? 1 : 0);
    ShowSharedSettings(values_, group);
    // Aliases are edited on this working copy and reach the group only in Collect.
    aliasWork_.Aliases = group.Aliases;
}

void GroupEditorModel::Collect(TGroupItem& group) const {
    if (nameEditable_) group.Name = values_.Trimmed("edtName");
    group.AuthType = values_.Index("cbxGroups");
    ReadSharedSettings(values_, group);
    group.Aliases = aliasWork_.Aliases;
}

void GroupEditorModel::CheckAllAdvanced(bool checked) { CheckAll(values_, kAdvancedBoxes, checked); }

void GroupEditorModel::CheckAllRights(bool checked) { CheckAll(values_, kRightsBoxes, checked); }

void GroupEditorModel::CheckValues() const {
    if (nameEditable_) CheckField("edtName", [&] { CheckGroupName(values_.Trimmed("edtName")); });
    CheckSharedSettings(values_, aliasWork_);
}

void GroupEditorModel::SaveFile() {
    try {
        // Only the group saved or removed is written, into the file as it is
        // now: what another program changed meanwhile stays.
        groups_->Save();
    } catch (...) {
        // The list goes back to what the file holds, so that it never shows
        // a change that was not stored; the group being edited stays so,
        // for the administrator to mend what was refused.
        groups_ = std::make_unique<TUserGroups>();
        group_ = editName_.isEmpty() ? nullptr : Find(editName_);
        throw;
    }
    changed_ = true;
    // The list shows the file as it is now, with the groups others added.
    group_ = nullptr;
    if (std::unique_ptr<TUserGroups> next = groups_->ReadAgain()) groups_ = std::move(next);
}

QString GroupEditorModel::SaveGroup() {
    if (!editing_) throw Exception("No group is being edited.");
    const int type = values_.Index("cbxGroups");
    // Only positions 0 and 1 are group types; -1 means nothing is chosen.
    if (type < 0 || type > 1) throw FieldRefusal("Invalid Group type", "cbxGroups");
    CheckValues();

    // Starting from the stored group keeps fields the form does not show; a new group starts from
    // defaults.
    TGroupItem candidate = group_ ? *group_ : TGroupItem();
    Collect(candidate);
    // Find also matches a name that differs only in case, so "staff" clashes with an existing
    // "Staff" unless that is the group being edited.
    const TGroupItem* namesake = Find(Q(candidate.Name));
    if (namesake && namesake != group_) throw FieldRefusal("This group already exists.", "edtName");
    // Every check runs before anything changes, so a refusal leaves the list and the file
    // untouched.
    CheckField("", [&] { TUserGroups::BuildGroup(candidate); });

    const std::string oldName = editName_.toStdString();
    // The group counts as renamed only when SameText tells the old and new names apart.
    const bool renamed = group_ && !SameText(oldName, candidate.Name);
    bool updateMembers = false;
    if (renamed) {
        const int members = CountGroupMembers(oldName);
        updateMembers = members > 0 &&
                        questions_.AskYesNo(dialogParent_, kUtilityTitle,
                                            Accounts(members) + " to the group \"" + editName_ + "\".\n\n" +
                                                "Rename the group in their group lists too? With No they keep "
                                                "\"" + editName_ + "\", which then names no group.");
    }

    if (group_) {
        *group_ = candidate;
    } else {
        // A new group is never a system group, even when it was copied from one.
        candidate.SystemGroup = false;
        groups_->AddGroup(candidate.Name) = candidate;
    }
    // If SaveFile throws, the editing state stays as it is, so the administrator can retry.
    SaveFile();
    editing_ = false;
    nameEditable_ = true;
    const QString saved = Q(candidate.Name);
    editName_.clear();
    group_ = nullptr;
    // Accounts change only after the group file is written, so a failed save never touches them.
    if (updateMembers) UpdateMembers(oldName, candidate.Name, true);
    return saved;
}

bool GroupEditorModel::RemoveGroup(const QString& name) {
    TGroupItem* group = Find(name);
    if (!group) throw Exception("Group unknown");
    if (group->SystemGroup) throw Exception("This is a \"System Group\" and cannot be removed.");
    const QString shown = Q(group->Name);
    if (!questions_.AskYesNo(dialogParent_, kUtilityTitle,
                             "Are you sure you want to remove this group: \"" + shown + "\" ?"))
        return false;
    const int members = CountGroupMembers(group->Name);
    const bool updateMembers =
        members > 0 && questions_.AskYesNo(dialogParent_, kUtilityTitle,
                                           Accounts(members) + " to the group \"" + shown + "\".\n\n" +
                                               "Take the group out of their group lists too? An account left "
                                               "without a group then belongs to \"_Anonymous\".");
    const std::string removed = group->Name;
    // The loop matches by address, because Find may have matched the name by case alone.
    for (int i = 0; i < groups_->Count(); ++i)
        if (&groups_->Items(i) == group) {
            groups_->DeleteGroup(i);
            break;
        }
    SaveFile();
    // An empty new name takes the group out of the accounts' lists.
    if (updateMembers) UpdateMembers(removed, "", false);
    return true;
}

void GroupEditorModel::UpdateMembers(const std::string& oldName, const std::string& newName, bool renaming) {
    try {
        ReplaceGroupInUsers(oldName, newName);
    } catch (const std::exception& e) {
        // Shown, not thrown: the group change is already written and stays.
        questions_.ShowError(dialogParent_, kUtilityTitle,
                             QString("The group is ") + (renaming ? "renamed" : "removed") +
                                 ", but the accounts could not be changed: " + e.what());
    }
}

}  // namespace parvex
