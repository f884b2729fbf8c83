// Feeds arbitrary request lines to the message channel's dispatcher over a
// program of three profiles that never fails. Every line must get one answer
// line (no CR or LF in it, whatever the session text holds), a profile out of
// range must never reach the program, and nothing may throw.
#include "server/channeldispatcher.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace parvex;

namespace {

class Program : public MessageChannelHost {
public:
    int ProfileCount() const override { return 3; }
    bool FtpServiceListening(int profile) const override { return Check(profile) && listening[profile - 1]; }
    std::string SessionInfo(int profile, const std::string& id) const override {
        Check(profile);
        return "Session " + id + "\r\nfrom 127.0.0.1\r\n";
    }
    void ShowProfile(int profile) override { Check(profile); }
    void StopFtpService(int profile) override { listening[Check(profile) ? profile - 1 : 0] = false; }
    void StartFtpService(int profile) override { listening[Check(profile) ? profile - 1 : 0] = true; }
    void WriteStatistics(int profile) override { Check(profile); }
    void Reinitialize(int profile) override { Check(profile); }
    void PrepareRestart() override {}
    void EndProgram(int) override {}
    void StartCloseTimer() override {}
    void AddLog(int profile, int, const std::string&, int) override { Check(profile); }
    void LogMessage(const std::string&, bool, bool) override {}

private:
    static bool Check(int profile) {
        if (profile < 1 || profile > 3) std::abort();
        return true;
    }
    bool listening[3] = {true, true, true};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Program program;
    static int64_t tick = 0;
    static MessageChannelDispatcher dispatcher(program, [] { return ++tick; });

    const std::string line(reinterpret_cast<const char*>(data), size);
    const ChannelAnswer answer = dispatcher.MsgServerInfoRequest(line);
    if (answer.text.find_first_of("\r\n") != std::string::npos) std::abort();
    if (answer.afterAnswer) answer.afterAnswer();
    return 0;
}
