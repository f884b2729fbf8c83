// Reading the target of a shortcut (.lnk) file. There is no shell-link
// service here, so the file format is read directly: the link-information
// block gives the local base path or the network share of the target.
#pragma once

#include <string>
#include <string_view>

namespace parvex {

// The target path stored in a shortcut file's contents, as UTF-8 text with the
// shortcut's own separators ("C:\Docs", "\\server\share\dir"). A network
// target is preferred to a local one. Empty when the shortcut carries no
// file-system target. False when the bytes are not a shortcut.
bool ParseShortcut(std::string_view bytes, std::string& target);

// The target of the shortcut file LnkFile. Throws parvex::Exception with
// "CO: Read error!" when the file cannot be read or is no shortcut.
std::string ResolveShortcut(std::string_view lnkFile);
// The same of a shortcut file already open (read from its start; the
// descriptor stays open).
std::string ResolveShortcut(int fd);

// True when the path's last part is a shortcut file's name: it ends with
// ".lnk" in any letter case. Clients never create such files.
bool IsShortcutFileName(std::string_view path);

}  // namespace parvex
