// The heap a test process holds now, for tests that measure what objects
// cost.
#pragma once

#include <cstddef>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator, which then serves every allocation.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace parvex::test {

inline std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

}  // namespace parvex::test
