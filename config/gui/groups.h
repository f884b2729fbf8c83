// The group editor (TfrmGroups, caption "User groups"): a modal window with
// the list of groups and the edit panel with its tabs, opened from the View
// menu, the options page and the Users page. The logic is in
// GroupEditorModel (config/groupeditor.h).
//
// Controls (objectName = name): tbGroups with btnNew, btnEdit, btnDuplicate,
// btnRemove; lbGroups; pnlEdit with lblHeader, pcGroup, btnOk, btnCancel;
// tsAuthentication with lblName, edtName, cbxGroups; the other tabs as on the
// Users page (config/gui/accounttabs.h); btnClose.
#pragma once

#include "config/gui/accounttabs.h"
#include "config/gui/listeditor.h"
#include "config/groupeditor.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace parvex {

class Questions;

class TfrmGroups : public QDialog {
    Q_OBJECT
public:
    // PlacementFile keeps the window's place (section GroupForm); "" for
    // none.
    TfrmGroups(Questions& questions, QString placementFile, QWidget* parent = nullptr);
    ~TfrmGroups() override;

    GroupEditorModel& Model() { return model_; }

    // The alias dialog (the modal dialog unless replaced).
    std::function<bool(AliasValues& values)> EditAliasDialog;

    void PrepareGroups();
    void LoadGroupList();
    void FreeGroupObjects() {}

    void btnNewClick();
    void btnEditClick();
    void btnOkClick();
    void btnCancelClick();
    void btnRemoveClick();
    void btnDuplicateClick();
    void cbxGroupsChange();
    void btnAliasNewClick();
    void btnAliasEditClick();
    void btnAliasDeleteClick();
    void RefreshAliasList();

protected:
    void done(int result) override;

private:
    void ShowValues();
    void ReadValues();
    void SetEditing(bool editing);
    // Shows the values of the group just taken up and opens the panel.
    void StartEditing(bool selectName);
    QString SelectedGroup() const;

    Questions& questions_;
    QString placementFile_;
    GroupEditorModel model_;
    ListEditorFrame frame_;
    SharedTabs shared_;

    QToolButton* btnNew = nullptr;
    QToolButton* btnEdit = nullptr;
    QToolButton* btnDuplicate = nullptr;
    QToolButton* btnRemove = nullptr;
    QListWidget* lbGroups = nullptr;
    QTabWidget* pcGroup = nullptr;
};

// The group editor as the utility runs it: prepared, shown modally over
// Parent, freed. True when the group file was changed (the server must then
// re-read the groups).
bool RunGroupEditor(QWidget* parent, Questions& questions);

// Data/<utility name>.ini beside the utility, where the group editor keeps
// its place.
QString GroupFormPlacementFile();

}  // namespace parvex
