// The administration service of a profile host on a real listener, with a
// QTcpSocket client on loopback that keeps the session cookie per address as
// a browser does: the login and the session token valid only on its address,
// its idle expiry (on a clock the test moves) and logout, logins waiting
// their turn after failures, HEAD, cross-site refusals, the posted forms'
// place in the table, the program-level commands and the answers of
// failures.
#include "server/admin/adminserver.h"

#include "datamodel/cipher.h"
#include "datamodel/helpers.h"
#include "server/logs/mainlog.h"
#include "server/profilehost.h"
#include "support/patience.h"
#include "support/scratchfolder.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <sys/stat.h>

namespace parvex {
namespace {

// Outcome of one connection: Received collects every byte read until the server closed the socket
// or the patience ran out, and ClosedByServer is true only when the socket reached the unconnected
// state within that patience.
struct Exchange {
    std::string Received;
    bool ClosedByServer = false;
};

// Binds the client to the source address so the service sees the request come from there, then
// always connects to 127.0.0.1. If the connection fails, the exchange comes back empty with
// ClosedByServer false. The whole request is written at once, and the answer counts as complete
// when the server closes the connection, as HTTP/1.0 answers do here.
Exchange Talk(quint16 port, const std::string& bytes, const char* source = "127.0.0.1") {
    Exchange exchange;
    QTcpSocket socket;
    socket.bind(QHostAddress(QString::fromLatin1(source)));
    socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
    if (!socket.waitForConnected(test::kPatienceMs)) return exchange;
    socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
    // qWaitFor spins the event loop and returns true as soon as the lambda does; reading inside
    // the lambda keeps the socket buffer drained while waiting.
    exchange.ClosedByServer = QTest::qWaitFor(
        [&] {
            exchange.Received += socket.readAll().toStdString();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        test::kPatienceMs);
    // Picks up bytes that arrived between the last poll and the close.
    exchange.Received += socket.readAll().toStdString();
    return exchange;
}

// Everything before the first CRLF. Without a CRLF, find gives npos and substr keeps the whole
// text; an empty answer gives "".
std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// A refused request is recognised by this shape: the service answers it with the login page and
// status 200, not with an error status.
bool IsLoginPage(const std::string& answer) {
    return StatusLine(answer).find(" 200 ") != std::string::npos &&
           answer.find("action=\"/login\"") != std::string::npos;
}

// Each entry in headers must end with its own CRLF, because the blank line is appended after them.
// Example: Post("/login", "a=1") gives "POST /login HTTP/1.0\r\nContent-Length: 3\r\n\r\na=1".
std::string Post(const std::string& path, const std::string& body, const std::string& headers = "") {
    return "POST " + path + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" +
           body;
}

// Same header rule as Post; the request has no body.
std::string Get(const std::string& path, const std::string& headers = "") {
    return "GET " + path + " HTTP/1.0\r\n" + headers + "\r\n";
}

// Each test gets a fresh scratch folder holding a copy of the admin templates, and a profile host
// whose Admin is an AdminServer listening on a loopback port chosen by the system.
class AdminServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The templates are copied so a test may delete one without touching the source tree.
        std::filesystem::copy(PARVEX_SOURCE_DIR "/admin", folder.Path("Admin"));
        folder.MakeFolder("Log");
        host = MakeProfileHost(mainLog);
        auto options = std::make_unique<TFtpOptionsObject>();
        options->RemoteAdmin = true;
        options->AdminAddr = "127.0.0.1";
        // Port 0 lets the system pick a free port; the chosen one is read back through Port()
        // after Start.
        options->AdminPort = 0;
        options->AdminLogin = "admin";
        options->SetAdminPassword("s3cret");
        // The angle brackets let TheStartAndStopLinesAndTheCaption show that the caption keeps the
        // name exactly as written.
        options->ServerName = "Unit <server>";
        options->DefaultDirectory = folder.Path("users");
        host->Options = std::move(options);
        host->ProfileNo = 1;
        // dynamic_cast yields null if Admin is not an AdminServer, and the ASSERT then stops the
        // test before admin is used.
        admin = dynamic_cast<AdminServer*>(host->Admin.get());
        ASSERT_NE(admin, nullptr);
        admin->DocDir = folder.Path("Admin");
        admin->LogFolder = folder.Path("Log");
        // Every time read by the service comes from the fixture field now, so a test moves the
        // clock just by adding to now.
        admin->NowMs = [this] { return now; };
        // The clock stands still: failed logins must not make the tests'
        // later logins wait (the throttle's own tests move it).
        admin->LoginThrottle.FreeFailures = 1000;
        // Start comes after DocDir, LogFolder, the clock and the throttle are set. Tests that
        // change options stop the service and start it again.
        admin->Start();
        ASSERT_TRUE(admin->Listening());
        // Port() is text; stoi converts it and throws if it is not a number.
        port = static_cast<quint16>(std::stoi(admin->Port()));
    }
    // The host owns the admin server, so the raw admin pointer must not be used after this.
    void TearDown() override { host.reset(); }

    // Sends the request as a browser at Source does: with the session cookie
    // the service gave there, and keeping the one it gives.
    Exchange Send(const std::string& bytes, const char* source = "127.0.0.1") {
        // Works on a copy so the caller's bytes stay as built.
        std::string request = bytes;
        const auto held = cookies.find(source);
        // The Cookie header goes right after the request line: first CRLF plus 2.
        if (held != cookies.end()) request.insert(request.find("\r\n") + 2, "Cookie: " + held->second + "\r\n");
        Exchange exchange = Talk(port, request, source);
        const std::string given = SetCookie(exchange.Received);
        // Only the name=token part before the first ';' is kept. Example: "ParvexAdmin5000=abc;
        // Path=/" is stored as "ParvexAdmin5000=abc". An answer without Set-Cookie leaves the
        // stored cookie as it was. A clearing cookie is stored as "name=".
        if (!given.empty()) cookies[source] = given.substr(0, given.find(';'));
        return exchange;
    }
    // The same without any cookie: another user of the address.
    Exchange SendBare(const std::string& bytes, const char* source = "127.0.0.1") { return Talk(port, bytes, source); }
    // Takes the first Set-Cookie header, but only if it lies in the head. A match past the blank
    // line is body text and gives "". If the answer has no blank line, find gives npos and any
    // match is accepted.
    static std::string SetCookie(const std::string& answer) {
        const std::size_t at = answer.find("\r\nSet-Cookie: ");
        if (at == std::string::npos || at > answer.find("\r\n\r\n")) return {};
        // 14 is the length of "\r\nSet-Cookie: ": 2 for the CRLF and 12 for the header name, colon
        // and space.
        const std::size_t start = at + 14;
        return answer.substr(start, answer.find("\r\n", start) - start);
    }
    // Screen lines joined with newlines, so a test can search the whole log with one find.
    std::string LogText() const {
        std::string text;
        for (const std::string& line : host->Log.ScreenLines()) text += line + "\n";
        return text;
    }
    void LogIn() { ASSERT_EQ(StatusLine(Send(Post("/login", "edtLogin=admin&edtPassword=s3cret")).Received), "HTTP/1.0 200 OK"); }

    test::ScratchFolder folder;
    MainLog mainLog;
    std::unique_ptr<TActivity> host;
    AdminServer* admin = nullptr;
    quint16 port = 0;
    // The clock starts at 1000000 ms and moves only when a test adds to it.
    int64_t now = 1000000;
    std::map<std::string, std::string> cookies;  // "name=token" by source address
};

TEST_F(AdminServerTest, TheStartAndStopLinesAndTheCaption) {
    // The log line writes the listen address quoted with &quot; entities, while the caption shows
    // the server name raw.
    EXPECT_NE(LogText().find("Administrator Server &quot;127.0.0.1&quot; started on port " + admin->Port() + "."),
              std::string::npos)
        << LogText();
    EXPECT_EQ(host->Caption(), "Unit <server> - Administrator Active on " + admin->Port() + "...");
    // Stopping the service closes the listener and changes the caption; the log records it with
    // the same quoting.
    host->StopAdminService();
    EXPECT_FALSE(admin->Listening());
    EXPECT_NE(LogText().find("Administrator Server &quot;127.0.0.1&quot; Stopped."), std::string::npos);
    EXPECT_EQ(host->Caption(), "Unit <server> - Administrator Server Inactive...");
}

// Until a login succeeds, any page request gets the login page, and AdministratorAddress stays
// empty.
TEST_F(AdminServerTest, TheLoginFormMakesTheAddressTheAdministratorUntilTenIdleMinutesPass) {
    EXPECT_TRUE(IsLoginPage(Send(Get("/showall")).Received));

    // A wrong password, an empty form: 404 and nothing changes.
    EXPECT_EQ(StatusLine(Send(Post("/login", "edtLogin=admin&edtPassword=wrong")).Received), "HTTP/1.0 404 Not Found");
    EXPECT_EQ(StatusLine(Send(Post("/login", "")).Received), "HTTP/1.0 404 Not Found");
    // Here both the path and the login name differ in case from the accepted form; the 404 holds
    // for that combination.
    EXPECT_EQ(StatusLine(Send(Post("/LOGIN", "edtLogin=Admin&edtPassword=s3cret")).Received), "HTTP/1.0 404 Not Found");
    EXPECT_TRUE(IsLoginPage(Send(Get("/showall")).Received));
    EXPECT_EQ(admin->AdministratorAddress(), "");

    const Exchange login = Send(Post("/login", "edtLogin=admin&edtPassword=s3cret"));
    EXPECT_EQ(StatusLine(login.Received), "HTTP/1.0 200 OK");
    EXPECT_NE(login.Received.find("<h2>Remote administration</h2>"), std::string::npos);
    EXPECT_NE(LogText().find("Administrator logged in at: "), std::string::npos);
    EXPECT_EQ(admin->AdministratorAddress(), "127.0.0.1");

    // Another address still gets the login page.
    EXPECT_TRUE(IsLoginPage(Send(Get("/showall"), "127.0.0.2").Received));

    const Exchange shown = Send(Get("/showall"));
    EXPECT_NE(shown.Received.find("Last method: Open Sessions (result below)"), std::string::npos);
    EXPECT_NE(shown.Received.find("No open session."), std::string::npos);

    // Every request restarts the ten minutes; a request exactly ten minutes
    // after the last one is still the administrator's, one later is not.
    now += 10 * 60 * 1000;
    EXPECT_FALSE(IsLoginPage(Send(Get("/showall")).Received));
    // Now 2200001, which is 600001 ms after the last request, so the session is gone and the
    // address is cleared.
    now += 10 * 60 * 1000 + 1;
    EXPECT_TRUE(IsLoginPage(Send(Get("/showall")).Received));
    EXPECT_EQ(admin->AdministratorAddress(), "");
}

// The GET form /dologin&login&password carries both fields encrypted as hex. Whether it succeeds
// or not, the answer is always 404, and only the log and AdministratorAddress show the result.
TEST_F(AdminServerTest, TheUtilitysLoginRequestIsAlwaysAnsweredWith404AndNeverLogged) {
    const std::string login = EncryptToHex("admin", DataKey());
    const std::string good = EncryptToHex("s3cret", DataKey());
    const std::string bad = EncryptToHex("guess", DataKey());

    const Exchange refused = Send(Get("/dologin&" + login + "&" + bad));
    EXPECT_EQ(StatusLine(refused.Received), "HTTP/1.0 404 Not Found");
    // The refused answer does not echo the encrypted password.
    EXPECT_EQ(refused.Received.find(bad), std::string::npos);
    EXPECT_NE(LogText().find("Client Command preparation inacceptable. (127.0.0.1)"), std::string::npos);
    EXPECT_EQ(admin->AdministratorAddress(), "");
    // "zz" is not hex, so the request is refused before any password check.
    EXPECT_EQ(StatusLine(Send(Get("/DoLogin&zz&" + good)).Received), "HTTP/1.0 404 Not Found");  // not hex
    EXPECT_EQ(admin->AdministratorAddress(), "");

    // The upper-case path is accepted, so the path match for this request ignores case.
    const Exchange accepted = Send(Get("/DOLOGIN&" + login + "&" + good));
    EXPECT_EQ(StatusLine(accepted.Received), "HTTP/1.0 404 Not Found");
    EXPECT_NE(LogText().find("Client Command preparation Accepted at: "), std::string::npos);
    EXPECT_EQ(admin->AdministratorAddress(), "127.0.0.1");
    // None of the encrypted values, nor the request path itself, reach the log.
    EXPECT_EQ(LogText().find(login), std::string::npos);
    EXPECT_EQ(LogText().find(good), std::string::npos);
    EXPECT_EQ(LogText().find("dologin"), std::string::npos);
}

TEST_F(AdminServerTest, OnlyTheBrowserThatLoggedInIsTheAdministratorUntilItLogsOut) {
    int added = 0;
    // Replaces the add-user handler with a counter, so the test can see whether any request got
    // through to it.
    admin->PostAddUser = [&](const HttpRequest&, const FormFields&, const HttpResponder& answer) {
        ++added;
        answer.SendBytes(HandBuiltAnswer(answer.Version(), "<p>added</p>\r\n"));
    };
    LogIn();
    // The cookie name carries the listening port.
    const std::string name = "ParvexAdmin" + std::to_string(port);
    const std::string first = cookies["127.0.0.1"];
    // rfind with position 0 checks that the stored cookie starts with "name=".
    ASSERT_EQ(first.rfind(name + "=", 0), 0u) << first;
    EXPECT_NE(LogText().find("Administrator logged in at: "), std::string::npos);
    EXPECT_NE(LogText().find(" from 127.0.0.1"), std::string::npos);

    // A login again: a new token, never readable by a script nor sent by
    // another site; the one it carried is over.
    const std::string given = SetCookie(Send(Post("/login", "edtLogin=admin&edtPassword=s3cret")).Received);
    // The attributes that follow the token: HttpOnly keeps it from scripts, and SameSite=Strict
    // keeps browsers from sending it with requests started on other sites.
    EXPECT_EQ(given.substr(given.find(';')), "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_NE(cookies["127.0.0.1"], first);
    // The token from the first login is refused once a new login has replaced it.
    EXPECT_TRUE(IsLoginPage(SendBare(Get("/showall", "Cookie: " + first + "\r\n")).Received));
    const std::string token = cookies["127.0.0.1"];

    // Another user of the same address, without the token: the login page,
    // and nothing is done.
    EXPECT_TRUE(IsLoginPage(SendBare(Get("/showall")).Received));
    EXPECT_TRUE(IsLoginPage(SendBare(Post("/adduser", "edtLogin=pwn&edtHome=/")).Received));
    // A made-up token under the right cookie name counts for nothing.
    EXPECT_TRUE(IsLoginPage(SendBare(Get("/closeall", "Cookie: " + name + "=0123\r\n")).Received));
    // The token from another address counts for nothing either.
    EXPECT_TRUE(IsLoginPage(SendBare(Post("/adduser", "edtLogin=pwn", "Cookie: " + token + "\r\n"), "127.0.0.2")
                                .Received));
    EXPECT_EQ(added, 0);

    // With the token, among other cookies: the administrator's.
    EXPECT_FALSE(IsLoginPage(SendBare(Get("/showall", "Cookie: theme=dark; " + token + "\r\n")).Received));
    // Send adds the stored token, so this post reaches the handler.
    EXPECT_NE(Send(Post("/adduser", "edtLogin=ok")).Received.find("<p>added</p>"), std::string::npos);
    EXPECT_EQ(added, 1);

    // Logout ends the session and clears the cookie.
    const Exchange out = Send(Get("/logout"));
    EXPECT_TRUE(IsLoginPage(out.Received));
    // Max-Age=0 tells the browser to drop the cookie. Send then stores "name=" for this address.
    EXPECT_EQ(SetCookie(out.Received), name + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    EXPECT_TRUE(IsLoginPage(SendBare(Get("/showall", "Cookie: " + token + "\r\n")).Received));
    EXPECT_NE(LogText().find("Administrator logged out at: "), std::string::npos);
    EXPECT_EQ(admin->AdministratorAddress(), "");
}

// None of the commands may run under HEAD. Each answers 405 with "Allow: GET", and the session
// survives a HEAD /logout.
TEST_F(AdminServerTest, HeadCarriesOutNoCommand) {
    LogIn();
    int prepared = 0;
    host->OnCloseProgram = [&]() -> TActivity::ProgramEnd {
        ++prepared;
        return [] {};
    };
    // Both callbacks share one counter, so prepared counts a close or a restart that was begun.
    host->OnRestartProgram = host->OnCloseProgram;
    // With AdminCanChange on, /restart would go to OnRestartProgram instead of re-reading the
    // settings.
    host->Options->AdminCanChange = true;
    const std::string login = EncryptToHex("admin", DataKey()) + "&" + EncryptToHex("s3cret", DataKey());
    const std::vector<std::string> commands = {"/closeserver", "/restart",     "/stopit", "/startit",
                                               "/reinitialize", "/closeall",    "/closeuser&1", "/logout",
                                               "/dologin&" + login};
    for (const std::string& path : commands) {
        const Exchange head = Send("HEAD " + path + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(StatusLine(head.Received), "HTTP/1.0 405 Method Not Allowed") << path;
        EXPECT_NE(head.Received.find("\r\nAllow: GET\r\n"), std::string::npos) << path;
    }
    EXPECT_EQ(prepared, 0);
    EXPECT_EQ(LogText().find("Server Reinitialized"), std::string::npos);
    EXPECT_EQ(LogText().find("Remote Admin: stopit"), std::string::npos);
    // Still logged in (no logout), and views answer HEAD with their head.
    const Exchange view = Send("HEAD /showall HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(view.Received), "HTTP/1.0 200 OK");
    // A view answered under HEAD sends its head with nothing after the blank line.
    EXPECT_EQ(view.Received.substr(view.Received.find("\r\n\r\n") + 4), "");
    // A login by HEAD from elsewhere took nothing.
    EXPECT_EQ(StatusLine(SendBare("HEAD /dologin&" + login + " HTTP/1.0\r\n\r\n", "127.0.0.2").Received),
              "HTTP/1.0 405 Method Not Allowed");
    EXPECT_EQ(admin->AdministratorAddress(), "127.0.0.1");
}

TEST_F(AdminServerTest, AfterAFewFailuresALoginWaitsBeforeItIsCheckedAndAnAbandonedOneNeverIs) {
    // The throttle settings take effect on a fresh start. After one free failure, each login waits
    // 200 ms on the test's clock.
    host->StopAdminService();
    admin->LoginThrottle.FreeFailures = 1;
    admin->LoginThrottle.FirstDelayMs = 200;
    admin->LoginThrottle.MaxDelayMs = 200;
    admin->Start();
    // The new listener may have another port, so the port is read again.
    port = static_cast<quint16>(std::stoi(admin->Port()));
    const std::string right = "edtLogin=admin&edtPassword=s3cret";
    const std::string wrong = "edtLogin=admin&edtPassword=guess";

    // The free failure is checked at once, and logged with the address.
    EXPECT_EQ(StatusLine(Send(Post("/login", wrong)).Received), "HTTP/1.0 404 Not Found");
    EXPECT_NE(LogText().find("Failed administrator login from 127.0.0.1."), std::string::npos);
    EXPECT_EQ(admin->WaitingLogins(), 0u);

    // The next login waits in line (the clock stands still); sent and
    // abandoned, it is dropped when its turn comes, never checked, although
    // it had the right password.
    QTcpSocket abandoned;
    abandoned.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
    ASSERT_TRUE(abandoned.waitForConnected(test::kPatienceMs));
    abandoned.write(QByteArray::fromStdString(Post("/login", right)));
    // WaitingLogins counts logins that are held until their turn comes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return admin->WaitingLogins() == 1; }, test::kPatienceMs));
    // abort drops the connection at once. Adding 200 ms afterwards lets the turn come for a login
    // whose client is already gone.
    abandoned.abort();
    now += 200;
    ASSERT_TRUE(QTest::qWaitFor([&] { return admin->WaitingLogins() == 0; }, test::kPatienceMs));
    EXPECT_EQ(LogText().find("Administrator logged in at: "), std::string::npos);
    EXPECT_EQ(admin->AdministratorAddress(), "");

    // A login that waits for its turn is checked once it has come.
    EXPECT_EQ(StatusLine(Send(Post("/login", wrong)).Received), "HTTP/1.0 404 Not Found");  // its turn had come
    // Talk blocks in qWaitFor while the event loop runs, so this timer fires during the Send
    // below. Once the right login is queued, it moves the clock 200 ms and stops.
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&] {
        if (admin->WaitingLogins() == 1) {
            now += 200;
            turn.stop();
        }
    });
    turn.start(10);
    EXPECT_EQ(StatusLine(Send(Post("/login", right)).Received), "HTTP/1.0 200 OK");
    // The timer stopped, so the right login was held in line before it was checked.
    EXPECT_FALSE(turn.isActive());
    EXPECT_EQ(admin->AdministratorAddress(), "127.0.0.1");
}

// An empty password makes the service log, at start, that it refuses every login. Both login forms
// then answer 404.
TEST_F(AdminServerTest, WithoutAPasswordEveryLoginIsRefused) {
    host->StopAdminService();
    host->Options->SetAdminPassword("");
    admin->Start();
    EXPECT_NE(LogText().find("Remote administration refuses every login: No remote administration password is set."),
              std::string::npos);
    port = static_cast<quint16>(std::stoi(admin->Port()));
    EXPECT_EQ(StatusLine(Send(Post("/login", "edtLogin=admin&edtPassword=")).Received), "HTTP/1.0 404 Not Found");
    EXPECT_EQ(StatusLine(Send(Get("/dologin&" + EncryptToHex("admin", DataKey()) + "&")).Received),
              "HTTP/1.0 404 Not Found");
    EXPECT_EQ(admin->AdministratorAddress(), "");
}

// The same holds for an empty login name, even when the request carries an empty name that matches
// the setting.
TEST_F(AdminServerTest, WithoutALoginNameEveryLoginIsRefused) {
    host->StopAdminService();
    host->Options->AdminLogin = "";
    admin->Start();
    EXPECT_NE(LogText().find("Remote administration refuses every login: No remote administration login is set."),
              std::string::npos);
    port = static_cast<quint16>(std::stoi(admin->Port()));
    EXPECT_EQ(StatusLine(Send(Post("/login", "edtLogin=&edtPassword=s3cret")).Received), "HTTP/1.0 404 Not Found");
    EXPECT_EQ(StatusLine(Send(Get("/dologin&" + EncryptToHex("", DataKey()) + "&" + EncryptToHex("s3cret", DataKey())))
                             .Received),
              "HTTP/1.0 404 Not Found");
    EXPECT_EQ(admin->AdministratorAddress(), "");
}

TEST_F(AdminServerTest, LoginsMarkedCrossSiteAreRefused) {
    // This local host string shadows the fixture's host member within the test. It is a Host
    // header that matches the listener.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // Either marker alone refuses the login with 403, whether it comes by form or by the GET form.
    for (const char* header : {"Sec-Fetch-Site: cross-site\r\n", "Origin: http://evil.example\r\n"}) {
        EXPECT_EQ(StatusLine(Send(Post("/login", "edtLogin=admin&edtPassword=s3cret", host + header)).Received),
                  "HTTP/1.0 403 Forbidden")
            << header;
        EXPECT_EQ(StatusLine(Send(Get("/dologin&" + EncryptToHex("admin", DataKey()) + "&" +
                                          EncryptToHex("s3cret", DataKey()),
                                      host + header))
                                 .Received),
                  "HTTP/1.0 403 Forbidden")
            << header;
        EXPECT_EQ(admin->AdministratorAddress(), "") << header;
    }
    // The refusals are logged, but the dologin path never appears in the log.
    EXPECT_NE(LogText().find("Remote Admin: refused the cross-site form /login"), std::string::npos);
    EXPECT_NE(LogText().find("Remote Admin: refused the cross-site login request"), std::string::npos);
    EXPECT_EQ(LogText().find("dologin"), std::string::npos);
    // The login page's own form (same origin) logs in.
    const Exchange same = Send(Post("/login", "edtLogin=admin&edtPassword=s3cret",
                                    host + "Sec-Fetch-Site: same-origin\r\nOrigin: http://127.0.0.1:" +
                                        std::to_string(port) + "\r\n"));
    EXPECT_EQ(StatusLine(same.Received), "HTTP/1.0 200 OK");
    EXPECT_EQ(admin->AdministratorAddress(), "127.0.0.1");
}

TEST_F(AdminServerTest, CommandsThatChangeStateAreRefusedWhenABrowserMarksThemCrossSite) {
    LogIn();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // Each header marks the request as coming from elsewhere. A same-site request is refused too,
    // and so is a Referer that names a different port (1) on the same address.
    for (const char* header : {"Sec-Fetch-Site: cross-site\r\n", "Sec-Fetch-Site: same-site\r\n",
                               "Origin: http://evil.example\r\n", "Referer: http://127.0.0.1:1/x\r\n"}) {
        // Mixed case such as /StartIt does not get the command past the check.
        for (const char* path : {"/stopit", "/StartIt", "/reinitialize", "/closeall", "/closeuser&1", "/restart",
                                 "/closeserver"}) {
            const Exchange exchange = Send(Get(path, host + header));
            EXPECT_EQ(StatusLine(exchange.Received), "HTTP/1.0 403 Forbidden") << path << " " << header;
        }
        // Views may be opened from a link of another site.
        EXPECT_EQ(StatusLine(Send(Get("/showall", host + header)).Received), "HTTP/1.0 200 OK") << header;
    }
    EXPECT_NE(LogText().find("Remote Admin: refused the cross-site request stopit"), std::string::npos);
    // The page's own links (same origin) work.
    const Exchange same = Send(Get("/reinitialize", host + "Sec-Fetch-Site: same-origin\r\nOrigin: http://127.0.0.1:" +
                                                       std::to_string(port) + "\r\n"));
    // The same command is carried out when the markers name this listener.
    EXPECT_NE(same.Received.find("Last method: Server Reinitialized."), std::string::npos);
}

// A Host naming another site gets 403, and a malformed Host (with a space) gets 400. localhost
// with the listener's port is accepted.
TEST_F(AdminServerTest, AHostHeaderNamingAnotherSiteIsRefused) {
    LogIn();
    EXPECT_EQ(StatusLine(Send(Get("/showall", "Host: attacker.example\r\n")).Received), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(StatusLine(Send(Get("/showall", "Host: bad host\r\n")).Received), "HTTP/1.0 400 Bad Request");
    EXPECT_EQ(StatusLine(Send(Post("/login", "edtLogin=admin&edtPassword=s3cret", "Host: attacker.example\r\n")).Received),
              "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(StatusLine(Send(Get("/showall", "Host: localhost:" + std::to_string(port) + "\r\n")).Received),
              "HTTP/1.0 200 OK");
}

TEST_F(AdminServerTest, PostedFormsReachTheirHandlersOnlyForTheAdministrator) {
    int calls = 0;
    std::string seenName;
    // Stands in for the edit-user handler, recording the call count and the edtLogin field it was
    // given.
    admin->PostEditUser = [&](const HttpRequest&, const FormFields& fields, const HttpResponder& answer) {
        ++calls;
        seenName = fields.Text("edtLogin");
        answer.SendBytes(HandBuiltAnswer(answer.Version(), "<p>edited</p>\r\n"));
    };
    // Not the administrator: the login page as a hand-built answer, nothing run.
    const Exchange stranger = Send(Post("/edituser", "edtLogin=bob"));
    // The exact head of the login page for someone who is not the administrator. Content-Length is
    // computed from the bytes after the blank line.
    EXPECT_EQ(stranger.Received.substr(0, stranger.Received.find("\r\n\r\n")),
              "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nX-Content-Type-Options: nosniff\r\n"
              "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\nContent-Length: " +
                  std::to_string(stranger.Received.size() - stranger.Received.find("\r\n\r\n") - 4) +
                  "\r\nConnection: close");
    EXPECT_TRUE(IsLoginPage(stranger.Received));
    EXPECT_EQ(calls, 0);

    LogIn();
    // Even for the administrator, a form marked cross-site is refused before its handler runs.
    EXPECT_EQ(StatusLine(Send(Post("/edituser", "edtLogin=bob", "Sec-Fetch-Site: cross-site\r\n")).Received),
              "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(calls, 0);
    // A mixed-case path and an extra field still reach the handler, which reads edtLogin as "bob".
    const Exchange edited = Send(Post("/EditUser", "edtLogin=bob&more=1"));
    EXPECT_NE(edited.Received.find("<p>edited</p>"), std::string::npos);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenName, "bob");

    // A form without a handler, and unknown paths: 404.
    admin->PostStatistics = nullptr;
    for (const char* path : {"/statistics", "/other"})
        EXPECT_EQ(StatusLine(Send(Post(path, "a=1")).Received), "HTTP/1.0 404 Not Found") << path;
}

TEST_F(AdminServerTest, AMissingTemplateGivesTheInternalFailurePageOrADefinedAnswer) {
    LogIn();
    // Without its own template, a view is shown inside the result page as an Internal Failure
    // message, still with status 200.
    std::filesystem::remove(folder.Path("Admin/ProfileProperties.html"));
    const Exchange failure = Send(Get("/preferences"));
    EXPECT_EQ(StatusLine(failure.Received), "HTTP/1.0 200 OK");
    EXPECT_NE(failure.Received.find("<b>Internal Failure:</b><br><br>900 File &quot;"), std::string::npos)
        << failure.Received;

    // Without the result page template as well, the answer is a bare 500 saying the file does not
    // exist.
    std::filesystem::remove(folder.Path("Admin/pgresult.htm"));
    const Exchange bare = Send(Get("/showall"));
    EXPECT_EQ(StatusLine(bare.Received), "HTTP/1.0 500 Internal Server Error");
    EXPECT_NE(bare.Received.find("Internal Failure"), std::string::npos);
    EXPECT_NE(bare.Received.find("does not exist."), std::string::npos);
}

TEST_F(AdminServerTest, PagesAreAlsoWrittenToTheirFilesForTheServersAccountOnly) {
    LogIn();
    struct stat info {};
    // The login already wrote result.html. The mask 0777 keeps only the permission bits, which
    // must give read and write to the owner alone.
    ASSERT_EQ(::stat(folder.Path("Admin/result.html").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    Send(Get("/"));
    // The root path writes resultAdmin.html, and /sendraw leaves an empty result.raw.
    EXPECT_NE(folder.Read("Admin/resultAdmin.html").find("<h2>Remote administration</h2>"), std::string::npos);
    Send(Get("/sendraw"));
    EXPECT_TRUE(folder.Exists("Admin/result.raw"));
    EXPECT_EQ(folder.Read("Admin/result.raw"), "");
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path("Admin")))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

TEST_F(AdminServerTest, CloseServerEndsTheProgramOnlyAfterTheAnswerWasSent) {
    LogIn();
    bool ended = false;
    // OnCloseProgram returns the function that ends the program. ended becomes true only when the
    // service calls that function.
    host->OnCloseProgram = [&]() -> TActivity::ProgramEnd { return [&] { ended = true; }; };
    const Exchange closing = Send(Get("/closeserver"));
    // The connection was closed by the server with the full page, and the program end came
    // afterwards.
    EXPECT_TRUE(closing.ClosedByServer);
    EXPECT_NE(closing.Received.find("Last method: Parvex Closed."), std::string::npos);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, test::kPatienceMs));
    // Nothing more is served while the program ends.
    EXPECT_EQ(StatusLine(Send(Get("/showall")).Received), "HTTP/1.0 503 Service Unavailable");
}

TEST_F(AdminServerTest, ARestartThatCannotBePreparedSaysSoAndTheServiceGoesOn) {
    LogIn();
    // Without the option the restart re-reads the settings.
    EXPECT_NE(Send(Get("/Restart")).Received.find("Last method: Server Reinitialized."), std::string::npos);

    host->Options->AdminCanChange = true;
    // If preparing the restart throws, the exception's message is shown as an Internal Failure,
    // and the service keeps answering.
    host->OnRestartProgram = []() -> TActivity::ProgramEnd { throw Exception("Relaunch is missing"); };
    const Exchange failed = Send(Get("/restart"));
    EXPECT_NE(failed.Received.find("<b>Internal Failure:</b><br><br>Relaunch is missing"), std::string::npos);
    EXPECT_NE(Send(Get("/showall")).Received.find("No open session."), std::string::npos);

    bool ended = false;
    host->OnRestartProgram = [&]() -> TActivity::ProgramEnd { return [&] { ended = true; }; };
    // When preparation returns a function, the page says the application restarted, and that
    // function runs later.
    const Exchange restarted = Send(Get("/restart"));
    EXPECT_NE(restarted.Received.find("Last method: Application restarted."), std::string::npos);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, test::kPatienceMs));
}

}  // namespace
}  // namespace parvex
