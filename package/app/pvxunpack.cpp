// PvxUnpack FOLDER ZIPFILE
//
// Unpacks a companion package that the "Missing Component" dialog downloaded
// and verified into FOLDER, with the checks of package/unpack.h. It is a
// program of its own so that the programs showing the dialog need no zip
// library; they start it from the installation folder with an argument list.
//
// Exit code 0: unpacked. 1: refused or failed, the reason on standard error
// (one line). 2: wrong arguments. SIGTERM cancels: FOLDER then stays as it
// was, unless the files were already being moved into place.
#include "package/unpack.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>

namespace {

std::atomic<bool> cancelled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void Cancel(int) { cancelled = true; }

}  // namespace

int main(int argc, char** argv) {
    struct sigaction action {};
    action.sa_handler = Cancel;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);

    if (argc != 3) {
        std::fprintf(stderr, "usage: PvxUnpack FOLDER ZIPFILE\n");
        return 2;
    }
    try {
        parvex::UnpackPackage(argv[2], argv[1], &cancelled);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
