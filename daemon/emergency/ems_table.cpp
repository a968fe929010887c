// The EMS rows, their walk, the fire outcomes and the relay hold-off draws.
#include "daemon/emergency/ems_table.h"

#include <cstddef>
#include <iterator>

#include "daemon/air/slot_draw.h"
#include "daemon/rules/fact_string.h"

namespace {

// Decides what the automatic emergency relay does at each of its five points, and how long it
// waits first. A walk over the ordered rows of one point yields a row number, with a fallback row
// by policy for a walk that finds none. After a fire point's row says send, ems_settle turns the
// result of building and submitting into an outcome. The hold-off functions are separate from the
// rows: they hash callsign, salt and call data into a delay, so the same inputs give the same
// wait. No state is kept here; facts and times come from the caller.
constexpr uint8_t ANY = DECISION_ANY;

// The trailing arguments become the condition list, empty for a row that holds without conditions.
// The count k is written by hand and must match the conditions given, at most four.
#define ROW(n, pt, out, q, k, ...) \
    {.number = n, .name = "EMS-" #n, .point = pt, .outcome = out, .quiet = q, .count = k, .cond = {__VA_ARGS__}}
// The first row of the point whose conditions all hold wins, so each point ends in a row without
// conditions. In fire_clear, a call that is open again (cleared 0) gives dropped_reopened whatever
// else holds: with clear_relayed 0 and autorelay 0, cleared 0 takes EMS-32 and cleared 1 takes
// EMS-33. The band is looked at last, after every reason to drop. Numbers 43 and 44 stand where
// their points end, not at the end of the table.
constexpr ems_row ROWS[] = {
    ROW(1, EMS_PT_SCHEDULE_ALERT, "not_scheduled_autorelay_off", false, 1, {EMS_F_AUTORELAY, 0}),
    ROW(2, EMS_PT_SCHEDULE_ALERT, "not_scheduled_listen_only", false, 1, {EMS_F_LISTEN_ONLY, 1}),
    ROW(3, EMS_PT_SCHEDULE_ALERT, "repeater_skipped", false, 1, {EMS_F_FM_REPEATER, 1}),
    ROW(4, EMS_PT_SCHEDULE_ALERT, "not_scheduled_acked", false, 1, {EMS_F_ACKED, 1}),
    ROW(5, EMS_PT_SCHEDULE_ALERT, "already_scheduled", true, 1, {EMS_F_SCHEDULED, 1}),
    ROW(6, EMS_PT_SCHEDULE_ALERT, "not_scheduled_cleared", false, 1, {EMS_F_CLEARED, 1}),
    ROW(7, EMS_PT_SCHEDULE_ALERT, "not_scheduled_rerelay_min", false, 1, {EMS_F_RERELAY_RECENT, 1}),
    ROW(8, EMS_PT_SCHEDULE_ALERT, "schedule", false, 0),
    ROW(9, EMS_PT_SCHEDULE_CLEAR, "not_scheduled_autorelay_off", false, 1, {EMS_F_AUTORELAY, 0}),
    ROW(10, EMS_PT_SCHEDULE_CLEAR, "not_scheduled_listen_only", false, 1, {EMS_F_LISTEN_ONLY, 1}),
    ROW(11, EMS_PT_SCHEDULE_CLEAR, "repeater_skipped", false, 1, {EMS_F_FM_REPEATER, 1}),
    ROW(12, EMS_PT_SCHEDULE_CLEAR, "not_scheduled_not_direct", false, 1, {EMS_F_HEARD_DIRECT, 0}),
    ROW(13, EMS_PT_SCHEDULE_CLEAR, "not_scheduled_not_cleared", false, 1, {EMS_F_CLEARED, 0}),
    ROW(14, EMS_PT_SCHEDULE_CLEAR, "already_relayed", true, 1, {EMS_F_CLEAR_RELAYED, 1}),
    ROW(15, EMS_PT_SCHEDULE_CLEAR, "already_scheduled", true, 1, {EMS_F_CLEAR_SCHEDULED, 1}),
    ROW(16, EMS_PT_SCHEDULE_CLEAR, "schedule", false, 0),
    ROW(17, EMS_PT_FIRE_ALERT, "suppressed_acked", false, 2, {EMS_F_FM_REPEATER, ANY}, {EMS_F_ACKED, 1}),
    ROW(18, EMS_PT_FIRE_ALERT, "suppressed_autorelay_off", false, 1, {EMS_F_AUTORELAY, 0}),
    ROW(19, EMS_PT_FIRE_ALERT, "suppressed_listen_only", false, 1, {EMS_F_LISTEN_ONLY, 1}),
    ROW(20, EMS_PT_FIRE_ALERT, "suppressed_fm_repeater", false, 1, {EMS_F_FM_REPEATER, 1}),
    ROW(21, EMS_PT_FIRE_ALERT, "suppressed_cleared", false, 1, {EMS_F_CLEARED, 1}),
    ROW(22, EMS_PT_FIRE_ALERT, "put_off_band_busy", false, 1, {EMS_F_BAND_CLEAR, 0}),
    ROW(43, EMS_PT_FIRE_ALERT, "send", true, 0),
    ROW(28, EMS_PT_CLEAR_GATE, "alert_first", true, 1, {EMS_F_ALERT_PENDING, 1}),
    ROW(29, EMS_PT_CLEAR_GATE, "go", true, 0),
    ROW(30, EMS_PT_FIRE_CLEAR, "dropped_reopened", false, 2, {EMS_F_CLEAR_RELAYED, 1}, {EMS_F_CLEARED, 0}),
    ROW(31, EMS_PT_FIRE_CLEAR, "dropped_covered", false, 1, {EMS_F_CLEAR_RELAYED, 1}),
    ROW(32, EMS_PT_FIRE_CLEAR, "dropped_reopened", false, 2, {EMS_F_AUTORELAY, 0}, {EMS_F_CLEARED, 0}),
    ROW(33, EMS_PT_FIRE_CLEAR, "dropped_policy", false, 1, {EMS_F_AUTORELAY, 0}),
    ROW(34, EMS_PT_FIRE_CLEAR, "dropped_reopened", false, 2, {EMS_F_LISTEN_ONLY, 1}, {EMS_F_CLEARED, 0}),
    ROW(35, EMS_PT_FIRE_CLEAR, "dropped_policy", false, 1, {EMS_F_LISTEN_ONLY, 1}),
    ROW(36, EMS_PT_FIRE_CLEAR, "dropped_reopened", false, 2, {EMS_F_FM_REPEATER, 1}, {EMS_F_CLEARED, 0}),
    ROW(37, EMS_PT_FIRE_CLEAR, "dropped_policy", false, 1, {EMS_F_FM_REPEATER, 1}),
    ROW(38, EMS_PT_FIRE_CLEAR, "dropped_reopened", false, 1, {EMS_F_CLEARED, 0}),
    ROW(39, EMS_PT_FIRE_CLEAR, "put_off_band_busy", false, 1, {EMS_F_BAND_CLEAR, 0}),
    ROW(44, EMS_PT_FIRE_CLEAR, "send", true, 0),
};
#undef ROW
constexpr int k_rows = int(std::size(ROWS));
// Adding or removing a row must change this count too, along with the 36 and 35 the header
// promises.
static_assert(k_rows == 36, "the EMS table has 36 rows");

const char *const POINTS[] = {"schedule_alert", "schedule_clear", "fire_alert", "clear_gate", "fire_clear"};
// Indexed by ems_outcome, so both orders must move together.
const char *const OUTCOMES[] = {"?", "build_failed", "sent", "put_off_transmitter_full", "still_transmitter_full",
                                "submit_failed"};

#define FACT(i, n, k) {.name = n, .offset = offsetof(ems_facts, v) + (i), .values = k}
// Entry i must describe fact i of ems_fact, as names are looked up by index. The point fact takes
// 5 values, one for each decision point.
constexpr fact_field FACTS[EMS_FACT_COUNT] = {
    FACT(0, "point", 5),         FACT(1, "autorelay", 2),      FACT(2, "listen_only", 2),
    FACT(3, "fm_repeater", 2),   FACT(4, "acked", 2),          FACT(5, "scheduled", 2),
    FACT(6, "cleared", 2),       FACT(7, "rerelay_recent", 2), FACT(8, "heard_direct", 2),
    FACT(9, "clear_relayed", 2), FACT(10, "clear_scheduled", 2), FACT(11, "band_clear", 2),
    FACT(12, "alert_pending", 2),
};
#undef FACT
constexpr fact_set FACT_SET{.fields = FACTS, .count = EMS_FACT_COUNT,
                            .version = fact_version_letter(FACTS, EMS_FACT_COUNT), .raw_out_of_range = false};
static_assert(FACT_SET.version == 'X', "the EMS facts changed: their version letter moves with them");

// A row belongs to exactly one point, so a point beyond the enum matches no row and the decision
// ends with row 0.
bool applies(const ems_row &r, uint8_t point) { return r.point == point; }

constexpr uint32_t k_site_tag = 0x65726c79;  // "erly"
constexpr uint32_t k_holdoff_base_ms = 5000, k_holdoff_unit_ms = 1500, k_holdoff_jitter_ms = 450;
constexpr uint32_t k_busy_base_ms = 250, k_busy_unit_ms = 450;

// The tag sets these draws apart from a plain hash of the same callsign and salt. Mixing comes
// after the entropy is folded in, so that it affects the whole draw and not just the bits it
// touched.
uint32_t draw_hash(const char *callsign, uint32_t salt, uint32_t entropy) {
    return slot_draw_mix(slot_draw_hash(callsign, salt) ^ entropy ^ k_site_tag);
}

// Picks a slot from the remainder and jitter from the quotient, so one hash serves both. With h
// 100003 and 8 slots: slot 3 gives 4500 ms, 12500 % 450 gives 350, together 4850. Jitter stays
// below 450, which leaves over a second between the end of one slot's range and the start of the
// next. slots must not be 0.
uint32_t floored(uint32_t h, uint32_t slots) {
    return (h % slots) * k_holdoff_unit_ms + (h / slots) % k_holdoff_jitter_ms;
}

}  // namespace

void ems_facts_init(ems_facts *facts, uint8_t point) { decision_facts_init(facts, point); }
void ems_fact_set(ems_facts *facts, int index, uint8_t value) { decision_fact_set(facts, index, value); }
bool ems_fact_known(const ems_facts *facts, int index) { return decision_fact_known(facts, index); }
int ems_decide(const ems_facts *facts, uint8_t *row_out) { return decision_decide(ROWS, k_rows, facts, applies, row_out); }
uint8_t ems_decide_all(const ems_facts *facts) { return decision_decide_all(ROWS, k_rows, facts, applies); }
uint8_t ems_walk(ems_facts *facts, ems_gather_fn gather, void *context) {
    return decision_facts_walk(ROWS, k_rows, facts, applies, gather, context);
}

int ems_row_count() { return k_rows; }
const ems_row *ems_row_at(int index) { return index >= 0 && index < k_rows ? &ROWS[index] : nullptr; }

// Row numbers skip 23 to 27 and 40 to 42, so a number cannot serve as an index and is searched
// for.
const ems_row *ems_row_info(int number) {
    for (const ems_row &r : ROWS)
        if (r.number == number) return &r;
    return nullptr;
}

const char *ems_row_name(int number) {
    const ems_row *r = ems_row_info(number);
    return r ? r->name : "";
}

const char *ems_point_name(int point) { return point >= 0 && point < int(std::size(POINTS)) ? POINTS[point] : "?"; }
const char *ems_fact_name(int index) { return index >= 0 && index < EMS_FACT_COUNT ? FACTS[index].name : "?"; }

// Returns the full snprintf length even when buf was too small; a value of size or more means a
// cut text.
int ems_row_describe(int number, char *buf, size_t size) {
    const ems_row *r = ems_row_info(number);
    if (!r || !buf || size == 0) return -1;
    char conds[160];
    decision_conds_text(*r, ems_fact_name, conds, sizeof conds);
    return std::snprintf(buf, size, "%s\t%s\t%s\t%s", ems_point_name(r->point), conds, r->outcome,
                         r->quiet ? "quiet" : "-");
}

char ems_facts_version() { return FACT_SET.version; }

size_t ems_facts_pack(const ems_facts *facts, char *buf, size_t size) {
    return fact_string_pack(FACT_SET, facts, facts ? facts->known : 0, buf, size);
}

bool ems_facts_unpack(const char *text, ems_facts *out) {
    return out && fact_string_read(FACT_SET, text, out, &out->known) == 1;
}

bool ems_facts_other_version(const char *text) { return fact_string_other_version(FACT_SET, text) != 0; }

// Only the two fire points have outcomes. A failed build is tested first, since submit_result
// means nothing without a submission. Result 1 is a put-off for alerts alone: the first gives 3, a
// repeat with put_off_full set gives 4, while an all clear with result 1 ends as submit_failed.
int ems_settle(int point, bool submitted, int submit_result, bool put_off_full) {
    if (point != EMS_PT_FIRE_ALERT && point != EMS_PT_FIRE_CLEAR) return EMS_OUT_NONE;
    if (!submitted) return EMS_OUT_BUILD_FAILED;
    if (submit_result == 0) return EMS_OUT_SENT;
    if (point == EMS_PT_FIRE_ALERT && submit_result == 1) return put_off_full ? EMS_OUT_STILL_FULL : EMS_OUT_PUT_OFF_FULL;
    return EMS_OUT_SUBMIT_FAILED;
}

const char *ems_outcome_name(int outcome) {
    return outcome > 0 && outcome < int(std::size(OUTCOMES)) ? OUTCOMES[outcome] : "?";
}

// The first put-off for a full transmitter is not quiet, but its repeats are.
bool ems_outcome_quiet(int outcome) { return outcome == EMS_OUT_STILL_FULL || outcome == EMS_OUT_SUBMIT_FAILED; }

// Autorelay off wins over listen only. The table holds row numbers, so renumbering a row must be
// followed here: a fire_alert with autorelay on and listen only gives 19, suppressed_listen_only,
// and with neither limit it gives 43, send. The clear gate gives 29, go, under every policy.
uint8_t ems_fallback_row(int point, bool autorelay, bool listen_only) {
    const int policy = !autorelay ? 0 : listen_only ? 2 : 1;
    static constexpr uint8_t by_point[5][3] = {{1, 8, 2}, {9, 16, 10}, {18, 43, 19}, {29, 29, 29}, {33, 44, 35}};
    return point >= 0 && point < 5 ? by_point[point][policy] : 0;
}

// The low bound is tested on the signed value, so a negative count becomes 8 before any cast. 2
// heard gives 8 slots, 11 gives 11 and 40 gives 16; the result is never 0, as floored needs.
uint32_t ems_holdoff_slots(int heard_here) {
    if (heard_here < 8) return 8;
    return heard_here > 16 ? 16u : uint32_t(heard_here);
}

// The time of the last relay is part of the entropy, so a later relay of the same call can land in
// another slot. The wait runs from 5000 to 15949 ms with 8 slots and up to 27949 ms with 16.
uint32_t ems_alert_holdoff_ms(const char *callsign, uint32_t member_salt, uint16_t crc16, uint64_t last_relayed_ms,
                              int heard_here) {
    const uint32_t h = draw_hash(callsign, member_salt, crc16 ^ uint32_t(last_relayed_ms & 0xffffffffu));
    return k_holdoff_base_ms + floored(h, ems_holdoff_slots(heard_here));
}

// No time enters this draw: the same station, salt, checksum and slot count give the same wait.
// The constant keeps it from repeating the alert draw made with a last relay time of 0.
uint32_t ems_clear_holdoff_ms(const char *callsign, uint32_t member_salt, uint16_t crc16, int heard_here) {
    const uint32_t h = draw_hash(callsign, member_salt, uint32_t(crc16) ^ 0xc1eau);
    return k_holdoff_base_ms + floored(h, ems_holdoff_slots(heard_here));
}

// The current time makes each put-off a new draw, so stations that met on a busy channel need not
// meet again. Unlike the hold-off there are no gaps between slots; the slots only widen the range.
// 3 stations heard give 4 slots and 250 to 2049 ms, 12 or more give 250 to 5649 ms.
uint32_t ems_busy_putoff_ms(const char *callsign, uint32_t member_salt, uint16_t crc16, uint64_t now_ms,
                            int heard_here) {
    const uint32_t slots = heard_here < 5 ? 4u : heard_here > 12 ? 12u : uint32_t(heard_here);
    const uint32_t h = draw_hash(callsign, member_salt, crc16 ^ uint32_t(now_ms & 0xffffffffu));
    return k_busy_base_ms + h % (slots * k_busy_unit_ms);
}
