// Whether the station's net keeps the line now: the own transmitter, the MAC, a frame on the air,
// the roll-call hold or a chain listen, read from the loop and the air for the nets' rules.
#include "daemon/air/chain_listen.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/net_line.h"
#include "daemon/nets/nets.h"
#include "daemon/rules/mac_states.h"

bool net_line_busy(nets *np, const char *purpose, uint64_t now_ms) {
    event_loop *loop = nets_loop(np);
    if (!loop) return false;
    net_line_inputs in{};
    // The transmitter tells only whether it has work and is keyed: work counts as one request
    // submitted and not completed.
    transmitter *tx = event_loop_get_transmitter(loop);
    const el_transmitter_ops &ops = el_transmitter_ops_of(loop);
    const bool pending = tx && ops.tx_pending && ops.tx_pending(tx);
    in.tx.keyed = tx && ops.is_keyed && ops.is_keyed(tx);
    in.tx.submitted = pending || in.tx.keyed ? 1 : 0;
    in.tx.render_pending = pending;
    const uint32_t mac = event_loop_mac_state(loop);
    in.mac_busy = mac != MAC_STATE_IDLE;
    in.mac_state = mac_state_name(mac);
    in.frame_sense = event_loop_rx_inflight(loop) ? "inflight" : nullptr;
    in.chain_listen_until_ms = air_chain_listen_release(loop);
    return net_line_busy_for(&np->state, &in, now_ms, net_line_purpose_of(purpose));
}
