// The main window's logic without widgets: the page switch with its save and
// close run, the questions after option changes and the exact channel lines
// they send, the profile change, the close run and the start-up.
#include "config/mainmodel.h"
#include "config/servercontrol.h"
#include "config/serverlink.h"
#include "datamodel/helpers.h"
#include "link/messagechannel.h"
#include "support/utilityinstallation.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

namespace parvex {
namespace {

using test::kPatienceMs;
using test::UtilityInstallation;

// The question texts are compared verbatim, line breaks included.
const QString kRebootQuestion =
    "The server must be rebooted to activate\nyour changes.\n\nWould you like to do this now, automatically ?";
const QString kRestartQuestion = "The server must be stopped and restarted to\nactivate your changes.\n\n"
                                 "Would you like me to do this now, automatically ?";
const QString kAreYouSure = "Are you sure ?\n\nPlease note that all current sessions will be\ndisconnected...";
const QString kStartQuestion = "Parvex FTP Service does not seem to be running...\n\nWould you like to start parvex ?";

// A StateChanged signal's arguments.
QList<QVariant> State(int profile, ProfileState state) { return {profile, QVariant::fromValue(state)}; }

// Page forms that write what happens to them into a journal.
class FakePages : public PageFactory {
public:
    // Fake page form that notes each call in the shared journal as "what page-name", with the
    // profile added when it is not 0.
    class Page : public ConfigPage {
    public:
        Page(FakePages& pages, PageIndex index) : pages_(pages), index_(index) {}
        void OpenPage(int profile) override { Note("open", profile); }
        // ClosePage is the save step; throwing here stands for a failed save.
        void ClosePage() override {
            Note("close", 0);
            if (pages_.failSave) throw Exception("Cannot save: disk full");
        }
        // Every page reports the same actions, and each case sets them before the page is left.
        ServerActions PendingActions() const override { return pages_.actions; }
        // Only these three pages reopen for a new profile; any other page stays open through a
        // profile change.
        bool FollowsProfile() const override {
            return index_ == PageIndex::Options || index_ == PageIndex::Events || index_ == PageIndex::Plugins;
        }
        // The model hands a page back through Release, and the fake frees itself there.
        void Release() override {
            Note("release", 0);
            delete this;
        }

    private:
        void Note(const std::string& what, int profile) {
            pages_.journal.push_back(what + " " + Page::Name(index_) + (profile ? " " + std::to_string(profile) : ""));
        }
        // Inside the nested class, Page names the class itself, so parvex::Page reaches the outer
        // type that holds the name.
        static std::string Name(PageIndex index) { return parvex::Page(index).name; }

        FakePages& pages_;
        PageIndex index_;
    };

    PagePtr CreatePage(PageIndex index) override {
        // A null form lets the tests show that a page without one still switches.
        if (index == PageIndex::OpenSessions) return nullptr;  // a page without a form
        return PagePtr(new Page(*this, index));
    }

    std::vector<std::string> journal;
    ServerActions actions;
    bool failSave = false;
};

class MainModelTest : public UtilityInstallation {
protected:
    // Two profiles, so that commands can be checked for the right profile number.
    void SetUp() override {
        UtilityInstallation::SetUp();
        WriteProfiles("[General]\r\nNumServers=2\r\n[FTP_1]\r\nServername=One\r\n[FTP_2]\r\nServername=Two\r\n");
        link = std::make_unique<ServerLink>(Path("DvFTPCfg.ini"));
        control = std::make_unique<ServerControl>(*link, questions);
        // No pause of the model's waits on a timer here, so that WaitQuiet
        // sees every exchange the model will start.
        control->RestartPause = std::chrono::milliseconds(0);
        control->RestartSettle = std::chrono::milliseconds(0);
        // Records the program and its arguments instead of launching anything, and reports success
        // as startWorks says.
        control->StartProgram = [this](const QString& program, const QStringList& arguments) {
            started.push_back(program + " " + arguments.join(' '));
            return startWorks;
        };
        model = std::make_unique<ServerMainModel>(*control, *link, questions, pages);
        // Zero waits keep polling and settling from pausing on a timer.
        model->PollInterval = std::chrono::milliseconds(0);
        model->SettleTime = std::chrono::milliseconds(0);
        model->StartDelay = std::chrono::milliseconds(0);
        model->LoadProfileList();
        // Loading the profiles already talks to the server. Waiting and then clearing the lines
        // leaves each test only its own traffic.
        ASSERT_TRUE(WaitQuiet());
        channel->lines.clear();
    }
    void TearDown() override {
        // Torn down in reverse order of construction, because the model refers to the control and
        // the link, and the control to the link.
        model.reset();
        control.reset();
        link.reset();
        UtilityInstallation::TearDown();
    }

    // Waits until the model has nothing under way: no exchange with the
    // channel pending, and no call waiting in the loop that would start one.
    bool WaitQuiet() { return test::WaitQuiet(link->msgClient()); }

    FakePages pages;
    std::unique_ptr<ServerLink> link;
    std::unique_ptr<ServerControl> control;
    std::unique_ptr<ServerMainModel> model;
    std::vector<QString> started;
    bool startWorks = true;
};

TEST_F(MainModelTest, LeavingTheOptionsPageAsksAndSendsWhatItsChangesNeed) {
    struct Case {
        const char* what;
        ServerActions actions;
        std::deque<bool> answers;
        QStringList questions;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"address changed, restart accepted", {true, false, false}, {true, true}, {kRebootQuestion, kAreYouSure},
         {"9998|2|restart"}},
        {"address changed, declined", {true, false, false}, {false}, {kRebootQuestion}, {}},
        {"address changed, restart not confirmed", {true, false, false}, {true, false},
         {kRebootQuestion, kAreYouSure}, {}},
        {"the reboot question comes first", {true, true, true}, {false}, {kRebootQuestion}, {}},
        {"remote administration switched", {false, true, false}, {true}, {kRestartQuestion},
         {"9998|2|stopit", "9998|2|startit"}},
        {"stop and start declined", {false, true, true}, {false}, {kRestartQuestion}, {}},
        {"a message changed", {false, false, true}, {}, {}, {"9998|2|reinitialize"}},
        {"nothing changed", {false, false, false}, {}, {}, {}},
    };
    // Profile 2 makes the profile number in every command checkable.
    model->ChangeProfile(2);
    for (const Case& c : cases) {
        ASSERT_TRUE(model->SwitchPage(PageIndex::Options)) << c.what;
        ASSERT_TRUE(WaitQuiet());
        channel->lines.clear();
        questions.asked.clear();
        questions.answers = c.answers;
        pages.actions = c.actions;

        // Leaving the Options page is what asks the questions and sends the commands.
        ASSERT_TRUE(model->SwitchPage(PageIndex::Control)) << c.what;
        ASSERT_TRUE(WaitQuiet());
        EXPECT_EQ(questions.Texts(), c.questions) << c.what;
        EXPECT_EQ(channel->Commands(), c.commands) << c.what;
        EXPECT_TRUE(questions.Errors().isEmpty()) << c.what << ": " << questions.Errors().join('|').toStdString();
    }
}

TEST_F(MainModelTest, StopAndStartFollowTheServersState) {
    // Stop and start each ask first; the profile's state decides.
    model->ChangeProfile(1);
    // Only a stop and start is needed, so the exchange runs stop and then start.
    pages.actions = {false, true, false};
    model->SwitchPage(PageIndex::Options);
    ASSERT_TRUE(WaitQuiet());
    channel->lines.clear();
    questions.answers = {true};
    QSignalSpy states(control.get(), &ServerControl::StateChanged);
    model->SwitchPage(PageIndex::Control);
    ASSERT_TRUE(WaitQuiet());
    EXPECT_EQ(channel->Commands(), (std::vector<std::string>{"9998|1|stopit", "9998|1|startit"}));
    // Page 0 asks once, Stop asks before and after, Start asks before (and
    // whether the program runs) and after.
    const auto count = [&](const char* line) { return std::count(channel->lines.begin(), channel->lines.end(), line); };
    EXPECT_EQ(count("8001|1|AreYouActive?"), 5);
    EXPECT_EQ(count("8001|1|AreYouThere?"), 1);
    // Eight lines in all: five AreYouActive?, one AreYouThere?, stopit and startit.
    EXPECT_EQ(channel->lines.size(), 8u);
    ASSERT_FALSE(states.isEmpty());
    // Once start has been confirmed, the last state reported for profile 1 is Serving.
    EXPECT_EQ(states.last(), State(1, ProfileState::Serving));
}

TEST_F(MainModelTest, EditorsThatChangedDataReinitialiseOnceWhenLeft) {
    // For each editor: leaving it unchanged sends nothing, while leaving after SetDataChanged
    // sends one reinitialize for profile 1.
    for (PageIndex page : {PageIndex::Users, PageIndex::Events, PageIndex::Plugins}) {
        model->SwitchPage(page);
        model->SwitchPage(PageIndex::Profiles);  // no change: nothing sent
        ASSERT_TRUE(WaitQuiet());
        EXPECT_TRUE(channel->Commands().empty()) << Page(page).name;

        model->SwitchPage(page);
        model->SetDataChanged();
        model->SwitchPage(PageIndex::Profiles);
        // The flag is cleared when the page is left, before the command has reached the channel.
        EXPECT_FALSE(model->DataChanged());
        ASSERT_TRUE(channel->WaitForCommands(1));
        ASSERT_TRUE(WaitQuiet());
        EXPECT_EQ(channel->Commands(), std::vector<std::string>{"9998|1|reinitialize"}) << Page(page).name;
        channel->lines.clear();
    }
}

TEST_F(MainModelTest, AProfileChangeReinitialisesTheProfileWhoseEventsChanged) {
    model->SwitchPage(PageIndex::Events);
    model->SetDataChanged();
    pages.journal.clear();
    ASSERT_TRUE(model->ChangeProfile(2));
    // A page that follows the profile is closed, released and then opened again for profile 2.
    EXPECT_EQ(pages.journal, (std::vector<std::string>{"close Events", "release Events", "open Events 2"}));
    // Profile 1's events changed: profile 1 re-reads them, not the profile
    // whose page opens now.
    ASSERT_TRUE(channel->WaitForCommands(1));
    ASSERT_TRUE(WaitQuiet());
    EXPECT_EQ(channel->Commands(), std::vector<std::string>{"9998|1|reinitialize"});
    EXPECT_FALSE(model->DataChanged());

    // Leaving profile 2's page unchanged sends nothing more; changed, it
    // re-initialises profile 2.
    model->SwitchPage(PageIndex::Control);
    ASSERT_TRUE(WaitQuiet());
    // Leaving profile 2's page unchanged adds nothing to the one earlier command.
    EXPECT_EQ(channel->Commands().size(), 1u);
    model->SwitchPage(PageIndex::Plugins);
    model->SetDataChanged();
    model->SwitchPage(PageIndex::Control);
    ASSERT_TRUE(channel->WaitForCommands(2));
    EXPECT_EQ(channel->Commands().back(), "9998|2|reinitialize");
}

TEST_F(MainModelTest, APageThatDoesNotFollowTheProfileStaysOpen) {
    model->SwitchPage(PageIndex::Profiles);
    pages.journal.clear();
    ASSERT_TRUE(model->ChangeProfile(2));
    // The Profiles page does not follow the profile, so it gets no calls at all.
    EXPECT_TRUE(pages.journal.empty());
    EXPECT_EQ(model->SelectedProfile(), 2);
    // Profile 3 does not exist: the change is refused and 2 stays selected.
    EXPECT_FALSE(model->ChangeProfile(3));  // no such profile
    EXPECT_EQ(model->SelectedProfile(), 2);
}

TEST_F(MainModelTest, AFailedSaveIsShownAndThePageStays) {
    model->SwitchPage(PageIndex::Options);
    pages.failSave = true;
    pages.journal.clear();
    QSignalSpy shown(model.get(), &ServerMainModel::ActivePageChanged);
    // The failed save keeps Options open, shows the error and opens nothing else.
    EXPECT_FALSE(model->SwitchPage(PageIndex::Users));
    EXPECT_EQ(model->ActivePage(), PageIndex::Options);
    EXPECT_EQ(questions.Errors(), QStringList{"Cannot save: disk full"});
    EXPECT_EQ(pages.journal, std::vector<std::string>{"close Options"});  // not released, nothing opened
    // ActivePageChanged reports Options once, so a view can put its selection back.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().first().value<PageIndex>(), PageIndex::Options);

    // A profile change cannot save it either: the selection stays.
    EXPECT_FALSE(model->ChangeProfile(2));
    EXPECT_EQ(model->SelectedProfile(), 1);

    pages.failSave = false;
    EXPECT_TRUE(model->SwitchPage(PageIndex::Users));
    EXPECT_EQ(model->ActivePage(), PageIndex::Users);
}

TEST_F(MainModelTest, ShowOptionsClosesTheUsersPageFirst) {
    model->SwitchPage(PageIndex::Users);
    pages.journal.clear();
    // The switch is queued, so right after the call the Users page is still active.
    model->PostShowOptions();
    EXPECT_EQ(model->ActivePage(), PageIndex::Users);  // from the loop, after the caller
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->ActivePage() == PageIndex::Options; }, kPatienceMs));
    EXPECT_EQ(pages.journal, (std::vector<std::string>{"close Users", "release Users", "open Options 1"}));
    model->PostShowControl();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->ActivePage() == PageIndex::Control; }, kPatienceMs));
}

TEST_F(MainModelTest, APageWithoutAFormSwitchesAllTheSame) {
    EXPECT_TRUE(model->SwitchPage(PageIndex::OpenSessions));
    EXPECT_EQ(model->ActivePage(), PageIndex::OpenSessions);
    EXPECT_EQ(model->OpenForm(), nullptr);
}

TEST_F(MainModelTest, TheCloseRunAsksAndEndsOnceTheServerWasTold) {
    model->SwitchPage(PageIndex::Options);
    pages.actions = {true, false, false};
    ASSERT_TRUE(WaitQuiet());
    channel->lines.clear();
    questions.answers = {true, true};
    bool ended = false;
    // The end callback runs only after the restart command has been sent, following the reboot
    // question and its confirmation, both answered yes.
    ASSERT_TRUE(model->CloseRun([&] {
        ended = true;
        EXPECT_EQ(channel->Commands(), std::vector<std::string>{"9998|1|restart"});
    }));
    EXPECT_EQ(questions.Texts().value(0), kRebootQuestion);
    EXPECT_FALSE(ended);  // the restart is still under way
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, kPatienceMs));
}

TEST_F(MainModelTest, AGroupChangeReinitialisesEveryProfileBeforeTheProgramEnds) {
    // Queues one reinitialize for each profile, and the close run waits for both.
    model->ReinitializeEveryProfile();
    bool ended = false;
    ASSERT_TRUE(model->CloseRun([&] {
        ended = true;
        std::vector<std::string> commands = channel->Commands();
        std::sort(commands.begin(), commands.end());  // sent side by side
        EXPECT_EQ(commands, (std::vector<std::string>{"9998|1|reinitialize", "9998|2|reinitialize"}));
    }));
    EXPECT_FALSE(ended);  // both commands are still on their way
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, kPatienceMs));

    // With nothing on its way, the close run ends at once.
    bool endedAgain = false;
    // With nothing queued, the callback runs inside CloseRun before it returns.
    ASSERT_TRUE(model->CloseRun([&] { endedAgain = true; }));
    EXPECT_TRUE(endedAgain);
}

TEST_F(MainModelTest, ACloseWithAnUnsavablePageAsksBeforeTheChangesAreLost) {
    model->SwitchPage(PageIndex::Options);
    pages.failSave = true;
    bool ended = false;
    // After the error, the user is asked whether to close anyway. No keeps the page and returns
    // false; yes closes without saving.
    questions.answers = {false};
    EXPECT_FALSE(model->CloseRun([&] { ended = true; }));
    EXPECT_FALSE(ended);
    EXPECT_EQ(questions.Errors(), QStringList{"Cannot save: disk full"});
    EXPECT_TRUE(questions.Texts("yesno").value(0).startsWith("The changes of this page could not be saved."));

    questions.answers = {true};
    EXPECT_TRUE(model->CloseRun([&] { ended = true; }));
    EXPECT_TRUE(ended);
    EXPECT_EQ(model->OpenForm(), nullptr);
}

TEST_F(MainModelTest, StartUpRegistersTheUtilityAndSelectsTheProfileOfItsCommandLine) {
    QSignalSpy finished(model.get(), &ServerMainModel::StartUpFinished);
    // "/P2" selects profile 2. Start-up also shows the Control page and records the program's
    // location in the profiles file.
    model->StartUp(ParseUtilityCommandLine({"DvFTPCfg", "/P2"}));
    EXPECT_EQ(model->SelectedProfile(), 2);
    EXPECT_EQ(model->ActivePage(), PageIndex::Control);
    EXPECT_EQ(Ini("GeneralRegistry", "ConfigLocation"), ProgramPath());
    ASSERT_TRUE(finished.wait(kPatienceMs));
    EXPECT_TRUE(questions.asked.empty());  // the server answers
    EXPECT_TRUE(started.empty());

    ServerMainModel other(*control, *link, questions, pages);
    other.StartUp(ParseUtilityCommandLine({"DvFTPCfg", "/p9"}));
    // Profile 9 is out of range, so the first profile stays selected.
    EXPECT_EQ(other.SelectedProfile(), 1);  // out of range: the first stays selected
}

TEST_F(MainModelTest, ASilentServerIsOfferedToStartAndDeclined) {
    // A channel that is not running leaves AreYouThere? unanswered, so start-up offers to start
    // the server.
    channel->running = false;
    QSignalSpy finished(model.get(), &ServerMainModel::StartUpFinished);
    QSignalSpy states(control.get(), &ServerControl::StateChanged);
    questions.answers = {false};
    model->StartUp({});
    ASSERT_TRUE(finished.wait(kPatienceMs));
    EXPECT_EQ(questions.Texts(), QStringList{kStartQuestion});
    EXPECT_TRUE(started.empty());
    ASSERT_TRUE(WaitQuiet());
    // Control shows the server as not running: Start on, Stop off.
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.last(), State(1, ProfileState::NotRunning));
    // Declining means the server is asked only the first time, with no polling.
    EXPECT_EQ(std::count(channel->lines.begin(), channel->lines.end(), "8001|1|AreYouThere?"), 1);
}

TEST_F(MainModelTest, AStartedServerIsWaitedForAndThenShown) {
    channel->running = false;
    // The program starts; the server answers from its third question on.
    int thereQuestions = 0;
    channel->Answer = [&](const std::string& line) -> std::optional<std::string> {
        // The server begins answering at the third AreYouThere? sent after the program was
        // started.
        if (line == "8001|1|AreYouThere?" && !started.empty() && ++thereQuestions >= 3) channel->running = true;
        return channel->DefaultAnswer(line);
    };
    QSignalSpy states(control.get(), &ServerControl::StateChanged);
    questions.answers = {true};
    model->StartUp({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !states.isEmpty() && states.last() == State(1, ProfileState::Serving); },
                                kPatienceMs));
    // The program is started with no arguments; the trailing blank comes from joining the empty
    // list.
    EXPECT_EQ(started, std::vector<QString>{ServerControl::ServerProgram() + " "});
    EXPECT_EQ(thereQuestions, 3);  // polling stopped once it answered
    ASSERT_TRUE(WaitQuiet());
    // The count is still 3 after everything has settled, so polling stopped once the server
    // answered.
    EXPECT_EQ(thereQuestions, 3);
}

TEST_F(MainModelTest, PollingGivesUpAfterElevenRounds) {
    channel->running = false;
    questions.answers = {true};
    model->StartUp({});
    ASSERT_TRUE(WaitQuiet());
    EXPECT_EQ(started.size(), 1u);
    // One question before the offer, then eleven rounds.
    EXPECT_EQ(std::count(channel->lines.begin(), channel->lines.end(), "8001|1|AreYouThere?"), 12);
    EXPECT_TRUE(questions.Errors().isEmpty());  // nothing is shown when it never answers
}

TEST_F(MainModelTest, TheSimpleViewIsKeptInTheProfilesFile) {
    EXPECT_FALSE(model->SimpleView());
    model->SetSimpleView(true);
    // The setting is written at once as "1" under [General].
    EXPECT_EQ(Ini("General", "SimpleView"), "1");
    EXPECT_TRUE(model->SimpleView());
}

}  // namespace
}  // namespace parvex
