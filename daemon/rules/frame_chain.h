// The frame chain of an announce lane: for every announce frame heard, whether it writes the
// lane's identity binding, uses it, is handed on without one, opens or continues a short-burst
// opener chain, clears the binding, or is dropped; and the MAC event it is handed on as. One
// constant table of 107 rows walked like the MAC table. Pure: the router keeps each lane's state.
#pragma once

#include <cstdint>

enum frame_chain_state : uint32_t { FC_STATE_NONE = 0, FC_STATE_PRESENCE = 1, FC_STATE_SB_OPENER_OPEN = 2 };

enum frame_chain_kind : uint32_t {
    FC_PRESENCE_BEACON = 0,
    FC_PRESENCE_GEOPOLL_RESP = 1,
    FC_PRESENCE_ACK = 2,
    FC_PRESENCE_RTS = 3,
    FC_PRESENCE_CTS = 4,
    FC_GEO_GEOPOLL = 5,
    FC_RELAY_REQUEST = 6,
    FC_RELAY_OFFER = 7,
    FC_RELAY_SELECT = 8,
    FC_RELAY_FOR = 9,
    FC_RELAY_HANDOFF = 10,
    FC_RELAY_RESULT = 11,
    FC_MAIL_TAKEN = 12,
    FC_MAIL_QRY = 13,
    FC_MAIL_AVAIL = 14,
    FC_MAIL_GET = 15,
    FC_BULK_OPENER = 16,
    FC_BULK_LONGBURST = 17,
    FC_BULK_SB_OPENER = 18,
    FC_BULK_DNAK = 19,
    FC_BULK_ABORT = 20,
    FC_BULK_INET_REQ = 21,
    FC_BULK_CKPT = 22,
    FC_BULK_QSL = 23,
    FC_BULK_ASK = 24,
    FC_SHORTBURST_DATA = 25,
    FC_APRS = 26,
    FC_WINDOW_ELAPSED = 27,  // the binding lapsed (not a frame)
    FC_SESSION_CLOSED = 28,  // the short-burst session closed (not a frame)
    FC_KIND_COUNT = 29,
};

enum frame_chain_action : uint32_t {
    FC_ACT_DROP = 0,
    FC_ACT_WRITE_BIND = 1,
    FC_ACT_CONSUME_BIND_EMIT = 2,
    FC_ACT_EMIT_NO_BIND = 3,
    FC_ACT_EMIT_CARRY_BIND = 4,
    FC_ACT_SB_OPENER_OPEN_EMIT = 5,
    FC_ACT_SB_DATA_EMIT = 6,
    FC_ACT_CLEAR_BIND = 7,
};

constexpr uint32_t FRAME_CHAIN_NO_EVENT = 28;         // no MAC event handed on
constexpr uint64_t FRAME_CHAIN_BIND_FRESH_MS = 1363;  // a binding younger than this is fresh

struct frame_chain_input {
    uint32_t kind;
    uint8_t extra;
    uint8_t bind_fresh;
    uint8_t off_grid;  // off the timing grid of the lane's open short-burst chain
};

struct frame_chain_result {
    uint32_t action;
    uint32_t next;
    uint32_t event;               // MAC event number, FRAME_CHAIN_NO_EVENT for none
    uint8_t would_match_on_grid;  // dropped only because it was off grid
    uint8_t no_row;
    uint32_t row;  // 1-based row that decided, 0 for none
};

// A null input: DROP, the state unchanged, no event.
frame_chain_result frame_chain_sm_step(uint32_t state, const frame_chain_input *input);
const char *frame_chain_state_name(uint32_t state);
const char *frame_chain_kind_name(uint32_t kind);
const char *frame_chain_action_name(uint32_t action);
