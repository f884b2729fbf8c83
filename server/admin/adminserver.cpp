/*
 * Serves the remote administration over HTTP. Each request first passes a Host check, then GET
 * names are matched against an ordered command table and POST paths against a small form table,
 * with cookie sessions guarding everything but the login. A login, by GET ("dologin&" with
 * hex-encrypted credentials) or by the POST form, runs through the throttling gate, compares login
 * and password in constant time and, on success, sets a session token cookie. Handlers render
 * pages through RenderResult, and SendPage both writes a page to a file in the document folder and
 * sends it. The gate exists only between Start and Stop, and commands that end the program set an
 * ending flag so later requests get 503.
 */
#include "server/admin/adminserver.h"

#include "datamodel/cipher.h"
#include "datamodel/events.h"
#include "datamodel/groups.h"
#include "datamodel/helpers.h"
#include "datamodel/logfiles.h"
#include "datamodel/options.h"
#include "datamodel/record.h"
#include "datamodel/users.h"
#include "server/admin/adminformat.h"
#include "server/admin/htmlfilelist.h"
#include "server/admin/templateobject.h"
#include "server/http/httpfiles.h"
#include "server/policy/sessionpolicy.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include <unistd.h>

namespace parvex {

namespace {

// The file each rendered page is also written to, unless a command names its own file such as
// "EditUser.html".
constexpr const char* kResultFile = "result.html";
constexpr const char* kResultTemplate = "pgresult.htm";
constexpr const char* kActiveSessionsHeading = "<b>Active Sessions:</b><br><br>";
constexpr const char* kNoSession = "No open session.";
constexpr const char* kUserListHeading =
    "<b><font size=\"4\" color=\"#008080\"><span style=\"background-color: #FFFFEC\">&nbsp;Defined "
    "users&nbsp;</span></font></b><br><br>";
constexpr const char* kActivityHeading =
    "<b><font size=\"4\" color=\"#008080\"><span style=\"background-color: #FFFFEC\">&nbsp;Activity last 2 "
    "hours:&nbsp;</span></font></b><br><br>";

// Milliseconds from a clock started on the first call, which initializes the function-local static
// once. It is the default for NowMs, the time given to the session store and the login gate.
int64_t MonotonicMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

// Adds the quotes with no escaping of its own, so callers escape first where the text enters HTML,
// as in Quoted(HtmlEscape(command.Id)).
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The text after the first '&' of a command name, trimmed: the session id or
// login a command names.
std::string CommandArgument(const std::string& name) {
    // For example, "conninfo&17 " gives "17" and "showall" gives "". Only the first '&' splits, so
    // "a&b&c" gives "b&c".
    const std::size_t amp = name.find('&');
    return amp == std::string::npos ? std::string() : Trim(std::string_view(name).substr(amp + 1));
}

// The page of a failure that could not even be shown in its template.
HttpAnswer BareFailureAnswer(const std::string& message) {
    // A fixed minimal page with status 500. The message is escaped because it may carry an
    // exception's text.
    HttpAnswer answer;
    answer.Status = 500;
    answer.Body = "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>Internal Failure</title></head>"
                  "<body><p><b>Internal Failure:</b><br><br>" + HtmlEscape(message) + "</p></body></html>\r\n";
    return answer;
}

// The content type follows the name the page is written under, so "result.raw" and "result.html"
// can get different types.
HttpAnswer PageAnswer(std::string page, const std::string& fileName = kResultFile) {
    HttpAnswer answer;
    answer.ContentType = ContentTypeForFile(fileName);
    answer.Body = std::move(page);
    return answer;
}

// The cookie attributes of the session token: never readable by a page's
// script, never sent with a request another site starts.
constexpr const char* kCookieAttributes = "; Path=/; HttpOnly; SameSite=Strict";

// A command is never carried out for HEAD.
HttpAnswer NotForHeadAnswer() {
    // 405 with an Allow header tells the client that only GET is accepted for this name.
    HttpAnswer answer = ErrorAnswer(405);
    answer.Headers.emplace_back("Allow", "GET");
    return answer;
}

}  // namespace

// "Admin" is appended directly to ServerFolder(); no separator is added here.
std::string AdminDocDir() { return ServerFolder() + "Admin"; }

// ---------------------------------------------------------------------------
// The command table
// ---------------------------------------------------------------------------

struct AdminServer::Command {
    const HttpRequest& Request;
    const HttpResponder& Answer;
    std::string Name;  // the last segment of the path, as sent
    std::string Id;    // the text after its first '&', trimmed, "%XX" escapes decoded
};

struct AdminServer::CommandRow {
    // Exact compares the whole lowercased name and Prefix only its start, so "closeuser&17"
    // matches "closeuser". IndexPage matches an empty name or one containing "index.htm", and
    // Anything matches every name.
    enum class Match { Exact, Prefix, IndexPage, Anything };
    const char* Key;
    Match How;
    // A command that changes the server or its sessions: refused when a
    // browser marks the request as coming from another site.
    bool ChangesState;
    CommandRun Run;

    bool Matches(const std::string& cmd) const {
        switch (How) {
        case Match::Exact: return cmd == Key;
        case Match::Prefix: return cmd.rfind(Key, 0) == 0;
        case Match::IndexPage: return cmd.empty() || cmd.find("index.htm") != std::string::npos;
        case Match::Anything: return true;
        }
        // Reached only when How holds a value outside the enumerators.
        return false;
    }
};

// In matching order; the first row that matches runs.
const std::vector<AdminServer::CommandRow>& AdminServer::CommandTable() {
    using M = CommandRow::Match;
    // The order matters. The index row comes before the file row, so "index.htm" gets the admin
    // page instead of a file, and the Anything row must stay last because FindCommand returns the
    // first match.
    static const std::vector<CommandRow> rows = {
        {"logs", M::Exact, false, &AdminServer::RunLogs},
        {"restart", M::Exact, true, &AdminServer::RunRestart},
        {"closeserver", M::Exact, true, &AdminServer::RunCloseServer},
        {"stopit", M::Exact, true, &AdminServer::RunStopIt},
        {"reinitialize", M::Exact, true, &AdminServer::RunReinitialize},
        {"startit", M::Exact, true, &AdminServer::RunStartIt},
        {"", M::IndexPage, false, &AdminServer::RunIndexPage},
        {"pghead.htm", M::Exact, false, &AdminServer::RunHeadPage},
        {"pgresult.htm", M::Exact, false, &AdminServer::RunResultPage},
        {"pgmain.htm", M::Exact, false, &AdminServer::RunMainPage},
        {"closeuser", M::Prefix, true, &AdminServer::RunCloseUser},
        {"conninfo", M::Prefix, false, &AdminServer::RunConnInfo},
        {"edituser", M::Prefix, false, &AdminServer::RunEditUser},
        {"addauser", M::Prefix, false, &AdminServer::RunAddUser},
        {"preferences", M::Prefix, false, &AdminServer::RunPreferences},
        {"closeall", M::Prefix, true, &AdminServer::RunCloseAll},
        {"showall", M::Exact, false, &AdminServer::RunShowAll},
        {"statistics", M::Exact, false, &AdminServer::RunStatistics},
        {"sendraw", M::Exact, false, &AdminServer::RunSendRaw},
        {"userlist", M::Exact, false, &AdminServer::RunUserList},
        {"activity", M::Exact, false, &AdminServer::RunActivity},
        {"logout", M::Exact, true, &AdminServer::RunLogout},
        {"", M::Anything, false, &AdminServer::RunFile},
    };
    return rows;
}

// The last row matches anything, so the loop always returns. The return after it only satisfies
// the compiler.
const AdminServer::CommandRow& AdminServer::FindCommand(const std::string& cmd) {
    for (const CommandRow& row : CommandTable())
        if (row.Matches(cmd)) return row;
    return CommandTable().back();
}

// ---------------------------------------------------------------------------
// The service
// ---------------------------------------------------------------------------

AdminServer::AdminServer(TActivity& host, QObject* parent) : QObject(parent), host_(host) {
    setObjectName("AdminServer");
    // Without a server folder, DocDir and LogFolder stay empty, and WritePageFile then writes
    // nothing.
    if (!ServerFolder().empty()) {
        DocDir = AdminDocDir();
        LogFolder = ServerFolder() + "Log";
    }
    // NowMs can be replaced. The gate's clock lambda reads it on every call, and session checks
    // pass its value, so a replaced clock applies to both.
    NowMs = MonotonicMs;
    AllowedHostNames = DefaultAllowedHostNames();
    http_.SetHandler([this](const HttpRequest& request, const HttpResponder& answer) { HandleRequest(request, answer); });
    // The request's target is never part of the report: a login request
    // carries its credentials there.
    http_.OnError = [this](const std::string& message) {
        host_.AddLog(kLogError, nullptr, "Remote Admin: " + message, kCatSystemErrors);
    };
}

AdminServer::~AdminServer() = default;

// Three failures are free (a mistyped password or two); then the checks wait
// 5, 10 and from then on 20 s after the last failure: about three guesses a
// minute, each wait below the connection's idle time.
FailedLoginThrottle::Settings AdminServer::DefaultLoginThrottle() {
    FailedLoginThrottle::Settings settings;
    settings.FreeFailures = 3;
    settings.FirstDelayMs = 5000;
    settings.MaxDelayMs = 20000;
    return settings;
}

std::string AdminServer::SessionCookieName() const {
    // The cookie name carries the listening port, or the configured one while stopped, so services
    // on different ports keep separate tokens in one browser.
    return "ParvexAdmin" + std::to_string(http_.IsListening() ? int(http_.Port()) : port_);
}

// An empty login or password would let anyone who reaches the port in: such
// a profile takes no login until both are set.
std::string AdminServer::AdminPassword(const TFtpOptionsObject& options) {
    // Throwing here instead of returning empty makes CredentialsMatch fail and makes
    // ServiceStarted log that every login is refused.
    if (Trim(options.AdminLogin).empty()) throw Exception("No remote administration login is set.");
    std::string password = options.GetAdminPassword();
    if (password.empty()) throw Exception("No remote administration password is set.");
    return password;
}

const TFtpOptionsObject& AdminServer::Options() const {
    if (!host_.Options) throw Exception("The options of the profile are not loaded.");
    return *host_.Options;
}

void AdminServer::Start() {
    // Calling Start again while listening does nothing, so the gate and sessions are not replaced.
    if (http_.IsListening()) return;
    const TFtpOptionsObject& options = Options();
    addr_ = options.AdminAddr;
    port_ = options.AdminPort;
    pageHeader_ = options.ServerName;
    QHostAddress address;
    // setAddress parses a literal IPv4 or IPv6 address; a host name is rejected here.
    if (!address.setAddress(QString::fromStdString(addr_)))
        throw Exception("Illegal IP Address for Admin Service: " + Quoted(addr_));
    // The range is checked before the cast to quint16, which would otherwise wrap, for example
    // 65536 to 0.
    if (port_ < 0 || port_ > 65535) throw Exception("Illegal port for Admin Service: " + std::to_string(port_));
    if (!http_.Listen(address, static_cast<quint16>(port_))) throw Exception(http_.ErrorString().toStdString());
    // The gate is made only once listening succeeded, and Stop resets it, so gate_ is null
    // whenever the service is stopped.
    gate_ = std::make_unique<LoginGate>([this] { return NowMs(); }, LoginThrottle, this);
    ServiceStarted();
}

void AdminServer::Stop() {
    if (!http_.IsListening()) return;
    http_.Close();
    gate_.reset();
    ServiceStopped();
}

std::string AdminServer::Port() const {
    return std::to_string(http_.IsListening() ? int(http_.Port()) : port_);
}

void AdminServer::ServiceStarted() {
    // All administrator sessions end whenever the service starts or stops, so no token outlives a
    // restart of the service.
    sessions_.Clear();
    host_.AddLog(kLogServiceStarted, nullptr, "Administrator Server " + Quoted(addr_) + " started on port " + Port() + ".",
                 kCatServerStartStop);
    host_.SetCaption(pageHeader_ + " - Administrator Active on " + Port() + "...");
    // This only checks and logs. The service keeps listening even when no login can succeed.
    try {
        AdminPassword(Options());
    } catch (const std::exception& e) {
        host_.AddLog(kLogError, nullptr,
                     std::string("Remote administration refuses every login: ") + e.what(), kCatSystemErrors);
    }
}

void AdminServer::ServiceStopped() {
    sessions_.Clear();
    host_.AddLog(kLogServiceStopped, nullptr, "Administrator Server " + Quoted(addr_) + " Stopped.", kCatServerStartStop);
    // The loaded options' server name is preferred; pageHeader_ from the last Start is the
    // fallback.
    host_.SetCaption((host_.Options ? host_.Options->ServerName : pageHeader_) + " - Administrator Server Inactive...");
}

std::string AdminServer::AdministratorAddress() { return sessions_.Address(NowMs()); }

bool AdminServer::IsAdministrator(const HttpRequest& request) {
    // A browser may send several cookies of this name. Any one accepted by Touch, checked against
    // the peer address and the current time, makes the request the administrator's.
    for (const std::string& token : CookieValues(request, SessionCookieName()))
        if (sessions_.Touch(token, request.PeerAddress, NowMs())) return true;
    return false;
}

std::pair<std::string, std::string> AdminServer::BecomeAdministrator(const HttpRequest& request) {
    // A token the client still holds names the session this login replaces.
    const std::vector<std::string> carried = CookieValues(request, SessionCookieName());
    // Ending the carried tokens first leaves one live session per client after a new login.
    for (const std::string& token : carried) sessions_.End(token);
    const std::string token = sessions_.Start(request.PeerAddress, NowMs());
    // Returned as a header pair that the caller pushes onto its answer. The token travels with the
    // attributes of kCookieAttributes.
    return {"Set-Cookie", SessionCookieName() + "=" + token + kCookieAttributes};
}

bool AdminServer::CredentialsMatch(const std::string& login,
                                   const std::function<bool(const std::string& password)>& matches) const {
    // A failure of Options or AdminPassword lands in the catch below, so missing options or
    // credentials reject every login.
    try {
        const TFtpOptionsObject& options = Options();
        // Both are compared whatever the first gave, in constant time.
        const bool loginMatches = ConstantTimeEquals(login, options.AdminLogin);
        const bool passwordMatches = matches(AdminPassword(options));
        // Both results are computed before they are combined, so the time taken does not show
        // which one failed.
        return loginMatches && passwordMatches;
    } catch (const std::exception&) {
        return false;  // no password that can be read
    }
}

PageStatus AdminServer::CurrentStatus() const {
    PageStatus status;
    status.Header = pageHeader_;
    status.FtpActive = host_.FtpListening();
    // The count and the address come from the FTP server object at render time, so each page shows
    // the current state.
    status.SessionCount = CountOpenSessions(host_.FtpServer);
    status.FtpAddr = host_.FtpServer.Addr;
    status.FtpPort = host_.FtpServer.Port;
    return status;
}

std::string AdminServer::RenderResult(std::string_view templateName, std::string_view lastMethodHtml,
                                      std::string_view resultHtml) const {
    return RenderResultPage(DocDir, templateName, CurrentStatus(), lastMethodHtml, resultHtml, AdminMenuHtml());
}

void AdminServer::WritePageFile(const std::string& name, const std::string& content) {
    // An empty DocDir means no server folder. Pages are then only sent, never written.
    if (DocDir.empty()) return;
    const std::string path = DocDir + "/" + name;
    // Written beside and renamed over the old file, so a reader never sees
    // half a page; the pages may show account data, so only the server's
    // account reads them.
    std::string temporary = DocDir + "/." + name + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    bool ok = fd >= 0;
    if (ok) {
        std::size_t written = 0;
        // The loop covers partial writes and retries after EINTR. A zero or negative result other
        // than EINTR counts as a failure, so the loop cannot spin.
        while (ok && written < content.size()) {
            const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) written += static_cast<std::size_t>(n);
        }
        // close always runs, even after a failed write, and its own error also counts as a
        // failure, because write errors can surface on close.
        ok = ::close(fd) == 0 && ok;
        ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
        // Any failure after the file was created removes the temporary file, so no stray copies
        // pile up.
        if (!ok) ::unlink(temporary.c_str());
    }
    if (ok) {
        // failingPageFile_ keeps the last path that failed, so repeated failures of the same file
        // log once. A success clears it. Failures that alternate between two paths log every time.
        if (failingPageFile_ == path) failingPageFile_.clear();
        return;
    }
    if (failingPageFile_ == path) return;
    failingPageFile_ = path;
    host_.AddLog(kLogError, nullptr, "Remote Admin: unable to write the page file " + path, kCatSystemErrors);
}

void AdminServer::SendPage(const HttpResponder& answer, const std::string& fileName, const std::string& page) {
    // The page is written before it is sent. A write failure is only logged; the client still gets
    // the page.
    WritePageFile(fileName, page);
    answer.Send(PageAnswer(page, fileName));
}

void AdminServer::SendResult(Command& command, std::string_view templateName, std::string_view lastMethodHtml,
                             std::string_view resultHtml, const std::string& fileName) {
    SendPage(command.Answer, fileName, RenderResult(templateName, lastMethodHtml, resultHtml));
}

// handBuilt answers are bytes made by HandBuiltAnswer for the request's HTTP version; the POST
// paths ask for them.
void AdminServer::SendRenderedPage(const HttpResponder& answer, const std::function<std::string()>& render,
                                   bool handBuilt, const std::string& failure) {
    std::string page;
    try {
        page = render();
    } catch (const std::exception& e) {
        // Not even the page's template is there.
        answer.Send(BareFailureAnswer(failure.empty() ? e.what() : failure));
        return;
    }
    WritePageFile(kResultFile, page);
    if (handBuilt)
        answer.SendBytes(HandBuiltAnswer(answer.Version(), page));
    else
        answer.Send(PageAnswer(page));
}

void AdminServer::SendInternalFailure(const HttpResponder& answer, const std::string& message, bool handBuilt) {
    // The message is escaped in the rendered page and passed on as the failure text, so the bare
    // page shows the same message.
    SendRenderedPage(
        answer, [&] { return RenderResult(kResultTemplate, "", "<b>Internal Failure:</b><br><br>" + HtmlEscape(message)); },
        handBuilt, message);
}

void AdminServer::SendLoginPage(const HttpResponder& answer, bool handBuilt) {
    SendRenderedPage(
        answer, [&] { return RenderResultPage(DocDir, "login.tpl", CurrentStatus(), "", "", AdminMenuHtml()); },
        handBuilt, "");
}

void AdminServer::EndAfterAnswer(const HttpResponder& answer, std::function<void()> end) {
    // The flag is set at once, so requests that arrive before this answer finishes already get 503
    // from HandleRequest. Nothing here clears it again.
    ending_ = true;
    // The QPointer turns null if the service is destroyed before the answer completes, and end
    // then never runs.
    QPointer<AdminServer> self(this);
    answer.WhenDone([self, end = std::move(end)] {
        if (self && end) end();
    });
}

void AdminServer::HandleRequest(const HttpRequest& request, const HttpResponder& answer) {
    if (ending_) {
        answer.Send(ErrorAnswer(503));
        return;
    }
    // A page of another site whose name was pointed at this machine must not
    // reach the service with the browser's address.
    if (!IsTrustedHost(request, AllowedHostNames)) {
        // A missing or malformed Host header gets 400; a well-formed one that is not allowed gets
        // 403.
        answer.Send(ErrorAnswer(ParseHostHeader(request.Header("Host")) ? 403 : 400));
        return;
    }
    // Every method other than POST, HEAD included, goes to HandleGet.
    if (request.Method == "POST")
        HandlePost(request, answer);
    else
        HandleGet(request, answer);
}

void AdminServer::HandleGet(const HttpRequest& request, const HttpResponder& answer) {
    const std::string name = CommandName(request.Path);
    // Rows match the lowercased name, while Name keeps the sent case for the log and for the
    // argument.
    const std::string cmd = LowerCase(name);
    const bool head = request.Method == "HEAD";
    // The login command is handled before the session check, since it is how a session is
    // obtained. Only "dologin&" with its ampersand counts here.
    if (cmd.rfind("dologin&", 0) == 0) {
        if (head)
            answer.Send(NotForHeadAnswer());
        else
            DoLogin(request, answer, name);
        return;
    }
    if (!IsAdministrator(request)) {
        SendLoginPage(answer, false);
        return;
    }
    const CommandRow& row = FindCommand(cmd);
    // A state-changing row refuses HEAD with 405, so a HEAD request never triggers it. Other rows
    // also run for HEAD.
    if (row.ChangesState && head) {
        answer.Send(NotForHeadAnswer());
        return;
    }
    if (row.ChangesState && RefuseCrossSite(request, answer, "request " + name)) return;
    // The log line carries the whole name, argument included. It is written only after the session
    // check and the cross-site check.
    host_.AddLog(kLogAdministration, nullptr, "Remote Admin: " + name, kCatAdminLogins);
    // The pages put logins and session ids into their links percent-encoded.
    Command command{request, answer, name, DecodeLinkValue(CommandArgument(name))};
    try {
        (this->*row.Run)(command);
    } catch (const std::exception& e) {
        SendInternalFailure(answer, e.what(), false);
    }
}

bool AdminServer::RefuseCrossSite(const HttpRequest& request, const HttpResponder& answer, const std::string& what) {
    if (!IsCrossSiteRequest(request)) return false;
    host_.AddLog(kLogAdministration, nullptr, "Remote Admin: refused the cross-site " + what, kCatAdminLogins);
    answer.Send(ErrorAnswer(403));
    return true;
}

void AdminServer::DoLogin(const HttpRequest& request, const HttpResponder& answer, const std::string& name) {
    // A page of another site must not make its visitor the administrator,
    // whoever knows the credentials. The request names them, so it is not
    // logged.
    if (RefuseCrossSite(request, answer, "login request")) return;
    // The caller checked the "dologin&" prefix, so find succeeds. "dologin&AB12&CD34" gives
    // loginHex "AB12" and passwordHex "CD34"; without a second '&', the password hex is empty. The
    // original case is kept.
    const std::string rest = name.substr(name.find('&') + 1);
    const std::size_t amp = rest.find('&');
    const std::string loginHex = rest.substr(0, amp);
    const std::string passwordHex = amp == std::string::npos ? std::string() : rest.substr(amp + 1);
    // The answer names the command, never the credentials.
    const std::string shownPath = request.Path.substr(0, request.Path.find('&'));
    // The check runs through the gate for this peer. The lambda's result, whether the credentials
    // were accepted, goes back to the gate.
    gate_->Submit(request.PeerAddress, answer, [this, &request, answer, loginHex, passwordHex, shownPath] {
        std::string login;
        try {
            // Text that does not decrypt leaves an empty login, which then fails the comparison
            // like any other wrong login.
            login = DecryptFromHex(loginHex, DataKey());
        } catch (const std::exception&) {
            login.clear();  // not hex: refused below with the rest
        }
        const bool accepted = CredentialsMatch(login, [&](const std::string& password) {
            // The password is compared in its encrypted hex form: the stored password is encrypted
            // with DataKey() and matched against the sent hex in constant time.
            return ConstantTimeEquals(passwordHex, EncryptToHex(password, DataKey()));
        });
        const std::string& peer = request.PeerAddress;
        // Both outcomes answer 404 for the shown path. Only an accepted login adds the Set-Cookie
        // header.
        HttpAnswer notFound = NotFoundAnswer(shownPath);
        if (accepted) {
            notFound.Headers.push_back(BecomeAdministrator(request));
            host_.AddLog(kLogAdministration, nullptr,
                         "Client Command preparation Accepted at: " + DateTimeText(QDateTime::currentDateTime()) +
                             " from " + peer,
                         kCatAdminLogins);
        } else {
            host_.AddLog(kLogAdministration, nullptr, "Client Command preparation inacceptable. (" + peer + ")",
                         kCatAdminLogins);
        }
        // The same answer either way, but for the token.
        answer.Send(notFound);
        return accepted;
    });
}

void AdminServer::HandlePost(const HttpRequest& request, const HttpResponder& answer) {
    struct PostRow {
        const char* Path;
        const FormHandler* Handler;  // null: the login
    };
    // The request path is compared with SameText against each row. The paths are distinct, so at
    // most one row matches.
    const PostRow rows[] = {
        {"/edituser", &PostEditUser},       {"/adduser", &PostAddUser},       {"/login", nullptr},
        {"/preferences", &PostPreferences}, {"/statistics", &PostStatistics},
    };
    const PostRow* row = nullptr;
    for (const PostRow& candidate : rows)
        if (SameText(request.Path, candidate.Path)) row = &candidate;
    if (!row) {
        answer.Send(NotFoundAnswer(request.Path));
        return;
    }
    // The login is the only row without a handler. The cross-site check comes before any
    // credential is looked at.
    if (!row->Handler) {
        if (!RefuseCrossSite(request, answer, "form " + request.Path)) PostLogin(request, answer);
        return;
    }
    // An unauthenticated form post gets the login page as a hand-built answer, like every other
    // POST reply.
    if (!IsAdministrator(request)) {
        SendLoginPage(answer, true);
        return;
    }
    if (RefuseCrossSite(request, answer, "form " + request.Path)) return;
    // A handler that holds no function answers 404, as an unknown path does.
    if (!*row->Handler) {
        answer.Send(NotFoundAnswer(request.Path));
        return;
    }
    try {
        (*row->Handler)(request, FormFields(request.Body), answer);
    } catch (const std::exception& e) {
        SendInternalFailure(answer, e.what(), true);
    }
}

void AdminServer::PostLogin(const HttpRequest& request, const HttpResponder& answer) {
    gate_->Submit(request.PeerAddress, answer, [this, &request, answer] {
        const FormFields fields(request.Body);
        const bool accepted = CredentialsMatch(fields.Text("edtLogin"), [&](const std::string& password) {
            return ConstantTimeEquals(fields.Text("edtPassword"), password);
        });
        if (!accepted) {
            host_.AddLog(kLogAdministration, nullptr, "Failed administrator login from " + request.PeerAddress + ".",
                         kCatAdminLogins);
            // A refused form login also answers 404, just as a refused GET login does.
            answer.Send(NotFoundAnswer(request.Path));
            return false;
        }
        // The page first: a session whose page cannot be shown would reach
        // nobody.
        std::string page;
        try {
            // The page is rendered before any token is issued. If rendering fails, the failure
            // page goes out and no session starts.
            page = RenderResult("pgadmin.htm", "", "");
        } catch (const std::exception& e) {
            SendInternalFailure(answer, e.what(), true);
            // Returns true because the credentials were right, even though no page and no session
            // came of it.
            return true;
        }
        HttpAnswer main = PageAnswer(page);
        main.Headers.push_back(BecomeAdministrator(request));
        host_.AddLog(kLogAdministration, nullptr,
                     "Administrator logged in at: " + DateTimeText(QDateTime::currentDateTime()) + " from " +
                         request.PeerAddress,
                     kCatAdminLogins);
        host_.FireEvent(evtAdminLogin, nullptr, "");
        // The page is written only once the session token header is attached, just before the
        // answer goes out.
        WritePageFile(kResultFile, page);
        answer.Send(main);
        return true;
    });
}

std::vector<std::string> AdminServer::GroupNames() const {
    std::shared_ptr<const TUserGroups> groups = host_.CurrentUserGroups();
    // Without loaded groups, an empty set stands in, so the list comes out empty.
    if (!groups) groups = std::make_shared<TUserGroups>();
    std::vector<std::string> names;
    for (int i = 0; i < groups->Count(); ++i) names.push_back(groups->Items(i).Name);
    return names;
}

std::string AdminServer::ActiveSessionsResult(const std::string& heading) const {
    const std::vector<SessionSnapshot> sessions = TakeSessionSnapshots(host_.FtpServer);
    return heading + (sessions.empty() ? std::string(kNoSession) : BuildSessionTable(sessions));
}

// ---------------------------------------------------------------------------
// The rows
// ---------------------------------------------------------------------------

void AdminServer::RunLogs(Command& command) {
    // The listing's settings come from the request's link host, the live port, the profile number
    // and both folders.
    const FileListSettings settings =
        LogListingSettings(LinkHost(command.Request), http_.Port(), host_.ProfileNo, DocDir, LogFolder);
    // The listing stands in a result page, so it has the pages' look and
    // their way back to the main page.
    std::string listing;
    BuildHtmlFileList(listing, settings);
    SendResult(command, kResultTemplate, "Last method: Day logs", listing);
}

void AdminServer::RunRestart(Command& command) {
    // With AdminCanChange false, the restart command only reinitializes the server and the program
    // keeps running.
    if (!Options().AdminCanChange) {
        host_.Reinitialize();
        SendResult(command, kResultTemplate, "", "Last method: Server Reinitialized.");
        return;
    }
    EndProgramAfterPage(command, "Last method: Application restarted.", host_.OnRestartProgram);
}

void AdminServer::RunCloseServer(Command& command) {
    EndProgramAfterPage(command, "Last method: Parvex Closed.", host_.OnCloseProgram);
}

void AdminServer::EndProgramAfterPage(Command& command, std::string_view resultHtml,
                                      const std::function<TActivity::ProgramEnd()>& prepare) {
    // The page first: a program end prepared for a page that cannot be
    // shown would end the program without an answer.
    const std::string page = RenderResult(kResultTemplate, "", resultHtml);
    // Checked only after rendering succeeded. The exception reaches HandleGet, which sends the
    // Internal Failure page.
    if (!prepare) throw Exception("The program cannot be ended or restarted from here.");
    // prepare runs before the page is sent, and the end it returns runs only after the answer is
    // done.
    TActivity::ProgramEnd end = prepare();
    SendPage(command.Answer, kResultFile, page);
    EndAfterAnswer(command.Answer, std::move(end));
}

void AdminServer::RunStopIt(Command& command) {
    // OnSelectProfile, when set, runs before each service operation of these rows.
    if (host_.OnSelectProfile) host_.OnSelectProfile();
    host_.StopFtpService();
    // The outcome is read back from the listening state after the stop, not assumed.
    SendResult(command, kResultTemplate, "",
               host_.FtpListening() ? "<b>Last method:</b> Server NOT stopped (see the activity log)."
                                    : "<b>Last method:</b> Server Stopped.");
}

void AdminServer::RunReinitialize(Command& command) {
    if (host_.OnSelectProfile) host_.OnSelectProfile();
    host_.Reinitialize();
    SendResult(command, kResultTemplate, "", "Last method: Server Reinitialized.");
}

void AdminServer::RunStartIt(Command& command) {
    if (host_.OnSelectProfile) host_.OnSelectProfile();
    host_.StartFtpService(host_.ProfileNo);
    SendResult(command, kResultTemplate, "",
               host_.FtpListening() ? "Last method: Server Started."
                                    : "Last method: Server NOT started (see the activity log).");
}

void AdminServer::RunIndexPage(Command& command) {
    SendResult(command, "pgadmin.htm", "", "", "resultAdmin.html");
}

void AdminServer::RunHeadPage(Command& command) { SendResult(command, "pghead.htm", "", "", "resultHead.html"); }

void AdminServer::RunResultPage(Command& command) {
    SendResult(command, kResultTemplate, "", "", "resultRes.html");
}

void AdminServer::RunMainPage(Command& command) { SendResult(command, "pgmain.htm", "", "", "resultMain.html"); }

void AdminServer::RunCloseUser(Command& command) {
    // An unknown id closes nothing, but the page still names the id and shows the session table.
    if (TMyFtpConnection* session = host_.FindSession(command.Id)) session->Abort();
    SendResult(command, kResultTemplate, "Last method: Closed session " + Quoted(HtmlEscape(command.Id)),
               "Active Sessions: <br><br>" + BuildSessionTable(TakeSessionSnapshots(host_.FtpServer)));
}

void AdminServer::RunConnInfo(Command& command) {
    const TMyFtpConnection* session = host_.FindSession(command.Id);
    // An unknown or no longer open session falls back to the list of open sessions.
    if (session && SessionIsOpen(*session)) {
        SendPage(command.Answer, kResultFile,
                 RenderConnInfoPage(DocDir, TakeSessionSnapshot(*session, true), QDateTime::currentDateTime()));
        return;
    }
    SendResult(command, kResultTemplate, "Last method: Open Sessions (result below)",
               ActiveSessionsResult(kActiveSessionsHeading));
}

void AdminServer::RunEditUser(Command& command) {
    // An empty record means the user is unknown.
    const std::string stored = FindUserRecord(command.Id);
    if (stored.empty()) {
        SendResult(command, kResultTemplate, "Last method: Edit - User unknown " + Quoted(HtmlEscape(command.Id)), "");
        return;
    }
    TUserProfile account;
    account.ParseRecord(stored);
    // The result is ignored: the page is shown even when the folder could not be made.
    EnsureHomeFolderInsideBase(account, Options().DefaultDirectory);
    std::shared_ptr<const TUserGroups> groups = host_.CurrentUserGroups();
    if (!groups) groups = std::make_shared<TUserGroups>();
    SendPage(command.Answer, "EditUser.html", RenderUserPage(DocDir, &account, GroupNames(), groups.get()));
}

void AdminServer::RunAddUser(Command& command) {
    // A null account gives the new-user form, and no groups are passed.
    SendPage(command.Answer, "AddUser.html", RenderUserPage(DocDir, nullptr, GroupNames()));
}

void AdminServer::RunPreferences(Command& command) {
    SendPage(command.Answer, "EditProfile.html", RenderProfilePage(DocDir, Options()));
}

void AdminServer::RunCloseAll(Command& command) {
    // Counted before closing, so the message reports how many sessions were open.
    const int count = CountOpenSessions(host_.FtpServer);
    host_.Policy().CloseAllSessions();
    SendResult(command, kResultTemplate, "Last method: Closed " + CountedText(count, "session") + ".",
               "All sessions closed.");
}

void AdminServer::RunShowAll(Command& command) {
    SendResult(command, kResultTemplate, "Last method: Open Sessions (result below)",
               ActiveSessionsResult(kActiveSessionsHeading));
}

void AdminServer::RunStatistics(Command& command) {
    SendPage(command.Answer, "Statistics.html",
             RenderStatisticsForm(DocDir, "pgStatistics.htm", QDate::currentDate()));
}

void AdminServer::RunSendRaw(Command& command) {
    std::string raw;
    // The lines SplitTextLines yields are rejoined with CR LF, each ending with its own, so the
    // text ends with CR LF.
    for (const std::string& line : SplitTextLines(BuildSessionText(TakeSessionSnapshots(host_.FtpServer))))
        raw += line + "\r\n";
    SendPage(command.Answer, "result.raw", raw);
}

void AdminServer::RunUserList(Command& command) {
    SendResult(command, kResultTemplate, "Last method: Show List of Users",
               kUserListHeading + BuildUserList(ReadUserLines(), host_.ProfileNo, DataKey()));
}

void AdminServer::RunActivity(Command& command) {
    // Today's day log of this profile. The host's log is pointed at the same file before it is
    // read.
    const std::string dayLog = LogFolder + "/" + DayLogName(QDate::currentDate(), host_.ProfileNo);
    host_.Log.SetDayLogFile(dayLog);
    SendResult(command, kResultTemplate, "Last method: Activity logs",
               kActivityHeading + ReadRecentActivity(dayLog, QDateTime::currentDateTime()));
}

void AdminServer::RunLogout(Command& command) {
    // Every token the client sent is ended, not only the live one.
    for (const std::string& token : CookieValues(command.Request, SessionCookieName())) sessions_.End(token);
    host_.AddLog(kLogAdministration, nullptr,
                 "Administrator logged out at: " + DateTimeText(QDateTime::currentDateTime()) + " from " +
                     command.Request.PeerAddress,
                 kCatAdminLogins);
    HttpAnswer page = PageAnswer(RenderResultPage(DocDir, "login.tpl", CurrentStatus(), "", "", AdminMenuHtml()));
    WritePageFile(kResultFile, page.Body);
    // Sends "<name>=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0": an empty value with the same
    // attributes, which makes the browser drop the cookie.
    page.Headers.emplace_back("Set-Cookie", SessionCookieName() + "=" + kCookieAttributes + "; Max-Age=0");
    command.Answer.Send(page);
}

void AdminServer::RunFile(Command& command) {
    // The path is resolved against the document and log folders. No result means 404.
    const std::optional<std::string> file = FindAdminFile(command.Request.Path, DocDir, LogFolder);
    if (!file) {
        command.Answer.Send(NotFoundAnswer(command.Request.Path));
        return;
    }
    HttpAnswer answer;
    // The body stays empty; the responder is handed the file's path instead.
    answer.FilePath = *file;
    answer.ContentType = ContentTypeForFile(*file);
    command.Answer.Send(answer);
}

}  // namespace parvex
