/*
 * Builds the five tabs that the Users page and the group editor share, on a tab widget the caller
 * supplies. AddSharedTabs creates each page from small factories and returns the buttons and the
 * alias list in a SharedTabs, so the caller can wire them with ConnectCheckButtons and the alias
 * helpers. Every note is a hidden, word-wrapped label named through the kNotes table, and
 * NoteLabel later finds it by object name under the form. The alias helpers share one pattern: run
 * the dialog callback, change the TAliasList, then rebuild the whole list with ShowAliasRows.
 */
#include "config/gui/accounttabs.h"

#include "config/gui/numbersedit.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace parvex {

namespace {

// Carries a \r\n line break, which AddSharedTabs turns into \n before the label shows it.
constexpr const char* kAdvancedNote =
    "The special features of Parvex call for a special handling whereas they do open the possibility of violating "
    "the system's security. \r\nFor this reason, please check or uncheck the options below.";
// The label shows this text as is, so each macro appears with its doubled percent signs.
constexpr const char* kMacros = "Valid macros:\n%%user%%\n%%name%%\n%%quotaremaining%%\n%%quota%%\n%%quotastatus%%";

// The page gets an object name so lookups by name find it, and it is appended as the last tab.
QWidget* NewTab(QTabWidget* tabs, const char* name, const QString& caption) {
    auto* page = new QWidget(tabs);
    page->setObjectName(name);
    tabs->addTab(page, caption);
    return page;
}

QCheckBox* Box(QWidget* parent, const char* name, const QString& caption) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    return box;
}

// Minimum and maximum are both 120, so the field is fixed at that width and a NumberForm keeps it
// there.
TNumbersEdit* Number(QWidget* parent, const char* name) {
    auto* edit = new TNumbersEdit(parent);
    edit->setObjectName(name);
    edit->setMinimumWidth(120);
    edit->setMaximumWidth(120);
    return edit;
}

// The number fields keep their width; a caption that leaves them too little
// room goes above its field.
QFormLayout* NumberForm() {
    auto* form = new QFormLayout;
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    return form;
}

QPlainTextEdit* Memo(QWidget* parent, const char* name) {
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName(name);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    return memo;
}

// Maps a control's object name to its note's object name. NoteName searches it from the start, so
// the order does not matter; a control missing here gets no note.
const std::pair<const char*, const char*> kNotes[] = {
    {"edtQuota", "lblQuotaNote"},         {"memGreetings", "lblGreetingsNote"},
    {"memGoodbye", "lblGoodbyeNote"},     {"edtSpeed", "lblSpeedNote"},
    {"edtMaxClientConn", "lblMaxClientConnNote"}, {"lvAliases", "lblAliasesNote"},
    {"cbxCanRead", "lblCanReadNote"},     {"cbxCanWrite", "lblCanWriteNote"},
    {"cbxCanMkd", "lblCanMkdNote"},       {"cbxCanRmd", "lblCanRmdNote"},
    {"cbxCanDele", "lblCanDeleNote"},     {"cbxMultiple", "lblMultipleNote"},
    {"cbxHidden", "lblHiddenNote"},       {"cbxSystem", "lblSystemNote"},
    {"cbxCanZip", "lblCanZipNote"},       {"cbxCanUnzip", "lblCanUnzipNote"},
    {"cbxCanCopy", "lblCanCopyNote"},     {"cbxCanExec", "lblCanExecNote"},
    {"cbxCanChangePAss", "lblCanChangePAssNote"}};

// The object name of the note beside a control; null for a control without one.
const char* NoteName(const QString& control) {
    // A plain linear search: for example "cbxCanRead" returns "lblCanReadNote".
    for (const auto& [name, label] : kNotes)
        if (control == QLatin1String(name)) return label;
    return nullptr;
}

// A control with no entry in kNotes gets no label at all, and the caller receives null.
QLabel* Note(QWidget* parent, const char* control) {
    const char* name = NoteName(QLatin1String(control));
    if (!name) return nullptr;
    auto* note = new QLabel(parent);
    note->setObjectName(name);
    note->setWordWrap(true);
    note->hide();
    return note;
}

// The check boxes of a tab, one a row, each with its note beside it. A note
// takes the room the boxes leave and wraps there: it never widens the page.
void AddBoxes(QWidget* page, QBoxLayout* layout, const std::pair<const char*, const char*>* boxes, size_t count) {
    // Column 0 holds the boxes and column 1 their notes. Each box passed here needs an entry in
    // kNotes, because the note's size policy is set right after, with no check.
    auto* grid = new QGridLayout;
    for (size_t row = 0; row < count; ++row) {
        grid->addWidget(Box(page, boxes[row].first, boxes[row].second), int(row), 0);
        QLabel* note = Note(page, boxes[row].first);
        // With an Ignored horizontal policy, the note's text width never pushes the grid wider;
        // the column stretch below hands the notes whatever width the boxes leave.
        note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        grid->addWidget(note, int(row), 1);
    }
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
}

// "Check all." and "Uncheck all." under a tab's boxes.
std::pair<QPushButton*, QPushButton*> CheckButtons(QWidget* page, QBoxLayout* layout, const char* check,
                                                   const char* uncheck) {
    // The trailing stretch keeps both buttons at the left edge.
    auto* row = new QHBoxLayout;
    QPushButton* all = NamedButton(page, check, "Check all.");
    QPushButton* none = NamedButton(page, uncheck, "Uncheck all.");
    row->addWidget(all);
    row->addWidget(none);
    row->addStretch();
    layout->addLayout(row);
    return {all, none};
}

}  // namespace

// Defined outside the anonymous namespace because the header declares it for other files;
// CheckButtons above relies on that declaration.
QPushButton* NamedButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

// Tabs are appended in the order Rights, Advanced, Greetings, Restrictions, Aliases, after any
// tabs the widget already has.
SharedTabs AddSharedTabs(QTabWidget* tabs) {
    SharedTabs shared;
    {
        QWidget* page = NewTab(tabs, "tsRights", "Rights");
        auto* layout = new QVBoxLayout(page);
        const std::pair<const char*, const char*> boxes[] = {
            {"cbxCanRead", "Can read (download) files."},     {"cbxCanWrite", "Can write (upload) files."},
            {"cbxCanMkd", "Can make directories."},            {"cbxCanRmd", "Can remove directories."},
            {"cbxCanDele", "Can delete files."},               {"cbxMultiple", "Can log in more than once at a time."},
            {"cbxHidden", "Can see hidden files and folders."}, {"cbxSystem", "Can see system files and folders."}};
        AddBoxes(page, layout, boxes, std::size(boxes));
        auto* form = NumberForm();
        // A one-widget addRow spans both columns, so each note sits on its own row under its
        // field.
        form->addRow("Disk quota in MB (ZERO = unlimited):", Number(page, "edtQuota"));
        form->addRow(Note(page, "edtQuota"));
        layout->addLayout(form);
        // std::tie unpacks the returned pair straight into the two struct fields.
        std::tie(shared.checkAllRights, shared.uncheckAllRights) = CheckButtons(page, layout, "BitBtn3", "BitBtn4");
        layout->addStretch();
    }
    {
        QWidget* page = NewTab(tabs, "tsAdvanced", "Advanced");
        auto* layout = new QVBoxLayout(page);
        auto* note = new QLabel(QString(kAdvancedNote).replace("\r\n", "\n"), page);
        note->setObjectName("lblAdvancedNote");
        note->setWordWrap(true);
        layout->addWidget(note);
        const std::pair<const char*, const char*> boxes[] = {
            {"cbxCanZip", "Can ZIP files (SITE ZIP)."},           {"cbxCanUnzip", "Can UNZIP files (SITE UNZIP)."},
            {"cbxCanCopy", "Can COPY files (SITE COPY)."},        {"cbxCanExec", "Can EXECUTE files (SITE EXEC)."},
            {"cbxCanChangePAss", "Can change the own password."}};
        AddBoxes(page, layout, boxes, std::size(boxes));
        std::tie(shared.checkAllAdvanced, shared.uncheckAllAdvanced) =
            CheckButtons(page, layout, "BitBtn1", "BitBtn2");
        layout->addStretch();
    }
    {
        QWidget* page = NewTab(tabs, "tsGreetings", "Greetings");
        // Column 0 stacks caption, memo and note for each message in rows 0 to 5; the macro list
        // sits in column 1 beside the welcome memo, aligned to its top.
        auto* layout = new QGridLayout(page);
        layout->addWidget(new QLabel("Welcome message:", page), 0, 0);
        layout->addWidget(Memo(page, "memGreetings"), 1, 0);
        layout->addWidget(Note(page, "memGreetings"), 2, 0);
        auto* macros = new QLabel(kMacros, page);
        macros->setObjectName("lblMacros");
        layout->addWidget(macros, 1, 1, Qt::AlignTop);
        layout->addWidget(new QLabel("Goodbye message:", page), 3, 0);
        layout->addWidget(Memo(page, "memGoodbye"), 4, 0);
        layout->addWidget(Note(page, "memGoodbye"), 5, 0);
    }
    {
        QWidget* page = NewTab(tabs, "tsRestrictions", "Restrictions");
        auto* layout = new QVBoxLayout(page);
        auto* form = NumberForm();
        form->addRow("Maximum transfer speed (bytes per second, ZERO = unlimited):", Number(page, "edtSpeed"));
        form->addRow(Note(page, "edtSpeed"));
        form->addRow("Maximum simultaneous logins (ZERO = unlimited):", Number(page, "edtMaxClientConn"));
        form->addRow(Note(page, "edtMaxClientConn"));
        layout->addLayout(form);
        layout->addStretch();
    }
    {
        QWidget* page = NewTab(tabs, "tsAliases", "Aliases");
        auto* layout = new QVBoxLayout(page);
        shared.aliases = new QTreeWidget(page);
        shared.aliases->setObjectName("lvAliases");
        shared.aliases->setRootIsDecorated(false);
        shared.aliases->setSelectionMode(QAbstractItemView::SingleSelection);
        shared.aliases->setHeaderLabels({"Alias", "Linked to", "Type", "Rights"});
        shared.aliases->setColumnWidth(0, 120);
        shared.aliases->setColumnWidth(1, 220);
        // A stretch factor of 1 gives the list all the spare height of the tab.
        layout->addWidget(shared.aliases, 1);
        layout->addWidget(Note(page, "lvAliases"));
        auto* row = new QHBoxLayout;
        shared.aliasNew = NamedButton(page, "btnAliasNew", "New");
        shared.aliasEdit = NamedButton(page, "btnAliasEdit", "Edit");
        shared.aliasDelete = NamedButton(page, "btnAliasDelete", "Delete");
        for (QPushButton* button : {shared.aliasNew, shared.aliasEdit, shared.aliasDelete}) row->addWidget(button);
        row->addStretch();
        layout->addLayout(row);
    }
    return shared;
}

// Edit and Delete use a row's position as the alias's index. Rows are therefore appended in
// AliasRows order, and this list does no sorting.
void ShowAliasRows(QTreeWidget* list, const TAliasList& aliases) {
    list->clear();
    for (const AliasRow& row : AliasRows(aliases))
        new QTreeWidgetItem(list, QStringList{row.alias, row.linkedTo, row.type, row.rights});
}

// A current item can exist without being selected, so both are checked; either missing gives -1.
// The const_cast is needed only because indexOfTopLevelItem takes a non-const pointer.
int SelectedAliasRow(const QTreeWidget* list) {
    const QTreeWidgetItem* item = list->currentItem();
    return item && item->isSelected() ? list->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)) : -1;
}

// Each lambda holds its own copy of apply, so the callback lives as long as the connection; the
// connections end when context is destroyed. For example, BitBtn3 calls apply(false, true).
void ConnectCheckButtons(const SharedTabs& tabs, QObject* context,
                         const std::function<void(bool advanced, bool checked)>& apply) {
    QObject::connect(tabs.checkAllAdvanced, &QPushButton::clicked, context, [apply] { apply(true, true); });
    QObject::connect(tabs.uncheckAllAdvanced, &QPushButton::clicked, context, [apply] { apply(true, false); });
    QObject::connect(tabs.checkAllRights, &QPushButton::clicked, context, [apply] { apply(false, true); });
    QObject::connect(tabs.uncheckAllRights, &QPushButton::clicked, context, [apply] { apply(false, false); });
}

// A cancelled dialog leaves both the aliases and the list untouched; a new alias starts from
// default AliasValues.
void NewAliasInList(QTreeWidget* list, TAliasList& aliases, const AliasDialog& dialog) {
    AliasValues values;
    if (!dialog(values)) return;
    AddAlias(aliases, values);
    ShowAliasRows(list, aliases);
}

// With no selected row nothing happens. Otherwise the dialog edits a copy of that alias's values,
// and the alias is replaced only on accept; the rebuilt list has no selection.
void EditAliasInList(QTreeWidget* list, TAliasList& aliases, const AliasDialog& dialog) {
    const int row = SelectedAliasRow(list);
    if (row < 0) return;
    AliasValues values = ValuesOf(aliases.GetAlias(row));
    if (!dialog(values)) return;
    ReplaceAlias(aliases, row, values);
    ShowAliasRows(list, aliases);
}

// Deletes the selected alias without asking, then rebuilds the list.
void DeleteAliasInList(QTreeWidget* list, TAliasList& aliases) {
    const int row = SelectedAliasRow(list);
    if (row < 0) return;
    aliases.DeleteAlias(row);
    ShowAliasRows(list, aliases);
}

// findChild searches every descendant, so the note is found whichever tab holds it. The result is
// null when the control has no note or no such label exists under form.
QLabel* NoteLabel(QWidget* form, const QString& control) {
    const char* name = NoteName(control);
    return name ? form->findChild<QLabel*>(name) : nullptr;
}

// The loop starts at 1, so the first tab always stays visible, and it is made current so a hidden
// tab is never left showing.
void ShowSettingsTabs(QTabWidget* tabs, bool visible) {
    for (int i = 1; i < tabs->count(); ++i) tabs->setTabVisible(i, visible);
    tabs->setCurrentIndex(0);
}

}  // namespace parvex
