#include "server/instancecheck.h"

#include "channeltestsupport.h"
#include "scriptedlineserver.h"

#include <gtest/gtest.h>


namespace parvex {
namespace {

using Mode = ScriptedLineServer::Mode;
using std::chrono::milliseconds;

// Another copy of the server plays on 127.0.0.2 only; 127.0.0.1 on the same
// port stays closed.
class InstanceCheck : public ::testing::Test {
protected:
    // Runs after the members are built, so other_ is already listening and its port is known. The
    // check reads its probe port from this variable, as the mute test shows by pointing it
    // elsewhere.
    void SetUp() override { channelPort.Set(std::to_string(other_.Port())); }

    // Runs the test over this profiles file, with a clock that only moves when
    // the test waits.
    bool Check(const std::string& profiles, std::string localAddress = "127.0.0.1") {
        folder.WriteText("ParvexProfiles.dat", profiles);
        TCheckInstanceObject check(folder.Path("DvFtpSrv.ini"));
        check.ProfilesFileName = folder.Path("ParvexProfiles.dat");
        check.LocalAddress = std::move(localAddress);
        waits.clear();
        clock = 0;
        // No real time passes. A run found at the first profile shows 2000, and each further miss
        // adds 1000.
        check.Wait = [this](milliseconds time) {
            waits.push_back(time.count());
            clock += time.count();
        };
        const bool found = check.CheckInstance();
        foundAt = check.FoundAt;
        probeTimeout = check.Client.Timeout();
        return found;
    }

    TestFolder folder{"instance"};
    ScopedVariable channelPort{"PARVEX_CHANNEL_PORT"};
    // With an empty answer in AnswerCrLf mode, the copy replies with a bare line, which still
    // counts as a hit.
    ScriptedLineServer other_{Mode::AnswerCrLf, "", QHostAddress("127.0.0.2")};
    std::vector<int64_t> waits;
    int64_t clock = 0;
    std::string foundAt;
    int probeTimeout = 0;
};

TEST_F(InstanceCheck, NoCopyRunningCostsTwoSecondsAndOnePerProfile) {
    // Three profiles all miss, so the waits are 2000 and then 1000 per miss: 2000 + 3·1000 = 5000.
    EXPECT_FALSE(Check("[General]\r\nNumServers=3\r\n"));  // every AdminAddr 127.0.0.1 by default
    EXPECT_EQ(waits, (std::vector<int64_t>{2000, 1000, 1000, 1000}));
    EXPECT_EQ(clock, 5000);
    EXPECT_EQ(foundAt, "");
    EXPECT_EQ(probeTimeout, 2);

    EXPECT_FALSE(Check(""));  // one profile when the file says nothing
    EXPECT_EQ(clock, 3000);
    EXPECT_TRUE(other_.Requests().empty());
}

TEST_F(InstanceCheck, TheFirstProfileThatAnswersEndsTheTest) {
    EXPECT_TRUE(Check("[General]\r\nNumServers=3\r\n[FTP_2]\r\nAdminAddr=127.0.0.2\r\n"));
    EXPECT_EQ(waits, (std::vector<int64_t>{2000, 1000}));
    EXPECT_EQ(foundAt, "127.0.0.2:" + std::to_string(other_.Port()));
    // Whatever answers, even an empty line, is taken for a copy of the server.
    EXPECT_EQ(other_.Requests(), std::vector<std::string>{"|||\r\n"});

    EXPECT_TRUE(Check("[General]\r\nNumServers=2\r\n[FTP_1]\r\nAdminAddr=127.0.0.2\r\n"));
    EXPECT_EQ(clock, 2000);
}

TEST_F(InstanceCheck, AnyAddressStandsForTheMachinesFirstAddress) {
    EXPECT_TRUE(Check("[FTP_1]\r\nAdminAddr=0.0.0.0\r\n", "127.0.0.2"));
    EXPECT_EQ(clock, 2000);
    EXPECT_FALSE(Check("[FTP_1]\r\nAdminAddr=0.0.0.0\r\n", "127.0.0.1"));
}

TEST_F(InstanceCheck, AnEmptyAddressIsAMissAndTheTestGoesOn) {
    // FTP_1 has no address, but it still costs the usual 1000 before FTP_2 is tried.
    EXPECT_TRUE(Check("[General]\r\nNumServers=2\r\n[FTP_1]\r\nAdminAddr=\r\n[FTP_2]\r\nAdminAddr=127.0.0.2\r\n"));
    EXPECT_EQ(waits, (std::vector<int64_t>{2000, 1000}));
}

TEST_F(InstanceCheck, AListenerThatClosesWithoutAnswerIsNoCopy) {
    // This server reads the probe and closes without replying. The probe still arrives, yet the
    // check reports no copy.
    ScriptedLineServer mute(Mode::CloseWithoutAnswer, "", QHostAddress("127.0.0.2"));
    channelPort.Set(std::to_string(mute.Port()));
    EXPECT_FALSE(Check("[FTP_1]\r\nAdminAddr=127.0.0.2\r\n"));
    EXPECT_EQ(mute.Requests(), std::vector<std::string>{"|||\r\n"});
}

}  // namespace
}  // namespace parvex
