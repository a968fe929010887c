// Lock-free sample ring joining one producer thread and one consumer thread (a device thread and
// the audio thread, or the audio thread and a stream pump). Each side moves only its own index and
// publishes it after copying, so no lock is needed. The creator owns the ring (ring_free).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct sample_ring {
    float *buf = nullptr;
    size_t size = 0;  // a power of two
    size_t mask = 0;
    std::atomic<size_t> write_idx{0};
    std::atomic<size_t> read_idx{0};
};

// A cleared ring of size samples (holds size - 1); NULL when size is 0 or not a power of two
// (message on standard error) or memory is short.
sample_ring *ring_create(size_t size);
void ring_free(sample_ring *r);
size_t ring_read_available(const sample_ring *r);
size_t ring_write_available(const sample_ring *r);
bool ring_is_empty(const sample_ring *r);  // true for NULL
bool ring_is_full(const sample_ring *r);   // true for NULL
// Producer: copies min(count, room) samples; returns the number copied.
size_t ring_write(sample_ring *r, const float *samples, size_t count);
// Consumer: copies min(count, available) samples; returns the number copied.
size_t ring_read(sample_ring *r, float *out, size_t count);
size_t ring_peek(const sample_ring *r, float *out, size_t count);  // like ring_read, index kept
size_t ring_skip(sample_ring *r, size_t count);                    // drops up to count samples
void ring_clear(sample_ring *r);                                   // only while neither side works
