// Settings the browser engine needs before the application object exists.
#pragma once

namespace parvex {

// Chromium refuses to run as root with its sandbox, so a program run as root
// starts it without (as Qt requires); without a display there is no GPU.
// Shares the OpenGL contexts, which the engine asks for. Call before the
// QApplication is made; settings already in the environment are kept.
void PrepareBrowserEngine();

}  // namespace parvex
