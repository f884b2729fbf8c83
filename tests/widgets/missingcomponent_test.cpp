/*
 * Exercises the missing-component dialog, which offers to fetch a package over FTP, check it
 * against the SHA-256 digest stored in the settings and unpack it, or to open a download page
 * instead. Each test builds the package folders, serves the package from a local FTP server on a
 * chosen port, and then watches the dialog's status label, its information callback and the error
 * reporter. Failures before the transfer leave the dialog open. A cancelled transfer, a digest
 * mismatch or a refused package closes it rejected, leaving the install folder without unpacked
 * files.
 */
#include "widgets/missingcomponent.h"

#include "datamodel/helpers.h"
#include "datamodel/ini.h"
#include "support/ftpdprocess.h"
#include "support/packagefixture.h"
#include "widgets/windowing.h"

#include <QApplication>
#include <QDesktopServices>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>


namespace parvex {
namespace {

namespace fs = std::filesystem;
using test::GoodPackage;
using test::MakeZip;
using test::ReadFile;
using test::Sha256Hex;

// Used both as the Setup title and as the text expected on the dialog's single tab.
const char* kTitle = "Parvex Remote Admin Browser";
const char* kText =
    "Your Parvex Remote Administrator Browser is missing. You can select to download and install the missing file "
    "below or open a page with download instructions.";

class MissingComponent : public test::PackageFolders {
protected:
    // The folders are set up before the reporter is installed, and the reporter is removed after
    // the folders are torn down.
    void SetUp() override {
        PackageFolders::SetUp();
        SetErrorReporter([this](const std::string& message) { errors.push_back(message); });
    }
    void TearDown() override {
        PackageFolders::TearDown();
        SetErrorReporter(nullptr);
    }

    // The dialog gets its FTP host from its caller; the rest comes from the settings.
    void Configure(const std::string& digest) {
        // The keys file lives under root/etc. The digest entry is named "SHA256." followed by the
        // package name, and an empty digest writes no entry at all, which is the case the
        // no-digest test needs.
        IniFile keys((root / "etc" / "ParvexKeys.ini").string());
        keys.WriteString("Packages", "Password", "x");
        if (!digest.empty()) keys.WriteString("Packages", "SHA256.pvrbrws.zip", digest);
    }

    // A shown dialog for the package pvrbrws.zip from Host; its status lines
    // are collected.
    std::unique_ptr<TfrmMissingComponent> Dialog(const std::string& host, const std::string& pageURL = "") {
        // Setup takes the title, the text, the host (optionally with ":port"), the remote folder,
        // the package name, the local target path and an optional page address. ShowInformation is
        // replaced so that success messages are recorded and no message box blocks the test. The
        // unpack program comes from the PARVEX_PVXUNPACK build definition.
        auto dialog = std::make_unique<TfrmMissingComponent>();
        dialog->Setup(kTitle, kText, host, "/pub/parvex", "pvrbrws.zip", LocalZip(), pageURL);
        dialog->ShowInformation = [this](QWidget*, const QString& text) { information.push_back(text.toStdString()); };
        dialog->Installer().UnpackProgram = PARVEX_PVXUNPACK;
        dialog->show();
        return dialog;
    }
    // The download target, inside the install folder that the failure tests expect to stay empty.
    std::string LocalZip() const { return (root / "install" / "pvrbrws.zip").string(); }

    // Status lines as the dialog shows them, each change once.
    void Watch(TfrmMissingComponent& dialog) {
        // The previous OnStatus handler runs first so the label is already updated; what is
        // recorded is the label's text, not the raw status. The handler holds a reference to the
        // dialog, which must therefore outlive the transfer.
        auto previous = dialog.Installer().OnStatus;
        dialog.Installer().OnStatus = [this, previous, &dialog](const std::string& text) {
            previous(text);
            shown.push_back(dialog.lblProgress->text().toStdString());
        };
    }

    std::vector<std::string> errors;
    std::vector<std::string> information;
    std::vector<std::string> shown;
};

// Static content: a Tool window, one tab, a read-only text, a hand cursor on the download link,
// and Cancel hidden with Close enabled while idle.
TEST_F(MissingComponent, ShowsTheOfferWithItsComponents) {
    auto dialog = Dialog("127.0.0.1");
    EXPECT_EQ(dialog->windowTitle(), "Missing Component");
    EXPECT_TRUE(dialog->windowFlags() & Qt::Tool);
    EXPECT_EQ(dialog->tabComp->count(), 1);
    EXPECT_EQ(dialog->tabComp->tabText(0), kTitle);
    EXPECT_EQ(dialog->pnlActivity->text(), "  Need files from the Internet ?");
    EXPECT_EQ(dialog->memText->toPlainText(), kText);
    EXPECT_TRUE(dialog->memText->isReadOnly());
    EXPECT_EQ(dialog->lblDownload->text(), "Download and automatically Install now...");
    EXPECT_EQ(dialog->lblDownload->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(dialog->lblPage->text(), "Open download page in Browser");
    EXPECT_EQ(dialog->btnOk->text(), "Close");
    EXPECT_EQ(dialog->btnCancel->text(), "Cancel");
    EXPECT_FALSE(dialog->btnCancel->isVisible());
    EXPECT_TRUE(dialog->btnOk->isEnabled());

    // The page link only with a page address.
    EXPECT_FALSE(dialog->lblPage->isVisible());
    auto withPage = Dialog("127.0.0.1", "https://example.org/parvex");
    EXPECT_TRUE(withPage->lblPage->isVisible());

    // Every control is found by its name.
    for (const char* name : {"tabComp", "pnlActivity", "memText", "lblDownload", "lblPage", "lblProgress", "btnOk",
                             "btnCancel"})
        EXPECT_NE(dialog->findChild<QWidget*>(name), nullptr) << name;
}

TEST_F(MissingComponent, DownloadInstallsAndCloses) {
    // The server shares root/ftp with anonymous login, and the configured digest is that of the
    // exact bytes served, so the whole path from contact to unpack succeeds.
    test::MinimalFtpd ftpd((root / "ftp").string(), "anonymous", "x");
    ASSERT_TRUE(ftpd.Running());
    const std::string host = "127.0.0.1:" + std::to_string(ftpd.Port());
    MakeZip(root / "ftp" / "pub" / "parvex" / "pvrbrws.zip", GoodPackage());
    const std::string bytes = ReadFile(root / "ftp" / "pub" / "parvex" / "pvrbrws.zip");
    Configure(Sha256Hex(bytes));

    auto dialog = Dialog(host);
    Watch(*dialog);
    // The first status line must appear synchronously with the click, before the transfer runs.
    QTest::mouseClick(dialog->lblDownload, Qt::LeftButton);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "Contacting Server...");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 30000));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(information, std::vector<std::string>{"Your component has been successfully downloaded and installed."});
    // gtest streams the message only on failure, so front() is read only when the list is not
    // empty.
    EXPECT_TRUE(errors.empty()) << errors.front();
    // The unpacked program in install/bin proves that unpacking ran, and the kept zip must be
    // byte-identical to the served one.
    EXPECT_TRUE(fs::exists(root / "install" / "bin" / "PvxBrws"));
    EXPECT_EQ(ReadFile(LocalZip()), bytes);

    // With N the package size, the final progress line reads "N of N bytes."; every listed line
    // must appear at least once, in any order.
    const std::string progress = std::to_string(bytes.size()) + " of " + std::to_string(bytes.size()) + " bytes.";
    for (const std::string& line : std::vector<std::string>{"Connecting...", "Connected...", "Starting transfer...",
                                                            progress, "Terminating Transfer...", "Disconnected..."})
        EXPECT_NE(std::find(shown.begin(), shown.end(), line), shown.end()) << line;
    EXPECT_FALSE(dialog->btnCancel->isVisible());
    EXPECT_TRUE(dialog->btnOk->isEnabled());
}

TEST_F(MissingComponent, CancelShowsDuringTheTransferOnly) {
    // This server sends 10 bytes and then stalls, so the transfer stays open until it is
    // cancelled; the progress shows "10 bytes." with no total.
    test::StallingFtpServer server(QByteArray(10, 'p'));
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    // Any digest will do here, since the transfer never completes.
    Configure(Sha256Hex("whatever"));

    auto dialog = Dialog(host);
    Watch(*dialog);
    dialog->lblDownloadClick();
    // Right after the click, Cancel is still hidden; it appears only once bytes arrive, while
    // Close is disabled.
    EXPECT_FALSE(dialog->btnCancel->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->lblProgress->text() == "10 bytes."; }, 20000));
    EXPECT_TRUE(dialog->btnCancel->isVisible());
    EXPECT_FALSE(dialog->btnOk->isEnabled());
    EXPECT_TRUE(dialog->isVisible());

    // Cancelling ends the dialog rejected with one error, re-enables Close, ends on
    // "Disconnected..." and leaves no partial file behind.
    QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 20000));
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(errors, std::vector<std::string>{"The download was cancelled."});
    EXPECT_TRUE(information.empty());
    EXPECT_FALSE(dialog->btnCancel->isVisible());
    EXPECT_TRUE(dialog->btnOk->isEnabled());
    EXPECT_EQ(shown.back(), "Disconnected...");
    EXPECT_FALSE(fs::exists(LocalZip()));
    EXPECT_TRUE(fs::is_empty(root / "install"));
}

TEST_F(MissingComponent, AFailureBeforeTheLoginLeavesTheDialogOpen) {
    test::MinimalFtpd ftpd((root / "ftp").string(), "anonymous", "x");
    ASSERT_TRUE(ftpd.Running());
    const std::string host = "127.0.0.1:" + std::to_string(ftpd.Port());
    MakeZip(root / "ftp" / "pub" / "parvex" / "pvrbrws.zip", GoodPackage());
    // Without a digest the error comes before anything is fetched, so nothing is written locally.
    Configure("");  // no digest: nothing is fetched

    auto dialog = Dialog(host, "https://example.org/parvex");
    dialog->lblDownloadClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, 20000));
    EXPECT_NE(errors.front().find("No SHA-256 digest is configured for pvrbrws.zip"), std::string::npos)
        << errors.front();
    // The short wait gives a delayed close the chance to happen before the dialog is checked to be
    // still open with its link enabled.
    QTest::qWait(50);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->lblDownload->isEnabled());
    EXPECT_FALSE(fs::exists(LocalZip()));
}

TEST_F(MissingComponent, AFailureAfterTheLoginClosesTheDialog) {
    test::MinimalFtpd ftpd((root / "ftp").string(), "anonymous", "x");
    ASSERT_TRUE(ftpd.Running());
    const std::string host = "127.0.0.1:" + std::to_string(ftpd.Port());
    MakeZip(root / "ftp" / "pub" / "parvex" / "pvrbrws.zip", GoodPackage());
    // The digest belongs to other bytes, so the fetched package fails verification after login;
    // the dialog closes, and neither the zip nor anything else stays in the install folder.
    Configure(Sha256Hex("another package"));

    auto dialog = Dialog(host);
    dialog->lblDownloadClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 30000));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors.front().find("does not match its expected SHA-256 digest"), std::string::npos) << errors.front();
    EXPECT_FALSE(fs::exists(LocalZip()));
    EXPECT_TRUE(fs::is_empty(root / "install"));
}

TEST_F(MissingComponent, ARefusedPackageInstallsNothingAndSaysWhy) {
    test::MinimalFtpd ftpd((root / "ftp").string(), "anonymous", "x");
    ASSERT_TRUE(ftpd.Running());
    const std::string host = "127.0.0.1:" + std::to_string(ftpd.Port());
    // The zip matches its digest but holds an entry with a ".." step, so unpacking is refused as a
    // whole.
    MakeZip(root / "ftp" / "pub" / "parvex" / "pvrbrws.zip", {{"readme.txt", "x"}, {"../escape.txt", "evil"}});
    Configure(Sha256Hex(ReadFile(root / "ftp" / "pub" / "parvex" / "pvrbrws.zip")));

    auto dialog = Dialog(host);
    dialog->lblDownloadClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 30000));
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors.front().find("\"../escape.txt\" with a \"..\" step in its name; nothing is installed."),
              std::string::npos)
        << errors.front();
    EXPECT_TRUE(information.empty());
    // The verified package stays; nothing of it was unpacked.
    EXPECT_EQ(ReadFile(LocalZip()), ReadFile(root / "ftp" / "pub" / "parvex" / "pvrbrws.zip"));
    EXPECT_FALSE(fs::exists(root / "install" / "readme.txt"));
    EXPECT_FALSE(fs::exists(root / "escape.txt"));
}

// Receives the addresses the desktop would open.
class PageOpener : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    void Open(const QUrl& url) { opened.push_back(url); }
};

TEST_F(MissingComponent, ThePageLinkOpensThePageAndCloses) {
    PageOpener opener;
    // The https handler is registered only around the click, so no browser opens and later tests
    // see the default handler.
    QDesktopServices::setUrlHandler("https", &opener, "Open");
    auto dialog = Dialog("127.0.0.1", "https://example.org/parvex/download.html");
    QTest::mouseClick(dialog->lblPage, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(opener.opened, std::vector<QUrl>{QUrl("https://example.org/parvex/download.html")});
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(MissingComponent, ShowMissingComponentIsModalAndReturnsWhenClosed) {
    EXPECT_TRUE(GuiAvailable());
    bool seen = false;
    // ShowMissingComponent blocks in a modal loop, so a zero timer runs this check inside that
    // loop and closes the dialog with Close. An ASSERT failure here only leaves the lambda; seen
    // then stays false and fails below.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TfrmMissingComponent*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seen = true;
        EXPECT_EQ(dialog->tabComp->tabText(0), kTitle);
        EXPECT_EQ(dialog->memText->toPlainText(), kText);
        EXPECT_FALSE(dialog->lblPage->isVisible());
        dialog->btnOk->click();
    });
    // An empty page address hides the page link, which the timer callback checks.
    ShowMissingComponent(kTitle, kText, "127.0.0.1", "/pub/parvex", "pvrbrws.zip", LocalZip(), "");
    EXPECT_TRUE(seen);
    // After return no modal widget remains, so the dialog was closed and not left open.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace parvex

#include "missingcomponent_test.moc"
