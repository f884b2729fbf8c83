// The desktop's message boxes behind the Questions interface
// (server/questions.h).
#pragma once

#include "server/questions.h"

namespace parvex {

// The boxes of the desktop.
Questions& MessageBoxes();

}  // namespace parvex
