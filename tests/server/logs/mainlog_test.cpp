/*
 * Tests the main event log and its two outputs: a local datagram socket in syslog format, or plain
 * files. Open picks the socket unless ForceFile is set or the socket cannot be reached, and
 * returns an empty string on success or a reason. LogMessage writes level-tagged, stamped lines,
 * and LogException also writes to Errors.log. LogAppender appends to a file by name and reopens it
 * when the name points to a different file. LogDaemon is a small socket receiver, so the tests can
 * restart it or stop it and watch the log fall back to the file.
 */
#include "server/logs/mainlog.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace parvex {
namespace {

class MainLogFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() / ("mainlog-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string Read(const std::string& name) {
        std::ifstream in(folder / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    MainLog::Settings FileSettings() {
        // ForceFile is set and the socket path does not exist, so these settings always lead to
        // file output.
        return {(folder / "EventLog.log").string(), (folder / "Errors.log").string(), true, "/nonexistent"};
    }

    std::filesystem::path folder;
};

// Matches any yyyy-MM-dd hh:mm:ss stamp, since these entries use the current time.
const std::string kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";

TEST_F(MainLogFile, LinesOfEachLevelLineUpTheirColons) {
    MainLog log;
    EXPECT_EQ(log.Open(FileSettings()), "");
    ASSERT_TRUE(log.LogToFile());
    log.LogMessage("");
    log.LogMessage("Parvex starting...");
    // The two flags mark the entry as a warning and as an error. With both set, the file gets two
    // lines.
    log.LogMessage("careful", true, false);
    log.LogMessage("broken", false, true);
    log.LogMessage("both", true, true);
    // CR, LF and the control byte each become a space, giving "two  lines ".
    log.LogMessage("two\r\nlines\x01");
    // The expected file begins with a bare newline before the first stamped line. The level names
    // are padded to seven characters, so every colon lines up.
    const std::regex expected("\n"
                              "   INFO: " + kStamp + "  Parvex starting\\.\\.\\.\n"
                              "WARNING: " + kStamp + "  careful\n"
                              "  ERROR: " + kStamp + "  broken\n"
                              "WARNING: " + kStamp + "  both\n"
                              "  ERROR: " + kStamp + "  both\n"
                              "   INFO: " + kStamp + "  two  lines \n");
    EXPECT_TRUE(std::regex_match(Read("EventLog.log"), expected)) << Read("EventLog.log");
    // Only the permission bits are compared, and the file must be created with mode 0640.
    EXPECT_EQ(std::filesystem::status(folder / "EventLog.log").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0640));
}

TEST_F(MainLogFile, WithoutALogSocketTheFileIsUsedAndTheReasonGiven) {
    MainLog log;
    MainLog::Settings settings = FileSettings();
    settings.ForceFile = false;
    // /nonexistent cannot be reached, so Open reports why and switches to the file.
    EXPECT_NE(log.Open(settings), "");
    EXPECT_TRUE(log.LogToFile());
}

TEST_F(MainLogFile, AnExceptionIsAWarningAndALineOfTheExceptionLog) {
    MainLog log;
    log.Open(FileSettings());
    std::string seen;
    log.OnEntry = [&](MainLog::Level level, const std::string& text) {
        if (level == MainLog::Level::Warning) seen = text;
    };
    // A warning goes to OnEntry and EventLog.log with a suffix. Errors.log gets only the stamp and
    // the raw text.
    log.LogException("Disk full");
    EXPECT_EQ(seen, "Disk full. Exception has been logged.");
    EXPECT_TRUE(std::regex_match(Read("EventLog.log"),
                                 std::regex("WARNING: " + kStamp + "  Disk full\\. Exception has been logged\\.\n")));
    EXPECT_TRUE(std::regex_match(Read("Errors.log"), std::regex(kStamp + ": Disk full\n")));
}

TEST_F(MainLogFile, AnUnwritableFileLosesTheEntryQuietly) {
    MainLog log;
    MainLog::Settings settings = FileSettings();
    settings.EventLogFile = (folder / "missing" / "EventLog.log").string();
    log.Open(settings);
    log.LogMessage("lost");
    // Logging into a missing folder throws nothing and creates no file.
    EXPECT_FALSE(std::filesystem::exists(settings.EventLogFile));
}

// A log file kept open between lines still never takes a line that nobody
// could find: a removed or replaced file is made anew, with its header.
TEST_F(MainLogFile, AnAppenderFollowsTheFileItsNameLeadsTo) {
    LogAppender appender;
    const std::string day = (folder / "day.html").string();
    // The file is new, so the header goes in first.
    EXPECT_TRUE(appender.Append(day, "one\n", "<head>\n"));
    EXPECT_TRUE(appender.Append(day, "two\n", "<head>\n"));
    EXPECT_EQ(Read("day.html"), "<head>\none\ntwo\n");

    std::filesystem::rename(folder / "day.html", folder / "old.html");
    // After the rename, the name leads to no file, so a new day.html is started with its header.
    // old.html keeps only one and two.
    EXPECT_TRUE(appender.Append(day, "three\n", "<head>\n"));
    std::filesystem::remove(folder / "day.html");
    // The file holding three was removed, so four starts yet another file with a header.
    EXPECT_TRUE(appender.Append(day, "four\n", "<head>\n"));
    EXPECT_EQ(Read("old.html"), "<head>\none\ntwo\n");
    EXPECT_EQ(Read("day.html"), "<head>\nfour\n");

    // A file that exists already gets no header; another name another file.
    std::ofstream(folder / "other.log") << "kept\n";
    EXPECT_TRUE(appender.Append((folder / "other.log").string(), "five\n", "<head>\n"));
    EXPECT_EQ(Read("other.log"), "kept\nfive\n");
    // Append returns false when the folder is missing. The header argument can be left out.
    EXPECT_FALSE(appender.Append((folder / "missing" / "x.log").string(), "six\n"));
}

TEST(SyslogDatagram, CarriesThePriorityTheStampAndTheIdentifier) {
    const QDateTime when(QDate(2026, 3, 5), QTime(9, 7, 2));
    // The format is <priority>, the month, the day padded with a space, the time, then
    // dvftpsrv[pid] and the text. 30 is 3·8 + 6, and the warning and error values below, 28 and
    // 27, use severities 4 and 3.
    EXPECT_EQ(SyslogDatagram(MainLog::Level::Information, when, 42, "Parvex starting..."),
              "<30>Mar  5 09:07:02 dvftpsrv[42]: Parvex starting...");
    EXPECT_EQ(SyslogDatagram(MainLog::Level::Warning, QDateTime(QDate(2026, 12, 24), QTime(23, 0, 0)), 7, "w"),
              "<28>Dec 24 23:00:00 dvftpsrv[7]: w");
    EXPECT_EQ(SyslogDatagram(MainLog::Level::Error, when, 7, "e"), "<27>Mar  5 09:07:02 dvftpsrv[7]: e");
}

// A log daemon of the test's own: a datagram socket bound to a path.
class LogDaemon {
public:
    explicit LogDaemon(std::string path) : path_(std::move(path)) {
        ::unlink(path_.c_str());
        // The socket is non-blocking, so Received can drain it without stalling.
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The address was zero-initialised and at most size − 1 bytes are copied, so the path
        // always ends in a null byte.
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LogDaemon() { Stop(); }
    bool Bound() const { return bound_; }
    // The datagrams received so far.
    std::vector<std::string> Received() {
        std::vector<std::string> entries;
        char buffer[4096];
        // The loop ends when recv returns -1 on an empty non-blocking socket, or 0.
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) entries.emplace_back(buffer, size_t(n));
        return entries;
    }
    // The daemon ends: its socket goes, and so does its name.
    void Stop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        ::unlink(path_.c_str());
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

TEST_F(MainLogFile, TheSystemLogTakesTheEntriesAndWhatItRefusesGoesToTheFile) {
    const std::string socketPath = (folder / "log.sock").string();
    auto daemon = std::make_unique<LogDaemon>(socketPath);
    ASSERT_TRUE(daemon->Bound());
    MainLog log;
    MainLog::Settings settings = FileSettings();
    settings.ForceFile = false;
    settings.SyslogSocket = socketPath;
    // The daemon is bound, so Open succeeds and the file is not used.
    EXPECT_EQ(log.Open(settings), "");
    EXPECT_FALSE(log.LogToFile());

    log.LogMessage("");
    log.LogMessage("Parvex starting...");
    log.LogMessage("both", true, true);
    // Three calls produce only two datagrams: the empty message sends nothing, and "both" sends a
    // single error datagram rather than two.
    const std::vector<std::string> first = daemon->Received();
    ASSERT_EQ(first.size(), 2u);
    // The pid is this test's own, since the log runs in the same process.
    const std::string head =
        R"([A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d dvftpsrv\[)" + std::to_string(::getpid()) + R"(\]: )";
    EXPECT_TRUE(std::regex_match(first[0], std::regex("<30>" + head + "Parvex starting\\.\\.\\.")))
        << first[0];
    EXPECT_TRUE(std::regex_match(first[1], std::regex("<27>" + head + "both"))) << first[1];

    // A daemon started again has a new socket under the same name.
    daemon.reset();
    daemon = std::make_unique<LogDaemon>(socketPath);
    log.LogMessage("after the restart");
    // The entry reaches the new socket, so the log sends to the path itself rather than to the old
    // socket. It stays off the file, and no EventLog.log exists yet.
    ASSERT_EQ(daemon->Received().size(), 1u);
    EXPECT_FALSE(log.LogToFile());
    EXPECT_FALSE(std::filesystem::exists(folder / "EventLog.log"));

    // A daemon that is gone refuses: nothing is lost.
    daemon->Stop();
    // The send fails, so the log switches to the file for good. It first writes a warning that
    // names the file, then the refused entry, and then everything after it.
    log.LogMessage("refused", false, true);
    log.LogMessage("later");
    EXPECT_TRUE(log.LogToFile());
    const std::regex expected("WARNING: " + kStamp + "  The system log refused an entry \\(.+\\); Parvex logs to "
                              "the file " + settings.EventLogFile + " from now on\\.\n"
                              "  ERROR: " + kStamp + "  refused\n"
                              "   INFO: " + kStamp + "  later\n");
    EXPECT_TRUE(std::regex_match(Read("EventLog.log"), expected)) << Read("EventLog.log");
}

}  // namespace
}  // namespace parvex
