/*
 * Builds and runs the modal group editor: a list of groups beside an edit panel whose tabs are the
 * authentication tab plus the tabs shared with the Users page. Each button moves values between
 * the controls and GroupEditorModel. Attempt turns model errors into an error box and leaves the
 * panel as it was. The window's position is read from and written to an ini file when one is
 * given. RunGroupEditor prepares the model, loads the list, runs the dialog and reports whether
 * the model recorded a change.
 */
#include "config/gui/groups.h"

#include "config/gui/accounttabs.h"
#include "config/gui/aliases.h"
#include "config/gui/formbinding.h"
#include "config/gui/listeditor.h"
#include "config/gui/pageform.h"
#include "config/servercontrol.h"
#include "config/utilityfiles.h"
#include "link/questions.h"
#include "widgets/windowplacement.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace parvex {

namespace {

constexpr const char* kPlacementSection = "GroupForm";

}  // namespace

// For a utility run as config.exe this gives UtilityFolder()/Data/config.ini. completeBaseName
// drops only the last suffix.
QString GroupFormPlacementFile() {
    return UtilityFolder() + "/Data/" + QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() +
           ".ini";
}

TfrmGroups::TfrmGroups(Questions& questions, QString placementFile, QWidget* parent)
    : QDialog(parent), questions_(questions), placementFile_(std::move(placementFile)), model_(questions) {
    setObjectName("frmGroups");
    setWindowTitle("User groups");
    model_.SetDialogParent(this);
    // The lambda reads the model's base folder each time the alias dialog opens, not once at
    // construction.
    EditAliasDialog = [this](AliasValues& values) {
        return EditAlias(this, questions_, model_.BaseFolder(), values);
    };
    resize(880, 540);

    auto* layout = new QVBoxLayout(this);
    frame_ = BuildListEditor(this, layout, "tbGroups", "lbGroups");
    btnNew = AddTool(frame_, "btnNew", "New", "Create a new group", QStyle::SP_FileDialogNewFolder);
    btnEdit = AddTool(frame_, "btnEdit", "Edit", "Edit the selected group", QStyle::SP_FileDialogDetailedView);
    btnDuplicate = AddTool(frame_, "btnDuplicate", "Copy", "A new group with the settings of the selected one",
                           QStyle::SP_FileLinkIcon);
    btnRemove = AddTool(frame_, "btnRemove", "Remove", "Remove the selected group", QStyle::SP_TrashIcon);
    lbGroups = frame_.list;
    pcGroup = Named(new QTabWidget(frame_.editPanel), "pcGroup");
    auto* authentication = Named(new QWidget(pcGroup), "tsAuthentication");
    pcGroup->addTab(authentication, "Authentication");
    {
        auto* form = new QFormLayout(authentication);
        form->addRow(Named(new QLabel("Group name:", authentication), "lblName"),
                     Named(new QLineEdit(authentication), "edtName"));
        auto* type = Named(new QComboBox(authentication), "cbxGroups");
        type->addItems({"Per user settings", "Settings are controlled by group"});
        form->addRow("Authentication:", type);
        connect(type, &QComboBox::currentIndexChanged, this, &TfrmGroups::cbxGroupsChange);
    }
    shared_ = AddSharedTabs(pcGroup);
    AddToPanel(frame_, pcGroup, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    QPushButton* close = NamedButton(this, "btnClose", "Close");
    bottom->addWidget(close);
    layout->addLayout(bottom);

    connect(btnNew, &QToolButton::clicked, this, &TfrmGroups::btnNewClick);
    connect(btnEdit, &QToolButton::clicked, this, &TfrmGroups::btnEditClick);
    connect(btnDuplicate, &QToolButton::clicked, this, &TfrmGroups::btnDuplicateClick);
    connect(btnRemove, &QToolButton::clicked, this, &TfrmGroups::btnRemoveClick);
    connect(lbGroups, &QListWidget::itemDoubleClicked, this, &TfrmGroups::btnEditClick);
    connect(frame_.ok, &QPushButton::clicked, this, &TfrmGroups::btnOkClick);
    connect(frame_.cancel, &QPushButton::clicked, this, &TfrmGroups::btnCancelClick);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // A check-all button first stores what the controls show in the model, then changes the
    // rights, then shows everything again. This way edits typed before the click are kept.
    ConnectCheckButtons(shared_, this, [this](bool advanced, bool checked) {
        ReadValues();
        advanced ? model_.CheckAllAdvanced(checked) : model_.CheckAllRights(checked);
        ShowValues();
    });
    connect(shared_.aliasNew, &QPushButton::clicked, this, &TfrmGroups::btnAliasNewClick);
    connect(shared_.aliasEdit, &QPushButton::clicked, this, &TfrmGroups::btnAliasEditClick);
    connect(shared_.aliasDelete, &QPushButton::clicked, this, &TfrmGroups::btnAliasDeleteClick);
    connect(shared_.aliases, &QTreeWidget::itemDoubleClicked, this, &TfrmGroups::btnAliasEditClick);
    SetEditing(false);

    // An empty file name turns placement keeping off, both here and in done.
    if (!placementFile_.isEmpty()) {
        try {
            RestoreWindowPlacement(*this, placementFile_.toStdString(), kPlacementSection);
        } catch (const std::exception&) {
            // No readable placement: the window opens where Qt puts it.
        }
    }
}

TfrmGroups::~TfrmGroups() = default;

// Every way of closing, whether Close, accept, reject or Escape, passes through done, so the
// position is saved here. The folder is created first, since Data may not exist yet.
void TfrmGroups::done(int result) {
    if (!placementFile_.isEmpty()) {
        try {
            QDir().mkpath(QFileInfo(placementFile_).path());
            SaveWindowPlacement(*this, placementFile_.toStdString(), kPlacementSection);
        } catch (const std::exception&) {
            // A folder the user may not write: the place is not kept.
        }
    }
    QDialog::done(result);
}

void TfrmGroups::ShowValues() {
    ShowFormValues(this, model_.Values());
    RefreshAliasList();
}

void TfrmGroups::ReadValues() { ReadFormValues(this, model_.Values()); }

void TfrmGroups::SetEditing(bool editing) {
    ShowEditing(frame_, {btnNew, btnEdit, btnDuplicate, btnRemove}, editing);
    frame_.header->setText(model_.Header());
    // The name stays enabled whenever the panel is closed; while editing, it is enabled only if
    // the model allows renaming.
    const bool nameEditable = !editing || model_.NameEditable();
    for (const char* name : {"edtName", "lblName"}) findChild<QWidget*>(name)->setEnabled(nameEditable);
}

QString TfrmGroups::SelectedGroup() const {
    const QListWidgetItem* item = lbGroups->currentItem();
    // A current item that isn't selected counts as no selection. The buttons that need a group
    // then do nothing.
    return item && item->isSelected() ? item->text() : QString();
}

// Returns to the first tab before the model prepares, so each opening starts on Authentication. A
// throw from the model reaches the caller.
void TfrmGroups::PrepareGroups() {
    pcGroup->setCurrentIndex(0);
    model_.PrepareGroups();
    SetEditing(false);
}

void TfrmGroups::LoadGroupList() { ShowRows(lbGroups, model_.LoadGroupList()); }

// Values are shown before the panel opens. cbxGroupsChange is called directly because showing an
// unchanged index emits no signal, and it decides which tabs appear. A copied group has its whole
// name selected so typing replaces it.
void TfrmGroups::StartEditing(bool selectName) {
    ShowValues();
    SetEditing(true);
    cbxGroupsChange();
    auto* name = findChild<QLineEdit*>("edtName");
    name->setFocus();
    if (selectName) name->selectAll();
}

void TfrmGroups::btnNewClick() {
    model_.NewGroup();
    StartEditing(false);
}

void TfrmGroups::btnEditClick() {
    const QString name = SelectedGroup();
    // An empty selection or a refused edit leaves the panel closed.
    if (name.isEmpty() || !Attempt(this, questions_, [&] { model_.EditGroup(name); })) return;
    StartEditing(false);
}

void TfrmGroups::btnDuplicateClick() {
    const QString name = SelectedGroup();
    if (name.isEmpty() || !Attempt(this, questions_, [&] { model_.CopyGroup(name); })) return;
    StartEditing(true);
}

void TfrmGroups::btnOkClick() {
    pcGroup->setCurrentIndex(0);
    ReadValues();
    QString saved;
    // A refusal keeps the panel open, with the error shown and the refused control focused. On
    // success, the list is reloaded with the saved group selected.
    if (!Attempt(this, questions_, [&] { saved = model_.SaveGroup(); })) return;
    SetEditing(false);
    ShowRows(lbGroups, model_.LoadGroupList(), saved);
}

void TfrmGroups::btnCancelClick() {
    model_.CancelEdit();
    SetEditing(false);
}

void TfrmGroups::btnRemoveClick() {
    const QString name = SelectedGroup();
    bool removed = false;
    // Nothing is reloaded when no group is selected, when the model throws, or when RemoveGroup
    // answers false.
    if (name.isEmpty() || !Attempt(this, questions_, [&] { removed = model_.RemoveGroup(name); }) || !removed)
        return;
    LoadGroupList();
}

void TfrmGroups::cbxGroupsChange() {
    // The new index goes into the values at once, so the model sees it before GroupTabsVisible is
    // asked.
    model_.Values().SetIndex("cbxGroups", findChild<QComboBox*>("cbxGroups")->currentIndex());
    ShowSettingsTabs(pcGroup, model_.GroupTabsVisible());
}

void TfrmGroups::RefreshAliasList() { ShowAliasRows(shared_.aliases, model_.AliasWork()); }

// The alias buttons work on the model's alias working list and open EditAliasDialog through the
// shared list helpers.
void TfrmGroups::btnAliasNewClick() { NewAliasInList(shared_.aliases, model_.AliasWork(), EditAliasDialog); }

void TfrmGroups::btnAliasEditClick() { EditAliasInList(shared_.aliases, model_.AliasWork(), EditAliasDialog); }

void TfrmGroups::btnAliasDeleteClick() { DeleteAliasInList(shared_.aliases, model_.AliasWork()); }

// A failure to prepare is shown over Parent and counts as no change. Otherwise the answer is the
// model's Changed flag after the dialog closes, whichever button closed it.
bool RunGroupEditor(QWidget* parent, Questions& questions) {
    TfrmGroups editor(questions, GroupFormPlacementFile(), parent);
    try {
        editor.PrepareGroups();
    } catch (const std::exception& e) {
        questions.ShowError(parent, kUtilityTitle, QString::fromStdString(e.what()));
        return false;
    }
    editor.LoadGroupList();
    editor.exec();
    editor.FreeGroupObjects();
    return editor.Model().Changed();
}

}  // namespace parvex
