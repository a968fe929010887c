// Keying and the stuck-transmitter watchdog: the latest key intent is written to the radio ahead
// of every request and confirmed by reading the transmit state where the rig can; between keys
// every poll that reads transmit is judged: a transmission the station keyed and did not release
// is stuck and released (unkey twice, then drop the line), one it did not key is reported and left
// alone.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/env_settings.h"
#include "common/log.h"
#include "common/text.h"
#include "daemon/audio/audio_thread.h"
#include "daemon/rig/rig_key_mark.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/rig/rig_thread_internal.h"

namespace {

constexpr uint64_t kConfirmMs = 60;     // a key-up must read transmit within this
constexpr uint32_t kConfirmStepMs = 20;  // between confirmation reads
constexpr uint32_t kStuckStepMs = 20;    // between the release's steps

const char *check_text(int validation_ms, char *buf, size_t size) {
    if (validation_ms < 0) return "auto_poll";
    std::snprintf(buf, size, "%d", validation_ms);
    return buf;
}

void log_key(int level, bool tx, bool ok, bool confirmed, const char *state, uint64_t seq, int32_t reads, uint64_t ms,
             const char *reason, const char *check) {
    const log_kv kv[] = {log_kv_bool("tx", tx),      log_kv_bool("ok", ok),     log_kv_bool("confirmed", confirmed),
                         log_kv_str("state", state), log_kv_u64("seq", seq),    log_kv_i32("reads", reads),
                         log_kv_u64("ms", ms),       log_kv_str("reason", reason), log_kv_str("check", check)};
    log_write_kv(level, LOG_CAT_GENERAL, "rig_thread_key", kv, std::size(kv));
}

// One attempt to release a transmitter that still transmits after the station's unkey: 1 when
// it still does. *how says how it was released (for the notice of a release at the first try).
int recover_stuck(rig_thread *t, const char **how) {
    t->stuck_attempts++;
    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_ptt_stuck_detected", nullptr, 0);
    const bool line = t->key_tier == RIG_TIER_LINE;
    for (int attempt = 1; attempt <= 2; attempt++) {
        rt_log_unkey(rig_control_key(t->rig, false) != 0, "stuck_retry");
        rt_sleep(t, kStuckStepMs);
        bool ptt = false;
        if (!t->has_ptt_read || rt_read_ptt(t, &ptt) != 0 || !ptt) {
            const log_kv kv[] = {log_kv_str("via", line ? "line_unkey_retry" : "cat_unkey_retry"), log_kv_i32("try", attempt)};
            log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_ptt_recovered", kv, std::size(kv));
            *how = line ? "PTT stuck ON; recovered by dropping the keying line again."
                        : "PTT stuck ON; recovered by re-sending the CAT unkey.";
            return 0;
        }
    }
    rt_log_unkey(rig_control_force_unkey_line(t->rig) != 0, "stuck_line_drop");
    rig_control_log_serial_state(t->rig, "recover");
    rt_sleep(t, kStuckStepMs);
    bool ptt = false;
    if (t->has_ptt_read && rt_read_ptt(t, &ptt) == 0 && ptt) {
        const log_kv kv[] = {log_kv_i32("attempts", t->stuck_attempts)};
        log_write_kv(LOG_ERROR, LOG_CAT_GENERAL, "rig_ptt_stuck_unrecovered", kv, std::size(kv));
        return 1;
    }
    const log_kv kv[] = {log_kv_str("via", "line_drop"), log_kv_i32("try", 0)};
    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_ptt_recovered", kv, std::size(kv));
    *how = "PTT stuck ON; recovered by dropping the keying line. Check the rig's CAT interface.";
    return 0;
}

// The operator hears of a stuck transmitter once when it stays stuck and once when it is free
// again; the release attempts in between are only counted.
void stuck_told(rig_thread *t, bool still, const char *how) {
    if (still) {
        if (t->stuck_notice) return;
        t->stuck_notice = true;
        rt_notify(t, 3, "ptt_stuck",
                  "PTT is stuck ON and automatic recovery failed -- the transmitter may be locked keyed. Check the "
                  "radio NOW. Zevra keeps trying to release it at every poll.");
        return;
    }
    if (t->stuck_notice) {
        rt_clear_stuck_notice(t);
        return;
    }
    t->stuck_attempts = 0;
    rt_notify(t, 1, "ptt_stuck_recovered", how);
}

// Why a key-up may not be served now (its log state), or null.
const char *keyup_held(rig_thread *t) {
    platform_lock hold(t->mu);
    if (t->snap.stuck_now || t->stuck_notice) return "refused_ptt_stuck";
    if (t->foreign_tx) return "refused_transmit_not_ours";
    return nullptr;
}

// A key-up served without a write: the station is not keyed and the intent is refused. A mark
// laid for it goes again unless an earlier key-up of the station's is still not released.
void refuse_keyup(rig_thread *t, uint64_t seq, const char *state, const char *check) {
    if (!t->keyed_by_us) rt_key_mark(t, false);
    {
        platform_lock hold(t->mu);
        t->snap.station_keyed = 0;
        t->snap.last_key_seq = seq;
        t->snap.key_state_unknown = 0;
        t->snap.last_key_ok = 0;
    }
    log_key(LOG_WARN, true, false, false, state, seq, 0, 0, "request", check);
    rt_status_changed(t);
}

bool intent_pending(rig_thread *t) {
    platform_lock hold(t->mu);
    return t->key_pending;
}

// The radio's last answer to a transmit read is recent enough for a key-up to act on: asked at
// most RIG_KEYUP_READ_MS ago, or, for a radio too slow for that at its last reads, answered just
// now.
bool ptt_read_fresh(rig_thread *t) {
    if (!t->ptt_read_ms) return false;
    const uint64_t now = rt_now(t);
    if (now - t->ptt_read_asked_ms <= RIG_KEYUP_READ_MS) return true;
    return t->ptt_slow_reads >= 2 && now - t->ptt_read_ms <= RIG_KEYUP_AFTER_ANSWER_MS;
}

// A key-up is written only on the radio's own word that it receives, given at most
// RIG_KEYUP_READ_MS before: an older answer is asked again. Null when the key-up may go; else its
// refusal (the log state): the radio reads transmit (judged as any poll's read: a transmission the
// station did not start is reported, its own is released), it did not answer, or its answer is
// still too old after three reads (in doubt the station does not key).
const char *keyup_read_refusal(rig_thread *t) {
    if (!t->has_ptt_read) return nullptr;
    bool on = false;
    // One slow answer (a busy machine) is asked again; a radio slow at every read is taken at its
    // answer.
    for (int reads = 0; reads < 3 && !ptt_read_fresh(t); reads++) {
        if (rt_read_ptt(t, &on) == 0) continue;
        const log_kv kv[] = {log_kv_str("why", "the radio did not answer the read of its transmit state")};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_keyup_unread", kv, std::size(kv));
        rt_notify(
            t, 2, "rig_keyup_unread",
            "Zevra did not key the radio: it did not answer when asked whether it was already transmitting, "
            "so Zevra could not tell. Check the radio's CAT connection.");
        return "refused_transmit_unread";
    }
    if (!ptt_read_fresh(t)) return "refused_transmit_read_old";
    if (!t->ptt_read_on) return nullptr;
    // The station's own transmission on (a key-up still on, a burst straight after the last, or
    // a control of its own): it goes on.
    {
        platform_lock hold(t->mu);
        if ((t->keyed_by_us && t->snap.station_keyed) || t->ctl_active) return nullptr;
    }
    rt_supervise_transmit(t, true);
    if (const char *held = keyup_held(t)) return held;
    // Released at this read after all (the station's own transmission let go): the key-up goes on
    // the release's own receive read.
    return ptt_read_fresh(t) && !t->ptt_read_on ? nullptr : "refused_transmit_not_ours";
}

// Nothing of the station's is on the radio: no key-up of its since its last release was written
// (the last was refused, or none came), so an unkey has nothing to undo and writes nothing, and a
// transmission it did not start is never touched.
bool nothing_keyed(rig_thread *t) {
    platform_lock hold(t->mu);
    return !t->keyed_by_us && !t->snap.station_keyed;
}

// An unkey with nothing of the station's on the radio: served without a write.
void unkey_unwritten(rig_thread *t, uint64_t seq, const char *check) {
    {
        platform_lock hold(t->mu);
        t->key_written_seq = seq;
        t->snap.station_keyed = 0;
        t->snap.last_key_seq = seq;
        t->snap.key_state_unknown = 0;
        t->snap.last_key_ok = 1;
    }
    log_key(LOG_INFO, false, true, false, "not_keyed", seq, 0, 0, "request", check);
    rt_status_changed(t);
}

constexpr uint64_t kProfileReadMs = 500;  // how long a key test keeps reading the keyed state

// Reads made for a key test alone: every 20 ms for up to 500 ms after the key command, until the
// radio reads as wanted or a new intent comes. True when it read as wanted.
bool profile_reads(rig_thread *t, rig_profile_key_record *rec, uint64_t t0, bool want_tx) {
    for (;;) {
        const uint64_t now = rt_now(t);
        if (now - t0 >= kProfileReadMs || intent_pending(t)) return false;
        const uint64_t left = t0 + kProfileReadMs - now;
        rt_sleep(t, uint32_t(left < kConfirmStepMs ? left : kConfirmStepMs));
        bool on = false;
        const bool answered = rt_read_ptt(t, &on) == 0;
        prof_key_read(t, rec, t0, answered, on);
        if (answered && on == want_tx) return true;
    }
}

}  // namespace

void rt_log_unkey(bool ok, const char *reason) {
    log_key(LOG_INFO, false, ok, false, "not_read", 0, 0, 0, reason, "n/a");
}

void rt_may_tx_sync(rig_thread *t, uint8_t value) {
    if (t->may_tx_cached == value) return;
    t->may_tx_cached = value;
    {
        platform_lock hold(t->mu);
        t->snap.may_be_transmitting = value;
    }
    if (value) {
        log_write_kv(LOG_ERROR, LOG_CAT_GENERAL, "rig_may_transmit", nullptr, 0);
        rt_notify(t, 3, "rig_may_transmit",
                  "The radio may still be transmitting: switch it off. Zevra lost its link to the radio while keying "
                  "it and could not unkey it. Zevra will not transmit until the radio is back.");
    } else {
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_may_transmit_cleared", nullptr, 0);
        rt_notify(t, 1, "rig_may_transmit_cleared", "The radio is back and reads receive.");
    }
}

void rt_clear_stuck_notice(rig_thread *t) {
    const int32_t attempts = t->stuck_attempts;
    t->stuck_attempts = 0;
    if (!t->stuck_notice) return;
    t->stuck_notice = false;
    const log_kv kv[] = {log_kv_i32("attempts", attempts)};
    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_ptt_stuck_cleared", kv, std::size(kv));
    char text[120];
    std::snprintf(text, sizeof text, "PTT is no longer stuck ON. Zevra tried %d time%s to release it.", int(attempts),
                  attempts == 1 ? "" : "s");
    rt_notify(t, 1, "ptt_stuck_cleared", text);
}

void rt_clear_foreign(rig_thread *t) {
    if (!t->foreign_tx) return;
    t->foreign_tx = false;
    {
        platform_lock hold(t->mu);
        t->snap.keyed = 0;
    }
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_ptt_foreign_tx_cleared", nullptr, 0);
    rt_notify(t, 1, "rig_transmit_not_ours_cleared", "The radio reads receive again.");
}

// ---- the key mark -----------------------------------------------------------------------------

bool rt_key_controlled(rig_thread *t) { return t->rig && t->key_tier != RIG_TIER_VOX; }

void rt_key_mark_take(rig_thread *t) {
    {
        platform_lock hold(t->mu);
        if (!t->mark_handed_new) return;
        t->mark_handed_new = false;
        text_copy(t->mark_path, sizeof t->mark_path, t->mark_handed);
    }
    const int look = rig_key_mark_look(t->mark_path);
    t->mark_on = look == RIG_KEY_MARK_LAID;
    t->mark_unreadable = look == RIG_KEY_MARK_UNREADABLE;
    t->mark_check_due = true;
    t->mark_check_at_open = true;
    if (look != RIG_KEY_MARK_NONE) {
        const log_kv kv[] = {log_kv_str("path", t->mark_path), log_kv_bool("readable", t->mark_on)};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_key_mark_found", kv, std::size(kv));
    }
    // A self test's lowered power that was never put back: owed now, put back once the radio is
    // free.
    double watts = 0.0;
    if (rig_key_mark_power_read(t->mark_path, &watts)) {
        t->power_left_by_crash = true;
        platform_lock hold(t->mu);
        t->restore_owed = true;
        t->restore_w = watts;
        t->restore_requested = true;
        t->wake_count.fetch_add(1);
    }
}

void rt_key_mark(rig_thread *t, bool on) {
    rt_key_mark_take(t);
    if (!t->mark_path[0] || t->mark_on == on) return;
    // A mark that could not be laid refuses the key-up (rt_key_mark_lay); one that could not be
    // removed stays known as laid.
    if (on)
        t->mark_on = rig_key_mark_set(t->mark_path);
    else
        t->mark_on = !rig_key_mark_clear(t->mark_path);
}

namespace {

void mark_hold_publish(rig_thread *t, bool on) {
    t->mark_failed = on;
    platform_lock hold(t->mu);
    t->snap.no_key_mark = on ? 1 : 0;
}

}  // namespace

bool rt_key_mark_lay(rig_thread *t) {
    rt_key_mark_take(t);
    if (!t->mark_path[0] || !rt_key_controlled(t) || t->mark_on) return true;
    int error = 0;
    t->mark_on = rig_key_mark_set(t->mark_path, &error);
    if (t->mark_on) {
        t->mark_unreadable = false;
        if (t->mark_failed) {
            mark_hold_publish(t, false);
            rt_notify(t, 1, "rig_key_mark_failed_cleared", "Zevra can record its keying again and may transmit.");
        }
        return true;
    }
    if (!t->mark_failed) {
        mark_hold_publish(t, true);
        t->mark_retry_ms = rt_now(t);
        char text[1024];
        std::snprintf(text, sizeof text,
                      "Zevra did not key the radio: it could not write %s, the record that it keyed the radio (%s). "
                      "Without it a crash while transmitting could leave the radio keyed unnoticed. Free space on "
                      "that disk, make the folder writable, or remove what stands at that name; Zevra transmits "
                      "again once it can write it.",
                      t->mark_path, std::strerror(error));
        rt_notify(t, 3, "rig_key_mark_failed", text);
    }
    return false;
}

void rt_key_mark_retry(rig_thread *t) {
    if (!t->mark_failed) return;
    const uint64_t now = rt_now(t);
    if (now - t->mark_retry_ms < env_settings_get().rig_mark_retry_ms) return;
    t->mark_retry_ms = now;
    if (!rt_key_controlled(t) || !rt_key_mark_lay(t)) return;
    // Laid only to see that it can be: gone again (the radio is not keyed).
    rt_key_mark(t, false);
}

namespace {

// The operator is told, also a client that connects later, that the radio was found transmitting
// on the station's own key (or, with a record that could not be read, maybe its own) and unkeyed.
void tell_left_keyed(rig_thread *t, bool released, bool unread) {
    const char *found = !t->mark_on   ? "Zevra could not read its record of keying the radio, so Zevra may have keyed "
                                        "it before it stopped, and "
                        : t->mark_check_at_open ? "Zevra keyed the radio before it stopped unexpectedly, and "
                                                : "Zevra keyed the radio before its port was lost, and ";
    const char *what = unread ? "cannot read whether it still transmits: Zevra sent it an unkey."
                       : released ? "it was still transmitting: Zevra unkeyed it."
                                  : "it was still transmitting: Zevra sent it an unkey, but it still reads transmit. Check the "
                                    "radio NOW.";
    char text[320];
    std::snprintf(text, sizeof text, "%s%s", found, what);
    rt_notify(t, 2, "rig_left_keyed", text);
}

// A mark found where nothing of the station's can unkey the radio (VOX): the operator is told to
// look at the radio, and the mark goes.
void tell_left_uncontrolled(rig_thread *t) {
    const log_kv kv[] = {log_kv_str("how", t->mark_check_at_open ? "open" : "reopen"), log_kv_str("state", "no_control")};
    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_left_keyed_unkeyed", kv, std::size(kv));
    rt_notify(t, 2, "rig_left_keyed",
              "Zevra was transmitting before it stopped unexpectedly, and it has no control of the radio's "
              "transmitter, so it could not unkey it: check the radio.");
    rt_key_mark(t, false);
}

// Unkeys the radio the mark says the station keyed: true when it then reads receive.
bool unkey_left_keyed(rig_thread *t, bool unread) {
    const bool ok = rig_control_key(t->rig, false) != 0;
    rt_log_unkey(ok, "left_keyed");
    bool released = false;
    if (!unread) {
        rt_sleep(t, kStuckStepMs);
        bool on = true;
        released = rt_read_ptt(t, &on) == 0 && !on;
    }
    const log_kv kv[] = {log_kv_str("how", t->mark_check_at_open ? "open" : "reopen"), log_kv_bool("ok", ok),
                         log_kv_str("state", unread ? "not_read" : released ? "unkeyed" : "keyed")};
    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_left_keyed_unkeyed", kv, std::size(kv));
    return ok && (released || unread);
}

}  // namespace

bool rt_key_mark_check(rig_thread *t, bool ptt) {
    if (!t->mark_check_due) return false;
    t->mark_check_due = false;
    if ((t->mark_on || t->mark_unreadable) && !rt_key_controlled(t)) {
        tell_left_uncontrolled(t);
        return false;
    }
    // No mark, or the radio receiving: an ordinary poll (a transmission is not ours; receive
    // removes the mark). An unreadable record may be the station's own: the radio is unkeyed.
    if (!(t->mark_on || t->mark_unreadable) || !ptt) {
        t->foreign_at_open = ptt;
        return false;
    }
    const bool released = unkey_left_keyed(t, false);
    tell_left_keyed(t, released, false);
    if (!released) {
        // Still on: the station's own stuck transmitter, released at this poll and the next.
        t->keyed_by_us = true;
        return false;
    }
    t->keyed_by_us = false;
    rt_key_mark(t, false);
    rt_clear_foreign(t);
    {
        platform_lock hold(t->mu);
        t->snap.keyed = 0;
    }
    rt_status_changed(t);
    return true;
}

void rt_key_mark_check_unread(rig_thread *t) {
    if (!t->mark_check_due || !t->rig) return;
    t->mark_check_due = false;
    if (!t->mark_on && !t->mark_unreadable) return;
    if (!rt_key_controlled(t)) {
        tell_left_uncontrolled(t);
        return;
    }
    const bool sent = unkey_left_keyed(t, true);
    tell_left_keyed(t, false, true);
    if (sent) rt_key_mark(t, false);
}

void rt_service_key(rig_thread *t, bool tx, uint64_t seq) {
    char check_buf[16];
    const char *check = check_text(t->has_ptt_read ? t->tx_validation_ms : -1, check_buf, sizeof check_buf);
    rt_key_mark_take(t);
    bool keying_lost;
    {
        platform_lock hold(t->mu);
        keying_lost = t->snap.keying_lost;
    }
    if (!tx && t->old_unkey_owed) {
        t->old_unkey_owed = false;
        {
            platform_lock hold(t->mu);
            t->snap.last_key_ok = 1;
            t->snap.last_key_seq = seq;
        }
        const log_kv kv[] = {log_kv_bool("tx", false), log_kv_u64("seq", seq), log_kv_str("reason", "old_radio_unkey"),
                             log_kv_str("note", "the unkey of a transmission the rig change ended: the change unkeyed the old radio")};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_key_dropped", kv, std::size(kv));
        return;
    }
    // Without the means to key (the port lost with the keying on it, or a configured radio not
    // there), a key-up is refused and nothing is written.
    const bool no_means = keying_lost && (t->device_lost || !t->rig || t->reopen_unconfirmed);
    if (tx) {
        t->mode_check_wanted = false;
        t->old_unkey_owed = false;
        if (no_means) {
            {
                platform_lock hold(t->mu);
                t->snap.station_keyed = 0;
                t->snap.keyed = 0;
                t->snap.last_key_seq = seq;
                t->snap.key_state_unknown = 0;
                t->snap.last_key_ok = 0;
            }
            rt_fault(t, 5, 1);
            log_key(LOG_WARN, true, false, false, "refused_port_lost", seq, 0, 0, "request", check);
            return;
        }
    }
    // Whenever it was posted, a key-up is not served onto a transmitter the station could not
    // release or did not key, nor before the mark is on the disk (a crash from then on leaves it).
    if (tx) {
        // The mark goes first: nothing slow stands between the read and the write.
        const char *held = keyup_held(t);
        if (!held && !rt_key_mark_lay(t)) held = "refused_no_key_mark";
        if (!held) held = keyup_read_refusal(t);
        // A newer intent came while the radio was read: it is served instead.
        if (!held && intent_pending(t)) {
            if (!t->keyed_by_us) rt_key_mark(t, false);
            return;
        }
        if (held) {
            refuse_keyup(t, seq, held, check);
            return;
        }
        t->mark_check_due = false;
    } else if (!no_means && nothing_keyed(t)) {
        unkey_unwritten(t, seq, check);
        return;
    }
    const bool unkey_without_keying = !tx && no_means;
    rig_profile_key_record *rec = rt_profile_key_begin(t);
    const uint64_t t0 = rt_now(t);
    if (tx) t->keyed_by_us = true;
    {
        platform_lock hold(t->mu);
        t->key_writing = true;
    }
    const bool ok = rig_control_key(t->rig, tx) != 0;
    {
        platform_lock hold(t->mu);
        t->key_written_seq = seq;
    }
    uint8_t station_keyed = 1;
    bool port_gone = false;
    int gone_code = 0;
    if (!ok && t->recovery_on) {
        rt_fault(t, 5, tx ? 1 : 0);
        gone_code = rig_control_line_error(t->rig);
        if (t->recovery_on && t->key_tier == RIG_TIER_LINE && gone_code && rig_io_errno_is_gone(gone_code)) {
            port_gone = true;
            if (tx) {
                t->keyed_by_us = false;
                station_keyed = 0;
            }
        }
    }
    rig_control_log_serial_state(t->rig, "key");
    bool validated, deferred, skip_read;
    {
        platform_lock hold(t->mu);
        validated = t->has_ptt_read && t->tx_validation_ms >= 0;
        deferred = !tx && !unkey_without_keying && validated;
        skip_read = validated || unkey_without_keying;
        t->confirm_pending = false;
    }
    int32_t reads = 0;
    bool read_made = false, read_ok = false, read_state = false;
    if (!skip_read && t->has_ptt_read) {
        read_made = true;
        read_ok = rt_read_ptt(t, &read_state) == 0;
        prof_key_read(t, rec, t0, read_ok, read_state);
        if (read_ok) reads++;
    }
    bool state = tx, unknown = false;
    const bool assumed = !t->has_ptt_read;
    if (tx && ok) {
        if (!t->has_ptt_read) {
            state = true;
        } else if (read_made && !read_ok) {
            unknown = true;
        } else if (read_made && read_state) {
            state = true;
        } else {
            // Read every 20 ms until transmit, 60 ms after the write, or a newer intent.
            state = false;
            for (;;) {
                const uint64_t now = rt_now(t);
                if (now - t0 > kConfirmMs - 1 || intent_pending(t)) break;
                const uint64_t left = t0 + kConfirmMs - now;
                rt_sleep(t, uint32_t(left < kConfirmStepMs ? left : kConfirmStepMs));
                bool on = false;
                if (rt_read_ptt(t, &on) != 0) {
                    prof_key_read(t, rec, t0, false, false);
                    unknown = true;
                    break;
                }
                prof_key_read(t, rec, t0, true, on);
                reads++;
                if (on) {
                    state = true;
                    break;
                }
            }
        }
    } else if (read_made) {
        state = read_ok ? read_state : tx;
        unknown = !read_ok;
    } else if (unkey_without_keying || deferred) {
        state = false;
    } else {
        state = tx;
        unknown = t->has_ptt_read;
    }
    const bool ptt = unknown ? false : state;
    // A key test also times a key-up the station calls refused, and reads an unkey the station
    // confirms only at its next poll.
    bool as_asked = tx ? ok && !unknown && state : read_made && read_ok && !read_state;
    if (rec && ok && t->has_ptt_read) {
        if (tx && !as_asked)
            profile_reads(t, rec, t0, true);
        else if (!tx && !read_made)
            as_asked = profile_reads(t, rec, t0, false);
    }

    uint8_t keyed, stuck_now;
    int32_t stuck_recoveries;
    {
        platform_lock hold(t->mu);
        keyed = t->snap.keyed;
        stuck_now = t->snap.stuck_now;
        stuck_recoveries = t->snap.stuck_recoveries;
    }
    if (deferred) {
        platform_lock hold(t->mu);
        t->confirm_pending = true;
        t->confirm_seq = seq;
        t->confirm_t = t0;
    }
    if (!tx && !unkey_without_keying && (unknown || !state) && ((read_made && read_ok) || deferred)) {
        t->keyed_by_us = false;
        station_keyed = 0;
        keyed = 0;
        stuck_now = 0;
        // Read back as released; a deferred unkey is confirmed at the next poll.
        if (read_made && read_ok) rt_key_mark(t, false);
    } else if (tx || unkey_without_keying) {
        keyed = (tx && !ok && assumed) ? 0 : ptt;
        if (unkey_without_keying) station_keyed = 0;
    } else {
        // A rig that cannot read its transmit state: the written unkey is all there is to know.
        if (assumed && ok) {
            t->keyed_by_us = false;
            rt_key_mark(t, false);
        }
        keyed = ptt;
        if (ptt) {
            stuck_recoveries++;
            const char *how = "";
            const bool still = recover_stuck(t, &how) != 0;
            if (!still) {
                t->keyed_by_us = false;
                keyed = 0;
                stuck_now = 0;
            } else {
                keyed = 1;
                stuck_now = 1;
                // Published before the operator is told: whatever the notice prompts meets the hold.
                platform_lock hold(t->mu);
                t->snap.keyed = 1;
                t->snap.stuck_now = 1;
            }
            stuck_told(t, still, how);
        }
        station_keyed = port_gone ? 1 : 0;
    }
    if (!tx && port_gone) station_keyed = 1;
    const bool key_ok = ok && (unknown || tx == ptt);
    {
        platform_lock hold(t->mu);
        t->snap.keyed = keyed;
        t->snap.key_state_unknown = unknown ? 1 : 0;
        t->snap.station_keyed = station_keyed;
        t->snap.last_key_ok = key_ok ? 1 : 0;
        t->snap.stuck_recoveries = stuck_recoveries;
        t->snap.last_key_seq = seq;
        t->snap.stuck_now = stuck_now;
    }
    if (!tx && bool(stuck_now) != t->stuck_notice) {
        if (stuck_now)
            t->stuck_notice = true;
        else
            rt_clear_stuck_notice(t);
    }
    rt_profile_key_end(t, rec, tx, ok, as_asked, t0);
    const uint64_t now = rt_now(t);
    t->last_poll_ms = now;
    t->polled = true;
    const char *state_name = unknown ? "unknown" : assumed ? "assumed" : ptt ? "keyed" : "unkeyed";
    log_key(LOG_INFO, tx, ok, keyed != 0, state_name, seq, reads, now - t0, "request", check);
    if (port_gone) {
        const log_kv kv[] = {log_kv_str("how", "keying_line"), log_kv_i32("code", gone_code), log_kv_bool("tx", tx)};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_port_gone", kv, std::size(kv));
        if (!t->device_lost) rt_enter_device_lost(t);
    }
    rt_status_changed(t);
}

void rt_supervise_transmit(rig_thread *t, bool ptt) {
    if (rt_ctl_supervise(t, ptt)) return;
    bool confirm_stuck = false;
    bool confirm;
    uint64_t confirm_seq, confirm_t;
    {
        platform_lock hold(t->mu);
        confirm = t->confirm_pending;
        confirm_seq = t->confirm_seq;
        confirm_t = t->confirm_t;
        t->confirm_pending = false;
    }
    if (confirm) {
        char check_buf[16];
        const char *check = check_text(t->tx_validation_ms, check_buf, sizeof check_buf);
        log_key(ptt ? LOG_WARN : LOG_INFO, false, !ptt, ptt, ptt ? "keyed" : "unkeyed", confirm_seq, 1,
                rt_now(t) - confirm_t, "heartbeat", check);
        // A radio still transmitting after the station's unkey is stuck, not foreign.
        confirm_stuck = ptt;
    }
    if (ptt) {
        if (t->keyed_by_us || t->stuck_notice || confirm_stuck) {
            const char *how = "";
            const bool still = recover_stuck(t, &how) != 0;
            {
                platform_lock hold(t->mu);
                t->snap.stuck_recoveries++;
                t->snap.keyed = still ? 1 : 0;
                t->snap.stuck_now = still ? 1 : 0;
            }
            if (!still) {
                t->keyed_by_us = false;
                rt_may_tx_sync(t, 0);
            }
            stuck_told(t, still, how);
            rt_status_changed(t);
        } else if (!t->foreign_tx) {
            t->foreign_tx = true;
            {
                platform_lock hold(t->mu);
                t->snap.keyed = 1;
            }
            const log_kv kv[] = {log_kv_str("found", t->foreign_at_open ? "at_open" : "running")};
            log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_ptt_foreign_tx", kv, std::size(kv));
            // Found so when the radio was opened, with no record of the station's keying, it may be
            // a key-up of a run whose record is gone: the station says only what it knows.
            rt_notify(t, 2, "rig_transmit_not_ours",
                      t->foreign_at_open ? "The radio was transmitting when Zevra connected to it, and Zevra "
                                           "has no record that it "
                                           "keyed it. Zevra has changed nothing: if the radio should be "
                                           "receiving, stop it at the radio."
                                         : "The radio reads transmit; Zevra did not key it. Zevra has "
                                           "changed nothing: if the radio "
                                           "should be receiving, stop it at the radio.");
            t->foreign_at_open = false;
            rt_status_changed(t);
        }
        return;
    }
    t->keyed_by_us = false;
    rt_key_mark(t, false);
    rt_may_tx_sync(t, 0);
    if (t->stuck_notice || t->foreign_tx) {
        {
            platform_lock hold(t->mu);
            t->snap.keyed = 0;
            t->snap.stuck_now = 0;
        }
        rt_clear_stuck_notice(t);
        rt_clear_foreign(t);
        rt_status_changed(t);
    }
}

// ---- control transmissions ---------------------------------------------------------------------

namespace {

constexpr uint64_t kCtlLimitMs = 14999;
constexpr uint64_t kCtlRetryMs = 3000;
constexpr uint64_t kCtlNoTransmitMs = 3000;

bool key_wanted(rig_thread *t) {
    platform_lock hold(t->mu);
    return t->key_pending || t->snap.station_keyed;
}

}  // namespace

int rt_ctl_unkey(rig_thread *t, const char *reason) {
    const bool stopped = rig_control_control_stop(t->rig, t->ctl_index) == 0;
    if (!stopped) rig_control_cat_unkey(t->rig);
    rt_log_unkey(stopped, reason);
    bool tx = true;
    for (int i = 0; i < 3; i++) {
        if (i) rt_sleep(t, 20);
        bool ptt = true;
        tx = rt_read_ptt(t, &ptt) != 0 || ptt;
        if (!tx) break;
        if (i == 0 && stopped) rt_log_unkey(rig_control_cat_unkey(t->rig) == 0, reason);
    }
    return tx ? 1 : 0;
}

void rt_ctl_tx_end(rig_thread *t, const char *how, const char *text) {
    if (!t->ctl_active) return;
    t->ctl_active = false;
    const char *name = "?";
    {
        platform_lock hold(t->mu);
        if (!t->key_pending && !t->snap.station_keyed) t->snap.keyed = 0;
        t->snap.control_tx_active = 0;
        t->snap.control_transmitted = t->ctl_seen;
        t->snap.control_tx_seq = t->ctl_seq;
        t->snap.result_count++;
        text_copy(t->snap.result_text, sizeof t->snap.result_text, text ? text : "");
        if (t->ctl_index >= 0 && t->ctl_index < t->control_count) name = t->controls[t->ctl_index].name;
    }
    const log_kv kv[] = {log_kv_str("control", name), log_kv_str("how", how), log_kv_bool("transmitted", t->ctl_seen),
                         log_kv_u64("ms", rt_now(t) - t->ctl_start), log_kv_u64("seq", t->ctl_seq)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_control_tx_end", kv, std::size(kv));
    rt_status_changed(t);
}

bool rt_ctl_supervise(rig_thread *t, bool ptt) {
    if (!t->ctl_active) return false;
    const uint64_t now = rt_now(t), elapsed = now - t->ctl_start;
    if (!ptt) {
        if (t->ctl_seen)
            rt_ctl_tx_end(t, "finished", "");
        else if (elapsed >= kCtlNoTransmitMs)
            rt_ctl_tx_end(t, "no_transmit", "The radio did not transmit (a tuner that already matches may not).");
        return true;
    }
    if (!t->ctl_seen) {
        t->ctl_seen = true;
        {
            platform_lock hold(t->mu);
            t->snap.keyed = 1;
            t->snap.control_transmitted = 1;
        }
        const log_kv kv[] = {log_kv_u64("ms", elapsed), log_kv_u64("seq", t->ctl_seq)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_control_tx_on_air", kv, std::size(kv));
        rt_status_changed(t);
    }
    if (elapsed <= kCtlLimitMs || (t->ctl_last_try && now - t->ctl_last_try < kCtlRetryMs)) return true;
    if (key_wanted(t)) {
        rt_ctl_tx_end(t, "station_keyed", "Ended: the station keyed the radio.");
    } else if (t->ctl_tries < 2) {
        t->ctl_tries++;
        t->ctl_last_try = now ? now : 1;
        if (rt_ctl_unkey(t, "control_limit") == 0)
            rt_ctl_tx_end(t, "limit", "Stopped: the radio was still transmitting after the limit, so Zevra unkeyed it.");
    } else {
        rt_ctl_left_on(t);
    }
    return true;
}

void rt_ctl_left_on(rig_thread *t) {
    if (!t->ctl_active) return;
    char name[sizeof t->controls[0].name] = "?";
    {
        platform_lock hold(t->mu);
        if (t->ctl_index >= 0 && t->ctl_index < t->control_count) text_copy(name, sizeof name, t->controls[t->ctl_index].name);
    }
    rt_ctl_tx_end(t, "limit_failed", "The radio still reads transmit after Zevra stopped it twice: stop it at the radio.");
    // The station pressed it: the transmission stays the station's, a stuck transmitter that every
    // poll reading transmit goes on releasing, never one "Zevra did not key".
    t->keyed_by_us = true;
    t->stuck_attempts += t->ctl_tries;
    {
        platform_lock hold(t->mu);
        t->snap.keyed = 1;
        t->snap.stuck_now = 1;
    }
    const log_kv kv[] = {log_kv_str("control", name), log_kv_u64("seq", t->ctl_seq)};
    log_write_kv(LOG_ERROR, LOG_CAT_GENERAL, "rig_control_stuck", kv, std::size(kv));
    if (!t->stuck_notice) {
        t->stuck_notice = true;
        char text[256];
        std::snprintf(text, sizeof text,
                      "The radio still transmits after Zevra stopped its %s control twice -- the transmitter may be "
                      "locked keyed. Check the radio NOW. Zevra keeps trying to release it at every poll.",
                      name);
        rt_notify(t, 3, "ptt_stuck", text);
    }
    rt_status_changed(t);
}

// ---- the audio thread's side ---------------------------------------------------------------------

bool rig_thread_key_pending(rig_thread *t) {
    if (!t) return false;
    platform_lock hold(t->mu);
    return t->key_pending || t->key_serving;
}

uint64_t rig_thread_post_key(rig_thread *t, bool on) {
    if (!t) return 0;
    platform_lock hold(t->mu);
    const uint64_t seq = t->next_seq++;
    t->key_pending = true;
    t->key_value = on;
    t->key_seq = seq;
    t->key_intent_at_ms.store(0);
    t->wake_count.fetch_add(1);
    platform_condvar_broadcast(t->cv);
    // An unkey cuts short the poll read in flight: the release is not kept waiting for a slow
    // answer. A key-up lets it finish, since it is written only on a fresh answer. A write that
    // fails leaves the counter as readable as it was.
    if (on) return seq;
    const uint64_t one = 1;
    const ssize_t wrote = t->wake_fd >= 0 ? write(t->wake_fd, &one, sizeof one) : 0;
    (void)wrote;
    return seq;
}

bool rig_thread_key_written(rig_thread *t, uint64_t seq) {
    if (!t || seq == 0) return true;
    platform_lock hold(t->mu);
    return t->key_written_seq >= seq || t->snap.last_key_seq >= seq;
}

void rig_thread_key_intent(rig_thread *t, uint64_t at_ms) {
    if (!t) return;
    if (at_ms) {
        t->key_intent_at_ms.store(at_ms);
        return;
    }
    if (t->key_intent_at_ms.exchange(0) == 0) return;
    platform_lock hold(t->mu);
    t->wake_count.fetch_add(1);
    platform_condvar_broadcast(t->cv);
}

bool rig_thread_key_refused(rig_thread *t, uint64_t seq) {
    if (!t || seq == 0) return false;
    platform_lock hold(t->mu);
    if (t->snap.last_key_seq < seq) return false;
    return !t->snap.last_key_ok;
}

bool rig_thread_key_dropped(rig_thread *t, uint64_t seq) {
    if (!t || seq == 0) return false;
    platform_lock hold(t->mu);
    return t->snap.dropped_key_seq == seq;
}

bool rig_thread_keying_lost(rig_thread *t) {
    if (!t) return false;
    platform_lock hold(t->mu);
    return t->snap.keying_lost != 0;
}

bool station_key_wanted(rig_thread *t) {
    if (!t) return false;
    platform_lock hold(t->mu);
    return t->key_pending || t->snap.station_keyed;
}

void rig_switch_key_plan(rig_key_plan *plan, const rig_key_plan_facts *f) {
    if (!plan || !f) return;
    *plan = {};
    if (f->intent_pending) {
        plan->consumed = true;
        plan->last_served = f->intent_seq;
        plan->set_last_key_ok = true;
        if (f->intent_value) {
            plan->last_key_ok = false;
            plan->dropped = f->intent_seq;
            plan->unkey_owed = f->change_ok;
        } else {
            plan->last_key_ok = f->old_unkey_ok;
        }
        return;
    }
    if (!f->station_keyed) return;
    plan->unkey_owed = f->change_ok;
    if (f->last_key_ok) {
        plan->last_served = f->last_key_seq;
        plan->set_last_key_ok = true;
        plan->last_key_ok = false;
        plan->dropped = f->last_key_seq;
    }
}

namespace {

void audio_key_state(rig_thread *t, audio_rig_key_state *out) {
    rig_snapshot snap{};
    rig_thread_snapshot(t, &snap);
    const int32_t hold = rig_snapshot_tx_hold(&snap);
    bool unsettled, unwritten;
    {
        platform_lock lock(t->mu);
        unsettled = (t->key_pending || t->key_serving) && !t->key_value;
        unwritten = t->key_value && (t->key_pending || (t->key_serving && !t->key_writing));
    }
    *out = {.valid = snap.valid != 0,
            .key_check_ms = snap.key_check_ms,
            .last_key_seq = snap.last_key_seq,
            .keyed = snap.keyed != 0,
            .hold = hold != RIG_TX_HOLD_NONE ? rig_tx_hold_name(hold) : nullptr,
            .unkey_unsettled = unsettled,
            .keyup_unwritten = unwritten};
}

}  // namespace

const audio_rig_ops RIG_THREAD_AUDIO_OPS = {
    .post_key = rig_thread_post_key,
    .key_intent = rig_thread_key_intent,
    .now_ms = rig_thread_now_ms,
    .key_refused = rig_thread_key_refused,
    .key_dropped = rig_thread_key_dropped,
    .keying_lost = rig_thread_keying_lost,
    .key_pending = rig_thread_key_pending,
    .key_state = audio_key_state,
    .key_written = rig_thread_key_written,
};
