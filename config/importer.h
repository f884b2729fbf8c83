// Import of accounts from the user file of version 3.x ("Users.dat" in the
// older installation's folder), which has its own format:
//
// - one account a line, its fields separated by the byte 0xB7 and numbered
//   from 1, every field trimmed; the text is Windows-1252;
// - 1 login, 2 password (scrambled, see UnscrambleOldPassword), 4 full name,
//   5 phone, 6 postal address (0xFB stands for CR, 0xFC for LF, 0xFD for the
//   byte 0xDE), 7 home folder, 8 rights by position (padded with blanks to 12:
//   'w' at 2 make folders, 'r' at 7 download, 'w' at 8 upload, 'd' at 11
//   delete files and remove folders), 9 flags ('1' granted; shorter than 11
//   gets "00000000000" appended: 2 copy, 3 zip, 4 unzip, 10 execute, 11 change
//   own password), 11 quota in MB (0 when not a number); everything else
//   keeps the value of a new account.
//
// Lines without a login are skipped. A login or password holding '|' or a
// control character is refused (it cannot be stored as it is); other fields
// lose such characters. A login that exists already, compared ignoring case,
// is skipped and its account left alone.
#pragma once

#include "datamodel/users.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace parvex {

inline constexpr const char* kImported = "[Imported]";
inline constexpr const char* kSkipped = "[Skipped]";
inline constexpr const char* kRefused = "[Refused]";

// The older format's password scrambling, undone character by character
// through its three pairs of tables (digits, lower-case and upper-case
// letters, each a permutation of its set); other characters stand for
// themselves.
std::string UnscrambleOldPassword(std::string_view scrambled);
// The scrambling itself, for tests and fixtures.
std::string ScrambleOldPassword(std::string_view plain);

// Windows-1252 text as UTF-8.
std::string Windows1252ToUtf8(std::string_view text);

struct OldUserLine {
    TUserProfile account;
    // Why the account cannot be imported; "" when it can.
    std::string refusal;
};
// The account of one line of the older file; nothing for a line without a login.
std::optional<OldUserLine> ParseOldUserLine(std::string_view line);

struct ImportRow {
    QString login;
    QString fullName;
    QString status;  // kImported, kSkipped or kRefused
};

// Imports the older file "Users.dat" (its name found ignoring case) of the
// folder into the user file, one row a line with a login. Returns the number
// of accounts imported. Throws Exception when the file is missing ("The User
// database is not found on the provided location.") or when an account
// cannot be stored (the message says how many were imported before).
int ImportOldUsers(const QString& folder, const std::function<void(const ImportRow& row)>& addRow);

}  // namespace parvex
