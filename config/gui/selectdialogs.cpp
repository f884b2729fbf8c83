/*
 * Builds the three modal dialogs of the Users page and the free functions that run them.
 * CheckedListDialog keeps a copy of the SelectionRow vector beside a QListWidget with one
 * checkable item per row; SetRows fills both, and Rows reads the check marks back by index into
 * that copy. The list must therefore keep the same items, in the same order, between the two
 * calls. SelectProfiles and SelectUserGroups turn the current text into rows, run the dialog, and
 * turn the rows back into text. InputAdminPassword returns the typed text as it stands, and each
 * of the three returns nullopt on Cancel.
 */
#include "config/gui/selectdialogs.h"

#include "config/gui/pageform.h"
#include "widgets/windowtitle.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace parvex {

// ---------------------------------------------------------------------------
// Checked lists
// ---------------------------------------------------------------------------

CheckedListDialog::CheckedListDialog(QWidget* parent, const char* listName) : QDialog(parent) {
    // The list is made here without a layout; each subclass constructor places it in its own
    // layout.
    list_ = new QListWidget(this);
    list_->setObjectName(listName);
}

void CheckedListDialog::SetRows(const std::vector<SelectionRow>& rows) {
    // The copy is kept so that Rows can hand back every field of each row unchanged, replacing
    // only the check mark.
    rows_ = rows;
    // Cleared first, so a second call replaces the items instead of appending to them.
    list_->clear();
    for (const SelectionRow& row : rows) {
        auto* item = new QListWidgetItem(row.text, list_);
        // Without ItemIsUserCheckable the check box would be drawn but the user could not toggle
        // it.
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(row.checked ? Qt::Checked : Qt::Unchecked);
    }
}

std::vector<SelectionRow> CheckedListDialog::Rows() const {
    std::vector<SelectionRow> rows = rows_;
    // Item i is row i because SetRows added the items in vector order; this relies on the list
    // still holding one item per stored row.
    for (size_t i = 0; i < rows.size(); ++i) rows[i].checked = list_->item(int(i))->checkState() == Qt::Checked;
    return rows;
}

TfrmSelProfiles::TfrmSelProfiles(QWidget* parent) : CheckedListDialog(parent, "clbProfiles") {
    setObjectName("frmSelProfiles");
    setWindowTitle("Profile selection");
    auto* layout = new QVBoxLayout(this);
    auto* header = new QLabel("Select active profiles", this);
    header->setObjectName("lblHeader");
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    layout->addWidget(header);
    // Stretch 1 gives the list all the height the window gains on resize.
    layout->addWidget(list_, 1);
    AddOkCancel(this, layout);
    resize(360, 280);
    FitToTitle(*this);
}

TfrmSelUserGroups::TfrmSelUserGroups(QWidget* parent) : CheckedListDialog(parent, "clbGroups") {
    setObjectName("frmSelUserGroups");
    setWindowTitle("Select User Groups");
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName("pcGroups");
    auto* page = new QWidget(tabs);
    page->setObjectName("tsGroups");
    auto* pageLayout = new QVBoxLayout(page);
    // The list was made with the dialog as parent; here it moves onto the tab page that holds it.
    list_->setParent(page);
    pageLayout->addWidget(list_);
    tabs->addTab(page, "User groups");
    layout->addWidget(tabs, 1);
    AddOkCancel(this, layout);
    resize(320, 320);
    FitToTitle(*this);
}

// ---------------------------------------------------------------------------
// Administrator password
// ---------------------------------------------------------------------------

TfrmInputPassword::TfrmInputPassword(QWidget* parent) : QDialog(parent) {
    setObjectName("frmInputPassword");
    setWindowTitle("Authorization check...");
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel("What is Parvex's \"Administrator\" Password ?", this);
    label->setObjectName("lblPassword");
    layout->addWidget(label);
    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName("edtPassword");
    // Password echo mode hides the typed characters.
    edtPassword->setEchoMode(QLineEdit::Password);
    layout->addWidget(edtPassword);
    AddOkCancel(this, layout);
    FitToTitle(*this);
}

QString TfrmInputPassword::Password() const { return edtPassword->text(); }

// ---------------------------------------------------------------------------
// Running them
// ---------------------------------------------------------------------------

std::optional<QString> SelectProfiles(QWidget* parent, const QString& current) {
    TfrmSelProfiles dialog(parent);
    dialog.SetRows(ProfileSelectionRows(current));
    // Anything but Accepted, including closing the window, counts as Cancel. The dialog lives on
    // the stack and is gone once the function returns.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return ProfileSelectionResult(dialog.Rows());
}

std::optional<QString> SelectUserGroups(QWidget* parent, const QStringList& groupNames, const QStringList& current) {
    TfrmSelUserGroups dialog(parent);
    dialog.SetRows(GroupSelectionRows(groupNames, current));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return GroupSelectionResult(dialog.Rows());
}

std::optional<QString> InputAdminPassword(QWidget* parent) {
    TfrmInputPassword dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // An empty text is still returned on OK, so an empty password stays distinct from Cancel.
    return dialog.Password();
}

}  // namespace parvex
