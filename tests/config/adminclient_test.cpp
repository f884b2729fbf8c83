// The utility's client of the remote administration, against a stand-in of
// the service: what each call asks for, the login's 404 as its normal
// answer, the session token it keeps and sends, a refused login found by
// "sendraw", and the texts of failures
// (which never show the enciphered credentials).
#include "config/adminclient.h"
#include "datamodel/cipher.h"
#include "datamodel/helpers.h"
#include "datamodel/options.h"
#include "support/boardinstallation.h"
#include "support/patience.h"

#include <gmock/gmock.h>

#include <QTcpServer>
#include <QTest>

#include <optional>

namespace parvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class AdminClientTest : public test::BoardInstallation {
protected:
    // Turns a callback-style client call into a returned reply. It runs the call with a completion
    // lambda that stores the answer, then spins the event loop with QTest::qWaitFor until an
    // answer arrives or test::kPatienceMs passes. On timeout it records a failure and returns a
    // default-constructed AdminReply, so the test goes on to its own checks instead of stopping.
    AdminReply Call(const std::function<void(AdminHttpClient::Done)>& call) {
        std::optional<AdminReply> reply;
        call([&](const AdminReply& answer) { reply = answer; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, test::kPatienceMs));
        return reply.value_or(AdminReply{});
    }

    AdminTarget Target() const { return LoadAdminTarget(1); }

    // A single client for the whole test, so the session token kept by one Login is the one sent
    // with the calls that follow it.
    AdminHttpClient client;
};

TEST_F(AdminClientTest, TheTargetComesFromTheProfilesOptions) {
    const AdminTarget target = Target();
    EXPECT_EQ(target.Host, "127.0.0.1");
    EXPECT_EQ(target.Port, admin->Port());
    EXPECT_EQ(target.Login, "admin");
    EXPECT_EQ(target.Password, "secret");
    EXPECT_EQ(target.BaseUrl(), "http://127.0.0.1:" + QString::number(admin->Port()));

    TFtpOptionsObject options;
    options.LoadFromProfile(1);
    options.AdminAddr = "0.0.0.0";  // every address: the machine's first
    EXPECT_EQ(AdminTargetFor(options, 1).Host, QString::fromStdString(LocalIP()));

    // Returns the text of the Exception that AdminTargetFor throws for profile 3. If it throws
    // nothing, it returns "<no failure>", so an unexpected success shows up as a mismatched string
    // rather than an uncaught case. The number 3 only has to appear in the message.
    const auto failure = [](const TFtpOptionsObject& o) {
        try {
            AdminTargetFor(o, 3);
        } catch (const Exception& e) {
            return std::string(e.what());
        }
        return std::string("<no failure>");
    };
    // Each variant copies the working options and breaks one field, so each message is checked on
    // its own.
    TFtpOptionsObject off = options;
    off.RemoteAdmin = false;
    EXPECT_EQ(failure(off), "The remote administration of profile 3 is switched off in its options.");
    TFtpOptionsObject noPassword = options;
    noPassword.AdminPassword = "";
    EXPECT_THAT(failure(noPassword), HasSubstr("has no password that can be read"));
    TFtpOptionsObject noPort = options;
    noPort.AdminPort = 0;
    EXPECT_THAT(failure(noPort), HasSubstr("has no valid port (0)"));
    EXPECT_THROW(LoadAdminTarget(2), Exception);  // profile 2 has it switched off
}

TEST_F(AdminClientTest, TheLoginSendsTheEncipheredCredentialsAndTakesTheServicesNotFound) {
    const std::string command = LoginCommand("admin", "secret");
    // A prefix check: rfind with position 0 can only match at the start, so this asserts that the
    // command begins with "dologin&". The next line then drops those 8 characters.
    ASSERT_EQ(command.rfind("dologin&", 0), 0u);
    const std::string rest = command.substr(8);
    EXPECT_EQ(DecryptFromHex(rest.substr(0, rest.find('&')), DataKey()), "admin");
    // The password part is compared with a fresh EncryptToHex of "secret" under the same key, so
    // the check relies on the same input giving the same hex.
    EXPECT_EQ(rest.substr(rest.find('&') + 1), EncryptToHex("secret", DataKey()));

    const AdminReply login = Call([&](auto done) { client.Login(Target(), done); });
    EXPECT_TRUE(login.Ok) << login.Error.toStdString();
    // Ok with status 404: for a login, the service's not-found answer is the expected one.
    EXPECT_EQ(login.Status, 404);
    EXPECT_TRUE(admin->administrator);
    // Exactly one request reached the service, and its path is "/" followed by the whole command.
    ASSERT_EQ(admin->targets.size(), 1u);
    EXPECT_EQ(admin->targets[0], "/" + command);
    // Nothing that a browser's cross-site check would look at.
    for (const char* header : {"Origin:", "Referer:", "Sec-Fetch-Site:", "Cookie:"})
        EXPECT_THAT(admin->heads[0], Not(HasSubstr(header)));
    EXPECT_THAT(admin->heads[0], HasSubstr("Host: 127.0.0.1:" + std::to_string(admin->Port())));

    // Any other answer to a login is no login.
    admin->Override["dologin"] = {200, "text/html", "<html>odd</html>"};
    const AdminReply odd = Call([&](auto done) { client.Login(Target(), done); });
    EXPECT_FALSE(odd.Ok);
    EXPECT_EQ(odd.Error, "The remote administration at " + Target().Where() + " answered 200 OK.");
}

TEST_F(AdminClientTest, TheSessionTokenOfTheLoginGoesWithTheRequestsThatFollow) {
    // The cookie name carries the service's port. With a service on port 8080 this looks for
    // "ParvexAdmin8080=" followed by the token, anywhere in the request head.
    const auto carries = [&](const std::string& head, const std::string& token) {
        return head.find("ParvexAdmin" + std::to_string(admin->Port()) + "=" + token) != std::string::npos;
    };
    ASSERT_TRUE(Call([&](auto done) { client.Login(Target(), done); }).Ok);
    const std::string first = admin->token;
    ASSERT_FALSE(first.empty());
    // The client keeps the cookie per target; after one login there is exactly one, and it is
    // HTTP-only.
    const QList<QNetworkCookie> cookies = client.SessionCookies(Target());
    ASSERT_EQ(cookies.size(), 1);
    EXPECT_EQ(cookies[0].name().toStdString(), "ParvexAdmin" + std::to_string(admin->Port()));
    EXPECT_EQ(cookies[0].value().toStdString(), first);
    EXPECT_TRUE(cookies[0].isHttpOnly());

    admin->Sessions = {"alice|Alice A|x|45413.1"};
    const AdminReply list = Call([&](auto done) { client.SendRaw(Target(), done); });
    // IsPage false means "sendraw" got the list, not the service's login page, so the token was
    // accepted.
    EXPECT_FALSE(list.IsPage());
    EXPECT_TRUE(carries(admin->heads.back(), first));

    // Logging in again sends the token the new one replaces, and keeps the new one.
    ASSERT_TRUE(Call([&](auto done) { client.Login(Target(), done); }).Ok);
    EXPECT_TRUE(carries(admin->heads.back(), first));
    EXPECT_NE(admin->token, first);
    // QList::value(0) gives an empty cookie when the list is empty, so a missing cookie fails this
    // comparison instead of reading out of range.
    EXPECT_EQ(client.SessionCookies(Target()).value(0).value().toStdString(), admin->token);
    EXPECT_FALSE(Call([&](auto done) { client.SendRaw(Target(), done); }).IsPage());

    // Another client holds no token: the service shows it the login page.
    AdminHttpClient other;
    EXPECT_TRUE(other.SessionCookies(Target()).isEmpty());
    EXPECT_TRUE(Call([&](auto done) { other.SendRaw(Target(), done); }).IsPage());
}

TEST_F(AdminClientTest, ListingFindsARefusedLogin) {
    admin->Sessions = {"bob|Bob B|2024-05-01 10:01:00|45413.2", "alice|Alice A|2024-05-01 10:00:00|45413.1"};
    const AdminReply list = Call([&](auto done) { client.LoginAndList(Target(), done); });
    ASSERT_TRUE(list.Ok) << list.Error.toStdString();
    EXPECT_EQ(list.Body, "bob|Bob B|2024-05-01 10:01:00|45413.2\r\nalice|Alice A|2024-05-01 10:00:00|45413.1\r\n");
    EXPECT_FALSE(list.IsPage());
    // Commands() lists the commands in the order they arrived: one login, then the list.
    EXPECT_THAT(admin->Commands(), ElementsAre("dologin", "sendraw"));

    // No session: an empty text, which is a list all the same.
    admin->Sessions.clear();
    const AdminReply empty = Call([&](auto done) { client.LoginAndList(Target(), done); });
    EXPECT_TRUE(empty.Ok);
    EXPECT_TRUE(empty.Body.isEmpty());

    // The service did not take the login: "sendraw" answers its login page.
    admin->Password = "changed";
    const AdminReply refused = Call([&](auto done) { client.LoginAndList(Target(), done); });
    EXPECT_FALSE(refused.Ok);
    EXPECT_EQ(refused.Error, AdminHttpClient::RefusedLoginText(Target()));
    EXPECT_THAT(refused.Error.toStdString(), HasSubstr("did not take the login \"admin\""));
}

TEST_F(AdminClientTest, CommandsAndTheirFailures) {
    admin->Sessions = {"alice|Alice A|x|45413.1", "bob|Bob B|x|45413.2"};
    ASSERT_TRUE(Call([&](auto done) { client.Login(Target(), done); }).Ok);
    // The leading spaces of the id are trimmed; the request sent is "closeuser&45413.2", as the
    // list of commands below shows.
    EXPECT_TRUE(Call([&](auto done) { client.CloseUser(Target(), "   45413.2", done); }).Ok);
    EXPECT_THAT(admin->Sessions, ElementsAre("alice|Alice A|x|45413.1"));
    EXPECT_TRUE(Call([&](auto done) { client.CloseAll(Target(), done); }).Ok);
    EXPECT_TRUE(admin->Sessions.empty());
    // The single login serves both commands; no new login is sent before each one.
    EXPECT_THAT(admin->Commands(), ElementsAre("dologin", "closeuser&45413.2", "closeall"));

    admin->Override["closeall"] = {503, "text/html", "busy"};
    const AdminReply busy = Call([&](auto done) { client.CloseAll(Target(), done); });
    EXPECT_FALSE(busy.Ok);
    // A failing status is reported with its number and its reason phrase.
    EXPECT_EQ(busy.Error, "The remote administration at " + Target().Where() + " answered 503 Service Unavailable.");

    admin->Override["sendraw"] = {200, "", "", true};  // closed without an answer
    const AdminReply cut = Call([&](auto done) { client.SendRaw(Target(), done); });
    EXPECT_FALSE(cut.Ok);
    EXPECT_THAT(cut.Error.toStdString(), HasSubstr("did not answer"));
}

TEST_F(AdminClientTest, AServiceThatIsNotThereIsReportedWithoutTheCredentials) {
    AdminTarget target = Target();
    {
        QTcpServer probe;  // a port that nothing listens on
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        // The port comes from a server that closes when this block ends, which leaves a port that
        // nothing listens on.
        target.Port = probe.serverPort();
    }
    const AdminReply login = Call([&](auto done) { client.Login(target, done); });
    EXPECT_FALSE(login.Ok);
    // Status 0: no HTTP answer was received at all.
    EXPECT_EQ(login.Status, 0);
    EXPECT_THAT(login.Error.toStdString(),
                HasSubstr("The remote administration at 127.0.0.1:" + std::to_string(target.Port) + " did not answer"));
    // The error names the address only, neither the command nor the enciphered password.
    EXPECT_THAT(login.Error.toStdString(), Not(HasSubstr("dologin")));
    EXPECT_THAT(login.Error.toStdString(), Not(HasSubstr(EncryptToHex("secret", DataKey()))));
}

}  // namespace
}  // namespace parvex
