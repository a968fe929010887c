#include "daemon/sendqueue/loop_world.h"

#include <cstring>

#include "daemon/air/client_send_queue.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/pacing.h"
#include "daemon/air/reply_holds.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/send_queue.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/sendq_relay_hold.h"

uint32_t sendq_pacing_spacing_ms(const sendq *sq) {
    const uint64_t b = air_pacing(sq->loop)->backoff_ms;
    return b > UINT32_MAX ? UINT32_MAX : uint32_t(b);
}

bool sendq_relay_handoff_due(const sendq *sq) {
    relay_own_view own;
    return sendq_relay_own_of(sq->loop, &own) && own.search_active && own.handoff_due;
}

// A relay send is current only while the relay engine's hand-off (carry) is in flight under the
// serial the send was made with; a carry checked at the begin step also needs its hand-off
// serial, when it has one, to be current. Null when current, else the kind logged.
const char *sendq_relay_stale_kind(const sendq *sq, const send_request *send, bool at_begin) {
    event_loop *loop = sq->loop;
    relay_handoff_view h{};
    relay_transfer_view t{};
    const bool handoff_ok = !send->handoff_serial || (sendq_relay_handoff_of(loop, &h) && h.active &&
                                                      h.in_flight && h.serial == send->handoff_serial);
    bool carry_ok = !send->carry_serial || (sendq_relay_transfer_of(loop, &t) && t.active && t.in_flight &&
                                            t.serial == send->carry_serial);
    if (at_begin && send->carry_serial && !handoff_ok) carry_ok = false;
    if (handoff_ok && carry_ok) return nullptr;
    return send->handoff_serial && !send->carry_serial ? "handoff" : "carry";
}
