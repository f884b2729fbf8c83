/*
 * Tests MainLog, which writes timestamped, level-tagged lines to an event log file and exception
 * lines to a second file, and LogAppender, which appends text to a file by name. Each test gets a
 * fresh folder under the system temp directory, named by process id and removed again on
 * tear-down. FileSettings points both logs into that folder with ForceFile on. The tests read each
 * file back whole and match it against a regex built on kStamp.
 */
#include "server/mainlog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace parvex {
namespace {

class MainLogFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent test processes apart, and remove_all first clears
        // anything a past run with the same id left behind.
        folder = std::filesystem::temp_directory_path() / ("mainlog-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Binary mode keeps every CR byte for the regex to see; a file that cannot be opened reads as
    // an empty string.
    std::string Read(const std::string& name) {
        std::ifstream in(folder / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The values go in field order: event log path, error log path, then ForceFile set to true.
    MainLog::Settings FileSettings() {
        return {(folder / "EventLog.log").string(), (folder / "Errors.log").string(), true, "/nonexistent"};
    }

    std::filesystem::path folder;
};

// Matches a stamp such as 2024-01-31 09:05:00: four-digit year, then two digits for each other
// part.
const std::string kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";

TEST_F(MainLogFile, LinesOfEachLevelLineUpTheirColons) {
    MainLog log;
    EXPECT_EQ(log.Open(FileSettings()), "");
    ASSERT_TRUE(log.LogToFile());
    // An empty message still ends up in the file: the regex below starts with a bare newline, so
    // there is no level and no stamp.
    log.LogMessage("");
    log.LogMessage("Parvex starting...");
    // The two flags choose warning and error: (true, false) gives one WARNING line, (false, true)
    // one ERROR line, and (true, true) both. Level names are padded to seven characters so every
    // colon falls in the same column.
    log.LogMessage("careful", true, false);
    log.LogMessage("broken", false, true);
    log.LogMessage("both", true, true);
    // CR, LF and the control byte each become one space, so the text is written as "two  lines "
    // on a single line.
    log.LogMessage("two\r\nlines\x01");
    const std::regex expected("\n"
                              "   INFO: " + kStamp + "  Parvex starting\\.\\.\\.\n"
                              "WARNING: " + kStamp + "  careful\n"
                              "  ERROR: " + kStamp + "  broken\n"
                              "WARNING: " + kStamp + "  both\n"
                              "  ERROR: " + kStamp + "  both\n"
                              "   INFO: " + kStamp + "  two  lines \n");
    EXPECT_TRUE(std::regex_match(Read("EventLog.log"), expected)) << Read("EventLog.log");
    // Only the permission bits are compared, masked with perms::all; the log must come out as
    // 0640.
    EXPECT_EQ(std::filesystem::status(folder / "EventLog.log").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0640));
}

// With ForceFile off, Open returns a non-empty reason, yet the file is still used as the log.
TEST_F(MainLogFile, WithoutALogSocketTheFileIsUsedAndTheReasonGiven) {
    MainLog log;
    MainLog::Settings settings = FileSettings();
    settings.ForceFile = false;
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
    // The event log gets a WARNING with ". Exception has been logged." added, and OnEntry sees
    // that same text. The error file gets only the stamp, ": " and the raw text.
    log.LogException("Disk full");
    EXPECT_EQ(seen, "Disk full. Exception has been logged.");
    EXPECT_TRUE(std::regex_match(Read("EventLog.log"),
                                 std::regex("WARNING: " + kStamp + "  Disk full\\. Exception has been logged\\.\n")));
    EXPECT_TRUE(std::regex_match(Read("Errors.log"), std::regex(kStamp + ": Disk full\n")));
}

TEST_F(MainLogFile, AnUnwritableFileLosesTheEntryQuietly) {
    MainLog log;
    MainLog::Settings settings = FileSettings();
    // The parent folder does not exist: LogMessage raises nothing, and no file appears.
    settings.EventLogFile = (folder / "missing" / "EventLog.log").string();
    log.Open(settings);
    log.LogMessage("lost");
    EXPECT_FALSE(std::filesystem::exists(settings.EventLogFile));
}

// A log file kept open between lines still never takes a line that nobody
// could find: a removed or replaced file is made anew, with its header.
TEST_F(MainLogFile, AnAppenderFollowsTheFileItsNameLeadsTo) {
    // The third argument is a header, written only when Append itself creates the file.
    LogAppender appender;
    const std::string day = (folder / "day.html").string();
    EXPECT_TRUE(appender.Append(day, "one\n", "<head>\n"));
    EXPECT_TRUE(appender.Append(day, "two\n", "<head>\n"));
    EXPECT_EQ(Read("day.html"), "<head>\none\ntwo\n");

    // After the rename, the name no longer leads to the file the appender holds, so "three" goes
    // into a new day.html with its header. After the remove, "four" goes into yet another new one.
    // old.html keeps only "one" and "two".
    std::filesystem::rename(folder / "day.html", folder / "old.html");
    EXPECT_TRUE(appender.Append(day, "three\n", "<head>\n"));
    std::filesystem::remove(folder / "day.html");
    EXPECT_TRUE(appender.Append(day, "four\n", "<head>\n"));
    EXPECT_EQ(Read("old.html"), "<head>\none\ntwo\n");
    EXPECT_EQ(Read("day.html"), "<head>\nfour\n");

    // A file that exists already gets no header; another name another file.
    std::ofstream(folder / "other.log") << "kept\n";
    // other.log exists already, so no header is added; the appender also switches to this other
    // name.
    EXPECT_TRUE(appender.Append((folder / "other.log").string(), "five\n", "<head>\n"));
    EXPECT_EQ(Read("other.log"), "kept\nfive\n");
    // The parent folder is missing, so Append returns false; the header argument can be left out.
    EXPECT_FALSE(appender.Append((folder / "missing" / "x.log").string(), "six\n"));
}

}  // namespace
}  // namespace parvex
