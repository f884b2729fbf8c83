// The program's local time zone, fixed for its run.
//
// Without TZ in the environment, the C library checks /etc/localtime again on
// every local-time conversion (one stat() each), and a login passes through
// dozens of them: the log stamps, session ids, transcript lines and account
// dates. Naming the system zone file in TZ makes the library read the zone
// once; the zone is then the machine's zone as it was at start-up, so a change
// of the machine's zone applies from the next start of the server.
#pragma once

namespace parvex {

// Sets TZ to ":/etc/localtime" when it is not set; a TZ that is set (even
// empty) stays as it is. Call it first thing in main(), before any thread
// starts: the environment must not change while other threads read it.
void PinLocalTimeZone();

}  // namespace parvex
