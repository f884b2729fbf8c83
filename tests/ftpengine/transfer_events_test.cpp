// The owner's data events over real loopback connections: a transfer that the
// owner pauses (as a throttle does) stops moving data until the pause is
// over, then completes byte for byte; listings can come from the owner.
#include "ftpengine/ftpserver.h"
#include "support/patience.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace parvex;

namespace {

// A blocking FTP client on its own thread, talking to 127.0.0.1 only.
class BlockingClient {
public:
    explicit BlockingClient(int port) : ctrl_(Connect(port)) {}
    ~BlockingClient() {
        if (ctrl_ >= 0)
            ::close(ctrl_);
    }

    std::string Line() {
        std::string line;
        char c;
        while (::recv(ctrl_, &c, 1, 0) == 1) {
            if (c == '\n')
                break;
            if (c != '\r')
                line.push_back(c);
        }
        return line;
    }
    void Send(const std::string& text) {
        const std::string out = text + "\r\n";
        ::send(ctrl_, out.data(), out.size(), MSG_NOSIGNAL);
    }
    std::string Cmd(const std::string& text) {
        Send(text);
        return Line();
    }
    void LogIn() {
        Line();
        Cmd("USER any");
        Cmd("PASS any");
    }
    // Everything the data socket brings until the server closes it.
    static std::string ReceiveAll(int data) {
        std::string text;
        char buf[65536];
        ssize_t n;
        while ((n = ::recv(data, buf, sizeof buf, 0)) > 0)
            text.append(buf, static_cast<std::size_t>(n));
        return text;
    }
    // PASV and a connected data socket.
    int OpenPassive() {
        const std::string reply = Cmd("PASV");
        int h[4], p[2];
        if (std::sscanf(reply.c_str(), "227 Entering Passive Mode (%d,%d,%d,%d,%d,%d)", &h[0], &h[1], &h[2], &h[3],
                        &p[0], &p[1]) != 6)
            return -1;
        return Connect(p[0] * 256 + p[1]);
    }

    static int Connect(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A reply or piece of data that has not come within the patience
        // deadline is a fault; a busy machine may take longer than seconds.
        timeval timeout {test::kPatienceMs / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

private:
    int ctrl_;
};

// Runs the event loop until the client thread is done (or 30 s have gone).
void RunUntil(std::atomic<bool>& done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done)
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(test::kPatienceMs, &loop, &QEventLoop::quit);
    loop.exec();
}

class TransferEvents : public ::testing::Test {
protected:
    void SetUp() override {
        server.Addr = "127.0.0.1";
        server.Port = "0";
        server.OnAuthenticate = [this](TFtpServer&, TFtpCtrlSocket& c, const std::string&, const std::string&,
                                       bool& ok) {
            ok = true;
            c.HomeDir = home.path().toStdString() + "/";
            c.RcvSize = 16 * 1024;  // many chunks, so the pause falls inside the transfer
        };
        server.Start();
    }

    std::string Payload() const {
        std::string data(1 << 20, '\0');
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((i * 7919) >> 3);
        return data;
    }

    QTemporaryDir home;
    TFtpServer server;
};

constexpr int kPauseMillis = 300;

// Pauses the transfer at its first chunk, as a throttle would, and notes how
// long it was until the next chunk moved.
struct PauseProbe {
    void Chunk(TFtpCtrlSocket& client) {
        ++chunks;
        if (chunks == 1) {
            client.DelayTransfer(kPauseMillis);
            sincePause.start();
        } else if (chunks == 2) {
            gapAfterPause = sincePause.elapsed();
        }
    }

    int chunks = 0;
    QElapsedTimer sincePause;
    qint64 gapAfterPause = -1;
};

}  // namespace

TEST_F(TransferEvents, UploadPausesThenCompletes) {
    PauseProbe probe;
    server.OnStorDataAvailable = [&](TFtpServer&, TFtpCtrlSocket& client, DataConnection*, const char*, int64_t,
                                     int) { probe.Chunk(client); };
    const std::string payload = Payload();
    std::atomic<bool> done = false;
    std::string stored;
    std::thread client([&] {
        BlockingClient c(server.ListeningPort());
        c.LogIn();
        const int data = c.OpenPassive();
        c.Cmd("STOR up.bin");
        ::send(data, payload.data(), payload.size(), MSG_NOSIGNAL);
        ::close(data);
        stored = c.Line();
        c.Cmd("QUIT");
        done = true;
    });
    RunUntil(done);
    client.join();
    EXPECT_EQ(stored, "226 File received ok");
    EXPECT_GE(probe.gapAfterPause, kPauseMillis - 5);  // nothing was read while paused
    QFile f(home.path() + "/up.bin");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().toStdString() == payload);
}

// A client may open the passive connection before it sends APPE: the upload
// then starts at once, and its start already tells where it writes.
TEST_F(TransferEvents, AnAppendOverAnOpenDataConnectionStartsAtTheFilesEnd) {
    {
        QFile existing(home.path() + "/log.txt");
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("12345");
    }
    std::atomic<bool> dataAccepted = false;
    server.OnClientCommand = [&](TFtpServer&, TFtpCtrlSocket& client, std::string& keyword, std::string&,
                                 std::string&) {
        if (keyword == "NOOP")
            dataAccepted = client.PassiveAccepted;
    };
    int64_t offsetAtStart = -1;
    server.OnStorSessionConnected = [&](TFtpServer&, TFtpCtrlSocket& client, DataConnection*, int) {
        offsetAtStart = client.RestartOffset;
    };
    std::atomic<bool> done = false;
    std::string appended;
    std::thread client([&] {
        BlockingClient c(server.ListeningPort());
        c.LogIn();
        const int data = c.OpenPassive();
        for (int i = 0; i < 10000 && !dataAccepted; ++i)
            c.Cmd("NOOP");
        c.Cmd("APPE log.txt");
        ::send(data, "678", 3, MSG_NOSIGNAL);
        ::close(data);
        appended = c.Line();
        c.Cmd("QUIT");
        done = true;
    });
    RunUntil(done);
    client.join();
    ASSERT_TRUE(dataAccepted);
    EXPECT_EQ(appended, "226 File received ok");
    EXPECT_EQ(offsetAtStart, 5);
    QFile f(home.path() + "/log.txt");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), "12345678");
}

TEST_F(TransferEvents, DownloadPausesThenCompletes) {
    const std::string payload = Payload();
    {
        QFile f(home.path() + "/down.bin");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(payload.data(), static_cast<qint64>(payload.size()));
    }
    PauseProbe probe;
    server.OnRetrDataSent = [&](TFtpServer&, TFtpCtrlSocket& client, DataConnection*, int) { probe.Chunk(client); };
    std::atomic<bool> done = false;
    std::string received, closing;
    std::thread client([&] {
        BlockingClient c(server.ListeningPort());
        c.LogIn();
        const int data = c.OpenPassive();
        c.Cmd("RETR down.bin");
        received = BlockingClient::ReceiveAll(data);
        ::close(data);
        closing = c.Line();
        c.Cmd("QUIT");
        done = true;
    });
    RunUntil(done);
    client.join();
    EXPECT_EQ(closing, "226 File sent ok");
    EXPECT_GE(probe.gapAfterPause, kPauseMillis - 5);
    EXPECT_TRUE(received == payload);
}

TEST_F(TransferEvents, ListingsFromTheOwnerOrChangedByIt) {
    QFile(home.path() + "/a.txt").open(QIODevice::WriteOnly);
    std::string builtFor;
    server.OnBuildDirectory = [&](TFtpServer&, TFtpCtrlSocket& client, std::string& directory, bool detailed) {
        builtFor = directory + (detailed ? " detailed" : " names");
        if (directory == "owner") {
            client.ListingText = "made by the owner\r\n";
            client.HasListing = true;
        }
    };
    server.OnAlterDirectory = [](TFtpServer&, TFtpCtrlSocket& client, std::string&, bool) {
        client.ListingText += "added\r\n";
    };
    std::atomic<bool> done = false;
    std::vector<std::string> listings;
    std::thread client([&] {
        BlockingClient c(server.ListeningPort());
        c.LogIn();
        for (const char* cmd : {"LIST owner", "NLST a.txt"}) {
            const int data = c.OpenPassive();
            c.Cmd(cmd);
            const std::string text = BlockingClient::ReceiveAll(data);
            ::close(data);
            listings.push_back(text + "|" + c.Line());
        }
        c.Cmd("QUIT");
        done = true;
    });
    RunUntil(done);
    client.join();
    EXPECT_EQ(listings, (std::vector<std::string>{"made by the owner\r\n|226 File sent ok",
                                                  "a.txt\r\nadded\r\n|226 File sent ok"}));
    EXPECT_EQ(builtFor, "a.txt names");
}

namespace {

// How many descriptors of this process are open on files in Folder (a
// listing's unnamed temporary file shows as "<folder>/#<n> (deleted)").
int FilesOpenIn(const std::string& folder) {
    int count = 0;
    for (const QString& fd : QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        char target[4096];
        const std::string link = "/proc/self/fd/" + fd.toStdString();
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)).starts_with(folder + "/"))
            ++count;
    }
    return count;
}

// Waits, within a deadline only a fault reaches, for Condition.
template <typename Condition>
bool Eventually(Condition condition) {
    for (int i = 0; i < test::kPatienceMs / 5 && !condition(); ++i)
        ::usleep(5000);
    return condition();
}

// The descriptor of this process that listens on the port, or -1.
int ListeningDescriptor(int port) {
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in local {};
        socklen_t length = sizeof local;
        int accepting = 0;
        socklen_t size = sizeof accepting;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET &&
            ntohs(local.sin_port) == port && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) == 0 &&
            accepting)
            return fd;
    }
    return -1;
}

}  // namespace

// A listing whose client never reads it holds its sorted names in a
// temporary file: after the idle time-out it ends with its closing reply,
// and the file is gone. A PASV sent meanwhile waits for that reply.
TEST_F(TransferEvents, AListingNobodyReadsEndsAfterTheIdleTimeOutAndFreesItsFile) {
    QTemporaryDir spill;
    ASSERT_TRUE(spill.isValid());
    const std::string spillFolder = QDir(spill.path()).canonicalPath().toStdString();
    ::setenv("TMPDIR", spillFolder.c_str(), 1);
    ASSERT_TRUE(QDir().mkpath(home.path() + "/big"));
    for (std::size_t i = 0; i < 6 * SortedNames::kRunNames; ++i)  // more than the sockets hold; runs set aside in the file
        QFile(home.path() + QString("/big/entry-with-a-long-name-%1").arg(i)).open(QIODevice::WriteOnly);
    server.DataIdleTimeoutMs = 300;

    std::atomic<bool> done = false;
    std::string opening, closing, next;
    bool fileWhilePending = false, fileAfterEnd = true;
    std::thread client([&] {
        BlockingClient c(server.ListeningPort());
        c.LogIn();
        const int data = c.OpenPassive();
        opening = c.Cmd("LIST big");
        fileWhilePending = Eventually([&] { return FilesOpenIn(spillFolder) > 0; });
        c.Send("PASV");
        closing = c.Line();  // the data is never read
        next = c.Line();
        fileAfterEnd = !Eventually([&] { return FilesOpenIn(spillFolder) == 0; });
        ::close(data);
        c.Cmd("QUIT");
        done = true;
    });
    RunUntil(done);
    client.join();
    ::unsetenv("TMPDIR");
    EXPECT_EQ(opening, "150 Opening data connection for directory list.");
    EXPECT_TRUE(fileWhilePending);
    EXPECT_EQ(closing, "426 Cannot LIST. Data connection idle for too long");
    EXPECT_TRUE(next.starts_with("227 ")) << next;
    EXPECT_FALSE(fileAfterEnd);
}

// A passive listener takes a port of the system's ephemeral range that it
// shares with the closed connections waiting there (SO_REUSEADDR, which the
// connections it accepts inherit), of the half that outgoing connections
// try last (the parity the range's low end does not have), and serves as
// before.
TEST_F(TransferEvents, PassiveListenersTakeAnEphemeralPortTheyShareWithClosedConnections) {
    unsigned low = 0, high = 0;
    if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        ASSERT_EQ(std::fscanf(f, "%u %u", &low, &high), 2);
        std::fclose(f);
    }
    QFile(home.path() + "/a.txt").open(QIODevice::WriteOnly);
    std::atomic<bool> done = false;
    std::vector<std::string> problems;
    std::string listing;
    std::thread client([&] {
        BlockingClient c(server.ListeningPort());
        c.LogIn();
        for (int i = 0; i < 3; ++i) {
            const std::string reply = c.Cmd("PASV");
            int h[4], p[2];
            if (std::sscanf(reply.c_str(), "227 Entering Passive Mode (%d,%d,%d,%d,%d,%d)", &h[0], &h[1], &h[2],
                            &h[3], &p[0], &p[1]) != 6) {
                problems.push_back("reply " + reply);
                continue;
            }
            const int port = p[0] * 256 + p[1];
            const int fd = ListeningDescriptor(port);
            int reuse = -1;
            socklen_t size = sizeof reuse;
            if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, &size) != 0)
                problems.push_back("no listener on " + std::to_string(port));
            else if (reuse == 0)
                problems.push_back("no SO_REUSEADDR on " + std::to_string(port));
            if (low != 0 && (port < static_cast<int>(low) || port > static_cast<int>(high)))
                problems.push_back("port " + std::to_string(port) + " outside the ephemeral range");
            if (low != 0 && (port & 1) == static_cast<int>(low & 1))
                problems.push_back("port " + std::to_string(port) + " of the outgoing connections' half");
        }
        const int data = c.OpenPassive();
        c.Cmd("NLST");
        listing = BlockingClient::ReceiveAll(data) + "|";
        ::close(data);
        listing += c.Line();
        c.Cmd("QUIT");
        done = true;
    });
    RunUntil(done);
    client.join();
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(listing, "a.txt\r\n|226 File sent ok");
}
