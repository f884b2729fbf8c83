// Checks of the values an administrator types into the utility's forms. Each
// returns nothing for a good value, else the message that says what is wrong.
#pragma once

#include <QString>

#include <optional>

namespace parvex {

using ValueError = std::optional<QString>;

// A whole number 1..65535.
ValueError CheckPort(const QString& text);
// True for a port that only a program with root rights may open.
bool IsPrivilegedPort(int port);
// A dotted IPv4 address ("0.0.0.0" included).
ValueError CheckAddress(const QString& text);
// One entry of an address filter: an address, a range "low-high" of two
// addresses, or a pattern of up to four dot-separated parts that are each '*'
// or a number 0..255, with at least one '*'.
ValueError CheckAddressFilter(const QString& entry);
// An absolute folder path ('\' counts as '/'; a drive letter names nothing
// here). With AllowBaseTemplate, a path may also begin with "%%BaseDir%%".
ValueError CheckFolder(const QString& text, bool allowBaseTemplate = false);
// A whole number not below zero.
ValueError CheckCount(const QString& text);
// What the ini layer can store and read back unchanged.
ValueError CheckStorable(const QString& text);

}  // namespace parvex
