// The capture channel choice (audio_channel.h).
#include "daemon/setup/audio_channel.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/audio/audio_device.h"
#include "daemon/audio/audio_thread.h"
#include "daemon/setup/zevrad_audio.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/loop/event_loop.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/setup/audio_expect.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// The waits between failed reopens run 30, 60, 120, 240 and then 480 s, where they stay.
constexpr uint64_t kFirstBackoffMs = 30000;
constexpr uint64_t kDoubleBelowMs = 240000;
constexpr uint64_t kLongestBackoffMs = 480000;

std::atomic<uint64_t (*)(void)> g_clock{nullptr};
// Works as a lock that is tried and never waited for: whoever changes it from false to true may
// run a tick.
std::atomic<bool> g_reopening{false};
// Remembers a forced tick that met a busy one, so the next tick that gets in starts with a fresh
// retry state.
std::atomic<bool> g_force_pending{false};
// The retry state belongs to whoever holds g_reopening.
ach_retry g_retry;

uint64_t now_ms() {
    // Loaded once, so the pointer tested is also the one called even if the clock is replaced in
    // between.
    uint64_t (*fn)(void) = g_clock.load();
    return fn ? fn() : platform_raw_ms();
}

void retry_reset() { g_retry = ach_retry{}; }

const char *device_or_default(const char *device) { return device && device[0] ? device : "default"; }

// A negative number means the backend is not known and has to be detected.
int backend_or_detected(int backend) { return backend >= 0 ? backend : audio_detect_backend(); }

void log_channel(int level, const audio_channel_view *v, int applied, bool open, int was, int backend,
                 const char *device) {
    const log_kv kv[] = {log_kv_str("channel", ach_channel_name(v->effective)),
                         log_kv_str("applied", ach_channel_name(applied)),
                         log_kv_bool("open", open),
                         log_kv_str("was", ach_channel_name(was)),
                         log_kv_str("source", ach_source_name(v->source)),
                         log_kv_str("rig_ini", v->rig_ini),
                         log_kv_str("rig_says", v->rig_channel ? ach_channel_name(v->rig_channel) : ""),
                         log_kv_str("card", ach_card_name(v->card)),
                         log_kv_str("device", device_or_default(device)),
                         log_kv_str("backend", audio_backend_name(backend_or_detected(backend)))};
    log_write_kv(level, LOG_CAT_AUDIO, "audio_capture_channel", kv, sizeof kv / sizeof kv[0]);
}

// The rig file's channel: its audio line's (or its interface file's) capture channel, the side-B
// channel while the radio reports it is on side B.
void rig_channel_of(zevrad_daemon *d, audio_channel_view *v) {
    audio_expectation e;
    if (!audio_expect_for_rig_cached(v->rig_ini, &e)) return;
    // Without a rig file, or with one that names neither left nor right, the view's rig fields
    // keep their zero values and the rig has no say in the choice.
    if (e.capture_channel != ACH_LEFT && e.capture_channel != ACH_RIGHT) return;
    if (e.capture_channel_b == ACH_LEFT || e.capture_channel_b == ACH_RIGHT) {
        v->rig_side_channel = e.capture_channel_b;
        // Without a rig thread the side is unknown and rig_on_side_b stays false, which selects
        // the ordinary channel.
        if (d && d->rig) {
            rig_snapshot snap{};
            rig_thread_snapshot(d->rig, &snap);
            v->rig_on_side_b = snap.rx_side == 1;
        }
    }
    // With left as the ordinary channel and right for side B, a radio reporting side 1 gives right
    // and any other side gives left. A file without a side-B channel gives left on both.
    v->rig_channel = v->rig_side_channel && v->rig_on_side_b ? v->rig_side_channel : e.capture_channel;
    text_copy(v->rig_source, sizeof v->rig_source, e.source);
}

// The view for a backend.
void compute_view(zevrad_daemon *d, int backend, audio_channel_view *v) {
    *v = audio_channel_view{};
    v->supported = ach_backend_supported(backend_or_detected(backend));
    station_manager *sm = d ? d->store : nullptr;
    // Stays empty when there is no store; the parser rejects an empty text, and the view then
    // falls back to auto.
    char choice[16] = "";
    if (sm) {
        station_manager_setting_get(sm, "rig_ini", v->rig_ini, sizeof v->rig_ini);
        station_manager_setting_get(sm, "audio_capture_channel", choice, sizeof choice);
    }
    rig_channel_of(d, v);
    const int parsed = ach_choice_parse(choice);
    // An unreadable setting counts as auto, so a bad stored value lets the rig file decide instead
    // of forcing a mix.
    v->choice = parsed == -2 ? ACH_AUTO : parsed;
    v->effective = ach_decide(v->supported, v->choice, v->rig_channel, &v->source);
    if (!d) return;
    v->asked = d->config.capture_channel;
    if (d->audio) {
        audio_status st{};
        audio_thread_status(&st);
        // open is 0 both for a closed device and for an open one on the mix, so device_open is
        // needed to tell them apart.
        v->device_open = st.open != 0;
        v->open = st.open ? st.channel_applied : 0;
    }
}

}  // namespace

const char *ach_channel_name(int channel) {
    return channel == ACH_LEFT ? "left" : channel == ACH_RIGHT ? "right" : "mix";
}

const char *ach_choice_name(int choice) { return choice == ACH_AUTO ? "auto" : ach_channel_name(choice); }

const char *ach_source_name(int source) {
    return source == ACH_SOURCE_OPERATOR ? "operator" : source == ACH_SOURCE_RIG_FILE ? "rig_file" : "default";
}

const char *ach_card_name(int card) { return card == 0 ? "other_card" : card == 1 ? "rig_card" : "unknown"; }

const char *ach_tick_word(int result) {
    // The words stand in the order of the ACH_TICK_ values, from 0 up to ACH_TICK_RETRY_LATER.
    // Negative or higher results read "failed".
    static const char *const words[] = {"in_force", "applied", "waiting_transmission", "waiting_device", "busy",
                                        "retry_later"};
    return result >= 0 && result <= ACH_TICK_RETRY_LATER ? words[result] : "failed";
}

int ach_choice_parse(const char *text) {
    if (!text) return -2;
    static const char *const names[] = {"auto", "mix", "left", "right"};
    // The result is the position less one: auto -1, mix 0, left 1, right 2. Unknown text gives -2
    // so that it is not mistaken for auto. Case is ignored.
    for (int i = 0; i < 4; i++)
        if (strcasecmp(text, names[i]) == 0) return i - 1;
    return -2;
}

bool ach_backend_supported(int backend) { return backend >= 0 && backend <= 8 && backend != 1 && backend != 5; }

// The operator's explicit choice comes first, mix included, then the rig file's left or right,
// then the mix. On an unsupported backend the answer is the mix whatever was asked. With auto and
// a rig channel of left, the result is left with the rig file as its source.
int ach_decide(bool supported, int choice, int rig_channel, int *source) {
    int effective = ACH_MIX, from = ACH_SOURCE_DEFAULT;
    if (!supported) {
    } else if (choice >= ACH_MIX && choice <= ACH_RIGHT) {
        effective = choice;
        from = ACH_SOURCE_OPERATOR;
    } else if (rig_channel == ACH_LEFT || rig_channel == ACH_RIGHT) {
        effective = rig_channel;
        from = ACH_SOURCE_RIG_FILE;
    }
    if (source) *source = from;
    return effective;
}

// Only an exchange of left and right can be made on the open device; a change to or from the mix
// has to go through a reopen.
bool ach_switch_in_place(int effective, int open) {
    return (effective == ACH_LEFT && open == ACH_RIGHT) || (effective == ACH_RIGHT && open == ACH_LEFT);
}

int ach_step(ach_retry *r, int wanted, int in_force, const char *device, bool blocked, uint64_t now, int32_t reopens) {
    // Once the wanted channel is in force the history is dropped, so a later change starts again
    // at the shortest wait.
    if (wanted == in_force) {
        *r = ach_retry{};
        return ACH_STEP_NOTHING;
    }
    // Returns before the record is touched: time spent blocked neither counts as an attempt nor
    // lengthens the wait.
    if (blocked) return ACH_STEP_BLOCKED;
    const char *dev = device ? device : "";
    // The wait holds only for the same channel on the same device with the same reopen count. A
    // change in any of them allows an attempt at once and sets the wait back to 30 s.
    const bool same = r->active && r->wanted == wanted && std::strcmp(r->device, dev) == 0 && r->reopens == reopens;
    // After a first attempt at 0, a call at 29999 does nothing; one at 30000 asks for a reopen and
    // doubles the next wait to 60 s.
    if (same && now - r->last_ms < r->backoff_ms) return ACH_STEP_NOTHING;
    if (!same) r->backoff_ms = kFirstBackoffMs;
    else r->backoff_ms = r->backoff_ms < kDoubleBelowMs ? r->backoff_ms * 2 : kLongestBackoffMs;
    r->active = true;
    r->wanted = wanted;
    text_copy(r->device, sizeof r->device, dev);
    r->reopens = reopens;
    // The attempt is booked before it is made, so a caller that then cannot make it has to reset
    // the record, as ach_tick does when it is busy.
    r->last_ms = now;
    return ACH_STEP_REOPEN;
}

int ach_for_open(zevrad_daemon *d, int backend, const char *device, audio_channel_view *view) {
    (void)device;
    audio_channel_view local;
    // The view is optional; a local one takes its place when the caller wants only the channel.
    audio_channel_view *v = view ? view : &local;
    compute_view(d, backend, v);
    return v->effective;
}

void ach_applied(const audio_channel_view *view, int before, int backend, const char *device) {
    if (!view) return;
    audio_status st{};
    audio_thread_status(&st);
    const int applied = st.open ? st.channel_applied : 0;
    // Silent only when the channel before, the one applied and the one wanted all agree. A device
    // that is closed counts as 0, and one that ended on another channel than wanted is logged as a
    // warning.
    if (applied == view->effective && before == view->effective) return;
    log_channel(applied != view->effective ? LOG_WARN : LOG_INFO, view, applied, st.open != 0, before, backend, device);
}

int ach_tick(zevrad_daemon *d, bool force, char *error, size_t size) {
    if (error && size) error[0] = '\0';
    if (!d || !d->audio) return ACH_TICK_WAITING_DEVICE;
    // From here on the flag is held, so every path has to reach the store at the end; a return in
    // between would leave all later ticks busy.
    if (g_reopening.exchange(true)) {
        if (force) g_force_pending.store(true);
        return ACH_TICK_BUSY;
    }
    // The exchange stands first so that a remembered force is used up even when this call is
    // forced itself.
    if (g_force_pending.exchange(false) || force) retry_reset();
    int result = ACH_TICK_IN_FORCE;
    audio_status st{};
    audio_thread_status(&st);
    // The backend of the running audio counts first, then the configured one, then a detected one.
    int backend = audio_backend_from_name(st.backend_name);
    if (backend < 0) backend = zevrad_resolve_backend(d->config.audio_backend);
    backend = backend_or_detected(backend);
    const int cur = d->config.capture_channel;
    char device[128];
    text_copy(device, sizeof device, d->config.capture_device);
    audio_channel_view v;
    compute_view(d, backend, &v);
    const bool transmitting = event_loop_transmitting(d->loop);
    // With no support and the mix already configured there is nothing to change. If left or right
    // is still configured, the last branch below reopens the device to get back to the mix.
    if (!ach_backend_supported(backend) && cur == ACH_MIX) {
        retry_reset();
    } else if (!transmitting && v.device_open && ach_switch_in_place(v.effective, v.open)) {
        if (!zevrad_audio_swap_try(d)) {
            result = ACH_TICK_BUSY;
        } else {
            // The configuration is changed together with the device while the swap is held; left
            // at the old channel, it would make the next tick ask for a reopen.
            audio_thread_capture_channel_switch(d->audio, v.effective);
            d->config.capture_channel = v.effective;
            zevrad_audio_swap_done(d);
            retry_reset();
            log_channel(LOG_INFO, &v, v.open, true, v.open, backend, device);
            result = ACH_TICK_APPLIED;
        }
    } else {
        // Compares with the configured channel, not the one the device reports. A transmission or
        // a closed device blocks the step.
        const int step = ach_step(&g_retry, v.effective, cur, device, transmitting || !v.device_open, now_ms(), st.reopens);
        if (step == ACH_STEP_BLOCKED) {
            result = transmitting ? ACH_TICK_WAITING_TRANSMISSION : ACH_TICK_WAITING_DEVICE;
        } else if (step == ACH_STEP_NOTHING) {
            // Nothing to do has two meanings: the channel is already configured, or the wait after
            // an earlier attempt is still running.
            result = cur == v.effective ? ACH_TICK_IN_FORCE : ACH_TICK_RETRY_LATER;
        } else if (!zevrad_audio_swap_try(d)) {
            // No reopen took place, so the attempt ach_step has just booked is erased and the next
            // tick may try at once.
            retry_reset();
            result = ACH_TICK_BUSY;
        } else if (!d->audio || std::strcmp(device, d->config.capture_device) != 0 || cur != d->config.capture_channel) {
            // The device and channel were read before the swap was held. If either has changed
            // since, the decision is stale: the hold is given back and a later tick decides
            // afresh.
            zevrad_audio_swap_done(d);
            retry_reset();
            result = ACH_TICK_BUSY;
        } else {
            // The swap gets copies, so its arguments stay the same even if the configuration is
            // rewritten while it runs.
            const zevrad_config &c = d->config;
            char text[768];
            char backend_name[16], hub[64], capture[128], playback[128];
            text_copy(backend_name, sizeof backend_name, c.audio_backend[0] ? c.audio_backend : "auto");
            text_copy(hub, sizeof hub, c.loopback_hub);
            text_copy(capture, sizeof capture, c.capture_device);
            text_copy(playback, sizeof playback, c.playback_device);
            const int rc = zevrad_swap_audio_backend_held(d, backend_name, hub, capture, playback, text, sizeof text);
            zevrad_audio_swap_done(d);
            if (rc == 0) {
                result = ACH_TICK_APPLIED;
            } else if (rc == -2) {
                // -2 is treated as busy and does not lengthen the wait. Any other error keeps the
                // booked attempt, so the first failure logs a retry in 30 s.
                retry_reset();
                result = ACH_TICK_BUSY;
            } else {
                const log_kv kv[] = {log_kv_str("channel", ach_channel_name(v.effective)),
                                     log_kv_str("device", device_or_default(device)),
                                     log_kv_u64("retry_in_s", g_retry.backoff_ms / 1000), log_kv_str("why", text)};
                log_write_kv(LOG_WARN, LOG_CAT_AUDIO, "audio_capture_channel_failed", kv, 4);
                if (error && size) text_copy(error, size, text);
                result = ACH_TICK_FAILED;
            }
        }
    }
    g_reopening.store(false);
    return result;
}

void ach_add_fields(json_builder *b, zevrad_daemon *d) {
    audio_channel_view v;
    // Computed afresh for each report. Without a daemon the backend is detected and the remaining
    // fields show their defaults.
    compute_view(d, d ? zevrad_resolve_backend(d->config.audio_backend) : -1, &v);
    json_builder_add_string(b, "capture_channel", ach_choice_name(v.choice));
    json_builder_add_string(b, "capture_channel_rig", v.rig_channel ? ach_channel_name(v.rig_channel) : "");
    json_builder_add_string(b, "capture_channel_rig_source", v.rig_source);
    // Empty when the rig file gives no separate side-B channel, since the side then makes no
    // difference.
    json_builder_add_string(b, "capture_channel_rig_side", !v.rig_side_channel ? "" : v.rig_on_side_b ? "b" : "a");
    json_builder_add_string(b, "capture_channel_card", ach_card_name(v.card));
    json_builder_add_bool(b, "capture_channel_supported", v.supported);
    json_builder_add_string(b, "capture_channel_effective", ach_channel_name(v.effective));
    json_builder_add_string(b, "capture_channel_source", ach_source_name(v.source));
    json_builder_add_string(b, "capture_channel_asked", ach_channel_name(v.asked));
    json_builder_add_string(b, "capture_channel_open", ach_channel_name(v.open));
    json_builder_add_bool(b, "capture_channel_device_open", v.device_open);
}

// Null brings back the platform's clock.
void ach_set_clock(uint64_t (*fn)(void)) { g_clock.store(fn); }
