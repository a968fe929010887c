/*
 * Builds the station's identity token by joining the operator's grid precision with a capability
 * byte worked out afresh on each call. Mail gateway readiness, the transmit leader and the receive
 * route feed that byte, so the text can change between two calls.
 */
#include "daemon/air/presence_token.h"

#include "daemon/air/air_record.h"
#include "daemon/air/distress_holds.h"
#include "daemon/frames/presence_frame.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/tx/tx_fzevra.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/loop/loop_cluster.h"
#include "daemon/loop/event_loop.h"

namespace {

// This value contains the slow-to-hear bit, so a VOX station always announces 0x28 at least, even
// when its own slow_hear_in_force is off.
constexpr uint8_t k_cap_vox = 0x20 | 0x08;
constexpr uint8_t k_cap_fm_ofdm = 0x10;
constexpr uint8_t k_cap_slow_hear = 0x08;

}  // namespace

bool air_mailserver_gateway_ready(event_loop *loop) {
    return loop && mailgw_gateway_ready(event_loop_get_mail(loop));
}

void air_set_presence_grid_chars(event_loop *loop, int n) {
    if (air_record *r = air_record_of(loop)) r->presence.grid_chars.store(n == 4 ? 4 : 6);
}

int air_presence_grid_chars(event_loop *loop) {
    // An armed distress call overrides a stored 4 without changing it, so the operator's choice
    // returns once the call is no longer armed.
    return air_record_of(loop)->presence.grid_chars.load() == 4 && !air_distress_sos_armed(loop) ? 4 : 6;
}

uint8_t air_presence_caps(event_loop *loop) {
    uint8_t caps = 0;
    if (air_mailserver_gateway_ready(loop) || el_mailserver_cluster_gateway_ready(loop))
        caps |= PRESENCE_CAP_GATEWAY;
    // The leader is only configured under the FM profile.
    if (tx_render_vox_leader_ms() > 0) caps |= k_cap_vox;
    if (el_rx_route_of(loop)->tick.fm_ofdm_capable) caps |= k_cap_fm_ofdm;
    if (el_rx_route_of(loop)->tick.slow_hear_in_force) caps |= k_cap_slow_hear;
    return caps;
}

char *air_presence_token(event_loop *loop, const char *grid, char *out) {
    return presence_token_write(grid, air_presence_caps(loop), air_presence_grid_chars(loop), out);
}

const char *air_tx_grid(event_loop *loop) {
    char *out = air_record_of(loop)->presence.tx_grid;
    air_presence_token(loop, event_loop_get_grid(loop), out);
    return out;
}
