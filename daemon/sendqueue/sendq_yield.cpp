#include "daemon/sendqueue/sendq_yield.h"

#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/air/nav_book.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/tx/mac_states.h"

bool sendq_rx_any_active(sendq *sq) {
    if (!sq) return false;
    const rx_sessions *rs = rx_sessions_of(sq->loop);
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
    const uint64_t now = platform_time_ms();
    sq->yield_until_ms = now + ms;
    uint8_t packed[6];
    const bool has_id = from && from[0] && callsign_compress(from, packed);
    const uint16_t id = has_id ? crc16(packed, sizeof packed) : 0;
    for (int lane = 0; lane < 4; lane++)
        nav_apply_held_by(air_nav(sq->loop), lane, now + ms, has_id ? 1 : 0, id, 0);
    const log_kv kv[] = {log_kv_str("why", why), log_kv_str("from", from ? from : ""), log_kv_u64("ms", ms)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_reply_yield", kv, std::size(kv));
}
