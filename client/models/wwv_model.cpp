/*
 * Reads the JSON status of a WWV check into a cs_wwv and words its results for the screen.
 * cs_wwv_parse walks the text once into status_fields, then rebuilds the record from blank,
 * carrying over only the time check, the update counter and a year chosen by the user.
 * cs_wwv_set_year is the other writer; parsing calls it again so that the choice outlives the next
 * status of the same run. The line functions only read the record, write into the caller's buffer
 * and return it, with empty text when the record lacks what they would tell.
 */
#include "client/models/wwv_model.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/core/zevra_proto.h"
#include "client/models/model_answers.h"
#include "common/json.h"
#include "common/text.h"

// Null when memory runs out; cs_wwv_parse and the functions that read the record accept a null
// one.
cs_wwv *wwv_model_create() { return new (std::nothrow) cs_wwv; }

void wwv_model_destroy(cs_wwv *m) { delete m; }

namespace {

double num(const char *obj, const char *key, double def = 0) { return model_value_double(json_member(obj, key), def); }

// The members of one status, found in a single pass over its text.
const char *const k_members[] = {
    "back_hz",
    "back_mode",
    "band_max_s",
    "bands",
    "bits_seen",
    "bits_total",
    "cal_const_hz",
    "cal_high_at_back_hz",
    "cal_points",
    "cal_ppm",
    "cal_prev_on",
    "cal_prev_ppm",
    "cal_saved",
    "cal_warn_changed",
    "cal_warn_const",
    "cal_warn_line",
    "cal_warn_ppm",
    "carrier",
    "carrier_hz",
    "carrier_snr_db",
    "cat",
    "code",
    "confirmed",
    "correction_at_ms",
    "correction_const_hz",
    "correction_on",
    "correction_points",
    "correction_ppm",
    "dial_hz",
    "doy",
    "end",
    "ended_ms",
    "err_hz",
    "fm",
    "hour",
    "hourly_every_h",
    "hourly_on",
    "kind",
    "listen_s",
    "message",
    "minute",
    "offer_open",
    "points",
    "ppm",
    "ppm_limit",
    "ppm_ok",
    "reliable_time",
    "running",
    "start_check",
    "started_ms",
    "state",
    "station",
    "tick_quality",
    "ticks",
    "time_needs_year",
    "time_set_ok",
    "time_set_tried",
    "time_step_ms",
    "utc_now_ms",
    "wwv_minus_station_ms",
    "year",
    "year_from_build",
};
// The names above must stay in byte order, because member_index halves the range at each step: a
// name out of place may not be found, and its value would then read as the default.
constexpr size_t MEMBERS = sizeof k_members / sizeof k_members[0];
// The index of a name in the sorted member list, or -1.
int member_index(const char *name, size_t len) {
    size_t lo = 0, hi = MEMBERS;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        // The name is a piece of the JSON text without a zero behind it, so only len characters
        // are compared. That alone would let "carrier" match "carrier_hz"; the next line sees that
        // the member goes on, calls it greater, and the search moves left to "carrier".
        int c = std::strncmp(k_members[mid], name, len);
        if (c == 0 && k_members[mid][len] != '\0') c = 1;
        if (c == 0) return (int)mid;
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return -1;
}
struct status_fields {
    // Slot i belongs to k_members[i]. The values point into the status text, so that text must
    // outlive this object.
    json_value v[MEMBERS];
    // One walk over the status's own members (the first of a name wins).
    explicit status_fields(const char *text) {
        json_walk w;
        json_value key, value;
        // Text that is no object leaves all slots absent; cs_wwv_parse then finds no state and
        // refuses it.
        if (!json_object_open(&w, text, nullptr)) return;
        while (json_object_next(&w, &key, &value)) {
            const int i = member_index(key.begin, key.len);
            if (i >= 0 && v[i].kind == JSON_KIND_ABSENT) v[i] = value;
        }
    }
    const json_value &operator[](const char *name) const {
        // A name that is not in k_members reads as absent even when the status carries it, so a
        // new member must be added to that list as well as read.
        static const json_value absent{};
        const int i = member_index(name, std::strlen(name));
        return i < 0 ? absent : v[i];
    }
};
void copy_member(const status_fields &s, const char *key, char *buf, size_t size) { model_value_copy(s[key], buf, size); }
double num(const status_fields &s, const char *key, double def = 0) { return model_value_double(s[key], def); }
int64_t whole(const status_fields &s, const char *key, int64_t def = 0) { return model_value_int(s[key], def); }
bool flag(const status_fields &s, const char *key) { return model_value_bool(s[key], false); }

void read_point(const char *obj, void *user) {
    cs_wwv &m = *static_cast<cs_wwv *>(user);
    // Tested before the writes, so the index into the point arrays stays within 0 to 2.
    if (m.point_count >= 3) return;
    m.point_carrier_hz[m.point_count] = num(obj, "carrier_hz");
    m.point_high_hz[m.point_count] = num(obj, "high_hz");
    // A point without a carrier is overwritten by the next one.
    if (m.point_carrier_hz[m.point_count] > 0) m.point_count++;
}

void on_answer(client_state *cs, const char *answer, const char *err) {
    if (!cs || err || !answer) return;
    // The link clock's milliseconds are passed as seconds. cs_wwv_utc_now subtracts this moment
    // from its own now_s, so its callers must use the same clock.
    cs_wwv_parse(cs->wwv, answer, (double)zevra_link_now_ms() / 1000.0);
}

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_wwv_parse", .on_answer = on_answer},
};

// Only the difference of two results means anything, since the leap days are counted from year 1
// and not from 1970. From 2024 to 2025 the plain part grows by 365 and the leap part by 1, giving
// 366.
int64_t days_before(int64_t y) { return (y - 1970) * 365 + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400; }
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

const char *name_of(const cs_wwv *m) { return m->station[0] ? m->station : "WWV"; }
// Anything but exactly "WWVH" gives Colorado, also an empty station, which matches the "WWV" that
// name_of falls back to.
const char *place_of(const cs_wwv *m) { return std::strcmp(m->station, "WWVH") == 0 ? "Hawaii" : "Colorado"; }

const char *const ADVICE =
    "Keep in mind if your PPM changes wildly or has a constant offset, your radio may need to be repaired or aligned.";

// Hands buf back so that a line function can clear and return in one statement; a null buffer or a
// size of 0 is left alone.
char *empty(char *buf, size_t size) {
    if (buf && size) buf[0] = '\0';
    return buf;
}

}  // namespace

bool wwv_model_register() { return cr_register("wwv", k_rows); }

bool cs_wwv_parse(cs_wwv *mp, const char *text, double now_s) {
    if (!mp || !text) return false;
    const status_fields s(text);
    char state[16] = {};
    copy_member(s, "state", state, sizeof state);
    // This comes before the record is touched, so an unusable answer leaves the last good status
    // in place.
    if (!state[0]) return false;
    cs_wwv &m = *mp;
    const int32_t chosen = m.year_chosen, updates = m.updates;
    const int64_t chosen_run = m.year_chosen_run;
    const cs_time_check check = m.check;
    // Blanking first makes a member missing from this status fall back to its default instead of
    // keeping the value of the previous one.
    m = cs_wwv{};
    m.check = check;
    m.received = true;
    m.updates = updates + 1;
    m.parsed_at = now_s;
    text_copy(m.state, sizeof m.state, state);
    m.running = flag(s, "running");
    m.cat = flag(s, "cat");
    copy_member(s, "message", m.message, sizeof m.message);
    copy_member(s, "end", m.end, sizeof m.end);
    copy_member(s, "bands", m.bands, sizeof m.bands);
    copy_member(s, "back_mode", m.back_mode, sizeof m.back_mode);
    copy_member(s, "station", m.station, sizeof m.station);
    // The status's own carrier: each point carries a member of the same name.
    m.carrier_hz = num(s, "carrier_hz");
    m.listen_s = num(s, "listen_s");
    m.band_max_s = num(s, "band_max_s");
    m.dial_hz = whole(s, "dial_hz");
    m.back_hz = whole(s, "back_hz");
    m.started_ms = whole(s, "started_ms");
    m.ended_ms = whole(s, "ended_ms");
    m.ticks = flag(s, "ticks");
    m.code = flag(s, "code");
    m.tick_quality = num(s, "tick_quality");
    m.bits_seen = (int32_t)whole(s, "bits_seen");
    m.bits_total = (int32_t)whole(s, "bits_total", 31);
    m.confirmed = flag(s, "confirmed");
    m.year_from_build = flag(s, "year_from_build");
    // Without confirmation the time members are not read at all and stay at their blank values;
    // the carrier group below is handled the same way.
    if (m.confirmed) {
        m.wwv_minus_station_ms = num(s, "wwv_minus_station_ms");
        m.utc_now_ms = whole(s, "utc_now_ms");
        m.year = (int32_t)whole(s, "year");
        m.doy = (int32_t)whole(s, "doy");
        m.hour = (int32_t)whole(s, "hour");
        m.minute = (int32_t)whole(s, "minute");
    }
    m.carrier = flag(s, "carrier");
    if (m.carrier) {
        m.ppm_ok = flag(s, "ppm_ok");
        m.err_hz = num(s, "err_hz");
        m.ppm = num(s, "ppm");
        m.carrier_snr_db = num(s, "carrier_snr_db");
        m.ppm_limit = num(s, "ppm_limit", 1.5);
    }
    copy_member(s, "kind", m.kind, sizeof m.kind);
    // At most three points are kept, and the first element that is no object ends the reading.
    json_walk w;
    json_value el;
    if (json_array_open(&w, s["points"]))
        while (m.point_count < 3 && json_array_next(&w, &el) && el.kind == JSON_KIND_OBJECT) {
            // An element is only a stretch of the status text, while read_point looks members up
            // in zero-terminated text, so it gets a copy that ends with the object.
            const std::string one(el.begin, el.len);
            read_point(one.c_str(), &m);
        }
    m.cal_saved = flag(s, "cal_saved");
    m.cal_ppm = num(s, "cal_ppm");
    m.cal_const_hz = num(s, "cal_const_hz");
    m.cal_high_at_back_hz = num(s, "cal_high_at_back_hz");
    m.cal_prev_ppm = num(s, "cal_prev_ppm");
    m.cal_points = (int32_t)whole(s, "cal_points");
    m.cal_prev_on = flag(s, "cal_prev_on");
    m.cal_warn_ppm = flag(s, "cal_warn_ppm");
    m.cal_warn_const = flag(s, "cal_warn_const");
    m.cal_warn_changed = flag(s, "cal_warn_changed");
    m.cal_warn_line = flag(s, "cal_warn_line");
    m.time_needs_year = flag(s, "time_needs_year");
    m.time_set_tried = flag(s, "time_set_tried");
    m.time_set_ok = flag(s, "time_set_ok");
    m.time_step_ms = whole(s, "time_step_ms");
    m.correction_on = flag(s, "correction_on");
    m.correction_ppm = num(s, "correction_ppm");
    m.correction_const_hz = num(s, "correction_const_hz");
    m.correction_at_ms = whole(s, "correction_at_ms");
    m.correction_points = (int32_t)whole(s, "correction_points");
    m.hourly_on = flag(s, "hourly_on");
    m.reliable_time = flag(s, "reliable_time");
    m.offer_open = flag(s, "offer_open");
    m.fm = flag(s, "fm");
    m.hourly_every_h = (int32_t)whole(s, "hourly_every_h", 1);
    // The lines for the user print this as a number of hours, so it is never below 1.
    if (m.hourly_every_h < 1) m.hourly_every_h = 1;
    copy_member(s, "start_check", m.start_check, sizeof m.start_check);
    // The fresh status brings the unshifted year and times again, so the user's year is applied
    // anew, but only while started_ms names the same run. This must come after year, doy,
    // utc_now_ms and started_ms are filled, as cs_wwv_set_year reads them.
    if (chosen != 0 && chosen_run == m.started_ms) cs_wwv_set_year(&m, chosen);
    return true;
}

bool cs_wwv_running(const cs_wwv *m) { return m && m->received && m->running; }

// 1 asks the user to tune the radio by hand, 2 to bring it back, and 0 asks nothing; "recovering"
// counts as bringing it back.
int cs_wwv_hand_step(const cs_wwv *m) {
    if (!cs_wwv_running(m)) return 0;
    if (std::strcmp(m->state, "tune_by_hand") == 0) return 1;
    if (std::strcmp(m->state, "return_by_hand") == 0 || std::strcmp(m->state, "recovering") == 0) return 2;
    return 0;
}

int64_t cs_wwv_utc_now(const cs_wwv *m, double now_s) {
    // 0 stands for an unknown time, so a caller must test for it.
    if (!m || !m->received || !m->confirmed || m->utc_now_ms <= 0) return 0;
    // Adds the time gone by since the status was parsed: parsed at 100.0 s and asked at 102.5 s,
    // the result is utc_now_ms plus 2500.
    return m->utc_now_ms + (int64_t)std::llround(1000.0 * (now_s - m->parsed_at));
}

double cs_wwv_progress(const cs_wwv *m) {
    if (!m || !m->received) return 0;
    if (m->confirmed) return 1;
    double f = 0;
    // Once ticks are heard the share of time-code bits counts, 12 of 31 giving about 0.39; before
    // that it is the listening time against the band's limit, 30 s of 60 giving 0.5. The value can
    // therefore drop when the ticks begin.
    if (m->ticks)
        f = (double)m->bits_seen / (m->bits_total < 1 ? 31 : m->bits_total);
    else if (m->band_max_s > 0)
        f = m->listen_s / m->band_max_s;
    return f > 1 ? 1 : f < 0 ? 0 : f;
}

bool cs_wwv_set_year(cs_wwv *m, int year) {
    // Only a confirmed time whose year came from the build may be changed. That flag stays set
    // afterwards, so the user can choose again.
    if (!m || !m->received || !m->confirmed || !m->year_from_build || m->year < 1) return false;
    if (year < 1970 || year > 9999 || m->doy < 1 || m->doy > (leap(year) ? 366 : 365)) return false;
    // Moves the time by whole days and keeps the day of the year and the time of day: 2024 to 2025
    // is 366 days, or 31622400000 ms. It has to be worked out before year is overwritten, so a
    // second choice starts from the year now in force.
    const int64_t shift = (days_before(year) - days_before(m->year)) * 86400000LL;
    m->year = m->year_chosen = year;
    m->utc_now_ms += shift;
    // The station's own clock has not moved, so its distance to WWV grows by the same shift.
    m->wwv_minus_station_ms += (double)shift;
    m->year_chosen_run = m->started_ms;
    return true;
}

char *cs_wwv_khz_text(int64_t hz, char *buf, size_t size) {
    if (!buf || size == 0) return buf;
    // The sign is dropped. 60000 Hz gives "60.000 kHz" and 14074500 Hz gives "14,074.500 kHz".
    const long long h = hz < 0 ? -hz : hz;
    if (h < 1000000)
        std::snprintf(buf, size, "%lld.%03lld kHz", h / 1000, h % 1000);
    else
        std::snprintf(buf, size, "%lld,%03lld.%03lld kHz", h / 1000000, h / 1000 % 1000, h % 1000);
    return buf;
}

char *cs_wwv_cal_line(const cs_wwv *m, char *buf, size_t size) {
    if (!m || !m->received || !m->cal_saved) return empty(buf, size);
    const char *dir = m->cal_ppm >= 0 ? "high" : "low";
    // Without a dial to return to there is no frequency at which to give the error in Hz, so only
    // the ppm are told.
    if (m->back_hz < 1) {
        std::snprintf(buf, size,
                      "This station is now frequency-corrected: the radio's dial reads %.2f ppm %s, and Zevra sets "
                      "every dial it tunes for that.",
                      std::fabs(m->cal_ppm), dir);
        return buf;
    }
    char f[48];
    cs_wwv_khz_text(m->back_hz, f, sizeof f);
    // Amounts are printed without a sign and the words carry the direction: a dial that reads 14
    // Hz high is set 14 Hz up.
    const double at = std::fabs(m->cal_high_at_back_hz);
    std::snprintf(buf, size,
                  "This station is now frequency-corrected: the radio's dial reads %.2f ppm %s (%.0f Hz at %s), so "
                  "Zevra sets every dial it tunes %.0f Hz %s there.",
                  std::fabs(m->cal_ppm), dir, at, f, at, m->cal_high_at_back_hz >= 0 ? "up" : "down");
    return buf;
}

char *cs_wwv_points_line(const cs_wwv *m, char *buf, size_t size) {
    if (!m || !m->received || m->point_count < 1) return empty(buf, size);
    std::string s = "Measured on ";
    for (int i = 0; i < m->point_count; i++) {
        char one[96];
        // A point of 10000000 Hz with -1.24 reads "10 MHz: 1.2 Hz low"; the separator goes before
        // each point but the first.
        std::snprintf(one, sizeof one, "%s%.0f MHz: %.1f Hz %s", i ? "; " : "", m->point_carrier_hz[i] / 1e6,
                      std::fabs(m->point_high_hz[i]), m->point_high_hz[i] >= 0 ? "high" : "low");
        s += one;
    }
    s += ".";
    text_copy(buf, size, s.c_str());
    return buf;
}

char *cs_wwv_warn_line(const cs_wwv *m, char *buf, size_t size) {
    if (!m || !m->received || !m->cal_saved) return empty(buf, size);
    // Only one warning is shown, the first that applies: a changed error, then a part that does
    // not grow with frequency, then a large ppm.
    if (m->cal_warn_changed)
        std::snprintf(buf, size, "The error changed from %.2f to %.2f ppm since the last check. %s", m->cal_prev_ppm,
                      m->cal_ppm, ADVICE);
    else if (m->cal_warn_const || m->cal_warn_line)
        std::snprintf(buf, size, "Part of the error (%.1f Hz) does not grow with the frequency. %s", m->cal_const_hz,
                      ADVICE);
    else if (m->cal_warn_ppm)
        std::snprintf(buf, size,
                      "%.2f ppm is more than the 1.5 ppm Zevra recommends: a radio this far off also drifts, and may "
                      "need to be aligned.",
                      std::fabs(m->cal_ppm));
    else
        return empty(buf, size);
    return buf;
}

char *cs_wwv_correction_line(const cs_wwv *m, char *buf, size_t size) {
    if (!m || !m->received || !m->correction_on) return empty(buf, size);
    char constant[48] = {};
    // Anything smaller would print as 0.0 with one decimal, so it is left out.
    if (std::fabs(m->correction_const_hz) >= 0.05)
        std::snprintf(constant, sizeof constant, " and a constant %+.1f Hz", m->correction_const_hz);
    std::snprintf(buf, size, "%+.2f ppm%s, from %d WWV band%s", m->correction_ppm, constant, m->correction_points,
                  m->correction_points == 1 ? "" : "s");
    return buf;
}

char *cs_wwv_hourly_line(const cs_wwv *m, char *buf, size_t size) {
    if (!m || !m->received || !m->hourly_on) return empty(buf, size);
    // The number of hours is named from 2 up; at 1 the text explains the hourly check itself.
    if (m->hourly_every_h < 2)
        text_copy(buf, size,
                  "Every hour, when the station is quiet, Zevra measures the radio on one WWV carrier (about 10 "
                  "seconds) and updates the correction. While the checks agree it checks less often, up to every 4 "
                  "hours.");
    else
        std::snprintf(buf, size,
                      "Now every %d hours: the last checks agreed within 0.1 ppm. Back to every hour when the "
                      "correction moves, or when CAT is lost (the radio may have been off).",
                      m->hourly_every_h);
    return buf;
}

char *cs_wwv_clock_line(const cs_wwv *m, char *buf, size_t size) {
    if (!m || !m->received || !m->confirmed) return empty(buf, size);
    const double d = m->wwv_minus_station_ms, a = std::fabs(d);
    const char *name = name_of(m), *place = place_of(m);
    if (a < 1) {
        std::snprintf(buf, size,
                      "The station's clock agrees with %s to within a millisecond (as heard: the path from %s adds a "
                      "few milliseconds).",
                      name, place);
        return buf;
    }
    // The value is WWV minus the station, so a negative one means the station's clock is ahead:
    // -250 reads "250 ms ahead of WWV".
    const char *dir = d < 0 ? "ahead of" : "behind";
    // The unit grows with the distance: milliseconds below 10 s, seconds below a day, then days.
    // The note on the path is dropped for the larger units, where a few milliseconds no longer
    // show.
    if (a < 10000)
        std::snprintf(buf, size,
                      "The station's clock is %.0f ms %s %s (as heard: the path from %s adds a few milliseconds).", a,
                      dir, name, place);
    else if (a < 86400000)
        std::snprintf(buf, size, "The station's clock is %.0f seconds %s %s.", a / 1000, dir, name);
    else
        std::snprintf(buf, size, "The station's clock is %.0f days %s %s.", a / 86400000, dir, name);
    return buf;
}

char *cs_wwv_freq_line(const cs_wwv *m, char *buf, size_t size) {
    if (!m || !m->received || !m->carrier) return empty(buf, size);
    const double limit = m->ppm_limit > 0 ? m->ppm_limit : 1.5;
    if (m->err_hz == 0) {
        std::snprintf(buf, size, "The radio's dial reads exactly right at %.0f MHz.", m->carrier_hz / 1e6);
        return buf;
    }
    const char *dir = m->err_hz > 0 ? "high" : m->err_hz < 0 ? "low" : "exactly";
    // "within" or "outside" follows ppm_ok from the status; the limit is only printed and not
    // compared here.
    std::snprintf(buf, size, "The radio's dial reads %.2f Hz %s at %.0f MHz (%+.3f ppm): %s the %.1f ppm Zevra needs.",
                  std::fabs(m->err_hz), dir, m->carrier_hz / 1e6, m->ppm, m->ppm_ok ? "within" : "outside", limit);
    return buf;
}

char *cs_wwv_heard_line(const cs_wwv *m, char *buf, size_t size) {
    // Both the listening time and the carrier appear in either sentence, so nothing is written
    // until both are above 0.
    if (!m || !m->received || m->listen_s <= 0 || m->carrier_hz <= 0) return empty(buf, size);
    if (m->ticks)
        std::snprintf(buf, size, "Listened %.0f s at %.0f MHz: %s heard, %d of the %d time-code bits.", m->listen_s,
                      m->carrier_hz / 1e6, name_of(m), m->bits_seen, m->bits_total < 1 ? 31 : m->bits_total);
    else
        std::snprintf(buf, size, "Listened %.0f s at %.0f MHz: no second ticks yet%s.", m->listen_s,
                      m->carrier_hz / 1e6, m->carrier ? " (the carrier is there)" : "");
    return buf;
}

const char *time_source_label(int index) {
    switch (index) {
        case 0: return "This computer";
        case 1: return "Typed by hand";
        case 2: return "WWV by radio";
        case 3: return "Another station on frequency (not built yet)";
        default: return "";
    }
}

// Must be kept in step with the labels of time_source_label: index 3 has a label there but cannot
// be chosen.
bool time_source_available(int index) { return index >= 0 && index <= 2; }
