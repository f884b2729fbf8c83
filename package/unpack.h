// Unpacking a companion package (package.h) into its folder.
//
// The package holds code that the programs later run, so unpacking refuses
// any entry that could write outside the package's folder. It needs the zip
// library, which only the helper program PvxUnpack (package/app/pvxunpack.cpp)
// links: the programs' "Missing Component" dialog runs it on the package it
// downloaded and verified (RunUnpackProgram in package.h).
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace parvex {

// What a cancelled unpacking reports.
inline constexpr const char* kUnpackCancelled = "Unpacking was cancelled.";

// Why a zip entry name may not be unpacked ("" when it may): absolute names,
// ".." or "." steps, empty steps, control characters (NUL included). A '\'
// counts as a folder separator.
std::string RefusedEntryName(std::string_view name);

// Unpacks every entry of ZipFile into Folder: folders are re-created,
// existing files replaced (read-only ones too). The whole archive is first
// unpacked into a temporary folder inside Folder and only then moved into
// place, so a refused entry, a damaged archive or a cancel leaves Folder as
// it was. Refused: the names above, symbolic links and other special files,
// and entries whose path in Folder runs through a link or a file. Throws
// Exception naming the reason. The zip file stays.
void UnpackPackage(const std::string& zipFile, const std::string& folder,
                   const std::atomic<bool>* cancelled = nullptr);

}  // namespace parvex
