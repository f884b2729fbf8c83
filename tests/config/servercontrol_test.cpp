// The control board's operations: what each sends for each state of the
// server, the messages it shows, and commands that do not arrive.
#include "config/servercontrol.h"
#include "config/serverlink.h"
#include "support/patience.h"
#include "support/utilityinstallation.h"

#include <QSignalSpy>
#include <QTest>

namespace parvex {
namespace {

using test::UtilityInstallation;

class ServerControlTest : public UtilityInstallation {
protected:
    void SetUp() override {
        UtilityInstallation::SetUp();
        link = std::make_unique<ServerLink>(Path("DvFTPCfg.ini"));
        control = std::make_unique<ServerControl>(*link, questions);
        control->StartProgram = [this](const QString& program, const QStringList& arguments) {
            started << program + (arguments.isEmpty() ? "" : " " + arguments.join(' '));
            return true;
        };
    }
    void TearDown() override {
        control.reset();
        link.reset();
        UtilityInstallation::TearDown();
    }

    // Runs an operation to its end.
    void Run(const std::function<void(ServerControl::Done)>& operation) {
        bool done = false;
        operation([&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, test::kPatienceMs));
    }

    std::unique_ptr<ServerLink> link;
    std::unique_ptr<ServerControl> control;
    QStringList started;
};

TEST_F(ServerControlTest, StartAndStopLookAtTheProfileFirst) {
    struct Case {
        const char* what;
        bool running, active, start;
        std::vector<std::string> commands;
        QStringList errors;
    };
    const Case cases[] = {
        {"start an idle profile", true, false, true, {"9998|2|startit"}, {}},
        {"start a serving profile", true, true, true, {}, {"FTP Server is already active."}},
        {"start without a server", false, false, true, {}, {"FTP Server is not running."}},
        {"stop a serving profile", true, true, false, {"9998|2|stopit"}, {}},
        {"stop an idle profile", true, false, false, {}, {"FTP Server is already idle."}},
        {"stop without a server", false, false, false, {}, {"FTP Server is not running."}},
    };
    for (const Case& c : cases) {
        channel->lines.clear();
        questions.asked.clear();
        channel->running = c.running;
        channel->active[2] = c.active;
        Run([&](ServerControl::Done done) { c.start ? control->Start(2, done) : control->Stop(2, done); });
        EXPECT_EQ(channel->Commands(), c.commands) << c.what;
        EXPECT_EQ(questions.Errors(), c.errors) << c.what;
    }
}

TEST_F(ServerControlTest, RestartAsksAndStartsTheProgramWhenNoneRuns) {
    struct Case {
        const char* what;
        bool running;
        bool answer;
        std::vector<std::string> commands;
        int programs;
    };
    const Case cases[] = {
        {"running, yes", true, true, {"9998|1|restart"}, 0},
        {"running, cancel", true, false, {}, 0},
        {"not running, yes", false, true, {}, 1},
        {"not running, no", false, false, {}, 0},
    };
    for (const Case& c : cases) {
        channel->lines.clear();
        questions.asked.clear();
        started.clear();
        channel->running = c.running;
        questions.answers = {c.answer};
        Run([&](ServerControl::Done done) { control->Restart(1, done); });
        EXPECT_EQ(channel->Commands(), c.commands) << c.what;
        EXPECT_EQ(started.size(), c.programs) << c.what;
        ASSERT_EQ(questions.asked.size(), 1u) << c.what;
        EXPECT_EQ(questions.asked[0].kind, c.running ? "yescancel" : "yesno") << c.what;
    }
    EXPECT_EQ(questions.Texts().value(0), "The FTP Server is not running.\n\nDo you want to start the server now ?");
    EXPECT_EQ(ServerControl::ServerProgram(), QCoreApplication::applicationDirPath() + "/DvFtpSrv");
}

TEST_F(ServerControlTest, AfterARestartTheServerIsAskedAgain) {
    control->RestartSettle = std::chrono::milliseconds(300);
    QSignalSpy states(control.get(), &ServerControl::StateChanged);
    questions.answers = {true};
    Run([&](ServerControl::Done done) { control->Restart(1, done); });
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states.first(), (QList<QVariant>{1, true}));  // coming back
    // The program came back without the profile's service.
    channel->active[1] = false;
    channel->lines.clear();
    ASSERT_TRUE(states.wait(test::kPatienceMs));
    EXPECT_EQ(channel->lines, std::vector<std::string>{"8001|1|AreYouActive?"});
    EXPECT_EQ(states.last(), (QList<QVariant>{1, false}));
}

TEST_F(ServerControlTest, ACommandThatDoesNotArriveIsShown) {
    channel->Answer = [this](const std::string& line) -> std::optional<std::string> {
        if (line.rfind("9998|", 0) == 0) return std::string("busy");
        return channel->DefaultAnswer(line);
    };
    QSignalSpy states(control.get(), &ServerControl::StateChanged);
    Run([&](ServerControl::Done done) { control->Stop(1, done); });
    ASSERT_EQ(questions.Errors().size(), 1);
    EXPECT_EQ(questions.Errors().first(), "Profile 1 was not stopped.\nThe server answered \"busy\".");
    // The buttons follow what the server says afterwards: still serving.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !states.isEmpty(); }, test::kPatienceMs));
    EXPECT_EQ(states.last(), (QList<QVariant>{1, true}));

    // A re-reading that fails goes to the status line, not into a box.
    QSignalSpy failed(control.get(), &ServerControl::CommandFailed);
    Run([&](ServerControl::Done done) { control->Reinitialize(1, done); });
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.first().first().toString().startsWith("Profile 1 did not read its settings again."));
    EXPECT_EQ(questions.Errors().size(), 1);
}

TEST_F(ServerControlTest, OnlyTheLatestStateQuestionCounts) {
    QSignalSpy states(control.get(), &ServerControl::StateChanged);
    channel->active[1] = false;
    control->RefreshState(1);
    control->RefreshState(2);
    ASSERT_TRUE(test::WaitQuiet(link->msgClient()));  // both answers are in
    ASSERT_EQ(channel->lines.size(), 2u);
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states.first(), (QList<QVariant>{2, true}));
}

}  // namespace
}  // namespace parvex
