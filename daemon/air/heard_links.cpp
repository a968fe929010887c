/*
 * Packs hellos about stations heard for this station's own transmissions, and turns hellos and
 * reply levels heard from others into link rows. Collecting shares three fields of the air record:
 * a time gate and two rotation positions, so that successive collections start at different
 * stations. On the receiving side a frame or reply is first tied to a reporter, then recorded in
 * the station manager, and a row that was recorded is logged and published on the "links" stream.
 */
#include "daemon/air/heard_links.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/air/beacons.h"
#include "daemon/air/nav_book.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/geo_frame.h"
#include "daemon/air/chain_listen.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/air/air_record.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/outstanding.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/air/presence_token.h"
#include "daemon/loop/mac_word.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/cluster_members.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/rules/mac_input.h"
#include "daemon/loop/loop_seams.h"

namespace {

constexpr uint64_t k_collect_gap_ms = 60000;
constexpr int k_hellos_max = 3;
constexpr int k_heard_max = 32;
constexpr int k_cluster_max = 16;
constexpr uint32_t k_window_min_s = 1800;
constexpr int64_t k_member_seen_ms = 30000;
constexpr uint64_t k_hello_hold_ms = 1862;
// Compared with the unrounded figure when a hello is packed, while the frame carries the rounded
// one: 2.6 dB goes out as 3 dB but in the weak class.
constexpr int32_t k_strong_db = 3;

// Whole minutes, rounded down: 150 s gives 2. A time that is zero, negative or not before now
// gives 0, so a wall clock set back cannot produce a negative age.
int32_t age_minutes(int64_t last_heard_s, int64_t now_s) {
    return last_heard_s > 0 && last_heard_s < now_s ? int32_t((now_s - last_heard_s) / 60) : 0;
}

void log_attach(const char *subject, bool strong, int32_t snr, int32_t age, bool inet, bool other, const char *member) {
    log_kv kv[] = {log_kv_str("subject", subject), log_kv_str("class", strong ? "strong" : "weak"),
                   log_kv_i32("snr_db", snr),      log_kv_i32("age_min", age),
                   log_kv_bool("caps_inet", inet),  log_kv_bool("other_radio", other),
                   log_kv_str("member", member)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_hello_attach", kv, std::size(kv));
}

bool in_list(const station_record *list, int n, const char *callsign) {
    for (int i = 0; i < n; ++i)
        if (el_same_callsign(list[i].callsign, callsign)) return true;
    return false;
}

// One hello about a station another member of the cluster hears; true when one was written.
bool cluster_hello(event_loop *loop, const cluster_station_record *cluster, int c, const station_record *heard,
                   int n, const char *exclude, int64_t window_s, int64_t now_s, uint8_t *out) {
    station_manager *sm = event_loop_get_station_manager(loop);
    air_hello_state &h = air_record_of(loop)->hello;
    // Starts where the last successful call stopped and goes round once: with c 4 and the position
    // at 3 it tries 3, 0, 1, 2. The modulo also keeps the index in range when the list is shorter
    // than it was last time.
    for (int k = 0; k < c; ++k) {
        const int i = int((h.cluster_rot + uint32_t(k)) % uint32_t(c));
        const station_record &st = cluster[i].station;
        // Stations in the local heard list are left out because the local pass of
        // air_hello_collect reports those from this station's own reception.
        if (!st.callsign[0] || el_is_own_callsign(loop, st.callsign) || el_same_callsign(st.callsign, exclude) ||
            callsign_str_is_reserved(st.callsign) || in_list(heard, n, st.callsign))
            continue;
        char member[17] = "";
        float snr = 0;
        bool inet = false;
        // The finite check must come before lround, whose result is unspecified for a NaN or an
        // infinity.
        if (!station_manager_cluster_hears(sm, st.callsign, window_s, k_member_seen_ms, member, &snr, &inet) ||
            !std::isfinite(snr))
            continue;
        const int32_t snr_db = int32_t(std::lround(snr));
        const bool strong = snr >= float(k_strong_db);
        const int32_t age = age_minutes(st.last_heard, now_s);
        if (pack_hello(st.callsign, strong, inet, age, snr_db, out) != 0) continue;
        // Marks the frame already packed, so it has to follow pack_hello. The receiving side reads
        // the mark with hello_is_other_radio and records the link through a different call.
        hello_set_other_radio(out);
        log_attach(st.callsign, strong, snr_db, age, inet, true, member);
        // Moves only when a hello was written, to the record after the one used: i 3 of c 4 wraps
        // to 0.
        h.cluster_rot = uint32_t(i + 1) % uint32_t(c);
        return true;
    }
    return false;
}

}  // namespace

// At most one hello comes from the cluster and takes the first slot; stations heard here fill the
// rest. The 60 s gate is set only when something was written, so a call that finds nothing leaves
// the next one free to try at once.
int air_hello_collect(event_loop *loop, uint64_t now_ms, const char *exclude, uint8_t (*out)[11], int max) {
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!loop || !sm || !out || max <= 0) return 0;
    air_hello_state &h = air_record_of(loop)->hello;
    if (now_ms < h.next_ms) return 0;
    const int limit = max < k_hellos_max ? max : k_hellos_max;
    const int64_t window_s = convergence_recent_window_s(air_convergence(loop), k_window_min_s);
    const int64_t now_s = int64_t(platform_wall_ms() / 1000);
    station_record heard[k_heard_max];
    const int listed = station_manager_heard_here_list(sm, now_s - window_s, nullptr, heard, k_heard_max);
    // A negative result counts as an empty list, so the loops and the modulo below work with a
    // plain count.
    const int n = listed > 0 ? listed : 0;
    cluster_station_record cluster[k_cluster_max];
    const int c = station_manager_cluster_stations(sm, window_s, cluster, k_cluster_max);
    int written = 0;
    if (c > 0 && cluster_hello(loop, cluster, c, heard, n, exclude, window_s, now_s, out[0])) {
        written = 1;
        // With no stations heard here the function must leave before the rotation update at the
        // end, which divides by n. The gate is set here because this return bypasses the one
        // below.
        if (limit == 1 || n == 0) {
            h.next_ms = now_ms + k_collect_gap_ms;
            return 1;
        }
    } else if (n == 0) {
        return 0;
    }
    int local = 0;
    // The loop ends after one round even if slots remain, so one call does not use the same record
    // twice. A record without a usable SNR, or one that does not pack, takes no slot.
    for (int k = 0; k < n && written < limit; ++k) {
        const station_record &st = heard[(h.heard_rot + uint32_t(k)) % uint32_t(n)];
        float snr = 0;
        if (el_is_own_callsign(loop, st.callsign) || el_same_callsign(st.callsign, exclude) || !station_link_snr_db(&st, &snr))
            continue;
        const int32_t snr_db = int32_t(std::lround(snr));
        const bool strong = snr >= float(k_strong_db);
        const int32_t age = age_minutes(st.last_heard, now_s);
        if (pack_hello(st.callsign, strong, st.caps_inet, age, snr_db, out[written]) != 0) continue;
        log_attach(st.callsign, strong, snr_db, age, st.caps_inet, false, "");
        ++written;
        ++local;
    }
    if (written == 0) return 0;
    // Advances by the local hellos written, not by the records passed over, and the cluster hello
    // does not count: with n 5, start 4 and two written, the next start is 1.
    h.heard_rot = (h.heard_rot + uint32_t(local)) % uint32_t(n);
    h.next_ms = now_ms + k_collect_gap_ms;
    return written;
}

void log_link_recorded(const char *via, const char *ch, const char *reporter, const char *subject, bool strong,
                       bool inferred, int32_t snr_db) {
    log_kv kv[] = {log_kv_str("via", via),          log_kv_str("ch", ch ? ch : "?"),
                   log_kv_str("reporter", reporter), log_kv_str("subject", subject),
                   log_kv_str("class", strong ? "strong" : "weak"), log_kv_bool("inferred", inferred),
                   log_kv_i32("snr_db", inferred ? -99 : snr_db)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_link_recorded", kv, std::size(kv));
}

// If the builder cannot be created or finished, the event is dropped without a log line; the row
// itself has been recorded by then. The text comes from the builder, so it is published before the
// builder is freed.
void air_links_publish(event_loop *loop, const link_record *row) {
    if (!loop || !row) return;
    json_builder b;
    if (!json_builder_create(&b, 512)) return;
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", "event");
    json_builder_add_string(&b, "stream", "links");
    link_record_json_fields(&b, row);  // the members get_links answers
    json_builder_object_end(&b);
    if (const char *text = json_builder_finish(&b)) event_loop_publish(loop, "links", text);
    json_builder_free(&b);
}

bool air_hello_heard(event_loop *loop, int32_t lane, const uint8_t *frame, mac_input *in, const char *bound) {
    // The lane bound protects the lanes index used further down.
    if (!loop || !frame || !in || lane < 0 || lane >= EL_CHAIN_LANES) return false;
    char subject[16] = "";
    bool strong = false, inet = false;
    int32_t age = 0, snr = 0;
    if (unpack_hello(frame, subject, sizeof subject, &strong, &inet, &age, &snr) != 0) return false;
    const bool other = hello_is_other_radio(frame);
    const char *ch = el_announce_lane_name(lane);
    char reporter[16] = "";
    if (bound) std::snprintf(reporter, sizeof reporter, "%s", bound);
    const uint64_t now = in->now_ms;
    // The peer note, the channel hold and the longer listen come before the reporter is checked,
    // so a hello that cannot be attributed still has these effects.
    air_note_peer_frame(loop, now);
    // A zero CRC stands for no holder: the hold is then skipped, but listening on the lane is
    // still extended.
    const uint16_t holder = el_packed_crc(el_rx_route_of(loop)->lanes[lane].bound);
    if (holder) air_nav_hold(loop, lane, now + k_hello_hold_ms, &holder, 1);
    air_chain_listen_extend(loop, lane, now + k_hello_hold_ms, now);
    // Without a reporter there is no link to record. The answer is still true, since the frame did
    // unpack.
    if (!reporter[0]) {
        log_kv kv[] = {log_kv_str("ch", ch), log_kv_str("subject", subject)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_hello_unattributed", kv, std::size(kv));
        return true;
    }
    log_kv kv[] = {log_kv_str("ch", ch),          log_kv_str("from", reporter), log_kv_str("subject", subject),
                   log_kv_str("class", strong ? "strong" : "weak"), log_kv_i32("snr_db", snr),
                   log_kv_i32("age_min", age),    log_kv_bool("caps_inet", inet), log_kv_bool("other_radio", other)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_hello", kv, std::size(kv));
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm) return true;
    const int64_t now_s = int64_t(platform_wall_ms() / 1000);
    link_record row{};
    // Hellos carry minutes and the station manager is given seconds: 7 becomes 420. A negative age
    // is raised to 0 before the cast, which would otherwise turn it into a huge unsigned value.
    const uint32_t age_s = uint32_t(age < 0 ? 0 : age) * 60u;
    const int rc = other ? station_manager_record_link_other_radio(sm, reporter, subject, strong, snr, age_s, inet,
                                                                   now_s, &row)
                         : station_manager_record_link_hello(sm, reporter, subject, strong, snr, age_s, inet, now_s,
                                                             &row);
    // Only a zero result is logged and published; otherwise the row may still hold the zeros it
    // started with.
    if (rc == 0) {
        log_link_recorded(other ? "hello_other_radio" : "hello", ch, reporter, subject, strong, false, snr);
        air_links_publish(loop, &row);
    }
    return true;
}

void reply_heard_note(event_loop *loop, const mac_input *in) {
    if (!loop || !in) return;
    const tx_outstanding &out = *air_outstanding(loop);
    if (!tx_outstanding_is_active(&out)) return;
    // The packed sender decides when it is present; an all-zero one means that only the text can
    // be compared with the exchange's destination.
    const bool from_peer = el_packed_is_zero(in->sender) ? el_same_callsign(in->sender_text, out.dest)
                                                          : std::memcmp(in->sender, out.dest_packed, 6) == 0;
    if (!from_peer) return;
    const bool is_ack = in->ack_seen != 0;
    // An ACK must also echo this station's outstanding transmission. CTS and DNAK replies pass on
    // the sender check alone.
    if (is_ack && !tx_outstanding_ack_echo_ours(&out, in->ack_crc)) return;
    // Only the low two bits count: 3 gives 9 dB and 2 gives 3 dB, both strong; 1 and 0 give 0 dB,
    // weak. A level of 6 has low bits 2, so it is recorded as 3 dB, strong.
    const uint8_t bits = in->reply_level & 3;
    const bool strong = bits == 2 || bits == 3;
    const int32_t snr = bits == 3 ? 9 : bits == 2 ? 3 : 0;
    char reporter[16] = "";
    // The fallback names the right station because the check above has already matched the sender
    // to this destination.
    if (in->sender_text[0])
        std::memcpy(reporter, in->sender_text, sizeof in->sender_text);
    else
        std::memcpy(reporter, out.dest, sizeof out.dest);
    log_kv kv[] = {log_kv_str("reporter", reporter), log_kv_bool("ack", is_ack),
                   log_kv_str("kind", in->cts_seen ? "cts" : is_ack ? "ack" : "dnak"),
                   log_kv_u32("level", in->reply_level), log_kv_i32("snr_db", snr),
                   log_kv_str("class", strong ? "strong" : "weak")};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_reply_heard_figure", kv, std::size(kv));
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm) return;
    // The subject of this link is the station itself, so its own gateway state goes with the row.
    // The age passed is 0, as the reply has just been heard.
    const bool gateway = air_mailserver_gateway_ready(loop);
    link_record row{};
    if (station_manager_record_link(sm, reporter, event_loop_callsign(loop), strong, snr, 0, gateway,
                                    int64_t(platform_wall_ms() / 1000), &row) != 0)
        return;
    const char *ch = in->decoded ? rx_lane_name(in->decoded->lane) : nullptr;
    log_link_recorded("reply_figure", ch, reporter, event_loop_callsign(loop), strong, false, snr);
    air_links_publish(loop, &row);
}
