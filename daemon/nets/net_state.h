// The one net the station runs, follows or belongs to: its name and identifiers, the seat
// standing, the roster, the join and leave records and the net settings, with the operations that
// save it to the ten "net_" settings, restore it at start, drop it and forget it. The record is
// the nets part's own (made by the daemon's nets row) and is touched on the loop thread only;
// other threads read the published copies of net_view.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/frames/net_frame.h"
#include "daemon/loop/event_loop.h"
#include "daemon/nets/held_list.h"

struct station_manager;

constexpr int NET_ROSTER_MAX = 127;
constexpr int NET_NAME_LEN = 8;
constexpr int NET_CALL_LEN = 10;
constexpr int NET_EDGE_SLOTS = 4;
constexpr int NET_LINE_PURPOSES = 7;

// Roster row flags.
constexpr uint8_t NET_ROW_HEARD_THROUGH = 0x01;
constexpr uint8_t NET_ROW_NOT_HEARD = 0x02;
constexpr uint8_t NET_ROW_LEFT = 0x04;
constexpr uint8_t NET_ROW_ALT_MASK = 0x18;
constexpr uint8_t NET_ROW_OWNER_MARK = 0x20;

// Seat standing.
constexpr uint32_t NET_SEAT_NONE = 0;
constexpr uint32_t NET_SEAT_CLAIMING = 1;
constexpr uint32_t NET_SEAT_HOLDING = 2;

// Kinds of seat claim the net starts; a restore starts the restore kind.
constexpr uint8_t NET_CLAIM_RESTORE = 3;

struct net_roster_row {
    char callsign[NET_CALL_LEN + 1];
    uint8_t number;
    uint8_t flags;
    int64_t listed_at_s;
    int64_t last_heard_s;
    uint64_t relisted_ms;
    int32_t ride;
    uint8_t listed_here;
    uint8_t source;  // 0 roster copy, 1 net control's roster frame, 2 heard from the member
    uint8_t row_edition;
    int32_t row_edition_seq;
    uint8_t signed_term;
};

struct net_edge {
    char callsign[NET_CALL_LEN + 1];
    uint8_t countdown;
    uint8_t claim;
    uint8_t heard;
};


// Callsigns compare without case (an empty or null one equals nothing); a copy is cut to fit.
bool net_cs_equal(const char *a, const char *b);
void net_cs_copy(char *dst, size_t size, const char *src);

// Member sets: number n (1..127) at bit n-1 of two 64-bit words.
struct net_set {
    uint64_t w[2];
};

// Why a frame waits to be keyed (one per kind of frame that can be held): the reason, when the
// present wait began and when it was last noted (monotonic ms; 0: no wait).
struct net_wait {
    char why[24];
    uint64_t start_ms, last_ms;
};

// How well the net control reached its members at the last roll call, and the member that hears
// the most others (shown to the operator; advice when another member would run the net better).
struct net_reach {
    uint8_t called, direct, through, missing;
    uint8_t we_hear;  // live members heard here lately
    char better[NET_CALL_LEN + 1];
    uint8_t better_hears;
    bool advise;
    bool made;  // a roll was judged
};

// A relist the net control owes a listed member that asked to join again (callsign empty: free).
constexpr int NET_RELIST_SLOTS = 4;
struct net_relist_slot {
    char callsign[NET_CALL_LEN + 1];
    uint64_t due_ms;
    uint8_t quick;  // a new listing: not counted as the member's answer of this cycle
    net_wait wait;
};

// A join a member heard from a station not live on the roster, passed along to the net control
// in case it did not hear it (callsign empty: free).
constexpr int NET_PASS_SLOTS = 4;
struct net_pass_slot {
    char callsign[NET_CALL_LEN + 1];
    uint8_t asked;  // the number the joiner asked for (0: none)
    uint64_t due_ms;
    net_wait wait;
};

// A member's roster request, the answer slot armed for another member's request, and the copy
// queued for it.
struct net_roster_ask {
    uint8_t number;  // the member asked (0: anyone)
    uint8_t want;    // 0 roster, 1 roster and standing orders, 2 standing orders, 3 held-mail list
    uint8_t tries;
    uint64_t next_ms;
    net_wait wait;
    char edge_asked_cs[NET_CALL_LEN + 1];  // the relay last asked for the roster it carries
    uint8_t ans_armed;
    char ans_cs[NET_CALL_LEN + 1];
    uint64_t ans_due_ms;
    uint8_t ans_want;
    int64_t copy_tx_id;  // outbox id of the queued roster copy (0: none)
    char copy_to[NET_CALL_LEN + 1];
};

// The members handed to a new net control as passed-along joins.
struct net_handoff {
    struct {
        char callsign[NET_CALL_LEN + 1];
        uint8_t number;
        uint8_t listed, sent;
    } entry[NET_ROSTER_MAX];
    uint8_t count, index;
    uint64_t next_ms;
    uint32_t interval_ms;
    uint8_t skip_listed;
    uint8_t resends;
    uint64_t ack_due_ms;
    net_wait wait;
};

// The owner's instruction to the net control running its net.
struct net_instruct_state {
    uint8_t pending;
    uint8_t kind;  // 1 remove .. 7 report
    uint8_t number;
    uint8_t value;
    char callsign[NET_CALL_LEN + 1];
    uint8_t tries;
    uint64_t next_ms;
    net_wait wait;
    char sent_to[NET_CALL_LEN + 1];
    uint8_t sends_done;
    uint8_t report_heard;
};

// The net report mailed to the owner and the last roll's result it tells of.
struct net_report_state {
    int64_t outbox_id;
    uint64_t roll_ms;  // when the last report after a roll was queued (0: never)
    uint8_t roll_pending;
    uint8_t held_logged;
    uint64_t next_try_ms;
    uint8_t last_roll_known;
    uint8_t last_roll_seq;
    net_set last_roll_heard, last_roll_through, last_roll_missing;
};

// The running roll call (cleared whole when a roll starts or ends; the sequence lives outside).
// Times are monotonic ms; 0 means unset.
struct net_roll_call {
    uint8_t called_here;  // this station called it (net control)
    uint8_t first, last;
    uint8_t inferred;  // learned from a check-in, not from the roll frame
    uint8_t edition;
    uint64_t slot0_ms;  // start of the slot of first
    int32_t lane;       // plan slot the roll was heard on; check-ins and tallies go there
    net_set heard, missing, vouched, relayed_sos, tally_acc, confirmed;
    uint8_t tally_partial;
    uint8_t last_heard_number;
    uint8_t checkin_done, again_done;
    uint8_t first_tally_sent;
    uint8_t tail;
    uint64_t tail_start_ms;
    uint64_t deadline_ms;
    uint8_t await_air;
    uint64_t submit_seq;
    uint8_t tag;  // bulletin tag the roll carries
};

// Why a wanted roll waited: the first and last note and up to eight reasons with their time.
struct net_roll_wait {
    uint64_t first_ms, last_ms;
    uint32_t count;
    struct {
        char why[24];
        uint64_t ms;
    } entry[8];
    uint8_t entries;
    uint8_t held_logged;
};

// The net-control seat's own fields, kept by the seat player. Times are monotonic ms unless
// named _s (wall seconds); 0 means unset.
struct net_seat {
    uint8_t cycle_seq;  // heartbeats sent in this term (also raised by every adopt)
    uint32_t anchor_live;
    uint64_t anchor_wall_s;
    uint64_t next_anchor_ms;
    uint64_t score_until_ms;
    uint8_t close_req;
    uint64_t goodbye_deadline_ms;
    uint8_t close_net;
    uint8_t waited_roll;
    uint8_t close_auto;
    uint8_t late_logged;
    uint64_t nc_presence_ms;
    uint8_t presence_logged;
    uint64_t line_wait_until_ms;
    uint64_t reanchor_at_ms;
    uint8_t claim_unslotted;
    uint8_t seat_restored;
    uint8_t claim_restored;
    uint64_t member_heard_ms;
    uint64_t alone_roll_ms;
    uint64_t resigned_alone_ms;
    char replaced_cs[NET_CALL_LEN + 1];
    uint8_t recalling;
    uint8_t volunteering;
    char choice_cs[NET_CALL_LEN + 1];
    uint8_t choice_term, choice_count, choice_edition, choice_run;
    uint64_t choice_note_ms;
    char vol_target_cs[NET_CALL_LEN + 1];
    uint8_t vol_target_term, vol_target_count;
    uint8_t vol_own_count;  // this station's own live count when it volunteered
    char tried_choice_cs[NET_CALL_LEN + 1];
    uint8_t tried_choice_term;
    char recall_target_cs[NET_CALL_LEN + 1];
    uint8_t recall_target_term;
    uint8_t choice_asked, choice_followed, choice_watch_count;
    char rx_via[NET_CALL_LEN + 1];
    uint64_t direct_anchor_ms;
    uint64_t own_aired_ms;  // when this station's last airing ended (monotonic ms)
    net_heartbeat direct_anchor;
    uint8_t direct_anchor_valid;
    char backoff_cs[NET_CALL_LEN + 1];
    uint8_t backoff_count;
    uint64_t handover_hold_until_ms;
    uint8_t pending_valid;
    net_heartbeat pending_anchor;
    char pending_cs[NET_CALL_LEN + 1];
    uint64_t pending_ms;
    char handed_to_cs[NET_CALL_LEN + 1];
    uint64_t handed_to_until_ms;
    uint8_t repeat_armed;
    uint32_t repeat_wait_ms;
    uint64_t repeat_stamp_ms;
    char repeat_why[12];
    char repeat_rival_cs[NET_CALL_LEN + 1];
    uint64_t rival_armed_ms, rival_aired_ms;
    uint8_t sa_valid;
    char sa_cs[NET_CALL_LEN + 1];
    net_heartbeat sa_anchor;
    uint64_t sa_ms;
    uint8_t nc_gave_up;
    uint64_t inelig_ms;
    uint64_t rclock_seq, rclock_ms;
    uint8_t admin_pending;
    net_heartbeat admin_anchor;
    char admin_net[NET_NAME_LEN + 1];
    uint8_t admin_resends;
    uint64_t admin_next_ms;
    const char *admin_what;  // "close_net", "hand_over", "step_down"
    uint8_t admin_asked;     // roster members were there to confirm it (else it ends without a notice)
    uint8_t close_noted;
    net_heartbeat close_anchor;
    char close_from_cs[NET_CALL_LEN + 1];
    uint64_t close_noted_ms;
    uint8_t close_eligible;
    int32_t close_place;
    uint8_t anchor_depth;
    uint64_t alt_check_until_ms;
    uint8_t handover_mark;
    uint8_t succ_delegated;
    uint8_t owner_gone;
    uint64_t seat_wall_s;
    uint8_t alt_handed;
    char successor_cs[NET_CALL_LEN + 1];
    uint8_t successor_number;
    uint64_t successor_until_ms;
    uint64_t other_net_ms;
    uint8_t seated_report_due;
    uint64_t seated_ms;
    char choice_holder_cs[NET_CALL_LEN + 1];

    // The decision line's memories per event kind: the last and previous (row, key) pairs of
    // plain lines, and one key per settled phase ("emit", "air_check").
    uint16_t log_row[16][2];
    uint32_t log_key[16][2];
    uint32_t log_phase_key[16][2];
};

// Net messages, bulletins and the standing orders' posting and ask (times monotonic ms, 0 unset).
constexpr int NET_MSG_SEEN = 16;
constexpr int NET_MSG_AGAIN_RING = 8;
constexpr int NET_SAY_AGAIN_SLOTS = 4;
constexpr int NET_BULLETIN_CRCS = 8;
constexpr int NET_BULLETIN_MAX = 200;

struct net_say_again_slot {
    uint8_t armed;
    char origin[NET_CALL_LEN + 1];
    char why[12];  // "net_control", "for_edge", "from_edge"
    uint8_t bulletin;
    uint16_t len;
    uint32_t wait_ms;
    uint64_t last_ms;
    uint8_t body[400];
};

// The ask of one net document (0 standing orders, 1 held-mail list).
struct net_doc_ask {
    uint8_t wanted_tag;  // the tag last asked for
    uint8_t armed;
    uint8_t tag;
    uint64_t earliest_ms;
    uint32_t slot_ms;
    uint64_t last_ms;
    uint64_t stand_down_until;
};

struct net_traffic {
    uint8_t own_msg_airing;  // an own message to our net is on the air: net control says it again
    uint32_t msg_seen[NET_MSG_SEEN];
    uint8_t msg_seen_count;
    uint32_t msg_said_again[NET_MSG_AGAIN_RING];
    uint8_t msg_said_again_count;
    net_say_again_slot say_again[NET_SAY_AGAIN_SLOTS];
    // Bulletins heard from the net control (their CRC-16), for the check-ins' bulletin bit.
    uint16_t bulletin_crcs[NET_BULLETIN_CRCS];
    uint8_t bulletin_crcs_count;

    // The net control's bulletin.
    uint8_t bulletin_active;
    uint8_t bulletin_roll_due;
    uint8_t bulletin_roll_asked;  // its roll was wanted and has not ended yet
    int64_t bulletin_outbox_id;
    uint64_t bulletin_submit_seq;
    uint16_t bulletin_crc;
    uint8_t bulletin_tag;
    uint8_t bulletin_round;
    net_set bulletin_confirmed, bulletin_lacking;
    uint8_t bulletin_done;
    uint64_t bulletin_check_ms;
    uint16_t bulletin_len;
    uint8_t bulletin_body[NET_BULLETIN_MAX];

    // A member's ask that net control send its bulletin.
    struct {
        uint8_t active;
        uint8_t body[NET_BULLETIN_MAX];
        uint16_t len;
        uint32_t id;
        uint8_t tries;
        uint64_t next_ms;
        int64_t first_outbox_id;
    } bulletin_ask;

    // Standing orders: the tag advertised (or heard advertised), the hold after orders were
    // taken, the owner's posting waiting for net control, and the document asks.
    uint8_t orders_nc_tag;
    uint64_t orders_hold_until;
    uint8_t orders_posting;
    uint8_t orders_post_tries;
    uint64_t orders_post_next_ms;
    uint64_t listed_ms;  // when the station was put on the roster with a new number
    net_doc_ask doc[2];
    // What a roster request started by a document ask wants (0 roster, 1 roster and orders,
    // 2 orders, 3 held-mail list) and whether that request went on the air.
    uint8_t roster_req_want;
    uint8_t roster_req_sent;
};

struct net_state {
    // Identity and seat.
    uint32_t seat_standing;
    uint16_t term;
    char nc_callsign[16];
    uint32_t cycle_period_s;
    uint64_t nc_heard_ms;
    uint64_t nc_anchor_ms;  // when a heartbeat of the net control was last heard (0: never)
    uint8_t acting;
    uint8_t seat_delegated;
    uint64_t close_note_packed;
    char nc_through[NET_CALL_LEN + 1];
    char followed_nc[NET_CALL_LEN + 1];
    uint64_t net_packed;
    char net_name[NET_NAME_LEN + 1];
    uint8_t edition;
    uint8_t own_number;
    char taken_over_from[NET_CALL_LEN + 1];
    uint8_t close_note_term;

    // Following the seat: the net control left behind by a merge, the last name collision, the
    // own number kept after a lost merge or a passed seat.
    char left_nc[NET_CALL_LEN + 1];
    uint64_t left_nc_ms;
    char rival_cs[NET_CALL_LEN + 1];
    uint8_t rival_we_keep;
    uint8_t kept_number, kept_provisional;
    uint8_t passed_number, passed_provisional;

    // Roster.
    net_roster_row roster[NET_ROSTER_MAX];
    uint8_t roster_count;
    int32_t edition_seq;
    uint8_t last_edition;
    char last_edition_nc[NET_CALL_LEN + 1];
    uint8_t frame_cursor, frame_round;
    int32_t ride_seq;             // the last ride number given (rows ride in its order)
    uint64_t silence_checked_ms;  // the net control's last look for silent members
    int16_t own_row_term;
    uint8_t roster_top;
    uint8_t roster_req_wanted;

    // Join, leave and left record.
    uint64_t join_packed;
    char join_name[NET_NAME_LEN + 1];
    uint8_t join_standing;
    uint8_t join_tries;
    uint64_t join_due_ms, join_first_at_ms;
    // The first join frame: its transmitter sequence number, when its completion was noticed,
    // whether a roll call was waited for and when its hold ended, and whether the early retry
    // was drawn.
    uint64_t join_first_seq, join_first_done_ms, join_roll_end_ms;
    uint8_t join_roll_waited, join_early_drawn;
    net_wait join_wait, leave_wait;  // the own join or leave held for the line
    uint8_t rejoin_with_number;
    const char *rejoin_reason;  // why a provisional rejoin was started (null: none)
    uint8_t own_number_provisional;
    uint8_t asked_number, asked_number_provisional;
    uint8_t leave_wanted;
    uint64_t left_packed;
    char left_name[NET_NAME_LEN + 1];
    int64_t left_time_s;
    uint8_t left_acked;

    // Net settings.
    char owner[NET_CALL_LEN + 1];
    uint16_t period_s;
    uint8_t safety_critical;
    uint8_t delegate_role;
    uint8_t delegated;
    uint8_t net_choice;
    uint8_t net_choice_restored;
    uint8_t status_flags;
    uint8_t persist_due;

    // Seat claim waiting to start (the restore claim two cycles after a restart).
    uint8_t claim_kind;
    uint64_t claim_due_ms;

    // Standing orders.
    uint8_t orders_tag;
    int64_t orders_mail_id;
    char orders_from[NET_CALL_LEN + 1];
    char orders_subject[61];
    net_traffic traffic;
    held_list_state held;  // the held-mail list and held mail kept for the net

    // Roll call: the running mark, the hold it puts on the station's own traffic, the net
    // control's wish to call one, and the running roll's record.
    uint8_t roll_active;
    uint64_t roll_hold_until;
    uint8_t roll_hold_left;
    uint64_t roll_paused_ms;  // when an emergency reception hold paused the running roll (0: none)
    el_hold_draw turn_draw;   // the net control's tally after an emergency reception hold (net_rollcall.cpp)
    uint8_t roll_wanted;
    uint8_t roll_req_first, roll_req_last;
    uint8_t roll_seq;  // the net control counts 1..255; a member keeps the 2-bit value heard
    uint8_t next_roll_tag;
    net_roll_call roll;
    net_roll_wait roll_wait;
    uint64_t lane_hold_until[4];  // announce lanes 1..3 and the bulk announce lane held for a roll heard

    // Own-transmitter watch and line-busy log limits.
    uint64_t tx_watch_since_ms;
    uint32_t tx_watch_completed;
    uint8_t tx_stuck_logged;
    uint64_t tx_busy_ms;
    uint64_t line_logged_ms[NET_LINE_PURPOSES];

    net_edge edges[NET_EDGE_SLOTS];
    net_relist_slot relist[NET_RELIST_SLOTS];
    net_pass_slot pass_along[NET_PASS_SLOTS];
    net_reach reach;
    char reach_advised[NET_CALL_LEN + 1];  // the member last advised to the operator

    // Roster requests and copies, the hand-off, the owner's instruction and the net report.
    net_roster_ask roster_ask;
    net_handoff handoff;
    net_instruct_state instruct;
    net_report_state report;

    net_seat seat;
};

// A fresh, empty record (every field zero).
void net_state_init(net_state *ns);

// Net identifiers.
uint32_t net_hash(uint64_t packed);
uint8_t net_tag(uint32_t hash);
// Editions run 1..15: raising wraps 15 to 1; the forward distance from d to c.
uint8_t net_edition_raise(uint8_t edition);
int net_edition_distance(uint8_t from, uint8_t to);
// The CRC-16 folded to a byte: high XOR low, 255 when the two bytes are equal.
uint8_t net_crc_fold(uint16_t crc);

// The station is net control: it holds the seat of a net.
bool net_is_nc(const net_state *ns);
// The roster row of a callsign (case-insensitive), or null.
net_roster_row *net_roster_find(net_state *ns, const char *callsign);
const net_roster_row *net_roster_find_c(const net_state *ns, const char *callsign);
// Updates the row of callsign (number and flags) or appends it while fewer than 127 rows are
// held; false when it did not fit.
bool net_roster_put(net_state *ns, const char *callsign, uint8_t number, uint8_t flags);
// An edition heard from the net control: 0 is refused; the same edition is taken unchanged; one
// more than 7 steps behind is old and, when strict, refused. Otherwise (or from another net
// control, counted as one step) the edition sequence grows and the edition is followed.
bool net_edition_heard(net_state *ns, uint8_t edition, bool strict);
// Where a member's row comes from, weakest first.
enum net_row_source : uint8_t { NET_SOURCE_COPY = 0, NET_SOURCE_FRAME = 1, NET_SOURCE_CHECKIN = 2 };
// A member merges one row it learned. A row confirmed in this edition by a stronger source stays.
// Another live row holding the same number is a clash ("net_roster_clash"): the holder confirmed
// in this edition wins against a weaker source (or copy against copy), and the own row always wins
// against another station's row from a copy; a losing holder (at most one) is removed. When the
// own row was removed, own_taken is set and the own number cleared. The row index, or -1 (a
// winning holder, a full roster, an edition 0 frame for a row not held).
int net_roster_take(net_state *ns, const char *own_callsign, const char *callsign, uint8_t number,
                    uint8_t flags, net_row_source source, uint8_t edition, bool *own_taken);

// A member holds a direct join heard from a station not live on the roster, to pass it along
// when the net control has not listed it by then: a new joiner is due heard + own number times
// 1.5 s + one cycle ("net_join_held"); one already held takes the new asked number and is due no
// earlier than heard + own number times 1.5 s + 13 s ("net_join_held_for_answer"). False when
// the station has no number or is net control, the joiner is live, or all slots are in use. A left
// row the member's own check-in gave is lowered to a copy, so the net control's listing wins.
bool net_pass_hold(net_state *ns, const char *joiner, uint8_t asked, uint64_t heard_ms, uint64_t cycle_ms);
// The net control listed the callsign: its pass-along slot, if any, is freed.
void net_pass_listed(net_state *ns, const char *callsign);

// What the ten settings say, as read at start.
struct net_restore_args {
    const char *name = nullptr;
    int number = 0;
    bool provisional = false;
    int term = 0;
    const char *role = nullptr;
    bool join_standing = false;
    const char *roster_text = nullptr;
    const char *owner = nullptr;
    int period_s = 0;
    bool safety_critical = false;
    bool delegated = false;
    const char *orders_text = nullptr;  // "net_orders"
};

// Takes the stored net (see net_restore_from_settings for where the values come from); sm (may be
// null) is asked for the stored mail of standing orders. Logs "net_restored".
void net_restore(net_state *ns, const net_restore_args *args, const char *own_callsign, station_manager *sm,
                 uint64_t now_ms);
// Takes the stored left record ("name|time|acked"); malformed text is ignored.
void net_left_restore(net_state *ns, const char *text);
// Reads the ten settings and restores from them (nothing when neither "net_name" nor
// "net_join_standing" is set; the left record is always read). True when a net was restored.
bool net_restore_from_settings(net_state *ns, station_manager *sm, const char *own_callsign, uint64_t now_ms);
// Writes the ten settings in order and clears persist_due; false without a database or when a
// write failed (logged).
bool net_persist(net_state *ns, station_manager *sm);

// Clears the per-net state; forget also clears the cycle, the join timers and (unless standing)
// the join target. Sets persist_due.
void net_drop(net_state *ns, bool forget);
// Logs "net_forgotten" and clears the net name and everything of it.
void net_forget(net_state *ns, const char *why);
// Takes another net name (packed) and drops what belonged to the old one.
void net_set_name(net_state *ns, uint64_t packed);
// Empties the roster and its bookkeeping, the roll state and the asked number; the own number too
// unless keep_number.
void net_reset_membership(net_state *ns, bool keep_number);
// Records the current net as the one last left, at now_s.
void net_left_note(net_state *ns, int64_t now_s);

// The cycle the seat keeps: the stored cycle, else the default of 300 s.
uint32_t net_cycle_s(const net_state *ns);
