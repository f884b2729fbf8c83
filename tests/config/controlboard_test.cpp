// The control board's logic with a channel stand-in and a stand-in of the
// remote administration: the graph after "statistics" (and without it), its
// timer, closing every session with its question and failures, and the
// login for the embedded browser (the desktop's browser logs in itself).
#include "config/controlboard.h"
#include "config/serverlink.h"
#include "support/boardinstallation.h"
#include "support/patience.h"

#include <gmock/gmock.h>

#include <QSignalSpy>
#include <QTest>

#include <optional>
#include <tuple>

namespace parvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class ControlBoardTest : public test::BoardInstallation {
protected:
    void SetUp() override {
        BoardInstallation::SetUp();
        link = std::make_unique<ServerLink>(Path("DvFTPCfg.ini"));
        board = std::make_unique<ControlBoard>(*link, questions, [this] { return profile; });
        board->OpenUrl = [this](const QUrl& url) {
            opened << url.toString();
            return openWorks;
        };
    }
    void TearDown() override {
        board.reset();
        link.reset();
        BoardInstallation::TearDown();
    }

    // Refreshes the graph and waits for it.
    GraphData Refresh() {
        QSignalSpy drawn(board.get(), &ControlBoard::GraphChanged);
        board->RefreshGraph();
        EXPECT_TRUE(drawn.wait(test::kPatienceMs));
        return board->Graph();
    }
    void Run(const std::function<void(ControlBoard::Done)>& operation) {
        bool done = false;
        operation([&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, test::kPatienceMs));
    }

    std::unique_ptr<ServerLink> link;
    std::unique_ptr<ControlBoard> board;
    int profile = 1;
    QStringList opened;
    bool openWorks = true;
};

TEST_F(ControlBoardTest, TheGraphIsReadAfterTheServerWroteIt) {
    EXPECT_EQ(ControlBoard::StatisticsFolder().toStdString(), StatisticsFolder());
    // The server writes the files when it takes "statistics", before it answers.
    channel->Answer = [this](const std::string& line) -> std::optional<std::string> {
        if (line == "9998|1|statistics") WriteStatistics("Downloads_127.0.0.1.sta", {"12", "347", "20"});
        return channel->DefaultAnswer(line);
    };
    EXPECT_TRUE(board->GraphTimer().isActive());
    QSignalSpy drawn(board.get(), &ControlBoard::GraphChanged);
    board->RefreshGraph();
    // No tick while a refresh runs.
    EXPECT_TRUE(board->Refreshing());
    EXPECT_FALSE(board->GraphTimer().isActive());
    ASSERT_TRUE(drawn.wait(test::kPatienceMs));
    EXPECT_EQ(channel->Commands(), std::vector<std::string>{"9998|1|statistics"});
    const GraphData graph = board->Graph();
    EXPECT_EQ(graph.Title, "Downloads last 24 hours");
    ASSERT_EQ(graph.Values.size(), 24u);
    EXPECT_EQ(graph.Values[1], 347);
    EXPECT_EQ(graph.Range, (GraphRange{0, 400}));
    EXPECT_FALSE(board->Refreshing());
    EXPECT_TRUE(board->GraphTimer().isActive());

    // Another kind: the board asks again and reads the other file.
    WriteStatistics("Connections_127.0.0.1.sta", {"3", "5"});
    QSignalSpy again(board.get(), &ControlBoard::GraphChanged);
    board->SetKind(GraphKind::Connections);
    ASSERT_TRUE(again.wait(test::kPatienceMs));
    EXPECT_EQ(board->Graph().Title, "Connections last 24 hours");
    EXPECT_EQ(board->Graph().YLabel, "Connections");
    EXPECT_EQ(board->Graph().Values[1], 5);
    EXPECT_EQ(channel->Commands().size(), 2u);
}

TEST_F(ControlBoardTest, ASilentServerLeavesTheFilesAsTheyAreAndSaysSo) {
    WriteStatistics("Downloads_127.0.0.1.sta", {"7", "bad", "9"});
    channel->running = false;
    QSignalSpy status(board.get(), &ControlBoard::StatusText);
    const GraphData graph = Refresh();
    EXPECT_EQ(graph.Values[0], 7);
    EXPECT_EQ(graph.Values[1], 0);
    EXPECT_EQ(graph.Values[2], 9);
    ASSERT_EQ(status.size(), 1);
    EXPECT_THAT(status[0][0].toString().toStdString(),
                HasSubstr("The server did not write new statistics for profile 1.\nThe server did not answer: "));
    EXPECT_THAT(status[0][0].toString().toStdString(), HasSubstr("Line 2 of"));
    EXPECT_TRUE(questions.asked.empty());  // never a box from the timer's work

    // The second profile listens on every address: its own file name.
    profile = 2;
    WriteStatistics("Downloads_0.0.0.0.sta", {"1000"});
    EXPECT_EQ(Refresh().Range, (GraphRange{0, 2000}));
}

// A server that does not take "statistics" at every refresh (a profile it
// has not loaded) is told once, not at every tick; once it takes it again
// the line is cleared.
TEST_F(ControlBoardTest, ARefusedRefreshIsToldOnceUntilSomethingChanges) {
    WriteStatistics("Downloads_127.0.0.1.sta", {"7"});
    std::string answer = "-ERR The running server has not loaded profile 1: restart the server to serve it.";
    channel->Answer = [&](const std::string&) { return std::optional<std::string>(answer); };
    QSignalSpy status(board.get(), &ControlBoard::StatusText);
    for (int tick = 0; tick < 3; ++tick) EXPECT_EQ(Refresh().Values[0], 7);
    EXPECT_EQ(channel->Commands().size(), 3u);
    ASSERT_EQ(status.size(), 1);
    EXPECT_EQ(status[0][0].toString(),
              "The server did not write new statistics for profile 1.\nThe running server has not loaded profile 1: "
              "restart the server to serve it.\nThe graph shows the statistics files as they are.");

    answer = "-OK";
    Refresh();
    Refresh();
    ASSERT_EQ(status.size(), 2);
    EXPECT_EQ(status[1][0].toString(), "");
    EXPECT_TRUE(questions.asked.empty());
}

TEST_F(ControlBoardTest, TheUpdateIntervalStaysWithinItsLimits) {
    struct Case {
        int seconds, kept;
    };
    for (const Case c : {Case{60, 60}, Case{5, 10}, Case{10, 10}, Case{600, 600}, Case{700, 600}, Case{125, 125}}) {
        board->SetUpdateSeconds(c.seconds);
        EXPECT_EQ(board->UpdateSeconds(), c.kept) << c.seconds;
        EXPECT_EQ(board->GraphTimer().interval(), c.kept * 1000) << c.seconds;
        EXPECT_TRUE(board->GraphTimer().isActive());
    }
    // The timer refreshes by itself.
    board->GraphTimer().setInterval(50);
    board->GraphTimer().start();
    ASSERT_TRUE(channel->WaitForCommands(1));
    EXPECT_EQ(channel->Commands().front(), "9998|1|statistics");
}

TEST_F(ControlBoardTest, ClosingEverySessionAsksLogsInAndReports) {
    struct Case {
        const char* what;
        bool running;
        bool yes;
        std::string password;               // what the service takes
        std::optional<test::FakeAdminService::Answer> closeAnswer;
        std::vector<std::string> requests;
        QStringList shown;                  // kinds of questions and messages
        const char* text;                   // the last text shown (a part)
    };
    const Case cases[] = {
        {"done", true, true, "secret", {}, {"dologin", "sendraw", "closeall"}, {"yescancel", "info"},
         "All connections were reset!"},
        {"cancelled", true, false, "secret", {}, {}, {"yescancel"}, "Are you sure ?"},
        {"no server", false, true, "secret", {}, {}, {"error"}, "FTP Server is not running."},
        {"login refused", true, true, "other", {}, {"dologin", "sendraw"}, {"yescancel", "error"},
         "did not take the login \"admin\""},
        {"service fails", true, true, "secret", test::FakeAdminService::Answer{503, "text/html", "", false},
         {"dologin", "sendraw", "closeall"}, {"yescancel", "error"}, "answered 503 Service Unavailable."},
    };
    for (const Case& c : cases) {
        questions.asked.clear();
        admin->targets.clear();
        admin->Override.clear();
        admin->administrator = false;
        admin->Password = c.password;
        admin->Sessions = {"alice|Alice|x|45413.1"};
        if (c.closeAnswer) admin->Override["closeall"] = *c.closeAnswer;
        channel->running = c.running;
        questions.answers = {c.yes};
        Run([&](auto done) { board->CloseAllSessions(done); });
        EXPECT_EQ(admin->Commands(), c.requests) << c.what;
        QStringList kinds;
        for (const auto& asked : questions.asked) kinds << asked.kind;
        EXPECT_EQ(kinds, c.shown) << c.what;
        EXPECT_THAT(questions.Texts().value(questions.Texts().size() - 1).toStdString(), HasSubstr(c.text)) << c.what;
    }
}

TEST_F(ControlBoardTest, TheRemoteAdministrationOpensInTheDesktopsBrowserWhichLogsInThere) {
    // The desktop's browser gets no session of the utility's: it logs in on
    // the service's login page, so the board does not log in for it.
    Run([&](auto done) { board->OpenRemoteAdmin(done); });
    EXPECT_THAT(admin->Commands(), IsEmpty());
    EXPECT_EQ(opened, QStringList{"http://127.0.0.1:" + QString::number(admin->Port())});
    EXPECT_THAT(questions.asked, IsEmpty());

    // A browser that cannot be started.
    openWorks = false;
    Run([&](auto done) { board->OpenRemoteAdmin(done); });
    EXPECT_EQ(questions.Errors(), QStringList{"Unable to open Web-Browser..."});

    // A profile without remote administration: said so, nothing opened.
    questions.asked.clear();
    opened.clear();
    profile = 2;
    Run([&](auto done) { board->OpenRemoteAdmin(done); });
    EXPECT_THAT(opened, IsEmpty());
    EXPECT_EQ(questions.Errors(), QStringList{"The remote administration of profile 2 is switched off in its options."});
}

TEST_F(ControlBoardTest, TheEmbeddedBrowserGetsTheSessionCookieOfItsLogin) {
    const auto prepare = [&] {
        std::optional<std::tuple<QString, QString, QList<QNetworkCookie>>> ready;
        board->PrepareAdministration([&](const QString& home, const QString& problem, const QList<QNetworkCookie>& c) {
            ready.emplace(home, problem, c);
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return ready.has_value(); }, test::kPatienceMs));
        return ready.value_or(std::tuple<QString, QString, QList<QNetworkCookie>>{});
    };
    const auto [home, problem, session] = prepare();
    EXPECT_EQ(home, "http://127.0.0.1:" + QString::number(admin->Port()));
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    ASSERT_EQ(session.size(), 1);
    EXPECT_EQ(session[0].value().toStdString(), admin->token);

    // A refused login: the address and why, no cookie (the browser shows the
    // service's login page).
    admin->Password = "other";
    const auto [refusedHome, refusal, none] = prepare();
    EXPECT_EQ(refusedHome, home);
    EXPECT_THAT(refusal.toStdString(), HasSubstr("did not take the login"));
    EXPECT_TRUE(none.isEmpty());
}

}  // namespace
}  // namespace parvex
