/*
 * Builds the log reader window in code: a tab control with a transfer-report page and a
 * visitor-log page, each with its own open dialog. Choosing a transfer log stores its path and
 * renders the report for the checked radio button; later radio clicks render again from that
 * stored path and read the file anew each time. Choosing a by-referer log builds the visitor view
 * and inserts its coloured lines into one edit block while a panel shows progress. BuildControls
 * must create every widget before FormCreate sets their state, and errors from reading or building
 * go to ReportError.
 */
#include "widgets/logreaderwindow.h"

#include "datamodel/helpers.h"
#include "datamodel/options.h"
#include "widgets/dvrichedit.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace parvex {

namespace {

// Passing the length converts the whole string, embedded zero bytes included, instead of stopping
// at the first one.
QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Joins with '\n' and adds no trailing newline: {"a", "b"} gives "a\nb", and an empty vector gives
// an empty string.
QString JoinedLines(const std::vector<std::string>& lines) {
    QStringList list;
    list.reserve(qsizetype(lines.size()));
    for (const std::string& line : lines) list.append(FromUtf8(line));
    return list.join(QLatin1Char('\n'));
}

// Creates an open dialog owned by parent that accepts only an existing file, without showing it;
// callers open() it and listen for fileSelected. A typed name without a suffix gets ".log".
QFileDialog* MakeOpenDialog(QWidget* parent, const char* name, const QString& filter) {
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QLatin1String(name));
    // Qt's own dialog: the same on every desktop, and driven by tests.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(filter);
    dialog->setDefaultSuffix(QStringLiteral("log"));
    return dialog;
}

TDVRichEditor* MakeLogView(QWidget* parent, const char* name) {
    auto* view = new TDVRichEditor(parent);
    view->setObjectName(QLatin1String(name));
    // The reports line up their columns with blanks.
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // A view filled by the program: no undo history of tens of thousands of lines.
    view->setUndoRedoEnabled(false);
    return view;
}

}  // namespace

// When both logFolder and ServerFolder() are empty, logFolder_ stays empty and FormCreate leaves
// the dialogs' start directories alone.
TfrmLogReaderMain::TfrmLogReaderMain(QWidget* parent, const QString& logFolder)
    : QMainWindow(parent), logFolder_(logFolder) {
    // "Log" is appended directly to whatever ServerFolder() returns.
    if (logFolder_.isEmpty() && !ServerFolder().empty()) logFolder_ = FromUtf8(ServerFolder() + "Log");
    BuildControls();
    FormCreate();
}

void TfrmLogReaderMain::BuildControls() {
    setObjectName(QStringLiteral("frmLogReaderMain"));
    setWindowTitle(QStringLiteral("Log Reader"));
    resize(780, 540);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("File1"));
    QAction* exit = file->addAction(QStringLiteral("E&xit"));
    exit->setObjectName(QStringLiteral("Exit1"));
    connect(exit, &QAction::triggered, this, &TfrmLogReaderMain::Exit1Click);

    // FormCreate selects page 0, so the transfer page must be added first.
    pcPages = new QTabWidget(this);
    pcPages->setObjectName(QStringLiteral("pcPages"));
    setCentralWidget(pcPages);

    // Page 0: successful transfers.
    auto* transfers = new QWidget(pcPages);
    transfers->setObjectName(QStringLiteral("tsTransfers"));
    auto* trxInfo = new QLabel(QStringLiteral("This option is used to read file transfer logs.\n"
                                              "It will list all successful file transfers as well as their totals."),
                               transfers);
    trxInfo->setObjectName(QStringLiteral("lblTrxInfo"));
    btnOpenTrxFiles = new QPushButton(QStringLiteral("Open..."), transfers);
    btnOpenTrxFiles->setObjectName(QStringLiteral("btnOpenTrxFiles"));
    btnOpenTrxFiles->setToolTip(QStringLiteral("Open log file to analyze..."));
    connect(btnOpenTrxFiles, &QPushButton::clicked, this, &TfrmLogReaderMain::btnOpenTrxFilesClick);
    rbPlain = new QRadioButton(QStringLiteral("Plain report"), transfers);
    rbPlain->setObjectName(QStringLiteral("rbPlain"));
    rbUser = new QRadioButton(QStringLiteral("Report by user"), transfers);
    rbUser->setObjectName(QStringLiteral("rbUser"));
    rbFile = new QRadioButton(QStringLiteral("Report by file"), transfers);
    rbFile->setObjectName(QStringLiteral("rbFile"));
    redTrx = MakeLogView(transfers, "redTrx");

    auto* trxTop = new QHBoxLayout;
    trxTop->addWidget(trxInfo, 1);
    trxTop->addWidget(btnOpenTrxFiles);
    auto* kinds = new QHBoxLayout;
    kinds->addWidget(rbPlain);
    kinds->addWidget(rbUser);
    kinds->addWidget(rbFile);
    kinds->addStretch(1);
    auto* trxPage = new QVBoxLayout(transfers);
    trxPage->addLayout(trxTop);
    trxPage->addLayout(kinds);
    trxPage->addWidget(redTrx, 1);
    pcPages->addTab(transfers, QStringLiteral("Successful transfers"));

    // Page 1: activities by visitor.
    auto* visitors = new QWidget(pcPages);
    visitors->setObjectName(QStringLiteral("tsVisitors"));
    auto* refererInfo = new QLabel(
        QStringLiteral("This option is used to ease the read of activity logs. It will order the log by \"Referer\". "
                       "Use it to open files under the \"LOG\" folder. The files to read are named as "
                       "\"Date-Profile-ByReferer.log\" as in:\n"
                       "\n"
                       "     20000707_1_ByReferer.log"),
        visitors);
    refererInfo->setObjectName(QStringLiteral("lblRefererInfo"));
    refererInfo->setTextFormat(Qt::PlainText);
    refererInfo->setWordWrap(true);
    btnOpenReferer = new QPushButton(QStringLiteral("Open..."), visitors);
    btnOpenReferer->setObjectName(QStringLiteral("btnOpenReferer"));
    connect(btnOpenReferer, &QPushButton::clicked, this, &TfrmLogReaderMain::btnOpenRefererClick);
    // A label used as a progress panel: hidden until ShowVisitorLog fills a view, and hidden again
    // afterwards.
    pnlWork = new QLabel(visitors);
    pnlWork->setObjectName(QStringLiteral("pnlWork"));
    pnlWork->setFrameShape(QFrame::StyledPanel);
    pnlWork->setAlignment(Qt::AlignCenter);
    pnlWork->hide();
    reViewer = MakeLogView(visitors, "reViewer");

    auto* refererTop = new QHBoxLayout;
    refererTop->addWidget(refererInfo, 1);
    refererTop->addWidget(btnOpenReferer);
    auto* visitorPage = new QVBoxLayout(visitors);
    visitorPage->addLayout(refererTop);
    visitorPage->addWidget(pnlWork);
    visitorPage->addWidget(reViewer, 1);
    pcPages->addTab(visitors, QStringLiteral("Activities by visitor"));

    // Qt's filters show the patterns they match, so the transfer logs'
    // filter names trx*.log where a bare *.log would promise more.
    dlgOpenTrx = MakeOpenDialog(this, "dlgOpenTrx",
                                QStringLiteral("Transfer Log files (trx*.log);;All files (*)"));
    // A cancelled dialog emits no fileSelected, so the stored file and the shown report stay as
    // they were.
    connect(dlgOpenTrx, &QFileDialog::fileSelected, this, &TfrmLogReaderMain::dlgOpenTrxFileSelected);
    dlgOpen = MakeOpenDialog(this, "dlgOpen", QStringLiteral("Referer Log files (*_ByReferer.log);;All files (*)"));
    connect(dlgOpen, &QFileDialog::fileSelected, this, &TfrmLogReaderMain::dlgOpenFileSelected);
}

// Puts the window in its starting state: default report options, "Report by user" checked and the
// transfer page in front. Calling it again resets Options but keeps the chosen transfer log.
void TfrmLogReaderMain::FormCreate() {
    Options = LogReportOptions();
    rbUser->setChecked(true);
    pcPages->setCurrentIndex(0);
    if (!logFolder_.isEmpty()) {
        dlgOpenTrx->setDirectory(logFolder_);
        dlgOpen->setDirectory(logFolder_);
    }
}

// open() does not block; the choice arrives later in dlgOpenTrxFileSelected.
void TfrmLogReaderMain::btnOpenTrxFilesClick() { dlgOpenTrx->open(); }

// Stores the path that each later report reads, then renders at once with the button that is
// already checked.
void TfrmLogReaderMain::dlgOpenTrxFileSelected(const QString& file) {
    trxFileName_ = file;
    // The radio buttons choose a report only once there is a log to report on.
    if (!reportsBound_) {
        reportsBound_ = true;
        for (QRadioButton* button : {rbPlain, rbUser, rbFile})
            connect(button, &QRadioButton::clicked, this, &TfrmLogReaderMain::rbPlainClick);
    }
    rbPlainClick();
}

// Picks the kind from the checked button; with none checked it falls to ByFile. For example, with
// rbUser checked the report is ByUser.
void TfrmLogReaderMain::rbPlainClick() {
    const TransferReportKind kind = rbPlain->isChecked()  ? TransferReportKind::Plain
                                    : rbUser->isChecked() ? TransferReportKind::ByUser
                                                          : TransferReportKind::ByFile;
    // Cleared first, so a failed read leaves redTrx empty rather than showing the previous report.
    redTrx->clear();
    try {
        // The file is read again on every call; the path is converted with toStdString, which
        // gives UTF-8.
        const std::vector<std::string> report =
            BuildTransferReport(LoadLogLines(trxFileName_.toStdString()), kind, Options);
        // Painting is off while the possibly long text is set. The catch turns it back on too, so
        // a throw after this point cannot leave redTrx frozen.
        redTrx->setUpdatesEnabled(false);
        redTrx->setPlainText(JoinedLines(report));
        redTrx->setUpdatesEnabled(true);
    } catch (const std::exception& e) {
        redTrx->setUpdatesEnabled(true);
        ReportError(e.what());
    }
}

// Clearing before the dialog opens means a cancelled dialog leaves the viewer empty.
void TfrmLogReaderMain::btnOpenRefererClick() {
    reViewer->clear();
    dlgOpen->open();
}

void TfrmLogReaderMain::dlgOpenFileSelected(const QString& file) { ShowVisitorLog(file); }

// The view is built completely before the display changes, so a file that cannot be read is only
// reported, with reViewer cleared and pnlWork untouched.
void TfrmLogReaderMain::ShowVisitorLog(const QString& path) {
    reViewer->clear();
    std::vector<VisitorLine> view;
    try {
        view = BuildVisitorView(LoadLogLines(path.toStdString()));
    } catch (const std::exception& e) {
        ReportError(e.what());
        return;
    }

    QTextCharFormat blue;
    blue.setForeground(QColor(Qt::blue));
    QTextCharFormat black;
    black.setForeground(QColor(Qt::black));

    // Day logs can hold tens of thousands of lines: the view is not painted
    // while it fills, and the panel tells how far it got.
    reViewer->setUpdatesEnabled(false);
    pnlWork->show();
    QTextCursor cursor(reViewer->document());
    cursor.beginEditBlock();
    // added makes a new paragraph start only before the second and later written lines, so the
    // document has no empty first paragraph. Lines without a colour are skipped but still count
    // towards progress: Blue, none, Black gives two paragraphs, blue then black.
    bool added = false;
    const int count = int(view.size());
    // The event loop does not run during this loop, so the panel is repainted directly whenever
    // VisitorProgressDue(i) says an update is due.
    for (int i = 0; i < count; ++i) {
        const VisitorLine& line = view[size_t(i)];
        if (line.Colour) {
            if (added) cursor.insertBlock();
            cursor.insertText(FromUtf8(line.Text), *line.Colour == VisitorColour::Blue ? blue : black);
            added = true;
        }
        if (VisitorProgressDue(i)) {
            pnlWork->setText(FromUtf8(VisitorProgressText(i, count)));
            pnlWork->repaint();
        }
    }
    cursor.endEditBlock();
    // When nothing was inserted, SetCurrentLine and SetTopLine are skipped.
    if (added) {
        reViewer->SetCurrentLine(0);
        reViewer->SetTopLine(0);
    }
    // Painting comes back only after the edit block is closed, so the filled document is drawn
    // once.
    reViewer->setUpdatesEnabled(true);
    pnlWork->hide();
}

void TfrmLogReaderMain::Exit1Click() { close(); }

}  // namespace parvex
