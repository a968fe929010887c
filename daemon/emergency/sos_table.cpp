// The SOS rows and their walk.
#include "daemon/emergency/sos_table.h"

#include <cstddef>
#include <iterator>

#include "daemon/rules/fact_string.h"

namespace {

// The rows of one point stand together, narrow before wide, because one set of facts can satisfy
// several of them: at SOS_PT_DEARM, reason 2 with spared 0 meets SOS-20, SOS-21 and SOS-22, and
// SOS-20 has to come first to be the answer. Each point closes with a row of count 0, which has no
// condition to fail and so takes whatever the rows above it leave over. Row number n must sit at
// index n - 1, since sos_row_info finds rows by position. SOS-23 already fills all four cond
// slots.
constexpr sos_row ROWS[] = {
    {.number = 1, .name = "SOS-1", .point = SOS_PT_ARM_FRAMES, .count = 1, .cond = {{SOS_F_FRAMES_OK, 0}}, .outcome = "drop"},
    {.number = 2, .name = "SOS-2", .point = SOS_PT_ARM_FRAMES, .count = 0, .cond = {}, .outcome = "arm"},
    {.number = 3, .name = "SOS-3", .point = SOS_PT_ARM_SUPERSEDE, .count = 2,
     .cond = {{SOS_F_ARMED, 1}, {SOS_F_OTHER_SEQ, 1}}, .outcome = "stop_old_quietly"},
    {.number = 4, .name = "SOS-4", .point = SOS_PT_ARM_SUPERSEDE, .count = 0, .cond = {}, .outcome = "none"},
    {.number = 5, .name = "SOS-5", .point = SOS_PT_ARM_CLEAR, .count = 1, .cond = {{SOS_F_CLEAR_ACTIVE, 1}},
     .outcome = "end_all_clear"},
    {.number = 6, .name = "SOS-6", .point = SOS_PT_ARM_CLEAR, .count = 0, .cond = {}, .outcome = "none"},
    {.number = 7, .name = "SOS-7", .point = SOS_PT_ARM_DUTIES, .count = 1, .cond = {{SOS_F_SPARED, 0}},
     .outcome = "net_distress"},
    {.number = 8, .name = "SOS-8", .point = SOS_PT_ARM_DUTIES, .count = 0, .cond = {}, .outcome = "spared"},
    {.number = 9, .name = "SOS-9", .point = SOS_PT_ARM_PREEMPT, .count = 2,
     .cond = {{SOS_F_RESUMED, 0}, {SOS_F_SPARED, 0}}, .outcome = "cut_own_tx"},
    {.number = 10, .name = "SOS-10", .point = SOS_PT_ARM_PREEMPT, .count = 0, .cond = {}, .outcome = "none"},
    {.number = 11, .name = "SOS-11", .point = SOS_PT_ARM_FIRST_PASS, .count = 1, .cond = {{SOS_F_INHIBITED, 1}},
     .outcome = "hold_first_pass"},
    {.number = 12, .name = "SOS-12", .point = SOS_PT_ARM_FIRST_PASS, .count = 0, .cond = {},
     .outcome = "first_pass_now"},
    {.number = 13, .name = "SOS-13", .point = SOS_PT_TICK, .count = 1, .cond = {{SOS_F_ARMED, 0}}, .outcome = "none"},
    {.number = 14, .name = "SOS-14", .point = SOS_PT_TICK, .count = 1, .cond = {{SOS_F_INHIBITED, 1}}, .outcome = "held"},
    {.number = 15, .name = "SOS-15", .point = SOS_PT_TICK, .count = 0, .cond = {}, .outcome = "free"},
    {.number = 16, .name = "SOS-16", .point = SOS_PT_DEARM_REQUEST, .count = 1, .cond = {{SOS_F_ARMED, 0}},
     .outcome = "noop"},
    {.number = 17, .name = "SOS-17", .point = SOS_PT_DEARM_REQUEST, .count = 0, .cond = {}, .outcome = "dearm"},
    {.number = 18, .name = "SOS-18", .point = SOS_PT_DEARM, .count = 1, .cond = {{SOS_F_ARMED, 0}}, .outcome = "none"},
    {.number = 19, .name = "SOS-19", .point = SOS_PT_DEARM, .count = 1, .cond = {{SOS_F_REASON, 1}},
     .outcome = "stop_quietly"},
    {.number = 20, .name = "SOS-20", .point = SOS_PT_DEARM, .count = 2, .cond = {{SOS_F_REASON, 2}, {SOS_F_SPARED, 0}},
     .outcome = "stop_tell_critical"},
    {.number = 21, .name = "SOS-21", .point = SOS_PT_DEARM, .count = 1, .cond = {{SOS_F_REASON, 2}},
     .outcome = "stop_tell_acked"},
    {.number = 22, .name = "SOS-22", .point = SOS_PT_DEARM, .count = 0, .cond = {}, .outcome = "stop_tell_stopped"},
    {.number = 23, .name = "SOS-23", .point = SOS_PT_ACK, .count = 4,
     .cond = {{SOS_F_ARMED, 1}, {SOS_F_SEQ_MATCH, 1}, {SOS_F_CRC_MATCH, 1}, {SOS_F_KIND_EQ, 0}},
     .outcome = "conflict_keep_calling"},
    {.number = 24, .name = "SOS-24", .point = SOS_PT_ACK, .count = 3,
     .cond = {{SOS_F_ARMED, 1}, {SOS_F_SEQ_MATCH, 1}, {SOS_F_CRC_MATCH, 1}}, .outcome = "dearm_acked"},
    {.number = 25, .name = "SOS-25", .point = SOS_PT_ACK, .count = 0, .cond = {}, .outcome = "not_ours"},
};
constexpr int k_rows = int(std::size(ROWS));

// Indexed by the sos_decision_point value, so the order must follow that enum: 6 gives "tick".
const char *const POINTS[] = {"arm_frames", "arm_supersede", "arm_clear",     "arm_duties", "arm_preempt",
                              "arm_first_pass", "tick",      "dearm_request", "dearm",      "ack"};

// The index i is added to the offset of v as a number of bytes, which fits one-byte elements. k is
// how many values the fact can take, counted from 0: "reason" has 3, for 0, 1 and 2.
#define FACT(i, n, k) {.name = n, .offset = offsetof(sos_facts, v) + (i), .values = k}
// Entry i describes fact i of sos_fact, and sos_fact_name indexes this table directly. A further
// decision point also means raising the 10 of "point".
constexpr fact_field FACTS[SOS_FACT_COUNT] = {
    FACT(0, "point", 10),       FACT(1, "frames_ok", 2), FACT(2, "armed", 2),    FACT(3, "other_seq", 2),
    FACT(4, "clear_active", 2), FACT(5, "resumed", 2),   FACT(6, "spared", 2),   FACT(7, "inhibited", 2),
    FACT(8, "reason", 3),       FACT(9, "seq_match", 2), FACT(10, "crc_match", 2), FACT(11, "kind_eq", 2),
};
#undef FACT
constexpr fact_set FACT_SET{.fields = FACTS, .count = SOS_FACT_COUNT,
                            .version = fact_version_letter(FACTS, SOS_FACT_COUNT), .raw_out_of_range = false};
// The letter is computed from FACTS at compile time, so an edit that changes it stops the build
// here until the expected letter is changed too.
static_assert(FACT_SET.version == 'K', "the SOS facts changed: their version letter moves with them");

// The point is matched here and not through a condition, which is why no row lists SOS_F_POINT in
// its cond.
bool applies(const sos_row &r, uint8_t point) { return r.point == point; }

}  // namespace

void sos_facts_init(sos_facts *facts, uint8_t point) { decision_facts_init(facts, point); }
void sos_fact_set(sos_facts *facts, int index, uint8_t value) { decision_fact_set(facts, index, value); }
bool sos_fact_known(const sos_facts *facts, int index) { return decision_fact_known(facts, index); }
// Gathers nothing itself: when the answer hangs on a fact not yet known, the index of that fact
// comes back, and the caller stores it with sos_fact_set and calls again until the result is -1.
int sos_decide(const sos_facts *facts, uint8_t *row_out) { return decision_decide(ROWS, k_rows, facts, applies, row_out); }
// The result is just a row number, so unlike sos_decide this cannot ask for a missing fact.
uint8_t sos_decide_all(const sos_facts *facts) { return decision_decide_all(ROWS, k_rows, facts, applies); }
// Runs the loop that sos_decide leaves to its caller: gather supplies facts as rows need them, and
// context is handed on for it.
uint8_t sos_walk(sos_facts *facts, sos_gather_fn gather, void *context) {
    return decision_facts_walk(ROWS, k_rows, facts, applies, gather, context);
}

int sos_row_count() { return k_rows; }
const sos_row *sos_row_at(int index) { return index >= 0 && index < k_rows ? &ROWS[index] : nullptr; }
// The "no row" result 0 becomes index -1 and so nullptr; 25 becomes index 24, the last row.
const sos_row *sos_row_info(int number) { return sos_row_at(number - 1); }

const char *sos_row_name(int number) {
    const sos_row *r = sos_row_info(number);
    return r ? r->name : "";
}

const char *sos_point_name(int point) { return point >= 0 && point < int(std::size(POINTS)) ? POINTS[point] : "?"; }
const char *sos_fact_name(int index) { return index >= 0 && index < SOS_FACT_COUNT ? FACTS[index].name : "?"; }

// The text is cut to fit buf while the return value is the full length, so a result of size or
// more means it was truncated.
int sos_row_describe(int number, char *buf, size_t size) {
    const sos_row *r = sos_row_info(number);
    if (!r || !buf || size == 0) return -1;
    char conds[160];
    decision_conds_text(*r, sos_fact_name, conds, sizeof conds);
    return std::snprintf(buf, size, "%s\t%s\t%s", sos_point_name(r->point), conds, r->outcome);
}

char sos_facts_version() { return FACT_SET.version; }

// A null facts is read as an empty known mask here, before fact_string_pack receives the pointer.
size_t sos_facts_pack(const sos_facts *facts, char *buf, size_t size) {
    return fact_string_pack(FACT_SET, facts, facts ? facts->known : 0, buf, size);
}

// out is tested first because the address of its known member is formed in the call; a result
// other than 1 counts as failure.
bool sos_facts_unpack(const char *text, sos_facts *out) {
    return out && fact_string_read(FACT_SET, text, out, &out->known) == 1;
}

bool sos_facts_other_version(const char *text) { return fact_string_other_version(FACT_SET, text) != 0; }
