// The server's single-instance test: at its start a copy of the server asks
// the message channel on the loopback address (where a running server's
// channel listens, and only there) whether a server answers. Any answer, even
// an empty line, means another copy runs, and this one ends.
//
// The test blocks: it runs at the program's entry, before the event loop
// starts, and its wait is part of it (2 seconds before the probe, so that a
// copy that is just ending has closed its channel). The wait can be replaced
// (tests).
#pragma once

#include "link/messageclient.h"

#include <chrono>
#include <functional>
#include <string>

namespace parvex {

class TCheckInstanceObject {
public:
    static constexpr std::chrono::milliseconds kFirstWait{2000};
    static constexpr int kProbeTimeout = 2;  // seconds
    static constexpr const char* kProbeRequest = "|||";

    // IniFile is the program's settings file (the client's section is
    // written there when missing).
    explicit TCheckInstanceObject(std::string iniFile);

    // Where the channel is asked: the loopback address.
    std::string ChannelAddress = TDVMessageClient::kDefaultHost;
    TDVMessageClient Client;
    // How the test waits; a real sleep unless replaced.
    std::function<void(std::chrono::milliseconds)> Wait;

    // True when a server answers the probe at Address and Port, whatever it
    // answers.
    bool IsInstanceAt(const std::string& address, int port);
    // The whole test; afterwards FoundAt names the address and port that
    // answered.
    bool CheckInstance();
    std::string FoundAt;
};

// Runs the test once with the program's settings file. Where is set to the
// address and port that answered, for the message the program gives.
bool AnotherInstanceRunning(std::string* where = nullptr);

}  // namespace parvex
