// The daemon's transmitter part and the adapters the audio thread and the loop call through.
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/calibration/selftest_run.h"
#include "daemon/core/zevrad_transmitter.h"

#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "daemon/audio/audio_thread.h"
#include "daemon/audio/null_audio.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/rig/rig_dummy.h"
#include "daemon/tx/tx_playback.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/tx/lair_tap.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_fzevra.h"
#include "daemon/tx/tx_playback.h"
#include "daemon/tx/tx_stream.h"

namespace {

constexpr int32_t kSettleMs = 60;
constexpr int32_t kTailMs = 40;
constexpr uint64_t kQueueDepth = 16;
// Used when VOX is on and neither leader setting is stored.
constexpr int32_t kVoxLeaderDefaultMs = 800;

transmitter *tx_of(void *ctx) { return static_cast<transmitter *>(ctx); }

// One logical frame of the active burst, handed on as the frames air's record.
struct frame_relay {
    audio_lair_fn fn;
    void *user;
};

// Translates one tap entry into the audio side's frame record. The record is a local, so the
// receiver must copy what it wants to keep. Start, length, sequence and position are narrowed to
// 32 bits, and the entry's name field must be at least as large as the one it is copied into.
void relay_frame(void *user, const lair_tap_entry *e, uint64_t position) {
    auto *r = static_cast<frame_relay *>(user);
    lair_frame f{};
    f.index = int32_t(e->seq);
    f.lane = e->lane;
    f.sub = e->slot;
    std::memcpy(f.name, e->name, sizeof f.name);
    f.start = int32_t(e->start);
    f.length = int32_t(e->length);
    f.payload_len = e->payload_len;
    f.payload = e->payload;
    r->fn(r->user, &f, int32_t(position));
}

// A template with a null ctx, not to be called as it stands: zevrad_transmitter_audio_ops copies
// it and fills in the transmitter. Most entries only cast ctx back and forward the call;
// set_logical ignores it, because the tap is switched without naming a transmitter.
const audio_tx_ops k_audio_ops{
    .ctx = nullptr,
    .burst_ready = [](void *c) { return transmitter_burst_ready(tx_of(c)); },
    .drop_aborted_ready = [](void *c) { return transmitter_drop_aborted_ready(tx_of(c)); },
    .burst_priority = [](void *c) { return transmitter_burst_priority(tx_of(c)); },
    .burst_air_at_ms = [](void *c) { return transmitter_burst_air_at_ms(tx_of(c)); },
    .burst_keyup_sense = [](void *c) { return int32_t(transmitter_burst_keyup_sense(tx_of(c))); },
    .burst_not_after_ms = [](void *c) { return transmitter_burst_not_after_ms(tx_of(c)); },
    .burst_sense_after_ms = [](void *c) { return transmitter_burst_sense_after_ms(tx_of(c)); },
    .burst_channel = [](void *c) { return int32_t(transmitter_burst_channel(tx_of(c))); },
    .ready_listen_held = [](void *c, uint64_t now) { return transmitter_ready_listen_held(tx_of(c), now); },
    .refuse_ready = [](void *c) { return transmitter_refuse_ready(tx_of(c)); },
    .refuse_ready_late =
        [](void *c, uint64_t late) { return transmitter_refuse_ready_late(tx_of(c), uint32_t(late)); },
    .key_audio = [](void *c, uint32_t *tone, uint32_t *tail) { transmitter_key_audio(tx_of(c), tone, tail); },
    .set_keying_lost = [](void *c, bool lost) { transmitter_set_keying_lost(tx_of(c), lost); },
    .set_audio_lost = [](void *c, bool lost) { transmitter_set_audio_lost(tx_of(c), lost); },
    .begin_burst = [](void *c) { return transmitter_begin_burst(tx_of(c)); },
    .active_samples = [](void *c, bool *tune) { return transmitter_active_samples(tx_of(c), tune); },
    .set_keyed_at = [](void *c, uint64_t rx_abs) { transmitter_set_keyed_at(tx_of(c), rx_abs); },
    .pull = [](void *c, float *out, size_t n,
               bool *done) { return transmitter_pull(tx_of(c), out, n, done); },
    .pull_tone_from = [](void *c) { return transmitter_pull_tone_from(tx_of(c)); },
    .active_frames =
        [](void *c, uint64_t from, uint64_t to, audio_lair_fn fn, void *user) {
            // Without a callback there is nobody to report to, so 0 is returned and the
            // transmitter is not asked.
            if (!fn) return 0;
            frame_relay relay{fn, user};
            return transmitter_active_frames(tx_of(c), from, to, relay_frame, &relay);
        },
    .end_burst = [](void *c) { transmitter_end_burst(tx_of(c)); },
    .set_keyed = [](void *c, bool keyed) { transmitter_set_keyed(tx_of(c), keyed); },
    .render_pending = [](void *c) { return transmitter_render_pending(tx_of(c)); },
    .sim_hold_due = [](void *c) { return transmitter_sim_hold_due(tx_of(c)); },
    .set_logical = [](void *, bool on) { lair_tap_enable(on); },
};

// The loop's transmitter calls: inhibit and its cut, listen holds, keying state and the emitters' submissions.
const el_transmitter_ops k_loop_ops{
    .tx_pending = transmitter_tx_pending,
    .set_inhibit = transmitter_set_inhibit,
    .is_keyed = transmitter_is_keyed,
    .keyup_rx_abs = transmitter_keyup_rx_abs,
    .submit = transmitter_submit,
    .last_submit_seq = transmitter_last_submit_seq,
    .cut_on_air = transmitter_cut_on_air,
    .set_listen_hold = transmitter_set_listen_hold,
    .keyed_ms = transmitter_keyed_ms,
    .completed_seq = transmitter_completed_seq,
    .tune_keyed_seq = transmitter_tune_keyed_seq,
    .tune_stop = transmitter_tune_stop,
    .set_radio_tune_hold = transmitter_set_radio_tune_hold,
    .tune_position = transmitter_tune_position,
    .tune_hz_now = transmitter_tune_hz_now,
    .tune_cut = transmitter_tune_cut,
};

// The loop pointer is the slow_hearer_user set in zevrad_transmitter_start; the two must keep the
// same type.
uint8_t slow_hearer(void *loop, const uint8_t *packed) {
    return el_fm_slow_hear_cc(static_cast<event_loop *>(loop), packed) ? 1 : 0;
}

float dummy_tone_now(void *tx) { return transmitter_tune_hz_now(static_cast<transmitter *>(tx)); }

// A stored setting that is not empty.
bool stored(zevrad_daemon *d, const char *key, char *buf, size_t size) {
    // Neither d nor its store is tested here, so the station store must be open before the
    // settings are read. The buffer is emptied first, so a failed read is not mistaken for the
    // previous value in a shared buffer.
    buf[0] = '\0';
    return station_manager_setting_get(d->store, key, buf, size) && buf[0];
}

}  // namespace

// Needs d->loop to exist already, as the transmitter, its squelch question and the self test
// observer are all tied to it. On failure it returns before anything is installed in the loop, and
// d->tx stays null.
bool zevrad_transmitter_start(zevrad_daemon *d) {
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Starting transmitter...");
    transmitter_config c;
    c.settle_ms = kSettleMs;
    c.tail_ms = kTailMs;
    c.queue_depth = kQueueDepth;
    // A destination known to open its squelch slowly gets the long FM lead (asked on the loop
    // thread, where bursts are submitted).
    c.slow_hearer = slow_hearer;
    c.slow_hearer_user = d->loop;
    d->tx = transmitter_create(d->loop, &c);
    if (!d->tx) return false;
    event_loop_set_transmitter(d->loop, d->tx);
    event_loop_set_transmitter_ops(d->loop, &k_loop_ops);
    // Has to come after d->tx is set; with a null transmitter the helper would return an empty
    // table.
    d->audio_tx = zevrad_transmitter_audio_ops(d);
    // Own traffic submitted while the self test has the power lowered puts the power back first.
    transmitter_set_submit_observer(d->tx, selftest_run_submit_observer, calibration_of(d->loop));
    // The test rig's meters follow the tune tone being played.
    rig_dummy_set_default_tone_source(dummy_tone_now, d->tx);
    return true;
}

void zevrad_transmitter_stop(zevrad_daemon *d) {
    if (!d->tx) return;
    // The tone source holds the transmitter's pointer, so it is removed before the transmitter is
    // destroyed. The loop's calls and pointer go next for the same reason, in the reverse of the
    // start order.
    rig_dummy_set_default_tone_source(nullptr, nullptr);
    // Clears only the daemon's own table. A copy taken earlier still carries the transmitter's
    // pointer, so whoever uses one must have finished before this stop.
    d->audio_tx = audio_tx_ops{};
    event_loop_set_transmitter_ops(d->loop, nullptr);
    event_loop_set_transmitter(d->loop, nullptr);
    transmitter_destroy(d->tx);
    d->tx = nullptr;
}

// Returned by value, so each caller has its own table; without a transmitter all its entries are
// null.
audio_tx_ops zevrad_transmitter_audio_ops(zevrad_daemon *d) {
    if (!d->tx) return audio_tx_ops{};
    audio_tx_ops ops = k_audio_ops;
    ops.ctx = d->tx;
    return ops;
}

// Applies the stored channel plan, VOX leader and repeater settings at boot. One buffer serves all
// the reads, so each value must be taken from v before the next key is read.
void zevrad_transmitter_restore_leads(zevrad_daemon *d) {
    char v[32];
    const bool fm = stored(d, "fzevra_enabled", v, sizeof v) && v[0] == '1';
    // The profile chosen here is also what zevrad_send_max_bytes goes by when it picks the burst
    // layout.
    channel_plan_select(fm ? 1 : 0);
    bool vox = false;
    // The second key is read only when the first is missing or empty. A stored "0" in vox_enabled
    // therefore decides the matter even if fzevra_vox is "1". The leader below is looked up in the
    // same way.
    if (stored(d, "vox_enabled", v, sizeof v) || stored(d, "fzevra_vox", v, sizeof v)) vox = v[0] == '1';
    int32_t leader = kVoxLeaderDefaultMs;
    if (stored(d, "vox_leader_ms", v, sizeof v) || stored(d, "fzevra_vox_leader_ms", v, sizeof v))
        leader = int32_t(std::strtol(v, nullptr, 10));
    // With VOX off the leader is 0 whatever is stored: a stored "1200" gives 1200 with VOX on and
    // 0 with it off. Stored text that is not a number reads as 0, not as the default.
    tx_render_set_vox_leader_ms(vox ? leader : 0);  // clamped to 0..2000 by the renderer
    tx_render_log_channel_access_profile(fm, "boot");
    const bool repeater_stored = stored(d, "fm_repeater", v, sizeof v);
    const bool repeater = repeater_stored && v[0] == '1';
    tx_render_set_fm_repeater(repeater);
    // Applied even when the repeater is off; without a stored value the renderer keeps the lead it
    // has.
    if (stored(d, "fm_repeater_lead_ms", v, sizeof v))
        tx_render_set_fm_repeater_lead_ms(int32_t(std::strtol(v, nullptr, 10)));
    // The lead is read back from the renderer, so the line shows the value in force and not the
    // stored text.
    if (repeater) {
        const log_kv kv[] = {log_kv_bool("repeater", true),
                             log_kv_u32("repeater_lead_ms", tx_render_fm_repeater_lead_ms()),
                             log_kv_str("source", "boot")};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "fm_channel", kv, 3);
    }
}
