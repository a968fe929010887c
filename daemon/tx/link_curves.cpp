// The link table's rows: the measured curves and the thresholds they give.
#include "daemon/tx/link_curves.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr float S = LINK_ESTIMATE_SPREAD_DB, M = LINK_RATE_MARGIN_DB;

// How a row's thresholds come from its curve.
enum rule : uint32_t {
    FLOOR,  // from the 50% point less the spread
    BULK,   // several frames from the 50% point less the spread, one frame from it plus the spread
    RATE,   // from the 90% point plus the margin and the spread
};
constexpr const char *RULE_TEXT[] = {
    "floor: 50% point less the spread",
    "several frames from the 50% point less the spread, one frame from it plus the spread",
    "rate: 90% point plus the margin and the spread",
};

constexpr link_row curve(uint32_t form, const char *name, float p10, float p50, float p90, float p99, const char *src,
                         rule r) {
    return link_row{.form = form,
                    .name = name,
                    .p10_db = p10,
                    .p50_db = p50,
                    .p90_db = p90,
                    .p99_db = p99,
                    .source = src,
                    .from_db = r == RATE ? p90 + M + S : p50 - S,
                    .one_frame_from_db = r == BULK ? p50 + S : NAN,
                    .rule = RULE_TEXT[r]};
}

// Curves measured on a fixed floor with frames rendered and shaped as the transmitter sends them.
// Announce: bench_receiver_announce_curve --bursts 200 (the station's detector and demodulator);
// bulk: bench_tx_tx_level --own 1 --frames 200 --step 0.25 (the bulk link, one frame per point).
constexpr link_row ROWS[] = {
    curve(LINK_FORM_ANNOUNCE, "announce", -10.18f, -9.19f, -8.11f, -6.00f, "bench_receiver_announce_curve", FLOOR),
    curve(LINK_FORM_BULK_1_2, "bulk 1/2", -0.40f, -0.12f, 0.21f, 0.46f, "bench_tx_tx_level --own 1", BULK),
    curve(LINK_FORM_BULK_3_4, "bulk 3/4", 2.77f, 2.97f, 3.22f, 3.45f, "bench_tx_tx_level --own 1", RATE),
    curve(LINK_FORM_BULK_5_6, "bulk 5/6", 4.16f, 4.42f, 4.69f, 4.90f, "bench_tx_tx_level --own 1", RATE),
};
constexpr bool in_form_order() {
    for (uint32_t i = 0; i < LINK_FORM_COUNT; i++)
        if (ROWS[i].form != i) return false;
    return sizeof ROWS / sizeof ROWS[0] == LINK_FORM_COUNT;
}
static_assert(in_form_order(), "one row per form, in form order");

}  // namespace

const link_row *link_row_of(uint32_t form) { return form < LINK_FORM_COUNT ? &ROWS[form] : nullptr; }

float link_floor_db() { return ROWS[LINK_FORM_ANNOUNCE].from_db; }
float link_bulk_db() { return ROWS[LINK_FORM_BULK_1_2].from_db; }
float link_bulk_one_frame_db() { return ROWS[LINK_FORM_BULK_1_2].one_frame_from_db; }

uint32_t link_top_rate(float snr_db, uint32_t top) {
    for (uint32_t rate = top > 2 ? 2 : top; rate > 0; rate--)
        if (snr_db >= ROWS[LINK_FORM_BULK_1_2 + rate].from_db) return rate;
    return 0;
}

size_t link_table_describe(char *out, size_t size) {
    if (!out || size == 0) return 0;
    size_t at = 0;
    out[0] = '\0';
    for (const link_row &r : ROWS) {
        char one[24] = "";
        if (!std::isnan(r.one_frame_from_db)) std::snprintf(one, sizeof one, ", one frame %+.2f", double(r.one_frame_from_db));
        const int n = std::snprintf(out + at, size - at,
                                    "%-8s 10%% %+6.2f  50%% %+6.2f  90%% %+6.2f  99%% %+6.2f dB -> from %+.2f%s (%s; %s)\n",
                                    r.name, double(r.p10_db), double(r.p50_db), double(r.p90_db), double(r.p99_db),
                                    double(r.from_db), one, r.rule, r.source);
        if (n < 0) break;
        at += size_t(n);
        if (at >= size) return size - 1;
    }
    return at;
}
