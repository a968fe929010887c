/*
 * Airs a sweep of tones as one tune run and turns the radio's meter reads, or the operator's own
 * readings, into a stored and published verdict. Posters copy requests onto the event loop, whose
 * handlers arm, stop or complete a test. While armed, selftest_run_gate_air holds back the air
 * until the radio's power is dealt with, selftest_run_on_step follows the tune run's state
 * changes, and selftest_run_tick handles timeouts, restores and meter reads. All of them share the
 * selftest_part inside the tune record. Other threads touch just its two atomics or, under its
 * lock, the copy made by publish.
 */
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/calibration/selftest_run.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/audio/phone_audio.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// Bounds three separate waits: for the answer to a power-lowering request, for a busy channel to
// clear while the power is low, and for the answer to a restore.
constexpr uint64_t k_power_wait_ms = 3000;
// A meter read unanswered for longer than this is given up and counted as asked, so one lost
// answer does not block the remaining reads.
constexpr uint64_t k_meter_wait_ms = 1500;
constexpr const char *k_canceled = "the self test was canceled";

void log_st(const char *event, const log_kv *kv, size_t n) { log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, event, kv, n); }

selftest_part &st_of(calibration_parts *c) { return c->tune.st; }

// Records why a test ended. selftest_run_on_step keeps most reasons already set, so a caller that
// stops a run for its own reason must call this before stop_run. Null text is stored as an empty
// string.
void set_end(selftest_part &s, int32_t end, const char *text) {
    s.end = end;
    text_copy(s.end_text, sizeof s.end_text, text ? text : "", sizeof s.end_text - 1);
}

// The array is indexed by the selftest_end values, so a new end value needs its name at the same
// position. A value outside the array reads as "none".
const char *end_name(int32_t end) {
    static const char *const names[] = {"none", "done", "canceled", "emergency", "refused", "yielded", "power"};
    return end >= 0 && end < int32_t(std::size(names)) ? names[end] : "none";
}

// Indexed by the selftest_power values in their declared order; a value outside the array reads as
// "own".
const char *power_name(int32_t p) {
    static const char *const names[] = {"own", "lowering", "low", "restoring"};
    return p >= 0 && p < int32_t(std::size(names)) ? names[p] : "own";
}

// The format attribute lets the compiler check the arguments against the format string, as it does
// for printf.
void appendf(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string &out, const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text would have had, so a cut is noticed here: a
    // 300-character result appends the 255 characters that fit, not 300. A negative return appends
    // nothing.
    if (n > 0) out.append(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

// Writes a JSON array with three decimals, so 0.5 and 0.25 become [0.500,0.250]. The loop also
// stops at RST_READS, which keeps a count that is too high from reading past the array.
void append_readings(std::string &out, const float *v, int32_t count) {
    out += '[';
    for (int32_t i = 0; i < count && i < RST_READS; i++) appendf(out, "%s%.3f", i ? "," : "", double(v[i]));
    out += ']';
}

// Combines the tune run's state with the power step to get the word shown to clients. While
// running, the power check is named before the air starts; after the run, awaiting readings takes
// precedence over a restore still under way.
const char *state_word(calibration_parts *c, const selftest_part &s) {
    const tune_sm &sm = c->tune.sm;
    if (s.running) {
        if (sm.state == TUNE_WAITING && s.power == ST_POWER_LOWERING)
            return s.lower_power ? "setting_power" : "checking_power";
        if (sm.state == TUNE_SUBMITTED && s.seen_on_air) return "on_air";
        return "waiting";
    }
    if (s.awaiting) return "awaiting_readings";
    return s.power == ST_POWER_RESTORING ? "restoring" : "off";
}

// Builds the member list without outer braces, so that publish can put its own type and stream
// members in front and readers can embed it elsewhere.
std::string fields_text(calibration_parts *c, const selftest_part &s) {
    std::string f;
    // tone_idx is -1 between tones and outside a sweep, in which case the frequency is reported as
    // 0.
    const float hz = s.tone_idx >= 0 && s.tone_idx < s.tone_count ? s.tones[s.tone_idx].hz : 0.0f;
    appendf(f, "\"lower_power\":%s,\"state\":\"%s\",\"variant\":\"%s\",\"power_step\":%s,\"power\":\"%s\",",
            s.lower_power ? "true" : "false", state_word(c, s), s.manual ? "manual" : "metered",
            s.power_step ? "true" : "false", power_name(s.power));
    appendf(f, "\"tone_idx\":%d,\"tone_hz\":%.0f,\"tone_ms\":%u,\"gap_ms\":%u,", s.tone_idx, double(hz),
            s.sweep.tone_ms, s.sweep.gap_ms);
    appendf(f, "\"live_alc\":%.3f,\"live_alc_ok\":%s,\"live_po\":%.3f,\"live_po_ok\":%s,", double(s.live_alc),
            s.live_alc_ok ? "true" : "false", double(s.live_po), s.live_po_ok ? "true" : "false");
    appendf(f, "\"power_before\":%.1f,\"power_test\":%.1f,\"power_known\":%s,\"restore_done\":%s,\"restore_ok\":%s,",
            s.power_before, s.power_test, s.power_known ? "true" : "false", s.restore_done ? "true" : "false",
            s.restore_ok ? "true" : "false");
    f += "\"tones\":[";
    for (int32_t i = 0; i < s.tone_count; i++) {
        appendf(f, "%s{\"hz\":%.0f,\"alc\":", i ? "," : "", double(s.tones[i].hz));
        append_readings(f, s.tones[i].alc, s.tones[i].alc_count);
        f += ",\"po\":";
        append_readings(f, s.tones[i].po, s.tones[i].po_count);
        f += '}';
    }
    // The escaped text is appended directly instead of through appendf, because escaping can make
    // it longer than appendf's 256-byte buffer. The escaped string belongs to this function and is
    // freed below; a null one gives an empty text.
    f += "],";
    char *escaped = json_escape_string(s.end_text);
    appendf(f, "\"end\":\"%s\",\"end_text\":\"", end_name(s.end));
    f += escaped ? escaped : "";
    f += '"';
    std::free(escaped);
    if (s.result_valid) {
        // The result is already a JSON object, so it goes in unquoted and unescaped.
        f += ",\"result\":";
        f += s.result;
    }
    if (f.size() > 8191) f.resize(8191);
    return f;
}

// Makes the loop's current state visible to other threads and to stream subscribers. The text is
// built before the lock is taken, so readers wait just for the copy. Loop-side code has to call
// this after changing a field that clients should see.
void publish(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    selftest_part &s = st_of(c);
    std::string f = fields_text(c, s);
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.published = f;
        s.published_running = s.running != 0;
        s.published_awaiting = s.awaiting != 0;
    }
    event_loop_publish(loop, "radio_self_test", ("{\"type\":\"event\",\"stream\":\"radio_self_test\"," + f + "}").c_str());
}

void restore_power(calibration_parts *c, const char *why, uint64_t now) {
    event_loop *loop = calibration_loop(c);
    selftest_part &s = st_of(c);
    // Acts from the lowering and low states alone, so the several paths that end or interrupt a
    // test may all call it: the first call starts the restore and later ones do nothing.
    if (s.power != ST_POWER_LOWERING && s.power != ST_POWER_LOW) return;
    // With no rig the request number is 0, which selftest_run_tick does not accept as answered;
    // the restoring state then ends by its timeout.
    s.restore_req = event_loop_get_rig(loop) ? rig_thread_post_power_restore(event_loop_get_rig(loop)) : 0;
    s.restore_ms = now;
    s.power = ST_POWER_RESTORING;
    // Clearing the flag keeps the submit observer from posting another restore for this same
    // lowering.
    s.power_lowered.store(false);
    const log_kv kv[] = {log_kv_str("why", why), log_kv_u64("seq", s.restore_req)};
    log_st("selftest_restore_asked", kv, std::size(kv));
}

// Reuses the tune run's own stop handler with no message, so a self test ends by the same path as
// an ordinary tune.
void stop_run(calibration_parts *c) {
    event_loop *loop = c->loop;
    handle_tune_stop(loop, nullptr, nullptr);
}

// Judges the gathered readings, builds the result record and stores it. It serves both variants: a
// metered test calls it when the sweep finishes, a manual one when the operator's readings arrive.
void finish_verdict(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    selftest_part &s = st_of(c);
    rst_verdict(s.tones, s.tone_count, s.manual != 0, s.fraction, &s.verdict);
    char ini[256] = "";
    // A failed settings read empties the buffer again, so nothing the call may have left there
    // gets into the result as the rig name.
    if (event_loop_get_station_manager(loop) &&
        !station_manager_setting_get(event_loop_get_station_manager(loop), "rig_ini", ini, sizeof ini))
        ini[0] = '\0';
    s.test_ms = int64_t(platform_wall_ms());
    rig_snapshot snap{};
    rig_thread_snapshot(event_loop_get_rig(loop), &snap);
    rst_result_info info;
    info.at_ms = s.test_ms;
    info.rig = ini;
    info.firmware = snap.firmware_state == 2 ? snap.firmware_text : "";
    phone_volume volume;
    phone_volume_current(&volume);
    char volume_note[300];
    info.phone_volume_pct = phone_volume_pct(&volume);
    info.phone_volume_note = phone_volume_note(&volume, volume_note, sizeof volume_note);
    // The powers are passed on when the radio confirmed the lowering; otherwise the info record
    // keeps its own initial values.
    if (s.power_known) {
        info.power_before = s.power_before;
        info.power_test = s.power_test;
    }
    s.result_valid = rst_result_json(s.tones, s.tone_count, &s.verdict, s.manual != 0, info, s.result, sizeof s.result) >= 0;
    // Writes straight into end_text, so the verdict replaces whatever text set_end put there
    // before.
    rst_verdict_text(&s.verdict, s.end_text, sizeof s.end_text);
    // A failed store is just logged: the result stays in memory and is still published, but a
    // later start of the program will not find it.
    if (s.result_valid && event_loop_get_station_manager(loop) &&
        !station_manager_setting_set(event_loop_get_station_manager(loop), "radio_self_test", s.result)) {
        log_write(LOG_WARN, LOG_CAT_PROTO_TX, "the self test's result could not be stored in the settings");
    }
    const log_kv kv[] = {log_kv_str("verdict", rst_verdict_name(s.verdict.verdict)),
                         log_kv_str("meter", rst_meter_name(s.verdict.meter)),
                         log_kv_f3("ref", double(s.verdict.ref_hz)),
                         log_kv_f3("usable_lo_hz", double(s.verdict.usable_lo_hz)),
                         log_kv_f3("usable_hi_hz", double(s.verdict.usable_hi_hz)),
                         log_kv_f3("fail_above_hz", double(s.verdict.fail_above_hz)),
                         log_kv_f3("fail_below_hz", double(s.verdict.fail_below_hz))};
    log_st("selftest_result", kv, std::size(kv));
}

// Maps the rig thread's power status to the text shown to the user. Statuses 0 and 2 do not come
// here, since the gate handles success and busy itself. The answer for status 8 is formatted into
// a static buffer that the next such call overwrites, so the caller must copy it at once, as
// set_end does.
const char *power_end_text(int status, const char *answer) {
    static char with_answer[224];
    switch (status) {
        case 1: return "the radio's power cannot be set by CAT: nothing was transmitted";
        case 3: return "the radio's power setting could not be read: nothing was transmitted";
        case 4: return "the radio did not take the lowest power setting: nothing was transmitted";
        case 5: return "the radio did not go to its lowest power: nothing was transmitted";
        case 6:
            return "the radio is not at its lowest power: turn it down first, or let Zevra lower it for the test. "
                   "Nothing was changed or transmitted";
        case 7:
            return "the radio's power from the last test is not back yet (the radio has not stopped transmitting): "
                   "nothing was transmitted";
        case 8:
            if (answer && *answer) {
                std::snprintf(with_answer, sizeof with_answer,
                              "the radio answered %s to the power read and its rig file has no power line for that "
                              "answer: its power cannot be set by CAT. Nothing was transmitted",
                              answer);
                return with_answer;
            }
            return "the radio's power cannot be set by CAT: its answer to the power read fits none of the rig file's "
                   "power lines. Nothing was transmitted";
        default: return "the radio's power could not be set: nothing was transmitted";
    }
}

void handle_start(event_loop *loop, loop_message *msg, void *) {
    calibration_parts *c = calibration_of(loop);
    selftest_part &s = st_of(c);
    const uint64_t now = platform_time_ms();
    selftest_request req{};
    const bool have = msg->payload && msg->arg >= sizeof req;
    // The record is copied out before the payload is freed, and a payload shorter than the record
    // is dropped with no change of state.
    if (have) std::memcpy(&req, msg->payload, sizeof req);
    loop_message_free_payload(msg);
    if (!have) return;
    // A busy refusal is logged without touching the end fields, because they belong to the test or
    // tune that is still running.
    if (s.running || c->tune.sm.state != TUNE_OFF) {
        const log_kv kv[] = {log_kv_str("why", "busy")};
        log_st("selftest_refused", kv, std::size(kv));
        return;
    }
    // Starting now would reset the power state and the restore request below, and
    // selftest_run_tick would lose track of the answer it is waiting for.
    if (s.power == ST_POWER_RESTORING) {
        set_end(s, ST_END_REFUSED, "the radio's power is still being put back: try again in a moment");
        const log_kv kv[] = {log_kv_str("why", "restoring")};
        log_st("selftest_refused", kv, std::size(kv));
        publish(c);
        return;
    }
    const uint32_t caps = event_loop_get_rig(loop) ? rig_thread_caps(event_loop_get_rig(loop)) : 0;
    s.use_alc = s.use_po = 0;
    // A radio that reports neither meter falls back to the manual variant even when a metered test
    // was asked for. With one meter, the test uses just that one.
    if (req.manual || !(caps & (RIG_CAP_ALC | RIG_CAP_PO))) {
        s.manual = 1;
    } else {
        s.manual = 0;
        s.use_alc = (caps & RIG_CAP_ALC) ? 1 : 0;
        s.use_po = (caps & RIG_CAP_PO) ? 1 : 0;
    }
    // power_step means the power is at least checked before airing; lower_power additionally asks
    // for it to be changed. A radio without the power capability gets neither.
    s.power_step = (caps & RIG_CAP_POWER) ? 1 : 0;
    s.lower_power = s.power_step && req.lower_power ? 1 : 0;
    s.awaiting = 0;
    s.fraction = rst_clamp_fraction(req.pass_fraction);
    // The sweep keeps an oversized count recognisable for the validity check, while s.tone_count
    // is clamped to protect the arrays. A request for 40 tones gives 17 in the sweep and 16 in
    // s.tone_count.
    const uint32_t n = req.tone_count > SELFTEST_TONES ? SELFTEST_TONES + 1 : req.tone_count;
    s.sweep = tx_tune_sweep{};
    s.sweep.tone_count = n;
    s.tone_count = int32_t(n > SELFTEST_TONES ? SELFTEST_TONES : n);
    for (int32_t i = 0; i < RST_MAX_TONES; i++) {
        s.tones[i] = rst_tone{};
        s.reads_asked[i] = 0;
        if (i < s.tone_count) s.sweep.tone_hz[i] = s.tones[i].hz = req.tones_hz[i];
    }
    // The manual variant plays longer tones with a silent gap after each, while the metered one
    // plays its tones back to back.
    s.sweep.tone_ms = s.manual ? 1500 : 1000;
    s.sweep.gap_ms = s.manual ? 1500 : 0;
    s.tone_idx = -1;
    s.live_alc = s.live_po = 0.0f;
    s.live_alc_ok = s.live_po_ok = 0;
    s.seen_on_air = 0;
    s.power = ST_POWER_OWN;
    s.power_req = s.power_req_ms = s.low_since_ms = 0;
    s.power_before = s.power_test = 0.0;
    s.power_known = 0;
    s.restore_req = s.restore_ms = 0;
    s.restore_ok = s.restore_done = 0;
    s.meter_req = 0;
    s.power_lowered.store(false);
    s.yield.store(false);
    s.stop_requested = 0;
    set_end(s, ST_END_NONE, "");
    s.result_valid = 0;
    if (!tx_tune_sweep_valid(&s.sweep)) {
        set_end(s, ST_END_REFUSED, "the tone list is not valid");
        publish(c);
        return;
    }
    // Set before the press because selftest_run_sweep and selftest_run_on_step answer for the self
    // test only while it is set. A refusal clears it again.
    s.running = 1;
    const size_t samples = tx_tune_sweep_samples(&s.sweep);
    bool tx_pending = false;
    // The division rounds up, so a sweep is never given too short a length: 12000 samples give 1
    // and 12001 give 2.
    const int32_t refusal = tune_run_press_selftest(c, int32_t((samples + 11999) / 12000), now, &tx_pending);
    if (refusal != TUNE_REFUSAL_NONE) {
        s.running = 0;
        set_end(s, ST_END_REFUSED, tx_pending ? "a transmission is queued or on the air" : tune_refusal_text(refusal));
        const log_kv kv[] = {log_kv_str("why", tx_pending ? "tx_pending" : tune_refusal_name(refusal))};
        log_st("selftest_refused", kv, std::size(kv));
    } else {
        const log_kv kv[] = {log_kv_i32("tones", s.tone_count), log_kv_str("variant", s.manual ? "manual" : "metered"),
                             log_kv_bool("power_step", s.power_step != 0), log_kv_bool("lower_power", s.lower_power != 0),
                             log_kv_u32("tone_ms", s.sweep.tone_ms), log_kv_u32("gap_ms", s.sweep.gap_ms),
                             log_kv_f3("fraction", s.fraction)};
        log_st("selftest_armed", kv, std::size(kv));
    }
    publish(c);
}

// Handles a stop in both phases. A running test is stopped through the tune run; a manual one
// whose sweep has already aired has no run left to stop, so it is closed and published here.
// Otherwise the message has no effect.
void handle_stop(event_loop *loop, loop_message *msg, void *) {
    calibration_parts *c = calibration_of(loop);
    loop_message_free_payload(msg);
    selftest_part &s = st_of(c);
    if (s.running) {
        // An end reason set earlier, such as a power failure, is more telling than the cancel and
        // is kept.
        if (s.end == ST_END_NONE) set_end(s, ST_END_CANCELED, k_canceled);
        stop_run(c);
    } else if (s.awaiting) {
        s.awaiting = 0;
        set_end(s, ST_END_CANCELED, k_canceled);
        publish(c);
    }
}

void handle_readings(event_loop *loop, loop_message *msg, void *) {
    calibration_parts *c = calibration_of(loop);
    selftest_part &s = st_of(c);
    selftest_readings r{};
    const bool have = msg->payload && msg->arg >= sizeof r;
    if (have) std::memcpy(&r, msg->payload, sizeof r);
    loop_message_free_payload(msg);
    if (!s.awaiting) {
        const log_kv kv[] = {log_kv_str("why", "no manual test is waiting for readings")};
        log_st("selftest_readings_ignored", kv, std::size(kv));
        return;
    }
    // A payload that is too short leaves the test awaiting, so the operator's readings can be sent
    // again.
    if (!have) return;
    const uint32_t n = r.count > SELFTEST_TONES ? SELFTEST_TONES : r.count;
    for (int32_t i = 0; i < s.tone_count; i++) {
        s.tones[i].manual_given = 0;
        for (uint32_t k = 0; k < n; k++) {
            // Readings are matched by frequency and not by position, within 1 Hz: one sent for
            // 1500.4 belongs to the 1500 tone. A negative reading, or NaN in either value, fails
            // the test and leaves the tone marked as not given. If two entries match one tone, the
            // later one wins.
            if (std::fabs(r.tones_hz[k] - s.tones[i].hz) <= 1.0f && r.readings[k] >= 0.0f) {
                s.tones[i].manual_given = 1;
                s.tones[i].manual = r.readings[k];
            }
        }
    }
    s.awaiting = 0;
    finish_verdict(c);
    publish(c);
}

// Follows the sweep on the air: the tone playing and the meter reads of the metered test.
bool follow_sweep(calibration_parts *c, uint64_t now) {
    event_loop *loop = calibration_loop(c);
    selftest_part &s = st_of(c);
    transmitter *tx = event_loop_get_transmitter(loop);
    const el_transmitter_ops &ops = el_transmitter_ops_of(loop);
    const uint64_t seq = c->tune.seq;
    bool changed = false;
    // The transmitter must be keyed with this run's own sequence number; 0 means the run has none
    // yet, so another transmission is not taken for the sweep.
    const uint8_t on_air = seq != 0 && ops.tune_keyed_seq && ops.tune_keyed_seq(tx) == seq ? 1 : 0;
    if (on_air != s.seen_on_air) {
        s.seen_on_air = on_air;
        changed = true;
    }
    if (!on_air) return changed;
    uint64_t pos_seq = 0;
    int64_t pos = 0;
    // The position is used only if it belongs to this run, since the sequence is reported along
    // with it.
    if (!ops.tune_position || !ops.tune_position(tx, &pos_seq, &pos) || pos_seq != seq) return changed;
    const int64_t tone = int64_t(tx_tune_sweep_tone_samples(&s.sweep));
    const int64_t step = int64_t(tx_tune_sweep_step_samples(&s.sweep));
    int32_t idx = -1;
    // A step is a tone plus its gap. With a tone of 1500 samples and a step of 3000, position 7000
    // is 1000 into step 2, so tone 2 is playing; position 8000 is 2000 into it, which is the gap
    // and gives -1.
    if (step > 0 && pos >= 0 && pos / step < s.tone_count && pos % step < tone) idx = int32_t(pos / step);
    if (idx != s.tone_idx) {
        s.tone_idx = idx;
        publish(c);
        // Returning false here avoids a second publish by the tick, as the new tone has just been
        // published.
        if (s.manual || c->tune.sm.ending) return false;
    }
    if (s.manual || c->tune.sm.ending) return changed;
    // One meter read is in flight at a time. Sequence numbers grow, so a snapshot at or past the
    // request holds its answer or a newer one.
    if (s.meter_req) {
        rig_snapshot snap{};
        rig_thread_snapshot(event_loop_get_rig(loop), &snap);
        if (snap.meter_seq >= s.meter_req) {
            // Credits the answer to the tone it was asked for, which may no longer be the one
            // playing when a slow answer arrives.
            rst_tone &t = s.tones[s.meter_tone];
            if (snap.alc_ok && s.use_alc && t.alc_count < RST_READS) t.alc[t.alc_count++] = float(snap.alc);
            if (snap.po_ok && s.use_po && t.po_count < RST_READS) t.po[t.po_count++] = float(snap.po);
            s.live_alc = float(snap.alc);
            s.live_po = float(snap.po);
            s.live_alc_ok = snap.alc_ok;
            s.live_po_ok = snap.po_ok;
            const log_kv kv[] = {log_kv_f3("hz", double(t.hz)), log_kv_i32("read", s.reads_asked[s.meter_tone]),
                                 log_kv_bool("alc_ok", snap.alc_ok != 0), log_kv_f3("alc", snap.alc),
                                 log_kv_bool("po_ok", snap.po_ok != 0), log_kv_f3("po", snap.po)};
            log_st("selftest_reading", kv, std::size(kv));
            // Counted once the read is settled, whether answered or timed out; rst_read_due uses
            // these counts to choose the next read.
            s.reads_asked[s.meter_tone]++;
            s.meter_req = 0;
            changed = true;
        } else if (now - s.meter_req_ms > k_meter_wait_ms) {
            s.reads_asked[s.meter_tone]++;
            s.meter_req = 0;
        }
    }
    int which = -1;
    if (!s.meter_req && rst_read_due(pos, tone, step, s.tone_count, s.reads_asked, &which) && which >= 0) {
        const uint64_t req =
            event_loop_get_rig(loop) ? rig_thread_post_meter_read(event_loop_get_rig(loop)) : 0;
        if (req) {
            s.meter_req = req;
            s.meter_req_ms = now;
            s.meter_tone = which;
        } else {
            // A read that could not be posted counts as asked too, otherwise the same read would
            // be tried again on each tick.
            s.reads_asked[which]++;
        }
    }
    return changed;
}

}  // namespace

namespace {

// Posts a heap copy of a plain record; the copy is freed when the post fails.
int post_copy(event_loop *loop, uint32_t type, const void *rec, size_t size) {
    if (!loop || !rec) return -1;
    void *p = std::malloc(size);
    if (!p) return -1;
    std::memcpy(p, rec, size);
    // On success the copy passes to the loop and the handler frees it. The size travels along so
    // that the handler can reject a record that is too short.
    const loop_message msg{type, p, size, platform_time_ms()};
    const int rc = event_loop_post(loop, &msg);
    if (rc != 0) std::free(p);
    return rc;
}

}  // namespace

int selftest_run_post_start(event_loop *loop, const selftest_request *req) {
    // sizeof does not evaluate its operand, so a null request gets as far as post_copy's own check
    // and gives -1.
    return post_copy(loop, LOOP_MSG_SELFTEST_START, req, sizeof *req);
}

int selftest_run_post_stop(event_loop *loop) {
    if (!loop) return -1;
    const loop_message msg{LOOP_MSG_SELFTEST_STOP, nullptr, 0, platform_time_ms()};
    return event_loop_post(loop, &msg);
}

int selftest_run_post_readings(event_loop *loop, const selftest_readings *readings) {
    return post_copy(loop, LOOP_MSG_SELFTEST_READINGS, readings, sizeof *readings);
}

void selftest_run_set_handlers(event_loop *loop, bool on) {
    event_loop_set_handler(loop, LOOP_MSG_SELFTEST_START, on ? handle_start : nullptr, nullptr);
    event_loop_set_handler(loop, LOOP_MSG_SELFTEST_STOP, on ? handle_stop : nullptr, nullptr);
    event_loop_set_handler(loop, LOOP_MSG_SELFTEST_READINGS, on ? handle_readings : nullptr, nullptr);
}

// Reads the loop thread's live flag without a lock; other threads have selftest_run_busy, which
// reads the published copy.
bool selftest_run_running(calibration_parts *c) {
    event_loop *loop = c->loop;
    return loop && c->tune.st.running;
}

const tx_tune_sweep *selftest_run_sweep(calibration_parts *c) {
    return selftest_run_running(c) ? &c->tune.st.sweep : nullptr;
}

void selftest_run_on_step(calibration_parts *c, int32_t old_state, int32_t new_state, bool aired,
                          uint64_t now) {
    selftest_part &s = st_of(c);
    if (!s.running) return;
    // The sweep went back from the transmitter to waiting. The wait may be long, so the power is
    // put back meanwhile, and once that is done the gate asks for the low power again.
    if (old_state == TUNE_SUBMITTED && new_state == TUNE_WAITING) {
        restore_power(c, "requeued", now);
        s.seen_on_air = 0;
    }
    if (new_state == TUNE_OFF) {
        s.running = 0;
        s.seen_on_air = 0;
        s.tone_idx = -1;
        // Has no effect if the power was never lowered or is already being restored.
        restore_power(c, "ended", now);
        const tune_sm &sm = c->tune.sm;
        if (sm.end_reason == TUNE_END_FINISHED && aired) {
            // A test stopped for a reason of its own, such as yielding to other traffic, keeps
            // that reason and gets no verdict even if the run reports a finish.
            if (s.end == ST_END_NONE || s.end == ST_END_DONE) {
                // Must come before finish_verdict, which writes its text into the same field.
                set_end(s, ST_END_DONE, "");
                if (s.manual) {
                    s.awaiting = 1;
                    set_end(s, ST_END_DONE, "Enter the reading you saw for each tone (leave one empty to skip it).");
                } else {
                    finish_verdict(c);
                }
            }
        } else if (sm.end_reason == TUNE_END_CUT_SHORT && s.end == ST_END_NONE) {
            // Readings of part of a sweep, perhaps from another radio, judge nothing.
            set_end(s, ST_END_CANCELED,
                    "the radio stopped transmitting before the sweep ended, so there is no verdict: test again");
        } else if (sm.end_reason == TUNE_END_NOT_AIRED && s.end == ST_END_NONE) {
            set_end(s, ST_END_CANCELED, "the radio did not transmit the sweep, so there is no verdict: test again");
        } else if (sm.end_reason == TUNE_END_EMERGENCY) {
            // An emergency, like a refusal by the tune run below, replaces a reason recorded
            // earlier.
            set_end(s, ST_END_EMERGENCY, "an emergency ended the self test");
        } else if (sm.end_reason == TUNE_END_REFUSED) {
            set_end(s, ST_END_REFUSED, tune_end_text(&sm));
        } else if (s.end == ST_END_NONE) {
            set_end(s, ST_END_CANCELED, k_canceled);
        }
        const log_kv kv[] = {log_kv_str("end", end_name(s.end)), log_kv_bool("aired", aired),
                             log_kv_str("text", s.end_text)};
        log_st("selftest_ended", kv, std::size(kv));
    }
    publish(c);
}

// Decides whether the waiting sweep may go on the air now. Without a power step or a rig it passes
// the channel flag through. Otherwise it walks the power from own through lowering to low over
// several calls, and answers true only in the low state, on a free channel, with no yield pending.
bool selftest_run_gate_air(calibration_parts *c, uint64_t now, bool free) {
    event_loop *loop = calibration_loop(c);
    selftest_part &s = st_of(c);
    if (!s.running || !s.power_step || !event_loop_get_rig(loop)) return free;
    switch (s.power) {
        case ST_POWER_OWN: {
            if (!free) return false;
            s.yield.store(false);
            // Raised before the request is posted, so that a submission from another thread in
            // between already sees that a restore is due.
            s.power_lowered.store(true);
            s.power_req = rig_thread_post_power_min(event_loop_get_rig(loop), s.lower_power);
            s.power_req_ms = now;
            if (s.power_req == 0) {
                s.power_lowered.store(false);
                set_end(s, ST_END_POWER, "the radio did not take the lowest power setting: nothing was transmitted");
                // The gate does not stop the run itself; it leaves a note that selftest_run_tick
                // acts on at the end of the tune tick.
                s.stop_requested = 1;
            } else {
                s.power = ST_POWER_LOWERING;
                const log_kv kv[] = {log_kv_str("step", "asked"), log_kv_u64("seq", s.power_req)};
                log_st("selftest_power_asked", kv, std::size(kv));
                publish(c);
            }
            return false;
        }
        case ST_POWER_LOWERING: {
            rig_snapshot snap{};
            rig_thread_snapshot(event_loop_get_rig(loop), &snap);
            // The snapshot still shows an older answer. After the wait runs out the failure is
            // recorded once, since stop_requested blocks a repeat.
            if (snap.power_min_seq < s.power_req) {
                if (now - s.power_req_ms > k_power_wait_ms && !s.stop_requested) {
                    set_end(s, ST_END_POWER, "the radio's power setting could not be read: nothing was transmitted");
                    s.stop_requested = 1;
                }
                return false;
            }
            const log_kv kv[] = {log_kv_str("step", rig_power_status_name(snap.power_min_status)),
                                 log_kv_f3("before", snap.power_before_w), log_kv_f3("after", snap.power_after_w)};
            log_st("selftest_power", kv, std::size(kv));
            if (snap.power_min_status == 2) {  // busy: asked again at the next free channel
                s.power = ST_POWER_OWN;
                s.power_lowered.store(false);
                return false;
            }
            if (snap.power_min_status == 0) {
                s.power_known = 1;
                s.power_before = snap.power_before_w;
                s.power_test = snap.power_after_w;
                s.power = ST_POWER_LOW;
                s.low_since_ms = now;
                publish(c);
                // The sweep may air on the very call that sees the low power, unless another
                // submission has raised yield in the meantime.
                return free && !s.yield.load();
            }
            s.power = ST_POWER_OWN;
            s.power_lowered.store(false);
            set_end(s, ST_END_POWER, power_end_text(snap.power_min_status, snap.power_answer));
            s.stop_requested = 1;
            return false;
        }
        case ST_POWER_LOW:
            if (s.yield.load()) return false;
            if (free) return true;
            // The wait counts from when the power became low, not from when the channel became
            // busy: low since 10000 ms and still busy at 13001 ms gives the power back. The gate
            // starts over after the restore.
            if (now - s.low_since_ms > k_power_wait_ms) restore_power(c, "air_busy", now);
            return false;
        // While a restore is under way nothing may air, and the gate waits for the tick to return
        // the state to own.
        default:
            return false;
    }
}

void selftest_run_tick(calibration_parts *c, uint64_t now) {
    event_loop *loop = calibration_loop(c);
    if (!loop) return;
    selftest_part &s = st_of(c);
    if (!s.loaded) {
        // Marked as loaded before reading, so the settings are tried once even when nothing is
        // stored. The leading brace is required because the text is later placed in the status as
        // a JSON object.
        s.loaded = 1;
        char stored[2048] = "";
        if (event_loop_get_station_manager(loop) &&
            station_manager_setting_get(event_loop_get_station_manager(loop), "radio_self_test", stored,
                                        sizeof stored) &&
            stored[0] == '{') {
            text_copy(s.result, sizeof s.result, stored, sizeof s.result - 1);
            s.result_valid = 1;
        }
        publish(c);
    }
    // Handled before the running check because a restore usually outlasts the test that asked for
    // it.
    if (s.power == ST_POWER_RESTORING) {
        rig_snapshot snap{};
        rig_thread_snapshot(event_loop_get_rig(loop), &snap);
        if (snap.power_restore_seq >= s.restore_req && s.restore_req) {
            s.restore_done = 1;
            s.restore_ok = snap.power_restored;
            s.power = ST_POWER_OWN;
            const log_kv kv[] = {log_kv_str("why", "answered"), log_kv_bool("ok", snap.power_restored != 0),
                                 log_kv_bool("wrote", snap.power_restore_was_owed != 0),
                                 log_kv_f3("value", snap.power_restored_w)};
            log_st("selftest_restore", kv, std::size(kv));
        } else if (now - s.restore_ms > k_power_wait_ms) {
            s.restore_done = 1;
            s.restore_ok = 0;
            s.power = ST_POWER_OWN;
            const log_kv kv[] = {log_kv_str("why", "unanswered"), log_kv_bool("ok", false), log_kv_bool("wrote", false)};
            log_st("selftest_restore", kv, std::size(kv));
        }
        if (!s.running && s.power == ST_POWER_OWN) {
            s.meter_req = 0;
            publish(c);
        }
    }
    if (!s.running) {
        s.meter_req = 0;
        return;
    }
    bool changed = false;
    if (s.yield.exchange(false)) {
        log_st("selftest_yield", nullptr, 0);
        // The observer has already posted a restore from its own thread. Asking again here gives
        // the loop a request number whose answer it can wait for.
        restore_power(c, "own_traffic", now);
        const tune_sm &sm = c->tune.sm;
        // A sweep already on the air is cut and ends as yielded. One that has not aired yet stays
        // armed and goes through the gate again after the restore.
        if (sm.state == TUNE_SUBMITTED && s.seen_on_air && !sm.ending) {
            set_end(s, ST_END_YIELDED, "the station had its own traffic to send: test again when it is quiet");
            stop_run(c);
        }
        changed = true;
    }
    if (s.stop_requested) {
        s.stop_requested = 0;
        stop_run(c);
        return;
    }
    if (s.running && c->tune.sm.state == TUNE_SUBMITTED && event_loop_get_transmitter(loop))
        changed = follow_sweep(c, now) || changed;
    if (changed) publish(c);
}

// Lets the station's own traffic go out with its power back instead of at the test level. It may
// run on any submitting thread, so it stays with the atomics and the rig post and leaves the rest
// to selftest_run_tick. The sweep's own submission is ignored.
void selftest_run_submit_observer(void *user, uint64_t seq, uint8_t is_sweep) {
    auto *c = static_cast<calibration_parts *>(user);
    event_loop *loop = calibration_loop(c);
    if (!loop || is_sweep) return;
    selftest_part &s = c->tune.st;
    (void)seq;
    // The exchange lets exactly one submitter claim a lowering, so several transmissions in quick
    // succession post one restore between them.
    if (s.power_lowered.exchange(false)) {
        if (event_loop_get_rig(loop)) rig_thread_post_power_restore(event_loop_get_rig(loop));
        s.yield.store(true);
    }
}

std::string selftest_run_fields(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    if (!loop) return "\"state\":\"off\"";
    // The string is copied while the lock is held, so the caller's text cannot change under it
    // when the loop publishes again.
    std::lock_guard<std::mutex> lock(c->tune.st.mu);
    return c->tune.st.published;
}

bool selftest_run_awaiting(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    if (!loop) return false;
    std::lock_guard<std::mutex> lock(c->tune.st.mu);
    return c->tune.st.published_awaiting;
}

bool selftest_run_busy(calibration_parts *c) {
    event_loop *loop = calibration_loop(c);
    if (!loop) return false;
    std::lock_guard<std::mutex> lock(c->tune.st.mu);
    return c->tune.st.published_running;
}
