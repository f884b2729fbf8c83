/*
 * Drives the log reader main window through its named child controls, with log files written into
 * a temporary folder that also serves as the starting folder of both file dialogs. A transfer log
 * chosen in one dialog yields a text report whose layout follows the checked radio button and the
 * window's Options. A visitor log chosen in the other dialog is regrouped into coloured session
 * blocks in a viewer. Errors go through SetErrorReporter into a list that each test inspects.
 */
#include "widgets/logreaderwindow.h"

#include "datamodel/helpers.h"
#include "widgets/dvrichedit.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBlock>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace parvex {
namespace {

using ::testing::HasSubstr;

// Fields are separated by " | ": time, direction, user, address, path and size in bytes. The
// second size is above the 32-bit range, so totals must be kept in 64 bits: 1000 + 5368709120 =
// 5368710120.
const std::vector<std::string> kTransfers = {
    "2024-03-01 10:15:00 | Download | anna | 10.0.0.7 | /srv/ftp/pub/report.pdf | 1000",
    "2024-03-02 09:05:00 | Download | bob | 10.0.0.8 | /srv/ftp/other/report.pdf | 5368709120",
    "2024-03-01 11:20:30 | Upload | anna | 10.0.0.7 | /srv/ftp/in/photo.jpg | 500",
};

class LogReaderWindow : public ::testing::Test {
protected:
    // The window receives the temporary folder, which both dialogs must open in.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        SetErrorReporter([this](const std::string& message) { errors.push_back(message); });
        window = std::make_unique<TfrmLogReaderMain>(nullptr, dir.path());
        window->show();
    }
    // The reporter is reset so that no later code writes into this fixture's destroyed error list.
    void TearDown() override { SetErrorReporter(nullptr); }

    template <typename T>
    T* Control(const char* name) {
        // A missing control is recorded as a failure with its name, but null is still returned, so
        // the caller must not rely on it.
        T* control = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    QString WriteLog(const char* name, const std::vector<std::string>& lines) {
        const QString path = dir.filePath(QLatin1String(name));
        // Binary mode keeps the "\r\n" endings exact on every platform; the reports are compared
        // without them.
        std::ofstream out(path.toStdString(), std::ios::binary);
        for (const std::string& line : lines) out << line << "\r\n";
        return path;
    }
    // Clicks the button that opens the dialog and chooses the file in it.
    void Choose(const char* button, const char* dialogName, const QString& path) {
        // The button click must leave the named dialog visible; after the file is selected and
        // accepted, it must be hidden again.
        Control<QPushButton>(button)->click();
        QFileDialog* dialog = Control<QFileDialog>(dialogName);
        ASSERT_TRUE(dialog->isVisible());
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, which checks the choice
        EXPECT_FALSE(dialog->isVisible());
    }
    QString ReportText() { return Control<TDVRichEditor>("redTrx")->toPlainText(); }
    // Joins with '\n' and adds no trailing newline, the form in which the editor returns its plain
    // text.
    static QString Joined(const std::vector<std::string>& lines) {
        QStringList list;
        for (const std::string& line : lines) list << QString::fromStdString(line);
        return list.join('\n');
    }

    QTemporaryDir dir;
    std::vector<std::string> errors;
    std::unique_ptr<TfrmLogReaderMain> window;
};

// Initial state: first tab active, report by user checked, the work label hidden, and the visitor
// log filter naming the "_ByReferer.log" files.
TEST_F(LogReaderWindow, StartsOnTheTransfersPageWithTheReportByUserChosen) {
    EXPECT_EQ(window->windowTitle(), "Log Reader");
    auto* pages = Control<QTabWidget>("pcPages");
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(pages->tabText(0), "Successful transfers");
    EXPECT_EQ(pages->tabText(1), "Activities by visitor");
    EXPECT_TRUE(Control<QRadioButton>("rbUser")->isChecked());
    EXPECT_EQ(Control<QRadioButton>("rbPlain")->text(), "Plain report");
    EXPECT_EQ(Control<QRadioButton>("rbUser")->text(), "Report by user");
    EXPECT_EQ(Control<QRadioButton>("rbFile")->text(), "Report by file");
    EXPECT_EQ(Control<QPushButton>("btnOpenTrxFiles")->toolTip(), "Open log file to analyze...");
    EXPECT_FALSE(Control<QLabel>("pnlWork")->isVisible());
    EXPECT_NE(Control<TDVRichEditor>("reViewer"), nullptr);
    EXPECT_EQ(Control<QFileDialog>("dlgOpenTrx")->directory().absolutePath(), dir.path());
    EXPECT_EQ(Control<QFileDialog>("dlgOpen")->directory().absolutePath(), dir.path());
    EXPECT_EQ(Control<QFileDialog>("dlgOpenTrx")->defaultSuffix(), "log");
    EXPECT_THAT(Control<QFileDialog>("dlgOpen")->nameFilters().join(";;").toStdString(),
                HasSubstr("(*_ByReferer.log)"));
    EXPECT_THAT(Control<QLabel>("lblRefererInfo")->text().toStdString(),
                HasSubstr("as in:\n\n     20000707_1_ByReferer.log"));
}

TEST_F(LogReaderWindow, ChoosingATransferLogShowsTheChosenReportAndTheRadioButtonsSwitchIt) {
    // Before a log is chosen the radio buttons do nothing.
    Control<QRadioButton>("rbPlain")->click();
    EXPECT_EQ(ReportText(), "");
    Control<QRadioButton>("rbUser")->click();

    // A space in the file name checks that the chosen path is used as is.
    const QString log = WriteLog("trx2024 03_1.log", kTransfers);
    Choose("btnOpenTrxFiles", "dlgOpenTrx", log);
    EXPECT_EQ(window->TrxFileName(), log);
    // The shown report must equal BuildTransferReport's lines for the same input, joined with
    // newlines.
    EXPECT_EQ(ReportText(), Joined(BuildTransferReport(kTransfers, TransferReportKind::ByUser, {})));
    EXPECT_THAT(ReportText().toStdString(), HasSubstr("\n--- anna ---\n"));
    EXPECT_THAT(ReportText().toStdString(), HasSubstr("       Total Downloads: 2 files, 5368710120 bytes\n"));

    Control<QRadioButton>("rbPlain")->click();
    EXPECT_EQ(ReportText(), Joined(BuildTransferReport(kTransfers, TransferReportKind::Plain, {})));
    Control<QRadioButton>("rbFile")->click();
    EXPECT_EQ(ReportText(), Joined(BuildTransferReport(kTransfers, TransferReportKind::ByFile, {})));

    // The options hold between reports.
    window->Options.FHtmlReport = true;
    window->Options.FUserFilter = "bob";
    Control<QRadioButton>("rbUser")->click();
    EXPECT_THAT(ReportText().toStdString(), HasSubstr("<tr><td><h3>--- bob ---</h3></td></tr>"));
    EXPECT_THAT(ReportText().toStdString(), ::testing::Not(HasSubstr("anna")));
    EXPECT_TRUE(errors.empty());
}

// Each report switch reads the file again, so a deleted log gives exactly one error naming its
// path and an empty view.
TEST_F(LogReaderWindow, ALogThatIsGoneIsReportedAndLeavesTheViewEmpty) {
    const QString log = WriteLog("trx2024 03_1.log", kTransfers);
    Choose("btnOpenTrxFiles", "dlgOpenTrx", log);
    ASSERT_FALSE(ReportText().isEmpty());
    QFile::remove(log);
    Control<QRadioButton>("rbPlain")->click();
    EXPECT_EQ(ReportText(), "");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr(log.toStdString()));
}

TEST_F(LogReaderWindow, AVisitorLogIsShownInSessionBlocksWithItsProgress) {
    std::vector<std::string> lines;
    // 250 lines of five sessions, written interleaved as the day went.
    for (int i = 0; i < 250; ++i) {
        // Line i belongs to session i % 5, so the sessions are interleaved, each with 50 lines;
        // the last field carries i for ordering checks.
        const int session = i % 5;
        char line[160];
        // The event number is zero-padded to eight digits in the parenthesised field; 160 bytes
        // hold the longest line.
        std::snprintf(line, sizeof line, "[10.0.0.%d] [user%d] [45352-%d] (045352.%08d) : 20240301-1000| event %d",
                      session, session, session, i, i);
        lines.push_back(line);
    }
    lines.push_back("a line without a session");
    const QString log = WriteLog("20240301_1_ByReferer.log", lines);
    Control<QTabWidget>("pcPages")->setCurrentIndex(1);
    Choose("btnOpenReferer", "dlgOpen", log);

    auto* viewer = Control<TDVRichEditor>("reViewer");
    // The line without a session is dropped, leaving 250 of the 251 written lines.
    ASSERT_EQ(viewer->LineCount(), 250);
    EXPECT_EQ(viewer->document()->findBlockByNumber(0).text().toStdString(),
              "[10.0.0.0] [user0] [45352-0] (045352.00000000) : 20240301-1000| event 0");
    // The second shown line is event 5, the next line of session 0, so lines are grouped by
    // session and keep their order within it.
    EXPECT_EQ(viewer->document()->findBlockByNumber(1).text().toStdString(),
              "[10.0.0.0] [user0] [45352-0] (045352.00000005) : 20240301-1000| event 5");
    EXPECT_THAT(viewer->toPlainText().toStdString(), ::testing::Not(HasSubstr("without")));
    // Fifty lines per session, sessions alternating blue and black.
    for (int line : {0, 49, 50, 99, 100, 249}) {
        const QTextBlock block = viewer->document()->findBlockByNumber(line);
        // The colour is read from the first fragment of the block.
        const QColor colour = block.begin().fragment().charFormat().foreground().color();
        EXPECT_EQ(colour, (line / 50) % 2 == 0 ? QColor(Qt::blue) : QColor(Qt::black)) << line;
    }
    EXPECT_EQ(viewer->CurrentLine(), 0);
    EXPECT_EQ(viewer->TopLine(), 0);
    auto* work = Control<QLabel>("pnlWork");
    EXPECT_FALSE(work->isVisible());
    EXPECT_EQ(work->text(), "Finished 200 of 250 logs.");

    // Opening the dialog again clears the view, also when it is cancelled.
    Control<QPushButton>("btnOpenReferer")->click();
    Control<QFileDialog>("dlgOpen")->reject();
    EXPECT_EQ(viewer->toPlainText(), "");
    EXPECT_TRUE(errors.empty());
}

TEST_F(LogReaderWindow, ExitClosesTheWindow) {
    ASSERT_TRUE(window->isVisible());
    // The action is found by its object name and triggered directly, without a menu.
    Control<QAction>("Exit1")->trigger();
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace parvex
