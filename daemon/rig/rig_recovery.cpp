// Device loss, reconnect and rig change: failed I/O, a port probe or the keying line declare the
// radio's port lost; the line is dropped and the operator told; every 5 s the radio is reopened
// from the recovery configuration, found again by its USB identity and never moved to another
// port by itself. A rig change unkeys and closes the old radio, opens the new one (falling back to
// the old one) and settles a key in flight.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "common/env_settings.h"
#include "common/log.h"
#include "common/text.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/rig/rig_thread_internal.h"

namespace {

// Compared with a strict greater-than in rig_io_lost_due: two failures in a row are tolerated, the
// third can count as a loss.
constexpr uint32_t kLostFailures = 2;
constexpr uint64_t kLostAfterMs = 300;
constexpr int kListPorts = 64;
constexpr int kAwaitPorts = 32;
// Upper bound of a single wait in rig_thread_reconfigure_ex, so a blocked caller looks at the
// running and exited flags again even when no broadcast arrives.
constexpr uint32_t kReconfigureCheckMs = 1000;
constexpr const char *kByIdPrefix = "/dev/serial/by-id/";

// The bare prefix is not enough: "usb:" gives false, "usb:1" gives true. Reading s[n] stays within
// the string because the match before it proves that s has at least n characters.
bool starts_with_more(const char *s, const char *prefix) {
    const size_t n = std::strlen(prefix);
    return std::strncmp(s, prefix, n) == 0 && s[n] != '\0';
}

// Decides whether rig_thread_await_rig may wait for this name. "COM7" passes, "COM" and "COM7a" do
// not, and neither does a slot name such as "/dev/ttyUSB0", which can belong to another device
// after a replug.
bool stable_name(const char *name) {
    if (!name) return false;
    if (starts_with_more(name, kByIdPrefix) || starts_with_more(name, "usb:") ||
        starts_with_more(name, "/dev/cu.usbserial-"))
        return true;
    if (std::strncmp(name, "COM", 3) != 0 || !name[3]) return false;
    for (const char *p = name + 3; *p; p++)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// Returns a pointer into the argument, not a copy, so the result lives no longer than the name
// passed in.
const char *shown_name(const char *name) {
    return std::strncmp(name, kByIdPrefix, std::strlen(kByIdPrefix)) == 0 ? name + std::strlen(kByIdPrefix) : name;
}

// Captures the identity of the recovery port; logs when it has no USB serial number.
void capture_identity(rig_thread *t, const char *device) {
    // The port is queried before the mutex is taken, so other threads wait for the copy alone. The
    // caller must not hold t->mu, since it is locked here.
    rig_port_identity id{};
    const bool stable = rig_port_capture(device, &id) == 1;
    {
        platform_lock hold(t->mu);
        t->identity = id;
    }
    if (!stable) {
        const log_kv kv[] = {log_kv_str("device", device), log_kv_str("note", "reconnect is best-effort (no USB serial)")};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_port_no_stable_id", kv, std::size(kv));
    }
}

void close_question(rig_thread *t, const char *reason) {
    // An empty question_port means no question is open. That makes the call free to repeat:
    // rt_try_reopen makes it on every attempt that finds no candidate, and the operator hears of
    // it once.
    if (!t->question_port[0]) return;
    t->question_port[0] = '\0';
    t->question_count = 0;
    const log_kv kv[] = {log_kv_str("reason", reason)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_port_replaced_cleared", kv, 1);
    rt_notify(t, 1, "rig_port_replaced_cleared", "The radio port question is settled.");
}

void ask_question(rig_thread *t, const char *lost, const rig_port_info &found, int count) {
    // Every reopen attempt comes through here while the port is missing, so the same finding is
    // reported once. A different first port or a changed count, say from 1 to 2, asks again
    // because the text then differs.
    if (std::strcmp(found.port_path, t->question_port) == 0 && count == t->question_count) return;
    text_copy(t->question_port, sizeof t->question_port, found.port_path);
    t->question_count = count;
    // With both names cut at 180 characters the longer text comes to about 630 characters, so the
    // instruction at its end still fits.
    char text[640];
    if (count < 2)
        std::snprintf(text, sizeof text,
                      "The radio's port %.180s is not there, but a port of the same kind is: %.180s. Zevra does not switch "
                      "ports by itself. If this is your radio's new interface, open Settings, Rig control, choose it "
                      "under \"2. Select your serial port\" (CAT port), and press Apply.",
                      shown_name(lost), shown_name(found.port_path));
    else
        std::snprintf(text, sizeof text,
                      "The radio's port %.180s is not there, and %d other ports of the same kind are (the first is %.180s). "
                      "Zevra does not switch ports by itself. If one is your radio's new interface, open Settings, Rig "
                      "control, choose it under \"2. Select your serial port\" (CAT port), and press Apply.",
                      shown_name(lost), count, shown_name(found.port_path));
    const log_kv kv[] = {log_kv_str("lost", lost), log_kv_str("found", found.port_path), log_kv_i32("same_kind", count)};
    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_port_replaced", kv, std::size(kv));
    rt_notify(t, 2, "rig_port_replaced", text);
}

void call_hotplug(rig_thread *t, int present, const char *port) {
    rig_hotplug_fn fn;
    void *user;
    rig_port_identity id;
    char device[256];
    {
        // Everything the callback needs is copied under the mutex and the callback runs after its
        // release, so it may call functions of this thread object that lock t->mu.
        platform_lock hold(t->mu);
        fn = t->hotplug_fn;
        user = t->hotplug_user;
        id = t->identity;
        text_copy(device, sizeof device, t->recovery.device);
    }
    if (!fn || !t->recovery_on) return;
    // Listeners get the USB serial as identity when there is one, otherwise the configured device
    // name; the stable flag tells them which of the two they hold.
    const bool stable = rig_port_is_stable(&id);
    char identity[256];
    if (stable)
        std::snprintf(identity, sizeof identity, "usb-serial:%.200s", id.serial);
    else
        text_copy(identity, sizeof identity, device);
    fn(user, present, identity, stable, port);
}

// Whether a listed port that is about to be opened still waits for its access grant.
bool access_pending(const char *name) {
    auto list = std::make_unique<rig_port_info[]>(kAwaitPorts);
    const int n = rig_port_list(list.get(), kAwaitPorts);
    for (int i = 0; i < n; i++) {
        const rig_port_info &p = list[i];
        // A listed port matches by its path or by naming the same device in another way, since the
        // configured name may be either form.
        if (std::strcmp(p.port_path, name) != 0 && !rig_port_same(p.port_device, name)) continue;
        // An empty permission text means there is nothing to wait for, as does "granted"; any
        // other text makes rt_try_reopen put the opening off to a later attempt. A port that is
        // not listed counts as not pending.
        return p.usb_permission[0] && std::strcmp(p.usb_permission, "granted") != 0;
    }
    return false;
}

// Ends a change for both kinds of caller: a blocked rig_thread_reconfigure_ex is woken by the
// broadcast, an asynchronous one gets its callback. Result, error and generation are written under
// one lock, so a waiter that sees the generation also sees the outcome belonging to it. The
// callback runs with the mutex released.
void finish_reconfigure(rig_thread *t, uint64_t gen, int result, int error, rig_reconfigure_done_fn fn, void *user) {
    {
        platform_lock hold(t->mu);
        t->reconf_result = result;
        t->reconf_error = error;
        t->reconf_done_gen = gen;
        t->wake_count.fetch_add(1);
        platform_condvar_broadcast(t->cv);
    }
    if (result == 0) t->last_open_error.store(0);
    if (fn) fn(user, result, error);
}

// The key in flight at a rig change, settled by the plan.
void settle_key(rig_thread *t, bool prev_station_keyed, bool prev_ok, uint64_t prev_seq, bool old_unkey_ok, bool change_ok) {
    rig_key_plan plan{};
    rig_key_plan_facts f{};
    {
        // Facts, plan and its effects stay under one lock; otherwise a key request arriving in
        // between could be cleared without having been judged.
        platform_lock hold(t->mu);
        f = {.intent_pending = t->key_pending,
             .intent_value = t->key_value,
             .intent_seq = t->key_seq,
             .station_keyed = prev_station_keyed,
             .last_key_ok = prev_ok,
             .last_key_seq = prev_seq,
             .old_unkey_ok = old_unkey_ok,
             .change_ok = change_ok};
        rig_switch_key_plan(&plan, &f);
        if (plan.consumed) t->key_pending = false;
        if (plan.last_served) t->snap.last_key_seq = plan.last_served;
        if (plan.set_last_key_ok) t->snap.last_key_ok = plan.last_key_ok ? 1 : 0;
        if (plan.dropped) t->snap.dropped_key_seq = plan.dropped;
        // After a failed change that consumed no key the flags are left as they were, since the
        // old radio may still be the one in use.
        if (plan.consumed || change_ok) {
            t->snap.station_keyed = 0;
            t->snap.keyed = 0;
        }
        if (plan.unkey_owed) t->old_unkey_owed = true;
    }
    // Two different endings: a request that was still waiting is logged as dropped, while a
    // transmission already under way is logged as ended by the change. Logging uses the copied
    // facts, outside the lock.
    if (plan.consumed) {
        const char *note = f.intent_value
                               ? "a key-up waiting when the rig was changed: not written to either radio; its "
                                 "transmission ends unaired"
                               : "an unkey waiting when the rig was changed: the change unkeyed the old radio";
        const log_kv kv[] = {log_kv_bool("tx", f.intent_value), log_kv_u64("seq", f.intent_seq),
                             log_kv_str("reason", "rig_change"), log_kv_str("note", note)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_key_dropped", kv, std::size(kv));
    } else if (plan.dropped) {
        const log_kv kv[] = {log_kv_u64("seq", plan.dropped),
                             log_kv_str("note", "the rig was changed while keyed: the old radio was unkeyed; the "
                                                "transmission ends unaired")};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_change_ended_tx", kv, std::size(kv));
    }
}

// What a successful rig change resets.
void install_changed_rig(rig_thread *t, rig_control *rig, const rig_config_store &cfg) {
    // Runs after the new radio is open, with t->mu not held, as several steps lock it themselves.
    // The loss and waiting states are cleared together, so that no leftover flag makes the thread
    // treat the new radio as lost or still awaited.
    rig_control_close(t->rig);
    t->rig = rig;
    rt_republish_derived(t);
    rt_settings_connect(t, true);
    t->device_lost = false;
    t->lost_notice_given = false;
    t->reopen_unconfirmed = false;
    close_question(t, "chosen");
    t->awaiting_rig.store(0);
    t->io_failures = 0;
    // Starts the loss clock afresh; with the old time, the new radio's first few failures could
    // already satisfy the time condition in rig_io_lost_due.
    t->last_good_io_ms = rt_now(t);
    {
        platform_lock hold(t->mu);
        // Cleared even when the new kind has no recovery, so the old radio's USB identity cannot
        // steer a later reopen.
        t->identity = {};
        t->last_decode_ms = 0;
        t->decode_count = 0;
        t->recovery_on = cfg.c.kind == RIG_KIND_PTT_SERIAL || cfg.c.kind == RIG_KIND_OMNIRIG;
        // Copies the texts as well: cfg belongs to rt_reconfigure and is gone when that returns,
        // while the recovery configuration is needed for as long as this radio is in use.
        if (t->recovery_on) rig_config_keep(&t->recovery, &cfg.c);
        t->wait_note[0] = '\0';
        // Values read from the old radio are withdrawn, so that its frequency, mode or power is
        // not shown as the new one's before the first reads.
        rig_snapshot &s = t->snap;
        s.station_keyed = s.keyed = s.stuck_now = s.device_lost = s.keying_lost = 0;
        s.rit_hz = 0;
        s.power_known = s.swr_known = s.swr_flag_known = s.freq_known = s.mode_known = 0;
        s.split = s.tx_side = s.rx_side = -1;
        s.split_rx_dial_hz = 0;
    }
    // Outside the block above because capture_identity takes the mutex itself.
    if (t->recovery_on && cfg.device[0]) capture_identity(t, cfg.device);
    rt_split_forget(t);
    rt_clear_stuck_notice(t);
    t->keyed_by_us = false;
    rt_clear_foreign(t);
    rt_may_tx_sync(t, 0);
    char backend[32];
    rig_thread_backend_name(t, backend, sizeof backend);
    const log_kv kv[] = {log_kv_str("backend", backend), log_kv_str("key_tier", rig_key_tier_name(rig_thread_key_tier(t)))};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_thread_reconfigured", kv, std::size(kv));
    rt_log_rig_in_use(t, "chosen");
}

// Hands a configuration over: the generation to wait for, 0 when it could not be handed over.
uint64_t hand_over(rig_thread *t, const rig_config *config, rig_reconfigure_done_fn fn, void *user) {
    if (!t || !config || !t->running.load() || t->reconf_pending) return 0;
    // A deep copy, so the caller may release its configuration and its strings as soon as the call
    // returns.
    rig_config_keep(&t->reconf, config);
    t->reconf_done_fn = fn;
    t->reconf_done_user = user;
    t->reconf_pending = true;
    t->wake_count.fetch_add(1);
    platform_condvar_broadcast(t->cv);
    return ++t->reconf_gen;
}

// The radio answers again: keying is back, the operator is told.
void announce_back(rig_thread *t, bool first) {
    // Cleared before the radio is read below, so that a good read reported to rt_note_io from here
    // does not announce the return a second time.
    t->reopen_unconfirmed = false;
    {
        platform_lock hold(t->mu);
        t->snap.device_lost = 0;
        t->snap.keying_lost = 0;
        // The first connection after waiting for a radio is not counted as a reopen.
        if (!first) t->snap.device_reopens++;
    }
    // The transmit state from before the loss may still stand. It is withdrawn once the radio
    // reports that it is not keyed, or, for a radio whose PTT cannot be read, after an unkey has
    // been sent.
    if (t->may_tx_cached) {
        bool ptt = true;
        if (!t->has_ptt_read) {
            rt_log_unkey(rig_control_key(t->rig, false) != 0, "reconnected");
            ptt = false;
        } else if (rt_read_ptt(t, &ptt) != 0) {
            // A failed read proves nothing, so the radio is taken as still keyed and the transmit
            // state is kept.
            ptt = true;
        }
        if (!ptt) {
            rt_may_tx_sync(t, 0);
            t->keyed_by_us = false;
        }
    }
    const char *device = rig_control_device(t->rig);
    rt_fault(t, 4, 0);
    call_hotplug(t, 1, device);
    char backend[32];
    rig_thread_backend_name(t, backend, sizeof backend);
    const log_kv kv[] = {log_kv_str("device", device[0] ? device : "(dummy)"), log_kv_str("backend", backend),
                         log_kv_bool("first", first)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_device_reconnected", kv, std::size(kv));
    rt_log_rig_in_use(t, first ? "found" : "reconnected");
    rt_notify(t, 1, "rig_reconnected",
              first ? "Rig control is up: the radio showed up and Zevra connected to it."
                    : "Rig control is back: the radio showed up again and Zevra reconnected to it.");
    rt_status_changed(t);
}

}  // namespace

// Makes a store that owns its texts: the three pointers inside the copied configuration are turned
// to the store's own buffers. Assigning one store to another would leave them pointing into the
// source, so copies have to go through here. A null configuration gives an empty one.
void rig_config_keep(rig_config_store *store, const rig_config *config) {
    const rig_config none{};
    const rig_config *c = config ? config : &none;
    store->c = *c;
    text_copy(store->device, sizeof store->device, c->device);
    text_copy(store->ini, sizeof store->ini, c->ini);
    text_copy(store->ptt, sizeof store->ptt, c->ptt_device);
    store->c.device = store->device;
    store->c.ini = store->ini;
    store->c.ptt_device = store->ptt;
}

// Both conditions must hold: 3 failures after 300 ms is a loss, 3 failures after 299 ms is not
// yet, and 2 failures are not one even after 5 seconds. A short burst of errors or a single slow
// answer thus does not drop the radio.
bool rig_io_lost_due(uint32_t failures, uint64_t ms_since_good) {
    return failures > kLostFailures && ms_since_good >= kLostAfterMs;
}

void rt_note_io(rig_thread *t, bool good) {
    const uint64_t now = rt_now(t);
    if (good) {
        t->io_failures = 0;
        t->last_good_io_ms = now;
        // The operator may be told of a loss again only after the radio has really answered, not
        // merely because its port could be opened.
        t->lost_notice_given = false;
        // A port that opened without an answer becomes a returned radio here, at its first good
        // exchange.
        if (t->reopen_unconfirmed) announce_back(t, t->reopen_first);
        return;
    }
    // Without a recovery configuration there is nothing to reopen from, and once the radio is lost
    // further failures add nothing.
    if (!t->recovery_on || t->device_lost) return;
    // A nonzero code is an error reported by the I/O itself and counts even while the profile
    // runs; zero is plain silence.
    const int code = rig_io_error_take();
    rt_fault(t, code ? 2 : 1, code);
    // The profile asks what the radio may not answer: its silences say nothing of the port.
    if (!code && rt_profile_running(t)) return;
    t->io_failures++;
    if (rig_io_lost_due(t->io_failures, now - t->last_good_io_ms)) rt_enter_device_lost(t);
}

// Must be called without t->mu, which it locks twice. The keying line is dropped before the
// operator is told, because the wording depends on whether that worked.
void rt_enter_device_lost(rig_thread *t) {
    rt_ctl_tx_end(t, "port_lost", "Ended: the radio's port was lost.");
    rt_meter_turn_close(t);
    t->device_lost = true;
    // Zero lets the next rt_try_reopen go ahead at once instead of waiting out the interval.
    t->last_reopen_ms = 0;
    // A reopen that never answered was not announced: its loss is not news either.
    const bool announced = !t->reopen_unconfirmed;
    t->reopen_unconfirmed = false;
    if (announced) rt_fault(t, 3, 0);
    bool was_keyed;
    {
        platform_lock hold(t->mu);
        // Read before the line is dropped. Any of the three marks is enough, so a key set by
        // someone else counts as well.
        was_keyed = t->keyed_by_us || t->snap.station_keyed || t->snap.keyed;
    }
    const bool dropped = rig_control_force_unkey_line(t->rig) != 0;
    rt_log_unkey(dropped, "port_lost");
    // The drop is proof of an unkeyed radio only where the line is what keys it; with keying by
    // command, a dropped line says nothing about the transmitter.
    const bool held_safe = t->key_tier == RIG_TIER_LINE && dropped;
    const bool repeat = t->lost_notice_given;
    // A radio that was keyed and could not be shown to be unkeyed may still be on the air, so the
    // transmit state is kept up and the notice, which says that nothing was being transmitted, is
    // not sent. In the other cases the notice goes out once until the radio answers again.
    if (!held_safe && was_keyed) {
        rt_may_tx_sync(t, 1);
    } else if (!t->lost_notice_given) {
        t->lost_notice_given = true;
        rt_notify(t, 2, "rig_lost",
                  held_safe ? "Rig control was lost (the radio interface was unplugged or stopped answering). The PTT "
                              "line was dropped. Zevra will not transmit until the radio is back; watching for it. If "
                              "it stays gone, plug the radio interface back in or choose it again."
                            : "Rig control was lost (the radio interface was unplugged or stopped answering). Zevra "
                              "was not transmitting and will not transmit until the radio is back; watching for it. If "
                              "it stays gone, plug the radio interface back in or choose it again.");
    }
    char device[256], port[256];
    bool stable;
    {
        platform_lock hold(t->mu);
        // A keying line on its own port can outlive the CAT port, so keying is then not reported
        // as lost.
        const bool other_key_port = t->key_tier == RIG_TIER_LINE && t->ptt_port_name[0] &&
                                    std::strcmp(t->ptt_port_name, t->cat_port_name) != 0;
        t->snap.device_lost = 1;
        t->snap.keying_lost = other_key_port ? 0 : 1;
        text_copy(device, sizeof device, t->recovery_on ? t->recovery.device : "?");
        text_copy(port, sizeof port, t->cat_port_name[0] ? t->cat_port_name : t->recovery.device);
        stable = rig_port_is_stable(&t->identity);
    }
    // Listeners were not told of an unconfirmed reopen, so they get no removal for it either;
    // arrivals and removals stay paired.
    if (announced) call_hotplug(t, 0, port);
    const log_kv kv[] = {log_kv_str("device", device), log_kv_bool("rebind_stable", stable),
                         log_kv_bool("was_keyed", was_keyed), log_kv_bool("held_safe", held_safe),
                         log_kv_bool("repeat", repeat)};
    log_write_kv(repeat ? LOG_INFO : LOG_ERROR, LOG_CAT_GENERAL, "rig_device_lost", kv, std::size(kv));
    rt_status_changed(t);
}

void rt_try_reopen(rig_thread *t) {
    if (t->hold_rebind.load()) return;
    const uint64_t now = rt_now(t);
    // The first attempt after a loss finds zero here and is not held back; later ones are spaced
    // by the configured interval.
    if (t->last_reopen_ms && now - t->last_reopen_ms < env_settings_get().rig_reopen_ms) return;
    // Zero is reserved for "no attempt yet", so a clock reading of 0 is stored as 1.
    t->last_reopen_ms = now ? now : 1;
    rig_config_store cfg;
    rig_port_identity id;
    {
        platform_lock hold(t->mu);
        rig_config_keep(&cfg, &t->recovery.c);
        id = t->identity;
    }
    const bool awaiting = t->awaiting_rig.load() != 0;
    if (cfg.device[0]) {
        char present[256];
        // When the identity cannot be found among the present ports, the attempt ends with a
        // question to the operator at most. A port of the same kind is named but not opened.
        if (!rig_port_resolve(&id, present, sizeof present)) {
            auto list = std::make_unique<rig_port_info[]>(kListPorts);
            const int n = rig_port_list(list.get(), kListPorts);
            int count = 0;
            const int found = rig_port_replacement(cfg.device, list.get(), n, &count);
            if (found >= 0)
                ask_question(t, cfg.device, list[found], count);
            else
                close_question(t, "gone");
            return;
        }
        // The radio may have come back under another name. cfg.c.device points at this buffer, so
        // overwriting it is enough to make the opening below use the present name; the stored
        // recovery configuration keeps the configured one.
        text_copy(cfg.device, sizeof cfg.device, present);
        if (awaiting && access_pending(cfg.device)) return;
    }
    // The dead handle may still hold the port, so it is closed before the port is opened again.
    // From here until an opening succeeds t->rig is null.
    if (t->rig) {
        rig_control_close(t->rig);
        t->rig = nullptr;
        // Closed with its key port: nothing keys the radio until it is open again.
        platform_lock hold(t->mu);
        t->snap.keying_lost = 1;
    }
    int err = 0;
    rig_control *rig = rig_control_open_ex(&cfg.c, &err);
    if (!rig) {
        // Kept for a radio that has not been connected yet, where the reason it cannot be opened
        // is what the operator needs to see.
        if (awaiting) t->last_open_error.store(err);
        return;
    }
    // Reads and clears the waiting flag in one step; the old value decides between "showed up" and
    // "is back" in the messages.
    const bool first = t->awaiting_rig.exchange(0) != 0;
    // A radio that was absent at start could not be identified then, so it is done at its first
    // opening. A stable identity already held is kept.
    if (first && !rig_port_is_stable(&id) && cfg.device[0]) capture_identity(t, cfg.device);
    t->rig = rig;
    rt_republish_derived(t);
    rt_settings_connect(t, first);
    // The reopened radio gets the full allowance again: three failures and 300 ms before it is
    // declared lost.
    t->io_failures = 0;
    t->last_good_io_ms = rt_now(t);
    t->device_lost = false;
    close_question(t, "back");
    t->last_open_error.store(0);
    {
        platform_lock hold(t->mu);
        t->last_decode_ms = 0;
        t->decode_count = 0;
        t->wait_note[0] = '\0';
        t->snap.stuck_now = t->snap.station_keyed = t->snap.keyed = 0;
    }
    rt_clear_stuck_notice(t);
    // A transmission found at the first good read is judged by the key mark first.
    t->mark_check_due = true;
    t->mark_check_at_open = first;
    // The port is there but the radio did not answer (switched off behind its interface): it is
    // back only once it answers, so it does not flap between back and lost meanwhile.
    if (err == RIG_ERR_NO_RESPONSE) {
        t->reopen_unconfirmed = true;
        t->reopen_first = first;
        return;
    }
    announce_back(t, first);
}

void rt_reconfigure(rig_thread *t) {
    rig_config_store cfg;
    uint64_t gen;
    rig_reconfigure_done_fn fn;
    void *user;
    bool prev_keyed, prev_ok;
    uint64_t prev_seq;
    {
        platform_lock hold(t->mu);
        // Cleared on taking the change, which frees the slot for the next hand-over while this one
        // is carried out.
        t->reconf_pending = false;
        rig_config_keep(&cfg, &t->reconf.c);
        gen = t->reconf_gen;
        fn = t->reconf_done_fn;
        user = t->reconf_done_user;
        // The key state is taken before the unkey and the reset below wipe it; settle_key needs it
        // to tell whether a transmission was cut off.
        prev_keyed = t->snap.station_keyed;
        prev_ok = t->snap.last_key_ok;
        prev_seq = t->snap.last_key_seq;
    }
    // Even a change that is not carried out is answered, so that no caller is left waiting for its
    // generation.
    if (!t->running.load()) {
        finish_reconfigure(t, gen, -1, RIG_ERR_BACKEND, fn, user);
        return;
    }
    rt_profile_rig_changed(t);
    // A test power owed to the old radio goes back before it is let go.
    bool owed;
    {
        platform_lock hold(t->mu);
        owed = t->restore_owed;
    }
    // Needs the old radio still open, so it comes before the closing, and runs outside the lock.
    if (owed) service_power_restore(t, 0);
    const bool old_unkey_ok = rig_control_key(t->rig, false) != 0;
    rt_log_unkey(old_unkey_ok, "rig_change");
    int err = 0;
    rig_control *fresh = nullptr;
    // Closing first is chosen when the radio uses a port and there is a recovery configuration to
    // put it back from. Otherwise the new radio is opened beside the old one, which then simply
    // stays open if the opening fails.
    const bool close_first = t->rig && t->recovery_on &&
                             (rig_control_device(t->rig)[0] || rig_control_ptt_device(t->rig)[0]);
    if (close_first) {
        // The old radio's port must be free before the new one is opened (it may be the same port).
        rig_control_close(t->rig);
        t->rig = nullptr;
        fresh = rig_control_open_ex(&cfg.c, &err);
        if (!fresh) {
            rig_config_store old;
            {
                platform_lock hold(t->mu);
                rig_config_keep(&old, &t->recovery.c);
            }
            int old_err = 0;
            // Goes back to the recovery configuration, which still describes the old radio because
            // install_changed_rig has not replaced it.
            t->rig = rig_control_open_ex(&old.c, &old_err);
            const bool restored = t->rig != nullptr;
            const log_kv kv[] = {log_kv_str("reason", rig_open_error_name(err)), log_kv_bool("restored", restored)};
            log_write_kv(restored ? LOG_WARN : LOG_ERROR, LOG_CAT_GENERAL, "rig_thread_reconfigure_restored", kv,
                         std::size(kv));
            rt_republish_derived(t);
            rt_settings_connect(t, false);
            if (restored)
                rt_log_rig_in_use(t, "put_back");
            else if (!t->device_lost)
                rt_enter_device_lost(t);
        }
    } else {
        fresh = rig_control_open_ex(&cfg.c, &err);
    }
    if (!fresh) {
        const log_kv kv[] = {log_kv_str("reason", rig_open_error_name(err))};
        log_write_kv(LOG_ERROR, LOG_CAT_GENERAL, "rig_thread_reconfigure_failed", kv, 1);
        settle_key(t, prev_keyed, prev_ok, prev_seq, old_unkey_ok, false);
        // A failure without a code gets a general one, so that a failed change does not carry
        // error 0.
        finish_reconfigure(t, gen, -1, err ? err : RIG_ERR_BACKEND, fn, user);
        rt_status_changed(t);
        return;
    }
    install_changed_rig(t, fresh, cfg);
    // Settled after the install, and the caller is answered last, so that whoever wakes up sees
    // the new radio with its key state already in order.
    settle_key(t, prev_keyed, prev_ok, prev_seq, old_unkey_ok, true);
    finish_reconfigure(t, gen, 0, 0, fn, user);
    rt_status_changed(t);
}

// Answers a change that was handed over but not taken. The pending flag is cleared under the same
// mutex as in rt_reconfigure, so a hand-over is answered by one of the two, not by both.
void rt_abandon_reconfigure(rig_thread *t) {
    rig_reconfigure_done_fn fn = nullptr;
    void *user = nullptr;
    uint64_t gen = 0;
    {
        platform_lock hold(t->mu);
        if (!t->reconf_pending) return;
        t->reconf_pending = false;
        fn = t->reconf_done_fn;
        user = t->reconf_done_user;
        gen = t->reconf_gen;
    }
    finish_reconfigure(t, gen, -1, RIG_ERR_BACKEND, fn, user);
}

// ---- callers' side -------------------------------------------------------------------------------

void rig_thread_set_recovery_config(rig_thread *t, const rig_config *config) {
    if (!t) return;
    char device[256] = "";
    {
        platform_lock hold(t->mu);
        t->io_failures = 0;
        t->last_good_io_ms = rt_now(t);
        t->identity = {};
        t->recovery_on = config && (config->kind == RIG_KIND_PTT_SERIAL || config->kind == RIG_KIND_OMNIRIG);
        // Kinds other than these two are not reopened; an earlier recovery configuration stays
        // stored but is not used while recovery_on is false.
        if (!t->recovery_on) return;
        rig_config_keep(&t->recovery, config);
        text_copy(device, sizeof device, t->recovery.device);
    }
    // Done after the lock is released, since the capture takes it again.
    if (device[0]) capture_identity(t, device);
}

void rig_thread_await_rig(rig_thread *t) {
    if (!t) return;
    char device[256];
    bool stable;
    {
        platform_lock hold(t->mu);
        if (!t->recovery_on) {
            t->wait_note[0] = '\0';
            return;
        }
        // The configured radio is not open: nothing keys it until it is.
        t->snap.keying_lost = 1;
        text_copy(device, sizeof device, t->recovery.device);
        // A bare slot is not waited for, because some other device could turn up under that name
        // and be opened as the radio. The note tells the operator why nothing is being awaited.
        stable = stable_name(device);
        if (stable)
            t->wait_note[0] = '\0';
        else
            std::snprintf(t->wait_note, sizeof t->wait_note,
                          "Waiting only for a stable port name; %.80s is a bare slot. Choose the radio's port from the "
                          "list.",
                          device[0] ? device : "this port");
    }
    if (stable) {
        t->awaiting_rig.store(1);
        return;
    }
    const log_kv kv[] = {log_kv_str("device", device), log_kv_str("reason", "waiting only for a stable port name")};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_wait_skipped", kv, std::size(kv));
}

bool rig_thread_awaiting_rig(rig_thread *t) { return t && t->awaiting_rig.load(); }

void rig_thread_wait_note(rig_thread *t, char *buf, size_t size) {
    if (!buf || !size) return;
    // Emptied first, so the caller gets a terminated text even when there is no thread object.
    buf[0] = '\0';
    if (!t) return;
    platform_lock hold(t->mu);
    text_copy(buf, size, t->wait_note);
}

// Blocks until the change has been carried out or the thread stops. It must not be called on the
// thread that runs rt_reconfigure, which would then be waiting for itself.
int rig_thread_reconfigure_ex(rig_thread *t, const rig_config *config, int *error) {
    int ignored = 0;
    int &err = error ? *error : ignored;
    // Set in advance, so each early return below already reports an error.
    err = RIG_ERR_BACKEND;
    if (!t || !config) return -1;
    platform_lock hold(t->mu);
    // One hand-over at a time: wait while another is still to be taken.
    while (t->reconf_pending && t->running.load()) platform_condvar_wait_timeout(t->cv, t->mu, kReconfigureCheckMs);
    const uint64_t gen = hand_over(t, config, nullptr, nullptr);
    if (!gen) return -1;
    // Waits by generation rather than by a flag: with generation 5 handed over, a completed 4
    // belongs to an earlier change and the wait goes on. Each wait releases the mutex, without
    // which the change could not be taken.
    while (t->reconf_done_gen < gen) {
        if (!t->running.load() || t->exited.load()) return -1;
        platform_condvar_wait_timeout(t->cv, t->mu, kReconfigureCheckMs);
    }
    err = t->reconf_error;
    return t->reconf_result;
}

int rig_thread_reconfigure(rig_thread *t, const rig_config *config) { return rig_thread_reconfigure_ex(t, config, nullptr); }

// Returns without waiting. On 0 the callback comes later from finish_reconfigure, on the thread
// that handles the change; on -1 nothing was handed over and the callback is not called.
int rig_thread_reconfigure_async(rig_thread *t, const rig_config *config, rig_reconfigure_done_fn done, void *user) {
    if (!t || !config) return -1;
    platform_lock hold(t->mu);
    return hand_over(t, config, done, user) ? 0 : -1;
}

// Sets the recovery state directly, whatever the kind of radio, and leaves the identity empty
// instead of querying a port.
void rig_thread_force_recovery_for_test(rig_thread *t, const rig_config *config) {
    if (!t || !config) return;
    platform_lock hold(t->mu);
    rig_config_keep(&t->recovery, config);
    t->recovery_on = true;
    t->device_lost = false;
    t->io_failures = 0;
    t->last_good_io_ms = rt_now(t);
    t->identity = {};
}
