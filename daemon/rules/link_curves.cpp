// The link table's rows: the measured curves and the thresholds they give.
#include "daemon/rules/link_curves.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr float S = LINK_ESTIMATE_SPREAD_DB, M = LINK_RATE_MARGIN_DB;

// How a row's thresholds come from its curve.
enum rule : uint32_t {
    FLOOR,         // from the 50% point less the spread
    BULK,          // one frame from the 50% point plus the spread (several frames: the whole-message rows)
    RATE,          // from the 90% point plus the margin and the spread
    MESSAGE_RATE,  // from where whole messages go faster at this rate than at the one below (given)
};
constexpr const char *RULE_TEXT[] = {
    "floor: 50% point less the spread",
    "one frame from the 50% point plus the spread; several frames from the whole-message rows",
    "rate: 90% point plus the margin and the spread",
    "rate: where whole 8,000-character messages, repairs counted, go faster than at the rate below",
};

constexpr link_row curve(uint32_t form, const char *name, float p10, float p50, float p90, float p99,
                         const char *src, rule r, float given_from = NAN) {
    return link_row{.form = form,
                    .name = name,
                    .p10_db = p10,
                    .p50_db = p50,
                    .p90_db = p90,
                    .p99_db = p99,
                    .source = src,
                    .from_db = r == MESSAGE_RATE ? given_from
                               : r == RATE       ? p90 + M + S
                               : r == BULK       ? p50 + S
                                                 : p50 - S,
                    .one_frame_from_db = r == BULK ? p50 + S : NAN,
                    .rule = RULE_TEXT[r]};
}

// Curves measured on a fixed floor with frames rendered and shaped as the transmitter sends them.
// Announce: bench_receiver_announce_curve --bursts 200 (the station's detector and demodulator);
// bulk: bench_tx_tx_level --own 1 --frames 200 --step 0.25 (the bulk link, one frame per point).
// Rate 3/4 from whole 8,000-character messages (bench_core_air_delivery chars8000, 20 seeded trials a
// point, median seconds of air, every message delivered): at 3/4 94 s at +2.75 dB, 64 s at +3.0,
// 48 s from +3.25 on; at 1/2 66 s all the way from +3.0 to +4.5.
constexpr link_row ROWS[] = {
    curve(LINK_FORM_ANNOUNCE, "announce", -10.18f, -9.19f, -8.11f, -6.00f, "bench_receiver_announce_curve",
          FLOOR),
    curve(LINK_FORM_BULK_1_2, "bulk 1/2", -0.40f, -0.12f, 0.21f, 0.46f, "bench_tx_tx_level --own 1", BULK),
    curve(LINK_FORM_BULK_3_4, "bulk 3/4", 2.77f, 2.97f, 3.22f, 3.45f,
          "bench_tx_tx_level --own 1; bench_core_air_delivery", MESSAGE_RATE, 3.25f),
    curve(LINK_FORM_BULK_5_6, "bulk 5/6", 4.16f, 4.42f, 4.69f, 4.90f, "bench_tx_tx_level --own 1", RATE),
};
constexpr bool in_form_order() {
    for (uint32_t i = 0; i < LINK_FORM_COUNT; i++)
        if (ROWS[i].form != i) return false;
    return sizeof ROWS / sizeof ROWS[0] == LINK_FORM_COUNT;
}
static_assert(in_form_order(), "one row per form, in form order");

// Whole messages of ordinary letters that do not compress between two fresh stations on the
// audio air (bench_core_air_delivery, 20 seeded trials a point at -1.0, -0.75, -0.5, -0.25, 0 and
// +0.25 dB and up; delivered byte for byte within 240 s of air): messages of more frames need each
// frame through, so the curve stands a little higher, and steepens, the more frames there are.
constexpr link_message_row MESSAGE_ROWS[] = {
    {.frames = 2,
     .name = "1,200 characters",
     .p10_db = -0.50f,
     .p50_db = -0.37f,
     .p90_db = -0.17f,
     .source = "bench_core_air_delivery chars1200"},
    {.frames = 4,
     .name = "2,400 characters",
     .p10_db = -0.47f,
     .p50_db = -0.33f,
     .p90_db = -0.10f,
     .source = "bench_core_air_delivery chars2400"},
    {.frames = 10,
     .name = "8,000 characters",
     .p10_db = -0.46f,
     .p50_db = -0.32f,
     .p90_db = -0.08f,
     .source = "bench_core_air_delivery chars8000"},
};
constexpr size_t MESSAGE_COUNT = sizeof MESSAGE_ROWS / sizeof MESSAGE_ROWS[0];
constexpr bool in_frame_order() {
    for (size_t i = 1; i < MESSAGE_COUNT; i++)
        if (MESSAGE_ROWS[i].frames <= MESSAGE_ROWS[i - 1].frames) return false;
    return MESSAGE_ROWS[0].frames >= 2;
}
static_assert(in_frame_order(), "whole-message rows by rising frame count, from two frames");

// Bytes a bulk frame at rate 1/2 carries, and the message's own framing added to its length.
constexpr uint32_t FRAME_BYTES = 603, FRAMING_BYTES = 2;

}  // namespace

const link_row *link_row_of(uint32_t form) { return form < LINK_FORM_COUNT ? &ROWS[form] : nullptr; }

float link_floor_db() { return ROWS[LINK_FORM_ANNOUNCE].from_db; }
float link_bulk_db() { return link_bulk_db_for(2, 1); }

const link_message_row *link_message_row_at(size_t i) {
    return i < MESSAGE_COUNT ? &MESSAGE_ROWS[i] : nullptr;
}
size_t link_message_row_count() { return MESSAGE_COUNT; }

namespace {

// A point of the whole-message curves (0: 10%, 1: 50%, 2: 90%) for a message of frames frames, read
// between rows along the logarithm of the frame count and, past the last row, along its last line
// but never below the last row's point.
float message_point_db(uint32_t frames, int which) {
    const auto point = [which](const link_message_row &r) {
        return which == 0 ? r.p10_db : which == 1 ? r.p50_db : r.p90_db;
    };
    if (frames <= MESSAGE_ROWS[0].frames) return point(MESSAGE_ROWS[0]);
    size_t i = 1;
    while (i + 1 < MESSAGE_COUNT && frames > MESSAGE_ROWS[i].frames) i++;
    const link_message_row &a = MESSAGE_ROWS[i - 1], &b = MESSAGE_ROWS[i];
    const float x = std::log2(float(frames)), xa = std::log2(float(a.frames)),
                xb = std::log2(float(b.frames));
    const float at = point(a) + (point(b) - point(a)) * (x - xa) / (xb - xa);
    return frames > b.frames ? std::fmax(at, point(b)) : at;
}

}  // namespace

float link_message_p10_db(uint32_t frames) { return message_point_db(frames, 0); }
float link_message_p90_db(uint32_t frames) { return message_point_db(frames, 2); }

float link_estimate_spread_db(uint32_t readings) {
    const uint32_t n = readings < 1 ? 1 : readings > LINK_READINGS_MAX ? LINK_READINGS_MAX : readings;
    return LINK_READING_Z * LINK_READING_SD_DB / std::sqrt(float(n));
}

float link_bulk_db_for(uint32_t frames, uint32_t readings) {
    return link_message_p10_db(frames < 2 ? 2 : frames) + link_estimate_spread_db(readings);
}

float link_bulk_refuse_db(uint32_t frames, uint32_t readings) {
    return link_message_p10_db(frames < 2 ? 2 : frames) - link_estimate_spread_db(readings);
}

link_bulk_verdict link_bulk_judge(uint32_t frames, float db, uint32_t readings, uint32_t kept) {
    if (db >= link_bulk_db_for(frames, readings)) return LINK_BULK_GO;
    // A fading link's best counts as one reading of the several kept.
    const bool fading = readings <= 1 && kept > 1;
    return kept >= (fading ? LINK_REFUSAL_READINGS_FADING : LINK_REFUSAL_READINGS) ? LINK_BULK_TOO_WEAK
                                                                                 : LINK_BULK_ASK_AGAIN;
}

const char *link_bulk_verdict_name(link_bulk_verdict v) {
    return v == LINK_BULK_GO ? "go" : v == LINK_BULK_TOO_WEAK ? "too_weak" : "ask_again";
}

uint32_t link_bulk_frames(uint32_t length) {
    return length ? (length + FRAMING_BYTES + FRAME_BYTES - 1) / FRAME_BYTES : 0;
}
float link_bulk_one_frame_db() { return ROWS[LINK_FORM_BULK_1_2].one_frame_from_db; }

uint32_t link_top_rate(float snr_db, uint32_t top) {
    for (uint32_t rate = top > 2 ? 2 : top; rate > 0; rate--)
        if (snr_db >= ROWS[LINK_FORM_BULK_1_2 + rate].from_db) return rate;
    return 0;
}

size_t link_db_text(float db, char *out, size_t size) {
    if (!out || size == 0) return 0;
    long tenths = std::isfinite(db) ? std::lround(double(db) * 10.0) : 0;
    const int n = tenths % 10 == 0 ? std::snprintf(out, size, "%ld", tenths / 10)
                                   : std::snprintf(out, size, "%s%ld.%ld", tenths < 0 ? "-" : "",
                                                   std::labs(tenths) / 10, std::labs(tenths) % 10);
    return n < 0 ? 0 : size_t(n) < size ? size_t(n) : size - 1;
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
    for (const link_message_row &m : MESSAGE_ROWS) {
        const int n =
            std::snprintf(out + at, size - at,
                          "message of %2u bulk 1/2 frames (%s) 10%% %+6.2f  50%% %+6.2f  90%% %+6.2f dB -> "
                          "from %+.2f (one reading) to %+.2f (%u readings) (%s)\n",
                          m.frames, m.name, double(m.p10_db), double(m.p50_db), double(m.p90_db),
                          double(link_bulk_db_for(m.frames, 1)),
                          double(link_bulk_db_for(m.frames, LINK_READINGS_MAX)), LINK_READINGS_MAX, m.source);
        if (n < 0) break;
        at += size_t(n);
        if (at >= size) return size - 1;
    }
    return at;
}
