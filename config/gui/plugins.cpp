#include "config/gui/plugins.h"

#include "config/gui/formbinding.h"
#include "config/gui/pageform.h"
#include "config/servercontrol.h"
#include "server/questions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvex {

namespace {

template <class W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

}  // namespace

TfrmPlugins::TfrmPlugins(Questions& questions, std::function<void()> dataChanged, QWidget* parent)
    : QWidget(parent), questions_(questions), model_(questions) {
    setObjectName("frmPlugins");
    model_.SetDialogParent(this);
    model_.DataChanged = std::move(dataChanged);

    frame_ = BuildListEditor(this, nullptr, "tbPlugins", "lbPlugins");
    btnNew = AddTool(frame_, "btnNew", "New", "Create a new plug-in", QStyle::SP_FileDialogNewFolder);
    btnEdit = AddTool(frame_, "btnEdit", "Edit", "Edit the selected plug-in", QStyle::SP_FileDialogDetailedView);
    btnRemove = AddTool(frame_, "btnRemove", "Remove", "Remove the selected plug-in", QStyle::SP_TrashIcon);
    SpeedButton1 = AddTool(frame_, "SpeedButton1", "Up", "Move the plug-in up", QStyle::SP_ArrowUp);
    SpeedButton2 = AddTool(frame_, "SpeedButton2", "Down", "Move the plug-in down", QStyle::SP_ArrowDown);
    lbPlugins = frame_.list;
    auto* caption = Named(new QLabel("System Plugins", this), "lblList");
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    auto* listLayout = static_cast<QVBoxLayout*>(lbPlugins->parentWidget()->layout());
    listLayout->insertWidget(listLayout->indexOf(lbPlugins), caption);
    BuildProperties();

    connect(btnNew, &QToolButton::clicked, this, &TfrmPlugins::btnNewClick);
    connect(btnEdit, &QToolButton::clicked, this, &TfrmPlugins::btnEditClick);
    connect(btnRemove, &QToolButton::clicked, this, &TfrmPlugins::btnRemoveClick);
    connect(SpeedButton1, &QToolButton::clicked, this, &TfrmPlugins::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TfrmPlugins::SpeedButton2Click);
    connect(lbPlugins, &QListWidget::itemSelectionChanged, this, &TfrmPlugins::lbPluginsClick);
    connect(lbPlugins, &QListWidget::itemDoubleClicked, this, &TfrmPlugins::btnEditClick);
    connect(frame_.ok, &QPushButton::clicked, this, &TfrmPlugins::btnOkClick);
    connect(frame_.cancel, &QPushButton::clicked, this, &TfrmPlugins::btnCancelClick);
    SetEditing(false);
}

TfrmPlugins::~TfrmPlugins() = default;

void TfrmPlugins::Release() { ReleasePageWidget(this); }

void TfrmPlugins::BuildProperties() {
    auto* pages = Named(new QStackedWidget(frame_.editPanel), "pcPlugin");
    auto* page = Named(new QWidget(pages), "tsProperties");
    pages->addWidget(page);
    auto* layout = new QVBoxLayout(page);
    auto* title = Named(new QLabel("Plugin basic properties...", page), "lblTitle");
    layout->addWidget(title);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(Named(new QCheckBox("Temporarily make this plugin inactive.", page), "cbxInactive"));
    form->addRow("Plugin name:", Named(new QLineEdit(page), "edtName"));
    auto* type = Named(new QComboBox(page), "cbxPluginType");
    type->addItems(PluginTypeItems());
    form->addRow("Plugin type:", type);
    auto* note = Named(new QLabel(page), "lblTypeNote");
    note->setWordWrap(true);
    form->addRow(note);
    auto* row = new QWidget(page);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(Named(new QLineEdit(row), "edDLLFile"), 1);
    auto* browse = Named(new QPushButton("...", row), "Button1");
    browse->setToolTip("Choose the plug-in library");
    browse->setFixedWidth(32);
    rowLayout->addWidget(browse);
    form->addRow("Plugin DLL:", row);
    form->addRow("DLL Procedure name:", Named(new QLineEdit(page), "edtProcName"));
    layout->addLayout(form);
    layout->addStretch();
    AddToPanel(frame_, pages, 1);
    connect(type, &QComboBox::currentIndexChanged, this, &TfrmPlugins::cbxPluginTypeChange);
    connect(browse, &QPushButton::clicked, this, &TfrmPlugins::Button1Click);
}

void TfrmPlugins::SetEditing(bool editing) {
    ShowEditing(frame_, {btnNew, btnEdit, btnRemove, SpeedButton1, SpeedButton2}, editing);
    frame_.header->setText(model_.Header());
    if (!editing) lbPluginsClick();
}

void TfrmPlugins::OpenPlugins(int profile) {
    model_.OpenPlugins(profile);
    FillPluginList();
    SetEditing(false);
}

void TfrmPlugins::ClosePlugins() { model_.ClosePlugins(); }

void TfrmPlugins::FillPluginList() {
    lbPlugins->clear();
    lbPlugins->addItems(model_.PluginNames());
    lbPluginsClick();
}

void TfrmPlugins::lbPluginsClick() {
    const bool selected = SelectedListRow(lbPlugins) >= 0 && !model_.Editing();
    for (QToolButton* button : {btnEdit, btnRemove, SpeedButton1, SpeedButton2}) button->setEnabled(selected);
}

void TfrmPlugins::btnNewClick() {
    model_.NewPlugin();
    ShowFormValues(this, model_.Values());
    cbxPluginTypeChange();
    SetEditing(true);
    auto* name = findChild<QLineEdit*>("edtName");
    name->setFocus();
    name->selectAll();
}

void TfrmPlugins::btnEditClick() {
    const int row = SelectedListRow(lbPlugins);
    if (row < 0) return;
    model_.EditPlugin(row);
    ShowFormValues(this, model_.Values());
    cbxPluginTypeChange();
    SetEditing(true);
    findChild<QLineEdit*>("edtName")->setFocus();
}

void TfrmPlugins::btnOkClick() {
    ReadFormValues(this, model_.Values());
    int row = -1;
    try {
        row = model_.SavePlugin();
    } catch (const std::exception& e) {
        return ShowRefusal(this, questions_, e);
    }
    SetEditing(false);
    FillPluginList();
    SelectListRow(lbPlugins, row);
    lbPluginsClick();
}

void TfrmPlugins::btnCancelClick() {
    model_.CancelEdit();
    SetEditing(false);
}

void TfrmPlugins::btnRemoveClick() {
    const int row = SelectedListRow(lbPlugins);
    if (row < 0) return;
    std::optional<int> next;
    try {
        next = model_.RemovePlugin(row);
    } catch (const std::exception& e) {
        ShowRefusal(this, questions_, e);
        FillPluginList();
        return;
    }
    if (!next) return;
    FillPluginList();
    SelectListRow(lbPlugins, *next);
    lbPluginsClick();
}

void TfrmPlugins::Button1Click() {
    auto* edit = findChild<QLineEdit*>("edDLLFile");
    const QString start = edit->text().isEmpty() ? PluginsFolder() : edit->text();
    const QString file = QFileDialog::getOpenFileName(this, "Choose the plug-in library", start,
                                                      "Shared libraries (*.so *.so.*);;All files (*)");
    if (!file.isEmpty()) edit->setText(file);
}

void TfrmPlugins::cbxPluginTypeChange() {
    auto* note = findChild<QLabel*>("lblTypeNote");
    note->setText(PluginTypeNote(findChild<QComboBox*>("cbxPluginType")->currentIndex()));
    note->setVisible(!note->text().isEmpty());
}

void TfrmPlugins::Moved(const std::function<int(int row)>& move) {
    const int row = SelectedListRow(lbPlugins);
    if (row < 0) return;
    int selected = row;
    try {
        selected = move(row);
    } catch (const std::exception& e) {
        ShowRefusal(this, questions_, e);
    }
    FillPluginList();
    SelectListRow(lbPlugins, selected);
    lbPluginsClick();
}

void TfrmPlugins::SpeedButton1Click() {
    Moved([this](int row) { return model_.MoveUp(row); });
}

void TfrmPlugins::SpeedButton2Click() {
    Moved([this](int row) { return model_.MoveDown(row); });
}

}  // namespace parvex
