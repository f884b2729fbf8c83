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

// A StateChanged signal's arguments.
QList<QVariant> State(int profile, ProfileState state) { return {profile, QVariant::fromValue(state)}; }

// The fixture builds a ServerLink from the installation's DvFTPCfg.ini and a ServerControl over
// that link and the fixture's questions. It then replaces StartProgram, so a program start only
// records its text in started and reports success.
class ServerControlTest : public UtilityInstallation {
protected:
    void SetUp() override {
        UtilityInstallation::SetUp();
        link = std::make_unique<ServerLink>(Path("DvFTPCfg.ini"));
        // control is built after link because it is given *link.
        control = std::make_unique<ServerControl>(*link, questions);
        control->StartProgram = [this](const QString& program, const QStringList& arguments) {
            // For example, program "a" with arguments {"-x", "-y"} is recorded as "a -x -y", and
            // with no arguments as "a" alone, with no trailing blank.
            started << program + (arguments.isEmpty() ? "" : " " + arguments.join(' '));
            return true;
        };
    }
    void TearDown() override {
        // control goes before link, the reverse of construction, because control was given the
        // link; the base teardown runs last.
        control.reset();
        link.reset();
        UtilityInstallation::TearDown();
    }

    // Runs an operation to its end.
    void Run(const std::function<void(ServerControl::Done)>& operation) {
        // done lives on this frame and the callback sets it. qWaitFor keeps the event loop turning
        // until the operation calls Done, and the assertion fails the test if it is not called
        // within the patience.
        bool done = false;
        operation([&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, test::kPatienceMs));
    }

    std::unique_ptr<ServerLink> link;
    std::unique_ptr<ServerControl> control;
    QStringList started;
};

// Each case sets whether the server program runs and whether profile 2 is active, then starts or
// stops profile 2. It checks the command lines sent, the errors shown and the state that was shown
// when an error came up.
TEST_F(ServerControlTest, StartAndStopLookAtTheProfileFirst) {
    struct Case {
        const char* what;
        bool running, active, start;
        std::vector<std::string> commands;
        QStringList errors;
        std::optional<ProfileState> shown;  // the state the board shows before the error
    };
    // A command goes out only when the profile is in the opposite state; otherwise nothing is sent
    // and exactly one error is shown.
    const Case cases[] = {
        {"start an idle profile", true, false, true, {"9998|2|startit"}, {}, std::nullopt},
        {"start a serving profile", true, true, true, {}, {"FTP Server is already active."}, ProfileState::Serving},
        {"stop a serving profile", true, true, false, {"9998|2|stopit"}, {}, std::nullopt},
        {"stop an idle profile", true, false, false, {}, {"FTP Server is already idle."}, ProfileState::Idle},
        {"stop without a server", false, false, false, {}, {"FTP Server is not running."}, ProfileState::NotRunning},
    };
    for (const Case& c : cases) {
        // The recorded lines and questions are cleared per case, so each case sees only what it
        // caused.
        channel->lines.clear();
        questions.asked.clear();
        channel->running = c.running;
        channel->active[2] = c.active;
        // A new spy per case starts empty, so signals from earlier cases do not count.
        QSignalSpy states(control.get(), &ServerControl::StateChanged);
        std::vector<QList<QVariant>> shownAtError;
        // At the moment a message is shown, this stores the last StateChanged seen, or an empty
        // list if there was none yet. This proves the board updates its buttons before the box
        // appears.
        questions.onShown = [&](const QString&) { shownAtError.push_back(states.isEmpty() ? QList<QVariant>{} : states.last()); };
        // c.start chooses between Start and Stop.
        Run([&](ServerControl::Done done) { c.start ? control->Start(2, done) : control->Stop(2, done); });
        EXPECT_EQ(channel->Commands(), c.commands) << c.what;
        EXPECT_EQ(questions.Errors(), c.errors) << c.what;
        // Only the error cases carry a shown state; for them, exactly one message was shown.
        if (c.shown) {
            ASSERT_EQ(shownAtError.size(), 1u) << c.what;
            EXPECT_EQ(shownAtError[0], State(2, *c.shown)) << c.what;
        }
    }
    // The handler captures states and shownAtError by reference, so it is cleared before they go
    // out of scope.
    questions.onShown = {};
}

// Start with no server program: the program is started, as the tray
// monitor's Start does, and the board follows it until the profile serves.
TEST_F(ServerControlTest, StartWithoutAServerStartsTheProgramAndFollowsIt) {
    // With no settle time and a 5 ms poll, following the program ends well within the patience.
    control->RestartSettle = std::chrono::milliseconds(0);
    control->RestartPollInterval = std::chrono::milliseconds(5);
    // With no server running, Start takes the program path instead of sending startit.
    channel->running = false;
    control->StartProgram = [this](const QString& program, const QStringList& arguments) {
        started << program + (arguments.isEmpty() ? "" : " " + arguments.join(' '));
        channel->running = true;  // it comes up and starts its profiles
        return true;
    };
    QSignalSpy states(control.get(), &ServerControl::StateChanged);
    Run([&](ServerControl::Done done) { control->Start(2, done); });
    // Exactly one start, with no arguments, since the recorded text equals the program path alone.
    EXPECT_EQ(started, QStringList{ServerControl::ServerProgram()});
    // The two state signals are waited for separately from Run's Done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return states.size() == 2; }, test::kPatienceMs));
    // Outstanding exchanges on the link's client are let finish before the recordings are
    // compared.
    ASSERT_TRUE(test::WaitQuiet(link->msgClient()));
    EXPECT_EQ(std::vector<QList<QVariant>>(states.begin(), states.end()),
              (std::vector<QList<QVariant>>{State(2, ProfileState::Restarting), State(2, ProfileState::Serving)}));
    // Following the program only asks questions: no command line is sent and no message is shown.
    EXPECT_TRUE(channel->Commands().empty());
    EXPECT_TRUE(questions.asked.empty());
}

// A Start that leaves the profile idle tells why, as the server's log has it.
TEST_F(ServerControlTest, AStartThatFailsTellsWhyTheProfileDoesNotServe) {
    const std::string why = "Unable to activate FTP server: Cannot listen on 127.0.0.1:2121: Address already in use";
    channel->active[2] = false;
    channel->whyNot[2] = why;
    // Only the startit command gets the -ERR answer carrying the reason; every other line gets the
    // default answer.
    channel->Answer = [this, why](const std::string& line) -> std::optional<std::string> {
        if (line == "9998|2|startit") return "-ERR The start failed: " + why;
        return channel->DefaultAnswer(line);
    };
    QSignalSpy states(control.get(), &ServerControl::StateChanged);
    // NotServing carries the profile number and the reason text.
    QSignalSpy reasons(control.get(), &ServerControl::NotServing);
    Run([&](ServerControl::Done done) { control->Start(2, done); });
    // The reason is waited for on its own, apart from the end of Start.
    ASSERT_TRUE(reasons.wait(test::kPatienceMs));
    EXPECT_EQ(reasons.first(), (QList<QVariant>{2, QString::fromStdString(why)}));
    EXPECT_EQ(states.last(), State(2, ProfileState::Idle));
    // Besides the reason signal, the failed start shows one error message.
    EXPECT_EQ(questions.Errors().size(), 1);
}

// Restart of profile 1 asks first. When the server runs, the question is yes/cancel and a yes
// sends the restart command. When none runs, the question is yes/no and a yes starts the program,
// with no command sent.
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
        // One answer per case, for the single question each case asks.
        questions.answers = {c.answer};
        Run([&](ServerControl::Done done) { control->Restart(1, done); });
        EXPECT_EQ(channel->Commands(), c.commands) << c.what;
        EXPECT_EQ(started.size(), c.programs) << c.what;
        ASSERT_EQ(questions.asked.size(), 1u) << c.what;
        EXPECT_EQ(questions.asked[0].kind, c.running ? "yescancel" : "yesno") << c.what;
    }
    // asked is cleared per case, so after the loop it holds the last case's question, the
    // not-running one.
    EXPECT_EQ(questions.Texts().value(0), "The FTP Server is not running.\n\nDo you want to start the server now ?");
    EXPECT_EQ(ServerControl::ServerProgram(), QCoreApplication::applicationDirPath() + "/DvFtpSrv");
}

// The program ends and comes back: the board shows it restarting and asks
// until the profile serves (the old program gone, the new one still
// starting its profiles), or shows what the server says after the last round.
TEST_F(ServerControlTest, AfterARestartTheBoardWaitsForTheProgramAndShowsWhatItSays) {
    // RestartRounds bounds how many rounds of questions follow the restart; the "never back" row,
    // with one hang-up per round, shows six questions.
    control->RestartSettle = std::chrono::milliseconds(0);
    control->RestartPollInterval = std::chrono::milliseconds(5);
    control->RestartRounds = 6;
    struct Case {
        const char* what;
        std::vector<std::string> replies;  // to the questions after the restart: "hang up" or the answer
        std::vector<ProfileState> shown;
        size_t questions;
    };
    const Case cases[] = {
        {"back at once", {"answeryes"}, {ProfileState::Restarting, ProfileState::Serving}, 1},
        // An idle profile is asked why: before its start there is nothing
        // to tell, and the wait goes on.
        {"away, starting, then serving", {"hang up", "hang up", "answerno", "answerno", "answeryes"},
         {ProfileState::Restarting, ProfileState::Serving}, 5},
        {"never back", {"hang up"}, {ProfileState::Restarting, ProfileState::NotRunning}, 6},
        {"back without the profile", {"hang up", "answerno"}, {ProfileState::Restarting, ProfileState::Idle}, 11},
        {"back, its start failed", {"hang up", "answerno", "Unable to activate FTP server: port taken"},
         {ProfileState::Restarting, ProfileState::Idle}, 3},
    };
    for (const Case& c : cases) {
        size_t asked = 0;
        channel->Answer = [&](const std::string& line) -> std::optional<std::string> {
            // Commands are answered -OK so the restart is delivered, and AreYouThere? is always
            // yes; only the remaining questions consume replies.
            if (line.rfind("9998|", 0) == 0) return std::string("-OK");
            if (line == "8001|1|AreYouThere?") return std::string("answeryes");
            // The index is clamped, so once the replies run out the last one repeats: "never back"
            // answers every question with a hang-up.
            const std::string& reply = c.replies[std::min(asked++, c.replies.size() - 1)];
            if (reply == "hang up") return test::ChannelRecorder::kHangUp;
            return reply;
        };
        channel->lines.clear();
        // The single true answers the restart question.
        questions.answers = {true};
        QSignalSpy states(control.get(), &ServerControl::StateChanged);
        QSignalSpy reasons(control.get(), &ServerControl::NotServing);
        Run([&](ServerControl::Done done) { control->Restart(1, done); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return states.size() == int(c.shown.size()); }, test::kPatienceMs))
            << c.what;
        ASSERT_TRUE(test::WaitQuiet(link->msgClient()));
        std::vector<QList<QVariant>> expected;
        for (ProfileState state : c.shown) expected.push_back(State(1, state));
        EXPECT_EQ(std::vector<QList<QVariant>>(states.begin(), states.end()), expected) << c.what;
        // asked counts only the lines answered from replies. In "back without the profile" that is
        // one hang-up round plus five rounds that each ask twice (active, then why, with no
        // reason): 1 + 5 × 2 = 11.
        EXPECT_EQ(asked, c.questions) << c.what;
        // The rounds only ask questions; the restart is the only command sent.
        EXPECT_EQ(channel->Commands(), std::vector<std::string>{"9998|1|restart"}) << c.what;
        const std::string& last = c.replies.back();
        // A reason is expected only when the last reply is a log text starting "Unable"; it then
        // arrives with profile 1.
        if (last.rfind("Unable", 0) == 0)
            EXPECT_EQ(reasons.value(0), (QList<QVariant>{1, QString::fromStdString(last)})) << c.what;
        else
            EXPECT_TRUE(reasons.isEmpty()) << c.what;
    }
}

// While the board waits for the restarted program, a refresh of the same
// profile does not show the moment the program is away; a question for
// another profile ends the wait.
TEST_F(ServerControlTest, ARefreshDuringTheWaitLeavesItToTheWait) {
    control->RestartSettle = std::chrono::milliseconds(0);
    control->RestartPollInterval = std::chrono::milliseconds(5);
    bool back = false;
    channel->Answer = [&](const std::string& line) -> std::optional<std::string> {
        if (line.rfind("9998|", 0) == 0) return std::string("-OK");
        if (line == "8001|1|AreYouThere?") return std::string("answeryes");
        // Until back is set, every other question hangs up, so the rounds keep waiting.
        if (!back) return test::ChannelRecorder::kHangUp;
        return std::string("answeryes");
    };
    questions.answers = {true};
    QSignalSpy states(control.get(), &ServerControl::StateChanged);
    Run([&](ServerControl::Done done) { control->Restart(1, done); });
    // Four lines are waited for, so the wait is under way before the refresh.
    ASSERT_TRUE(channel->WaitForLines(4));
    // This refresh of the same profile meets a hang-up. The expected list below shows it emits no
    // NotRunning.
    control->RefreshState(1);
    // From here on, the rounds find profile 1 serving.
    back = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return states.size() == 2; }, test::kPatienceMs));
    ASSERT_TRUE(test::WaitQuiet(link->msgClient()));
    EXPECT_EQ(std::vector<QList<QVariant>>(states.begin(), states.end()),
              (std::vector<QList<QVariant>>{State(1, ProfileState::Restarting), State(1, ProfileState::Serving)}));

    // Second part: the program stays away, and a refresh for profile 2 comes during the wait.
    back = false;
    states.clear();
    questions.answers = {true};
    Run([&](ServerControl::Done done) { control->Restart(1, done); });
    control->RefreshState(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return states.size() == 2; }, test::kPatienceMs));
    ASSERT_TRUE(test::WaitQuiet(link->msgClient()));
    // The refresh of profile 2 hangs up, so profile 2 shows NotRunning after profile 1's
    // Restarting.
    EXPECT_EQ(states.last(), State(2, ProfileState::NotRunning));
    EXPECT_EQ(states.size(), 2);  // the wait for profile 1 has ended
}

TEST_F(ServerControlTest, ACommandThatDoesNotArriveIsShown) {
    // Only command lines get "busy"; state questions keep the default answers.
    channel->Answer = [this](const std::string& line) -> std::optional<std::string> {
        if (line.rfind("9998|", 0) == 0) return std::string("busy");
        return channel->DefaultAnswer(line);
    };
    QSignalSpy states(control.get(), &ServerControl::StateChanged);
    Run([&](ServerControl::Done done) { control->Stop(1, done); });
    ASSERT_EQ(questions.Errors().size(), 1);
    // The error names the action that failed and quotes the server's raw answer.
    EXPECT_EQ(questions.Errors().first(), "Profile 1 was not stopped.\nThe server answered \"busy\".");
    // The buttons follow what the server says afterwards: still serving.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !states.isEmpty(); }, test::kPatienceMs));
    EXPECT_EQ(states.last(), State(1, ProfileState::Serving));

    // A re-reading that fails goes to the status line, not into a box.
    QSignalSpy failed(control.get(), &ServerControl::CommandFailed);
    // A failed Reinitialize is emitted as CommandFailed; the error count stays at the one from the
    // Stop.
    Run([&](ServerControl::Done done) { control->Reinitialize(1, done); });
    ASSERT_EQ(failed.size(), 1);
    // The first argument of the first CommandFailed signal carries the text.
    EXPECT_TRUE(failed.first().first().toString().startsWith("Profile 1 did not read its settings again."));
    EXPECT_EQ(questions.Errors().size(), 1);
}

// Two refreshes are sent back to back. Both questions go out and both are answered, but only the
// later one, for profile 2, gives a StateChanged.
TEST_F(ServerControlTest, OnlyTheLatestStateQuestionCounts) {
    QSignalSpy states(control.get(), &ServerControl::StateChanged);
    // Profile 1 is made idle, so a stale answer would show up as an Idle signal that differs from
    // profile 2's Serving.
    channel->active[1] = false;
    control->RefreshState(1);
    control->RefreshState(2);
    ASSERT_TRUE(test::WaitQuiet(link->msgClient()));  // both answers are in
    ASSERT_EQ(channel->lines.size(), 2u);
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states.first(), State(2, ProfileState::Serving));
}

}  // namespace
}  // namespace parvex
