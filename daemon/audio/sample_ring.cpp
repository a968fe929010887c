/*
 * Moves float samples between two threads through a power-of-two buffer and two atomic indexes.
 * ring_write advances only the write index; ring_read and ring_skip advance only the read index,
 * and each copy finishes before its index is stored. One slot stays unused, so equal indexes can
 * only mean an empty ring.
 */
#include "daemon/audio/sample_ring.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Unsigned subtraction and the mask give the right count after a wrap: with size 8, write 2 and
// read 6, (2 - 6) & 7 is 4.
size_t available_of(const sample_ring *r) { return (r->write_idx.load() - r->read_idx.load()) & r->mask; }

// Copies count samples out of the ring starting at index from, across the wrap.
void copy_out(const sample_ring *r, size_t from, float *out, size_t count) {
    const size_t at = from & r->mask;
    const size_t first = count < r->size - at ? count : r->size - at;
    std::memcpy(out, r->buf + at, first * sizeof(float));
    if (count > first) std::memcpy(out + first, r->buf, (count - first) * sizeof(float));
}

}  // namespace

sample_ring *ring_create(size_t size) {
    // A power of two shares no bit with the number below it; the masks used for wrapping depend on
    // this.
    if (size == 0 || (size & (size - 1)) != 0) {
        std::fputs("ERROR: Ring buffer size must be power of 2\n", stderr);
        return nullptr;
    }
    auto *r = new (std::nothrow) sample_ring;
    if (!r) return nullptr;
    r->buf = new (std::nothrow) float[size]();
    if (!r->buf) {
        delete r;
        return nullptr;
    }
    r->size = size;
    r->mask = size - 1;
    return r;
}

void ring_free(sample_ring *r) {
    if (!r) return;
    delete[] r->buf;
    delete r;
}

size_t ring_read_available(const sample_ring *r) { return r ? available_of(r) : 0; }

size_t ring_write_available(const sample_ring *r) { return r ? r->size - available_of(r) - 1 : 0; }

bool ring_is_empty(const sample_ring *r) { return !r || available_of(r) == 0; }

bool ring_is_full(const sample_ring *r) { return !r || ring_write_available(r) == 0; }

size_t ring_write(sample_ring *r, const float *samples, size_t count) {
    if (!r || !samples) return 0;
    const size_t w = r->write_idx.load();
    // With size 8 and 5 samples waiting, room is 2, not 3, because of the unused slot.
    const size_t room = r->size - ((w - r->read_idx.load()) & r->mask) - 1;
    const size_t n = count < room ? count : room;
    const size_t at = w & r->mask;
    const size_t first = n < r->size - at ? n : r->size - at;
    std::memcpy(r->buf + at, samples, first * sizeof(float));
    if (n > first) std::memcpy(r->buf, samples + first, (n - first) * sizeof(float));
    r->write_idx.store((w + n) & r->mask);  // published only after the copy
    return n;
}

size_t ring_peek(const sample_ring *r, float *out, size_t count) {
    if (!r || !out) return 0;
    const size_t avail = available_of(r);
    const size_t n = count < avail ? count : avail;
    copy_out(r, r->read_idx.load(), out, n);
    return n;
}

// ring_peek returns 0 for a NULL ring, so r is dereferenced only when something was copied.
// Storing the index afterwards keeps the producer off the samples during the copy.
size_t ring_read(sample_ring *r, float *out, size_t count) {
    const size_t n = ring_peek(r, out, count);
    if (n) r->read_idx.store((r->read_idx.load() + n) & r->mask);
    return n;
}

size_t ring_skip(sample_ring *r, size_t count) {
    if (!r) return 0;
    const size_t avail = available_of(r);
    const size_t n = count < avail ? count : avail;
    r->read_idx.store((r->read_idx.load() + n) & r->mask);
    return n;
}

void ring_clear(sample_ring *r) {
    if (!r) return;
    r->write_idx.store(0);
    r->read_idx.store(0);
}
