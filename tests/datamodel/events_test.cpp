/*
 * Exercises TEvents, a profile's list of events kept in Events_lst_<n>.dat under a data folder,
 * together with the run that FireEvent starts for the events matching a type and a text. Saving
 * and loading are checked line by line, including how a save merges with what other lists wrote in
 * the meantime. EventMatches, ReplaceEventVariables and SplitCommandLine are checked against
 * tables. Runs are fired against a local SmtpSink and a MinimalFtpd. Each test waits for
 * FireEvent's callback, which carries the EventRunReport of problems, before it checks files,
 * mails and that report.
 */
#include "datamodel/events.h"

#include "datamodel/background.h"
#include "datamodel/cipher.h"
#include "datamodel/helpers.h"
#include "support/datafilereports.h"
#include "support/ftpdprocess.h"
#include "support/smtpsink.h"
#include "support/patience.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace parvex;
using parvex::test::SmtpSink;
namespace fs = std::filesystem;

namespace {

// Pumps the Qt event loop in slices of up to 20 ms until done holds or the time is up, so
// callbacks and sockets driven by the loop can run during the wait. It tests done once more at the
// end, so a condition met during the last slice still counts.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = test::kPatienceMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Reads the whole file as bytes. A missing file yields an empty string, which the tests use to
// check that nothing was written there.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Each test gets its own folder, named by process id and test name. Data holds the list files, in
// holds the files that events act on, and out serves as a destination.
class EventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = fs::temp_directory_path() / ("parvex-events-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        fs::create_directories(base / "Data");
        fs::create_directories(base / "in");
        fs::create_directories(base / "out");
    }
    // Background jobs are waited for before the folder is removed, so no action that is still
    // running works on a tree that has been deleted.
    void TearDown() override {
        WaitForBackgroundJobs(30000);
        fs::remove_all(base);
    }
    std::string Data() const { return (base / "Data").string(); }
    // Writes the content into in/ and returns the full path. Tests pass that path both as the
    // event's Item and as the fired text.
    std::string MakeFile(const std::string& name, const std::string& content = "payload") {
        const fs::path path = base / "in" / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    // Sink address, sender address and sender display name, in that order. The sender address is
    // also where the problem notifications go, as FailedActionsNotifyTheSupervisor shows.
    EventMailSettings Mail(const SmtpSink& sink) const {
        return {sink.Address(), "admin@example.test", "FTP Admin"};
    }
    // Fires and waits until the run has ended.
    void FireAndWait(const TEvents& events, const EventSessionInfo* session, const std::string& text, int type,
                     const EventMailSettings& mail) {
        QObject receiver;
        bool ended = false;
        // FireEvent returns false when no event is started, which fails the test here. The
        // callback copies the run's report into lastReport for the checks that follow.
        ASSERT_TRUE(events.FireEvent(&receiver, session, text, type, mail, [&](const EventRunReport& report) {
            lastReport = report;
            ended = true;
        }));
        // An ASSERT inside a helper leaves only this function and the caller goes on, so a timeout
        // shows up as this failure followed by the caller's later ones.
        ASSERT_TRUE(WaitUntil([&] { return ended; }));
    }

    fs::path base;
    EventRunReport lastReport;  // of the run FireAndWait waited for
};

}  // namespace

TEST_F(EventsTest, ListLineRoundTripInTheWrittenOrder) {
    // Profile 2 selects the file name Events_lst_2.dat under the data folder.
    TEvents events(2, Data());
    TEventItem& item = events.Add();
    item.Name = "Mirror uploads";
    item.EventType = evtUploadToLocation;
    item.Action = actTransferFile;
    item.Item = "/srv/ftp/in";
    item.Recipients = "a@x.test\xFA" "b@x.test;c@x.test";
    item.Subject = "Upload by %%User%%";
    item.Message = "line 1\xFAline 2\xFAline 3";
    item.Host = "127.0.0.1";
    item.Port = "2121";
    item.UserName = "mirror";
    item.Password = "s3cret";
    item.Passive = true;
    item.ProxyPort = "8021";
    item.ProxyHost = "proxy.test";
    item.ProxyType = 1;
    item.DeleteAfter = true;
    item.SoundFile = "/usr/share/sounds/done.wav";
    events.SaveEvents();

    const std::string line = ReadAll(base / "Data" / "Events_lst_2.dat");
    // The first field is the inactive flag, as the "1|5|Off" line further down reads back. Event
    // type 4 and action 3 are written as numbers. The password is stored as EncryptToHex under the
    // data key rather than as given. True flags are written as 1, and the line ends with CR LF.
    const std::string expected = "0|0|Mirror uploads|4|3|/srv/ftp/in|a@x.test\xFA" "b@x.test;c@x.test||"
                                 "Upload by %%User%%|line 1\xFAline 2\xFAline 3||127.0.0.1|2121|mirror|" +
                                 EncryptToHex("s3cret", DataKey()) +
                                 "|||1|8021|proxy.test|1|1|/usr/share/sounds/done.wav\r\n";
    EXPECT_EQ(line, expected);
    EXPECT_EQ(line.find('\r'), line.size() - 2);  // the three-line message has no CR or LF

    // A second list on the same folder reads the file afresh instead of sharing the first one's
    // items.
    TEvents reread(2, Data());
    ASSERT_EQ(reread.Count(), 1);
    const TEventItem& back = reread.Items(0);
    EXPECT_EQ(back.Password, "s3cret");
    EXPECT_TRUE(back.Passive);
    EXPECT_EQ(back.ProxyPort, "8021");
    EXPECT_EQ(back.ProxyHost, "proxy.test");
    EXPECT_EQ(back.ProxyType, 1);
    EXPECT_TRUE(back.DeleteAfter);
    EXPECT_EQ(back.Message, item.Message);
    EXPECT_EQ(back.SoundFile, item.SoundFile);

    // Saving what was read writes the same line again.
    reread.SaveEvents();
    EXPECT_EQ(ReadAll(base / "Data" / "Events_lst_2.dat"), expected);
}

TEST_F(EventsTest, LoadingSkipsBlankLinesAndFillsShortLines) {
    // Blank and space-only lines are dropped. A line of only five fields leaves the rest at their
    // defaults. A bare LF at the end is accepted as well as CR LF.
    std::ofstream(base / "Data" / "Events_lst_1.dat", std::ios::binary)
        << "\r\n   \r\n0|0|Short|9|0\r\n\r\n1|5|Off|14|6|bob\n";
    TEvents events(1, Data());
    ASSERT_EQ(events.Count(), 2);
    EXPECT_EQ(events.Items(0).Name, "Short");
    EXPECT_EQ(events.Items(0).Password, "");
    EXPECT_FALSE(events.Items(0).Passive);
    EXPECT_EQ(events.Items(0).ProxyType, 0);
    // A first field of 1 marks the second event inactive; the sixth field lands in Item.
    EXPECT_TRUE(events.Items(1).Inactive);
    EXPECT_EQ(events.Items(1).Item, "bob");
}

TEST_F(EventsTest, AnUnreadableLineIsLeftOutNamedAndKeptByASave) {
    const fs::path file = base / "Data" / "Events_lst_1.dat";
    for (const auto& [line, why] : std::vector<std::pair<std::string, std::string>>{
             {"0|0|Too short|9", "'' is not a valid integer value"},
             {"0|x|broken", "'x' is not a valid integer value"},
             {"0|0|Bad type|x|0", "'x' is not a valid integer value"}}) {
        std::ofstream(file, std::ios::binary) << "0|0|Before|9|0\r\n\r\n" << line << "\r\n0|0|After|10|0\r\n";
        test::DataFileReports reports;
        TEvents events(1, Data());
        ASSERT_EQ(events.Count(), 2) << line;
        EXPECT_EQ(events.Items(0).Name, "Before");
        EXPECT_EQ(events.Items(1).Name, "After");
        // DataFileReports collects what the loader reported while it exists, and Take hands over
        // those reports.
        EXPECT_EQ(reports.Take(), std::vector<std::string>{"Line 3 of \"" + file.string() +
                                                          "\" cannot be read and is left out: " + why});
        // A change of another event keeps the line as it stands, in its place.
        events.Items(1).Name = "Later";
        // The unreadable line is written back unchanged and in its place, together with the blank
        // line before it; only the changed event's line is rebuilt from its fields through
        // EventLineText.
        events.SaveEvents();
        EXPECT_EQ(ReadAll(file), "0|0|Before|9|0\r\n\r\n" + line + "\r\n" +
                                     TEvents::EventLineText(events.Items(1)) + "\r\n");
    }
}

// Another program (a second copy of the utility, the account tool) writes the
// same list: a save changes only the events this list changed, on the file
// as it is then.
TEST_F(EventsTest, ASaveChangesOnlyWhatItsListChanged) {
    const fs::path file = base / "Data" / "Events_lst_1.dat";
    std::ofstream(file, std::ios::binary) << "0|0|First|9|0\r\n0|0|Second|10|0\r\n0|0|Third|11|0\r\n0|0|Fourth|12|0\r\n";
    // Both lists read the four events before either saves. Theirs saves first, so the later save
    // by mine has to merge into the file as theirs left it.
    TEvents mine(1, Data());
    TEvents theirs(1, Data());
    theirs.Items(2).Subject = "changed by them";
    theirs.Add().Name = "Theirs";
    theirs.SaveEvents();

    // Mine swaps its first two events, deletes Fourth and adds Mine. The result keeps their
    // subject change on Third and puts their added event before Mine.
    ASSERT_TRUE(mine.Exchange(0, 1));
    mine.Delete(3);
    mine.Add().Name = "Mine";
    mine.SaveEvents();
    TEvents after(1, Data());
    std::vector<std::string> names;
    for (int i = 0; i < after.Count(); ++i) names.push_back(after.Items(i).Name);
    EXPECT_EQ(names, (std::vector<std::string>{"Second", "First", "Third", "Theirs", "Mine"}));
    EXPECT_EQ(after.Items(2).Subject, "changed by them");

    // Additions through separate lists are all kept.
    TEvents a(1, Data()), b(1, Data());
    a.Add().Name = "A";
    b.Add().Name = "B";
    a.SaveEvents();
    b.SaveEvents();
    // The five names above plus A and B make seven, so b's later save did not drop the line that a
    // added.
    EXPECT_EQ(TEvents(1, Data()).Count(), 7);
}

TEST_F(EventsTest, WriterRefusesValuesThatShiftTheLine) {
    // A '|' would split a field in two, and a CR LF would end the line early. Each makes
    // SaveEvents throw, and because no save went through, the file never comes into being.
    TEvents events(1, Data());
    events.Add().Name = "a|b";
    EXPECT_THROW(events.SaveEvents(), Exception);
    events.Items(0).Name = "ok";
    events.Items(0).Subject = "two\r\nlines";
    EXPECT_THROW(events.SaveEvents(), Exception);
    EXPECT_FALSE(fs::exists(base / "Data" / "Events_lst_1.dat"));
}

TEST_F(EventsTest, PropertiesFile) {
    // SMTPServer and SMTPUser start out empty when there is no file. After SaveEventProperties, a
    // new list of the same profile reads them back.
    TEvents events(3, Data());
    EXPECT_EQ(events.SMTPServer, "");
    EXPECT_EQ(events.SMTPUser, "");
    events.SMTPServer = "mail.test";
    events.SMTPUser = "relay";
    events.SaveEventProperties();
    TEvents reread(3, Data());
    EXPECT_EQ(reread.SMTPServer, "mail.test");
    EXPECT_EQ(reread.SMTPUser, "relay");
}

// File events compare paths without regard to letter case. Folder events accept '\' and a trailing
// separator but match no sub-folders. A login event takes a comma-separated list of users, where
// an empty list matches any non-empty name. A server start ignores Item, and type 16 matches
// nothing.
TEST(EventMatching, Table) {
    struct Case {
        int type;
        const char* item;
        const char* text;
        bool expected;
    } cases[] = {
        {evtDownloadFile, "/srv/ftp/Report.PDF", "/srv/ftp/report.pdf", true},  // letter case
        {evtDownloadFile, "/srv/ftp/report.pdf", "/srv/ftp/other.pdf", false},
        {evtUploadToLocation, "/srv/ftp/in", "/srv/ftp/in/a.txt", true},
        {evtUploadToLocation, "/srv/ftp/in/", "/srv/ftp/in/a.txt", true},
        {evtUploadToLocation, "\\srv\\ftp\\in\\", "/srv/ftp/in/a.txt", true},  // stored with '\'
        {evtUploadToLocation, "/srv/ftp/in", "/srv/ftp/in/sub/a.txt", false},  // not a sub-folder
        {evtUploadToLocation, "/", "/a.txt", true},
        {evtDeleteDirectory, "/srv/ftp/old/", "/srv/ftp/old", true},
        {evtDeleteDirectory, "/srv/ftp/old", "/srv/ftp/older", false},
        {evtUserLogin, "Alice, bob", "ALICE", true},
        {evtUserLogin, "Alice, bob", "BOB", true},
        {evtUserLogin, "Alice, bob", "carol", false},
        {evtUserLogin, "", "carol", true},
        {evtUserLogin, "", "", false},
        {evtUserLogout, "alice", "alice", true},
        {evtUserKicked, "", "bob|10.0.0.1|Repeated DELE abuse attempts", true},
        {evtServerStart, "anything", "", true},
        {16, "", "", false},
    };
    // Each case starts from a fresh item, so only the type and the Item differ from one case to
    // the next.
    for (const auto& c : cases) {
        TEventItem item;
        item.EventType = c.type;
        item.Item = c.item;
        EXPECT_EQ(EventMatches(item, c.text), c.expected) << c.type << " " << c.item << " ~ " << c.text;
    }
    // An inactive event matches nothing, not even a server start, whose Item is otherwise ignored.
    TEventItem inactive;
    inactive.EventType = evtServerStart;
    inactive.Inactive = true;
    EXPECT_FALSE(EventMatches(inactive, ""));
}

TEST(EventVariablesTest, SessionAndEventTextValues) {
    // For a kick, Text holds user, peer and reason separated by '|'. %%User%% gives the name
    // followed by the peer in brackets, and token names ignore letter case.
    EventVariables kick;
    kick.Text = "bob|10.0.0.7|Repeated DELE abuse attempts";
    kick.EventType = evtUserKicked;
    EXPECT_EQ(ReplaceEventVariables("Kicked: %%USER%% / %%username%% / %%Peer%%", kick, false),
              "Kicked: bob (10.0.0.7) / bob / 10.0.0.7");
    // Without a session %%UserEmail%% is empty, and %%Reason%% gives a fixed wording for a kick
    // rather than the third part of Text.
    EXPECT_EQ(ReplaceEventVariables("[%%UserEmail%%][%%Reason%%]", kick, false), "[][User being Kicked]");

    EventSessionInfo session;
    session.UserName = "alice";
    session.Peer = "127.0.0.1";
    session.HasUserRecord = true;
    session.Email = "alice@x.test";
    session.Quota = "100";
    session.Groups = "staff;web";
    // With a session, the user fields come from it. %%Location%% and %%Filename%% split Text at
    // its last '/', and %%Source%% equals the location.
    EventVariables upload;
    upload.Session = &session;
    upload.Text = "/srv/ftp/in/a \"b\".txt";
    upload.EventType = evtUploadFile;
    upload.DestDir = "/backup";
    EXPECT_EQ(ReplaceEventVariables("%%User%%|%%UserEmail%%|%%UserQuota%%|%%UserGroup%%", upload, false),
              "alice (127.0.0.1)|alice@x.test|100|staff;web");
    EXPECT_EQ(ReplaceEventVariables("%%Location%%|%%Filename%%|%%Source%%|%%Destination%%", upload, false),
              "/srv/ftp/in|a \"b\".txt|/srv/ftp/in|/backup");
    EXPECT_EQ(ReplaceEventVariables("%%File%%", upload, true), "/srv/ftp/in/a b.txt");  // quotes removed

    // A value that looks like a token is inserted as it is, never expanded.
    session.UserName = "%%UserHomedir%%%%Destination%%";
    session.HomeDir = "/srv/secret-home";
    // Unknown tokens and a lone %% are kept exactly as written.
    EXPECT_EQ(ReplaceEventVariables("[%%Username%%] %%%unknown%% %%", upload, false),
              "[%%UserHomedir%%%%Destination%%] %%%unknown%% %%");
}

// Splits at runs of spaces and keeps a double-quoted part as one word without its quotes. An empty
// pair of quotes gives an empty word, and %% tokens are left unexpanded.
TEST(EventCommandLine, Split) {
    EXPECT_EQ(SplitCommandLine("/usr/bin/logger -t parvex \"upload of %%File%%\""),
              (std::vector<std::string>{"/usr/bin/logger", "-t", "parvex", "upload of %%File%%"}));
    EXPECT_EQ(SplitCommandLine("  a   \"\"  b "), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(SplitCommandLine("   ").empty());
}

// FireEvent returns false both when the only matching event is inactive and when no event has the
// type. The callback is never called, even after pending events have been processed.
TEST_F(EventsTest, InactiveOrMissingEventsStartNothing) {
    TEvents events(1, Data());
    TEventItem& item = events.Add();
    item.EventType = evtServerStart;
    item.Inactive = true;
    bool called = false;
    QObject receiver;
    const EventDoneCallback done = [&](const EventRunReport&) { called = true; };
    EXPECT_FALSE(events.FireEvent(&receiver, nullptr, "", evtServerStart, {}, done));
    EXPECT_FALSE(events.FireEvent(&receiver, nullptr, "", evtServerStop, {}, done));
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

// Recipients are split at the 0xFA byte and at ';' with spaces trimmed, and the CC addresses
// follow them in the mail's recipient list.
TEST_F(EventsTest, NotificationMailGoesToEveryRecipient) {
    SmtpSink sink;
    TEvents events(1, Data());
    TEventItem& mail = events.Add();
    mail.EventType = evtUserKicked;
    mail.Action = actSendMail;
    mail.Recipients = "ops@x.test\xFA dev@x.test ; boss@x.test";
    mail.CCRecipients = "audit@x.test";
    mail.Subject = "%%User%% was kicked";
    mail.Message = "Reason: %%Reason%%\xFAPeer: %%Peer%%";
    // The copy keeps the first event's type, subject and message, so only the recipients tell the
    // two mails apart.
    TEventItem& second = events.Add();  // a second match runs in the same run, after the first
    second = mail;
    second.Recipients = "second@x.test";
    second.CCRecipients = "";

    // Without a session, %%User%% and %%Peer%% are taken from the kick text.
    FireAndWait(events, nullptr, "bob|10.0.0.7|Repeated DELE abuse attempts", evtUserKicked, Mail(sink));
    ASSERT_TRUE(WaitUntil([&] { return sink.Mails().size() == 2; }));
    const auto& first = sink.Mails()[0];
    EXPECT_EQ(first.From, "admin@example.test");
    EXPECT_EQ(first.Recipients, (std::vector<std::string>{"ops@x.test", "dev@x.test", "boss@x.test", "audit@x.test"}));
    EXPECT_EQ(first.Header("Subject"), "bob (10.0.0.7) was kicked");
    // The display name from the mail settings appears quoted in the From header, followed by the
    // address in angle brackets.
    EXPECT_EQ(first.Header("From"), "\"FTP Admin\" <admin@example.test>");
    EXPECT_NE(first.Data.find("Reason: User being Kicked"), std::string::npos);
    EXPECT_NE(first.Data.find("Peer: 10.0.0.7"), std::string::npos);
    EXPECT_EQ(sink.Mails()[1].Recipients, (std::vector<std::string>{"second@x.test"}));
}

// The user name carries CR LF and header lines. The mail must keep its single recipient and gain
// no headers, and the subject shows the name with the CR LF bytes dropped.
TEST_F(EventsTest, ClientNamesCannotAddHeadersOrRecipients) {
    SmtpSink sink;
    TEvents events(1, Data());
    TEventItem& mail = events.Add();
    mail.EventType = evtUserLogin;
    mail.Action = actSendMail;
    mail.Recipients = "ops@x.test";
    mail.Subject = "Login of %%Username%%";
    EventSessionInfo session;
    session.UserName = "eve\r\nBcc: victim@x.test\r\nX-Evil: 1";
    session.Peer = "127.0.0.1";

    FireAndWait(events, &session, session.UserName, evtUserLogin, Mail(sink));
    ASSERT_TRUE(WaitUntil([&] { return sink.Mails().size() == 1; }));
    const auto& received = sink.Mails()[0];
    EXPECT_EQ(received.Recipients, (std::vector<std::string>{"ops@x.test"}));
    EXPECT_EQ(received.Header("Bcc"), "");
    EXPECT_EQ(received.Header("X-Evil"), "");
    EXPECT_EQ(received.Header("Subject"), "Login of eveBcc: victim@x.testX-Evil: 1");
}

TEST_F(EventsTest, MailWithTheFileAttached) {
    SmtpSink sink;
    // A client's file name may hold ';': it is still one attachment.
    const std::string file = MakeFile("report;v2.txt", "attached content");
    TEvents events(1, Data());
    TEventItem& mail = events.Add();
    mail.EventType = evtUploadFile;
    mail.Item = file;
    mail.Action = actMailFile;
    mail.Recipients = "ops@x.test";
    mail.Subject = "New file %%Filename%%";

    FireAndWait(events, nullptr, file, evtUploadFile, Mail(sink));
    ASSERT_TRUE(WaitUntil([&] { return sink.Mails().size() == 1; }));
    const std::string& data = sink.Mails()[0].Data;
    EXPECT_EQ(sink.Mails()[0].Header("Subject"), "New file report;v2.txt");
    // The attachment is named by one quoted filename parameter, and its content appears
    // base64-encoded in the mail data.
    EXPECT_NE(data.find("filename=\"report;v2.txt\""), std::string::npos);
    EXPECT_NE(data.find(QByteArray("attached content").toBase64().toStdString()), std::string::npos);
}

TEST_F(EventsTest, CopyMoveAndDeleteActions) {
    SmtpSink sink;
    const std::string copied = MakeFile("copy.txt", "c");
    const std::string moved = MakeFile("move.txt", "m");
    const std::string deleted = MakeFile("delete.txt", "d");
    TEvents events(1, Data());
    // Three events of the same type, each with its own Item, so each firing matches exactly one of
    // them. DestDir ends with '/' here, and copy and move must still land directly in out/.
    for (auto [file, action] : {std::pair{copied, actCopyFile}, {moved, actMoveFile}, {deleted, actDeleteFile}}) {
        TEventItem& item = events.Add();
        item.EventType = evtUploadFile;
        item.Item = file;
        item.Action = action;
        item.DestDir = (base / "out").string() + "/";
    }
    for (const auto& file : {copied, moved, deleted}) FireAndWait(events, nullptr, file, evtUploadFile, Mail(sink));

    EXPECT_TRUE(fs::exists(copied));
    EXPECT_EQ(ReadAll(base / "out" / "copy.txt"), "c");
    EXPECT_FALSE(fs::exists(moved));
    EXPECT_EQ(ReadAll(base / "out" / "move.txt"), "m");
    EXPECT_FALSE(fs::exists(deleted));
    QCoreApplication::processEvents();
    EXPECT_TRUE(sink.Mails().empty());  // success sends nothing
}

// Both actions fail: one deletes a file that does not exist, the other copies into a folder that
// does not exist. Each failure mails the sender address from the settings under the fixed problem
// subject, in the order of the events.
TEST_F(EventsTest, FailedActionsNotifyTheSupervisor) {
    SmtpSink sink;
    const std::string gone = (base / "in" / "gone.txt").string();
    TEvents events(1, Data());
    TEventItem& del = events.Add();
    del.Name = "Clean up";
    del.EventType = evtDownloadFile;
    del.Item = gone;
    del.Action = actDeleteFile;
    TEventItem& copy = events.Add();
    copy.Name = "Keep a copy";
    copy.EventType = evtDownloadFile;
    copy.Item = gone;
    copy.Action = actCopyFile;
    copy.DestDir = "/nonexistent/folder";
    EventSessionInfo session;
    session.UserName = "alice";
    session.Peer = "127.0.0.1";

    FireAndWait(events, &session, gone, evtDownloadFile, Mail(sink));
    ASSERT_TRUE(WaitUntil([&] { return sink.Mails().size() == 2; }));
    for (const auto& mail : sink.Mails()) {
        EXPECT_EQ(mail.Recipients, (std::vector<std::string>{"admin@example.test"}));
        EXPECT_EQ(mail.Header("Subject"), "FTP Server problem notification");
    }
    // The decoded body separates lines with CR alone, and its labels are padded with spaces so
    // they line up.
    const std::string deleteBody = sink.Mails()[0].DecodedData();
    EXPECT_NE(deleteBody.find("\rDate/Time: "), std::string::npos);
    EXPECT_NE(deleteBody.find("\r\rEvent details: \r         Name: Clean up\r         Type: Download of a specified "
                              "File\r       Action: Delete the file in question\r\rUser: alice (127.0.0.1)\rItem/File: " +
                              gone + "\r\rProblem: Unable to DELETE FILE:\r         From: " + gone + "\r"),
              std::string::npos)
        << deleteBody;
    EXPECT_NE(sink.Mails()[1].DecodedData().find("Problem: Unable to COPY FILE:\r         From: " + gone +
                                                 "\r           To: /nonexistent/folder"),
              std::string::npos);
    // Each failed action is reported back for the server's log as well.
    EXPECT_TRUE(lastReport.Failed());
    EXPECT_FALSE(lastReport.Escaped);
    ASSERT_EQ(lastReport.Problems.size(), 2u);
    EXPECT_EQ(lastReport.Problems[0], "Event \"Clean up\" (Download of a specified File): \"Delete the file in "
                                      "question\" failed: cannot delete " + gone);
    const std::string copyFailure = "Event \"Keep a copy\" (Download of a specified File): \"Copy the file in "
                                    "question\" failed: cannot copy " + gone + " to /nonexistent/folder/gone.txt";
    // Only the beginning of the copy problem is checked; the text after the prefix is left
    // unchecked.
    EXPECT_EQ(lastReport.Problems[1].rfind(copyFailure, 0), 0u)
        << lastReport.Problems[1];
}

// A program that cannot be started and a mail server that cannot be reached
// are failures of their actions; a problem notification that goes through the
// same unreachable server is said to be lost as well.
TEST_F(EventsTest, ActionsThatCannotRunAreReported) {
    // Listening on a free local port and then closing the server at the end of the block leaves a
    // port number with nothing behind it, so every mail sent through it fails to connect.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    TEvents events(1, Data());
    TEventItem& exec = events.Add();
    exec.Name = "Run it";
    exec.EventType = evtUserLogin;
    exec.Action = actExecute;
    exec.ExecFile = (base / "missing program").string();
    // The program path contains a space, so it is quoted in the command line and followed by the
    // user token.
    exec.ExecFile = "\"" + exec.ExecFile + "\" %%Username%%";
    TEventItem& mail = events.Add();
    mail.Name = "Tell ops";
    mail.EventType = evtUserLogin;
    mail.Action = actSendMail;
    mail.Recipients = "ops@x.test";
    TEventItem& del = events.Add();
    del.Name = "Tidy";
    del.EventType = evtUserLogin;
    del.Action = actDeleteFile;
    const EventMailSettings unreachable{"127.0.0.1:" + std::to_string(closedPort), "admin@example.test", "Admin"};
    EventSessionInfo session;
    session.UserName = "alice";
    session.Peer = "127.0.0.1";

    const std::string absent = (base / "in" / "absent.txt").string();
    // Four problems, in event order: the program that cannot start, the mail that cannot be sent,
    // the delete of an absent file, and that delete's notification, which fails through the same
    // unreachable server. The execute and mail failures add no notification line.
    FireAndWait(events, &session, absent, evtUserLogin, unreachable);
    EXPECT_TRUE(lastReport.Failed());
    ASSERT_EQ(lastReport.Problems.size(), 4u) << ::testing::PrintToString(lastReport.Problems);
    EXPECT_EQ(lastReport.Problems[0].rfind("Event \"Run it\" (User logs in): \"Execute a file\" failed: cannot start " +
                                               (base / "missing program").string() + ": ",
                                           0),
              0u)
        << lastReport.Problems[0];
    EXPECT_EQ(lastReport.Problems[1].rfind("Event \"Tell ops\" (User logs in): \"Send notification email\" failed: the "
                                           "mail to ops@x.test was not sent through 127.0.0.1:" +
                                               std::to_string(closedPort) + ": ",
                                           0),
              0u)
        << lastReport.Problems[1];
    EXPECT_EQ(lastReport.Problems[2], "Event \"Tidy\" (User logs in): \"Delete the file in question\" failed: cannot "
                                      "delete " + absent);
    EXPECT_EQ(lastReport.Problems[3].rfind("Event \"Tidy\": the problem notification to admin@example.test was not "
                                           "sent through 127.0.0.1:" + std::to_string(closedPort) + ": ",
                                           0),
              0u)
        << lastReport.Problems[3];

    // A run whose actions all worked reports nothing.
    TEvents fine(2, Data());
    TEventItem& copy = fine.Add();
    copy.EventType = evtUploadFile;
    copy.Action = actCopyFile;
    copy.DestDir = (base / "out").string();
    const std::string file = MakeFile("ok.txt");
    copy.Item = file;
    FireAndWait(fine, nullptr, file, evtUploadFile, {});
    EXPECT_FALSE(lastReport.Failed());
    EXPECT_TRUE(fs::exists(base / "out" / "ok.txt"));
}

TEST_F(EventsTest, ExecuteStartsTheProgramWithoutAShell) {
    const fs::path script = base / "record.sh";
    const fs::path record = base / "args.txt";
    {
        // The script writes each argument it receives on a line of its own, so the record shows
        // exactly how the command line was split.
        std::ofstream out(script);
        out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string() << "'\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    TEvents events(1, Data());
    TEventItem& exec = events.Add();
    exec.EventType = evtUserLogin;
    exec.Action = actExecute;
    exec.ExecFile = script.string() + " --user %%Username%% \"from %%Peer%%\"";
    EventSessionInfo session;
    // The name holds ';', quotes, $( ) and a lone apostrophe. Passed without a shell, it arrives
    // as one argument with only its double quotes removed, and no pwned file is created in either
    // folder.
    session.UserName = "x; touch pwned \"$(id)\" ' --evil";
    session.Peer = "127.0.0.1";

    FireAndWait(events, &session, session.UserName, evtUserLogin, {});
    // The record is written by a separate process, so the test waits until it holds more than a
    // few bytes before comparing.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(record) && ReadAll(record).size() > 10; }));
    EXPECT_EQ(ReadAll(record), "--user\nx; touch pwned $(id) ' --evil\nfrom 127.0.0.1\n");
    EXPECT_FALSE(fs::exists(base / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(EventsTest, PlaySoundUsesTheConfiguredPlayer) {
    const fs::path player = base / "player.sh";
    const fs::path record = base / "played.txt";
    {
        std::ofstream out(player);
        out << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record.string() << "'\n";
    }
    fs::permissions(player, fs::perms::owner_all);
    // PARVEX_SOUND_PLAYER names the program that is started with the sound file as its first
    // argument. It is unset only after the player has written its record.
    qputenv("PARVEX_SOUND_PLAYER", QByteArray::fromStdString(player.string()));
    TEvents events(1, Data());
    TEventItem& sound = events.Add();
    sound.EventType = evtServerStart;
    sound.Action = actPlaySound;
    sound.SoundFile = "/usr/share/sounds/start.wav";
    FireAndWait(events, nullptr, "", evtServerStart, {});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(record) && !ReadAll(record).empty(); }));
    qunsetenv("PARVEX_SOUND_PLAYER");
    EXPECT_EQ(ReadAll(record), "/usr/share/sounds/start.wav");
}

TEST_F(EventsTest, TransferWithARefusedLoginNotifiesTheSupervisor) {
    SmtpSink sink;
    fs::create_directories(base / "remote");
    // The server accepts only the user mirror with the password right, so the password wrong set
    // below is refused.
    test::MinimalFtpd ftpd((base / "remote").string(), "mirror", "right");
    ASSERT_TRUE(ftpd.Running());
    const std::string file = MakeFile("up.txt");
    TEvents events(1, Data());
    TEventItem& transfer = events.Add();
    transfer.Name = "Mirror";
    transfer.EventType = evtUploadFile;
    transfer.Item = file;
    transfer.Action = actTransferFile;
    transfer.Host = "127.0.0.1";
    transfer.Port = std::to_string(ftpd.Port());
    transfer.UserName = "mirror";
    transfer.Password = "wrong";
    transfer.Passive = true;

    FireAndWait(events, nullptr, file, evtUploadFile, Mail(sink));
    ASSERT_TRUE(WaitUntil([&] { return sink.Mails().size() == 1; }));
    const std::string body = sink.Mails()[0].DecodedData();
    // The refused login is reported as an undetermined problem whose message carries the FTP reply
    // code 530. The local file stays, and nothing arrives in the remote folder.
    EXPECT_NE(body.find("Problem: !! Undetermined !!:\r            Problem message: "), std::string::npos) << body;
    EXPECT_NE(body.find("530"), std::string::npos) << body;
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(base / "remote" / "up.txt"));
}

TEST_F(EventsTest, TransferStoresTheFileOnAnotherServer) {
    SmtpSink sink;
    fs::create_directories(base / "remote" / "sub");
    test::MinimalFtpd ftpd((base / "remote").string(), "mirror", "right");
    ASSERT_TRUE(ftpd.Running());
    TEvents events(1, Data());
    // Each transfer matches uploads into one folder. An empty RemoteDir stores into the login
    // folder, and /sub stores into that folder there.
    const auto addTransfer = [&](const std::string& location, const std::string& remoteDir, bool passive,
                                 bool deleteAfter) {
        TEventItem& transfer = events.Add();
        transfer.EventType = evtUploadToLocation;
        transfer.Item = location;
        transfer.Action = actTransferFile;
        transfer.Host = "127.0.0.1";
        transfer.Port = std::to_string(ftpd.Port());
        transfer.UserName = "mirror";
        transfer.Password = "right";
        transfer.RemoteDir = remoteDir;
        transfer.Passive = passive;
        transfer.DeleteAfter = deleteAfter;
    };
    fs::create_directories(base / "in" / "keep");
    addTransfer((base / "in").string(), "", true, true);             // the login folder, passive
    addTransfer((base / "in" / "keep").string(), "/sub", false, false);  // a folder, active

    const std::string moved = MakeFile("report.bin", std::string(300000, 'r'));
    const std::string kept = (base / "in" / "keep" / "notes.txt").string();
    std::ofstream(kept, std::ios::binary) << "notes";
    // report.bin lies in in/ and matches only the first event; notes.txt lies in in/keep and
    // matches only the second, because location matching takes no sub-folders.
    FireAndWait(events, nullptr, moved, evtUploadToLocation, Mail(sink));
    FireAndWait(events, nullptr, kept, evtUploadToLocation, Mail(sink));

    // The 300000 bytes arrive whole. With DeleteAfter the local copy is gone, and without it
    // notes.txt stays.
    EXPECT_EQ(ReadAll(base / "remote" / "report.bin"), std::string(300000, 'r'));
    EXPECT_FALSE(fs::exists(moved));  // deleted after the upload
    EXPECT_EQ(ReadAll(base / "remote" / "sub" / "notes.txt"), "notes");
    EXPECT_TRUE(fs::exists(kept));
    QCoreApplication::processEvents();
    EXPECT_TRUE(sink.Mails().empty());
}

namespace {

// A session's tree as the server gives its events: one root, reached beneath
// its handle without following any link, as the server's walk refuses a
// link that leads out of the tree.
class RootedFiles final : public EventFileAccess {
public:
    // The root is opened once as an O_PATH handle, and every later open is resolved relative to
    // that handle instead of by the path again.
    explicit RootedFiles(const fs::path& root)
        : root_(root.string()), handle_(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

    UniqueFd Open(const std::string& path, int flags) const override { return Beneath(path, flags); }

    // Opens the parent folder beneath the root and unlinks only the last name, so a link standing
    // under that name is itself removed rather than its target.
    bool Remove(const std::string& path) const override {
        const fs::path name(path);
        const UniqueFd folder = Beneath(name.parent_path().string(), O_PATH | O_DIRECTORY);
        return folder.Valid() && ::unlinkat(folder.Get(), name.filename().c_str(), 0) == 0;
    }

private:
    // Only paths that start with root_ followed by '/' are accepted; any other path fails with
    // EACCES. The remainder goes to openat2 with RESOLVE_BENEATH, which refuses to leave the root,
    // and RESOLVE_NO_SYMLINKS, which refuses any link on the way, the last name included.
    UniqueFd Beneath(const std::string& path, int flags) const {
        if (path.rfind(root_ + "/", 0) != 0) {
            errno = EACCES;
            return UniqueFd();
        }
        open_how how{};
        how.flags = uint64_t(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        const std::string rest = path.substr(root_.size() + 1);
        return UniqueFd(int(::syscall(SYS_openat2, handle_.Get(), rest.c_str(), &how, sizeof how)));
    }

    std::string root_;
    UniqueFd handle_;
};

}  // namespace

// The actions of a session's event reach its file only through the session's
// tree: a name swapped for a link out of the tree, or a folder on its way
// swapped so, after the event was fired, has nothing outside copied, moved,
// deleted, mailed or uploaded; the file that is there is acted on as before.
TEST_F(EventsTest, ActionsReachTheFileOnlyThroughTheSessionsTree) {
    const std::string secret = "outside the tree: never to be read";
    SmtpSink sink;
    // Canonical paths keep any links in the temporary folder's own path from tripping
    // RESOLVE_NO_SYMLINKS for the file that is really there.
    const fs::path root = fs::canonical(base) / "tree";
    const fs::path outside = fs::canonical(base) / "outside";
    const fs::path destination = fs::canonical(base) / "out";
    const fs::path remote = fs::canonical(base) / "remote";
    fs::create_directories(remote);
    test::MinimalFtpd ftpd(remote.string(), "mirror", "right");
    ASSERT_TRUE(ftpd.Running());
    const std::string file = (root / "sub" / "f.txt").string();
    EventSessionInfo session;
    session.UserName = "alice";
    session.Peer = "127.0.0.1";

    enum class Tree { AsItWas, NameSwapped, FolderSwapped };
    // Five actions times three tree shapes. Each round makes every folder afresh and opens the
    // session's tree before the swap, so the swap happens after the session's view already exists.
    for (const int action : {actCopyFile, actMoveFile, actDeleteFile, actMailFile, actTransferFile}) {
        for (const Tree shape : {Tree::AsItWas, Tree::NameSwapped, Tree::FolderSwapped}) {
            SCOPED_TRACE("action " + std::to_string(action) + ", shape " + std::to_string(int(shape)));
            for (const fs::path& folder : {root, outside, destination, remote}) {
                fs::remove_all(folder);
                fs::create_directories(folder);
            }
            session.Files = std::make_shared<RootedFiles>(root);
            // The outside file holds the text whose appearance in any written file or mail would
            // show that a link was followed.
            std::ofstream(outside / "f.txt", std::ios::binary) << secret;
            fs::create_directories(root / "sub");
            std::ofstream(file, std::ios::binary) << "inside";
            // What another program does after the event was fired.
            if (shape == Tree::NameSwapped) {
                fs::remove(file);
                fs::create_symlink(outside / "f.txt", file);
            } else if (shape == Tree::FolderSwapped) {
                fs::rename(root / "sub", root / "sub.old");
                fs::create_symlink(outside, root / "sub");
            }
            TEvents events(1, Data());
            TEventItem& item = events.Add();
            item.EventType = evtUploadFile;
            item.Item = file;
            item.Action = action;
            item.DestDir = destination.string();
            item.Recipients = "ops@x.test";
            item.Host = "127.0.0.1";
            item.Port = std::to_string(ftpd.Port());
            item.UserName = "mirror";
            item.Password = "right";
            item.Passive = true;
            item.DeleteAfter = true;
            const size_t mailsBefore = sink.Mails().size();

            // Only the sink address is given in the mail settings; the sender fields are left
            // empty.
            FireAndWait(events, &session, file, evtUploadFile, {sink.Address(), "", ""});

            EXPECT_EQ(ReadAll(outside / "f.txt"), secret);
            // A missing file reads as empty, so these checks also hold where nothing was written.
            for (const fs::path& written : {destination / "f.txt", remote / "f.txt"})
                EXPECT_NE(ReadAll(written), secret) << written;
            for (size_t i = mailsBefore; i < sink.Mails().size(); ++i) {
                EXPECT_EQ(sink.Mails()[i].Data.find(QByteArray::fromStdString(secret).toBase64().toStdString()),
                          std::string::npos);
                EXPECT_EQ(sink.Mails()[i].Data.find(secret), std::string::npos);
            }
            if (shape == Tree::FolderSwapped) {
                EXPECT_TRUE(lastReport.Failed());  // nothing of the tree is there to act on
                EXPECT_EQ(sink.Mails().size(), mailsBefore);
                continue;
            }
            // A delete only removes the name, so it succeeds even on a swapped name; every other
            // action has to read the file and fails.
            const bool readsTheFile = action != actDeleteFile;
            if (shape == Tree::NameSwapped) {
                // The link is not followed out; only removing the name itself is the tree's own business.
                EXPECT_EQ(lastReport.Failed(), readsTheFile) << ::testing::PrintToString(lastReport.Problems);
                EXPECT_EQ(sink.Mails().size(), mailsBefore);
                continue;
            }
            EXPECT_FALSE(lastReport.Failed()) << ::testing::PrintToString(lastReport.Problems);
            // Copy and mail leave the file in place; move, delete and a transfer with DeleteAfter
            // remove it.
            EXPECT_EQ(fs::exists(file), action == actCopyFile || action == actMailFile);
            if (action == actCopyFile || action == actMoveFile) {
                EXPECT_EQ(ReadAll(destination / "f.txt"), "inside");
            }
            if (action == actTransferFile) {
                EXPECT_EQ(ReadAll(remote / "f.txt"), "inside");
            }
            if (action == actMailFile) {
                ASSERT_TRUE(WaitUntil([&] { return sink.Mails().size() == mailsBefore + 1; }));
                EXPECT_NE(sink.Mails().back().Data.find(QByteArray("inside").toBase64().toStdString()),
                          std::string::npos);
                EXPECT_NE(sink.Mails().back().Data.find("filename=\"f.txt\""), std::string::npos);
            }
        }
    }
}

// The copy's file name in the destination folder is a client's: a link put
// there under that name is not written through.
TEST_F(EventsTest, ACopyNeverWritesThroughALinkInItsDestination) {
    const std::string file = MakeFile("report.txt", "uploaded");
    std::ofstream(base / "victim.txt", std::ios::binary) << "victim";
    // The destination name is a link to a file outside out/. The copy must fail and leave both the
    // link and its target as they were.
    fs::create_symlink(base / "victim.txt", base / "out" / "report.txt");
    TEvents events(1, Data());
    TEventItem& copy = events.Add();
    copy.EventType = evtUploadFile;
    copy.Item = file;
    copy.Action = actCopyFile;
    copy.DestDir = (base / "out").string();

    FireAndWait(events, nullptr, file, evtUploadFile, {});
    EXPECT_TRUE(lastReport.Failed());
    EXPECT_EQ(ReadAll(base / "victim.txt"), "victim");
    EXPECT_TRUE(fs::is_symlink(base / "out" / "report.txt"));
}

// A copy or move whose destination is the event's file itself, by its own
// folder, by another path to that folder or through a hard link, keeps the
// file whole and says so as a failed copy or move does; nothing is left in
// the folder but what was there.
TEST_F(EventsTest, ACopyOrMoveOntoTheFileItselfKeepsItWhole) {
    SmtpSink sink;
    // in-too is a second path to in/, so a destination reached through it names the same folder.
    fs::create_directory_symlink(base / "in", base / "in-too");
    const struct {
        const char* how;
        int action;
        fs::path destDir;
        bool hardLink;  // the destination name is a hard link to the file
    } cases[] = {
        {"copy into its own folder", actCopyFile, base / "in", false},
        {"move into its own folder", actMoveFile, base / "in", false},
        {"copy through another path to the folder", actCopyFile, base / "in-too" / ".", false},
        {"move through another path to the folder", actMoveFile, base / "in-too", false},
        {"copy onto a hard link of it", actCopyFile, base / "out", true},
        {"move onto a hard link of it", actMoveFile, base / "out", true},
    };
    EventSessionInfo session;
    session.UserName = "alice";
    session.Peer = "127.0.0.1";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        for (const fs::path& folder : {base / "in", base / "out"}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        const std::string content(200000, 'x');
        const std::string file = MakeFile("report.txt", content);
        // A hard link in out/ under the same name makes the destination the very same file.
        if (c.hardLink) fs::create_hard_link(file, base / "out" / "report.txt");
        TEvents events(1, Data());
        TEventItem& item = events.Add();
        item.Name = "Keep it";
        item.EventType = evtDownloadFile;
        item.Item = file;
        item.Action = c.action;
        item.DestDir = c.destDir.string();
        const size_t mailsBefore = sink.Mails().size();

        FireAndWait(events, &session, file, evtDownloadFile, Mail(sink));

        // 200000 bytes make any truncation visible, and the entry counts of both folders show that
        // no temporary file was left behind.
        EXPECT_EQ(ReadAll(file), content);
        if (c.hardLink) {
            EXPECT_EQ(fs::hard_link_count(file), 2u);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(base / "in"), fs::directory_iterator()), 1);
        EXPECT_EQ(std::distance(fs::directory_iterator(base / "out"), fs::directory_iterator()), c.hardLink ? 1 : 0);
        ASSERT_EQ(lastReport.Problems.size(), 1u) << ::testing::PrintToString(lastReport.Problems);
        const bool move = c.action == actMoveFile;
        EXPECT_NE(lastReport.Problems[0].find(std::string(move ? "cannot move " : "cannot copy ") + file + " to "),
                  std::string::npos)
            << lastReport.Problems[0];
        EXPECT_NE(lastReport.Problems[0].find("The destination is the file itself"), std::string::npos);
        ASSERT_TRUE(WaitUntil([&] { return sink.Mails().size() == mailsBefore + 1; }));
        // The notification names the destination folder as it was configured, "/." included, not
        // as resolved.
        EXPECT_NE(sink.Mails().back().DecodedData().find(
                      std::string(move ? "Problem: Unable to MOVE FILE:" : "Problem: Unable to COPY FILE:") +
                      "\r         From: " + file + "\r           To: " + c.destDir.string()),
                  std::string::npos)
            << sink.Mails().back().DecodedData();
    }
}

// A copy replaces a file of the name in the destination folder only once it
// is complete, and leaves no temporary file behind.
TEST_F(EventsTest, ACopyReplacesTheFileThereWhole) {
    const std::string file = MakeFile("report.txt", "the new report");
    // The old file is longer than the new one, so a write in place without truncation would leave
    // its tail. A single entry in out/ shows that no temporary file remains.
    std::ofstream(base / "out" / "report.txt", std::ios::binary) << "the old report, which was longer";
    TEvents events(1, Data());
    TEventItem& copy = events.Add();
    copy.EventType = evtUploadFile;
    copy.Item = file;
    copy.Action = actCopyFile;
    copy.DestDir = (base / "out").string();

    FireAndWait(events, nullptr, file, evtUploadFile, {});
    EXPECT_FALSE(lastReport.Failed()) << ::testing::PrintToString(lastReport.Problems);
    EXPECT_EQ(ReadAll(base / "out" / "report.txt"), "the new report");
    EXPECT_EQ(std::distance(fs::directory_iterator(base / "out"), fs::directory_iterator()), 1);
}
