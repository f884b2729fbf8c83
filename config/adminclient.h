// The configuration utility's client of a profile's remote administration
// service (server/admin/adminserver.h): the administrator login by "dologin&" with
// the enciphered credentials, the session text ("sendraw"), and the commands
// "closeall" and "closeuser&<id>".
//
// A login that the service takes gives a session token in a cookie; the
// client keeps it (each client its own) and sends it with every request that
// follows, which the service takes as the administrator's only with it. A
// client that logs in again sends its token along, and the service ends that
// session for the new one, so a client holds one session at a time. The
// server answers every login, taken or refused, with its 404 page, so the
// answer's status cannot tell the outcome: a refused login shows in the next
// answer, which is the login page (HTML) instead of what was asked.
// "sendraw" answers plain text, so LoginAndList finds a refused login
// reliably; the commands that change something run after it.
//
// Every request is asynchronous on QNetworkAccessManager, with a time-out of
// 30 seconds, no proxy (the service is on this machine) and no redirects.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QString>

#include <functional>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;

namespace parvex {

struct TFtpOptionsObject;

// Where a profile's administration service listens and how to log in there.
struct AdminTarget {
    QString Host;  // AdminAddr, "0.0.0.0" standing for the machine's first address
    int Port = 0;
    std::string Login;
    std::string Password;  // plain

    // "http://host:port": the home page of the service.
    QString BaseUrl() const;
    // "host:port" for messages.
    QString Where() const;
};

// The target of a profile's options. Throws Exception with a message for the
// administrator when the profile's remote administration is switched off or
// has no password that can be read (the server refuses every login then).
AdminTarget AdminTargetFor(const TFtpOptionsObject& options, int profile);
// The same for profile n of the profiles file.
AdminTarget LoadAdminTarget(int profile);

// "dologin&" + the login and the password, each enciphered with DataKey in
// their stored (hex) form.
std::string LoginCommand(const std::string& login, const std::string& password);

// One answer of the service.
struct AdminReply {
    bool Ok = false;     // the answer the request expects arrived
    int Status = 0;      // the HTTP status; 0 when no answer arrived
    QByteArray Body;
    QString ContentType;
    QString Error;       // why the request failed (when not Ok)

    // A page rather than the plain text of "sendraw": the login page that
    // the service gives an address it does not take as the administrator's.
    bool IsPage() const;
};

class AdminHttpClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 30000;

    explicit AdminHttpClient(QObject* parent = nullptr);
    ~AdminHttpClient() override;

    using Done = std::function<void(const AdminReply& reply)>;

    // One GET of "http://host:port/<command>"; Ok for a 200 answer.
    void Get(const AdminTarget& target, const QString& command, Done done);
    // The administrator login. Ok for the service's answer 404, which is its
    // normal answer; any other answer or none is a failure.
    void Login(const AdminTarget& target, Done done);
    // The session text of the profile's open sessions.
    void SendRaw(const AdminTarget& target, Done done);
    void CloseAll(const AdminTarget& target, Done done);
    void CloseUser(const AdminTarget& target, const QString& sessionId, Done done);

    // Login, then SendRaw. Ok when the session text arrived (its body); a
    // login that the service did not take fails with a text that says so.
    void LoginAndList(const AdminTarget& target, Done done);

    // The failure text of a login the service did not take.
    static QString RefusedLoginText(const AdminTarget& target);

    // The cookies the client holds for the target's service: after a login
    // the service took, its session token (for a browser that is to show
    // the pages as the administrator).
    QList<QNetworkCookie> SessionCookies(const AdminTarget& target) const;

private:
    void Request(const AdminTarget& target, const QString& command, int expectedStatus, Done done);

    QNetworkAccessManager* manager_;
};

}  // namespace parvex
