// The dialog that imports the accounts of a version 3.x user file
// (config/importer.h), opened from File > Import > "Users from Parvex 3.x".
//
// Controls (objectName = name): lblInfo, lblPath, edtPath, btnBrowse,
// btnImport, lvList (columns "User", "Full name", "Status"), btnClose.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace parvex {

class Questions;

class TfrmImportParvex : public QDialog {
    Q_OBJECT
public:
    TfrmImportParvex(Questions& questions, QWidget* parent = nullptr);

    // Imports from the folder in edtPath; the Import button is off while it
    // runs and stays off after a complete import, and comes back after a
    // failure so that another folder can be tried.
    void ImportOldUsers();
    void AddImportResult(const QString& login, const QString& fullName, const QString& status);
    void btnBrowseClick();

private:
    Questions& questions_;
    QLineEdit* edtPath = nullptr;
    QPushButton* btnBrowse = nullptr;
    QPushButton* btnImport = nullptr;
    QTreeWidget* lvList = nullptr;
    QPushButton* btnClose = nullptr;
};

}  // namespace parvex
