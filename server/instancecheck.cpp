/*
 * Probes each profile's administration address on the message channel's port and treats any reply
 * as a running server. CheckInstance reads the count and addresses from the profiles file and
 * waits once. It then asks each address in turn through the one shared client, waiting after each
 * that stays silent. It stops at the first answer and records it in FoundAt.
 * AnotherInstanceRunning runs this once and hands FoundAt back.
 */
#include "server/instancecheck.h"

#include "datamodel/ini.h"
#include "datamodel/options.h"
#include "server/messagechannel.h"

#include <thread>

namespace parvex {

TCheckInstanceObject::TCheckInstanceObject(std::string iniFile)
    : LocalAddress(LocalIP()),
      Client(std::move(iniFile)),
      ProfilesFileName(ProfilesFile()),
      Wait([](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }) {
    if (LocalAddress.empty()) LocalAddress = "127.0.0.1";
}

bool TCheckInstanceObject::IsInstanceAt(std::string address, int port) {
    if (address == "0.0.0.0") address = LocalAddress;
    Client.SetTimeout(kProbeTimeout);
    Client.SetServer(address);
    Client.SetPort(port);
    try {
        // Any exception from the exchange, such as a timeout or a refusal, counts as no server.
        Client.SendAndReceive(kProbeRequest);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TCheckInstanceObject::CheckInstance() {
    FoundAt.clear();
    const IniDocument profiles = IniFile(ProfilesFileName).Read();
    const int count = profiles.ReadInteger("General", "NumServers", 1);
    int port = 0;
    try {
        port = ChannelPort();
    } catch (const std::exception&) {
        return false;  // no channel to ask; the listener reports the bad port
    }

    Wait(kFirstWait);
    for (int profile = 1; profile <= count; ++profile) {
        const std::string address =
            profiles.ReadString("FTP_" + std::to_string(profile), "AdminAddr", "127.0.0.1");
        if (IsInstanceAt(address, port)) {
            FoundAt = Client.Server() + ":" + std::to_string(port);
            return true;
        }
        Wait(kWaitAfterMiss);
    }
    return false;
}

bool AnotherInstanceRunning(std::string* where) {
    TCheckInstanceObject check(ProgramIniFile());
    const bool found = check.CheckInstance();
    if (where) *where = check.FoundAt;
    return found;
}

}  // namespace parvex
