// The server's single-instance test: at its start a copy of the server asks
// every profile's administration address on the channel port whether a
// server answers there. Any answer, even an empty line, means another copy
// runs, and this one ends.
//
// The test blocks: it runs at the program's entry, before the event loop
// starts, and its waits are part of it (2 seconds first, then 1 second after
// every address that does not answer). The waits can be replaced (tests).
#pragma once

#include "server/messageclient.h"

#include <chrono>
#include <functional>
#include <string>

namespace parvex {

class TCheckInstanceObject {
public:
    static constexpr std::chrono::milliseconds kFirstWait{2000};
    static constexpr std::chrono::milliseconds kWaitAfterMiss{1000};
    static constexpr int kProbeTimeout = 2;  // seconds
    static constexpr const char* kProbeRequest = "|||";

    // IniFile is the program's settings file (the client's section is
    // written there when missing).
    explicit TCheckInstanceObject(std::string iniFile);

    // The machine's first own address, or 127.0.0.1; it stands for 0.0.0.0.
    std::string LocalAddress;
    TDVMessageClient Client;
    // Where the profiles are read: ProfilesFile().
    std::string ProfilesFileName;
    // How the test waits; a real sleep unless replaced.
    std::function<void(std::chrono::milliseconds)> Wait;

    // True when a server answers the probe at Address and Port, whatever it
    // answers.
    bool IsInstanceAt(std::string address, int port);
    // The whole test over the profiles of the profiles file; afterwards
    // FoundAt names the address and port that answered.
    bool CheckInstance();
    std::string FoundAt;
};

// Runs the test once with the program's settings file. Where is set to the
// address and port that answered, for the message the program gives.
bool AnotherInstanceRunning(std::string* where = nullptr);

}  // namespace parvex
