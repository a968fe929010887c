// What the loop asks of the station's net: the roll-call hold and whether the net keeps the line.
#include "daemon/air/chain_listen.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/mac_word.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/rules/mac_states.h"
#include "daemon/rules/mac_words.h"
#include "daemon/nets/net_line.h"
#include "daemon/nets/net_seat.h"
#include "daemon/nets/net_view.h"
#include "daemon/nets/nets.h"

void event_loop_set_net(event_loop *loop, net_state *net) {
    if (loop) loop->net = net;
}

void event_loop_set_nets(event_loop *loop, nets *n) {
    if (!loop) return;
    loop->nets_part = n;
    loop->net = n ? &n->state : nullptr;
}

bool el_roll_hold(event_loop *loop, uint64_t now_ms) { return loop && loop->net && net_roll_hold(loop->net, now_ms); }

bool el_net_line_busy(event_loop *loop, const char *purpose, uint64_t now_ms) {
    if (!loop || !loop->net) return false;
    net_line_inputs in{};
    // The transmitter tells only whether it has work and is keyed: work counts as one request
    // submitted and not completed.
    transmitter *tx = loop->transmitter_h;
    const bool pending = tx && loop->tx_ops.tx_pending && loop->tx_ops.tx_pending(tx);
    in.tx.keyed = tx && loop->tx_ops.is_keyed && loop->tx_ops.is_keyed(tx);
    in.tx.submitted = pending || in.tx.keyed ? 1 : 0;
    in.tx.render_pending = pending;
    const uint32_t mac = event_loop_mac_state(loop);
    in.mac_busy = mac != MAC_STATE_IDLE;
    in.mac_state = mac_state_name(mac);
    in.frame_sense = event_loop_rx_inflight(loop) ? "inflight" : nullptr;
    in.chain_listen_until_ms = air_chain_listen_release(loop);
    return net_line_busy_for(loop->net, &in, now_ms, net_line_purpose_of(purpose));
}
