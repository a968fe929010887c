// The audio health monitor's record, shared by its files (feeds and worker, decisions, report).
// Only those files include this.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/platform.h"
#include "daemon/audio/audio_analysis.h"
#include "daemon/audio/audio_health.h"
#include "daemon/audio/audio_health_verdict.h"
#include "daemon/audio/fault_timeline.h"
#include "daemon/audio/usb_watch.h"

enum health_feed_type : uint8_t {
    FEED_RX = 1,
    FEED_TX = 2,
    FEED_TX_PAD = 3,
    FEED_KEY_DOWN = 4,
    FEED_KEY_UP = 5,
    FEED_DISCONTINUITY = 6,
};

struct health_feed_block {
    uint8_t type;
    uint8_t flag;  // received: captured while transmitting; transmitted: 1
    uint8_t a;     // key-up: aired
    uint8_t b;     // key-up: no transmit audio seen
    uint16_t count;
    uint64_t position;  // received samples fed so far (after this block for a received block)
    uint64_t osc_ms;
    uint64_t wall_ms;
    float samples[AUDIO_HEALTH_BLOCK];
};

struct health_lane {
    float hz;
    int fails;
    bool saturated;
    int samples;            // readings this minute
    int saturated_samples;  // saturated readings this minute
    uint8_t history;        // bit 0 the latest minute
    int minutes;            // minutes of history, 0 to 8
    uint64_t since;         // onset of the current busy run
    uint64_t minute_start;  // 0: no minute open
};

struct health_told {
    char key[32];
    uint64_t wall_ms;
};

struct audio_health {
    audio_health_config config;
    health_feed_block *ring;
    std::atomic<uint32_t> ring_write{0};
    std::atomic<uint32_t> ring_read{0};
    std::atomic<uint32_t> drops{0};
    uint64_t rx_total;  // audio thread only

    platform_thread *worker;
    std::atomic<bool> running{false};
    platform_mutex *mu;

    audio_analysis *analysis;
    fault_timeline *faults;
    usb_watch *usb;
    audio_analysis_summary summary;  // the copy the verdicts and the report read

    std::atomic<bool> real_device{false};
    std::atomic<bool> device_chosen{false};
    bool real_device_handed;
    uint64_t created_wall_ms;

    // The worker's bookkeeping.
    bool key_down_seen;
    uint32_t drops_seen;
    uint64_t last_passband_ms, last_context_ms, last_usb_ms, last_decide_ms;
    bool passband_done, context_done, usb_done, decide_done;

    // Channel-plan ranges.
    audio_analysis_range ranges[AA_MAX_RANGES];
    int range_count;
    bool ranges_changed;

    // Sound-device inputs.
    bool open_failed;
    char open_message[192];
    uint64_t open_since;
    char chosen_name[160];
    char chosen_error[192];
    uint64_t chosen_since;
    bool zeros_on;
    uint32_t zeros_ms;
    uint64_t zeros_since;
    bool squelch_on;
    uint64_t squelch_since;
    int iso_bits;
    int iso_players;
    bool iso_keyed;
    char iso_text[520];
    uint64_t iso_since;
    char phone_text[520];
    uint64_t phone_since;

    health_lane lanes[AUDIO_HEALTH_LANES];

    // Fault folding per kind.
    uint64_t fold_until[FAULT_KINDS];
    uint64_t folded[FAULT_KINDS];

    char usb_text[1024];

    // Decisions.
    audio_health_verdict verdicts[AUDIO_HEALTH_MAX_VERDICTS];
    int verdict_count;
    uint64_t decided_wall_ms;
    char withheld[AUDIO_HEALTH_MAX_VERDICTS][32];
    int withheld_count;
    char withheld_why[32];
    health_told told[48];
    int told_count;

    // Decode clips and notes.
    std::atomic<bool> recording{false};
    uint32_t clips_kept, clips_missed, refused_busy;
    uint32_t local_written;  // clips written since start
    int32_t local_day;
    int64_t local_bytes;
};

// One decision (audio_health_decide.cpp): rebuilds the verdict list, logs and notifies.
void audio_health_decide(audio_health *h);
// The "clips" member of the health report (decode_clips.cpp); the caller holds the mutex.
void audio_health_render_clips(audio_health *h, json_builder *b);
