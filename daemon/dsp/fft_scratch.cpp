/*
 * Records heap blocks in heap_ so the destructor frees exactly those, while arena blocks are only
 * zeroed here.
 */
#include "daemon/dsp/fft_scratch.h"

#include <cstdlib>
#include <cstring>

#include "common/arena.h"

fft_scratch::~fft_scratch() {
    for (int i = 0; i < used_; i++) std::free(heap_[i]);
}

void *fft_scratch::take_bytes(size_t bytes) {
    // An empty request still gets real bytes, so null means failure.
    if (bytes == 0) bytes = 8;
    if (arena_) {
        void *p = arena_alloc(arena_, bytes);
        if (p) std::memset(p, 0, bytes);
        return p;
    }
    if (used_ == kMax) return nullptr;
    void *p = std::calloc(1, bytes);
    if (p) heap_[used_++] = p;
    return p;
}
