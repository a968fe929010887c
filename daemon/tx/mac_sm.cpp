// The MAC table, its guards, names and fact string; the mac object.
#include "daemon/tx/mac_sm.h"

#include <cstring>
#include <new>

#include "common/log.h"
#include "daemon/tx/fact_string.h"

namespace {

// Decides what the station does on each MAC event: mac_sm_decide scans this table from the top,
// takes the first row whose event, state and guard all fit, and hands back that row's action and
// next state. Nothing here carries out an action or stores the current state; the caller passes
// the state in and receives the new one. Row order is therefore logic: for one state and event the
// narrower guard stands above the wider, and the any_state rows come last. Guards read one
// mac_facts, which can also travel as a versioned string. The mac object is separate and keeps
// operator presence and two counters.
const mac_sm_row MAC_SM_TABLE[] = {
    {.id = 1, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_BULK_OPENER, .guard = MAC_G_OPENER_FOR_US, .guard_name = "G_OPENER_FOR_US",
     .action = MAC_ACT_OPEN_RX_BULK, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 2, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_LONGBURST_MANIFEST, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_OPEN_RX_LONGBURST, .next = MAC_STATE_IDLE},
    {.id = 3, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_SB_OPENER, .guard = MAC_G_OPENER_FOR_US, .guard_name = "G_OPENER_FOR_US",
     .action = MAC_ACT_OPEN_RX_SHORTBURST, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 4, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_PRESENCE_GEOPOLL, .guard = MAC_G_GEOPOLL_AREA_MATCH, .guard_name = "G_GEOPOLL_AREA_MATCH",
     .action = MAC_ACT_SCHEDULE_GEOPOLL_RESPONSE, .next = MAC_STATE_IDLE},
    {.id = 5, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_PRESENCE_GEOPOLL, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_HEARDLIST_CONVERGED, .next = MAC_STATE_IDLE},
    {.id = 6, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_RELAY_REQUEST, .guard = MAC_G_RELAY_IS_CANDIDATE, .guard_name = "G_RELAY_IS_CANDIDATE",
     .action = MAC_ACT_RELAY_SCORE_MAYBE_VOLUNTEER, .next = MAC_STATE_IDLE},
    {.id = 7, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_RELAY_SELECT, .guard = MAC_G_RELAY_SELECT_FOR_US, .guard_name = "G_RELAY_SELECT_FOR_US",
     .action = MAC_ACT_RELAY_DO_TRANSFER, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 8, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_RELAY_RESULT, .guard = MAC_G_RELAY_RESULT_FOR_US, .guard_name = "G_RELAY_RESULT_FOR_US",
     .action = MAC_ACT_RELAY_RESULT_RESOLVE, .next = MAC_STATE_IDLE},
    {.id = 9, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_TIMEOUT, .guard = MAC_G_RELAY_RESULT_TIMEOUT, .guard_name = "G_RELAY_RESULT_TIMEOUT",
     .action = MAC_ACT_RELAY_DEFER, .next = MAC_STATE_IDLE},
    {.id = 10, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_BULK_ACK, .guard = MAC_G_ACK_OURS_SERIES_HAS_NEXT, .guard_name = "G_ACK_OURS_SERIES_HAS_NEXT",
     .action = MAC_ACT_SERIES_ADVANCE, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 11, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_BULK_ACK, .guard = MAC_G_ACK_OURS, .guard_name = "G_ACK_OURS",
     .action = MAC_ACT_ACK_SUCCESS_DELIVER, .next = MAC_STATE_IDLE},
    {.id = 12, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_BULK_DNAK, .guard = MAC_G_DNAK_BULK, .guard_name = "G_DNAK_BULK",
     .action = MAC_ACT_BULK_RETRANSMIT, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 13, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_BULK_DNAK, .guard = MAC_G_DNAK_SB, .guard_name = "G_DNAK_SB",
     .action = MAC_ACT_SB_RETRANSMIT, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 14, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_BULK_ACK, .guard = MAC_G_RELAY_ACK_FOR_SEARCH, .guard_name = "G_RELAY_ACK_FOR_SEARCH",
     .action = MAC_ACT_RELAY_ACK_DELIVERED, .next = MAC_STATE_IDLE},
    {.id = 15, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_CLIENT_SEND, .guard = MAC_G_CH_CLEAR, .guard_name = "G_CH_CLEAR",
     .action = MAC_ACT_BEGIN_TRANSMISSION, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 16, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_CLIENT_SEND, .guard = MAC_G_CH_BUSY, .guard_name = "G_CH_BUSY",
     .action = MAC_ACT_HOLD_CLIENT_SEND, .next = MAC_STATE_IDLE},
    {.id = 17, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_CLIENT_FORCE_RELAY, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_RELAY_REQUEST_BROADCAST, .next = MAC_STATE_RELAY},
    {.id = 18, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_PRESENCE_AUTO_OP, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_HEARDLIST_CONVERGED, .next = MAC_STATE_IDLE},
    {.id = 19, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_PRESENCE_GEOPOLL_RESP, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_HEARDLIST_CONVERGED, .next = MAC_STATE_IDLE},
    {.id = 20, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_APRS, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_HEARDLIST_CONVERGED, .next = MAC_STATE_IDLE},
    {.id = 21, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_TICK, .guard = MAC_G_CONV_AUTO_DUE_CLEAR, .guard_name = "G_CONV_AUTO_DUE_CLEAR",
     .action = MAC_ACT_EMIT_PRESENCE_BEACON, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 22, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_TICK, .guard = MAC_G_CONV_ADVISORY_DUE, .guard_name = "G_CONV_ADVISORY_DUE",
     .action = MAC_ACT_ALONE_GIVEUP_ADVISORY, .next = MAC_STATE_IDLE},
    {.id = 23, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_CANCEL, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_ABORT_TX, .next = MAC_STATE_IDLE},
    {.id = 68, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_RTS, .guard = MAC_G_RTS_FOR_US, .guard_name = "G_RTS_FOR_US",
     .action = MAC_ACT_ANSWER_RTS, .next = MAC_STATE_IDLE},
    {.id = 69, .any_state = 0, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_CTS, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 24, .any_state = 0, .state = MAC_STATE_RX_TRANSMISSION, .event = MAC_EV_RX_OFDM_FRAME, .guard = MAC_G_OFDM_COMPLETE, .guard_name = "G_OFDM_COMPLETE",
     .action = MAC_ACT_BULK_COMPLETE_DELIVER, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 25, .any_state = 0, .state = MAC_STATE_RX_TRANSMISSION, .event = MAC_EV_RX_OFDM_FRAME, .guard = MAC_G_OFDM_BELONGS, .guard_name = "G_OFDM_BELONGS",
     .action = MAC_ACT_BULK_PLACE_FRAME, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 26, .any_state = 0, .state = MAC_STATE_RX_TRANSMISSION, .event = MAC_EV_RX_SHORTBURST, .guard = MAC_G_SB_COMPLETE, .guard_name = "G_SB_COMPLETE",
     .action = MAC_ACT_SB_COMPLETE_DELIVER, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 27, .any_state = 0, .state = MAC_STATE_RX_TRANSMISSION, .event = MAC_EV_RX_SHORTBURST, .guard = MAC_G_SB_BELONGS, .guard_name = "G_SB_BELONGS",
     .action = MAC_ACT_SB_PLACE_FRAME, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 28, .any_state = 0, .state = MAC_STATE_RX_TRANSMISSION, .event = MAC_EV_RX_SB_OPENER, .guard = MAC_G_OPENER_FOR_US, .guard_name = "G_OPENER_FOR_US",
     .action = MAC_ACT_OPEN_RX_SHORTBURST, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 29, .any_state = 0, .state = MAC_STATE_RX_TRANSMISSION, .event = MAC_EV_RX_RELAY_SELECT, .guard = MAC_G_RELAY_SELECT_FOR_US, .guard_name = "G_RELAY_SELECT_FOR_US",
     .action = MAC_ACT_RELAY_SELECT_STASH, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 85, .any_state = 0, .state = MAC_STATE_RX_TRANSMISSION, .event = MAC_EV_RX_RELAY_RESULT, .guard = MAC_G_RELAY_RESULT_FOR_US, .guard_name = "G_RELAY_RESULT_FOR_US",
     .action = MAC_ACT_RELAY_RESULT_STASH, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 30, .any_state = 0, .state = MAC_STATE_RX_TRANSMISSION, .event = MAC_EV_RX_RELAY_REQUEST, .guard = MAC_G_RELAY_IS_CANDIDATE, .guard_name = "G_RELAY_IS_CANDIDATE",
     .action = MAC_ACT_RELAY_SCORE_MAYBE_VOLUNTEER, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 31, .any_state = 0, .state = MAC_STATE_RX_TRANSMISSION, .event = MAC_EV_RX_LONGBURST_MANIFEST, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_OPEN_RX_LONGBURST, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 32, .any_state = 0, .state = MAC_STATE_RX_TRANSMISSION, .event = MAC_EV_RX_BULK_ACK, .guard = MAC_G_ACK_OURS_SERIES_HAS_NEXT, .guard_name = "G_ACK_OURS_SERIES_HAS_NEXT",
     .action = MAC_ACT_SERIES_ADVANCE_PARKED, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 33, .any_state = 0, .state = MAC_STATE_RX_TRANSMISSION, .event = MAC_EV_RX_BULK_ACK, .guard = MAC_G_ACK_OURS, .guard_name = "G_ACK_OURS",
     .action = MAC_ACT_ACK_SUCCESS_STAY, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 90, .any_state = 0, .state = MAC_STATE_RX_TRANSMISSION, .event = MAC_EV_RX_BULK_ACK, .guard = MAC_G_RELAY_ACK_FOR_SEARCH, .guard_name = "G_RELAY_ACK_FOR_SEARCH",
     .action = MAC_ACT_RELAY_ACK_DELIVERED, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 126, .any_state = 0, .state = MAC_STATE_RX_TRANSMISSION, .event = MAC_EV_RX_BULK_DNAK, .guard = MAC_G_DNAK_OURS_REPAIR_PENDING, .guard_name = "G_DNAK_OURS_REPAIR_PENDING",
     .action = MAC_ACT_NONE, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 124, .any_state = 0, .state = MAC_STATE_RX_TRANSMISSION, .event = MAC_EV_RX_BULK_DNAK, .guard = MAC_G_DNAK_OURS, .guard_name = "G_DNAK_OURS",
     .action = MAC_ACT_DNAK_HOLD, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 34, .any_state = 0, .state = MAC_STATE_RX_TRANSMISSION, .event = MAC_EV_TIMEOUT, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_FINALIZE_ACK_OR_DNAK, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 35, .any_state = 0, .state = MAC_STATE_RX_TRANSMISSION, .event = MAC_EV_CANCEL, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_DROP_SESSION, .next = MAC_STATE_IDLE},
    {.id = 36, .any_state = 0, .state = MAC_STATE_RX_TRANSMISSION, .event = MAC_EV_RX_ABORT, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_RX_ABORT_RECOVER, .next = MAC_STATE_IDLE},
    {.id = 70, .any_state = 0, .state = MAC_STATE_RX_TRANSMISSION, .event = MAC_EV_RX_RTS, .guard = MAC_G_RTS_FOR_US, .guard_name = "G_RTS_FOR_US",
     .action = MAC_ACT_ANSWER_RTS, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 82, .any_state = 0, .state = MAC_STATE_RX_TRANSMISSION, .event = MAC_EV_RX_CTS, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_NONE, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 37, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_TICK, .guard = MAC_G_TRANSMISSION_EXPECTS_ARQ, .guard_name = "G_TRANSMISSION_EXPECTS_ARQ",
     .action = MAC_ACT_START_REPLY_WINDOW, .next = MAC_STATE_WAIT_REPLY},
    {.id = 38, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_TICK, .guard = MAC_G_TRANSMISSION_BROADCAST_SERIES, .guard_name = "G_TRANSMISSION_BROADCAST_SERIES",
     .action = MAC_ACT_SERIES_ADVANCE, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 39, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_TICK, .guard = MAC_G_TRANSMISSION_BROADCAST, .guard_name = "G_TRANSMISSION_BROADCAST",
     .action = MAC_ACT_TRANSMISSION_DONE_IDLE, .next = MAC_STATE_IDLE},
    {.id = 40, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_TICK, .guard = MAC_G_PRESENCE_ONLY, .guard_name = "G_PRESENCE_ONLY",
     .action = MAC_ACT_TRANSMISSION_DONE_IDLE, .next = MAC_STATE_IDLE},
    {.id = 41, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_CANCEL, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_ABORT_TX, .next = MAC_STATE_IDLE},
    {.id = 71, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_RX_RTS, .guard = MAC_G_RTS_FOR_US, .guard_name = "G_RTS_FOR_US",
     .action = MAC_ACT_ANSWER_RTS, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 83, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_RX_CTS, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_NONE, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 87, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_RX_RELAY_SELECT, .guard = MAC_G_RELAY_SELECT_FOR_US, .guard_name = "G_RELAY_SELECT_FOR_US",
     .action = MAC_ACT_RELAY_SELECT_STASH, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 88, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_RX_RELAY_RESULT, .guard = MAC_G_RELAY_RESULT_FOR_US, .guard_name = "G_RELAY_RESULT_FOR_US",
     .action = MAC_ACT_RELAY_RESULT_STASH, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 91, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_RX_BULK_ACK, .guard = MAC_G_RELAY_ACK_FOR_SEARCH, .guard_name = "G_RELAY_ACK_FOR_SEARCH",
     .action = MAC_ACT_RELAY_ACK_DELIVERED, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 89, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_RX_RELAY_REQUEST, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_NONE, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 115, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_RX_LONGBURST_MANIFEST, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_OPEN_RX_LONGBURST, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 116, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_RX_SB_OPENER, .guard = MAC_G_OPENER_DIRECTED_WITHDRAW, .guard_name = "G_OPENER_DIRECTED_WITHDRAW",
     .action = MAC_ACT_OPEN_RX_SHORTBURST, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 117, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_RX_BULK_OPENER, .guard = MAC_G_OPENER_DIRECTED_WITHDRAW, .guard_name = "G_OPENER_DIRECTED_WITHDRAW",
     .action = MAC_ACT_OPEN_RX_BULK, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 118, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_RX_SB_OPENER, .guard = MAC_G_OPENER_DIRECTED_FOR_US, .guard_name = "G_OPENER_DIRECTED_FOR_US",
     .action = MAC_ACT_NONE, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 119, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_RX_BULK_OPENER, .guard = MAC_G_OPENER_DIRECTED_FOR_US, .guard_name = "G_OPENER_DIRECTED_FOR_US",
     .action = MAC_ACT_NONE, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 120, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_RX_BULK_ACK, .guard = MAC_G_ACK_OURS_SERIES_NEXT_NO_LANE, .guard_name = "G_ACK_OURS_SERIES_NEXT_NO_LANE",
     .action = MAC_ACT_SERIES_ADVANCE, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 121, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_RX_BULK_ACK, .guard = MAC_G_ACK_OURS_SERIES_HAS_NEXT, .guard_name = "G_ACK_OURS_SERIES_HAS_NEXT",
     .action = MAC_ACT_SERIES_ADVANCE_PARKED, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 122, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_RX_BULK_ACK, .guard = MAC_G_ACK_OURS, .guard_name = "G_ACK_OURS",
     .action = MAC_ACT_ACK_SUCCESS_STAY, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 123, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_RX_BULK_DNAK, .guard = MAC_G_DNAK_OURS_REPAIR_PENDING, .guard_name = "G_DNAK_OURS_REPAIR_PENDING",
     .action = MAC_ACT_NONE, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 125, .any_state = 0, .state = MAC_STATE_TX_TRANSMISSION, .event = MAC_EV_RX_BULK_DNAK, .guard = MAC_G_DNAK_OURS, .guard_name = "G_DNAK_OURS",
     .action = MAC_ACT_DNAK_HOLD, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 42, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_RX_BULK_ACK, .guard = MAC_G_ACK_OURS_SERIES_HAS_NEXT, .guard_name = "G_ACK_OURS_SERIES_HAS_NEXT",
     .action = MAC_ACT_SERIES_ADVANCE, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 43, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_RX_BULK_ACK, .guard = MAC_G_ACK_OURS, .guard_name = "G_ACK_OURS",
     .action = MAC_ACT_ACK_SUCCESS_DELIVER, .next = MAC_STATE_IDLE},
    {.id = 92, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_RX_BULK_ACK, .guard = MAC_G_RELAY_ACK_FOR_SEARCH, .guard_name = "G_RELAY_ACK_FOR_SEARCH",
     .action = MAC_ACT_RELAY_ACK_DELIVERED, .next = MAC_STATE_WAIT_REPLY},
    {.id = 130, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_RX_BULK_DNAK, .guard = MAC_G_DNAK_ASK_ANSWER, .guard_name = "G_DNAK_ASK_ANSWER",
     .action = MAC_ACT_ASK_DNAK_ANSWER, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 44, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_RX_BULK_DNAK, .guard = MAC_G_DNAK_BULK, .guard_name = "G_DNAK_BULK",
     .action = MAC_ACT_BULK_RETRANSMIT, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 45, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_RX_BULK_DNAK, .guard = MAC_G_DNAK_SB, .guard_name = "G_DNAK_SB",
     .action = MAC_ACT_SB_RETRANSMIT, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 72, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_RX_CTS, .guard = MAC_G_CTS_GO, .guard_name = "G_CTS_GO",
     .action = MAC_ACT_SEND_ASKED, .next = MAC_STATE_TX_TRANSMISSION},
    {.id = 73, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_RX_CTS, .guard = MAC_G_CTS_TOO_WEAK, .guard_name = "G_CTS_TOO_WEAK",
     .action = MAC_ACT_ASK_TOO_WEAK, .next = MAC_STATE_IDLE},
    {.id = 74, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_RX_CTS, .guard = MAC_G_CTS_NOT_NOW, .guard_name = "G_CTS_NOT_NOW",
     .action = MAC_ACT_ASK_SET_ASIDE, .next = MAC_STATE_IDLE},
    {.id = 75, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_RX_CTS, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_NONE, .next = MAC_STATE_WAIT_REPLY},
    {.id = 76, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_TIMEOUT, .guard = MAC_G_ASK_REPEAT_LEFT, .guard_name = "G_ASK_REPEAT_LEFT",
     .action = MAC_ACT_ASK_PARK, .next = MAC_STATE_IDLE},
    {.id = 77, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_TIMEOUT, .guard = MAC_G_ASK_UNANSWERED, .guard_name = "G_ASK_UNANSWERED",
     .action = MAC_ACT_RELAY_ESCALATE, .next = MAC_STATE_RELAY},
    {.id = 78, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_RX_RTS, .guard = MAC_G_RTS_CROSSING_YIELD, .guard_name = "G_RTS_CROSSING_YIELD",
     .action = MAC_ACT_ANSWER_RTS, .next = MAC_STATE_IDLE},
    {.id = 79, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_RX_RTS, .guard = MAC_G_RTS_FOR_US, .guard_name = "G_RTS_FOR_US",
     .action = MAC_ACT_ANSWER_RTS, .next = MAC_STATE_WAIT_REPLY},
    {.id = 46, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_TIMEOUT, .guard = MAC_G_SB_RETRIES_LEFT, .guard_name = "G_SB_RETRIES_LEFT",
     .action = MAC_ACT_RETRY_REBUILD, .next = MAC_STATE_IDLE},
    {.id = 128, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_TIMEOUT, .guard = MAC_G_QSL_REASK, .guard_name = "G_QSL_REASK",
     .action = MAC_ACT_QSL_REASK, .next = MAC_STATE_IDLE},
    {.id = 47, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_TIMEOUT, .guard = MAC_G_BULK_QSL_AVAIL, .guard_name = "G_BULK_QSL_AVAIL",
     .action = MAC_ACT_TX_QSL_PROBE, .next = MAC_STATE_WAIT_REPLY},
    {.id = 48, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_TIMEOUT, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_RELAY_ESCALATE, .next = MAC_STATE_RELAY},
    {.id = 49, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_RX_SB_OPENER, .guard = MAC_G_OPENER_FOR_US, .guard_name = "G_OPENER_FOR_US",
     .action = MAC_ACT_OPEN_RX_SHORTBURST, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 50, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_RX_BULK_OPENER, .guard = MAC_G_OPENER_FOR_US, .guard_name = "G_OPENER_FOR_US",
     .action = MAC_ACT_OPEN_RX_BULK, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 51, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_RX_LONGBURST_MANIFEST, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_OPEN_RX_LONGBURST, .next = MAC_STATE_WAIT_REPLY},
    {.id = 52, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_RX_PRESENCE_AUTO_OP, .guard = MAC_G_PRESENCE_FROM_ADDRESSEE, .guard_name = "G_PRESENCE_FROM_ADDRESSEE",
     .action = MAC_ACT_REFRESH_IDENTITY_BINDING, .next = MAC_STATE_WAIT_REPLY},
    {.id = 53, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_RX_RELAY_SELECT, .guard = MAC_G_RELAY_SELECT_FOR_US, .guard_name = "G_RELAY_SELECT_FOR_US",
     .action = MAC_ACT_RELAY_SELECT_STASH, .next = MAC_STATE_WAIT_REPLY},
    {.id = 86, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_RX_RELAY_RESULT, .guard = MAC_G_RELAY_RESULT_FOR_US, .guard_name = "G_RELAY_RESULT_FOR_US",
     .action = MAC_ACT_RELAY_RESULT_STASH, .next = MAC_STATE_WAIT_REPLY},
    {.id = 54, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_RX_RELAY_REQUEST, .guard = MAC_G_RELAY_IS_CANDIDATE, .guard_name = "G_RELAY_IS_CANDIDATE",
     .action = MAC_ACT_RELAY_SCORE_MAYBE_VOLUNTEER, .next = MAC_STATE_WAIT_REPLY},
    {.id = 55, .any_state = 0, .state = MAC_STATE_WAIT_REPLY, .event = MAC_EV_CANCEL, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_ABORT_TX, .next = MAC_STATE_IDLE},
    {.id = 56, .any_state = 0, .state = MAC_STATE_RELAY, .event = MAC_EV_RX_RELAY_OFFER, .guard = MAC_G_RELAY_OFFER_REACHES, .guard_name = "G_RELAY_OFFER_REACHES",
     .action = MAC_ACT_RELAY_RECORD_OFFER, .next = MAC_STATE_RELAY},
    {.id = 57, .any_state = 0, .state = MAC_STATE_RELAY, .event = MAC_EV_TIMEOUT, .guard = MAC_G_RELAY_HAVE_OFFER, .guard_name = "G_RELAY_HAVE_OFFER",
     .action = MAC_ACT_RELAY_SELECT_PROCEED, .next = MAC_STATE_IDLE},
    {.id = 58, .any_state = 0, .state = MAC_STATE_RELAY, .event = MAC_EV_TIMEOUT, .guard = MAC_G_RELAY_SEARCH_ELAPSED, .guard_name = "G_RELAY_SEARCH_ELAPSED",
     .action = MAC_ACT_RELAY_SEARCH_DEFER, .next = MAC_STATE_IDLE},
    {.id = 59, .any_state = 0, .state = MAC_STATE_RELAY, .event = MAC_EV_RX_RELAY_REQUEST, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_RELAY_BACKPATH_STUB, .next = MAC_STATE_RELAY},
    {.id = 60, .any_state = 0, .state = MAC_STATE_RELAY, .event = MAC_EV_RX_RELAY_RESULT, .guard = MAC_G_RELAY_RESULT_FOR_US, .guard_name = "G_RELAY_RESULT_FOR_US",
     .action = MAC_ACT_RELAY_RESULT_RESOLVE, .next = MAC_STATE_IDLE},
    {.id = 61, .any_state = 0, .state = MAC_STATE_RELAY, .event = MAC_EV_RX_SB_OPENER, .guard = MAC_G_OPENER_DIRECTED_FOR_US, .guard_name = "G_OPENER_DIRECTED_FOR_US",
     .action = MAC_ACT_OPEN_RX_SHORTBURST, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 62, .any_state = 0, .state = MAC_STATE_RELAY, .event = MAC_EV_RX_BULK_OPENER, .guard = MAC_G_OPENER_DIRECTED_FOR_US, .guard_name = "G_OPENER_DIRECTED_FOR_US",
     .action = MAC_ACT_OPEN_RX_BULK, .next = MAC_STATE_RX_TRANSMISSION},
    {.id = 63, .any_state = 0, .state = MAC_STATE_RELAY, .event = MAC_EV_RX_LONGBURST_MANIFEST, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_OPEN_RX_LONGBURST, .next = MAC_STATE_RELAY},
    {.id = 64, .any_state = 0, .state = MAC_STATE_RELAY, .event = MAC_EV_RX_BULK_ACK, .guard = MAC_G_RELAY_ACK_FOR_SEARCH, .guard_name = "G_RELAY_ACK_FOR_SEARCH",
     .action = MAC_ACT_RELAY_ACK_DELIVERED, .next = MAC_STATE_IDLE},
    {.id = 65, .any_state = 0, .state = MAC_STATE_RELAY, .event = MAC_EV_RX_PRESENCE_AUTO_OP, .guard = MAC_G_RELAY_DEST_HEARD, .guard_name = "G_RELAY_DEST_HEARD",
     .action = MAC_ACT_RELAY_SEARCH_YIELD, .next = MAC_STATE_IDLE},
    {.id = 66, .any_state = 0, .state = MAC_STATE_RELAY, .event = MAC_EV_RX_BULK_DNAK, .guard = MAC_G_RELAY_DEST_HEARD, .guard_name = "G_RELAY_DEST_HEARD",
     .action = MAC_ACT_RELAY_SEARCH_YIELD, .next = MAC_STATE_IDLE},
    {.id = 67, .any_state = 0, .state = MAC_STATE_RELAY, .event = MAC_EV_RX_RELAY_SELECT, .guard = MAC_G_RELAY_SELECT_FOR_US, .guard_name = "G_RELAY_SELECT_FOR_US",
     .action = MAC_ACT_RELAY_SELECT_STASH, .next = MAC_STATE_RELAY},
    {.id = 80, .any_state = 0, .state = MAC_STATE_RELAY, .event = MAC_EV_RX_RTS, .guard = MAC_G_RTS_FOR_US, .guard_name = "G_RTS_FOR_US",
     .action = MAC_ACT_ANSWER_RTS, .next = MAC_STATE_RELAY},
    {.id = 81, .any_state = 0, .state = MAC_STATE_RELAY, .event = MAC_EV_RX_CTS, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_NONE, .next = MAC_STATE_RELAY},
    {.id = 84, .any_state = 0, .state = MAC_STATE_RELAY, .event = MAC_EV_CANCEL, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_ABORT_TX, .next = MAC_STATE_IDLE},
    {.id = 93, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_PRESENCE_AUTO_OP, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 94, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_PRESENCE_GEOPOLL, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 95, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_PRESENCE_GEOPOLL_RESP, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 96, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_APRS, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 97, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_SB_OPENER, .guard = MAC_G_OPENER_BROADCAST, .guard_name = "G_OPENER_BROADCAST",
     .action = MAC_ACT_RX_BROADCAST_PASSIVE, .next = MAC_STATE_IDLE},
    {.id = 98, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_BULK_OPENER, .guard = MAC_G_OPENER_BROADCAST, .guard_name = "G_OPENER_BROADCAST",
     .action = MAC_ACT_RX_BROADCAST_PASSIVE, .next = MAC_STATE_IDLE},
    {.id = 99, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_SB_OPENER, .guard = MAC_G_NOT_FOR_US, .guard_name = "G_NOT_FOR_US",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 100, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_BULK_OPENER, .guard = MAC_G_NOT_FOR_US, .guard_name = "G_NOT_FOR_US",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 101, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_RTS, .guard = MAC_G_NOT_FOR_US, .guard_name = "G_NOT_FOR_US",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 102, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_RELAY_REQUEST, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 103, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_RELAY_OFFER, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 104, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_RELAY_SELECT, .guard = MAC_G_NOT_FOR_US, .guard_name = "G_NOT_FOR_US",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 105, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_RELAY_RESULT, .guard = MAC_G_NOT_FOR_US, .guard_name = "G_NOT_FOR_US",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 106, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_RELAY_FOR, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 107, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_MAIL_TAKEN, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 108, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_MAIL_QRY, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 109, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_MAIL_AVAIL, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 110, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_MAIL_GET, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 111, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_ABORT, .guard = MAC_G_ALWAYS, .guard_name = "G_ALWAYS",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 112, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_SHORTBURST, .guard = MAC_G_NOT_IN_SESSION, .guard_name = "G_NOT_IN_SESSION",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 113, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_RX_OFDM_FRAME, .guard = MAC_G_NOT_IN_SESSION, .guard_name = "G_NOT_IN_SESSION",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
    {.id = 114, .any_state = 1, .state = MAC_STATE_IDLE, .event = MAC_EV_TICK, .guard = MAC_G_BEACON_POLL, .guard_name = "G_BEACON_POLL",
     .action = MAC_ACT_NONE, .next = MAC_STATE_IDLE},
};
// Taken from the array itself, so the range check in mac_sm_row_at and the figure from
// mac_sm_row_count follow the table without a second edit.
constexpr int kRowCount = sizeof MAC_SM_TABLE / sizeof MAC_SM_TABLE[0];
// Pins the size, so adding or dropping a row stops the build until this number is changed as well.
// The highest id is no guide to it: ids run from 1 to 130 with 127 and 129 absent, which gives 128
// rows. Id 0 must stay unused, because mac_sm_decide reports it for "no row matched".
static_assert(kRowCount == 128);

// Builds one field entry from a single token, so the text name and the byte offset cannot drift
// apart. Renaming a member of mac_facts therefore also renames the fact, and with it the input to
// the version letter.
#define FACT(f) {.name = #f, .offset = offsetof(mac_facts, f)}
// The facts in fact-string order; the version letter is computed from these names.
constexpr fact_field MAC_FACTS[] = {
    FACT(for_us), FACT(opener_broadcast), FACT(geopoll_area_match), FACT(relay_is_candidate),
    FACT(channel_clear), FACT(conv_auto_due), FACT(conv_advisory_due), FACT(belongs_active_session),
    FACT(session_complete), FACT(burst_sent), FACT(over_expects_arq), FACT(over_is_broadcast),
    FACT(series_has_next), FACT(presence_only_transmission), FACT(ack_matches_our_transmission),
    FACT(dnak_is_bulk), FACT(dnak_is_shortburst), FACT(tx_is_shortburst), FACT(retries_remaining),
    FACT(qsl_available), FACT(presence_from_addressee), FACT(own_burst_withdrawable), FACT(own_repair_pending),
    FACT(rx_lane_live), FACT(relay_offer_reaches_dest), FACT(relay_have_offer), FACT(relay_select_for_us),
    FACT(relay_search_elapsed), FACT(relay_result_for_us), FACT(relay_result_timeout), FACT(relay_dest_heard),
    FACT(relay_ack_for_search), FACT(rts_for_us), FACT(rts_from_addressee), FACT(rts_crossing_yield),
    FACT(asking), FACT(cts_ours), FACT(cts_go), FACT(cts_too_weak), FACT(cts_not_now), FACT(ask_repeat_left),
    FACT(qsl_reask_available), FACT(ask_named_out),
};
#undef FACT
// Ties the list to the declared count: a fact added to the count but not listed here, or the
// reverse, fails the build. It checks the number only, so a fact listed twice in place of another
// would still compile.
static_assert(sizeof MAC_FACTS / sizeof MAC_FACTS[0] == MAC_FACT_COUNT);
// The one description that packing, validating, filling and the version query share, so a string
// is written and read with the same fields in the same order. The version letter is worked out at
// compile time from the list above; reordering or renaming facts changes what it is computed from.
constexpr fact_set MAC_FACT_SET{.fields = MAC_FACTS, .count = MAC_FACT_COUNT,
                                .version = fact_version_letter(MAC_FACTS, MAC_FACT_COUNT), .raw_out_of_range = true};

// Indexed directly by the state value in mac_state_name, so the order here must be the numeric
// order of the MAC_STATE_ constants. A new state needs its name at the matching position, not
// simply wherever it reads best.
const char *const STATE_NAMES[] = {"IDLE", "DEFER", "RX_TRANSMISSION", "TX_TRANSMISSION", "WAIT_REPLY", "RELAY"};

// Indexed by event value, and also searched by mac_event_from_name. The declared size rejects too
// many names, but with too few the last entries would be null pointers and the search would pass
// one to strcmp, so a new event needs its name here at its own position. The names leave out the
// MAC_EV_ prefix of the constants.
const char *const EVENT_NAMES[MAC_EVENT_COUNT] = {
    "RX_PRESENCE_AUTO_OP", "RX_PRESENCE_GEOPOLL", "RX_PRESENCE_GEOPOLL_RESP", "RX_BULK_OPENER", "RX_BULK_ACK",
    "RX_RTS", "RX_CTS", "RX_BULK_DNAK", "RX_ABORT", "RX_RELAY_REQUEST", "RX_RELAY_OFFER", "RX_RELAY_SELECT",
    "RX_RELAY_FOR", "RX_RELAY_RESULT", "RX_MAIL_TAKEN", "RX_MAIL_QRY", "RX_MAIL_AVAIL", "RX_MAIL_GET",
    "RX_SHORTBURST", "RX_LONGBURST_MANIFEST", "RX_SB_OPENER", "RX_APRS", "RX_OFDM_FRAME", "CLIENT_SEND",
    "CLIENT_FORCE_RELAY", "TICK", "TIMEOUT", "CANCEL",
};

// Indexed by guard value in mac_guard_name. Each table row carries its guard's name as well, which
// is what mac_sm_row_guard returns, so renaming a guard means changing both places or the two
// lookups will disagree. Unlike the event and action names, these keep a prefix, "G_".
const char *const GUARD_NAMES[MAC_GUARD_COUNT] = {
    "G_ALWAYS", "G_OPENER_FOR_US", "G_OPENER_DIRECTED_FOR_US", "G_GEOPOLL_AREA_MATCH", "G_RELAY_IS_CANDIDATE",
    "G_CH_CLEAR", "G_CH_BUSY", "G_CONV_AUTO_DUE_CLEAR", "G_CONV_ADVISORY_DUE", "G_OFDM_BELONGS",
    "G_OFDM_COMPLETE", "G_SB_BELONGS", "G_SB_COMPLETE", "G_TRANSMISSION_EXPECTS_ARQ", "G_TRANSMISSION_BROADCAST",
    "G_TRANSMISSION_BROADCAST_SERIES", "G_PRESENCE_ONLY", "G_ACK_OURS", "G_ACK_OURS_SERIES_HAS_NEXT",
    "G_DNAK_BULK", "G_DNAK_SB", "G_SB_RETRIES_LEFT", "G_BULK_QSL_AVAIL", "G_PRESENCE_FROM_ADDRESSEE",
    "G_RELAY_OFFER_REACHES", "G_RELAY_HAVE_OFFER", "G_RELAY_SELECT_FOR_US", "G_RELAY_SEARCH_ELAPSED",
    "G_RELAY_RESULT_FOR_US", "G_RELAY_RESULT_TIMEOUT", "G_RELAY_DEST_HEARD", "G_RELAY_ACK_FOR_SEARCH",
    "G_RTS_FOR_US", "G_RTS_CROSSING_YIELD", "G_CTS_GO", "G_CTS_TOO_WEAK", "G_CTS_NOT_NOW", "G_ASK_REPEAT_LEFT",
    "G_ASK_UNANSWERED", "G_NOT_FOR_US", "G_OPENER_BROADCAST", "G_NOT_IN_SESSION", "G_BEACON_POLL",
    "G_OPENER_DIRECTED_WITHDRAW", "G_ACK_OURS_SERIES_NEXT_NO_LANE", "G_DNAK_OURS", "G_DNAK_OURS_REPAIR_PENDING",
    "G_QSL_REASK", "G_DNAK_ASK_ANSWER",
};

// Indexed by action value, so a name's position matters and not whether some row uses the action.
// Inserting an action in the middle of the enum shifts the later values, and the names here must
// shift with them. Entry 0 is the name shown for MAC_ACT_NONE if that constant is zero, as the
// order requires.
const char *const ACTION_NAMES[MAC_ACTION_COUNT] = {
    "NONE", "OPEN_RX_BULK", "OPEN_RX_SHORTBURST", "OPEN_RX_LONGBURST", "SCHEDULE_GEOPOLL_RESPONSE",
    "HEARDLIST_CONVERGED", "RELAY_SCORE_MAYBE_VOLUNTEER", "RELAY_RECORD_OFFER", "RELAY_DO_TRANSFER",
    "RELAY_SELECT_STASH", "BEGIN_TRANSMISSION", "HOLD_CLIENT_SEND", "ALONE_GIVEUP_ADVISORY",
    "EMIT_PRESENCE_BEACON", "RESET_TIDLE_ON_KEYDOWN", "NAV_RELEASE", "NAV_EXTEND", "QUEUE_RESPECT_NAV",
    "BULK_PLACE_FRAME", "BULK_COMPLETE_DELIVER", "SB_PLACE_FRAME", "SB_COMPLETE_DELIVER", "FINALIZE_ACK_OR_DNAK",
    "DROP_SESSION", "RX_ABORT_RECOVER", "INDEX_DESYNC_STUB", "START_REPLY_WINDOW", "TRANSMISSION_DONE_IDLE",
    "ABORT_TRANSMISSION_YIELD", "ABORT_TX", "ACK_SUCCESS_DELIVER", "ACK_SUCCESS_STAY", "SERIES_ADVANCE",
    "BULK_RETRANSMIT", "SB_RETRANSMIT", "RETRY_REBUILD", "TX_QSL_PROBE", "RELAY_ESCALATE",
    "REFRESH_IDENTITY_BINDING", "RELAY_REQUEST_BROADCAST", "RELAY_SELECT_PROCEED", "RELAY_GIVEUP_FAIL",
    "RELAY_SEARCH_DEFER", "RELAY_DEFER", "RELAY_RESULT_RESOLVE", "RELAY_BACKPATH_STUB", "RELAY_SEARCH_YIELD",
    "RELAY_ACK_DELIVERED", "RELAY_RESULT_STASH", "ANSWER_RTS", "SEND_ASKED", "ASK_TOO_WEAK", "ASK_SET_ASIDE",
    "ASK_PARK", "QSL_REASK", "ASK_DNAK_ANSWER", "RX_BROADCAST_PASSIVE", "DNAK_HOLD", "SERIES_ADVANCE_PARKED",
};

}  // namespace

// Tests one guard against the facts alone; it knows neither the state nor the rows above, so what
// a guard means in practice also depends on where its row stands. The facts pointer must not be
// null, since it is read before the switch; mac_sm_decide checks it before calling. The function
// changes nothing, so the same facts give the same answer each time.
bool mac_guard_holds(uint32_t guard, const mac_facts *f) {
    // Either kind of negative reply counts here. The guards that hold or ignore a reply, or that
    // answer an ask, need not know which kind it was; the two retransmit guards do, and read the
    // separate facts instead.
    const bool any_dnak = f->dnak_is_bulk || f->dnak_is_shortburst;
    // Despite the short name this covers negative replies too: it says only that the reply matches
    // a transmission of ours, and the DNAK guards combine it with the kind of DNAK. Whether a
    // reply is positive is settled by the event of the row, not by this value.
    const bool ack = f->ack_matches_our_transmission;
    switch (guard) {
    // As the last row of a state and event this is the catch-all, and any row placed below it for
    // the same state and event could never be reached. In IDLE a geopoll that fails the area match
    // in row 4 falls to row 5 this way.
    case MAC_G_ALWAYS: return true;
    // Holds for broadcast openers as well as directed ones, so in IDLE and WAIT_REPLY a broadcast
    // opener with for_us set opens a receive session. The states that use the directed guard below
    // leave such an opener to the passive any_state rows 97 and 98.
    case MAC_G_OPENER_FOR_US: return f->for_us;
    // Leaves out broadcasts. In RELAY this means a directed opener leaves the search for a receive
    // session, while a broadcast one is handled by row 97 or 98 and the search state is kept.
    case MAC_G_OPENER_DIRECTED_FOR_US: return f->for_us && !f->opener_broadcast;
    case MAC_G_GEOPOLL_AREA_MATCH: return f->geopoll_area_match;
    case MAC_G_RELAY_IS_CANDIDATE: return f->relay_is_candidate;
    case MAC_G_CH_CLEAR: return f->channel_clear;
    // The exact opposite of the guard above, so one of rows 15 and 16 takes each client send in
    // IDLE: a clear channel begins the transmission, a busy one holds the send.
    case MAC_G_CH_BUSY: return !f->channel_clear;
    // Needs the clear channel as well as the due time. If the beacon is due but the channel is
    // busy, row 21 fails; with no advisory due either, the tick falls to row 114, which takes no
    // action and leaves the state IDLE, so a later tick can try again.
    case MAC_G_CONV_AUTO_DUE_CLEAR: return f->conv_auto_due && f->channel_clear;
    case MAC_G_CONV_ADVISORY_DUE: return f->conv_advisory_due;
    // Frame of our session that does not yet finish it. The session_complete fact must already
    // take the arriving frame into account, since the choice between placing a frame and
    // delivering the whole is made from this one set of facts.
    case MAC_G_OFDM_BELONGS:
    case MAC_G_SB_BELONGS: return f->belongs_active_session && !f->session_complete;
    // The complement of the guard above within a session, so at most one of the two holds and
    // their order in the table does not matter. With belongs_active_session unset both fail, and
    // G_NOT_IN_SESSION takes the frame in the any_state rows.
    case MAC_G_OFDM_COMPLETE:
    case MAC_G_SB_COMPLETE: return f->belongs_active_session && f->session_complete;
    // Nothing happens on a tick until burst_sent is set; only then does row 37 start the reply
    // window. Starting it earlier would count our own sending time against the other station's
    // answer.
    case MAC_G_TRANSMISSION_EXPECTS_ARQ: return f->burst_sent && f->over_expects_arq;
    // Also true when a series has more to send, so row 38 with the narrower series guard must stay
    // above row 39. Swapped, a broadcast series would end in IDLE after its first part.
    case MAC_G_TRANSMISSION_BROADCAST: return f->burst_sent && f->over_is_broadcast;
    case MAC_G_TRANSMISSION_BROADCAST_SERIES: return f->burst_sent && f->over_is_broadcast && f->series_has_next;
    // Does not look at burst_sent, unlike the three guards before it. While this fact is set, the
    // first tick that rows 37 to 39 do not claim ends the transmission state through row 40.
    case MAC_G_PRESENCE_ONLY: return f->presence_only_transmission;
    // Wider than the series guard below it, so in each state the series row has to come first:
    // with a next part waiting, row 10 advances the series, and only without one does row 11
    // deliver the success. Reversed, the rest of a series would never be sent.
    case MAC_G_ACK_OURS: return ack;
    case MAC_G_ACK_OURS_SERIES_HAS_NEXT: return ack && f->series_has_next;
    // This guard and the next pick the form of the repair from the kind of DNAK, not from
    // tx_is_shortburst. Should both kind facts be set, the bulk row wins, because rows 12 and 44
    // stand above rows 13 and 45.
    case MAC_G_DNAK_BULK: return ack && f->dnak_is_bulk;
    case MAC_G_DNAK_SB: return ack && f->dnak_is_shortburst;
    // One step of the timeout ladder in WAIT_REPLY, which runs through rows 76, 77, 46, 128, 47
    // and 48. Rows 76 and 77 take a pending ask first, so this one is reached only when asking is
    // unset. A short burst with no retries left passes rows 128 and 47 too, as both need a bulk
    // send, and ends at row 48, which escalates to a relay.
    case MAC_G_SB_RETRIES_LEFT: return f->tx_is_shortburst && f->retries_remaining;
    // Bulk only. Row 128 stands above the row that uses this, so when a re-ask is available it is
    // taken before the probe. Row 47 stays in WAIT_REPLY, so another timeout comes through the
    // same ladder, and qsl_available has to become unset at some point for it to reach row 48.
    case MAC_G_BULK_QSL_AVAIL: return !f->tx_is_shortburst && f->qsl_available;
    case MAC_G_PRESENCE_FROM_ADDRESSEE: return f->presence_from_addressee;
    case MAC_G_RELAY_OFFER_REACHES: return f->relay_offer_reaches_dest;
    // Tested before the elapsed guard in RELAY: when the timeout arrives with an offer in hand and
    // the search time also over, row 57 selects the offer, and row 58 defers only when there is
    // none.
    case MAC_G_RELAY_HAVE_OFFER: return f->relay_have_offer;
    case MAC_G_RELAY_SELECT_FOR_US: return f->relay_select_for_us;
    case MAC_G_RELAY_SEARCH_ELAPSED: return f->relay_search_elapsed;
    case MAC_G_RELAY_RESULT_FOR_US: return f->relay_result_for_us;
    case MAC_G_RELAY_RESULT_TIMEOUT: return f->relay_result_timeout;
    // Serves two events in RELAY: a presence frame (row 65) and a DNAK (row 66) both end the
    // search by yielding it. For other states a DNAK with this fact still counts as ours in
    // mac_event_for_us.
    case MAC_G_RELAY_DEST_HEARD: return f->relay_dest_heard;
    case MAC_G_RELAY_ACK_FOR_SEARCH: return f->relay_ack_for_search;
    case MAC_G_RTS_FOR_US: return f->rts_for_us;
    // Stricter than G_RTS_FOR_US and so tested before it in WAIT_REPLY. Both rows answer the
    // request; the difference is the next state: row 78 gives up our own wait and goes to IDLE,
    // row 79 keeps waiting. All four facts are needed, so a request from a third station never
    // costs us the wait.
    case MAC_G_RTS_CROSSING_YIELD:
        return f->rts_for_us && f->rts_from_addressee && f->asking && f->rts_crossing_yield;
    // The three CTS guards all require that the answer is to our own ask. A CTS meant for someone
    // else, or one with none of the three verdicts set, falls to row 75 and the wait goes on
    // unchanged.
    case MAC_G_CTS_GO: return f->cts_ours && f->cts_go;
    case MAC_G_CTS_TOO_WEAK: return f->cts_ours && f->cts_too_weak;
    case MAC_G_CTS_NOT_NOW: return f->cts_ours && f->cts_not_now;
    // Must be tested before G_ASK_UNANSWERED, which holds whenever an ask is pending. With a
    // repeat left the ask is parked and the state returns to IDLE; with none left row 77 escalates
    // to a relay.
    case MAC_G_ASK_REPEAT_LEFT: return f->asking && f->ask_repeat_left;
    case MAC_G_ASK_UNANSWERED: return f->asking;
    // Depends on the event in the facts, not on for_us alone. A broadcast opener counts as "not
    // for us" here even when for_us is set, and it is row order that keeps it from being ignored:
    // rows 97 and 98 come before rows 99 and 100.
    case MAC_G_NOT_FOR_US: return !mac_event_for_us(f);
    case MAC_G_OPENER_BROADCAST: return f->for_us && f->opener_broadcast;
    case MAC_G_NOT_IN_SESSION: return !f->belongs_active_session;
    // Holds whenever a beacon or an advisory is due, whatever the channel or the state. Its row
    // takes no action; it gives such a tick a match when none of the state's own rows claimed it,
    // so mac_sm_step_ex reports the tick as handled.
    case MAC_G_BEACON_POLL: return f->conv_auto_due || f->conv_advisory_due;
    // Lets an opener for us interrupt our own transmission only while the burst can still be
    // withdrawn. Rows 116 and 117 then move to receiving; once it cannot be withdrawn, rows 118
    // and 119 match the same opener, do nothing and let our transmission go on.
    case MAC_G_OPENER_DIRECTED_WITHDRAW: return f->for_us && !f->opener_broadcast && f->own_burst_withdrawable;
    // Splits the series advance in TX_TRANSMISSION by rx_lane_live. With no live lane row 120
    // advances at once; with one, row 121 takes the parked form; with no next part, row 122 only
    // records the success. The three rows must stay in that order, since each guard includes the
    // one before it.
    case MAC_G_ACK_OURS_SERIES_NEXT_NO_LANE: return ack && f->series_has_next && !f->rx_lane_live;
    // Used while we are receiving or sending, where a repair cannot start at once: rows 124 and
    // 125 hold the DNAK and keep the state, unlike IDLE and WAIT_REPLY, which go straight to
    // retransmission.
    case MAC_G_DNAK_OURS: return ack && any_dnak;
    // Narrower than G_DNAK_OURS and tested before it, so a repeated DNAK that arrives while a
    // repair is already pending is ignored in rows 126 and 123 instead of being held a second
    // time.
    case MAC_G_DNAK_OURS_REPAIR_PENDING: return ack && any_dnak && f->own_repair_pending;
    case MAC_G_QSL_REASK: return !f->tx_is_shortburst && f->qsl_reask_available;
    // A DNAK that answers an ask also satisfies one of the plain DNAK guards, so row 130 has to
    // stay above rows 44 and 45; below them it would never run and the reply would be treated as
    // an ordinary request for repair.
    case MAC_G_DNAK_ASK_ANSWER: return ack && f->ask_named_out && any_dnak;
    // An unknown guard value never holds, so its row is passed over silently. A guard added to the
    // enum and the table but not to this switch shows up as a row that is never chosen.
    default: return false;
    }
}

// Says whether the current event concerns this station, each event having its own facts for it.
// G_NOT_FOR_US is the negation of this function, so a change here also changes which events the
// any_state rows ignore.
int mac_event_for_us(const mac_facts *f) {
    // Without facts nothing is taken to be for us. The guard code has already read the facts by
    // the time it calls this, so the check serves direct callers.
    if (!f) return 0;
    switch (f->event) {
    case MAC_EV_RX_BULK_OPENER:
    case MAC_EV_RX_SB_OPENER: return f->for_us && !f->opener_broadcast;
    // An ACK concerns us in two ways: it answers our own transmission, or it is the one a relay
    // search is looking for. The DNAK case below has the same shape, with the relay destination
    // being heard as its second way.
    case MAC_EV_RX_BULK_ACK: return f->ack_matches_our_transmission ? 1 : f->relay_ack_for_search != 0;
    case MAC_EV_RX_RTS: return f->rts_for_us != 0;
    case MAC_EV_RX_CTS: return f->cts_ours != 0;
    case MAC_EV_RX_BULK_DNAK: return f->ack_matches_our_transmission ? 1 : f->relay_dest_heard != 0;
    case MAC_EV_RX_RELAY_SELECT: return f->relay_select_for_us != 0;
    case MAC_EV_RX_RELAY_RESULT: return f->relay_result_for_us != 0;
    // Events without a case, such as presence frames, ticks and client requests, always answer 0.
    // Putting G_NOT_FOR_US on a row for one of them would therefore make that row match every
    // time; add a case here first.
    default: return 0;
    }
}

// The single place where the table is read; the step functions are thin wrappers over it. It has
// no side effects beyond the two outputs, so a recorded state and set of facts can be run again
// with the same result. An unknown state matches no state row but can still match the any_state
// rows.
uint32_t mac_sm_decide(uint32_t state, const mac_facts *facts, uint32_t *next, uint32_t *row_id) {
    // Cleared before the argument check, so the caller sees 0 on each path that finds no row,
    // including the early return below.
    if (row_id) *row_id = 0;
    // On this path next is not written even when only facts is null, so a caller should start it
    // with the current state if it may pass null.
    if (!facts || !next) return MAC_ACT_NONE;
    for (const mac_sm_row &row : MAC_SM_TABLE) {
        // The cheap tests come first and the guard runs only for rows of the right event. For an
        // any_state row the state column is not compared; those rows hold IDLE there merely as a
        // filler.
        if (row.event != facts->event || !(row.any_state || row.state == state)) continue;
        if (!mac_guard_holds(row.guard, facts)) continue;
        // The next column of an any_state row is ignored too and the current state is handed back,
        // so row 111 on an abort heard in RELAY stays in RELAY although its column says IDLE.
        if (row_id) *row_id = row.id;
        *next = row.any_state ? state : row.next;
        return row.action;
    }
    *next = state;
    // No row fits: the state is kept and the action is NONE, the same pair an ignoring row gives.
    // A TIMEOUT in TX_TRANSMISSION ends here with id 0, while a CTS in that state matches row 83
    // and gives NONE with id 83.
    return MAC_ACT_NONE;
}

// For callers that need only the action. It cannot tell an event that a row ignores from one that
// no row covers; mac_sm_step_ex can.
uint32_t mac_sm_step(uint32_t state, const mac_facts *facts, uint32_t *next) {
    return mac_sm_decide(state, facts, next, nullptr);
}

// Adds to mac_sm_step whether some row matched, which separates a deliberate NONE from an event
// the table does not cover for this state. The test rests on row ids never being 0.
uint32_t mac_sm_step_ex(uint32_t state, const mac_facts *facts, uint32_t *next, int *matched) {
    uint32_t id = 0;
    const uint32_t action = mac_sm_decide(state, facts, next, &id);
    if (matched) *matched = id != 0;
    return action;
}

int mac_sm_row_count() { return kRowCount; }

// Walks the table by position from 0, which is not the row id: index 22 is row 23 and index 23 is
// row 68. The row is copied out, but its guard_name points at a string literal, which stays valid
// for the life of the program.
int mac_sm_row_at(int index, mac_sm_row *out) {
    // On a null target or an index out of range, out is left as it was and 0 is returned, so a
    // loop may simply run until the first 0.
    if (!out || index < 0 || index >= kRowCount) return 0;
    *out = MAC_SM_TABLE[index];
    return 1;
}

// Looks up by id, so it searches the rows instead of indexing them. An id of 0, as mac_sm_decide
// gives for no match, or an absent one such as 127, gives "?"; the result is never null.
const char *mac_sm_row_guard(uint32_t row_id) {
    for (const mac_sm_row &row : MAC_SM_TABLE)
        if (row.id == row_id) return row.guard_name;
    return "?";
}

char mac_facts_version() { return MAC_FACT_SET.version; }

// Writes only the facts listed in MAC_FACTS. The event is not one of them, and the state is not
// part of the call, so a record meant to be run again must keep both beside the string.
size_t mac_facts_pack(const mac_facts *facts, char *out, size_t capacity) {
    return fact_string_pack(MAC_FACT_SET, facts, ~0ull, out, capacity);
}

// The reverse of mac_facts_pack. Since the event is not in the string, the caller must set it in
// out before passing the facts to mac_sm_decide.
int mac_facts_unpack(const char *text, mac_facts *out) {
    // Validation comes before out is touched, so a refused string leaves the caller's earlier
    // facts whole.
    if (!out || !fact_string_valid(MAC_FACT_SET, text)) return 0;
    *out = mac_facts{};
    // Runs after the reset above, so nothing from an earlier use of out survives in members that
    // the string does not carry.
    fact_string_fill(MAC_FACT_SET, text, out);
    return 1;
}

// Judges the text by the same MAC_FACT_SET that packing uses, so a change to the fact list reaches
// this check and the string format together.
int mac_facts_other_version(const char *text) { return fact_string_other_version(MAC_FACT_SET, text); }

// The bound comes from the name array and not from an enum count, so a state without a name yet
// gives "UNKNOWN" and never reads past the end.
const char *mac_state_name(uint32_t state) {
    return state < sizeof STATE_NAMES / sizeof STATE_NAMES[0] ? STATE_NAMES[state] : "UNKNOWN";
}
// The value is unsigned, so one upper bound is enough: a negative number converted by a caller
// becomes a large value and gives "?". The two functions below work the same way.
const char *mac_event_name(uint32_t event) { return event < MAC_EVENT_COUNT ? EVENT_NAMES[event] : "?"; }
const char *mac_action_name(uint32_t action) { return action < MAC_ACTION_COUNT ? ACTION_NAMES[action] : "?"; }
const char *mac_guard_name(uint32_t guard) { return guard < MAC_GUARD_COUNT ? GUARD_NAMES[guard] : "?"; }

// The inverse of mac_event_name, by linear search. The match is exact and case-sensitive, so
// "TICK" is found but "tick" and "MAC_EV_TICK" are not. On a miss event is left unchanged, so test
// the return value and not the output; event may be null when only the existence of the name
// matters.
int mac_event_from_name(const char *name, uint32_t *event) {
    if (!name) return 0;
    for (uint32_t i = 0; i < MAC_EVENT_COUNT; i++) {
        if (std::strcmp(EVENT_NAMES[i], name) != 0) continue;
        if (event) *event = i;
        return 1;
    }
    return 0;
}

// ---- the mac object ----

struct mac {
    // Kept as exactly 0 or 1; the setter relies on this when it compares old and new values.
    uint8_t operator_present = 0;
    uint64_t stats[2] = {};
};

// The caller owns the result and gives it back through mac_destroy. The new object starts with no
// operator present and both counters at zero.
mac *mac_create() {
    // The nothrow form gives a null pointer when memory runs out, which the test below turns into
    // a log entry and a null result; plain new would throw instead and skip both.
    mac *m = new (std::nothrow) mac;
    if (!m) {
        log_write(LOG_ERROR, LOG_CAT_MAC, "Failed to allocate MAC state machine");
        return nullptr;
    }
    log_write(LOG_INFO, LOG_CAT_MAC, "MAC created (state machine spec-driven; logic not yet wired)");
    return m;
}

void mac_destroy(mac *m) {
    // Null is accepted without a log entry, so a cleanup path can call this even when mac_create
    // failed.
    if (!m) return;
    log_write(LOG_INFO, LOG_CAT_MAC, "MAC destroyed");
    delete m;
}

void mac_set_operator_present(mac *m, int present) {
    if (!m) return;
    // Any non-zero argument becomes 1. Without this, a call with 2 after a call with 1 would look
    // like a change and be logged.
    const uint8_t value = present ? 1 : 0;
    // Repeated calls with the same presence stop here, so the log holds one entry per real change
    // and callers may report presence as often as they like.
    if (m->operator_present == value) return;
    const log_kv kv[] = {log_kv_bool("present", value != 0)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "mac_operator_presence_changed", kv, 1);
    m->operator_present = value;
}

// A null object reads as no operator present, the same answer as a newly created one.
int mac_operator_present(const mac *m) { return m ? m->operator_present : 0; }

// Either output may be null if it is not wanted. With a null object neither output is written, so
// a caller that may pass one should set its variables beforehand.
void mac_get_stats(const mac *m, uint64_t *first, uint64_t *second) {
    if (!m) return;
    if (first) *first = m->stats[0];
    if (second) *second = m->stats[1];
}
