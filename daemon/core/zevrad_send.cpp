/*
 * Turns the operating commands' send requests into work for the event loop. Messages to a station
 * or an area share one submit path that goes through the outbox, while the announce, geopoll and
 * APRS position helpers hand over one-shot beacons. Those three first ask suppressed(), which
 * refuses in listen-only mode or without a usable callsign. Nothing is transmitted inside these
 * calls: a return of 0 means the loop took the request, and whether it went on the air is not
 * known here.
 */
#include "daemon/core/zevrad_send.h"

#include "common/log.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/control/zevrad_identity.h"
#include "daemon/frames/bulk_plan.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/geo_frame.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/air/aprs_beacon.h"
#include "daemon/air/beacons.h"
#include "daemon/loop/event_loop.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/air/send_submit.h"
#include "daemon/tx/tx_build.h"

namespace {

void tx_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_PROTO_TX, event, kv, n);
}

// Puts the message into the outbox and the client send queue as an operator send; a failure is
// logged with its cause (event) and handed back in *why when asked. A full queue: SEND_QUEUE_FULL.
int submit_operator_send(zevrad_daemon *d, const char *dst, const void *area, const uint8_t *bytes,
                         size_t len, uint32_t kind, int64_t *outbox_id, const char *event, const char **why) {
    // This text stands as the cause if the submit fails without naming one of its own.
    const char *cause = "refused";
    // Exactly one of dst and area is set by the callers: a station send passes a null area, a
    // geocast a null dst.
    const int rc = air_submit_operator_send_id(d->loop, dst, bytes, len, 0, 0, kind, area, outbox_id, &cause);
    if (rc == 0) return 0;
    const log_kv kv[] = {log_kv_str("why", cause)};
    tx_log(LOG_WARN, event, kv, 1);
    if (why) *why = cause;
    // Only the full queue keeps its own code, so that a caller can tell it from the other
    // failures, which all become -1.
    return rc == SEND_QUEUE_FULL ? SEND_QUEUE_FULL : -1;
}

// Listen-only or no usable identity: logged, refused. False when the helper may go on.
bool suppressed(zevrad_daemon *d, const char *listen_event, const char *identity_event, bool with_cs) {
    const zevrad_identity id = zevrad_identity_get(d);
    const log_kv cs[] = {log_kv_str("cs", id.callsign)};
    // Listen-only is tested first, so when both reasons apply only the listen-only event is
    // logged.
    if (event_loop_listen_only(d->loop)) {
        tx_log(LOG_INFO, listen_event, cs, with_cs ? 1 : 0);
        return true;
    }
    // A placeholder is tested separately from validity, so a callsign has to pass both tests
    // before a beacon may carry it.
    if (!callsign_is_valid(id.callsign) || callsign_is_placeholder(id.callsign)) {
        tx_log(LOG_INFO, identity_event, cs, with_cs ? 1 : 0);
        return true;
    }
    return false;
}

}  // namespace

int zevrad_send_data_tx(zevrad_daemon *d, const char *dst, const uint8_t *bytes, size_t len, uint32_t kind,
                        int64_t *outbox_id, const char **why) {
    // Both outputs are set before the arguments are checked, so a call refused for a null or empty
    // argument still leaves defined values. After a success *why still reads "refused"; look at it
    // only when the return value is not 0.
    if (outbox_id) *outbox_id = -1;
    if (why) *why = "refused";
    if (!d || !dst || !bytes || len == 0) return -1;
    const log_kv kv[] = {log_kv_str("to", dst), log_kv_u64("len", len),
                         log_kv_str("kind", payload_kind_name(kind))};
    tx_log(LOG_INFO, "tx_data_submit", kv, 3);
    return submit_operator_send(d, dst, nullptr, bytes, len, kind, outbox_id, "tx_data_submit_failed", why);
}

// Profile 1 is the FM plan chosen by channel_plan_select, and any other value takes the FDM
// layout. The result follows the plan in use, so it should be asked for again after a change of
// plan. A burst capacity of 500 bytes, for example, would leave 498 for the body; the capacity
// must be at least 2, as the subtraction is unsigned.
size_t zevrad_send_max_bytes(void) {
    const int32_t layout = channel_plan_profile() == 1 ? BULK_LAYOUT_FZEVRA : BULK_LAYOUT_FDM;
    constexpr size_t k_envelope_head = 2;  // header byte and send tick
    return bulk_burst_capacity_on(layout, BULK_TOP_RUNG) - k_envelope_head;
}

int zevrad_send_data(zevrad_daemon *d, const char *dst, const uint8_t *bytes, size_t len, uint32_t kind) {
    return zevrad_send_data_tx(d, dst, bytes, len, kind, nullptr);
}

// Works like the station send, but has no way to hand back an outbox row or a cause; the cause of
// a failure is found only in the log.
int zevrad_send_geocast(zevrad_daemon *d, const void *area, const uint8_t *bytes, size_t len, uint32_t kind) {
    if (!d || !area || !bytes || len == 0) return -1;
    const log_kv kv[] = {log_kv_u64("len", len), log_kv_str("kind", payload_kind_name(kind))};
    tx_log(LOG_INFO, "tx_geocast_submit", kv, 2);
    return submit_operator_send(d, nullptr, area, bytes, len, kind, nullptr, "tx_geocast_submit_failed",
                                nullptr);
}

// The one-shot beacons are built here and handed to the loop, which airs each as soon as the air
// allows; without a transmitter each helper refuses (-1).
int zevrad_send_announce(zevrad_daemon *d) {
    // The daemon and its transmitter are checked before suppressed(), which uses d->loop without a
    // test of its own.
    if (!d || !d->tx) return -1;
    if (suppressed(d, "tx_announce_suppressed_listen_only", "tx_announce_suppressed_no_identity", true))
        return -1;
    const uint8_t present = mac_operator_present(d->mac_h) ? 1 : 0;
    // Read again here because suppressed() does not hand back the identity it looked at.
    const zevrad_identity id = zevrad_identity_get(d);
    const tx_sender sender{.callsign = id.callsign, .token = id.grid, .operator_present = present};
    tx_beacon beacon{};
    const log_kv cs[] = {log_kv_str("cs", id.callsign)};
    // A build failure is logged as an error, while a refusal by the loop's queue further down is
    // only a warning; the caller sees -1 for both.
    if (tx_transmission_build_presence_beacon(&beacon, &sender, 0) != TX_BUILD_OK) {
        tx_log(LOG_ERROR, "tx_announce_build_failed", cs, 1);
        return -1;
    }
    if (air_send_beacon_oneshot(d->loop, &beacon, "announce") != 0) {
        const log_kv kv[] = {log_kv_str("subtype", "BEACON"), log_kv_str("why", "loop_queue_refused")};
        tx_log(LOG_WARN, "tx_announce_refused", kv, 2);
        return -1;
    }
    const log_kv kv[] = {log_kv_str("subtype", "BEACON"), log_kv_u32("operator", present), cs[0]};
    tx_log(LOG_INFO, "tx_announce_queued", kv, 3);
    return 0;
}

int zevrad_send_geopoll(zevrad_daemon *d, const void *area) {
    if (!d || !d->tx || !area) return -1;
    if (suppressed(d, "tx_geopoll_suppressed_listen_only", "tx_geopoll_suppressed_no_identity", false))
        return -1;
    // The address is copied out of area, so the caller's memory is needed only during this call.
    // The pointer must not be null and must really point to a geo_address, since the cast cannot
    // check it.
    geo_area_frame poll{.type = GEO_TYPE_GEOPOLL, .addr = *static_cast<const geo_address *>(area)};
    uint8_t frame[11]{};
    if (pack_geo_geopoll(&poll, frame) != 0) {
        tx_log(LOG_ERROR, "tx_geopoll_pack_failed", nullptr, 0);
        return -1;
    }
    tx_beacon beacon{};
    if (tx_transmission_build_lone_announce(&beacon, frame) != TX_BUILD_OK) {
        tx_log(LOG_ERROR, "tx_geopoll_rs_encode_failed", nullptr, 0);
        return -1;
    }
    // Made once and used by both the refused and the queued event; only the address type is
    // logged, not the place itself.
    const log_kv type[] = {log_kv_u32("addr_type", poll.addr.type)};
    if (air_send_beacon_oneshot(d->loop, &beacon, "geopoll") != 0) {
        const log_kv kv[] = {type[0], log_kv_str("why", "loop_queue_refused")};
        tx_log(LOG_WARN, "tx_geopoll_refused", kv, 2);
        return -1;
    }
    tx_log(LOG_INFO, "tx_geopoll_queued", type, 1);
    return 0;
}

int zevrad_send_aprs_pos(zevrad_daemon *d, double lat, double lon, double course_deg, double speed_kmh,
                         char symbol, bool course_speed_given) {
    if (!d || !d->tx) return -1;
    if (suppressed(d, "tx_aprs_pos_suppressed_listen_only", "tx_aprs_pos_suppressed_no_identity", false))
        return -1;
    // Fractions are cut off, not rounded: a course of 359.9 becomes 359 and a speed of 12.7
    // becomes 12. The -1 is for the log line only, where it tells "not given" from due north or
    // standing still; the loop gets 0 and the false flag instead. Given values must fit into 32
    // bits.
    const int32_t course = course_speed_given ? static_cast<int32_t>(course_deg) : -1;
    const int32_t speed = course_speed_given ? static_cast<int32_t>(speed_kmh) : -1;
    if (air_send_aprs_oneshot(d->loop, lat, lon, course_speed_given ? course : 0,
                                     course_speed_given ? speed : 0, symbol, course_speed_given) != 0) {
        tx_log(LOG_WARN, "tx_aprs_pos_submit_rejected", nullptr, 0);
        return -1;
    }
    const log_kv kv[] = {log_kv_i32("crs", course), log_kv_i32("spd", speed)};
    tx_log(LOG_INFO, "tx_aprs_pos_queued", kv, 2);
    return 0;
}
