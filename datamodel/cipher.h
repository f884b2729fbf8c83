// The password cipher and its stored (hex) form.
//
// Passwords and whole user records are stored enciphered with a small stream
// cipher whose key stream depends only on the key text and the bytes before,
// and written as two upper-case hex digits per byte. The algorithm and the
// stored form are a file format shared by every Parvex program: a record
// written by one program is read by the others.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace parvex {

// The start value of the key stream: the sum over the text's characters of
// the character code times its position (from 1), modulo 65536.
uint16_t KeyChecksum(std::string_view text);

// Output has exactly the length of the input; each direction is the exact
// inverse of the other for any key and any bytes.
std::string EncryptString(std::string_view source, std::string_view key);
std::string DecryptString(std::string_view source, std::string_view key);

// Two upper-case hex digits per byte.
std::string HexEncode(std::string_view bytes);
// One byte per pair of hex digits (either case); an odd last digit is
// ignored. A pair that is not two hex digits throws Exception naming it.
std::string HexDecode(std::string_view hex);

// The stored form of an enciphered value and back.
std::string EncryptToHex(std::string_view plain, std::string_view key);
std::string DecryptFromHex(std::string_view hex, std::string_view key);

// The two key texts. Each is a setting of the installation, read from the
// file ParvexKeys.ini in the system folder (section [Keys], keys DataKey and
// AdminKey; keep that file readable by the server's account alone); without
// the setting, the built-in text. All programs read the same file.
//
// DataKey enciphers the user file's lines, account passwords, the FTP
// passwords of events and the credentials of administration commands;
// AdminKey enciphers the remote-administration password of each profile.
std::string DataKey();
std::string AdminKey();

// The initial remote-administration password of a profile that has none yet
// (ParvexKeys.ini, key InitialAdminPassword); "" when the installation set
// none.
std::string InitialAdminPassword();

// ParvexKeys.ini in the system folder.
std::string KeySettingsFile();

}  // namespace parvex
