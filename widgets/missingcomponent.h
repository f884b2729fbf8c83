// The dialog "Missing Component": offers to fetch a separately installed
// package by FTP and unpack it in place, or to open a page with download
// instructions.
//
// The work is done by TPackageInstaller (package/package.h) on a worker
// thread; the dialog shows its status lines and hands failures to the
// program's error reporter (ReportError): the server logs them, the other
// programs show them. A failure before the login leaves the dialog open; any
// later one, and a successful install, close it.
#pragma once

#include "package/package.h"

#include <QDialog>
#include <QLabel>

#include <functional>
#include <string>

class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace parvex {

// A label that reads like a link and reports a click.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLinkLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TfrmMissingComponent : public QDialog {
    Q_OBJECT
public:
    explicit TfrmMissingComponent(QWidget* parent = nullptr);

    // The values of one offer; lblPage is shown only with a page address.
    void Setup(const std::string& title, const std::string& text, const std::string& ftpHost,
               const std::string& remoteDir, const std::string& remoteFile, const std::string& localZip,
               const std::string& pageURL);

    void lblDownloadClick();
    void lblPageClick();
    void btnCancelClick();

    // The information box after a successful install; tests replace it.
    std::function<void(QWidget* parent, const QString& text)> ShowInformation;

    TPackageInstaller& Installer() { return installer_; }

    QTabWidget* tabComp = nullptr;
    QLabel* pnlActivity = nullptr;
    QPlainTextEdit* memText = nullptr;
    TLinkLabel* lblDownload = nullptr;
    TLinkLabel* lblPage = nullptr;
    QLabel* lblProgress = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

public slots:
    // Closing (Close, Escape, the window's button) while a download runs
    // cancels it; nothing is unpacked then.
    void reject() override;

private:
    void InstallerStatus(const std::string& text);
    void InstallerTransfer(bool transferring);
    void InstallerFinished(const PackageOutcome& outcome);

    TPackageInstaller installer_;
    std::string ftpHost_;
    std::string remoteDir_;
    std::string remoteFile_;
    std::string localZip_;
    std::string pageURL_;
};

// Shows the dialog modally and returns when it closes, whatever the user did
// there. Does nothing in a headless program (see GuiAvailable). Parent
// defaults to the active window.
void ShowMissingComponent(const std::string& title, const std::string& text, const std::string& ftpHost,
                          const std::string& remoteDir, const std::string& remoteFile, const std::string& localZip,
                          const std::string& pageURL, QWidget* parent = nullptr);

}  // namespace parvex
