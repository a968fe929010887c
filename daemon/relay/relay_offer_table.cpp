// The relay offer rows and their walk.
#include "daemon/relay/relay_offer_table.h"

#include <cstdio>
#include <iterator>

#include "daemon/rules/fact_string.h"

namespace {

// The first row that holds wins, so order is part of the rules. RLS-1 is RLS-2 plus inflight and
// has to stand before it, and RLS-3 catches the other busy cases, so the later rows are reached
// only when not busy. The last row has no conditions and always holds. Each count must match its
// condition list.
const rls_row ROWS[] = {
    {.outcome = RLS_DROPPED_WINDOW_PASSED, .name = "RLS-1", .outcome_name = "dropped_window_passed", .count = 5,
     .cond = {{RLS_BUSY, 1}, {RLS_ANSWER_DELIVERED, 0}, {RLS_REQUEST_SEEN, 1}, {RLS_WINDOW_PASSED, 1},
              {RLS_INFLIGHT, 1}}},
    {.outcome = RLS_RESET_WINDOW_PASSED, .name = "RLS-2", .outcome_name = "reset_window_passed", .count = 4,
     .cond = {{RLS_BUSY, 1}, {RLS_ANSWER_DELIVERED, 0}, {RLS_REQUEST_SEEN, 1}, {RLS_WINDOW_PASSED, 1}}},
    {.outcome = RLS_PUT_OFF, .name = "RLS-3", .outcome_name = "put_off", .count = 1, .cond = {{RLS_BUSY, 1}}},
    {.outcome = RLS_DROPPED_LISTEN_ONLY, .name = "RLS-4", .outcome_name = "dropped_listen_only", .count = 1,
     .cond = {{RLS_LISTEN_ONLY, 1}}},
    {.outcome = RLS_SUPPRESSED_POLICY, .name = "RLS-5", .outcome_name = "suppressed_policy", .count = 1,
     .cond = {{RLS_RELAYS_OTHERS, 0}}},
    {.outcome = RLS_RESULT_ANSWER, .name = "RLS-6", .outcome_name = "result_answer", .count = 1,
     .cond = {{RLS_ANSWER_DELIVERED, 1}}},
    {.outcome = RLS_DROPPED_VIA_CMS, .name = "RLS-7", .outcome_name = "dropped_via_cms", .count = 2,
     .cond = {{RLS_VIA_CMS, 1}, {RLS_CMS_READY, 0}}},
    {.outcome = RLS_DROPPED_FOR_HELD, .name = "RLS-8", .outcome_name = "dropped_for_held", .count = 2,
     .cond = {{RLS_FOR_HELD, 1}, {RLS_HELD_REFUSED, 1}}},
    {.outcome = RLS_SEND, .name = "RLS-11", .outcome_name = "send", .count = 0, .cond = {}},
};
constexpr int k_rows = int(std::size(ROWS));

#define FACT(i, n) {.name = n, .offset = offsetof(rls_facts, v) + (i), .values = 2}
// The position must equal the fact's index, because row conditions look up their names here by
// that index.
constexpr fact_field FACTS[RLS_FACT_COUNT] = {
    FACT(0, "busy"),        FACT(1, "answer_delivered"), FACT(2, "request_seen"), FACT(3, "window_passed"),
    FACT(4, "inflight"),    FACT(5, "listen_only"),      FACT(6, "relays_others"), FACT(7, "via_cms"),
    FACT(8, "cms_ready"),   FACT(9, "for_held"),         FACT(10, "held_refused"),
};
#undef FACT
// The letter is computed from the table at compile time, so a change that moves it stops the build
// at the check below.
constexpr fact_set FACT_SET{.fields = FACTS, .count = RLS_FACT_COUNT,
                            .version = fact_version_letter(FACTS, RLS_FACT_COUNT), .raw_out_of_range = false};
static_assert(FACT_SET.version == 'L', "the offer facts changed: their version letter moves with them");
// One bit per fact: 11 facts give 0x7FF.
constexpr uint32_t k_all_known = (1u << RLS_FACT_COUNT) - 1;
// Each round adds one fact, so 11 rounds can fill them all and the twelfth decides.
constexpr int k_max_passes = 12;

// One pass over the rows: -1 with the deciding outcome, or the first unknown fact a row needs.
int pass(const uint8_t *v, uint32_t known, uint32_t *outcome) {
    *outcome = RLS_NONE;
    for (const rls_row &r : ROWS) {
        bool holds = true;
        for (int c = 0; c < r.count && holds; c++) {
            const rls_cond &k = r.cond[c];
            // A fact is asked for only once the row's earlier conditions hold, so needless ones
            // are never gathered. With busy=1 and answer_delivered=1, RLS-1 and RLS-2 fail and
            // RLS-3 gives put_off after just two facts.
            if (!(known >> k.fact & 1u)) return k.fact;
            holds = v[k.fact] == k.value;
        }
        if (holds) {
            *outcome = r.outcome;
            return -1;
        }
    }
    return -1;
}

}  // namespace

void rls_facts_init(rls_facts *facts) {
    if (facts) *facts = rls_facts{};
}

void rls_fact_set(rls_facts *facts, int index, uint8_t value) {
    if (!facts || index < 0 || index >= RLS_FACT_COUNT) return;
    facts->v[index] = value;
    facts->known |= 1u << index;
}

bool rls_fact_known(const rls_facts *facts, int index) {
    return facts && index >= 0 && index < RLS_FACT_COUNT && (facts->known >> index & 1u);
}

// Returns the index of the missing fact, or -1 when done. Null facts also give -1, with outcome
// RLS_NONE.
int rls_decide(const rls_facts *facts, uint32_t *outcome) {
    uint32_t out = RLS_NONE;
    const int need = facts ? pass(facts->v, facts->known, &out) : -1;
    if (outcome) *outcome = out;
    return need;
}

// Unknown facts count with their stored value. If all are 0, relays_others=0 makes it
// suppressed_policy.
uint32_t rls_decide_all(const rls_facts *facts) {
    uint32_t out = RLS_NONE;
    if (facts) pass(facts->v, k_all_known, &out);
    return out;
}

// Gathered values are written into the caller's facts, so afterwards these show what the decision
// rested on.
uint32_t rls_walk(rls_facts *facts, rls_gather_fn gather, void *user) {
    if (!facts) return RLS_NONE;
    for (int round = 0; round < k_max_passes; round++) {
        uint32_t out = RLS_NONE;
        const int need = pass(facts->v, facts->known, &out);
        if (need < 0) return out;
        // In the last round no pass would follow to use a new fact, so none is gathered.
        if (!gather || round == k_max_passes - 1) return RLS_NONE;
        // Only the low byte is kept: 256 becomes 0, while -1 becomes 255 and matches neither 0 nor
        // 1.
        rls_fact_set(facts, need, uint8_t(gather(user, need) & 0xff));
    }
    return RLS_NONE;
}

int rls_row_count() { return k_rows; }

const rls_row *rls_row_at(int index) { return index >= 0 && index < k_rows ? &ROWS[index] : nullptr; }

// Each outcome stands in one row, so the first match is the only one.
const rls_row *rls_row_info(uint32_t outcome) {
    for (const rls_row &r : ROWS)
        if (r.outcome == outcome) return &r;
    return nullptr;
}

const char *rls_row_name(uint32_t outcome) {
    const rls_row *r = rls_row_info(outcome);
    return r ? r->name : "";
}

const char *rls_fact_name(int index) { return index >= 0 && index < RLS_FACT_COUNT ? FACTS[index].name : "?"; }

// Gives conditions, a tab and the outcome name: RLS-7 reads "via_cms=1 cms_ready=0", then
// "dropped_via_cms". The result is the full text length, so a value of size or more means buf was
// cut short.
int rls_row_describe(uint32_t outcome, char *buf, size_t size) {
    const rls_row *r = rls_row_info(outcome);
    if (!r || !buf || size == 0) return -1;
    char conds[200] = "";
    size_t used = 0;
    for (int c = 0; c < r->count; c++) {
        const int n = std::snprintf(conds + used, sizeof conds - used, "%s%s=%d", used ? " " : "",
                                    FACTS[r->cond[c].fact].name, r->cond[c].value);
        if (n > 0 && size_t(n) < sizeof conds - used) used += size_t(n);
    }
    if (used == 0) std::snprintf(conds, sizeof conds, "always");
    return std::snprintf(buf, size, "%s\t%s", conds, r->outcome_name);
}

char rls_facts_version() { return FACT_SET.version; }

size_t rls_facts_pack(const rls_facts *facts, char *out, size_t capacity) {
    // Null facts are passed on with an empty known mask.
    return fact_string_pack(FACT_SET, facts, facts ? facts->known : 0, out, capacity);
}

int rls_facts_unpack(const char *text, rls_facts *facts) {
    // The reader fills both the values and the known mask, so the result can go straight into
    // rls_decide.
    return facts ? fact_string_read(FACT_SET, text, facts, &facts->known) : 0;
}

bool rls_facts_other_version(const char *text) { return fact_string_other_version(FACT_SET, text) != 0; }
