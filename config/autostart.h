// Start of the server at the user's login: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart, default ~/.config/autostart) that starts the
// server program of this installation. Where the server runs as a system
// service its unit starts it, and no entry is kept.
#pragma once

#include <QString>

namespace parvex {

inline constexpr const char* kAutostartName = "Parvex FTP Server v.5";

// The entry's file.
QString AutostartFile();
// The program the entry starts: GeneralRegistry/ServerLocation, else
// DvFtpSrv beside the utility.
QString AutostartTarget();
// One argument as the Exec key of a desktop entry needs it: in double quotes,
// with '"', '`', '$' and '\' escaped, '%' doubled, and the backslashes of the
// escapes doubled again for the entry's string syntax. Throws Exception for
// a text with a line break or a control character.
QString DesktopExecArgument(const QString& argument);
// The entry's text for a program.
QString AutostartEntryText(const QString& program);
// Writes the entry anew (On) or removes it. Throws Exception when the file
// cannot be written or removed.
void UpdateStartupShortcut(bool on);

}  // namespace parvex
