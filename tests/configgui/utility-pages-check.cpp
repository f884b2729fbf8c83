// The utility's main window on a running server, offscreen: the Open sessions
// page lists the profile's sessions, shows the details of one, prints them to
// a PDF file and closes that session; then the control board draws the
// sessions graph from the statistics files the server wrote.
//
//   utility-pages-check PROFILE LOGIN PDF_FILE SHOT_FOLDER
//
// The installation is the one the environment names (PARVEX_ETC); questions
// are answered Yes. Prints one line per step ("ok <step>: ..."): "rows" (login
// and full name of each row, ';'-separated), "details" (the first line of
// LOGIN's details), "transfers" (its lines of downloaded and uploaded files,
// " / "-separated), "printed", "closed" (the rows left), "sessions graph"
// (the sum of the hours). Exit code 0 when every step was as expected.
#include "config/activesessions.h"
#include "config/controlboard.h"
#include "config/gui/activesessions.h"
#include "config/gui/servercontrol.h"
#include "config/gui/servermain.h"
#include "config/mainmodel.h"
#include "datamodel/options.h"
#include "link/questions.h"
#include "widgets/dvrichedit.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPrinter>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdio>
#include <numeric>

using namespace parvex;

namespace {

class YesToEverything : public Questions {
public:
    bool AskYesNo(QWidget*, const QString&, const QString& text) override {
        std::printf("asked: %s\n", qPrintable(text));
        return true;
    }
    void ShowError(QWidget*, const QString&, const QString& text) override {
        std::printf("shown: %s\n", qPrintable(text));
    }
};

int Fail(const QString& message) {
    std::fprintf(stderr, "FAILED: %s\n", qPrintable(message));
    return 1;
}

void Report(const QString& step, const QString& what) {
    std::printf("ok %s: %s\n", qPrintable(step), qPrintable(what));
    std::fflush(stdout);
}

QString Rows(QTreeWidget* list) {
    QStringList rows;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        rows << list->topLevelItem(row)->text(0) + "|" + list->topLevelItem(row)->text(1);
    return rows.join(';');
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: utility-pages-check PROFILE LOGIN PDF_FILE SHOT_FOLDER\n");
        return 2;
    }
    const int profile = args.at(1).toInt();
    const QString login = args.at(2), pdf = args.at(3), shots = args.at(4);
    LoadStartupValues();

    YesToEverything questions;
    TfrmServerMain window(questions);
    window.resize(1000, 700);
    window.show();
    QSignalSpy started(&window.Model(), &ServerMainModel::StartUpFinished);
    window.StartUp({});
    if (!started.wait(20000)) return Fail("the window did not start");
    window.Model().SelectProfileDirectly(profile);

    // --- the Open sessions page ---------------------------------------------
    window.findChild<QToolButton*>("btnBarOpenSessions")->click();
    auto* page = window.findChild<TfrmActiveSessions*>("frmActiveSessions");
    if (!page) return Fail("the Open sessions page did not open");
    auto* list = page->findChild<QTreeWidget*>("lvSessions");
    auto* status = page->findChild<QLabel*>("lblStatus");
    if (!QTest::qWaitFor([&] { return !status->text().isEmpty(); }, 20000)) return Fail("no list");
    if (list->topLevelItemCount() < 2) return Fail("the list: " + status->text());
    Report("rows", Rows(list));

    QTreeWidgetItem* chosen = nullptr;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        if (list->topLevelItem(row)->text(0) == login) chosen = list->topLevelItem(row);
    if (!chosen) return Fail("no row of " + login);
    list->setCurrentItem(chosen);
    DVRichEdit* details = page->StatusHint()->Text();
    const auto answered = [&] {
        const QString text = details->toPlainText();
        return !text.isEmpty() && text != ActiveSessions::kRequestingStatus;
    };
    if (!QTest::qWaitFor(answered, 20000)) return Fail("no details: " + status->text());
    Report("details", details->toPlainText().section('\n', 0, 0));
    QStringList transfers;
    for (const QString& line : details->toPlainText().split('\n'))
        if (line.startsWith("[ ")) transfers << line;
    Report("transfers", transfers.join(" / "));
    QDir().mkpath(shots);
    window.grab().save(QDir(shots).filePath("utility-open-sessions.png"));

    page->StatusHint()->SetPrinterSetup([&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    });
    page->findChild<QToolButton*>("btnPrint")->click();
    if (!QFileInfo(pdf).size()) return Fail("nothing printed to " + pdf);
    Report("printed", pdf);

    const int before = list->topLevelItemCount();
    page->findChild<QAction*>("Closesession1")->trigger();
    if (!QTest::qWaitFor([&] { return list->topLevelItemCount() == before - 1; }, 20000))
        return Fail("the row stayed: " + status->text());
    Report("closed", Rows(list));

    // --- the control board's sessions graph -----------------------------------
    window.findChild<QToolButton*>("btnBarControl")->click();
    TfrmServerControl* board = window.Board();
    QSignalSpy drawn(&board->Board(), &ControlBoard::GraphChanged);
    board->findChild<QRadioButton*>("rbConnections")->click();
    if (!drawn.wait(20000)) return Fail("no graph");
    const GraphData graph = board->Board().Graph();
    if (graph.Values.size() != 24) return Fail("no statistics file at " + graph.File);
    QTest::qWait(300);
    window.grab().save(QDir(shots).filePath("utility-board-sessions.png"));
    Report("sessions graph", QString::number(std::accumulate(graph.Values.begin(), graph.Values.end(), int64_t(0))));
    return 0;
}
