/*
 * Instants are shifted by the display zone's offset and then split into date and time as if they
 * were UTC; the text functions print those fields with the zone's label. The zone is shared state
 * set by ct_zone_set, and ct_zone_offset is where it takes effect, so all ct_hm to ct_dmy texts
 * follow it. The tray lines stand apart: they take their own mode, the instant and the local
 * offset as arguments and ignore the shared zone.
 */
#include "client/models/clock_text.h"

#include <time.h>

#include <cstdio>
#include <cstring>

#include "client/models/clock_logic.h"
#include "common/civil_date.h"
#include "common/text.h"

namespace {

// 0 is UTC, 1 this computer's local time, 2 a named zone; ct_zone_set lets no other value in.
int g_mode = 0;
char g_name[64] = {};
// This buffer and g_words back the pointers handed out, so the next call of the same function
// overwrites the earlier text.
char g_label_now[16] = {};
char g_words[96] = {};

const char *const k_wdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const k_mons[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct civil {
    int sec, min, hour, mday, mon, year;  // month 0..11, year - 1900
};

// Rounds down for negative a, with b above 0: -1 / 86400 gives -1, not 0, which keeps the time of
// day from going negative.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

civil civil_from_secs(int64_t t) {
    const int64_t days = floor_div(t, 86400), sod = t - days * 86400;
    int64_t y, m, d;
    civil_from_days(days, &y, &m, &d);
    return civil{int(sod % 60), int(sod % 3600 / 60), int(sod / 3600), int(d), int(m - 1), int(y - 1900)};
}

// This computer's local offset at t and its zone name (empty when not usable).
int64_t local_offset(int64_t t, char *label, size_t size) {
    if (label && size) label[0] = 0;
    const time_t tt = static_cast<time_t>(t);
    struct tm lt {};
    if (!localtime_r(&tt, &lt)) return 0;
    // The local fields are read back as if they were UTC, and what they exceed t by is the offset:
    // at t = 0 in a zone one hour ahead they say 01:00, giving 3600.
    const int64_t off = days_from_civil(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday) * 86400 + lt.tm_hour * 3600 +
                        lt.tm_min * 60 + lt.tm_sec - t;
    const char *zn = lt.tm_zone;
    // Names longer than 6 bytes or with a blank are left out; callers then build a label from the
    // offset.
    if (label && size && zn && zn[0] && std::strlen(zn) <= 6 && !std::strchr(zn, ' ')) text_copy(label, size, zn);
    return off;
}

// The shifted broken-down time of ms in the display zone and its label; false below instant 1.
bool zoned(int64_t ms, civil *c, char *label, size_t size) {
    // An instant of 0 or less means no time: the clock texts then show dashes, and the texts with
    // a date stay empty.
    if (ms < 1) return false;
    const int64_t t = floor_div(ms, 1000);
    *c = civil_from_secs(t + ct_zone_offset(t, label, size));
    return true;
}

}  // namespace

void ct_zone_set(int mode, const char *name) {
    if (mode != 1 && mode != 2) {
        g_mode = 0;
        g_name[0] = 0;
        return;
    }
    g_mode = mode;
    // The name is kept for mode 2 only, so switching to local time clears it.
    text_copy(g_name, sizeof g_name, mode == 2 && name ? name : "");
}

int ct_zone_mode() { return g_mode; }
const char *ct_zone_name() { return g_name; }
int ct_zone_named_supported() { return 0; }
int ct_zone_name_ok(const char *) { return 0; }

const char *ct_zone_note() {
    return g_mode == 2 ? "Named zones are not available in this client: showing this computer's local time." : "";
}

const char *ct_zone_words() {
    text_copy(g_words, sizeof g_words, g_mode == 0 ? "UTC (Z)" : "this computer's local time");
    return g_words;
}

int64_t ct_zone_offset(int64_t t, char *label, size_t size) {
    // The label is tested further down, so a caller who wants none still needs a buffer behind it.
    char scratch[16];
    if (!label || size == 0) {
        label = scratch;
        size = sizeof scratch;
    }
    if (g_mode == 0) {
        text_copy(label, size, "Z");
        return 0;
    }
    // Modes 1 and 2 both use this computer's local offset, which is what ct_zone_note tells the
    // operator.
    const int64_t off = local_offset(t, label, size);
    if (!label[0]) std::snprintf(label, size, "UTC%+d", int(off / 3600));
    return off;
}

const char *ct_zone_label_now() {
    ct_zone_offset(static_cast<int64_t>(time(nullptr)), g_label_now, sizeof g_label_now);
    return g_label_now;
}

int64_t ct_tray_local_offset(int64_t t, char *label, size_t size) { return local_offset(t, label, size); }

void ct_offset_name(int64_t offset_s, char *buf, size_t size) {
    if (!buf || size == 0) return;
    // The sign is taken apart from the digits so that offsets under an hour keep it: -1800 gives
    // "-0030", 19800 gives "+0530" and -10800 just "-03".
    const char sign = offset_s < 0 ? '-' : '+';
    const int64_t a = offset_s < 0 ? -offset_s : offset_s;
    const int h = int(a / 3600), m = int(a % 3600 / 60);
    if (m) std::snprintf(buf, size, "%c%02d%02d", sign, h, m);
    else std::snprintf(buf, size, "%c%02d", sign, h);
}

// Cycles 0, 1, 2 and back to 0; an unknown mode also returns to 0.
int ct_tray_next(int mode) { return mode == 0 ? 1 : mode == 1 ? 2 : 0; }

void ct_hm_z(int64_t ms, char *buf, size_t size) {
    if (!buf || size == 0) return;
    civil c{};
    char label[16];
    if (!zoned(ms, &c, label, sizeof label)) text_copy(buf, size, "--:--");
    else std::snprintf(buf, size, "%02d:%02d %s", c.hour, c.min, label);
}

void ct_hm(int64_t ms, char *buf, size_t size) {
    if (!buf || size == 0) return;
    civil c{};
    char label[16];
    if (!zoned(ms, &c, label, sizeof label)) text_copy(buf, size, "--:--");
    else std::snprintf(buf, size, "%02d:%02d", c.hour, c.min);
}

void ct_hms_z(int64_t ms, char *buf, size_t size) {
    if (!buf || size == 0) return;
    civil c{};
    char label[16];
    if (!zoned(ms, &c, label, sizeof label)) text_copy(buf, size, "--:--:--");
    else std::snprintf(buf, size, "%02d:%02d:%02d %s", c.hour, c.min, c.sec, label);
}

void ct_ymdhms_z(int64_t ms, char *buf, size_t size) {
    if (!buf || size == 0) return;
    civil c{};
    char label[16];
    buf[0] = 0;
    if (zoned(ms, &c, label, sizeof label))
        std::snprintf(buf, size, "%04d-%02d-%02d %02d:%02d:%02d %s", c.year + 1900, c.mon + 1, c.mday, c.hour, c.min,
                      c.sec, label);
}

void ct_ymdhm_z(int64_t ms, char *buf, size_t size) {
    if (!buf || size == 0) return;
    civil c{};
    char label[16];
    buf[0] = 0;
    if (zoned(ms, &c, label, sizeof label))
        std::snprintf(buf, size, "%04d-%02d-%02d %02d:%02d %s", c.year + 1900, c.mon + 1, c.mday, c.hour, c.min, label);
}

void ct_dmy_hm_z(int64_t ms, char *buf, size_t size) {
    if (!buf || size == 0) return;
    civil c{};
    char label[16];
    buf[0] = 0;
    // c.mon runs from 0, so it indexes the month names directly, while the numeric formats add 1.
    if (zoned(ms, &c, label, sizeof label))
        std::snprintf(buf, size, "%d %s %04d %02d:%02d %s", c.mday, k_mons[c.mon], c.year + 1900, c.hour, c.min, label);
}

void ct_dmy(int64_t ms, char *buf, size_t size) {
    if (!buf || size == 0) return;
    civil c{};
    char label[16];
    buf[0] = 0;
    if (zoned(ms, &c, label, sizeof label)) std::snprintf(buf, size, "%d %s %04d", c.mday, k_mons[c.mon], c.year + 1900);
}

void ct_tray_lines(int mode, int64_t now_s, int64_t local_offset_s, const char *local_label, char *l1, size_t s1,
                   char *l2, size_t s2) {
    if (!l1 || !l2 || s1 == 0 || s2 == 0) return;
    char label[16];
    if (local_label && local_label[0]) text_copy(label, sizeof label, local_label);
    else ct_offset_name(local_offset_s, label, sizeof label);
    l1[0] = l2[0] = 0;
    // Without a valid time, the second line is filled only in mode 0, where it would carry the
    // local clock; in the other modes it would be a date and stays empty.
    if (now_s <= 0) {
        std::snprintf(l1, s1, "--:--:-- %s", mode == 2 ? label : "Z");
        if (mode == 0) std::snprintf(l2, s2, "--:--:-- %s", label);
        return;
    }
    const civil u = civil_from_secs(now_s), l = civil_from_secs(now_s + local_offset_s);
    auto date = [](char *out, size_t size, int64_t t, const civil &c) {
        // Day 0, 1 January 1970, was a Thursday, index 4 with Sunday first. The second + 7 and % 7
        // keep the index within 0..6 for days before it.
        std::snprintf(out, size, "%s %d %s", k_wdays[((floor_div(t, 86400) + 4) % 7 + 7) % 7], c.mday, k_mons[c.mon]);
    };
    if (mode == 1) {
        std::snprintf(l1, s1, "%02d:%02d:%02d Z", u.hour, u.min, u.sec);
        date(l2, s2, now_s, u);
    } else if (mode == 2) {
        std::snprintf(l1, s1, "%02d:%02d:%02d %s", l.hour, l.min, l.sec, label);
        // The shifted seconds must go with the shifted fields, or the weekday and the day of the
        // month could come from different days around midnight.
        date(l2, s2, now_s + local_offset_s, l);
    } else {
        std::snprintf(l1, s1, "%02d:%02d:%02d Z", u.hour, u.min, u.sec);
        std::snprintf(l2, s2, "%02d:%02d:%02d %s", l.hour, l.min, l.sec, label);
    }
}
