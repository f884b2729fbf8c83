/*
 * A dialog that creates or edits one alias: its link target, typed or chosen with a folder or file
 * browser, its name, and three rights. SetValues loads an AliasValues, and btnOkClick checks the
 * edited values with AcceptAlias and keeps them when they are accepted. EditAlias runs this
 * sequence modally and copies the values back only on acceptance. The name field is cleaned as it
 * is typed, and a name is suggested from the link when the field gets focus while empty.
 */
#include "config/gui/aliases.h"

#include "config/gui/pageform.h"
#include "widgets/windowtitle.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace parvex {

namespace {

// Qt's filter syntax: ";;" separates the filters, and each lists its patterns in brackets.
constexpr const char* kFileFilters =
    "Programs (*.exe *.com *.bat *.sh);;Archives (*.zip *.arj *.pac *.rar *.z *.gz *.tar);;"
    "Documents (*.doc *.wps *.wri *.rtf *.txt *.pdf);;Images (*.bmp *.jpg *.jpeg *.gif *.png);;All files (*)";

}  // namespace

TfrmAliases::TfrmAliases(Questions& questions, std::string baseFolder, QWidget* parent)
    : QDialog(parent), questions_(questions), baseFolder_(std::move(baseFolder)) {
    setObjectName("frmAliases");
    setWindowTitle("Aliases");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* linkRow = new QHBoxLayout;
    edtLinkedTo = new QLineEdit(this);
    edtLinkedTo->setObjectName("edtLinkedTo");
    edtLinkedTo->setMinimumWidth(320);
    linkRow->addWidget(edtLinkedTo, 1);
    auto* folder = new QPushButton("Folder...", this);
    folder->setObjectName("btnBrowseFolder");
    folder->setToolTip("Browse for Folder");
    auto* file = new QPushButton("File...", this);
    file->setObjectName("btnBrowseFile");
    file->setToolTip("Browse for File");
    linkRow->addWidget(folder);
    linkRow->addWidget(file);
    form->addRow("Linked to:", linkRow);
    edtAlias = new QLineEdit(this);
    edtAlias->setObjectName("edtAlias");
    // Focus-in is caught through eventFilter, since QLineEdit emits no signal for it.
    edtAlias->installEventFilter(this);
    form->addRow("Alias:", edtAlias);
    layout->addLayout(form);

    auto* rights = new QGroupBox("[ Rights ]", this);
    rights->setObjectName("gbRights");
    auto* rightsLayout = new QHBoxLayout(rights);
    cbxCanRead = new QCheckBox("Can read", rights);
    cbxCanRead->setObjectName("cbxCanRead");
    cbxCanWrite = new QCheckBox("Can write", rights);
    cbxCanWrite->setObjectName("cbxCanWrite");
    cbxCanDelete = new QCheckBox("Can delete", rights);
    cbxCanDelete->setObjectName("cbxCanDelete");
    for (QCheckBox* box : {cbxCanRead, cbxCanWrite, cbxCanDelete}) rightsLayout->addWidget(box);
    layout->addWidget(rights);
    QPushButton* ok = AddOkCancel(this, layout, false);

    connect(ok, &QPushButton::clicked, this, &TfrmAliases::btnOkClick);
    connect(folder, &QPushButton::clicked, this, &TfrmAliases::btnBrowseFolderClick);
    connect(file, &QPushButton::clicked, this, &TfrmAliases::btnBrowseFileClick);
    connect(edtAlias, &QLineEdit::textChanged, this, &TfrmAliases::edtAliasChange);
    FitToTitle(*this);
}

// Keeps every field in values_, including those the form does not show. Rights are read by
// position: index 0 must be 'r', 1 'w' and 2 'd'; a shorter string or another character leaves the
// box clear. For example, "r-d" checks read and delete.
void TfrmAliases::SetValues(const AliasValues& values) {
    values_ = values;
    edtLinkedTo->setText(values.linkedTo);
    edtAlias->setText(values.aliasName);
    cbxCanRead->setChecked(values.rights.size() > 0 && values.rights[0] == 'r');
    cbxCanWrite->setChecked(values.rights.size() > 1 && values.rights[1] == 'w');
    cbxCanDelete->setChecked(values.rights.size() > 2 && values.rights[2] == 'd');
}

// Starts from values_, so fields the form does not show pass through unchanged. If AcceptAlias
// refuses, the dialog stays open and values_ keeps its old contents.
void TfrmAliases::btnOkClick() {
    AliasValues values = values_;
    values.linkedTo = edtLinkedTo->text();
    values.aliasName = edtAlias->text();
    if (!AcceptAlias(values, cbxCanRead->isChecked(), cbxCanWrite->isChecked(), cbxCanDelete->isChecked(),
                     baseFolder_, questions_, this))
        return;
    values_ = values;
    accept();
}

// An empty target means the browser was cancelled, and both fields stay as they were. A chosen
// target always overwrites the name, unlike the focus-in suggestion.
void TfrmAliases::Chosen(const QString& target) {
    if (target.isEmpty()) return;
    edtLinkedTo->setText(target);
    edtAlias->setText(AliasNameFromLink(target));
}

void TfrmAliases::btnBrowseFolderClick() {
    Chosen(QFileDialog::getExistingDirectory(this, "Select folder for the alias", edtLinkedTo->text()));
}

void TfrmAliases::btnBrowseFileClick() {
    Chosen(QFileDialog::getOpenFileName(this, "Select file for the alias", edtLinkedTo->text(), kFileFilters));
}

void TfrmAliases::edtAliasEnter() {
    // A name the administrator gave stays; an empty one is suggested.
    if (edtAlias->text().isEmpty() && !edtLinkedTo->text().trimmed().isEmpty())
        edtAlias->setText(AliasNameFromLink(edtLinkedTo->text()));
}

// The cleaned text is written back with signals blocked, so setText does not run this method
// again. The cursor is clamped to the new length: a cursor at 5 in text cleaned to 3 characters
// goes to 3.
void TfrmAliases::edtAliasChange() {
    const QString clean = CleanAliasName(edtAlias->text());
    if (clean == edtAlias->text()) return;
    const QSignalBlocker block(edtAlias);
    const int cursor = edtAlias->cursorPosition();
    edtAlias->setText(clean);
    edtAlias->setCursorPosition(std::min(cursor, int(clean.size())));
}

// The event is always passed on, so the line edit still handles its focus normally.
bool TfrmAliases::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edtAlias && event->type() == QEvent::FocusIn) edtAliasEnter();
    return QDialog::eventFilter(watched, event);
}

// On cancel, values is left as it was.
bool EditAlias(QWidget* parent, Questions& questions, const std::string& baseFolder, AliasValues& values) {
    TfrmAliases dialog(questions, baseFolder, parent);
    dialog.SetValues(values);
    if (dialog.exec() != QDialog::Accepted) return false;
    values = dialog.Values();
    return true;
}

}  // namespace parvex
