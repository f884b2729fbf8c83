/*
 * Builds the Plug-in page on top of ProfileListPage, which runs the list, New, Edit, OK and
 * Cancel. This class supplies the plug-in records through PluginEditorModel. The constructor puts
 * a bold caption above the shared list and a hidden note below it, builds the properties panel,
 * and leaves the page out of editing. Two notes are kept current: the uncalled-plug-ins note after
 * each fill of the list, and the type note whenever the type changes or a record's values are
 * shown.
 */
#include "config/gui/plugins.h"

#include "config/gui/formbinding.h"
#include "config/gui/pageform.h"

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
#include <QVBoxLayout>

namespace parvex {

TfrmPlugins::TfrmPlugins(Questions& questions, std::function<void()> dataChanged, QWidget* parent)
    : ProfileListPage(questions, std::make_unique<PluginEditorModel>(questions), "frmPlugins", "tbPlugins",
                      "lbPlugins", "plug-in") {
    setParent(parent);
    // Whoever created the page is told through this callback when the model changes the plug-in
    // list file.
    model_->DataChanged = std::move(dataChanged);
    auto* caption = Named(new QLabel("System Plugins", this), "lblList");
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    // The cast takes the list's parent layout to be a vertical box, because insertWidget at an
    // index is what places the caption and the note next to the list.
    auto* listLayout = static_cast<QVBoxLayout*>(list_->parentWidget()->layout());
    // Inserting at the list's own index puts the caption directly above the list. The note is then
    // inserted at the list's new index plus one, which is directly below it.
    listLayout->insertWidget(listLayout->indexOf(list_), caption);
    auto* uncalled = Named(new QLabel(this), "lblUncalled");
    uncalled->setWordWrap(true);
    uncalled->hide();
    listLayout->insertWidget(listLayout->indexOf(list_) + 1, uncalled);
    BuildProperties();
    // This also runs ListClick on the still empty list, so Edit, Remove and the moves start out
    // disabled.
    SetEditing(false);
}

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
    QPushButton* browse = PickerButton(page, "Button1", "Choose the plug-in library");
    form->addRow("Plugin library (.so):", FieldRow(page, Named(new QLineEdit(page), "edDLLFile"), {browse}));
    form->addRow("Procedure name:", Named(new QLineEdit(page), "edtProcName"));
    layout->addLayout(form);
    layout->addStretch();
    AddToPanel(frame_, pages, 1);
    // When the type box changes, the note beneath it is rewritten to match the type now selected.
    connect(type, &QComboBox::currentIndexChanged, this, &TfrmPlugins::cbxPluginTypeChange);
    connect(browse, &QPushButton::clicked, this, &TfrmPlugins::Button1Click);
}

void TfrmPlugins::ShowValues() {
    ProfileListPage::ShowValues();
    // This is called directly because setting the box to the index it already has emits no
    // currentIndexChanged. Without the call, the note of an earlier record could stay on screen.
    cbxPluginTypeChange();
}

void TfrmPlugins::ListFilled() {
    auto* uncalled = findChild<QLabel*>("lblUncalled");
    uncalled->setText(Model().UncalledPluginsNote());
    // An empty note hides the label, so no blank gap is left under the list.
    uncalled->setVisible(!uncalled->text().isEmpty());
}

void TfrmPlugins::Button1Click() {
    auto* edit = findChild<QLineEdit*>("edDLLFile");
    // An empty field opens the dialog in the plug-ins folder; otherwise it opens at the path
    // already entered.
    const QString start = edit->text().isEmpty() ? PluginsFolder() : edit->text();
    const QString file = QFileDialog::getOpenFileName(this, "Choose the plug-in library", start,
                                                      "Shared libraries (*.so *.so.*);;All files (*)");
    // Cancelling the dialog returns an empty string, which leaves the field as it was.
    if (!file.isEmpty()) edit->setText(file);
}

void TfrmPlugins::cbxPluginTypeChange() {
    auto* note = findChild<QLabel*>("lblTypeNote");
    note->setText(PluginTypeNote(findChild<QComboBox*>("cbxPluginType")->currentIndex()));
    note->setVisible(!note->text().isEmpty());
}

}  // namespace parvex
