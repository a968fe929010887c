// The send-queue gate table: 25 ordered rows over 28 one-byte facts that decide whether the head
// of the client send queue may go to the MAC now, and if not, why not. The walk asks for one fact
// at a time; the gatekeeper (send_queue.h) gathers it from the loop and walks again. Pure and
// constant: any thread. Every text returned is a constant of this module.
#pragma once

#include <cstddef>
#include <cstdint>

enum sqg_fact : int {
    SQG_MAC_BUSY = 0,
    SQG_MAC_RX_OR_DEFER = 1,
    SQG_PENDING_SEND = 2,
    SQG_TUNE_HOLD = 3,
    SQG_TX_INHIBIT = 4,
    SQG_STAGGER_RUNNING = 5,
    SQG_STAGGER_ENDS_IN_TICK = 6,
    SQG_TX_OUTSTANDING = 7,
    SQG_RELAY_HANDOFF = 8,
    SQG_LANE_FREE = 9,
    SQG_SOS_ARMED = 10,
    SQG_SOS_CLEAR_HOLD = 11,
    SQG_EMERG_RX_HOLD = 12,
    SQG_ROLL_HOLD = 13,
    SQG_LISTEN_HOLD = 14,
    SQG_LISTEN_BULK = 15,
    SQG_RESULT_LISTEN = 16,
    SQG_FM_VOICE = 17,
    SQG_FRAME_SENSE = 18,
    SQG_RELEASE_RUNNING = 19,
    SQG_RELEASE_ENDS_IN_TICK = 20,
    SQG_PACE_HOLD = 21,
    SQG_BULK_BUSY = 22,
    SQG_FZEVRA = 23,
    SQG_SLOT_WAITING = 24,
    SQG_SLOT_ENDS_IN_TICK = 25,
    SQG_TAKEN = 26,
    SQG_QUEUE_EMPTY = 27,
    SQG_FACT_COUNT = 28,
};

enum sqg_kind : int32_t { SQG_KIND_HOLD = 0, SQG_KIND_HOLD_POP = 1, SQG_KIND_EMPTY = 2, SQG_KIND_ADMIT = 3 };

enum sqg_arm : int32_t {
    SQG_ARM_NONE = 0,
    SQG_ARM_AIR_EDGE = 1,
    SQG_ARM_HOLD_END = 2,
    SQG_ARM_FRAME_BUSY = 3,
    SQG_ARM_POP_HOLD_END = 4,
};

struct sqg_facts {
    uint8_t v[SQG_FACT_COUNT];  // 0 or 1
    uint32_t known;             // bit i: fact i has been gathered
};

struct sqg_cond {
    uint8_t fact;
    uint8_t value;
};

struct sqg_row {
    int32_t id;
    const char *name;  // "SQG-<id>"
    const char *gate;
    int32_t kind;  // sqg_kind
    int32_t arm;   // sqg_arm
    const char *arm_detail;  // null when none
    int32_t cond_count;
    sqg_cond cond[4];
};

constexpr size_t SQG_FACT_STRING_LEN = 29;  // version letter + 28 digits; buffers take 30

inline void sqg_fact_set(sqg_facts *f, int index, uint8_t value) {
    f->v[index] = value ? 1 : 0;
    f->known |= 1u << index;
}
inline bool sqg_fact_known(const sqg_facts *f, int index) { return (f->known >> index) & 1u; }

// The next fact the walk needs (0..27), or -1 once decided with *row_id the deciding row (0: none).
int sqg_decide(const sqg_facts *facts, int32_t *row_id);
// Every fact taken as known; the deciding row id (0 when none).
int32_t sqg_decide_all(const sqg_facts *facts);

int sqg_row_count();
const sqg_row *sqg_row_at(int index);  // null above 24
const sqg_row *sqg_row_info(int32_t id);  // null for an unknown id
const char *sqg_row_name(int32_t id);  // "" for an unknown id
const char *sqg_kind_name(int32_t kind);  // "?" otherwise
const char *sqg_arm_name(int32_t arm);  // "?" otherwise
const char *sqg_fact_name(int index);  // "?" out of range
// "conditions\tgate\tkind\tarm"; the formatter's result, -1 for an unknown id or size 0.
int sqg_row_describe(int32_t id, char *buf, size_t size);

char sqg_facts_version();  // 'W'
// Writes the version letter and up to 28 digits that fit; always returns 29.
size_t sqg_facts_pack(const sqg_facts *facts, char *out, size_t capacity);
// 1 and every fact set and known for a valid 29-character text; 0 with the record untouched.
int sqg_facts_unpack(const char *text, sqg_facts *facts);
int sqg_facts_other_version(const char *text);

// bulk_busy, or (not fzevra and slot_waiting and not slot_ends_in_tick).
bool sqg_bulk_hold(const sqg_facts *facts);
// pace_hold or sqg_bulk_hold: the pop is capped to short-burst sizes.
bool sqg_pop_cap_sb(const sqg_facts *facts);

// The release wait's base: 350 ms after a fresh operator submit, else 150 ms.
uint32_t drain_release_base_ms(const char *why);
