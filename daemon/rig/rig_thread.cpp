// The rig thread's life, its request ring, the pass of its loop with the wait rule, the tick, the
// snapshot and the getters.
#include "daemon/rig/rig_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <thread>

#include "common/env_settings.h"
#include "common/log.h"
#include "common/text.h"
#include "daemon/rig/rig_serial.h"
#include "daemon/rig/rig_thread_internal.h"
#include "daemon/rig/rig_wire.h"

namespace {

// The longest single wait of the loop, and also how long past an announced key-up the poll is
// still held back.
constexpr uint32_t kMaxWaitMs = 100;
constexpr int kDefaultPollMs = 175;
// Both ends are allowed. A period outside them is not moved to the nearest end but treated as not
// given, and the next source decides.
constexpr int kPollMin = 50, kPollMax = 5000;
constexpr uint64_t kProbeEveryMs = 500;
constexpr uint64_t kWireStateEveryMs = 9999;
constexpr uint64_t kDeafAfterMs = 600000;
constexpr uint32_t kDestroyWaitMs = 3000;

bool poll_valid(int ms) { return ms >= kPollMin && ms <= kPollMax; }

// Empties the wake descriptor (the mutex held).
void wake_clear(rig_thread *t) {
    // One read of an eventfd returns the whole count and sets it to zero, so several wakes are
    // cleared at once.
    uint64_t n = 0;
    const ssize_t got = t->wake_fd >= 0 ? read(t->wake_fd, &n, sizeof n) : 0;  // EAGAIN: already empty
    (void)got;
}

int64_t trace_clock_us(void *ctx) { return int64_t(rt_now(static_cast<rig_thread *>(ctx))) * 1000; }

// Called with the mutex held. An injected clock can supply its own wait and is given the mutex,
// the condition variable and the wake count, which ring_post raises under that same mutex.
void default_wait(rig_thread *t, uint32_t ms) {
    if (t->has_clock && t->clock.wait)
        t->clock.wait(t->clock.user, t->cv, t->mu, ms, &t->wake_count);
    else
        platform_condvar_wait_timeout(t->cv, t->mu, ms);
}

// Queues one ring entry; 0, or -1 when the ring is full (logged).
int ring_post(rig_thread *t, rig_request req) {
    if (!t) return -1;
    bool full;
    {
        platform_lock hold(t->mu);
        // A full ring refuses the new entry and leaves those already waiting untouched.
        full = t->count >= RIG_RING;
        if (!full) {
            t->ring[t->wr] = req;
            t->wr = (t->wr + 1) % RIG_RING;
            t->count++;
            t->wake_count.fetch_add(1);
            platform_condvar_broadcast(t->cv);
        }
    }
    // Logged after the mutex is released, so that slow logging does not hold up the rig thread.
    if (full) {
        const log_kv kv[] = {log_kv_i32("op", req.op)};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_thread_queue_full", kv, 1);
        return -1;
    }
    return 0;
}

// A numbered post: the number is taken before the ring is looked at.
uint64_t numbered_post(rig_thread *t, rig_request req) {
    if (!t) return 0;
    {
        platform_lock hold(t->mu);
        req.seq = t->next_seq++;
    }
    // Zero tells the caller that nothing was queued. The number is used up even so, which leaves a
    // gap, and since the mutex is released in between, two posters can enter the ring in the other
    // order than their numbers.
    return ring_post(t, req) == 0 ? req.seq : 0;
}

// Whether a requested power restore runs now (the mutex held): ahead of a key-up, and ahead of an
// unkey or of nothing only while the radio is not keyed. A lost device keeps it waiting.
bool restore_due(rig_thread *t) {
    if (!t->restore_requested || t->device_lost) return false;
    const bool on_air = t->snap.station_keyed || t->snap.keyed;
    // A waiting key-up goes through this test even when the radio is on the air, so the power is
    // put back before the new transmission starts.
    if (t->key_pending && t->key_value) return true;
    return !on_air;
}

// How long the pass may wait: until the next poll, never longer than 100 ms, and no poll shortly
// before an expected key-up.
uint32_t wait_timeout(rig_thread *t, uint64_t now) {
    const int period = rt_poll_period(t);
    if (t->polled) {
        // The signed difference lets an overdue poll come out as negative instead of as a huge
        // wait. With the last poll at 1000, a period of 175 and the time 1100, the wait is 75 ms;
        // with 120 ms left it is cut to 100.
        const int64_t d = int64_t(t->last_poll_ms + uint64_t(period)) - int64_t(now);
        if (d >= 1) return d <= 99 ? uint32_t(d) : kMaxWaitMs;
    }
    uint64_t limit = 0;
    // Reached when a poll is due or none was made yet. If it is being held back for a key-up, the
    // thread sleeps until that limit; the limit lies after now, so the subtraction cannot wrap.
    if (rt_keyup_expected(t, now, period, &limit)) {
        const uint64_t left = limit - now;
        return left < kMaxWaitMs ? uint32_t(left < 1 ? 1 : left) : kMaxWaitMs;
    }
    return kMaxWaitMs;
}

// The last work of the rig thread: it unkeys, settles the key mark, gives back a lowered power and
// answers the writes still waiting. The order matters, because the power is restored only after
// the unkey was sent.
void shutdown(rig_thread *t) {
    // A radio transmitting by itself with nothing of the station's on it is left alone.
    bool others;
    {
        platform_lock hold(t->mu);
        others = t->foreign_tx && !t->keyed_by_us && !t->snap.station_keyed && !t->ctl_active;
    }
    const bool ok = others || rig_control_key(t->rig, false) != 0;
    if (!others) rt_log_unkey(ok, "shutdown");
    // The mark goes only when the radio is seen released (or cannot be read and took the unkey).
    rt_key_mark_take(t);
    if (t->mark_on && t->rig) {
        bool on = true;
        const bool released = t->has_ptt_read ? rt_read_ptt(t, &on) == 0 && !on : ok;
        if (released) rt_key_mark(t, false);
    }
    bool owed;
    {
        platform_lock hold(t->mu);
        owed = t->restore_owed;
    }
    // Sequence number 0 is passed because no posted request stands behind this restore.
    if (owed) service_power_restore(t, 0);
    rt_abandon_reconfigure(t);
    // Writes still waiting are told they were not sent.
    for (;;) {
        // The entry is taken out under the mutex but its callback runs after release, so a
        // callback that takes the mutex itself does not lock up.
        rig_request req;
        {
            platform_lock hold(t->mu);
            if (t->count == 0) break;
            req = t->ring[t->rd];
            t->rd = (t->rd + 1) % RIG_RING;
            t->count--;
        }
        if (req.done)
            req.done(req.done_user, false, "Not changed: the station stopped before it was sent.", -1.0);
    }
    // Set as the last step, because rig_thread_destroy_bounded takes it as the sign that joining
    // will not block for long and that the object may then be freed.
    t->exited.store(1);
}

// The poll's read of the transmit state: 1 read, 0 failed, -1 not made or cut short by a key
// intent (the key goes first, and the port is not blamed for the answer it was not let give).
int poll_ptt(rig_thread *t, bool *ptt) {
    if (!rt_poll_read_arm(t)) return -1;
    const bool read = rt_read_ptt(t, ptt) == 0;
    // The disarm is needed after every successful arm, whatever the read returned. A read that
    // succeeded counts as read even if a wake arrived at the same time.
    const bool cut = rt_poll_read_disarm();
    return read ? 1 : cut ? -1 : 0;
}

// One tick: the device-loss watch, then a poll of the transmit state when one is due.
void watchdog_tick(rig_thread *t) {
    // The exchange takes the flag and clears it in one step, so a change arriving later is logged
    // by a later tick instead of being lost.
    if (t->poll_changed.exchange(0)) rt_log_rig_in_use(t, "poll_changed");
    rt_key_mark_take(t);
    uint64_t now = rt_now(t);
    rig_wire_tick(now);
    if (!t->device_lost && t->recovery_on) {
        // A radio whose transmit state cannot be read gets no polls that would fail when its port
        // goes away, so the port is probed instead, at most every 500 ms.
        if (t->rig && !t->has_ptt_read && (!t->probed || now - t->last_probe_ms >= kProbeEveryMs)) {
            t->probed = true;
            t->last_probe_ms = now;
            const int code = rig_control_probe_port(t->rig);
            if (code && rig_io_errno_is_gone(code)) {
                const log_kv kv[] = {log_kv_str("how", "probe"), log_kv_i32("code", code), log_kv_bool("tx", false)};
                log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_port_gone", kv, std::size(kv));
                // The block for a lost device further down sees the new state in the same tick, so
                // reopening starts at once.
                rt_enter_device_lost(t);
            }
        } else if (!t->rig && t->awaiting_rig.load()) {
            rt_try_reopen(t);
            return;
        }
    }
    // While the device is lost the tick does nothing but try to reopen it; the steps below would
    // talk to a dead port.
    if (t->device_lost) {
        rt_meter_turn_close(t);
        rt_try_reopen(t);
        return;
    }
    bool station_keyed, key_pending, confirm_pending;
    {
        // These flags are shared with other threads, so they are copied under the mutex and the
        // serial work below runs without holding it.
        platform_lock hold(t->mu);
        station_keyed = t->snap.station_keyed;
        key_pending = t->key_pending;
        confirm_pending = t->confirm_pending;
    }
    // A rig that confirms its own transmissions is sent nothing else while keyed.
    if (t->has_ptt_read && t->tx_validation_ms >= 0 && station_keyed) return;
    if (rig_wire_on()) {
        if (now - t->last_wire_state_ms > kWireStateEveryMs || t->last_wire_state_ms == 0) {
            // Zero means not logged yet, so a clock standing at 0 is stored as 1.
            t->last_wire_state_ms = now ? now : 1;
            rig_control_log_serial_state(t->rig, "tick");
        }
    } else {
        t->last_wire_state_ms = 0;
    }
    if (t->rig) rt_mode_check(t);
    rt_key_mark_retry(t);
    if (t->rig && !t->has_ptt_read) rt_key_mark_check_unread(t);
    if (!t->rig || !t->has_ptt_read) return;
    // The profile's listening step hears what the radio sends unasked: no poll in between.
    if (!station_keyed && rt_profile_listening(t)) return;
    const int period = rt_poll_period(t);
    uint64_t limit = 0;
    // The added 1 lets a poll go one millisecond early: after a poll at 1000 with a period of 175,
    // the time 1174 is enough. A wait that ends slightly short is thus not followed by another
    // one.
    if (t->polled && now - t->last_poll_ms + 1 < uint64_t(period)) return;
    // A poll now could occupy the serial line just when the key command has to go out.
    if (key_pending || rt_keyup_expected(t, now, period, &limit)) return;
    // Stamped before the read, so a failed or interrupted poll also uses up its turn and the next
    // one comes a full period later.
    t->last_poll_ms = now;
    t->polled = true;
    bool ptt = false;
    if (station_keyed) {
        if (rt_meter_turn_poll(t)) return;
        t->tick_count++;
        // Every fifth poll while keyed reads the standing wave ratio in place of the transmit
        // state, if the radio can report it. A turn carries one of the two, which keeps the line
        // free for the unkey.
        if (t->tick_count % 5 == 0 && (t->caps & (RIG_CAP_SWR | RIG_CAP_SWR_FLAG))) {
            if (rt_poll_read_arm(t)) {
                rt_swr_read(t);
                rt_poll_read_disarm();
            }
            return;
        }
        const int read = poll_ptt(t, &ptt);
        // A read that was not made or was cut short says nothing about the port, so it is not
        // passed on as a good or a bad exchange.
        if (read < 0) return;
        rt_note_io(t, read);
        if (read) rt_ctl_tx_end(t, "station_keyed", "Ended: the station keyed the radio.");
        return;
    }
    // On receive the turn goes first to a control refresh. If that used the poll, the transmit
    // state waits for the next one.
    if (rt_controls_refresh_poll(t)) return;
    rt_meter_turn_close(t);
    rt_firmware_read(t);
    t->tick_count++;
    // Every so many polls a status read takes the turn, except while a confirmation is pending,
    // when the transmit state itself is wanted.
    if (!confirm_pending && t->tick_count % env_settings_get().rig_status_every_polls == 0 && rt_status_turn(t)) return;
    const int read = poll_ptt(t, &ptt);
    if (read < 0) return;
    rt_note_io(t, read);
    if (!read) return;
    // The key mark check sees the answer first; the supervision of foreign transmissions runs only
    // if the check did not deal with it.
    if (rt_key_mark_check(t, ptt)) return;
    rt_supervise_transmit(t, ptt);
}

// The radio settings and then the CAT profile take one step at most every 99 ms, never while a
// validated rig is keyed.
void settings_tick(rig_thread *t) {
    const uint64_t now = rt_now(t);
    if (now - t->last_step_ms < 99 && now + 1 >= t->last_step_ms) return;
    // Stamped before the work, so the spacing runs from the start of one step to the start of the
    // next.
    t->last_step_ms = now;
    bool station_keyed;
    {
        platform_lock hold(t->mu);
        station_keyed = t->snap.station_keyed;
    }
    if (t->has_ptt_read && t->tx_validation_ms >= 0 && station_keyed) return;
    // While the profile is running, the settings go on only if they are already busy. The profile
    // is served afterwards in either case.
    if (!rt_profile_running(t) || rt_settings_busy(t)) rt_settings_step(t);
    rt_profile_service(t);
}

// The loop of the rig thread. A pass takes at most one piece of work, in the order stop,
// reconfigure, power restore, key, abort, ring, and then starts again from the top, so an urgent
// item waits for one request at most and not for the whole ring.
void rig_thread_func(void *arg) {
    auto *t = static_cast<rig_thread *>(arg);
    // Keying is timed: the thread runs ahead of ordinary work, as the audio thread does.
    platform_thread_set_current_priority(1);
    // The trace of this thread then carries the injected time, matching the rest of its work.
    if (t->has_clock) rig_trace_set_thread_clock(trace_clock_us, t);
    for (;;) {
        platform_mutex_lock(t->mu);
        if (!t->running.load()) {
            platform_mutex_unlock(t->mu);
            shutdown(t);
            return;
        }
        if (t->reconf_pending) {
            // The flag is not cleared here; the loop counts on rt_reconfigure to clear it, or it
            // would come back to this branch without end.
            platform_mutex_unlock(t->mu);
            rt_reconfigure(t);
            continue;
        }
        if (restore_due(t)) {
            // Request and number are taken together under the mutex, so a restore asked for during
            // the service sets the flag again and gets a pass of its own.
            t->restore_requested = false;
            const uint64_t seq = t->restore_seq;
            platform_mutex_unlock(t->mu);
            service_power_restore(t, seq);
            continue;
        }
        if (t->key_pending) {
            // The intent is being taken now, so its wake is used up; left in the descriptor, it
            // could cut short a later read that no key is waiting for.
            wake_clear(t);
            // Cleared before the serial work, so an intent posted while this one is being served
            // is seen in the next pass. The value and number are copied for the same reason: a
            // newer intent may replace them.
            t->key_pending = false;
            t->key_serving = true;
            t->key_writing = false;
            const bool value = t->key_value;
            const uint64_t seq = t->key_seq;
            platform_mutex_unlock(t->mu);
            rt_service_key(t, value, seq);
            platform_lock hold(t->mu);
            t->key_serving = false;
            continue;
        }
        if (t->abort_seq) {
            const rig_request req{.op = RIG_REQ_CONTROL_ABORT, .seq = t->abort_seq};
            // There is a single slot for aborts and 0 marks it as empty. It is served ahead of the
            // ring, so an abort does not queue behind the writes it may be meant to overtake.
            t->abort_seq = 0;
            platform_mutex_unlock(t->mu);
            rt_serve_request(t, req);
            continue;
        }
        if (t->count > 0) {
            // Copied out because the slot can be refilled as soon as the mutex is released.
            const rig_request req = t->ring[t->rd];
            t->rd = (t->rd + 1) % RIG_RING;
            t->count--;
            platform_mutex_unlock(t->mu);
            rt_serve_request(t, req);
            continue;
        }
        // The mutex has been held since the checks above and is given up only inside the wait, so
        // a post made in between cannot be missed.
        default_wait(t, wait_timeout(t, rt_now(t)));
        // Looks again at what the wait may have brought in. The ticks run only if there is nothing
        // to do, so posted work goes ahead of polling; after an early wake the ticks decide by
        // their own times what is due.
        const bool work = !t->running.load() || t->reconf_pending || t->key_pending || t->abort_seq ||
                          t->count > 0 || restore_due(t);
        platform_mutex_unlock(t->mu);
        if (!work) {
            watchdog_tick(t);
            settings_tick(t);
        }
    }
}

void copy_text(char *dst, size_t size, const char *src) { text_copy(dst, size, src ? src : ""); }

// Frees the descriptor and the object alone. The mutex, the condition variable and the rig must
// have been dealt with by the caller before this.
void free_thread(rig_thread *t) {
    if (t->wake_fd >= 0) close(t->wake_fd);
    delete t;
}

}  // namespace

// ---- shared steps ------------------------------------------------------------------------------

// Without an injected clock the thread keeps real time, also on the simulated air: the radio is
// keyed and polled in real time whatever the station's clock does.
uint64_t rt_now(rig_thread *t) {
    return t->has_clock && t->clock.now_ms ? t->clock.now_ms(t->clock.user) : platform_raw_ms();
}

void rt_sleep(rig_thread *t, uint32_t ms) {
    if (t->has_clock && t->clock.sleep_ms)
        t->clock.sleep_ms(t->clock.user, ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint64_t rig_thread_now_ms(rig_thread *t) { return t ? rt_now(t) : 0; }

// The hook and its user pointer are copied as a pair under the mutex and called after release, so
// a hook may use the getters here without locking up. A hook replaced at that moment can still be
// called once more.
void rt_notify(rig_thread *t, int severity, const char *key, const char *text) {
    rig_notify_fn fn;
    void *user;
    {
        platform_lock hold(t->mu);
        fn = t->notify_fn;
        user = t->notify_user;
    }
    if (fn) fn(user, severity, key, text);
}

void rt_fault(rig_thread *t, int kind, int code) {
    rig_fault_fn fn;
    void *user;
    {
        platform_lock hold(t->mu);
        fn = t->fault_fn;
        user = t->fault_user;
    }
    if (fn) fn(user, kind, code);
}

// A null hook is skipped; rig_thread_destroy_bounded sets it to null to silence this call during
// the stop.
void rt_status_changed(rig_thread *t) {
    rig_status_fn fn;
    void *user;
    {
        platform_lock hold(t->mu);
        fn = t->status_fn;
        user = t->status_user;
    }
    if (fn) fn(user);
}

int rt_read_ptt(rig_thread *t, bool *on) {
    const uint64_t asked = rt_now(t);
    const int rc = rig_control_get_ptt(t->rig, on);
    const uint64_t now = rt_now(t);
    t->ptt_read_asked_ms = asked;
    // Zero marks that there is no valid answer, so a failed read stores 0 and a good read at clock
    // time 0 stores 1.
    t->ptt_read_ms = rc != 0 ? 0 : now ? now : 1;
    t->ptt_read_on = rc == 0 && *on;
    // Counts slow answers in a row: a quick answer sets the count back to 0, while a failed read
    // leaves it as it was.
    if (rc == 0)
        t->ptt_slow_reads =
            now - asked > RIG_KEYUP_READ_MS - RIG_KEYUP_AFTER_ANSWER_MS ? t->ptt_slow_reads + 1 : 0;
    return rc;
}

// Worked out afresh on each call, so a new choice by the operator takes effect at the next wait or
// poll.
int rt_poll_period(rig_thread *t) { return rig_poll_effective(int(t->poll_ms_operator.load()), t->file_poll_ms, nullptr); }

bool rt_poll_read_arm(rig_thread *t) {
    {
        platform_lock hold(t->mu);
        // The test and the clearing happen under one hold of the mutex. An intent already there
        // stops the read, and one that arrives later raises the descriptor after it was emptied,
        // so it is not wiped out.
        if (t->key_pending) return false;
        wake_clear(t);
    }
    rig_serial_wake_arm(t->wake_fd);
    return true;
}

bool rt_poll_read_disarm() {
    // Disarmed first and asked afterwards, so the answer covers the whole armed time. True means
    // that a wake cut the read short.
    rig_serial_wake_arm(-1);
    return rig_serial_wake_cut();
}

bool rt_keyup_expected(rig_thread *t, uint64_t now, int period, uint64_t *limit) {
    // Zero means no key-up is announced. Otherwise the hold begins one poll period ahead of it,
    // because a poll started later could still be running when the key has to go out.
    const uint64_t at = t->key_intent_at_ms.load();
    if (!at || now + uint64_t(period) < at) return false;
    uint64_t l = at + kMaxWaitMs;
    // The hold also ends two periods and 100 ms after the last poll, so a distant or forgotten
    // intent cannot stop the polling. With a period of 175, a last poll at 1000 and a key-up at
    // 1500, the limit is 1450 and not 1600.
    if (t->polled && t->last_poll_ms + 2 * uint64_t(period) + kMaxWaitMs < l) l = t->last_poll_ms + 2 * uint64_t(period) + kMaxWaitMs;
    *limit = l;
    return now < l;
}

// Copies what the rig reports about itself into the fields that the getters read, under the mutex,
// so other threads see one radio or the other and no mixture. It has to run after the rig changes;
// rig may be null, as when the station has no radio.
void rt_republish_derived(rig_thread *t) {
    rt_ctl_tx_end(t, "rig_changed", "Ended: the radio setup changed.");
    rig_control *rig = t->rig;
    platform_lock hold(t->mu);
    t->control_count = rig_control_control_decl(rig, t->controls, RIG_CONTROLS);
    // A count outside the table is taken as no controls, since later loops rely on it as a bound.
    if (t->control_count < 0 || t->control_count > RIG_CONTROLS) t->control_count = 0;
    for (int i = 0; i < RIG_CONTROLS; i++) {
        // The values belonged to the previous rig, so they are marked as unknown until they are
        // read again.
        t->control_known[i] = 0;
        t->control_values[i] = 0;
    }
    t->refresh_left = 0;
    t->caps = rig_control_caps(rig);
    t->cover_count = rig_control_freq_ranges(rig, t->cover_low, t->cover_high, RIG_COVER_RANGES);
    rig_control_freq_cover(rig, t->cover_text, sizeof t->cover_text);
    t->key_tier = rig_control_key_tier(rig);
    t->has_ptt_read = rig_control_has_ptt_read(rig);
    t->cat_baud = rig_control_cat_baud(rig);
    t->file_poll_ms = rig_control_file_poll_ms(rig);
    t->tx_validation_ms = rig_control_tx_validation_ms(rig);
    t->cat_silent = rig_control_cat_silent(rig);
    copy_text(t->backend_name, sizeof t->backend_name, rig ? rig_control_backend_name(rig) : "none");
    copy_text(t->cat_port_name, sizeof t->cat_port_name, rig_control_device(rig));
    copy_text(t->ptt_port_name, sizeof t->ptt_port_name, rig_control_ptt_device(rig));
    copy_text(t->ports_note, sizeof t->ports_note, rig_control_ports_note(rig));
    t->confirm_pending = false;
    t->ptt_read_ms = 0;
    // The mode check needs both a data mode to compare with and a radio that can report its mode.
    t->mode_check_wanted = rig_control_data_mode(rig) != 0 && (t->caps & RIG_CAP_GET_MODE);
    t->firmware_read_wanted = (t->caps & RIG_CAP_FIRMWARE) != 0;
    t->snap.firmware_state = 0;
    t->snap.firmware_text[0] = '\0';
}

void rt_log_rig_in_use(rig_thread *t, const char *reason) {
    const char *source = "default";
    char backend[32], cat[256], ptt[256], file[96];
    int baud, tier;
    {
        // The names are copied under the mutex because rt_republish_derived may rewrite them; the
        // logging itself then runs without it.
        platform_lock hold(t->mu);
        copy_text(backend, sizeof backend, t->backend_name);
        copy_text(cat, sizeof cat, t->cat_port_name);
        copy_text(ptt, sizeof ptt, t->ptt_port_name);
        baud = t->cat_baud;
        tier = t->key_tier;
    }
    copy_text(file, sizeof file, rig_control_rig_file(t->rig));
    const int period = rig_poll_effective(int(t->poll_ms_operator.load()), t->file_poll_ms, &source);
    const log_kv kv[] = {log_kv_str("reason", reason),     log_kv_i32("poll_ms", period),
                         log_kv_str("poll_source", source), log_kv_str("rig_file", file),
                         log_kv_str("port", cat),           log_kv_str("ptt_port", ptt),
                         log_kv_i32("baud", baud),          log_kv_str("backend", backend),
                         log_kv_str("key_tier", rig_key_tier_name(tier))};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_in_use", kv, std::size(kv));
}

// ---- life --------------------------------------------------------------------------------------

rig_thread *rig_thread_create_clock(rig_control *rig, int poll_ms, const rig_thread_clock *clock) {
    // Takes over the rig: on each failure path it is closed here, so the caller must not close it
    // after a null result.
    auto *t = new (std::nothrow) rig_thread;
    if (!t) {
        rig_control_close(rig);
        return nullptr;
    }
    t->rig = rig;
    if (clock) {
        t->clock = *clock;
        t->has_clock = true;
    }
    // A value out of range, such as the 0 from rig_thread_create, is not stored, which leaves the
    // choice to the rig file or the default.
    if (poll_valid(poll_ms)) t->poll_ms_operator.store(uint32_t(poll_ms));
    // Uses the clock, so it has to come after an injected clock was set above.
    t->last_good_io_ms = rt_now(t);
    t->snap.tx_side = t->snap.rx_side = t->snap.split = -1;
    t->mu = platform_mutex_create();
    t->cv = platform_condvar_create();
    // Without it a key intent waits for the poll read in flight, as it would on any port.
    t->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!t->mu || !t->cv) {
        platform_condvar_destroy(t->cv);
        platform_mutex_destroy(t->mu);
        rig_control_close(rig);
        free_thread(t);
        return nullptr;
    }
    // The cached facts must be in place before the thread starts, because its first pass already
    // relies on them.
    rt_republish_derived(t);
    if (!rt_settings_create(t)) {
        platform_condvar_destroy(t->cv);
        platform_mutex_destroy(t->mu);
        rig_control_close(rig);
        free_thread(t);
        return nullptr;
    }
    rt_settings_connect(t, true);
    // Set before the thread is created: its loop checks this first and would shut down at once on
    // finding 0.
    t->running.store(1);
    t->handle = platform_thread_create(rig_thread_func, t);
    if (!t->handle) {
        t->running.store(0);
        rt_settings_destroy(t);
        platform_condvar_destroy(t->cv);
        platform_mutex_destroy(t->mu);
        rig_control_close(rig);
        free_thread(t);
        return nullptr;
    }
    char backend[32];
    // Read through the getters and not from the fields, because the rig thread is already running
    // and may be rewriting them.
    rig_thread_backend_name(t, backend, sizeof backend);
    const log_kv kv[] = {log_kv_str("backend", backend), log_kv_str("key_tier", rig_key_tier_name(rig_thread_key_tier(t)))};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_thread_create", kv, std::size(kv));
    rt_log_rig_in_use(t, "start");
    return t;
}

rig_thread *rig_thread_create_poll(rig_control *rig, int poll_ms) { return rig_thread_create_clock(rig, poll_ms, nullptr); }
rig_thread *rig_thread_create(rig_control *rig) { return rig_thread_create_clock(rig, 0, nullptr); }

// Returns 1 when the thread is gone and its memory freed. On 0 the thread is still inside a call,
// so the object and the rig are deliberately left in place for it, and the caller must not free or
// close them.
int rig_thread_destroy_bounded(rig_thread *t, uint32_t wait_ms) {
    if (!t) return 1;
    t->running.store(0);
    {
        platform_lock hold(t->mu);
        // Dropped first, so that the owner is not called back about status changes while it is
        // stopping.
        t->status_fn = nullptr;
        // The broadcast comes after running was cleared and under the mutex, so the thread either
        // sees the stop at its check or is woken from its wait.
        t->wake_count.fetch_add(1);
        platform_condvar_broadcast(t->cv);
    }
    // Measured with the steady clock and not an injected one, which might stand still and make
    // this wait endless.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (t->handle && !t->exited.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (t->handle && !t->exited.load()) {
        const log_kv kv[] = {log_kv_u32("waited_ms", wait_ms),
                             log_kv_str("note",
                                        "the rig thread did not return from a serial call; shutdown goes on without it; "
                                        "the port's lines drop when the process exits")};
        log_write_kv(LOG_ERROR, LOG_CAT_GENERAL, "rig_thread_stuck_at_shutdown", kv, std::size(kv));
        return 0;
    }
    // The thread has to be joined before the rig, the settings and the mutex go, because it uses
    // them until it returns.
    platform_thread_join(t->handle);
    rig_control_close(t->rig);
    rt_settings_destroy(t);
    delete t->profile;
    platform_condvar_destroy(t->cv);
    platform_mutex_destroy(t->mu);
    free_thread(t);
    return 1;
}

void rig_thread_destroy(rig_thread *t) { rig_thread_destroy_bounded(t, kDestroyWaitMs); }

// Function and user pointer are set under one lock, so the calling side cannot pair a new function
// with an old pointer. A null function turns the hook off.
#define RIG_HOOK_SETTER(fn_name, type, fn_member, user_member) \
    void fn_name(rig_thread *t, type fn, void *user) { \
        if (!t) return; \
        platform_lock hold(t->mu); \
        t->fn_member = fn; \
        t->user_member = user; \
    }
RIG_HOOK_SETTER(rig_thread_set_status_hook, rig_status_fn, status_fn, status_user)
RIG_HOOK_SETTER(rig_thread_set_notify, rig_notify_fn, notify_fn, notify_user)
RIG_HOOK_SETTER(rig_thread_set_fault_hook, rig_fault_fn, fault_fn, fault_user)
RIG_HOOK_SETTER(rig_thread_set_hotplug_hook, rig_hotplug_fn, hotplug_fn, hotplug_user)
#undef RIG_HOOK_SETTER

void rig_thread_set_key_mark(rig_thread *t, const char *path) {
    // The path is only handed over here; the rig thread picks it up with rt_key_mark_take in its
    // tick or at shutdown, so the work on the mark stays on that thread.
    if (!t) return;
    platform_lock hold(t->mu);
    copy_text(t->mark_handed, sizeof t->mark_handed, path);
    t->mark_handed_new = true;
    t->wake_count.fetch_add(1);
    platform_condvar_broadcast(t->cv);
}

void rig_thread_set_consent_store(rig_thread *t, rig_consent_load_fn load, rig_consent_save_fn save, void *user) {
    if (!t) return;
    // The two functions and their user pointer belong together and are replaced in one step.
    platform_lock hold(t->mu);
    t->consent_load = load;
    t->consent_save = save;
    t->consent_user = user;
}

// ---- posts -------------------------------------------------------------------------------------

int rig_thread_post_set_freq(rig_thread *t, uint64_t hz) { return ring_post(t, {.op = RIG_REQ_SET_FREQ, .freq_hz = hz}); }
int rig_thread_post_set_mode(rig_thread *t, uint32_t mode, uint32_t arg) {
    return ring_post(t, {.op = RIG_REQ_SET_MODE, .mode = mode, .mode_arg = arg});
}
int rig_thread_post_set_power(rig_thread *t, double watts) {
    return ring_post(t, {.op = RIG_REQ_SET_POWER, .watts = watts});
}
// The callback is told the outcome of a queued write, including false if the thread stops first.
// On -1 nothing was queued and this path does not call it, so the caller has to report that
// itself.
int rig_thread_post_set_power_told(rig_thread *t, double watts, rig_set_done_fn done, void *user) {
    return ring_post(t, {.op = RIG_REQ_SET_POWER, .watts = watts, .done = done, .done_user = user});
}
int rig_thread_post_set_rit(rig_thread *t, int32_t hz) { return ring_post(t, {.op = RIG_REQ_SET_RIT, .rit_hz = hz}); }
int rig_thread_post_clear_rit(rig_thread *t) { return ring_post(t, {.op = RIG_REQ_CLEAR_RIT}); }
// Returns the number under which the request was queued, or 0 if it was not.
uint64_t rig_thread_post_retune(rig_thread *t, float hz) {
    return numbered_post(t, {.op = RIG_REQ_RETUNE, .retune_hz = hz});
}
uint64_t rig_thread_post_power_min(rig_thread *t, uint8_t may_lower) {
    return numbered_post(t, {.op = RIG_REQ_POWER_MIN, .may_lower = may_lower});
}
uint64_t rig_thread_post_meter_read(rig_thread *t) { return numbered_post(t, {.op = RIG_REQ_METER_READ}); }
uint64_t rig_thread_post_meter_turn(rig_thread *t) { return numbered_post(t, {.op = RIG_REQ_METER_TURN}); }

namespace {
rig_request control_request(const char *name, int32_t value, bool transmits) {
    rig_request req{.op = RIG_REQ_CONTROL, .control_value = value, .control_transmits = uint8_t(transmits)};
    copy_text(req.control, sizeof req.control, name);
    return req;
}
}  // namespace

int rig_thread_post_control(rig_thread *t, const char *name, int32_t value) {
    return ring_post(t, control_request(name, value, false));
}
uint64_t rig_thread_post_control_tx(rig_thread *t, const char *name, int32_t value) {
    if (!t) return 0;
    rig_request req = control_request(name, value, true);
    // Stamped at the time of posting, so the time spent waiting in the ring can be counted when
    // the request is served.
    req.posted_ms = rt_now(t);
    return numbered_post(t, req);
}
// Bypasses the ring, so an abort gets through even when the ring is full. A second abort before
// the first is served replaces it, and a number of 0 has no effect because the loop reads it as
// none.
int rig_thread_post_control_abort(rig_thread *t, uint64_t seq) {
    if (!t) return -1;
    platform_lock hold(t->mu);
    t->abort_seq = seq;
    t->wake_count.fetch_add(1);
    platform_condvar_broadcast(t->cv);
    return 0;
}

// Counts the entries in the ring and nothing else: a pending key, an abort or the request being
// served at the moment is not included.
int rig_thread_queued(rig_thread *t) {
    if (!t) return 0;
    platform_lock hold(t->mu);
    return int(t->count);
}

// ---- reads -------------------------------------------------------------------------------------

bool rig_snapshot_swr_high(const rig_snapshot *s) {
    if (!s) return false;
    // The radio's own warning decides if it is known, even against a measured ratio. Without it, a
    // ratio above 3.0 counts as high and 3.0 itself does not.
    if (s->swr_flag_known) return s->swr_flag != 0;
    return s->swr_known && s->swr_ratio > 3.0;
}

int32_t rig_snapshot_tx_hold(const rig_snapshot *s) {
    // The order is the priority: a stuck transmitter hides a foreign transmission, and both hide a
    // missing key mark.
    if (!s) return RIG_TX_HOLD_NONE;
    if (s->stuck_now) return RIG_TX_HOLD_STUCK;
    // Keyed with no key-up of the station's in force and no control of its own on the air: the
    // watchdog found the radio transmitting by itself.
    if (s->keyed && !s->station_keyed && !s->control_tx_active) return RIG_TX_HOLD_FOREIGN;
    if (s->no_key_mark) return RIG_TX_HOLD_NO_MARK;
    return RIG_TX_HOLD_NONE;
}

const char *rig_tx_hold_name(int32_t hold) {
    switch (hold) {
        case RIG_TX_HOLD_STUCK: return "ptt_stuck";
        case RIG_TX_HOLD_FOREIGN: return "transmit_not_ours";
        case RIG_TX_HOLD_NO_MARK: return "key_mark_failed";
        default: return "none";
    }
}

void rig_thread_snapshot(rig_thread *t, rig_snapshot *out) {
    if (!out) return;
    if (!t) {
        *out = {};
        return;
    }
    // Read before locking, so a clock supplied from outside is not called with the mutex held.
    const uint64_t now = rt_now(t);
    platform_lock hold(t->mu);
    *out = t->snap;
    // A negative time means that the rig sets none of its own; 60 ms is reported then.
    out->key_check_ms = t->tx_validation_ms < 0 ? 60 : t->tx_validation_ms;
    out->valid = 1;
    // Zero stands both for no decode yet and for one less than a second old.
    out->secs_since_decode = t->last_decode_ms && now > t->last_decode_ms ? int32_t((now - t->last_decode_ms) / 1000) : 0;
    out->rx_went_deaf = t->decode_count > 4 && t->last_decode_ms && now - t->last_decode_ms >= kDeafAfterMs &&
                        !t->snap.station_keyed && !t->snap.device_lost;
}

void rig_thread_note_decode(rig_thread *t) {
    if (!t) return;
    const uint64_t now = rt_now(t);
    platform_lock hold(t->mu);
    // Zero means never, so a decode at clock time 0 is stored as 1. The count stops at its largest
    // value, because wrapping to 0 would make the station look as if it had just started.
    t->last_decode_ms = now ? now : 1;
    if (t->decode_count < UINT32_MAX) t->decode_count++;
}

bool rig_thread_freq_covered(rig_thread *t, uint64_t hz, char *covers, size_t size) {
    if (covers && size) covers[0] = '\0';
    if (!t) return true;
    platform_lock hold(t->mu);
    // A radio that states no ranges is not limited, as with no radio at all.
    if (t->cover_count <= 0) return true;
    // The ranges apply to what the radio's dial shows, so the wanted frequency goes through the
    // calibration first. Both ends of a range belong to it.
    const uint64_t dial = freq_cal_dial_for(&t->cal, hz);
    for (int i = 0; i < t->cover_count; i++)
        if (dial >= t->cover_low[i] && dial <= t->cover_high[i]) return true;
    if (covers && size) std::snprintf(covers, size, "%s", t->cover_text);
    return false;
}

// The return value is computed before the lock is released at the end of the function, so the
// fields are read under the mutex. The last argument is the answer for a null thread.
#define RIG_GETTER(type, fn_name, expr, none) \
    type fn_name(rig_thread *t) { \
        if (!t) return none; \
        platform_lock hold(t->mu); \
        return expr; \
    }
RIG_GETTER(uint32_t, rig_thread_caps, t->caps, 0)
RIG_GETTER(int, rig_thread_key_tier, t->key_tier, 0)
RIG_GETTER(bool, rig_thread_has_ptt_read, t->has_ptt_read, false)
RIG_GETTER(int, rig_thread_key_check_ms, t->has_ptt_read ? t->tx_validation_ms : -1, -1)
RIG_GETTER(int, rig_thread_cat_baud, t->cat_baud, 0)
RIG_GETTER(bool, rig_thread_cat_silent, t->cat_silent, false)
#undef RIG_GETTER

int rig_thread_last_open_error(rig_thread *t) { return t ? t->last_open_error.load() : 0; }
void rig_thread_set_open_error(rig_thread *t, int code) {
    if (t) t->last_open_error.store(code);
}

const char *rig_thread_backend_name(rig_thread *t, char *dst, int len) {
    if (!dst || len <= 0) return "none";
    if (!t) {
        text_copy(dst, size_t(len), "none");
        return dst;
    }
    platform_lock hold(t->mu);
    // Copied into the caller's buffer because the stored name can be rewritten when the radio
    // changes, so a pointer to it would not be dependable.
    text_copy(dst, size_t(len), t->backend_name);
    return dst;
}

void rig_thread_ports(rig_thread *t, char *cat, size_t cat_size, char *ptt, size_t ptt_size) {
    if (cat && cat_size) cat[0] = '\0';
    if (ptt && ptt_size) ptt[0] = '\0';
    if (!t) return;
    platform_lock hold(t->mu);
    if (cat) text_copy(cat, cat_size, t->cat_port_name);
    if (ptt) text_copy(ptt, ptt_size, t->ptt_port_name);
}

void rig_thread_ports_note(rig_thread *t, char *buf, size_t size) {
    if (!buf || !size) return;
    buf[0] = '\0';
    if (!t) return;
    platform_lock hold(t->mu);
    text_copy(buf, size, t->ports_note);
}

int rig_thread_set_poll_ms(rig_thread *t, int ms) {
    // Zero is allowed and withdraws the operator's choice; other values outside 50 to 5000 are
    // refused and change nothing.
    if (!t || (ms != 0 && !poll_valid(ms))) return 0;
    // Setting the same value again succeeds without waking the thread. A real change raises
    // poll_changed, which makes the next tick log the rig in use again.
    if (t->poll_ms_operator.exchange(uint32_t(ms)) != uint32_t(ms)) {
        t->poll_changed.store(1);
        platform_lock hold(t->mu);
        t->wake_count.fetch_add(1);
        platform_condvar_broadcast(t->cv);
    }
    return 1;
}

int rig_thread_poll_ms(rig_thread *t, const char **source, int *file_ms, int *operator_ms) {
    const int op = t ? int(t->poll_ms_operator.load()) : 0;
    int file = 0;
    if (t) {
        platform_lock hold(t->mu);
        file = t->file_poll_ms;
    }
    if (file_ms) *file_ms = file;
    if (operator_ms) *operator_ms = op;
    // The returned period is the one in effect, while file_ms and operator_ms receive the raw
    // values, with 0 for an operator who has not chosen.
    return rig_poll_effective(op, file, source);
}

int rig_poll_effective(int operator_ms, int file_ms, const char **source) {
    const char *src = "default";
    int ms = kDefaultPollMs;
    // The operator goes before the rig file, and the default comes last. An invalid value is
    // skipped, not clamped: with 20 from the operator and 300 in the file the result is 300 from
    // "rig_file", and with 0 for both it is 175.
    if (poll_valid(operator_ms)) {
        src = "operator";
        ms = operator_ms;
    } else if (poll_valid(file_ms)) {
        src = "rig_file";
        ms = file_ms;
    }
    if (source) *source = src;
    return ms;
}

const char *rig_retune_status_name(int status) {
    static const char *const names[] = {"ok", "no_cat", "mode", "busy", "failed", "no_change", "out_of_range"};
    // A number outside the table gives "?", so an unknown status is not mistaken for "ok" at
    // position 0.
    return status >= 0 && status < int(std::size(names)) ? names[status] : "?";
}

const char *rig_power_status_name(int status) {
    static const char *const names[] = {"ok",      "no_cat", "busy", "read_failed", "set_failed",
                                        "not_min", "not_lowered", "owed", "no_line"};
    return status >= 0 && status < int(std::size(names)) ? names[status] : "?";
}

const char *rig_firmware_state_name(int state) { return state == 1 ? "no_answer" : state == 2 ? "read" : "not_asked"; }

void rig_thread_age_decode_for_test(rig_thread *t, int seconds) {
    if (!t) return;
    const uint64_t now = rt_now(t);
    platform_lock hold(t->mu);
    const uint64_t back = uint64_t(seconds) * 1000;
    // Kept at 1 or more, since 0 would mean that nothing was ever decoded, and the subtraction
    // does not wrap on a young clock. The number of decodes is unchanged, so rx_went_deaf still
    // needs at least five of them.
    t->last_decode_ms = now > back + 1 ? now - back : 1;
}

void rig_thread_hold_rebind_for_test(rig_thread *t, bool on) {
    if (t) t->hold_rebind.store(on ? 1 : 0);
}

rig_backend *rig_thread_backend_for_test(rig_thread *t) { return t ? rig_control_backend_for_test(t->rig) : nullptr; }
