#include "daemon/loop/rx_route_internal.h"

#include <strings.h>

#include "daemon/frames/callsign.h"
#include "daemon/frames/crc16.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/modem/channel_plan.h"

bool el_on_fzevra() { return channel_plan_profile() == 1; }

bool el_is_own_callsign(const event_loop *loop, const char *callsign) {
    return loop && callsign && callsign[0] && strcasecmp(loop->callsign, callsign) == 0;
}

bool el_packed_is_zero(const uint8_t *packed) {
    for (int i = 0; i < 6; ++i)
        if (packed[i]) return false;
    return true;
}

uint16_t el_packed_crc(const uint8_t *packed) {
    return !packed || el_packed_is_zero(packed) ? 0 : crc16(packed, 6);
}

bool el_own_packed(const event_loop *loop, uint8_t *out) { return loop && callsign_compress(loop->callsign, out); }

// Until the channel busy book is in the loop, holds are not kept.
void el_nav_hold(event_loop *, int32_t, uint64_t, const uint16_t *, int) {}
uint64_t el_nav_bulk_busy_until(event_loop *) { return 0; }
bool el_nav_announce_busy(event_loop *, int32_t, uint64_t) { return false; }
void el_nav_release(event_loop *, int32_t, uint16_t) {}

// Until the outstanding transmission is in the loop nothing is outstanding.
bool el_outstanding_get(event_loop *, el_outstanding_view *) { return false; }
uint32_t el_cts_verdict(event_loop *, const mac_input *) { return 0; }
