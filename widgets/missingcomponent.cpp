/*
 * Implements a label that acts as a link and the "Missing Component" dialog. Setup stores one
 * offer; one link starts the package installer with the stored FTP values, and the other opens the
 * page and closes the dialog. The installer reports back through three callbacks set in the
 * constructor: status text goes to lblProgress, the transfer state swaps Close for Cancel, and the
 * outcome either shows a notice and accepts, or reports the error and sometimes closes. Close,
 * Escape and the page link all go through the overridden reject, which cancels the installer
 * first.
 */
#include "widgets/missingcomponent.h"

#include "datamodel/helpers.h"
#include "widgets/windowing.h"
#include "widgets/windowtitle.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace parvex {

// Copies the palette's Link colour into WindowText, so the label looks like a link within the
// current style.
TLinkLabel::TLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setCursor(Qt::PointingHandCursor);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, colours.color(QPalette::Link));
    setPalette(colours);
}

// Emits clicked only for a left-button release inside the label while it is enabled, so dragging
// off cancels, and a disabled lblDownload ignores clicks during a download. The base handler still
// runs.
void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && isEnabled())
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

TfrmMissingComponent::TfrmMissingComponent(QWidget* parent) : QDialog(parent) {
    setObjectName("frmMissingComponent");
    setWindowTitle("Missing Component");
    setWindowFlag(Qt::Tool);

    tabComp = new QTabWidget(this);
    tabComp->setObjectName("tabComp");
    auto* page = new QWidget;
    // The one page's tab text stays empty until Setup sets the title.
    tabComp->addTab(page, QString());

    pnlActivity = new QLabel("  Need files from the Internet ?", page);
    pnlActivity->setObjectName("pnlActivity");
    pnlActivity->setAutoFillBackground(true);
    pnlActivity->setBackgroundRole(QPalette::Highlight);
    pnlActivity->setForegroundRole(QPalette::HighlightedText);
    pnlActivity->setMinimumHeight(28);

    memText = new QPlainTextEdit(page);
    memText->setObjectName("memText");
    memText->setReadOnly(true);
    memText->setFrameShape(QFrame::NoFrame);

    lblDownload = new TLinkLabel("Download and automatically Install now...", page);
    lblDownload->setObjectName("lblDownload");
    lblPage = new TLinkLabel("Open download page in Browser", page);
    lblPage->setObjectName("lblPage");
    lblProgress = new QLabel(page);
    lblProgress->setObjectName("lblProgress");

    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->addWidget(pnlActivity);
    pageLayout->addWidget(memText, 1);
    pageLayout->addWidget(lblDownload);
    pageLayout->addWidget(lblPage);
    pageLayout->addWidget(lblProgress);

    btnOk = new QPushButton("Close", this);
    btnOk->setObjectName("btnOk");
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    // Hidden until the installer reports a transfer.
    btnCancel->hide();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnOk);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabComp, 1);
    layout->addLayout(buttons);
    resize(440, 300);

    connect(lblDownload, &TLinkLabel::clicked, this, &TfrmMissingComponent::lblDownloadClick);
    connect(lblPage, &TLinkLabel::clicked, this, &TfrmMissingComponent::lblPageClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmMissingComponent::btnCancelClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmMissingComponent::reject);
    FitToTitle(*this);

    // The callbacks capture this. installer_ is a member, so it does not outlive the dialog they
    // point into.
    installer_.OnStatus = [this](const std::string& text) { InstallerStatus(text); };
    installer_.OnTransfer = [this](bool transferring) { InstallerTransfer(transferring); };
    installer_.OnFinished = [this](const PackageOutcome& outcome) { InstallerFinished(outcome); };
    ShowInformation = [](QWidget* parent, const QString& text) {
        QMessageBox::information(parent, QApplication::applicationDisplayName(), text);
    };
}

void TfrmMissingComponent::Setup(const std::string& title, const std::string& text, const std::string& ftpHost,
                                 const std::string& remoteDir, const std::string& remoteFile,
                                 const std::string& localZip, const std::string& pageURL) {
    tabComp->setTabText(0, QString::fromStdString(title));
    memText->setPlainText(QString::fromStdString(text));
    ftpHost_ = ftpHost;
    remoteDir_ = remoteDir;
    remoteFile_ = remoteFile;
    localZip_ = localZip;
    pageURL_ = pageURL;
    lblPage->setVisible(!pageURL.empty());
}

// Busy() and the disabled link both stop a second start. The link is enabled again on a throw
// here, or in InstallerFinished.
void TfrmMissingComponent::lblDownloadClick() {
    if (installer_.Busy()) return;
    lblDownload->setEnabled(false);
    try {
        installer_.Start({ftpHost_, remoteDir_, remoteFile_, localZip_});
        // Forced paint, because no events are processed before control returns.
        lblProgress->repaint();  // "Contacting Server..." shows before anything else happens
    } catch (const std::exception& e) {
        lblDownload->setEnabled(true);
        ReportError(e.what());
    }
}

// openUrl's result is not checked; the dialog closes through reject either way, which also cancels
// any running download.
void TfrmMissingComponent::lblPageClick() {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(pageURL_)));
    reject();
}

// Cancel only stops the installer; the dialog stays open until InstallerFinished decides.
void TfrmMissingComponent::btnCancelClick() { installer_.Cancel(); }

void TfrmMissingComponent::reject() {
    installer_.Cancel();
    QDialog::reject();
}

void TfrmMissingComponent::InstallerStatus(const std::string& text) {
    lblProgress->setText(QString::fromStdString(text));
}

// While data moves, Close is disabled and Cancel is shown, so the transfer can only be stopped
// explicitly.
void TfrmMissingComponent::InstallerTransfer(bool transferring) {
    btnCancel->setVisible(transferring);
    btnOk->setEnabled(!transferring);
}

// First restores the buttons and the download link, whatever the outcome.
void TfrmMissingComponent::InstallerFinished(const PackageOutcome& outcome) {
    btnCancel->hide();
    btnOk->setEnabled(true);
    lblDownload->setEnabled(true);
    if (outcome.Installed) {
        if (ShowInformation) ShowInformation(this, kPackageInstalled);
        accept();
        return;
    }
    ReportError(outcome.Error);
    // Before the login nothing was tried yet: the user may try again or
    // open the page instead.
    if (outcome.LoggedIn) QDialog::reject();
}

// The dialog lives on the stack, and exec blocks until it closes.
void ShowMissingComponent(const std::string& title, const std::string& text, const std::string& ftpHost,
                          const std::string& remoteDir, const std::string& remoteFile, const std::string& localZip,
                          const std::string& pageURL, QWidget* parent) {
    if (!GuiAvailable()) return;
    TfrmMissingComponent dialog(parent ? parent : QApplication::activeWindow());
    dialog.Setup(title, text, ftpHost, remoteDir, remoteFile, localZip, pageURL);
    dialog.exec();
}

}  // namespace parvex
