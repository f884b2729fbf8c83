/*
 * Builds the options page: a category tree beside a stack of thirteen pages, whose controls are
 * later found by object name. Bind connects each control listed by OptionControls to
 * OptionsFormModel, which holds the values. ShowValue writes model values back into controls with
 * showing_ set, so their change signals do not feed the model again. Focus events, editingFinished
 * and activated drive FieldEntered and FieldLeft. These record a field's text on entry, and on
 * leaving they validate it, revert a bad one-line value or ask about a warning. LoadProfileOptions
 * fills the page for a profile; SaveProfileOptions first treats the focused field as left.
 */
#include "config/gui/options.h"

#include "config/gui/numbersedit.h"
#include "config/gui/pageform.h"
#include "config/optionsmodel.h"
#include "config/servercontrol.h"
#include "datamodel/helpers.h"
#include "datamodel/options.h"
#include "link/questions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace parvex {

namespace {

// The only content of pages 1 and 7, the categories that just group their subpages.
constexpr const char* kSelectSubcategory = "  Please select a subcategory...";
// Indexed by stack position. NewPage names each page from it, so pages must be created in index
// order 0 to 12 for index and position to agree.
constexpr const char* kPageNames[] = {"tsPreferences", "tsSecurity",  "tsAllowedIPs",  "tsDisallowedIPs",
                                      "tsRestrictions", "tsBanning",  "tsAdministration", "tsMessages",
                                      "tsAnonymous",   "tsAuthorized", "tsGoodbye",     "tsNTSpecific",
                                      "tsLogs"};
// Exactly 13 captions, one for each of the check boxes cbxLog0 to cbxLog12 built on page 12; that
// loop reads all 13.
constexpr const char* kLogCaptions[] = {"System Errors",
                                        "System Answers to Client Commands",
                                        "Log Clients Connect/Disconnect",
                                        "Server Start/Stop",
                                        "Client Banning/Kicking",
                                        "Client Denial of Access",
                                        "Client Browsing (CWD)",
                                        "Client Successful Downloads",
                                        "Client Unsuccessful Downloads",
                                        "System Informational logs",
                                        "Client Informational logs",
                                        "Administrator Logins",
                                        "Administrator Tasks"};
// Shown beside the anonymous and authenticated message memos; the goodbye page has no macros
// label.
constexpr const char* kMacros = "Valid macros:\n%%user%%\n%%name%%\n%%quotaremaining%%\n%%quota%%\n%%quotastatus%%";
// The page of the machine's own accounts, whose logons go through PAM.
constexpr const char* kNoteService =
    "Parvex can also log in the accounts of this machine (its operating-system accounts, checked through the PAM "
    "service \"parvex\") that are not in Parvex's user database.\n"
    "Such an account does not bring its system rights along: Parvex only checks its name and password, and gives "
    "it the home directory, group, rights and quota set below.\n"
    "NOTE: An account of Parvex's user database with the same name is used instead of the system account.";

// Built at call time because it embeds the path from ProfilesFile(). LoadProfileOptions shows it
// in lblNote when the server is not a service install.
QString NoteNoService() {
    return "Logons of this machine's own accounts (its operating-system accounts, checked through the PAM service "
           "\"parvex\") are possible only while Parvex runs as the machine's service.\n\n"
           "To allow them, run the server as a service, set NTService=1 in section [GeneralRegistry] of the profiles "
           "file " +
           QString::fromStdString(ProfilesFile()) +
           " and install the PAM service file \"parvex\" in /etc/pam.d. This page then shows the settings of such "
           "logons.";
}

// A caption on one line; notes of several sentences wrap.
QLabel* Label(const QString& text, QWidget* parent, const char* name = nullptr, bool wrap = false) {
    auto* label = new QLabel(text, parent);
    if (name) label->setObjectName(name);
    label->setWordWrap(wrap);
    return label;
}

// Every page built with this lays out caption and field pairs. AllNonFixedFieldsGrow lets edits
// and combos fill the width.
QFormLayout* Form(QWidget* page) {
    auto* form = new QFormLayout(page);
    // Long captions go above their fields rather than squeeze them.
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

// The validator accepts digits only, and the empty string also matches [0-9]*. A field can
// therefore be left empty, and FieldLeft passes that text to CheckValue.
QLineEdit* Edit(QWidget* parent, const char* name, bool digitsOnly = false) {
    auto* edit = Named(new QLineEdit(parent), name);
    if (digitsOnly) edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
    return edit;
}

// NoInsert keeps typed text out of the item list. The line edit gets name + "Edit", for example
// edtFTPIPEdit, so a lookup by the option's own name finds the combo.
QComboBox* EditableList(QWidget* parent, const char* name) {
    auto* combo = Named(new QComboBox(parent), name);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->lineEdit()->setObjectName(QString(name) + "Edit");
    return combo;
}

// NoWrap keeps each entry of a list on one visual line.
QPlainTextEdit* Memo(QWidget* parent, const char* name) {
    auto* memo = Named(new QPlainTextEdit(parent), name);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    return memo;
}

QCheckBox* Check(const QString& caption, QWidget* parent, const char* name) {
    return Named(new QCheckBox(caption, parent), name);
}

// Default range 1 to 999. ShowValue widens it for a stored value outside that range.
QSlider* Slider(QWidget* parent, const char* name) {
    auto* slider = Named(new QSlider(Qt::Horizontal, parent), name);
    slider->setRange(1, 999);
    return slider;
}

// A QSpinBox named after its up-down whose edit field carries the option's name.
QSpinBox* UpDown(QWidget* parent, const char* upDown, const char* edit) {
    auto* spin = Named(new QSpinBox(parent), upDown);
    spin->setRange(0, 32000);
    spin->findChild<QLineEdit*>()->setObjectName(edit);
    return spin;
}

// A field with a folder button beside it.
QWidget* WithBrowse(QWidget* parent, QLineEdit* field, const char* buttonName, QWidget* dialogParent) {
    // setText emits neither textEdited nor editingFinished, so both are emitted by hand. A chosen
    // folder is then stored and checked through Bind's handlers, as typed text would be. A
    // cancelled dialog changes nothing.
    QPushButton* button = PickerButton(parent, buttonName, "Choose a folder");
    QObject::connect(button, &QPushButton::clicked, field, [field, dialogParent] {
        const QString folder = QFileDialog::getExistingDirectory(dialogParent, "Choose a folder", field->text());
        if (folder.isEmpty()) return;
        field->setText(folder);
        emit field->textEdited(folder);
        emit field->editingFinished();
    });
    return FieldRow(parent, field, {button});
}

// index must be below 13, the size of kPageNames.
QWidget* NewPage(QStackedWidget* stack, int index) {
    auto* page = new QWidget(stack);
    page->setObjectName(kPageNames[index]);
    stack->addWidget(page);
    return page;
}

QWidget* SubcategoryPage(QStackedWidget* stack, int index) {
    QWidget* page = NewPage(stack, index);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(Label(kSelectSubcategory, page));
    layout->addStretch();
    return page;
}

// The macros label is named from the memo, for example lblMacrosmemAnonym.
QWidget* MessagePage(QStackedWidget* stack, int index, const char* memoName, bool macros) {
    QWidget* page = NewPage(stack, index);
    auto* layout = new QGridLayout(page);
    layout->addWidget(Label("Message:", page), 0, 0);
    layout->addWidget(Memo(page, memoName), 1, 0);
    if (macros) layout->addWidget(Label(kMacros, page, (QString("lblMacros") + memoName).toUtf8().constData()), 1, 1,
                                  Qt::AlignTop);
    return page;
}

// The value label is named like lbledtBanRetriesValue. It follows valueChanged, so values set from
// the model by ShowValue show there too.
QWidget* SliderRow(QWidget* parent, const char* name) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QSlider* slider = Slider(row, name);
    auto* value = Label("", row, (QString("lbl") + name + "Value").toUtf8().constData());
    value->setMinimumWidth(40);
    QObject::connect(slider, &QSlider::valueChanged, value, [value](int v) { value->setNum(v); });
    layout->addWidget(slider, 1);
    layout->addWidget(value);
    return row;
}

}  // namespace

// The model is created first. BuildPages creates the widgets, Bind finds them by name, and
// FillGroupLists needs the two group combos, so the order matters.
TfrmOptions::TfrmOptions(Questions& questions, GroupEditor groupEditor, QWidget* parent)
    : QWidget(parent),
      model_(std::make_unique<OptionsFormModel>(questions)),
      questions_(questions),
      groupEditor_(std::move(groupEditor)) {
    setObjectName("frmOptions");
    model_->SetDialogParent(this);
    BuildPages();
    Bind();
    FillGroupLists();
    connect(model_.get(), &OptionsFormModel::ValueChanged, this, [this](const QString& name) {
        ShowValue(name);
        // A value the page itself put there is the field's good one.
        textAtFocus_[name] = model_->Text(name);
    });
}

TfrmOptions::~TfrmOptions() = default;

void TfrmOptions::Release() { ReleasePageWidget(this); }

ServerActions TfrmOptions::PendingActions() const { return model_->Actions(); }

// Builds the whole widget tree once. Nothing is bound or filled here; Bind and LoadProfileOptions
// do that.
void TfrmOptions::BuildPages() {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = Named(new QSplitter(this), "spltOptions");
    layout->addWidget(split);

    tvCategories = Named(new QTreeWidget(split), "tvCategories");
    tvCategories->setHeaderLabel("  Categories");
    tvCategories->setMinimumWidth(150);
    std::vector<QTreeWidgetItem*> nodes;
    const auto& categories = OptionCategories();
    for (size_t i = 0; i < categories.size(); ++i) {
        // A category with a negative parent is top-level. Otherwise its parent must come earlier
        // in OptionCategories, or nodes.at throws std::out_of_range.
        auto* node = categories[i].parent < 0 ? new QTreeWidgetItem(tvCategories)
                                              : new QTreeWidgetItem(nodes.at(size_t(categories[i].parent)));
        node->setText(0, categories[i].caption);
        // The category index is stored as the stack index that tvCategoriesChange shows, so
        // OptionCategories must list categories in the same order as the pages below.
        node->setData(0, Qt::UserRole, int(i));
        nodes.push_back(node);
    }
    tvCategories->expandAll();

    auto* right = new QWidget(split);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(4, 0, 0, 0);
    lblHeader = Named(new QLabel(right), "lblHeader");
    QFont bold = lblHeader->font();
    bold.setBold(true);
    lblHeader->setFont(bold);
    lblHeader->setFrameShape(QFrame::StyledPanel);
    lblHeader->setMargin(4);
    rightLayout->addWidget(lblHeader);
    pcOptions = Named(new QStackedWidget(right), "pcOptions");
    rightLayout->addWidget(pcOptions, 1);
    split->setStretchFactor(1, 1);
    split->setSizes({170, 560});

    // 0 Preferences
    {
        QWidget* page = NewPage(pcOptions, 0);
        auto* form = Form(page);
        form->addRow(Label("Port to service:", page), Edit(page, "edtFTPPort", true));
        form->addRow(Label("IP to service (0.0.0.0 for ALL)", page), EditableList(page, "edtFTPIP"));
        form->addRow(Label("Client non-activity timeout in seconds:", page), Edit(page, "edtIdleTimeout", true));
        form->addRow(Label("Users main branch/ Base directory:", page),
                     WithBrowse(page, Edit(page, "edtUsersMainBranch"), "btnBrowseBase", this));
        form->addRow(Label("Anonymous directory:", page),
                     WithBrowse(page, Edit(page, "edtAnonymDir"), "btnBrowseAnonym", this));
        auto* writeLabel = Label("List of directories where Anonymous users can upload files (have write access):",
                                 page, "lblAnonymWriteDirs", true);
        QPlainTextEdit* writeDirs = Memo(page, "memAnonymWriteDirs");
        form->addRow(writeLabel, writeDirs);
        // Created hidden, yet Bind still connects them and ShowValue still fills them by name.
        writeLabel->hide();
        writeDirs->hide();
        form->addRow(Check("Allow anonymous logins.", page, "cbxAllowAnonymous"));
        form->addRow(Check("Start server when I log in.", page, "cbxStartOnBoot"));
        auto* groupRow = new QWidget(page);
        auto* groupLayout = new QHBoxLayout(groupRow);
        groupLayout->setContentsMargins(0, 0, 0, 0);
        groupLayout->addWidget(EditableList(groupRow, "cbxAnonGroups"), 1);
        auto* groups = Named(new QPushButton("View/Edit User Groups", groupRow), "btnGroups");
        // Both group buttons, here and on page 11, go to GroupEditorClick. FillGroupLists disables
        // them when there is no group editor.
        connect(groups, &QPushButton::clicked, this, &TfrmOptions::GroupEditorClick);
        groupLayout->addWidget(groups);
        form->addRow(Label("Anonymous User group:", page), groupRow);
    }
    SubcategoryPage(pcOptions, 1);
    // 2, 3 address lists
    for (int index : {2, 3}) {
        QWidget* page = NewPage(pcOptions, index);
        auto* box = new QVBoxLayout(page);
        box->addWidget(Label(index == 2 ? "IP list:" : "Disallowed IP list:", page));
        box->addWidget(Memo(page, index == 2 ? "memAllowedIPs" : "memDisAllowedIPs"));
        box->addWidget(Label("One entry a line: an address (10.0.0.5), a range (10.0.0.1-10.0.0.20) or a pattern "
                             "(192.168.*.*).",
                             page, nullptr, true));
    }
    // 4 Restrictions
    {
        QWidget* page = NewPage(pcOptions, 4);
        auto* form = Form(page);
        form->addRow(
            Check("Allow anonymous users and system accounts to connect more than ones.", page, "cbxMultiConn"));
        QLineEdit* maxClient = Edit(page, "edtMaxClientConn", true);
        // The field is shown but cannot be typed in; ShowValue still writes the model's value into
        // it.
        maxClient->setReadOnly(true);
        form->addRow(Label("Max simultanious connections:", page), maxClient);
        auto* maxLabel = Label("Maximum simultanious connections:", page, "lblMaxConn");
        QSpinBox* maxConn = UpDown(page, "udMaxConn", "edtMaxConn");
        auto* zeroLabel = Label("( ZERO if unlimited)", page, "lblMaxConnZero");
        form->addRow(maxLabel, maxConn);
        form->addRow(zeroLabel);
        // These hidden rows are still bound to the model by name, like the write-directory list on
        // page 0.
        maxLabel->hide();
        maxConn->hide();
        zeroLabel->hide();
        TNumbersEdit* speed = Named(new TNumbersEdit(page), "edtSpeed");
        // The same digits-only validator as Edit(..., true), on a right-aligned TNumbersEdit.
        speed->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), speed));
        form->addRow(Label("Maximum transfer speed limit for anonymous users (bytes-per-second):", page), speed);
        form->addRow(Check("Allow Passive (PASV) Mode data transfers.", page, "cbxPassive"));
        form->addRow(Check("Allow SITE EXEC for accounts with the EXECUTE right.", page, "cbxAllowSiteExec"));
    }
    // 5 Banning/Kicking
    {
        QWidget* page = NewPage(pcOptions, 5);
        auto* form = Form(page);
        form->addRow(Check("Activate Auto-banning against multiple, unsuccessful login attempts?", page,
                           "cbxAutoBann"));
        form->addRow(Label("Maximum retries before banning:", page), SliderRow(page, "edtBanRetries"));
        form->addRow(Label("Bann for how many hours:", page), SliderRow(page, "edtBanHours"));
        form->addRow(Check("Activate Auto-kicking against multiple, unsuccessful \"Permission denied\" attempts?",
                           page, "cbxAutoKick"));
        form->addRow(Label("Maximum retries before banning:", page), SliderRow(page, "edtKickRetries"));
    }
    // 6 Administration
    {
        QWidget* page = NewPage(pcOptions, 6);
        auto* form = Form(page);
        form->addRow(Check("Activate remote administration via HTTP (browser)", page, "cbxRemoteAdmin"));
        form->addRow(Label("Port:", page), Edit(page, "edtAdminPort", true));
        form->addRow(Label("Admin IP:", page), EditableList(page, "edtAdminIP"));
        form->addRow(Label("Username:", page), Edit(page, "edtAdminLogin"));
        QLineEdit* password = Edit(page, "edtAdminPassword");
        // The placeholder shows while the field is empty. SaveProfileOptions calls ShowValue on
        // this field after saving.
        password->setEchoMode(QLineEdit::Password);
        password->setPlaceholderText("(unchanged)");
        password->setToolTip("The password is never shown. Type a new one to replace it.");
        form->addRow(Label("Password:", page), password);
        form->addRow(Label("Supervisor Email:", page), Edit(page, "edtSOEmail"));
        form->addRow(Label("Supervisor Name:", page), Edit(page, "edtSOName"));
        form->addRow(Label("System SMTP Server:", page), Edit(page, "edtSmtpServer"));
        auto* changeRow = new QWidget(page);
        auto* changeLayout = new QHBoxLayout(changeRow);
        changeLayout->setContentsMargins(0, 0, 0, 0);
        QCheckBox* change = Check("", changeRow, "cbxAdminChange");
        changeLayout->addWidget(change);
        auto* changeLabel = Label("Administrators can give users a home directory outside the scope of Server's "
                                  "Root Directory.",
                                  changeRow, "lblAdminChange", true);
        // The check box has no caption of its own. The event filter turns a mouse release on this
        // label into lblAdminChangeClick.
        changeLabel->installEventFilter(this);
        changeLayout->addWidget(changeLabel, 1);
        form->addRow(changeRow);
    }
    SubcategoryPage(pcOptions, 7);
    MessagePage(pcOptions, 8, "memAnonym", true);
    MessagePage(pcOptions, 9, "memAuthenticated", true);
    MessagePage(pcOptions, 10, "memGoodbye", false);
    // 11 NT Specific: the operating-system account logon
    {
        QWidget* page = NewPage(pcOptions, 11);
        auto* box = new QVBoxLayout(page);
        box->addWidget(Label(kNoteService, page, "lblNote", true));
        box->addWidget(Check("Enable logons of this machine's accounts (PAM).", page, "cbxNTLogon"));
        auto* logon = Named(new QGroupBox("Logon settings", page), "gbLogon");
        auto* form = Form(logon);
        form->addRow(Label("Name prefix (full name \"prefix/user\"):", logon, "lblDomain"), Edit(logon, "edtDomain"));
        auto* homeRow = new QWidget(logon);
        auto* homeLayout = new QHBoxLayout(homeRow);
        homeLayout->setContentsMargins(0, 0, 0, 0);
        QLineEdit* home = Edit(homeRow, "edtHome");
        // Room for the default template at least.
        home->setMinimumWidth(home->fontMetrics().horizontalAdvance("%%BaseDir%%/%%User%%") + 24);
        homeLayout->addWidget(WithBrowse(homeRow, home, "btnBrowseHome", this), 1);
        auto* variables = Named(new QPushButton("?", homeRow), "btnVariables");
        variables->setToolTip("View allowed variables for path/location");
        variables->setFixedWidth(32);
        connect(variables, &QPushButton::clicked, this, &TfrmOptions::btnVariablesClick);
        homeLayout->addWidget(variables);
        auto* defaultDir = Named(new QPushButton("Default directory...", homeRow), "btnDefaultDir");
        connect(defaultDir, &QPushButton::clicked, this, &TfrmOptions::btnDefaultDirClick);
        homeLayout->addWidget(defaultDir);
        form->addRow(Label("Home directories:", logon, "lblHome"), homeRow);
        // Hidden until btnVariables toggles it.
        auto* variablesPanel = Label("%%BaseDir%%\n%%User%%", logon, "pnlVariables");
        variablesPanel->setFrameShape(QFrame::StyledPanel);
        variablesPanel->hide();
        form->addRow(variablesPanel);
        auto* groupRow = new QWidget(logon);
        auto* groupLayout = new QHBoxLayout(groupRow);
        groupLayout->setContentsMargins(0, 0, 0, 0);
        groupLayout->addWidget(EditableList(groupRow, "cbxGroups"), 1);
        auto* groups = Named(new QPushButton("Groups...", groupRow), "btnNTGroups");
        groups->setToolTip("View/Edit User Groups");
        connect(groups, &QPushButton::clicked, this, &TfrmOptions::GroupEditorClick);
        groupLayout->addWidget(groups);
        form->addRow(Label("User group:", logon, "lblGroup"), groupRow);
        auto* rights = Named(new QWidget(logon), "pnlRights");
        auto* grid = new QGridLayout(rights);
        grid->setContentsMargins(0, 0, 0, 0);
        // Laid out two per row: row = position / 2, column = position % 2. Example: cbxCreate at
        // position 4 goes to row 2, column 0. The ten boxes fill rows 0 to 4, so the quota row
        // goes on row 5 across both columns.
        const std::pair<const char*, const char*> boxes[] = {
            {"cbxDownload", "User can DOWNLOAD files."}, {"cbxZip", "User can ZIP files."},
            {"cbxUpload", "User can UPLOAD files."},     {"cbxUnzip", "User can UNZIP files."},
            {"cbxCreate", "User can CREATE directories."}, {"cbxCopy", "User can COPY files."},
            {"cbxDelete", "User can DELETE files."},     {"cbxExec", "User can EXECUTE files."},
            {"cbxRmd", "User can REMOVE directories."},  {"cbxChangePass", "User can CANGE PASSWORDS."},
        };
        int position = 0;
        for (const auto& [name, caption] : boxes) {
            grid->addWidget(Check(caption, rights, name), position / 2, position % 2);
            ++position;
        }
        auto* quotaRow = new QWidget(rights);
        auto* quotaLayout = new QHBoxLayout(quotaRow);
        quotaLayout->setContentsMargins(0, 0, 0, 0);
        quotaLayout->addWidget(Label("Maximum disk quota:", quotaRow, "lblQuota"));
        quotaLayout->addWidget(Edit(quotaRow, "edtQuota", true));
        quotaLayout->addWidget(Label("MB. ( ZERO = Unlimited quota )", quotaRow, "lblQuotaUnit"));
        grid->addWidget(quotaRow, 5, 0, 1, 2);
        form->addRow(rights);
        box->addWidget(logon);
        box->addStretch();
    }
    // 12 Logs
    {
        QWidget* page = NewPage(pcOptions, 12);
        auto* box = new QVBoxLayout(page);
        auto* grid = new QGridLayout;
        for (int i = 0; i < 13; ++i)
            grid->addWidget(Check(kLogCaptions[i], page, ("cbxLog" + std::to_string(i)).c_str()), i % 7, i / 7);
        box->addLayout(grid);
        auto* form = new QFormLayout;
        form->setRowWrapPolicy(QFormLayout::WrapLongRows);
        form->addRow(Label("Remove daily logs after this many days (zero to deactivate):", page),
                     UpDown(page, "udKeepLogs", "edtKeepLogs"));
        form->addRow(Label("Remove monthly logs after this many days (zero to deactivate):", page),
                     UpDown(page, "udKeepMonthLogs", "edtKeepMonthLogs"));
        box->addLayout(form);
        box->addStretch();
    }

    // Connected last, once every page exists, because tvCategoriesChange switches pages by index.
    connect(tvCategories, &QTreeWidget::currentItemChanged, this, &TfrmOptions::tvCategoriesChange);
}

// Option controls with no widget of that name are skipped. Check boxes and plain line edits use
// signals that fire only on user action. Sliders, memos, spin boxes and cbxGroups use change
// signals that also fire when ShowValue sets them, so those handlers check showing_.
void TfrmOptions::Bind() {
    for (const OptionControl& control : OptionControls()) {
        const QString name = control.name;
        QWidget* widget = findChild<QWidget*>(name);
        if (!widget) continue;
        if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            // clicked fires for user toggles, not for setChecked in ShowValue, so no showing_
            // check is needed.
            connect(box, &QCheckBox::clicked, this, [this, name](bool checked) { model_->SetChecked(name, checked); });
            continue;
        }
        if (auto* slider = qobject_cast<QSlider*>(widget)) {
            connect(slider, &QSlider::valueChanged, this, [this, name](int value) {
                if (!showing_) model_->SetText(name, QString::number(value));
            });
            continue;
        }
        if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) {
            connect(memo, &QPlainTextEdit::textChanged, this, [this, name, memo] {
                if (!showing_) model_->SetText(name, memo->toPlainText());
            });
            // A QPlainTextEdit has no editingFinished, so the filter's FocusIn and FocusOut mark
            // its entry and exit.
            memo->installEventFilter(this);
            continue;
        }
        QLineEdit* edit = qobject_cast<QLineEdit*>(widget);
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            edit = combo->lineEdit();
            // The combo box takes the focus for its line edit (its focus
            // proxy) and hands the edit its focus events directly, past any
            // filter: the box is where the field is entered and left.
            combo->installEventFilter(this);
            combo->setProperty("optionName", name);
            // Picking an item from the list stores the item's text and counts as leaving the
            // field, which runs the same checks as typing.
            connect(combo, &QComboBox::activated, this, [this, name, combo] {
                model_->SetText(name, combo->currentText());
                FieldLeft(name);
            });
            // cbxGroupsChange runs on every text change, including those ShowValue makes, so the
            // rights panel follows the shown group. The model is only updated outside ShowValue.
            if (name == "cbxGroups")
                connect(combo, &QComboBox::currentTextChanged, this, [this, name](const QString& text) {
                    if (!showing_) model_->SetText(name, text);
                    cbxGroupsChange();
                });
        }
        // The edit's parent is a spin box only for fields made by UpDown. Such fields store each
        // value change at once and get no FieldLeft checks. A combo's line edit has the combo as
        // parent, so it falls through to the line-edit wiring below.
        if (auto* spin = qobject_cast<QSpinBox*>(edit ? edit->parentWidget() : nullptr)) {
            connect(spin, &QSpinBox::valueChanged, this, [this, name](int value) {
                if (!showing_) model_->SetText(name, QString::number(value));
            });
            continue;
        }
        if (!edit) continue;
        // textEdited fires only for typing, not for setText. editingFinished fires on Enter or
        // focus loss and runs FieldLeft. The property lets the filter and SaveProfileOptions map
        // the widget back to its option.
        connect(edit, &QLineEdit::textEdited, this, [this, name](const QString& text) { model_->SetText(name, text); });
        connect(edit, &QLineEdit::editingFinished, this, [this, name] { FieldLeft(name); });
        edit->installEventFilter(this);
        edit->setProperty("optionName", name);
    }
    // Connected after the loop. If cbxNTLogon is an option control, its model update is connected
    // first and Qt calls slots in connection order, so UpdateLogonControls reads the new state.
    connect(findChild<QCheckBox*>("cbxNTLogon"), &QCheckBox::clicked, this, &TfrmOptions::cbxNTLogonClick);
}

// The label click is consumed. Every other event is passed on after noting focus changes. The
// optionName property names the field when set; otherwise the object name is used, as for memos.
bool TfrmOptions::eventFilter(QObject* watched, QEvent* event) {
    const QString name = watched->objectName();
    if (event->type() == QEvent::MouseButtonRelease) {
        if (name == "lblAdminChange") {
            lblAdminChangeClick();
            return true;
        }
    }
    const QString option = watched->property("optionName").toString();
    const QString field = option.isEmpty() ? name : option;
    if (event->type() == QEvent::FocusIn) FieldEntered(field);
    // Only memos are left here on FocusOut. Line edits and combos are left through editingFinished
    // or activated.
    if (event->type() == QEvent::FocusOut && qobject_cast<QPlainTextEdit*>(watched)) FieldLeft(field);
    return QWidget::eventFilter(watched, event);
}

// Names that are not option controls are ignored. While FieldLeft runs, leaving_ makes FocusIn
// events from its message boxes change nothing.
void TfrmOptions::FieldEntered(const QString& name) {
    // The boxes of a field's questions take the focus and give it back: the
    // field keeps what it held before it was typed in.
    if (leaving_ || !FindOptionControl(name)) return;
    textAtFocus_[name] = model_->Text(name);
}

// A field with no recorded text compares against the model's current text, so leaving it counts as
// unchanged.
QString TfrmOptions::TextAtFocus(const QString& name) const {
    const auto found = textAtFocus_.find(name);
    return found == textAtFocus_.end() ? model_->Text(name) : found->second;
}

// Called after a profile is shown, so every non-check field starts with the loaded value as its
// last good one. Check boxes are never passed through FieldLeft.
void TfrmOptions::RememberShownTexts() {
    textAtFocus_.clear();
    for (const OptionControl& control : OptionControls())
        if (control.kind != OptionKind::Check) textAtFocus_[control.name] = model_->Text(control.name);
}

// Example: a port field held 21 and the user types 80. If CheckValue rejects 80, an error shows
// and the field returns to 21. If 80 passes but WarningFor returns a text, a No answer returns it
// to 21. Otherwise 80 becomes the field's last good value. The function returns at once while
// leaving_ is set.
void TfrmOptions::FieldLeft(const QString& name) {
    if (leaving_) return;
    const BusyGuard busy(leaving_);
    const QString before = TextAtFocus(name);
    const QString text = model_->Text(name);
    if (const ValueError error = OptionsFormModel::CheckValue(name, text)) {
        questions_.ShowError(this, kUtilityTitle, *error);
        // A one-line field goes back to its last good value; a list keeps the
        // text so that the wrong line can be mended.
        if (!qobject_cast<QPlainTextEdit*>(findChild<QWidget*>(name))) {
            model_->SetText(name, before);
            ShowValue(name);
        }
        return;
    }
    // Only a changed value is asked about, so leaving an unchanged field never repeats the
    // question.
    if (text != before)
        if (const auto warning = OptionsFormModel::WarningFor(name, text))
            if (!questions_.AskYesNo(this, kUtilityTitle, *warning + "\n\nKeep this port?")) {
                model_->SetText(name, before);
                ShowValue(name);
                return;
            }
    // The address field's handler gets the text from before the edit; the new text is already in
    // the model.
    if (name == "edtFTPIP") model_->FtpAddressLeft(before);
    textAtFocus_[name] = model_->Text(name);
}

// showing_ is saved and restored, so a nested call leaves an outer ShowValue's state intact.
// Combos are tested before the spin-box case. A spin field's name belongs to its inner line edit,
// which is why the parent is examined.
void TfrmOptions::ShowValue(const QString& name) {
    QWidget* widget = findChild<QWidget*>(name);
    if (!widget) return;
    const bool wasShowing = showing_;
    showing_ = true;
    if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        box->setChecked(model_->Checked(name));
    } else if (auto* slider = qobject_cast<QSlider*>(widget)) {
        const int value = model_->Text(name).toInt();
        // The range widens for a stored value beyond it, which must stay as it is.
        slider->setRange(std::min(1, value), std::max(999, value));
        slider->setValue(value);
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) {
        memo->setPlainText(model_->Text(name));
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        combo->setCurrentText(model_->Text(name));
    } else if (auto* spin = qobject_cast<QSpinBox*>(widget->parentWidget())) {
        const int value = model_->Text(name).toInt();
        spin->setRange(std::min(0, value), std::max(32000, value));
        spin->setValue(value);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // setText does not emit textEdited, so showing a value never writes it back to the model.
        edit->setText(model_->Text(name));
    }
    showing_ = wasShowing;
}

void TfrmOptions::ShowValues() {
    for (const OptionControl& control : OptionControls()) ShowValue(control.name);
}

// The current text survives the refill. The blocker keeps clear() and addItems from emitting
// currentTextChanged, which would otherwise reach the model and cbxGroupsChange.
void TfrmOptions::FillGroupLists() {
    const QStringList names = model_->GroupNames();
    for (const char* name : {"cbxGroups", "cbxAnonGroups"}) {
        auto* combo = findChild<QComboBox*>(name);
        const QString text = combo->currentText();
        const QSignalBlocker block(combo);
        combo->clear();
        combo->addItems(names);
        combo->setCurrentText(text);
    }
    for (const char* name : {"btnGroups", "btnNTGroups"}) findChild<QPushButton*>(name)->setEnabled(bool(groupEditor_));
}

// The address combos are refilled with signals blocked first. After that: the model loads,
// ShowValues fills the controls, and RememberShownTexts makes those values the baselines. Then the
// first category is selected and the controls that depend on a service install are updated.
// ClearFlags runs after all of these steps.
void TfrmOptions::LoadProfileOptions(int profile) {
    pcOptions->hide();
    for (const char* name : {"edtFTPIP", "edtAdminIP"}) {
        auto* combo = findChild<QComboBox*>(name);
        const QSignalBlocker block(combo);
        combo->clear();
        combo->addItems(OptionsFormModel::AddressItems());
    }
    tvCategories->expandAll();
    model_->LoadProfileOptions(profile);
    ShowValues();
    RememberShownTexts();
    tvCategories->setCurrentItem(tvCategories->topLevelItem(0));
    tvCategoriesChange();

    const bool service = model_->ServiceInstall();
    // A service install shows the PAM logon settings and hides start-on-login; otherwise the
    // reverse.
    findChild<QCheckBox*>("cbxStartOnBoot")->setVisible(!service);
    findChild<QCheckBox*>("cbxNTLogon")->setVisible(service);
    findChild<QGroupBox*>("gbLogon")->setVisible(service);
    findChild<QLabel*>("lblNote")->setText(service ? QString(kNoteService) : NoteNoService());
    cbxGroupsChange();
    UpdateLogonControls();
    pcOptions->show();
    model_->ClearFlags();
}

void TfrmOptions::SaveProfileOptions() {
    // A field still being typed in counts as left.
    if (QWidget* focus = focusWidget()) {
        const QString option = focus->property("optionName").toString();
        if (!option.isEmpty()) FieldLeft(option);
    }
    model_->SaveProfileOptions();
    // The password field is shown again from the model after saving.
    ShowValue("edtAdminPassword");
}

void TfrmOptions::tvCategoriesChange() {
    QTreeWidgetItem* node = tvCategories->currentItem();
    // With no current item the shown page stays as it is.
    if (!node) return;
    pcOptions->setCurrentIndex(node->data(0, Qt::UserRole).toInt());
    lblHeader->setText("  " + node->text(0));
}

// After the external editor closes, the group names are reloaded and both group lists are
// refilled, keeping their texts. The rights panel is then recomputed for the current group.
void TfrmOptions::GroupEditorClick() {
    if (!groupEditor_) return;
    groupEditor_(this);
    model_->ReloadGroups();
    FillGroupLists();
    cbxGroupsChange();
}

void TfrmOptions::cbxGroupsChange() {
    findChild<QWidget*>("pnlRights")->setVisible(model_->RightsPanelVisible());
}

void TfrmOptions::cbxNTLogonClick() { UpdateLogonControls(); }

// Widgets not found by name are skipped. btnNTGroups is then disabled again when there is no group
// editor, so the check box cannot enable it.
void TfrmOptions::UpdateLogonControls() {
    const bool on = model_->Checked("cbxNTLogon");
    for (const char* name : {"lblDomain", "edtDomain", "lblHome", "edtHome", "btnBrowseHome", "btnVariables",
                             "btnDefaultDir", "lblGroup", "cbxGroups", "btnNTGroups", "pnlRights"})
        if (QWidget* widget = findChild<QWidget*>(name)) widget->setEnabled(on);
    if (on) findChild<QPushButton*>("btnNTGroups")->setEnabled(bool(groupEditor_));
}

void TfrmOptions::btnVariablesClick() {
    QWidget* panel = findChild<QWidget*>("pnlVariables");
    panel->setVisible(!panel->isVisible());
}

void TfrmOptions::btnDefaultDirClick() {
    // The template goes straight to the model and the field, without FieldLeft's checks or
    // questions.
    model_->SetText("edtHome", "%%BaseDir%%/%%User%%");
    ShowValue("edtHome");
}

void TfrmOptions::lblAdminChangeClick() {
    auto* box = findChild<QCheckBox*>("cbxAdminChange");
    box->setChecked(!box->isChecked());
    // setChecked does not emit clicked, so Bind's check-box handler does not run; the model is set
    // here with the Reinit flag.
    model_->SetChecked("cbxAdminChange", box->isChecked(), OptionFlag::Reinit);
}

}  // namespace parvex
