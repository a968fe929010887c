/*
 * Keeps the shared state of the WWV check and recovers the radio after the station stopped in the
 * middle of one. Everything meets in g_wwv: atomic flags carry requests to the one worker thread
 * and results from it, and the published status is copied whole under a small spin lock.
 * wwv_check_start runs a check on the worker, while wwv_check_recover uses the same worker if the
 * store still holds an away record, which stays there until the radio is back. The running flag
 * admits one worker at a time. The store and the loop operations have to be installed before
 * recovery, and shutdown joins the worker.
 */
#include "daemon/calibration/wwv_check.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/loop/station_clock.h"
#include "daemon/calibration/wwv_check_state.h"
#include "daemon/calibration/wwv_frame.h"
#include "daemon/calibration/wwv_radio.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_thread.h"

wwv_check_shared g_wwv;

namespace {

constexpr size_t JSON_MAX = 3071;
constexpr int64_t YEAR_HEARD_FOR_MS = 3600000;

// Indexed by the state number, so the order has to follow the WWV_STATE_ values.
const char *const STATE_NAMES[] = {"idle",      "waiting_air", "tuning",         "tune_by_hand", "settling",
                                   "listening", "returning",   "return_by_hand", "recovering",   "done"};

const char *state_name(int s) { return s >= 0 && s < int(std::size(STATE_NAMES)) ? STATE_NAMES[s] : "idle"; }

// Members appended while they fit; the first that does not stops the text.
struct member_text {
    std::string out;
    bool full = false;
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (full) return;
        char piece[512];
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(piece, sizeof piece, fmt, ap);
        va_end(ap);
        // A piece that was cut or would pass the limit is refused whole, so the text always ends
        // after a complete piece. full then stays set, so a shorter member later cannot slip in
        // after a gap.
        if (n < 0 || size_t(n) >= sizeof piece || out.size() + size_t(n) > JSON_MAX) {
            full = true;
            return;
        }
        out.append(piece, size_t(n));
    }
    void str(const char *name, const char *text) {
        char *e = json_escape_string(text ? text : "");
        if (!e) {
            full = true;
            return;
        }
        add("\"%s\":\"%s\",", name, e);
        std::free(e);
    }
    void flag(const char *name, bool v) { add("\"%s\":%s,", name, v ? "true" : "false"); }
};

// 0 stands both for no calibration and for an unknown return dial, so a reader cannot take it as a
// measured zero.
double high_at(const freq_cal &cal, uint64_t back_hz) {
    return cal.on && back_hz ? freq_cal_high_hz(&cal, double(back_hz)) : 0.0;
}

// Copies under the lock and lets callers format afterwards, so that the lock is held only briefly.
void take_copy(wwv_check_status *out) {
    wwv_status_lock hold;
    *out = g_wwv.published;
}

}  // namespace

// ---- Lock, clock, publication and store --------------------------------------------------------

wwv_status_lock::wwv_status_lock() {
    while (g_wwv.lock.exchange(1, std::memory_order_acquire)) std::this_thread::yield();
}
// The release pairs with the acquiring exchange, so the next holder sees all that was written. The
// lock is not recursive: calling wwv_publish, wwv_say or a status copy while holding it would spin
// forever.
wwv_status_lock::~wwv_status_lock() { g_wwv.lock.store(0, std::memory_order_release); }

uint64_t wwv_now_ms() { return platform_time_ms(); }

// False means that the station is stopping and the caller must leave. On the real clock a stop is
// noticed only after the whole sleep, so waits are built from short naps such as 250 ms.
bool wwv_nap(uint32_t ms) {
    if (g_wwv.stop.load()) return false;
    if (platform_sample_clock_enabled() && !platform_sample_clock_halted()) {
        // Waits on the sample clock in short real slices, so that a stop is seen even while the
        // clock stands still.
        const uint64_t due = platform_time_ms() + ms;
        // A halted sample clock would never reach the due time, so the wait ends early then and
        // the nap still counts as completed.
        while (platform_time_ms() < due && !g_wwv.stop.load() && !platform_sample_clock_halted())
            platform_sample_clock_wait_until_ms(due, 100000);
    } else {
        platform_sleep_ms(ms);
    }
    return !g_wwv.stop.load();
}

void wwv_publish(const wwv_check_status &st) {
    wwv_status_lock hold;
    // The loop's notes on the time set live in the published copy only.
    const uint8_t tried = g_wwv.published.time_set_tried, ok = g_wwv.published.time_set_ok;
    const int64_t step = g_wwv.published.time_step_ms;
    const double offset = g_wwv.published.wwv_minus_station_ms;
    // The worker's own copy knows nothing of the clock having been set, so its offset is the one
    // from before the step; publishing it would undo wwv_check_note_time_set. A status without a
    // confirmed time drops the notes.
    const bool keep = tried && st.confirmed;
    g_wwv.published = st;
    if (keep) {
        g_wwv.published.time_set_tried = tried;
        g_wwv.published.time_set_ok = ok;
        g_wwv.published.time_step_ms = step;
        g_wwv.published.wwv_minus_station_ms = offset;
    }
}

void wwv_say(wwv_check_status *st, int state, const char *fmt, ...) {
    st->state = state;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(st->message, sizeof st->message, fmt, ap);
    va_end(ap);
    wwv_publish(*st);
}

// The buffer is emptied first, so it holds a terminated string even when there is no reader.
bool wwv_store_get(const char *key, char *buf, size_t size) {
    if (size) buf[0] = '\0';
    return g_wwv.read && g_wwv.read(g_wwv.store, key, buf, size);
}

void wwv_store_put(const char *key, const char *text) {
    if (g_wwv.write) g_wwv.write(g_wwv.store, key, text);
}

// Saved outside the process so that wwv_check_recover finds it under the same key after a restart.
void wwv_away_write(const wwv_away_record &rec) {
    char text[192];
    wwv_plan_away_format(rec, text, sizeof text);
    wwv_store_put("wwv_check_away", text);
}

// Both copies go: a stored record left behind would start a recovery at the next launch although
// the radio is back.
void wwv_away_clear() {
    g_wwv.away_rec = wwv_away_record{};
    wwv_store_put("wwv_check_away", nullptr);
}

bool wwv_clock_trusted() {
    // The platform reports no synchronisation facts: only the station clock's freshness counts.
    return (station_clock_wwv_fresh() || station_clock_internet_fresh()) && platform_wall_offset_ms() == 0;
}

// Stores both wall time and time since boot, together with the boot's identity, so that recovery
// can judge how long the station was down. An unreadable boot id is left empty, and recover_run
// never counts an empty one as the same boot.
void wwv_away_stamp(wwv_away_record *rec) {
    rec->at = platform_os_wall_ms();
    rec->up = platform_boot_ms();
    if (!platform_boot_id(rec->boot, sizeof rec->boot)) rec->boot[0] = '\0';
    rec->trusted = wwv_clock_trusted() ? 1 : 0;
}

void wwv_post_inhibit(bool on) {
    if (g_wwv.ops && g_wwv.ops->post_inhibit) g_wwv.ops->post_inhibit(g_wwv.loop, on, false);
}

// Without the loop's operation the answer is 2, which is not 0; a caller that takes non-zero as
// inhibited must check for the operation itself, as wwv_check_recover does.
int wwv_inhibit_phase() { return g_wwv.ops && g_wwv.ops->inhibit_phase ? g_wwv.ops->inhibit_phase(g_wwv.loop) : 2; }

void wwv_quiet_release() {
    if (g_wwv.ops && g_wwv.ops->quiet_release) g_wwv.ops->quiet_release(g_wwv.loop);
}

// ---- Status and flags ---------------------------------------------------------------------------

void wwv_check_set_loop_ops(const wwv_check_loop_ops *ops) { g_wwv.ops = ops; }

// The worker calls these too, so the functions and the store must stay valid until
// wwv_check_shutdown has joined it.
void wwv_check_set_store(wwv_store_read_fn read, wwv_store_write_fn write, void *store) {
    g_wwv.read = read;
    g_wwv.write = write;
    g_wwv.store = store;
}

void wwv_check_cancel() {
    if (g_wwv.running.load()) g_wwv.cancel.store(true);
}
void wwv_check_tuned() { g_wwv.tuned.store(true); }
// The operator's word ends a recovery whatever the dial reads, which is the only way out for a
// radio whose dial cannot be read.
void wwv_check_back() { g_wwv.back.store(true); }
bool wwv_check_running() { return g_wwv.running.load(); }
bool wwv_check_away() { return g_wwv.away.load(); }
bool wwv_check_off_band() { return g_wwv.off_band.load(); }
int wwv_check_kind() { return g_wwv.kind.load(); }

const char *wwv_kind_name(int kind) {
    return kind == WWV_KIND_HOURLY ? "hourly" : kind == WWV_KIND_START ? "start" : "check";
}

void wwv_check_status_copy(wwv_check_status *out) {
    if (out) take_copy(out);
}

// Returns the members without enclosing braces, in memory the caller frees with delete[]; null
// when memory runs out.
char *wwv_check_status_json() {
    wwv_check_status s;
    take_copy(&s);
    member_text m;
    try {
        m.out.reserve(JSON_MAX + 1);
        m.str("state", state_name(s.state));
        m.flag("running", g_wwv.running.load());
        m.flag("cat", s.cat);
        m.str("message", s.message);
        m.str("end", s.end);
        m.str("bands", s.bands);
        m.str("back_mode", s.back_mode);
        m.str("station", s.station == 1 ? "WWV" : s.station == 2 ? "WWVH" : "");
        m.add("\"carrier_hz\":%.0f,\"dial_hz\":%llu,\"back_hz\":%llu,", s.carrier_hz, (unsigned long long)s.dial_hz,
              (unsigned long long)s.back_hz);
        m.add("\"listen_s\":%.1f,\"band_max_s\":%.0f,", s.listen_s, s.band_max_s);
        m.add("\"started_ms\":%lld,\"ended_ms\":%lld,", (long long)s.started_ms, (long long)s.ended_ms);
        m.flag("ticks", s.ticks);
        m.flag("code", s.code);
        m.add("\"tick_quality\":%.1f,\"bits_seen\":%d,\"bits_total\":31,", s.tick_quality, s.bits_seen);
        m.flag("confirmed", s.confirmed);
        m.flag("year_from_build", s.year_from_build);
        // JSON has no infinity, so a margin that is not finite is sent as 999.
        m.add("\"margin\":%.1f,", std::isfinite(s.margin) ? s.margin : 999.0);
        if (s.confirmed) {
            m.add("\"wwv_minus_station_ms\":%.1f,", s.wwv_minus_station_ms);
            // Worked out at the time of the request: the station's clock plus the measured offset,
            // so an offset of 1500 gives a time 1.5 s ahead of the station.
            m.add("\"utc_now_ms\":%lld,", (long long)(platform_wall_ms() + std::llround(s.wwv_minus_station_ms)));
            m.add("\"year\":%d,\"doy\":%d,\"hour\":%d,\"minute\":%d,", s.year, s.doy, s.hour, s.minute);
        }
        if (s.carrier) {
            m.add("\"carrier\":true,\"err_hz\":%.3f,\"ppm\":%.4f,\"carrier_snr_db\":%.1f,\"ppm_limit\":1.5,", s.err_hz,
                  s.ppm, s.carrier_snr_db);
            m.flag("ppm_ok", std::fabs(s.ppm) <= 1.5);
        } else {
            m.flag("carrier", false);
        }
        m.str("kind", wwv_kind_name(s.kind));
        m.flag("time_needs_year", s.time_needs_year);
        m.flag("time_set_tried", s.time_set_tried);
        m.flag("time_set_ok", s.time_set_ok);
        m.add("\"time_step_ms\":%lld,", (long long)s.time_step_ms);
        std::string points = "\"points\":[";
        for (int i = 0; i < s.point_count && i < WWV_MAX_POINTS; i++) {
            char p[160];
            std::snprintf(p, sizeof p, "%s{\"carrier_hz\":%.0f,\"high_hz\":%.3f,\"snr_db\":%.1f}", i ? "," : "",
                          s.point_carrier_hz[i], s.point_high_hz[i], s.point_snr_db[i]);
            points += p;
        }
        points += "],";
        // The list goes in as one piece, so it is either complete or ends the text before it.
        m.add("%s", points.c_str());
        const freq_cal &n = s.cal_new;
        m.flag("cal_saved", s.cal_saved);
        // A calibration that is not on reports zeros, whatever its other fields hold.
        m.add("\"cal_ppm\":%.4f,\"cal_const_hz\":%.2f,\"cal_resid_hz\":%.2f,\"cal_points\":%d,", n.on ? n.ppm : 0.0,
              n.on ? n.const_hz : 0.0, n.on ? n.resid : 0.0, n.on ? int(n.points) : 0);
        m.flag("cal_prev_on", s.cal_prev.on);
        m.add("\"cal_prev_ppm\":%.4f,", s.cal_prev.on ? s.cal_prev.ppm : 0.0);
        m.add("\"cal_high_at_back_hz\":%.1f,", high_at(n, s.back_hz));
        m.flag("cal_warn_ppm", s.cal_warn & FREQ_CAL_WARN_PPM);
        m.flag("cal_warn_const", s.cal_warn & FREQ_CAL_WARN_CONST);
        m.flag("cal_warn_changed", s.cal_warn & FREQ_CAL_WARN_CHANGED);
        m.flag("cal_warn_line", s.cal_warn & FREQ_CAL_WARN_RESID);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    if (!m.out.empty() && m.out.back() == ',') m.out.pop_back();
    char *out = new (std::nothrow) char[m.out.size() + 1];
    if (!out) return nullptr;
    std::memcpy(out, m.out.c_str(), m.out.size() + 1);
    return out;
}

// ---- Hand-offs ---------------------------------------------------------------------------------

bool wwv_check_take_time(int64_t *wall_ms, int64_t *uncertainty_ms) {
    // The exchange lets one caller take each heard time; later calls get false until the flag is
    // set again.
    if (!g_wwv.time_ready.exchange(false)) return false;
    wwv_status_lock hold;
    const int64_t since = int64_t(wwv_now_ms()) - int64_t(g_wwv.heard_mono_ms);
    // The heard time is carried forward by its age: heard at 12:00:00.000 and taken 2500 ms later,
    // it is given as 12:00:02.500. The lock keeps the year correction in step with it.
    if (wall_ms) *wall_ms = g_wwv.heard_wall_ms + g_wwv.year_corr_ms + since;
    if (uncertainty_ms) *uncertainty_ms = g_wwv.uncertainty_ms;
    return true;
}

void wwv_check_note_time_set(bool ok, int64_t step_ms) {
    wwv_status_lock hold;
    wwv_check_status &p = g_wwv.published;
    p.time_set_tried = 1;
    p.time_set_ok = ok ? 1 : 0;
    p.time_step_ms = step_ms;
    // Once the clock has moved by the step, that much of the difference is gone: an offset of 1500
    // ms and a step of 1500 ms leave 0. A failed attempt leaves the offset alone.
    if (ok) p.wwv_minus_station_ms -= double(step_ms);
}

bool wwv_check_take_return_failed(int *kind) {
    if (!g_wwv.return_failed.exchange(false)) return false;
    if (kind) *kind = g_wwv.kind.load();
    return true;
}

bool wwv_check_take_resumed(bool *again, int64_t *elapsed_ms) {
    // The two values are read without the lock: recover_run writes them before it raises the flag,
    // so a caller that sees the flag sees them as well.
    if (!g_wwv.resumed.exchange(false)) return false;
    if (again) *again = g_wwv.resumed_again;
    if (elapsed_ms) *elapsed_ms = g_wwv.resumed_elapsed;
    return true;
}

double wwv_check_best_carrier_hz() {
    wwv_status_lock hold;
    return g_wwv.best_carrier;
}

void wwv_check_last(wwv_check_summary *out) {
    if (!out) return;
    wwv_check_status s;
    take_copy(&s);
    *out = wwv_check_summary{};
    out->running = g_wwv.running.load() ? 1 : 0;
    out->kind = s.kind;
    std::snprintf(out->end, sizeof out->end, "%s", s.end);
    out->point_count = s.point_count;
    out->cal_saved = s.cal_saved;
    out->time_needs_year = s.time_needs_year;
    out->new_ppm = s.cal_new.on ? s.cal_new.ppm : 0.0;
    out->prev_ppm = s.cal_prev.on ? s.cal_prev.ppm : 0.0;
    out->new_const_hz = s.cal_new.on ? s.cal_new.const_hz : 0.0;
    out->prev_on = s.cal_prev.on;
    out->warn = s.cal_warn;
    out->high_at_back_hz = high_at(s.cal_new, s.back_hz);
    if (s.cal_new.on && s.cal_prev.on) {
        // With no known return dial the two calibrations are compared at 10 MHz. There a change of
        // 2 Hz counts as 0.2 ppm.
        const double f = s.back_hz ? double(s.back_hz) : 10e6;
        out->moved_ppm = (freq_cal_high_hz(&s.cal_new, f) - freq_cal_high_hz(&s.cal_prev, f)) / f * 1e6;
    }
    out->back_hz = s.back_hz;
}

// ---- Operator inputs ----------------------------------------------------------------------------

const char *wwv_check_set_time_year(int64_t year) {
    // Returns null when the year is accepted, otherwise the sentence to show. A running check may
    // still replace the heard time, so it has to end first.
    if (g_wwv.running.load()) return "The check is still running.";
    wwv_check_status s;
    bool heard;
    uint64_t heard_mono;
    int heard_year;
    {
        wwv_status_lock hold;
        s = g_wwv.published;
        heard = g_wwv.time_heard;
        heard_mono = g_wwv.heard_mono_ms;
        heard_year = g_wwv.heard_year;
    }
    if (!s.confirmed || !heard) return "No time has been heard.";
    if (wwv_now_ms() - heard_mono > uint64_t(YEAR_HEARD_FOR_MS)) return "The time was heard more than an hour ago: check again.";
    if (year < 2000 || year >= 2100) return "The year must be from 2000 to 2099.";
    auto in_year = [&s](int y) {
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        // Day 366 exists in leap years only; 0 marks the day as impossible, and the caller refuses
        // it below.
        if (s.doy < 1 || s.doy > (leap ? 366 : 365)) return int64_t(0);
        return wwv_unix_of(y, s.doy, s.hour, s.minute, 0);
    };
    const int64_t was = in_year(heard_year), now = in_year(int(year));
    if (was <= 0 || now <= 0) return "That day is not in that year.";
    {
        wwv_status_lock hold;
        // The correction is the distance between the same day and time in the two years: from 2023
        // to 2024 it is 365 days, or 31536000000 ms. It is always taken from the heard year, so a
        // second entry replaces the first instead of adding to it.
        g_wwv.year_corr_ms = (now - was) * 1000;
        g_wwv.published.year = int(year);
        g_wwv.published.time_needs_year = 0;
        const int64_t since = int64_t(wwv_now_ms()) - int64_t(g_wwv.heard_mono_ms);
        g_wwv.published.wwv_minus_station_ms =
            double(g_wwv.year_corr_ms + g_wwv.heard_wall_ms + since - platform_wall_ms());
    }
    // Raised after the corrected values are in place, and raised again even if the time was taken
    // before, so the corrected time is offered anew.
    g_wwv.time_ready.store(true);
    return nullptr;
}

// The later of two wishes wins: this clears a noted press of the inhibit, and
// wwv_check_note_inhibit_press clears this request. Both count only while the radio is away.
bool wwv_check_lift_after_return() {
    if (!g_wwv.away.load()) return false;
    g_wwv.lift_after.store(true);
    g_wwv.inhibit_pressed.store(false);
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "wwv_check_lift_after_return", nullptr, 0);
    return true;
}

void wwv_check_note_inhibit_press() {
    if (!g_wwv.away.load()) return;
    g_wwv.inhibit_pressed.store(true);
    g_wwv.lift_after.store(false);
}

// ---- Start, recovery and shutdown ---------------------------------------------------------------

const char *wwv_check_start(event_loop *loop, rig_thread *rig, int kind, double carrier_hz) {
    if (!loop) return "The station is not ready yet. Try again in a moment.";
    if (g_wwv.stopping.load()) return "The station is stopping.";
    bool idle = false;
    // Claims the run in one step, so of two simultaneous starts only one gets past here. Each
    // refusal after this point has to give the claim back.
    if (!g_wwv.running.compare_exchange_strong(idle, true)) return "A WWV check is already running.";
    if (g_wwv.away.load()) {
        g_wwv.running.store(false);
        return "The radio is not back from the last WWV check yet.";
    }
    // A finished worker still has to be joined, because assigning to a joinable std::thread ends
    // the program.
    if (g_wwv.thread.joinable()) g_wwv.thread.join();
    g_wwv.loop = loop;
    g_wwv.rig = rig;
    g_wwv.kind.store(kind);
    g_wwv.asked_carrier = carrier_hz;
    // Presses left over from an earlier run must not act on this one. return_failed and resumed
    // are not cleared, so a report nobody has taken yet survives.
    for (std::atomic<bool> *f : {&g_wwv.cancel, &g_wwv.tuned, &g_wwv.back, &g_wwv.lift_after, &g_wwv.inhibit_pressed,
                                 &g_wwv.time_ready})
        f->store(false);
    wwv_check_status st;
    st.kind = kind;
    // What the radio can do now, so the first answer already says it; the run decides again
    // once the air is clear.
    st.cat = rig && wwv_radio_cat_ready(rig);
    wwv_say(&st, WWV_STATE_WAITING_AIR, "Starting.");
    // Set before the thread exists, so that an inhibit press or a request to lift it counts from
    // the first moment. If the thread cannot start, both flags are taken back.
    g_wwv.away.store(true);
    try {
        g_wwv.thread = std::thread(wwv_check_run);
    } catch (...) {
        g_wwv.running.store(false);
        g_wwv.away.store(false);
        wwv_status_lock hold;
        g_wwv.published.state = WWV_STATE_IDLE;
        return "The station could not start the check.";
    }
    return nullptr;
}

namespace {

// How the recovery ends: the radio back, the record gone, the inhibit lifted by the usual rule.
void recovered(wwv_check_status *st, const char *back_text, const char *detail) {
    wwv_away_clear();
    g_wwv.off_band.store(false);
    g_wwv.away.store(false);
    st->ended_ms = platform_wall_ms();
    std::snprintf(st->end, sizeof st->end, "canceled");
    const bool asked = g_wwv.lift_after.load();
    // A press of the inhibit during the recovery always keeps it on. Otherwise it is lifted if it
    // was off before the recovery; if it was already on, only when the operator asked for that.
    bool lift = !g_wwv.inhibit_pressed.load();
    if (g_wwv.inhibited_before_recovery) lift = lift && asked;
    if (lift) wwv_post_inhibit(false);
    wwv_say(st, WWV_STATE_DONE, "The radio is back on %s after the station stopped during a WWV check%s.%s", back_text,
            detail, !lift ? "" : asked ? " Transmit Inhibit lifted, as you asked." : " Transmit Inhibit lifted.");
    const log_kv kv[] = {log_kv_str("end", "recovered"), log_kv_bool("back_ok", true), log_kv_bool("lifted", lift),
                         log_kv_str("how", detail[0] ? "cat" : "operator")};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "wwv_check_end", kv, std::size(kv));
    // Last of all, since from here a new check may claim the run and replace the published status;
    // its join waits for this thread to return.
    g_wwv.running.store(false);
}

// Runs on the worker thread: waits until the plan can decide, tries CAT if that is the decision,
// and otherwise waits for the operator. A stop leaves at any wait with the away record still
// stored, so the next launch takes the recovery up again.
void recover_run() {
    wwv_away_record rec = g_wwv.away_rec;
    rig_thread *rig = g_wwv.rig;
    wwv_check_status st;
    st.started_ms = platform_wall_ms();
    // A record that could not be parsed carries 1 here; it becomes 0, the value for an unknown
    // dial.
    const uint64_t back_hz = rec.back_hz >= 2 ? rec.back_hz : 0;
    st.back_hz = back_hz;
    std::snprintf(st.back_mode, sizeof st.back_mode, "%s", rec.mode);
    char back_text[128];
    wwv_radio_back_dial_text(rig, back_hz, back_text, sizeof back_text);
    char boot[40] = "";
    const bool have_boot = platform_boot_id(boot, sizeof boot);
    const uint64_t started = wwv_now_ms();
    rig_snapshot snap{};
    if (rig) rig_thread_snapshot(rig, &snap);
    // The count of dial reads so far is handed along with each query, as the point from which
    // readings are judged.
    const int32_t reads_at_start = snap.freq_reads;
    auto dial_now = [&] { return rig ? wwv_radio_dial_now(rig, reads_at_start, back_hz) : int(WWV_DIAL_UNKNOWN); };

    wwv_say(&st, WWV_STATE_RECOVERING,
            "The station stopped during a WWV check. Zevra is reading the radio's dial to see where it is; Transmit "
            "Inhibit stays on meanwhile. If you have tuned it back yourself, press \"The radio is back\".");
    int decision = WWV_RESUME_WAIT;
    wwv_resume_probe probe;
    while (decision == WWV_RESUME_WAIT) {
        if (!wwv_nap(500)) {
            g_wwv.running.store(false);
            return;
        }
        // Looked at before the plan, so the operator's button overrides whatever the probe would
        // say.
        if (g_wwv.back.load()) {
            decision = WWV_RESUME_ALREADY_BACK;
            break;
        }
        probe.same_boot = have_boot && rec.boot[0] && std::strcmp(boot, rec.boot) == 0;
        probe.up_now = platform_boot_ms();
        probe.wall_now = platform_os_wall_ms();
        probe.trusted_now = wwv_clock_trusted();
        probe.waited_ms = wwv_now_ms() - started;
        probe.cat_ready = rig && wwv_radio_cat_ready(rig);
        probe.dial = dial_now();
        decision = wwv_plan_resume(rec, probe);
    }
    int64_t elapsed = -1;
    // -1 stands for an unknown length. It also fails the ten-minute test further down, so the
    // operator is told that the time is unknown.
    if (!wwv_plan_away_elapsed(rec, probe, &elapsed)) elapsed = -1;
    // Indexed by the decision, so the order has to follow the WWV_RESUME_ values.
    static const char *const NAMES[] = {"wait", "cat", "back", "operator"};
    const log_kv kv[] = {log_kv_u64("back_hz", back_hz),  log_kv_str("back_mode", rec.mode),
                         log_kv_str("decision", NAMES[decision]), log_kv_i64("stopped_ms", elapsed),
                         log_kv_bool("same_boot", probe.same_boot), log_kv_bool("cat", rec.cat),
                         log_kv_bool("hand", rec.hand),        log_kv_i32("dial", probe.dial)};
    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "wwv_check_recover", kv, std::size(kv));
    if (decision == WWV_RESUME_ALREADY_BACK) return recovered(&st, back_text, "");

    const char *reason = nullptr;
    if (decision == WWV_RESUME_CAT) {
        wwv_say(&st, WWV_STATE_RETURNING,
                "The station stopped during a WWV check, about %lld s ago: putting the radio back on %s.",
                (long long)(elapsed / 1000), back_text);
        rig_thread_snapshot(rig, &snap);
        const uint32_t mode = rig_mode_parse(rec.mode);
        // The mode is put back only if the record says it was set and the radio is still in USB;
        // any other mode suggests that someone has changed it since, and it is left alone.
        const bool put_mode = rec.mode_set && snap.mode_known && snap.mode == RIG_MODE_USB && mode != 0;
        wwv_radio radio;
        radio.rig = rig;
        const char *fail = wwv_radio_put_back(&radio, back_hz, put_mode, mode);
        if (!fail) {
            rig_thread_snapshot(rig, &snap);
            const int32_t reads = snap.freq_reads;
            // Presumed failed until a reading shows the return dial, so running out of time counts
            // as a failure. Unknown readings are waited out for up to 720 naps of 250 ms, three
            // minutes; a dial read elsewhere ends the wait at once.
            fail = "the dial did not read back";
            for (uint64_t waited = 0; waited < 180000; waited += 250) {
                if (!wwv_nap(250)) {
                    g_wwv.running.store(false);
                    return;
                }
                const int d = wwv_radio_dial_now(rig, reads, back_hz);
                if (d == WWV_DIAL_UNKNOWN) continue;
                if (d == WWV_DIAL_BACK) fail = nullptr;
                break;
            }
        }
        if (!fail) {
            char was[8];
            // Read before it is written: the stored mark tells whether an earlier recovery already
            // put the radio back by CAT.
            g_wwv.resumed_again = wwv_store_get("wwv_check_resumed", was, sizeof was) && std::strcmp(was, "1") == 0;
            wwv_store_put("wwv_check_resumed", "1");
            g_wwv.resumed_elapsed = elapsed;
            // Raised only after both values are written, because wwv_check_take_resumed reads them
            // without a lock.
            g_wwv.resumed.store(true);
            char detail[96];
            std::snprintf(detail, sizeof detail, " (about %lld s before); Zevra put it back by CAT",
                          (long long)(elapsed / 1000));
            return recovered(&st, back_text, detail);
        }
        const log_kv fkv[] = {log_kv_u64("back_hz", back_hz), log_kv_str("back_mode", rec.mode),
                              log_kv_str("note", fail)};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "wwv_check_restore_failed", fkv, std::size(fkv));
        reason = " Zevra could not put it back by CAT.";
    }
    // Still null if CAT was never tried. The causes are tested in order and the first that fits is
    // shown; the last one is for what remains, an unknown length among it.
    if (!reason) {
        if (!rec.cat) reason = "";
        else if (rec.hand) reason = " Zevra had already asked for it to be tuned back by hand.";
        else if (probe.dial == WWV_DIAL_ELSEWHERE) reason = " The radio is no longer on the WWV dial, so Zevra leaves it to you.";
        else if (elapsed > 600000) reason = " That was more than 10 minutes ago.";
        else reason = " Zevra cannot tell how long ago that was (the computer's clock was not set).";
    }
    // Stored as well, so that after another restart the record shows that the operator has been
    // asked to tune by hand.
    if (!rec.hand) {
        rec.hand = 1;
        g_wwv.away_rec = rec;
        wwv_away_write(rec);
    }
    wwv_say(&st, WWV_STATE_RETURN_BY_HAND,
            "The station stopped during a WWV check, so the radio may still be on WWV.%s Tune it back to %s%s%s, then "
            "press \"The radio is back\". Transmit Inhibit stays on until then.",
            reason, back_text, rec.mode[0] ? " " : "", rec.mode);
    // Without a known return dial or a readable frequency there is nothing to compare, and only
    // the button ends the wait below, which has no time limit.
    const bool readable = rig && back_hz && (rig_thread_caps(rig) & RIG_CAP_GET_FREQ);
    if (rig) rig_thread_snapshot(rig, &snap);
    const int32_t reads = snap.freq_reads;
    for (;;) {
        if (!wwv_nap(250)) {
            g_wwv.running.store(false);
            return;
        }
        if (g_wwv.back.load()) break;
        if (readable && wwv_radio_dial_now(rig, reads, back_hz) == WWV_DIAL_BACK) break;
    }
    recovered(&st, back_text, "");
}

}  // namespace

// Called with the store installed; without a reader or a stored record it changes nothing.
void wwv_check_recover(event_loop *loop, rig_thread *rig) {
    if (!g_wwv.read) return;
    char text[192];
    if (!wwv_store_get("wwv_check_away", text, sizeof text)) return;
    wwv_away_record rec;
    if (!wwv_plan_away_parse(text, &rec)) {
        // A damaged record still means that the radio may be off its dial, so it is not ignored:
        // back_hz 1 marks the dial as unknown and hand leaves the tuning to the operator.
        rec = wwv_away_record{};
        rec.back_hz = 1;
        rec.hand = 1;
    }
    g_wwv.away_rec = rec;
    g_wwv.loop = loop;
    g_wwv.rig = rig;
    g_wwv.back.store(false);
    g_wwv.lift_after.store(false);
    g_wwv.inhibit_pressed.store(false);
    g_wwv.away.store(true);
    g_wwv.off_band.store(true);
    // Read before the recovery turns the inhibit on itself, or it would take its own inhibit for
    // one the operator had set. The extra test rules out the default answer given without the
    // operation.
    g_wwv.inhibited_before_recovery = wwv_inhibit_phase() != 0 && g_wwv.ops && g_wwv.ops->inhibit_phase;
    wwv_post_inhibit(true);
    g_wwv.running.store(true);
    if (g_wwv.thread.joinable()) g_wwv.thread.join();
    try {
        g_wwv.thread = std::thread(recover_run);
    } catch (...) {
        // The radio stays marked as away, so wwv_check_start goes on refusing, and the stored
        // record remains for the next launch.
        g_wwv.running.store(false);
    }
}

// Refuses new starts first, then makes each wwv_nap return false, and waits until the worker has
// left. Must not be called on the worker itself, which would join its own thread.
void wwv_check_shutdown() {
    g_wwv.stopping.store(true);
    g_wwv.stop.store(true);
    if (g_wwv.thread.joinable()) g_wwv.thread.join();
}

// Stops the worker before anything is cleared, so that no thread writes into the fresh state. The
// installed store and loop operations stay in place.
void wwv_check_test_reset() {
    wwv_check_shutdown();
    g_wwv.stopping.store(false);
    g_wwv.stop.store(false);
    for (std::atomic<bool> *f : {&g_wwv.running, &g_wwv.away, &g_wwv.off_band, &g_wwv.cancel, &g_wwv.tuned, &g_wwv.back,
                                 &g_wwv.lift_after, &g_wwv.inhibit_pressed, &g_wwv.return_failed, &g_wwv.resumed,
                                 &g_wwv.time_ready})
        f->store(false);
    wwv_status_lock hold;
    g_wwv.published = wwv_check_status{};
    g_wwv.time_heard = false;
    g_wwv.best_carrier = 0.0;
    g_wwv.away_rec = wwv_away_record{};
}
