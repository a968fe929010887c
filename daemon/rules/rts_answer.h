// The RTS answer table: what this station says when another asks it for the channel (go, not now,
// too weak, or nothing). Twelve yes/no facts gathered on demand through the caller's callback;
// rows RTA-1..RTA-12 tried in order, the first whose conditions all hold decides. Pure and
// constant: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

enum rta_answer : uint32_t { RTA_SILENT = 0, RTA_GO = 1, RTA_NOT_NOW = 2, RTA_TOO_WEAK = 3 };

enum rta_fact : int {
    RTA_NO_TX = 0,
    RTA_NO_ASK = 1,
    RTA_UNIT_BULK = 2,
    RTA_HEARD_BELOW_BULK = 3,
    RTA_CROSSING = 4,
    RTA_ID_HIGHER = 5,
    RTA_RX_SESSION = 6,
    RTA_OWN_EXCHANGE = 7,
    RTA_RELAY_SEARCH = 8,
    RTA_ROLL_HOLD = 9,
    RTA_REGRANT = 10,
    RTA_AIR_RESERVED = 11,
    RTA_FACT_COUNT = 12,
};

struct rta_facts {
    uint8_t v[RTA_FACT_COUNT];
    uint32_t known;  // bit i: fact i is known
};

struct rta_cond {
    int8_t fact;  // -1: no condition
    uint8_t value;
};

struct rta_row {
    uint32_t id;
    const char *name;
    rta_cond cond[2];
    uint32_t answer;
    const char *why;
};

// The caller's fact gathering: the value of fact `fact`, needed by the row at `row_index`.
typedef uint8_t (*rta_gather_fn)(void *user, int fact, int row_index);

void rta_facts_init(rta_facts *facts);
void rta_fact_set(rta_facts *facts, int index, uint8_t value);
bool rta_fact_known(const rta_facts *facts, int index);
// The deciding row id (1..12), gathering unknown facts as the rows need them; 0 when none decides.
uint32_t rta_walk(rta_facts *facts, rta_gather_fn gather, void *user);
// -1 with *row_id set when the walk is done, or the index of the first unknown fact it needs.
int rta_decide(const rta_facts *facts, uint32_t *row_id);
uint32_t rta_decide_all(const rta_facts *facts);
int rta_row_count();
const rta_row *rta_row_at(int index);
const rta_row *rta_row_info(uint32_t id);
const char *rta_row_name(uint32_t id);  // "" outside 1..12
const char *rta_fact_name(int index);   // "?" outside 0..11
const char *rta_answer_name(uint32_t code);
// "conditions\tanswer\twhy"; the full length, or -1 for an unknown id or size 0.
int rta_row_describe(uint32_t id, char *buf, size_t size);
char rta_facts_version();
size_t rta_facts_pack(const rta_facts *facts, char *out, size_t capacity);  // always 13
int rta_facts_unpack(const char *text, rta_facts *facts);
int rta_facts_other_version(const char *text);
