/*
 * Hands out memory by moving a cursor through a linked list of heap blocks, and adds a block when
 * neither the current one nor its successor has room. A reset, or a rewind to a mark, only sets
 * cursors back, so later allocations run through the same blocks again. Blocks go back to the heap
 * only when the whole arena is destroyed.
 */
#include "common/arena.h"

#include <cstdlib>
#include <cstring>

struct arena_block {
    unsigned char *data;
    uint64_t size;
    uint64_t used;
    arena_block *next;
};

namespace {

constexpr uint64_t kDefaultBlockSize = 65536;

// Rounds up to a multiple of 8: 13 becomes 20, then 16 once the low three bits are cleared; 16
// stays 16.
uint64_t round8(uint64_t n) { return (n + 7) & ~static_cast<uint64_t>(7); }

arena_block *arena_allocate_block(uint64_t size) {
    auto *b = static_cast<arena_block *>(malloc(sizeof(arena_block)));
    if (!b) return nullptr;
    b->data = static_cast<unsigned char *>(malloc(size));
    if (!b->data) {
        free(b);
        return nullptr;
    }
    b->size = size;
    b->used = 0;
    b->next = nullptr;
    return b;
}

}  // namespace

arena *arena_create(size_t block_size) {
    auto *a = static_cast<arena *>(calloc(1, sizeof(arena)));
    if (!a) return nullptr;
    a->block_size = block_size ? block_size : kDefaultBlockSize;
    return a;
}

void *arena_alloc(arena *a, size_t n) {
    if (!a || n == 0) return nullptr;
    // Above this limit round8 could wrap to a tiny size.
    if (n > UINT64_MAX - 8) return nullptr;
    uint64_t want = round8(n);
    arena_block *b = a->current;
    if (!b || b->used + want > b->size) {
        arena_block *next = b ? b->next : nullptr;
        // Only the direct successor is tried, which is how blocks kept by a reset come back into
        // use. The tail of the block left behind stays idle until a reset or rewind.
        if (next && next->used + want <= next->size) {
            b = next;
        } else {
            // An oversized request gets a block of its own size: with the default of 65,536,
            // asking for 100,000 bytes makes a block of 100,000.
            uint64_t size = want > a->block_size ? want : a->block_size;
            arena_block *fresh = arena_allocate_block(size);
            if (!fresh) return nullptr;
            if (b) {
                // Linked right behind the current block, so a successor that was too small stays
                // in the chain for later.
                fresh->next = b->next;
                b->next = fresh;
            } else {
                fresh->next = a->first;
                a->first = fresh;
            }
            a->allocated += size;
            // Sealing does not forbid growth; it only makes each new block count here.
            if (a->sealed) a->grown_after_seal++;
            b = fresh;
        }
        a->current = b;
    }
    void *p = b->data + b->used;
    b->used += want;
    a->used += want;
    if (a->used > a->peak) a->peak = a->used;
    return p;
}

void *arena_calloc(arena *a, size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    size_t total = count * size;
    void *p = arena_alloc(a, total);
    if (p) memset(p, 0, total);
    return p;
}

void arena_reset(arena *a) {
    if (!a) return;
    for (arena_block *b = a->first; b; b = b->next) b->used = 0;
    a->current = a->first;
    a->used = 0;
}

arena_position arena_mark(arena *a) {
    arena_position pos{nullptr, 0, 0};
    // Before the first block there is nothing to point at; the null block makes arena_reset_to do
    // a full reset.
    if (!a || !a->current) return pos;
    pos.block = a->current;
    pos.block_used = a->current->used;
    pos.arena_used = a->used;
    return pos;
}

void arena_reset_to(arena *a, arena_position position) {
    if (!a) return;
    if (!position.block) {
        arena_reset(a);
        return;
    }
    arena_block *b = a->first;
    while (b && b != position.block) b = b->next;
    if (!b) {
        // Not a position of this arena: callers never pass one; keep the blocks as they are.
        a->current = position.block;
        a->used = position.arena_used;
        return;
    }
    b->used = position.block_used;
    // Later blocks must be emptied too, because arena_alloc reads a successor's used count before
    // moving into it.
    for (arena_block *after = b->next; after; after = after->next) after->used = 0;
    a->current = b;
    a->used = position.arena_used;
}

bool arena_reserve(arena *a, size_t n) {
    if (!a) return false;
    if (!a->first) {
        uint64_t size = n > a->block_size ? round8(n) : a->block_size;
        arena_block *b = arena_allocate_block(size);
        if (!b) return false;
        a->first = a->current = b;
        a->allocated += size;
        return true;
    }
    return a->allocated >= n;
}

void arena_seal(arena *a) {
    if (a) a->sealed = 1;
}

uint64_t arena_grown_after_seal(const arena *a) { return a ? a->grown_after_seal : 0; }
uint64_t arena_used(const arena *a) { return a ? a->used : 0; }
uint64_t arena_allocated(const arena *a) { return a ? a->allocated : 0; }
uint64_t arena_peak(const arena *a) { return a ? a->peak : 0; }

void arena_stats(const arena *a, uint64_t *allocated, uint64_t *used) {
    if (allocated) *allocated = a ? a->allocated : 0;
    if (used) *used = a ? a->used : 0;
}

void arena_destroy(arena *a) {
    if (!a) return;
    arena_block *b = a->first;
    while (b) {
        // The link is read before the block that holds it is freed.
        arena_block *next = b->next;
        free(b->data);
        free(b);
        b = next;
    }
    free(a);
}
