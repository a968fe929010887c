// The RTS answer rows and their walk.
#include "daemon/rules/rts_answer.h"

#include <cstdio>

#include "daemon/rules/fact_string.h"

namespace {

// Decides how this station answers another station's request for the channel. The rows are tried
// from the top and the first one whose conditions hold gives the answer, so row order is the
// priority. A fact is asked for when a row reaches it, and the value is kept in the caller's
// rta_facts, so a decision can be made in steps or in one callback-driven walk. The rest turns
// rows, answers and facts into text for display or transport.
constexpr rta_cond NO_COND{.fact = -1, .value = 0};

// Each id must equal its position plus one, because rta_row_info indexes by id - 1. Specific rows
// stand before general ones: with crossing=1, id_higher=1 ends in row 4 (go), while id_higher=0
// falls to row 5 (not_now). Row 10 likewise lets a regrant through before row 11 looks at reserved
// air. Row 12 has no conditions, so a walk with all facts known ends in a decision.
const rta_row RULES[RTA_FACT_COUNT] = {
    {.id = 1, .name = "RTA-1", .cond = {{RTA_NO_TX, 1}, NO_COND}, .answer = RTA_SILENT, .why = "no_tx"},
    {.id = 2, .name = "RTA-2", .cond = {{RTA_NO_ASK, 1}, NO_COND}, .answer = RTA_SILENT, .why = "no_ask"},
    {.id = 3,
     .name = "RTA-3",
     .cond = {{RTA_UNIT_BULK, 1}, {RTA_HEARD_BELOW_BULK, 1}},
     .answer = RTA_TOO_WEAK,
     .why = "too_weak"},
    {.id = 4,
     .name = "RTA-4",
     .cond = {{RTA_CROSSING, 1}, {RTA_ID_HIGHER, 1}},
     .answer = RTA_GO,
     .why = "crossing_higher"},
    {.id = 5,
     .name = "RTA-5",
     .cond = {{RTA_CROSSING, 1}, NO_COND},
     .answer = RTA_NOT_NOW,
     .why = "crossing_lower"},
    {.id = 6,
     .name = "RTA-6",
     .cond = {{RTA_RX_SESSION, 1}, NO_COND},
     .answer = RTA_NOT_NOW,
     .why = "rx_session"},
    {.id = 7,
     .name = "RTA-7",
     .cond = {{RTA_OWN_EXCHANGE, 1}, NO_COND},
     .answer = RTA_NOT_NOW,
     .why = "own_exchange"},
    {.id = 8,
     .name = "RTA-8",
     .cond = {{RTA_RELAY_SEARCH, 1}, NO_COND},
     .answer = RTA_NOT_NOW,
     .why = "relay_search"},
    {.id = 9,
     .name = "RTA-9",
     .cond = {{RTA_ROLL_HOLD, 1}, NO_COND},
     .answer = RTA_NOT_NOW,
     .why = "roll_hold"},
    {.id = 10, .name = "RTA-10", .cond = {{RTA_REGRANT, 1}, NO_COND}, .answer = RTA_GO, .why = "regrant"},
    {.id = 11,
     .name = "RTA-11",
     .cond = {{RTA_AIR_RESERVED, 1}, NO_COND},
     .answer = RTA_NOT_NOW,
     .why = "reserved_air"},
    {.id = 12, .name = "RTA-12", .cond = {NO_COND, NO_COND}, .answer = RTA_GO, .why = "clear"},
};

#define FACT(i, n) \
    { .name = n, .offset = offsetof(rta_facts, v) + (i), .values = 2 }
// Entries must keep the order of the rta_fact enum: the index is both the place in v and the bit
// in known, and names are looked up by it.
constexpr fact_field FACT_NAMES[RTA_FACT_COUNT] = {
    FACT(0, "no_tx"),        FACT(1, "no_ask"),    FACT(2, "unit_bulk"),  FACT(3, "heard_below_bulk"),
    FACT(4, "crossing"),     FACT(5, "id_higher"), FACT(6, "rx_session"), FACT(7, "own_exchange"),
    FACT(8, "relay_search"), FACT(9, "roll_hold"), FACT(10, "regrant"),   FACT(11, "air_reserved"),
};
#undef FACT
constexpr fact_set RTA_FACT_SET{.fields = FACT_NAMES,
                                .count = RTA_FACT_COUNT,
                                .version = fact_version_letter(FACT_NAMES, RTA_FACT_COUNT),
                                .raw_out_of_range = false};
constexpr uint32_t kAllKnown = (1u << RTA_FACT_COUNT) - 1;

// One walk over the rows: the deciding row id in *row_id (0 for none) and -1, or the first
// unknown fact a row needs, with the row's index in *row_index.
int walk(const uint8_t *v, uint32_t known, uint32_t *row_id, int *row_index) {
    for (int r = 0; r < RTA_FACT_COUNT; r++) {
        bool holds = true;
        for (const rta_cond &c : RULES[r].cond) {
            // Conditions are filled from the front, so an empty first one means the row holds
            // unconditionally.
            if (c.fact < 0) break;
            // Stops at the first unknown fact instead of skipping the row, since a later row must
            // not win while an earlier one is still open. A false first condition spares the
            // second: with unit_bulk=0, heard_below_bulk is not asked for here.
            if (!((known >> c.fact) & 1u)) {
                if (row_index) *row_index = r;
                return c.fact;
            }
            if (v[c.fact] != c.value) {
                holds = false;
                break;
            }
        }
        if (holds) {
            *row_id = RULES[r].id;
            return -1;
        }
    }
    *row_id = 0;
    return -1;
}

}  // namespace

void rta_facts_init(rta_facts *facts) {
    if (facts) *facts = rta_facts{};
}

void rta_fact_set(rta_facts *facts, int index, uint8_t value) {
    if (!facts || index < 0 || index >= RTA_FACT_COUNT) return;
    // The value is stored as given and compared exactly, so a 2 does not satisfy a condition that
    // wants 1.
    facts->v[index] = value;
    facts->known |= 1u << index;
}

bool rta_fact_known(const rta_facts *facts, int index) {
    return facts && index >= 0 && index < RTA_FACT_COUNT && ((facts->known >> index) & 1u);
}

// Restarts from the first row after each gathered fact; facts already known, including those the
// caller set beforehand, are not gathered again. Without a callback it returns 0 as soon as an
// unknown fact is needed.
uint32_t rta_walk(rta_facts *facts, rta_gather_fn gather, void *user) {
    if (!facts) return 0;
    // Each gather makes one more fact known, so twelve gathers and a last walk always end it.
    for (int round = 0; round <= RTA_FACT_COUNT; round++) {
        uint32_t id = 0;
        int row_index = 0;
        const int need = walk(facts->v, facts->known, &id, &row_index);
        if (need < 0) return id;
        if (!gather) return 0;
        rta_fact_set(facts, need, gather(user, need, row_index));
    }
    return 0;
}

// When a fact is still needed, *row_id is left untouched. Null facts also return -1, but with row
// id 0, which tells them from a real decision.
int rta_decide(const rta_facts *facts, uint32_t *row_id) {
    uint32_t id = 0;
    if (!facts) {
        if (row_id) *row_id = 0;
        return -1;
    }
    const int need = walk(facts->v, facts->known, &id, nullptr);
    if (need < 0 && row_id) *row_id = id;
    return need;
}

// Ignores the known mask and takes the stored values as they are, so facts never set after
// rta_facts_init count as 0. All zeros gives row 12.
uint32_t rta_decide_all(const rta_facts *facts) {
    if (!facts) return 0;
    uint32_t id = 0;
    walk(facts->v, kAllKnown, &id, nullptr);
    return id;
}

int rta_row_count() { return RTA_FACT_COUNT; }
const rta_row *rta_row_at(int index) {
    return index >= 0 && index < RTA_FACT_COUNT ? &RULES[index] : nullptr;
}
const rta_row *rta_row_info(uint32_t id) { return id >= 1 && id <= 12 ? &RULES[id - 1] : nullptr; }

const char *rta_row_name(uint32_t id) {
    const rta_row *r = rta_row_info(id);
    return r ? r->name : "";
}

const char *rta_fact_name(int index) {
    return index >= 0 && index < RTA_FACT_COUNT ? FACT_NAMES[index].name : "?";
}

const char *rta_answer_name(uint32_t code) {
    switch (code) {
        case RTA_GO:
            return "go";
        case RTA_NOT_NOW:
            return "not_now";
        case RTA_TOO_WEAK:
            return "too_weak";
        default:
            return "silent";
    }
}

int rta_row_describe(uint32_t id, char *buf, size_t size) {
    const rta_row *r = rta_row_info(id);
    if (!r || !buf || size == 0) return -1;
    char conds[200] = "";
    size_t used = 0;
    for (const rta_cond &c : r->cond) {
        if (c.fact < 0) break;
        const int n = std::snprintf(conds + used, sizeof conds - used, "%s%s=%d", used ? " " : "",
                                    FACT_NAMES[c.fact].name, c.value);
        // A condition that did not fit adds nothing to used, which keeps the remaining size from
        // wrapping below zero.
        if (n > 0) used += static_cast<size_t>(n) < sizeof conds - used ? static_cast<size_t>(n) : 0;
    }
    // Row 12 thus reads "always", go, clear, separated by tabs.
    if (used == 0) std::snprintf(conds, sizeof conds, "always");
    return std::snprintf(buf, size, "%s\t%s\t%s", conds, rta_answer_name(r->answer), r->why);
}

char rta_facts_version() { return RTA_FACT_SET.version; }

size_t rta_facts_pack(const rta_facts *facts, char *out, size_t capacity) {
    return fact_string_pack(RTA_FACT_SET, facts, facts ? facts->known : 0, out, capacity);
}

int rta_facts_unpack(const char *text, rta_facts *facts) {
    return facts ? fact_string_read(RTA_FACT_SET, text, facts, &facts->known) : 0;
}

int rta_facts_other_version(const char *text) { return fact_string_other_version(RTA_FACT_SET, text); }
