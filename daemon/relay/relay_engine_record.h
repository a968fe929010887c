// The relay engine's record: the own search, the volunteer place, the memories of heard requests,
// of unreached destinations and failed relays, the results aired and stashed, and the holds of its
// sweep. The relay engine keeps one in its record of the loop; the send side reads a copy of the
// search and the volunteer place (relay_own_view). Event-loop thread only. Plain values; nothing
// here owns memory.
#pragma once
#include <cstdint>

#include "daemon/air/beacons.h"
#include "daemon/sendqueue/sendq_relay_hold.h"

constexpr int RELAY_MEMO_ENTRIES = 8;
constexpr int RELAY_NOTE_ENTRIES = 16;
constexpr int RELAY_RESULT_RING = 4;
constexpr int RELAY_RESULT_STASH = 4;
constexpr int RELAY_STANDDOWN_ENTRIES = 4;
constexpr int RELAY_DONE_ENTRIES = 16;
constexpr int RELAY_HANDED_ENTRIES = 16;
constexpr int RELAY_DEFERRED_DRAWS = 4;
constexpr int RELAY_FIRST_FRAME_ENTRIES = 16;

// Fixed times of the relay engine (ms unless named _s).
constexpr uint64_t RELAY_OFFER_WINDOW_MS = 24000;
constexpr uint64_t RELAY_SELECT_AFTER_MS = 2000;
constexpr uint64_t RELAY_HANDOFF_AFTER_MS = 2500;
constexpr uint64_t RELAY_OFFER_HOLD_MS = 5200;
constexpr uint64_t RELAY_OFFER_EARLY_MS = 200;
constexpr uint64_t RELAY_REDRAW_ADD_MS = 250;
constexpr uint64_t RELAY_BACKHAUL_WAIT_MS = 60000;
constexpr uint32_t RELAY_HEARD_HERE_S = 120;
constexpr int8_t RELAY_SNR_UNKNOWN = -128;

enum relay_policy_kind : int32_t {
    RELAY_POLICY_LISTEN_ONLY = 0,
    RELAY_POLICY_OFF = 1,
    RELAY_POLICY_ANNOUNCE_ONLY = 2,
    RELAY_POLICY_ALLOW_BULK = 3,
};

enum relay_reach_kind : uint8_t { RELAY_REACH_DOUBTED = 0, RELAY_REACH_UNKNOWN = 1, RELAY_REACH_HEARD = 2 };

struct relay_memo_entry {
    char requester[11];
    uint16_t crc16;
    uint16_t repeats;
    uint8_t stale;  // 0..31
    bool answered;
    uint64_t last_heard;  // 0: free
};

struct relay_unreached_note {
    char dest[16];
    int64_t at_s;  // 0: free
};

struct relay_failed_note {
    char relay[11];
    char dest[16];
    int64_t at_s;  // 0: free
};

struct relay_result_aired {
    uint32_t tx_seq;
    uint16_t crc16;
    uint8_t status;  // 0 delivered, 1 failed
    char requester[11];
};

struct relay_result_stashed {
    bool used;
    uint16_t crc16;
    uint8_t status;
    uint8_t relay_packed[6];
    uint64_t heard_ms;
};

// A seek's contention wait for one destination: stood down until `until`, then a drawn wait
// counted down while the line is free, then ready for the sweep to take its row.
struct relay_standdown {
    char dest[16];  // empty: free
    uint16_t crc16;
    uint64_t until;
    bool drawing, ready;
    uint64_t wait_ms;  // left of the drawn wait
    uint64_t last_ms;  // last count-down step
    uint32_t count;    // entropy word of the draw
};

// A deferred row's drawn wait before it is re-keyed or asked again; the row is matched by id
// (a row CRC of 0 is kept as 0xFFFF here, 0 marks a free record).
struct relay_deferred_draw {
    uint16_t crc16;  // 0: free
    int64_t row_id;
    char peer[16];
    bool drawing, ready;
    uint64_t wait_ms, last_ms;
    int32_t step;
};

// The last frame time of a recently heard station, to tell the first frame of a transmission.
struct relay_first_frame {
    char callsign[11];  // empty: free
    uint64_t heard_ms;
};

// The stations heard since the own search's request aired, for that request. A candidate heard
// there (its presence for a decline, as a rule) and heard once more is telling us it now hears
// the addressee: the search's seeking row comes due at once, also when that telling lands after
// the search ended (a candidate heard makes a row due only 5 s after it was set aside, and once).
constexpr int RELAY_SEARCH_HEARD_ENTRIES = 4;
struct relay_search_heard {
    uint16_t crc16;
    uint32_t tx_id;  // 0: none recorded
    uint64_t asked_ms;  // when the request was made
    int64_t row_id;     // its seeking row once the search was deferred; 0: still asking, or spent
    uint64_t deferred_ms;
    char callsign[RELAY_SEARCH_HEARD_ENTRIES][11];  // empty: free
    uint8_t times[RELAY_SEARCH_HEARD_ENTRIES];       // its transmissions heard
    // A frame of an exchange heard from it (an ask, an offer, a message): busy with traffic of its
    // own, its hearings tell nothing about our request.
    bool exchange[RELAY_SEARCH_HEARD_ENTRIES];
    // The message whose row a telling last made due: once a message, so a candidate that is
    // simply busy on the air does not undo the growing wait.
    uint16_t spent_crc16;
    uint32_t spent_tx_id;
};

// Holds drawn by the sweep before its own seek, and the airing watchdog's "owned" log throttle.
struct relay_sweep_state {
    el_hold_draw emerg_draw, chain_draw;
    uint32_t owned_exchange_id, owned_search_id;
    uint64_t owned_exchange_wall_ms, owned_search_wall_ms;
    // The last sweep found no pending row and nothing airing: until the database is written
    // (its write mark moves) nothing can come due.
    bool quiet;
    uint64_t quiet_mark;
};

struct relay_rekey_memo {
    bool set;
    uint32_t tx_id;
    uint64_t deadline;
    int32_t status;
    bool heard;
};

// A message this station carried and delivered, for a requester that may ask again.
struct relay_done_record {
    uint16_t crc16;
    uint64_t noted_ms;  // 0: free
    char for_cs[11];
    char dest[11];
};

// An own outbox row handed to a carrier, so that a heard result finds its message.
struct relay_handed_record {
    uint32_t tx_id;  // 0: free
    uint16_t crc16;
    uint64_t noted_ms;
    char carrier[11];
};

struct relay_engine {
    relay_search search;
    uint32_t send_mark;  // last mark given; 0 never used
    relay_volunteer volunteer;
    relay_memo_entry memo[RELAY_MEMO_ENTRIES];
    relay_unreached_note unreached[RELAY_NOTE_ENTRIES];
    relay_failed_note failed[RELAY_NOTE_ENTRIES];
    relay_result_aired results[RELAY_RESULT_RING];
    int32_t results_next;
    relay_result_stashed stash[RELAY_RESULT_STASH];
    relay_standdown standdown[RELAY_STANDDOWN_ENTRIES];
    relay_deferred_draw deferred_draws[RELAY_DEFERRED_DRAWS];
    relay_first_frame first_frames[RELAY_FIRST_FRAME_ENTRIES];
    relay_sweep_state sweep;
    relay_rekey_memo rekey;
    relay_done_record done[RELAY_DONE_ENTRIES];
    relay_handed_record handed[RELAY_HANDED_ENTRIES];
    relay_listen_window listen;
    // The last message whose request went unheard and was asked again soon (once a message).
    struct {
        uint16_t crc16;
        uint32_t tx_id;
    } unheard_reask;
    relay_search_heard search_heard;
    bool carry_inhibit;         // a carry waits for transmitting to be allowed again
    bool carry_inhibit_logged;  // once per hold
    // The last logged wait of the select stash and of the hand-off, logged again on a change.
    const char *stash_wait_why, *handoff_wait_why;
    uint64_t stash_wait_until, handoff_wait_until;
};
