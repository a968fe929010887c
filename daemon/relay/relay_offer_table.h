// The relay offer table ("rls"): when an armed relay offer's slot comes due, whether the offer
// goes on the air, is put off, is dropped, or a delivered-result answer goes out in its place.
// Eleven yes/no facts gathered on demand through the volunteer's callback, in the order the rows
// first need them; rows RLS-1..RLS-8 and RLS-11 tried in order, the first that holds decides.
// Pure and constant: any thread (the volunteer walks it on the event-loop thread).
#pragma once

#include <cstddef>
#include <cstdint>

enum rls_fact : int {
    RLS_BUSY = 0,
    RLS_ANSWER_DELIVERED = 1,
    RLS_REQUEST_SEEN = 2,
    RLS_WINDOW_PASSED = 3,
    RLS_INFLIGHT = 4,
    RLS_LISTEN_ONLY = 5,
    RLS_RELAYS_OTHERS = 6,
    RLS_VIA_CMS = 7,
    RLS_CMS_READY = 8,
    RLS_FOR_HELD = 9,
    RLS_HELD_REFUSED = 10,
    RLS_FACT_COUNT = 11,
};

// Outcome codes: each row's code is the number in its name; 0 none decided.
enum rls_outcome : uint32_t {
    RLS_NONE = 0,
    RLS_DROPPED_WINDOW_PASSED = 1,
    RLS_RESET_WINDOW_PASSED = 2,
    RLS_PUT_OFF = 3,
    RLS_DROPPED_LISTEN_ONLY = 4,
    RLS_SUPPRESSED_POLICY = 5,
    RLS_RESULT_ANSWER = 6,
    RLS_DROPPED_VIA_CMS = 7,
    RLS_DROPPED_FOR_HELD = 8,
    RLS_SEND = 11,
};

struct rls_facts {
    uint8_t v[RLS_FACT_COUNT];
    uint32_t known;  // bit i: fact i is known
};

struct rls_cond {
    uint8_t fact;
    uint8_t value;
};

struct rls_row {
    uint32_t outcome;
    const char *name;
    const char *outcome_name;
    uint8_t count;  // conditions used, 0..5
    rls_cond cond[5];
};

// The value (0 or 1) of a missing fact, fetched from the volunteer.
typedef uint8_t (*rls_gather_fn)(void *user, int fact);

void rls_facts_init(rls_facts *facts);
void rls_fact_set(rls_facts *facts, int index, uint8_t value);
bool rls_fact_known(const rls_facts *facts, int index);
// -1 with the deciding outcome, or the index of the first unknown fact a row needs (outcome 0).
int rls_decide(const rls_facts *facts, uint32_t *outcome);
uint32_t rls_decide_all(const rls_facts *facts);
// The outcome, fetching each missing fact through gather as the rows need it; 0 when it gave up.
uint32_t rls_walk(rls_facts *facts, rls_gather_fn gather, void *user);
int rls_row_count();
const rls_row *rls_row_at(int index);
const rls_row *rls_row_info(uint32_t outcome);
const char *rls_row_name(uint32_t outcome);  // "" for a code that names no row
const char *rls_fact_name(int index);        // "?" outside 0..10
// "conditions\toutcome name"; the full length, or -1 for an unknown code or size 0.
int rls_row_describe(uint32_t outcome, char *buf, size_t size);
char rls_facts_version();
size_t rls_facts_pack(const rls_facts *facts, char *out, size_t capacity);  // always 12
int rls_facts_unpack(const char *text, rls_facts *facts);
bool rls_facts_other_version(const char *text);
