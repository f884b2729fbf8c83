// The Users page of the utility's main window (TfrmUsers): the list of
// accounts and the edit panel with its tabs. The logic is in
// UserEditorModel (config/usereditor.h); the page shows its values and reads
// them back by control name.
//
// Controls (objectName = name): tbUsers with btnNew, btnEdit, btnDuplicate,
// btnRemove; lbUsers; pnlEdit with lblHeader, pcUser and btnOk, btnCancel.
// Login tab tsLogin: edtLogin, edtPassword with btnViewPass, edtFullname,
// edtPhone, edtFax, edtEmail, edtAddress, edtHome with SpeedButton2 (home
// template) and btnVariables (pnlVariables), edtProfiles with btnProfiles,
// cbxGroups with btnSelectGrps and SpeedButton1 (group editor), cbxBlocked,
// lblGroupRights (where the settings come from, when its groups add to them).
// Every tab shows the account's own settings; a control one of its groups
// decides shows what applies, greyed, with the group's name.
// The other tabs: config/gui/accounttabs.h.
#pragma once

#include "config/gui/accounttabs.h"
#include "config/gui/listeditor.h"
#include "config/groupfilewatch.h"
#include "config/pages.h"
#include "config/usereditor.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace parvex {

class Questions;

class TfrmUsers : public QWidget, public ConfigPage {
    Q_OBJECT
public:
    using GroupEditor = std::function<void(QWidget* parent)>;

    TfrmUsers(Questions& questions, GroupEditor groupEditor, QWidget* parent = nullptr);
    ~TfrmUsers() override;

    UserEditorModel& Model() { return model_; }

    // The dialogs the page runs (the modal dialogs unless replaced).
    std::function<std::optional<QString>(const QString& current)> SelectProfilesDialog;
    std::function<std::optional<QString>(const QStringList& names, const QStringList& current)> SelectGroupsDialog;
    std::function<std::optional<QString>()> AdminPasswordDialog;
    std::function<bool(AliasValues& values)> EditAliasDialog;

    void OpenPage(int) override;
    void ClosePage() override { FreeUserObjects(); }
    void Release() override;

    void PrepareUsers();
    void LoadUserList();
    void FreeUserObjects();

    void btnNewClick();
    void btnEditClick();
    void btnOkClick();
    void btnCancelClick();
    void btnRemoveClick();
    void btnDuplicateClick();
    void edtLoginExit();
    void btnViewPassClick();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void btnProfilesClick();
    void btnSelectGrpsClick();
    void btnVariablesClick();
    void cbxGroupsChange();
    void btnAliasNewClick();
    void btnAliasEditClick();
    void btnAliasDeleteClick();
    void RefreshAliasList();
    // The group file changed (the group editor closed, or another program
    // wrote it): what the edited account's groups add is shown anew.
    void GroupsChanged();

private:
    void BuildLoginTab(QWidget* page);
    void ShowValues();
    void ReadValues();
    // Marks what the account's groups add at login.
    void ShowGroupShare();
    void SetEditing(bool editing);
    // Shows the values of the account just taken up and opens the panel.
    void StartEditing(bool selectLogin);
    QString SelectedLogin() const;

    Questions& questions_;
    GroupEditor groupEditor_;
    UserEditorModel model_;
    ListEditorFrame frame_;
    SharedTabs shared_;
    GroupFileWatch groupFile_;
    bool showing_ = false;

    QToolButton* btnNew = nullptr;
    QToolButton* btnEdit = nullptr;
    QToolButton* btnDuplicate = nullptr;
    QToolButton* btnRemove = nullptr;
    QListWidget* lbUsers = nullptr;
    QTabWidget* pcUser = nullptr;
    QLineEdit* edtPassword = nullptr;
};

}  // namespace parvex
