// The Open sessions page offscreen, with a channel stand-in and a stand-in
// of the remote administration: the list in its columns and its sorting, the
// details of the selected row with their line breaks, closing a session from
// the pop-up menu, printing the details to a PDF file, and a refused login.
#include "config/activesessions.h"
#include "config/gui/activesessions.h"
#include "config/serverlink.h"
#include "link/messagechannel.h"
#include "support/boardinstallation.h"
#include "support/patience.h"
#include "widgets/dvrichedit.h"

#include <gmock/gmock.h>

#include <algorithm>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPrinter>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

namespace parvex {
namespace {

using ::testing::HasSubstr;

QString ArtifactFolder() {
    const QString configured = qEnvironmentVariable("PARVEX_ARTIFACTS");
    return configured.isEmpty() ? QString(PARVEX_ARTIFACT_DIR) : configured;
}

class SessionsPage : public test::BoardInstallation {
protected:
    void SetUp() override {
        BoardInstallation::SetUp();
        channel->Answer = [this](const std::string& line) -> std::optional<std::string> {
            if (line.rfind("9999|", 0) == 0)
                return SessionInfoAnswerText("Login: " + line.substr(line.rfind('|') + 1) +
                                             "\r\nIP address: 127.0.0.2\r\n\r\nLog:\r\n230 User logged in.");
            return channel->DefaultAnswer(line);
        };
        admin->Sessions = {"carol|Carol C|2024-05-01 10:02:00|45413.3", "alice|Alice A|2024-05-01 10:00:00|45413.1",
                           "Bob|Bob B|2024-05-01 10:01:00|45413.2"};
        link = std::make_unique<ServerLink>(Path("DvFTPCfg.ini"));
        page = std::make_unique<TfrmActiveSessions>(*link, questions, [] { return 1; });
        page->resize(760, 560);
        page->show();
    }
    void TearDown() override {
        page.reset();
        link.reset();
        BoardInstallation::TearDown();
    }

    template <class T>
    T* Find(const char* name) const {
        T* found = page->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QTreeWidget* List() const { return Find<QTreeWidget>("lvSessions"); }
    QStringList Column(int column) const {
        QStringList texts;
        for (int row = 0; row < List()->topLevelItemCount(); ++row) texts << List()->topLevelItem(row)->text(column);
        return texts;
    }
    QString Status() const { return Find<QLabel>("lblStatus")->text(); }
    DVRichEdit* Details() const { return page->StatusHint()->Text(); }
    void Select(const QString& login) {
        for (int row = 0; row < List()->topLevelItemCount(); ++row)
            if (List()->topLevelItem(row)->text(0) == login) List()->setCurrentItem(List()->topLevelItem(row));
    }

    std::unique_ptr<ServerLink> link;
    std::unique_ptr<TfrmActiveSessions> page;
};

TEST_F(SessionsPage, ListsShowsDetailsClosesAndPrints) {
    EXPECT_EQ(Find<QLabel>("lblHeader")->text(), "           Active user sessions");
    EXPECT_FALSE(Find<QToolButton>("btnRefreshInfo")->isEnabled());
    page->OpenPage(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return List()->topLevelItemCount() == 3; }, test::kPatienceMs));
    const QTreeWidgetItem* header = List()->headerItem();
    EXPECT_EQ((QStringList{header->text(0), header->text(1), header->text(2), header->text(3)}),
              (QStringList{"User", "Full name", "Online since", "ID"}));
    EXPECT_EQ(Column(0), (QStringList{"alice", "Bob", "carol"}));
    EXPECT_EQ(Column(3), (QStringList{"45413.1", "45413.2", "45413.3"}));
    EXPECT_EQ(Status(), "3 open sessions.");

    // A click on a column's header sorts by it; a second click reverses.
    QHeaderView* columns = List()->header();
    const auto clickHeader = [&](int column) {
        QTest::mouseClick(columns->viewport(), Qt::LeftButton, {},
                          QPoint(columns->sectionViewportPosition(column) + 10, columns->height() / 2));
    };
    clickHeader(0);
    EXPECT_EQ(Column(0), (QStringList{"carol", "Bob", "alice"}));
    // Another column starts in the style's order; the next click reverses it.
    clickHeader(1);
    const QStringList first = Column(1);
    clickHeader(1);
    QStringList reversed = Column(1);
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(reversed, first);
    EXPECT_TRUE(first == (QStringList{"Alice A", "Bob B", "Carol C"}) ||
                first == (QStringList{"Carol C", "Bob B", "Alice A"}));

    // The selected row's details, their line breaks restored, the caret on
    // the first line.
    Select("Bob");
    EXPECT_TRUE(Find<QToolButton>("btnRefreshInfo")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Details()->toPlainText().startsWith("Login: 45413.2"); }, test::kPatienceMs));
    EXPECT_EQ(Details()->toPlainText(), "Login: 45413.2\nIP address: 127.0.0.2\n\nLog:\n230 User logged in.");
    EXPECT_EQ(Details()->LineCount(), 5);
    EXPECT_EQ(Details()->CurrentLine(), 0);
    QTest::qWait(200);
    QDir().mkpath(ArtifactFolder());
    EXPECT_TRUE(page->grab().save(ArtifactFolder() + "/open-sessions.png"));

    // Printed to a PDF file.
    const QString pdf = QString::fromStdString(Path("hint.pdf"));
    QString title;
    page->StatusHint()->SetPrinterSetup([&](QPrinter& printer) {
        title = printer.docName();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    });
    Find<QToolButton>("btnPrint")->click();
    EXPECT_EQ(title, "Hint text");
    QFile printed(pdf);
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    const QByteArray bytes = printed.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    EXPECT_GT(bytes.size(), 500);

    // Closed from the pop-up menu: the row goes once the server's list no
    // longer has it.
    Find<QAction>("Closesession1")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return List()->topLevelItemCount() == 2; }, test::kPatienceMs));
    QStringList left = Column(0);  // in the order the administrator chose
    left.sort(Qt::CaseInsensitive);
    EXPECT_EQ(left, (QStringList{"alice", "carol"}));
    EXPECT_EQ(Status(), "Closed session 45413.2.");
    EXPECT_TRUE(Details()->toPlainText().isEmpty());
    EXPECT_FALSE(Find<QToolButton>("btnRefreshInfo")->isEnabled());
    EXPECT_THAT(admin->Commands(), ::testing::ElementsAre("dologin", "sendraw", "dologin", "closeuser&45413.2", "sendraw"));

    // No row selected: no details, and nothing to refresh.
    Select("carol");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Details()->toPlainText().startsWith("Login: 45413.3"); }, test::kPatienceMs));
    List()->clearSelection();
    EXPECT_TRUE(Details()->toPlainText().isEmpty());
    EXPECT_FALSE(Find<QToolButton>("btnRefreshInfo")->isEnabled());

    // Every session, after the question.
    questions.answers = {true};
    Find<QAction>("Closeallsessions1")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return List()->topLevelItemCount() == 0 && Status() == "No open session."; },
                                test::kPatienceMs));
    EXPECT_EQ(questions.Texts("yescancel").size(), 1);
}

TEST_F(SessionsPage, ARefusedLoginIsShown) {
    admin->Password = "changed";
    page->OpenPage(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Status().isEmpty(); }, test::kPatienceMs));
    EXPECT_THAT(Status().toStdString(), HasSubstr("did not take the login \"admin\""));
    EXPECT_EQ(List()->topLevelItemCount(), 0);

    // The refresh button lists again, with the main window's profile.
    admin->Password = "secret";
    Find<QToolButton>("btnRefresh")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return List()->topLevelItemCount() == 3; }, test::kPatienceMs));
}

}  // namespace
}  // namespace parvex
