/*
 * Asks the message channel on the loopback address whether another copy of the server runs.
 * CheckInstance reads the channel port and waits kFirstWait through the replaceable Wait.
 * IsInstanceAt then sends the probe and counts any reply as a running copy.
 */
#include "link/instancecheck.h"

#include "link/messagechannel.h"

#include <thread>

namespace parvex {

TCheckInstanceObject::TCheckInstanceObject(std::string iniFile)
    : Client(std::move(iniFile)),
      Wait([](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }) {}

bool TCheckInstanceObject::IsInstanceAt(const std::string& address, int port) {
    Client.SetTimeout(kProbeTimeout);
    Client.SetServer(address);
    Client.SetPort(port);
    try {
        // Any return from SendAndReceive means a server listens, whatever it answered; only a
        // std::exception it throws counts as no server.
        Client.SendAndReceive(kProbeRequest);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TCheckInstanceObject::CheckInstance() {
    FoundAt.clear();
    int port = 0;
    try {
        port = ChannelPort();
    } catch (const std::exception&) {
        return false;  // no channel to ask; the listener reports the bad port
    }
    Wait(kFirstWait);
    if (!IsInstanceAt(ChannelAddress, port)) return false;
    FoundAt = Client.Server() + ":" + std::to_string(port);
    return true;
}

bool AnotherInstanceRunning(std::string* where) {
    TCheckInstanceObject check(ProgramIniFile());
    const bool found = check.CheckInstance();
    if (where) *where = check.FoundAt;
    return found;
}

}  // namespace parvex
