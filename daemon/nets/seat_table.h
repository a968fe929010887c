// The net-control seat table: every seat event (a tick, a heard heartbeat, a finished
// transmission, a close command...) is decided from one record of 138 one-byte facts. The facts
// are reduced to 143 boolean terms; the rows of the event's table name terms that must and must
// not hold; step rows add their actions and the walk goes on, the first other matching row
// decides. Pure functions on the loop thread; nothing here keeps state (apart from the diagnostic
// id-to-row index, built once).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SEAT_FACT_COUNT = 138;
constexpr int SEAT_TERM_COUNT = 143;
constexpr int SEAT_ROW_COUNT = 201;
constexpr int SEAT_ACTION_COUNT = 106;
constexpr int SEAT_EVENT_COUNT = 16;
constexpr int SEAT_TABLE_COUNT = 18;
constexpr uint32_t SEAT_TABLE_NONE = 18;
constexpr int SEAT_MAX_ACTIONS = 16;
constexpr int SEAT_MAX_LOGS = 6;
constexpr int SEAT_MAX_STEPS = 8;
constexpr int SEAT_PACKED_LEN = SEAT_FACT_COUNT + 1;

enum seat_fact_id : uint8_t {
    SEAT_F_role,
    SEAT_F_recalling,
    SEAT_F_close_req,
    SEAT_F_close_net,
    SEAT_F_close_auto,
    SEAT_F_has_nc,
    SEAT_F_has_via,
    SEAT_F_layer_on,
    SEAT_F_listen_only,
    SEAT_F_named,
    SEAT_F_my_number,
    SEAT_F_boot,
    SEAT_F_nc_vacant,
    SEAT_F_backoff_set,
    SEAT_F_backoff_hold,
    SEAT_F_rclock_pending,
    SEAT_F_rclock_fresh,
    SEAT_F_rclock_done,
    SEAT_F_hold_active,
    SEAT_F_alone,
    SEAT_F_alone_hold,
    SEAT_F_presence_logged,
    SEAT_F_score_wait,
    SEAT_F_rank_ok,
    SEAT_F_inelig_log_due,
    SEAT_F_succ_cs_set,
    SEAT_F_succ_due,
    SEAT_F_succ_us,
    SEAT_F_succ_delegated,
    SEAT_F_own_alt,
    SEAT_F_roster_alts,
    SEAT_F_sa_valid,
    SEAT_F_sa_fresh,
    SEAT_F_sa_same_net,
    SEAT_F_sa_from,
    SEAT_F_pend_valid,
    SEAT_F_pend_old,
    SEAT_F_pend_match,
    SEAT_F_cs_is_us,
    SEAT_F_owner_set,
    SEAT_F_owner_us,
    SEAT_F_owner_gone,
    SEAT_F_delegated_out,
    SEAT_F_delegated_self,
    SEAT_F_nc_cs_other,
    SEAT_F_our_acting,
    SEAT_F_our_delegated,
    SEAT_F_our_restored,
    SEAT_F_handover_delegated,
    SEAT_F_alt_handed,
    SEAT_F_volunteering,
    SEAT_F_seat_replaceable,
    SEAT_F_seat_run_full,
    SEAT_F_self_majority,
    SEAT_F_choice_tried,
    SEAT_F_an_majority,
    SEAT_F_an_minority,
    SEAT_F_vol_outranks,
    SEAT_F_nc_net_choice,
    SEAT_F_an_recovered,
    SEAT_F_owner_turned_down,
    SEAT_F_claim_wait,
    SEAT_F_sent,
    SEAT_F_reanchor_set,
    SEAT_F_reanchor_due,
    SEAT_F_next_due,
    SEAT_F_overdue,
    SEAT_F_clear_unslotted,
    SEAT_F_wait_armed,
    SEAT_F_wait_due,
    SEAT_F_roll_busy,
    SEAT_F_deadline_soon,
    SEAT_F_waited_roll,
    SEAT_F_late,
    SEAT_F_give_up_cycle,
    SEAT_F_give_up_vac,
    SEAT_F_late_logged,
    SEAT_F_bulletin_open,
    SEAT_F_alt_check_wait,
    SEAT_F_better_alt,
    SEAT_F_rep_wanted,
    SEAT_F_rep_why,
    SEAT_F_nc_anchor_valid,
    SEAT_F_line_busy,
    SEAT_F_rep_done,
    SEAT_F_nc_numbered,
    SEAT_F_arm_why,
    SEAT_F_rival_recent,
    SEAT_F_aired,
    SEAT_F_cl_ack_match,
    SEAT_F_cl_ack_net,
    SEAT_F_cl_heard_same,
    SEAT_F_cl_eligible,
    SEAT_F_cl_names_succ,
    SEAT_F_cl_closed_standin,
    SEAT_F_from_us,
    SEAT_F_repeated,
    SEAT_F_an_named,
    SEAT_F_an_ours,
    SEAT_F_an_wanted,
    SEAT_F_join_is_ours,
    SEAT_F_rx_via,
    SEAT_F_from_member,
    SEAT_F_from_prev_owner,
    SEAT_F_alt_on_roster,
    SEAT_F_alt_is_successor,
    SEAT_F_nc_is_us,
    SEAT_F_closing,
    SEAT_F_net_closed_flag,
    SEAT_F_from_nc,
    SEAT_F_from_via,
    SEAT_F_from_replaced,
    SEAT_F_an_acting,
    SEAT_F_an_delegated,
    SEAT_F_an_restored,
    SEAT_F_taken,
    SEAT_F_from_roster_or_prev,
    SEAT_F_from_owner,
    SEAT_F_term_cmp,
    SEAT_F_cnt_cmp,
    SEAT_F_from_lt_nc,
    SEAT_F_nc_gave_up,
    SEAT_F_direct_fresh,
    SEAT_F_term_same,
    SEAT_F_from_backoff,
    SEAT_F_via_eq_rx,
    SEAT_F_rf_set,
    SEAT_F_from_rf,
    SEAT_F_rf_live,
    SEAT_F_adopted,
    SEAT_F_an_alt_set,
    SEAT_F_nc_cs_set,
    SEAT_F_nc_cs_from,
    SEAT_F_was_us,
    SEAT_F_from_on_roster,
    SEAT_F_adopt_fos,
    SEAT_F_safety_critical,
    SEAT_F_edges_any,
};

enum seat_action : uint32_t {
    SEAT_A_NONE = 0,
    SEAT_A_DECIDE_REPEAT_TICK,
    SEAT_A_DECIDE_TICK,
    SEAT_A_DECIDE_FOLLOW_OTHER,
    SEAT_A_DECIDE_FOLLOW_CLOSING,
    SEAT_A_DECIDE_FOLLOW,
    SEAT_A_DECIDE_FOLLOW_TAIL,
    SEAT_A_DECIDE_HOLD,
    SEAT_A_DECIDE_ADOPT_REPEAT,
    SEAT_A_DECIDE_REPEAT_ARM_HANDOVER,
    SEAT_A_DECIDE_REPEAT_ARM_RELAY,
    SEAT_A_DECIDE_REPEAT_ARM_RIVAL,
    SEAT_A_DECIDE_REPEAT_ARM_CLOSING,
    SEAT_A_DECIDE_REPEAT_ARM_CLOSING_NOTED,
    SEAT_A_REDISPATCH_SET_ASIDE,
    SEAT_A_REDISPATCH_SET_ASIDE_GAVE_UP,
    SEAT_A_REDISPATCH_VIA,
    SEAT_A_REDISPATCH_PENDING,
    SEAT_A_RESIGN_DISABLED,
    SEAT_A_BOOT_CLOCK,
    SEAT_A_RCLOCK_CLEAR,
    SEAT_A_SA_CONSUME,
    SEAT_A_PRESENCE_LOGGED,
    SEAT_A_SCORE_STAMP,
    SEAT_A_SUCCESSOR_EXPIRE,
    SEAT_A_INELIG_STAMP,
    SEAT_A_CLAIM_ARM,
    SEAT_A_SEAT_STAMP,
    SEAT_A_DELEGATED_OUT_CLEAR,
    SEAT_A_OWNER_WRITE,
    SEAT_A_KEY_CLAIM,
    SEAT_A_CLAIM_RESTORE,
    SEAT_A_CLAIM,
    SEAT_A_DEADLINE_PUSH,
    SEAT_A_WAITED_ROLL_SET,
    SEAT_A_LATE_LOGGED_SET,
    SEAT_A_KEY_CLOSING,
    SEAT_A_KEY_CLOSING_UNSLOTTED,
    SEAT_A_WAIT_DISARM,
    SEAT_A_WAIT_ARM,
    SEAT_A_HAND_ON_CALLED_OFF,
    SEAT_A_GOODBYE,
    SEAT_A_RESIGN_OPERATOR_CLOSE,
    SEAT_A_REANCHOR_CONSUME,
    SEAT_A_KEY_ANCHOR,
    SEAT_A_KEY_ANCHOR_UNSLOTTED,
    SEAT_A_NEXT_ANCHOR,
    SEAT_A_PUBLISH,
    SEAT_A_REPEAT_CANCEL,
    SEAT_A_REPEAT_STAMP,
    SEAT_A_REPEAT_COUNT,
    SEAT_A_REPEAT_DONE,
    SEAT_A_KEY_REPEAT,
    SEAT_A_EDGE_ADD_CLAIM,
    SEAT_A_RCLOCK_ARM,
    SEAT_A_KEY_REPEAT_CLOSING,
    SEAT_A_CLOSE_ACKED_REPEAT,
    SEAT_A_CLOSE_ACKED_CLAIM,
    SEAT_A_REPEAT_ARMED,
    SEAT_A_RCLOCK_RESTART,
    SEAT_A_REPEAT_CEDE,
    SEAT_A_MEMBER_SIGN,
    SEAT_A_PENDING_STORE,
    SEAT_A_NET_CLOSED,
    SEAT_A_OWNER_STEPPED_DOWN,
    SEAT_A_NC_CLOSED,
    SEAT_A_CLOSE_GRACE,
    SEAT_A_HOLD_ARM,
    SEAT_A_KEEP_REANCHOR,
    SEAT_A_SEAT_LOST,
    SEAT_A_BACKOFF_BUMP,
    SEAT_A_NAME_COLLISION_KEEP,
    SEAT_A_NAME_COLLISION_LOSE,
    SEAT_A_MERGE_LOST,
    SEAT_A_YIELD,
    SEAT_A_GOODBYE_CLEAR,
    SEAT_A_SET_ASIDE_STORE,
    SEAT_A_LEFT_NC_ANCHOR,
    SEAT_A_ADOPT,
    SEAT_A_OTHER_NET_SEEN,
    SEAT_A_SUCCESSOR_NAMED,
    SEAT_A_SET_NAME,
    SEAT_A_EDGES_DROP,
    SEAT_A_OWNER_BACK,
    SEAT_A_SUCCEEDED,
    SEAT_A_STANDIN_FOLLOWED,
    SEAT_A_MERGED_AWAY,
    SEAT_A_SEAT_PASSED,
    SEAT_A_NC_CS_SET,
    SEAT_A_OWNER_KNOWN,
    SEAT_A_DELEGATED_OUT_SET,
    SEAT_A_FOLLOW_FIXED,
    SEAT_A_ALT_MARKS,
    SEAT_A_FOLLOW_END,
    SEAT_A_PENDING_EXPIRE,
    SEAT_A_PENDING_CONSUME,
    SEAT_A_ALT_CHECK_STAMP,
    SEAT_A_HAND_ON_ARM,
    SEAT_A_CLOSE_REQUEST,
    SEAT_A_PRESENCE_STAMP,
    SEAT_A_MEMBER_HEARD,
    SEAT_A_RESIGN_ALONE,
    SEAT_A_ALONE_ROLL,
    SEAT_A_CLOSE_NET_ORDER,
    SEAT_A_CLOSING_NOTE,
    SEAT_A_VOLUNTEER_ARM,
};

enum seat_event : uint32_t {
    SEAT_EV_TICK_GATE, SEAT_EV_REPEAT_TICK, SEAT_EV_TICK, SEAT_EV_ANCHOR, SEAT_EV_HOLD,
    SEAT_EV_ADOPT_REPEAT, SEAT_EV_REPEAT_ARM, SEAT_EV_FOLLOW, SEAT_EV_FOLLOW_TAIL, SEAT_EV_NC_JOINED,
    SEAT_EV_SET_ASIDE_JOINED, SEAT_EV_PENDING_NAMED, SEAT_EV_TX_COMPLETE, SEAT_EV_STANDIN_ALT,
    SEAT_EV_CLOSE_CMD, SEAT_EV_PRESENCE,
};

enum seat_table_id : uint32_t {
    SEAT_TABLE_G, SEAT_TABLE_RT, SEAT_TABLE_T, SEAT_TABLE_CA, SEAT_TABLE_CD, SEAT_TABLE_A,
    SEAT_TABLE_AH, SEAT_TABLE_Q, SEAT_TABLE_R, SEAT_TABLE_F, SEAT_TABLE_FT, SEAT_TABLE_J,
    SEAT_TABLE_W, SEAT_TABLE_P, SEAT_TABLE_X, SEAT_TABLE_H, SEAT_TABLE_O, SEAT_TABLE_PR,
};

enum seat_state_id : uint32_t {
    SEAT_ST_SAME, SEAT_ST_IDLE, SEAT_ST_FOLLOWING, SEAT_ST_FOLLOWING_VIA, SEAT_ST_CANDIDATE,
    SEAT_ST_CANDIDATE_RECALL, SEAT_ST_ANCHORING, SEAT_ST_CLOSING_STEP_DOWN, SEAT_ST_CLOSING_NET,
    SEAT_ST_HAND_ON,
};

enum seat_order_reason : uint8_t {
    SEAT_ORDER_OWNER, SEAT_ORDER_HANDED_OVER, SEAT_ORDER_DELEGATED, SEAT_ORDER_TOOK_OVER,
    SEAT_ORDER_LIVE, SEAT_ORDER_CALLSIGN, SEAT_ORDER_RESTORED, SEAT_ORDER_NET_CHOICE,
};

enum seat_note_kind : uint8_t { SEAT_NOTE_NONE, SEAT_NOTE_KEEP, SEAT_NOTE_YIELD };

struct seat_facts {
    uint8_t v[SEAT_FACT_COUNT];
};

struct seat_log_entry {
    const char *key;
    const char *arg;  // null: none
    uint8_t pos;      // place in the action list the log stands before
};

struct seat_outcome {
    uint32_t event;
    uint32_t state_before;
    uint32_t state_after;  // 0: same
    uint32_t actions[SEAT_MAX_ACTIONS];
    uint8_t action_count;
    seat_log_entry logs[SEAT_MAX_LOGS];
    uint8_t log_count;
    const char *why;
    uint8_t costly;          // the rank score is wanted (the score step row was applied)
    uint8_t keys;            // some action keys the transmitter
    uint8_t line_wait_row;   // the deciding row is one of the line-busy wait rows
    uint8_t claim_successor;
    uint8_t claim_behind_successor;
    uint8_t check_acting;    // claim-time check bits
    uint8_t check_delegated;
    uint8_t goodbye_step_down;
    uint8_t goodbye_hand_to;
    uint8_t adopt_logged;
    uint8_t adopt_clear_backoff;
    uint8_t adopt_hold_clear;
    uint8_t adopt_repeat;
    uint8_t adopt_clear_handed_to;
    uint8_t adopt_clear_set_aside;
    uint32_t claim_kind;  // 0..3
    uint32_t adopt_kind;  // 0..3
    uint8_t order_yield;
    uint8_t order_reason;
    uint8_t stranger;
    uint8_t net_choice_yield;
    uint16_t prefix_mark;  // logs (high byte) and actions (low byte) held when the deciding row was found
    uint32_t table_row[SEAT_TABLE_COUNT];
    uint32_t steps[SEAT_MAX_STEPS];
    uint8_t step_count;
    uint8_t no_row;
    uint32_t no_row_table;
};

// The seat order comparison of this station's seat with a heard holder.
struct seat_order_result {
    bool yield;
    uint8_t reason;  // seat_order_reason
};

// Fills the outcome of one event from one fact record.
void seat_decide(uint32_t event, const seat_facts *facts, seat_outcome *out);
// Decides; when the outcome is costly, sets rank_ok from rank(ctx) and decides again.
void seat_decide_costly(uint32_t event, seat_facts *facts, bool (*rank)(void *ctx), void *ctx, seat_outcome *out);
// Re-decision after the player set clear_unslotted: true when the new outcome replaced the old one
// keeping its prefix (or when the new walk had no row, which also replaces it, answering false).
bool seat_redecide_after_clear(uint32_t event, const seat_facts *facts, seat_outcome *out);
bool seat_same_prefix(const seat_outcome *old_out, const seat_outcome *new_out, int last_index);
// The tables an event walks, in order; the count written.
int seat_event_tables(uint32_t event, uint32_t *list, int room);

// The term comparison fact: 1 when the heard term is 1 to 7 ahead of ours (modulo 16), 2 when ours
// is ahead, 0 when they are equal or exactly eight apart.
uint8_t seat_term_cmp(uint32_t heard_term, uint32_t our_term);

// Terms 1..143 (place 0 stays false).
void seat_compute_terms(const seat_facts *facts, bool terms[SEAT_TERM_COUNT + 1]);
seat_order_result seat_order_of(const seat_facts *facts);
uint32_t seat_state_of(const seat_facts *facts);
uint32_t seat_state_classify(uint8_t role, uint8_t recalling, uint8_t close_req, uint8_t close_net,
                             uint8_t close_auto, uint8_t has_nc, uint8_t has_via);

// Names ("?" out of range).
const char *seat_event_name(uint32_t event);
const char *seat_state_name(uint32_t state);
const char *seat_table_name(uint32_t table);
const char *seat_row_name(uint32_t id);
const char *seat_action_name(uint32_t action);
const char *seat_fact_name(uint32_t fact);
const char *seat_order_reason_name(uint32_t reason);
uint32_t seat_fact_values(uint32_t fact);  // 0 out of range
bool seat_event_from_name(const char *name, uint32_t *event);

// Facts as text.
uint8_t seat_fact_get(const seat_facts *facts, uint32_t i);  // 0 out of range
void seat_fact_set(seat_facts *facts, uint32_t i, uint8_t value);
int seat_facts_format(const seat_facts *facts, char *buf, size_t size);  // the full length
char seat_facts_version(void);
int seat_facts_pack(const seat_facts *facts, char *buf, size_t size);  // 139; writes nothing with size 0
// Exactly 139 characters, the version letter, digits in range: 1, else 0 and facts untouched.
int seat_facts_unpack(const char *text, seat_facts *facts);
int seat_facts_other_version(const char *text);

// Diagnostics, never called by the daemon.
uint32_t seat_row_table(uint32_t id);  // SEAT_TABLE_NONE when unknown
bool seat_row_is_step(uint32_t id);
const char *seat_row_src(uint32_t id);
int seat_row_describe(uint32_t id, char *buf, size_t size);
bool seat_row_may_shadow(uint32_t a, uint32_t b, const char **reason);
int seat_matching_rows(uint32_t table, const seat_facts *facts, uint32_t *ids, int room);
bool seat_rows_same_outcome(uint32_t a, uint32_t b);
bool seat_step_row_has_effect(uint32_t id);
