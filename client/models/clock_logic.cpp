/*
 * Clock differences are judged by their size in ms, with 2000 as the largest that still counts as
 * agreement, and put into words by stl_span_text, which the notices and sentences share. The
 * decision functions hold no state: what was tried, noted or checked comes in from the caller, who
 * also keeps the leave-it note. Typed dates and HTTP dates are checked field by field before
 * days_from_civil turns them into Unix ms, and a failed parse leaves the output untouched.
 * stl_offset_from_date then turns such an HTTP time into a clock offset with its uncertainty.
 */
#include "client/models/clock_logic.h"

#include <strings.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/civil_date.h"
#include "common/text.h"

namespace {

const char *const k_months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const int k_mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int64_t mag(int64_t v) { return v < 0 ? -v : v; }

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1..12, as it indexes the table.
int month_days(int64_t y, int m) { return m == 2 && leap(y) ? 29 : k_mdays[m - 1]; }

void part(char *out, size_t size, int64_t n, const char *one, const char *many) {
    std::snprintf(out, size, "%lld %s", static_cast<long long>(n), n == 1 ? one : many);
}

// Copies at most 31 characters, trims trailing spaces and skips leading ones.
void trimmed(const char *in, char out[32]) {
    text_copy(out, 32, in);
    size_t n = std::strlen(out);
    while (n > 0 && out[n - 1] == ' ') out[--n] = 0;
    size_t i = 0;
    while (out[i] == ' ') i++;
    // The regions overlap, hence memmove; the + 1 takes the closing NUL along.
    std::memmove(out, out + i, n - i + 1);
}

// Reads the given positions unchecked, so the caller must have tested the length first.
bool digits(const char *s, std::initializer_list<int> at) {
    for (int i : at)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Expects n characters already checked by digits().
int num(const char *s, int n) {
    int v = 0;
    for (int i = 0; i < n; i++) v = v * 10 + (s[i] - '0');
    return v;
}

}  // namespace

void stl_span_text(int64_t span_ms, char *buf, size_t size) {
    if (!buf || size == 0) return;
    const int64_t ms = mag(span_ms);
    if (ms < 1000) {
        text_copy(buf, size, "under 1 second");
        return;
    }
    // Only the largest unit and the one below it are shown, the latter only when it is not zero:
    // 3725000 ms is 3725 s, or 1 h 2 min 5 s, and reads "1 hour 2 minutes".
    const int64_t s = ms / 1000, d = s / 86400, h = s % 86400 / 3600, m = s % 3600 / 60, sec = s % 60;
    char a[40] = {}, b[40] = {};
    if (ms < 86400000) {
        if (h == 0 && m == 0) {
            part(a, sizeof a, sec, "second", "seconds");
        } else if (h == 0) {
            part(a, sizeof a, m, "minute", "minutes");
            if (sec > 0) part(b, sizeof b, sec, "second", "seconds");
        } else {
            part(a, sizeof a, h, "hour", "hours");
            if (m > 0) part(b, sizeof b, m, "minute", "minutes");
        }
    } else {
        part(a, sizeof a, d, "day", "days");
        if (h > 0) part(b, sizeof b, h, "hour", "hours");
    }
    // Both formats take two strings; with b empty the second one adds nothing, not even a blank.
    std::snprintf(buf, size, b[0] ? "%s %s" : "%s%s", a, b);
}

int stl_utc_text(int64_t ms, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    // Seconds and days round down, also before 1970, so the time of day stays within 0..86399: -1
    // ms becomes second -1, day -1 and 23:59:59 on 1969-12-31.
    int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    int64_t sod = secs - days * 86400;
    int64_t y, m, d;
    civil_from_days(days, &y, &m, &d);
    const int n = std::snprintf(buf, size, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC", static_cast<long long>(y),
                                static_cast<long long>(m), static_cast<long long>(d),
                                static_cast<long long>(sod / 3600), static_cast<long long>(sod % 3600 / 60),
                                static_cast<long long>(sod % 60));
    return n < 0 ? 0 : n >= int(size) ? int(size) - 1 : n;
}

void stl_notice_text_src(int64_t step_ms, const char *source, char *buf, size_t size) {
    if (!buf || size == 0) return;
    char span[64];
    stl_span_text(step_ms, span, sizeof span);
    if (source && !std::strcmp(source, "operator"))
        std::snprintf(buf, size, "The station's clock was %s off; set to the time you entered.", span);
    else
        std::snprintf(buf, size, "The station's clock was %s off; set from this device.", span);
}

void stl_notice_text(int64_t step_ms, char *buf, size_t size) { stl_notice_text_src(step_ms, "device", buf, size); }

void stl_diff_sentence(int64_t diff_ms, char *buf, size_t size) {
    if (!buf || size == 0) return;
    // The same bound as in stl_disagree and stl_auto_decide: 2000 ms agrees, 2001 ms does not.
    if (mag(diff_ms) < 2001) {
        text_copy(buf, size, "The two clocks agree (within 2 seconds).");
        return;
    }
    char span[64];
    stl_span_text(diff_ms, span, sizeof span);
    std::snprintf(buf, size, "The station's clock is %s %s this computer's.", span, diff_ms > 0 ? "ahead of" : "behind");
}

const char *stl_direction_word(int64_t diff_ms) { return diff_ms > 0 ? "ahead" : "behind"; }

bool stl_disagree(int64_t diff_ms, bool suppress) { return mag(diff_ms) > 2000 && !suppress; }

int stl_auto_decide(const clock_auto_facts *f) {
    if (!f || !f->connected || !f->known || f->failed || !f->net_checked || f->own_source) return 0;
    // After a first try the difference is no longer looked at; only the 600 s wait decides on a
    // repeat.
    if (f->tried) return f->since_s >= 600.0 ? 2 : 0;
    return mag(f->diff_ms) > 2000 ? 1 : 0;
}

void stl_left_note(clock_leave_note *n, const char *key, int64_t diff_ms) {
    if (!n) return;
    n->set = true;
    text_copy(n->key, sizeof n->key, key ? key : "");
    n->diff_ms = diff_ms;
}

bool stl_left_covers(const clock_leave_note *n, const char *key, int64_t diff_ms) {
    if (!n || !n->set || std::strcmp(n->key, key ? key : "") != 0) return false;
    const int64_t noted = mag(n->diff_ms);
    // A tenth of the noted difference, held between 1 and 10 minutes. A note of 1200000 ms (20
    // minutes) allows 120000, so it covers 18 to 22 minutes in the same direction.
    const int64_t tol = noted > 5999999 ? 600000 : (noted / 10 > 60000 ? noted / 10 : 60000);
    return mag(diff_ms - n->diff_ms) <= tol;
}

int stl_clock_off_offer(bool wwv_status, bool on_fm, bool station_here, bool net_checked) {
    if (!wwv_status) return 0;
    if (!on_fm) return 1;
    // 3 needs both station_here and a net check still to be made; otherwise an FM station gets 2.
    return station_here && !net_checked ? 3 : 2;
}

void stl_dialog_buttons(bool may_set, bool checked, uint8_t out[3]) {
    if (!out) return;
    out[0] = may_set ? 1 : 0;
    out[1] = may_set ? 1 : 0;
    out[2] = may_set && !checked ? 1 : 0;
}

bool stl_parse_entered(const char *date, const char *time, stl_zone_offset_fn zone, int64_t *out_ms) {
    if (!date || !time || !out_ms) return false;
    char d[32], t[32];
    trimmed(date, d);
    trimmed(time, t);
    // The length test comes first so that the fixed positions read after it lie inside the text.
    if (std::strlen(d) != 10 || d[4] != '-' || d[7] != '-' || !digits(d, {0, 1, 2, 3, 5, 6, 8, 9})) return false;
    const size_t tl = std::strlen(t);
    if (tl != 5 && tl != 8) return false;
    if (t[2] != ':' || !digits(t, {0, 1, 3, 4})) return false;
    if (tl == 8 && (t[5] != ':' || !digits(t, {6, 7}))) return false;
    const int y = num(d, 4), mo = num(d + 5, 2), dd = num(d + 8, 2);
    const int hh = num(t, 2), mi = num(t + 3, 2), ss = tl == 8 ? num(t + 6, 2) : 0;
    // The month is tested before month_days() uses it as an index.
    if (y < 2000 || y > 2200 || mo < 1 || mo > 12 || dd < 1 || dd > month_days(y, mo)) return false;
    if (hh > 23 || mi > 59 || ss > 59) return false;
    int64_t s = days_from_civil(y, mo, dd) * 86400 + hh * 3600 + mi * 60 + ss;
    if (zone) {
        // zone() wants a UTC instant, but s is still local time, so the first offset only gives a
        // guess to look up again. If the zone goes from +1 h to +2 h at 01:00 UTC, a typed 01:30
        // first finds 7200, then 3600 at the corrected instant, and ends as 00:30 UTC.
        const int64_t o1 = zone(s);
        s -= zone(s - o1);
    }
    *out_ms = s * 1000;
    return true;
}

bool stl_parse_http_date(const char *text, int64_t *out_ms) {
    if (!text || !out_ms) return false;
    const char *p = nullptr;
    for (const char *q = text; *q; q++) {
        // The header counts only at the start of a line, in either case; without one the whole
        // text is taken as the date.
        if ((q == text || q[-1] == '\n') && strncasecmp(q, "Date:", 5) == 0) {
            p = q + 5;
            while (*p == ' ' || *p == '\t') p++;
            break;
        }
    }
    if (!p) p = text;
    const char *comma = nullptr;
    // The comma after a short weekday name, as in "Sun, 06 Nov 1994 08:49:37 GMT". A date form
    // without it is refused.
    for (int i = 0; i < 9 && p[i]; i++)
        if (p[i] == ',') {
            comma = p + i;
            break;
        }
    if (!comma) return false;
    int day = 0, year = 0, hh = 0, mi = 0, ss = 0;
    char mon[4] = {};
    if (std::sscanf(comma + 1, " %d %3s %d %d:%d:%d", &day, mon, &year, &hh, &mi, &ss) != 6) return false;
    int month = 0;
    for (int i = 0; i < 12; i++)
        if (strncasecmp(mon, k_months[i], 3) == 0) month = i + 1;
    if (month == 0) return false;
    // Second 60 is let through for a leap second and counts as the first second of the next
    // minute.
    if (day < 1 || day > 31 || year < 1970 || year > 2200 || hh < 0 || hh > 23 || mi < 0 || mi > 59 || ss < 0 ||
        ss > 60)
        return false;
    if (!std::strstr(comma, "GMT")) return false;
    *out_ms = (days_from_civil(year, month, day) * 86400 + hh * 3600 + mi * 60 + ss) * 1000;
    return true;
}

int64_t stl_offset_from_date(int64_t date_ms, int64_t round_trip_ms, int64_t device_ms, int64_t *offset,
                             int64_t *uncertainty) {
    const int64_t r = round_trip_ms < 0 ? 0 : round_trip_ms;
    // The Date header carries whole seconds, so the true time lies up to 1 s later; the middle of
    // that second and half the round trip are added. A date of 10000, a round trip of 200 and a
    // device time of 9000 give 600 uncertainty and an offset of 1600.
    const int64_t unc = r / 2 + 500;
    const int64_t off = date_ms + unc - device_ms;
    if (uncertainty) *uncertainty = unc;
    if (!offset) return 0;
    *offset = off;
    return off;
}

int64_t nt_device_ms() {
    timespec ts{};
    // This clock follows changes to the system time, so later calls can return smaller values.
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
