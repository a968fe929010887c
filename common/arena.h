// Scratch allocator: a chain of blocks carved by a moving cursor, dropped whole by a reset.
// One request, decode or render allocates from its arena and resets it afterwards. An arena
// belongs to one thread at a time; memory it returns lives until the next reset or destroy.
// Allocations are multiples of 8 bytes, 8-aligned. Nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>

struct arena_block;

struct arena {
    arena_block *current;
    arena_block *first;
    uint64_t block_size;
    uint64_t allocated;
    uint64_t used;
    uint64_t peak;
    uint8_t sealed;
    uint64_t grown_after_seal;
};

// A rewind point taken by arena_mark.
struct arena_position {
    arena_block *block;
    uint64_t block_used;
    uint64_t arena_used;
};

arena *arena_create(size_t block_size);                   // 0 means 65,536; NULL when memory runs out
void *arena_alloc(arena *a, size_t n);                    // NULL for a NULL arena, n == 0 or out of memory
void *arena_calloc(arena *a, size_t count, size_t size);  // zeroed; NULL also on overflow
void arena_reset(arena *a);                               // forgets every allocation, keeps the blocks
arena_position arena_mark(arena *a);
void arena_reset_to(arena *a, arena_position position);
// First block of max(block size, n) on an empty arena; else whether the blocks hold n bytes.
bool arena_reserve(arena *a, size_t n);
void arena_seal(arena *a);
uint64_t arena_grown_after_seal(const arena *a);
uint64_t arena_used(const arena *a);
uint64_t arena_allocated(const arena *a);
uint64_t arena_peak(const arena *a);
void arena_stats(const arena *a, uint64_t *allocated, uint64_t *used);
void arena_destroy(arena *a);
