#include "daemon/core/zevrad_send.h"

#include "common/log.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/frames/bulk_plan.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/loop/event_loop.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/sendqueue/send_queue.h"

namespace {

void tx_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_PROTO_TX, event, kv, n);
}

// Puts the message into the outbox and the client send queue as an operator send; a failure is
// logged with its cause (event) and handed back in *why when asked. A full queue: SEND_QUEUE_FULL.
int submit_operator_send(zevrad_daemon *d, const char *dst, const void *area, const uint8_t *bytes,
                         size_t len, uint32_t kind, int64_t *outbox_id, const char *event, const char **why) {
    const char *cause = "refused";
    const int rc = event_loop_submit_operator_send_id(d->loop, dst, bytes, len, 0, 0, kind, area, outbox_id, &cause);
    if (rc == 0) return 0;
    const log_kv kv[] = {log_kv_str("why", cause)};
    tx_log(LOG_WARN, event, kv, 1);
    if (why) *why = cause;
    return rc == SEND_QUEUE_FULL ? SEND_QUEUE_FULL : -1;
}

// Listen-only or no usable identity: logged, refused. False when the helper may go on.
bool suppressed(zevrad_daemon *d, const char *listen_event, const char *identity_event, bool with_cs) {
    const log_kv cs[] = {log_kv_str("cs", d->config.callsign)};
    if (event_loop_listen_only(d->loop)) {
        tx_log(LOG_INFO, listen_event, cs, with_cs ? 1 : 0);
        return true;
    }
    if (!callsign_is_valid(d->config.callsign) || callsign_is_placeholder(d->config.callsign)) {
        tx_log(LOG_INFO, identity_event, cs, with_cs ? 1 : 0);
        return true;
    }
    return false;
}

}  // namespace

int zevrad_send_data_tx(zevrad_daemon *d, const char *dst, const uint8_t *bytes, size_t len, uint32_t kind,
                        int64_t *outbox_id, const char **why) {
    if (outbox_id) *outbox_id = -1;
    if (why) *why = "refused";
    if (!d || !dst || !bytes || len == 0) return -1;
    const log_kv kv[] = {log_kv_str("to", dst), log_kv_u64("len", len),
                         log_kv_str("kind", payload_kind_name(kind))};
    tx_log(LOG_INFO, "tx_data_submit", kv, 3);
    return submit_operator_send(d, dst, nullptr, bytes, len, kind, outbox_id, "tx_data_submit_failed", why);
}

size_t zevrad_send_max_bytes(void) {
    const int32_t layout = channel_plan_profile() == 1 ? BULK_LAYOUT_FZEVRA : BULK_LAYOUT_FDM;
    constexpr size_t k_envelope_head = 2;  // header byte and send tick
    return bulk_burst_capacity_on(layout, BULK_TOP_RUNG) - k_envelope_head;
}

int zevrad_send_data(zevrad_daemon *d, const char *dst, const uint8_t *bytes, size_t len, uint32_t kind) {
    return zevrad_send_data_tx(d, dst, bytes, len, kind, nullptr);
}

int zevrad_send_geocast(zevrad_daemon *d, const void *area, const uint8_t *bytes, size_t len, uint32_t kind) {
    if (!d || !area || !bytes || len == 0) return -1;
    const log_kv kv[] = {log_kv_u64("len", len), log_kv_str("kind", payload_kind_name(kind))};
    tx_log(LOG_INFO, "tx_geocast_submit", kv, 2);
    return submit_operator_send(d, nullptr, area, bytes, len, kind, nullptr, "tx_geocast_submit_failed",
                                nullptr);
}

// The one-shot beacons need the transmitter (presence beacon and lone-announce builders) and the
// loop's one-shot queue; without a transmitter each helper refuses (-1).
int zevrad_send_announce(zevrad_daemon *d) {
    if (!d || !d->tx) return -1;
    if (suppressed(d, "tx_announce_suppressed_listen_only", "tx_announce_suppressed_no_identity", true))
        return -1;
    return -1;
}

int zevrad_send_geopoll(zevrad_daemon *d, const void *area) {
    if (!d || !d->tx || !area) return -1;
    if (suppressed(d, "tx_geopoll_suppressed_listen_only", "tx_geopoll_suppressed_no_identity", false))
        return -1;
    return -1;
}

int zevrad_send_aprs_pos(zevrad_daemon *d, double, double, double, double, char, bool) {
    if (!d || !d->tx) return -1;
    if (suppressed(d, "tx_aprs_pos_suppressed_listen_only", "tx_aprs_pos_suppressed_no_identity", false))
        return -1;
    return -1;
}
