/*
 * Builds the Open sessions page and forwards the user's actions to an ActiveSessions model, then
 * shows what the model reports. The refresh buttons, the list's selection and the pop-up menu call
 * the model's request, select and close methods. The model answers through RowsChanged,
 * DetailsChanged and StatusChanged, which refill the list, the details text and the status line.
 * The session ID in the list's last column is the key passed from the list to the model.
 * TfrmStatusHint is a separate widget hosted in fdDisplay; it shows the details and prints them
 * through a printer-setup function that can be replaced.
 */
#include "config/gui/activesessions.h"

#include "config/activesessions.h"
#include "config/gui/pageform.h"
#include "config/servercontrol.h"
#include "link/questions.h"
#include "widgets/dvrichedit.h"

#include <QAction>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace parvex {

namespace {

// The indexes follow the header labels' order; kId holds the session ID that SelectedSessionId
// reads back.
enum Column { kUser, kFullName, kOnlineSince, kId };

// Rows sort by the text of the clicked column, ignoring case.
class SessionItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // An item outside any tree compares by column 0. The comparison is on text, ignoring case, so
    // "alice" sorts before "Bob", and "Online since" sorts as text rather than as a time.
    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        return text(column).compare(other.text(column), Qt::CaseInsensitive) < 0;
    }
};

// A header panel: a caption on a colour gradient, and a refresh button.
struct GradientHeader {
    QFrame* Panel;
    QLabel* Caption;
    QToolButton* Refresh;
};

// The style sheet is scoped with #name, so the gradient applies only to this panel and its own
// labels take the text colour. For example, name "pnlHeader" gives the rule "#pnlHeader {
// background: ... }".
GradientHeader MakeGradientHeader(QWidget* parent, const char* name, const char* captionName, const QString& caption,
                                  const char* buttonName, const char* from, const char* to, const char* textColour) {
    GradientHeader header;
    header.Panel = new QFrame(parent);
    header.Panel->setObjectName(name);
    header.Panel->setStyleSheet(QString("#%1 { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %2, "
                                        "stop:1 %3); } #%1 QLabel { color: %4; }")
                                    .arg(name, from, to, textColour));
    auto* layout = new QHBoxLayout(header.Panel);
    layout->setContentsMargins(4, 2, 4, 2);
    header.Caption = new QLabel(caption, header.Panel);
    header.Caption->setObjectName(captionName);
    header.Refresh = MakeToolButton(header.Panel, buttonName, "Refresh", "Refresh", QStyle::SP_BrowserReload);
    header.Refresh->setToolButtonStyle(Qt::ToolButtonIconOnly);
    header.Refresh->setAutoRaise(true);
    layout->addWidget(header.Caption, 1);
    layout->addWidget(header.Refresh);
    return header;
}

// Returns true at once, without a dialog, when the system has a default printer. Otherwise the
// result is whether the user accepted the print dialog.
bool DefaultPrinterSetup(QPrinter& printer, QWidget* parent) {
    const QPrinterInfo system = QPrinterInfo::defaultPrinter();
    if (!system.isNull()) {
        printer.setPrinterName(system.printerName());
        return true;
    }
    // No default printer on this machine: the administrator picks one (or a
    // PDF file).
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace

// ---------------------------------------------------------------------------

TfrmStatusHint::TfrmStatusHint(QWidget* parent) : QWidget(parent) {
    setObjectName("frmStatusHint");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tbHint = new QToolBar(this);
    tbHint->setObjectName("tbHint");
    btnPrint = MakeToolButton(this, "btnPrint", "Print", "Print the details", QStyle::SP_FileDialogDetailedView);
    btnPrint->setIcon(QIcon::fromTheme("document-print", btnPrint->icon()));
    btnPrint->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tbHint->addWidget(btnPrint);
    layout->addWidget(tbHint);
    redHint = new DVRichEdit(this);
    redHint->setObjectName("redHint");
    redHint->setReadOnly(true);
    redHint->setLineWrapMode(QPlainTextEdit::NoWrap);
    redHint->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    redHint->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The Monospace style hint lets Qt substitute another fixed-pitch font when Courier New is
    // missing, so the columns in the details text stay aligned.
    QFont font("Courier New");
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    redHint->setFont(font);
    redHint->setStyleSheet("QPlainTextEdit { background: #ffffec; }");
    layout->addWidget(redHint, 1);
    // The default setup; SetPrinterSetup can replace it.
    printerSetup_ = [this](QPrinter& printer) { return DefaultPrinterSetup(printer, this); };
    connect(btnPrint, &QToolButton::clicked, this, &TfrmStatusHint::btnPrintClick);
}

// An empty setup function, or one that returns false, cancels printing before anything is sent.
void TfrmStatusHint::btnPrintClick() {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName("Hint text");
    if (!printerSetup_ || !printerSetup_(printer)) return;
    redHint->print(&printer);
}

// ---------------------------------------------------------------------------

TfrmActiveSessions::TfrmActiveSessions(ServerLink& link, Questions& questions, std::function<int()> selectedProfile,
                                       QWidget* parent)
    : QWidget(parent), questions_(questions), selectedProfile_(std::move(selectedProfile)) {
    setObjectName("frmActiveSessions");
    // Parented to the page, so the model is destroyed along with it.
    model_ = new ActiveSessions(link, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    const GradientHeader top = MakeGradientHeader(this, "pnlHeader", "lblHeader", "           Active user sessions",
                                                  "btnRefresh", "#1d4f7a", "#9cc3e6", "white");
    pnlHeader = top.Panel;
    lblHeader = top.Caption;
    btnRefresh = top.Refresh;
    QFont bold = lblHeader->font();
    bold.setBold(true);
    lblHeader->setFont(bold);
    layout->addWidget(pnlHeader);

    spltSessions = new QSplitter(Qt::Vertical, this);
    spltSessions->setObjectName("spltSessions");
    lvSessions = new QTreeWidget(spltSessions);
    lvSessions->setObjectName("lvSessions");
    lvSessions->setColumnCount(4);
    lvSessions->setHeaderLabels({"User", "Full name", "Online since", "ID"});
    lvSessions->setRootIsDecorated(false);
    lvSessions->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvSessions->setSelectionMode(QAbstractItemView::SingleSelection);
    lvSessions->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvSessions->setColumnWidth(kUser, 150);
    lvSessions->setColumnWidth(kFullName, 200);
    lvSessions->setColumnWidth(kOnlineSince, 150);
    lvSessions->setColumnWidth(kId, 100);
    lvSessions->headerItem()->setTextAlignment(kOnlineSince, Qt::AlignCenter);
    // The indicator is set before sorting is enabled, so the list starts sorted by User,
    // ascending.
    lvSessions->header()->setSortIndicator(kUser, Qt::AscendingOrder);
    lvSessions->setSortingEnabled(true);
    lvSessions->setContextMenuPolicy(Qt::CustomContextMenu);

    pmSessions = new QMenu(this);
    pmSessions->setObjectName("pmSessions");
    Closesession1 = pmSessions->addAction("Close session");
    Closesession1->setObjectName("Closesession1");
    Closeallsessions1 = pmSessions->addAction("Close all sessions");
    Closeallsessions1->setObjectName("Closeallsessions1");

    auto* details = new QWidget(spltSessions);
    details->setObjectName("pnlDetails");
    auto* detailsLayout = new QVBoxLayout(details);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    const GradientHeader below = MakeGradientHeader(details, "pnlDetailsHeader", "lblDetails", "Session details",
                                                    "btnRefreshInfo", "#9cc3e6", "#e6f0fa", "black");
    pnlDetailsHeader = below.Panel;
    btnRefreshInfo = below.Refresh;
    // Stays disabled until a session is selected: the details can only be asked for a selected ID.
    btnRefreshInfo->setEnabled(false);
    detailsLayout->addWidget(pnlDetailsHeader);
    fdDisplay = new QWidget(details);
    fdDisplay->setObjectName("fdDisplay");
    detailsLayout->addWidget(fdDisplay, 1);
    statusHint_ = new TfrmStatusHint;
    PlaceInHost(fdDisplay, statusHint_);
    // Equal stretch factors split extra height evenly between the list and the details.
    spltSessions->setStretchFactor(0, 1);
    spltSessions->setStretchFactor(1, 1);
    layout->addWidget(spltSessions, 1);

    lblStatus = new QLabel(this);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setWordWrap(true);
    lblStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(lblStatus);

    connect(btnRefresh, &QToolButton::clicked, this, &TfrmActiveSessions::btnRefreshClick);
    connect(btnRefreshInfo, &QToolButton::clicked, this, &TfrmActiveSessions::btnRefreshInfoClick);
    connect(Closesession1, &QAction::triggered, this, &TfrmActiveSessions::Closesession1Click);
    connect(Closeallsessions1, &QAction::triggered, this, &TfrmActiveSessions::Closeallsessions1Click);
    connect(lvSessions, &QTreeWidget::itemSelectionChanged, this, &TfrmActiveSessions::lvSessionsChange);
    // Both actions are re-enabled on every open: Close session needs a selected ID, and Close all
    // sessions needs at least one row.
    connect(lvSessions, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        Closesession1->setEnabled(!SelectedSessionId().isEmpty());
        Closeallsessions1->setEnabled(lvSessions->topLevelItemCount() > 0);
        pmSessions->popup(lvSessions->viewport()->mapToGlobal(at));
    });
    connect(model_, &ActiveSessions::RowsChanged, this, &TfrmActiveSessions::ShowRows);
    connect(model_, &ActiveSessions::DetailsChanged, this, &TfrmActiveSessions::ShowDetails);
    connect(model_, &ActiveSessions::StatusChanged, lblStatus, &QLabel::setText);
}

TfrmActiveSessions::~TfrmActiveSessions() = default;

void TfrmActiveSessions::Release() { ReleasePageWidget(this); }

void TfrmActiveSessions::OpenSessions(int profile) { model_->OpenSessions(profile); }

// Refresh asks for the profile the main window has selected now, which may differ from the one
// passed to OpenSessions.
void TfrmActiveSessions::btnRefreshClick() { model_->RequestSessions(selectedProfile_()); }

void TfrmActiveSessions::btnRefreshInfoClick() { model_->RequestSessionStatus(); }

// Under single selection the first selected item is the only one. An empty string means no
// session, and every caller treats it so.
QString TfrmActiveSessions::SelectedSessionId() const {
    const QList<QTreeWidgetItem*> selected = lvSessions->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text(kId);
}

void TfrmActiveSessions::Closesession1Click() {
    const QString id = SelectedSessionId();
    if (!id.isEmpty()) model_->CloseSession(id);
}

void TfrmActiveSessions::Closeallsessions1Click() {
    // CloseAllSessions runs only when AskYesCancel returns true.
    if (questions_.AskYesCancel(this, kUtilityTitle, kDisconnectWarning)) model_->CloseAllSessions();
}

// The model is also told when the selection clears; it then receives an empty ID.
void TfrmActiveSessions::lvSessionsChange() {
    const QString id = SelectedSessionId();
    btnRefreshInfo->setEnabled(!id.isEmpty());
    model_->Select(id);
}

void TfrmActiveSessions::ShowRows(const std::vector<SessionRow>& rows) {
    {
        // The blocker suppresses itemSelectionChanged while the list is cleared, so
        // lvSessionsChange does not call model_->Select. The button is disabled by hand below
        // because that signal did not run. New items are placed by SessionItem's comparison, since
        // sorting stays on.
        const QSignalBlocker quiet(lvSessions);
        lvSessions->clear();
        for (const SessionRow& row : rows) {
            auto* item = new SessionItem(lvSessions, QStringList{row.Login, row.FullName, row.OnlineSince, row.Id});
            item->setTextAlignment(kOnlineSince, Qt::AlignCenter);
        }
    }
    // The rows are new: nothing is selected.
    btnRefreshInfo->setEnabled(false);
}

// Partial text is shown as it arrives, leaving the cursor and focus alone. Only complete text
// moves to the first line and hands focus back to the list.
void TfrmActiveSessions::ShowDetails(const QString& text, bool complete) {
    DVRichEdit* hint = statusHint_->Text();
    hint->setPlainText(text);
    if (!complete) return;
    if (hint->LineCount() > 0) hint->SetCurrentLine(0);
    lvSessions->setFocus();
}

}  // namespace parvex
