/*
 * Keeps a profile's session rows and the selected session's details: rows come through
 * AdminHttpClient, details and the service's active state through ServerLink. Each new list or
 * details request increments listRound_ or detailsRound_; every callback captures its round and
 * drops its answer when the counter has moved on, and a QPointer drops answers arriving after the
 * object is gone. RunAndList logs in, runs one command and fetches the list again, and
 * CloseSession and CloseAllSessions are built on it. Outcomes are reported as text through
 * StatusChanged.
 */
#include "config/activesessions.h"

#include "config/serverlink.h"

#include <QPointer>

#include <algorithm>

namespace parvex {

namespace {

void Finish(const ActiveSessions::Done& done) {
    if (done) done();
}

// Example: 0 gives "No open session.", 1 gives "1 open session.", 3 gives "3 open sessions.".
QString CountText(size_t count) {
    if (count == 0) return "No open session.";
    return count == 1 ? QString("1 open session.") : QString("%1 open sessions.").arg(count);
}

}  // namespace

ActiveSessions::ActiveSessions(ServerLink& link, QObject* parent) : QObject(parent), link_(link) {}

void ActiveSessions::OpenSessions(int profile) { RequestSessions(profile); }

// Select({}) also clears the details and drops any details answer still on its way.
void ActiveSessions::ClearList() {
    rows_.clear();
    emit RowsChanged(rows_);
    Select({});
}

void ActiveSessions::ShowRows(const QByteArray& sessionText) {
    rows_ = ParseSessionText(sessionText);
    emit RowsChanged(rows_);
    // The rows are new: no row is selected, and details under way are for
    // a row that is gone.
    Select({});
    Status(CountText(rows_.size()));
}

void ActiveSessions::RequestSessions(int profile) {
    // Stored first, so Select and RunAndList later address this profile.
    profile_ = profile;
    ClearList();
    // A second call before the answers arrive makes every callback of this one return without
    // effect.
    const uint64_t round = ++listRound_;
    QPointer<ActiveSessions> self(this);
    // The service's state is asked first; only an active one gets a login, and a target that
    // cannot be loaded puts its exception text in the status.
    link_.IsProfileActive(profile, [self, round, profile](bool active) {
        if (!self || round != self->listRound_) return;
        if (!active) {
            self->Status("The FTP service of profile " + QString::number(profile) +
                         " is not active: there are no sessions to list.");
            return;
        }
        AdminTarget target;
        try {
            target = LoadAdminTarget(profile);
        } catch (const std::exception& e) {
            self->Status(QString::fromStdString(e.what()));
            return;
        }
        self->http_.LoginAndList(target, [self, round](const AdminReply& list) {
            // Checked again because the list may have been requested anew while the login ran.
            if (!self || round != self->listRound_) return;
            if (list.Ok)
                self->ShowRows(list.Body);
            else
                self->Status(list.Error);
        });
    });
}

// An empty id clears the selection and bumps detailsRound_ so a pending answer is dropped; the id
// already selected fetches nothing, so refreshing its details needs RequestSessionStatus.
void ActiveSessions::Select(const QString& sessionId) {
    if (sessionId.isEmpty()) {
        selected_.clear();
        ++detailsRound_;
        emit DetailsChanged({}, false);
        return;
    }
    if (sessionId == selected_) return;
    selected_ = sessionId;
    RequestSessionStatus();
}

void ActiveSessions::RequestSessionStatus() {
    if (selected_.isEmpty()) return;
    const uint64_t round = ++detailsRound_;
    // Copied so messages name the session that was asked about, even if the selection changes
    // meanwhile.
    const QString id = selected_;
    emit DetailsChanged(kRequestingStatus, false);
    QPointer<ActiveSessions> self(this);
    link_.SessionInfo(profile_, id, [self, round, id](bool ok, const std::string& answer, const QString& error) {
        if (!self || round != self->detailsRound_) return;
        if (!ok) {
            emit self->DetailsChanged({}, false);
            self->Status("The details of session " + id.trimmed() + " could not be fetched: " + error);
            return;
        }
        if (answer.empty())
            self->Status("The server knows no session " + id.trimmed() + " any more: refresh the list.");
        emit self->DetailsChanged(SessionDetailsText(answer), true);
    });
}

// Each failure along login, command and relist reports "action failed: ..." and runs done, as long
// as the object still exists.
void ActiveSessions::RunAndList(const QString& action, Command command, std::function<void()> after, Done done) {
    AdminTarget target;
    try {
        target = LoadAdminTarget(profile_);
    } catch (const std::exception& e) {
        Status(QString::fromStdString(e.what()));
        return Finish(done);
    }
    // A list fetched meanwhile would be older than the one after the command.
    const uint64_t round = ++listRound_;
    QPointer<ActiveSessions> self(this);
    // Defined here but run only after the command succeeded; unlike LoginAndList, SendRaw does not
    // test for a page, so the IsPage branch below finds a refused login.
    const auto list = [self, round, target, after, done] {
        self->http_.SendRaw(target, [self, round, target, after, done](const AdminReply& list) {
            if (!self) return;
            // A stale round neither shows rows nor runs after, but done still runs.
            if (round == self->listRound_) {
                if (!list.Ok) {
                    self->Status(list.Error);
                } else if (list.IsPage()) {
                    self->Status(AdminHttpClient::RefusedLoginText(target));
                } else {
                    self->ShowRows(list.Body);
                    if (after) after();
                }
            }
            Finish(done);
        });
    };
    // The login's own answer cannot show a refusal; that only shows in the relist's answer.
    http_.Login(target, [self, action, command, target, list, done](const AdminReply& login) {
        if (!self) return;
        if (!login.Ok) {
            self->Status(action + " failed: " + login.Error);
            return Finish(done);
        }
        command(target, [self, action, list, done](const AdminReply& reply) {
            if (!self) return;
            if (!reply.Ok) {
                self->Status(action + " failed: " + reply.Error);
                return Finish(done);
            }
            list();
        });
    });
}

void ActiveSessions::CloseSession(const QString& sessionId, Done done) {
    const QString id = sessionId.trimmed();
    // An empty or blank id sends nothing and only runs done.
    if (id.isEmpty()) return Finish(done);
    QPointer<ActiveSessions> self(this);
    RunAndList(
        "Closing session " + id,
        [self, id](const AdminTarget& target, AdminHttpClient::Done answer) {
            if (self) self->http_.CloseUser(target, id, std::move(answer));
        },
        [self, id] {
            // Decided from the rows fetched after the close, so the message tells what the server
            // still has.
            const bool open = std::any_of(self->rows_.begin(), self->rows_.end(),
                                          [&id](const SessionRow& row) { return row.Id == id; });
            self->Status(open ? "Session " + id + " is still open." : "Closed session " + id + ".");
        },
        std::move(done));
}

void ActiveSessions::CloseAllSessions(Done done) {
    QPointer<ActiveSessions> self(this);
    RunAndList(
        "Closing every session",
        [self](const AdminTarget& target, AdminHttpClient::Done answer) {
            if (self) self->http_.CloseAll(target, std::move(answer));
        },
        [self] {
            // A non-empty list means sessions arrived after the close; when it is empty, the count
            // text set by ShowRows stays.
            if (!self->rows_.empty())
                self->Status(QString("Every session was closed; %1 open now (sessions that came since).")
                                 .arg(self->rows_.size()));
        },
        std::move(done));
}

}  // namespace parvex
