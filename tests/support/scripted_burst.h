// A scripted transmitter for the audio thread's keying tests: bursts queued by the test (samples,
// priority, air time, latest start, keying tone, logical frames) are offered through the
// transmitter table (audio_tx_ops) in order. The audio thread calls it on its own thread; the test
// reads the counters (atomics) or the queue under the source's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "daemon/audio/audio_thread.h"
#include "daemon/audio/null_audio.h"

struct ScriptedBurst {
    std::vector<float> samples;
    int32_t priority = 3;
    uint64_t air_at_ms = 0;
    uint64_t not_after_ms = 0;
    int32_t sense = 0;  // key-up sense mode (TX_SENSE_*)
    int32_t lane = 1;
    std::vector<int32_t> frame_starts;  // logical frames: start sample within the burst
    int32_t frame_length = 8176;
};

struct ScriptedBurstSource {
    std::mutex lock;
    std::deque<ScriptedBurst> queue;
    ScriptedBurst active;
    bool is_active = false;
    size_t pulled = 0;
    uint32_t tone_ms = 0;
    uint32_t tail_ms = 0;
    std::atomic<int> begun{0}, ended{0}, refused_late{0}, refused{0};

    void add(ScriptedBurst burst);
    // The transmitter table that reaches this source.
    audio_tx_ops ops();
};
