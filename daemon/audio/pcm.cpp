/*
 * Turns a left or right capture wish into a channel count to open and a keep index, and that index
 * then selects one sample per interleaved frame in the pick and take functions. Those functions
 * check it against the channel count and write nothing when it is out of range. The 16-bit
 * conversions stand apart from this path. The playback gate is a small state machine whose caller
 * initialises it once, then steps it with the queue length and a clock that must not run
 * backwards.
 */
#include "daemon/audio/pcm.h"

#include <cmath>
#include <cstring>

#include "daemon/audio/sample_ring.h"

namespace {

constexpr size_t kPickChunk = 1024;
constexpr float kS16Scale = 1.0f / 32768.0f;

bool side_ok(int side) { return side == 1 || side == 2; }

}  // namespace

// A side wish forces two channels whatever was passed, because keep index 1 needs a second one:
// wish 2 with 1 channel gives keep 1 and returns 2. Without a side, keep is -1, which the pick
// functions reject.
int pcm_capture_layout(int wish, int channels, int *keep_out) {
    const int keep = side_ok(wish) ? wish - 1 : -1;
    if (keep_out) *keep_out = keep;
    return side_ok(wish) ? 2 : channels;
}

int pcm_capture_ask(int wish, int channels, int mix_channels, bool strict) {
    if (!side_ok(wish)) return channels;
    const bool stereo = strict ? mix_channels == 2 : mix_channels > 1;
    return stereo ? 2 : channels;
}

// Falls back to index 0, so only applied_out tells a granted left side from no side at all.
int pcm_capture_keep(int wish, int channels, bool *applied_out) {
    const bool applied = side_ok(wish) && channels >= 2;
    if (applied_out) *applied_out = applied;
    return applied ? wish - 1 : 0;
}

int pcm_capture_switch(std::atomic<int> *keep, std::atomic<int> *applied_side, int channels, int side) {
    if (!keep || !side_ok(side) || channels <= 1) return -1;
    if (applied_side) {
        if (!side_ok(applied_side->load())) return -1;
        // Stored before the side, so a thread that loads the new side and then the index does not
        // get the old index.
        keep->store(side - 1);
        applied_side->store(side);
        return 0;
    }
    const int k = keep->load();
    if (k != 0 && k != 1) return -1;
    keep->store(side - 1);
    return 0;
}

size_t pcm_pick_f32_to_ring(sample_ring *ring, const float *frames, size_t count, int channels, int keep,
                            bool silent) {
    if (!ring || (!frames && !silent) || channels < 1 || keep < 0 || keep >= channels || count == 0) return 0;
    float chunk[kPickChunk];
    size_t written = 0;
    while (written < count) {
        const size_t n = count - written < kPickChunk ? count - written : kPickChunk;
        if (silent)
            std::memset(chunk, 0, n * sizeof(float));
        else
            pcm_pick_f32(frames + written * static_cast<size_t>(channels), n, channels, keep, chunk);
        const size_t took = ring_write(ring, chunk, n);
        written += took;
        // A short write ends the copy; the frames left over are not retried, and the caller sees
        // this as a return below count.
        if (took < n) break;
    }
    return written;
}

float *pcm_pick_f32(const float *frames, size_t count, int channels, int keep, float *out) {
    if (!frames || !out || channels < 1 || keep < 0 || keep >= channels) return out;
    for (size_t i = 0; i < count; i++)
        out[i] = frames[i * static_cast<size_t>(channels) + static_cast<size_t>(keep)];
    return out + count;
}

float *pcm_pick_s16(const int16_t *frames, size_t count, int channels, int keep, float *out) {
    if (!frames || !out || channels < 1 || keep < 0 || keep >= channels) return out;
    for (size_t i = 0; i < count; i++)
        out[i] = frames[i * static_cast<size_t>(channels) + static_cast<size_t>(keep)] * kS16Scale;
    return out + count;
}

size_t pcm_s16_take(uint8_t *bytes, size_t *byte_count, int channels, int keep, float *out) {
    if (!bytes || !byte_count || !out || channels < 1 || keep < 0 || keep >= channels) return 0;
    const size_t frame_bytes = static_cast<size_t>(channels) * 2;
    const size_t frames = *byte_count / frame_bytes;
    for (size_t i = 0; i < frames; i++) {
        int16_t v;
        // Copied bytewise since the buffer may not be aligned for int16_t. With 7 bytes and 2
        // channels, one 4-byte frame is taken and 3 bytes move to the front for the next call.
        std::memcpy(&v, bytes + i * frame_bytes + static_cast<size_t>(keep) * 2, 2);
        out[i] = v * kS16Scale;
    }
    const size_t taken = frames * frame_bytes;
    std::memmove(bytes, bytes + taken, *byte_count - taken);
    *byte_count -= taken;
    return frames;
}

size_t pcm_f32_to_s16(const float *in, int16_t *out, size_t count) {
    if (!in || !out) return 0;
    size_t clipped = 0;
    for (size_t i = 0; i < count; i++) {
        const float x = in[i];
        // Tested first because NaN fails both range comparisons and would reach the integer cast,
        // which is undefined for it.
        if (std::isnan(x)) {
            out[i] = 0;
            clipped++;
        } else if (x > 1.0f) {
            out[i] = 32767;
            clipped++;
        } else if (x < -1.0f) {
            out[i] = -32767;
            clipped++;
        } else {
            out[i] = static_cast<int16_t>(x * 32767.0f);  // truncated toward zero
        }
    }
    return clipped;
}

void pcm_s16_to_f32(const int16_t *in, float *out, size_t count) {
    if (!in || !out) return;
    for (size_t i = 0; i < count; i++) out[i] = in[i] * kS16Scale;
}

void playback_gate_init(playback_gate *g, uint64_t start_threshold, uint32_t hold_ms) {
    if (!g) return;
    *g = playback_gate{};
    // A threshold of 0 would start the stream on an empty queue.
    g->start_threshold = start_threshold ? start_threshold : 1;
    g->hold_ms = hold_ms;
}

int playback_gate_step(playback_gate *g, uint64_t queued, bool keyed, bool drained, uint64_t now_ms) {
    if (!g) return PLAYBACK_GATE_KEEP;
    if (!g->started) {
        if (queued != g->last_queued) {
            g->last_queued = queued;
            g->changed_ms = now_ms;
        }
        // Starts at the threshold, or when a smaller queue has stopped changing for hold_ms: with
        // threshold 100 and hold 50, 40 samples queued since 1000 ms start at 1050.
        if (queued < g->start_threshold && (queued == 0 || now_ms - g->changed_ms < g->hold_ms))
            return PLAYBACK_GATE_KEEP;
        g->started = true;
        g->idle_since_ms = 0;
        return PLAYBACK_GATE_START;
    }
    if (queued > 0) {
        g->idle_since_ms = 0;
        return PLAYBACK_GATE_KEEP;
    }
    if (g->idle_since_ms == 0) {
        // Zero means not idle, so a clock reading of 0 is stored as 1.
        g->idle_since_ms = now_ms ? now_ms : 1;
        return PLAYBACK_GATE_KEEP;
    }
    // Idle time also accrues while keyed, so the stop can come on the first step after unkeying.
    if (drained && !keyed && now_ms - g->idle_since_ms >= g->hold_ms) {
        g->started = false;
        g->last_queued = 0;
        g->changed_ms = now_ms;
        return PLAYBACK_GATE_STOP;
    }
    return PLAYBACK_GATE_KEEP;
}
