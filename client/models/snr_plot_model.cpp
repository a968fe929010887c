/*
 * Holds the signal history of one station from request to drawing. The router calls on_begin when
 * a request starts and on_answer when it ends: sp_begin records the callsign and span wanted, and
 * sp_parse fills the points from an answer that matches both. The axis, gap and summary functions
 * then read that record unchanged, and the gap and latest values count on points in time order. A
 * refused answer leaves the plot waiting, so a late reply for another callsign cannot replace the
 * current request.
 */
#include "client/models/snr_plot_model.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/model_answers.h"
#include "common/json.h"
#include "common/text.h"

cs_snr_plot *snr_plot_create() { return new (std::nothrow) cs_snr_plot; }

void snr_plot_destroy(cs_snr_plot *p) { delete p; }

namespace {

void on_begin(client_state *cs, const char *args, const char *) {
    if (!cs || !cs->snr || !args) return;
    char call[16] = {};
    model_value_copy(json_member(args, "callsign"), call, sizeof call);
    sp_begin(cs->snr, call, (int32_t)model_value_int(json_member(args, "range_s"), 0));
}

void on_answer(client_state *cs, const char *answer, const char *err) {
    if (!cs || !cs->snr) return;
    if (err || !answer) {
        cs->snr->waiting = false;
        cs->snr->failed = true;
        return;
    }
    sp_parse(cs->snr, answer);
}

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "sp_begin", .on_answer = on_begin},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "sp_parse", .on_answer = on_answer},
};

}  // namespace

bool snr_plot_register() { return cr_register("snr plot", k_rows); }

void sp_begin(cs_snr_plot *p, const char *callsign, int32_t span_s) {
    if (!p) return;
    // The dialog outlives the request, so it is saved over the reset; without this a new request
    // would close it and put its range back to 86400 s.
    const cs_snr_dialog dialog = p->dialog;
    *p = cs_snr_plot{};
    p->dialog = dialog;
    text_copy(p->callsign, sizeof p->callsign, callsign ? callsign : "", 15);
    p->span_s = span_s;
    p->waiting = true;
}

bool sp_parse(cs_snr_plot *p, const char *a) {
    if (!p || !a) return false;
    const json_value call = json_member(a, "callsign");
    if (call.kind != JSON_KIND_STRING || json_string_text(call) != p->callsign) return false;
    const int64_t from = model_value_int(json_member(a, "from_ms"), 0), to = model_value_int(json_member(a, "to_ms"), 0);
    // Checked before anything is written, so a refusal leaves the plot as it was. For a span of
    // 86400 s, a window of 86,395,000 to 86,405,000 ms passes; a span of 0 or less skips the
    // check.
    if (p->span_s > 0 && std::llabs((to - from) - (int64_t)p->span_s * 1000) > 5000) return false;
    json_walk w;
    json_value el;
    if (!json_array_open(&w, json_member(a, "points"))) return false;
    p->count = 0;
    p->total_readings = (int32_t)model_value_int(json_member(a, "total_readings"), 0);
    p->from_ms = from;
    p->to_ms = to;
    p->bucket_ms = model_value_int(json_member(a, "bucket_ms"), 0);
    while (p->count < SNR_PLOT_POINTS && json_array_next(&w, &el)) {
        if (el.kind != JSON_KIND_OBJECT || el.len > 199) break;  // an overlong point ends the walk
        // json_member reads a terminated text and the element is a slice of the whole answer, so
        // it is copied to end where the object ends.
        const std::string one(el.begin, el.len);
        const char *o = one.c_str();
        snr_point &pt = p->points[p->count++];
        pt.ts_ms = model_value_int(json_member(o, "ts_ms"), 0);
        pt.snr_db = (float)model_value_double(json_member(o, "snr_db"), 0);
        pt.lo_db = (float)model_value_double(json_member(o, "lo_db"), pt.snr_db);
        pt.hi_db = (float)model_value_double(json_member(o, "hi_db"), pt.snr_db);
        pt.readings = (int32_t)model_value_int(json_member(o, "readings"), 1);
    }
    p->waiting = false;
    p->have = true;
    p->failed = false;
    return true;
}

void sp_axis_y(const cs_snr_plot *p, float *low, float *high, float *step) {
    float lo = -10, hi = 10, st = 5;
    if (p && p->count > 0) {
        float mn = p->points[0].lo_db, mx = p->points[0].hi_db;
        for (int i = 1; i < p->count; i++) {
            if (p->points[i].lo_db < mn) mn = p->points[i].lo_db;
            if (p->points[i].hi_db > mx) mx = p->points[i].hi_db;
        }
        st = mx - mn > 40 ? 10.f : 5.f;
        hi = std::ceil(mx / st) * st;
        lo = std::floor(mn / st) * st;
        // Widens by whole steps, top first, so both ends stay multiples of the step. Bounds of -13
        // and -2 round to -15 and 0, and one step on top gives -15 to 5; a flat -10 grows to -20
        // to 0.
        while (hi - lo < 20) {
            hi += st;
            if (hi - lo < 20) lo -= st;
        }
    }
    if (low) *low = lo;
    if (high) *high = hi;
    if (step) *step = st;
}

int sp_ticks_x(int64_t from_ms, int64_t to_ms, int32_t span_s, snr_zone_off off, int64_t *ticks, bool *midnight,
               int max) {
    if (!ticks || !midnight || max < 1) return 0;
    auto zone = [&](int64_t t) { return off ? off(t) : 0; };
    auto floor_to = [](int64_t v, int64_t m) { return v >= 0 ? v / m * m : -((-v + m - 1) / m) * m; };
    const int64_t step = span_s <= 21600 ? 3600 : span_s <= 172800 ? 14400 : 86400;
    const int64_t t0 = floor_to(from_ms, 1000) / 1000;
    const int64_t local0 = t0 + zone(t0);
    int64_t h = -floor_to(-local0, step) - zone(t0);  // the first multiple at or after local0, back in UTC
    int n = 0;
    for (; h * 1000 <= to_ms && n < max; h += step) {
        // The offset is read again at each step since it can change inside the span. With daily
        // ticks, when it goes from 1 to 2 hours, 23:00 UTC is 01:00 local, is floored to 00:00 and
        // gives a tick at 22:00 UTC.
        const int64_t o = zone(h);
        const int64_t aligned = floor_to(h + o, step);
        const int64_t tick = (aligned - o) * 1000;
        if (tick < from_ms) continue;
        ticks[n] = tick;
        midnight[n] = aligned % 86400 == 0;
        n++;
    }
    return n;
}

bool sp_gap_before(const cs_snr_plot *p, int i) {
    if (!p || i <= 0 || i >= p->count) return true;
    // For a day the limit is 5,400,000 ms (90 minutes), for a week 37,800,000 ms (10.5 hours).
    return p->points[i].ts_ms - p->points[i - 1].ts_ms > (int64_t)p->span_s * 1000 / 16;
}

snr_summary sp_summary(const cs_snr_plot *p) {
    snr_summary s{};
    if (!p || p->count < 1) return s;
    s.readings = p->total_readings > 0 ? p->total_readings : p->count;
    s.weakest = p->points[0].lo_db;
    s.strongest = p->points[0].hi_db;
    for (int i = 1; i < p->count; i++) {
        if (p->points[i].lo_db < s.weakest) s.weakest = p->points[i].lo_db;
        if (p->points[i].hi_db > s.strongest) s.strongest = p->points[i].hi_db;
    }
    s.latest_snr = p->points[p->count - 1].snr_db;
    s.latest_ts_ms = p->points[p->count - 1].ts_ms;
    return s;
}
