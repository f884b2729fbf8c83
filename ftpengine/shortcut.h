// Reading the target of a shortcut (.lnk) file. There is no shell-link
// service here, so the file format is read directly: the link-information
// block gives the local base path or the network share of the target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parvex {

// The target path stored in a shortcut file's contents, as UTF-8 text with the
// shortcut's own separators ("C:\Docs", "\\server\share\dir"). A network
// target is preferred to a local one. Empty when the shortcut carries no
// file-system target. False when the bytes are not a shortcut.
bool ParseShortcut(std::string_view bytes, std::string& target);

// The target of a shortcut file already open (read from its start, at most
// kLargestShortcut bytes; the descriptor stays open). Throws
// parvex::Exception with "CO: Read error!" when the file cannot be read or
// is no shortcut.
std::string ResolveShortcut(int fd);

// The largest file read as a shortcut.
inline constexpr long kLargestShortcut = 1 << 20;

// The stored target of the shortcut file Name in the open folder Folder.
// Only a regular file of at most kLargestShortcut bytes is read: a link
// (which is never followed), a FIFO, a device or a folder is no shortcut,
// and nothing that could block is ever waited for. Nothing when there is no
// such shortcut or its bytes are none.
std::optional<std::string> ReadShortcutAt(int folder, const std::string& name);

// The local path a shortcut's stored target names; empty for a drive-letter
// or network target, which names nothing here, and for a relative one.
std::string LocalShortcutTarget(std::string_view target);

// True when the path's last part is a shortcut file's name: it ends with
// ".lnk" in any letter case. Clients never create such files.
bool IsShortcutFileName(std::string_view path);

}  // namespace parvex
