// PCM helpers of the audio layer: which capture channel to ask for and keep, picking one channel
// out of interleaved frames (into a buffer or a sample ring), float <-> 16-bit conversions and the
// playback start/stop gate. No shared state: any thread; the caller owns every buffer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct sample_ring;

// Capture channel wish and side: 0 as it comes, 1 left, 2 right. Keep index: 0 left, 1 right, -1 none.
int pcm_capture_layout(int wish, int channels, int *keep_out);
int pcm_capture_ask(int wish, int channels, int mix_channels, bool strict);
int pcm_capture_keep(int wish, int channels, bool *applied_out);
// Moves the kept side to side (1 or 2); applied_side NULL when the capture was opened without
// one. 0, or -1 when the switch is not allowed.
int pcm_capture_switch(std::atomic<int> *keep, std::atomic<int> *applied_side, int channels, int side);

// Channel keep of count interleaved frames (zeros when silent) into the ring, in chunks of at
// most 1024; stops at the first chunk the ring does not take whole. Returns samples written.
size_t pcm_pick_f32_to_ring(sample_ring *ring, const float *frames, size_t count, int channels, int keep,
                            bool silent);
// Channel keep of each frame to out; returns the end of what was written (out on bad arguments).
float *pcm_pick_f32(const float *frames, size_t count, int channels, int keep, float *out);
float *pcm_pick_s16(const int16_t *frames, size_t count, int channels, int keep, float *out);
// Takes the whole 16-bit frames out of bytes (*byte_count bytes), converts channel keep to float
// into out, moves the partial frame left over to the front and lowers *byte_count. Frames taken.
size_t pcm_s16_take(uint8_t *bytes, size_t *byte_count, int channels, int keep, float *out);

// Clips to +-32767 (NaN gives 0); returns how many samples were clipped or NaN.
size_t pcm_f32_to_s16(const float *in, int16_t *out, size_t count);
void pcm_s16_to_f32(const int16_t *in, float *out, size_t count);

// Start and stop decision with hysteresis for a playback stream.
struct playback_gate {
    uint64_t start_threshold;
    uint32_t hold_ms;
    bool started;
    uint64_t last_queued;
    uint64_t changed_ms;
    uint64_t idle_since_ms;  // 0: not idle
};

enum : int {
    PLAYBACK_GATE_KEEP = 0,
    PLAYBACK_GATE_START = 1,
    PLAYBACK_GATE_STOP = 2,
};

void playback_gate_init(playback_gate *g, uint64_t start_threshold, uint32_t hold_ms);
int playback_gate_step(playback_gate *g, uint64_t queued, bool keyed, bool drained, uint64_t now_ms);
