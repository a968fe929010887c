/*
 * Stores blocks in a circular array where absolute index i lives in slot i % capacity, so a reader
 * can name a sample and learn whether it is still there. adr_push also records anchors in a second
 * circular array. A reader picks a window with adr_newest, fetches it with adr_copy and dates it
 * with adr_anchors and adr_wall_of. The mutex is released between these calls, so a copy can still
 * fail after its window was chosen.
 */
#include "daemon/audio/audio_diag_ring.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr uint64_t kMinCapacity = 64;
constexpr uint64_t kCopyChunk = 16384;
constexpr int64_t kBurstGapMs = 150;  // silence beyond a block's own length that ends a stretch
constexpr uint64_t kExtraAnchors = 16;

// Scales by 32768 and rounds halves away from zero, where the cast alone would truncate. Both ends
// are capped first, because 1.0 would scale to 32768, one more than int16_t holds.
int16_t to_s16(float x) {
    if (x >= 32767.0f / 32768.0f) return 32767;
    if (x <= -1.0f) return -32768;
    const float v = x * 32768.0f;
    return static_cast<int16_t>(v >= 0.0f ? v + 0.5f : v - 0.5f);
}

}  // namespace

struct audio_diag_ring {
    std::mutex mu;
    std::vector<int16_t> samples;
    uint64_t capacity = 0;
    int32_t rate = 0;
    // Samples ever pushed, and so the index of the next one. A resize keeps it and raises
    // oldest_valid to it, so old indexes are refused, not reused.
    uint64_t total = 0;
    uint64_t oldest_valid = 0;
    std::vector<audio_diag_anchor> anchors;
    uint64_t anchor_count = 0;
    uint64_t last_anchor_index = 0;
    int64_t last_push_wall = 0;  // 0: no push since creation or the last resize
    bool bursty = false;
};

namespace {

// A bursty ring gets four anchors a second, since its stretches add their own. With 720000 samples
// at 12000 Hz that is 60 + 16 = 76 anchors, or 240 + 16 = 256 when bursty.
uint64_t anchor_capacity_for(uint64_t capacity, int32_t rate, bool bursty) {
    if (capacity == 0) return 0;
    const uint64_t seconds = capacity / static_cast<uint64_t>(rate);
    return (bursty ? 4 * seconds : seconds) + kExtraAnchors;
}

bool newest_anchor_at(const audio_diag_ring *r, uint64_t index) {
    if (r->anchor_count == 0 || r->anchors.empty()) return false;
    return r->anchors[(r->anchor_count - 1) % r->anchors.size()].index == index;
}

void record_anchor(audio_diag_ring *r, uint64_t index, int64_t wall) {
    if (r->anchors.empty()) return;
    r->anchors[r->anchor_count % r->anchors.size()] = {.index = index, .wall_ms = wall};
    r->anchor_count++;
    r->last_anchor_index = index;
}

// Calls fn for each stored anchor from oldest to newest until it returns false.
template <typename Fn>
void walk_anchors(const audio_diag_ring *r, Fn fn) {
    const uint64_t cap = r->anchors.size();
    if (cap == 0) return;
    const uint64_t stored = std::min<uint64_t>(r->anchor_count, cap);
    for (uint64_t k = r->anchor_count - stored; k < r->anchor_count; k++)
        if (!fn(r->anchors[k % cap])) return;
}

}  // namespace

audio_diag_ring *adr_create(uint64_t capacity, int32_t rate, bool bursty) {
    if (rate <= 0) return nullptr;
    auto *r = new (std::nothrow) audio_diag_ring;
    if (!r) return nullptr;
    r->rate = rate;
    r->bursty = bursty;
    if (capacity > 0 && !adr_resize(r, capacity)) {
        delete r;
        return nullptr;
    }
    return r;
}

void adr_destroy(audio_diag_ring *r) { delete r; }

bool adr_resize(audio_diag_ring *r, uint64_t capacity) {
    if (!r) return false;
    if (capacity > 0 && capacity < kMinCapacity) capacity = kMinCapacity;
    // Allocated before the lock is taken, so adr_push does not wait for it and a failed allocation
    // leaves the ring untouched.
    std::vector<int16_t> samples;
    std::vector<audio_diag_anchor> anchors;
    try {
        samples.assign(capacity, 0);
        anchors.assign(anchor_capacity_for(capacity, r->rate, r->bursty), audio_diag_anchor{});
    } catch (const std::bad_alloc &) {
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(r->mu);
        r->samples.swap(samples);
        r->anchors.swap(anchors);
        r->capacity = capacity;
        r->oldest_valid = r->total;
        r->last_anchor_index = r->total;
        r->anchor_count = 0;
        r->last_push_wall = 0;
    }
    return true;  // the old arrays go with the locals, outside the lock
}

uint64_t adr_capacity(audio_diag_ring *r) {
    if (!r) return 0;
    std::lock_guard<std::mutex> hold(r->mu);
    return r->capacity;
}

uint64_t adr_total(audio_diag_ring *r) {
    if (!r) return 0;
    std::lock_guard<std::mutex> hold(r->mu);
    return r->total;
}

uint64_t adr_memory(audio_diag_ring *r) {
    if (!r) return 0;
    std::lock_guard<std::mutex> hold(r->mu);
    return r->anchors.size() * sizeof(audio_diag_anchor) + r->capacity * sizeof(int16_t);
}

// Read without the lock: rate is set in adr_create and not changed afterwards.
int32_t adr_rate(audio_diag_ring *r) { return r ? r->rate : 0; }

void adr_push(audio_diag_ring *r, const float *samples, size_t count, int64_t wall_ms) {
    if (!r || !samples || count == 0) return;
    std::lock_guard<std::mutex> hold(r->mu);
    if (r->capacity == 0) {
        r->total += count;
        r->last_push_wall = wall_ms;
        return;
    }
    // A transmitter silent for longer than this block lasts (plus a margin) ended a stretch:
    // date the end of the previous one by its last push.
    bool gap = false;
    const int64_t last = r->last_push_wall;
    // At 12000 Hz a block of 480 samples lasts 40 ms, so a push more than 190 ms after the
    // previous one counts as a gap.
    if (r->bursty && last != 0 &&
        wall_ms - last > static_cast<int64_t>(count * 1000 / static_cast<uint64_t>(r->rate)) + kBurstGapMs) {
        gap = true;
        if (!newest_anchor_at(r, r->total)) record_anchor(r, r->total, last);
    }
    uint64_t at = r->total % r->capacity;
    for (size_t i = 0; i < count; i++) {
        r->samples[at] = to_s16(samples[i]);
        if (++at == r->capacity) at = 0;
    }
    r->total += count;
    // The first block of a stretch is anchored at once, so that its samples are dated from its own
    // arrival and not across the silence. Otherwise an anchor waits until a second of samples has
    // passed since the last one.
    if (r->bursty && (last == 0 || gap)) {
        if (!newest_anchor_at(r, r->total)) record_anchor(r, r->total, wall_ms);
    } else if (r->anchor_count == 0 ||
               (r->total - r->last_anchor_index >= static_cast<uint64_t>(r->rate) &&
                !newest_anchor_at(r, r->total))) {
        record_anchor(r, r->total, wall_ms);
    }
    r->last_push_wall = wall_ms;
}

void adr_newest(audio_diag_ring *r, uint64_t max_count, uint64_t *start, uint64_t *count) {
    uint64_t s = 0, n = 0;
    if (r) {
        std::lock_guard<std::mutex> hold(r->mu);
        const uint64_t rate = static_cast<uint64_t>(r->rate);
        // A second kept back, so the writer does not overwrite what a reader is about to copy.
        const uint64_t usable = rate < r->capacity ? r->capacity - rate : r->capacity / 2;
        // With 720000 slots at 12000 Hz at most 708000 samples are offered; a ring of one second
        // or less offers half its capacity.
        n = std::min({r->total - r->oldest_valid, max_count, usable});
        s = r->total - n;
    }
    if (start) *start = s;
    if (count) *count = n;
}

bool adr_copy(audio_diag_ring *r, uint64_t start, uint64_t count, int16_t *out) {
    if (!r || (!out && count > 0)) return false;
    uint64_t done = 0;
    while (done < count) {
        const uint64_t n = std::min(kCopyChunk, count - done);
        const uint64_t first = start + done;
        // Locked per chunk so that pushes can get in between, which is why the range is checked
        // again each time. On false, out may already hold earlier chunks.
        std::lock_guard<std::mutex> hold(r->mu);
        if (r->capacity == 0 || first < r->oldest_valid || first + n > r->total) return false;
        if (r->total > r->capacity && first < r->total - r->capacity) return false;  // overwritten
        // With capacity 100, first 1090 and n 30, at is 90: 10 samples come from the end of the
        // array and 20 from its start.
        const uint64_t at = first % r->capacity;
        const uint64_t head = std::min(n, r->capacity - at);
        std::copy_n(r->samples.data() + at, head, out + done);
        std::copy_n(r->samples.data(), n - head, out + done + head);
        done += n;
    }
    return true;
}

size_t adr_anchors(audio_diag_ring *r, uint64_t start, uint64_t count, audio_diag_anchor *out, size_t room) {
    if (!r || !out || room == 0) return 0;
    std::lock_guard<std::mutex> hold(r->mu);
    const uint64_t end = start + count;
    size_t n = 0;
    bool full = false;
    // For the window 24000..36000 and anchors at 12000, 24000, 36000 and 48000 this keeps 24000
    // and 36000. The one at or past the end matters because adr_wall_of counts back from it.
    walk_anchors(r, [&](const audio_diag_anchor &a) {
        if (a.index <= start) {
            out[0] = a;  // only the latest anchor at or before the window stays, first
            n = 1;
            return true;
        }
        out[n++] = a;
        if (n == room) {
            full = true;
            return false;
        }
        return a.index < end;
    });
    if (full) return n;
    // Samples after the newest anchor are dated by the newest push.
    const bool before_total = n == 0 ? r->anchor_count == 0 : out[n - 1].index < r->total;
    if (r->last_push_wall != 0 && r->oldest_valid < r->total && before_total && end >= r->total && n < room)
        out[n++] = {.index = r->total, .wall_ms = r->last_push_wall};
    return n;
}

// Counts back from the first anchor at or after index, or forward from the last anchor when none
// is. With anchors (12000, 5000 ms) and (24000, 9000 ms) at 12000 Hz, index 18000 lies 6000
// samples before the second and gets 8500 ms.
int64_t adr_wall_of(const audio_diag_anchor *anchors, size_t count, uint64_t index, int32_t rate) {
    if (!anchors || count == 0 || rate <= 0) return -1;
    const audio_diag_anchor *a = &anchors[count - 1];
    for (size_t i = 0; i < count; i++)
        if (anchors[i].index >= index) {
            a = &anchors[i];
            break;
        }
    const int64_t delta = static_cast<int64_t>(index) - static_cast<int64_t>(a->index);
    return a->wall_ms + delta * 1000 / rate;
}

// The reverse of adr_wall_of: finds the first anchor not earlier than wall_ms and counts back from
// it. With those same anchors and start 0, 8500 ms gives 18000. For 7000 ms the count runs back
// past the anchor at 12000, so found wins and the answer is 12000, the first sample after the
// silence.
uint64_t adr_first_after_wall(audio_diag_ring *r, uint64_t start, uint64_t count, int64_t wall_ms) {
    const uint64_t end = start + count;
    if (!r) return end;
    std::lock_guard<std::mutex> hold(r->mu);
    uint64_t found = start;
    uint64_t answer = end;
    walk_anchors(r, [&](const audio_diag_anchor &a) {
        if (a.index <= start) return true;
        if (a.wall_ms < wall_ms) {
            if (a.index >= end) return false;  // answer stays end
            found = a.index;
            return true;
        }
        const uint64_t back = static_cast<uint64_t>(a.wall_ms - wall_ms) * static_cast<uint64_t>(r->rate) / 1000;
        const uint64_t estimate = back < a.index ? a.index - back : start;
        answer = std::max(found, estimate);
        return false;
    });
    return std::clamp(answer, start, end);
}
