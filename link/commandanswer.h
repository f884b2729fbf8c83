// What became of a command sent over the message channel (kind 9998), in
// words an administrator can act on: what was not done, and why, as the
// server said it ("-ERR <reason>", link/messagechannel.h) or as the exchange
// went. The configuration utility and the tray monitor show the same texts.
#pragma once

#include "link/messageclient.h"

#include <QString>

#include <string_view>

namespace parvex {

// "" when the server answered "-OK"; otherwise one line saying what was not
// done ("Profile 2 was not started."), a line break and why.
QString CommandFailureText(std::string_view command, int profile, const TDVMessageClient::Result& result);

}  // namespace parvex
