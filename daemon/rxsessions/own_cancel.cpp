#include "daemon/rxsessions/own_cancel.h"

#include <iterator>

#include "daemon/loop/event_loop.h"
#include "daemon/stationdb/outbox.h"

namespace {

// A condition on one fact: either value, or it must be set / clear.
enum oc_need : uint8_t { OC_EITHER = 0, OC_YES = 1, OC_NO = 2 };

// How a plan field follows from the facts once a row matched.
enum oc_cut_rule : uint8_t {
    OC_CUT_NEVER = 0,
    OC_CUT_ALWAYS,
    OC_CUT_QUEUED_OR_ANY_IDLE,  // the queued send, or nothing named while the MAC is idle
    OC_CUT_IDLE_OR_TX,          // while the MAC is idle or transmitting
};
enum oc_announce_rule : uint8_t {
    OC_ANN_NONE = 0,
    OC_ANN_EXCHANGE,  // graceful: a reply without a pending ask, after a request with one and a relay
    OC_ANN_REQUEST,   // graceful and our relay request: after the request
};
enum oc_move_rule : uint8_t {
    OC_MOVE_NONE = 0,
    OC_MOVE_IDLE,
    OC_MOVE_KEEP_RX_ELSE_IDLE,            // an emergency leaves a reception running
    OC_MOVE_WAIT_OR_UNBOUND_RELAY,        // from WAIT_REPLY, or RELAY with no relay chosen
    OC_MOVE_UNBOUND_RELAY,                // from RELAY with no relay chosen
};

struct oc_row {
    const char *name = "";
    // conditions
    oc_need emergency = OC_EITHER, exchange = OC_EITHER, relay_or_queued = OC_EITHER, any = OC_EITHER,
            row_with_peer = OC_EITHER, row_to_send = OC_EITHER, mac_tx = OC_EITHER;
    // plan
    uint8_t verdict = OC_NOTHING;
    bool clear_exchange = false, cancel_relay = false, cancel_row = false;
    bool to_draft = false;  // only for a row still to send
    oc_cut_rule cut = OC_CUT_NEVER;
    oc_announce_rule announce = OC_ANN_NONE;
    oc_move_rule move = OC_MOVE_NONE;
};

// First row whose conditions all hold decides. Rows read as: who cancels, what the target is.
constexpr oc_row k_rows[] = {
    {.name = "OC-1", .emergency = OC_YES, .exchange = OC_NO, .verdict = OC_NOTHING},
    {.name = "OC-2", .emergency = OC_YES, .exchange = OC_YES, .verdict = OC_CANCEL, .clear_exchange = true,
     .to_draft = true, .move = OC_MOVE_KEEP_RX_ELSE_IDLE},
    {.name = "OC-3", .exchange = OC_YES, .mac_tx = OC_YES, .verdict = OC_CANCEL, .clear_exchange = true,
     .cancel_relay = true, .cancel_row = true, .to_draft = true, .cut = OC_CUT_ALWAYS, .announce = OC_ANN_EXCHANGE,
     .move = OC_MOVE_IDLE},
    {.name = "OC-4", .exchange = OC_YES, .verdict = OC_CANCEL, .clear_exchange = true, .cancel_relay = true,
     .cancel_row = true, .to_draft = true, .cut = OC_CUT_QUEUED_OR_ANY_IDLE, .announce = OC_ANN_EXCHANGE,
     .move = OC_MOVE_WAIT_OR_UNBOUND_RELAY},
    {.name = "OC-5", .relay_or_queued = OC_NO, .any = OC_YES, .verdict = OC_NOTHING, .cut = OC_CUT_IDLE_OR_TX},
    {.name = "OC-6", .relay_or_queued = OC_NO, .row_with_peer = OC_YES, .verdict = OC_TOO_LATE},
    {.name = "OC-7", .relay_or_queued = OC_NO, .row_to_send = OC_YES, .verdict = OC_CANCEL, .cancel_row = true,
     .to_draft = true},
    {.name = "OC-8", .relay_or_queued = OC_NO, .verdict = OC_NOTHING},
    {.name = "OC-9", .verdict = OC_CANCEL, .cancel_relay = true, .cancel_row = true, .to_draft = true,
     .cut = OC_CUT_QUEUED_OR_ANY_IDLE, .announce = OC_ANN_REQUEST, .move = OC_MOVE_UNBOUND_RELAY},
};

bool holds(oc_need need, bool value) { return need == OC_EITHER || (need == OC_YES) == value; }

bool row_matches(const oc_row &r, const own_cancel_facts &f) {
    const bool relay = f.relay_unbound || f.relay_bound;
    return holds(r.emergency, f.emergency) && holds(r.exchange, f.exchange) &&
           holds(r.relay_or_queued, relay || f.queued) && holds(r.any, f.any) &&
           holds(r.row_with_peer, f.row == OC_ROW_WITH_PEER) && holds(r.row_to_send, f.row == OC_ROW_TO_SEND) &&
           holds(r.mac_tx, f.mac == MAC_STATE_TX_TRANSMISSION);
}

bool cut_by(oc_cut_rule rule, const own_cancel_facts &f) {
    switch (rule) {
        case OC_CUT_ALWAYS: return true;
        case OC_CUT_QUEUED_OR_ANY_IDLE: return f.queued || (f.any && f.mac == MAC_STATE_IDLE);
        case OC_CUT_IDLE_OR_TX: return f.mac == MAC_STATE_IDLE || f.mac == MAC_STATE_TX_TRANSMISSION;
        case OC_CUT_NEVER: break;
    }
    return false;
}

uint8_t announce_by(oc_announce_rule rule, const own_cancel_facts &f) {
    const bool relay = f.relay_unbound || f.relay_bound;
    if (!f.graceful) return OC_ANNOUNCE_NONE;
    switch (rule) {
        case OC_ANN_EXCHANGE:
            if (!f.ask_pending) return OC_ANNOUNCE_REPLY;
            return relay ? OC_ANNOUNCE_AFTER_REQUEST : OC_ANNOUNCE_NONE;
        case OC_ANN_REQUEST: return relay ? OC_ANNOUNCE_AFTER_REQUEST : OC_ANNOUNCE_NONE;
        case OC_ANN_NONE: break;
    }
    return OC_ANNOUNCE_NONE;
}

// Whether the MAC moves, and where to.
bool move_by(oc_move_rule rule, const own_cancel_facts &f, uint8_t *to) {
    *to = MAC_STATE_IDLE;
    switch (rule) {
        case OC_MOVE_IDLE: return true;
        case OC_MOVE_KEEP_RX_ELSE_IDLE:
            *to = f.mac == MAC_STATE_RX_TRANSMISSION ? MAC_STATE_RX_TRANSMISSION : MAC_STATE_IDLE;
            return true;
        case OC_MOVE_WAIT_OR_UNBOUND_RELAY:
            return f.mac == MAC_STATE_WAIT_REPLY || (f.mac == MAC_STATE_RELAY && f.relay_unbound);
        case OC_MOVE_UNBOUND_RELAY: return f.mac == MAC_STATE_RELAY && f.relay_unbound;
        case OC_MOVE_NONE: break;
    }
    return false;
}

}  // namespace

uint8_t own_cancel_row_class_of(int32_t outbox_state) {
    switch (outbox_state) {
        case OUTBOX_PENDING:
        case OUTBOX_AIRING:
        case OUTBOX_DEFERRED: return OC_ROW_TO_SEND;
        case OUTBOX_SENT:
        case OUTBOX_DEPOSITED:
        case OUTBOX_TRANSFERRED:
        case OUTBOX_HELD: return OC_ROW_WITH_PEER;
        default: return OC_ROW_OTHER;
    }
}

void own_cancel_decide(own_cancel_plan *out, const own_cancel_facts *facts) {
    *out = own_cancel_plan{};
    out->row_name = "";
    if (!facts) return;
    const own_cancel_facts &f = *facts;
    for (const oc_row &r : k_rows) {
        if (!row_matches(r, f)) continue;
        out->row_name = r.name;
        out->verdict = r.verdict;
        out->clear_exchange = r.clear_exchange;
        out->cancel_relay = r.cancel_relay && (f.relay_unbound || f.relay_bound);
        out->cancel_row = r.cancel_row;
        out->to_draft = r.to_draft && f.row == OC_ROW_TO_SEND;
        out->cut = cut_by(r.cut, f);
        out->announce = announce_by(r.announce, f);
        out->move_mac = move_by(r.move, f, &out->new_mac);
        if (!out->move_mac) out->new_mac = 0;
        return;
    }
}

int own_cancel_row_count() { return int(std::size(k_rows)); }

const char *own_cancel_row_name(int index) {
    return index >= 0 && index < own_cancel_row_count() ? k_rows[index].name : nullptr;
}
