// Opening a plain file without ever waiting on anything else.
//
// A served folder may hold a FIFO or a device under any name, put there by
// another program at any moment. Opening a FIFO for reading blocks until a
// writer comes (for writing, until a reader does), and a device may block
// or act when opened: a thread that serves sessions must never do either.
// So every file the server reads or writes for a client is opened here:
// non-blocking, and kept only when the opened descriptor is a regular file
// (then made blocking again for plain reads and writes).
#pragma once

#include "datamodel/uniquefd.h"

#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace parvex {

// What an open of a plain file gave: the descriptor and its look, or why
// there is none.
struct PlainFile {
    UniqueFd fd;
    struct stat info {};
    int error = 0;          // the system's reason when nothing could be opened
    bool notPlain = false;  // something is there, but no regular file (a FIFO, a device, a folder)

    bool Valid() const { return fd.Valid(); }
    // "Not a plain file", or the text of the system's reason.
    std::string Why() const;
};

inline constexpr const char* kNotPlainFile = "Not a plain file";

// Opens Name relative to the open folder Folder (AT_FDCWD: a path of the
// process) with Flags, adding O_NONBLOCK, O_NOCTTY and O_CLOEXEC, and keeps
// the descriptor only when it is a regular file. A FIFO that nobody reads,
// opened for writing, fails with ENXIO: that, too, is reported as not plain.
// Mode as for open(2) when Flags create the file.
PlainFile OpenPlainFile(int folder, const char* name, int flags, mode_t mode = 0666);

// The same check of a descriptor a caller opened itself with O_NONBLOCK.
PlainFile KeepPlainFile(UniqueFd fd);

}  // namespace parvex
