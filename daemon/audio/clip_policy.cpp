/*
 * Rations decode clips with counters that reset themselves as time moves on, and paces events with
 * token buckets. cl_admit brings the day and hour counts up to the given time, runs a chain of
 * rules and counts the clip at once, before its size is known; cl_charge_bytes adds the bytes
 * afterwards and cl_refund takes the counts back. The whole state sits in a cl_policy owned by the
 * caller, which the save and load functions turn into one line of text and back. The buckets keep
 * separate state, and the one for notes also remembers what it held back until a summary is due.
 */
#include "daemon/audio/clip_policy.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "daemon/audio/capture_file.h"

namespace {

struct family_row {
    const char *name;
    double floor_db;
};
// The row number is the family number, which also picks the cell in the saved counts, so
// reordering rows would give stored counts to the wrong family.
constexpr family_row kFamilies[CL_FAMILIES] = {
    {.name = "announce", .floor_db = -9.0},
    {.name = "bulk", .floor_db = 3.0},
    {.name = "emergency", .floor_db = -15.0},
    {.name = "fzevra", .floor_db = 1000.0},
};
constexpr double kUnknownFloorDb = 1000.0;

// Daily and hourly limits.
constexpr int32_t kHourlyPerCell = 2;
constexpr int32_t kDailyPerCell = 8;
constexpr int32_t kDailyKind1 = 6;
constexpr int32_t kDayClipsCap = 23;  // clips today may exceed min(hour + 1, this) once
// Compared with "greater than": a total of exactly 6291455 still admits, 6291456 refuses. As bytes
// are charged after admission, the last clip admitted may carry the total past this.
constexpr int64_t kDailyBytes = 6291455;
constexpr int64_t kCellSpacingMs = 600000;
constexpr int64_t kKind1SpacingMs = 1800000;

constexpr double kMetaCapacity = 10.0;
constexpr double kMetaMsPerToken = 60000.0;
constexpr int64_t kSummaryAfterMs = 60000;

int hour_of(int64_t ms) { return static_cast<int>((ms / 3600000) % 24); }

// Clears the counts that belong to a day or hour other than that of ms. The times of the last
// clips are left alone, so the spacing rules hold across midnight and across the hour.
void roll_over(cl_policy *p, int64_t ms) {
    const int32_t day = ac_day_of(ms);
    if (day != p->day) {
        p->day = day;
        p->clips_today = 0;
        p->bytes_today = 0;
        p->kind1_today = 0;
        std::fill(std::begin(p->daily), std::end(p->daily), 0);
    }
    // Day 20240315 at hour 7 gives 2024031507; the key fits an int32_t through the year 2147.
    const int32_t key = day * 100 + hour_of(ms);
    if (key != p->hour_key) {
        p->hour_key = key;
        std::fill(std::begin(p->hourly), std::end(p->hourly), 0);
    }
}

bool cell_ok(int family, int kind) { return family >= 0 && family < CL_FAMILIES && kind >= 0 && kind < CL_KINDS; }

// The first rule that refuses an admission; nullptr when none does.
const char *refusal(const cl_policy *p, int64_t now, int cell, int kind) {
    // The allowance grows with the UTC hour, so the early hours cannot use up the day. During hour
    // 0 the bound is 1 and a second clip still passes; in hour 23 it is 23 and a 24th passes.
    if (p->clips_today > std::min(hour_of(now) + 1, kDayClipsCap)) return "day";
    if (p->bytes_today > kDailyBytes) return "bytes";
    if (p->hourly[cell] >= kHourlyPerCell) return "hour";
    if (p->last_ms[cell] != 0 && now - p->last_ms[cell] < kCellSpacingMs) return "spacing";
    if (p->daily[cell] >= kDailyPerCell) return "cell_day";
    // These two limits are shared by all families, on top of the cell's own: six such clips a day,
    // at least 30 minutes apart.
    if (kind == 1 && (p->kind1_today >= kDailyKind1 ||
                      (p->last_kind1_ms != 0 && now - p->last_kind1_ms < kKind1SpacingMs)))
        return "near_floor";
    return nullptr;
}

// Stops at zero, since a count may have been cleared before its refund and a negative one would
// admit extra clips.
void decrement(int32_t *v) {
    if (*v > 0) --*v;
}

}  // namespace

const char *cl_family_name(int family) {
    return family >= 0 && family < CL_FAMILIES ? kFamilies[family].name : "unknown";
}

double cl_floor_db(int family) {
    return family >= 0 && family < CL_FAMILIES ? kFamilies[family].floor_db : kUnknownFloorDb;
}

bool cl_admit(cl_policy *p, int64_t now_ms, int family, int kind) {
    if (!p || !cell_ok(family, kind)) return false;
    roll_over(p, now_ms);
    // Family 2 with kind 1 lands in cell 2 * 2 + 1 = 5.
    const int cell = family * CL_KINDS + kind;
    if (refusal(p, now_ms, cell, kind)) {
        p->refused++;
        return false;
    }
    p->clips_today++;
    p->hourly[cell]++;
    p->daily[cell]++;
    p->last_ms[cell] = now_ms;
    if (kind == 1) {
        p->kind1_today++;
        p->last_kind1_ms = now_ms;
    }
    return true;
}

void cl_charge_bytes(cl_policy *p, int64_t admitted_ms, int64_t bytes) {
    if (!p || bytes <= 0) return;
    roll_over(p, admitted_ms);
    p->bytes_today += bytes;
}

void cl_refund(cl_policy *p, int64_t admitted_ms, int family, int kind) {
    if (!p || !cell_ok(family, kind)) return;
    roll_over(p, admitted_ms);
    const int cell = family * CL_KINDS + kind;
    // The last times stay as they are, so spacing still runs from the refunded clip.
    decrement(&p->clips_today);
    decrement(&p->hourly[cell]);
    decrement(&p->daily[cell]);
    if (kind == 1) decrement(&p->kind1_today);
}

int cl_policy_save(const cl_policy *p, char *out, size_t size) {
    if (!p) return -1;
    std::string line;
    char n[32];
    auto put = [&](long long v) {
        std::snprintf(n, sizeof n, " %lld", v);
        line += n;
    };
    // The order of these values is the saved format; cl_policy_load finds them by position.
    line = "v4";
    put(p->day);
    put(p->clips_today);
    put(p->bytes_today);
    put(p->kind1_today);
    put(p->last_kind1_ms);
    put(p->hour_key);
    for (int32_t v : p->hourly) put(v);
    for (int32_t v : p->daily) put(v);
    for (int64_t v : p->last_ms) put(v);
    if (out && size > 0) std::snprintf(out, size, "%s", line.c_str());
    return static_cast<int>(line.size());
}

bool cl_policy_load(cl_policy *p, const char *text) {
    if (!p) return false;
    *p = cl_policy{};
    if (!text || std::strncmp(text, "v4 ", 3) != 0) return false;
    cl_policy q{};
    long long v[30];
    // Starts at the blank after "v4"; %n tells how far each number reached.
    const char *at = text + 2;
    for (long long &x : v) {
        int used = 0;
        if (std::sscanf(at, " %lld%n", &x, &used) != 1) return false;
        at += used;
    }
    q.day = static_cast<int32_t>(v[0]);
    q.clips_today = static_cast<int32_t>(v[1]);
    q.bytes_today = v[2];
    q.kind1_today = static_cast<int32_t>(v[3]);
    q.last_kind1_ms = v[4];
    q.hour_key = static_cast<int32_t>(v[5]);
    // Six single values come first, then eight hourly counts from 6, eight daily ones from 14 and
    // eight times from 22, which makes 30.
    for (int i = 0; i < CL_CELLS; i++) {
        q.hourly[i] = static_cast<int32_t>(v[6 + i]);
        q.daily[i] = static_cast<int32_t>(v[14 + i]);
        q.last_ms[i] = v[22 + i];
    }
    *p = q;
    return true;
}

bool cl_tokens_take(cl_bucket *b, int64_t now_ms, double capacity, double ms_per_token) {
    if (!b) return false;
    if (b->last_ms == 0) {
        b->tokens = capacity;
    } else if (now_ms > b->last_ms && ms_per_token > 0) {
        // Refills in fractions, so time short of a whole token is not lost. When the clock steps
        // back nothing is added, and counting restarts from the new time.
        b->tokens = std::min(capacity, b->tokens + static_cast<double>(now_ms - b->last_ms) / ms_per_token);
    }
    b->last_ms = now_ms;
    if (b->tokens < 1.0) return false;
    b->tokens -= 1.0;
    return true;
}

bool cl_meta_take(cl_meta *m, int64_t now_ms, float snr) {
    if (!m) return false;
    if (m->last_ms == 0) {
        m->last_ms = now_ms;
        m->tokens = kMetaCapacity - 1.0;
        return true;
    }
    if (now_ms > m->last_ms) {
        m->tokens += static_cast<double>(now_ms - m->last_ms) / kMetaMsPerToken;
        // An overfull bucket is cut to capacity and pays for this note in the same step: 10 - 1 =
        // 9.
        if (m->tokens > kMetaCapacity) {
            m->tokens = kMetaCapacity - 1.0;
            m->last_ms = now_ms;
            return true;
        }
    }
    m->last_ms = now_ms;
    if (m->tokens >= 1.0) {
        m->tokens -= 1.0;
        return true;
    }
    if (m->suppressed == 0) {
        m->first_suppressed_ms = now_ms;
        m->best_snr = snr;
    } else if (snr > m->best_snr) {
        m->best_snr = snr;
    }
    m->suppressed++;
    return false;
}

// A true answer also ends the run of suppressed notes, so the caller must use the count and SNR it
// gets. Until then the run goes on, even if notes were let through in between.
bool cl_meta_summary_due(cl_meta *m, int64_t now_ms, int32_t *count, float *best_snr) {
    if (!m || m->suppressed == 0 || now_ms - m->first_suppressed_ms < kSummaryAfterMs) return false;
    if (count) *count = m->suppressed;
    if (best_snr) *best_snr = m->best_snr;
    m->suppressed = 0;
    m->first_suppressed_ms = now_ms;
    return true;
}
