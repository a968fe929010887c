// What the rig thread does with each request off its ring: the operator's frequency, mode, power
// and controls (checked against the rig file and what the station is doing first), RIT, the
// retune of tune and the self test, the self test's power minimum and its restore, meter reads
// and meter turns spread over a transmission, and the controls refresh.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/text.h"
#include "daemon/rig/rig_key_mark.h"
#include "daemon/rig/rig_settings.h"
#include "daemon/rig/rig_thread_internal.h"

namespace {

// How long after a retune that still read back the old frequency rt_retune_check_late goes on
// waiting for the new one.
constexpr uint64_t kRetuneShowMs = 3000;
constexpr uint64_t kRefreshEveryMs = 2000;
// Radios round their power, so a difference of up to half a watt counts as equal: 50 W asked and
// 49.6 W read is a match, 49.4 W is not.
constexpr double kPowerSlackW = 0.5;
// A transmitting press older than this when its turn comes is dropped by serve_control.
constexpr uint64_t kPressLateMs = 1000;

void copy_text(char *dst, size_t size, const char *src) { text_copy(dst, size, src ? src : ""); }

// Asked before t->rig is used, since the pointer may be null.
bool lost(rig_thread *t) { return t->device_lost || !t->rig; }

bool station_keyed(rig_thread *t) {
    platform_lock hold(t->mu);
    return t->snap.station_keyed;
}

bool key_wanted(rig_thread *t) {
    platform_lock hold(t->mu);
    return t->key_pending || t->snap.station_keyed;
}

// Copied under the lock because rig_thread_set_freq_cal can replace it at any time. A request
// works from one copy throughout, so its conversions to the dial and back agree.
freq_cal cal_copy(rig_thread *t) {
    platform_lock hold(t->mu);
    return t->cal;
}

// The facts every operator change shares.
rig_refusal_facts base_facts(rig_thread *t, bool control) {
    // Starts with every fact false. The caller then adds the kind of change and whether the rig
    // file can do it.
    rig_refusal_facts f{};
    f.port_lost = lost(t);
    {
        platform_lock hold(t->mu);
        // A control is also held back by a stuck or foreign transmission; a frequency, mode or
        // power change is not, as far as this flag goes.
        f.transmitting = t->key_pending || t->snap.station_keyed || t->ctl_active ||
                         (control && (t->snap.stuck_now || t->foreign_tx));
        // A restore still to come would write its saved power over whatever the operator set now,
        // so changes wait for it.
        f.power_not_back = t->restore_requested || t->restore_owed;
    }
    f.profile_running = rt_profile_running(t);
    f.settings_busy = rt_settings_busy(t);
    f.read_only = rt_cat_read_only(t);
    // Assumed true here, because the real test needs the dial frequency. serve_set clears it when
    // the rig file does not cover that.
    f.freq_covered = true;
    return f;
}

void log_operator_set(const char *what, uint64_t hz, uint32_t mode, double watts, double read_back, bool ok,
                      const char *note, const char *covers) {
    // Callers pass 0 for the values that do not belong to their kind of change, and mode 0 is
    // logged as an empty word. A read_back of -1 means the power was not read.
    const log_kv kv[] = {log_kv_str("what", what),
                         log_kv_u64("hz", hz),
                         log_kv_str("mode", mode ? rig_mode_name(mode) : ""),
                         log_kv_f3("watts", watts),
                         log_kv_f3("read_back", read_back),
                         log_kv_bool("ok", ok),
                         log_kv_str("note", note ? note : ""),
                         log_kv_str("covers", covers ? covers : "")};
    log_write_kv(ok ? LOG_INFO : LOG_WARN, LOG_CAT_GENERAL, "rig_operator_set", kv, std::size(kv));
}

// Why an operator's power change failed, in words that say whether anything reached the radio.
const char *power_unsent_text(int rc, double watts, char *buf, size_t size) {
    // This is the one text with a number in it, so it is built in the caller's buffer and lives no
    // longer than that buffer. The others are literals.
    if (rc == RIG_POWER_UNFIT) {
        std::snprintf(buf, size, "Not changed: the rig file's power command cannot carry %g W; nothing was sent.", watts);
        return buf;
    }
    if (rc == RIG_POWER_NO_LINE)
        return "Not changed: the radio's power answer fits none of the rig file's power lines; nothing was sent.";
    if (rc == RIG_POWER_NOT_READ) return "Not changed: the radio's power could not be read first; nothing was sent.";
    return "Not changed: the radio did not take the power.";
}

// Runs a frequency, mode or power change. The radio is touched only while text is null; after that
// text carries either the failure or, for power, a note on what the radio did instead. Every
// outcome, refusals included, is published, logged and handed to the requester's callback.
void serve_set(rig_thread *t, const rig_request &req) {
    const uint32_t caps = t->caps;
    rig_refusal_facts f = base_facts(t, false);
    f.freq_change = req.op == RIG_REQ_SET_FREQ;
    f.power_change = req.op == RIG_REQ_SET_POWER;
    // Power needs two capabilities, since a rig file may handle power without being able to do it
    // in watts.
    f.can_do = req.op == RIG_REQ_SET_FREQ   ? (caps & RIG_CAP_SET_FREQ) != 0
               : req.op == RIG_REQ_SET_MODE ? (caps & RIG_CAP_SET_MODE) != 0
                                            : (caps & RIG_CAP_POWER) && (caps & RIG_CAP_POWER_WATTS);
    const char *text = rig_operator_set_refusal(&f);
    char covers[120] = "";
    char power_note[160] = "";
    double read_back = -1.0;
    bool sent = false;
    const char *what = "frequency";
    if (req.op == RIG_REQ_SET_FREQ) {
        if (!text) {
            const freq_cal cal = cal_copy(t);
            // The request holds the real frequency and the radio wants its dial value. The cover
            // check and the command use the dial value, while the snapshot keeps the real one.
            const uint64_t dial = freq_cal_dial_for(&cal, req.freq_hz);
            if (!rig_control_freq_allowed(t->rig, dial)) {
                rig_control_freq_cover(t->rig, covers, sizeof covers);
                // Asking again with this one fact changed keeps the wording in
                // rig_operator_set_refusal. The other reasons have already passed, so only the
                // coverage text can come back.
                f.freq_covered = false;
                text = rig_operator_set_refusal(&f);
            } else if (rig_control_set_freq(t->rig, dial) == 0) {
                sent = true;
                platform_lock hold(t->mu);
                t->snap.freq_hz = req.freq_hz;
                t->snap.freq_known = 1;
            } else {
                text = "Not changed: the radio did not take the frequency.";
            }
        }
    } else if (req.op == RIG_REQ_SET_MODE) {
        what = "mode";
        if (!text) {
            if (rig_control_set_mode(t->rig, req.mode, int(req.mode_arg)) == 0) {
                sent = true;
                platform_lock hold(t->mu);
                t->snap.mode = req.mode;
                t->snap.mode_known = 1;
            } else {
                text = "Not changed: the rig file has no command for that mode, or the radio did not take it.";
            }
        }
        const log_kv kv[] = {log_kv_str("mode", rig_mode_name(req.mode)), log_kv_str("why", "operator"),
                             log_kv_bool("ok", !text)};
        log_write_kv(text ? LOG_WARN : LOG_INFO, LOG_CAT_GENERAL, "rig_mode_set", kv, std::size(kv));
    } else {
        what = "power";
        if (!text) {
            if (const int rc = rig_control_set_power(t->rig, req.watts); rc != 0) {
                text = power_unsent_text(rc, req.watts, power_note, sizeof power_note);
            } else {
                sent = true;
                double w = 0.0;
                // A radio may accept the command and settle on another power, so it is read back.
                // If the reading fails, the change still counts as sent, with read_back left at
                // -1.
                if (rig_control_get_power(t->rig, &w) == 0) {
                    read_back = w;
                    // With 100 W asked and 50 W read, the difference of 50 exceeds the 0.5 W
                    // slack: the operator gets the note, and the snapshot shows 50 W rather than
                    // 100 W.
                    if (std::fabs(w - req.watts) > kPowerSlackW) {
                        std::snprintf(power_note, sizeof power_note, "The radio took %g W, not %g W (its own limit).", w,
                                      req.watts);
                        text = power_note;
                    }
                    // A negative reading is no power, so it never reaches the snapshot.
                    if (w >= 0.0) {
                        platform_lock hold(t->mu);
                        t->snap.tx_power_w = w;
                        t->snap.power_known = 1;
                    }
                }
            }
        }
    }
    rt_publish_result(t, text);
    const bool ok = sent && (!text || text == power_note);
    log_operator_set(what, req.op == RIG_REQ_SET_FREQ ? req.freq_hz : 0, req.op == RIG_REQ_SET_MODE ? req.mode : 0,
                     req.op == RIG_REQ_SET_POWER ? req.watts : 0.0, read_back, ok && !text, text, covers);
    rt_status_changed(t);
    // sent tells whether the radio took the command, not whether it ended as asked: a power cut to
    // the radio's own limit gives true together with the note. The text may point into power_note
    // on this stack, so the callback must copy what it wants to keep.
    if (req.done) req.done(req.done_user, sent, text, read_back);
}

// The snapshot's RIT changes only after the radio has taken the command, so a failed request
// leaves the last accepted value on show.
void serve_rit(rig_thread *t, const rig_request &req) {
    if (lost(t)) return;
    if (req.op == RIG_REQ_CLEAR_RIT) {
        if (rig_control_clear_rit(t->rig) != 0) return;
        platform_lock hold(t->mu);
        t->snap.rit_hz = 0;
    } else {
        if (rig_control_set_rit(t->rig, req.rit_hz) != 0) return;
        platform_lock hold(t->mu);
        t->snap.rit_hz = req.rit_hz;
    }
}

// ---- retune -------------------------------------------------------------------------------------

bool retune_busy(rig_thread *t) {
    platform_lock hold(t->mu);
    return t->key_pending || t->snap.station_keyed || t->ctl_active;
}

// Moves the radio by an audio offset: reads the mode for the direction, reads the frequency,
// writes the new one and reads it back. Each step that fails sets a status and skips the rest: 1
// not possible with this setup, 2 no sideband mode, 3 transmitting, 4 the radio failed an
// exchange, 5 no movement, 6 not covered. The results then go into the snapshot together.
void serve_retune(rig_thread *t, const rig_request &req) {
    if (lost(t)) return;
    const uint32_t need = RIG_CAP_SET_FREQ | RIG_CAP_GET_FREQ | RIG_CAP_GET_MODE;
    int status = 0;
    uint32_t mode = 0;
    bool mode_read = false, freq_read = false, set = false;
    uint64_t before = 0, target = 0, shown = 0, at = 0;
    int64_t late = 0, change = 0;
    char covers[200] = "";
    const freq_cal cal = cal_copy(t);
    // All three capabilities are needed, as the shift is relative to the present frequency and its
    // direction comes from the mode.
    if ((t->caps & need) != need || rt_cat_read_only(t)) {
        status = 1;
    } else if (retune_busy(t)) {
        status = 3;
    } else if (int pb = 0; rig_control_get_mode(t->rig, &mode, &pb) != 0) {
        status = 4;
    } else {
        mode_read = true;
        // On lower sideband a higher audio tone is a lower radio frequency, so the offset is
        // turned round: 25 Hz moves the dial up 25 on USB and down 25 on LSB. Modes without a
        // known sideband give no direction and are refused.
        const int sign = (mode == RIG_MODE_LSB || mode == RIG_MODE_DATA_LSB)   ? -1
                         : (mode == RIG_MODE_USB || mode == RIG_MODE_DATA_USB) ? 1
                                                                                : 0;
        uint64_t dial = 0;
        if (!sign) {
            status = 2;
        } else if (retune_busy(t)) {
            // Asked again after each exchange with the radio, because the station can key while
            // this thread waits for an answer, and the frequency must not move under a
            // transmission.
            status = 3;
        } else if (rig_control_get_freq(t->rig, &dial) != 0 || dial == 0 || (before = freq_cal_real_of(&cal, dial)) == 0) {
            // A zero, from the radio or from the correction, counts as a failed read; the
            // arithmetic below needs a real starting frequency.
            status = 4;
        } else if (freq_read = true; retune_busy(t)) {
            status = 3;
        } else {
            // An earlier retune may have read back the old frequency and so gone uncounted. If the
            // radio now stands on that target, the shift did happen: from 14074000 to 14074025
            // gives 25 Hz to add to the total.
            if (t->retune_mem && t->retune_target == before) late = int64_t(t->retune_target) - int64_t(t->retune_before);
            t->retune_mem = false;
            change = int64_t(std::lround(double(req.retune_hz))) * sign;
            // An offset under half a hertz rounds to 0 and moves nothing. The second test keeps a
            // downward shift from taking the unsigned frequency to zero or below.
            if (change == 0 || (change < 0 && uint64_t(-change) >= before)) {
                status = 5;
            } else {
                target = uint64_t(int64_t(before) + change);
                const uint64_t target_dial = freq_cal_dial_for(&cal, target);
                if (!rig_control_freq_allowed(t->rig, target_dial)) {
                    rig_control_freq_cover(t->rig, covers, sizeof covers);
                    const log_kv kv[] = {log_kv_u64("hz", target), log_kv_str("covers", covers),
                                         log_kv_str("note", "this rig file covers only those frequencies: nothing was sent")};
                    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_freq_refused", kv, std::size(kv));
                    status = 6;
                } else if (rig_control_set_freq(t->rig, target_dial) != 0) {
                    status = 4;
                } else {
                    set = true;
                    at = rt_now(t);
                    // Zero in retune_at_ms means that nothing was sent, so a clock reading of 0 is
                    // stored as 1.
                    if (!at) at = 1;
                    uint64_t back = 0;
                    const bool read_ok = rig_control_get_freq(t->rig, &back) == 0 && back != 0;
                    // If the read back fails, the radio is taken to stand on the target, since it
                    // accepted the command.
                    shown = read_ok ? freq_cal_real_of(&cal, back) : target;
                    const log_kv kv[] = {log_kv_f3("offset_hz", req.retune_hz),
                                         log_kv_str("mode", rig_mode_name(mode)),
                                         log_kv_u64("from_hz", before),
                                         log_kv_u64("to_hz", shown),
                                         log_kv_i64("dial_hz", int64_t(shown) - int64_t(before)),
                                         log_kv_bool("readback", read_ok)};
                    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_retuned", kv, std::size(kv));
                    // The radio took the command but still shows the old frequency. This is
                    // reported as no movement, and both frequencies are kept so that
                    // rt_retune_check_late can count the shift if it shows up within the deadline.
                    if (shown == before) {
                        status = 5;
                        t->retune_mem = true;
                        t->retune_before = before;
                        t->retune_target = target;
                        t->retune_deadline = at + kRetuneShowMs;
                    }
                }
            }
        }
    }
    if (status != 0) {
        const log_kv kv[] = {log_kv_str("why", rig_retune_status_name(status)), log_kv_f3("offset_hz", req.retune_hz),
                             log_kv_str("mode", rig_mode_name(mode))};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_retune_refused", kv, std::size(kv));
    }
    {
        platform_lock hold(t->mu);
        // What was read from the radio is kept even when the retune was refused, as it is newer
        // than what the snapshot held.
        if (mode_read && mode) {
            t->snap.mode = mode;
            t->snap.mode_known = 1;
        }
        if (set) {
            t->snap.freq_hz = shown;
            t->snap.freq_known = 1;
        } else if (freq_read && before) {
            t->snap.freq_hz = before;
            t->snap.freq_known = 1;
        }
        t->snap.retune_status = status;
        copy_text(t->snap.retune_covers, sizeof t->snap.retune_covers, status == 6 ? covers : "");
        t->snap.retune_applied_hz = set ? int32_t(int64_t(shown) - int64_t(before)) : 0;
        t->snap.retune_asked_hz = req.retune_hz;
        // The running total grows by this change only on success, while a late shift from the
        // earlier retune is added whatever became of this one.
        t->snap.retune_total_hz += late + (status == 0 ? change : 0);
        t->snap.retune_at_ms = set ? at : 0;
        // Written under the same lock as the results, so a reader that finds its own number here
        // also sees its own outcome.
        t->snap.retune_seq = req.seq;
    }
    rt_status_changed(t);
}

// ---- power minimum and restore ------------------------------------------------------------------

void log_power_written(int level, double old_w, double new_w, const char *why, const char *status, const char *old_words) {
    const log_kv kv[] = {log_kv_str("setting", "Transmit power"), log_kv_f3("old", old_w),    log_kv_f3("new", new_w),
                         log_kv_str("old_words", old_words),        log_kv_str("new_words", ""), log_kv_str("why", why),
                         log_kv_str("status", status),              log_kv_str("group", "selftest")};
    log_write_kv(level, LOG_CAT_GENERAL, "rig_settings_written", kv, std::size(kv));
}

// Takes the radio to its lowest power for the self test, or with may_lower false only checks that
// it is there already. On success the radio stays low and a restore is owed; on any failure after
// the write the old power is put back at once. Status 0 is the only success, and each outcome is
// published under the request's number.
void serve_power_min(rig_thread *t, const rig_request &req) {
    bool stale, restore_pending, busy;
    {
        platform_lock hold(t->mu);
        // A restore numbered after this request means its test is already over: with request 12
        // and restore 13, lowering the power now would come too late.
        stale = t->restore_seq > req.seq;
        restore_pending = t->restore_requested || t->restore_owed;
        busy = t->key_pending || t->snap.station_keyed || t->ctl_active;
    }
    int status = 0;
    double before = 0.0, after = 0.0, expect = 0.0;
    char answer[48] = "";
    bool answer_taken = false;
    // Tested first, because until the restore has run the radio may still be at the lowered power,
    // and that would be saved as the operator's own.
    if (restore_pending) {
        status = stale ? 2 : 7;
    } else if (stale) {
        status = 2;
    } else if (lost(t) || !(t->caps & RIG_CAP_POWER)) {
        status = 1;
    } else if (busy) {
        status = 2;
    } else if (rig_control_get_power(t->rig, &before) != 0) {
        status = 3;
    } else if (!req.may_lower || rt_cat_read_only(t)) {
        // Nothing is written in this branch. With a minimum of 5 W, a radio at 5.3 W passes and
        // one at 6 W gives status 6.
        after = before;
        const int r = rig_control_power_min_value(t->rig, &expect);
        status = r == -2 ? 8 : (r != 0 || std::fabs(before - expect) > kPowerSlackW) ? 6 : 0;
    } else if (rt_busy_transmitting(t)) {
        // Asked a second time because the power read above took time on the port, during which a
        // key may have been requested.
        status = 2;
    } else {
        // Kept on the disk before the radio is lowered: a start after a crash puts it back.
        rt_key_mark_take(t);
        rig_key_mark_power_keep(t->mark_path, before);
        const int r = rig_control_set_power_min(t->rig, &expect);
        if (r == -2) {
            status = 8;
        } else if (r == -3) {
            status = 3;
        } else if (r != 0) {
            status = 4;
        } else if (rig_control_get_power(t->rig, &after) != 0) {
            status = 3;
        } else {
            // An accepted command is not enough; the radio must also read back within 0.5 W of the
            // expected minimum.
            status = std::fabs(after - expect) > kPowerSlackW ? 5 : 0;
        }
        // Taken before the put back below talks to the radio again, so that the log and the
        // snapshot show the answer that belongs to the lowering. answer_taken then stops a second
        // fetch.
        rig_control_power_answer(t->rig, answer, sizeof answer);
        answer_taken = true;
        log_power_written(LOG_INFO, before, expect, "self test, asked", status == 0 ? "set" : "not_set", "");
        if (status == 0) {
            platform_lock hold(t->mu);
            // service_power_restore works from these two. The mark on the disk stays until that
            // write succeeds.
            t->restore_owed = true;
            t->restore_w = before;
        } else {
            // Even a failed command or read may have left the radio lowered, so the old power is
            // written back in every failing case. The disk mark is cleared only if that works;
            // otherwise it remains as the record of the power still to be put back.
            const bool back = rig_control_set_power(t->rig, before) == 0;
            log_power_written(back ? LOG_INFO : LOG_WARN, after, before, "self test, put back",
                              back ? "restored" : "not_restored", "");
            if (back) rig_key_mark_power_clear(t->mark_path);
        }
    }
    if (!answer_taken) rig_control_power_answer(t->rig, answer, sizeof answer);
    const log_kv kv[] = {log_kv_str("status", rig_power_status_name(status)), log_kv_bool("may_lower", req.may_lower),
                         log_kv_f3("before", before), log_kv_f3("after", after), log_kv_f3("expect", expect),
                         log_kv_str("answer", answer)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_power_min", kv, std::size(kv));
    {
        platform_lock hold(t->mu);
        copy_text(t->snap.power_answer, sizeof t->snap.power_answer, answer);
        t->snap.power_min_status = status;
        t->snap.power_min_seq = req.seq;
        t->snap.power_before_w = before;
        t->snap.power_after_w = after;
    }
    rt_status_changed(t);
}

// ---- meters -------------------------------------------------------------------------------------

void publish_meters(rig_thread *t, uint64_t seq, bool alc_ok, double alc, bool po_ok, double po) {
    const uint64_t now = rt_now(t);
    platform_lock hold(t->mu);
    t->snap.alc_ok = alc_ok;
    t->snap.po_ok = po_ok;
    // A meter that was not read is published as 0 with its ok flag false, so an old value never
    // passes for a new one.
    t->snap.alc = alc_ok ? alc : 0.0;
    t->snap.po = po_ok ? po : 0.0;
    t->snap.meter_at_ms = now;
    t->snap.meter_seq = seq;
}

// While this holds, neither meter path starts a read. All three parts are needed, so a radio
// without a PTT read is still metered during a transmission.
bool validated_keyed(rig_thread *t) { return t->has_ptt_read && t->tx_validation_ms >= 0 && station_keyed(t); }

// Reads nothing itself but arms the turn that rt_meter_turn_poll carries out step by step. If no
// turn can be made, service_meter_read answers straight away, so the request's number is published
// either way.
void serve_meter_turn(rig_thread *t, const rig_request &req) {
    if (!lost(t) && !validated_keyed(t) && (t->caps & (RIG_CAP_ALC | RIG_CAP_PO))) {
        t->meter_turn = true;
        t->meter_turn_seq = req.seq;
        t->meter_step = 0;
        t->mt_alc_ok = t->mt_po_ok = false;
        t->mt_alc = t->mt_po = 0.0;
        return;
    }
    service_meter_read(t, req.seq);
}

// ---- controls -----------------------------------------------------------------------------------

int find_control(rig_thread *t, const char *name) {
    // The caller must hold t->mu. Names must match exactly, and the first match wins.
    for (int i = 0; i < t->control_count; i++)
        if (std::strcmp(t->controls[i].name, name) == 0) return i;
    return -1;
}

// Writes one control named by the operator. A control that transmits passes extra checks and then
// becomes a tracked transmission through the ctl_ fields, its outcome still open; any other
// control is finished here, with a read back if it is readable.
void serve_control(rig_thread *t, const rig_request &req) {
    int index;
    rig_control_decl decl{};
    {
        // The declaration is copied so that the slow exchanges with the radio below run without
        // the lock.
        platform_lock hold(t->mu);
        index = find_control(t, req.control);
        if (index >= 0) decl = t->controls[index];
    }
    bool value_ok = false;
    // Bounded by the declared count and by the size of the array. An unknown control skips the
    // loop and so has no valid value.
    for (int i = 0; index >= 0 && i < decl.value_count && i < OMNI_CONTROL_VALUES; i++)
        if (decl.codes[i] == req.control_value) value_ok = true;
    rig_refusal_facts f = base_facts(t, true);
    f.control_change = true;
    // The requester must agree with the rig file on whether the control transmits, so a press
    // meant as an ordinary setting cannot key the radio. With no match decl is all zero, and index
    // < 0 refuses first.
    f.no_such_control = index < 0 || !value_ok || (req.control_transmits != 0) != (decl.transmits != 0);
    f.control_transmits = index >= 0 && decl.transmits;
    // Both capabilities must be there: one to unkey the radio, the other to see whether it
    // transmits. Having just one still counts as unable to watch.
    f.cannot_watch = f.control_transmits && (t->caps & (RIG_CAP_KEY | RIG_CAP_PTT_READ)) != (RIG_CAP_KEY | RIG_CAP_PTT_READ);
    f.tune_running = t->ctl_active;
    f.can_do = (t->caps & RIG_CAP_CONTROLS) != 0;
    const char *text = rig_operator_set_refusal(&f);
    // A press whose turn came late (other requests before it) is not made now, seconds after the
    // operator was told it would be.
    char late[160];
    // An abort numbered 8 also stops presses numbered 8 and below that are served after it. A
    // press with number 0 carries no order and is exempt.
    if (!text && decl.transmits && req.seq && req.seq <= t->aborted_through) {
        text = "Not done: it was stopped before the radio was told to start.";
    } else if (!text && decl.transmits && req.posted_ms && rt_now(t) - req.posted_ms > kPressLateMs) {
        // A press posted at 5000 ms and served at 6400 ms is 1400 ms old, over the 1000 ms limit,
        // and is refused with "1.4 s". A posted_ms of 0 skips this test.
        std::snprintf(
            late, sizeof late,
            "Not done: the radio control was busy with other changes for %.1f s, so Zevra did not press it. "
            "Press it again.",
            double(rt_now(t) - req.posted_ms) / 1000.0);
        text = late;
    }
    // The mark is on the disk before the radio can transmit; without it nothing is pressed.
    if (!text && decl.transmits && !rt_key_mark_lay(t))
        text = "Not done: Zevra cannot write its record of keying the radio, so it keys nothing until it can.";
    // Fixed before the write because text alone does not mean failure: further down it may hold a
    // mere note about the value read back.
    bool failed = text != nullptr, started = false;
    if (!text && rig_control_control_write(t->rig, index, req.control_value) != 0) {
        text = "Not changed: the radio did not take it.";
        failed = true;
    }
    if (!failed && decl.transmits) {
        started = true;
        // From here ctl_active makes the other handlers see the radio as transmitting, so retunes,
        // power changes and further presses are refused until it is cleared.
        t->ctl_active = true;
        t->ctl_seq = req.seq;
        t->ctl_start = rt_now(t);
        t->ctl_seen = false;
        t->ctl_index = index;
        t->ctl_tries = 0;
        t->ctl_last_try = 0;
        platform_lock hold(t->mu);
        t->snap.control_tx_active = 1;
        t->snap.control_transmitted = 0;
    } else if (!failed && decl.readable) {
        // If the read fails, the control is marked unknown with value 0, rather than left showing
        // what was there before the write.
        int value = 0;
        const bool read = rig_control_control_read(t->rig, index, &value) == 0;
        {
            platform_lock hold(t->mu);
            t->control_values[index] = read ? value : 0;
            t->control_known[index] = read;
        }
        // The radio took the command but reports something else. The operator is told, yet the
        // press is still logged as ok.
        if (read && value != req.control_value) text = "The radio holds another value than the one sent.";
    }
    const log_kv kv[] = {log_kv_str("control", req.control), log_kv_i32("value", req.control_value),
                         log_kv_bool("transmits", decl.transmits), log_kv_bool("ok", !failed),
                         log_kv_str("note", text ? text : ""), log_kv_u64("seq", req.seq)};
    log_write_kv(failed ? LOG_WARN : LOG_INFO, LOG_CAT_GENERAL, "rig_control_press", kv, std::size(kv));
    // A started transmission has no result yet, so none is published for it here.
    if (!started) {
        rt_publish_result(t, text);
        // A refused press is stamped with its own number and marked as not transmitted, so whoever
        // looks for that number finds it finished.
        if (failed && req.seq) {
            platform_lock hold(t->mu);
            t->snap.control_tx_seq = req.seq;
            t->snap.control_transmitted = 0;
        }
    }
    rt_status_changed(t);
}

// Stops a transmitting control by its number, whether the press is still waiting or already on the
// air.
void serve_control_abort(rig_thread *t, const rig_request &req) {
    // Served ahead of the ring: a press still waiting there is not made.
    if (req.seq > t->aborted_through) t->aborted_through = req.seq;
    // If that press has not started, raising aborted_through was enough, and a transmission under
    // another number is left alone.
    if (!t->ctl_active || t->ctl_seq != req.seq) return;
    // The station has taken over the key, so unkeying now would cut its transmission. Only the
    // tracking of the control ends.
    if (key_wanted(t)) {
        rt_ctl_tx_end(t, "station_keyed", "Ended: the station keyed the radio.");
        return;
    }
    // A control that does not stop when told stays the station's transmission.
    if (rt_ctl_unkey(t, "control_abort") != 0)
        rt_ctl_left_on(t);
    else
        rt_ctl_tx_end(t, "abort", "Stopped.");
}

}  // namespace

// ---- shared steps ------------------------------------------------------------------------------

void rt_publish_result(rig_thread *t, const char *text) {
    platform_lock hold(t->mu);
    // Counted for successes too, where the text is empty, so a reader can tell a new result from
    // an old one with the same words.
    t->snap.result_count++;
    copy_text(t->snap.result_text, sizeof t->snap.result_text, text);
}

// The answer holds only for the moment it is taken, as the lock is released on return. Work that
// spans several radio exchanges has to ask again.
bool rt_busy_transmitting(rig_thread *t) {
    platform_lock hold(t->mu);
    return t->key_pending || t->snap.station_keyed || t->ctl_active;
}

// Sends a request to its handler and ignores an unknown op. A power restore has no case here:
// rig_thread_post_power_restore sets a flag instead.
void rt_serve_request(rig_thread *t, const rig_request &req) {
    switch (req.op) {
    case RIG_REQ_SET_FREQ:
    case RIG_REQ_SET_MODE:
    case RIG_REQ_SET_POWER: serve_set(t, req); break;
    case RIG_REQ_SET_RIT:
    case RIG_REQ_CLEAR_RIT: serve_rit(t, req); break;
    case RIG_REQ_RETUNE: serve_retune(t, req); break;
    case RIG_REQ_POWER_MIN: serve_power_min(t, req); break;
    case RIG_REQ_METER_READ: service_meter_read(t, req.seq); break;
    case RIG_REQ_METER_TURN: serve_meter_turn(t, req); break;
    case RIG_REQ_CONTROL: serve_control(t, req); break;
    case RIG_REQ_CONTROL_ABORT: serve_control_abort(t, req); break;
    default: break;
    }
}

// Takes a fresh real frequency and settles a retune the radio had not shown yet. After 14074000 to
// 14074025, a reading of 14074025 adds 25 to the total, 14074000 goes on waiting until the
// deadline, and anything else drops the memory at once, since the dial was moved some other way.
void rt_retune_check_late(rig_thread *t, uint64_t real_hz) {
    if (!t->retune_mem) return;
    if (real_hz == t->retune_target) {
        const int64_t shift = int64_t(t->retune_target) - int64_t(t->retune_before);
        // Cleared before the shift is added, so that the next reading of the same frequency does
        // not count it twice.
        t->retune_mem = false;
        {
            platform_lock hold(t->mu);
            t->snap.retune_total_hz += shift;
        }
        const log_kv kv[] = {log_kv_u64("to_hz", real_hz), log_kv_i64("dial_hz", shift)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_retune_shown_late", kv, std::size(kv));
    } else if (real_hz != t->retune_before || rt_now(t) > t->retune_deadline) {
        t->retune_mem = false;
    }
}

// Puts back the power saved by serve_power_min, or one left over from a crash, and publishes the
// outcome. With nothing owed it writes nothing to the radio but still answers the given number.
void service_power_restore(rig_thread *t, uint64_t seq) {
    bool owed;
    double saved;
    {
        platform_lock hold(t->mu);
        owed = t->restore_owed;
        saved = t->restore_w;
    }
    // Nothing owed counts as success. If a restore is owed and the port is lost, ok stays false
    // and the radio is not asked.
    bool ok = !owed, read = false;
    double old_w = -1.0;
    if (owed && !lost(t)) {
        // The present power is read only for the log and the crash notice, so a failed read does
        // not hold up the write.
        read = rig_control_get_power(t->rig, &old_w) == 0;
        ok = rig_control_set_power(t->rig, saved) == 0;
        log_power_written(ok ? LOG_INFO : LOG_WARN, read ? old_w : -1.0, saved, "self test, put back",
                          ok ? "restored" : "not_restored", read ? "" : "not read");
    }
    // Cleared only once the radio has taken the old power, so a failed restore keeps its record on
    // the disk.
    if (owed && ok) rig_key_mark_power_clear(t->mark_path);
    // The flag is dropped first, so the operator gets this notice once, whether or not the power
    // could be put back.
    if (owed && t->power_left_by_crash) {
        t->power_left_by_crash = false;
        char found[48] = "an unknown power";
        if (read) std::snprintf(found, sizeof found, "%g W", old_w);
        char text[320];
        if (ok)
            std::snprintf(text, sizeof text,
                          "Zevra stopped unexpectedly during a radio self test that lowers the power: the radio was at "
                          "%s, and Zevra put it back to %g W, its power before the test.",
                          found, saved);
        else
            std::snprintf(text, sizeof text,
                          "Zevra stopped unexpectedly during a radio self test that lowers the power: the radio is at "
                          "%s and its power before the test was %g W. Zevra could not put it back: set it on the radio.",
                          found, saved);
        const log_kv kv[] = {log_kv_f3("found", read ? old_w : -1.0), log_kv_f3("before", saved), log_kv_bool("ok", ok)};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_power_left_lowered", kv, std::size(kv));
        rt_notify(t, 2, "rig_power_left_lowered", text);
    }
    const log_kv kv[] = {log_kv_bool("wrote", owed), log_kv_f3("value", saved), log_kv_bool("ok", ok)};
    log_write_kv(ok ? LOG_INFO : LOG_WARN, LOG_CAT_GENERAL, "rig_power_restored", kv, std::size(kv));
    {
        platform_lock hold(t->mu);
        // Cleared after a failed write as well, so this debt no longer blocks the operator from
        // setting the power by hand.
        t->restore_owed = false;
        t->snap.power_restored = ok;
        t->snap.power_restore_was_owed = owed;
        t->snap.power_restored_w = saved;
        // Number 0 means that nobody posted this restore, so the last published number stays.
        if (seq) t->snap.power_restore_seq = seq;
    }
    rt_status_changed(t);
}

// Reads both meters in one go. The number is published even when nothing could be read, with both
// ok flags false, so the requester is not left waiting.
void service_meter_read(rig_thread *t, uint64_t seq) {
    bool alc_ok = false, po_ok = false;
    double alc = 0.0, po = 0.0;
    if (!lost(t) && !validated_keyed(t)) {
        if (t->caps & RIG_CAP_ALC) alc_ok = rig_control_read_meter(t->rig, 0, &alc) == 0;
        if (t->caps & RIG_CAP_PO) po_ok = rig_control_read_meter(t->rig, 1, &po) == 0;
    }
    publish_meters(t, seq, alc_ok, alc, po_ok, po);
    rt_status_changed(t);
}

// Makes one step of an armed meter turn and returns true if it used this poll, false if the
// ordinary poll should run. With both meters the first call reads ALC, the second gives way, and
// the third reads PO and closes the turn. With only one meter the first call reads it and closes.
bool rt_meter_turn_poll(rig_thread *t) {
    if (!t->meter_turn) return false;
    const bool has_alc = t->caps & RIG_CAP_ALC, has_po = t->caps & RIG_CAP_PO;
    if (t->meter_step == 0) {
        t->meter_step = 1;
        if (has_alc) {
            t->mt_alc_ok = rig_control_read_meter(t->rig, 0, &t->mt_alc) == 0;
            if (t->mt_alc_ok) rt_note_io(t, true);
            if (has_po) return true;
        }
        // Reached when one of the two meters is missing: there is nothing to spread out, so the
        // turn finishes in this call.
        t->meter_step = 3;
    } else if (t->meter_step == 1) {
        t->meter_step = 2;  // one ordinary poll between the two reads
        return false;
    } else {
        t->meter_step = 3;
    }
    if (t->meter_step == 3 && has_po) {
        t->mt_po_ok = rig_control_read_meter(t->rig, 1, &t->mt_po) == 0;
        if (t->mt_po_ok) rt_note_io(t, true);
    }
    rt_meter_turn_close(t);
    return true;
}

// Ends a turn and publishes whatever it has read so far; a meter not reached shows as not ok.
// Without an armed turn it does nothing, so it may be called more than once.
void rt_meter_turn_close(rig_thread *t) {
    if (!t->meter_turn) return;
    t->meter_turn = false;
    publish_meters(t, t->meter_turn_seq, t->mt_alc_ok, t->mt_alc, t->mt_po_ok, t->mt_po);
    rt_status_changed(t);
}

// Reads at most one control per call, so that a refresh does not hold up the rest of the rig
// thread's work. False means that no readable control is left in this refresh.
bool rt_controls_refresh_poll(rig_thread *t) {
    int index = -1;
    {
        platform_lock hold(t->mu);
        // Controls that cannot be read are passed over in the same call. Each one uses up a count
        // of refresh_left, so the loop ends even if none is readable.
        while (t->refresh_left > 0 && index < 0) {
            // Dividing by at least 1 avoids a division by zero when there are no controls. With
            // three controls, a cursor of 3 wraps to 0.
            const int i = t->refresh_cursor % (t->control_count ? t->control_count : 1);
            t->refresh_cursor = i + 1;
            t->refresh_left--;
            if (i < t->control_count && t->controls[i].readable) index = i;
        }
        if (index < 0) return false;
        // Nothing is read from the controls while the radio transmits or is about to.
        if (t->key_pending || t->snap.station_keyed || t->ctl_active) return true;
    }
    int value = 0;
    const bool read = rig_control_control_read(t->rig, index, &value) == 0;
    // The lock was let go for the exchange with the radio and is taken again only to store the
    // result.
    platform_lock hold(t->mu);
    t->control_values[index] = read ? value : 0;
    t->control_known[index] = read;
    return true;
}

// ---- posts and views ---------------------------------------------------------------------------

uint64_t rig_thread_post_power_restore(rig_thread *t) {
    if (!t) return 0;
    platform_lock hold(t->mu);
    const uint64_t seq = t->next_seq++;
    // Set together with its number under one lock, so serve_power_min sees either both or neither
    // when it decides whether its request is out of date.
    t->restore_requested = true;
    t->restore_seq = seq;
    // Raised before the broadcast, because a broadcast alone is lost on a thread that is not
    // waiting yet.
    t->wake_count.fetch_add(1);
    platform_condvar_broadcast(t->cv);
    return seq;
}

// Arms a refresh for rt_controls_refresh_poll and returns how many controls it will go through, or
// 0 if none was armed. It does not wake the rig thread.
int rig_thread_post_controls_refresh(rig_thread *t) {
    if (!t) return 0;
    const uint64_t now = rt_now(t);
    platform_lock hold(t->mu);
    // A refresh asked for at 10000 ms refuses another at 11500 and allows one at 12000. A
    // refresh_asked_ms of 0 means none was asked for yet.
    if (t->control_count == 0 || (t->refresh_asked_ms && now - t->refresh_asked_ms < kRefreshEveryMs) ||
        t->key_pending || t->snap.station_keyed || t->snap.keyed)
        return 0;
    // A clock reading of 0 is stored as 1, since 0 would read as never asked and switch off the
    // spacing.
    t->refresh_asked_ms = now ? now : 1;
    t->refresh_cursor = 0;
    t->refresh_left = t->control_count;
    return t->control_count;
}

void rig_thread_set_freq_cal(rig_thread *t, const freq_cal *cal) {
    if (!t) return;
    {
        platform_lock hold(t->mu);
        // A null cal puts the default correction back. A request already under way keeps the copy
        // it took.
        t->cal = cal ? *cal : freq_cal{};
        t->wake_count.fetch_add(1);
    }
    platform_condvar_broadcast(t->cv);
}

void rig_thread_freq_cal(rig_thread *t, freq_cal *out) {
    if (!out) return;
    *out = {};
    // By now out holds the default correction, so a caller without a rig thread still gets a
    // usable value.
    if (!t) return;
    platform_lock hold(t->mu);
    *out = t->cal;
}

void rig_thread_controls_view(rig_thread *t, rig_controls_view *out) {
    if (!out) return;
    // Zeroed before t is checked, so a null t gives an empty view and the entries past count hold
    // no leftovers.
    std::memset(out, 0, sizeof *out);
    if (!t) return;
    platform_lock hold(t->mu);
    out->count = t->control_count;
    for (int i = 0; i < t->control_count; i++) {
        out->controls[i] = t->controls[i];
        out->values[i] = t->control_values[i];
        out->known[i] = t->control_known[i];
    }
}

int rig_thread_control_find(rig_thread *t, const char *name) {
    if (!t || !name) return -1;
    // find_control relies on its caller for the lock. The index returned matches the positions in
    // rig_thread_controls_view.
    platform_lock hold(t->mu);
    return find_control(t, name);
}
