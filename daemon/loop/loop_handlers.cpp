/*
 * Carries requests into the loop as messages and applies them to its state. The request functions
 * build a heap record and post it, and free it themselves only if the post fails; the handlers
 * unpack a message and pass its values to the public setters. A relay request ends in a one-entry
 * slot, loop->rx.forced_relay, which el_force_relay_route fills and el_relay_request_take empties.
 */
#include "daemon/loop/loop_handlers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/mac_word.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/mac_states.h"
#include "daemon/rules/mac_words.h"

namespace {

void handle_operator_id(event_loop *loop, loop_message *msg, void *) {
    if (!msg->payload) return;
    const char *p = static_cast<const char *>(msg->payload);
    char callsign[16], grid[9];
    text_copy(callsign, sizeof callsign, p, 15);
    // The grid starts at byte 16 and takes 9 bytes with its terminator, so it is read only when
    // arg reaches 16 + 9 = 25; a shorter payload gives an empty grid, which the setter ignores.
    text_copy(grid, sizeof grid, msg->arg >= 25 ? p + 16 : "", 8);
    event_loop_set_operator_id(loop, callsign, grid);
    log_kv kv[] = {log_kv_str("callsign", loop->callsign), log_kv_str("grid", loop->grid)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "operator_id_synced", kv, std::size(kv));
    loop_message_free_payload(msg);
}

void handle_relay_policy(event_loop *loop, loop_message *msg, void *) {
    // Freeing clears only the payload pointer, so the policy in arg can still be read afterwards.
    loop_message_free_payload(msg);
    event_loop_set_relay_policy(loop, int32_t(msg->arg));
}

}  // namespace

void el_install_own_handlers(event_loop *loop) {
    event_loop_set_handler(loop, LOOP_MSG_OPERATOR_ID, handle_operator_id, nullptr);
    event_loop_set_handler(loop, LOOP_MSG_RELAY_POLICY, handle_relay_policy, nullptr);
}

void event_loop_set_relay_policy(event_loop *loop, int32_t policy) {
    if (!loop) return;
    loop->relay_policy_stored = policy;
    loop->relay_policy.store(policy);
    loop->relay_policy_restore = policy;
}

void event_loop_set_operator_id(event_loop *loop, const char *callsign, const char *grid) {
    if (!loop) return;
    // A null or empty text keeps the value held, so a callsign can change without losing the grid.
    if (callsign && *callsign) text_copy(loop->callsign, sizeof loop->callsign, callsign, 15);
    if (grid && *grid) text_copy(loop->grid, sizeof loop->grid, grid, 8);
}

void el_force_relay_route(event_loop *loop, const char *dest, uint16_t crc16) {
    if (!loop || !dest) return;
    const uint32_t state = event_loop_mac_state(loop);
    if (state != MAC_STATE_IDLE) {
        log_kv kv[] = {log_kv_str("dest", dest), log_kv_hex("crc16", crc16),
                       log_kv_str("mac_state", mac_state_name(state))};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "relay_request_busy", kv, std::size(kv));
        return;
    }
    mac_input in{};
    in.time_ms = platform_time_ms();
    in.msg_crc = crc16;
    in.msg_crc_present = 1;
    if (!callsign_compress(dest, in.addressee)) {
        log_kv kv[] = {log_kv_str("dest", dest), log_kv_hex("crc16", crc16)};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "relay_request_bad_dest", kv, std::size(kv));
        return;
    }
    // The input is written whole before the flag goes up; a second request before the take
    // replaces the first.
    loop->rx.forced_relay = in;
    loop->rx.forced_relay_ready = true;
}

bool el_relay_request_take(event_loop *loop, mac_input *out) {
    if (!loop || !out || !loop->rx.forced_relay_ready) return false;
    *out = loop->rx.forced_relay;
    // Lowering the flag hands each accepted request out once.
    loop->rx.forced_relay_ready = false;
    return true;
}


int event_loop_request_relay(event_loop *loop, const char *dest, uint16_t crc16) {
    // dest holds 11 bytes, so 10 characters and the terminator fit; a longer one is refused rather
    // than cut to a different callsign.
    if (!loop || !dest || !*dest || std::strlen(dest) > 10 || crc16 == 0) return -1;
    auto *req = static_cast<el_relay_request *>(std::calloc(1, sizeof(el_relay_request)));
    if (!req) return -1;
    text_copy(req->dest, sizeof req->dest, dest);
    req->crc16 = crc16;
    loop_message msg{LOOP_MSG_RELAY_REQUEST, req, sizeof *req, platform_time_ms()};
    if (event_loop_post(loop, &msg) != 0) {
        std::free(req);
        return -1;
    }
    return 0;
}

int event_loop_request_tx_abort(event_loop *loop, int64_t row_id, bool graceful, bool row_deleted) {
    if (!loop) return -1;
    auto *req = static_cast<el_tx_abort_request *>(std::calloc(1, sizeof(el_tx_abort_request)));
    if (!req) return -2;
    req->row_id = row_id;
    req->graceful = graceful ? 1 : 0;
    req->row_deleted = row_deleted ? 1 : 0;
    loop_message msg{LOOP_MSG_TX_ABORT, req, sizeof *req, platform_time_ms()};
    if (event_loop_post(loop, &msg) != 0) {
        // After a failed post no handler will receive the record, so it is released here.
        std::free(req);
        return -1;
    }
    return 0;
}
