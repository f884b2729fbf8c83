// Whether the running program shows windows.
#pragma once

namespace parvex {

// True in GUI mode, when the program's application object is a QApplication;
// false for a headless program (a service, a container), which shows no
// dialog, splash or box: what those would show goes to its log. Callable from
// code without widgets.
bool GuiAvailable();

}  // namespace parvex
