// The Profiles page of the utility's main window (TfrmProfiles) and the small
// dialog that edits a profile's name, address and port
// (TfrmProfileProperties). The files are changed by ProfileManager
// (config/profilemanager.h).
//
// TfrmProfiles controls (objectName = name): lblInfo, tbProfiles with btnAdd,
// btnEdit, btnRemove, btnOptions, and the list lvProfiles (columns "Profile",
// "Servername", "Port"; each row carries its profile number).
// TfrmProfileProperties: pcProperties with the tab tsProperties, edtName,
// edtIp, lblIpNote, edtPort, btnOk, btnCancel.
#pragma once

#include "config/pages.h"
#include "config/profilemanager.h"

#include <QDialog>
#include <QWidget>

#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;

namespace parvex {

class Questions;
class ServerMainModel;

class TfrmProfileProperties : public QDialog {
    Q_OBJECT
public:
    TfrmProfileProperties(Questions& questions, QWidget* parent = nullptr);

    void SetProperties(const ProfileProperties& properties);
    ProfileProperties Properties() const;

    // OK: the values are checked; a refused value is shown and the dialog stays.
    void btnOkClick();

private:
    Questions& questions_;
    QLineEdit* edtName = nullptr;
    QComboBox* edtIp = nullptr;
    QLineEdit* edtPort = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
};

// Shows the dialog with the values; true and the edited values on OK.
bool EditProfileProperties(QWidget* parent, Questions& questions, ProfileProperties& properties);

class TfrmProfiles : public QWidget, public ConfigPage {
    Q_OBJECT
public:
    TfrmProfiles(ServerMainModel& main, Questions& questions, QWidget* parent = nullptr);

    // How the properties dialog is shown (the modal dialog unless replaced).
    std::function<bool(ProfileProperties& properties)> EditProperties;

    void OpenPage(int) override { OpenProfiles(); }
    void ClosePage() override { CloseProfiles(); }
    void Release() override;

    void OpenProfiles();
    void CloseProfiles() {}
    void FillProfileList();

    void btnAddClick();
    void btnEditClick();
    void btnRemoveClick();
    void btnOptionsClick();

private:
    int SelectedRowProfile() const;
    void SelectRowOf(int profile);
    void lvProfilesSelectionChange();
    void ShowError(const std::exception& error);

    ServerMainModel& main_;
    Questions& questions_;
    int count_ = 0;
    QTreeWidget* lvProfiles = nullptr;
    QToolButton* btnAdd = nullptr;
    QToolButton* btnEdit = nullptr;
    QToolButton* btnRemove = nullptr;
    QToolButton* btnOptions = nullptr;
};

}  // namespace parvex
