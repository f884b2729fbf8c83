/*
 * Tests how activity log entries are formatted and where they go. ScreenLine and DayLogLine turn
 * an entry kind into HTML for the screen and for the day file, and ByRefererLine builds the plain
 * referer-log line. The fixture points an ActivityLog at a fresh folder and a MainLog that writes
 * to files. Add sends each entry to the screen list, the day HTML file, the referer log and the
 * main log, according to its kind and category. The last tests check the screen list's size cap,
 * that a write error is reported only once, and that an Add called from inside another Add is
 * dropped.
 */
#include "server/logs/activitylog.h"

#include "server/logs/mainlog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace parvex {
namespace {

// A fixed time, so file names, stamps and day numbers can be checked exactly.
const QDateTime kNoon(QDate(2026, 3, 5), QTime(12, 34, 56));
const std::string kStamp = "2026-03-05 12:34:56> ";

TEST(ActivityLogLines, EachKindHasItsScreenAndDayLogLine) {
    struct Case {
        int kind;
        std::string screen;
        std::string day;
    } cases[] = {
        {0, "<b><FONT COLOR=\"clWhite\" bgColor=\"clGreen\">T</FONT></b>", "<b><font color=\"#008000\">T</font></b><br>"},
        {1, "<b><FONT COLOR=\"clWhite\" bgColor=\"clBlue\">T</FONT></b>", "<b><font color=\"#0000FF\">T</font></b><br>"},
        {2, "<FONT COLOR=\"clBlack\" bgColor=\"clWhite\">T</FONT>", "<b>  T</b><br>"},
        {3, "<FONT COLOR=\"clBlue\" bgColor=\"clWhite\">T</FONT>", "<font color=\"#FFFFFF\">    T</font><br>"},
        {4, "<FONT COLOR=\"clBlack\" bgColor=\"clWhite\">    T</FONT>", "<font color=\"#FFFFFF\">    T</font><br>"},
        {5, "<FONT COLOR=\"clBlack\" bgColor=\"clLime\">T</FONT>", "<font color=\"#00FF00\">  T</font><br>"},
        {6, "<b><FONT COLOR=\"clWhite\" bgColor=\"clRed\">T</FONT></b>", "<b><font color=\"#FF0000\">T</font></b><br>"},
        {7, "<b><FONT COLOR=\"clWhite\" bgColor=\"clRed\">T</FONT></b>", "<b><font color=\"#FF0000\">T</font></b><br>"},
    };
    // Every kind is called with the text "T", so only the markup around it differs. The kind
    // number is streamed into the message so a failure names its row.
    for (const Case& c : cases) {
        EXPECT_EQ(ScreenLine(c.kind, kStamp, "T"), kStamp + c.screen) << c.kind;
        EXPECT_EQ(DayLogLine(c.kind, kStamp, "T"), kStamp + c.day) << c.kind;
    }
}

TEST(ActivityLogLines, ClientTextIsEscapedInHtmlButNotInTheRefererLog) {
    // The HTML day log turns <, > and & into entities, while the referer line below keeps the raw
    // text.
    EXPECT_EQ(DayLogLine(2, kStamp, "[1.2.3.4] [<script>] | a&b"),
              kStamp + "<b>  [1.2.3.4] [&lt;script&gt;] | a&amp;b</b><br>");
    // Only the first 24 characters are compared: the three bracketed fields and the start of the
    // padded day number "(04".
    EXPECT_EQ(ByRefererLine("[1.2.3.4] [<x>] [id] | Connects. Error code = 0", kNoon).substr(0, 24),
              "[1.2.3.4] [<x>] [id] (04");
}

TEST(ActivityLogLines, RefererLineKeepsTheFirstTwoFieldsWithThePaddedDayNumber) {
    // 2026-03-05 is day 46086 after 1899-12-30; 12:34:56 is 0.52425926 of it.
    EXPECT_EQ(ByRefererLine("[10.0.0.7] [anna] [x] | Changed directory to /pub | rest", kNoon),
              "[10.0.0.7] [anna] [x] (046086.52425926) : 20260305-1234| Changed directory to /pub");
    // 5.5 is padded with zeros to 15 characters, keeping 8 decimals.
    EXPECT_EQ(ZeroPadFloat(15, 5.5), "000005.50000000");
}

class ActivityLogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name includes the process id, so test runs in separate processes do not
        // clash. It is wiped first in case an earlier run left files behind.
        folder = std::filesystem::temp_directory_path() / ("activitylog-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "Log");
        // The profile number becomes the file name suffix, as in 20260305_2.html.
        log.Profile = 2;
        // The trailing slash is needed because file names are appended directly to this path.
        log.LogFolder = (folder / "Log").string() + "/";
        // ForceFile is true, so main log entries land in EventLog.log and the tests can read them.
        mainLog.Open({(folder / "EventLog.log").string(), (folder / "Errors.log").string(), true, ""});
        log.Main = &mainLog;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path folder;
    MainLog mainLog;
    ActivityLog log;
};

TEST_F(ActivityLogFiles, SwitchedOffCategoriesWriteNoFileButReachScreenAndMainLog) {
    // SystemLogs is left at its default here, so these categories write no day file. The error
    // still reaches EventLog.log, and the client entry does not.
    log.Add(kLogError, "broken", kCatSystemErrors, kNoon);
    log.Add(kLogClientActivity, "quiet", kCatConnects, kNoon);
    EXPECT_TRUE(std::filesystem::is_empty(folder / "Log"));
    ASSERT_EQ(log.ScreenLines().size(), 2u);
    // The newest entry is at the front of the screen list.
    EXPECT_NE(log.ScreenLines().front().find("quiet"), std::string::npos);
    EXPECT_NE(Read(folder / "EventLog.log").find("  ERROR: "), std::string::npos);
    EXPECT_EQ(Read(folder / "EventLog.log").find("quiet"), std::string::npos);
}

TEST_F(ActivityLogFiles, TheFirstLineOfTheDayStartsTheFileWithItsBody) {
    log.SystemLogs.fill(true);
    log.Add(kLogServiceStarted, "Server \"0.0.0.0\" started on port 21.", kCatServerStartStop, kNoon);
    log.Add(kLogClientActivity, "[1.2.3.4] [bob] [ 1] | Connects. Error code = 0", kCatClientInfo, kNoon);
    // The first line written to a new day file is preceded by kDayLogHeader and CRLF. Quotes
    // become &quot;.
    EXPECT_EQ(Read(folder / "Log" / "20260305_2.html"),
              std::string(kDayLogHeader) + "\r\n" + kStamp +
                  "<b><font color=\"#008000\">Server &quot;0.0.0.0&quot; started on port 21.</font></b><br>\r\n" + kStamp +
                  "<b>  [1.2.3.4] [bob] [ 1] | Connects. Error code = 0</b><br>\r\n");
    // Only the client entry appears in the referer log; the service-started line does not.
    EXPECT_EQ(Read(folder / "Log" / "20260305_2_ByReferer.log"),
              "[1.2.3.4] [bob] [ 1] (046086.52425926) : 20260305-1234| Connects. Error code = 0\r\n");
    EXPECT_EQ(log.DayLogFile(), (folder / "Log" / "20260305_2.html").string());
}

TEST_F(ActivityLogFiles, TheScreenKeepsTheNewest5000Lines) {
    // The loop adds kScreenLogLines + 1 entries, numbered 0 to 5000, so exactly one must be
    // dropped.
    for (int i = 0; i <= kScreenLogLines; ++i) log.Add(kLogCommand, std::to_string(i), kCatAnswers, kNoon);
    ASSERT_EQ(log.ScreenLines().size(), size_t(kScreenLogLines));
    // The oldest entry, "0", was dropped: the front holds the newest (5000) and the back holds 1.
    EXPECT_NE(log.ScreenLines().front().find(">    5000<"), std::string::npos);
    EXPECT_NE(log.ScreenLines().back().find(">    1<"), std::string::npos);
}

TEST_F(ActivityLogFiles, AnUnwritableDayLogIsReportedOnceAndTheEntryStaysOnScreen) {
    log.SystemLogs.fill(true);
    // This folder was never created, so every write to the day file fails.
    log.LogFolder = (folder / "missing").string() + "/";
    log.Add(kLogClientActivity, "one", kCatConnects, kNoon);
    log.Add(kLogClientActivity, "two", kCatConnects, kNoon);
    EXPECT_EQ(log.ScreenLines().size(), 2u);
    const std::string errors = Read(folder / "Errors.log");
    EXPECT_NE(errors.find("Unable to write the log file"), std::string::npos);
    // A second "Unable" after the first would mean the failure was reported twice.
    EXPECT_EQ(errors.find("Unable", errors.find("Unable") + 1), std::string::npos) << errors;
}

TEST_F(ActivityLogFiles, AnEntryMadeFromInsideAnotherIsDropped) {
    int calls = 0;
    // This callback calls Add again while the outer Add is still running.
    log.OnScreenLine = [&](const std::string&) {
        ++calls;
        log.Add(kLogCommand, "inner", kCatAnswers, kNoon);
    };
    log.Add(kLogCommand, "outer", kCatAnswers, kNoon);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log.ScreenLines().size(), 1u);
}

}  // namespace
}  // namespace parvex
