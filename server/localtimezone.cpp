/*
 * Pins TZ to the system zone file at start-up.
 */
#include "server/localtimezone.h"

#include <cstdlib>

namespace parvex {

void PinLocalTimeZone() {
    if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
}

}  // namespace parvex
