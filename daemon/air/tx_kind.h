// Kinds of own transmission: one constant row per kind, saying what becomes of a burst of that
// kind while the station may not transmit, and whether it may continue under the soft inhibit.
// Pure data and pure functions; used on the event-loop thread. Nothing returned is owned by the caller.
#pragma once
#include <cstdint>

// What a held burst of a kind becomes: the hold class, 1 to 4.
enum tx_hold_class : int32_t {
    TX_HOLD_NONE = 0,      // not held: may transmit
    TX_HOLD_HELD = 1,      // kept and sent when the hold ends
    TX_HOLD_DROPPED = 2,   // a reply that loses its point
    TX_HOLD_DECLINED = 3,  // an optional offer that is not made
    TX_HOLD_SKIPPED = 4,   // a periodic transmission that waits for its next turn
};

// Kind indices (row positions). A transmitter request carries the tag = index + 1 (0 = no kind).
enum tx_kind : int32_t {
    TX_KIND_SEND,
    TX_KIND_REKEY,
    TX_KIND_ASK,
    TX_KIND_GRANTED,
    TX_KIND_CONTINUE,
    TX_KIND_REPAIR,
    TX_KIND_QSL_PROBE,
    TX_KIND_ABORT_ANNOUNCE,
    TX_KIND_ARQ_REPLY,
    TX_KIND_CTS,
    TX_KIND_CTS_REGRANT,
    TX_KIND_REPAIR_ASK,
    TX_KIND_BCAST_REPAIR,
    TX_KIND_PRESENCE_ANSWER,
    TX_KIND_NET_TURN,
    TX_KIND_OWED_ANSWER,
    TX_KIND_NET_ORIGIN,
    TX_KIND_NET_HEARTBEAT,
    TX_KIND_BEACON,
    TX_KIND_ONESHOT,
    TX_KIND_RELAY_OFFER,
    TX_KIND_RELAY_CARRY,
    TX_KIND_RELAY_RESULT,
    TX_KIND_RELAY_SEARCH,
    TX_KIND_COURIER,
    TX_KIND_BACKHAUL,
    TX_KIND_MAIL_ASK,
    TX_KIND_ASK_NOW,
    TX_KIND_EMERG_RELAY,
    TX_KIND_EMERG_OWN,
    TX_KIND_TUNE,
    TX_KIND_COUNT
};

struct tx_kind_row {
    const char *name;
    int32_t hold_class;           // tx_hold_class, 1 to 4
    uint8_t passes_soft_inhibit;  // 1: still goes out while only the soft inhibit is in force
};

extern const tx_kind_row tx_kind_rows[TX_KIND_COUNT];

// Name of a kind tag (1 to 31); "?" for 0 and any tag without a row.
const char *tx_kind_tag_name(uint32_t tag);

// The kind (tag) carries the own exchange's data: SEND, REKEY, GRANTED, CONTINUE or REPAIR.
bool tx_kind_tag_carries_exchange(uint32_t tag);

// Word logged for a hold class: "held", "dropped", "declined", "skipped"; "" for 0 or unknown.
const char *tx_hold_class_name(int32_t hold_class);

// The hold test: 0 when a burst of kind index may go now, else its row's hold class. An index
// without a row counts as class 1 that does not pass the soft inhibit. tune_exempt lets a TUNE
// burst through a hard inhibit that the tune itself set (the caller decides when that applies).
int32_t tx_kind_hold(uint32_t kind_index, bool sound_gone, bool hard_inhibit, bool soft_inhibit,
                     bool tune_exempt = false);
