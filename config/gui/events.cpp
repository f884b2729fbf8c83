/*
 * Builds the Events page: a list-editor frame from ProfileListPage beside a stack of six edit
 * pages for one event, whose controls are looked up by object name. Values move between the
 * controls and EventEditorModel through ReadFormValues and ShowValues. The model decides which
 * page follows the properties page and whether Next is offered. The event type and action combos
 * switch which item field and which Next button are visible. The order in which BuildPages adds
 * the pages gives the stack indexes that the model's page numbers select.
 */
#include "config/gui/events.h"

#include "config/gui/formbinding.h"
#include "config/gui/pageform.h"
#include "datamodel/helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace parvex {

namespace {

// The mail placeholders listed in the panel that Button5 shows and hides, one per line, selectable
// with the mouse.
constexpr const char* kMailVariables =
    "%%User%%\n%%Username%%\n%%Peer%%\n%%UserEmail%%\n%%UserPhone%%\n%%UserFax%%\n%%UserAddress%%\n"
    "%%UserHomedir%%\n%%UserQuota%%\n%%UserSpeedLimit%%\n%%UserGroup%%\n%%File%%\n%%Filename%%\n%%Time%%\n"
    "%%Reason%%\n%%Source%%\n%%Destination%%";

// Each control gets an object name because the form binding and the slots below find it by that
// name.
QLineEdit* Edit(QWidget* parent, const char* name) { return Named(new QLineEdit(parent), name); }

// Memos don't wrap, so a long line scrolls sideways and stays one line of text.
QPlainTextEdit* Memo(QWidget* parent, const char* name) {
    auto* memo = Named(new QPlainTextEdit(parent), name);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    return memo;
}

}  // namespace

// The model is created here and handed to ProfileListPage with the names of the frame, tool bar
// and list and the word for one record. ChooseFile defaults to the desktop open-file dialog over
// this page's window; it is a public member, so callers may replace it. SetEditing(false) runs
// last, once every page exists.
TfrmEvents::TfrmEvents(Questions& questions, std::function<void()> dataChanged, QWidget* parent)
    : ProfileListPage(questions, std::make_unique<EventEditorModel>(questions), "frmEvents", "tbEvents", "lbEvents",
                      "event") {
    setParent(parent);
    // The callback is set on the model, so the model itself reports changed event files.
    model_->DataChanged = std::move(dataChanged);
    ChooseFile = [this](const QString& title, const QString& start, const QString& filters) {
        return QFileDialog::getOpenFileName(window(), title, start, filters);
    };
    pcEvent = Named(new QStackedWidget(frame_.editPanel), "pcEvent");
    BuildPages();
    AddToPanel(frame_, pcEvent, 1);
    SetEditing(false);
}

// The slot is tied to the field as its context object and captures field, title and filters by
// value. The picker starts from the field's current text, and a cancelled choice (empty string)
// leaves the field unchanged.
QWidget* TfrmEvents::FileRow(QWidget* parent, QLineEdit* field, const char* buttonName, const QString& title,
                             const QString& filters, bool commandLine) {
    QPushButton* button = PickerButton(parent, buttonName, title);
    connect(button, &QPushButton::clicked, field, [this, field, title, filters, commandLine] {
        QString file = ChooseFile(title, field->text(), filters);
        if (file.isEmpty()) return;
        // A command line is split at blanks: a program whose path holds one
        // is named in double quotes, or it would never be found.
        if (commandLine) file = QString::fromStdString(QuotePath(file.toStdString()));
        field->setText(file);
    });
    return FieldRow(parent, field, {button});
}

// Pages are added in the order properties, email, transfer, copy, execute, sound, so their stack
// indexes are 0 to 5. The indexes passed to setCurrentIndex, from NextPage and epProperties, must
// follow this order.
void TfrmEvents::BuildPages() {
    const auto page = [this](const char* name) {
        auto* widget = Named(new QWidget(pcEvent), name);
        pcEvent->addWidget(widget);
        return widget;
    };
    // Every detail page ends with a stretch and a left-aligned Back button. All Back buttons are
    // wired to Button1Click, which returns to the properties page.
    const auto back = [this](QWidget* parent, QBoxLayout* layout, const char* name) {
        auto* row = new QHBoxLayout;
        auto* button = Named(new QPushButton("<< Back", parent), name);
        connect(button, &QPushButton::clicked, this, &TfrmEvents::Button1Click);
        row->addWidget(button);
        row->addStretch();
        layout->addStretch();
        layout->addLayout(row);
    };

    {  // 0 Event properties
        QWidget* p = page("tsProperties");
        auto* layout = new QVBoxLayout(p);
        auto* form = new QFormLayout;
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        form->addRow(Named(new QCheckBox("Temporarily make this event inactive.", p), "cbxInactive"));
        form->addRow("Event name:", Edit(p, "edtName"));
        auto* type = Named(new QComboBox(p), "cbxEventType");
        // The combos are filled by position from 0 up to the counts, so the current index is the
        // type or action number that ItemBoxFor, ItemLabelFor and NextVisibleFor take.
        for (int i = 0; i < kEventTypeCount; ++i) type->addItem(QString::fromStdString(EventTypeName(i)));
        form->addRow("Fire event upon:", type);
        auto* action = Named(new QComboBox(p), "cbxAction");
        for (int i = 0; i < kEventActionCount; ++i) action->addItem(QString::fromStdString(EventActionName(i)));
        form->addRow("Action to take upon event:", action);
        layout->addLayout(form);
        layout->addWidget(Named(new QLabel(p), "lblItem"));
        // The three item fields share one place under lblItem; cbxEventTypeChange shows at most
        // one of them.
        for (const char* name : {"edtFilename", "edtLocation", "edtUser"}) layout->addWidget(Edit(p, name));
        layout->addStretch();
        auto* row = new QHBoxLayout;
        row->addStretch();
        btnNext = Named(new QPushButton("Next >>", p), "btnNext");
        row->addWidget(btnNext);
        layout->addLayout(row);
        // A change of type or action at once updates which item field is shown and whether Next
        // appears.
        connect(type, &QComboBox::currentIndexChanged, this, &TfrmEvents::cbxEventTypeChange);
        connect(action, &QComboBox::currentIndexChanged, this, &TfrmEvents::cbxActionChange);
        connect(btnNext, &QPushButton::clicked, this, &TfrmEvents::btnNextClick);
    }
    {  // 1 Email
        QWidget* p = page("tsEmail");
        auto* layout = new QVBoxLayout(p);
        auto* grid = new QHBoxLayout;
        auto* form = new QFormLayout;
        form->addRow("Recipients:", Memo(p, "memRecipients"));
        form->addRow("CC Recipients:", Memo(p, "memCCRecipient"));
        form->addRow("Subject:", Edit(p, "edtSubject"));
        form->addRow("Message text:", Memo(p, "memMessage"));
        grid->addLayout(form, 1);
        // Hidden at first; Button5Click toggles it beside the mail form.
        auto* variables = Named(new QLabel(kMailVariables, p), "pnlVariables");
        variables->setFrameShape(QFrame::StyledPanel);
        variables->setTextInteractionFlags(Qt::TextSelectableByMouse);
        variables->hide();
        grid->addWidget(variables);
        layout->addLayout(grid, 1);
        auto* button = Named(new QPushButton("Variables", p), "Button5");
        connect(button, &QPushButton::clicked, this, &TfrmEvents::Button5Click);
        layout->addWidget(button, 0, Qt::AlignLeft);
        back(p, layout, "Button1");
    }
    {  // 2 Transfer
        QWidget* p = page("tsTransfer");
        auto* layout = new QVBoxLayout(p);
        auto* form = new QFormLayout;
        form->addRow("Destination host:", Edit(p, "edtHost"));
        form->addRow("Port:", Edit(p, "edtPort"));
        form->addRow("Username:", Edit(p, "edtUsername"));
        QLineEdit* password = Edit(p, "edtPassword");
        password->setEchoMode(QLineEdit::Password);
        form->addRow("Password:", password);
        form->addRow("Proxy/Firewall:", Edit(p, "edtProxy"));
        form->addRow("Proxy port:", Edit(p, "edtProxyPort"));
        auto* proxyType = Named(new QComboBox(p), "cbxProxyType");
        // Fixed proxy type texts; the binding sets this combo by text or by index, depending on
        // which kind of value the model holds for it.
        proxyType->addItems({"Proxy Open", "User no logon"});
        form->addRow("Proxy type:", proxyType);
        form->addRow(Named(new QCheckBox("Passive mode FTP transfer.", p), "cbxPassive"));
        form->addRow(Named(new QCheckBox("Delete file after transfer.", p), "cbxDelete"));
        layout->addLayout(form);
        back(p, layout, "Button2");
    }
    {  // 3 Copy
        QWidget* p = page("tsCopy");
        auto* layout = new QVBoxLayout(p);
        auto* form = new QFormLayout;
        form->addRow("Destination directory:", Edit(p, "edtDestDir"));
        layout->addLayout(form);
        back(p, layout, "Button3");
    }
    {  // 4 Execute
        QWidget* p = page("tsExecute");
        auto* layout = new QVBoxLayout(p);
        auto* form = new QFormLayout;
        // Only the command line asks FileRow to quote; the sound file below keeps its path as
        // chosen.
        form->addRow("Command line:", FileRow(p, Edit(p, "edtExecFile"), "btnBrowseExec", "Choose the program",
                                              "Programs (*);;All files (*)", true));
        layout->addLayout(form);
        auto* note = Named(new QLabel(kExecuteNote, p), "lblExecuteNote");
        note->setWordWrap(true);
        layout->addWidget(note);
        back(p, layout, "Button4");
    }
    {  // 5 Sound
        QWidget* p = page("tsSound");
        auto* layout = new QVBoxLayout(p);
        auto* form = new QFormLayout;
        form->addRow("Sound file:", FileRow(p, Edit(p, "edtSoundFile"), "btnBrowseSound", "Choose the sound file",
                                            "Sound files (*.wav);;All files (*)"));
        layout->addLayout(form);
        back(p, layout, "Button6");
    }
}

// After the base class fills the controls, the dependent visibility is worked out again, because a
// combo set to the index it already had emits no change signal.
void TfrmEvents::ShowValues() {
    ProfileListPage::ShowValues();
    cbxEventTypeChange();
    cbxActionChange();
}

// Opening and closing the panel both return to the properties page. Next's visibility depends on
// Editing(), so it is recomputed here.
void TfrmEvents::EditingChanged(bool) {
    pcEvent->setCurrentIndex(epProperties);
    cbxActionChange();
}

// The controls are read into the model first, so NextPage decides on what the user just chose. If
// the model throws, Attempt shows the error, focuses any control it names, and the page stays
// where it is.
void TfrmEvents::btnNextClick() {
    ReadFormValues(this, model_->Values());
    Attempt(this, questions_, [this] { pcEvent->setCurrentIndex(Model().NextPage()); });
}

void TfrmEvents::Button1Click() { pcEvent->setCurrentIndex(epProperties); }

void TfrmEvents::Button5Click() {
    QWidget* panel = findChild<QWidget*>("pnlVariables");
    panel->setVisible(!panel->isVisible());
}

// For example, a type whose box is File shows lblItem and edtFilename and hides the other two; a
// type whose box is None hides the label as well.
void TfrmEvents::cbxEventTypeChange() {
    const int type = findChild<QComboBox*>("cbxEventType")->currentIndex();
    const EventItemBox box = ItemBoxFor(type);
    auto* label = findChild<QLabel*>("lblItem");
    label->setText(ItemLabelFor(type));
    label->setVisible(box != EventItemBox::None);
    findChild<QWidget*>("edtFilename")->setVisible(box == EventItemBox::File);
    findChild<QWidget*>("edtLocation")->setVisible(box == EventItemBox::Location);
    findChild<QWidget*>("edtUser")->setVisible(box == EventItemBox::User);
}

void TfrmEvents::cbxActionChange() {
    const int action = findChild<QComboBox*>("cbxAction")->currentIndex();
    // Next appears only while editing, with an action chosen (index -1 means none) that
    // NextVisibleFor accepts.
    btnNext->setVisible(model_->Editing() && action >= 0 && NextVisibleFor(action));
}

}  // namespace parvex
