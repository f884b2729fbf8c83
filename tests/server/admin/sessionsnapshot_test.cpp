// Snapshots of live sessions: what is copied out of the session object, and
// which sessions the pages count as open.
#include "server/admin/sessionsnapshot.h"

#include "datamodel/helpers.h"
#include "ftpengine/myftpconnection.h"
#include "server/host/activity.h"

#include <gtest/gtest.h>

namespace parvex {
namespace {

// Everything the pages show is copied out, including the account's details as stored, CR and all.
TEST(SessionSnapshot, CopiesWhatThePagesShow) {
    TMyFtpConnection session;
    session.SessionID = QDateTime(QDate(2024, 3, 15), QTime(12, 0));
    session.UserName = "alice";
    session.PeerAddr = "127.0.0.2";
    session.ConnectTime = QDateTime(QDate(2024, 3, 15), QTime(11, 59));
    session.LoginTime = QDateTime(QDate(2024, 3, 15), QTime(12, 0));
    session.Log = {"< USER alice"};
    session.DownloadStats.Bytes = 3000;
    session.DownloadStats.Millis = 1500;
    session.DownloadStats.Files = ";0|/a";
    session.UploadStats.Bytes = 7;
    session.DataConnected = true;
    session.Downloading = true;
    session.CurrFile = "/srv/b";
    auto account = std::make_unique<TUserProfile>();
    account->FullName = "Alice";
    account->Email = "a@x";
    account->Address = "1\r2";
    session.UserObject = std::move(account);

    const SessionSnapshot light = TakeSessionSnapshot(session);
    // The id is the session id's SessionIdText with its blanks trimmed, so it starts with a digit.
    EXPECT_EQ(light.Id, Trim(SessionIdText(session.SessionID)));
    EXPECT_EQ(light.Id.front(), '4');  // no blanks in front
    EXPECT_EQ(light.UserName, "alice");
    EXPECT_EQ(light.PeerAddr, "127.0.0.2");
    EXPECT_TRUE(light.HasAccount);
    EXPECT_TRUE(light.KnownAccount());
    EXPECT_EQ(light.FullName, "Alice");
    EXPECT_EQ(light.Email, "a@x");
    EXPECT_EQ(light.Address, "1\r2");
    EXPECT_EQ(light.ConnectTime, session.ConnectTime);
    EXPECT_EQ(light.LoginTime, session.LoginTime);
    EXPECT_EQ(light.Download.Bytes, 3000u);
    EXPECT_EQ(light.Download.Millis, 1500u);
    EXPECT_EQ(light.Download.Files, ";0|/a");
    EXPECT_EQ(light.Upload.Bytes, 7u);
    EXPECT_TRUE(light.DataConnected);
    EXPECT_TRUE(light.Downloading);
    EXPECT_EQ(light.CurrFile, "/srv/b");
    // The light snapshot leaves out the session log, and passing true copies it.
    EXPECT_TRUE(light.Log.empty());
    EXPECT_EQ(TakeSessionSnapshot(session, true).Log, std::vector<std::string>{"< USER alice"});

    // KnownAccount is false for an anonymous session even with an account object, while HasAccount
    // tells only whether UserObject is set.
    session.Anonymous = true;
    EXPECT_FALSE(TakeSessionSnapshot(session).KnownAccount());
    session.UserObject.reset();
    EXPECT_FALSE(TakeSessionSnapshot(session).HasAccount);
}

// AddClient builds each client through ClientClass, which is why the casts hold. A session marked
// Closing drops out of both the snapshots and the open count.
TEST(SessionSnapshot, ClosingSessionsAreNotListed) {
    TFtpServer server;
    server.ClientClass = [] { return new TMyFtpConnection; };
    auto& first = static_cast<TMyFtpConnection&>(server.AddClient(nullptr));
    auto& second = static_cast<TMyFtpConnection&>(server.AddClient(nullptr));
    first.UserName = "one";
    second.UserName = "two";
    EXPECT_EQ(CountOpenSessions(server), 2);
    second.Closing = true;
    const std::vector<SessionSnapshot> open = TakeSessionSnapshots(server);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].UserName, "one");
    EXPECT_EQ(CountOpenSessions(server), 1);
}

}  // namespace
}  // namespace parvex
