/*
 * Tells from the loop's receive sessions whether a reception is open and which MAC state follows,
 * and hands requests for quiet to the air's reply yield, keeping no state of its own.
 */
#include "daemon/sendqueue/sendq_yield.h"

#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/air/reply_holds.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/rules/mac_states.h"

bool sendq_rx_any_active(sendq *sq) {
    if (!sq) return false;
    const rx_sessions *rs = rx_sessions_of(sq->loop);
    // A loop without receive sessions counts as not receiving, so the result is IDLE.
    if (!rs) return false;
    for (const rx_bulk_session &s : rs->bulk)
        if (s.active && !s.overheard) return true;
    for (const rx_sb_session &s : rs->sb)
        if (s.active && !s.overheard) return true;
    return false;
}

uint32_t sendq_rx_result(sendq *sq) {
    return sendq_rx_any_active(sq) ? MAC_STATE_RX_TRANSMISSION : MAC_STATE_IDLE;
}

void sendq_yield(sendq *sq, uint64_t ms, const char *why, const char *from) {
    air_reply_yield(sq->loop, ms, why, from);
}
