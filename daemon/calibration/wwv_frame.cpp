/*
 * Turns a minute's 60 symbols into calendar fields and back, and estimates how long the radio
 * signal takes to reach the station. Decoder and encoder share one set of digit positions, so a
 * change there moves both together. The decoder fills the fields while counting defects, judges
 * the counts at the end and derives the Unix time for a frame that passed. Nothing here keeps
 * state between calls.
 */
#include "daemon/calibration/wwv_frame.h"

#include <cmath>
#include <initializer_list>

#include "common/civil_date.h"

const int WWV_TB[31] = {4,  5,  6,  7,  10, 11, 12, 13, 15, 16, 17, 20, 21, 22, 23, 25,
                        26, 30, 31, 32, 33, 35, 36, 37, 38, 40, 41, 51, 52, 53, 54};
// WWV_TB plus the flag and UT1 seconds 2, 3, 50 and 55 to 58. A second that is neither here nor a
// marker, such as 8 or 42, must not carry a 1.
const int WWV_USED_BITS[38] = {2,  3,  4,  5,  6,  7,  10, 11, 12, 13, 15, 16, 17, 20, 21, 22, 23, 25, 26,
                               30, 31, 32, 33, 35, 36, 37, 38, 40, 41, 50, 51, 52, 53, 54, 55, 56, 57, 58};
const int WWV_MARKERS[6] = {9, 19, 29, 39, 49, 59};

namespace {

// One BCD digit: its first second and its weights 1, 2, 4, 8 (or 10, 20, ... scaled by the caller).
struct bcd_digit {
    int start, width, scale;
};

constexpr bcd_digit YEAR_UNITS{4, 4, 1};
constexpr bcd_digit YEAR_TENS{51, 4, 10};
constexpr bcd_digit MINUTE_UNITS{10, 4, 1};
constexpr bcd_digit MINUTE_TENS{15, 3, 10};
constexpr bcd_digit HOUR_UNITS{20, 4, 1};
constexpr bcd_digit HOUR_TENS{25, 2, 10};
constexpr bcd_digit DOY_UNITS{30, 4, 1};
constexpr bcd_digit DOY_TENS{35, 4, 10};
constexpr bcd_digit DOY_HUNDREDS{40, 2, 100};
constexpr int UT1_SIGN = 50;
constexpr int UT1_MAGNITUDE = 56;  // three bits, tenths of a second

// Gives the raw digit, 0 to 15, lowest bit first: 1s at seconds 30 and 33 make 1 + 8 = 9. A marker
// or missing pulse reads as a 0 bit, so the decoder counts such seconds separately.
int digit_of(const uint8_t *s, const bcd_digit &d) {
    int v = 0;
    for (int b = 0; b < d.width; b++)
        if (s[d.start + b] == WWV_SYM_ONE) v |= 1 << b;
    return v;
}

// Bits beyond the width are dropped, so the value must fit: minute tens has three bits, hour tens
// two.
void put_digit(uint8_t *s, const bcd_digit &d, int value) {
    for (int b = 0; b < d.width; b++) s[d.start + b] = (value >> b) & 1 ? WWV_SYM_ONE : WWV_SYM_ZERO;
}

bool is_marker_second(int i) { return i % 10 == 9; }

bool is_used(int i) {
    for (int u : WWV_USED_BITS)
        if (u == i) return true;
    return false;
}

}  // namespace

void wwv_decode_frame(const uint8_t symbols[WWV_FRAME_SECONDS], wwv_frame_fields *out) {
    *out = wwv_frame_fields{};
    const uint8_t *s = symbols;
    for (int m : WWV_MARKERS)
        if (s[m] == WWV_SYM_MARKER) out->markers++;
    auto undecided = [&](int i) { return s[i] != WWV_SYM_ZERO && s[i] != WWV_SYM_ONE; };
    for (int t : WWV_TB)
        if (undecided(t)) out->undecided++;
    // WWV_TB leaves out the flags and the UT1 sign, so they are added here.
    for (int i : {2, 3, 50, 55})
        if (undecided(i)) out->undecided++;
    for (int i = 1; i <= 58; i++)
        if (!is_marker_second(i) && !is_used(i) && s[i] == WWV_SYM_ONE) out->stray_ones++;

    const int year_units = digit_of(s, YEAR_UNITS), year_tens = digit_of(s, YEAR_TENS);
    const int minute_units = digit_of(s, MINUTE_UNITS), hour_units = digit_of(s, HOUR_UNITS);
    const int doy_units = digit_of(s, DOY_UNITS), doy_tens = digit_of(s, DOY_TENS);
    // Checked before the digits are combined, because a bad digit can hide in a plausible total:
    // hour units 12 with tens 0 would pass as 12 o'clock. Minute and hour tens need no check here,
    // as the range tests below catch them.
    for (int digit : {year_units, year_tens, doy_units, doy_tens, minute_units, hour_units})
        if (digit > 9) out->out_of_range++;
    out->year = 2000 + year_tens * 10 + year_units;
    out->day_of_year = digit_of(s, DOY_HUNDREDS) * 100 + doy_tens * 10 + doy_units;
    out->hour = digit_of(s, HOUR_TENS) * 10 + hour_units;
    out->minute = digit_of(s, MINUTE_TENS) * 10 + minute_units;
    // 366 passes in a common year too, and wwv_unix_of then lands on 1 January of the next year.
    if (out->day_of_year < 1 || out->day_of_year > 366) out->out_of_range++;
    if (out->hour > 23) out->out_of_range++;
    if (out->minute > 59) out->out_of_range++;

    int ut1 = 0;
    for (int b = 0; b < 3; b++)
        if (s[UT1_MAGNITUDE + b] == WWV_SYM_ONE) ut1 |= 1 << b;
    out->ut1_tenths = s[UT1_SIGN] == WWV_SYM_ONE ? ut1 : -ut1;
    out->bit55 = s[55] == WWV_SYM_ONE;
    out->bit2 = s[2] == WWV_SYM_ONE;
    out->bit3 = s[3] == WWV_SYM_ONE;

    const bool start_ok = s[0] != WWV_SYM_ONE && s[0] != WWV_SYM_MARKER;
    out->valid = out->markers == 6 && out->out_of_range == 0 && out->undecided == 0 && out->stray_ones == 0 &&
                 start_ok;
    // A rejected frame keeps unix_s at 0 although its other fields are filled in, so callers must
    // look at valid first.
    if (out->valid) out->unix_s = wwv_unix_of(out->year, out->day_of_year, out->hour, out->minute, 0);
}

void wwv_encode_frame(int year, int day_of_year, int hour, int minute, int ut1_tenths, int bit55, int bit2,
                      int bit3, uint8_t symbols[WWV_FRAME_SECONDS]) {
    uint8_t *s = symbols;
    // Zeros go in first so that the unused seconds need no further care; the markers follow, and
    // no digit or flag written later overlaps them.
    for (int i = 0; i < WWV_FRAME_SECONDS; i++) s[i] = WWV_SYM_ZERO;
    s[0] = WWV_SYM_NONE;
    for (int m : WWV_MARKERS) s[m] = WWV_SYM_MARKER;
    // In C++ the remainder of a negative year is negative, so 100 is added: -1 becomes 99, and
    // 2024 stays 24.
    const int yy = ((year % 100) + 100) % 100;
    put_digit(s, YEAR_UNITS, yy % 10);
    put_digit(s, YEAR_TENS, yy / 10);
    put_digit(s, MINUTE_UNITS, minute % 10);
    put_digit(s, MINUTE_TENS, minute / 10);
    put_digit(s, HOUR_UNITS, hour % 10);
    put_digit(s, HOUR_TENS, hour / 10);
    put_digit(s, DOY_UNITS, day_of_year % 10);
    put_digit(s, DOY_TENS, day_of_year / 10 % 10);
    put_digit(s, DOY_HUNDREDS, day_of_year / 100);
    // Zero is sent with the positive sign. -3 gives a 0 here and 1s at seconds 56 and 57;
    // magnitudes above 7 lose their high bits.
    s[UT1_SIGN] = ut1_tenths >= 0 ? WWV_SYM_ONE : WWV_SYM_ZERO;
    const int mag = ut1_tenths >= 0 ? ut1_tenths : -ut1_tenths;
    for (int b = 0; b < 3; b++) s[UT1_MAGNITUDE + b] = (mag >> b) & 1 ? WWV_SYM_ONE : WWV_SYM_ZERO;
    s[55] = bit55 ? WWV_SYM_ONE : WWV_SYM_ZERO;
    s[2] = bit2 ? WWV_SYM_ONE : WWV_SYM_ZERO;
    s[3] = bit3 ? WWV_SYM_ONE : WWV_SYM_ZERO;
}

int64_t wwv_unix_of(int year, int day_of_year, int hour, int minute, int second) {
    const int64_t days = days_from_civil(year, 1, 1) + day_of_year - 1;
    return days * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + second;
}

void civil_of_unix(int64_t unix_s, int *year, int *day_of_year, int *hour, int *minute) {
    int64_t days = unix_s / 86400, rest = unix_s % 86400;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 becomes day -1 with
    // 86399 seconds left, which is 23:59 on day 365 of 1969.
    if (rest < 0) rest += 86400, days--;
    int64_t y = 0, m = 0, d = 0;
    civil_from_days(days, &y, &m, &d);
    *year = int(y);
    *day_of_year = int(days - days_from_civil(y, 1, 1)) + 1;
    *hour = int(rest / 3600);
    *minute = int(rest % 3600 / 60);
}

namespace {

constexpr double EARTH_KM = 6371.0;
constexpr double EARTH_DIAMETER_KM = 12742.0;
constexpr double LIGHT_KM_PER_MS = 299.792458;
constexpr double HOP_KM = 3000.0;
constexpr double DEG = M_PI / 180.0;

// The units differ on purpose of use: latitude is ready for sin and cos, while longitude is
// converted after the subtraction.
struct transmitter {
    double lat_rad, lon_deg;
};
// Indexed by station.
constexpr transmitter TRANSMITTERS[] = {
    {.lat_rad = 0.0, .lon_deg = 0.0},
    {.lat_rad = 0.7100139023453091, .lon_deg = -105.0408},  // WWV, Fort Collins, 40.6808 N
    {.lat_rad = 0.383808374489065, .lon_deg = -159.7644},   // WWVH, Kauai, 21.9906 N
};

// k hops, each up to a layer at height_km and down again, over half-hop angle theta.
double hops_delay_ms(int k, double theta, double height_km) {
    // Law of cosines at the Earth's centre gives one slanted leg, and a hop has two. With theta 0
    // and a 300 km layer, one hop is 600 km, about 2.0 ms.
    const double r = EARTH_KM, rh = EARTH_KM + height_km;
    return k * 2.0 * std::sqrt(r * r + rh * rh - 2.0 * r * rh * std::cos(theta)) / LIGHT_KM_PER_MS;
}

}  // namespace

bool wwv_path_delay(double lat_deg, double lon_deg, int station, wwv_path *out) {
    if (station != WWV_STATION_WWV && station != WWV_STATION_WWVH) return false;
    const transmitter &t = TRANSMITTERS[station];
    const double phi = lat_deg * DEG;
    const double dphi = std::sin((t.lat_rad - phi) / 2.0), dlam = std::sin((t.lon_deg - lon_deg) * DEG / 2.0);
    const double h = dphi * dphi + std::cos(phi) * std::cos(t.lat_rad) * dlam * dlam;
    // Also catches rounding that pushes h just above 1, where asin would return NaN.
    if (h >= 1.0) {
        // Antipodal: the formula's limit, fixed.
        *out = wwv_path{.distance_km = 20015.086796020572,
                        .hops = 7,
                        .nominal_ms = 69.59830884561016,
                        .shortest_ms = 68.91384476508924,
                        .longest_ms = 70.96496207282703};
        return true;
    }
    const double d = EARTH_DIAMETER_KM * std::asin(std::sqrt(h));
    int n = int(std::ceil(d / HOP_KM));
    // At the transmitter itself d is 0 and ceil gives no hops, which would divide by zero below.
    if (n < 1) n = 1;
    // The whole path spans d / radius, so dividing by the diameter and by n gives half a hop. For
    // 4500 km, n is 2 and theta is 4500 / 12742 / 2, about 0.177 rad.
    const double theta = d / EARTH_DIAMETER_KM / n;
    const double theta_more = d / EARTH_DIAMETER_KM / (n + 1);
    const double nominal = hops_delay_ms(n, theta, 300.0);
    *out = wwv_path{.distance_km = d,
                    .hops = n,
                    .nominal_ms = nominal,
                    .shortest_ms = std::fmin(nominal, hops_delay_ms(n, theta, 250.0)),
                    .longest_ms = std::fmax(nominal, hops_delay_ms(n + 1, theta_more, 350.0))};
    return true;
}
