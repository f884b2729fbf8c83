// An archive for libzip, reached through the client's tree (see
// "ftpengine/treeaccess.h") and never again by its path: libzip reads the
// archive as it was opened, and writes the new one under a temporary name in
// the folder the walk reached, put in place under the archive's name only
// when it is complete.
#pragma once

#include "ftpengine/treeaccess.h"

#include <zip.h>

#include <string>

namespace parvex {

// Opens the archive at Path (its last name never followed) with libzip's
// flags (ZIP_CREATE, ZIP_EXCL, ZIP_RDONLY). Replace: whether the finished
// archive may take the place of a file of its name that is there when it is
// put in place (else that fails, and the file stays). Null with ZipError set
// (a libzip error code) when it cannot be opened.
zip_t* OpenArchiveFile(const TreeAccess& tree, const std::string& path, int flags, bool replace, int& zipError);

}  // namespace parvex
