// The Open sessions page: the open FTP sessions of a profile of the running
// server, the details of the selected one, closing one or every session, and
// printing the details. The logic is in ActiveSessions (config/); this class
// holds the controls.
//
// Controls (objectName = name): pnlHeader with lblHeader and btnRefresh;
// spltSessions with lvSessions (columns User, Full name, Online since, ID;
// a click on a header sorts by it, a second click reverses) and, below it,
// pnlDetailsHeader with btnRefreshInfo and fdDisplay, which hosts the
// details form frmStatusHint (tbHint with btnPrint, and redHint); lblStatus;
// the list's pop-up menu pmSessions with Closesession1 "Close session" and
// Closeallsessions1 "Close all sessions".
#pragma once

#include "config/pages.h"
#include "config/sessionlist.h"

#include <QWidget>

#include <functional>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QPrinter;
class QSplitter;
class QToolBar;
class QToolButton;
class QTreeWidget;

namespace parvex {

class ActiveSessions;
class DVRichEdit;
class Questions;
class ServerLink;

// The details of a session, read-only, in a fixed-width font, with a button
// that prints them.
class TfrmStatusHint : public QWidget {
    Q_OBJECT
public:
    explicit TfrmStatusHint(QWidget* parent = nullptr);

    DVRichEdit* Text() const { return redHint; }

    // Prepares the printer before the text is printed; false cancels. The
    // default takes the system's default printer, or asks with the print
    // dialog when there is none. Tests print to a PDF file.
    using PrinterSetup = std::function<bool(QPrinter& printer)>;
    void SetPrinterSetup(PrinterSetup setup) { printerSetup_ = std::move(setup); }

    // Prints the text with the document title "Hint text".
    void btnPrintClick();

private:
    PrinterSetup printerSetup_;
    QToolBar* tbHint = nullptr;
    QToolButton* btnPrint = nullptr;
    DVRichEdit* redHint = nullptr;
};

class TfrmActiveSessions : public QWidget, public ConfigPage {
    Q_OBJECT
public:
    // SelectedProfile gives the main window's selection (for btnRefresh).
    TfrmActiveSessions(ServerLink& link, Questions& questions, std::function<int()> selectedProfile,
                       QWidget* parent = nullptr);
    ~TfrmActiveSessions() override;

    ActiveSessions& Model() { return *model_; }
    TfrmStatusHint* StatusHint() const { return statusHint_; }

    // The page opens for a profile.
    void OpenSessions(int profile);

    void OpenPage(int profile) override { OpenSessions(profile); }
    void ClosePage() override {}
    void Release() override;

    void btnRefreshClick();
    void btnRefreshInfoClick();
    void Closesession1Click();
    void Closeallsessions1Click();
    void lvSessionsChange();

private:
    void ShowRows(const std::vector<SessionRow>& rows);
    void ShowDetails(const QString& text, bool complete);
    QString SelectedSessionId() const;

    Questions& questions_;
    std::function<int()> selectedProfile_;
    ActiveSessions* model_ = nullptr;
    TfrmStatusHint* statusHint_ = nullptr;

    QWidget* pnlHeader = nullptr;
    QLabel* lblHeader = nullptr;
    QToolButton* btnRefresh = nullptr;
    QSplitter* spltSessions = nullptr;
    QTreeWidget* lvSessions = nullptr;
    QMenu* pmSessions = nullptr;
    QAction* Closesession1 = nullptr;
    QAction* Closeallsessions1 = nullptr;
    QWidget* pnlDetailsHeader = nullptr;
    QToolButton* btnRefreshInfo = nullptr;
    QWidget* fdDisplay = nullptr;
    QLabel* lblStatus = nullptr;
};

}  // namespace parvex
