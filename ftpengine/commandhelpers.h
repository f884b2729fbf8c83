// Small pieces the command handlers share (internal to the engine).
#pragma once

#include "ftpengine/ftpserver.h"

#include <string>
#include <string_view>

namespace parvex {

// The login test of the commands that need a logged-in session.
inline bool LoggedIn(const TFtpCtrlSocket& client, std::string& answer) {
    if (client.FtpState == TFtpCtrlState::ftpcReady)
        return true;
    answer = "530 Please login with USER and PASS.";
    return false;
}

// A reply may not show a real path of the server: texts that name one are
// replaced before they reach the client.
inline bool NamesAPath(std::string_view message) {
    return message.find_first_of("/\\") != std::string_view::npos;
}

}  // namespace parvex
