// A window's state and bounds kept in a section of an ini file
// (SaveFormPlacement and RestoreFormPlacement of datamodel/options.h).
#pragma once

#include <string>
#include <string_view>

class QWidget;

namespace parvex {

// Writes the window's state, and its bounds while it is a normal window.
// Throws Exception when the file cannot be written.
void SaveWindowPlacement(const QWidget& window, const std::string& iniFile, std::string_view section);
// Puts the window where the file says (bounds first, then a maximized state);
// a section without bounds leaves it as it is. Throws Exception when the
// file cannot be read.
void RestoreWindowPlacement(QWidget& window, const std::string& iniFile, std::string_view section);

}  // namespace parvex
