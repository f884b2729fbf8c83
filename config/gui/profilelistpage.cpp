/*
 * Runs the shared list-and-edit workflow of the record pages. OpenPage opens the model's files for
 * a profile and fills the list. New and Edit have the derived page prepare a record, show its
 * values and switch into editing. OK reads the form back and saves; Cancel drops the edit. Saving,
 * removing and moving run inside Attempt, and when it returns false the step stops. Refill
 * rebuilds the list from the model and selects the row the model reported.
 */
#include "config/gui/profilelistpage.h"

#include "config/gui/formbinding.h"
#include "config/gui/pageform.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

namespace parvex {

ProfileListPage::ProfileListPage(Questions& questions, std::unique_ptr<ProfileListEditor> model,
                                 const char* formName, const char* toolsName, const char* listName,
                                 const QString& noun)
    : questions_(questions), model_(std::move(model)) {
    setObjectName(formName);
    // Any dialogs the model opens get this page as their parent.
    model_->SetDialogParent(this);
    frame_ = BuildListEditor(this, nullptr, toolsName, listName);
    btnNew = AddTool(frame_, "btnNew", "New", "Create a new " + noun, QStyle::SP_FileDialogNewFolder);
    btnEdit = AddTool(frame_, "btnEdit", "Edit", "Edit the selected " + noun, QStyle::SP_FileDialogDetailedView);
    btnRemove = AddTool(frame_, "btnRemove", "Remove", "Remove the selected " + noun, QStyle::SP_TrashIcon);
    SpeedButton1 = AddTool(frame_, "SpeedButton1", "Up", "Move the " + noun + " up", QStyle::SP_ArrowUp);
    SpeedButton2 = AddTool(frame_, "SpeedButton2", "Down", "Move the " + noun + " down", QStyle::SP_ArrowDown);
    list_ = frame_.list;

    connect(btnNew, &QToolButton::clicked, this, &ProfileListPage::btnNewClick);
    connect(btnEdit, &QToolButton::clicked, this, &ProfileListPage::btnEditClick);
    connect(btnRemove, &QToolButton::clicked, this, &ProfileListPage::btnRemoveClick);
    connect(SpeedButton1, &QToolButton::clicked, this, &ProfileListPage::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &ProfileListPage::SpeedButton2Click);
    connect(list_, &QListWidget::itemSelectionChanged, this, &ProfileListPage::ListClick);
    connect(list_, &QListWidget::itemDoubleClicked, this, &ProfileListPage::btnEditClick);
    connect(frame_.ok, &QPushButton::clicked, this, &ProfileListPage::btnOkClick);
    connect(frame_.cancel, &QPushButton::clicked, this, &ProfileListPage::btnCancelClick);
}

ProfileListPage::~ProfileListPage() = default;

void ProfileListPage::Release() { ReleasePageWidget(this); }

void ProfileListPage::OpenPage(int profile) {
    model_->OpenEditorFiles(profile);
    FillList();
    // The page always opens out of editing, so a page reopened for another profile shows no
    // leftover edit.
    SetEditing(false);
}

void ProfileListPage::ShowValues() { ShowFormValues(this, model_->Values()); }

void ProfileListPage::SetEditing(bool editing) {
    ShowEditing(frame_, {btnNew, btnEdit, btnRemove, SpeedButton1, SpeedButton2}, editing);
    frame_.header->setText(model_->Header());
    EditingChanged(editing);
    // Leaving editing runs ListClick again, because the row buttons were disabled while the model
    // was editing.
    if (!editing) ListClick();
}

void ProfileListPage::FillList() {
    list_->clear();
    list_->addItems(model_->Names());
    // Clearing the list drops the selection, so here ListClick disables the row buttons until a
    // row is selected again.
    ListClick();
    ListFilled();
}

void ProfileListPage::Refill(int selected) {
    FillList();
    SelectListRow(list_, selected);
    // ListClick runs again after the selection is set, so the buttons match it whether or not a
    // selection signal fired.
    ListClick();
}

void ProfileListPage::ListClick() {
    // For example, with row 2 selected while the model is still editing, the result is false and
    // all four row buttons stay disabled.
    const bool selected = SelectedListRow(list_) >= 0 && !model_->Editing();
    for (QToolButton* button : {btnEdit, btnRemove, SpeedButton1, SpeedButton2}) button->setEnabled(selected);
}

void ProfileListPage::btnNewClick() {
    NewRecord();
    ShowValues();
    SetEditing(true);
    // New needs a QLineEdit named edtName in the derived page's panel. It gets the focus with its
    // text selected, so typing replaces it.
    auto* name = findChild<QLineEdit*>("edtName");
    name->setFocus();
    name->selectAll();
}

void ProfileListPage::btnEditClick() {
    const int row = SelectedListRow(list_);
    // An Edit click or a double click with no row selected does nothing.
    if (row < 0) return;
    EditRecord(row);
    ShowValues();
    SetEditing(true);
    findChild<QLineEdit*>("edtName")->setFocus();
}

void ProfileListPage::btnOkClick() {
    // The form's values go into the model before SaveRow, so what is saved is what is shown.
    ReadFormValues(this, model_->Values());
    int row = -1;
    // If the save fails, the page stays in editing with the entered values, so they can be
    // corrected.
    if (!Attempt(this, questions_, [&] { row = model_->SaveRow(); })) return;
    SetEditing(false);
    Refill(row);
}

void ProfileListPage::btnCancelClick() {
    model_->CancelEdit();
    SetEditing(false);
}

void ProfileListPage::btnRemoveClick() {
    const int row = SelectedListRow(list_);
    if (row < 0) return;
    std::optional<int> next;
    // After a failed remove, the list is filled again from the model, so it shows what the model
    // holds now.
    if (!Attempt(this, questions_, [&] { next = model_->RemoveRow(row); })) return FillList();
    // If RemoveRow gives no row, the list is left as it is.
    if (next) Refill(*next);
}

void ProfileListPage::Moved(const std::function<int(int row)>& move) {
    const int row = SelectedListRow(list_);
    if (row < 0) return;
    int selected = row;
    // The result of Attempt is ignored. On failure, selected keeps the old row, so the list is
    // rebuilt with the same record selected. For example, moving row 3 up selects the row MoveUp
    // returns, but if it fails row 3 stays selected.
    Attempt(this, questions_, [&] { selected = move(row); });
    Refill(selected);
}

void ProfileListPage::SpeedButton1Click() {
    Moved([this](int row) { return model_->MoveUp(row); });
}

void ProfileListPage::SpeedButton2Click() {
    Moved([this](int row) { return model_->MoveDown(row); });
}

}  // namespace parvex
