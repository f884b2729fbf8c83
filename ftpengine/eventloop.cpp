#include "ftpengine/eventloop.h"

#include <cstdlib>

namespace parvex {

void PreferPollEventLoop() { ::setenv("QT_NO_GLIB", "1", 0); }

}  // namespace parvex
