/*
 * Answers the queries about the running station: statistics, protocol counters, diagnostics,
 * status and recent log lines. The protocol, diagnostics and status handlers first gather a
 * station_view with view_of, then small helpers turn it into JSON objects that are nested in the
 * reply with raw. Event counters and station counts come from the store, frame counts from the
 * loop and the transmitter, and distress decodes from the emergency receiver. Several helpers
 * accept a missing loop or store and answer with zeros or "(none)", so a reply keeps its shape
 * while part of the station is absent.
 */
#include "daemon/core/cmd_diagnostics.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/air/beacons.h"
#include "daemon/audio/audio_device.h"
#include "daemon/loop/station_clock.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_envelope.h"
#include "daemon/core/control_plane.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/roles.h"
#include "daemon/control/udp_server.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/control/zevrad_identity.h"
#include "daemon/emergency/el_sos_beacon.h"
#include "daemon/frames/emergency_frame.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/receiver/emergency_rx.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_status.h"
#include "daemon/calibration/offset_watch.h"
#include "daemon/loop/timebase.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/receiver/receiver.h"
#include "daemon/air/nav_book.h"
#include "daemon/air/own_exchange.h"
#include "daemon/air/send_submit.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/tx/transmitter.h"
#include "daemon/calibration/calibration_wiring.h"

namespace {

// The parameter table below repeats this default and the maximum as text for clients, so a change
// here needs the same change there.
constexpr int kLogLinesDefault = 200;
constexpr int kLogLinesMax = 512;
// The order here is the order of the "ann_lanes" array in the diagnostics reply.
constexpr int32_t kAnnounceLanes[] = {RX_LANE_ANNOUNCE_0, RX_LANE_ANNOUNCE_1, RX_LANE_ANNOUNCE_2,
                                      RX_LANE_BULK_ANN};

// What the status commands read of the running station, gathered once per answer.
struct station_view {
    // The braces zero this view and the next, so they hold defined values before the loop's
    // readers fill them.
    el_status_view loop{};
    air_lanes_view lanes{};
    bool has_loop = false;
    bool has_convergence = false;  // a convergence record is installed
    // Means something only while has_convergence is true; 0 alone doesn't tell a phase from a
    // missing record.
    uint32_t convergence_phase = 0;
    bool tx_outstanding = false;  // an own exchange is in flight
    int64_t now_ms = 0;  // monotonic
    int send_queue_depth = 0;
    uint64_t frames_rx = 0, frames_tx = 0;
};

// The reads follow one another with no lock held here, so the values can come from slightly
// different moments. Code that needs two of them to agree exactly can't rely on this view.
station_view view_of(zevrad_daemon *d) {
    station_view v;
    v.has_loop = d->loop != nullptr;
    event_loop_status_read(d->loop, &v.loop);
    air_lanes_read(d->loop, &v.lanes);
    v.has_convergence = air_convergence_phase(d->loop, &v.convergence_phase);
    v.tx_outstanding = air_exchange_in_flight(d->loop);
    // Taken once, after the lane times, so all remaining times in one answer count from the same
    // instant. A lane that ran out between the two reads simply shows 0.
    v.now_ms = platform_time_ms();
    // The depth is found by walking the queue and adding one per entry through the user pointer.
    // The lambda captures nothing, which lets it serve as a plain function pointer, and the count
    // relies on the field starting at 0.
    air_send_queue_foreach(
        d->loop,
        [](void *user, uint32_t, const char *, uint64_t, const uint8_t *, uint32_t) {
            ++*static_cast<int *>(user);
        },
        &v.send_queue_depth);
    v.frames_rx = event_loop_get_frames_rx(d->loop);
    v.frames_tx = transmitter_get_frames_tx(d->tx);
    return v;
}

// The state comes from the loop's published view, not from the MAC itself, so both must exist
// before the word means anything.
const char *mac_word(zevrad_daemon *d, const station_view &v) {
    return d->mac_h && v.has_loop ? mac_state_name(v.loop.mac_state) : "(none)";
}

const char *phase_word(const station_view &v) {
    return v.has_loop && v.has_convergence ? convergence_phase_name(v.convergence_phase) : "(none)";
}

// The policy number is the index into kWords, so the order of the words is the mapping: 2 gives
// "announce_only" and 4 gives "unknown". A new policy needs its word at the right place and a
// higher upper bound.
const char *relay_policy_word(const station_view &v) {
    if (!v.has_loop) return "(none)";
    static const char *const kWords[] = {"listen_only", "relay_off", "announce_only", "allow_bulk"};
    const int32_t p = v.loop.relay_policy;
    return p >= 0 && p <= 3 ? kWords[p] : "unknown";
}

// The busy time left on each channel, never below 0.
const char *nav_object(ReplyObject &o, const station_view &v) {
    // The times are unsigned, so they are compared before subtracting; a lane already free would
    // otherwise wrap to a huge number. With now at 4200, an end at 5000 leaves 800 and an end at
    // 4000 leaves 0.
    auto left = [&](uint64_t until) {
        return until > uint64_t(v.now_ms) ? int64_t(until - uint64_t(v.now_ms)) : 0;
    };
    o.num("ann0_busy_ms", left(v.lanes.announce_until_ms[0]))
        .num("ann1_busy_ms", left(v.lanes.announce_until_ms[1]))
        .num("ann2_busy_ms", left(v.lanes.announce_until_ms[2]))
        .num("bulk_busy_ms", left(v.lanes.bulk_until_ms));
    // The caller owns the object and must keep it alive while it uses this text, which is why it
    // is passed in rather than made here.
    return o.text();
}

// The name must match the store's key letter for letter. A missing store reads as 0, so a client
// can't tell it from a counter that has not moved.
int64_t counter(zevrad_daemon *d, const char *name) {
    return d->store ? station_manager_counter_get(d->store, name) : 0;
}

// Each member is its store counter without the "relay_" prefix: "relay_frames_relayed" goes out as
// "frames_relayed".
const char *relay_object(ReplyObject &o, zevrad_daemon *d) {
    o.num("requests_received", counter(d, "relay_requests_received"))
        .num("volunteers_sent", counter(d, "relay_volunteers_sent"))
        .num("accepts_received", counter(d, "relay_accepts_received"))
        .num("frames_relayed", counter(d, "relay_frames_relayed"))
        .num("emergency_relayed", counter(d, "relay_emergency_relayed"));
    return o.text();
}

// The distress channel's decoder counts: every distress frame the decoder workers read, counted
// into the core's emergency receiver.
const char *emergency_object(ReplyObject &o, zevrad_daemon *d) {
    uint64_t decoded = 0, failures = 0;
    emergency_rx_get_stats(d->emergency, &decoded, &failures);
    o.num("frames_decoded", static_cast<int64_t>(decoded)).num("decode_failures", static_cast<int64_t>(failures));
    return o.text();
}

// Adds to whatever the object already holds: get_protocol_stats puts "state" in first, while
// get_diagnostics passes an empty object.
const char *state_machine_object(ReplyObject &o, zevrad_daemon *d, const station_view &v) {
    o.num("frames_tx", static_cast<int64_t>(v.frames_tx))
        .num("frames_rx", static_cast<int64_t>(v.frames_rx))
        .num("acks_sent", counter(d, "acks_sent"))
        .num("acks_received", counter(d, "acks_received"));
    return o.text();
}

struct station_counts {
    int total = 0, with_position = 0, emergency = 0;
};

// Without a store the three counts keep their zeros.
station_counts counts_of(zevrad_daemon *d) {
    station_counts c;
    if (d->store) station_manager_get_stats(d->store, &c.total, &c.with_position, &c.emergency);
    return c;
}

void cmd_get_statistics(zevrad_daemon *d, const command_request *, arena *) {
    // Without a store the handler ends here, before any reply of its own, unlike get_diagnostics,
    // which goes on with zero counts.
    if (!command_store(d)) return;
    const station_counts c = counts_of(d);
    ReplyObject r;
    r.str("type", "statistics")
        .num("total_stations", c.total)
        .num("stations_with_position", c.with_position)
        .num("emergency_stations", c.emergency)
        .num("frames_received", static_cast<int64_t>(event_loop_get_frames_rx(d->loop)))
        .num("frames_transmitted", static_cast<int64_t>(transmitter_get_frames_tx(d->tx)));
    command_send_response(d, r.text());
}

void cmd_get_protocol_stats(zevrad_daemon *d, const command_request *, arena *) {
    const station_view v = view_of(d);
    ReplyObject relay, emergency, machine;
    machine.str("state", mac_state_name(v.loop.mac_state));
    // The returned text is dropped on purpose; machine.text() below reads the same object with
    // "state" and the counters together.
    state_machine_object(machine, d, v);
    ReplyObject r;
    r.str("type", "protocol_stats")
        .raw("relay", relay_object(relay, d))
        .raw("emergency_channel", emergency_object(emergency, d))
        .raw("state_machine", machine.text());
    command_send_response(d, r.text());
}

void cmd_get_diagnostics(zevrad_daemon *d, const command_request *, arena *) {
    // The inner objects are finished before the reply is put together, because raw takes their
    // text as it then stands.
    const station_view v = view_of(d);
    ReplyObject nav, status;
    status.str("mac_state", mac_word(d, v))
        .str("convergence_phase", phase_word(v))
        .flag("operator_present", mac_operator_present(d->mac_h) != 0)
        .flag("tx_outstanding", v.tx_outstanding)
        .num("send_queue_depth", v.send_queue_depth)
        .real("last_snr_db", d->snr, 1)
        .num("frames_rx", static_cast<int64_t>(v.frames_rx))
        .num("frames_tx", static_cast<int64_t>(v.frames_tx))
        .raw("nav", nav_object(nav, v));
    const station_counts c = counts_of(d);
    ReplyObject stations;
    stations.num("total", c.total).num("with_position", c.with_position).num("emergency", c.emergency);
    ReplyArray lanes;
    for (const int32_t lane : kAnnounceLanes) {
        uint32_t fails = 0;
        // The test of d->rx comes first so that the receiver is not asked when there is none; the
        // lane then reads as not saturated with 0 fails.
        const bool saturated = d->rx && receiver_lane_saturated(d->rx, lane, &fails);
        ReplyObject o;
        o.real("lane_hz", channel_plan_center_hz(lane), 0)
            .flag("lane_saturated", saturated)
            .num("lane_fails", d->rx ? fails : 0);
        lanes.element(o.text());
    }
    ReplyObject machine, relay, emergency;
    const zevrad_identity id = zevrad_identity_get(d);
    ReplyObject r;
    r.str("type", "diagnostics")
        .str("callsign", id.callsign)
        .str("grid", id.grid)
        .num("uptime_ms", platform_time_ms())
        .raw("status", status.text())
        .raw("stations", stations.text())
        .raw("state_machine", state_machine_object(machine, d, v))
        .raw("relay", relay_object(relay, d))
        .raw("emergency", emergency_object(emergency, d))
        .raw("ann_lanes", lanes.text());
    command_send_response(d, r.text());
}

// The audio backend sends go to: the one named in the configuration, else the one detected.
const char *tx_audio_backend(zevrad_daemon *d) {
    // An empty name and "auto" both lead to detection, which runs again on each call. Any other
    // name is returned as configured, with no check that such a backend exists.
    const char *named = d->config.audio_backend;
    if (named[0] && std::strcmp(named, "auto") != 0) return named;
    return audio_backend_name(audio_detect_backend());
}

std::string host_name() {
    // gethostname need not end a shortened name with a zero. Offering it 255 of the 256 zeroed
    // bytes leaves the last one untouched, so the text is terminated in any case. A failure gives
    // an empty name.
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

// The station clock: its time, how far it can be trusted, and where and how it was last set.
void add_clock(ReplyObject &r, zevrad_daemon *d) {
    station_clock_summary c;
    station_clock_info(&c);
    // Any quality other than 0 counts as "good", so a client sees two words and not the loop's
    // number. Without a loop the answer is "none", and "time_own_source" is false.
    const bool own = d->loop && el_timebase_own_quality(d->loop) != 0;
    r.num("station_time_ms", c.wall_ms)
        .str("time_quality", own ? "good" : "none")
        .flag("time_own_source", d->loop && el_timebase_independent_quality(d->loop) != 0)
        .str("time_set_by", station_clock_source_name(c.last_source))
        .num("time_offset_ms", c.offset_ms)
        .num("time_last_step_ms", c.last_step_ms)
        .flag("time_os_stepped", c.os_stepped);
}

// The station's own distress call as the loop last published it.
void add_own_call(ReplyObject &r, zevrad_daemon *d, const station_view &v) {
    const sos_beacon_view b = sos_beacon_view_of(d->loop);
    r.flag("sos_beacon_armed", b.armed);
    // While no call is armed only the flag is sent and "sos_beacon" is left out, so a client must
    // read the flag first.
    if (!b.armed) return;
    const uint64_t now = uint64_t(v.now_ms);
    ReplyObject o;
    // The bound keeps the name lookup to kinds up to EMERG_KIND_CONFLICT; a larger value reads
    // "unset". A kind added after that one needs this bound moved. The due time below is compared
    // before subtracting, as for the lanes: due at 12000 with now at 9000 gives 3000, and a time
    // already past gives 0.
    o.str("call_kind", b.call_kind <= EMERG_KIND_CONFLICT ? emergency_call_kind_name(b.call_kind) : "unset")
        .num("incident_seq", b.seq)
        .num("crc16", b.crc16)
        .num("passes", b.passes)
        .num("next_tx_in_ms", b.next_due_ms > now ? int64_t(b.next_due_ms - now) : 0);
    r.raw("sos_beacon", o.text());
}

void cmd_get_status(zevrad_daemon *d, const command_request *req, arena *) {
    const station_view v = view_of(d);
    const zevrad_identity own = zevrad_identity_get(d);
    ReplyObject r;
    r.str("type", "status")
        .str("callsign", own.callsign)
        .str("grid", own.grid)
        .flag("operator_present", mac_operator_present(d->mac_h) != 0)
        .str("posture", accounts_posture_name(d));
    udp_server *server = control_plane_server(control_plane_of(d));
    // The id arrives wider than a session number, so its range is checked before the cast. Without
    // that, 4294967297 would shrink to 1 and the reply would show another session's account and
    // role. A request outside the range still gets the rest of the status.
    if (server && req->client_id > 0 && req->client_id <= 0xffffffffLL) {
        const uint32_t id = static_cast<uint32_t>(req->client_id);
        // Holds 24 characters and the terminating zero. An empty account is left out of the reply,
        // and so is a role of 0 or below.
        char account[25] = "";
        if (udp_server_session_account(server, id, account, sizeof account, nullptr) && account[0])
            r.str("account", account);
        const int role = udp_server_session_role(server, id);
        if (role > 0) r.str("role", cmd_role_name(role));
    }
    add_clock(r, d);
    r.str("mac_state", mac_word(d, v))
        .str("convergence_phase", phase_word(v))
        .flag("tx_outstanding", v.tx_outstanding)
        .num("send_queue_depth", v.send_queue_depth)
        .str("relay_policy", relay_policy_word(v));
    station_manager *sm = d->store;
    // Without a store the four totals read 0 and the reply still goes out. The string host_name
    // returns lives to the end of this whole statement, so its pointer holds while str reads it.
    r.num("heard_total", sm ? station_manager_count(sm) : 0)
        .num("messages_total", sm ? station_manager_message_total(sm) : 0)
        .num("outbox_pending", sm ? station_manager_outbox_count(sm, OUTBOX_PENDING) : 0)
        .num("outbox_airing", sm ? station_manager_outbox_count(sm, OUTBOX_AIRING) : 0)
        .str("tx_audio_backend", tx_audio_backend(d))
        .str("tx_audio_device", d->config.playback_device)
        .str("station_host", host_name().c_str());
    add_own_call(r, d, v);
    ReplyObject nav;
    r.raw("nav", nav_object(nav, v))
        .real("last_snr_db", d->snr, 2)
        .num("frames_rx", static_cast<int64_t>(v.frames_rx))
        .num("frames_tx", static_cast<int64_t>(v.frames_tx));
    // These fields go straight into the reply through its builder, so this must come before
    // r.text() is sent. They need the loop's calibration and are absent without a loop.
    if (d->loop) offset_watch_add_fields(calibration_of(d->loop), r.builder());
    command_send_response(d, r.text());
}

void cmd_get_log(zevrad_daemon *d, const command_request *req, arena *) {
    const int64_t asked = command_arg_int(req, "max_lines", kLogLinesDefault);
    // The clamp works on the signed value before the cast, so -5 becomes 1 and not an enormous
    // size, and 5000 becomes 512. It also bounds the memory taken below and keeps the vector from
    // being empty.
    const size_t max_lines = static_cast<size_t>(std::clamp<int64_t>(asked, 1, kLogLinesMax));
    const std::string *level_word = command_arg_string(req, "min_level");
    // A request without "min_level" uses the info level, the same default the parameter table
    // announces.
    const int level = level_word ? log_parse_level(level_word->c_str()) : LOG_INFO;
    std::vector<log_record> lines(max_lines);
    const size_t n = log_get_history(lines.data(), max_lines, level);
    ReplyArray list;
    for (size_t i = 0; i < n; i++) {
        const log_record &l = lines[i];
        ReplyObject o;
        o.num("t_ms", static_cast<int64_t>(l.t_ms))
            .str("level", log_level_name(l.level))
            .str("cat", log_category_name(l.category))
            .str("message", l.text);
        list.element(o.text());
    }
    ReplyObject r;
    // Lines come newest last, so the final one gives "latest_ms"; with no lines nothing is indexed
    // and the member is 0.
    r.str("type", "log_history")
        .num("count", static_cast<int64_t>(n))
        .num("latest_ms", n ? static_cast<int64_t>(lines[n - 1].t_ms) : 0)
        .num("now_ms", static_cast<int64_t>(log_clock_ms()))
        .raw("lines", list.text());
    command_send_response(d, r.text());
}

#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

const command_param kLogParams[] = {
    {.name = "max_lines",
     .type = "int",
     .description = "Newest lines to return (1..512, default 200).",
     .default_value = "200"},
    {.name = "min_level",
     .type = "string",
     .description = "Minimum level to include (default info).",
     .default_value = "info",
     .values = "trace|debug|info|warn|error"},
};

// These entries set no role, unlike get_crypto_status, so that field keeps the default of
// command_descriptor. The get_log entry alone takes parameters.
const command_descriptor kDiagnosticsCommands[] = {
    {.name = "get_statistics",
     .help = "Get station database and daemon statistics",
     .category = "query",
     .handler = cmd_get_statistics},
    {.name = "get_protocol_stats",
     .help = "Get protocol layer statistics (relay, emergency, state machine)",
     .category = "query",
     .handler = cmd_get_protocol_stats},
    {.name = "get_diagnostics",
     .help =
         "One-shot composite diagnostics snapshot: MAC state, NAV, send queue, SNR, frame counters, "
         "relay/emergency counters, station counts, announce lanes (saturated, unreadable detections in the "
         "last minute). For the diagnostics applet to poll periodically without fanning out across N "
         "queries.",
     .category = "query",
     .handler = cmd_get_diagnostics},
    {.name = "get_status",
     .help =
         "Composite daemon-state snapshot for an operator dashboard: callsign, grid, mac_state, "
         "convergence_phase, nav (per-channel busy ms remaining), send_queue_depth, tx_outstanding, "
         "operator_present, last_snr_db, frames_rx/tx, posture (solo = one person, the station password "
         "grants "
         "everything; solo_split = no accounts but a technician/administrator station password is set; org = "
         "one or more operator accounts), and the calling session's role and account",
     .category = "query",
     .handler = cmd_get_status},
    {.name = "get_log",
     .help = "Recent daemon log lines from the in-memory ring (newest-last). Backfill for a log viewer; live "
             "lines "
             "arrive on the \"log\" stream.",
     .category = "query",
     .handler = cmd_get_log,
     .params = kLogParams,
     .param_count = COUNT(kLogParams)},
};

}  // namespace

int cmd_diagnostics_register(command_registry *r) {
    // The -1 would remain only if the table had no entries, since each add overwrites it.
    int rc = -1;
    // The loop variable must be a reference: its address is handed on, and a copy would be gone
    // after each pass.
    for (const auto &desc : kDiagnosticsCommands) rc = command_registry_add(r, &desc);
    return rc;
}
