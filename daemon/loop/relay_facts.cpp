#include "daemon/loop/relay_facts.h"

#include "daemon/loop/event_loop.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/tx/tx_fzevra.h"

uint8_t el_relay_policy_fact(event_loop *loop) {
    if (!loop || event_loop_audio_gone(loop) || event_loop_tx_inhibited(loop)) return 0;
    const int32_t p = event_loop_relay_policy(loop);
    if (p < 0) return 1;
    if (p <= 1) return uint8_t(p);
    const uint8_t fact = p == 2 ? 2 : 3;
    // FM repeaters carry no relayed bulk: the FZevra repeater mode answers as relay_off.
    return el_on_fzevra() && tx_render_fm_repeater() ? 1 : fact;
}
