/*
 * Builds and runs the Users page: a list of accounts beside an edit panel whose tabs show one
 * account at a time, while the data and rules live in UserEditorModel. Values travel by control
 * name. ShowValues writes the model's values into the controls, and handlers that change the
 * edited account call ReadValues first, so typed text is not lost when ShowValues rewrites the
 * form. OpenPage prepares the model, starts watching its group file and fills the list; ClosePage
 * stops the watch and cancels any edit. Model calls that can fail run inside Attempt, and a
 * handler stops early when Attempt returns false.
 */
#include "config/gui/users.h"

#include "config/gui/accounttabs.h"
#include "config/gui/aliases.h"
#include "config/gui/formbinding.h"
#include "config/gui/listeditor.h"
#include "config/gui/pageform.h"
#include "config/gui/selectdialogs.h"
#include "config/servercontrol.h"
#include "link/questions.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace parvex {

namespace {

QPushButton* SmallButton(QWidget* parent, const char* name, const QString& caption, const QString& hint) {
    QPushButton* button = NamedButton(parent, name, caption);
    button->setToolTip(hint);
    // As wide as the caption needs: the fields beside keep the room.
    const int width = button->fontMetrics().horizontalAdvance(caption) + 24;
    button->setMaximumWidth(std::max(width, 32));
    return button;
}

}  // namespace

TfrmUsers::TfrmUsers(Questions& questions, GroupEditor groupEditor, QWidget* parent)
    : QWidget(parent), questions_(questions), groupEditor_(std::move(groupEditor)), model_(questions) {
    setObjectName("frmUsers");
    model_.SetDialogParent(this);
    // Default dialog hooks, each parented on the page. The handlers reach these dialogs only
    // through the public hook members, so replacing a member changes what runs.
    SelectProfilesDialog = [this](const QString& current) { return SelectProfiles(this, current); };
    SelectGroupsDialog = [this](const QStringList& names, const QStringList& current) {
        return SelectUserGroups(this, names, current);
    };
    AdminPasswordDialog = [this] { return InputAdminPassword(this); };
    EditAliasDialog = [this](AliasValues& values) {
        // BaseFolder is read on each call, so the alias dialog always gets the model's current
        // base folder.
        return EditAlias(this, questions_, model_.BaseFolder(), values);
    };

    frame_ = BuildListEditor(this, nullptr, "tbUsers", "lbUsers");
    btnNew = AddTool(frame_, "btnNew", "New", "Create a new user", QStyle::SP_FileDialogNewFolder);
    btnEdit = AddTool(frame_, "btnEdit", "Edit", "Edit the selected user", QStyle::SP_FileDialogDetailedView);
    btnDuplicate = AddTool(frame_, "btnDuplicate", "Copy", "A new user with the settings of the selected one",
                           QStyle::SP_FileLinkIcon);
    btnRemove = AddTool(frame_, "btnRemove", "Remove", "Remove the selected user", QStyle::SP_TrashIcon);
    lbUsers = frame_.list;
    // The tab widget goes into the frame's edit panel.
    pcUser = Named(new QTabWidget(frame_.editPanel), "pcUser");
    // Every tab's caption whole: the page is at least as wide as the tabs.
    pcUser->tabBar()->setElideMode(Qt::ElideNone);
    pcUser->tabBar()->setUsesScrollButtons(false);
    pcUser->setUsesScrollButtons(false);
    auto* login = Named(new QWidget(pcUser), "tsLogin");
    pcUser->addTab(login, "Login");
    BuildLoginTab(login);
    // The shared tabs come after Login, so Login stays at index 0, the tab several handlers switch
    // back to.
    shared_ = AddSharedTabs(pcUser);
    AddToPanel(frame_, pcUser, 1);

    connect(btnNew, &QToolButton::clicked, this, &TfrmUsers::btnNewClick);
    connect(btnEdit, &QToolButton::clicked, this, &TfrmUsers::btnEditClick);
    connect(btnDuplicate, &QToolButton::clicked, this, &TfrmUsers::btnDuplicateClick);
    connect(btnRemove, &QToolButton::clicked, this, &TfrmUsers::btnRemoveClick);
    connect(lbUsers, &QListWidget::itemDoubleClicked, this, &TfrmUsers::btnEditClick);
    connect(frame_.ok, &QPushButton::clicked, this, &TfrmUsers::btnOkClick);
    connect(frame_.cancel, &QPushButton::clicked, this, &TfrmUsers::btnCancelClick);
    // Reads first so the typed values survive, applies the check-all to rights or to advanced
    // settings as the flag says, then shows the result.
    ConnectCheckButtons(shared_, this, [this](bool advanced, bool checked) {
        ReadValues();
        advanced ? model_.CheckAllAdvanced(checked) : model_.CheckAllRights(checked);
        ShowValues();
    });
    // A limit typed shows at once whether the groups change it at login.
    for (const char* limit : {"edtQuota", "edtSpeed", "edtMaxClientConn"})
        connect(findChild<QLineEdit*>(limit), &QLineEdit::editingFinished, this, [this] {
            // Does nothing while the panel is closed. Reading first lets the model judge the limit
            // just typed before the group marks are redrawn. The edits are found by name, so they
            // must exist before this loop runs, which is why it comes after the tabs are built.
            if (!model_.Editing()) return;
            ReadValues();
            ShowGroupShare();
        });
    connect(shared_.aliasNew, &QPushButton::clicked, this, &TfrmUsers::btnAliasNewClick);
    connect(shared_.aliasEdit, &QPushButton::clicked, this, &TfrmUsers::btnAliasEditClick);
    connect(shared_.aliasDelete, &QPushButton::clicked, this, &TfrmUsers::btnAliasDeleteClick);
    connect(shared_.aliases, &QTreeWidget::itemDoubleClicked, this, &TfrmUsers::btnAliasEditClick);
    // A change to the watched group file redraws what the groups add.
    connect(&groupFile_, &GroupFileWatch::Changed, this, &TfrmUsers::GroupsChanged);
    // The page starts with the edit panel closed.
    SetEditing(false);
}

TfrmUsers::~TfrmUsers() = default;

void TfrmUsers::Release() { ReleasePageWidget(this); }

void TfrmUsers::BuildLoginTab(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    // Says where the settings come from when its groups add to them, above
    // the fields.
    auto* groupRights = Named(new QLabel(page), "lblGroupRights");
    groupRights->setWordWrap(true);
    groupRights->setFrameShape(QFrame::StyledPanel);
    groupRights->setMargin(4);
    // Hidden until ShowGroupShare gives it some text.
    groupRights->hide();
    layout->addWidget(groupRights);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    // The stretch keeps the form at the top of the tab.
    layout->addStretch();
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto* loginEdit = Named(new QLineEdit(page), "edtLogin");
    form->addRow("Login:", loginEdit);
    edtPassword = Named(new QLineEdit(page), "edtPassword");
    // Masked by default; btnViewPassClick switches it.
    edtPassword->setEchoMode(QLineEdit::Password);
    QPushButton* view = SmallButton(page, "btnViewPass", "View", "Show or hide the password");
    form->addRow("Password:", FieldRow(page, edtPassword, {view}));
    form->addRow("Full name:", Named(new QLineEdit(page), "edtFullname"));
    form->addRow("Phone:", Named(new QLineEdit(page), "edtPhone"));
    form->addRow("Fax:", Named(new QLineEdit(page), "edtFax"));
    form->addRow("E-mail:", Named(new QLineEdit(page), "edtEmail"));
    auto* address = Named(new QPlainTextEdit(page), "edtAddress");
    address->setMaximumHeight(70);
    form->addRow("Address:", address);
    QPushButton* homeTemplate = SmallButton(page, "SpeedButton2", "Default", "Use the default home directory");
    QPushButton* variables = SmallButton(page, "btnVariables", "?", "View allowed variables for path/location");
    auto* home = Named(new QLineEdit(page), "edtHome");
    // Room for the default template at least.
    home->setMinimumWidth(home->fontMetrics().horizontalAdvance("%%BaseDir%%/%%User%%") + 24);
    form->addRow("Home directory:", FieldRow(page, home, {homeTemplate, variables}));
    // Lists the two placeholders; btnVariablesClick shows or hides it.
    auto* variablesPanel = Named(new QLabel("%%BaseDir%%\n%%User%%", page), "pnlVariables");
    variablesPanel->setFrameShape(QFrame::StyledPanel);
    variablesPanel->hide();
    form->addRow(variablesPanel);
    auto* profiles = Named(new QLineEdit(page), "edtProfiles");
    // Read-only, so the text changes only through the profiles dialog.
    profiles->setReadOnly(true);
    QPushButton* chooseProfiles = SmallButton(page, "btnProfiles", "...", "Select the server profiles of the user");
    form->addRow("Server profiles:", FieldRow(page, profiles, {chooseProfiles}));
    auto* groups = Named(new QLineEdit(page), "cbxGroups");
    // Read-only; btnSelectGrpsClick sets its value through the model.
    groups->setReadOnly(true);
    QPushButton* chooseGroups = SmallButton(page, "btnSelectGrps", "...", "Select the groups of the user");
    QPushButton* editGroups = SmallButton(page, "SpeedButton1", "Groups", "View/Edit User Groups");
    // Enabled only when a group editor callable was given.
    editGroups->setEnabled(bool(groupEditor_));
    form->addRow("User groups:", FieldRow(page, groups, {chooseGroups, editGroups}));
    form->addRow(Named(new QCheckBox("The account is blocked.", page), "cbxBlocked"));

    connect(loginEdit, &QLineEdit::editingFinished, this, &TfrmUsers::edtLoginExit);
    connect(view, &QPushButton::clicked, this, &TfrmUsers::btnViewPassClick);
    connect(homeTemplate, &QPushButton::clicked, this, &TfrmUsers::SpeedButton2Click);
    connect(variables, &QPushButton::clicked, this, &TfrmUsers::btnVariablesClick);
    connect(chooseProfiles, &QPushButton::clicked, this, &TfrmUsers::btnProfilesClick);
    connect(chooseGroups, &QPushButton::clicked, this, &TfrmUsers::btnSelectGrpsClick);
    connect(editGroups, &QPushButton::clicked, this, &TfrmUsers::SpeedButton1Click);
    connect(groups, &QLineEdit::textChanged, this, [this] {
        // Text written by ShowValues is skipped. This also stops cbxGroupsChange, which itself
        // calls ShowValues, from re-entering.
        if (!showing_) cbxGroupsChange();
    });
}

void TfrmUsers::ShowValues() {
    // showing_ is true only around ShowFormValues. The group marks and the alias list are drawn
    // after it is cleared.
    showing_ = true;
    ShowFormValues(this, model_.Values());
    showing_ = false;
    ShowGroupShare();
    RefreshAliasList();
}

void TfrmUsers::ReadValues() { ReadFormValues(this, model_.Values()); }

void TfrmUsers::ShowGroupShare() {
    auto* note = findChild<QLabel*>("lblGroupRights");
    note->setText(model_.GroupNote());
    // The note is hidden whenever the model gives no text.
    note->setVisible(!note->text().isEmpty());
    for (const auto& [control, mark] : model_.SharedByGroups()) {
        auto* widget = findChild<QWidget*>(control);
        // A control the model names but the page lacks is skipped.
        if (!widget) continue;
        if (qobject_cast<QCheckBox*>(widget)) {
            // The box is the account's own right; the note says what a group
            // gives beside it.
            const bool given = !mark.givenBy.isEmpty();
            widget->setToolTip(given ? "The box holds this account's own setting. At login this right is " +
                                           GivenByText(mark.givenBy) + " as well, whatever the box holds."
                                     : QString());
            // When the check box has no note label, only the tooltip is set.
            if (QLabel* label = NoteLabel(this, control)) {
                label->setText(GivenByText(mark.givenBy));
                label->setVisible(given);
            }
            continue;
        }
        // For other controls the note label shows the model's note and is hidden when the note is
        // empty.
        if (QLabel* label = NoteLabel(this, control)) {
            label->setText(mark.note);
            label->setVisible(!mark.note.isEmpty());
        }
    }
}

void TfrmUsers::SetEditing(bool editing) {
    ShowEditing(frame_, {btnNew, btnEdit, btnDuplicate, btnRemove}, editing);
    frame_.header->setText(model_.Header());
    // A shown password is hidden again whenever the panel opens or closes.
    edtPassword->setEchoMode(QLineEdit::Password);
}

QString TfrmUsers::SelectedLogin() const {
    const QListWidgetItem* item = lbUsers->currentItem();
    // A current item that is not selected counts as no selection, so handlers given an empty login
    // do nothing.
    return item && item->isSelected() ? item->text() : QString();
}

// ---------------------------------------------------------------------------
// Page
// ---------------------------------------------------------------------------

void TfrmUsers::OpenPage(int) {
    // The model is prepared before the list is loaded from it.
    PrepareUsers();
    LoadUserList();
}

void TfrmUsers::PrepareUsers() {
    pcUser->setCurrentIndex(0);
    model_.PrepareUsers();
    // The group file is taken from the model after it has been prepared.
    groupFile_.Watch(model_.GroupFile());
    SetEditing(false);
}

void TfrmUsers::LoadUserList() { ShowRows(lbUsers, model_.LoadUserList()); }

void TfrmUsers::FreeUserObjects() {
    groupFile_.Stop();
    model_.CancelEdit();
}

void TfrmUsers::StartEditing(bool selectLogin) {
    ShowValues();
    SetEditing(true);
    pcUser->setCurrentIndex(0);
    auto* login = findChild<QLineEdit*>("edtLogin");
    login->setFocus();
    // Used for a copy, so the copied login can be typed over at once.
    if (selectLogin) login->selectAll();
}

// ---------------------------------------------------------------------------
// List
// ---------------------------------------------------------------------------

void TfrmUsers::btnNewClick() {
    // NewUser runs without Attempt, so no failure is checked here.
    model_.NewUser();
    StartEditing(false);
}

void TfrmUsers::btnEditClick() {
    const QString login = SelectedLogin();
    // With no selection, or when Attempt returns false, the panel stays closed.
    if (login.isEmpty() || !Attempt(this, questions_, [&] { model_.EditUser(login); })) return;
    StartEditing(false);
}

void TfrmUsers::btnDuplicateClick() {
    const QString login = SelectedLogin();
    if (login.isEmpty() || !Attempt(this, questions_, [&] { model_.CopyUser(login); })) return;
    StartEditing(true);
}

void TfrmUsers::btnOkClick() {
    pcUser->setCurrentIndex(0);
    ReadValues();
    QString saved;
    // If saving fails, the panel stays open with the typed values. If it succeeds, the saved login
    // is passed to ShowRows along with the reloaded rows.
    if (!Attempt(this, questions_, [&] { saved = model_.SaveUser(); })) return;
    SetEditing(false);
    ShowRows(lbUsers, model_.LoadUserList(), saved);
}

void TfrmUsers::btnCancelClick() {
    model_.CancelEdit();
    SetEditing(false);
}

void TfrmUsers::btnRemoveClick() {
    const QString login = SelectedLogin();
    bool removed = false;
    // Stops when nothing is selected, when Attempt returns false, or when the model reports that
    // no removal happened.
    if (login.isEmpty() || !Attempt(this, questions_, [&] { removed = model_.RemoveUser(login); }) || !removed)
        return;
    // Only the list row is deleted; the list is not reloaded.
    delete lbUsers->currentItem();
}

// ---------------------------------------------------------------------------
// Login tab
// ---------------------------------------------------------------------------

void TfrmUsers::edtLoginExit() {
    // Leaving the field while the panel is closed does nothing.
    if (!model_.Editing()) return;
    ReadValues();
    try {
        model_.LoginLeft();
    } catch (const std::exception&) {
        return;  // no readable profile 1: the home stays as typed
    }
    ShowValues();
}

void TfrmUsers::btnViewPassClick() {
    // Hiding the password needs no check.
    if (edtPassword->echoMode() != QLineEdit::Password) {
        edtPassword->setEchoMode(QLineEdit::Password);
        return;
    }
    bool allowed = false;
    // The text is shown only when Attempt succeeds and the model accepts the admin password.
    if (Attempt(this, questions_, [&] { allowed = model_.CheckAdminPassword(AdminPasswordDialog); }) && allowed)
        edtPassword->setEchoMode(QLineEdit::Normal);
}

void TfrmUsers::SpeedButton1Click() {
    if (!groupEditor_) return;
    groupEditor_(this);
    // Runs GroupsChanged at once after the editor returns, without waiting for the file watch.
    GroupsChanged();
}

void TfrmUsers::GroupsChanged() {
    // Reads first so the group marks are judged against the values just typed. A failed reload
    // skips redrawing them.
    if (model_.Editing()) ReadValues();
    if (!Attempt(this, questions_, [this] { model_.ReloadGroups(); })) return;
    if (model_.Editing()) ShowGroupShare();
}

void TfrmUsers::SpeedButton2Click() {
    ReadValues();
    // Reads first so the other typed fields survive the redisplay.
    model_.SetHomeTemplate();
    ShowValues();
}

void TfrmUsers::btnProfilesClick() {
    ReadValues();
    std::optional<QString> chosen;
    // An empty optional means the dialog was cancelled, and the value is left as it was.
    if (!Attempt(this, questions_, [&] { chosen = SelectProfilesDialog(model_.Values().Text("edtProfiles")); }) ||
        !chosen)
        return;
    model_.Values().SetText("edtProfiles", *chosen);
    ShowValues();
}

void TfrmUsers::btnSelectGrpsClick() {
    ReadValues();
    // The group file as it is now: groups made since the page opened (under
    // View > User groups, or by another program) are offered too.
    if (!Attempt(this, questions_, [this] { model_.ReloadGroups(); })) return;
    // The dialog gets every group name and the account's current groups. An empty result means it
    // was cancelled.
    const std::optional<QString> chosen = SelectGroupsDialog(model_.GroupNames(), model_.AccountGroups());
    if (!chosen) return;
    model_.Values().SetText("cbxGroups", *chosen);
    // ShowValues writes the new group text while showing_ is set, so cbxGroupsChange does not run
    // again.
    ShowValues();
    pcUser->setCurrentIndex(0);
}

void TfrmUsers::btnVariablesClick() {
    QWidget* panel = findChild<QWidget*>("pnlVariables");
    panel->setVisible(!panel->isVisible());
}

void TfrmUsers::cbxGroupsChange() {
    // Reads and redisplays, so the marks follow the group list now shown, then returns to the
    // Login tab.
    ReadValues();
    ShowValues();
    pcUser->setCurrentIndex(0);
}

// ---------------------------------------------------------------------------
// Aliases
// ---------------------------------------------------------------------------

void TfrmUsers::RefreshAliasList() { ShowAliasRows(shared_.aliases, model_.AliasWork()); }

// The alias handlers work on the model's alias list and the shared tabs' tree, using the
// replaceable alias dialog hook.
void TfrmUsers::btnAliasNewClick() { NewAliasInList(shared_.aliases, model_.AliasWork(), EditAliasDialog); }

void TfrmUsers::btnAliasEditClick() { EditAliasInList(shared_.aliases, model_.AliasWork(), EditAliasDialog); }

void TfrmUsers::btnAliasDeleteClick() { DeleteAliasInList(shared_.aliases, model_.AliasWork()); }

}  // namespace parvex
