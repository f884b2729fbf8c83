/*
 * Provides the Profiles page and the dialog that edits one profile's name, address and port. The
 * page lists every profile from ProfileManager in a sortable tree, with each row's profile number
 * kept in its user data. The buttons act on the selected profile through ProfileManager, then
 * refill the tree and inform ServerMainModel. count_ tracks ProfileManager::Count, so Remove can
 * stay disabled on the last profile. The dialog closes on OK only after
 * ProfileManager::CheckProperties accepts its values.
 */
#include "config/gui/profiles.h"

#include "config/gui/pageform.h"
#include "config/mainmodel.h"
#include "config/optionsmodel.h"
#include "config/servercontrol.h"
#include "link/questions.h"
#include "widgets/windowtitle.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace parvex {

namespace {

// Column indexes of lvProfiles, in header order.
enum Column { colProfile = 0, colName = 1, colPort = 2 };

// Rows sort by number in the number columns.
class ProfileRowItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        // An item not yet in a tree compares by column 0, the profile number.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        // Server names compare without regard to case.
        if (column == colName) return text(column).compare(other.text(column), Qt::CaseInsensitive) < 0;
        // Profile and port compare as numbers, so "9" sorts before "10", which a text compare
        // would reverse. Text that is not a number reads as 0 and sorts first.
        return text(column).toLongLong() < other.text(column).toLongLong();
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// TfrmProfileProperties
// ---------------------------------------------------------------------------

TfrmProfileProperties::TfrmProfileProperties(Questions& questions, QWidget* parent)
    : QDialog(parent), questions_(questions) {
    setObjectName("frmProfileProperties");
    setWindowTitle("Profile properties");
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName("pcProperties");
    auto* page = new QWidget(tabs);
    page->setObjectName("tsProperties");
    tabs->addTab(page, "Properties");
    auto* form = new QFormLayout(page);
    edtName = new QLineEdit(page);
    edtName->setObjectName("edtName");
    form->addRow("Name of profile:", edtName);
    edtIp = new QComboBox(page);
    edtIp->setObjectName("edtIp");
    edtIp->setEditable(true);
    // A typed address stays the current text but is not added to the list, so the list holds only
    // AddressItems.
    edtIp->setInsertPolicy(QComboBox::NoInsert);
    form->addRow("IP number:", edtIp);
    auto* note = new QLabel("( Leave at 0.0.0.0 to support ALL IP numbers. )", page);
    note->setObjectName("lblIpNote");
    form->addRow(note);
    edtPort = new QLineEdit(page);
    edtPort->setObjectName("edtPort");
    // The validator accepts digits only, including an empty field. Anything beyond that is left to
    // CheckProperties when OK is clicked.
    edtPort->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edtPort));
    form->addRow("Port:", edtPort);
    layout->addWidget(tabs);

    // false keeps OK from closing the dialog on its own; btnOkClick accepts only after the check
    // passes.
    btnOk = AddOkCancel(this, layout, false);
    // AddOkCancel returns only OK, so Cancel is found by the name it was given.
    btnCancel = findChild<QPushButton*>("btnCancel");
    connect(btnOk, &QPushButton::clicked, this, &TfrmProfileProperties::btnOkClick);
    FitToTitle(*this);
}

void TfrmProfileProperties::SetProperties(const ProfileProperties& properties) {
    edtName->setText(properties.name);
    edtIp->clear();
    // The list is refilled on each call. setCurrentText then shows the stored address even when it
    // is not one of the items, since the box is editable.
    edtIp->addItems(OptionsFormModel::AddressItems());
    edtIp->setCurrentText(properties.address);
    edtPort->setText(properties.port);
}

ProfileProperties TfrmProfileProperties::Properties() const {
    return {edtName->text(), edtIp->currentText(), edtPort->text()};
}

void TfrmProfileProperties::btnOkClick() {
    // An error value that tests true carries the message. The dialog then stays open with the
    // entered values.
    if (const ValueError error = ProfileManager::CheckProperties(Properties())) {
        questions_.ShowError(this, kUtilityTitle, *error);
        return;
    }
    accept();
}

bool EditProfileProperties(QWidget* parent, Questions& questions, ProfileProperties& properties) {
    TfrmProfileProperties dialog(questions, parent);
    dialog.SetProperties(properties);
    // If the dialog is cancelled or closed, the caller's properties are left unchanged.
    if (dialog.exec() != QDialog::Accepted) return false;
    properties = dialog.Properties();
    return true;
}

// ---------------------------------------------------------------------------
// TfrmProfiles
// ---------------------------------------------------------------------------

TfrmProfiles::TfrmProfiles(ServerMainModel& main, Questions& questions, QWidget* parent)
    : QWidget(parent), main_(main), questions_(questions) {
    setObjectName("frmProfiles");
    // Add and Edit open the dialog through EditProperties, which is first set to the modal
    // properties dialog with this page as parent.
    EditProperties = [this](ProfileProperties& properties) {
        return EditProfileProperties(this, questions_, properties);
    };
    auto* layout = new QVBoxLayout(this);
    auto* info = new QLabel(
        "Server profiles are virtual servers. Each IP address on your computer can host a virtual server on each "
        "port. Parvex supports multiple profiles so that it can act as multiple FTP servers on a single machine.",
        this);
    info->setObjectName("lblInfo");
    info->setWordWrap(true);
    layout->addWidget(info);

    auto* tools = new QToolBar(this);
    tools->setObjectName("tbProfiles");
    btnAdd = MakeToolButton(this, "btnAdd", "Add", "Add a new server profile", QStyle::SP_FileDialogNewFolder);
    btnEdit = MakeToolButton(this, "btnEdit", "Edit", "Edit Server Profile", QStyle::SP_FileDialogDetailedView);
    btnRemove =
        MakeToolButton(this, "btnRemove", "Remove", "Remove the currently selected profile", QStyle::SP_TrashIcon);
    btnOptions = MakeToolButton(this, "btnOptions", "Options", "View profile and open the Profile-Options",
                            QStyle::SP_FileDialogContentsView);
    for (QToolButton* button : {btnAdd, btnEdit, btnRemove, btnOptions}) tools->addWidget(button);
    layout->addWidget(tools);

    lvProfiles = new QTreeWidget(this);
    lvProfiles->setObjectName("lvProfiles");
    lvProfiles->setRootIsDecorated(false);
    lvProfiles->setSelectionMode(QAbstractItemView::SingleSelection);
    lvProfiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvProfiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvProfiles->setHeaderLabels({"Profile", "Servername", "Port"});
    lvProfiles->headerItem()->setTextAlignment(colPort, Qt::AlignRight | Qt::AlignVCenter);
    lvProfiles->setColumnWidth(colProfile, 60);
    lvProfiles->setColumnWidth(colName, 200);
    lvProfiles->setColumnWidth(colPort, 70);
    lvProfiles->setSortingEnabled(true);
    // The list starts sorted by profile number, ascending.
    lvProfiles->sortByColumn(colProfile, Qt::AscendingOrder);
    layout->addWidget(lvProfiles, 1);

    connect(btnAdd, &QToolButton::clicked, this, &TfrmProfiles::btnAddClick);
    connect(btnEdit, &QToolButton::clicked, this, &TfrmProfiles::btnEditClick);
    connect(btnRemove, &QToolButton::clicked, this, &TfrmProfiles::btnRemoveClick);
    connect(btnOptions, &QToolButton::clicked, this, &TfrmProfiles::btnOptionsClick);
    connect(lvProfiles, &QTreeWidget::itemSelectionChanged, this, &TfrmProfiles::lvProfilesSelectionChange);
    connect(lvProfiles, &QTreeWidget::itemDoubleClicked, this, &TfrmProfiles::btnEditClick);
    lvProfilesSelectionChange();
}

void TfrmProfiles::Release() { ReleasePageWidget(this); }

void TfrmProfiles::ShowError(const std::exception& error) {
    questions_.ShowError(this, kUtilityTitle, QString::fromStdString(error.what()));
}

void TfrmProfiles::OpenProfiles() {
    // count_ is set before the fill, so the button update at the end of the fill already uses it.
    count_ = ProfileManager::Count();
    FillProfileList();
}

void TfrmProfiles::FillProfileList() {
    lvProfiles->clear();
    for (const ProfileRow& row : ProfileManager::Rows()) {
        auto* item = new ProfileRowItem(lvProfiles);
        item->setText(colProfile, QString::number(row.profile));
        item->setText(colName, row.serverName);
        item->setText(colPort, QString::number(row.port));
        item->setTextAlignment(colPort, Qt::AlignRight | Qt::AlignVCenter);
        // The number is also stored as int user data, so the handlers find the profile without
        // parsing text and whatever the sort order.
        item->setData(colProfile, Qt::UserRole, row.profile);
    }
    lvProfilesSelectionChange();
}

int TfrmProfiles::SelectedRowProfile() const {
    const QList<QTreeWidgetItem*> selected = lvProfiles->selectedItems();
    // No selection gives 0, which every handler treats as none because they act only on numbers 1
    // and up.
    return selected.isEmpty() ? 0 : selected.first()->data(colProfile, Qt::UserRole).toInt();
}

void TfrmProfiles::lvProfilesSelectionChange() {
    const bool selected = SelectedRowProfile() > 0;
    // The last profile stays: the server needs one.
    btnRemove->setEnabled(selected && count_ > 1);
    btnEdit->setEnabled(selected);
    btnOptions->setEnabled(selected);
}

void TfrmProfiles::btnAddClick() {
    ProfileProperties properties = ProfileManager::NewProfileProperties();
    if (!EditProperties(properties)) return;
    int added = 0;
    try {
        // The result serves both as the new count and as the profile passed to ReloadProfileList,
        // so the new profile has the number equal to the new count.
        added = ProfileManager::AddProfile(properties);
    } catch (const std::exception& e) {
        // If adding fails, neither the page nor the main model is changed.
        return ShowError(e);
    }
    count_ = added;
    main_.ReloadProfileList(added);
    FillProfileList();
    if (questions_.AskConfirmation(
            this, kUtilityTitle,
            "The new server needs to be configured to work properly in it's own environment.\n"
            "After configuring the server you will need to [Restart] the Server application on the\n"
            "[Control] panel.\n\nDo you want to open the server configuration window now ?"))
        main_.PostShowOptions();
}

void TfrmProfiles::btnEditClick() {
    const int profile = SelectedRowProfile();
    if (profile < 1) return;
    ProfileProperties before, properties;
    try {
        // before keeps the stored values, so after the save it can be told whether the address or
        // port changed.
        before = properties = ProfileManager::PropertiesOf(profile);
    } catch (const std::exception& e) {
        return ShowError(e);
    }
    if (!EditProperties(properties)) return;
    ProfileProperties stored;
    try {
        ProfileManager::EditProfile(profile, properties);
        // The values are read back after the save, so the comparison below uses what was stored,
        // not what was typed.
        stored = ProfileManager::PropertiesOf(profile);
    } catch (const std::exception& e) {
        return ShowError(e);
    }
    // The row and the selector show what is stored now.
    FillProfileList();
    // Refilling clears the selection. SelectRowOf restores it by profile number, wherever sorting
    // placed the row.
    SelectRowOf(profile);
    main_.RefreshProfileItems();
    // The server listens on the old address and port until it starts anew.
    if (stored.address != before.address || stored.port != before.port) main_.ProfileAddressChanged(profile);
}

void TfrmProfiles::SelectRowOf(int profile) {
    for (int i = 0; i < lvProfiles->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* item = lvProfiles->topLevelItem(i); item->data(colProfile, Qt::UserRole) == profile) {
            lvProfiles->setCurrentItem(item);
            item->setSelected(true);
        }
}

void TfrmProfiles::btnRemoveClick() {
    const int profile = SelectedRowProfile();
    if (profile < 1) return;
    if (!questions_.AskYesNo(this, kUtilityTitle, "Are you sure you want to remove the Server Profile ?")) return;
    try {
        ProfileManager::RemoveProfile(profile);
    } catch (const std::exception& e) {
        ShowError(e);
        // A failure after the switch still changed the numbering.
        if (ProfileManager::Count() == count_) return;
    }
    // count_ is re-read rather than decremented, so it matches the manager both after a full
    // removal and after a failure that still changed the numbering.
    count_ = ProfileManager::Count();
    main_.LoadProfileList();
    FillProfileList();
    if (questions_.AskConfirmation(this, kUtilityTitle,
                                   "You will need to close the Server application and restart\n"
                                   "to inactivate the removed Server Profile.\n\n"
                                   "Do you want to open the Server Control window now ?\n"
                                   "From there you are able to \"Restart\" the server."))
        main_.PostShowControl();
}

void TfrmProfiles::btnOptionsClick() {
    const int profile = SelectedRowProfile();
    if (profile < 1) return;
    // The profile is selected first, so the Options page shows this profile.
    main_.SelectProfileDirectly(profile);
    main_.PostShowOptions();
}

}  // namespace parvex
