#include "link/instancecheck.h"

#include "scriptedlineserver.h"
#include "support/channeltestsupport.h"

#include <gtest/gtest.h>


namespace parvex {
namespace {

using Mode = ScriptedLineServer::Mode;
using std::chrono::milliseconds;

// Another copy of the server plays on 127.0.0.2 only (the test's stand-in
// for the loopback address); 127.0.0.1 on the same port stays closed.
class InstanceCheck : public ::testing::Test {
protected:
    void SetUp() override { channelPort.Set(std::to_string(other_.Port())); }

    // Runs the test asking Address, with a clock that only moves when the
    // test waits.
    bool Check(const std::string& address) {
        TCheckInstanceObject check(folder.Path("DvFtpSrv.ini"));
        check.ChannelAddress = address;
        waits.clear();
        check.Wait = [this](milliseconds time) { waits.push_back(time.count()); };
        const bool found = check.CheckInstance();
        foundAt = check.FoundAt;
        probeTimeout = check.Client.Timeout();
        return found;
    }

    TestFolder folder{"instance"};
    ScopedVariable channelPort{"PARVEX_CHANNEL_PORT"};
    ScriptedLineServer other_{Mode::AnswerCrLf, "", QHostAddress("127.0.0.2")};
    std::vector<int64_t> waits;
    std::string foundAt;
    int probeTimeout = 0;
};

TEST_F(InstanceCheck, TheLoopbackAddressIsAskedOnceAfterTwoSeconds) {
    EXPECT_EQ(TCheckInstanceObject(folder.Path("DvFtpSrv.ini")).ChannelAddress, "127.0.0.1");
    EXPECT_FALSE(Check("127.0.0.1"));
    EXPECT_EQ(waits, std::vector<int64_t>{2000});
    EXPECT_EQ(foundAt, "");
    EXPECT_EQ(probeTimeout, 2);
    EXPECT_TRUE(other_.Requests().empty());
}

TEST_F(InstanceCheck, AnyAnswerIsACopy) {
    EXPECT_TRUE(Check("127.0.0.2"));
    EXPECT_EQ(waits, std::vector<int64_t>{2000});
    EXPECT_EQ(foundAt, "127.0.0.2:" + std::to_string(other_.Port()));
    // Whatever answers, even an empty line, is taken for a copy of the server.
    EXPECT_EQ(other_.Requests(), std::vector<std::string>{"|||\r\n"});
}

TEST_F(InstanceCheck, AListenerThatClosesWithoutAnswerIsNoCopy) {
    ScriptedLineServer mute(Mode::CloseWithoutAnswer, "", QHostAddress("127.0.0.2"));
    channelPort.Set(std::to_string(mute.Port()));
    EXPECT_FALSE(Check("127.0.0.2"));
    EXPECT_EQ(mute.Requests(), std::vector<std::string>{"|||\r\n"});
}

TEST_F(InstanceCheck, ABadChannelPortAsksNothing) {
    channelPort.Set("nonsense");
    EXPECT_FALSE(Check("127.0.0.2"));
    EXPECT_TRUE(waits.empty());
    EXPECT_TRUE(other_.Requests().empty());
}

}  // namespace
}  // namespace parvex
