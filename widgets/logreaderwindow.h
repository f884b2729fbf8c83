// The log reader window: turns a month's transfer log into a report and shows
// a by-referer day log grouped by client session. The configuration utility
// hosts it as its log page; the reports themselves come from
// datamodel/logreader.h, which the remote administration uses directly.
//
// Controls (objectName = name): pcPages with the pages "Successful
// transfers" (btnOpenTrxFiles, rbPlain, rbUser, rbFile, redTrx) and
// "Activities by visitor" (btnOpenReferer, pnlWork, reViewer); the open
// dialogs dlgOpenTrx and dlgOpen; the menu File (File1) with Exit (Exit1).
#pragma once

#include "datamodel/logreader.h"

#include <QMainWindow>
#include <QString>

class QFileDialog;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace parvex {

class TDVRichEditor;

class TfrmLogReaderMain : public QMainWindow {
    Q_OBJECT

public:
    // LogFolder is where the open dialogs start; "" means the server
    // folder's Log folder.
    explicit TfrmLogReaderMain(QWidget* parent = nullptr, const QString& logFolder = {});

    // What the transfer reports keep and how they are written; FormCreate
    // resets them, otherwise they hold between reports.
    LogReportOptions Options;

    // The transfer log the reports read: what dlgOpenTrx chose last.
    const QString& TrxFileName() const { return trxFileName_; }

public slots:
    void FormCreate();
    void btnOpenTrxFilesClick();
    // Reads the chosen transfer log and writes the report of the checked
    // radio button into redTrx. A file that cannot be read is reported
    // through the program's error reporter and leaves redTrx empty.
    void rbPlainClick();
    void btnOpenRefererClick();
    void Exit1Click();

private slots:
    void dlgOpenTrxFileSelected(const QString& file);
    void dlgOpenFileSelected(const QString& file);

private:
    void BuildControls();
    void ShowVisitorLog(const QString& path);

    QString logFolder_;
    QString trxFileName_;
    bool reportsBound_ = false;

    QTabWidget* pcPages = nullptr;
    QPushButton* btnOpenTrxFiles = nullptr;
    QRadioButton* rbPlain = nullptr;
    QRadioButton* rbUser = nullptr;
    QRadioButton* rbFile = nullptr;
    TDVRichEditor* redTrx = nullptr;
    QPushButton* btnOpenReferer = nullptr;
    QLabel* pnlWork = nullptr;
    TDVRichEditor* reViewer = nullptr;
    QFileDialog* dlgOpenTrx = nullptr;
    QFileDialog* dlgOpen = nullptr;
};

}  // namespace parvex
