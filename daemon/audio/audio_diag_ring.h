// Diagnostic sample ring: the newest stretch of one audio stream kept as 16-bit samples, addressed
// by absolute sample index, with wall-clock anchors that date the samples. The diagnostic tap owns
// one for received and one for transmitted audio; the audio thread pushes, readers on other threads
// cut windows out of it. Every call but adr_wall_of takes the ring's lock.
#pragma once

#include <cstddef>
#include <cstdint>

// The block ending just before sample index `index` reached the ring at wall time `wall_ms`.
struct audio_diag_anchor {
    uint64_t index;
    int64_t wall_ms;
};

struct audio_diag_ring;

// NULL when rate <= 0 or memory is short; capacity 0 gives a ring that only counts. A bursty ring
// (transmitted audio) also anchors the ends of its stretches.
audio_diag_ring *adr_create(uint64_t capacity, int32_t rate, bool bursty);
void adr_destroy(audio_diag_ring *r);
// Empties the ring into new storage (1..63 become 64; 0 frees it); false leaves it as it was.
bool adr_resize(audio_diag_ring *r, uint64_t capacity);
uint64_t adr_capacity(audio_diag_ring *r);
uint64_t adr_total(audio_diag_ring *r);   // samples ever pushed
uint64_t adr_memory(audio_diag_ring *r);  // bytes of sample and anchor storage
int32_t adr_rate(audio_diag_ring *r);

void adr_push(audio_diag_ring *r, const float *samples, size_t count, int64_t wall_ms);
// The newest readable window of at most max_count samples (one second kept back from the writer).
void adr_newest(audio_diag_ring *r, uint64_t max_count, uint64_t *start, uint64_t *count);
// True when every sample of [start, start + count) was still there and was copied.
bool adr_copy(audio_diag_ring *r, uint64_t start, uint64_t count, int16_t *out);
// The anchors that date [start, start + count), at most room of them; how many were written.
size_t adr_anchors(audio_diag_ring *r, uint64_t start, uint64_t count, audio_diag_anchor *out, size_t room);
// The wall time of a sample index from a list of anchors; -1 without anchors or rate. No lock.
int64_t adr_wall_of(const audio_diag_anchor *anchors, size_t count, uint64_t index, int32_t rate);
// The first index of [start, start + count) heard at or after wall_ms.
uint64_t adr_first_after_wall(audio_diag_ring *r, uint64_t start, uint64_t count, int64_t wall_ms);
