/*
 * Builds the Select Profile dialog in code: one tab holding a single-column, read-only list with
 * one row per given string, plus OK and Cancel. The rows keep the order of the given list, so
 * SelectedIndex maps a selection straight back to the caller's index.
 */
#include "tray/gui/selectprofile.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace parvex {

TfrmSelectProfile::TfrmSelectProfile(const QStringList& rows, QWidget* parent) : QDialog(parent) {
    setObjectName("frmSelectProfile");
    setWindowTitle("Select Profile");

    pcSelect = new QTabWidget(this);
    pcSelect->setObjectName("pcSelect");
    auto* page = new QWidget(pcSelect);
    page->setObjectName("tabSelect");
    lvList = new QTreeWidget(page);
    lvList->setObjectName("lvList");
    lvList->setColumnCount(1);
    lvList->setHeaderLabels({"Server Profile"});
    lvList->setColumnWidth(0, 260);
    lvList->setRootIsDecorated(false);
    lvList->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvList->setSelectionMode(QAbstractItemView::SingleSelection);
    lvList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Each row is a top-level item added in list order, which keeps indexOfTopLevelItem equal to
    // the row's position in Rows.
    for (const QString& row : rows) new QTreeWidgetItem(lvList, {row});
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->addWidget(lvList);
    pcSelect->addTab(page, "Select...");

    btnOk = new QPushButton("OK", this);
    btnOk->setObjectName("btnOk");
    // OK is the default button, so Enter accepts; if no row is selected, the answer is still -1.
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // A double-clicked row is chosen at once.
    connect(lvList, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pcSelect);
    layout->addLayout(buttons);
    resize(320, 260);
}

int TfrmSelectProfile::SelectedIndex() const {
    // Cancel, closing the window or any other reject gives -1, even when a row is selected.
    if (result() != QDialog::Accepted) return -1;
    const QList<QTreeWidgetItem*> selected = lvList->selectedItems();
    // Single selection leaves at most one item selected; for example, the third row chosen with OK
    // gives 2.
    return selected.isEmpty() ? -1 : lvList->indexOfTopLevelItem(selected.first());
}

}  // namespace parvex
