// The command path of a session without a network: lines in, replies out
// through OnAnswerToClient.
#include "ftpengine/ftpserver.h"
#include "support/patience.h"
#include "support/rawclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace parvex;

namespace {

// Each test gets one session with no socket. Commands go in through ReceiveCommandBytes, and every
// reply is appended to replies by OnAnswerToClient.
class Session : public ::testing::Test {
protected:
    void SetUp() override {
        server.OnAnswerToClient = [this](TFtpServer&, TFtpCtrlSocket&, std::string& answer) {
            replies.push_back(answer);
        };
        // Passing nullptr gives a session with no network peer. This is why a well-formed PORT
        // later fails on the address check.
        client = &server.AddClient(nullptr);
    }

    std::string Send(const std::string& line) {
        replies.clear();
        server.ReceiveCommandBytes(*client, line + "\r\n");
        return replies.empty() ? std::string("<none>") : replies.back();
    }

    // OnAuthenticate accepts only ann with password pw and sets HomeDir as it answers. Callers
    // pass a home ending in "/", the form the Directory checks compare against.
    void LogIn(const std::string& home) {
        server.OnAuthenticate = [home](TFtpServer&, TFtpCtrlSocket& c, const std::string& user,
                                       const std::string& password, bool& ok) {
            ok = user == "ann" && password == "pw";
            c.HomeDir = home;
        };
        // Since LogIn returns void, a failed ASSERT here leaves only LogIn, not the test.
        ASSERT_EQ(Send("USER ann"), "331 Password required for ann.");
        ASSERT_EQ(Send("PASS pw"), "230 User ann logged in.");
    }

    TFtpServer server;
    TFtpCtrlSocket* client = nullptr;
    std::vector<std::string> replies;
};

// Numbered NOOP lines in one string, and the reply each of them gets.
struct NoopBurst {
    std::string lines;
    std::vector<std::string> replies;
};

// Reply i echoes parameter i, so comparing the vectors checks both how many lines were served and
// their order.
NoopBurst NumberedNoops(int count) {
    NoopBurst burst;
    for (int i = 0; i < count; ++i) {
        burst.lines += "NOOP " + std::to_string(i) + "\r\n";
        burst.replies.push_back("200 Ok. Parameter was '" + std::to_string(i) + "'.");
    }
    return burst;
}

// A listening server on loopback whose replies are recorded, for clients
// that send over real sockets.
class Turns : public ::testing::Test {
protected:
    // Port "0" lets the system pick a free port, which tests read back with ListeningPort. Clients
    // connect only after SetUp returns, so setting OnAnswerToClient after Start misses no reply.
    void SetUp() override {
        server.Addr = "127.0.0.1";
        server.Port = "0";
        server.Start();
        server.OnAnswerToClient = [this](TFtpServer&, TFtpCtrlSocket&, std::string& answer) {
            replies.push_back(answer);
        };
    }

    TFtpServer server;
    std::vector<std::string> replies;
};

}  // namespace

TEST_F(Session, LoginNeedsAnOwnerThatSaysYes) {
    EXPECT_EQ(Send("USER ann"), "331 Password required for ann.");
    EXPECT_EQ(Send("PASS pw"), "530 Login incorrect.");  // no OnAuthenticate: nobody gets in
    EXPECT_EQ(client->FtpState, TFtpCtrlState::ftpcWaitingUserCode);
    QTemporaryDir home;
    LogIn(home.path().toStdString() + "/");
    EXPECT_EQ(client->FtpState, TFtpCtrlState::ftpcReady);
    EXPECT_EQ(client->Directory, client->HomeDir);
    // PWD shows the directory relative to HomeDir, so the home itself reads as "/".
    EXPECT_EQ(Send("PWD"), "257 \"/\" is current directory.");
    // USER in any state asks for a new login.
    EXPECT_EQ(Send("USER bob"), "331 Password required for bob.");
    // After a second USER the session waits for a password again, so other commands are refused
    // until PASS succeeds.
    EXPECT_EQ(Send("SYST"), "530 Please login with USER and PASS.");
}

TEST_F(Session, OwnerAnswerPreemptsTheHandler) {
    bool authenticateRaised = false;
    server.OnAuthenticate = [&](TFtpServer&, TFtpCtrlSocket&, const std::string&, const std::string&, bool&) {
        authenticateRaised = true;
    };
    server.OnClientCommand = [](TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params,
                                std::string& answer) {
        if (keyword == "PASS")
            answer = "530 Not today.";
        if (keyword == "HELLO") {  // the owner may rewrite a command for the engine
            keyword = "NOOP";
            params = "rewritten";
        }
    };
    EXPECT_EQ(Send("USER ann"), "331 Password required for ann.");
    // The owner's answer to PASS is sent in place of the engine's handler. OnAuthenticate is
    // therefore never raised, and the session stays waiting for a password.
    EXPECT_EQ(Send("PASS pw"), "530 Not today.");
    EXPECT_FALSE(authenticateRaised);
    EXPECT_EQ(client->FtpState, TFtpCtrlState::ftpcWaitingPassword);
    // The rewritten keyword and parameters reach the engine, which answers as for "NOOP
    // rewritten".
    EXPECT_EQ(Send("HELLO there"), "200 Ok. Parameter was 'rewritten'.");
}

TEST_F(Session, ExceptionsBecome501WithoutPaths) {
    std::string message;
    server.OnClientCommand = [&](TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string&, std::string&) {
        if (keyword == "BOOM")
            throw Exception(message);
    };
    const struct {
        const char* message;
        const char* reply;
    } cases[] = {
        {"Something failed.", "501 Something failed."},
        {"Cannot open /srv/ftp/secret", "501 Request unsuccessful."},
        {"Cannot open C:\\secret", "501 Request unsuccessful."},
        {"No current dir for 'D:'", "501 No current dir for 'D:'"},
    };
    // In these cases, a message naming a Unix or Windows path is replaced by "Request
    // unsuccessful.", while one naming only the drive "D:" is sent as thrown, after 501.
    for (const auto& c : cases) {
        message = c.message;
        EXPECT_EQ(Send("BOOM"), c.reply);
    }
    // The session goes on.
    EXPECT_EQ(Send("NOOP"), "200 Ok. Parameter was ''.");
}

TEST_F(Session, NoReplyCarriesABareCarriageReturnOrNul) {
    // The length 16 is given so the string keeps the NUL inside the user name instead of ending at
    // it. The NUL comes back as '?'.
    server.ReceiveCommandBytes(*client, std::string("USER alice\0bob\r\n", 16));
    EXPECT_EQ(replies.back(), "331 Password required for alice?bob.");
    EXPECT_EQ(Send("NOOP a\rb"), "200 Ok. Parameter was 'a?b'.");
    EXPECT_EQ(Send("NOOP\r"), "200 Ok. Parameter was '?'.");
    EXPECT_EQ(SafeReplyText("230-Welcome\r\n230 Done"), "230-Welcome\r\n230 Done");  // a multi-line text stays
    // A CR not followed by LF and a NUL each become '?'. A CR LF pair is kept, so replies of
    // several lines survive.
    EXPECT_EQ(SafeReplyText(std::string("a\r\r\n\0", 5)), "a?\r\n?");
}

TEST_F(Session, PortTakesExactlySixNumbersAndNoLowPort) {
    QTemporaryDir home;
    LogIn(home.path().toStdString() + "/");
    // This session has no network peer: a well-formed PORT fails on the address.
    const struct {
        const char* params;
        const char* reply;
    } cases[] = {
        {"127,0,0,1,4,1", "501 Invalid PORT command. address is not the client's"},
        {" 127 , 0 , 0 , 1 , 4 , 0 ", "501 Invalid PORT command. address is not the client's"},
        {"127,0,0,1,+4,1", "501 Invalid PORT command. unexpected char"},
        {"127,0,0,1,-4,1", "501 Invalid PORT command. unexpected char"},
        {"127,0,0,1,4,1,7", "501 Invalid PORT command. six numbers expected"},
        {"127,0,0,1,4", "501 Invalid PORT command. six numbers expected"},
        {"127,0,0,1,4,", "501 Invalid PORT command. six numbers expected"},
        {"127,0,,1,4,1", "501 Invalid PORT command. unexpected char"},
        {"", "501 Invalid PORT command. six numbers expected"},
        {"127.0.0.1,4,1", "501 Invalid PORT command. unexpected char"},
        {"127,0,0,1,256,1", "501 Invalid PORT command. number out of range"},
        {"127,0,0,1,0,21", "501 Invalid PORT command. port out of range"},
        {"127,0,0,1,3,255", "501 Invalid PORT command. port out of range"},
        {"127,0,0,1,0,0", "501 Invalid PORT command. port out of range"},
    };
    // Each number must be digits, with optional blanks around it and no sign, and there must be
    // exactly six numbers, each 0 to 255. The port is p5*256+p6 and must be at least 1024: "4,0"
    // gives 4*256+0 = 1024 and reaches the address check, while "3,255" gives 3*256+255 = 1023 and
    // is refused.
    for (const auto& c : cases)
        EXPECT_EQ(Send(std::string("PORT ") + c.params), c.reply) << c.params;
}

TEST_F(Session, CommandsAddedByTheOwnerAndTheTableLimit) {
    // A command added by the owner is matched case-insensitively, as "help me" shows, and its
    // handler writes the reply.
    server.AddCommand("HELP", [](TFtpCtrlSocket&, std::string&, std::string& params, std::string& answer) {
        answer = "214 Help for " + params;
    });
    EXPECT_EQ(Send("help me"), "214 Help for me");
    bool full = false;
    // The loop stops at the first refusal. Since slots are already taken, at least HELP, the table
    // must refuse before kCommandTableSize additions for full to be set.
    for (int i = 0; i < TFtpServer::kCommandTableSize && !full; ++i) {
        try {
            server.AddCommand("X" + std::to_string(i), {});
        } catch (const FtpServerException& e) {
            EXPECT_STREQ(e.what(), "Too many commands");
            full = true;
        }
    }
    EXPECT_TRUE(full);
}

TEST_F(Session, DisplayPathOfTheOwnerInErrorReplies) {
    QTemporaryDir home;
    LogIn(home.path().toStdString() + "/");
    // The owner gets the client's text, or the real path with the engine's
    // virtual form of it to change.
    server.OnNeedDisplayPath = [](TFtpCtrlSocket&, const std::string& original, std::string& display) {
        // The text is wrapped so the reply shows what the owner got. "../x" arrives as the client
        // typed it, with original and display equal. "none" arrives as the virtual "/none" with
        // the real path as original, so "|real" is added.
        display = "<" + display + (original == display ? "" : "|real") + ">";
    };
    EXPECT_EQ(Send("MKD ../x"), "550 '<../x>': can't create directory.");
    EXPECT_EQ(Send("DELE none"), "550 '</none|real>': no such file or directory.");
}

TEST_F(Session, ChangeDirectoryAsksTheOwner) {
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath("pub/docs"));
    const std::string root = home.path().toStdString();
    LogIn(root + "/");
    std::string asked;
    bool allow = true;
    server.OnChangeDirectory = [&](TFtpServer&, TFtpCtrlSocket&, const std::string& dir, bool& allowed) {
        asked = dir;
        allowed = allow;
    };
    // The owner is asked with the real path, ending in "/", while the reply shows the virtual
    // "/pub/".
    EXPECT_EQ(Send("CWD pub"), "250 CWD command successful. \"/pub/\" is current directory.");
    EXPECT_EQ(asked, root + "/pub/");
    allow = false;
    EXPECT_EQ(Send("CWD docs"), "501 CWD failed. No permission");
    // A refused change leaves Directory where it was.
    EXPECT_EQ(client->Directory, root + "/pub/");
    allow = true;
    // CDUP also goes through OnChangeDirectory, as asked shows.
    EXPECT_EQ(Send("CDUP"), "250 CWD command successful. \"/\" is current directory.");
    EXPECT_EQ(asked, root + "/");
}

TEST_F(Session, HeldSessionReadsNoFurtherCommandUntilReleased) {
    // A command whose reply waits for a worker holds the session.
    server.AddCommand("SLOW", [](TFtpCtrlSocket& c, std::string&, std::string&, std::string&) { c.HoldCommands(); });
    replies.clear();
    // NOOP 1 arrives in the same bytes as SLOW but is not run while the session is held.
    server.ReceiveCommandBytes(*client, "SLOW\r\nNOOP 1\r\n");
    EXPECT_TRUE(replies.empty());
    // The owner sends the held command's reply itself. ReleaseCommands then lets the queued NOOP
    // run on a later pass of the event loop, hence processEvents before checking.
    server.SendAnswer(*client, "200 Done.");
    client->ReleaseCommands();
    QCoreApplication::processEvents();
    EXPECT_EQ(replies, (std::vector<std::string>{"200 Done.", "200 Ok. Parameter was '1'."}));
}

TEST(Listener, StartsOnceAndStops) {
    TFtpServer server;
    server.Addr = "127.0.0.1";
    server.Port = "0";
    int starts = 0, stops = 0;
    server.OnStart = [&](TFtpServer&) { ++starts; };
    server.OnStop = [&](TFtpServer&) { ++stops; };
    server.SetActive(true);
    // SetActive(true) on a server that is already active does not start it again, so OnStart fires
    // once.
    server.SetActive(true);
    EXPECT_TRUE(server.Active());
    EXPECT_GT(server.ListeningPort(), 0);
    EXPECT_EQ(starts, 1);
    server.SetActive(false);
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(stops, 1);
    server.Port = "not-a-service";
    // A port that is neither a number nor a known service name makes Start throw.
    EXPECT_THROW(server.Start(), FtpServerException);
}

TEST_F(Session, ADeferredCommandHoldsTheSessionUntilTheOwnerCompletesIt) {
    server.OnClientCommand = [](TFtpServer&, TFtpCtrlSocket& c, std::string& keyword, std::string&, std::string&) {
        if (keyword == "NOOP" || keyword == "STRU")
            c.DeferCommand();
    };
    // The deferred command's reply and the lines behind it wait.
    server.ReceiveCommandBytes(*client, "NOOP first\r\nSTRU F\r\nQUIT\r\n");
    EXPECT_TRUE(replies.empty());
    // Completing with no answer runs the engine's own handler with the owner's parameters.
    server.CompleteCommand(*client, "NOOP", "changed", "");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], "200 Ok. Parameter was 'changed'.");
    QCoreApplication::processEvents();  // the session reads on: STRU is deferred in turn
    ASSERT_EQ(replies.size(), 1u);
    // A non-empty answer is sent as it is, instead of running the handler. The session then reads
    // QUIT and answers it without deferring.
    server.CompleteCommand(*client, "STRU", "F", "213 OK");
    QCoreApplication::processEvents();
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[1], "213 OK");
    EXPECT_EQ(replies[2], "221 Goodbye.");
    // A completion without a deferred command sends nothing.
    server.CompleteCommand(*client, "NOOP", "", "200 stray");
    EXPECT_EQ(replies.size(), 3u);
}

TEST_F(Session, ALoginDecidedWhileItIsBeingDeferredIsAnsweredOnce) {
    for (const bool accepted : {false, true}) {
        server.OnAuthenticate = [this, accepted](TFtpServer&, TFtpCtrlSocket& c, const std::string&, const std::string&,
                                                 bool&) {
            c.DeferLogin();
            // The login is completed inside OnAuthenticate, before the PASS handling returns. The
            // check below requires exactly one reply for both outcomes.
            server.CompleteLogin(c, accepted);  // the owner knew at once
        };
        Send("USER ann");
        replies.clear();
        server.ReceiveCommandBytes(*client, "PASS pw\r\n");
        ASSERT_EQ(replies.size(), 1u) << accepted;
        EXPECT_EQ(replies[0], accepted ? "230 User ann logged in." : "530 Login incorrect.");
        // Only an accepted login moves the session to ready; a refused one does not.
        EXPECT_EQ(client->FtpState == TFtpCtrlState::ftpcReady, accepted);
        QCoreApplication::processEvents();
        EXPECT_EQ(Send("NOOP"), "200 Ok. Parameter was ''.");  // the session reads on
    }
}

TEST_F(Session, RefusedFileCommandsAnswer550OrTheCodeOfTheOwnersReason) {
    QTemporaryDir home;
    LogIn(home.path().toStdString() + "/");
    std::string reason;
    const auto refuse = [&](TFtpServer&, TFtpCtrlSocket&, std::string&, bool& allowed, std::string& answer) {
        allowed = false;
        answer = reason;
    };
    // The five validate events share one refusing handler. It reads reason by reference when
    // called, so each case sets reason before sending.
    for (TFtpSrvValidateXferEvent* event : {&server.OnValidateDele, &server.OnValidateRnFr, &server.OnValidateRnTo,
                                            &server.OnValidateGet, &server.OnValidatePut})
        *event = refuse;
    // In these cases, names to be read, deleted or renamed from always get 550. RNTO and APPE take
    // the owner's code only when the reason starts with exactly 553 or 552 followed by a space;
    // "5531" falls back to 550. STOR sends the owner's whole text, or 550 when it is empty.
    const struct {
        const char* line;
        const char* reason;
        const char* reply;
    } cases[] = {
        // Names to be read, deleted or renamed: 550 whatever the reason.
        {"DELE x", "553 Not that name.", "550 Cannot Delete."},
        {"RNFR x", "", "550 Cannot RNFR."},
        {"RETR x", "553 Not that name.", "550 Cannot RETR."},
        // Names to be written: a name not allowed (553), past a quota (552).
        {"RNTO x", "553 \"Link\" files are prohibited.", "553 Cannot RNTO."},
        {"RNTO x", "", "550 Cannot RNTO."},
        {"APPE x", "552 Maximum quota of 1 MB exceeded", "552 Cannot APPE."},
        {"APPE x", "500 Something else.", "550 Cannot APPE."},
        {"APPE x", "5531 Not a code.", "550 Cannot APPE."},
        // STOR sends the owner's own refusal.
        {"STOR x", "553 Permission denied - STOR", "553 Permission denied - STOR"},
        {"STOR x", "", "550 Cannot STOR."},
    };
    for (const auto& c : cases) {
        // RNTO, APPE and STOR each appear more than once, so the trace names the reason as well as
        // the line.
        SCOPED_TRACE(std::string(c.line) + " / " + c.reason);
        reason = c.reason;
        EXPECT_EQ(Send(c.line), c.reply);
    }
}

TEST_F(Session, ASessionThatIsClosingServesNothingMoreItSent) {
    // The owner closes a session in its command event (a kick); QUIT closes it in the engine.
    server.OnClientCommand = [](TFtpServer&, TFtpCtrlSocket& c, std::string& keyword, std::string&,
                                std::string& answer) {
        if (keyword == "KICK") {
            answer = "550 Kicked.";
            c.Abort();
        } else if (keyword == "BYE") {
            answer = "421 Bye.";
            c.CloseWhenAllSent();
        }
    };
    // Each closer gets a fresh session from AddClient, so the fixture's own client plays no part
    // here.
    for (const auto& [closer, reply] : {std::pair{"KICK", "550 Kicked."}, std::pair{"BYE", "421 Bye."},
                                        std::pair{"QUIT", "221 Goodbye."}}) {
        SCOPED_TRACE(closer);
        TFtpCtrlSocket& session = server.AddClient(nullptr);
        replies.clear();
        // NOOP 2 and a further KICK follow the closer in the same bytes. Only NOOP 1 and the
        // closer may be answered, and no command may be left waiting.
        server.ReceiveCommandBytes(session, std::string("NOOP 1\r\n") + closer + "\r\nNOOP 2\r\nKICK\r\n");
        QCoreApplication::processEvents();
        EXPECT_EQ(replies, (std::vector<std::string>{"200 Ok. Parameter was '1'.", reply}));
        EXPECT_FALSE(session.CommandsWaiting());
    }
}

TEST_F(Session, LinesSentAtOnceAreServedInTurnsInOrder) {
    // With 3 * kCommandsPerTurn + 5 lines, the burst needs at least four turns.
    const NoopBurst burst = NumberedNoops(3 * TFtpCtrlSocket::kCommandsPerTurn + 5);
    server.ReceiveCommandBytes(*client, burst.lines);
    // One turn, then back to the loop (a slow machine may end the turn by its time before its count).
    EXPECT_GE(replies.size(), 1u);
    EXPECT_LE(replies.size(), static_cast<std::size_t>(TFtpCtrlSocket::kCommandsPerTurn));
    EXPECT_TRUE(client->CommandsWaiting());
    // qWaitFor runs the event loop, where the later turns are served.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !client->CommandsWaiting(); }, test::kPatienceMs));
    EXPECT_EQ(replies, burst.replies);
}

TEST_F(Session, CommandsThatTakeLongEndTheirTurnEarly) {
    // A command that takes longer than a turn may: the next one waits for the session's next turn, so that
    // a burst of such commands holds the other sessions by one command, not by a turn's worth of them.
    server.OnClientCommand = [](TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string&, std::string&) {
        if (keyword != "NOOP")
            return;
        // The busy wait lasts a full kTurnMicros without returning to the loop, so each NOOP uses
        // up a whole turn by itself.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(TFtpCtrlSocket::kTurnMicros);
        while (std::chrono::steady_clock::now() <= until) {
        }
    };
    const NoopBurst burst = NumberedNoops(4);
    server.ReceiveCommandBytes(*client, burst.lines);
    // Only the first NOOP is answered in the first turn, because it used up the turn's time.
    EXPECT_EQ(replies.size(), 1u);
    EXPECT_TRUE(client->CommandsWaiting());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !client->CommandsWaiting(); }, test::kPatienceMs));
    EXPECT_EQ(replies, burst.replies);
}

TEST_F(Turns, ANewClientIsServedBetweenTheTurnsOfAnotherClientsBurst) {
    // The second client connects and sends its command while the first one's burst is being served.
    std::unique_ptr<test::RawClient> second;
    // The event is raised for each command of the first burst. On the first of them, a second
    // client connects and sends, and the test expects it to be served before the burst ends.
    server.OnClientCommand = [&](TFtpServer& s, TFtpCtrlSocket&, std::string&, std::string&, std::string&) {
        if (!second) {
            second = std::make_unique<test::RawClient>(s.ListeningPort());
            EXPECT_TRUE(second->Send("NOOP second\r\n"));
        }
    };
    // 1000 lines in one send give one long burst that spans many turns.
    const NoopBurst burst = NumberedNoops(1000);  // in one read of the server
    test::RawClient first(server.ListeningPort());
    ASSERT_TRUE(first.Send(burst.lines));
    // all counts the 1000 burst replies plus the second client's one.
    const std::size_t all = burst.replies.size() + 1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == all; }, test::kPatienceMs)) << replies.size();
    const auto secondReply = std::find(replies.begin(), replies.end(), "200 Ok. Parameter was 'second'.");
    ASSERT_NE(secondReply, replies.end());
    // An index below 1000 means at least one burst reply came after the second client's reply.
    EXPECT_LT(std::size_t(secondReply - replies.begin()), burst.replies.size());  // before the burst's last reply
    // With the second client's reply removed, what remains must be the burst's replies in order.
    replies.erase(secondReply);
    EXPECT_EQ(replies, burst.replies);
}

TEST_F(Turns, LinesSentBeforeTheClientClosedAreAllServedThenTheSessionEnds) {
    std::optional<std::size_t> repliesAtEnd;
    // The reply count is recorded when the session ends, to show nothing was answered after it.
    server.OnClientDisconnect = [&](TFtpServer&, TFtpCtrlSocket&, int) { repliesAtEnd = replies.size(); };
    const NoopBurst burst = NumberedNoops(5 * TFtpCtrlSocket::kCommandsPerTurn);
    test::RawClient client(server.ListeningPort());
    ASSERT_TRUE(client.Send(burst.lines));
    // The client stops sending right after the burst. The server must still serve every line it
    // read before ending the session.
    client.EndSending();
    ASSERT_TRUE(QTest::qWaitFor([&] { return repliesAtEnd.has_value(); }, test::kPatienceMs));
    EXPECT_EQ(*repliesAtEnd, burst.replies.size());
    EXPECT_EQ(replies, burst.replies);
}
