// The relay answer table: how this station answers a heard relay request (or its fetch form).
// Thirty-nine facts given whole by the caller become a 64-bit term set; five staged sub-tables
// decide in turn: X refusal of held mail, R role, M reach, A effect on our volunteer slot, G answer
// group, each by its first row whose required terms are all present and forbidden ones absent.
// Called by the frame routing, the volunteer and the held mail on the event-loop thread; pure and
// constant.
#pragma once

#include <cstddef>
#include <cstdint>

enum relay_answer_fact : int {
    RAF_POLICY = 0, RAF_IS_NC, RAF_GW_LOCAL, RAF_GW_CLUSTER, RAF_HAVE_STORE, RAF_FETCH, RAF_WANT_FWD, RAF_MAIL_OK,
    RAF_CLEAR_MAIL, RAF_REQ_EMPTY, RAF_REQ_IS_US, RAF_DEST_EMPTY, RAF_DEST_IS_US, RAF_REQ_LISTED, RAF_DEST_LISTED,
    RAF_HOLD_PAIR, RAF_HELD_LEN, RAF_HELD_IS_MAIL, RAF_DEST_HEARD_HELPER, RAF_DEST_UNREACHED, RAF_CLUSTER_HEARS,
    RAF_TAKEN_SEEN, RAF_DONE_FOUND, RAF_DEST_HEARD_120, RAF_NEVER_NOTED, RAF_HOP_OF_KEPT, RAF_HELD_WAIT_KEEPS,
    RAF_CUSTODY_ARMED, RAF_FETCH_BODY, RAF_ASKER_HEARD_HELPER, RAF_ASKER_UNREACHED, RAF_MAC, RAF_SLOT, RAF_SAME_CRC,
    RAF_SAME_REQUESTER, RAF_DIRECT_BELOW_FLOOR, RAF_BACKHAUL_BELOW_FLOOR, RAF_HELP_MODE, RAF_NEW_SILENT,
    RAF_FACT_COUNT,
};

enum relay_answer_stage : uint8_t { RA_STAGE_X = 0, RA_STAGE_R, RA_STAGE_M, RA_STAGE_A, RA_STAGE_G, RA_STAGE_NONE };

enum relay_answer_role : uint8_t {
    RA_ROLE_NONE = 0, RA_ROLE_HOLDER, RA_ROLE_HOLDER_FETCH, RA_ROLE_FORWARDER, RA_ROLE_BACKHAUL_FORWARDER,
    RA_ROLE_BACKHAUL_HOLDER, RA_ROLE_VIA_CMS, RA_ROLE_FOR_HELD, RA_ROLE_KEEP_HELD, RA_ROLE_RESULT,
    RA_ROLE_ADDRESSEE_REACK, RA_ROLE_ADDRESSEE_PRESENCE,
};
enum relay_answer_reach : uint8_t { RA_REACH_NONE = 0, RA_REACH_VOLUNTEER, RA_REACH_BACKPATH_STUB, RA_REACH_UNROUTED };
enum relay_answer_effect : uint8_t {
    RA_EFFECT_NONE = 0, RA_EFFECT_KEEP, RA_EFFECT_ARM, RA_EFFECT_REPLACE, RA_EFFECT_REPLACE_PROTECTED,
};
enum relay_answer_group : uint8_t { RA_GROUP_NONE = 0, RA_GROUP_ALL, RA_GROUP_EARLY, RA_GROUP_LATE, RA_GROUP_FIRST2 };

// Classes of the volunteer slot this station already holds.
enum relay_answer_slot : uint8_t {
    RA_SLOT_IDLE = 0, RA_SLOT_ARMED, RA_SLOT_RESULT_ARMED, RA_SLOT_SPENT, RA_SLOT_OFFERED_HOLD, RA_SLOT_SELECT_STASHED,
    RA_SLOT_AWAITING_HANDOFF, RA_SLOT_TRANSFER_ACTIVE, RA_SLOT_PROTECTED_PENDING, RA_SLOT_TRANSFER_PENDING,
    RA_SLOT_HOLD_PENDING,
};

struct relay_answer_facts {
    uint8_t v[RAF_FACT_COUNT];
};

struct relay_answer_row {
    uint32_t id;
    uint8_t stage;
    uint64_t req, forb;  // term masks
    const char *reason;
    const char *note;      // where the rule comes from (rows that shadow others)
    const char *refusal;   // X: the refusal text, null for none
    uint8_t role;          // R
    uint8_t reach;         // M
    uint8_t effect;        // A
    uint8_t drop_kind;     // A: 0 none, 1 by message, 2 place cleared
    const char *log;       // A: event, null none
    const char *why;       // A: why text, null none
    uint8_t group;         // G
    bool shadows_all;      // shadows every later row of its stage
    uint8_t shadows[8];    // later row ids it may shadow (0 ends)
};

struct relay_answer_out {
    const char *event;
    bool hears, heard_unreached, held_checked;
    const char *refusal;
    bool nc_store, nc_hop_kept, keep_wait;
    uint8_t role;
    bool candidate, forwards, via_cms, for_held, result, backhaul, held;
    uint8_t reach;
    bool mac_busy;
    uint8_t effect;
    const char *effect_log, *effect_why;
    const char *drop_reason;
    bool drop;
    uint8_t group;
    uint32_t row_x, row_r, row_m, row_a, row_g;
    const char *role_reason, *effect_reason;
    bool failed;
    uint8_t failed_stage;  // 1 R, 2 M, 3 A, 4 G
};

void relay_answer_decide(const relay_answer_facts *facts, relay_answer_out *out);
// The held-mail refusal of the first stage X row that holds (null for X15) and its id; "relay_answer_no_row"
// with id 0 when none holds.
const char *relay_answer_refusal(const relay_answer_facts *facts, uint32_t *row_id);
uint8_t relay_answer_slot_classify(bool active, bool armed, bool armed_is_result, bool transfer, bool stashed,
                                   bool awaiting_handoff, bool hold_recorded, bool inside_hold);
bool relay_answer_slot_protected(uint8_t slot);
bool relay_answer_slot_inflight(uint8_t slot);
bool relay_answer_slot_transfer(uint8_t slot);
bool relay_answer_slot_pending(uint8_t slot);
// The want-forward bit of a requester's first ask: the ask was pending and the send is not nested.
int relay_answer_first_ask_want_fwd(bool ask_pending, bool nested);

const char *relay_answer_row_name(uint32_t id);
const char *relay_answer_role_name(uint32_t v);
const char *relay_answer_effect_name(uint32_t v);
const char *relay_answer_group_name(uint32_t v);
const char *relay_answer_reach_name(uint32_t v);
const char *relay_answer_slot_name(uint32_t v);
const char *relay_answer_fact_name(int index);
int relay_answer_fact_values(int index);
uint8_t relay_answer_fact_get(const relay_answer_facts *facts, int index);
void relay_answer_fact_set(relay_answer_facts *facts, int index, uint8_t value);
// "name=value" items in fact order joined by one blank; the full length.
int relay_answer_facts_format(const relay_answer_facts *facts, char *buf, size_t size);
char relay_answer_facts_version();
size_t relay_answer_facts_pack(const relay_answer_facts *facts, char *out, size_t size);  // always 40
int relay_answer_facts_unpack(const char *text, relay_answer_facts *facts);
bool relay_answer_facts_other_version(const char *text);
// "X/R/M/A/G" row names of a decision.
int relay_answer_rows_format(const relay_answer_out *out, char *buf, size_t size);

int relay_answer_row_count();
const relay_answer_row *relay_answer_row_info(uint32_t id);
uint8_t relay_answer_row_table(uint32_t id);  // the stage; RA_STAGE_NONE for an unknown id
int relay_answer_row_describe(uint32_t id, char *buf, size_t size);
bool relay_answer_row_may_shadow(uint32_t earlier, uint32_t later, const char **note);
// Ids of every row of that stage that holds for the facts; the count.
int relay_answer_matching_rows(uint8_t stage, const relay_answer_facts *facts, uint32_t *ids, int capacity);
bool relay_answer_rows_same_outcome(uint32_t a, uint32_t b);
