/*
 * Translates the channel plan, the receiver's lane readings and finished decode jobs into the
 * values the audio health monitor works with. The plan ranges are computed from the plan alone,
 * while the lane feed and the decode outcome pass their readings to the monitor. The decode path
 * wraps the receiver's own decode, whose result it returns unchanged whether or not a monitor
 * exists.
 */
#include "daemon/core/health_inputs.h"

#include <cstdio>

#include "daemon/audio/audio_analysis.h"
#include "daemon/audio/audio_health.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/modem_chain.h"
#include "daemon/receiver/receiver.h"
#include "daemon/receiver/rx_decode.h"

namespace {

// Starts inverted, with lo far above hi, so a range no slot has widened fails the hi > lo test and
// is left out. Widening it by a centre of 1500 and a margin of 25 gives 1475 to 1525.
struct edges {
    float lo = 1.0e9f, hi = 0.0f;
    void widen(float centre, float margin) {
        if (centre - margin < lo) lo = centre - margin;
        if (centre + margin > hi) hi = centre + margin;
    }
};

// Decode-clip families: 0 announce, 1 bulk, 2 emergency, 3 FZevra.
int32_t family_of(int32_t lane) {
    const bool fzevra = channel_plan_profile() == 1;
    // The order of the tests matters: emergency wins under either profile, and the bulk lane must
    // be tested for family 3 before the plain bulk rule, which would otherwise claim it.
    if (lane == RX_LANE_EMERGENCY) return 2;
    if (fzevra && (lane == RX_LANE_BULK || lane == channel_plan_active()->primary_slot)) return 3;
    if (lane == RX_LANE_BULK) return 1;
    return 0;
}

}  // namespace

int health_plan_ranges(const channel_plan *plan, audio_analysis_range out[3]) {
    if (!plan || !out) return 0;
    edges lanes[3];  // emergency, announce, bulk
    for (int32_t i = 0; i < plan->slot_count && i < CHANNEL_PLAN_SLOTS; i++) {
        const plan_slot &s = plan->slots[i];
        if (!s.enabled) continue;
        if (i == RX_LANE_EMERGENCY) lanes[0].widen(s.center_hz, 25.0f);
        else if (s.waveform == SLOT_WAVEFORM_BULK) lanes[2].widen(s.center_hz, 700.0f);
        else if (i == RX_LANE_BULK_ANN) lanes[2].widen(s.center_hz, 150.0f);
        else lanes[1].widen(s.center_hz, 150.0f);
    }
    static const char *const names[3] = {"emergency", "announce", "bulk"};
    int n = 0;
    for (int k = 0; k < 3; k++) {
        if (!(lanes[k].hi > lanes[k].lo)) continue;
        audio_analysis_range &r = out[n++];
        std::snprintf(r.name, sizeof r.name, "%s", names[k]);
        // A wide margin around a low centre can fall below zero: centre 100 with margin 150 gives
        // -50, which is written as 0.
        r.lo_hz = lanes[k].lo < 0.0f ? 0.0f : lanes[k].lo;
        r.hi_hz = lanes[k].hi;
    }
    return n;
}

void health_lanes_feed(audio_health *h, const receiver *rx) {
    if (!h || !rx) return;
    for (int32_t lane = 0; lane < RX_LANE_COUNT; lane++) {
        const int32_t k = rx_lane_announce_index(lane);
        // Lanes without an announce index are not watched and are skipped.
        if (k < 0) continue;
        uint32_t fails = 0;
        const bool saturated = receiver_lane_saturated(rx, lane, &fails);
        audio_health_lane(h, k, channel_plan_center_hz(lane), saturated, static_cast<int>(fails));
    }
}

bool health_decode_job(decoder_worker *worker, decode_job *job, void *user) {
    if (!job) return false;
    const decode_job seen = *job;  // the decode may take the job's buffers
    const bool decoded = rx_decode_job(worker, job, user);
    audio_health *h = audio_health_get();
    if (!h) return decoded;
    decode_outcome o;
    o.lane = seen.lane;
    o.channel = rx_lane_name(seen.lane);
    const plan_slot *slot = channel_plan_slot(seen.lane);
    o.mode = slot ? modem_mode_name(static_cast<uint32_t>(slot->modem_mode)) : "";
    o.family = family_of(seen.lane);
    o.decoded = decoded;
    o.stage = decoded ? nullptr : rx_decode_last_reason();
    o.snr_db = seen.snr_db;
    o.detector_score = seen.score;
    o.detector_coherence = seen.coh;
    o.detector_offset_hz = seen.offset_hz;
    o.sync_abs = seen.sync_abs;
    // Audio spans only: the simulated frames air carries no samples.
    if (!seen.lair && seen.samples && seen.count > seen.pre) {
        // The samples before the frame are not counted: with start 1000, pre 200 and count 5000
        // the frame starts at 1200 and has 4800 samples.
        o.frame_start_abs = seen.start_abs + seen.pre;
        o.frame_samples = seen.count - seen.pre;
    }
    audio_health_decode_outcome(h, &o);
    return decoded;
}
