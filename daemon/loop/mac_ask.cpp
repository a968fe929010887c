// The loop's side of the MAC's table: each question answers "no MAC" while none is installed.
#include "daemon/loop/mac_ask.h"

#include "daemon/loop/rx_route_internal.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/loop/tx_kind.h"

namespace {

// Value-initialised, so its function pointers are all null and each question below takes its own
// fallback.
const el_mac_ops k_no_mac{};

// Returns a reference to the installed table itself, not a copy, so that table has to outlive its
// installation. A null loop has no route record and ends at the empty table too, which is why the
// callers below need no null check of their own.
const el_mac_ops &ops_of(event_loop *loop) {
    const el_rx_route *rx = el_rx_route_of(loop);
    return rx && rx->mac_ops ? *rx->mac_ops : k_no_mac;
}

}  // namespace

// A null loop answers false before the installer is reached, so that refusal leaves no log line.
bool event_loop_set_mac_ops(event_loop *loop, const el_mac_ops *ops) {
    el_rx_route *rx = el_rx_route_of(loop);
    return rx && el_install_table<el_mac_ops>(rx->mac_ops, ops, nullptr, "mac");
}

// False covers both a missing entry and a route that matched nothing; the caller cannot tell them
// apart.
bool el_mac_route(event_loop *loop, mac_facts *facts, mac_input *input) {
    const el_mac_ops &m = ops_of(loop);
    return m.route && m.route(loop, facts, input);
}

// The fallback is chosen per entry: an installed table that leaves chain_step null still walks the
// station's own table.
frame_chain_result el_mac_chain_step(event_loop *loop, uint32_t state, const frame_chain_input *input) {
    const el_mac_ops &m = ops_of(loop);
    return m.chain_step ? m.chain_step(loop, state, input) : frame_chain_sm_step(state, input);
}

void el_mac_state_set(event_loop *loop, uint32_t state, const char *event, const char *action) {
    const el_mac_ops &m = ops_of(loop);
    if (m.state_set) m.state_set(loop, state, event, action);
}

void el_mac_note_peer_frame(event_loop *loop, uint64_t now_ms) {
    const el_mac_ops &m = ops_of(loop);
    if (m.note_peer_frame) m.note_peer_frame(loop, now_ms);
}

void el_mac_note_traffic_frame(event_loop *loop, uint64_t now_ms) {
    const el_mac_ops &m = ops_of(loop);
    if (m.note_traffic_frame) m.note_traffic_frame(loop, now_ms);
}

void el_mac_ignore_flush(event_loop *loop, uint64_t now_ms) {
    const el_mac_ops &m = ops_of(loop);
    if (m.ignore_flush) m.ignore_flush(loop, now_ms);
}

void el_mac_wait_reply_timeout(event_loop *loop, uint64_t now_ms) {
    const el_mac_ops &m = ops_of(loop);
    if (m.wait_reply_timeout) m.wait_reply_timeout(loop, now_ms);
}

void el_mac_rx_burst_end(event_loop *loop, uint64_t now_ms) {
    const el_mac_ops &m = ops_of(loop);
    if (m.rx_burst_end) m.rx_burst_end(loop, now_ms);
}

// The answer is always a usable kind, with the rekey standing in when nobody can be asked.
int32_t el_mac_wait_reply_next_kind(event_loop *loop) {
    const el_mac_ops &m = ops_of(loop);
    return m.wait_reply_next_kind ? m.wait_reply_next_kind(loop) : TX_KIND_REKEY;
}

bool el_mac_operator_present(event_loop *loop) {
    const el_mac_ops &m = ops_of(loop);
    return m.operator_present && m.operator_present(loop);
}

const char *el_mac_state_name(event_loop *loop, uint32_t state) {
    const el_mac_ops &m = ops_of(loop);
    return m.state_name ? m.state_name(state) : "UNKNOWN";
}

