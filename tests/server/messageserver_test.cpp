/*
 * Tests the message channel: a TCP server, TDVMessageServer inside MessageChannel, answers one
 * request line per connection and then closes it, carrying out commands through a FakeChannelHost
 * that records its calls and its main-log lines for the tests to compare. ChannelFolder gives each
 * test its own settings folder and keeps PARVEX_CHANNEL_PORT unset until a test sets it.
 * ChannelOnWire builds a channel on a port the system picks, with a clock the test moves by hand,
 * and Ask sends one request from a ConnectedClient and waits for the close. The later tests cover
 * the settings file the server reads and writes, and Start, which takes its port from that
 * variable.
 */
#include "server/messageserver.h"

#include "datamodel/helpers.h"
#include "fakechannelhost.h"
#include "server/restart.h"
#include "support/channeltestsupport.h"
#include "support/patience.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <limits>
#include <memory>

namespace parvex {
namespace {

using test::kPatienceMs;

// Settings files in a folder of the test's own, and PARVEX_CHANNEL_PORT kept
// out of the way (and restored) unless a test sets it.
class ChannelFolder : public ::testing::Test {
protected:
    // Unset first, so a port set in the environment of the run cannot reach the channel; tests
    // that need a port call Set.
    void SetUp() override { channelPort.Unset(); }

    std::string Path(const std::string& name) const { return folder.Path(name); }
    std::string ReadText(const std::string& name) const { return folder.ReadText(name); }

    TestFolder folder{"channel"};
    ScopedVariable channelPort{"PARVEX_CHANNEL_PORT"};
};

// What a client got: every byte until the server closed, and whether it did.
struct Exchange {
    QByteArray received;
    bool closed = false;
};

// Connects as soon as it is built. Replies are collected through Qt signals, so result_ changes
// only while an event loop runs, which the qWaitFor calls in the Wait methods provide.
class ConnectedClient {
public:
    ConnectedClient(int port, const QHostAddress& from = QHostAddress::LocalHost) {
        // Binding to another local address makes the server see that address as the peer. The
        // default LocalHost skips the bind.
        if (from != QHostAddress::LocalHost) socket_.bind(from);
        QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { result_.received += socket_.readAll(); });
        QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { result_.closed = true; });
        // The connection always goes to loopback; `from` chooses only the source address.
        socket_.connectToHost(QHostAddress::LocalHost, quint16(port));
    }
    bool WaitConnected() {
        // qWaitFor keeps processing events until the state is connected, or returns false after
        // kPatienceMs.
        return QTest::qWaitFor([this] { return socket_.state() == QAbstractSocket::ConnectedState; }, kPatienceMs);
    }
    void Send(const QByteArray& bytes) {
        socket_.write(bytes);
        // flush pushes the bytes out at once instead of at the next turn of the event loop.
        socket_.flush();
    }
    bool WaitClosed(int ms = kPatienceMs) { return QTest::qWaitFor([this] { return result_.closed; }, ms); }
    const Exchange& Result() const { return result_; }
    // Every byte that has reached this end so far: read already, or still
    // waiting in the kernel (looked at without reading it).
    QByteArray Delivered() {
        char buffer[256];
        // MSG_PEEK leaves the bytes in the kernel, so readyRead can still deliver them later.
        // MSG_DONTWAIT makes recv return -1 at once when nothing is waiting, and then nothing is
        // added. At most 256 bytes are looked at.
        const ssize_t n = ::recv(int(socket_.socketDescriptor()), buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
        return result_.received + (n > 0 ? QByteArray(buffer, n) : QByteArray());
    }

private:
    QTcpSocket socket_;
    Exchange result_;
};

// A channel over the fake host, listening on a free loopback-reachable port.
class ChannelOnWire : public ChannelFolder {
protected:
    void SetUp() override {
        ChannelFolder::SetUp();
        // The clock returns the fixture's `now` field, so the tests decide which milliseconds the
        // channel sees when it compares requests.
        channel = std::make_unique<MessageChannel>(host, Path("DvFtpSrv.ini"), [this] { return now; });
        channel->Server().SetPort(0);
        // Longer than any wait of these tests: a connection closed within
        // one was not closed by the time-out (whose own test shortens it).
        channel->Server().SetTimeout(2 * kPatienceMs / 1000);
        channel->Server().Listen();
        port = channel->Server().Port();
        // Listen writes exactly one info line. It is cleared so each test sees only the log lines
        // it causes.
        EXPECT_EQ(host.mainLog, std::vector<std::string>{"I Message server Started on port " + std::to_string(port)});
        host.mainLog.clear();
    }

    Exchange Ask(const QByteArray& bytes) {
        ConnectedClient client(port);
        EXPECT_TRUE(client.WaitConnected());
        client.Send(bytes);
        // Every answer ends with the server closing the connection; the request is added to any
        // failure message.
        EXPECT_TRUE(client.WaitClosed()) << bytes.toStdString();
        return client.Result();
    }

    // Built with 2, which the answers use as the number of profiles ("the profiles file holds
    // profiles 1 to 2").
    FakeChannelHost host{2};
    // Milliseconds: each wire case adds 10 and the duplicate test adds 1.
    int64_t now = 500;
    std::unique_ptr<MessageChannel> channel;
    int port = 0;
};

struct WireCase {
    QByteArray request;
    QByteArray answer;
    // The host's call record that is expected for the case, such as "show 2, stop 2"; "" when the
    // host must not be called.
    const char* calls;
};

TEST_F(ChannelOnWire, RequestBytesAndAnswerBytes) {
    // With profile 1 listening and profile 2 not, "8001|1|areyouactive?" answers yes. Profiles 2,
    // 3, 0, "x" and "2 " answer no. "areyouthere?" answers yes for any profile field. A request
    // that is not understood gets a bare CR LF.
    const WireCase cases[] = {
        {"8001|1|areyouactive?\r\n", "answeryes\r\n", ""},
        {"8001|2|AreYouActive?\r\n", "answerno\r\n", ""},
        {"8001|1|AREYOUACTIVE?\n", "answeryes\r\n", ""},
        {"8001|3|areyouactive?\r\n", "answerno\r\n", ""},
        {"8001|0|areyouactive?\r\n", "answerno\r\n", ""},
        // A profile that is no number is no profile, never profile 1.
        {"8001|x|areyouactive?\r\n", "answerno\r\n", ""},
        {"8001||areyouactive?\r\n", "answerno\r\n", ""},
        {"8001|2 |areyouactive?\r\n", "answerno\r\n", ""},
        {"8001|x|areyouthere?\r\n", "answeryes\r\n", ""},
        {"8001| \t2|areyouactive?\r\n", "answerno\r\n", ""},
        {"8001|1|  AreYouThere?  \r\n", "answeryes\r\n", ""},
        {"8001|7|areyouthere?\r\n", "answeryes\r\n", ""},
        {"8001|1|areyou\rthere?\r\n", "answeryes\r\n", ""},   // the first CR goes, the last is trimmed
        {"8001|1|areyouthere\r\n", "\r\n", ""},
        {"8001|1|areyouactive?|x\r\n", "\r\n", ""},
        {"8001\r\n", "\r\n", ""},
        {"8001|1\r\n", "\r\n", ""},
        {"|||\r\n", "\r\n", ""},
        {"\r\n", "\r\n", ""},
        {"1234|1|areyouthere?\r\n", "\r\n", ""},
        {"x|1|areyouthere?\r\n", "\r\n", ""},
        {"9999|1|S1\r\n", "line1\xFAline2\xFA\r\n", ""},
        {"9999|1|s1\r\n", "\r\n", ""},
        {"9999|1|nosuch\r\n", "\r\n", ""},
        {"9999|3|S1\r\n", "\r\n", ""},
        {"9998|1|StopIt\r\n", "-ERR Unknown command \"StopIt\" (commands are case-sensitive).\r\n", ""},
        {"9998|2|stopit\r\n", "-OK\r\n", "show 2, stop 2"},
        {"9998|1|  startit \r\n", "-OK\r\n", "show 1, start 1"},
        {"9998|3|stopit\r\n", "-ERR There is no profile 3: the profiles file holds profiles 1 to 2.\r\n", ""},
        {"9998|0|closeserver\r\n", "-OK\r\n", "end 0"},
        // ...and a command for no profile does nothing on a profile.
        {"9998|99999999999999999999|stopit\r\n",
         "-ERR \"99999999999999999999\" is not a profile number: profiles are numbered from 1.\r\n", ""},
        {"9998|1x|stopit\r\n", "-ERR \"1x\" is not a profile number: profiles are numbered from 1.\r\n", ""},
        {"9998||closeserver\r\n", "-OK\r\n", "end 0"},
        {"9999|x|S1\r\n", "\r\n", ""},
        {"0|x|pvxterminate\r\n", "-OK\r\n", "close timer"},
        {"0|1|pvxterminate\r\n", "-OK\r\n", "close timer"},
        {"0|1|PVXTERMINATE\n", "-OK\r\n", "close timer"},
        {"0|1|terminate\r\n", "\r\n", ""},
        {"8001|1|areyouthere?\r\nmore bytes behind\r\n", "answeryes\r\n", ""},
    };
    // Every case starts from the same host state, and the 10 ms step keeps identical requests in a
    // row from being taken as one delivered twice.
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.request.toStdString());
        host.calls.clear();
        host.listening = {true, false};
        // Session "1/S1" is what "9999|1|S1" reads: each CR LF of its text comes back as a single
        // 0xFA byte, then CR LF ends the answer.
        host.sessions = {{"1/S1", "line1\r\nline2\r\n"}};
        now += 10;
        const Exchange result = Ask(c.request);
        EXPECT_EQ(result.received, c.answer);
        EXPECT_TRUE(result.closed);
        EXPECT_EQ(host.Calls(), c.calls);
    }
}

// At the same `now` the second stopit is still answered -OK, but the host is not called again. One
// millisecond later the command runs again, so "show 1, stop 1" appears twice and not three times.
TEST_F(ChannelOnWire, ACommandDeliveredTwiceWithinOneMillisecondIsCarriedOutOnce) {
    EXPECT_EQ(Ask("9998|1|stopit\r\n").received, "-OK\r\n");
    EXPECT_EQ(Ask("9998|1|stopit\r\n").received, "-OK\r\n");
    now += 1;
    EXPECT_EQ(Ask("9998|1|stopit\r\n").received, "-OK\r\n");
    EXPECT_EQ(host.Calls(), "show 1, stop 1, show 1, stop 1");
}

TEST_F(ChannelOnWire, AFailedCommandIsAnsweredWithWhyAndTheChannelGoesOn) {
    // A start that throws is answered "-ERR \"startit\" failed: " plus the exception text, and is
    // logged as one W line.
    host.listening = {false, false};
    host.startThrows = true;
    Exchange failed = Ask("9998|1|startit\r\n");
    EXPECT_TRUE(failed.closed);
    EXPECT_EQ(failed.received, "-ERR \"startit\" failed: port 2121 is in use\r\n");
    ASSERT_EQ(host.mainLog.size(), 1u);
    EXPECT_EQ(host.mainLog[0], "W Message channel request failed: port 2121 is in use");

    host.startThrows = false;
    // A start that reports failure without throwing is answered "-ERR The start failed: " plus the
    // host's own reason.
    host.startFails = true;
    host.startFailure = "Unable to activate FTP server: Cannot listen on 127.0.0.1:2121: Address already in use";
    failed = Ask("9998|2|startit\r\n");
    EXPECT_EQ(failed.received.toStdString(), "-ERR The start failed: " + host.startFailure + "\r\n");

    host.restartThrows = true;
    EXPECT_EQ(Ask("9998|1|restart\r\n").received,
              "-ERR \"restart\" failed: The restart helper is missing: /x/Relaunch\r\n");
    // After all three failures the channel still answers, and each failed call still shows in the
    // host's record.
    EXPECT_EQ(Ask("8001|1|areyouthere?\r\n").received, "answeryes\r\n");
    EXPECT_EQ(host.Calls(), "show 1, start 1, show 2, start 2, prepare restart");
}

TEST_F(ChannelOnWire, TheProgramEndsOnlyOnceTheAnswerHasBeenWritten) {
    const std::pair<QByteArray, std::string> cases[] = {
        {"9998|1|closeserver\r\n", "end 0"},
        {"9998|2|restart\r\n", "prepare restart, end " + std::to_string(RestartExitCode())},
        {"0|1|pvxterminate\r\n", "close timer"},
    };
    for (const auto& [request, calls] : cases) {
        SCOPED_TRACE(request.toStdString());
        host.calls.clear();
        ConnectedClient client(port);
        ASSERT_TRUE(client.WaitConnected());
        QByteArray deliveredAtEnd = "(never ended)";
        // onEnd runs when the host is told to end the program. Delivered peeks at what has reached
        // the client by then, so "-OK\r\n" must already be on the wire before the end.
        host.onEnd = [&] { deliveredAtEnd = client.Delivered(); };
        client.Send(request);
        ASSERT_TRUE(client.WaitClosed());
        EXPECT_EQ(deliveredAtEnd, "-OK\r\n");
        EXPECT_EQ(client.Result().received, "-OK\r\n");
        EXPECT_EQ(host.Calls(), calls);
    }
}

TEST_F(ChannelOnWire, TwentyQuestionsAtOnce) {
    host.listening = {true, false};
    std::vector<std::unique_ptr<ConnectedClient>> clients;
    // All twenty connect before anything is sent, so the server holds twenty open connections at
    // once; answers must not cross between them.
    for (int i = 0; i < 20; ++i) clients.push_back(std::make_unique<ConnectedClient>(port));
    for (auto& client : clients) ASSERT_TRUE(client->WaitConnected());
    // Every connection is open before the first request goes out; they are
    // sent last to first.
    for (int i = 19; i >= 0; --i)
        clients[size_t(i)]->Send(i % 2 == 0 ? "8001|1|areyouactive?\r\n" : "8001|2|areyouactive?\r\n");
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(clients[size_t(i)]->WaitClosed()) << i;
        // Even clients asked about profile 1, which is listening, and odd ones about profile 2,
        // which is not.
        EXPECT_EQ(clients[size_t(i)]->Result().received, i % 2 == 0 ? "answeryes\r\n" : "answerno\r\n") << i;
    }
}

TEST_F(ChannelOnWire, ASilentConnectionIsClosedAfterTheTimeout) {
    // One second, shorter than the fixture's own time-out, so only this test sees a connection
    // closed by the time-out.
    channel->Server().SetTimeout(1);
    int ended = 0;
    // Called once for each connection that ends, so the two time-outs below must bring it to 2.
    channel->Server().OnMessageServerStopped = [&] { ++ended; };
    ConnectedClient silent(port);
    ConnectedClient halfLine(port);
    ASSERT_TRUE(silent.WaitConnected());
    ASSERT_TRUE(halfLine.WaitConnected());
    // Without a line end the request is never answered; the time-out ends this connection too.
    halfLine.Send("8001|1|areyouthere?");  // no line end
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(silent.WaitClosed());
    ASSERT_TRUE(halfLine.WaitClosed());
    // 900 rather than 1000 leaves room for timer slack.
    EXPECT_GE(clock.elapsed(), 900);  // Timeout is 1 second
    EXPECT_EQ(silent.Result().received, "");
    EXPECT_EQ(halfLine.Result().received, "");
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended == 2; }, kPatienceMs));
    // The listener goes on.
    EXPECT_EQ(Ask("8001|1|areyouthere?\r\n").received, "answeryes\r\n");
}

TEST_F(ChannelOnWire, ATimeoutBeyondReasonIsCapped) {
    // Even with the largest int as the time-out, a request is still answered as usual.
    channel->Server().SetTimeout(std::numeric_limits<int>::max());
    EXPECT_EQ(Ask("8001|1|areyouthere?\r\n").received, "answeryes\r\n");
}

TEST_F(ChannelOnWire, TheLongestLineIsServedALongerOneIsNot) {
    QByteArray longest = "8001|1|areyouthere?";
    // kMaxLineLength counts the bytes up to and including the CR, and not the LF. The text is
    // padded with spaces, then the CR brings it to exactly kMaxLineLength.
    longest += QByteArray(TDVMessageServer::kMaxLineLength - longest.size() - 1, ' ') + "\r";  // the CR counts
    ASSERT_EQ(longest.size(), TDVMessageServer::kMaxLineLength);
    EXPECT_EQ(Ask(longest + "\n").received, "answeryes\r\n");

    // One more space makes the line too long: the server sends nothing and closes.
    const Exchange tooLong = Ask(longest + " \n");
    EXPECT_EQ(tooLong.received, "");
    EXPECT_TRUE(tooLong.closed);
    // Without a line end at all the connection ends as soon as it is too
    // long: within a wait shorter than the time-out.
    ConnectedClient endless(port);
    ASSERT_TRUE(endless.WaitConnected());
    // kMaxLineLength + 1 bytes with no line end: the connection closes within the patience wait,
    // well before the fixture's time-out of twice that.
    endless.Send(QByteArray(TDVMessageServer::kMaxLineLength + 1, 'x'));
    ASSERT_TRUE(endless.WaitClosed());
    EXPECT_EQ(endless.Result().received, "");
}

TEST_F(ChannelOnWire, APeerFromElsewhereGetsNotAByte) {
    // 127.0.0.2 is loopback, so another machine is played by refusing it.
    std::vector<std::string> asked;
    // Asked once for each incoming connection with the peer's address; returning false refuses the
    // connection.
    channel->Server().PeerAllowed = [&](const QHostAddress& peer) {
        asked.push_back(peer.toString().toStdString());
        return !peer.isEqual(QHostAddress("127.0.0.2"), QHostAddress::TolerantConversion);
    };
    int accepted = 0;
    channel->Server().OnMessageServerStarted = [&] { ++accepted; };

    ConnectedClient stranger(port, QHostAddress("127.0.0.2"));
    ASSERT_TRUE(stranger.WaitConnected());
    stranger.Send("9998|1|stopit\r\n");
    ASSERT_TRUE(stranger.WaitClosed());
    EXPECT_EQ(stranger.Result().received, "");
    EXPECT_EQ(host.Calls(), "");
    // A refused peer gets no bytes and causes no host calls, and OnMessageServerStarted is not
    // called for it.
    EXPECT_EQ(accepted, 0);

    EXPECT_EQ(Ask("9998|1|stopit\r\n").received, "-OK\r\n");
    EXPECT_EQ(accepted, 1);
    // Two connections, two questions: the refused one first, then the one from Ask.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].find("127.0.0.2"), std::string::npos) << asked[0];
}

TEST(OwnMachineAddress, LoopbackAndTheMachinesOwnAddresses) {
    // PARVEX_LOCAL_IP names the machine's own address; it is set here and restored when the test
    // ends.
    const ScopedVariable localIp("PARVEX_LOCAL_IP");
    localIp.Set("192.0.2.7");
    for (const char* own : {"127.0.0.1", "127.0.0.2", "127.255.0.9", "::1", "::ffff:127.0.0.1", "192.0.2.7",
                            "::ffff:192.0.2.7"})
        EXPECT_TRUE(IsOwnMachineAddress(QHostAddress(own))) << own;
    for (const char* foreign : {"192.0.2.8", "10.0.0.1", "::ffff:10.0.0.1", "2001:db8::1", "0.0.0.0"})
        EXPECT_FALSE(IsOwnMachineAddress(QHostAddress(foreign))) << foreign;
}

// ---------------------------------------------------------------------------
// Settings and start
// ---------------------------------------------------------------------------

TEST_F(ChannelFolder, AMissingSectionGetsTheDefaultsAndPresentValuesAreKept) {
    // A file with no [DVMessageServer] section gets one written with Port=1081 and Timeout=60,
    // lines ending in CR LF.
    TDVMessageServer fresh(Path("Fresh.ini"));
    EXPECT_EQ(fresh.Port(), 1081);
    EXPECT_EQ(fresh.Timeout(), 60);
    EXPECT_EQ(ReadText("Fresh.ini"), "[DVMessageServer]\r\nPort=1081\r\nTimeout=60\r\n");

    // The section and key are matched whatever their case. Because the section exists, the file is
    // left as it was, and the missing Timeout takes 60 in memory only.
    folder.WriteText("Kept.ini", "; mine\r\n[dvmessageserver]\r\nport=2345\r\n");
    TDVMessageServer kept(Path("Kept.ini"));
    EXPECT_EQ(kept.Port(), 2345);
    EXPECT_EQ(kept.Timeout(), 60);
    EXPECT_EQ(ReadText("Kept.ini"), "; mine\r\n[dvmessageserver]\r\nport=2345\r\n");

    // An empty Port reads as the default 1081, and Timeout=5 reads as 60, not as 5.
    folder.WriteText("Empty.ini", "[DVMessageServer]\r\nPort=\r\nTimeout=5\r\n");
    TDVMessageServer empty(Path("Empty.ini"));
    EXPECT_EQ(empty.Port(), 1081);
    EXPECT_EQ(empty.Timeout(), 60);

    // A folder the program may not write leaves the defaults in memory.
    TDVMessageServer nowhere(Path("missing/folder/x.ini"));
    // The file cannot be created there; no exception comes out and the defaults stay in use.
    EXPECT_EQ(nowhere.Port(), 1081);
}

TEST_F(ChannelFolder, StartSavesThePortAndTimeoutListensAndLogs) {
    // The port comes from PARVEX_CHANNEL_PORT. The file saved by Start holds Port=8701, not that
    // port, so the variable's value is never written to the settings.
    const int port = FreeLoopbackPort();
    channelPort.Set(std::to_string(port));
    FakeChannelHost host;
    MessageChannel channel(host, Path("DvFtpSrv.ini"));
    ASSERT_TRUE(channel.Start());
    EXPECT_EQ(ReadText("DvFtpSrv.ini"), "[DVMessageServer]\r\nPort=8701\r\nTimeout=60\r\n");
    EXPECT_EQ(channel.Server().Port(), port);
    ASSERT_EQ(host.mainLog.size(), 1u);
    EXPECT_EQ(host.mainLog[0], "I Message server Started on port " + std::to_string(port));

    ConnectedClient client(port);
    ASSERT_TRUE(client.WaitConnected());
    client.Send("8001|1|AreYouThere?\r\n");
    ASSERT_TRUE(client.WaitClosed());
    EXPECT_EQ(client.Result().received, "answeryes\r\n");
}

TEST_F(ChannelFolder, APortInUseLeavesTheProgramWithoutChannel) {
    QTcpServer other;
    // Another listener holds the port, so the channel cannot bind it.
    ASSERT_TRUE(other.listen(QHostAddress::Any, 0));
    channelPort.Set(std::to_string(other.serverPort()));
    FakeChannelHost host;
    MessageChannel channel(host, Path("DvFtpSrv.ini"));
    EXPECT_FALSE(channel.Start());
    EXPECT_FALSE(channel.Server().IsListening());
    // Two log lines: a fixed error line, then a detail line that names the port.
    ASSERT_EQ(host.mainLog.size(), 2u);
    EXPECT_EQ(host.mainLog[0], "E Unable to start message server!");
    EXPECT_NE(host.mainLog[1].find(std::to_string(other.serverPort())), std::string::npos) << host.mainLog[1];

    // A value that is no number fails Start with its own second log line, which quotes the value.
    channelPort.Set("eighty");
    host.mainLog.clear();
    EXPECT_FALSE(channel.Start());
    ASSERT_EQ(host.mainLog.size(), 2u);
    EXPECT_EQ(host.mainLog[1], "E PARVEX_CHANNEL_PORT is not a port number: \"eighty\"");
}

TEST_F(ChannelFolder, AnUnwritableSettingsFileDoesNotStopTheChannel) {
    channelPort.Set(std::to_string(FreeLoopbackPort()));
    FakeChannelHost host;
    MessageChannel channel(host, Path("no/such/folder/DvFtpSrv.ini"));
    // Start still succeeds. The log holds a warning that the settings were not saved, then the
    // usual started line.
    EXPECT_TRUE(channel.Start());
    ASSERT_EQ(host.mainLog.size(), 2u);
    EXPECT_TRUE(host.mainLog[0].starts_with("W Message server settings not saved: ")) << host.mainLog[0];
    EXPECT_TRUE(host.mainLog[1].starts_with("I Message server Started on port ")) << host.mainLog[1];
}

}  // namespace
}  // namespace parvex
