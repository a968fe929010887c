/*
 * Makes the check's decisions: which frequency to use, when to leave a band, which decoded time to
 * take, when the next run is due, and what to do with a radio that was left away from its
 * frequency. Clock readings and radio facts come in as arguments and no state is kept, so the same
 * inputs give the same answer. A due time starts in wwv_plan_first_due and is later shifted by
 * whole hours, which preserves the station's stagger. The away record goes out as text, is parsed
 * back and is then judged by wwv_plan_resume.
 */
#include "daemon/calibration/wwv_plan.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "daemon/calibration/wwv_frame.h"

namespace {

constexpr double TIME_BANDS[] = {10000000.0, 5000000.0};
constexpr double CAL_CARRIERS[] = {5000000.0, 10000000.0, 15000000.0};
constexpr uint64_t HOUR_MS = 3600000;
constexpr uint64_t HALF_HOUR_MS = 1800000;
constexpr uint64_t AWAY_LIMIT_MS = 600000;  // away longer than this: the operator puts it back
constexpr uint64_t DIAL_WINDOW_HZ = 50;

// An index outside the table gives 0.0, which wwv_plan_dial_hz in turn maps to 0, so the end of a
// table needs no separate count.
template <size_t N>
double entry(const double (&table)[N], int index) {
    return index >= 0 && size_t(index) < N ? table[index] : 0.0;
}

uint64_t absdiff(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

double wwv_plan_carrier_hz(int index) { return entry(TIME_BANDS, index); }
double wwv_plan_cal_carrier_hz(int index) { return entry(CAL_CARRIERS, index); }

uint64_t wwv_plan_dial_hz(double carrier_hz) {
    // Written as a negated comparison so that NaN is refused as well. The dial sits 1 kHz below
    // the carrier, which in USB is then heard as a 1000 Hz tone: 10000000 gives 9999000.
    if (!(carrier_hz > 1000.0) || !std::isfinite(carrier_hz)) return 0;
    return uint64_t(std::round(carrier_hz - 1000.0));
}

bool wwv_plan_mode_needs_usb(const char *mode) {
    if (!mode || !*mode) return false;
    return std::strcmp(mode, "unknown") != 0 && std::strcmp(mode, "usb") != 0 && std::strcmp(mode, "data-usb") != 0;
}

// The more is heard, the longer the band is kept: 20 s for nothing, 40 s for a carrier, 90 s for
// ticks. Confirmation ends the listening, but not before 20 s, and it wins over the 90 s limit.
int wwv_plan_band_verdict(double listen_s, bool ticks, bool carrier, bool confirmed) {
    if (confirmed && listen_s >= 20.0) return WWV_BAND_DONE;
    if (ticks) return listen_s >= 90.0 ? WWV_BAND_NEXT : WWV_BAND_LISTEN;
    return listen_s >= (carrier ? 40.0 : 20.0) ? WWV_BAND_NEXT : WWV_BAND_LISTEN;
}

int wwv_plan_pick(bool first_usable, wwv_decode_choice second, wwv_decode_choice third, int64_t build_s) {
    if (first_usable) return 1;
    // The fallback decodes must not lie more than a day before the build time, since a real
    // current time cannot be much older than the program. The first choice is taken without this
    // test.
    if (second.usable && second.minute_s >= build_s - 86400) return 2;
    if (third.usable && third.minute_s >= build_s - 86400) return 3;
    return 0;
}

int wwv_plan_year_of(int64_t unix_s) {
    int year, doy, hour, minute;
    civil_of_unix(unix_s, &year, &doy, &hour, &minute);
    return year;
}

bool wwv_plan_time_applies(bool year_from_build, int decoded_year, int clock_year) {
    return !year_from_build || decoded_year == clock_year;
}

// The card's ppm error is scaled to the tone: 5 ppm at 1000 Hz adds 0.005 Hz.
double wwv_plan_err_hz(double err_hz, double card_ppm, double tone_hz, bool apply) {
    return apply ? err_hz + tone_hz * 1e-6 * card_ppm : err_hz;
}

// Spreads stations over -300000 to 300000 ms, five minutes either way, by an FNV-1a hash, so a
// callsign gets the same offset on every run.
int64_t wwv_plan_stagger_ms(const char *callsign) {
    if (!callsign || !*callsign) return -167349;
    uint32_t h = 0x811C9DC5u;
    for (const char *p = callsign; *p; p++) {
        h ^= uint8_t(*p);
        h *= 16777619u;
    }
    // The remainder is widened to signed before the subtraction; in unsigned arithmetic a small
    // one would wrap.
    return int64_t(h % 600001u) - 300000;
}

uint64_t wwv_plan_first_due(uint64_t now, int64_t stagger) {
    const int64_t due = int64_t(now) + stagger + int64_t(HOUR_MS);
    return due > int64_t(now) ? uint64_t(due) : now + HOUR_MS;
}

// Moves due forward by whole hours, rounded up, until it is at least the spacing less half an hour
// away. With due equal to now and a two-hour spacing the floor is 90 minutes ahead, so due moves
// by 2 hours. A due of 0 means none is set and stays 0.
uint64_t wwv_plan_next_due(uint64_t due, uint64_t now, uint64_t spacing) {
    if (due == 0) return 0;
    const uint64_t floor = now + (spacing > HOUR_MS ? spacing : HOUR_MS) - HALF_HOUR_MS;
    if (due < floor) due += (floor - due + HOUR_MS - 1) / HOUR_MS * HOUR_MS;
    return due;
}

// Takes off whole hours while at least 30 minutes remain: 3 h 10 min ahead becomes 1 h 10 min. The
// first test in the loop keeps the unsigned subtraction from wrapping.
uint64_t wwv_plan_pull_in(uint64_t due, uint64_t now) {
    while (due >= HOUR_MS && due - HOUR_MS >= now + HALF_HOUR_MS) due -= HOUR_MS;
    return due;
}

// Steps 0, 1 and 2 mean 1, 2 and 4 hours; other values are clamped.
uint64_t wwv_plan_step_interval_ms(int step) {
    const int s = step < 0 ? 0 : step > 2 ? 2 : step;
    return HOUR_MS << s;
}

int wwv_plan_step(int step, const wwv_step_facts &f) {
    const int s = step > 0 ? step : 0;
    if (!f.has_points) return s;
    if (f.cal_saved && f.prev_on && f.moved_ppm < 0.1) {
        // A steady calibration lengthens the interval by one step, capped at 2: 0 goes to 1, while
        // 1 and 2 both give 2. A result that moved, was not saved or had no predecessor falls
        // through to step 0.
        if (f.hourly && f.points < 2) return (s < 1 ? s : 1) + 1;
        return s;
    }
    return 0;
}

int wwv_plan_hourly(bool enabled, bool cat_ok, bool refused, bool quiet, uint64_t now, uint64_t due,
                    uint64_t overdue_since) {
    if (refused || now < due || !enabled) return WWV_HOURLY_WAIT;
    if (!cat_ok) return WWV_HOURLY_SKIP;
    if (quiet) return WWV_HOURLY_START;
    // An overdue_since of 0 means no delay is being timed; without that test the subtraction would
    // yield the whole of now and skip at once.
    if (overdue_since && now - overdue_since > 899999) return WWV_HOURLY_SKIP;
    return WWV_HOURLY_WAIT;
}

int wwv_plan_start(bool wanted, bool reliable_time, bool cat_ok, bool refused, uint64_t since_start_ms) {
    if (!wanted) return WWV_START_DONE;
    // Nothing is decided in the first 90 s, not even that the time is already reliable. A missing
    // CAT link then gets until 150 s before the start is given up.
    if (since_start_ms <= 89999) return WWV_START_WAIT;
    if (reliable_time) return WWV_START_DONE;
    if (refused) return WWV_START_WAIT;
    if (cat_ok) return WWV_START_NOW;
    if (since_start_ms < 150000) return WWV_START_WAIT;
    return WWV_START_GIVE_UP;
}

bool wwv_plan_offer(bool cat_ok, bool calibration_on, bool hourly_on, bool offered, uint64_t cat_ok_for_ms) {
    return cat_ok && !calibration_on && !hourly_on && !offered && cat_ok_for_ms > 599999;
}

// The parser splits at spaces and rejects unknown keys, so mode and boot must hold no space, and a
// new key has to be added on both sides.
void wwv_plan_away_format(const wwv_away_record &r, char *buf, size_t size) {
    if (!buf || size == 0) return;
    std::snprintf(buf, size, "back_hz=%llu mode=%s at=%lld up=%llu boot=%s trusted=%d cat=%d hand=%d mode_set=%d",
                  static_cast<unsigned long long>(r.back_hz), r.mode, static_cast<long long>(r.at),
                  static_cast<unsigned long long>(r.up), r.boot, r.trusted ? 1 : 0, r.cat ? 1 : 0, r.hand ? 1 : 0,
                  r.mode_set ? 1 : 0);
}

namespace {

// Digits as far as they go; none read as 0.
uint64_t read_unsigned(const char *v, size_t n) {
    uint64_t x = 0;
    for (size_t i = 0; i < n && v[i] >= '0' && v[i] <= '9'; i++) x = x * 10 + uint64_t(v[i] - '0');
    return x;
}

int64_t read_signed(const char *v, size_t n) {
    if (n > 0 && (v[0] == '-' || v[0] == '+')) {
        const int64_t x = int64_t(read_unsigned(v + 1, n - 1));
        return v[0] == '-' ? -x : x;
    }
    return int64_t(read_unsigned(v, n));
}

bool copy_text(char *dst, size_t cap, const char *v, size_t n) {
    // Text that does not fit with its terminator is refused, not cut, as a shortened mode or boot
    // name could be taken for another.
    if (n >= cap) return false;
    std::memcpy(dst, v, n);
    dst[n] = '\0';
    return true;
}

}  // namespace

// Returns 1 if the whole text parsed and back_hz was present, otherwise 0. A failure midway leaves
// the earlier fields filled in, so out counts only after a 1.
int wwv_plan_away_parse(const char *text, wwv_away_record *out) {
    *out = wwv_away_record{};
    if (!text) return 0;
    int result = 0;
    const char *p = text;
    for (;;) {
        while (*p == ' ') p++;
        if (!*p) return result;
        const char *end = p;
        while (*end && *end != ' ') end++;
        // The search stops at the end of this word, so a word without '=' cannot borrow one from
        // the next.
        const char *eq = static_cast<const char *>(std::memchr(p, '=', size_t(end - p)));
        if (!eq) return 0;
        const size_t klen = size_t(eq - p);
        const char *v = eq + 1;
        const size_t vlen = size_t(end - v);
        if (vlen >= 48) return 0;
        // Comparing lengths first keeps "mode" and "mode_set" apart.
        auto key = [&](const char *k) { return std::strlen(k) == klen && std::strncmp(p, k, klen) == 0; };
        if (key("back_hz")) {
            out->back_hz = read_unsigned(v, vlen);
            result = 1;
        } else if (key("up")) {
            out->up = read_unsigned(v, vlen);
        } else if (key("at")) {
            out->at = read_signed(v, vlen);
        } else if (key("mode")) {
            if (!copy_text(out->mode, sizeof out->mode, v, vlen)) return 0;
        } else if (key("boot")) {
            if (!copy_text(out->boot, sizeof out->boot, v, vlen)) return 0;
        } else if (key("trusted")) {
            out->trusted = vlen > 0 && v[0] == '1';
        } else if (key("cat")) {
            out->cat = vlen > 0 && v[0] == '1';
        } else if (key("hand")) {
            out->hand = vlen > 0 && v[0] == '1';
        } else if (key("mode_set")) {
            out->mode_set = vlen > 0 && v[0] == '1';
        } else {
            return 0;
        }
        p = end;
    }
}

int wwv_plan_dial_is(bool fresh, uint64_t dial_hz, uint64_t back_hz) {
    if (!fresh || dial_hz == 0) return WWV_DIAL_UNKNOWN;
    // Tested before the WWV frequencies, so an operator who was already listening there counts as
    // back. The window includes its edge: 50 Hz off still matches, 51 does not.
    if (back_hz > 1 && absdiff(dial_hz, back_hz) <= DIAL_WINDOW_HZ) return WWV_DIAL_BACK;
    for (uint64_t wwv : {4999000ull, 9999000ull, 14999000ull})
        if (absdiff(dial_hz, wwv) <= DIAL_WINDOW_HZ) return WWV_DIAL_ON_WWV;
    return WWV_DIAL_ELSEWHERE;
}

// Within one boot the uptime difference is used, which wall clock changes do not disturb. Across
// boots the wall clock must have been trusted both then and now; out_ms is untouched on false.
bool wwv_plan_away_elapsed(const wwv_away_record &r, const wwv_resume_probe &probe, int64_t *out_ms) {
    if (probe.same_boot) {
        if (r.up == 0 || probe.up_now < r.up) return false;
        *out_ms = int64_t(probe.up_now - r.up);
        return true;
    }
    if (r.trusted && probe.trusted_now && r.at > 0) {
        *out_ms = probe.wall_now - r.at;
        return true;
    }
    return false;
}

int wwv_plan_resume(const wwv_away_record &r, const wwv_resume_probe &probe) {
    if (!r.cat || r.hand) return WWV_RESUME_OPERATOR;
    uint64_t elapsed = 0;
    if (probe.same_boot) {
        if (r.up == 0 || probe.up_now < r.up) return WWV_RESUME_OPERATOR;
        elapsed = probe.up_now - r.up;
    } else {
        if (!r.trusted) return WWV_RESUME_OPERATOR;
        // Waiting can help while the clock is not yet trusted, but not when the record holds no
        // wall time, and not beyond ten minutes.
        if (!probe.trusted_now)
            return r.at <= 0 || probe.waited_ms >= AWAY_LIMIT_MS ? WWV_RESUME_OPERATOR : WWV_RESUME_WAIT;
        if (r.at <= 0) return WWV_RESUME_OPERATOR;
        // A clock that went backwards counts as very long.
        elapsed = uint64_t(probe.wall_now - r.at);
    }
    // Comes before the dial is considered, so after more than ten minutes the operator decides
    // even if the radio looks back already. A difference of -1 ms, cast to unsigned, is huge and
    // ends here too.
    if (elapsed > AWAY_LIMIT_MS) return WWV_RESUME_OPERATOR;
    switch (probe.dial) {
    case WWV_DIAL_ON_WWV: return probe.cat_ready ? WWV_RESUME_CAT : WWV_RESUME_WAIT;
    case WWV_DIAL_ELSEWHERE: return WWV_RESUME_OPERATOR;
    case WWV_DIAL_BACK: return WWV_RESUME_ALREADY_BACK;
    default: return WWV_RESUME_WAIT;
    }
}
