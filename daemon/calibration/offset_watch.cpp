/*
 * Turns measured frame offsets into a judgement of whether this station's own dial is off, and
 * acts on it. Readings enter the consensus directly, or wait in `anon` until their incident gets a
 * callsign; frames too far off go to the separate wide detector. A sweep then settles an
 * outstanding retune, evaluates the consensus, may post a new retune, and updates alerts and the
 * status fields. Everything runs on the loop thread without locking except `published`, which is
 * guarded by `mu` because other threads copy it.
 */
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/air/outstanding.h"
#include "daemon/calibration/offset_watch.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "daemon/air/air_record.h"
#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/calibration/wwv_check.h"
#include "daemon/frames/callsign.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/receiver/receiver.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/event_loop.h"

namespace {

// All three bits are needed: the sweep compares the masked value with the whole mask, so a rig
// that can set but not read the dial does not count as able to retune.
constexpr uint32_t k_retune_caps = RIG_CAP_SET_FREQ | RIG_CAP_GET_FREQ | RIG_CAP_GET_MODE;

// Resets only loop-thread state, so it needs no lock. `published` and `evented` are left to the
// caller.
void clear_work(offset_part *p) {
    p->wide = oc_wide{};
    oc_init(&p->consensus);
    p->retune_req = 0;
    p->retune_failed = 0;
    p->failure[0] = '\0';
    p->alert_up = 0;
    p->last_retune_hz = 0;
    p->last_retune_ms = 0;
    for (auto &r : p->anon) r = offset_emerg_reading{};
    for (auto &n : p->named) n = offset_incident{};
}

// How old a reading of `at` is at now; negative for one stamped later.
int64_t age_ms(uint64_t now, uint64_t at) { return int64_t(now) - int64_t(at); }

// Gives 0 for an unknown mode and for modes such as FM or CW. The sweep passes that 0 on to the
// operator texts but counts it as USB for the dial fix.
int sideband_of(const rig_snapshot &snap) {
    if (!snap.mode_known) return 0;
    if (snap.mode == RIG_MODE_USB || snap.mode == RIG_MODE_DATA_USB) return 1;
    if (snap.mode == RIG_MODE_LSB || snap.mode == RIG_MODE_DATA_LSB) return -1;
    return 0;
}

// Retuning is opt-in: without a station manager, or when the lookup fails, the answer is no. Only
// the first character is compared with '1'.
bool auto_retune_allowed(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    char v[8] = "";
    return event_loop_get_station_manager(loop) &&
           station_manager_setting_get(event_loop_get_station_manager(loop), "rig_auto_retune", v,
                                       sizeof v) &&
           v[0] == '1';
}

// Nothing on the air or being received, so that a dial move breaks nothing.
bool quiet_for_retune(calibration_parts *c, uint64_t now) {
    event_loop *loop = calibration_loop(c);
    if (event_loop_mac_state(loop) != MAC_STATE_IDLE) return false;
    transmitter *tx = event_loop_get_transmitter(loop);
    if (tx && el_transmitter_ops_of(loop).is_keyed && el_transmitter_ops_of(loop).is_keyed(tx)) return false;
    // Both tests must hold to block: a carry serial alone, with the outstanding record no longer
    // active, does not hold up the retune.
    if (air_outstanding(loop)->carry_serial != 0 && tx_outstanding_is_active(air_outstanding(loop))) return false;
    if (event_loop_get_receiver(loop) && receiver_data_pending(event_loop_get_receiver(loop))) return false;
    if (event_loop_rx_inflight(loop)) return false;
    // A lane blocks while either of its times lies ahead; one that ends exactly at now counts as
    // free.
    for (const nav_lane &lane : air_record_of(loop)->nav.lanes)
        if (lane.busy_until > now || lane.anon_until > now) return false;
    return !wwv_check_away();
}

void log_alert(const char *event, const oc_result &r, bool can_retune) {
    log_kv kv[] = {log_kv_f3("offset_hz", r.offset_hz), log_kv_i32("agree", r.agree), log_kv_i32("heard", r.heard),
                   log_kv_bool("cat", can_retune)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, event, kv, std::size(kv));
}

// Reads the rig's answer to an outstanding retune; expires one left unanswered.
void retune_answer(calibration_parts *c, offset_part &p, const rig_snapshot &snap, uint64_t now) {
    event_loop *loop = calibration_loop(c);
    if (!p.retune_req) return;
    // Compares with >= because the snapshot carries the number of the latest answer. With request
    // 7 outstanding, a snapshot at 6 keeps waiting and one at 7 settles it.
    if (snap.retune_seq >= p.retune_req) {
        p.retune_req = 0;
        const int status = snap.retune_status;
        const float shift = snap.retune_asked_hz;
        const int32_t dial = snap.retune_applied_hz;
        log_kv kv[] = {log_kv_str("status", rig_retune_status_name(status)), log_kv_i32("dial_hz", dial),
                       log_kv_f3("shift_hz", shift)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "offset_retune_result", kv, std::size(kv));
        switch (status) {
            case 0: {
                // Uses the moment the dial moved when the rig reports it, since the consensus
                // shifts readings from before that time and drops those just after. A move at
                // 100000 ms with the 15000 ms guard ignores readings stamped 100000 to 114999.
                oc_correction_done(&p.consensus, shift, int64_t(snap.retune_at_ms ? snap.retune_at_ms : now),
                                   int64_t(now));
                p.last_retune_hz = dial;
                // Wall time, because this value is shown to clients; the consensus is given the
                // loop's own clock instead.
                p.last_retune_ms = int64_t(platform_wall_ms());
                p.retune_failed = 0;
                char text[160];
                std::snprintf(text, sizeof text,
                              "Zevra retuned the radio %d Hz %s: the other stations agreed it was off.", std::abs(dial),
                              dial > 0 ? "up" : "down");
                event_loop_notify(loop, 1, "radio_retuned", text);
                return;
            }
            case 3:  // busy: may be tried again at once
                // Clears `pending` directly instead of calling oc_correction_failed, which would
                // record a failed correction and its time. `retune_failed` is untouched, so a busy
                // rig raises no alert.
                p.consensus.pending = 0;
                return;
            case 5:  // no change
                // Counts as a failed correction for the consensus, but leaves `retune_failed`
                // alone, so this answer by itself does not bring up the alert.
                oc_correction_failed(&p.consensus, int64_t(now));
                return;
            default:
                break;
        }
        oc_correction_failed(&p.consensus, int64_t(now));
        // Lets the sweep raise the alert although automatic retuning is on; `failure` supplies the
        // reason in its text. The flag holds until a retune succeeds or the consensus no longer
        // finds the radio off.
        p.retune_failed = 1;
        if (status == 1) {
            text_copy(p.failure, sizeof p.failure, "its CAT cannot read and set the dial");
        } else if (status == 2) {
            text_copy(p.failure, sizeof p.failure, "it is not on USB or LSB");
        } else if (status == 6) {
            std::snprintf(p.failure, sizeof p.failure, "this rig file covers only %s; nothing was sent",
                          snap.retune_covers[0] ? snap.retune_covers : "some frequencies");
        } else {
            text_copy(p.failure, sizeof p.failure, "a CAT command failed");
        }
        return;
    }
    // Reached only while the answer is still missing. Clearing `retune_req` makes later sweeps
    // ignore an answer that arrives after the timeout.
    if (oc_pending_expired(&p.consensus, int64_t(now))) {
        p.retune_req = 0;
        p.retune_failed = 1;
        text_copy(p.failure, sizeof p.failure, "the rig did not answer");
        log_kv kv[] = {log_kv_u64("seq", snap.retune_seq)};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "offset_retune_unanswered", kv, std::size(kv));
    }
}

// Whether the new fields differ enough from the published ones to be worth an event.
bool fields_changed(const offc_fields &a, const offc_fields &b) {
    // Compares with the last event sent, not the last sweep, so slow drift adds up: after an event
    // at 3.0 Hz, 3.3 sends nothing and 3.5 does. `last_retune_ms` and `wide_heard` are not
    // compared, and a new field triggers events only once it is added here.
    return std::strcmp(a.state, b.state) != 0 || a.agree != b.agree || a.heard != b.heard ||
           a.can_retune != b.can_retune || a.auto_retune != b.auto_retune || std::strcmp(a.sideband, b.sideband) != 0 ||
           a.dial_fix_hz != b.dial_fix_hz || a.last_retune_hz != b.last_retune_hz || std::strcmp(a.text, b.text) != 0 ||
           a.wide_up != b.wide_up || std::strcmp(a.wide_text, b.wide_text) != 0 ||
           std::fabs(a.offset_hz - b.offset_hz) >= 0.5f || std::fabs(a.wide_hz - b.wide_hz) >= 0.5f;
}

// Shared by the event and the status output so that both carry the same names. It takes no lock,
// so callers pass a local or copied record, not `published` itself.
void add_fields(json_builder *b, const offc_fields &f) {
    json_builder_add_string(b, "offc_state", f.state);
    json_builder_add_float(b, "offc_hz", f.offset_hz);
    json_builder_add_int(b, "offc_agree", f.agree);
    json_builder_add_int(b, "offc_heard", f.heard);
    json_builder_add_bool(b, "offc_can_retune", f.can_retune);
    json_builder_add_bool(b, "offc_auto_retune", f.auto_retune);
    json_builder_add_string(b, "offc_sideband", f.sideband);
    json_builder_add_int(b, "offc_dial_fix_hz", f.dial_fix_hz);
    json_builder_add_int(b, "offc_last_retune_hz", f.last_retune_hz);
    json_builder_add_int64(b, "offc_last_retune_ms", f.last_retune_ms);
    json_builder_add_string(b, "offc_text", f.text);
    json_builder_add_bool(b, "offc_wide_up", f.wide_up);
    json_builder_add_float(b, "offc_wide_hz", f.wide_hz);
    json_builder_add_int(b, "offc_wide_heard", f.wide_heard);
    json_builder_add_string(b, "offc_wide_text", f.wide_text);
}

void wide_step(calibration_parts *c, offset_part &p, uint64_t now, int sideband) {
    event_loop *loop = calibration_loop(c);
    float off = 0.0f;
    int32_t count = 0;
    // `alert_up` still holds the previous sweep's value here, because the sweep updates it after
    // this call.
    const int step = oc_wide_step(&p.wide, int64_t(now), p.alert_up != 0, &off, &count);
    if (step == OC_WIDE_RAISED) {
        // An offset too far to measure is infinite, so it is logged as a word instead of a number.
        log_kv kv[] = {std::isinf(off) ? log_kv_str("offset", "far") : log_kv_f3("offset_hz", off),
                       log_kv_i32("heard", count)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "offset_wide_raised", kv, std::size(kv));
        char text[320];
        oc_wide_text(text, sizeof text, off, count, sideband);
        event_loop_notify(loop, 2, "frames_off_frequency", text);
    } else if (step == OC_WIDE_BACK) {
        log_kv kv[] = {log_kv_i32("heard", count)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "offset_wide_back", kv, std::size(kv));
        event_loop_notify(loop, 0, "frames_on_frequency",
                          "The stations that were arriving far off frequency now arrive within range: back on "
                          "frequency.");
    } else if (step == OC_WIDE_CLEARED) {
        log_kv kv[] = {log_kv_i32("heard", count)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "offset_wide_cleared", kv, std::size(kv));
        char text[120];
        // 1800000 ms / 60000 gives the 30 minutes named in the text.
        std::snprintf(text, sizeof text, "No announce frames have arrived far off frequency for %d minutes.",
                      int(OC_WIDE_CLEAR_MS / 60000));
        event_loop_notify(loop, 0, "frames_on_frequency", text);
    }
}

}  // namespace

void offset_watch_init(offset_part *part) {
    if (!part) return;
    clear_work(part);
    // Only `published` needs the mutex; the fields cleared before it belong to the loop thread.
    std::lock_guard<std::mutex> hold(part->mu);
    part->published = offc_fields{};
    part->published_once = 0;
    part->evented = offc_fields{};
    part->evented_once = 0;
}

void offset_watch_destroy(offset_part *part) {
    if (part) clear_work(part);
}

void offset_watch_note_frame(calibration_parts *c, const char *callsign, float offset_hz, bool measured,
                             uint64_t now_ms) {
    event_loop *loop = calibration_loop(c);
    if (!loop || !measured || !std::isfinite(offset_hz) || !callsign || !callsign[0]) return;
    // This station's own frames say nothing about how others hear the dial, and would add a false
    // member to the stations counted.
    if (el_is_own_callsign(loop, callsign)) return;
    oc_note(&c->offset.consensus, callsign, offset_hz, int64_t(now_ms));
    // The wide detector gets the same reading so that it can notice far-off stations returning to
    // range.
    oc_wide_station(&c->offset.wide, callsign, offset_hz, int64_t(now_ms));
}

void offset_watch_note_wide(calibration_parts *c, float offset_hz, uint64_t now_ms) {
    event_loop *loop = calibration_loop(c);
    // No finite check here, unlike the other note functions: an announce frame without an estimate
    // arrives as NaN and must still reach the wide detector.
    if (loop) oc_wide_note(&c->offset.wide, offset_hz, int64_t(now_ms));
}

void offset_watch_note_emergency(calibration_parts *c, uint8_t k1, uint8_t k2, float offset_hz, bool measured,
                                 uint64_t now_ms) {
    event_loop *loop = calibration_loop(c);
    if (!loop || !measured || !std::isfinite(offset_hz)) return;
    offset_part &p = c->offset;
    // An incident named within the last ten minutes lets the reading count at once under that
    // callsign. A name stored at 100000 ms still matches at 699999 and no longer at 700000.
    for (const offset_incident &n : p.named)
        if (n.at && n.key[0] == k1 && n.key[1] == k2 && age_ms(now_ms, n.at) < int64_t(OFFSET_INCIDENT_MS)) {
            offset_watch_note_frame(c, n.call, offset_hz, true, now_ms);
            return;
        }
    offset_emerg_reading *slot = nullptr;
    for (auto &r : p.anon)
        if (!r.used || age_ms(now_ms, r.at) >= int64_t(OFFSET_INCIDENT_MS)) {
            slot = &r;
            break;
        }
    if (!slot) {
        // All 16 slots hold fresh readings, so the oldest is overwritten.
        slot = &p.anon[0];
        for (auto &r : p.anon)
            if (r.at < slot->at) slot = &r;
    }
    *slot = offset_emerg_reading{.key = {k1, k2}, .offset_hz = offset_hz, .at = now_ms, .used = 1};
}

void offset_watch_emergency_named(calibration_parts *c, uint8_t k1, uint8_t k2, const char *text,
                                  uint64_t now_ms) {
    event_loop *loop = calibration_loop(c);
    if (!loop) return;
    offset_part &p = c->offset;
    char call[12] = "";
    if (text) {
        while (*text == ' ') text++;
        size_t n = 0;
        // Stops after 11 characters to leave room for the terminator. "  n0call, help" yields
        // "N0CALL"; if the twelfth character is not a separator, the word is too long and the name
        // is emptied below.
        while (text[n] && text[n] != ' ' && text[n] != ',' && n < sizeof call - 1) {
            // The cast matters: toupper is undefined for negative values, which a plain char may
            // hold for non-ASCII bytes.
            call[n] = char(std::toupper((unsigned char)text[n]));
            n++;
        }
        call[n] = '\0';
        // A word longer than a callsign names nobody.
        if (text[n] && text[n] != ' ' && text[n] != ',') call[0] = '\0';
    }
    const bool counts = call[0] && callsign_is_valid(call) && !el_is_own_callsign(loop, call);
    for (auto &r : p.anon) {
        if (!r.used || r.key[0] != k1 || r.key[1] != k2) continue;
        // Each waiting reading is entered with the time it was received, not the time of naming,
        // so its age and the guard window after a retune are judged correctly.
        if (counts && age_ms(now_ms, r.at) < int64_t(OFFSET_INCIDENT_MS))
            oc_note(&p.consensus, call, r.offset_hz, int64_t(r.at));
        // Frees the slot even when the name does not count, so readings of an incident with an
        // unusable name are dropped rather than kept for a later one.
        r = offset_emerg_reading{};
    }
    if (!counts) return;
    // Free entries have `at` 0 and so win over used ones; when none is free, the oldest goes. A
    // time of 0 is stored as 1 to keep it from looking free.
    offset_incident *slot = &p.named[0];
    for (auto &n : p.named)
        if (n.at < slot->at) slot = &n;
    *slot = offset_incident{.key = {k1, k2}, .call = {}, .at = now_ms ? now_ms : 1};
    text_copy(slot->call, sizeof slot->call, call);
}

void offset_watch_sweep(calibration_parts *c, uint64_t now_ms) {
    event_loop *loop = calibration_loop(c);
    if (!loop) return;
    offset_part &p = c->offset;
    rig_snapshot snap{};
    rig_thread_snapshot(event_loop_get_rig(loop), &snap);
    // Must come before the evaluation, so that a finished retune has already shifted the older
    // readings; otherwise the same offset would be judged again.
    retune_answer(c, p, snap, now_ms);

    oc_result r;
    oc_evaluate(&p.consensus, int64_t(now_ms), &r);
    const bool can_retune = event_loop_get_rig(loop) &&
                            (rig_thread_caps(event_loop_get_rig(loop)) & k_retune_caps) == k_retune_caps;
    const bool auto_retune = auto_retune_allowed(c);
    const int sideband = sideband_of(snap);
    // Once the radio is no longer judged off, an earlier failure stops mattering and cannot bring
    // up the next alert by itself.
    if (!r.off) p.retune_failed = 0;

    const bool fzevra = el_on_fzevra();
    bool alert = false;
    // While `fzevra` is true no retune is posted, the wide detector is not stepped, and `alert`
    // stays false, so an alert already up is cleared further down.
    if (!fzevra) {
        if (r.retune_allowed && auto_retune && can_retune && quiet_for_retune(c, now_ms)) {
            const uint64_t req = rig_thread_post_retune(event_loop_get_rig(loop), r.offset_hz);
            // A request number of 0 means nothing was posted: `pending` stays clear and a later
            // sweep may try again. Otherwise the 30 second answer timeout starts now.
            if (req) {
                p.retune_req = req;
                oc_correction_posted(&p.consensus, int64_t(now_ms));
                log_kv kv[] = {log_kv_f3("offset_hz", r.offset_hz), log_kv_i32("agree", r.agree),
                               log_kv_i32("heard", r.heard), log_kv_f3("spread_hz", r.spread_hz)};
                log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "offset_retune_posted", kv, std::size(kv));
            }
        }
        // When the rig can be retuned automatically the operator is not bothered unless that has
        // failed; in the other cases the operator has to act.
        alert = r.off && (!auto_retune || !can_retune || p.retune_failed);
    }

    offc_fields f{};
    text_copy(f.state, sizeof f.state, alert ? "alert" : p.retune_req ? "retuning" : "ok");
    f.offset_hz = r.heard ? r.offset_hz : 0.0f;
    f.agree = r.agree;
    f.heard = r.heard;
    f.can_retune = can_retune;
    f.auto_retune = auto_retune;
    text_copy(f.sideband, sizeof f.sideband, sideband > 0 ? "usb" : sideband < 0 ? "lsb" : "");
    // An unknown sideband is treated as USB, with `sideband` left empty to show it. An offset of
    // 7.5 Hz gives 8 on USB and -8 on LSB.
    f.dial_fix_hz = oc_dial_fix_hz(f.offset_hz, sideband < 0 ? -1 : 1);
    f.last_retune_hz = p.last_retune_hz;
    f.last_retune_ms = p.last_retune_ms;

    if (!fzevra) {
        wide_step(c, p, now_ms, sideband);
        if (p.wide.alert) {
            f.wide_up = 1;
            // JSON has no infinity, so an unmeasurable offset is published as 0, while the text
            // below still gets the original value.
            f.wide_hz = std::isinf(p.wide.alert_hz) ? 0.0f : p.wide.alert_hz;
            f.wide_heard = int32_t(p.wide.alert_count);
            oc_wide_text(f.wide_text, sizeof f.wide_text, p.wide.alert_hz, f.wide_heard, sideband);
        }
    }

    if (alert) {
        const bool retunes = auto_retune && can_retune;
        // The failure reason is passed only when automatic retuning is in use; an old reason would
        // mislead an operator who has since turned it off.
        oc_operator_text(f.text, sizeof f.text, &r, sideband, retunes && p.retune_failed ? p.failure : nullptr);
        if (!auto_retune && can_retune) {
            // Appends at the terminator and passes only the space left, so the hint cannot run
            // past `text`.
            const size_t len = std::strlen(f.text);
            text_copy(f.text + len, sizeof f.text - len,
                      " Or let Zevra correct it: turn on automatic correction in Settings > Radio.");
        }
    }

    // Acts on changes only, so an alert that lasts many sweeps logs and notifies once when raised
    // and once when cleared.
    if (alert != (p.alert_up != 0)) {
        p.alert_up = alert;
        log_alert(alert ? "offset_alert_raised" : "offset_alert_cleared", r, can_retune);
        if (alert)
            event_loop_notify(loop, 2, "radio_off_frequency", f.text);
        else
            event_loop_notify(loop, 0, "radio_on_frequency",
                              "Off-frequency alert cleared: the other stations no longer agree that your radio is off.");
    }

    {
        // The record is built on the stack and the lock held just for the copy, so other threads
        // never see half-updated fields or wait for a notification.
        std::lock_guard<std::mutex> hold(p.mu);
        p.published = f;
        p.published_once = 1;
    }
    // Status readers already have the new fields by now; only the event is held back. Without a
    // publish operation `evented` stays as it was, so the comparison still runs against what was
    // last sent.
    if (!el_control_ops_of(loop).publish || (p.evented_once && !fields_changed(f, p.evented))) return;
    p.evented = f;
    p.evented_once = 1;
    json_builder b;
    if (!json_builder_create(&b, 1536)) return;
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", "event");
    json_builder_add_string(&b, "stream", "freq_offset");
    add_fields(&b, f);
    json_builder_object_end(&b);
    // The builder is freed only after publishing, since the text comes from it, and also when
    // finishing fails.
    if (const char *json = json_builder_finish(&b)) event_loop_publish(loop, "freq_offset", json);
    json_builder_free(&b);
}

offc_fields offset_watch_fields(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    if (!loop) return offc_fields{};
    std::lock_guard<std::mutex> hold(c->offset.mu);
    // Returns by value: the copy is made before the lock is released, so the caller can use it
    // freely.
    return c->offset.published;
}

// Hands out a pointer to the live record, not a copy, so its contents change with later notes and
// sweeps.
const oc_state *offset_watch_consensus(calibration_parts *c) {
    event_loop *loop = c->loop;
    return loop ? &c->offset.consensus : nullptr;
}

void offset_watch_add_fields(calibration_parts *c, json_builder *b) {
    if (b) add_fields(b, offset_watch_fields(c));
}
