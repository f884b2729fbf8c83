// The Users page without its widgets: the accounts of the user file, the
// values of the edit panel by control name, saving, copying and removing an
// account, what an account's groups add at login, the texts of the
// profile and group selection dialogs, and the administrator-password gate
// in front of a stored password.
//
// The account's own settings always count at login: its group-controlled
// groups only add to them (see MergeGroupRights). So every control shows
// and edits the account's own stored value, and beside it what the groups
// add at login: a right a group also gives, a text a group sends in its
// place, a limit the groups change. Removing a group leaves exactly what
// the controls show.
//
// The groups are read again whenever an account is taken up, and the page
// reloads them when the group file changes (ReloadGroups).
//
// Controls and the account fields they edit: edtLogin, edtPassword,
// edtFullname, edtPhone, edtFax, edtEmail, edtAddress (memo), edtHome,
// edtProfiles (',' list of profiles), cbxGroups (';' list of groups),
// cbxBlocked on the Login tab; cbxCanRead, cbxCanWrite, cbxCanMkd, cbxCanRmd,
// cbxCanDele, cbxMultiple, cbxHidden, cbxSystem, edtQuota on Rights;
// cbxCanZip, cbxCanUnzip, cbxCanCopy, cbxCanExec, cbxCanChangePAss on
// Advanced; memGreetings, memGoodbye on Greetings; edtSpeed and
// edtMaxClientConn on Restrictions; the virtual folders on Aliases.
//
// Every save writes the user file at once (atomically, under its lock); the
// server reads it at each login.
#pragma once

#include "config/formvalues.h"
#include "datamodel/groups.h"
#include "datamodel/users.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace parvex {

class Questions;

// What an account's group-controlled groups add at login to a control of the
// user editor.
struct GroupMark {
    // Every group that gives this right at login whatever the account's own
    // value; the one group whose text is sent in place of the account's (or
    // the profile's); none when the account's own value alone counts.
    QStringList givenBy;
    // What applies at login when it is not what the control shows: a limit
    // the groups change (with every group that sets it), the text a group
    // sends in place of the account's, the virtual folders the groups add
    // (each under the group that adds it); "" otherwise.
    QString note;
};
// The note beside a right the groups give: "also given by the group "A" at
// login", "... by the groups "A" and "B" ..."; "" for none.
QString GivenByText(const QStringList& groups);
// Every control the groups can mark (the check boxes and memos of the shared
// tabs, the limits, the alias list), by name.
using GroupShare = std::map<QString, GroupMark>;

class UserEditorModel {
public:
    explicit UserEditorModel(Questions& questions);
    ~UserEditorModel();

    void SetDialogParent(QWidget* parent) { dialogParent_ = parent; }

    // Loads the group list and the options of profile 1; ends any editing.
    void PrepareUsers();
    // The login names of the user file, sorted.
    QStringList LoadUserList() const;

    bool Editing() const { return editing_; }
    // "  New User...", "  Editing User..." while editing; "" otherwise.
    QString Header() const;
    // The login of the account being edited; "" while a new one is made.
    const QString& EditName() const { return editName_; }

    void NewUser();
    // Throws Exception "User unknown" when the file holds no such account.
    void EditUser(const QString& login);
    // Edit, then a new account with the copied settings: login "<New User>"
    // and no password.
    void CopyUser(const QString& login);
    // Stores the edited account and leaves the editing state; the login
    // saved. Throws FieldRefusal (nothing written, still editing) for a value
    // that is refused.
    QString SaveUser();
    void CancelEdit() { editing_ = false; }
    // Asks, then removes the account; true when it is gone.
    bool RemoveUser(const QString& login);

    FormValues& Values() { return values_; }
    const FormValues& Values() const { return values_; }
    // The virtual folders while they are edited; stored with the account.
    TAliasList& AliasWork() { return aliasWork_; }

    // The account's groups that lend it their settings at login: the
    // group-controlled groups of the group file named in the groups text, in
    // order. A name no group has gives nothing.
    QStringList LendingGroups() const;
    // The names of the groups text that no group of the group file has
    // ("_manual" stands for no group and is not missing).
    QStringList MissingGroups() const;
    // True when the groups text names no group ("" or "_manual").
    bool HasNoGroup() const;
    // The account as a login gets it: the values shown, merged with its
    // groups by the login's own merge.
    TUserProfile EffectiveAccount() const;
    // What the groups add at login, by control.
    GroupShare SharedByGroups() const;
    // The Login tab's note on where the settings come from; "" for an
    // account in groups of per-user settings only.
    QString GroupNote() const;
    // Leaving the login of a new account: a home that is exactly the base
    // folder of profile 1 gets the login appended.
    void LoginLeft();
    void SetHomeTemplate() { values_.SetText("edtHome", kDefaultHomeTemplate); }
    // "Check all." / "Uncheck all." on the Advanced and the Rights tab: the
    // account's own rights.
    void CheckAllAdvanced(bool checked);
    void CheckAllRights(bool checked);

    // The group list, as the group file was when it was last read.
    QStringList GroupNames() const;
    // Reads the group file again: what the controls note follows it.
    void ReloadGroups();
    // The group file.
    QString GroupFile() const;
    // The groups text split at ';'.
    QStringList AccountGroups() const;

    // Asks the administrator's password (Prompt gives what was typed, or
    // nothing when the prompt was cancelled) and compares it in constant time
    // with profile 1's; true when they match. Asked every time; with no
    // administrator password set, the stored password stays hidden and the
    // administrator is told to set one.
    using PasswordPrompt = std::function<std::optional<QString>()>;
    bool CheckAdminPassword(const PasswordPrompt& prompt);

    // The base folder of the accounts (profile 1), which virtual folders
    // are checked against.
    const std::string& BaseFolder() const { return baseFolder_; }

private:
    void Fill(const TUserProfile& account);
    TUserProfile OwnAccount() const;
    void ReadGroupsIfPossible();
    void Collect(TUserProfile& account) const;
    void CheckValues(const QString& login) const;

    Questions& questions_;
    QWidget* dialogParent_ = nullptr;
    std::unique_ptr<TUserGroups> groups_;
    TUserProfile user_;
    TAliasList aliasWork_;
    FormValues values_;
    QString editName_;
    bool editing_ = false;
    std::string baseFolder_;
};

// The login names stored in the user file, in file order (unreadable lines
// are skipped).
std::vector<std::string> StoredLoginNames();

// One row of a selection dialog.
struct SelectionRow {
    QString text;
    bool checked = false;
    int profile = 0;  // the profile dialog's rows
};

// The profile dialog: one row per profile 1 to NumServers, "<ServerName>
// (<Addr>)", checked when its number is in Current (a ',' list).
std::vector<SelectionRow> ProfileSelectionRows(const QString& current);
// The numbers of the checked rows joined by ',' in row order.
QString ProfileSelectionResult(const std::vector<SelectionRow>& rows);
// The group dialog: every group name, sorted, checked when Current names it
// (ignoring case).
std::vector<SelectionRow> GroupSelectionRows(const QStringList& groupNames, const QStringList& current);
// The groups text of the checked rows: non-blank names joined by ';';
// "_Anonymous" when none is checked.
QString GroupSelectionResult(const std::vector<SelectionRow>& rows);

}  // namespace parvex
