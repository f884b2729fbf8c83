// The options editor: the Options page of the utility's main window. A
// category tree on the left chooses one of 13 pages on the right; the values
// live in OptionsFormModel (config/optionsmodel.h), which loads and saves
// them and keeps the flags the main window reads when the page is left.
//
// Controls (objectName = name): tvCategories, lblHeader, pcOptions with the
// pages tsPreferences ... tsLogs; every control of OptionControls() under its
// own name (the number fields with an up-down are QSpinBoxes named udMaxConn,
// udKeepLogs and udKeepMonthLogs whose edit fields carry the option's name);
// btnGroups and btnNTGroups (the group editor), btnBrowseBase, btnBrowseAnonym,
// btnBrowseHome, btnVariables with pnlVariables, btnDefaultDir, pnlRights,
// gbLogon, lblNote, lblAdminChange.
#pragma once

#include "config/pages.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class QLabel;
class QStackedWidget;
class QTreeWidget;

namespace parvex {

class OptionsFormModel;
class Questions;

class TfrmOptions : public QWidget, public ConfigPage {
    Q_OBJECT
public:
    using GroupEditor = std::function<void(QWidget* parent)>;

    TfrmOptions(Questions& questions, GroupEditor groupEditor, QWidget* parent = nullptr);
    ~TfrmOptions() override;

    OptionsFormModel& Model() { return *model_; }

    void OpenPage(int profile) override { LoadProfileOptions(profile); }
    void ClosePage() override { SaveProfileOptions(); }
    ServerActions PendingActions() const override;
    bool FollowsProfile() const override { return true; }
    void Release() override;

    void LoadProfileOptions(int profile);
    void SaveProfileOptions();

    void tvCategoriesChange();
    void GroupEditorClick();
    void cbxGroupsChange();
    void cbxNTLogonClick();
    void btnVariablesClick();
    void btnDefaultDirClick();
    // The label beside cbxAdminChange toggles the box; it has the options
    // re-read and asks for no restart.
    void lblAdminChangeClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildPages();
    void Bind();
    void ShowValues();
    void ShowValue(const QString& name);
    void FieldEntered(const QString& name);
    void FieldLeft(const QString& name);
    QString TextAtFocus(const QString& name) const;
    void RememberShownTexts();
    void FillGroupLists();
    void UpdateLogonControls();

    std::unique_ptr<OptionsFormModel> model_;
    Questions& questions_;
    GroupEditor groupEditor_;
    bool showing_ = false;
    bool leaving_ = false;  // a field's leave runs (its questions move the focus)
    // What each one-line field held when it got the focus (or was loaded).
    std::map<QString, QString> textAtFocus_;

    QTreeWidget* tvCategories = nullptr;
    QLabel* lblHeader = nullptr;
    QStackedWidget* pcOptions = nullptr;
};

}  // namespace parvex
