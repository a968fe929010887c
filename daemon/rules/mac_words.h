// The words the MAC and the parts around it speak: the numbering of the MAC's events, guards and
// actions, and the record of facts about one event that the frame router and the timer sweeps fill
// for the MAC table. Plain numbering and a plain record: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/rules/mac_states.h"

enum mac_event : uint32_t {
    MAC_EV_RX_PRESENCE_AUTO_OP = 0,
    MAC_EV_RX_PRESENCE_GEOPOLL = 1,
    MAC_EV_RX_PRESENCE_GEOPOLL_RESP = 2,
    MAC_EV_RX_BULK_OPENER = 3,
    MAC_EV_RX_BULK_ACK = 4,
    MAC_EV_RX_RTS = 5,
    MAC_EV_RX_CTS = 6,
    MAC_EV_RX_BULK_DNAK = 7,
    MAC_EV_RX_ABORT = 8,
    MAC_EV_RX_RELAY_REQUEST = 9,
    MAC_EV_RX_RELAY_OFFER = 10,
    MAC_EV_RX_RELAY_SELECT = 11,
    MAC_EV_RX_RELAY_FOR = 12,
    MAC_EV_RX_RELAY_RESULT = 13,
    MAC_EV_RX_MAIL_TAKEN = 14,
    MAC_EV_RX_MAIL_QRY = 15,
    MAC_EV_RX_MAIL_AVAIL = 16,
    MAC_EV_RX_MAIL_GET = 17,
    MAC_EV_RX_SHORTBURST = 18,
    MAC_EV_RX_LONGBURST_MANIFEST = 19,
    MAC_EV_RX_SB_OPENER = 20,
    MAC_EV_RX_APRS = 21,
    MAC_EV_RX_OFDM_FRAME = 22,
    MAC_EV_CLIENT_SEND = 23,
    MAC_EV_CLIENT_FORCE_RELAY = 24,
    MAC_EV_TICK = 25,
    MAC_EV_TIMEOUT = 26,
    MAC_EV_CANCEL = 27,
    MAC_EVENT_COUNT = 28,
};

enum mac_guard : uint32_t {
    MAC_G_ALWAYS = 0,
    MAC_G_OPENER_FOR_US = 1,
    MAC_G_OPENER_DIRECTED_FOR_US = 2,
    MAC_G_GEOPOLL_AREA_MATCH = 3,
    MAC_G_RELAY_IS_CANDIDATE = 4,
    MAC_G_CH_CLEAR = 5,
    MAC_G_CH_BUSY = 6,
    MAC_G_CONV_AUTO_DUE_CLEAR = 7,
    MAC_G_CONV_ADVISORY_DUE = 8,
    MAC_G_OFDM_BELONGS = 9,
    MAC_G_OFDM_COMPLETE = 10,
    MAC_G_SB_BELONGS = 11,
    MAC_G_SB_COMPLETE = 12,
    MAC_G_TRANSMISSION_EXPECTS_ARQ = 13,
    MAC_G_TRANSMISSION_BROADCAST = 14,
    MAC_G_TRANSMISSION_BROADCAST_SERIES = 15,
    MAC_G_PRESENCE_ONLY = 16,
    MAC_G_ACK_OURS = 17,
    MAC_G_ACK_OURS_SERIES_HAS_NEXT = 18,
    MAC_G_DNAK_BULK = 19,
    MAC_G_DNAK_SB = 20,
    MAC_G_SB_RETRIES_LEFT = 21,
    MAC_G_BULK_QSL_AVAIL = 22,
    MAC_G_PRESENCE_FROM_ADDRESSEE = 23,
    MAC_G_RELAY_OFFER_REACHES = 24,
    MAC_G_RELAY_HAVE_OFFER = 25,
    MAC_G_RELAY_SELECT_FOR_US = 26,
    MAC_G_RELAY_SEARCH_ELAPSED = 27,
    MAC_G_RELAY_RESULT_FOR_US = 28,
    MAC_G_RELAY_RESULT_TIMEOUT = 29,
    MAC_G_RELAY_DEST_HEARD = 30,
    MAC_G_RELAY_ACK_FOR_SEARCH = 31,
    MAC_G_RTS_FOR_US = 32,
    MAC_G_RTS_CROSSING_YIELD = 33,
    MAC_G_CTS_GO = 34,
    MAC_G_CTS_TOO_WEAK = 35,
    MAC_G_CTS_NOT_NOW = 36,
    MAC_G_ASK_REPEAT_LEFT = 37,
    MAC_G_ASK_UNANSWERED = 38,
    MAC_G_NOT_FOR_US = 39,
    MAC_G_OPENER_BROADCAST = 40,
    MAC_G_NOT_IN_SESSION = 41,
    MAC_G_BEACON_POLL = 42,
    MAC_G_OPENER_DIRECTED_WITHDRAW = 43,
    MAC_G_ACK_OURS_SERIES_NEXT_NO_LANE = 44,
    MAC_G_DNAK_OURS = 45,
    MAC_G_DNAK_OURS_REPAIR_PENDING = 46,
    MAC_G_QSL_REASK = 47,
    MAC_G_DNAK_ASK_ANSWER = 48,
    MAC_GUARD_COUNT = 49,
};

enum mac_action : uint32_t {
    MAC_ACT_NONE = 0,
    MAC_ACT_OPEN_RX_BULK = 1,
    MAC_ACT_OPEN_RX_SHORTBURST = 2,
    MAC_ACT_OPEN_RX_LONGBURST = 3,
    MAC_ACT_SCHEDULE_GEOPOLL_RESPONSE = 4,
    MAC_ACT_HEARDLIST_CONVERGED = 5,
    MAC_ACT_RELAY_SCORE_MAYBE_VOLUNTEER = 6,
    MAC_ACT_RELAY_RECORD_OFFER = 7,
    MAC_ACT_RELAY_DO_TRANSFER = 8,
    MAC_ACT_RELAY_SELECT_STASH = 9,
    MAC_ACT_BEGIN_TRANSMISSION = 10,
    MAC_ACT_HOLD_CLIENT_SEND = 11,
    MAC_ACT_ALONE_GIVEUP_ADVISORY = 12,
    MAC_ACT_EMIT_PRESENCE_BEACON = 13,
    MAC_ACT_RESET_TIDLE_ON_KEYDOWN = 14,
    MAC_ACT_NAV_RELEASE = 15,
    MAC_ACT_NAV_EXTEND = 16,
    MAC_ACT_QUEUE_RESPECT_NAV = 17,
    MAC_ACT_BULK_PLACE_FRAME = 18,
    MAC_ACT_BULK_COMPLETE_DELIVER = 19,
    MAC_ACT_SB_PLACE_FRAME = 20,
    MAC_ACT_SB_COMPLETE_DELIVER = 21,
    MAC_ACT_FINALIZE_ACK_OR_DNAK = 22,
    MAC_ACT_DROP_SESSION = 23,
    MAC_ACT_RX_ABORT_RECOVER = 24,
    MAC_ACT_INDEX_DESYNC_STUB = 25,
    MAC_ACT_START_REPLY_WINDOW = 26,
    MAC_ACT_TRANSMISSION_DONE_IDLE = 27,
    MAC_ACT_ABORT_TRANSMISSION_YIELD = 28,
    MAC_ACT_ABORT_TX = 29,
    MAC_ACT_ACK_SUCCESS_DELIVER = 30,
    MAC_ACT_ACK_SUCCESS_STAY = 31,
    MAC_ACT_SERIES_ADVANCE = 32,
    MAC_ACT_BULK_RETRANSMIT = 33,
    MAC_ACT_SB_RETRANSMIT = 34,
    MAC_ACT_RETRY_REBUILD = 35,
    MAC_ACT_TX_QSL_PROBE = 36,
    MAC_ACT_RELAY_ESCALATE = 37,
    MAC_ACT_REFRESH_IDENTITY_BINDING = 38,
    MAC_ACT_RELAY_REQUEST_BROADCAST = 39,
    MAC_ACT_RELAY_SELECT_PROCEED = 40,
    MAC_ACT_RELAY_GIVEUP_FAIL = 41,
    MAC_ACT_RELAY_SEARCH_DEFER = 42,
    MAC_ACT_RELAY_DEFER = 43,
    MAC_ACT_RELAY_RESULT_RESOLVE = 44,
    MAC_ACT_RELAY_BACKPATH_STUB = 45,
    MAC_ACT_RELAY_SEARCH_YIELD = 46,
    MAC_ACT_RELAY_ACK_DELIVERED = 47,
    MAC_ACT_RELAY_RESULT_STASH = 48,
    MAC_ACT_ANSWER_RTS = 49,
    MAC_ACT_SEND_ASKED = 50,
    MAC_ACT_ASK_TOO_WEAK = 51,
    MAC_ACT_ASK_SET_ASIDE = 52,
    MAC_ACT_ASK_PARK = 53,
    MAC_ACT_QSL_REASK = 54,
    MAC_ACT_ASK_DNAK_ANSWER = 55,
    MAC_ACT_RX_BROADCAST_PASSIVE = 56,
    MAC_ACT_DNAK_HOLD = 57,
    MAC_ACT_SERIES_ADVANCE_PARKED = 58,
    MAC_ACTION_COUNT = 59,
};

// What the router knows about one event: the event number and 43 yes/no facts (one byte each,
// 0 or 1). A caller zeroes the record and sets what it knows.
struct mac_facts {
    uint32_t event;
    uint8_t for_us;
    uint8_t opener_nav;  // the router books a NAV hold for the heard opener; the table never reads it
    uint8_t opener_broadcast, geopoll_area_match;
    uint8_t spare_a[2];
    uint8_t belongs_active_session, session_complete, channel_clear;
    uint8_t spare_b[2];
    uint8_t conv_auto_due, conv_advisory_due, over_expects_arq, over_is_broadcast, presence_only_transmission,
        burst_sent, ack_matches_our_transmission, dnak_is_bulk, dnak_is_shortburst;
    uint64_t dnak_missing;  // bit i: frame i reported missing by the heard DNAK
    uint8_t dnak_round;
    uint8_t retries_remaining, tx_is_shortburst, qsl_available, qsl_reask_available, ask_named_out,
        series_has_next, presence_from_addressee, own_burst_withdrawable, own_repair_pending, rx_lane_live,
        relay_is_candidate, relay_offer_reaches_dest, relay_have_offer, relay_select_for_us,
        relay_search_elapsed, relay_result_for_us;
    uint8_t spare_c;
    uint8_t relay_result_timeout, relay_dest_heard, relay_ack_for_search, rts_for_us, rts_from_addressee,
        rts_crossing_yield, asking, cts_ours, cts_go, cts_too_weak, cts_not_now, ask_repeat_left;
    uint8_t cancel_emergency, cancel_scope;  // handed unchanged to the cancel of ABORT_TX
    uint16_t abort_crc16;                    // id of the aborting sender, logged by RX_ABORT_RECOVER
};

constexpr int MAC_FACT_COUNT = 43;
constexpr size_t MAC_FACT_STRING_LEN = 44;  // version letter + 43 digits; buffers take 45
