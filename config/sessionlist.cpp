/*
 * Turns the administration's session text into sorted rows, and builds and decodes the channel's
 * session details exchange; the functions keep no state.
 */
#include "config/sessionlist.h"

#include "datamodel/helpers.h"
#include "link/messagechannel.h"

#include <QList>

#include <algorithm>

namespace parvex {

namespace {

QString Field(const std::string& line, int n) { return QString::fromStdString(GetField(line, n, kFieldSep)); }

}  // namespace

std::vector<SessionRow> ParseSessionText(const QByteArray& text) {
    QByteArray normalized = text;
    // CR LF becomes LF before lone CRs are replaced, so a Windows line end gives one break and not
    // an extra blank line.
    normalized.replace("\r\n", "\n");
    normalized.replace('\r', '\n');
    QList<QByteArray> lines;
    for (const QByteArray& line : normalized.split('\n'))
        if (!line.trimmed().isEmpty()) lines.append(line.trimmed());
    // The sort is stable, so lines that are equal except for letter case keep the order they
    // arrived in.
    std::stable_sort(lines.begin(), lines.end(), [](const QByteArray& a, const QByteArray& b) {
        return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) < 0;
    });
    std::vector<SessionRow> rows;
    rows.reserve(size_t(lines.size()));
    for (const QByteArray& line : lines) {
        const std::string record = line.toStdString();
        rows.push_back({Field(record, 1), Field(record, 2), Field(record, 3), Field(record, 4)});
    }
    return rows;
}

std::string SessionInfoLine(int profile, const QString& sessionId) {
    // The id is trimmed, so surrounding spaces are never sent to the server.
    return std::to_string(kKindSessionInfo) + "|" + std::to_string(profile) + "|" + sessionId.trimmed().toStdString();
}

QString SessionDetailsText(std::string_view answer) {
    std::string text(answer);
    std::replace(text.begin(), text.end(), kStoredLineBreak, '\n');
    return QString::fromStdString(text);
}

}  // namespace parvex
