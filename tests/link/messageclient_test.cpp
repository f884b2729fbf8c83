/*
 * Tests the line-based message client against a ScriptedLineServer on its own thread. Each
 * exchange sends one line ending in CR LF and reads one line back. The blocking form is
 * SendAndReceive, which throws ChannelError on failure. The asynchronous form is Send, whose
 * callback gets a Result through the event loop. One table of server behaviours drives both forms,
 * so they must agree on stripping line ends and on what counts as failure. Other tests cover
 * refused connections, time-outs, abandoned asynchronous calls and the settings file's defaults.
 */
#include "link/messageclient.h"

#include "scriptedlineserver.h"
#include "support/channeltestsupport.h"
#include "support/patience.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>

namespace parvex {
namespace {

using Mode = ScriptedLineServer::Mode;
using test::kPatienceMs;

// Each client reads its settings from Client.ini inside the test's own folder. Server, port and
// time-out are then set explicitly, so the file's contents never decide where a test connects.
class ChannelClient : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return folder.Path(name); }
    std::string ReadText(const std::string& name) const { return folder.ReadText(name); }
    // The time-out is in seconds, as the error text "within 1 seconds" shows. The default of 2
    // keeps failing cases short.
    std::unique_ptr<TDVMessageClient> ClientFor(int port, int timeout = 2) {
        auto client = std::make_unique<TDVMessageClient>(Path("Client.ini"));
        client->SetServer("127.0.0.1");
        client->SetPort(port);
        client->SetTimeout(timeout);
        return client;
    }
    // A free loopback port with nothing listening on it. Connecting there is expected to be
    // refused, which the tests check by the word "refused" in the error.
    static int ClosedPort() { return FreeLoopbackPort(); }

    TestFolder folder{"channel-client"};
};

struct AnswerCase {
    Mode mode;
    std::string sent;
    std::optional<std::string> answer;  // nothing: the exchange fails
};

// Used by both the blocking and the asynchronous test. A CR LF or a bare LF ends the answer and is
// removed, and only one CR before the LF goes, so "two\r\r" gives "two\r". An empty line is a
// valid empty answer, and a line with high bytes in it comes back unchanged. Closing without any
// answer, or with an answer that has no line end, is a failure.
const AnswerCase kAnswers[] = {
    {Mode::AnswerCrLf, "answeryes", "answeryes"},
    {Mode::AnswerLf, "answerno", "answerno"},
    {Mode::AnswerCrLf, "", ""},
    {Mode::AnswerCrLf, "Host: 127.0.0.1\xFAUser: ann\xFA", "Host: 127.0.0.1\xFAUser: ann\xFA"},
    {Mode::AnswerLf, "two\r\r", "two\r"},  // only the CR before the LF goes
    {Mode::CloseWithoutAnswer, "", std::nullopt},
    {Mode::HalfLineThenClose, "answery", std::nullopt},
};

TEST_F(ChannelClient, BlockingCallAnswersAndFailures) {
    for (const AnswerCase& c : kAnswers) {
        SCOPED_TRACE(c.sent);
        ScriptedLineServer server(c.mode, c.sent);
        auto client = ClientFor(server.Port());
        if (c.answer) {
            std::string answer = "(not set)";
            // The answer is preset, so an expected empty answer proves the call really overwrote
            // it.
            client->SendAndReceive("8001|1|AreYouActive?", answer);
            EXPECT_EQ(answer, *c.answer);
        } else {
            EXPECT_THROW(client->SendAndReceive("8001|1|AreYouActive?"), ChannelError);
        }
        // Whatever the server did next, it received exactly one request, with CR LF appended to
        // the message.
        EXPECT_EQ(server.Requests(), std::vector<std::string>{"8001|1|AreYouActive?\r\n"});
    }
}

TEST_F(ChannelClient, BlockingCallRefusedAndTimedOut) {
    auto refused = ClientFor(ClosedPort());
    try {
        refused->SendAndReceive("|||");
        ADD_FAILURE() << "no exception";
    } catch (const ChannelError& error) {
        EXPECT_NE(std::string(error.what()).find("refused"), std::string::npos) << error.what();
    }

    ScriptedLineServer silent(Mode::Silent, "");
    auto waiting = ClientFor(silent.Port(), 1);
    QElapsedTimer clock;
    clock.start();
    try {
        waiting->SendAndReceive("|||");
        ADD_FAILURE() << "no exception";
    } catch (const ChannelError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "No answer from 127.0.0.1:" + std::to_string(silent.Port()) + " within 1 seconds");
    }
    // The call must have waited close to its one-second time-out before failing, rather than
    // failing at once. 900 ms leaves some slack.
    EXPECT_GE(clock.elapsed(), 900);
    // The silent server did get the line, so the failure comes from the missing answer, not from
    // sending.
    EXPECT_EQ(silent.Requests(), std::vector<std::string>{"|||\r\n"});

    // Time-outs beyond reason are capped, not overflowed.
    ScriptedLineServer answering(Mode::AnswerCrLf, "answeryes");
    auto patient = ClientFor(answering.Port(), std::numeric_limits<int>::max());
    EXPECT_EQ(patient->SendAndReceive("8001|1|AreYouThere?"), "answeryes");

    // The port belongs to a live server, so only the empty server name can make this exchange
    // fail.
    auto nowhere = ClientFor(silent.Port());
    nowhere->SetServer("");
    EXPECT_THROW(nowhere->SendAndReceive("|||"), ChannelError);
}

TEST_F(ChannelClient, AsynchronousCallAnswersAndFailures) {
    for (const AnswerCase& c : kAnswers) {
        SCOPED_TRACE(c.sent);
        ScriptedLineServer server(c.mode, c.sent);
        auto client = ClientFor(server.Port());
        std::optional<TDVMessageClient::Result> result;
        client->Send("9999|1|S1", [&](const TDVMessageClient::Result& r) { result = r; });
        // Send returns before any answer arrives. Pending counts the exchange until its callback
        // has run, then drops back to 0.
        EXPECT_FALSE(result) << "the result comes through the loop";
        EXPECT_EQ(client->Pending(), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kPatienceMs));
        EXPECT_EQ(client->Pending(), 0);
        // Failures arrive as ok false with a non-empty error text instead of as an exception.
        EXPECT_EQ(result->ok, c.answer.has_value()) << result->error;
        if (c.answer) EXPECT_EQ(result->answer, *c.answer);
        else EXPECT_FALSE(result->error.empty());
        EXPECT_EQ(server.Requests(), std::vector<std::string>{"9999|1|S1\r\n"});
    }
}

TEST_F(ChannelClient, AsynchronousCallRefusedTimedOutAndAbandoned) {
    auto refused = ClientFor(ClosedPort());
    std::optional<TDVMessageClient::Result> result;
    refused->Send("|||", [&](const TDVMessageClient::Result& r) { result = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kPatienceMs));
    EXPECT_FALSE(result->ok);
    // An asynchronous refusal uses the same wording as the blocking one.
    EXPECT_NE(result->error.find("refused"), std::string::npos) << result->error;

    ScriptedLineServer silent(Mode::Silent, "");
    auto waiting = ClientFor(silent.Port(), 1);
    result.reset();
    QElapsedTimer clock;
    clock.start();
    waiting->Send("|||", [&](const TDVMessageClient::Result& r) { result = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kPatienceMs));
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->error, "No answer from 127.0.0.1:" + std::to_string(silent.Port()) + " within 1 seconds");

    // A client that goes away takes its pending calls with it: an exchange
    // started later with the same time-out has run out, and the abandoned
    // one's time-out, which would have come first, was never reported.
    auto abandoned = ClientFor(silent.Port(), 1);
    bool called = false;
    abandoned->Send("|||", [&](const TDVMessageClient::Result&) { called = true; });
    // The silent server already holds one request from waiting. A second one proves the abandoned
    // call reached the server before its client is destroyed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.Requests().size() == 2; }, kPatienceMs));
    abandoned.reset();
    auto later = ClientFor(silent.Port(), 1);
    result.reset();
    later->Send("|||", [&](const TDVMessageClient::Result& r) { result = r; });
    // By the time later's one-second time-out is reported, the abandoned call's time-out would
    // also have expired. So called staying false shows that the callback was dropped along with
    // its client.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kPatienceMs));
    EXPECT_FALSE(result->ok);
    EXPECT_FALSE(called);

    // Several calls of one client at once.
    ScriptedLineServer answering(Mode::AnswerCrLf, "answeryes");
    auto busy = ClientFor(answering.Port());
    int answers = 0;
    // Five exchanges are in flight at once on one client. Each callback counts only successful
    // answers, and Pending must fall from 5 to 0.
    for (int i = 0; i < 5; ++i)
        busy->Send("8001|1|AreYouThere?", [&](const TDVMessageClient::Result& r) { answers += r.ok ? 1 : 0; });
    EXPECT_EQ(busy->Pending(), 5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return answers == 5; }, kPatienceMs));
    EXPECT_EQ(busy->Pending(), 0);
}

// Fresh.ini does not exist, so the defaults are used and written out exactly, with CR LF line
// ends. Kept.ini has a Host, so its missing Port reads as 1081 but is not written back, and the
// file stays byte for byte the same. In Empty.ini an empty Host counts as missing, and then the
// file's Port=8701 is ignored too, giving 1081.
TEST_F(ChannelClient, SettingsDefaultsAreWrittenOnlyWhenHostIsMissing) {
    TDVMessageClient fresh(Path("Fresh.ini"));
    EXPECT_EQ(fresh.Server(), "127.0.0.1");
    EXPECT_EQ(fresh.Port(), 1081);
    EXPECT_EQ(fresh.Timeout(), 60);
    EXPECT_EQ(ReadText("Fresh.ini"), "[DVMessageClient]\r\nHost=127.0.0.1\r\nPort=1081\r\nTimeout=60\r\n");

    folder.WriteText("Kept.ini", "[DVMessageClient]\r\nHost=localhost\r\nTimeout=5\r\n");
    TDVMessageClient kept(Path("Kept.ini"));
    EXPECT_EQ(kept.Server(), "localhost");
    EXPECT_EQ(kept.Port(), 1081);
    EXPECT_EQ(kept.Timeout(), 5);
    EXPECT_EQ(ReadText("Kept.ini"), "[DVMessageClient]\r\nHost=localhost\r\nTimeout=5\r\n");

    folder.WriteText("Empty.ini", "[DVMessageClient]\r\nHost=\r\nPort=8701\r\n");
    TDVMessageClient empty(Path("Empty.ini"));
    EXPECT_EQ(empty.Server(), "127.0.0.1");
    EXPECT_EQ(empty.Port(), 1081);

    // Server names are cut to 255 characters, so a 300-character name comes back with 255.
    fresh.SetServer(std::string(300, 'h'));
    EXPECT_EQ(fresh.Server().size(), 255u);
}

}  // namespace
}  // namespace parvex
