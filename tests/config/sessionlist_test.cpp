// The open sessions as the utility reads them: the session text that the
// server's "sendraw" sends (taken from the server's own builder), and the
// details line of the channel with its 0xFA line breaks.
#include "config/sessionlist.h"
#include "link/messagechannel.h"
#include "server/admin/adminpages.h"
#include "server/admin/sessionsnapshot.h"

#include <gtest/gtest.h>

#include <ostream>

namespace parvex {

// Declared in namespace parvex beside SessionRow, so googletest finds it by argument-dependent
// lookup and prints failing rows as {login|name|since|id}.
void PrintTo(const SessionRow& row, std::ostream* out) {
    *out << "{" << row.Login.toStdString() << "|" << row.FullName.toStdString() << "|"
         << row.OnlineSince.toStdString() << "|" << row.Id.toStdString() << "}";
}

namespace {

// The expected order alice, Bob, carol shows the sort ignores case; in plain byte order "Bob"
// would come first.
TEST(SessionText, RowsComeSortedByLoginWhateverTheLineEnds) {
    struct Case {
        const char* what;
        QByteArray text;
        std::vector<SessionRow> rows;
    };
    // These are the rows the first three texts must all yield, whatever their line ends and
    // blanks.
    const std::vector<SessionRow> three = {
        {"alice", "Alice A", "2024-05-01 10:00:00", "45413.1"},
        {"Bob", "Bob B", "2024-05-01 10:01:00", "45413.2"},
        {"carol", "Carol C", "2024-05-01 10:02:00", "45413.3"},
    };
    const Case cases[] = {
        {"file lines (CR LF) in any order",
         "carol|Carol C|2024-05-01 10:02:00|45413.3\r\nalice|Alice A|2024-05-01 10:00:00|45413.1\r\n"
         "Bob|Bob B|2024-05-01 10:01:00|45413.2\r\n",
         three},
        {"CR alone, as the text is built",
         "Bob|Bob B|2024-05-01 10:01:00|45413.2\rcarol|Carol C|2024-05-01 10:02:00|45413.3\r"
         "alice|Alice A|2024-05-01 10:00:00|45413.1",
         three},
        {"LF alone, blank lines and blanks around the fields",
         "\n  carol | Carol C |2024-05-01 10:02:00|   45413.3\n\n alice|Alice A|2024-05-01 10:00:00|45413.1\n"
         "Bob|Bob B|2024-05-01 10:01:00|45413.2",
         three},
        {"fewer fields leave empty cells", "dave|Dave D\r\neve\r\n", {{"dave", "Dave D", "", ""}, {"eve", "", "", ""}}},
        {"no session", "", {}},
        {"UTF-8 names", "zoë|Zoë Ü|2024-05-01 10:00:00|45413.4\r\n", {{"zoë", "Zoë Ü", "2024-05-01 10:00:00", "45413.4"}}},
    };
    // Rows are compared with ==, and PrintTo shows them on failure.
    for (const Case& c : cases) EXPECT_EQ(ParseSessionText(c.text), c.rows) << c.what;
}

TEST(SessionText, ReadsWhatTheServerBuilds) {
    SessionSnapshot named;
    named.Id = "45413.500000000000000";
    named.UserName = "mallory";
    named.HasAccount = true;
    named.FullName = "Mallory | M";  // a '|' in a name must not shift the fields
    named.PeerAddr = "127.0.0.2";
    named.ConnectTime = QDateTime(QDate(2024, 5, 1), QTime(9, 30, 5));
    SessionSnapshot anonymous = named;
    anonymous.Id = "45413.600000000000000";
    anonymous.HasAccount = false;
    // The text comes from the server's own builder, so the parser is checked against what the
    // server actually sends.
    const std::string text = BuildSessionText({named, anonymous});

    const std::vector<SessionRow> rows = ParseSessionText(QByteArray::fromStdString(text));
    ASSERT_EQ(rows.size(), 2u);
    // The anonymous session sorts first, because "anonymous" precedes "mallory". Its name is built
    // as "Anonymous User at" plus the peer address.
    EXPECT_EQ(rows[0], (SessionRow{"anonymous", "Anonymous User at 127.0.0.2", "2024-05-01 09:30:05",
                                   "45413.600000000000000"}));
    EXPECT_EQ(rows[1].Login, "mallory");
    // The '|' in "Mallory | M" comes back as a blank, giving "Mallory   M", so the fields after it
    // keep their places.
    EXPECT_EQ(rows[1].FullName, "Mallory   M");
    EXPECT_EQ(rows[1].Id, "45413.500000000000000");
}

TEST(SessionDetails, TheRequestAndTheAnswersLineBreaks) {
    // Leading blanks of the id are trimmed in the "9999|profile|id" line.
    EXPECT_EQ(SessionInfoLine(2, "   45413.500000000000000"), "9999|2|45413.500000000000000");
    // The server's answer line: CR become 0xFA, LF go.
    const std::string answer = SessionInfoAnswerText("Login: alice\r\nIP: 127.0.0.2\r\n\r\nLog:\r\n220 Ready");
    EXPECT_EQ(answer.find('\r'), std::string::npos);
    EXPECT_EQ(SessionDetailsText(answer), "Login: alice\nIP: 127.0.0.2\n\nLog:\n220 Ready");
    // An empty answer gives empty details.
    EXPECT_EQ(SessionDetailsText(""), "");
    // The literal is split after \xFA so the escape ends there; each 0xFA becomes a line break.
    EXPECT_EQ(SessionDetailsText("Name: Zoë\xFA" "Phone: 1"), "Name: Zoë\nPhone: 1");
}

}  // namespace
}  // namespace parvex
