/*
 * Models a radio's frequency error as a straight line, a fixed part in hertz plus a part
 * proportional to the frequency. freq_cal_point_of turns a measurement into a point of total
 * error, freq_cal_fit or freq_cal_refit_scale makes a calibration from points, and
 * freq_cal_dial_for and freq_cal_real_of convert with it in both directions. A calibration that is
 * null or has its on flag unset corrects nothing. freq_cal_format and freq_cal_parse carry it
 * through text.
 */
#include "daemon/rig/freq_cal.h"

#include <cmath>
#include <cstdio>

namespace {

bool in_force(const freq_cal *cal) { return cal && cal->on; }

// Rounded to whole Hz (halves away from zero); 0 when not positive or not finite.
uint64_t whole_hz(double v) {
    if (!std::isfinite(v)) return 0;
    const double r = std::round(v);
    // The upper bound lies just under 2^64, so the cast stays in range.
    return r >= 1.0 && r < 1.8e19 ? uint64_t(r) : 0;
}

}  // namespace

double freq_cal_high_hz(const freq_cal *cal, double f) {
    return in_force(cal) ? cal->const_hz + f * cal->ppm * 1e-6 : 0.0;
}

// With ppm 2 and const_hz 10, a real 14000000 needs a dial of 14000038; freq_cal_real_of takes off
// the 10 and divides by 1.000002 to get back. Where rounding yields 0, both return their input
// unchanged.
uint64_t freq_cal_dial_for(const freq_cal *cal, uint64_t real_hz) {
    if (!in_force(cal) || real_hz == 0) return real_hz;
    const uint64_t dial = whole_hz((1.0 + cal->ppm * 1e-6) * double(real_hz) + cal->const_hz);
    return dial ? dial : real_hz;
}

uint64_t freq_cal_real_of(const freq_cal *cal, uint64_t dial_hz) {
    if (!in_force(cal) || dial_hz == 0) return dial_hz;
    const uint64_t real = whole_hz((double(dial_hz) - cal->const_hz) / (1.0 + cal->ppm * 1e-6));
    return real ? real : dial_hz;
}

namespace {

bool within_limits(double ppm, double const_hz) {
    return std::isfinite(ppm) && std::isfinite(const_hz) && std::fabs(ppm) <= FREQ_CAL_MAX_PPM &&
           std::fabs(const_hz) <= FREQ_CAL_MAX_CONST_HZ;
}

bool point_usable(const freq_cal_point &p) { return p.carrier > 0.0 && std::isfinite(p.high); }

// How far a point lies from the line const + carrier x ppm (Hz).
double distance_hz(double ppm, double const_hz, const freq_cal_point &p) {
    return std::fabs(p.high - const_hz - p.carrier * ppm * 1e-6);
}

// Carriers this far apart separate the two parts of the error; closer ones only the slope.
constexpr double FIT_LINE_SPAN_HZ = 4000000.0;

}  // namespace

freq_cal_point freq_cal_point_of(const freq_cal *previous, bool cat, double carrier, uint64_t dial_hz,
                                 double measured_err_hz) {
    double already = 0.0;
    // The measured error is what remained with the previous calibration applied, so its shift is
    // added back: with ppm 2 and const_hz 0 at 14000000, 28 Hz applied and 3 Hz measured make 31.
    // A known dial gives the shift as rounded to whole hertz.
    if (cat && dial_hz) already = double(freq_cal_dial_for(previous, dial_hz)) - double(dial_hz);
    else if (cat) already = freq_cal_high_hz(previous, carrier);
    return {.carrier = carrier, .high = measured_err_hz + already};
}

bool freq_cal_fit(const freq_cal_point *points, int count, int64_t at, freq_cal *out) {
    if (!out) return false;
    *out = freq_cal{};
    if (!points || count < 1 || count > 3) return false;
    double lo = points[0].carrier, hi = points[0].carrier;
    for (int i = 0; i < count; i++) {
        if (!point_usable(points[i])) return false;
        lo = std::fmin(lo, points[i].carrier);
        hi = std::fmax(hi, points[i].carrier);
    }
    double ppm = 0.0, const_hz = 0.0;
    // Close carriers cannot carry a slope: 1 Hz of measuring error across 10000 Hz would read as
    // 100 ppm. Far ones can: highs of 24 at 7000000 and 38 at 14000000 give ppm 2 and const_hz 10.
    // The span also keeps sxx above zero.
    if (count >= 2 && hi - lo >= FIT_LINE_SPAN_HZ) {
        double mc = 0.0, mh = 0.0;
        for (int i = 0; i < count; i++) mc += points[i].carrier, mh += points[i].high;
        mc /= count;
        mh /= count;
        double sxy = 0.0, sxx = 0.0;
        for (int i = 0; i < count; i++) {
            sxy += (points[i].carrier - mc) * (points[i].high - mh);
            sxx += (points[i].carrier - mc) * (points[i].carrier - mc);
        }
        const double slope = sxy / sxx;
        ppm = slope * 1e6;
        const_hz = mh - mc * slope;
    } else {
        // Least squares for a line through zero, so const_hz stays 0; with one point this is high
        // divided by carrier.
        double sxy = 0.0, sxx = 0.0;
        for (int i = 0; i < count; i++) {
            sxy += points[i].carrier * points[i].high;
            sxx += points[i].carrier * points[i].carrier;
        }
        ppm = sxy / sxx * 1e6;
    }
    if (!within_limits(ppm, const_hz)) return false;
    double resid = 0.0;
    for (int i = 0; i < count; i++) resid = std::fmax(resid, distance_hz(ppm, const_hz, points[i]));
    *out = freq_cal{.on = 1, .ppm = ppm, .const_hz = const_hz, .at = at, .points = count, .resid = resid};
    return true;
}

// Changes the slope so that the line passes through the new point, and keeps const_hz, points and
// resid of a calibration in force. With const_hz 10, a high of 45 at 14000000 gives 2.5 ppm. The
// result is cleared before previous is read, so the two must be different objects.
bool freq_cal_refit_scale(const freq_cal *previous, const freq_cal_point &point, int64_t at, freq_cal *out) {
    if (!out) return false;
    *out = freq_cal{};
    if (!point_usable(point)) return false;
    freq_cal cal{};
    if (in_force(previous)) {
        cal = *previous;
        cal.ppm = (point.high - previous->const_hz) / point.carrier * 1e6;
    } else {
        cal.ppm = point.high / point.carrier * 1e6;
        cal.points = 1;
        cal.resid = distance_hz(cal.ppm, 0.0, point);
    }
    if (!within_limits(cal.ppm, cal.const_hz)) return false;
    cal.on = 1;
    cal.at = at;
    *out = cal;
    return true;
}

bool freq_cal_moved(const freq_cal *cal, const freq_cal_point &point, double limit_ppm) {
    if (!in_force(cal) || !(point.carrier > 0.0)) return true;
    // The distance from the line becomes ppm of the carrier: 7 Hz at 14000000 is 0.5 ppm.
    return distance_hz(cal->ppm, cal->const_hz, point) / point.carrier * 1e6 >= limit_ppm;
}

int freq_cal_best(const double *values, int count) {
    if (!values || count < 2) return 0;
    int best = 0;
    // Only a strictly greater value replaces the best, so the first of equal ones wins.
    for (int i = 1; i < count; i++)
        if (values[i] > values[best]) best = i;
    return best;
}

int freq_cal_warnings(const freq_cal *previous, const freq_cal *now, double ppm_limit) {
    if (!in_force(now)) return 0;
    int flags = 0;
    if (std::fabs(now->ppm) > ppm_limit) flags |= FREQ_CAL_WARN_PPM;
    if (std::fabs(now->const_hz) >= 10.0) flags |= FREQ_CAL_WARN_CONST;
    if (in_force(previous) && std::fabs(now->ppm - previous->ppm) >= 1.0) flags |= FREQ_CAL_WARN_CHANGED;
    if (now->resid >= 3.0) flags |= FREQ_CAL_WARN_RESID;
    return flags;
}

void freq_cal_format(const freq_cal *cal, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    // The empty string left here is refused by freq_cal_parse, so a calibration that is off does
    // not come back as on.
    if (!in_force(cal)) return;
    std::snprintf(buf, size, "ppm=%.4f const=%.2f at=%lld points=%d resid=%.2f", cal->ppm, cal->const_hz,
                  static_cast<long long>(cal->at), int(cal->points), cal->resid);
}

bool freq_cal_parse(const char *text, freq_cal *out) {
    if (!out) return false;
    *out = freq_cal{};
    if (!text) return false;
    freq_cal cal{};
    long long at = 0;
    int points = 0;
    // The layout must stay in step with freq_cal_format; a text with fewer than five readable
    // values is refused.
    if (std::sscanf(text, "ppm=%lf const=%lf at=%lld points=%d resid=%lf", &cal.ppm, &cal.const_hz, &at,
                    &points, &cal.resid) != 5)
        return false;
    if (!within_limits(cal.ppm, cal.const_hz) || points < 1 || points > 3 || !std::isfinite(cal.resid))
        return false;
    cal.on = 1;
    cal.at = at;
    cal.points = points;
    *out = cal;
    return true;
}
