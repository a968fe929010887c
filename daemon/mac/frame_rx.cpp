#include "daemon/mac/frame_rx.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/air/nav_book.h"
#include "daemon/calibration/offset_watch.h"
#include "daemon/emergency/emergency_wiring.h"
#include "daemon/emergency/emergency_wiring.h"
#include "daemon/frames/bulk_grid.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/presence_frame.h"
#include "daemon/mac/announce_decode.h"
#include "daemon/air/beacons.h"
#include "daemon/air/distress_holds.h"
#include "daemon/mac/mac_route.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/relay/relay_search.h"
#include "daemon/relay/relay_seek.h"
#include "daemon/rxsessions/orphan_bulk.h"
#include "daemon/rxsessions/rx_overhear.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/air/announce_gate.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/loop/loop_tick.h"
#include "daemon/loop/mac_word.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/mac_words.h"
#include "daemon/calibration/calibration_wiring.h"

namespace {

constexpr uint64_t k_own_alarm_quiet_ms = 60000;
constexpr uint64_t k_bulk_settle_ms = 8000;
constexpr uint64_t k_undecoded_log_ms = 5000;
constexpr uint64_t k_undecoded_hold_ms = 1862;
constexpr float k_snr_floor_db = -127.0f;

// The gateway mark and the FZevra capabilities a presence frame carries.
void store_presence_caps(station_manager *sm, const char *station, uint8_t caps) {
    const bool gateway = (caps & PRESENCE_CAP_GATEWAY) != 0;
    station_manager_set_caps_inet(sm, station, gateway, int64_t(platform_wall_ms() / 1000));
    const uint8_t fm = uint8_t(((caps >> 3) & 1) << 2 | ((caps >> 4) & 1) << 1 | ((caps >> 5) & 1));
    station_manager_set_fm_caps(sm, station, fm);
}

constexpr uint64_t k_distress_frame_samples = AIR_DISTRESS_FRAME_MS * 12;  // at 12000 samples/s

// Where the frame heard ended on the air. A distress frame's decode spans a margin past the frame
// (room for the sync's search), so the frame itself ends one frame after its found start: a
// caller keying in that margin, right after an acknowledgement's last frame, still has the frame.
uint64_t heard_end_abs(const decoded_frame *f) {
    if (f->lane != RX_LANE_EMERGENCY || f->whole_burst || f->end_abs == 0) return f->end_abs;
    const int64_t start = int64_t(f->sync_abs) + f->emerg_offset;
    if (start <= 0) return f->end_abs;
    const uint64_t end = uint64_t(start) + k_distress_frame_samples;
    return end < f->end_abs ? end : f->end_abs;
}

// A frame heard while keyed is the station's own unless it ended before the key-up.
bool own_transmission(event_loop *loop, uint64_t end_abs, uint64_t *keyup_out) {
    *keyup_out = 0;
    transmitter *tx = event_loop_get_transmitter(loop);
    if (!tx || !el_transmitter_ops_of(loop).is_keyed || !el_transmitter_ops_of(loop).is_keyed(tx)) return false;
    uint64_t keyup = el_transmitter_ops_of(loop).keyup_rx_abs ? el_transmitter_ops_of(loop).keyup_rx_abs(tx) : 0;
    *keyup_out = keyup;
    return !(end_abs != 0 && keyup != 0 && keyup >= end_abs);
}

void route_bulk_frame(event_loop *loop, decoded_frame *f, mac_input *in, uint64_t now) {
    air_note_peer_frame(loop, now);
    rx_bulk_frame_at session{};
    if (!rx_bulk_frame_find(loop, f->sync_abs, &session)) {
        log_kv kv[] = {log_kv_u64("sync_abs", f->sync_abs)};
        log_write_kv(LOG_DEBUG, LOG_CAT_PROTO_RX, "rx_bulk_frame_no_session", kv, std::size(kv));
        orphan_bulk_note_frame(loop, f->sync_abs, f->payload, size_t(f->len), now);
        return;
    }
    char sender[16] = "";
    callsign_decompress(session.sender, sender, sizeof sender);
    offset_watch_note_frame(calibration_of(loop), sender, f->freq_hz, f->freq_measured != 0, now);
    record_heard(loop, in, sender, "", "bulk");
    if (session.overheard) {
        overhear_feed_bulk(loop, session.session, int32_t(session.index), f->payload, size_t(f->len), now);
        return;
    }
    mac_facts facts{};
    facts.event = MAC_EV_RX_OFDM_FRAME;
    facts.belongs_active_session = 1;
    facts.session_complete = session.completes ? 1 : 0;
    std::memcpy(in->sender, session.sender, 6);
    in->bulk_frame_index = uint16_t(session.index);
    in->bulk_frame = f->payload;
    in->bulk_frame_len = uint32_t(f->len);
    mac_route(loop, &facts, in);
}

void route_emergency(event_loop *loop, decoded_frame *f, uint64_t now) {
    if (f->emerg_b < 8.0f && !f->whole_burst) {
        log_kv kv[] = {log_kv_f3("mean_llr", f->emerg_b), log_kv_i32("bits_corr", f->emerg_a),
                       log_kv_u64("len", f->len)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emerg_frame_low_confidence", kv, std::size(kv));
    }
    if (f->len < 11) return;
    for (uint64_t at = 0; at + 11 <= f->len; at += 11) emergency_on_block(loop, f, f->payload + at, now);
}

void free_msg(loop_message *msg) { loop_message_free_payload(msg); }

}  // namespace

void mac_rx_frame_decoded(event_loop *loop, loop_message *msg) {
    auto *f = static_cast<decoded_frame *>(msg->payload);
    if (!loop || !f) {
        free_msg(msg);
        return;
    }
    if (!f->payload || f->len == 0) {
        free_msg(msg);
        return;
    }
    const uint64_t now = platform_time_ms();
    uint64_t keyup = 0;
    if (own_transmission(loop, heard_end_abs(f), &keyup)) {
        log_write(LOG_DEBUG, LOG_CAT_PROTO_RX, "RX decode dropped: station is transmitting (ch=%s)",
                  rx_lane_name(f->lane));
        free_msg(msg);
        return;
    }
    if (keyup) {
        log_kv kv[] = {log_kv_str("ch", rx_lane_name(f->lane)), log_kv_u64("end_abs", heard_end_abs(f)),
                       log_kv_u64("keyup_abs", keyup)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_decode_kept_keyed", kv, std::size(kv));
    }
    // The count of frames, and the rig state's time since the last decode (its warning when the
    // receiver goes deaf).
    el_note_decoded(loop);
    if (f->lane != RX_LANE_EMERGENCY) announce_gate_note_activity(air_announce_gate(loop), now);

    mac_lane_result lane_result{};
    lane_result.lane = f->lane;
    lane_result.freq_offset_hz = f->freq_hz;
    lane_result.confidence = f->conf;
    lane_result.snr_db = f->snr_db;
    lane_result.opener_position = f->sync_abs;
    mac_input in{};
    in.decoded = f;
    in.lane_result = &lane_result;
    in.time_ms = now;
    in.heard_ms = now;
    in.now_ms = now;

    switch (f->lane) {
        case RX_LANE_ANNOUNCE_0:
        case RX_LANE_ANNOUNCE_1:
        case RX_LANE_ANNOUNCE_2:
        case RX_LANE_BULK_ANN: {
            const int32_t index = rx_lane_announce_index(f->lane);
            for (uint64_t at = 0; at + 11 <= f->len; at += 11) route_announce_payload(loop, index, f->payload + at, &in);
            break;
        }
        case RX_LANE_BULK:
            route_bulk_frame(loop, f, &in, now);
            break;
        case RX_LANE_EMERGENCY:
            route_emergency(loop, f, now);
            break;
        default:
            break;
    }
    free_msg(msg);
}

void mac_rx_frame_undecoded(event_loop *loop, loop_message *msg) {
    auto *u = static_cast<undecoded_frame *>(msg->payload);
    if (!loop || !u) {
        free_msg(msg);
        return;
    }
    uint64_t keyup = 0;
    const int32_t index = rx_lane_announce_index(u->lane);
    if (!own_transmission(loop, u->end_abs, &keyup) && index >= 0 && undecoded_keep_lane(index) && !el_on_fzevra()) {
        el_lane_chain &lane = el_rx_route_of(loop)->lanes[index];
        if (lane.chain_state != 0) {
            const uint64_t now = platform_time_ms();
            undecoded_keep_verdict keep{};
            const undecoded_keep_query kin{.chain_open = uint8_t(lane.has_grid),
                                           .anchor = lane.grid_anchor,
                                           .position = u->sync_abs,
                                           .run = lane.run,
                                           .ppm = 200,
                                           .slack = 48};
            undecoded_keep_decide(&keep, &kin);
            char bound[16] = "";
            callsign_decompress(lane.bound, bound, sizeof bound);
            if (keep.why == 0) {
                lane.chain_ms = now;
                lane.run++;
                const uint16_t holder = el_packed_crc(lane.bound);
                air_nav_hold(loop, index, now + k_undecoded_hold_ms, &holder, holder ? 1 : 0);
                log_kv kv[] = {log_kv_str("ch", rx_lane_name(u->lane)), log_kv_str("why", undecoded_keep_why_name(0)),
                               log_kv_i32("k", keep.steps), log_kv_i64("off_samples", keep.off),
                               log_kv_u32("run", lane.run), log_kv_str("bound", bound)};
                log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_frame_undecoded_kept", kv, std::size(kv));
            } else if (lane.undecoded_log_ms == 0 || now - lane.undecoded_log_ms >= k_undecoded_log_ms) {
                log_kv kv[] = {log_kv_str("ch", rx_lane_name(u->lane)),
                               log_kv_str("why", undecoded_keep_why_name(keep.why)),
                               log_kv_i32("k", keep.steps), log_kv_i64("off_samples", keep.off),
                               log_kv_u32("skipped", lane.undecoded_skipped)};
                log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_frame_undecoded_ignored", kv, std::size(kv));
                lane.undecoded_skipped = 0;
                lane.undecoded_log_ms = now ? now : 1;
            } else {
                lane.undecoded_skipped++;
            }
        }
    }
    free_msg(msg);
}

void mac_rx_detect_no_decode(event_loop *loop, loop_message *msg) {
    free_msg(msg);
    if (!loop) return;
    transmitter *tx = event_loop_get_transmitter(loop);
    if (tx && el_transmitter_ops_of(loop).is_keyed && el_transmitter_ops_of(loop).is_keyed(tx)) return;
    const int32_t lane = int32_t(msg->arg);
    const uint64_t now = platform_time_ms();
    if (lane >= RX_LANE_ANNOUNCE_0 && lane <= RX_LANE_ANNOUNCE_2)
        announce_gate_note_lane_detect(air_announce_gate(loop), lane - RX_LANE_ANNOUNCE_0, now);
    else
        announce_gate_note_activity(air_announce_gate(loop), now);
    // An overheard bulk reception whose first frame failed is the receive sessions' to abandon.
    if (lane == RX_LANE_BULK) rx_overhear_bulk_frame_failed(loop, now);
    log_kv kv[] = {log_kv_str("ch", rx_lane_name(lane))};
    log_write_kv(LOG_DEBUG, LOG_CAT_PROTO_RX, "rx_detect_no_decode", kv, std::size(kv));
}

void record_heard(event_loop *loop, mac_input *in, const char *station, const char *grid, const char *via,
                  const uint8_t *presence_caps) {
    if (!loop || !event_loop_get_station_manager(loop) || !in || !in->decoded || !station || !station[0]) return;
    const bool by_presence = std::strcmp(via, "presence") == 0;
    const bool named = by_presence || std::strcmp(via, "net") == 0;
    const bool own = el_is_own_callsign(loop, station);
    const uint64_t now = in->now_ms;
    const float snr = in->decoded->snr_db;
    if (own && !named) return;
    if (own) {
        el_own_cs_alarm &alarm = el_rx_route_of(loop)->own_cs_alarm;
        alarm.count++;
        if (alarm.last_alarm_ms != 0 && now - alarm.last_alarm_ms < k_own_alarm_quiet_ms) return;
        alarm.last_alarm_ms = now ? now : 1;
        char text[160];
        std::snprintf(text, sizeof text, "Another station is transmitting as %s (heard %lld time%s)", station,
                      (long long)alarm.count, alarm.count == 1 ? "" : "s");
        log_kv kv[] = {log_kv_str("cs", station), log_kv_i32("snr_db", int32_t(std::lround(snr))),
                       log_kv_i64("total", alarm.count)};
        log_write_kv(LOG_ERROR, LOG_CAT_MAC, "rx_own_callsign_heard", kv, std::size(kv));
        event_loop_notify(loop, 3, "own_callsign_heard", text);
        return;
    }
    if (named)
        offset_watch_note_frame(calibration_of(loop), station, in->decoded->freq_hz,
                                in->decoded->freq_measured != 0, now);
    station_manager *sm = event_loop_get_station_manager(loop);
    const station_record *rec = nullptr;
    const char *g = grid && grid[0] ? grid : nullptr;
    if (std::strcmp(via, "bulk") != 0 && snr > k_snr_floor_db) {
        const uint64_t bulk_until = air_nav_bulk_busy_until(loop);
        if (bulk_until != 0 && now < bulk_until + k_bulk_settle_ms) {
            log_kv kv[] = {log_kv_str("cs", station)};
            log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "rx_heard_snr_skipped_bulk_settle", kv, std::size(kv));
            rec = station_manager_update(sm, station, g, 0.0f, false);
        } else {
            rec = station_manager_update(sm, station, g, snr, true);
            station_manager_snr_note(sm, station, snr, int64_t(platform_wall_ms()));
            rec = station_manager_get(sm, station);
        }
    } else {
        rec = station_manager_update(sm, station, g, 0.0f, false);
    }
    if (!rec) return;
    if (presence_caps) {
        store_presence_caps(sm, station, *presence_caps);
        if (const station_record *marked = station_manager_get(sm, station)) rec = marked;
    }
    const int64_t frames = rec->frames_heard + 1;
    log_kv kv[] = {log_kv_str("cs", station),
                   log_kv_f3("snr_db", rec->has_snr_last ? rec->snr_last : 0.0),
                   log_kv_f3("snr_est", rec->snr_est),
                   log_kv_bool("est_valid", rec->has_snr_est),
                   log_kv_str("via", via),
                   log_kv_bool("first", frames < 2),
                   log_kv_i64("frames", frames)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_station_recorded", kv, std::size(kv));
    // A station heard for the first or second time has not heard us as far as we know (it may
    // have been beaconing alone, or stand between us and others that do not hear each other);
    // the second time, its next transmission (the frames of its first are one hearing), covers a
    // first answer lost to a station we cannot hear.
    // Only its presence is answered again, and not when the presence began an exchange (an offer, an
    // ask): the air is then the exchange's, and a presence keyed into it would cover its answer.
    // A transmission of the station that began while our presence for it was on the air could not
    // hear it: that presence is owed once more, after the transmission.
    // A station answering our relay request has heard us: a presence of ours brought forward would
    // only meet its telling or offer on the air (each deaf to the other while it sends).
    const bool second = frames >= 2 && air_presence_second_transmission(loop, station, now, named);
    if ((frames < 2 || second) && relay_search_answer_heard(loop, station, now)) {
        const log_kv why[] = {log_kv_str("cs", station), log_kv_i64("frames", frames)};
        log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "presence_soon_not_owed_answer", why, std::size(why));
    } else if (frames < 2) {
        air_presence_first_heard(loop, station, now);
        air_presence_soon(loop, now, "first_heard", station);
    } else if (air_presence_met_transmission(loop, station, now, by_presence)) {
        // owed again, after this transmission
    } else if (second && by_presence)
        air_presence_soon_heard_again(loop, now, station);
    else if (second)
        air_presence_soon(loop, now, "second_heard", station);
    air_presence_sender_heard(loop, station, now);
    if (!by_presence) {
        air_presence_again_exchange_heard(loop, station);
        relay_search_exchange_heard(loop, station, now);
    }
    station_record copy = *rec;
    event_loop_publish_station(loop, &copy);
    // The first frame of a station's transmission runs the relay's seek steps.
    if (relay_seek_heard_tx_first(loop, &copy, now, named)) relay_seek_station_heard(loop, &copy, now);
}
