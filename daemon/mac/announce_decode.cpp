/*
 * Turns one received announce frame into facts for the MAC: the type byte picks a family decoder,
 * which unpacks the frame, fills the caller's mac_input and a local announce_route, and says
 * whether the frame goes on to mac_chain_route. Frames dealt with on the spot, such as emergency
 * relay, net, hello and area frames, stop here after their side effects. Many frames do not name
 * their sender, so decoders lean on the per-lane chain state in the loop's receive route, which
 * remembers the station last bound to a lane. Several also hold the lane busy for the traffic
 * expected next.
 */
#include "daemon/mac/announce_decode.h"

#include "daemon/air/nav_book.h"
#include "daemon/air/beacons.h"

#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/maidenhead.h"
#include "common/platform.h"
#include "daemon/emergency/emergency_wiring.h"
#include "daemon/frames/announce.h"
#include "daemon/frames/bulk_grid.h"
#include "daemon/frames/burst_frame.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/emergency_frame.h"
#include "common/payloads/crc16.h"
#include "daemon/frames/geo_frame.h"
#include "daemon/frames/net_frame.h"
#include "daemon/frames/presence_frame.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/air/heard_links.h"
#include "daemon/nets/mail_held.h"
#include "daemon/nets/net_ops.h"
#include "daemon/nets/net_roster_req.h"
#include "daemon/nets/net_seat.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/rxsessions/rx_overhear.h"
#include "daemon/sendqueue/mail_pickup.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/air/chain_listen.h"
#include "daemon/mac/frame_rx.h"
#include "daemon/mac/lane_chain.h"
#include "daemon/loop/mac_word.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/stationdb/overlays.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/rules/mac_input.h"
#include "daemon/nets/nets.h"

namespace {

constexpr uint64_t k_announce_slot_ms = 681;
constexpr uint64_t k_slot_guard_ms = 500;
constexpr uint64_t k_follower_hold_ms = 2 * k_announce_slot_ms + k_slot_guard_ms;  // 1862
constexpr int64_t k_fdm_frame_stride = 71808;  // samples of one bulk OFDM frame off the FZevra plan
// How long a heard area frame stays bound for a geocast that follows it.
constexpr uint64_t k_geocast_bound_ms = 30000;

const char *lane_name(int32_t index) { return el_announce_lane_name(index); }

// Samples become milliseconds at 12 per ms, plus a fixed 200 ms. One frame stride of 71808 samples
// gives (71808000 + 2400000) / 12000 = 6184 ms; two give 12168 ms.
uint64_t fzevra_air_ms(int64_t offset_samples) { return uint64_t((offset_samples * 1000 + 2400000) / 12000); }

// Holds the lane busy until then, held by the lane's bound station when it is bound.
void hold_lane_until(event_loop *loop, int32_t lane, uint64_t until_ms) {
    // A holder of 0 stands for no bound station; the hold is then placed with an empty holder
    // list.
    const uint16_t holder = el_packed_crc(el_rx_route_of(loop)->lanes[lane].bound);
    air_nav_hold(loop, lane, until_ms, &holder, holder ? 1 : 0);
}

// Holds the lane for a frame that follows the bound station's chain, whose traffic goes on: a
// niceness hold for it runs on as long.
void hold_for_follower(event_loop *loop, int32_t lane, uint64_t now) {
    // Both calls use the same end time, so the busy hold and the extended listening hold do not
    // drift apart.
    hold_lane_until(loop, lane, now + k_follower_hold_ms);
    air_chain_listen_extend(loop, lane, now + k_follower_hold_ms, now);
}

// ---- family 0: presence ---------------------------------------------------------------------

void presence_heard(event_loop *loop, announce_route *r, mac_input *in, const char *grid) {
    // Needs r->bind filled by the caller. A callsign that does not decompress clears the event,
    // which decode_presence reads afterwards as its sign to return false.
    char sender[16] = "";
    if (!callsign_decompress(r->bind, sender, sizeof sender) || !sender[0]) {
        r->facts.event = FRAME_CHAIN_NO_EVENT;  // stop
        return;
    }
    // The copy reads as many bytes as sender_text holds less one, so that field must not grow
    // beyond 17 bytes while the local buffer is 16.
    std::memcpy(in->sender_text, sender, sizeof in->sender_text - 1);
    in->sender_text[sizeof in->sender_text - 1] = '\0';
    if (grid) {
        std::strncpy(in->sender_grid, grid, sizeof in->sender_grid - 1);
        in->sender_grid[sizeof in->sender_grid - 1] = '\0';
    }
    // The capability marks are stored before the clients hear of the station.
    record_heard(loop, in, sender, grid ? grid : "", "presence", &in->caps);
    // A frame carrying our own callsign goes no further than the heard record: the nets and the
    // waiting mail are not told of it.
    if (el_is_own_callsign(loop, sender)) return;
    ncv_on_presence(nets_of(loop), sender, in->now_ms);
    mail_held_presence_heard(nets_of(loop), sender, in->now_ms);
    // Only the beacon and poll-answer branch of decode_presence sets presence_details. The RTS,
    // CTS and ACK branches carry capabilities too but leave it alone, so they do not by themselves
    // set off gateway or mail pickup.
    if (in->presence_details && (in->caps & PRESENCE_CAP_GATEWAY))
        mail_held_gateway_heard(nets_of(loop), in->now_ms);
    if (in->presence_details) sendq_mail_presence_heard(loop, sender, (in->caps & PRESENCE_CAP_GATEWAY) != 0);
}

// Subtypes 0 and 1 carry a grid and finish inside their own case; 2 to 4 have none and share the
// tail after the switch. A frame that fails to unpack returns before anything is written to the
// route or the input.
bool decode_presence(event_loop *loop, announce_route *r, mac_input *in, uint8_t subtype) {
    const uint8_t *f = r->frame;
    switch (subtype) {
        case 0:
        case 1: {
            presence_frame p{};
            if (unpack_presence_frame(f, &p) != 0) return false;
            // The packed callsign goes to two places: r->bind, from which presence_heard makes the
            // text and which travels on with the route, and in->sender for the MAC input.
            std::memcpy(r->bind, p.sender, 6);
            std::memcpy(in->sender, p.sender, 6);
            in->caps = p.caps;
            in->grid_code = p.grid_code;
            in->operator_known = 1;
            in->operator_flag = p.operator_present;
            in->presence_details = 1;
            r->facts.event = subtype == 0 ? MAC_EV_RX_PRESENCE_AUTO_OP : MAC_EV_RX_PRESENCE_GEOPOLL_RESP;
            r->kind = subtype == 0 ? FC_PRESENCE_BEACON : FC_PRESENCE_GEOPOLL_RESP;
            // Enough other stations answering the poll keep our own reactive answer off the air.
            if (subtype == 1) mac_reactive_beacon_peer_response_heard(air_reactive_beacon(loop), 1);
            char grid[8] = "";
            presence_grid_text(p.grid_code, grid, sizeof grid);
            r->has_bind = true;
            presence_heard(loop, r, in, grid);
            return r->facts.event != FRAME_CHAIN_NO_EVENT;
        }
        case 2: {
            presence_rts p{};
            if (unpack_presence_rts(f, &p) != 0) return false;
            std::memcpy(r->bind, p.sender, 6);
            std::memcpy(in->sender, p.sender, 6);
            in->caps = p.caps;
            in->exchange = 1;
            in->rts_seen = 1;
            in->rts_to_crc = p.to_id;
            in->rts_frames = p.frames;
            in->rts_unit = p.unit;
            // A bulk ask raises the same MAC_EV_RX_RTS event. The two are told apart by ask, 0
            // here and 1 there, and by rts_seen, 1 here and 0 there.
            in->ask = 0;
            r->facts.event = MAC_EV_RX_RTS;
            r->kind = FC_PRESENCE_RTS;
            break;
        }
        case 3: {
            presence_cts p{};
            if (unpack_presence_cts(f, &p) != 0) return false;
            std::memcpy(r->bind, p.sender, 6);
            std::memcpy(in->sender, p.sender, 6);
            in->caps = p.caps;
            in->exchange = 1;
            in->cts_seen = 1;
            in->cts_named_crc = p.to_id;
            in->cts_frames = p.frames;
            in->cts_unit = p.unit;
            in->cts_heard = p.heard;
            in->cts_ceiling = p.ceiling;
            // The heard level is stored twice: as the CTS's own field and as the general reply
            // level, which ACK and DNAK frames fill as well.
            in->reply_level = p.heard;
            r->facts.event = MAC_EV_RX_CTS;
            r->kind = FC_PRESENCE_CTS;
            break;
        }
        case 4: {
            presence_ack p{};
            if (unpack_presence_ack(f, &p) != 0) return false;
            std::memcpy(r->bind, p.sender, 6);
            std::memcpy(in->sender, p.sender, 6);
            in->caps = p.caps;
            in->exchange = 1;
            in->ack_seen = 1;
            in->ack_crc = p.msg_crc;
            in->ack_asker = p.asker_id;
            in->ack_chunks_left = p.chunks_left;
            in->reply_level = p.heard;
            r->facts.event = MAC_EV_RX_BULK_ACK;
            r->kind = FC_PRESENCE_ACK;
            break;
        }
        default: {
            log_kv kv[] = {log_kv_u32("subtype", subtype)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_presence_unknown_subtype", kv, std::size(kv));
            // An unknown subtype may still hold a readable callsign, so the station is recorded as
            // heard even though nothing is routed.
            uint8_t packed[6];
            char sender[16] = "";
            if (presence_frame_callsign(f, packed) == 0 && callsign_decompress(packed, sender, sizeof sender))
                record_heard(loop, in, sender, "", "presence");
            return false;
        }
    }
    r->has_bind = true;
    presence_heard(loop, r, in, nullptr);
    // presence_heard may have cleared the event, so the result is read from the route and not
    // assumed to be true.
    return r->facts.event != FRAME_CHAIN_NO_EVENT;
}

// ---- family 1: relay and mail ---------------------------------------------------------------

bool decode_relay(event_loop *loop, announce_route *r, mac_input *in, uint8_t subtype) {
    // Each routed case unpacks first and writes afterwards, so a malformed frame leaves the input
    // as it was. These frames give an addressee or a message CRC but no sender; msg_crc_present
    // tells a real CRC from an unset field, since 0 could be either.
    const uint8_t *f = r->frame;
    switch (subtype) {
        case 0: {
            relay_request q{};
            if (unpack_relay_request(f, &q) != 0) return false;
            std::memcpy(in->addressee, q.dest, 6);
            in->msg_crc = q.msg_crc;
            in->msg_crc_present = 1;
            r->facts.event = MAC_EV_RX_RELAY_REQUEST;
            r->kind = FC_RELAY_REQUEST;
            return true;
        }
        case 1: {
            relay_offer q{};
            if (unpack_relay_offer(f, &q) != 0) return false;
            in->msg_crc = q.msg_crc;
            in->msg_crc_present = 1;
            r->facts.event = MAC_EV_RX_RELAY_OFFER;
            r->kind = FC_RELAY_OFFER;
            return true;
        }
        case 2: {
            relay_select q{};
            if (unpack_relay_select(f, &q) != 0) return false;
            in->msg_crc = q.msg_crc;
            in->msg_crc_present = 1;
            std::memcpy(in->addressee, q.relay, 6);
            // The relay route answers whether the select is ours and disarms our offer when it names another.
            r->facts.relay_select_for_us = 0;
            r->facts.event = MAC_EV_RX_RELAY_SELECT;
            r->kind = FC_RELAY_SELECT;
            return true;
        }
        case 3: {
            relay_for q{};
            if (unpack_relay_for(f, &q) != 0) return false;
            std::memcpy(in->addressee, q.dest, 6);
            in->msg_crc = q.msg_crc;
            in->msg_crc_present = 1;
            r->facts.event = MAC_EV_RX_RELAY_FOR;
            r->kind = FC_RELAY_FOR;
            return true;
        }
        case 4: {
            relay_result q{};
            if (unpack_relay_result(f, &q) != 0) return false;
            in->msg_crc = q.msg_crc;
            in->msg_crc_present = 1;
            r->facts.event = MAC_EV_RX_RELAY_RESULT;
            r->kind = FC_RELAY_RESULT;
            return true;
        }
        case 8: {
            mail_taken q{};
            if (unpack_mail_taken(f, &q) != 0) return false;
            std::memcpy(in->addressee, q.courier, 6);
            in->msg_crc = q.mail_crc;
            in->msg_crc_present = 1;
            r->facts.event = MAC_EV_RX_MAIL_TAKEN;
            r->kind = FC_MAIL_TAKEN;
            return true;
        }
        case 9: {
            mail_qry q{};
            // Unpacking serves as a validity check here: the fields are not copied, but r->frame
            // still points at the raw bytes for whoever handles the route.
            if (unpack_mail_qry(f, &q) != 0) return false;
            r->facts.event = MAC_EV_RX_MAIL_QRY;
            r->kind = FC_MAIL_QRY;
            return true;
        }
        case 10:
        case 11: {
            // The record is a scratch buffer for the unpackers, and only their result counts here.
            uint8_t rec[16] = {};
            if ((subtype == 10 ? unpack_mail_avail(f, rec) : unpack_mail_get(f, rec)) != 0) return false;
            r->facts.event = subtype == 10 ? MAC_EV_RX_MAIL_AVAIL : MAC_EV_RX_MAIL_GET;
            r->kind = subtype == 10 ? FC_MAIL_AVAIL : FC_MAIL_GET;
            return true;
        }
        case 12: {
            relay_handoff q{};
            if (unpack_relay_handoff(f, &q) != 0) return false;
            std::memcpy(in->addressee, q.to, 6);
            in->msg_crc = q.msg_crc;
            in->msg_crc_present = 1;
            // A handoff raises the same event as a relay-for frame, with the station it is handed
            // to as addressee. The kind keeps the two apart.
            r->facts.event = MAC_EV_RX_RELAY_FOR;
            r->kind = FC_RELAY_HANDOFF;
            return true;
        }
        case 6:
        case 7:
        case 13: {
            // Emergency relay frames: another station's traffic; the chain's sender from the
            // lane's identity frame; the lane held, and listened out, for the rest of the chain;
            // then the distress channel.
            air_note_peer_frame(loop, in->now_ms);
            el_mac_note_traffic_frame(loop, in->now_ms);
            char sender[16] = "";
            bind_follower_sender(loop, r->lane, in, lane_name(r->lane), "emergency_relay", sender);
            const int slots = emergency_relay_reserve_slots(f);
            // The hold covers the reserved slots plus a guard: 3 slots give 3 * 681 + 500 = 2543
            // ms from now. The listening hold below uses the same end.
            const uint64_t until = in->now_ms + uint64_t(slots) * k_announce_slot_ms + k_slot_guard_ms;
            hold_lane_until(loop, r->lane, until);
            air_chain_listen_on_emerg(loop, r->lane, sender, until, in->now_ms);
            // The emergency side gets the frame last, with the lane already held and the sender
            // looked up; false then keeps the frame out of the MAC chain.
            emergency_on_relay_frame(loop, f, sender, in->now_ms);
            return false;
        }
        default:
            log_write(LOG_DEBUG, LOG_CAT_MAC, "RELAY-family subtype 0x%02X on %s (unrouted)", subtype,
                      lane_name(r->lane));
            (void)loop;
            return false;
    }
}

// ---- family 2: bulk ---------------------------------------------------------------------------

// for_us, addressed elsewhere and broadcast of an opener addressed to dest.
void opener_facts(event_loop *loop, announce_route *r, const uint8_t *dest) {
    // Sorts an opener into one of three cases: a reserved address counts as for us and as
    // broadcast, our own callsign as for us, and anything else as traffic to keep clear of
    // (opener_nav). If our own callsign is not available, just the reserved case can be for us.
    uint8_t own[6] = {};
    const bool reserved = callsign_is_reserved(dest);
    const bool to_us = el_own_packed(loop, own) && std::memcmp(own, dest, 6) == 0;
    r->facts.for_us = reserved || to_us;
    r->facts.opener_nav = !reserved && !to_us;
    r->facts.opener_broadcast = reserved;
    // A member that answers a roster request stands down when another member is heard sending
    // to the asker first.
    char from[16] = "", to[16] = "";
    // The asker can be named only when a presence frame has bound this lane, and both callsigns
    // must decompress before the nets are told.
    if (!reserved && !to_us && el_rx_route_of(loop)->lanes[r->lane].chain_state == FC_STATE_PRESENCE &&
        callsign_decompress(el_rx_route_of(loop)->lanes[r->lane].bound, from, sizeof from) &&
        callsign_decompress(dest, to, sizeof to))
        net_on_directed_heard(nets_of(loop), from, to);
}

// An opener announcing reply slots to anything but the broadcast address loses them.
uint8_t opener_slots(const uint8_t *dest, uint8_t slots, bool repair, uint16_t crc) {
    // Returns the slots unchanged for a broadcast opener or when there are none. An opener to one
    // station with 3 slots logs a warning and yields 0, so no replies are planned for it.
    if (slots == 0 || callsign_is_broadcast(dest)) return slots;
    char to[16] = "";
    callsign_decompress(dest, to, sizeof to);
    log_kv kv[] = {log_kv_str("to", to), log_kv_i32("repair", repair ? 1 : 0), log_kv_u32("slots", slots),
                   log_kv_hex("crc16", crc)};
    log_write_kv(LOG_WARN, LOG_CAT_MAC, "rx_opener_slots_not_broadcast", kv, std::size(kv));
    return 0;
}

// Attaches a further segment of a bulk transfer to the station bound to the lane, since the opener
// itself names nobody. It acts directly and raises no MAC event; decode_bulk returns false
// whatever happens here.
void seg_opener(event_loop *loop, announce_route *r, mac_input *in) {
    bulk_seg_opener s{};
    if (unpack_bulk_seg_opener(r->frame, &s) != 0) return;
    el_lane_chain &lane = el_rx_route_of(loop)->lanes[r->lane];
    const char *ch = lane_name(r->lane);
    // Without a presence binding there is no station to credit the segment to, so it is dropped
    // before any lane state changes.
    if (lane.chain_state != FC_STATE_PRESENCE) {
        log_kv kv[] = {log_kv_str("ch", ch)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_seg_opener_unattributed", kv, std::size(kv));
        return;
    }
    const decoded_frame *d = in->decoded;
    // The timing check needs the decoded frame's position and an earlier anchor, and does not
    // apply in FZevra mode. A frame off the bound station's grid is treated as another station's
    // and is not attributed.
    if (d && lane.has_grid && !el_on_fzevra()) {
        int32_t strides = 0;
        int64_t off = 0;
        if (!sb_chain_on_grid(d->sync_abs, lane.grid_anchor, 200, 48, &strides, &off)) {
            char bound[16] = "";
            callsign_decompress(lane.bound, bound, sizeof bound);
            log_kv kv[] = {log_kv_str("ch", ch), log_kv_str("frame", "seg_opener"), log_kv_str("bound", bound),
                           log_kv_i64("off_samples", off), log_kv_i32("strides", strides)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_bind_off_grid", kv, std::size(kv));
            log_kv kv2[] = {log_kv_str("ch", ch)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_seg_opener_unattributed", kv2, std::size(kv2));
            return;
        }
    }
    const uint64_t now = in->now_ms;
    air_note_peer_frame(loop, now);
    lane.chain_ms = now;
    if (d) {
        // The anchor moves to this frame, so the next frame's timing is measured from here and not
        // from the start of the chain.
        lane.grid_anchor = d->sync_abs;
        lane.has_grid = true;
        lane.run = 0;
    }
    const uint64_t air = rx_bulk_heard_air_ms_of(0, 0, s.start, s.count);
    const uint16_t holder = el_packed_crc(lane.bound);
    // The hold goes on lane 3, whichever lane the opener came in on. Outside FZevra mode 3 frames
    // last 150 + 3 * 5984 = 18102 ms, so with the extra 500 the lane is held for 18602 ms.
    air_nav_hold(loop, 3, now + air + 500, &holder, holder ? 1 : 0);
    // The bound station's bulk session takes the segment and the bulk lane is armed for its frames.
    if (!rx_bulk_take_segment(loop, lane.bound, s.start, s.count, d, now)) {
        log_kv kv[] = {log_kv_u32("start", s.start)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_seg_opener_no_session", kv, std::size(kv));
        return;
    }
    log_kv kv[] = {log_kv_str("ch", ch), log_kv_u32("start", s.start), log_kv_u32("count", s.count)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_seg_opener", kv, std::size(kv));
}

// Returning true hands the frame to the chain even when its event is FRAME_CHAIN_NO_EVENT, as for
// subtypes 8, 10 and 11: there the kind alone goes on. This differs from the presence family,
// where a cleared event stops the frame.
bool decode_bulk(event_loop *loop, announce_route *r, mac_input *in, uint8_t subtype) {
    const uint8_t *f = r->frame;
    switch (subtype) {
        case 0: {
            bulk_abort a{};
            if (unpack_bulk_abort(f, &a) != 0) return false;
            // The aborted message's CRC goes into the route facts and not into in->msg_crc.
            r->facts.abort_crc16 = a.msg_crc;
            r->facts.event = MAC_EV_RX_ABORT;
            r->kind = FC_BULK_ABORT;
            return true;
        }
        case 1:
        case 6: {
            bulk_opener o{};
            // First openers and repeats share one structure and one event. in->retransmit and
            // r->first_opener tell them apart, always as opposites.
            if ((subtype == 1 ? unpack_bulk_opener(f, 11, &o) : unpack_bulk_retx_opener(f, 11, &o)) != 0) return false;
            std::memcpy(in->addressee, o.dest, 6);
            in->msg_crc = o.msg_crc;
            in->msg_crc_present = 1;
            in->frame_count = o.frame_count;
            in->opener_rate = uint8_t(o.top_rung);
            in->cap = uint32_t(o.top_rung);  // the receive session plans the frames' rungs from it
            in->carried = o.carried;
            in->retransmit = subtype == 6;
            // A mask counts only in an extended opener; otherwise 0 is passed on.
            in->retx_value = o.extended ? o.mask : 0;  // the frames a broadcast repeat resends
            in->opener_slots = subtype == 1 ? opener_slots(o.dest, o.reply_slots, false, o.msg_crc)
                                            : opener_slots(o.dest, o.reply_slots, true, o.msg_crc) * 0;
            r->carried = o.carried;
            r->first_opener = subtype == 1;
            opener_facts(loop, r, o.dest);
            r->facts.event = MAC_EV_RX_BULK_OPENER;
            r->kind = FC_BULK_OPENER;
            return true;
        }
        case 3: {
            dnak_frame n{};
            if (deserialize_dnak_frame(f, 11, &n) != 0) return false;
            in->ack_seen = 0;
            in->reply_level = n.heard;
            // Exactly one of these two flags is set, so later code can tell which kind of transfer
            // lacks frames.
            r->facts.dnak_is_bulk = n.bulk ? 1 : 0;
            r->facts.dnak_is_shortburst = n.bulk ? 0 : 1;
            r->facts.dnak_missing = n.missing;
            r->facts.dnak_round = n.round;
            r->facts.event = MAC_EV_RX_BULK_DNAK;
            r->kind = FC_BULK_DNAK;
            return true;
        }
        case 4: {
            longburst_manifest m{};
            if (unpack_longburst_manifest(f, 11, &m) != 0) return false;
            in->lb_total_len = m.total_len;
            in->lb_series = m.msg_crc;
            in->lb_chunk_count = m.chunk_count;
            r->facts.event = MAC_EV_RX_LONGBURST_MANIFEST;
            r->kind = FC_BULK_LONGBURST;
            return true;
        }
        case 5:
        case 7: {
            shortburst_opener o{};
            if ((subtype == 5 ? unpack_shortburst_opener(f, 11, &o) : unpack_shortburst_retx_opener(f, 11, &o)) != 0)
                return false;
            std::memcpy(in->addressee, o.dest, 6);
            in->sb_dest_reserved = callsign_is_reserved(o.dest);
            in->msg_crc = o.msg_crc;
            in->msg_crc_present = 1;
            in->sb_length = o.length;
            in->cap = o.length;  // the receive session sizes its burst from the opener's cap
            in->carried = o.carried;
            in->sb_retransmit = subtype == 7;
            // The check runs for repeats too, so a wrongly addressed one is logged, but the next
            // line keeps the slots for first openers alone.
            uint8_t slots = opener_slots(o.dest, o.reply_slots, subtype == 7, o.msg_crc);
            in->opener_slots = subtype == 5 ? slots : 0;
            r->carried = o.carried;
            r->first_opener = subtype == 5;
            opener_facts(loop, r, o.dest);
            r->facts.event = MAC_EV_RX_SB_OPENER;
            r->kind = FC_BULK_SB_OPENER;
            return true;
        }
        case 8: {
            // The request is checked for form here and none of its fields are copied.
            inet_request q{};
            if (unpack_inet_req(f, &q) != 0) return false;
            r->facts.event = FRAME_CHAIN_NO_EVENT;
            r->kind = FC_BULK_INET_REQ;
            return true;
        }
        case 9:
            seg_opener(loop, r, in);
            return false;
        case 10: {
            bulk_ckpt c{};
            if (unpack_bulk_ckpt(f, &c) != 0) return false;
            r->facts.event = FRAME_CHAIN_NO_EVENT;
            r->kind = FC_BULK_CKPT;
            return true;
        }
        case 11: {
            bulk_qsl q{};
            if (unpack_bulk_qsl(f, &q) != 0) return false;
            in->msg_crc = q.msg_crc;
            in->msg_crc_present = 1;
            r->facts.event = FRAME_CHAIN_NO_EVENT;
            r->kind = FC_BULK_QSL;
            return true;
        }
        case 12: {
            bulk_ask a{};
            if (unpack_bulk_ask(f, &a) != 0) return false;
            // An ask travels in the RTS fields but is marked as not being an RTS. It carries a
            // full callsign, so the CRC that an RTS holds ready-made is worked out from it below.
            in->rts_seen = 0;
            in->rts_frames = a.frames;
            in->rts_unit = a.unit;
            in->ask = 1;
            // The whole type byte is kept, not just the subtype.
            in->ask_type = f[0];
            in->rts_to_crc = el_packed_crc(a.callsign);
            std::memcpy(in->addressee, a.callsign, 6);
            in->msg_crc = a.msg_crc;
            in->msg_crc_present = 1;
            r->facts.event = MAC_EV_RX_RTS;
            r->kind = FC_BULK_ASK;
            return true;
        }
        default:
            log_write(LOG_DEBUG, LOG_CAT_MAC, "BULK-family subtype 0x%02X on %s (unrouted)", subtype,
                      lane_name(r->lane));
            return false;
    }
}

// ---- family 3: short-burst data -------------------------------------------------------------

bool decode_shortburst(event_loop *loop, announce_route *r, mac_input *in, uint8_t index) {
    // The subtype of this family is the segment's index, and the ten bytes after the type byte are
    // its data. There is no unpack step that could refuse the frame, so a segment is always
    // routed.
    std::memcpy(in->sb_segment, r->frame + 1, 10);
    in->sb_segment_index = index;
    in->first_frame = index == 0;
    const uint64_t now = in->now_ms;
    // A lane already held keeps the hold it has. The new one is for a burst met part way through,
    // with nothing yet holding the lane.
    if (!air_nav_announce_busy(loop, r->lane, now)) {
        // The opener's length may be unknown, so the longest remainder is assumed: at index 5, 16
        // - 5 = 11 segments. In FZevra mode one codeword plus 150 ms is used instead, whatever the
        // index.
        const uint64_t busy = el_on_fzevra() ? el_fzevra_codeword_ms() + 150 : shortburst_nav_ms(uint16_t(16 - index));
        // Held for the station the lane's chain names, when it names one: its own asks are answered
        // within the hold (the burst may be shorter than the most segments it could still have).
        const el_lane_chain &chain = el_rx_route_of(loop)->lanes[r->lane];
        // The bound callsign counts only while the chain is live; in state none the holder is 0
        // and the hold names nobody.
        const uint16_t holder = chain.chain_state != FC_STATE_NONE ? el_packed_crc(chain.bound) : 0;
        air_nav_hold(loop, r->lane, now + busy, holder ? &holder : nullptr, holder ? 1 : 0);
        log_kv kv[] = {log_kv_str("ch", lane_name(r->lane)), log_kv_u32("idx", index), log_kv_u64("busy_ms", busy)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "mac_observe_sb_midseries_nav", kv, std::size(kv));
    }
    r->facts.event = MAC_EV_RX_SHORTBURST;
    r->kind = FC_SHORTBURST_DATA;
    return true;
}

// ---- family 4: APRS position ----------------------------------------------------------------

bool decode_aprs(event_loop *loop, announce_route *r, mac_input *in) {
    double lat = 0, lon = 0;
    int32_t course = 0, speed = 0;
    char symbol = '*';
    bool has_cs = false;
    if (unpack_aprs_pos(r->frame, &lat, &lon, &course, &speed, &symbol, &has_cs) != 0) return false;
    // An empty symbol would end the one-character string built below at once, so '*' stands in for
    // it.
    if (!symbol) symbol = '*';
    char sender[16] = "";
    bind_follower_sender(loop, r->lane, in, lane_name(r->lane), "aprs", sender);
    const uint64_t now = in->now_ms;
    // The hold comes before the sender check, so the lane is kept clear even for a position that
    // nobody can be credited with.
    hold_for_follower(loop, r->lane, now);
    if (!sender[0]) {
        log_kv kv[] = {log_kv_str("ch", lane_name(r->lane))};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_aprs_unattributed", kv, std::size(kv));
        return false;
    }
    log_kv kv[] = {log_kv_str("ch", lane_name(r->lane)), log_kv_str("from", sender),
                   log_kv_i32("crs", has_cs ? course : -1), log_kv_i32("spd", has_cs ? speed : -1)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_aprs_pos", kv, std::size(kv));
    if (station_manager *sm = event_loop_get_station_manager(loop)) {
        const char sym[2] = {symbol, '\0'};
        // Stored positions carry wall-clock seconds, while in->now_ms serves for the holds.
        const int64_t wall_s = int64_t(platform_wall_ms() / 1000);
        station_manager_aprs_record(sm, sender, lat, lon, sym, has_cs ? course : 0, has_cs ? speed : 0, "", "", 0,
                                    wall_s);
        station_position pos{};
        pos.lat = lat;
        pos.lon = lon;
        pos.course_deg = uint16_t(has_cs ? course : 0);
        pos.speed_kph = uint8_t(has_cs ? speed : 0);
        pos.pos_ts = wall_s;
        pos.pos_valid = true;
        station_manager_update_position(sm, sender, &pos);
        // The station is read back after both updates, and a local copy is what gets published, so
        // clients see the new position together with the rest of the record.
        if (const station_record *rec = station_manager_get(sm, sender)) {
            station_record copy = *rec;
            event_loop_publish_station(loop, &copy);
        }
    }
    // The event is raised even without a station manager: storing the position is optional,
    // routing it is not.
    r->facts.event = MAC_EV_RX_APRS;
    r->kind = FC_APRS;
    return true;
}

// ---- family 5: geo ----------------------------------------------------------------------------

bool decode_geo(event_loop *loop, announce_route *r, mac_input *in, uint8_t subtype) {
    const uint64_t now = in->now_ms;
    if (subtype == 1) {
        geo_area_frame g{};
        if (unpack_geo_geopoll(r->frame, &g) != 0) return false;
        double lat = 0, lon = 0;
        // An own grid that cannot be turned into a position counts as outside the area. The poll
        // is still routed, with the match as a fact beside it.
        const bool match = grid_to_latlon(event_loop_get_grid(loop), &lat, &lon) == 0 && geo_address_matches_position(&g.addr, lat, lon);
        log_kv kv[] = {log_kv_str("ch", lane_name(r->lane)), log_kv_bool("area_match", match)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_geopoll", kv, std::size(kv));
        r->facts.geopoll_area_match = match;
        r->facts.event = MAC_EV_RX_PRESENCE_GEOPOLL;
        r->kind = FC_GEO_GEOPOLL;
        return true;
    }
    if (subtype == 0) {
        geo_area_frame g{};
        if (unpack_geo_area(r->frame, &g) != 0) return false;
        // A single area is remembered for all lanes: a newer area frame replaces the older one and
        // restarts its 30 s.
        el_rx_route_of(loop)->geocast_area = g.addr;
        el_rx_route_of(loop)->geocast_bound = true;
        el_rx_route_of(loop)->geocast_until_ms = now + k_geocast_bound_ms;
        air_note_peer_frame(loop, now);
        el_lane_chain &lane = el_rx_route_of(loop)->lanes[r->lane];
        // A live chain has its time renewed so the binding carries over to the geocast that
        // follows; an empty chain is not started by an area frame.
        if (lane.chain_state != FC_STATE_NONE) lane.chain_ms = now;
        hold_for_follower(loop, r->lane, now);
        log_write(LOG_DEBUG, LOG_CAT_MAC, "GEO/AREA heard on %s (area bound for the next geocast)",
                  lane_name(r->lane));
        return false;
    }
    log_write(LOG_DEBUG, LOG_CAT_MAC, "GEO-family subtype 0x%02X on %s (unrouted)", subtype, lane_name(r->lane));
    return false;
}

// ---- family 7: nets ---------------------------------------------------------------------------

void decode_net(event_loop *loop, announce_route *r, mac_input *in, uint8_t subtype) {
    const uint64_t now = in->now_ms;
    // No net frame names its sender: the sender comes from the lane's chain.
    char sender[16] = "";
    // The sender stays empty when the lane's chain cannot supply one. The lane is held in either
    // case, and the frame is noted as peer traffic.
    bind_follower_sender(loop, r->lane, in, lane_name(r->lane), "anchor", sender);
    air_note_peer_frame(loop, now);
    hold_for_follower(loop, r->lane, now);
    if (subtype > 1) {
        // Subtypes above 1 go to the nets even without a sender, which may be an empty string
        // here. Lane indexes 0 to 2 are passed as 1 to 3, and index 3 as 5.
        net_rx_frame(nets_of(loop), r->frame, sender, r->lane == 3 ? 5 : r->lane + 1, now);
        return;
    }
    // A heartbeat is of use only with a known sender, since it says who runs the net; without one
    // it is logged and dropped before unpacking.
    if (!sender[0]) {
        log_kv kv[] = {log_kv_str("ch", lane_name(r->lane)), log_kv_u32("sub", subtype)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_heartbeat_unattributed", kv, std::size(kv));
        return;
    }
    net_heartbeat hb{};
    if (unpack_heartbeat(r->frame, &hb) != 0) return;
    char net[16] = "";
    net_name_unpack(hb.name, net, 10);
    log_kv kv[] = {log_kv_str("ch", lane_name(r->lane)), log_kv_str("from", sender),
                   log_kv_u32("term", hb.term), log_kv_u32("period_s", hb.period_s),
                   log_kv_u32("roster", hb.roster), log_kv_bool("closing", hb.closing),
                   log_kv_str("net", net), log_kv_u32("edition", hb.edition),
                   log_kv_bool("acting", hb.acting), log_kv_bool("delegated", hb.delegated),
                   log_kv_bool("restored", hb.restored), log_kv_bool("repeated", hb.repeated),
                   log_kv_bool("safety_critical", hb.safety_critical), log_kv_bool("alt", hb.alt),
                   log_kv_bool("top", hb.top), log_kv_bool("inferred", false)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_heartbeat", kv, std::size(kv));
    // Our own heartbeat heard back is logged but not given to the nets, so it cannot pass for
    // another station's.
    if (!el_is_own_callsign(loop, sender)) ncv_on_anchor(nets_of(loop), sender, &hb, now);
}

}  // namespace

void presence_grid_text(uint32_t code, char *out, size_t cap) {
    // The output is emptied first, so a buffer under 7 bytes, too small for six characters and the
    // end mark, gives an empty string and not a cut-off grid.
    if (!out || cap == 0) return;
    out[0] = '\0';
    if (cap >= 7) presence_grid_decode(code, out, cap);
}

uint64_t rx_bulk_heard_air_ms_of(int32_t total, int32_t rate, int32_t start, int32_t count) {
    (void)total;
    (void)rate;
    (void)start;
    // A negative count is treated as 0, which still leaves the fixed part: 150 ms, or 200 ms in
    // FZevra mode. The other three arguments have no effect on the result.
    if (count < 0) count = 0;
    if (el_on_fzevra()) return fzevra_air_ms(int64_t(count) * k_fdm_frame_stride);
    return 150 + uint64_t(count) * 5984;
}

bool mac_hello_heard(event_loop *loop, int32_t lane_index, const uint8_t *frame, mac_input *in) {
    if (!loop || !frame || !in || lane_index < 0 || lane_index >= EL_CHAIN_LANES) return false;
    char subject[16] = "";
    // The frame is unpacked to check it before the lane's chain is consulted. The reporter comes
    // from that chain because the hello is credited to the station bound to the lane, and it may
    // be empty.
    if (unpack_hello(frame, subject, sizeof subject, nullptr, nullptr, nullptr, nullptr) != 0) return false;
    char reporter[16] = "";
    bind_follower_sender(loop, lane_index, in, lane_name(lane_index), "hello", reporter);
    return air_hello_heard(loop, lane_index, frame, in, reporter);
}

// Checks the lane index once for the decoders below, which use it to index the lanes without
// testing it again.
void route_announce_payload(event_loop *loop, int32_t lane_index, const uint8_t *frame, mac_input *in) {
    if (!loop || !frame || !in || lane_index < 0 || lane_index >= EL_CHAIN_LANES) return;
    const uint8_t type = frame[0];
    // A type byte with the top bit set belongs to none of the families handled here, so it is
    // logged and dropped before being split: 0x85 stops here, 0x05 goes on.
    if (type & 0x80) {
        log_write(LOG_DEBUG, LOG_CAT_MAC, "Announce frame type 0x%02X on %s (unrouted)", type, lane_name(lane_index));
        return;
    }
    announce_route r{};
    r.lane = lane_index;
    r.frame = frame;
    // The count value means no kind yet; a decoder that returns true has replaced it.
    r.kind = FC_KIND_COUNT;
    const uint8_t subtype = announce_subtype(type);
    bool go_on = false;
    switch (announce_family(type)) {
        case ANNOUNCE_FAMILY_PRESENCE:
            go_on = decode_presence(loop, &r, in, subtype);
            break;
        case ANNOUNCE_FAMILY_RELAY:
            go_on = decode_relay(loop, &r, in, subtype);
            break;
        case ANNOUNCE_FAMILY_BULK:
            go_on = decode_bulk(loop, &r, in, subtype);
            break;
        case ANNOUNCE_FAMILY_SHORT_BURST:
            go_on = decode_shortburst(loop, &r, in, subtype);
            break;
        case ANNOUNCE_FAMILY_APRS:
            go_on = decode_aprs(loop, &r, in);
            break;
        case ANNOUNCE_FAMILY_GEO:
            go_on = decode_geo(loop, &r, in, subtype);
            break;
        case ANNOUNCE_FAMILY_HELLO:
            mac_hello_heard(loop, lane_index, frame, in);  // hellos never reach the MAC
            break;
        case ANNOUNCE_FAMILY_NET:
            decode_net(loop, &r, in, subtype);
            break;
        default:
            break;
    }
    // False covers both a frame that failed to unpack and one its decoder has finished with, so
    // neither reaches the MAC chain. The route lives on this stack and points at the caller's
    // frame, so both last only for this call.
    if (go_on) mac_chain_route(loop, &r, in);
}
