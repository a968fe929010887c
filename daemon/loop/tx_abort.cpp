/*
 * Hands an operator's stop to the loop as a zeroed heap record: the loop owns it once the post
 * returns 0, and a refused post frees it here before returning -1.
 */
#include "daemon/loop/tx_abort.h"

#include <cstdlib>

#include "common/platform.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"

int event_loop_post_tx_abort(event_loop *loop, int64_t outbox_id, bool graceful, bool row_deleted) {
    auto *req = static_cast<tx_abort_request *>(std::calloc(1, sizeof(tx_abort_request)));
    if (!req) return -2;
    req->outbox_id = outbox_id;
    req->graceful = graceful ? 1 : 0;
    req->row_deleted = row_deleted ? 1 : 0;
    const loop_message m{
        .type = LOOP_MSG_TX_ABORT, .payload = req, .arg = sizeof(tx_abort_request), .time_ms = platform_time_ms()};
    if (event_loop_post(loop, &m) == 0) return 0;
    std::free(req);
    return -1;
}
