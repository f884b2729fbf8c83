// The remote administration service of one profile: an HTTP service on the
// profile's administration address and port that serves template pages and
// carries out commands named by the request path.
//
// The administrator is the browser (or the configuration utility's client)
// that logged in: a login (the form posted to "/login", or the utility's
// "dologin&<login hex>&<password hex>" request) gives it a random session
// token in a cookie ("ParvexAdmin<port>", HttpOnly, SameSite=Strict), which
// is valid only together with the address it was given to, until "logout"
// or ten minutes without a request. Only requests carrying it are the
// administrator's; every other request, from the same address or not, gets
// the login page whatever it asks for. One address at a time holds
// sessions: a login from another address ends them (AdminSessions). After a
// few failed logins from an address, its further logins wait before they
// are checked (LoginGate). Every login, taken or failed, and every logout is
// a line in the activity log and the main log with the address.
//
// A GET request names its command by the last segment of its path (any
// letter case): "stopit", "startit", "restart", "reinitialize",
// "closeserver", "showall", "closeall", "closeuser&<id>", "conninfo&<id>",
// "sendraw", "userlist", "edituser&<login>", "addauser", "preferences",
// "statistics", "activity", "logs", "logout", the main pages, and otherwise
// a file of the administration folder or a log file. Commands that change
// something are refused when a browser marks the request as coming from
// another site, and are never carried out for HEAD (405). Pages are rendered
// in memory and sent from memory; each is also written to its result file in
// the administration folder (mode 0600).
#pragma once

#include "server/host/activity.h"
#include "server/admin/adminpages.h"
#include "server/admin/adminsessions.h"
#include "server/admin/logingate.h"
#include "server/http/httpform.h"
#include "server/http/httpsecurity.h"
#include "server/http/httpserver.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parvex {

// The administration document folder: the server folder's "Admin".
std::string AdminDocDir();

class AdminServer : public QObject, public AdminService {
    Q_OBJECT
public:
    explicit AdminServer(TActivity& host, QObject* parent = nullptr);
    ~AdminServer() override;

    // AdminService: listens on the options' AdminAddr and AdminPort (the
    // host checked the address); throws Exception when it cannot.
    void Start() override;
    void Stop() override;
    bool Listening() const override { return http_.IsListening(); }
    std::string Addr() const override { return addr_; }
    // The port really listened on while listening, else the configured one.
    std::string Port() const override;

    // The folders pages and files come from (the installation's by default).
    std::string DocDir;
    std::string LogFolder;
    // A session ends after this long without a request.
    void SetAdminIdleMs(int64_t idleMs) { sessions_.SetIdleMs(idleMs); }
    // Milliseconds of a monotonic clock (tests replace it).
    std::function<int64_t()> NowMs;
    // Host names a request's Host header may name (addresses always may).
    std::vector<std::string> AllowedHostNames;
    // How failed logins slow an address down: after FreeFailures, each
    // further login waits until FirstDelayMs (doubling up to MaxDelayMs)
    // after the last failure before it is checked. Set before Start.
    FailedLoginThrottle::Settings LoginThrottle = DefaultLoginThrottle();
    static FailedLoginThrottle::Settings DefaultLoginThrottle();

    // The address that holds administrator sessions, "" when none does.
    std::string AdministratorAddress();
    // Logins waiting in line for their check.
    std::size_t WaitingLogins() const { return gate_ ? gate_->Waiting() : 0; }
    // The name of the session cookie: "ParvexAdmin" and the port listened on.
    std::string SessionCookieName() const;

    // Handlers of the posted forms of the user, preferences and statistics
    // pages (PostUser in edit and add mode, PostPreferences, PostStatistics).
    // They run only for the administrator, for a request that is not
    // cross-site, with the complete body; each answers through Answer
    // (usually SendBytes of a HandBuiltAnswer). While one is not set, its
    // path is answered with the 404 page.
    using FormHandler = std::function<void(const HttpRequest& request, const FormFields& fields,
                                           const HttpResponder& answer)>;
    FormHandler PostEditUser;
    FormHandler PostAddUser;
    FormHandler PostPreferences;
    FormHandler PostStatistics;

    // What every result page shows of the profile now.
    PageStatus CurrentStatus() const;
    // A page from a template with the navigation menu, sent with a result
    // file (the forms use these for their answers).
    std::string RenderResult(std::string_view templateName, std::string_view lastMethodHtml,
                             std::string_view resultHtml) const;
    // Writes a rendered page to its file of the document folder (mode 0600);
    // a failure is reported once to the activity log and the page is still
    // sent.
    void WritePageFile(const std::string& name, const std::string& content);

    HttpServer& Http() { return http_; }
    // Answers one request (the HTTP service's handler).
    void HandleRequest(const HttpRequest& request, const HttpResponder& answer);

private:
    struct Command;
    using CommandRun = void (AdminServer::*)(Command&);
    struct CommandRow;
    static const std::vector<CommandRow>& CommandTable();
    static const CommandRow& FindCommand(const std::string& cmd);

    void HandleGet(const HttpRequest& request, const HttpResponder& answer);
    void HandlePost(const HttpRequest& request, const HttpResponder& answer);
    void DoLogin(const HttpRequest& request, const HttpResponder& answer, const std::string& name);
    void PostLogin(const HttpRequest& request, const HttpResponder& answer);
    // Answers 403 (and logs What) when a browser marks the request as made
    // by another site; true when it did.
    bool RefuseCrossSite(const HttpRequest& request, const HttpResponder& answer, const std::string& what);
    // True when the request carries the token of a live session given to
    // its address (whose idle time then starts again).
    bool IsAdministrator(const HttpRequest& request);
    // Starts a session for the request's address; the Set-Cookie header
    // that gives its token.
    std::pair<std::string, std::string> BecomeAdministrator(const HttpRequest& request);
    // Whether the login's credentials are right (login in the clear,
    // password as Matches judges it); a profile without a login name or
    // password takes none.
    bool CredentialsMatch(const std::string& login,
                          const std::function<bool(const std::string& password)>& matches) const;
    void SendLoginPage(const HttpResponder& answer, bool handBuilt);
    void SendPage(const HttpResponder& answer, const std::string& fileName, const std::string& page);
    void SendResult(Command& command, std::string_view templateName, std::string_view lastMethodHtml,
                    std::string_view resultHtml, const std::string& fileName = "result.html");
    void SendInternalFailure(const HttpResponder& answer, const std::string& message, bool handBuilt);
    // Sends the rendered page (written to result.html), hand-built or not;
    // when it cannot be rendered, a bare failure page with Failure (or the
    // rendering's error).
    void SendRenderedPage(const HttpResponder& answer, const std::function<std::string()>& render, bool handBuilt,
                          const std::string& failure);
    // Runs End once the answer has reached the client (or the connection is
    // gone); no request is served meanwhile.
    void EndAfterAnswer(const HttpResponder& answer, std::function<void()> end);
    // The answer of "restart" and "closeserver": Prepare readies the end
    // (it may throw, which is the answer then) and the program ends after
    // the page.
    void EndProgramAfterPage(Command& command, std::string_view resultHtml,
                             const std::function<TActivity::ProgramEnd()>& prepare);
    void ServiceStarted();
    void ServiceStopped();
    const TFtpOptionsObject& Options() const;
    static std::string AdminPassword(const TFtpOptionsObject& options);
    std::vector<std::string> GroupNames() const;
    std::string ActiveSessionsResult(const std::string& heading) const;

    // The rows of the command table.
    void RunLogs(Command& command);
    void RunRestart(Command& command);
    void RunCloseServer(Command& command);
    void RunStopIt(Command& command);
    void RunReinitialize(Command& command);
    void RunStartIt(Command& command);
    void RunIndexPage(Command& command);
    void RunHeadPage(Command& command);
    void RunResultPage(Command& command);
    void RunMainPage(Command& command);
    void RunCloseUser(Command& command);
    void RunConnInfo(Command& command);
    void RunEditUser(Command& command);
    void RunAddUser(Command& command);
    void RunPreferences(Command& command);
    void RunCloseAll(Command& command);
    void RunShowAll(Command& command);
    void RunStatistics(Command& command);
    void RunSendRaw(Command& command);
    void RunUserList(Command& command);
    void RunActivity(Command& command);
    void RunLogout(Command& command);
    void RunFile(Command& command);

    TActivity& host_;
    HttpServer http_;
    AdminSessions sessions_;
    std::unique_ptr<LoginGate> gate_;
    std::string addr_;
    int port_ = 0;
    std::string pageHeader_;
    bool ending_ = false;
    std::string failingPageFile_;
};

}  // namespace parvex
