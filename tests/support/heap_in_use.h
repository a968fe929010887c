// The bytes the C allocator has handed out, for tests that check memory is handed back: the C
// library's figures (its heap and the blocks of their own), or under the address sanitizer,
// whose allocator those figures do not see, the sanitizer's own count. Any thread.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

inline int64_t test_heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return int64_t(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    return int64_t(m.uordblks + m.hblkhd);
#endif
}
