// The modification-time text of MDTM and its parts.
#pragma once

#include <QDateTime>

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace parvex {

// The decimal text of Value with '0' put in front up to Width characters.
std::string PadWithZeros(int64_t value, int width);

// YYYYMMDDhhmmss.mmm of a time, taken in UTC.
std::string FormatUtcTime(const QDateTime& time);

// The entry's modification time in UTC as FormatUtcTime gives it; a name that
// ends with '/' names the folder itself. Empty when the entry cannot be read.
std::string UtcFileTimeText(std::string_view fileName);
// The same of what a look at the entry gave.
std::string UtcFileTimeText(const struct stat& st);

}  // namespace parvex
