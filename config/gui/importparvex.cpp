/*
 * Builds a dialog that imports user accounts from an older user file. The user types or browses to
 * a folder, and Import passes that path to the free function parvex::ImportOldUsers. That function
 * calls back once per result, and each call appends a row to the three-column list. The Import
 * button is disabled for the run. It comes back only when the import throws, after the message has
 * been shown through questions_.
 */
#include "config/gui/importparvex.h"

#include "config/importer.h"
#include "config/servercontrol.h"
#include "datamodel/options.h"
#include "link/questions.h"
#include "widgets/windowtitle.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace parvex {

// questions_ is held by reference, so the Questions object must outlive the dialog. Every widget
// is given `this` as parent, so the dialog owns and deletes them.
TfrmImportParvex::TfrmImportParvex(Questions& questions, QWidget* parent) : QDialog(parent), questions_(questions) {
    setObjectName("frmImportParvex");
    setWindowTitle("Import Users from Parvex 3.x");
    resize(520, 420);
    auto* layout = new QVBoxLayout(this);
    auto* info = new QLabel(
        "The user database of Parvex Version 4.0 is incompatible with the databases in previous versions of "
        "Parvex.\nThis will import the users from previous versions. Simply provide the location of the previous "
        "version and click [Import]...",
        this);
    info->setObjectName("lblInfo");
    info->setWordWrap(true);
    layout->addWidget(info);
    auto* pathLabel = new QLabel("Location of Parvex 3.x user database file (Users.dat):", this);
    pathLabel->setObjectName("lblPath");
    layout->addWidget(pathLabel);
    auto* row = new QHBoxLayout;
    // The path field starts with ServerDir(). The user can overwrite it or replace it with the
    // browse button.
    edtPath = new QLineEdit(QString::fromStdString(ServerDir()), this);
    edtPath->setObjectName("edtPath");
    row->addWidget(edtPath, 1);
    btnBrowse = new QPushButton("...", this);
    btnBrowse->setObjectName("btnBrowse");
    btnBrowse->setToolTip("Choose the folder");
    btnBrowse->setFixedWidth(32);
    row->addWidget(btnBrowse);
    btnImport = new QPushButton("Import", this);
    btnImport->setObjectName("btnImport");
    row->addWidget(btnImport);
    layout->addLayout(row);

    lvList = new QTreeWidget(this);
    lvList->setObjectName("lvList");
    lvList->setRootIsDecorated(false);
    lvList->setHeaderLabels({"User", "Full name", "Status"});
    lvList->setColumnWidth(0, 150);
    lvList->setColumnWidth(1, 210);
    lvList->setColumnWidth(2, 100);
    layout->addWidget(lvList, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    btnClose = new QPushButton("Close", this);
    btnClose->setObjectName("btnClose");
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);

    // Close calls accept(), so the dialog closes as accepted whether or not an import ran or
    // succeeded.
    connect(btnImport, &QPushButton::clicked, this, &TfrmImportParvex::ImportOldUsers);
    connect(btnBrowse, &QPushButton::clicked, this, &TfrmImportParvex::btnBrowseClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    FitToTitle(*this);
}

// Each item is created with lvList as parent, so the list owns it. Nothing here clears the list,
// so rows from several imports accumulate.
void TfrmImportParvex::AddImportResult(const QString& login, const QString& fullName, const QString& status) {
    auto* item = new QTreeWidgetItem(lvList);
    item->setText(0, login);
    item->setText(1, fullName);
    item->setText(2, status);
}

// The callback adds rows as the importer reports them, so any rows reported before an exception
// stay in the list.
void TfrmImportParvex::ImportOldUsers() {
    btnImport->setEnabled(false);
    try {
        parvex::ImportOldUsers(edtPath->text(), [this](const ImportRow& row) {
            AddImportResult(row.login, row.fullName, row.status);
        });
    } catch (const std::exception& e) {
        // Only std::exception is caught. Its what() text is shown under kUtilityTitle, and the
        // button is enabled again so another path can be tried.
        questions_.ShowError(this, kUtilityTitle, QString::fromStdString(e.what()));
        btnImport->setEnabled(true);
    }
}

// The folder dialog opens at the current path text. A cancelled dialog returns an empty string,
// which leaves the field unchanged.
void TfrmImportParvex::btnBrowseClick() {
    const QString folder = QFileDialog::getExistingDirectory(this, "Location of the Parvex 3.x user database",
                                                             edtPath->text());
    if (!folder.isEmpty()) edtPath->setText(folder);
}

}  // namespace parvex
