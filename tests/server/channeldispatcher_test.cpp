/*
 * Tests MessageChannelDispatcher, which reads a request line of bar-separated fields (a number, a
 * profile, a command). It checks the profile against what the host loaded and what the profiles
 * file holds, carries commands out through the host, and returns a ChannelAnswer. Ending commands
 * put their work in afterAnswer so it runs only once the answer is out. The host records calls and
 * log lines. The clock is a lambda over now, and the dispatcher uses it to treat repeated lines as
 * one message.
 */
#include "server/channeldispatcher.h"

#include "datamodel/helpers.h"
#include "fakechannelhost.h"
#include "server/restart.h"
#include "support/channeltestsupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace parvex {
namespace {

// Neither an unset INVOCATION_ID nor one inherited from whatever started the tests counts as the
// service manager, and the restart exit code stays 0.
TEST(Restart, AnInheritedInvocationIdIsNoServiceManager) {
    const ScopedVariable invocation("INVOCATION_ID");
    invocation.Unset();
    EXPECT_FALSE(RunningAsSystemdService());
    EXPECT_EQ(RestartExitCode(), 0);
    // The test runner, not systemd, started this process.
    invocation.Set("0123456789abcdef0123456789abcdef");
    EXPECT_FALSE(RunningAsSystemdService());
    EXPECT_EQ(RestartExitCode(), 0);
}

// ---------------------------------------------------------------------------
// Dispatcher
// ---------------------------------------------------------------------------

class Dispatcher : public ::testing::Test {
protected:
    // Profiles count from 1 and listening flags from 0, so stopping profile 2 clears listening[1].
    FakeChannelHost host;
    int64_t now = 1000;
    // The clock reads now through this, so a test moves time by changing now.
    MessageChannelDispatcher dispatcher{host, [this] { return now; }};

    std::string Ask(const std::string& line) { return dispatcher.MsgServerInfoRequest(line).text; }
};

TEST_F(Dispatcher, CommandsDoTheirWorkAndTheyAreLogged) {
    host.listening = {true, true, false};
    EXPECT_EQ(Ask("9998|2|stopit"), "-OK");
    EXPECT_EQ(Ask("9998|3|startit"), "-OK");
    EXPECT_EQ(Ask("9998|1|statistics"), "-OK");
    EXPECT_EQ(Ask("9998|1|reinitialize"), "-OK");
    // Each command on a profile first makes the host show that profile, then does its work.
    EXPECT_EQ(host.Calls(), "show 2, stop 2, show 3, start 3, show 1, statistics 1, show 1, reinitialize 1");
    EXPECT_EQ(host.listening, (std::vector<bool>{true, false, true}));

    ASSERT_EQ(host.activityLog.size(), 4u);
    // Each carried-out command writes one activity line with the profile, the fields 5 and 11, the
    // quoted command, the sender and the time.
    const std::regex line(R"(2 5 11 "stopit" posted from "CurrentUser" on "Localhost" at: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    EXPECT_TRUE(std::regex_match(host.activityLog[0], line)) << host.activityLog[0];
    EXPECT_EQ(host.activityLog[3].substr(0, 24), "1 5 11 \"reinitialize\" po");
}

TEST_F(Dispatcher, WhatIsNotCarriedOutIsAnsweredWithTheReason) {
    // Unknown commands are logged for a profile that exists; commands on a
    // profile that does not exist not even that. A profile added to the
    // profiles file since the start (3) is not loaded; one the file does not
    // hold either (5) does not exist; a field that is no number is named.
    host.profilesInFile = 4;
    const std::string notLoaded3 =
        "-ERR The running server has not loaded profile 3: it loaded profiles 1 to 2 when it started, and loads a "
        "profile added since only when it starts again. Restart the server to serve it.";
    // The command is checked before the profile, so "x|StopIt" is an unknown command. A field over
    // 40 characters is cut to 40 and "...", and a control character shows as a blank.
    const std::pair<const char*, std::string> cases[] = {
        {"9998|1|StopIt", "-ERR Unknown command \"StopIt\" (commands are case-sensitive)."},
        {"9998|1|", "-ERR Unknown command \"\" (commands are case-sensitive)."},
        {"9998|3|stopit", notLoaded3},
        {"9998|3|startit", notLoaded3},
        {"9998|5|startit", "-ERR There is no profile 5: the profiles file holds profiles 1 to 4."},
        {"9998|5|restart", "-ERR There is no profile 5: the profiles file holds profiles 1 to 4."},
        {"9998|0|restart", "-ERR There is no profile 0: profiles are numbered from 1."},
        {"9998|-1|startit", "-ERR There is no profile -1: profiles are numbered from 1."},
        {"9998||stopit", "-ERR The request names no profile: profiles are numbered from 1."},
        {"9998|x|stopit", "-ERR \"x\" is not a profile number: profiles are numbered from 1."},
        {"9998|x|restart", "-ERR \"x\" is not a profile number: profiles are numbered from 1."},
        {"9998|1x|statistics", "-ERR \"1x\" is not a profile number: profiles are numbered from 1."},
        {"9998|99999999999999999999|stopit",
         "-ERR \"99999999999999999999\" is not a profile number: profiles are numbered from 1."},
        {"9998|\x01" "2\x02|stopit", "-ERR \"2 \" is not a profile number: profiles are numbered from 1."},
        {"9998|abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz|reinitialize",
         "-ERR \"abcdefghijklmnopqrstuvwxyzabcdefghijklmn...\" is not a profile number: profiles are numbered from "
         "1."},
        {"9998|x|StopIt", "-ERR Unknown command \"StopIt\" (commands are case-sensitive)."},
        {"9998|2|Start\x01it", "-ERR Unknown command \"Start it\" (commands are case-sensitive)."},
    };
    // Advancing the clock keeps a line from being answered as a copy of an earlier one.
    for (const auto& [line, answer] : cases) {
        now += 1;
        EXPECT_EQ(Ask(line), answer) << line;
    }
    EXPECT_EQ(host.Calls(), "");
    // The three activity lines are the unknown commands on profiles 1 and 2. A bad or absent
    // profile leaves none.
    ASSERT_EQ(host.activityLog.size(), 3u);
    EXPECT_EQ(host.activityLog[0].substr(0, 35), "1 5 11 \"StopIt\" posted from \"Curren");
    EXPECT_EQ(host.activityLog[1].substr(0, 23), "1 5 11 \"\" posted from \"");

    // A server of one profile says so in the singular.
    FakeChannelHost single(1);
    single.profilesInFile = 2;
    MessageChannelDispatcher one(single, [this] { return now; });
    EXPECT_EQ(one.MsgServerInfoRequest("9998|2|startit").text,
              "-ERR The running server has not loaded profile 2: it loaded profile 1 when it started, and loads a "
              "profile added since only when it starts again. Restart the server to serve it.");
    EXPECT_EQ(one.MsgServerInfoRequest("9998|3|startit").text,
              "-ERR There is no profile 3: the profiles file holds profiles 1 to 2.");
    // A profiles file that cannot be read: what the server loaded is all it knows.
    single.profilesFileUnreadable = true;
    // With the file unreadable, only the loaded count is known, so profile 2 counts as absent.
    EXPECT_EQ(one.MsgServerInfoRequest("9998|2|stopit").text,
              "-ERR There is no profile 2: the profiles file holds only profile 1.");
    EXPECT_EQ(one.MsgServerInfoRequest("9998|2|restart").text,
              "-ERR There is no profile 2: the profiles file holds only profile 1.");
    EXPECT_EQ(single.Calls(), "");
}

// A restart serves a profile added since the start: the program that comes
// back loads every profile of the profiles file.
TEST_F(Dispatcher, RestartForAProfileAddedSinceTheStartRestartsTheProgram) {
    // The restart is prepared before the answer, and the program ends with RestartExitCode only in
    // afterAnswer. The main log, not the activity log, records it.
    host.profilesInFile = 3;
    ChannelAnswer restart = dispatcher.MsgServerInfoRequest("9998|3|restart");
    EXPECT_EQ(restart.text, "-OK");
    EXPECT_EQ(host.Calls(), "prepare restart");
    ASSERT_TRUE(restart.afterAnswer);
    restart.afterAnswer();
    EXPECT_EQ(host.Calls(), "prepare restart, end " + std::to_string(RestartExitCode()));
    EXPECT_TRUE(host.activityLog.empty());
    EXPECT_EQ(host.mainLog, std::vector<std::string>{"I \"restart\" for profile 3, which the running server has not "
                                                     "loaded: it loads it when it starts again."});
}

// closeserver ends with code 0 whatever the profile field holds, and pvxterminate in any case
// closes the timer.
TEST_F(Dispatcher, EndingTheProgramNeedsNoProfile) {
    const std::pair<const char*, const char*> cases[] = {
        {"9998||closeserver", "end 0"},   {"9998|x|closeserver", "end 0"},  {"9998|0|closeserver", "end 0"},
        {"9998|-4|closeserver", "end 0"}, {"0||pvxterminate", "close timer"}, {"0|x|PvxTerminate", "close timer"},
    };
    for (const auto& [line, call] : cases) {
        host.calls.clear();
        now += 1;
        ChannelAnswer answer = dispatcher.MsgServerInfoRequest(line);
        EXPECT_EQ(answer.text, "-OK") << line;
        EXPECT_EQ(host.Calls(), "") << line;  // not before the answer is out
        ASSERT_TRUE(answer.afterAnswer) << line;
        answer.afterAnswer();
        EXPECT_EQ(host.Calls(), call) << line;
    }
    EXPECT_TRUE(host.activityLog.empty());
}

// Within one clock value, an identical line is carried out once, and its copies get the stored
// answer.
TEST_F(Dispatcher, TheSameMessageWithinOneMillisecondIsCarriedOutOnce) {
    EXPECT_EQ(Ask("9998|1|stopit"), "-OK");
    EXPECT_EQ(Ask("9998|1|stopit"), "-OK");  // delivered twice
    EXPECT_EQ(Ask("9998|2|stopit"), "-OK");  // another profile is another message
    now += 1;
    EXPECT_EQ(Ask("9998|1|stopit"), "-OK");  // sent again on purpose
    EXPECT_EQ(host.Calls(), "show 1, stop 1, show 2, stop 2, show 1, stop 1");
    EXPECT_EQ(host.activityLog.size(), 3u);
    // A copy gets the answer of the first, also when that did nothing.
    const std::string unknown = "-ERR Unknown command \"StopIt\" (commands are case-sensitive).";
    EXPECT_EQ(Ask("9998|1|StopIt"), unknown);
    EXPECT_EQ(Ask("9998|1|StopIt"), unknown);
    EXPECT_EQ(host.activityLog.size(), 4u);
}

// The reinitialize callback sends a request while the first is under way, and the host never sees
// stop 2.
TEST_F(Dispatcher, ACommandArrivingDuringAnotherIsDropped) {
    std::string inner;
    host.onReinitialize = [&] {
        now += 5;
        inner = Ask("9998|2|stopit");
    };
    EXPECT_EQ(Ask("9998|1|reinitialize"), "-OK");
    // Dropped, so not reported done.
    EXPECT_EQ(inner, "-ERR Another command is being carried out: send this one again when it is done.");
    EXPECT_EQ(host.Calls(), "show 1, reinitialize 1");
    // The flag is down again afterwards, also after a command that failed.
    host.onReinitialize = nullptr;
    // A throwing host call is answered with its text, and the next stopit still runs, so the busy
    // flag drops on failure too.
    host.statisticsThrows = true;
    EXPECT_EQ(Ask("9998|1|statistics"), "-ERR \"statistics\" failed: Log folder not writable");
    EXPECT_EQ(Ask("9998|2|stopit"), "-OK");
    EXPECT_EQ(host.Calls(), "show 1, reinitialize 1, show 1, statistics 1, show 2, stop 2");
}

TEST_F(Dispatcher, ACommandThatFailsIsAnsweredWithWhy) {
    host.startThrows = true;
    host.listening[0] = false;
    EXPECT_EQ(Ask("9998|1|startit"), "-ERR \"startit\" failed: port 2121 is in use");
    EXPECT_EQ(host.mainLog, std::vector<std::string>{"W Message channel request failed: port 2121 is in use"});
    host.startThrows = false;
    // The profile logged its failure and kept the listener idle: its log
    // line says why.
    host.startFails = true;
    host.startFailure = "Unable to activate FTP server: Cannot listen on 127.0.0.1:2121: Address already in use";
    // The same startit line goes out again, so the clock moves on.
    now += 1;
    EXPECT_EQ(Ask("9998|1|startit"),
              "-ERR The start failed: Unable to activate FTP server: Cannot listen on 127.0.0.1:2121: Address "
              "already in use");
    host.startFailure.clear();
    now += 1;
    EXPECT_EQ(Ask("9998|1|startit"), "-ERR The start failed; the profile's activity log tells why.");
    host.stopFails = true;
    EXPECT_EQ(Ask("9998|2|stopit"), "-ERR The FTP service of profile 2 did not stop.");
    // Already in the wanted state is no failure.
    host.startFails = false;
    EXPECT_EQ(Ask("9998|2|startit"), "-OK");
}

TEST_F(Dispatcher, EndingCommandsActOnlyAfterTheAnswer) {
    ChannelAnswer close = dispatcher.MsgServerInfoRequest("9998|0|closeserver");
    EXPECT_EQ(close.text, "-OK");
    EXPECT_EQ(host.Calls(), "");
    EXPECT_TRUE(host.activityLog.empty());  // profile 0 does not exist: no log line
    ASSERT_TRUE(close.afterAnswer);
    close.afterAnswer();
    EXPECT_EQ(host.Calls(), "end 0");

    host.calls.clear();
    ChannelAnswer restart = dispatcher.MsgServerInfoRequest("9998|1|restart");
    EXPECT_EQ(restart.text, "-OK");
    EXPECT_EQ(host.Calls(), "prepare restart");
    ASSERT_TRUE(restart.afterAnswer);
    restart.afterAnswer();
    EXPECT_EQ(host.Calls(), "prepare restart, end " + std::to_string(RestartExitCode()));

    host.calls.clear();
    for (const char* line : {"0|1|pvxterminate", "0|7|PvxTerminate"}) {
        ChannelAnswer terminate = dispatcher.MsgServerInfoRequest(line);
        EXPECT_EQ(terminate.text, "-OK");
        ASSERT_TRUE(terminate.afterAnswer);
        terminate.afterAnswer();
    }
    EXPECT_EQ(host.Calls(), "close timer, close timer");
}

TEST_F(Dispatcher, ARestartThatCannotBeArrangedKeepsTheProgramRunning) {
    host.restartThrows = true;
    const ChannelAnswer answer = dispatcher.MsgServerInfoRequest("9998|1|restart");
    EXPECT_EQ(answer.text, "-ERR \"restart\" failed: The restart helper is missing: /x/Relaunch");
    EXPECT_FALSE(answer.afterAnswer);
    EXPECT_EQ(host.Calls(), "prepare restart");
}

// areyouactive? reads the profile's listening flag, while areyouthere? is answeryes for any
// profile. 9999 lines return the session stored under "profile/id", with CR LF turned into byte
// 0xFA. Other lines give nothing.
TEST_F(Dispatcher, QuestionsChangeNothing) {
    host.listening = {true, false};
    host.sessions["1/S1"] = "a\r\nb";
    const std::pair<const char*, const char*> cases[] = {
        {"8001|1|areyouactive?", "answeryes"}, {"8001|2|AREYOUACTIVE?", "answerno"},
        {"8001|3|areyouactive?", "answerno"},  {"8001|9|areyouthere?", "answeryes"},
        {"9999|1|S1", "a\xFA" "b"},            {"9999|2|S1", ""},
        {"9999|5|S1", ""},                     {"0|1|other", ""},
        {"7|1|areyouthere?", ""},              {"|||", ""},
    };
    for (const auto& [line, answer] : cases) {
        const ChannelAnswer result = dispatcher.MsgServerInfoRequest(line);
        EXPECT_EQ(result.text, answer) << line;
        EXPECT_FALSE(result.afterAnswer) << line;
    }
    EXPECT_EQ(host.Calls(), "");
    EXPECT_TRUE(host.activityLog.empty());
}

}  // namespace
}  // namespace parvex
