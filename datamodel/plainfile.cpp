/*
 * Turns an open attempt into a PlainFile. OpenPlainFile opens with O_NONBLOCK and hands the
 * descriptor to KeepPlainFile, which records errno or a not-plain verdict. For a regular file it
 * clears O_NONBLOCK and moves ownership into the result.
 */
#include "datamodel/plainfile.h"

#include <cerrno>
#include <cstring>

namespace parvex {

std::string PlainFile::Why() const { return notPlain ? kNotPlainFile : std::strerror(error); }

PlainFile KeepPlainFile(UniqueFd fd) {
    PlainFile result;
    if (!fd.Valid()) {
        result.error = errno;
        // errno is read right after the failed open, so ENXIO here is the open's own reason and
        // not that of a later call.
        result.notPlain = errno == ENXIO;  // a FIFO without a reader
        return result;
    }
    if (::fstat(fd.Get(), &result.info) != 0) {
        result.error = errno;
        return result;
    }
    if (!S_ISREG(result.info.st_mode)) {
        result.notPlain = true;
        return result;
    }
    const int status = ::fcntl(fd.Get(), F_GETFL);
    // O_NONBLOCK is cleared only after the regular-file check, so later reads and writes block
    // normally; if either fcntl fails, no descriptor is kept in the result.
    if (status < 0 || ::fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        result.error = errno;
        return result;
    }
    result.fd = std::move(fd);
    return result;
}

PlainFile OpenPlainFile(int folder, const char* name, int flags, mode_t mode) {
    return KeepPlainFile(UniqueFd(::openat(folder, name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode)));
}

}  // namespace parvex
