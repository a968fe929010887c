// The frame-chain rows and their walk.
#include "daemon/tx/frame_chain.h"

#include "daemon/tx/mac_sm.h"

namespace {

// Conditions a row can place on an input beyond its state and kind. guard_holds tests each value
// against the input's flags, so a new value needs its own case there; without one the default
// makes every row that uses it unmatchable.
enum fc_guard : uint32_t {
    // Holds for any input. In the table it marks either the only row of a kind in that state or
    // the catch-all below a guarded row, so each of the three states has a match for every listed
    // kind.
    FC_G_ALWAYS = 0,
    // Used by the PRESENCE rows that let a bulk, relay or mail frame through: the bind must still
    // be fresh and the frame must sit on the grid. If either fails, the frame falls to the drop
    // row of its kind.
    FC_G_BIND_FRESH_ON_GRID = 1,
    // Used by a single row, the one that passes SHORTBURST_DATA in SB_OPENER_OPEN. Freshness is
    // left out there, so data still passes once the bind is no longer fresh, until a bind-writing
    // presence frame or SESSION_CLOSED ends that state.
    FC_G_ON_GRID = 2,
    FC_G_EXTRA_FRESH = 3,      // no row uses it
    FC_G_NOT_EXTRA_FRESH = 4,  // no row uses it
};

// One transition: state, kind and guard say when the row applies, while action, next and event are
// copied unchanged into the result. A row holds plain numbers only, so carrying out the action is
// left to whoever receives the result.
struct fc_row {
    // An event of FRAME_CHAIN_NO_EVENT does not imply a drop. BULK_INET_REQ, BULK_CKPT and
    // BULK_QSL consume the bind in PRESENCE yet name no event, and the FC_ACT_CLEAR_BIND rows name
    // none either, so action and event have to be looked at separately.
    uint32_t state, kind, guard, action, next, event;
};

// Rows are tried from the top and the first match wins, so a guarded row must stand above the
// FC_G_ALWAYS row for the same state and kind; the other way round it could never be reached. In
// NONE the five presence kinds write a bind and lead to PRESENCE, GEO_GEOPOLL and APRS pass
// without one, and the rest is dropped. In PRESENCE most guarded kinds use the bind up and return
// to NONE, but BULK_LONGBURST, RELAY_FOR and RELAY_HANDOFF carry it and stay. BULK_SB_OPENER leads
// to SB_OPENER_OPEN, which a new bind turns back into PRESENCE.
const fc_row FRAME_CHAIN_TABLE[] = {
    {.state = FC_STATE_NONE, .kind = FC_PRESENCE_BEACON, .guard = FC_G_ALWAYS, .action = FC_ACT_WRITE_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_PRESENCE_AUTO_OP},
    {.state = FC_STATE_NONE, .kind = FC_GEO_GEOPOLL, .guard = FC_G_ALWAYS, .action = FC_ACT_EMIT_NO_BIND, .next = FC_STATE_NONE, .event = MAC_EV_RX_PRESENCE_GEOPOLL},
    {.state = FC_STATE_NONE, .kind = FC_PRESENCE_GEOPOLL_RESP, .guard = FC_G_ALWAYS, .action = FC_ACT_WRITE_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_PRESENCE_GEOPOLL_RESP},
    {.state = FC_STATE_NONE, .kind = FC_PRESENCE_ACK, .guard = FC_G_ALWAYS, .action = FC_ACT_WRITE_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_BULK_ACK},
    {.state = FC_STATE_NONE, .kind = FC_PRESENCE_RTS, .guard = FC_G_ALWAYS, .action = FC_ACT_WRITE_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_RTS},
    {.state = FC_STATE_NONE, .kind = FC_PRESENCE_CTS, .guard = FC_G_ALWAYS, .action = FC_ACT_WRITE_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_CTS},
    {.state = FC_STATE_NONE, .kind = FC_APRS, .guard = FC_G_ALWAYS, .action = FC_ACT_EMIT_NO_BIND, .next = FC_STATE_NONE, .event = MAC_EV_RX_APRS},
    {.state = FC_STATE_NONE, .kind = FC_RELAY_REQUEST, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_RELAY_OFFER, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_RELAY_SELECT, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_RELAY_FOR, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_RELAY_HANDOFF, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_RELAY_RESULT, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_MAIL_TAKEN, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_MAIL_QRY, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_MAIL_AVAIL, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_MAIL_GET, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_BULK_OPENER, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_BULK_LONGBURST, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_BULK_SB_OPENER, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_BULK_DNAK, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_BULK_ABORT, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_BULK_INET_REQ, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_BULK_CKPT, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_BULK_QSL, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_BULK_ASK, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_SHORTBURST_DATA, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_WINDOW_ELAPSED, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_NONE, .kind = FC_SESSION_CLOSED, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_PRESENCE_BEACON, .guard = FC_G_ALWAYS, .action = FC_ACT_WRITE_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_PRESENCE_AUTO_OP},
    {.state = FC_STATE_PRESENCE, .kind = FC_GEO_GEOPOLL, .guard = FC_G_ALWAYS, .action = FC_ACT_EMIT_NO_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_PRESENCE_GEOPOLL},
    {.state = FC_STATE_PRESENCE, .kind = FC_PRESENCE_GEOPOLL_RESP, .guard = FC_G_ALWAYS, .action = FC_ACT_WRITE_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_PRESENCE_GEOPOLL_RESP},
    {.state = FC_STATE_PRESENCE, .kind = FC_PRESENCE_ACK, .guard = FC_G_ALWAYS, .action = FC_ACT_WRITE_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_BULK_ACK},
    {.state = FC_STATE_PRESENCE, .kind = FC_PRESENCE_RTS, .guard = FC_G_ALWAYS, .action = FC_ACT_WRITE_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_RTS},
    {.state = FC_STATE_PRESENCE, .kind = FC_PRESENCE_CTS, .guard = FC_G_ALWAYS, .action = FC_ACT_WRITE_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_CTS},
    {.state = FC_STATE_PRESENCE, .kind = FC_APRS, .guard = FC_G_ALWAYS, .action = FC_ACT_EMIT_NO_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_APRS},
    {.state = FC_STATE_PRESENCE, .kind = FC_BULK_OPENER, .guard = FC_G_BIND_FRESH_ON_GRID, .action = FC_ACT_CONSUME_BIND_EMIT, .next = FC_STATE_NONE, .event = MAC_EV_RX_BULK_OPENER},
    {.state = FC_STATE_PRESENCE, .kind = FC_BULK_OPENER, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_BULK_LONGBURST, .guard = FC_G_BIND_FRESH_ON_GRID, .action = FC_ACT_EMIT_CARRY_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_LONGBURST_MANIFEST},
    {.state = FC_STATE_PRESENCE, .kind = FC_BULK_LONGBURST, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_BULK_SB_OPENER, .guard = FC_G_BIND_FRESH_ON_GRID, .action = FC_ACT_SB_OPENER_OPEN_EMIT, .next = FC_STATE_SB_OPENER_OPEN, .event = MAC_EV_RX_SB_OPENER},
    {.state = FC_STATE_PRESENCE, .kind = FC_BULK_SB_OPENER, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_RELAY_REQUEST, .guard = FC_G_BIND_FRESH_ON_GRID, .action = FC_ACT_CONSUME_BIND_EMIT, .next = FC_STATE_NONE, .event = MAC_EV_RX_RELAY_REQUEST},
    {.state = FC_STATE_PRESENCE, .kind = FC_RELAY_REQUEST, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_RELAY_OFFER, .guard = FC_G_BIND_FRESH_ON_GRID, .action = FC_ACT_CONSUME_BIND_EMIT, .next = FC_STATE_NONE, .event = MAC_EV_RX_RELAY_OFFER},
    {.state = FC_STATE_PRESENCE, .kind = FC_RELAY_OFFER, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_RELAY_SELECT, .guard = FC_G_BIND_FRESH_ON_GRID, .action = FC_ACT_CONSUME_BIND_EMIT, .next = FC_STATE_NONE, .event = MAC_EV_RX_RELAY_SELECT},
    {.state = FC_STATE_PRESENCE, .kind = FC_RELAY_SELECT, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_RELAY_FOR, .guard = FC_G_BIND_FRESH_ON_GRID, .action = FC_ACT_EMIT_CARRY_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_RELAY_FOR},
    {.state = FC_STATE_PRESENCE, .kind = FC_RELAY_HANDOFF, .guard = FC_G_BIND_FRESH_ON_GRID, .action = FC_ACT_EMIT_CARRY_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_RELAY_FOR},
    {.state = FC_STATE_PRESENCE, .kind = FC_RELAY_FOR, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_RELAY_HANDOFF, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_RELAY_RESULT, .guard = FC_G_BIND_FRESH_ON_GRID, .action = FC_ACT_CONSUME_BIND_EMIT, .next = FC_STATE_NONE, .event = MAC_EV_RX_RELAY_RESULT},
    {.state = FC_STATE_PRESENCE, .kind = FC_RELAY_RESULT, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_MAIL_TAKEN, .guard = FC_G_BIND_FRESH_ON_GRID, .action = FC_ACT_CONSUME_BIND_EMIT, .next = FC_STATE_NONE, .event = MAC_EV_RX_MAIL_TAKEN},
    {.state = FC_STATE_PRESENCE, .kind = FC_MAIL_TAKEN, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_MAIL_QRY, .guard = FC_G_BIND_FRESH_ON_GRID, .action = FC_ACT_CONSUME_BIND_EMIT, .next = FC_STATE_NONE, .event = MAC_EV_RX_MAIL_QRY},
    {.state = FC_STATE_PRESENCE, .kind = FC_MAIL_QRY, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_MAIL_AVAIL, .guard = FC_G_BIND_FRESH_ON_GRID, .action = FC_ACT_CONSUME_BIND_EMIT, .next = FC_STATE_NONE, .event = MAC_EV_RX_MAIL_AVAIL},
    {.state = FC_STATE_PRESENCE, .kind = FC_MAIL_AVAIL, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_MAIL_GET, .guard = FC_G_BIND_FRESH_ON_GRID, .action = FC_ACT_CONSUME_BIND_EMIT, .next = FC_STATE_NONE, .event = MAC_EV_RX_MAIL_GET},
    {.state = FC_STATE_PRESENCE, .kind = FC_MAIL_GET, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_BULK_DNAK, .guard = FC_G_BIND_FRESH_ON_GRID, .action = FC_ACT_CONSUME_BIND_EMIT, .next = FC_STATE_NONE, .event = MAC_EV_RX_BULK_DNAK},
    {.state = FC_STATE_PRESENCE, .kind = FC_BULK_DNAK, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_BULK_ABORT, .guard = FC_G_BIND_FRESH_ON_GRID, .action = FC_ACT_CONSUME_BIND_EMIT, .next = FC_STATE_NONE, .event = MAC_EV_RX_ABORT},
    {.state = FC_STATE_PRESENCE, .kind = FC_BULK_ABORT, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_BULK_INET_REQ, .guard = FC_G_BIND_FRESH_ON_GRID, .action = FC_ACT_CONSUME_BIND_EMIT, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_BULK_INET_REQ, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_BULK_CKPT, .guard = FC_G_BIND_FRESH_ON_GRID, .action = FC_ACT_CONSUME_BIND_EMIT, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_BULK_CKPT, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_BULK_QSL, .guard = FC_G_BIND_FRESH_ON_GRID, .action = FC_ACT_CONSUME_BIND_EMIT, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_BULK_QSL, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_BULK_ASK, .guard = FC_G_BIND_FRESH_ON_GRID, .action = FC_ACT_CONSUME_BIND_EMIT, .next = FC_STATE_NONE, .event = MAC_EV_RX_RTS},
    {.state = FC_STATE_PRESENCE, .kind = FC_BULK_ASK, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_SHORTBURST_DATA, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_WINDOW_ELAPSED, .guard = FC_G_ALWAYS, .action = FC_ACT_CLEAR_BIND, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_PRESENCE, .kind = FC_SESSION_CLOSED, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_PRESENCE, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_SHORTBURST_DATA, .guard = FC_G_ON_GRID, .action = FC_ACT_SB_DATA_EMIT, .next = FC_STATE_SB_OPENER_OPEN, .event = MAC_EV_RX_SHORTBURST},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_SHORTBURST_DATA, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_PRESENCE_BEACON, .guard = FC_G_ALWAYS, .action = FC_ACT_WRITE_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_PRESENCE_AUTO_OP},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_GEO_GEOPOLL, .guard = FC_G_ALWAYS, .action = FC_ACT_EMIT_NO_BIND, .next = FC_STATE_SB_OPENER_OPEN, .event = MAC_EV_RX_PRESENCE_GEOPOLL},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_PRESENCE_GEOPOLL_RESP, .guard = FC_G_ALWAYS, .action = FC_ACT_WRITE_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_PRESENCE_GEOPOLL_RESP},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_PRESENCE_ACK, .guard = FC_G_ALWAYS, .action = FC_ACT_WRITE_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_BULK_ACK},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_PRESENCE_RTS, .guard = FC_G_ALWAYS, .action = FC_ACT_WRITE_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_RTS},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_PRESENCE_CTS, .guard = FC_G_ALWAYS, .action = FC_ACT_WRITE_BIND, .next = FC_STATE_PRESENCE, .event = MAC_EV_RX_CTS},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_APRS, .guard = FC_G_ALWAYS, .action = FC_ACT_EMIT_NO_BIND, .next = FC_STATE_SB_OPENER_OPEN, .event = MAC_EV_RX_APRS},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_RELAY_REQUEST, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_RELAY_OFFER, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_RELAY_SELECT, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_RELAY_FOR, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_RELAY_HANDOFF, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_RELAY_RESULT, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_MAIL_TAKEN, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_MAIL_QRY, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_MAIL_AVAIL, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_MAIL_GET, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_BULK_OPENER, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_BULK_LONGBURST, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_BULK_SB_OPENER, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_BULK_DNAK, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_BULK_ABORT, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_BULK_INET_REQ, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_BULK_CKPT, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_BULK_QSL, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_BULK_ASK, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_WINDOW_ELAPSED, .guard = FC_G_ALWAYS, .action = FC_ACT_DROP, .next = FC_STATE_SB_OPENER_OPEN, .event = FRAME_CHAIN_NO_EVENT},
    {.state = FC_STATE_SB_OPENER_OPEN, .kind = FC_SESSION_CLOSED, .guard = FC_G_ALWAYS, .action = FC_ACT_CLEAR_BIND, .next = FC_STATE_NONE, .event = FRAME_CHAIN_NO_EVENT},
};
// The sum is 29 rows for NONE, 48 for PRESENCE and 30 for SB_OPENER_OPEN. NONE has one row per
// kind, PRESENCE has a second one for each of its 19 guarded kinds, and SB_OPENER_OPEN has one
// extra for SHORTBURST_DATA. The number must change with the table, so a row lost or doubled in an
// edit stops the build. Neither the order of the rows nor the coverage of kinds is checked here.
static_assert(sizeof FRAME_CHAIN_TABLE / sizeof FRAME_CHAIN_TABLE[0] == 107);

// Tests one guard against the input's flags. The answer depends on the arguments alone, which is
// what lets frame_chain_sm_step put the same question twice with a different off_grid.
bool guard_holds(uint32_t guard, const frame_chain_input &in) {
    switch (guard) {
    case FC_G_ALWAYS: return true;
    // Both flags count: a fresh bind with off_grid set fails, and so does a stale bind with
    // off_grid clear.
    case FC_G_BIND_FRESH_ON_GRID: return in.bind_fresh && !in.off_grid;
    // bind_fresh is deliberately not read here, since the open state itself already shows that an
    // opener was accepted under a fresh bind.
    case FC_G_ON_GRID: return !in.off_grid;
    case FC_G_EXTRA_FRESH: return in.extra && in.bind_fresh;
    case FC_G_NOT_EXTRA_FRESH: return !in.extra && in.bind_fresh;
    // A guard number without a case never holds. Its row is skipped and the search goes on, so an
    // unknown guard cannot let a frame through.
    default: return false;
    }
}

// Scans the table from the top and returns a copy of the first matching row's outcome. It leaves
// would_match_on_grid at 0, because that answer needs a second scan, which frame_chain_sm_step
// makes.
frame_chain_result lookup(uint32_t state, const frame_chain_input &in) {
    // Rows are numbered from 1 so that 0 stays free to mean that no row was used. A BULK_OPENER in
    // PRESENCE with a fresh bind on the grid reports 37 (29 rows for NONE, 7 before it in
    // PRESENCE), and one dropped there reports 38. Inserting a row shifts the numbers of all rows
    // below it.
    uint32_t n = 0;
    for (const fc_row &r : FRAME_CHAIN_TABLE) {
        n++;
        // A failed guard moves on to the next row instead of ending the search. This is how a
        // frame that is off the grid or lacks a fresh bind gets from its guarded row to the drop
        // row below.
        if (r.state != state || r.kind != in.kind || !guard_holds(r.guard, in)) continue;
        // no_row stays 0 even if the matched row is itself a drop: a drop the table asks for is
        // reported differently from an input the table does not know.
        return {.action = r.action, .next = r.next, .event = r.event, .would_match_on_grid = 0, .no_row = 0,
                .row = n};
    }
    // Reached only when the state or the kind is not in the table, since every listed pairing ends
    // in an FC_G_ALWAYS row. The state is handed back unchanged, so an unknown kind cannot disturb
    // a bind or an open state.
    return {.action = FC_ACT_DROP, .next = state, .event = FRAME_CHAIN_NO_EVENT, .would_match_on_grid = 0,
            .no_row = 1, .row = 0};
}

}  // namespace

// Advances the chain by one input and keeps nothing between calls: the caller passes the current
// state in and has to hold on to next for the following call. Some kinds are not frames but
// signals. WINDOW_ELAPSED clears the bind in PRESENCE and is dropped in SB_OPENER_OPEN, while
// SESSION_CLOSED does the reverse, so each of them ends just one state; in NONE both are dropped.
frame_chain_result frame_chain_sm_step(uint32_t state, const frame_chain_input *input) {
    // A null input is a drop that leaves the state as it is. no_row and row are both 0 here, a
    // pair lookup never returns, so this case can be told from an unlisted input, where no_row is
    // 1.
    if (!input)
        return {.action = FC_ACT_DROP, .next = state, .event = FRAME_CHAIN_NO_EVENT, .would_match_on_grid = 0,
                .no_row = 0, .row = 0};
    // The input as received settles action, next, event and row. The second lookup below only
    // fills in would_match_on_grid and cannot change what happens to the frame.
    frame_chain_result r = lookup(state, *input);
    // Kinds under FC_G_ALWAYS, such as PRESENCE_BEACON, are accepted off the grid as well and skip
    // this step. A would_match_on_grid of 0 therefore does not show that a frame was on the grid.
    if (input->off_grid && r.action == FC_ACT_DROP) {
        // The input is const and belongs to the caller, so the changed flag goes into a copy; all
        // other fields, bind_fresh among them, stay as they were.
        frame_chain_input on_grid = *input;
        on_grid.off_grid = 0;
        // Tells whether being off the grid was the only reason for the drop. Take a BULK_OPENER in
        // PRESENCE with off_grid set: with a fresh bind the first lookup ends at drop row 38 and
        // the retry at row 37, which gives 1. With a stale bind both end at row 38, which gives 0.
        // An unlisted state or kind also gives 0, as the retry finds no row either.
        r.would_match_on_grid = lookup(state, on_grid).action != FC_ACT_DROP;
    }
    return r;
}

// Gives a printable name for any number. The result points to a string literal, so it stays valid
// for the whole run and must not be freed.
const char *frame_chain_state_name(uint32_t state) {
    // Indexed by state value, so the order of the strings has to follow the FC_STATE_ constants.
    static const char *const names[] = {"NONE", "PRESENCE", "SB_OPENER_OPEN"};
    // The bound is written out by hand: a fourth state would print as "?" until both the array and
    // this number grow.
    return state < 3 ? names[state] : "?";
}

// Accepts any number, just like the state names, and falls back to "?" from FC_KIND_COUNT upwards.
const char *frame_chain_kind_name(uint32_t kind) {
    // The order must follow the kind constants, not the order of the table rows, where GEO_GEOPOLL
    // comes second. Sizing the array by FC_KIND_COUNT makes surplus strings a compile error, but a
    // missing one is not caught: its slot would be a null pointer.
    static const char *const names[FC_KIND_COUNT] = {
        "PRESENCE_BEACON", "PRESENCE_GEOPOLL_RESP", "PRESENCE_ACK", "PRESENCE_RTS", "PRESENCE_CTS", "GEO_GEOPOLL",
        "RELAY_REQUEST", "RELAY_OFFER", "RELAY_SELECT", "RELAY_FOR", "RELAY_HANDOFF", "RELAY_RESULT", "MAIL_TAKEN",
        "MAIL_QRY", "MAIL_AVAIL", "MAIL_GET", "BULK_OPENER", "BULK_LONGBURST", "BULK_SB_OPENER", "BULK_DNAK",
        "BULK_ABORT", "BULK_INET_REQ", "BULK_CKPT", "BULK_QSL", "BULK_ASK", "SHORTBURST_DATA", "APRS",
        "WINDOW_ELAPSED", "SESSION_CLOSED",
    };
    return kind < FC_KIND_COUNT ? names[kind] : "?";
}

// Names the action of a frame_chain_result, whether it came from a row or from one of the two
// built-in drops.
const char *frame_chain_action_name(uint32_t action) {
    // Indexed by action value, so a new FC_ACT_ constant needs its string at the matching place.
    static const char *const names[] = {"DROP", "WRITE_BIND", "CONSUME_BIND_EMIT", "EMIT_NO_BIND", "EMIT_CARRY_BIND",
                                        "SB_OPENER_OPEN_EMIT", "SB_DATA_EMIT", "CLEAR_BIND"};
    // Must equal the number of strings above; a larger bound would read past the array.
    return action < 8 ? names[action] : "?";
}
