// The WWV check's procedure on its own thread: inhibit, tune (by CAT or by the operator), listen
// for the time code, measure the carriers, fit the calibration, put the radio back and release.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "common/env_settings.h"
#include "common/log.h"
#include "common/version.h"
#include "common/platform.h"
#include "daemon/loop/station_clock.h"
#include "daemon/calibration/wwv_check_state.h"
#include "daemon/calibration/wwv_frame.h"
#include "daemon/calibration/wwv_radio.h"
#include "daemon/calibration/wwv_tap.h"
#include "daemon/calibration/wwv_time.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_thread.h"

namespace {

// Runs one WWV check from start to end as a single blocking procedure, with a check_run record
// passed through the steps. Each step returns null to go on or a short word such as "canceled",
// "radio" or "audio", and wwv_check_run carries that word to release_and_end. The radio is tuned
// only after the inhibit phase reads 2 and keying has stopped, and the inhibit is lifted only
// after the radio is back. Time bands and carrier listens both add calibration points to the
// status, which fit turns into a new calibration. Requests from other threads arrive through the
// atomic flags in g_wwv, polled between 50 ms naps, or 250 ms naps while the radio is being put
// back.
constexpr size_t TAP_SAMPLES = 216000;  // 90 s at 2400 Hz
// Inclusive tolerance for calling a dial reading the wanted one; used for leaving WWV, arriving
// there by hand and coming back.
constexpr double DIAL_NEAR_HZ = 50.0;
constexpr double CONFIDENT_MARGIN = 12.0;
// Losses tolerated within one time band; the fourth ends the check.
constexpr int AUDIO_RESTARTS = 3;

// Why a step ended the check early, or null to go on.
using outcome = const char *;

// Working state of one check, living on the check thread's stack. The status in st reaches other
// threads only as published copies. back_hz and back_mode use 0 for "not known", and tuned_any
// decides whether there is anything to put back.
struct check_run {
    wwv_check_status st;
    int kind = 0;
    rig_thread *rig = nullptr;
    bool cat = false, dial_readable = false, was_inhibited = false, mode_changed = false, tuned_any = false;
    uint64_t back_hz = 0;
    uint32_t back_mode = 0;
    int build_year = 2026;
    int64_t build_s = 0;
    bool ticks_somewhere = false;
    bool keep_record = false;
    wwv_tap *tap = nullptr;
    wwv_radio radio;
};

// Asking for the inhibit to be lifted after the return also counts as a stop, since the check has
// to end before the radio can go back.
bool stop_asked() { return g_wwv.cancel.load() || g_wwv.lift_after.load() || g_wwv.stop.load(); }

// A settling wait of the radio: ms, unless the settings shorten every one.
uint32_t settle_ms(uint32_t ms) {
    const uint64_t given = env_settings_get().wwv_settle_ms;
    // 0 in the settings means no override; another value replaces each wait that passes through
    // here, whatever its length.
    return given ? uint32_t(given) : ms;
}

// Waits ms in 50 ms steps; false on a stop request.
bool wait_steps(uint32_t ms) {
    // Rounds up to whole steps: 1200 ms takes 24 naps and 1210 ms would take 25. With 0 there is
    // no nap, only the stop test below.
    for (uint32_t t = 0; t < ms; t += 50) {
        if (stop_asked() || !wwv_nap(50)) return false;
    }
    return !stop_asked();
}

// Without a rig this gives a value-initialized snapshot, so callers need no null test of their
// own.
rig_snapshot snap_of(rig_thread *rig) {
    rig_snapshot s{};
    if (rig) rig_thread_snapshot(rig, &s);
    return s;
}

// Both values become double before the subtraction, because an unsigned difference would wrap when
// a is below b. For 9999000 and 9999050 the distance is 50 and they match; for 9999051 they do
// not.
bool near(uint64_t a, uint64_t b) { return std::fabs(double(a) - double(b)) <= DIAL_NEAR_HZ; }

// Callback given to wwv_radio_tune_cat for storing the away record while it tunes. It updates the
// copy in memory as well as the stored one, so that a later refresh_away does not write back an
// older record.
bool save_away(void *, const wwv_away_record &rec) {
    g_wwv.away_rec = rec;
    wwv_away_write(rec);
    return true;
}

// Adds one entry to the bands text, giving for example "10 MHz not heard; 5 MHz heard". The "; "
// goes in only when something is already there, and text beyond the buffer is cut, still with its
// terminator.
void append_band(check_run *r, double carrier_hz, const char *word) {
    char item[48];
    std::snprintf(item, sizeof item, "%s%.0f MHz %s", r->st.bands[0] ? "; " : "", carrier_hz / 1e6, word);
    const size_t used = std::strlen(r->st.bands);
    std::snprintf(r->st.bands + used, sizeof r->st.bands - used, "%s", item);
}

// Turns a measured carrier error into a calibration point, using the previous calibration and
// whether CAT did the tuning. The three arrays share one index, so they must be filled together;
// points beyond WWV_MAX_POINTS are dropped.
void add_point(check_run *r, double carrier_hz, double err_hz, double snr_db) {
    if (r->st.point_count >= WWV_MAX_POINTS) return;
    const freq_cal_point p =
        freq_cal_point_of(&r->st.cal_prev, r->cat, carrier_hz, wwv_plan_dial_hz(carrier_hz), err_hz);
    const int i = r->st.point_count++;
    r->st.point_carrier_hz[i] = p.carrier;
    r->st.point_high_hz[i] = p.high;
    r->st.point_snr_db[i] = snr_db;
}

void refresh_away(check_run *r) {
    // Before the record has first been written there is nothing to renew, and writing here would
    // store a record for a radio that has not left its frequency.
    if (!r->keep_record) return;
    wwv_away_stamp(&g_wwv.away_rec);
    wwv_away_write(g_wwv.away_rec);
}

// Tunes by CAT to the dial; null, or "radio" after saying why.
outcome tune_by_cat(check_run *r, uint64_t dial) {
    // Set before the first write, so that a tune that fails halfway still makes return_radio put
    // the radio back.
    r->tuned_any = true;
    const char *fail = wwv_radio_write_freq(&r->radio, dial);
    // Runs only when the frequency write succeeded. It reports through mode_changed whether the
    // mode was altered, which the put-back needs later.
    if (!fail) fail = wwv_radio_tune_cat(&r->radio, &r->mode_changed, &g_wwv.away_rec, save_away, nullptr);
    if (!fail) return nullptr;
    const log_kv kv[] = {log_kv_u64("dial_hz", dial), log_kv_str("note", fail)};
    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "wwv_check_tune_failed", kv, std::size(kv));
    wwv_say(&r->st, WWV_STATE_RETURNING, "The radio did not tune to WWV: %s", fail);
    return "radio";
}

// The checks of every listening pass: stop, inhibit, dial; null to go on.
outcome listen_guard(check_run *r, uint64_t dial) {
    if (stop_asked()) return "canceled";
    const int phase = wwv_inhibit_phase();
    // Only phase 2 will do: the soft phase 1 ends the listening just as a released inhibit does.
    if (phase != 2) {
        const log_kv kv[] = {log_kv_i32("phase", phase)};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "wwv_check_inhibit_lost", kv, 1);
        wwv_say(&r->st, WWV_STATE_RETURNING, "Transmit Inhibit went off: the radio goes back now.");
        return "inhibit";
    }
    // The dial is compared only when CAT tuned it and can read it. A snapshot with no known
    // frequency passes, so a missing reading is not taken for a moved dial.
    if (r->cat && r->dial_readable) {
        const rig_snapshot s = snap_of(r->rig);
        if (s.freq_known && !near(s.freq_hz, dial)) {
            wwv_say(&r->st, WWV_STATE_RETURNING, "The radio's dial moved off WWV, so the check stopped.");
            return "dial_moved";
        }
    }
    return nullptr;
}

// Waits one 250 ms pass in 50 ms steps, checking the guard at each.
outcome listen_pass(check_run *r, uint64_t dial) {
    // Five naps make up the 250 ms, and with the test after the loop the guard runs six times, so
    // a stop or a lost inhibit is noticed within about 50 ms.
    for (int i = 0; i < 5; i++) {
        if (outcome o = listen_guard(r, dial)) return o;
        if (!wwv_nap(50)) return "canceled";
    }
    return listen_guard(r, dial);
}

// The result chosen from the three tries. used points into the caller's array and must not outlive
// it; from_build is set only together with confirmed.
struct decode_pick {
    wwv_time_result *used = nullptr;
    bool confirmed = false, from_build = false;
};

bool confident(const wwv_time_result &t) { return t.decoded && t.confident && t.margin >= CONFIDENT_MARGIN; }

// Decodes the same samples with up to three assumptions about the year. The first try takes no
// year hint; if it is not confident, the build year and then the year after it are tried, for
// example 2026 and 2027. When none is accepted, the first result is returned unconfirmed, so the
// caller can still show its ticks and bits.
decode_pick decode_time(check_run *r, const wwv_iq *samples, size_t n, double tone, wwv_time_result res[3]) {
    decode_pick pick;
    wwv_time_hint none;
    wwv_time_decode(samples, n, tone, 0, &none, &res[0]);
    pick.used = &res[0];
    // Without second ticks the hinted decodes are not tried.
    if (!res[0].ticks) return pick;
    if (confident(res[0])) {
        pick.confirmed = true;
        return pick;
    }
    // Both start as not usable, so a try that is skipped cannot be picked below.
    wwv_decode_choice second{}, third{};
    wwv_time_hint h;
    h.year_lowest = h.year_highest = r->build_year;
    wwv_time_decode(samples, n, tone, 0, &h, &res[1]);
    second = {confident(res[1]), res[1].chosen.unix_s};
    // The following year is tried only when the build year gave no confident result.
    if (!second.usable) {
        h.year_lowest = h.year_highest = r->build_year + 1;
        wwv_time_decode(samples, n, tone, 0, &h, &res[2]);
        third = {confident(res[2]), res[2].chosen.unix_s};
    }
    // The choice is numbered from 1, so 2 means res[1] and 3 means res[2]. The build time goes
    // along for the plan to judge the candidates against.
    const int p = wwv_plan_pick(false, second, third, r->build_s);
    if (p == 2 || p == 3) {
        pick.used = &res[p - 1];
        pick.confirmed = true;
        pick.from_build = true;
    }
    return pick;
}

// Takes the tap's samples: null, "audio" after four losses or none for 10 s, or "lost" (restarted).
outcome take_audio(check_run *r, int *restarts, uint64_t *audio_since, const wwv_iq **samples, size_t *n,
                   double *start_s) {
    bool lost = false;
    *n = wwv_tap_held(r->tap, samples, start_s, &lost);
    if (lost) {
        // The count rises before the test: losses 1 to 3 restart the tap, and loss 4 gives 4 > 3
        // and ends the check.
        if (++*restarts > AUDIO_RESTARTS) {
            wwv_say(&r->st, WWV_STATE_RETURNING, "The sound device kept losing audio, so the check stopped.");
            return "audio";
        }
        const log_kv kv[] = {log_kv_i32("restarts", *restarts)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "wwv_check_audio_restart", kv, 1);
        // The 10 s limit for missing audio starts again together with the tap, so time spent
        // before the loss does not count against the new recording.
        wwv_tap_restart(r->tap);
        *audio_since = wwv_now_ms();
        return "lost";
    }
    // Listening time is counted in samples and not by the clock: 12000 samples at 2400 Hz are 5 s,
    // however long they took to arrive.
    r->st.listen_s = double(*n) / WWV_BB_RATE;
    // "No audio" means less than one second's worth of samples more than 10 s after the last
    // start, so a trickle of sound does not keep the check waiting.
    if (*n < size_t(WWV_BB_RATE) && wwv_now_ms() - *audio_since > 10000) {
        wwv_say(&r->st, WWV_STATE_RETURNING, "No audio is coming from the sound device, so the check stopped.");
        return "audio";
    }
    return nullptr;
}

// Clears what belongs to one band before the next is tried. Points and the bands text stay, since
// they build up over the whole check. err_hz, ppm and carrier_snr_db keep older values, which is
// why they count only while carrier is set.
void clear_band(wwv_check_status *st, double carrier, uint64_t dial) {
    st->carrier_hz = carrier;
    st->dial_hz = dial;
    st->listen_s = 0.0;
    st->station = 0;
    st->ticks = st->code = 0;
    st->bits_seen = 0;
    st->confirmed = 0;
    st->carrier = 0;
}

// The operator tunes to the dial; null when tuned, "canceled" on a stop.
outcome tune_by_hand(check_run *r, uint64_t dial, double carrier) {
    char dial_text[48];
    wwv_radio_khz_text(dial, dial_text, sizeof dial_text);
    // Cleared before the operator is asked, so a press that answers the request at once counts.
    g_wwv.tuned.store(false);
    wwv_say(&r->st, WWV_STATE_TUNE_BY_HAND,
            "Tune the radio to %s in USB (1 kHz below WWV's %.0f MHz), then press \"I have tuned it\".", dial_text,
            carrier / 1e6);
    // Without a button press the dial itself can answer: four matching readings in a row, one per
    // 250 ms, so about a second. One miss starts the count again, so turning past the frequency is
    // not taken as tuned.
    int in_a_row = 0;
    for (;;) {
        for (int i = 0; i < 5; i++)
            if (stop_asked() || !wwv_nap(50)) return "canceled";
        // The press is accepted as it is, without comparing the dial, because on some radios the
        // dial cannot be read.
        if (g_wwv.tuned.load()) return nullptr;
        if (r->dial_readable) {
            const rig_snapshot s = snap_of(r->rig);
            in_a_row = s.freq_known && !s.device_lost && near(s.freq_hz, dial) ? in_a_row + 1 : 0;
            if (in_a_row >= 4) return nullptr;
        }
    }
}

// One time-code band; verdict through *verdict. Null, or the word that ends the check.
outcome time_band(check_run *r, double carrier, int *verdict) {
    const uint64_t dial = wwv_plan_dial_hz(carrier);
    clear_band(&r->st, carrier, dial);
    char dial_text[48];
    wwv_radio_khz_text(dial, dial_text, sizeof dial_text);
    if (!r->cat) {
        // Set before the operator is asked, because the dial may already have been turned when the
        // wait is canceled.
        r->tuned_any = true;
        if (outcome o = tune_by_hand(r, dial, carrier)) return o;
    } else {
        wwv_say(&r->st, WWV_STATE_TUNING, "Tuning the radio to WWV at %.0f MHz (%s, USB).", carrier / 1e6, dial_text);
        // Stamps the stored away record again before the radio moves to another band.
        refresh_away(r);
        if (outcome o = tune_by_cat(r, dial)) return o;
    }
    wwv_say(&r->st, WWV_STATE_SETTLING, "On %.0f MHz: letting the radio settle.", carrier / 1e6);
    if (!wait_steps(settle_ms(2000))) return "canceled";
    // Restarted after the settling wait, so that sound from before or during the tuning does not
    // enter the decode.
    wwv_tap_restart(r->tap);
    wwv_say(&r->st, WWV_STATE_LISTENING, "Listening to WWV at %.0f MHz.", carrier / 1e6);
    {
        const log_kv kv[] = {log_kv_u64("dial_hz", dial), log_kv_bool("cat", r->cat)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "wwv_check_listen", kv, std::size(kv));
    }
    // Held on the heap by a unique_ptr, which frees the three results on each of the returns
    // below.
    auto res = std::unique_ptr<wwv_time_result[]>(new (std::nothrow) wwv_time_result[3]);
    if (!res) {
        wwv_say(&r->st, WWV_STATE_DONE, "The station has not got the memory for the check.");
        return "audio";
    }
    int restarts = 0;
    uint64_t audio_since = wwv_now_ms(), last_take = 0;
    bool taken_once = false;
    bool carrier_found = false;
    double carrier_err = 0.0, carrier_snr = 0.0;
    *verdict = WWV_BAND_LISTEN;
    while (*verdict == WWV_BAND_LISTEN) {
        if (outcome o = listen_pass(r, dial)) return o;
        const uint64_t now = wwv_now_ms();
        // The guard runs with each pass, but measuring and decoding wait until 2 s have gone by
        // since the last take. taken_once lets the first take through without a wait.
        if (taken_once && now - last_take < 2000) continue;
        taken_once = true;
        last_take = now;
        const wwv_iq *samples = nullptr;
        size_t n = 0;
        double start_s = NAN;
        outcome o = take_audio(r, &restarts, &audio_since, &samples, &n, &start_s);
        // "lost" means the tap was restarted and listening goes on; it must not reach the caller,
        // which would end the check with it.
        if (o && std::strcmp(o, "lost") == 0) continue;
        if (o) return o;
        // At least 5 s of samples (12000 / 2400) and a known start time are needed; without the
        // start time the offset to the station clock could not be worked out.
        if (n < 12000 || !std::isfinite(start_s)) {
            wwv_say(&r->st, WWV_STATE_LISTENING, "Listening for WWV's second ticks at %.0f MHz.", carrier / 1e6);
            continue;
        }
        wwv_carrier_result c{};
        // The carrier is measured first because its measured tone tells the decoder where to
        // listen; when it is not found, the nominal 1000 Hz is used. Each take measures anew over
        // all samples held, so the last take decides the band's point.
        carrier_found = wwv_carrier_measure(samples, n, 1000.0, 45.0, carrier, &c);
        const decode_pick pick = decode_time(r, samples, n, carrier_found ? c.tone_hz : 1000.0, res.get());
        const wwv_time_result &t = *pick.used;
        wwv_check_status &st = r->st;
        st.station = t.station;
        st.ticks = t.ticks;
        st.code = t.code;
        st.tick_quality = t.station == 2 ? t.quality_wwvh : t.quality_wwv;
        st.bits_seen = t.bits_seen;
        st.margin = t.margin;
        st.confirmed = pick.confirmed;
        st.year_from_build = pick.from_build;
        if (pick.confirmed) {
            // Seconds to milliseconds, positive when WWV is ahead of the station clock. If the
            // first sample was heard at 100.250 s UTC and the station stamped it 100.000 s, the
            // result is +250 ms.
            st.wwv_minus_station_ms = (t.utc_first_sample - start_s) * 1000.0;
            st.year = t.chosen.year;
            st.doy = t.chosen.day_of_year;
            st.hour = t.chosen.hour;
            st.minute = t.chosen.minute;
        }
        if (carrier_found) {
            // The correction for the sound device's clock is applied only when the ticks were
            // heard and more than two blocks went into it. It comes from the first decode, res[0],
            // even when a decode with a year hint was picked.
            const bool apply = res[0].ticks && res[0].blocks_used > 2;
            carrier_err = wwv_plan_err_hz(c.err_hz, res[0].clock_ppm, c.tone_hz, apply);
            carrier_snr = c.snr_db;
            st.carrier = 1;
            st.err_hz = carrier_err;
            // An error of 5 Hz on a 10 MHz carrier is 5 / 10000000 * 1e6 = 0.5 ppm.
            st.ppm = carrier_err / carrier * 1e6;
            st.carrier_snr_db = c.snr_db;
        }
        *verdict = wwv_plan_band_verdict(st.listen_s, st.ticks, carrier_found, st.confirmed);
        // Published before the loop can end, so the numbers of the deciding take are shown too.
        wwv_publish(st);
        if (*verdict != WWV_BAND_LISTEN) break;
        if (st.confirmed)
            wwv_say(&st, WWV_STATE_LISTENING, "Time confirmed; measuring the radio's frequency for a few seconds more.");
        else if (st.ticks)
            wwv_say(&st, WWV_STATE_LISTENING, "Hearing %s at %.0f MHz: %d of the 31 time-code bits so far.",
                    st.station == 2 ? "WWVH" : "WWV", carrier / 1e6, st.bits_seen);
        else
            wwv_say(&st, WWV_STATE_LISTENING, "Listening for WWV's second ticks at %.0f MHz.", carrier / 1e6);
    }
    const log_kv kv[] = {log_kv_u64("dial_hz", dial),
                         log_kv_str("verdict", *verdict == WWV_BAND_DONE ? "done" : "next"),
                         log_kv_f3("secs", r->st.listen_s),
                         log_kv_bool("ticks", r->st.ticks),
                         log_kv_i32("bits_seen", r->st.bits_seen),
                         log_kv_bool("carrier", carrier_found),
                         log_kv_f3("tick_q", r->st.tick_quality)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "wwv_check_band", kv, std::size(kv));
    if (r->st.ticks) r->ticks_somewhere = true;
    // A carrier gives a calibration point even when the time on this band was not confirmed.
    if (carrier_found) add_point(r, carrier, carrier_err, carrier_snr);
    append_band(r, carrier,
                *verdict == WWV_BAND_DONE ? "heard" : r->st.ticks ? "heard, time not confirmed" : "not heard");
    return nullptr;
}

// Hands a confirmed time to the loop, or asks the operator for the year.
void hand_time(check_run *r) {
    wwv_status_lock hold;
    g_wwv.time_heard = true;
    // The offset is added to the wall clock as it reads now: a clock at 1000000 ms with an offset
    // of +250 ms gives 1000250 ms.
    g_wwv.heard_wall_ms = platform_wall_ms() + std::llround(r->st.wwv_minus_station_ms);
    g_wwv.heard_mono_ms = wwv_now_ms();
    g_wwv.year_corr_ms = 0;
    g_wwv.heard_year = r->st.year;
    g_wwv.uncertainty_ms = 50;
    const int clock_year = wwv_plan_year_of(platform_wall_ms() / 1000);
    // A year taken from the build date is checked against the year of the station clock before the
    // time may be used without asking.
    if (wwv_plan_time_applies(r->st.year_from_build, r->st.year, clock_year)) {
        // Set last, after the values it announces have been filled.
        g_wwv.time_ready.store(true);
    } else {
        // Both copies are set: the published one shows the request at once, and the run's own
        // keeps it there when the status is next published.
        r->st.time_needs_year = 1;
        g_wwv.published.time_needs_year = 1;
    }
}

// One calibration carrier; null on success (heard or not), else the word that ends the check.
outcome carrier_listen(check_run *r, double carrier) {
    const uint64_t dial = wwv_plan_dial_hz(carrier);
    wwv_check_status &st = r->st;
    st.carrier_hz = carrier;
    st.dial_hz = dial;
    st.listen_s = 0.0;
    st.carrier = 0;
    wwv_say(&st, WWV_STATE_TUNING, "Measuring the radio's frequency on WWV's %.0f MHz carrier.", carrier / 1e6);
    refresh_away(r);
    if (outcome o = tune_by_cat(r, dial)) return o;
    if (!wait_steps(settle_ms(1200))) return "canceled";
    wwv_tap_restart(r->tap);
    wwv_say(&st, WWV_STATE_LISTENING, "Measuring the radio's frequency on WWV's %.0f MHz carrier.", carrier / 1e6);
    int restarts = 0;
    uint64_t audio_since = wwv_now_ms();
    bool heard = false;
    wwv_carrier_result c{};
    for (;;) {
        if (outcome o = listen_pass(r, dial)) return o;
        const wwv_iq *samples = nullptr;
        size_t n = 0;
        double start_s = NAN;
        // With the count back at 0 on each pass, losses alone do not reach the limit in
        // take_audio; only its test for missing audio can give "audio" here.
        restarts = 0;  // a carrier listen restarts on every loss
        outcome o = take_audio(r, &restarts, &audio_since, &samples, &n, &start_s);
        if (o && std::strcmp(o, "lost") == 0) continue;
        if (o) return o;
        if (n < 12000) continue;
        if (wwv_carrier_measure(samples, n, 1000.0, 45.0, carrier, &c)) {
            heard = true;
            st.carrier = 1;
            st.err_hz = c.err_hz;
            st.ppm = c.err_hz / carrier * 1e6;
            st.carrier_snr_db = c.snr_db;
            add_point(r, carrier, c.err_hz, c.snr_db);
            append_band(r, carrier, "carrier measured");
            break;
        }
        // Measuring is tried on each pass from 5 s on and given up at 6 s, so a weak carrier gets
        // several tries over a growing recording.
        if (st.listen_s >= 6.0) {
            append_band(r, carrier, "carrier not heard");
            break;
        }
    }
    const log_kv kv[] = {log_kv_u64("dial_hz", dial), log_kv_bool("heard", heard), log_kv_f3("err_hz", c.err_hz),
                         log_kv_f3("snr_db", c.snr_db), log_kv_f3("secs", st.listen_s)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "wwv_check_carrier", kv, std::size(kv));
    wwv_publish(st);
    return nullptr;
}

// A tolerance of 1 Hz stands in for comparing doubles for equality.
bool has_point_at(const wwv_check_status &st, double carrier) {
    for (int i = 0; i < st.point_count; i++)
        if (std::fabs(st.point_carrier_hz[i] - carrier) < 1.0) return true;
    return false;
}

// For the hourly kind one carrier is usually enough: the others are measured only when it was not
// heard or when its point shows that the calibration has moved. For other kinds it fills in the
// carriers that the time bands have not measured, and returns null, so the end word found earlier
// stands.
outcome carriers(check_run *r) {
    wwv_check_status &st = r->st;
    if (r->kind == WWV_KIND_HOURLY) {
        const double asked = g_wwv.asked_carrier > 0 ? g_wwv.asked_carrier : 10e6;
        if (outcome o = carrier_listen(r, asked)) return o;
        // With no point this is a pair of zeros, which is not used: the test for a count of 0
        // comes first below and cuts the comparison short.
        const freq_cal_point last{st.point_count ? st.point_carrier_hz[st.point_count - 1] : 0.0,
                                  st.point_count ? st.point_high_hz[st.point_count - 1] : 0.0};
        if (st.point_count == 0 || freq_cal_moved(&st.cal_prev, last, 0.3)) {
            for (int i = 0; wwv_plan_cal_carrier_hz(i) > 0; i++) {
                const double c = wwv_plan_cal_carrier_hz(i);
                // The asked carrier was measured just above, heard or not, and is not tried twice.
                if (std::fabs(c - asked) < 1.0) continue;
                if (outcome o = carrier_listen(r, c)) return o;
            }
        }
        return st.point_count ? "done" : "not_heard";
    }
    for (int i = 0; wwv_plan_cal_carrier_hz(i) > 0; i++) {
        const double c = wwv_plan_cal_carrier_hz(i);
        // A carrier measured while listening for the time is not tuned to again.
        if (has_point_at(st, c)) continue;
        if (outcome o = carrier_listen(r, c)) return o;
    }
    return nullptr;
}

// Makes the new calibration from the collected points and puts it to use. With no points, or when
// the fit is refused, the rig thread and the stored calibration keep what they had and cal_saved
// stays 0.
void fit(check_run *r) {
    wwv_check_status &st = r->st;
    if (st.point_count < 1) return;
    freq_cal_point pts[WWV_MAX_POINTS];
    for (int i = 0; i < st.point_count; i++) pts[i] = {st.point_carrier_hz[i], st.point_high_hz[i]};
    freq_cal made{};
    const int64_t at = platform_wall_ms();
    // A lone hourly point is fitted on top of the previous calibration; in the other cases the
    // points alone make the new one.
    const bool ok = r->kind == WWV_KIND_HOURLY && st.point_count == 1 ? freq_cal_refit_scale(&st.cal_prev, pts[0], at, &made)
                                                                      : freq_cal_fit(pts, st.point_count, at, &made);
    if (!ok) {
        const log_kv kv[] = {log_kv_i32("points", st.point_count), log_kv_f3("high_hz_0", pts[0].high),
                             log_kv_f3("carrier_hz_0", pts[0].carrier)};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "freq_cal_refused", kv, std::size(kv));
        return;
    }
    st.cal_new = made;
    st.cal_warn = freq_cal_warnings(&st.cal_prev, &made, 1.5);
    // The rig thread gets the calibration first, then the settings, and only then does cal_saved
    // report it.
    rig_thread_set_freq_cal(r->rig, &made);
    char text[128];
    freq_cal_format(&made, text, sizeof text);
    wwv_store_put("freq_cal", text);
    st.cal_saved = 1;
    {
        wwv_status_lock hold;
        // best_carrier is read from other threads, hence the lock. The index comes from the
        // signal-to-noise values, which line up with the carriers.
        g_wwv.best_carrier = st.point_carrier_hz[freq_cal_best(st.point_snr_db, st.point_count)];
    }
    // Without a known return frequency there is nothing to work out, and 0 is logged.
    const double high_back = st.back_hz ? freq_cal_high_hz(&made, double(st.back_hz)) : 0.0;
    const log_kv kv[] = {log_kv_str("kind", wwv_kind_name(r->kind)), log_kv_f6("ppm", made.ppm),
                         log_kv_f3("const_hz", made.const_hz),        log_kv_i32("points", made.points),
                         log_kv_f3("resid_hz", made.resid),           log_kv_f6("prev_ppm", st.cal_prev.on ? st.cal_prev.ppm : 0.0),
                         log_kv_i32("warn", st.cal_warn),             log_kv_f3("high_at_back_hz", high_back)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "freq_cal_set", kv, std::size(kv));
}

// Puts the radio back; false when it did not come back (the shutdown stop, recovery follows).
bool return_radio(check_run *r, const char *end) {
    // A check that ended before tuning has nothing to put back, and the operator is not asked for
    // anything.
    if (!r->tuned_any) return true;
    char back_text[128];
    wwv_radio_back_dial_text(r->rig, r->back_hz, back_text, sizeof back_text);
    const char *mode = r->back_mode ? rig_mode_name(r->back_mode) : "";
    bool cat_failed = false;
    if (r->cat) {
        char plain[48];
        wwv_radio_khz_text(r->back_hz, plain, sizeof plain);
        wwv_say(&r->st, WWV_STATE_RETURNING, "Putting the radio back on %s.", plain);
        const char *fail = wwv_radio_put_back(&r->radio, r->back_hz, r->mode_changed, r->back_mode);
        if (!fail) return true;
        const log_kv kv[] = {log_kv_u64("back_hz", r->back_hz), log_kv_str("back_mode", mode), log_kv_str("note", fail)};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "wwv_check_restore_failed", kv, std::size(kv));
        cat_failed = true;
    }
    // Cleared before the operator is asked, so a press that answers the request at once counts.
    g_wwv.back.store(false);
    // Notes in the record that the return is now up to the operator, and stores it before the
    // wait, so the note survives if the daemon stops meanwhile.
    if (!g_wwv.away_rec.hand) {
        g_wwv.away_rec.hand = 1;
        if (r->keep_record) wwv_away_write(g_wwv.away_rec);
    }
    if (cat_failed) {
        // Only scheduled kinds raise this event for the loop; for a check by the operator the
        // message is the only notice.
        if (r->kind != WWV_KIND_CHECK) g_wwv.return_failed.store(true);
        wwv_say(&r->st, WWV_STATE_RETURN_BY_HAND,
                "Zevra could not put the radio back on %s. Tune it back by hand%s%s, then press \"The radio is back\". "
                "Transmit Inhibit stays on until then.",
                back_text, mode[0] ? " in " : "", mode);
    } else if (r->back_hz) {
        wwv_say(&r->st, WWV_STATE_RETURN_BY_HAND, "Tune the radio back to %s%s%s, then press \"The radio is back\".",
                back_text, mode[0] ? " " : "", mode);
    } else {
        wwv_say(&r->st, WWV_STATE_RETURN_BY_HAND,
                "Tune the radio back to your frequency, then press \"The radio is back\".");
    }
    int in_a_row = 0;
    uint64_t last_try = wwv_now_ms();
    for (;;) {
        // This wait ends early only when the nap reports the shutdown. stop_asked is not
        // consulted, so canceling the check does not cancel the return of the radio.
        if (!wwv_nap(250)) {
            char plain[48] = "your frequency";
            if (r->back_hz) wwv_radio_khz_text(r->back_hz, plain, sizeof plain);
            std::snprintf(r->st.end, sizeof r->st.end, "%s", end);
            wwv_say(&r->st, WWV_STATE_DONE,
                    "The station stopped before the radio was back on %s; it puts it back when it starts again.", plain);
            return false;
        }
        if (g_wwv.back.load()) return true;
        if (r->back_hz && r->dial_readable) {
            const rig_snapshot s = snap_of(r->rig);
            // Four matching readings in a row, about a second, count as being back without a
            // button press, provided that the old frequency is known.
            in_a_row = s.freq_known && !s.device_lost && near(s.freq_hz, r->back_hz) ? in_a_row + 1 : 0;
            if (in_a_row >= 4) return true;
        }
        // After a failed return of a scheduled check, CAT is tried again every 30 s while the
        // operator is also being asked; whichever succeeds first ends the wait.
        if (cat_failed && r->kind != WWV_KIND_CHECK && wwv_now_ms() - last_try >= 30000) {
            last_try = wwv_now_ms();
            if (!wwv_radio_put_back(&r->radio, r->back_hz, r->mode_changed, r->back_mode)) return true;
        }
    }
}

// Chooses the closing text for the end words handled here; for others st.message is left as it
// stands. The hourly kind is tested first under "done" and "not_heard", because it measures
// carriers only and has no time to report.
void final_message(check_run *r, const char *end) {
    wwv_check_status &st = r->st;
    const char *station = st.station == 2 ? "WWVH" : "WWV";
    if (std::strcmp(end, "done") == 0 && r->kind == WWV_KIND_HOURLY) {
        std::snprintf(st.message, sizeof st.message, "Done: the radio's frequency measured on %d WWV carrier%s.",
                      st.point_count, st.point_count == 1 ? "" : "s");
    } else if (std::strcmp(end, "done") == 0) {
        std::snprintf(st.message, sizeof st.message, "Done: the time from %s%s%s.", station,
                      st.year_from_build ? " (the year taken from Zevra's build date)" : "",
                      st.cal_saved ? "; this station is now frequency-corrected" : "");
    } else if (std::strcmp(end, "not_heard") == 0) {
        if (r->kind == WWV_KIND_HOURLY)
            std::snprintf(st.message, sizeof st.message,
                          "No WWV carrier was heard (%s); the correction stays as it was.", st.bands);
        else if (st.cal_saved)
            std::snprintf(st.message, sizeof st.message,
                          "The time could not be confirmed (%s), but the carriers were: this station is now "
                          "frequency-corrected.",
                          st.bands);
        else if (r->ticks_somewhere)
            std::snprintf(st.message, sizeof st.message, "WWV was heard but the time could not be confirmed (%s).",
                          st.bands);
        else
            std::snprintf(st.message, sizeof st.message, "WWV could not be heard (%s). Try another time of day.",
                          st.bands);
    } else if (std::strcmp(end, "canceled") == 0) {
        std::snprintf(st.message, sizeof st.message, "Stopped; the radio is back.");
    } else if (std::strcmp(end, "busy") == 0) {
        std::snprintf(st.message, sizeof st.message,
                      "The station was still sending after a minute; the check did not start. Try again.");
    }
}

// The common way out for each end of the check. The order matters: the radio goes back first, then
// the away record is cleared, and only then may the inhibit be lifted, so the station cannot
// transmit while still on WWV.
void release_and_end(check_run *r, const char *end) {
    const bool back = return_radio(r, end);
    if (!back) {
        // The away record, the away flags and the inhibit are left in place, since the radio is
        // still off its frequency and the next start has to put it back.
        g_wwv.running.store(false);
        return;
    }
    const bool asked = g_wwv.lift_after.load();
    // An inhibit set by the check alone is lifted unless the operator pressed for it meanwhile.
    // One that was on beforehand stays, unless lifting was asked for: inhibited before and not
    // asked gives no lift, inhibited before and asked gives a lift.
    bool lift = !g_wwv.inhibit_pressed.load();
    if (r->was_inhibited) lift = lift && asked;
    wwv_away_clear();
    if (r->tuned_any) wwv_store_put("wwv_check_resumed", nullptr);
    g_wwv.off_band.store(false);
    g_wwv.away.store(false);
    if (lift) {
        // Scheduled kinds go through the quiet release first when the inhibit is not already free,
        // and then release it like the others.
        if (r->kind != WWV_KIND_CHECK && wwv_inhibit_phase() != 0) wwv_quiet_release();
        wwv_post_inhibit(false);
    }
    wwv_check_status &st = r->st;
    final_message(r, end);
    // The note about the inhibit is added after the closing text; scheduled kinds get one only
    // when an inhibit from before the check was lifted on request.
    const size_t used = std::strlen(st.message);
    if (lift && r->was_inhibited)
        std::snprintf(st.message + used, sizeof st.message - used, " Transmit Inhibit lifted, as you asked.");
    else if (lift && r->kind == WWV_KIND_CHECK)
        std::snprintf(st.message + used, sizeof st.message - used, " Transmit Inhibit lifted.");
    const log_kv kv[] = {log_kv_str("end", end),
                         log_kv_bool("back_ok", true),
                         log_kv_bool("lifted", lift),
                         log_kv_str("kind", wwv_kind_name(r->kind)),
                         log_kv_bool("confirmed", st.confirmed),
                         log_kv_bool("year_from_build", st.year_from_build),
                         log_kv_f3("wwv_minus_station_ms", st.confirmed ? st.wwv_minus_station_ms : 0.0),
                         log_kv_bool("carrier", st.carrier),
                         log_kv_f3("err_hz", st.carrier ? st.err_hz : 0.0),
                         log_kv_f6("ppm", st.carrier ? st.ppm : 0.0),
                         log_kv_f3("carrier_hz", st.carrier_hz),
                         log_kv_str("bands", st.bands),
                         log_kv_i32("points", st.point_count),
                         log_kv_bool("cal_saved", st.cal_saved)};
    // The status shows the end before the line is logged: a reader of the log asks next.
    st.ended_ms = platform_wall_ms();
    std::snprintf(st.end, sizeof st.end, "%s", end);
    // Copied out first, so that the text passed to wwv_say does not lie inside the status that is
    // passed with it.
    char message[sizeof st.message];
    std::snprintf(message, sizeof message, "%s", st.message);
    wwv_say(&st, WWV_STATE_DONE, "%s", message);
    // Cleared only after the closing status is out, so a check seen as no longer running already
    // has its end word and message.
    g_wwv.running.store(false);
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "wwv_check_end", kv, std::size(kv));
}

// Waits for the station to stop sending under the inhibit; null, "busy" or "canceled".
outcome wait_for_air(check_run *r) {
    wwv_say(&r->st, WWV_STATE_WAITING_AIR,
            "Transmit Inhibit on: the station stops transmitting before the radio leaves its frequency.");
    wwv_post_inhibit(true);
    for (int i = 0;; i++) {
        if (stop_asked()) return "canceled";
        const rig_snapshot s = snap_of(r->rig);
        // Accepted at the earliest after ten naps, about half a second, so that a keyed state that
        // has not shown up yet is not missed. Phase 2 alone is not enough: neither the radio nor
        // the station may be keyed.
        if (i > 9 && wwv_inhibit_phase() == 2 && !s.keyed && !s.station_keyed) return nullptr;
        if (i == 20)
            wwv_say(&r->st, WWV_STATE_WAITING_AIR,
                    "The station is finishing what it is sending; then Transmit Inhibit is on and the radio goes to "
                    "WWV.");
        // 1200 naps of 50 ms are 60 s; after that the check gives up with the radio still on its
        // frequency.
        if (i >= 1200) return "busy";
        if (!wwv_nap(50)) return "canceled";
    }
}

}  // namespace

// Body of the check thread; g_wwv.kind and g_wwv.rig must be set before it starts. From the wait
// for air on, each way out passes through release_and_end exactly once, which clears the running
// flag.
void wwv_check_run() {
    check_run r;
    r.kind = g_wwv.kind.load();
    r.rig = g_wwv.rig;
    r.radio.rig = r.rig;
    r.radio.pause_ms = settle_ms(r.radio.pause_ms);
    r.st.kind = r.kind;
    r.st.started_ms = platform_wall_ms();
    r.st.band_max_s = 90.0;
    if (r.rig) rig_thread_freq_cal(r.rig, &r.st.cal_prev);
    // Must be read before wait_for_air turns the inhibit on, or the check would take its own
    // inhibit for one that was there before and leave it on.
    r.was_inhibited = wwv_inhibit_phase() != 0;
    const int64_t built = zevra_build_epoch_s();
    // Without a usable build time, 2026 and its start stand in, so the decodes with a year hint
    // still have a year to try.
    r.build_year = built > 0 ? wwv_plan_year_of(built) : 2026;
    r.build_s = built > 0 ? built : wwv_unix_of(2026, 1, 0, 0, 0);
    r.st.cat = r.rig && wwv_radio_cat_ready(r.rig);

    if (outcome o = wait_for_air(&r)) return release_and_end(&r, o);

    // Whether CAT can tune and read the dial for this check.
    const rig_snapshot s = snap_of(r.rig);
    const uint32_t caps = r.rig ? rig_thread_caps(r.rig) : 0;
    // Read only after the station has stopped sending, so this is the frequency the radio really
    // has when it leaves, and the one it is put back on.
    r.dial_readable = (caps & RIG_CAP_GET_FREQ) && s.freq_known;
    // CAT tuning needs reading as well as setting, because without a reading there is no frequency
    // to return to. This replaces the earlier estimate in st.cat, as the radio may have changed
    // during the wait.
    r.cat = r.rig && (caps & RIG_CAP_SET_FREQ) && r.dial_readable && !s.device_lost && wwv_radio_cat_ready(r.rig);
    r.back_hz = r.dial_readable ? s.freq_hz : 0;
    r.back_mode = s.mode_known ? s.mode : 0;
    r.st.cat = r.cat;
    r.st.back_hz = r.back_hz;
    std::snprintf(r.st.back_mode, sizeof r.st.back_mode, "%s", r.back_mode ? rig_mode_name(r.back_mode) : "");
    {
        const log_kv kv[] = {log_kv_bool("cat", r.cat),
                             log_kv_u64("back_hz", r.back_hz),
                             log_kv_str("back_mode", r.st.back_mode),
                             log_kv_bool("was_inhibited", r.was_inhibited),
                             log_kv_str("kind", wwv_kind_name(r.kind)),
                             log_kv_f6("cal_ppm", r.st.cal_prev.on ? r.st.cal_prev.ppm : 0.0)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "wwv_check_start", kv, std::size(kv));
    }
    // Scheduled kinds do not ask an operator to tune. The radio has not been moved yet, so the way
    // out only releases the inhibit.
    if (r.kind != WWV_KIND_CHECK && !r.cat) {
        wwv_say(&r.st, WWV_STATE_DONE, "Zevra cannot tune this radio by CAT now, so the scheduled WWV check did not run.");
        return release_and_end(&r, "radio");
    }

    wwv_away_record rec;
    // The record holds 1 when the frequency is not known, while r.back_hz stays 0 and selects the
    // wording without a frequency.
    rec.back_hz = r.back_hz ? r.back_hz : 1;
    std::snprintf(rec.mode, sizeof rec.mode, "%.11s", r.st.back_mode);
    wwv_away_stamp(&rec);
    rec.cat = r.cat;
    g_wwv.away_rec = rec;
    r.keep_record = true;
    // Stored before the first tuning command, so there is no moment when the radio is away without
    // a record to bring it back.
    wwv_away_write(rec);
    g_wwv.off_band.store(true);

    r.tap = wwv_tap_create(TAP_SAMPLES);
    if (!r.tap) {
        wwv_say(&r.st, WWV_STATE_DONE, "The station has not got the memory for the check.");
        return release_and_end(&r, "audio");
    }
    wwv_tap_install(r.tap);
    const char *end = nullptr;
    // The hourly kind skips the time bands, so end stays null until the carriers give it a word.
    if (r.kind != WWV_KIND_HOURLY) {
        end = "not_heard";
        for (int i = 0; wwv_plan_carrier_hz(i) > 0; i++) {
            int verdict = WWV_BAND_LISTEN;
            if (outcome o = time_band(&r, wwv_plan_carrier_hz(i), &verdict)) {
                end = o;
                break;
            }
            if (verdict == WWV_BAND_DONE) {
                end = "done";
                break;
            }
        }
        // Also runs when the check was ended after the time had been confirmed. Each new band
        // clears confirmed, so it speaks for the last band tried.
        if (r.st.confirmed) hand_time(&r);
    }
    const bool failed = end && std::strcmp(end, "done") != 0 && std::strcmp(end, "not_heard") != 0;
    // The start kind measures only the carriers it met while listening for the time and does not
    // fit them; a check tuned by hand is not fitted either.
    if (!failed && r.cat && r.kind != WWV_KIND_START) {
        outcome o = carriers(&r);
        // For the hourly kind the carriers decide the end. For a check by the operator only a
        // failure replaces the word, so a "done" from the time bands stays.
        if (r.kind == WWV_KIND_HOURLY || (o && std::strcmp(o, "done") != 0 && std::strcmp(o, "not_heard") != 0))
            end = o ? o : end;
        const bool carrier_failed = o && std::strcmp(o, "done") != 0 && std::strcmp(o, "not_heard") != 0;
        // When the carrier listening is broken off, the points collected so far are not fitted and
        // the old calibration stays.
        if (!carrier_failed) fit(&r);
    }
    // Taken out of the receive path before it is destroyed, so no more samples are delivered into
    // freed memory.
    wwv_tap_uninstall();
    wwv_tap_destroy(r.tap);
    r.tap = nullptr;
    release_and_end(&r, end ? end : "not_heard");
}
