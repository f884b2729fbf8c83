// The tabs the Users page and the group editor share, with the same control
// names on both: Rights, Advanced, Greetings, Restrictions and Aliases
// (config/accountediting.h has their logic).
//
// Controls: tsRights with cbxCanRead, cbxCanWrite, cbxCanMkd, cbxCanRmd,
// cbxCanDele, cbxMultiple, cbxHidden, cbxSystem, edtQuota, BitBtn3 ("Check
// all."), BitBtn4 ("Uncheck all."); tsAdvanced with lblAdvancedNote,
// cbxCanZip, cbxCanUnzip, cbxCanCopy, cbxCanExec, cbxCanChangePAss, BitBtn1,
// BitBtn2; tsGreetings with memGreetings, memGoodbye, lblMacros;
// tsRestrictions with edtSpeed, edtMaxClientConn; tsAliases with lvAliases,
// btnAliasNew, btnAliasEdit, btnAliasDelete. Notes, hidden until an editor
// shows one: lblQuotaNote, lblGreetingsNote, lblGoodbyeNote, lblSpeedNote,
// lblMaxClientConnNote, lblAliasesNote, and beside each check box its own
// (lblCanReadNote for cbxCanRead...); NoteLabel finds them by control.
#pragma once

#include "config/accountediting.h"
#include "datamodel/users.h"

#include <functional>

class QLabel;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QWidget;

namespace parvex {

struct SharedTabs {
    QPushButton* checkAllAdvanced = nullptr;    // BitBtn1
    QPushButton* uncheckAllAdvanced = nullptr;  // BitBtn2
    QPushButton* checkAllRights = nullptr;      // BitBtn3
    QPushButton* uncheckAllRights = nullptr;    // BitBtn4
    QTreeWidget* aliases = nullptr;             // lvAliases
    QPushButton* aliasNew = nullptr;
    QPushButton* aliasEdit = nullptr;
    QPushButton* aliasDelete = nullptr;
};

// Appends the five tabs to Tabs.
SharedTabs AddSharedTabs(QTabWidget* tabs);

// Fills the alias list: "Alias", "Linked to", "Type", "Rights".
void ShowAliasRows(QTreeWidget* list, const TAliasList& aliases);
// The selected alias's row, or -1.
int SelectedAliasRow(const QTreeWidget* list);

// "Check all." and "Uncheck all." of both tabs call Apply(advanced, checked).
void ConnectCheckButtons(const SharedTabs& tabs, QObject* context,
                         const std::function<void(bool advanced, bool checked)>& apply);

// The alias buttons: New, Edit (the selected row) and Delete change the list
// through the alias dialog and show it again.
using AliasDialog = std::function<bool(AliasValues& values)>;
void NewAliasInList(QTreeWidget* list, TAliasList& aliases, const AliasDialog& dialog);
void EditAliasInList(QTreeWidget* list, TAliasList& aliases, const AliasDialog& dialog);
void DeleteAliasInList(QTreeWidget* list, TAliasList& aliases);

// A vertical list's tool buttons and the editors' OK and Cancel, named.
QPushButton* NamedButton(QWidget* parent, const char* name, const QString& caption);

// The note beside a control of the tabs (a check box, edtQuota,
// memGreetings, memGoodbye, edtSpeed, edtMaxClientConn, lvAliases), or none.
QLabel* NoteLabel(QWidget* form, const QString& control);

// Shows or hides every tab after the first (the account's own settings).
void ShowSettingsTabs(QTabWidget* tabs, bool visible);

}  // namespace parvex
