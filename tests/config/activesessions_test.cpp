// The open-sessions page's logic with a channel stand-in and a stand-in of
// the remote administration: the list and the requests behind it, a refused
// login, the details of the row selected last, and rows that go only when
// their session is gone.
#include "config/activesessions.h"
#include "config/serverlink.h"
#include "link/messagechannel.h"
#include "support/boardinstallation.h"
#include "support/patience.h"

#include <gmock/gmock.h>

#include <QSignalSpy>
#include <QTest>

namespace parvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Each session is one line of login, name, start time and id, split at '|'; the id is what Select
// and CloseSession take.
const std::string kAlice = "alice|Alice A|2024-05-01 10:00:00|45413.1";
const std::string kBob = "Bob|Bob B|2024-05-01 10:01:00|45413.2";
const std::string kCarol = "carol|Carol C|2024-05-01 10:02:00|45413.3";

// Keeps only the login of each row, so a test can compare the order of the rows in one matcher.
std::vector<QString> Logins(const std::vector<SessionRow>& rows) {
    std::vector<QString> logins;
    for (const SessionRow& row : rows) logins.push_back(row.Login);
    return logins;
}

// Each test gets a fresh ServerLink on the installation's DvFTPCfg.ini and an ActiveSessions built
// on it; the tests script the channel and admin of BoardInstallation.
class ActiveSessionsTest : public test::BoardInstallation {
protected:
    void SetUp() override {
        BoardInstallation::SetUp();
        link = std::make_unique<ServerLink>(Path("DvFTPCfg.ini"));
        sessions = std::make_unique<ActiveSessions>(*link);
        QObject::connect(sessions.get(), &ActiveSessions::StatusChanged, [this](const QString& text) { status = text; });
        // details keeps every text in order, including the interim requesting status; answered
        // keeps only complete ones, so tests can wait for the final details.
        QObject::connect(sessions.get(), &ActiveSessions::DetailsChanged, [this](const QString& text, bool complete) {
            details.push_back(text);
            if (complete) answered = text;
        });
        // The details the server has for each session.
        channel->Answer = [this](const std::string& line) -> std::optional<std::string> {
            // A details request "9999|1|45413.1" yields "Session 45413.1" and two more lines, the
            // id being the text after the last '|'; with running cleared, such requests get the
            // default answer instead.
            if (channel->running && line.rfind("9999|", 0) == 0) {
                const std::string id = line.substr(line.rfind('|') + 1);
                return SessionInfoAnswerText("Session " + id + "\r\nLine two\r\nLine three");
            }
            return channel->DefaultAnswer(line);
        };
    }
    // Freed in reverse order of creation, since sessions was built on *link.
    void TearDown() override {
        sessions.reset();
        link.reset();
        BoardInstallation::TearDown();
    }

    // Opens the list and waits until it is there (or the page said why not).
    void Open(int profile = 1) {
        // Cleared first, so a status left from an earlier Open cannot end the wait at once.
        status.clear();
        sessions->OpenSessions(profile);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !status.isEmpty(); }, test::kPatienceMs));
    }
    // Hands the operation a Done that sets a flag; the assertion fails if done is not called
    // within kPatienceMs.
    void Run(const std::function<void(ActiveSessions::Done)>& operation) {
        bool done = false;
        operation([&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, test::kPatienceMs));
    }

    std::unique_ptr<ServerLink> link;
    std::unique_ptr<ActiveSessions> sessions;
    QString status;
    std::vector<QString> details;
    QString answered;
};

// Sorting by plain character codes would put "Bob" first; alice, Bob, carol means the order
// ignores case.
TEST_F(ActiveSessionsTest, ListsTheSessionsSortedByLogin) {
    admin->Sessions = {kCarol, kAlice, kBob};
    Open();
    EXPECT_THAT(Logins(sessions->Rows()), ElementsAre("alice", "Bob", "carol"));
    EXPECT_EQ(sessions->Rows()[1], (SessionRow{"Bob", "Bob B", "2024-05-01 10:01:00", "45413.2"}));
    EXPECT_EQ(status, "3 open sessions.");
    // The channel is asked only whether profile 1 is active; the list itself comes from the
    // administration, by dologin then sendraw.
    EXPECT_EQ(channel->lines, std::vector<std::string>{"8001|1|AreYouActive?"});
    EXPECT_THAT(admin->Commands(), ElementsAre("dologin", "sendraw"));
}

TEST_F(ActiveSessionsTest, SaysWhyThereIsNoList) {
    struct Case {
        const char* what;
        int profile;
        bool active;
        std::string password;
        bool serviceUp;
        std::vector<std::string> requests;
        const char* status;
    };
    // Each case gives the profile, whether it is active, the password, whether the service
    // answers, the requests expected and a part of the status; profile 2 has remote administration
    // switched off, so nothing is requested.
    const Case cases[] = {
        {"idle profile", 1, false, "secret", true, {}, "The FTP service of profile 1 is not active"},
        {"login refused", 1, true, "other", true, {"dologin", "sendraw"}, "did not take the login \"admin\""},
        {"no remote administration", 2, true, "secret", true, {}, "is switched off in its options"},
        {"service down", 1, true, "secret", false, {"dologin"}, "503 Service Unavailable"},
        {"no session", 1, true, "secret", true, {"dologin", "sendraw"}, "No open session."},
    };
    for (const Case& c : cases) {
        // One fixture serves every case, so the administration's state is reset before each.
        admin->targets.clear();
        admin->Override.clear();
        admin->administrator = false;
        admin->Password = c.password;
        // Only the "No open session." case gets an empty list; in the others, sessions exist, so
        // an empty Rows() comes from the failure.
        admin->Sessions = c.status == std::string("No open session.") ? std::vector<std::string>{}
                                                                       : std::vector<std::string>{kAlice};
        // A 503 on dologin stops the service-down case after its first request.
        if (!c.serviceUp) admin->Override["dologin"] = {503, "text/html", "", false};
        channel->active[c.profile] = c.active;
        Open(c.profile);
        EXPECT_THAT(sessions->Rows(), IsEmpty()) << c.what;
        EXPECT_EQ(admin->Commands(), c.requests) << c.what;
        EXPECT_THAT(status.toStdString(), HasSubstr(c.status)) << c.what;
    }
}

TEST_F(ActiveSessionsTest, TheDetailsBelongToTheRowSelectedLast) {
    admin->Sessions = {kAlice, kBob, kCarol};
    Open();
    details.clear();
    sessions->Select("45413.1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answered.isEmpty(); }, test::kPatienceMs));
    EXPECT_EQ(details.front(), ActiveSessions::kRequestingStatus);
    // The 0xFA line breaks of the answer are lines again.
    EXPECT_EQ(answered, "Session 45413.1\nLine two\nLine three");
    EXPECT_EQ(channel->lines.back(), "9999|1|45413.1");

    // Bob's answer is slow; Carol is selected before it is in: Carol's details
    // stay, whatever order the answers come in.
    channel->DelayMs = [](const std::string& line) { return line == "9999|1|45413.2" ? 400 : 0; };
    answered.clear();
    sessions->Select("45413.2");
    sessions->Select("45413.3");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answered.isEmpty(); }, test::kPatienceMs));
    EXPECT_EQ(answered, "Session 45413.3\nLine two\nLine three");
    // Waits until Bob's late answer has been handled, so the next check shows it did not replace
    // Carol's details.
    ASSERT_TRUE(test::WaitQuiet(link->msgClient()));  // Bob's answer has come and gone
    EXPECT_EQ(details.back(), "Session 45413.3\nLine two\nLine three");
    EXPECT_EQ(sessions->SelectedId(), "45413.3");

    // The same row again asks nothing; the refresh button asks again.
    const size_t asked = channel->lines.size();
    sessions->Select("45413.3");
    ASSERT_TRUE(test::WaitQuiet(link->msgClient()));
    EXPECT_EQ(channel->lines.size(), asked);
    answered.clear();
    sessions->RequestSessionStatus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answered.isEmpty(); }, test::kPatienceMs));
    EXPECT_EQ(channel->lines.size(), asked + 1);

    // No row: no details.
    sessions->Select({});
    EXPECT_EQ(details.back(), "");
    EXPECT_TRUE(sessions->SelectedId().isEmpty());

    // A failed exchange is said, and leaves no details.
    channel->running = false;
    sessions->Select("45413.1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.contains("could not be fetched"); }, test::kPatienceMs));
    EXPECT_EQ(details.back(), "");
}

TEST_F(ActiveSessionsTest, ARowGoesOnlyWhenItsSessionIsGone) {
    admin->Sessions = {kAlice, kBob};
    Open();
    sessions->Select("45413.2");
    // With targets cleared, the commands expected start again with dologin.
    admin->targets.clear();
    Run([&](auto done) { sessions->CloseSession("45413.2", done); });
    // The close is followed by sendraw to fetch the list again; the closed row goes and its
    // selection is cleared.
    EXPECT_THAT(admin->Commands(), ElementsAre("dologin", "closeuser&45413.2", "sendraw"));
    EXPECT_THAT(Logins(sessions->Rows()), ElementsAre("alice"));
    EXPECT_EQ(status, "Closed session 45413.2.");
    EXPECT_TRUE(sessions->SelectedId().isEmpty());

    // The server answers but the session stays: so does its row.
    admin->Override["closeuser"] = {200, "text/html", "<html>Last method: Closed session</html>", false};
    Run([&](auto done) { sessions->CloseSession("45413.1", done); });
    EXPECT_THAT(Logins(sessions->Rows()), ElementsAre("alice"));
    EXPECT_EQ(status, "Session 45413.1 is still open.");

    // The close fails: the row stays and the failure is said.
    admin->Override["closeuser"] = {503, "text/html", "", false};
    admin->targets.clear();
    Run([&](auto done) { sessions->CloseSession("45413.1", done); });
    EXPECT_THAT(admin->Commands(), ElementsAre("dologin", "closeuser&45413.1"));
    EXPECT_THAT(Logins(sessions->Rows()), ElementsAre("alice"));
    EXPECT_THAT(status.toStdString(), HasSubstr("Closing session 45413.1 failed: The remote administration at"));

    // Every session.
    admin->Override.clear();
    admin->Sessions = {kAlice, kBob, kCarol};
    admin->targets.clear();
    // Closing all sessions sends closeall, then fetches the list, which ends empty.
    Run([&](auto done) { sessions->CloseAllSessions(done); });
    EXPECT_THAT(admin->Commands(), ElementsAre("dologin", "closeall", "sendraw"));
    EXPECT_THAT(sessions->Rows(), IsEmpty());
    EXPECT_EQ(status, "No open session.");
}

}  // namespace
}  // namespace parvex
