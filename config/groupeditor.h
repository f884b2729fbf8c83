// The group editor without its widgets: the groups of the group file, the
// values of the edit panel by control name, saving, copying and removing a
// group, and what renaming or removing a group means for the accounts that
// name it.
//
// Controls and the group fields they edit: edtName and cbxGroups (0 "Per
// user settings", 1 "Settings are controlled by group") on Authentication;
// cbxCanRead, cbxCanWrite, cbxCanMkd, cbxCanRmd, cbxCanDele, cbxMultiple,
// cbxHidden, cbxSystem, edtQuota on Rights; cbxCanZip, cbxCanUnzip,
// cbxCanCopy, cbxCanExec, cbxCanChangePAss on Advanced; memGreetings and
// memGoodbye on Greetings; edtSpeed and edtMaxClientConn on Restrictions;
// the virtual folders on Aliases.
//
// Every save rewrites the group file at once. The server holds the groups in
// memory: whoever runs the editor has the server re-read them when Changed().
#pragma once

#include "config/formvalues.h"
#include "datamodel/groups.h"

#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

namespace parvex {

class Questions;

class GroupEditorModel {
public:
    explicit GroupEditorModel(Questions& questions);
    ~GroupEditorModel();

    void SetDialogParent(QWidget* parent) { dialogParent_ = parent; }

    // Loads the group file and the base folder of the accounts.
    void PrepareGroups();
    // The group names, sorted.
    QStringList LoadGroupList() const;

    bool Editing() const { return editing_; }
    // "  New Group...", "  Editing Group..." while editing; "" otherwise.
    QString Header() const;
    const QString& EditName() const { return editName_; }
    // The name of a built-in group cannot be changed.
    bool NameEditable() const { return nameEditable_; }

    void NewGroup();
    // Throws Exception "Group unknown".
    void EditGroup(const QString& name);
    // Edit, then a new group with the copied settings named "<New Group>".
    void CopyGroup(const QString& name);
    // Stores the group and leaves the editing state; the name saved. A
    // renamed group that accounts name: asks whether to rename it in their
    // lists too. Throws FieldRefusal (nothing written, still editing).
    QString SaveGroup();
    void CancelEdit() { editing_ = false; }
    // Throws Exception for an unknown or a built-in group; asks, then
    // removes the group (and, when the administrator agrees, takes it out of
    // the accounts that name it). True when it is gone.
    bool RemoveGroup(const QString& name);

    FormValues& Values() { return values_; }
    const FormValues& Values() const { return values_; }
    TAliasList& AliasWork() { return aliasWork_; }

    // Rights, Advanced, Greetings, Restrictions and Aliases show only for a
    // group that controls its members' settings.
    bool GroupTabsVisible() const { return values_.Index("cbxGroups") >= 1; }
    void CheckAllAdvanced(bool checked);
    void CheckAllRights(bool checked);

    // The group file was written since PrepareGroups.
    bool Changed() const { return changed_; }
    const std::string& BaseFolder() const { return baseFolder_; }
    const TUserGroups& Groups() const { return *groups_; }

private:
    TGroupItem* Find(const QString& name) const;
    void Fill(const TGroupItem& group);
    void Collect(TGroupItem& group) const;
    void CheckValues() const;
    void SaveFile();
    void UpdateMembers(const std::string& oldName, const std::string& newName, bool renaming);

    Questions& questions_;
    QWidget* dialogParent_ = nullptr;
    std::unique_ptr<TUserGroups> groups_;
    TGroupItem* group_ = nullptr;  // the group being edited, in groups_
    TAliasList aliasWork_;
    FormValues values_;
    QString editName_;
    bool editing_ = false;
    bool nameEditable_ = true;
    bool changed_ = false;
    std::string baseFolder_;
};

}  // namespace parvex
