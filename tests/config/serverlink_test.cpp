// The utility's liveness questions and commands over the message channel,
// against a channel stand-in on a free loopback port.
#include "config/profilelist.h"
#include "config/serverlink.h"
#include "support/patience.h"
#include "support/utilityinstallation.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <optional>

namespace parvex {
namespace {

using test::UtilityInstallation;

class ServerLinkTest : public UtilityInstallation {
protected:
    // The answer of one question, waited for on the loop.
    std::optional<bool> Ask(const std::function<void(ServerLink&, ServerLink::Answer)>& question) {
        // The link lives only inside this helper; the wait for its answer happens while it still
        // exists.
        ServerLink link(Path("DvFTPCfg.ini"));
        std::optional<bool> result;
        question(link, [&result](bool yes) { result = yes; });
        // If no answer comes within the patience, the failure is recorded and nullopt is returned.
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, test::kPatienceMs));
        return result;
    }
};

TEST_F(ServerLinkTest, SendsTheQuestionLinesToTheChannelPort) {
    ServerLink link(Path("DvFTPCfg.ini"));
    EXPECT_EQ(link.msgClient().Server(), "127.0.0.1");
    EXPECT_EQ(link.msgClient().Port(), channel->Port());
    int answers = 0;
    link.IsServerRunning([&](bool) { ++answers; });
    link.IsProfileActive(3, [&](bool) { ++answers; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers == 2; }, test::kPatienceMs));
    // The two questions may arrive in either order, so the lines are sorted before comparing.
    std::sort(channel->lines.begin(), channel->lines.end());
    EXPECT_EQ(channel->lines, (std::vector<std::string>{"8001|1|AreYouThere?", "8001|3|AreYouActive?"}));
}

TEST_F(ServerLinkTest, OnlyAnsweryesMeansYes) {
    struct Case {
        std::optional<std::string> answer;
        bool yes;
    };
    // Only the exact text "answeryes" means yes. A different case, "-OK", an empty line and a
    // hang-up all mean no.
    const Case cases[] = {
        {"answeryes", true}, {"answerno", false}, {"", false},  {"AnswerYes", false},
        {"-OK", false},      {"yes", false},      {test::ChannelRecorder::kHangUp, false},
    };
    for (const Case& c : cases) {
        channel->Answer = [&c](const std::string&) { return c.answer; };
        EXPECT_EQ(Ask([](ServerLink& link, ServerLink::Answer done) { link.IsProfileActive(1, done); }), c.yes)
            << *c.answer;
        EXPECT_EQ(Ask([](ServerLink& link, ServerLink::Answer done) { link.IsServerRunning(done); }), c.yes)
            << *c.answer;
    }
}

TEST_F(ServerLinkTest, ASilentChannelIsNoAnswer) {
    // No answer line at all gives false within the patience, rather than no answer.
    channel->Answer = [](const std::string&) { return std::nullopt; };
    EXPECT_EQ(Ask([](ServerLink& link, ServerLink::Answer done) { link.IsProfileActive(1, done); }), false);
}

TEST_F(ServerLinkTest, NoServerMeansNotRunning) {
    channel.reset();  // the port is free again: the connection is refused
    // Both the liveness question and the profile question answer no when the connection is
    // refused.
    EXPECT_EQ(Ask([](ServerLink& link, ServerLink::Answer done) { link.IsServerRunning(done); }), false);
    EXPECT_EQ(Ask([](ServerLink& link, ServerLink::Answer done) { link.IsProfileActive(2, done); }), false);
}

TEST_F(ServerLinkTest, ABrokenPortSettingFailsEveryExchange) {
    ::setenv("PARVEX_CHANNEL_PORT", "not-a-port", 1);
    ServerLink link(Path("DvFTPCfg.ini"));
    std::optional<QString> error;
    link.SendServerCommand(1, "reinitialize", [&](bool delivered, const QString& why) {
        EXPECT_FALSE(delivered);
        error = why;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return error.has_value(); }, test::kPatienceMs));
    EXPECT_TRUE(error->contains("PARVEX_CHANNEL_PORT")) << error->toStdString();
    EXPECT_TRUE(channel->lines.empty());
}

TEST_F(ServerLinkTest, ACommandIsDeliveredOnlyWhenTheServerSaysOk) {
    ServerLink link(Path("DvFTPCfg.ini"));
    struct Result {
        bool delivered = false;
        QString error;
        bool done = false;
    };
    // send waits for the callback and returns the Result by value; the callback writes into the
    // local result by reference.
    const auto send = [&](const std::string& command) {
        Result result;
        link.SendServerCommand(2, command, [&](bool delivered, const QString& error) {
            result = {delivered, error, true};
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.done; }, test::kPatienceMs));
        return result;
    };
    // With the default answers, a reinitialize is delivered and its line is "9998|2|reinitialize".
    EXPECT_TRUE(send("reinitialize").delivered);
    EXPECT_EQ(channel->lines.back(), "9998|2|reinitialize");

    // The server's reason, in the administrator's words.
    channel->Answer = [](const std::string&) {
        return std::optional<std::string>("-ERR The running server has not loaded profile 2: restart it.");
    };
    const Result refused = send("startit");
    EXPECT_FALSE(refused.delivered);
    // The "-ERR " prefix is dropped: startit on profile 2 gives "Profile 2 was not started."
    // followed by a line break and the server's text.
    EXPECT_EQ(refused.error, "Profile 2 was not started.\nThe running server has not loaded profile 2: restart it.");
    EXPECT_EQ(channel->lines.back(), "9998|2|startit");

    // A server that gives no reason, or answers something else.
    channel->Answer = [](const std::string&) { return std::optional<std::string>(""); };
    // An empty answer gets a fixed explanation in place of a reason.
    EXPECT_EQ(send("stopit").error, "Profile 2 was not stopped.\nThe running server did not carry it out and gave "
                                    "no reason (an older server gives none); its main log may tell why.");
    channel->Answer = [](const std::string&) { return std::optional<std::string>("busy"); };
    // A failed restart names the server, not the profile.
    EXPECT_EQ(send("restart").error, "The server was not restarted.\nThe server answered \"busy\".");
}

// A question line is "8001|profile|question", a command line is "9998|profile|command", and a
// selector item is "<n> name on addr:port".
TEST(ProfileLines, BuildTheChannelAndSelectorTexts) {
    EXPECT_EQ(StateQuestionLine(1, "AreYouThere?"), "8001|1|AreYouThere?");
    EXPECT_EQ(StateQuestionLine(12, "AreYouActive?"), "8001|12|AreYouActive?");
    EXPECT_EQ(ServerCommandLine(2, "restart"), "9998|2|restart");
    TFtpOptionsObject options;
    options.ServerName = "Main site";
    options.Addr = "10.0.0.5";
    options.Port = 2121;
    EXPECT_EQ(ProfileItemText(3, options), "<3> Main site on 10.0.0.5:2121");
}

TEST_F(ServerLinkTest, TheSelectorListsEveryProfileOfTheFile) {
    WriteProfiles("[General]\r\nNumServers=3\r\n[FTP_1]\r\nServername=First\r\nAddr=127.0.0.1\r\nPort=2121\r\n"
                  "[FTP_3]\r\nServername=Third\r\nPort=990\r\n");
    EXPECT_EQ(ReadProfileCount(), 3);
    EXPECT_EQ(LoadProfileItems(), (QStringList{"<1> First on 127.0.0.1:2121", "<2> FTP Server on 0.0.0.0:21",
                                               "<3> Third on 0.0.0.0:990"}));
    WriteProfiles("");
    EXPECT_EQ(LoadProfileItems(), QStringList{"<1> FTP Server on 0.0.0.0:21"});  // NumServers defaults to 1
}

}  // namespace
}  // namespace parvex
