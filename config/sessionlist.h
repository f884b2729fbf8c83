// The open sessions of a profile as the utility shows them: the session text
// of the remote administration ("sendraw": one line per session, fields
// joined by '|': login, full name, online since, session id) and the details
// of one session that the message channel answers (kind 9999), whose line
// breaks arrive as the byte 0xFA.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace parvex {

struct SessionRow {
    QString Login;
    QString FullName;
    QString OnlineSince;
    QString Id;  // what the details and close requests send

    bool operator==(const SessionRow&) const = default;
};

// The rows of a session text: lines end at CR, LF or CR LF; blank lines hold
// no session. Each field is trimmed; a line with fewer fields leaves the
// missing ones empty. Rows come sorted by their trimmed line, ignoring case,
// so that they are ordered by login name.
std::vector<SessionRow> ParseSessionText(const QByteArray& text);

// "9999|<profile>|<session id>": the details request.
std::string SessionInfoLine(int profile, const QString& sessionId);

// The details answer as text: every 0xFA is a line break.
QString SessionDetailsText(std::string_view answer);

}  // namespace parvex
