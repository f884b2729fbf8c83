/*
 * Turns a profile's options into an AdminTarget and sends HTTP GETs to its remote administration
 * service through one QNetworkAccessManager, whose cookie jar carries the session token from the
 * login to the requests after it. Request is the single path for all of them: it builds the
 * address, sets the time-out and policies, and turns the reply into an AdminReply that is Ok only
 * for the expected status. Login expects 404 and the other commands 200. LoginAndList chains Login
 * and SendRaw, and turns a page answer into the refused-login error.
 */
#include "config/adminclient.h"

#include "datamodel/cipher.h"
#include "datamodel/helpers.h"
#include "datamodel/options.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace parvex {

namespace {

constexpr int kLoginAnswer = 404;
constexpr int kPageAnswer = 200;

QString ProfileText(int profile) { return "profile " + QString::number(profile); }

}  // namespace

QString AdminTarget::BaseUrl() const { return "http://" + Where(); }

QString AdminTarget::Where() const { return Host + ":" + QString::number(Port); }

AdminTarget AdminTargetFor(const TFtpOptionsObject& options, int profile) {
    // Checked in this order: switched off, port outside 1 to 65535, then a password that is empty
    // or cannot be read.
    if (!options.RemoteAdmin)
        throw Exception(("The remote administration of " + ProfileText(profile) +
                         " is switched off in its options.").toStdString());
    if (options.AdminPort <= 0 || options.AdminPort > 65535)
        throw Exception(("The remote administration of " + ProfileText(profile) + " has no valid port (" +
                         QString::number(options.AdminPort) + ").").toStdString());
    AdminTarget target;
    target.Host = QString::fromStdString(options.ResolvedAdminAddr());
    target.Port = options.AdminPort;
    target.Login = options.AdminLogin;
    // A password that cannot be read counts as empty, so both cases give the same message.
    try {
        target.Password = options.GetAdminPassword();
    } catch (const std::exception&) {
        target.Password.clear();
    }
    if (target.Password.empty())
        throw Exception(("The remote administration of " + ProfileText(profile) +
                         " has no password that can be read: set it in the profile's options.").toStdString());
    return target;
}

AdminTarget LoadAdminTarget(int profile) {
    TFtpOptionsObject options;
    options.LoadFromProfile(profile);
    return AdminTargetFor(options, profile);
}

std::string LoginCommand(const std::string& login, const std::string& password) {
    // Login and password are each enciphered separately and joined with '&'.
    return "dologin&" + EncryptToHex(login, DataKey()) + "&" + EncryptToHex(password, DataKey());
}

bool AdminReply::IsPage() const {
    // A declared type decides, case-insensitively, so "text/html; charset=utf-8" counts as a page;
    // without one, a body starting with '<' after whitespace does.
    if (!ContentType.isEmpty()) return ContentType.startsWith("text/html", Qt::CaseInsensitive);
    return Body.trimmed().startsWith('<');
}

AdminHttpClient::AdminHttpClient(QObject* parent) : QObject(parent), manager_(new QNetworkAccessManager(this)) {
    // The service is on this machine: no proxy of the environment stands
    // between them.
    manager_->setProxy(QNetworkProxy::NoProxy);
    // The session token of a login lives here, in memory, for this client.
    manager_->setCookieJar(new QNetworkCookieJar(manager_));
}

QList<QNetworkCookie> AdminHttpClient::SessionCookies(const AdminTarget& target) const {
    return manager_->cookieJar()->cookiesForUrl(QUrl(target.BaseUrl()));
}

AdminHttpClient::~AdminHttpClient() = default;

QString AdminHttpClient::RefusedLoginText(const AdminTarget& target) {
    return "The remote administration at " + target.Where() + " did not take the login \"" +
           QString::fromStdString(target.Login) + "\": check the administrator's login and password in the "
           "profile's options.";
}

void AdminHttpClient::Request(const AdminTarget& target, const QString& command, int expectedStatus, Done done) {
    QUrl url;
    url.setScheme("http");
    url.setHost(target.Host);
    url.setPort(target.Port);
    // The command becomes the path as it stands, e.g. "closeuser&12" gives "/closeuser&12".
    url.setPath("/" + command, QUrl::TolerantMode);
    QNetworkRequest request(url);
    request.setTransferTimeout(kTimeoutMs);
    // A redirect arrives as its own 3xx status and so is never Ok.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Always fetched from the service; a cached answer could show a state that is gone.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = manager_->get(request);
    // With this as context, the callback does not run once the client is destroyed.
    connect(reply, &QNetworkReply::finished, this, [reply, target, expectedStatus, url, done = std::move(done)] {
        // The reply is still read below; it is deleted after control returns to the event loop.
        reply->deleteLater();
        AdminReply answer;
        answer.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.Body = reply->readAll();
        answer.ContentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
        // Only the exact expected status is Ok: a 200 answer to a login is a failure.
        if (answer.Status == expectedStatus) {
            answer.Ok = true;
        } else if (answer.Status > 0) {
            const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            answer.Error = "The remote administration at " + target.Where() + " answered " +
                           QString::number(answer.Status) + (reason.isEmpty() ? "" : " " + reason) + ".";
        } else {
            // A transfer time-out ends the reply as cancelled, reported as "no answer within 30
            // seconds" (30000 / 1000).
            QString why = reply->error() == QNetworkReply::OperationCanceledError
                              ? QString("no answer within %1 seconds").arg(kTimeoutMs / 1000)
                              : reply->errorString();
            // The address of a login holds the enciphered credentials.
            why.replace(url.toString(), target.Where());
            answer.Error = "The remote administration at " + target.Where() + " did not answer: " + why;
        }
        if (done) done(answer);
    });
}

void AdminHttpClient::Get(const AdminTarget& target, const QString& command, Done done) {
    Request(target, command, kPageAnswer, std::move(done));
}

void AdminHttpClient::Login(const AdminTarget& target, Done done) {
    Request(target, QString::fromStdString(LoginCommand(target.Login, target.Password)), kLoginAnswer,
            std::move(done));
}

void AdminHttpClient::SendRaw(const AdminTarget& target, Done done) { Get(target, "sendraw", std::move(done)); }

void AdminHttpClient::CloseAll(const AdminTarget& target, Done done) { Get(target, "closeall", std::move(done)); }

void AdminHttpClient::CloseUser(const AdminTarget& target, const QString& sessionId, Done done) {
    Get(target, "closeuser&" + sessionId.trimmed(), std::move(done));
}

void AdminHttpClient::LoginAndList(const AdminTarget& target, Done done) {
    QPointer<AdminHttpClient> self(this);
    Login(target, [self, target, done = std::move(done)](const AdminReply& login) {
        if (!self) return;
        if (!login.Ok) {
            if (done) done(login);
            return;
        }
        self->SendRaw(target, [target, done](const AdminReply& list) {
            AdminReply answer = list;
            // Only an Ok answer is tested for a page; failures pass through with their own error.
            if (answer.Ok && answer.IsPage()) {
                answer.Ok = false;
                answer.Error = RefusedLoginText(target);
            }
            if (done) done(answer);
        });
    });
}

}  // namespace parvex
