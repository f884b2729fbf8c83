// The tray monitor's logic against a stand-in channel, clock and desktop:
// the icon's state for each answer, the menu's profiles, the lines and
// programs of each command, the day log it opens and the utility's toggle.
#include "tray/traymonitor.h"

#include "link/messagechannel.h"

#include "support/trayfakes.h"
#include "support/utilityinstallation.h"

#include <QSignalSpy>

#include <map>

namespace parvex {
namespace {

using test::FakeChannel;
using test::FakeClock;
using test::FakeDesktop;
using test::UtilityInstallation;
using Reply = FakeChannel::Reply;
using Lines = std::vector<std::string>;

// The lines as the fake channel records them. Active(n) differs from kThere only in the profile
// number and the question.
const std::string kThere = "8001|1|AreYouThere?";
std::string Active(int profile) { return "8001|" + std::to_string(profile) + "|AreYouActive?"; }

// A profiles file section list: NumServers and each profile's keys.
std::string ProfilesText(int count, const std::map<int, std::string>& keys = {}) {
    std::string text = "[General]\r\nNumServers=" + std::to_string(count) + "\r\n";
    for (const auto& [profile, lines] : keys) text += "[FTP_" + std::to_string(profile) + "]\r\n" + lines;
    return text;
}

// Each test starts from the empty profiles file that the installation fixture writes, with a fresh
// monitor on the fake channel, clock and desktop.
class TrayMonitorTest : public UtilityInstallation {
protected:
    void SetUp() override {
        UtilityInstallation::SetUp();
        // Built after the base SetUp, so the installation's folders and environment already exist
        // when the monitor is made.
        monitor = std::make_unique<TrayMonitor>(server, clock, desktop, questions);
    }
    void TearDown() override {
        // The monitor ends before the base TearDown removes the channel recorder and the folder.
        monitor.reset();
        UtilityInstallation::TearDown();
    }

    // A running server whose profiles all serve: "answeryes" to every
    // question, "-OK" to every command.
    static Reply RunningServer(const std::string& line) {
        // Lines that begin with "9998|" are commands; every other line is a question.
        return FakeChannel::Says(line.rfind("9998|", 0) == 0 ? "-OK" : "answeryes");
    }
    // The server answers from Table, every other line as a running server
    // (or with Otherwise).
    void Serve(std::map<std::string, Reply> table, std::optional<Reply> otherwise = std::nullopt) {
        // The table is captured by value, so a later Serve call can replace the answers in the
        // middle of a test. Matching is by the exact line.
        server.Respond = [table = std::move(table), otherwise](const std::string& line) {
            const auto found = table.find(line);
            if (found != table.end()) return found->second;
            return otherwise ? *otherwise : RunningServer(line);
        };
    }
    // Delivers every answer that is due, and what those lead to.
    void Settle() {
        // A bitwise | rather than ||, so both fakes deliver in every round; with || a round in
        // which the server delivered would skip the desktop. The loop ends once neither has
        // anything due.
        while (server.Deliver() | desktop.Deliver()) {
        }
    }
    // Opens the menu and lets every answer in.
    void OpenMenu() {
        monitor->pupTrayPopup();
        Settle();
    }
    // The menu's captions in profile order, such as "Alpha [Active]".
    QStringList Captions() const {
        QStringList captions;
        for (const TrayProfile& profile : monitor->Profiles()) captions << profile.Caption();
        return captions;
    }

    FakeChannel server;
    FakeClock clock;
    FakeDesktop desktop;
    std::unique_ptr<TrayMonitor> monitor;
};

TEST_F(TrayMonitorTest, OnlyAnswerYesFromEveryProfileShowsAllActive) {
    struct Case {
        const char* what;
        std::string profiles;
        std::map<std::string, Reply> replies;
        Lines asked;
        TrayIconState state;
    };
    const Case cases[] = {
        {"every profile serves", ProfilesText(2), {}, {Active(1), Active(2)}, TrayIconState::AllActive},
        {"no NumServers: one profile", "", {}, {Active(1)}, TrayIconState::AllActive},
        {"the first is down: the rest is not asked", ProfilesText(3), {{Active(1), FakeChannel::Says("answerno")}},
         {Active(1)}, TrayIconState::SomeDown},
        {"the last is down", ProfilesText(3), {{Active(3), FakeChannel::Says("answerno")}},
         {Active(1), Active(2), Active(3)}, TrayIconState::SomeDown},
        {"an empty answer", ProfilesText(2), {{Active(2), FakeChannel::Says("")}}, {Active(1), Active(2)},
         TrayIconState::SomeDown},
        {"a foreign answer", ProfilesText(1), {{Active(1), FakeChannel::Says("-OK")}}, {Active(1)},
         TrayIconState::SomeDown},
        {"another spelling", ProfilesText(1), {{Active(1), FakeChannel::Says("AnswerYes")}}, {Active(1)},
         TrayIconState::SomeDown},
        {"a refused connection", ProfilesText(2), {{Active(1), FakeChannel::Fails()}}, {Active(1)},
         TrayIconState::SomeDown},
        {"no answer: the time-out decides", ProfilesText(2), {{Active(1), FakeChannel::Silent()}}, {Active(1)},
         TrayIconState::SomeDown},
        {"no profile at all", ProfilesText(0), {}, {}, TrayIconState::SomeDown},
        {"a negative count", ProfilesText(-3), {}, {}, TrayIconState::SomeDown},
    };
    // Every case gets fresh profiles, an empty line record and a new monitor. The asked lines and
    // the single IconStateChanged emission are therefore counted per case.
    for (const Case& c : cases) {
        WriteProfiles(c.profiles);
        server.lines.clear();
        monitor = std::make_unique<TrayMonitor>(server, clock, desktop, questions);
        // Attached before Start so the one state change of the first check is caught.
        QSignalSpy changed(monitor.get(), &TrayMonitor::IconStateChanged);
        Serve(c.replies);
        EXPECT_EQ(monitor->IconState(), TrayIconState::Startup) << c.what;
        monitor->Start();
        Settle();
        // After the first Settle, a full answer time-out lets silent cases end as the monitor's
        // time-out decides. Answered cases ask nothing more.
        clock.Advance(QuestionQueue::kAnswerTimeoutMs);
        Settle();
        EXPECT_EQ(server.lines, c.asked) << c.what;
        EXPECT_EQ(monitor->IconState(), c.state) << c.what;
        EXPECT_FALSE(monitor->Checking()) << c.what;
        // Exactly one change per case: from Startup to the case's final state, with no step in
        // between.
        ASSERT_EQ(changed.count(), 1) << c.what;
        EXPECT_EQ(changed[0][0].value<TrayIconState>(), c.state) << c.what;
        // A question's client gives up about when the monitor does.
        for (int timeout : server.timeouts) EXPECT_EQ(timeout, QuestionQueue::kClientTimeoutSeconds) << c.what;
        server.timeouts.clear();
    }
    // No case shows the user a dialog.
    EXPECT_TRUE(questions.asked.empty());
}

TEST_F(TrayMonitorTest, AnAnswerAfterTheTimeOutChangesNothing) {
    WriteProfiles(ProfilesText(2));
    Serve({}, FakeChannel::Silent());
    monitor->Start();
    Settle();
    // One millisecond before the time-out the check is still open and the icon is still Startup;
    // the last millisecond decides.
    clock.Advance(QuestionQueue::kAnswerTimeoutMs - 1);
    EXPECT_TRUE(monitor->Checking());
    EXPECT_EQ(monitor->IconState(), TrayIconState::Startup);
    clock.Advance(1);
    EXPECT_EQ(monitor->IconState(), TrayIconState::SomeDown);
    EXPECT_FALSE(monitor->Checking());

    // The late "answeryes" neither turns the icon white nor asks profile 2.
    server.AnswerOldest("answeryes");
    EXPECT_EQ(monitor->IconState(), TrayIconState::SomeDown);
    // Only profile 1 was ever asked.
    EXPECT_EQ(server.lines, Lines({Active(1)}));
}

TEST_F(TrayMonitorTest, TheWatcherChecksAtTheStartAndEveryTenSeconds) {
    WriteProfiles(ProfilesText(2));
    Serve({});
    monitor->Start();
    Settle();
    EXPECT_EQ(server.lines, Lines({Active(1), Active(2)}));
    EXPECT_EQ(monitor->IconState(), TrayIconState::AllActive);

    // Profile 2 stops serving: the next tick finds it, not an earlier one.
    Serve({{Active(2), FakeChannel::Says("answerno")}});
    // One millisecond before the interval, no new question has gone out.
    clock.Advance(TrayMonitor::kWatchIntervalMs - 1);
    Settle();
    EXPECT_EQ(server.lines.size(), 2u);
    clock.Advance(1);
    Settle();
    // LinesSince(2) skips the two questions asked at the start.
    EXPECT_EQ(server.LinesSince(2), Lines({Active(1), Active(2)}));
    EXPECT_EQ(monitor->IconState(), TrayIconState::SomeDown);

    // Next tick at 20 s.
    clock.Advance(TrayMonitor::kWatchIntervalMs);
    Settle();
    // Profile 2 is still down at 20 s, so the tick asks both again: 2 + 2 + 2 = 6 lines.
    EXPECT_EQ(server.lines.size(), 6u);
}

TEST_F(TrayMonitorTest, ATickDuringACheckIsSkipped) {
    // Six profiles, each answering "answeryes" just before its time-out: the
    // check is still under way at the 10-second tick.
    WriteProfiles(ProfilesText(6));
    Serve({}, FakeChannel::Silent());
    monitor->Start();
    // Each answer comes 1 ms before the time-out, so the six take 6 × (time-out − 1) ms. The
    // assertion below shows this runs past the 10 s tick, yet no extra question appears: that tick
    // was skipped.
    for (int profile = 1; profile <= 6; ++profile) {
        clock.Advance(QuestionQueue::kAnswerTimeoutMs - 1);
        server.AnswerOldest("answeryes");
    }
    ASSERT_GT(clock.now, TrayMonitor::kWatchIntervalMs);
    EXPECT_EQ(server.lines, Lines({Active(1), Active(2), Active(3), Active(4), Active(5), Active(6)}));
    EXPECT_EQ(monitor->IconState(), TrayIconState::AllActive);
    EXPECT_FALSE(monitor->Checking());
    // The 20-second tick checks again.
    clock.Advance(2 * TrayMonitor::kWatchIntervalMs - clock.now);
    // Only profile 1 so far, because the default reply is silent and profile 2 waits for its
    // answer.
    EXPECT_EQ(server.LinesSince(6), Lines({Active(1)}));
}

TEST_F(TrayMonitorTest, TheMenuAndTheWatcherShareOneQuestionAtATime) {
    WriteProfiles(ProfilesText(3));
    Serve({{Active(2), FakeChannel::Says("answerno")}});
    // Both start their questions at once; each next question goes out only
    // once the one before has its answer.
    monitor->pupTrayPopup();
    monitor->Start();
    Settle();
    // maxOpen is the largest number of questions open at once: never more than one.
    EXPECT_EQ(server.maxOpen, 1u);
    // Every question of both was asked once: the check stopped at profile 2.
    EXPECT_EQ(std::count(server.lines.begin(), server.lines.end(), Active(1)), 2);
    EXPECT_EQ(std::count(server.lines.begin(), server.lines.end(), Active(2)), 2);
    EXPECT_EQ(std::count(server.lines.begin(), server.lines.end(), Active(3)), 1);
    EXPECT_EQ(std::count(server.lines.begin(), server.lines.end(), kThere), 1);
    EXPECT_EQ(monitor->IconState(), TrayIconState::SomeDown);
    // The menu's view: every profile but the one that answered "answerno" is active.
    EXPECT_EQ(monitor->Profiles()[0].active, true);
    EXPECT_EQ(monitor->Profiles()[1].active, false);
    EXPECT_EQ(monitor->Profiles()[2].active, true);
}

TEST_F(TrayMonitorTest, TheMenuListsEveryProfileAndFollowsTheAnswers) {
    // Profile 3's key is spelt "Servername", yet its caption is Gamma, so the key is found
    // whatever its case. Profile 2 has no section and shows the default name.
    WriteProfiles(ProfilesText(3, {{1, "ServerName=Alpha\r\n"}, {3, "Servername=Gamma\r\n"}}));
    Serve({{Active(2), FakeChannel::Says("answerno")}});
    QSignalSpy listed(monitor.get(), &TrayMonitor::ProfilesChanged);
    QSignalSpy changed(monitor.get(), &TrayMonitor::ProfileChanged);

    // At once, before any answer: every profile as not active.
    monitor->pupTrayPopup();
    // Listed at once on opening, before any answer has been delivered.
    EXPECT_EQ(listed.count(), 1);
    EXPECT_EQ(Captions(), QStringList({"Alpha [Inactive]", "Default FTP Server [Inactive]", "Gamma [Inactive]"}));
    EXPECT_EQ(server.lines, Lines({kThere}));
    // nullopt until kThere has its answer.
    EXPECT_EQ(monitor->ServerAnswers(), std::nullopt);

    Settle();
    EXPECT_EQ(server.lines, Lines({kThere, Active(1), Active(2), Active(3)}));
    EXPECT_EQ(Captions(), QStringList({"Alpha [Active]", "Default FTP Server [Inactive]", "Gamma [Active]"}));
    EXPECT_EQ(monitor->ServerAnswers(), true);
    // Only profiles 1 and 3 turn active; profile 2 stays Inactive and emits nothing.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0][0].toInt(), 1);
    EXPECT_EQ(changed[1][0].toInt(), 3);

    // The next opening shows what is known until the new answers come.
    Serve({{Active(1), FakeChannel::Says("answerno")}});
    monitor->pupTrayPopup();
    // The captions still hold the previous answers, since nothing has been delivered yet.
    EXPECT_EQ(Captions(), QStringList({"Alpha [Active]", "Default FTP Server [Inactive]", "Gamma [Active]"}));
    Settle();
    EXPECT_EQ(Captions(), QStringList({"Alpha [Inactive]", "Default FTP Server [Active]", "Gamma [Active]"}));
}

TEST_F(TrayMonitorTest, WithoutAServerEveryProfileIsInactiveAndOnlyOneQuestionIsAsked) {
    struct Case {
        const char* what;
        Reply there;
    };
    // An empty answer is a foreign answer too, and counts as no server.
    const Case cases[] = {
        {"refused", FakeChannel::Fails()},
        {"silent", FakeChannel::Silent()},
        {"a foreign answer", FakeChannel::Says("")},
    };
    WriteProfiles(ProfilesText(2));
    for (const Case& c : cases) {
        monitor = std::make_unique<TrayMonitor>(server, clock, desktop, questions);
        // A first opening with a running server makes both profiles known as active.
        Serve({});
        OpenMenu();
        ASSERT_EQ(Captions(), QStringList({"Default FTP Server [Active]", "Default FTP Server [Active]"})) << c.what;
        const size_t before = server.lines.size();
        Serve({{kThere, c.there}});
        OpenMenu();
        clock.Advance(QuestionQueue::kAnswerTimeoutMs);
        Settle();
        // Without a server the profiles are not asked at all; only kThere goes out.
        EXPECT_EQ(server.LinesSince(before), Lines({kThere})) << c.what;
        EXPECT_EQ(monitor->ServerAnswers(), false) << c.what;
        EXPECT_EQ(Captions(), QStringList({"Default FTP Server [Inactive]", "Default FTP Server [Inactive]"}))
            << c.what;
    }

    // No profile: nothing to list and nothing to ask.
    WriteProfiles(ProfilesText(0));
    server.lines.clear();
    OpenMenu();
    EXPECT_TRUE(monitor->Profiles().empty());
    EXPECT_TRUE(server.lines.empty());
}

TEST_F(TrayMonitorTest, EachCommandSendsItsLineOrStartsItsProgram) {
    struct Case {
        const char* what;
        bool serverRuns;
        std::map<std::string, Reply> replies;
        std::function<void(TrayMonitor&)> click;
        Lines lines;
        QStringList started;
        QStringList errors;
        TrayIconState state;
    };
    const QString serverProgram = TrayMonitor::SiblingProgram("DvFtpSrv");
    // Stop shows SomeDown at once, with no check. Start is followed by a check of every profile,
    // which stops at the first one down. Without a server, Start launches the server program
    // instead of sending a line, and the icon stays Startup because no check ran.
    const Case cases[] = {
        {"stop", true, {}, [](TrayMonitor& m) { m.StopServerClick(2); }, {"9998|2|stopit"}, {}, {},
         TrayIconState::SomeDown},
        {"start, then a check", true, {}, [](TrayMonitor& m) { m.StartServerClick(2); },
         {"9998|2|startit", Active(1), Active(2)}, {}, {}, TrayIconState::AllActive},
        {"start, and the check finds another profile down", true, {{Active(1), FakeChannel::Says("answerno")}},
         [](TrayMonitor& m) { m.StartServerClick(2); }, {"9998|2|startit", Active(1)}, {}, {},
         TrayIconState::SomeDown},
        {"start without a server program", false, {}, [](TrayMonitor& m) { m.StartServerClick(1); }, {}, {serverProgram},
         {}, TrayIconState::Startup},
        {"a stop the server does not take", true, {{"9998|2|stopit", FakeChannel::Fails("Connection refused")}},
         [](TrayMonitor& m) { m.StopServerClick(2); }, {"9998|2|stopit"}, {},
         {"Profile 2 was not stopped.\nThe server did not answer: Connection refused. When it is running, its main "
          "log tells why."},
         TrayIconState::SomeDown},
        {"a start the server refuses with its reason", true,
         {{"9998|1|startit", FakeChannel::Says("-ERR The start failed: Unable to activate FTP server: Cannot listen "
                                               "on 127.0.0.1:2121: Address already in use")}},
         [](TrayMonitor& m) { m.StartServerClick(1); }, {"9998|1|startit", Active(1), Active(2)}, {},
         {"Profile 1 was not started.\nThe start failed: Unable to activate FTP server: Cannot listen on "
          "127.0.0.1:2121: Address already in use"},
         TrayIconState::AllActive},
    };
    WriteProfiles(ProfilesText(2));
    for (const Case& c : cases) {
        monitor = std::make_unique<TrayMonitor>(server, clock, desktop, questions);
        // The menu is opened first so the monitor knows whether the server answers. The click then
        // either sends a line or starts the program.
        Serve({{kThere, c.serverRuns ? FakeChannel::Says("answeryes") : FakeChannel::Fails()}});
        OpenMenu();
        // Lines sent before the click are left out of the expectation.
        const size_t before = server.lines.size();
        desktop.started.clear();
        questions.asked.clear();
        Serve(c.replies);
        c.click(*monitor);
        Settle();
        EXPECT_EQ(server.LinesSince(before), c.lines) << c.what;
        EXPECT_EQ(desktop.started, c.started) << c.what;
        EXPECT_EQ(questions.Errors(), c.errors) << c.what;
        EXPECT_EQ(monitor->IconState(), c.state) << c.what;
        // Commands may take long (the server answers once they are carried
        // out); questions may not.
        for (size_t i = before; i < server.lines.size(); ++i)
            EXPECT_EQ(server.timeouts[i], server.lines[i].rfind("9998|", 0) == 0 ? TrayMonitor::kCommandTimeoutSeconds
                                                                                  : QuestionQueue::kClientTimeoutSeconds)
                << c.what << ": " << server.lines[i];
    }
}

// A profile added to the profiles file after the server started is served
// once the program has started again: Start asks, then restarts it.
TEST_F(TrayMonitorTest, StartOfAProfileAddedSinceTheServerStartedOffersTheRestart) {
    // The refusal for profile 3's start that the helpers build; the last case uses other arguments
    // and is only reported.
    const Reply notLoaded = FakeChannel::Says(RefusalAnswer(NotLoadedReason(3, 2)));
    struct Case {
        const char* what;
        bool yes;
        std::map<std::string, Reply> replies;
        Lines lines;
        QStringList errors;
        TrayIconState state;
        // Only the last case sets this to false: a refusal naming another profile brings no
        // restart offer.
        bool offered = true;
    };
    const Case cases[] = {
        {"restarted", true, {{"9998|3|startit", notLoaded}}, {"9998|3|startit", "9998|3|restart"}, {},
         TrayIconState::SomeDown},
        {"declined", false, {{"9998|3|startit", notLoaded}}, {"9998|3|startit"}, {}, TrayIconState::AllActive},
        {"the restart cannot be arranged", true,
         {{"9998|3|startit", notLoaded},
          {"9998|3|restart", FakeChannel::Says("-ERR \"restart\" failed: The restart helper is missing: /x/Relaunch")}},
         {"9998|3|startit", "9998|3|restart", Active(1), Active(2), Active(3)},
         {"The server was not restarted.\n\"restart\" failed: The restart helper is missing: /x/Relaunch"},
         TrayIconState::AllActive},
        // Another profile's refusal is only told (a server that lost a profile it had).
        {"another profile named", true, {{"9998|3|startit", FakeChannel::Says(RefusalAnswer(NotLoadedReason(2, 1)))}},
         {"9998|3|startit", Active(1), Active(2), Active(3)},
         {"Profile 3 was not started.\n" + QString::fromStdString(NotLoadedReason(2, 1))}, TrayIconState::AllActive,
         false},
    };
    WriteProfiles(ProfilesText(3));
    for (const Case& c : cases) {
        monitor = std::make_unique<TrayMonitor>(server, clock, desktop, questions);
        Serve({});
        // The watcher's check and a menu opening first, so every profile is known as active before
        // the click.
        monitor->Start();
        OpenMenu();
        ASSERT_EQ(monitor->IconState(), TrayIconState::AllActive) << c.what;
        const size_t before = server.lines.size();
        questions.asked.clear();
        // The yes/no question asked by the click receives this one answer.
        questions.answers = {c.yes};
        Serve(c.replies);
        monitor->StartServerClick(3);
        Settle();
        EXPECT_EQ(server.LinesSince(before), c.lines) << c.what;
        EXPECT_EQ(questions.Texts("yesno"), c.offered ? QStringList{RestartOfferText(3)} : QStringList{}) << c.what;
        EXPECT_EQ(questions.Errors(), c.errors) << c.what;
        EXPECT_EQ(monitor->IconState(), c.state) << c.what;
    }
}

TEST_F(TrayMonitorTest, StopShowsTheRedIconAtOnceAndTheNextTickRecomputesIt) {
    WriteProfiles(ProfilesText(1));
    Serve({});
    monitor->Start();
    Settle();
    ASSERT_EQ(monitor->IconState(), TrayIconState::AllActive);
    monitor->StopServerClick(1);
    // Red at once, before any answer to the stop has been delivered.
    EXPECT_EQ(monitor->IconState(), TrayIconState::SomeDown);
    // The stop did not reach the server after all: the tick shows it serving.
    server.Respond = [](const std::string& line) {
        // The stop fails, while every question is answered "answeryes".
        return line == "9998|1|stopit" ? FakeChannel::Fails() : FakeChannel::Says("answeryes");
    };
    Settle();
    clock.Advance(TrayMonitor::kWatchIntervalMs);
    Settle();
    // The tick's check overrides the red shown at the stop.
    EXPECT_EQ(monitor->IconState(), TrayIconState::AllActive);
}

TEST_F(TrayMonitorTest, FailedServerProgramStartIsReported) {
    WriteProfiles(ProfilesText(1));
    Serve({{kThere, FakeChannel::Fails()}});
    OpenMenu();
    // The fake desktop now refuses to start programs, so the start is reported as an error.
    desktop.programsStart = false;
    monitor->StartServerClick(1);
    EXPECT_EQ(questions.Errors(), QStringList({"Unable to start " + TrayMonitor::SiblingProgram("DvFtpSrv")}));
}

TEST_F(TrayMonitorTest, TheAdministrationPageIsTheProfilesAdminAddressAndPort) {
    WriteProfiles(ProfilesText(3, {{1, "AdminAddr=127.0.0.5\r\nAdminPort=9001\r\n"},
                                   {2, "Addr=0.0.0.0\r\nAdminAddr=0.0.0.0\r\nAdminPort=9002\r\n"},
                                   {3, "Addr=127.0.0.7\r\n"}}));
    monitor->OpenAdminClick(1);
    monitor->OpenAdminClick(2);
    monitor->OpenAdminClick(3);
    // 0.0.0.0 stands for the machine's first address; no AdminAddr is Addr,
    // no AdminPort 8879 + the profile.
    EXPECT_EQ(desktop.opened,
              QStringList({"http://127.0.0.5:9001", "http://127.0.0.1:9002", "http://127.0.0.7:8882"}));
    // Opening the page asks the server nothing and shows no dialog.
    EXPECT_TRUE(questions.asked.empty());
    EXPECT_TRUE(server.lines.empty());

    // The desktop now opens no URL; the error names the address and the desktop's reason.
    desktop.urlsOpen = false;
    monitor->OpenAdminClick(1);
    EXPECT_EQ(questions.Errors(), QStringList({"Unable to open Web-Browser...\nhttp://127.0.0.5:9001\nNo browser here."}));
}

TEST_F(TrayMonitorTest, TheDayLogIsTodaysOrYesterdaysFromTheServersLogFolder) {
    // Ends in a slash so that file names can be appended directly.
    const std::string log = Path("inst/Log/");
    struct Case {
        const char* what;
        std::string profiles;
        QDate today;
        std::vector<std::string> files;  // present in the Log folder
        int chosen;
        std::vector<QStringList> rows;
        QStringList opened;
        QStringList said;  // information shown
    };
    const std::string two = ProfilesText(2, {{1, "ServerName=Alpha\r\nAddr=127.0.0.1\r\n"}, {2, ""}});
    // Names are the day as yyyyMMdd, then the profile number. A file for another profile does not
    // count, as 20240517_2.html shows in the second case. On 2024-01-01 yesterday is 20231231.
    // With one profile no chooser is shown; -1 means the chooser was cancelled.
    const Case cases[] = {
        {"one profile, today's log", ProfilesText(1), {2024, 5, 17}, {"20240517_1.html", "20240516_1.html"}, -1, {},
         {"20240517_1.html"}, {}},
        {"only yesterday's", ProfilesText(1), {2024, 5, 17}, {"20240516_1.html", "20240517_2.html"}, -1, {},
         {"20240516_1.html"}, {}},
        {"yesterday across a new year", ProfilesText(1), {2024, 1, 1}, {"20231231_1.html"}, -1, {},
         {"20231231_1.html"}, {}},
        {"neither: said, not opened", ProfilesText(1), {2024, 5, 17}, {"20240515_1.html"}, -1, {}, {},
         {QString::fromStdString("There is no current log file: neither " + log + "20240517_1.html nor " + log +
                                 "20240516_1.html exists.")}},
        {"no profile: profile 1", ProfilesText(0), {2024, 5, 17}, {"20240517_1.html"}, -1, {}, {"20240517_1.html"},
         {}},
        {"two profiles: the chosen one", two, {2024, 5, 17}, {"20240517_1.html", "20240517_2.html"}, 1,
         {{"Alpha (127.0.0.1)", "FTP Server (0.0.0.0)"}}, {"20240517_2.html"}, {}},
        {"two profiles: cancelled", two, {2024, 5, 17}, {"20240517_1.html", "20240517_2.html"}, -1,
         {{"Alpha (127.0.0.1)", "FTP Server (0.0.0.0)"}}, {}, {}},
    };
    for (const Case& c : cases) {
        // The Log folder is rebuilt for each case, so only that case's files are present.
        std::filesystem::remove_all(log);
        std::filesystem::create_directories(log);
        for (const std::string& file : c.files) WriteText(log + file, "<body>");
        WriteProfiles(c.profiles);
        clock.today = c.today;
        desktop.chosenIndex = c.chosen;
        desktop.chooserRows.clear();
        desktop.opened.clear();
        questions.asked.clear();
        monitor->Viewcurrentlogfile1Click();
        Settle();
        QStringList opened;
        // The desktop receives file URLs, not plain paths.
        for (const QString& file : c.opened) opened << QUrl::fromLocalFile(QString::fromStdString(log) + file).toString();
        EXPECT_EQ(desktop.opened, opened) << c.what;
        EXPECT_EQ(desktop.chooserRows, c.rows) << c.what;
        EXPECT_EQ(questions.Texts("info"), c.said) << c.what;
        EXPECT_TRUE(questions.Errors().isEmpty()) << c.what;
    }
    EXPECT_TRUE(server.lines.empty());
}

// The message names the file and says why it was not shown: the file went
// before the browser got it, or the desktop could not open it.
TEST_F(TrayMonitorTest, ADayLogThatCannotBeShownIsReported) {
    WriteProfiles(ProfilesText(1));
    std::filesystem::create_directories(Path("inst/Log"));
    const std::string file = Path("inst/Log/20240517_1.html");
    const QString shown = QString::fromStdString(file);
    struct Case {
        const char* what;
        bool removedMeanwhile;
        QString said;
    };
    const Case cases[] = {
        {"the desktop opens nothing", false, "Unable to open file in Browser...\n" + shown + "\nNo browser here."},
        {"the file went meanwhile", true, "Unable to open file in Browser...\n" + shown + "\nIt is not there any more."},
    };
    desktop.urlsOpen = false;
    for (const Case& c : cases) {
        WriteText(file, "<body>");
        // Captures the case by reference; it is cleared after the loop so no call can reach a case
        // that has ended.
        desktop.onOpen = [&](const QUrl&) {
            if (c.removedMeanwhile) std::filesystem::remove(file);
        };
        questions.asked.clear();
        monitor->Viewcurrentlogfile1Click();
        Settle();
        EXPECT_EQ(questions.Errors(), QStringList{c.said}) << c.what;
    }
    desktop.onOpen = {};

    // A profiles file that names no installation has no Log folder to look in.
    WriteText(ProfilesFile(), "[General]\r\nNumServers=1\r\n");
    // WriteText, unlike WriteProfiles, does not reload the values, so they are loaded here.
    LoadStartupValues();
    questions.asked.clear();
    desktop.opened.clear();
    monitor->Viewcurrentlogfile1Click();
    EXPECT_TRUE(desktop.opened.isEmpty());
    ASSERT_EQ(questions.Errors().size(), 1);
    EXPECT_TRUE(questions.Errors()[0].contains("names no installation")) << questions.Errors()[0].toStdString();
}

TEST_F(TrayMonitorTest, TheToggleClosesARunningUtilityAndBringsUpAnyOther) {
    struct Case {
        const char* what;
        std::map<QString, QString> answers;
        QStringList commands;
        QStringList started;
    };
    const QString utility = TrayMonitor::SiblingProgram("DvFTPCfg");
    // A ping answered "ok" leads to close; any other answer leads to raise. If raise goes
    // unanswered, the utility program is started. "unknown" counts as no answer.
    const Case cases[] = {
        {"running: closed", {{"ping", "ok"}, {"close", "ok"}}, {"ping", "close"}, {}},
        {"not running: started", {}, {"ping", "raise"}, {utility}},
        {"up in the meantime: raised", {{"raise", "ok"}}, {"ping", "raise"}, {}},
        {"a foreign answer counts as none", {{"ping", "unknown"}}, {"ping", "raise"}, {utility}},
    };
    for (const Case& c : cases) {
        desktop.utilityAnswers = c.answers;
        desktop.utilityCommands.clear();
        desktop.started.clear();
        monitor->Togglevisibility1Click();
        Settle();
        EXPECT_EQ(desktop.utilityCommands, c.commands) << c.what;
        EXPECT_EQ(desktop.started, c.started) << c.what;
    }
    EXPECT_TRUE(questions.asked.empty());
    EXPECT_TRUE(server.lines.empty());

    desktop.utilityAnswers.clear();
    // Nothing answers, so the toggle goes on to start the program, which the desktop then refuses.
    desktop.programsStart = false;
    monitor->Togglevisibility1Click();
    Settle();
    EXPECT_EQ(questions.Errors(), QStringList({"Unable to start " + utility}));
}

TEST_F(TrayMonitorTest, ExitIsAskedOfTheProgram) {
    QSignalSpy exit(monitor.get(), &TrayMonitor::ExitRequested);
    // The monitor only asks for the exit; the spy sees exactly one request.
    monitor->MenuItem2Click();
    EXPECT_EQ(exit.count(), 1);
}

TEST_F(TrayMonitorTest, NoCallbackReachesAMonitorThatHasEnded) {
    WriteProfiles(ProfilesText(2));
    Serve({});
    monitor->Start();
    monitor->pupTrayPopup();
    monitor->StopServerClick(1);
    monitor->Togglevisibility1Click();
    monitor.reset();
    // Answers and timers after the end are dropped (ASan would see a use).
    Settle();
    clock.Advance(TrayMonitor::kWatchIntervalMs * 2);
    // No timer is left armed once the monitor has ended, even after two watch intervals.
    EXPECT_EQ(clock.Armed(), 0u);
}

}  // namespace
}  // namespace parvex
