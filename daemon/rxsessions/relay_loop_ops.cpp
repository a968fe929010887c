/*
 * Answers the event loop's questions about relaying from two sources: the sessions' relay search
 * record and the loop's own notes of what was handed to whom. Installing puts three callbacks into
 * the loop's operation table with the loop itself as their context, which each one casts back.
 * Removal takes effect only while that context is still this loop, so a table set with another
 * context is left alone.
 */
#include "daemon/rxsessions/relay_loop_ops.h"

#include "common/text.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/rxsessions/relay_notes.h"
#include "daemon/rxsessions/rx_sessions.h"

namespace {

bool search_view(void *ctx, el_relay_search_view *out) {
    auto *loop = static_cast<event_loop *>(ctx);
    if (!loop || !loop->sessions || !out) return false;
    const relay_search &s = loop->sessions->relay.search;
    *out = el_relay_search_view{};
    out->active = s.active;
    out->resolved = s.deposited || s.held;
    out->held_by_nc = s.held;
    // Both a choice and a callsign are needed: a search marked chosen with an empty best shows no
    // carrier.
    out->carrier_known = s.chosen && s.best[0];
    out->crc16 = s.crc16;
    text_copy(out->dest, sizeof out->dest, s.dest, sizeof out->dest - 1);
    text_copy(out->carrier, sizeof out->carrier, s.best, sizeof out->carrier - 1);
    out->tx_id = s.tx_id;
    out->body_len = s.body_len;
    out->body_fp = s.body_fp;
    return true;
}

bool handed_to(void *ctx, uint32_t tx_id, const char *sender) {
    return el_relay_handed_to(static_cast<event_loop *>(ctx), tx_id, sender);
}

// A message of ours handed to sender while seeking a relay, still queued or outstanding.
bool handed(void *ctx, uint16_t crc16, const char *sender) {
    auto *loop = static_cast<event_loop *>(ctx);
    return el_relay_handed_seeking(loop, crc16, sender, nullptr) || el_relay_handed_queued(loop, crc16, sender, nullptr) ||
           el_relay_handed_outstanding(loop, crc16, sender);
}

}  // namespace

void relay_install_loop_ops(event_loop *loop) {
    if (!loop) return;
    // Starting from the present table keeps the slots not set here.
    el_relay_ops ops = loop->relay_ops;
    ops.ctx = loop;
    ops.search = search_view;
    ops.handed_to = handed_to;
    ops.handed = handed;
    event_loop_set_relay_ops(loop, &ops);
}

void relay_remove_loop_ops(event_loop *loop) {
    if (loop && loop->relay_ops.ctx == loop) event_loop_set_relay_ops(loop, nullptr);
}
