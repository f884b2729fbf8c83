// The profile selector's items: one per profile of the profiles file.
#pragma once

#include "datamodel/options.h"

#include <QStringList>

namespace parvex {

// General/NumServers of the profiles file (1 when missing; never below 0).
int ReadProfileCount();
// Writes General/NumServers.
void WriteProfileCount(int count);

// "<n> <ServerName> on <Addr>:<Port>".
QString ProfileItemText(int profile, const TFtpOptionsObject& options);
// The items of profiles 1 to the count, each loaded from its section.
QStringList LoadProfileItems();

}  // namespace parvex
