// The event loop a serving process runs on.
#pragma once

namespace parvex {

// Makes the application created next run Qt's own poll-based event loop
// rather than GLib's: GLib's main loop looks at every registered socket
// several times per turn, so with thousands of sessions each turn costs so
// much that a burst of logins is served in time that grows with its square.
// Call it before the application object is made; a QT_NO_GLIB already set in
// the environment is left as it is.
void PreferPollEventLoop();

}  // namespace parvex
