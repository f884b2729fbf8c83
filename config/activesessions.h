// The open-sessions page without its widgets: the list of a profile's open
// sessions from the remote administration ("sendraw", after the
// administrator login), the details of the selected session from the message
// channel (kind 9999), and closing one session or all of them.
//
// - A login the service did not take is found (its answer to "sendraw" is
//   the login page, not the session text) and reported; the list stays empty.
// - A row goes only when its session is really gone: after a close, the list
//   is fetched again and shows what the server still has.
// - The details always belong to the row selected last: an answer for a row
//   that is no longer selected is dropped, and so is an answer for a list
//   that has been fetched again since.
// Everything is asynchronous; the page stays usable while a request runs.
#pragma once

#include "config/adminclient.h"
#include "config/sessionlist.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace parvex {

class ServerLink;

class ActiveSessions : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kRequestingStatus = "Requesting Status...";

    explicit ActiveSessions(ServerLink& link, QObject* parent = nullptr);

    AdminHttpClient& Http() { return http_; }

    int Profile() const { return profile_; }
    const std::vector<SessionRow>& Rows() const { return rows_; }
    const QString& SelectedId() const { return selected_; }

    // The page opens for a profile: its sessions are fetched.
    void OpenSessions(int profile);
    // Fetches the list of Profile again (the refresh button, with the
    // profile of the main window's selector).
    void RequestSessions(int profile);
    void RequestSessions() { RequestSessions(profile_); }

    // The selected row (its session id), or none ("").
    void Select(const QString& sessionId);
    // Fetches the details of the selected row again.
    void RequestSessionStatus();

    // Closes one session, or every session of the profile, then fetches the
    // list again. Done (optional) runs at the end, whatever happened.
    using Done = std::function<void()>;
    void CloseSession(const QString& sessionId, Done done = {});
    void CloseAllSessions(Done done = {});

signals:
    void RowsChanged(const std::vector<SessionRow>& rows);
    // The details text; Complete when it is the server's answer (and not
    // the notice that it is being fetched, nor empty after a failure).
    void DetailsChanged(const QString& text, bool complete);
    // What happened last: the number of sessions, or why there is no list.
    void StatusChanged(const QString& text);

private:
    using Command = std::function<void(const AdminTarget& target, AdminHttpClient::Done done)>;
    void RunAndList(const QString& action, Command command, std::function<void()> after, Done done);
    void ClearList();
    void ShowRows(const QByteArray& sessionText);
    void Status(const QString& text) { emit StatusChanged(text); }

    ServerLink& link_;
    AdminHttpClient http_;
    int profile_ = 0;
    std::vector<SessionRow> rows_;
    QString selected_;
    uint64_t listRound_ = 0;     // the list request whose answer counts
    uint64_t detailsRound_ = 0;  // the details request whose answer counts
};

}  // namespace parvex
