/*
 * Answers the queries about heard stations and links, and sets the point-of-interest flag. Each
 * handler takes the station manager from command_store and returns when there is none, reads and
 * bounds its parameters, lets the manager fill a buffer and writes the result into one reply
 * object. The recent-stations and link queries also append what other cluster members reported,
 * marked with via_member. set_poi is the one handler that writes; after a successful write it
 * publishes the record on the stations stream. The tables at the end tie the handlers to their
 * command names.
 */
#include "daemon/core/cmd_stations.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/control/cmd_format.h"
#include "daemon/control/station_streams.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_envelope.h"
#include "daemon/core/control_plane.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/udp_server.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/overlays.h"
#include "daemon/stationdb/stations.h"

namespace {

// These figures size the row buffers and are also passed to the manager as its limit, so one
// constant has to serve both uses. They also bound the answers: with 200 stations heard,
// get_stations has room for 128 of them, and count gives the rows sent, not the 200.
constexpr int kStationsMax = 128;
constexpr int kClusterStationsMax = 64;
constexpr int kLinksMax = 256;
constexpr int kClusterLinksMax = 128;
constexpr int kTrackMax = 128;
// The defaults and bounds from here on are repeated as text in the parameter tables below. The
// handlers use the constants, so a change here needs the same change in the tables and their
// descriptions.
constexpr int kTrackDefault = 50;
constexpr int64_t kRecentDefaultS = 300;
constexpr int64_t kSnrRangeDefaultS = 86400;
constexpr int64_t kSnrRangeMaxS = 604800;  // the SNR history kept
constexpr int64_t kSnrPointsDefault = 600;
constexpr int64_t kSnrPointsMax = 1000;

// The brief object of a row (with via_member when via is not empty); null when it failed.
std::string brief_object(const station_record &s, const char *via) {
    // The return copies the text into a string, so nothing points into o once it is destroyed. A
    // null text comes back as an empty string.
    ReplyObject o;
    stations_brief_fields(o, s);
    if (via && via[0]) o.str("via_member", via);
    const char *t = o.text();
    return t ? t : "";
}

// Even an object without members has its two braces, so an empty string can stand for an object
// that could not be built. It is turned back into a null pointer here.
void add_element(ReplyArray &a, const std::string &json) { a.element(json.empty() ? nullptr : json.c_str()); }

void cmd_get_stations(zevrad_daemon *d, const command_request *, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    // Sized up front because the manager writes into existing elements. Only the first n rows are
    // filled, so the loops must run to n and not to rows.size().
    std::vector<station_record> rows(kStationsMax);
    const int n = station_manager_get_all(sm, rows.data(), kStationsMax);
    ReplyArray list;
    for (int i = 0; i < n; i++) add_element(list, brief_object(rows[size_t(i)], nullptr));
    ReplyObject r;
    r.str("type", "stations").num("count", n).raw("stations", list.text());
    command_send_response(d, r.text());
}

// Joins two sources: this station's own table, read by age or from a cursor, and the stations of
// the cluster members. The cluster call knows only a window in seconds, so a cursor is converted
// to one and both parts cover about the same time.
void cmd_get_recent_stations(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    int64_t max_age = command_arg_int(req, "max_age_seconds", kRecentDefaultS);
    // Only a negative age falls back to 300 seconds; an age of 0 is passed on as it is.
    if (max_age < 0) max_age = kRecentDefaultS;
    const int64_t since_ms = command_arg_int(req, "since_ms", 0);
    std::vector<station_record> rows(kStationsMax);
    int n = 0;
    int64_t window_s = max_age;
    if (since_ms <= 0) {
        n = station_manager_get_recent(sm, max_age, rows.data(), kStationsMax);
    } else {
        // The cursor is cut to whole seconds, so it can reach back by up to 999 ms: 1700000000500
        // becomes 1700000000, and a station heard in that second is sent again rather than missed.
        // A cursor ahead of the clock would give a negative window for the cluster call, so the
        // window is held at 0.
        const int64_t since_s = since_ms / 1000;
        n = station_manager_get_since(sm, since_s, rows.data(), kStationsMax);
        window_s = std::max<int64_t>(0, platform_wall_ms() / 1000 - since_s);
    }
    std::vector<cluster_station_record> others(kClusterStationsMax);
    const int m = station_manager_cluster_stations(sm, window_s, others.data(), kClusterStationsMax);
    ReplyArray list;
    int count = 0;
    bool own_listed = false;
    const char *own = d->config.callsign;
    for (int i = 0; i < n; i++, count++) {
        add_element(list, brief_object(rows[size_t(i)], nullptr));
        own_listed = own_listed || std::strcmp(rows[size_t(i)].callsign, own) == 0;
    }
    for (int i = 0; i < m; i++, count++)
        add_element(list, brief_object(others[size_t(i)].station, others[size_t(i)].via_member));
    // A client always sees its own station, heard or not.
    if (own[0] && !own_listed) {
        // The own station can only be added when the manager has a record of it. count is raised
        // along with the array, so the two agree: 3 heard rows, 2 from the cluster and this one
        // make 6.
        if (const station_record *self = station_manager_get(sm, own)) {
            add_element(list, brief_object(*self, nullptr));
            count++;
        }
    }
    ReplyObject r;
    // max_age_seconds reports the age that was asked for or its default, even when since_ms was
    // given and decided the selection instead.
    r.str("type", "recent_stations")
        .num("count", count)
        .num("max_age_seconds", max_age)
        .num("since_ms", since_ms)
        .raw("stations", list.text());
    command_send_response(d, r.text());
}

// These words are part of the reply, so clients may compare them. Every value other than 1, 2 and
// 3, including 0, reads as "beacon".
const char *position_source_word(int32_t source) {
    switch (source) {
        case 1:
            return "GPS";
        case 2:
            return "manual";
        case 3:
            return "grid";
        default:
            return "beacon";
    }
}

// Parts the record does not hold are left out instead of being sent empty, so a client has to test
// for current_position, telemetry, status and caps_inet. The signal block and the counters are
// sent for every station found.
void cmd_get_station_detail(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const std::string *cs = command_arg_string(req, "callsign");
    if (!cs || cs->empty()) {
        command_send_error(d, "Missing required parameter: callsign");
        return;
    }
    const station_record *found = station_manager_get(sm, cs->c_str());
    if (!found) {
        command_send_error(d, "Station not found");
        return;
    }
    // The reply is written from this copy, so the manager's pointer is not used beyond this line.
    const station_record s = *found;
    ReplyObject r;
    r.str("type", "station_detail").str("callsign", s.callsign).str("grid", s.grid);
    if (s.pos.pos_valid) {
        // A nested object is finished first and then placed into the outer one as ready JSON text
        // through raw, so p must still exist when raw is called.
        ReplyObject p;
        p.real("lat", s.pos.lat, 6)
            .real("lon", s.pos.lon, 6)
            .num("alt_m", s.pos.alt_m)
            .num("course_deg", s.pos.course_deg)
            .num("speed_kph", s.pos.speed_kph)
            .num("timestamp", s.pos.pos_ts)
            .str("source", position_source_word(s.pos.pos_source));
        r.raw("current_position", p.text());
    }
    if (s.telem_valid) {
        ReplyObject t;
        t.num("battery_pct", s.batt_pct)
            .num("temperature_c", s.temp_c)
            .num("signal_bars", s.signal_bars)
            .flag("low_battery", s.low_battery)
            .num("timestamp", s.telem_ts);
        r.raw("telemetry", t.text());
    }
    if (s.status[0]) r.str("status", s.status).num("status_timestamp", s.status_ts);
    ReplyObject sig;
    sig.real("last_snr", s.snr_last, 1).real("max_snr", s.snr_max, 1).real("min_snr", s.snr_min, 1);
    r.raw("signal", sig.text())
        .num("first_heard", s.first_heard)
        .num("last_heard", s.last_heard)
        .num("frame_count", static_cast<int32_t>(s.frames_heard))
        .num("track_count", s.track_count);
    // A gateway's internet capability, as the station lists show it.
    if (s.caps_inet) r.flag("caps_inet", true);
    // Sent as the text "true" and left out otherwise, so the presence of the member is what tells
    // an emergency.
    if (s.is_emergency) r.str("emergency", "true");
    command_send_response(d, r.text());
}

// The manager makes the selection; the lambda then writes one object for each of the n rows. Its
// rows are shorter than the station detail, and the altitude is named alt here but alt_m there.
// The position, status and telemetry members appear only when the record has them.
void cmd_get_emergency_stations(zevrad_daemon *d, const command_request *, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    std::vector<station_record> rows(kStationsMax);
    const int n = station_manager_get_emergency(sm, rows.data(), kStationsMax);
    ReplyObject r;
    r.str("type", "emergency_stations")
        .num("count", n)
        .objects("stations", rows.data(), n, [](ReplyObject &o, const station_record &s) {
            o.str("callsign", s.callsign).str("grid", s.grid).num("last_heard", s.last_heard);
            if (s.pos.pos_valid) {
                ReplyObject p;
                p.real("lat", s.pos.lat, 6).real("lon", s.pos.lon, 6).num("alt", s.pos.alt_m);
                o.raw("position", p.text());
            }
            if (s.status[0]) o.str("status", s.status);
            if (s.telem_valid) {
                ReplyObject t;
                t.num("battery_pct", s.batt_pct).flag("low_battery", s.low_battery);
                o.raw("telemetry", t.text());
            }
            o.flag("emergency", true);
        });
    command_send_response(d, r.text());
}

void cmd_get_aprs_track(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const std::string *cs = command_arg_string(req, "callsign");
    if (!cs || cs->empty()) {
        command_send_error(d, "get_aprs_track: missing 'callsign'");
        return;
    }
    // Out-of-range values are corrected, not refused: 0 or -5 gives 50 points, 500 gives 128. This
    // has to happen before the vector is sized, because a negative number converted to size_t
    // would ask for an enormous allocation. It also makes the later conversion to int exact.
    int64_t max = command_arg_int(req, "max", kTrackDefault);
    if (max < 1) max = kTrackDefault;
    if (max > kTrackMax) max = kTrackMax;
    std::vector<aprs_report> points(static_cast<size_t>(max));
    const int n = station_manager_aprs_track(sm, cs->c_str(), points.data(), int(max));
    ReplyObject r;
    r.str("type", "aprs_track")
        .str("callsign", cs->c_str())
        .num("count", n)
        .objects("points", points.data(), n, [](ReplyObject &o, const aprs_report &p) {
            o.real("lat", p.lat, 6)
                .real("lon", p.lon, 6)
                .str("symbol", p.symbol)
                .num("course_deg", p.course_deg)
                .num("speed_kph", p.speed_kph)
                .str("comment", p.comment)
                .num("ts", p.ts);
        });
    command_send_response(d, r.text());
}

// Reads a window that ends at the present moment. Besides the points, the manager reports through
// total how many readings there were and through bucket_ms the width of a time bucket, so a client
// can tell averaged points from single readings.
void cmd_get_snr_history(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const std::string *cs = command_arg_string(req, "callsign");
    if (!cs || cs->empty()) {
        command_send_error(d, "get_snr_history: missing 'callsign'");
        return;
    }
    int64_t range_s = command_arg_int(req, "range_s", kSnrRangeDefaultS);
    // Zero or less means the default of one day, and more than seven days is cut: 1000000 becomes
    // 604800, which is 7 * 86400.
    if (range_s <= 0) range_s = kSnrRangeDefaultS;
    if (range_s > kSnrRangeMaxS) range_s = kSnrRangeMaxS;
    int64_t max_points = command_arg_int(req, "max_points", kSnrPointsDefault);
    // The same order as for the track: bound first, then size the buffer. A request for 5000
    // points gets room for 1000.
    if (max_points <= 0) max_points = kSnrPointsDefault;
    if (max_points > kSnrPointsMax) max_points = kSnrPointsMax;
    const int64_t to_ms = platform_wall_ms();
    // Because range_s is already bounded, the product is at most 604800000 and cannot overflow; an
    // unbounded request value could.
    const int64_t from_ms = to_ms - range_s * 1000;
    std::vector<snr_point> points(static_cast<size_t>(max_points));
    int total = 0;
    int64_t bucket_ms = 0;
    const int n = station_manager_snr_series(sm, cs->c_str(), from_ms, to_ms, points.data(), int(max_points),
                                             &total, &bucket_ms);
    ReplyObject r;
    r.str("type", "snr_history")
        .str("callsign", cs->c_str())
        .num("from_ms", from_ms)
        .num("to_ms", to_ms)
        .num("total_readings", total)
        .num("bucket_ms", bucket_ms)
        .num("count", n > 0 ? n : 0)
        .objects("points", points.data(), n, [](ReplyObject &o, const snr_point &p) {
            o.num("ts_ms", p.ts_ms)
                .real("snr_db", p.avg, 1)
                .real("lo_db", p.min, 1)
                .real("hi_db", p.max, 1)
                .num("readings", p.count);
        });
    command_send_response(d, r.text());
}

// The fields are written through the builder inside o, which is why via_member can still be added
// to the same object afterwards.
std::string link_object(const link_record &l, const char *via) {
    ReplyObject o;
    link_record_json_fields(o.builder(), &l);
    if (via && via[0]) o.str("via_member", via);
    const char *t = o.text();
    return t ? t : "";
}

// The reporter filter works in two places. The manager applies it to this station's own links,
// while the cluster call takes no filter, so the loop below checks those rows itself.
void cmd_get_links(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const std::string *reporter = command_arg_string(req, "reporter");
    // An empty reporter means the same as a missing one: null stands for the links of every
    // reporter.
    const char *only = reporter && !reporter->empty() ? reporter->c_str() : nullptr;
    std::vector<link_record> rows(kLinksMax);
    const int n = station_manager_get_links(sm, only, rows.data(), kLinksMax);
    std::vector<cluster_link_record> others(kClusterLinksMax);
    const int m = station_manager_cluster_links(sm, others.data(), kClusterLinksMax);
    ReplyArray list;
    int count = 0;
    for (int i = 0; i < n; i++, count++) add_element(list, link_object(rows[size_t(i)], nullptr));
    for (int i = 0; i < m; i++) {
        const cluster_link_record &c = others[size_t(i)];
        // The comparison is exact, letter case included. count rises only for rows that are added:
        // with 10 own links and 8 from the cluster, of which 3 match, the reply says 13.
        if (only && std::strcmp(c.link.reporter, only) != 0) continue;
        add_element(list, link_object(c.link, c.via_member));
        count++;
    }
    ReplyObject r;
    r.str("type", "links").num("count", count).raw("links", list.text());
    command_send_response(d, r.text());
}

// Writes the flag first and then reads the record back for the stream, so that clients are sent
// the record as it stands after the change. A refused label or an unknown station returns before
// the log entry and the event.
void cmd_set_poi(zevrad_daemon *d, const command_request *req, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    const std::string *cs = command_arg_string(req, "callsign");
    if (!cs || cs->empty()) {
        command_send_error(d, "set_poi: 'callsign' required");
        return;
    }
    const bool on = command_arg_bool(req, "is_poi", true);
    // A missing label stays null all the way to the manager, which keeps "leave the label alone"
    // apart from an empty text, which clears it.
    const std::string *label = command_arg_string(req, "label");
    // The station lists a label whole or not at all: a longer one is refused, not cut.
    if (label && label->size() >= sizeof station_record{}.poi_label) {
        // sizeof counts the closing zero, so the longest label is one byte shorter than its field:
        // for a field of 32 bytes, 31 pass and 32 are refused. The length is counted in bytes, so
        // accented letters in UTF-8 take more than one.
        command_send_error_code(d, nullptr, "too_long",
                                cmd_format("set_poi: the label is longer than the station keeps (%zu bytes)",
                                           sizeof station_record{}.poi_label - 1)
                                    .c_str());
        return;
    }
    if (!station_manager_set_poi(sm, cs->c_str(), on, label ? label->c_str() : nullptr)) {
        // Built by hand because this error carries the callsign next to the text and the code.
        ReplyObject e;
        e.str("type", "error")
            .str("error", "station not in database; POI flag not stored")
            .str("code", "not_found")
            .str("callsign", cs->c_str());
        command_send_response(d, e.text());
        return;
    }
    const log_kv kv[] = {log_kv_str("cs", cs->c_str()), log_kv_bool("poi", on)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_poi_flag_set", kv, std::size(kv));
    if (const station_record *s = station_manager_get(sm, cs->c_str()))
        stations_stream_publish(control_plane_server(control_plane_of(d)), s);
    ReplyObject r;
    r.str("type", "poi_updated").str("callsign", cs->c_str()).flag("is_poi", on);
    command_send_response(d, r.text());
}

// A row always has the callsign, the last SNR, the time last heard and the emergency flag. Label,
// grid, position and status are left out when the record has none.
void cmd_get_pois(zevrad_daemon *d, const command_request *, arena *) {
    station_manager *sm = command_store(d);
    if (!sm) return;
    std::vector<station_record> rows(kStationsMax);
    const int n = station_manager_get_pois(sm, rows.data(), kStationsMax);
    ReplyObject r;
    r.str("type", "pois")
        .num("count", n)
        .objects("pois", rows.data(), n, [](ReplyObject &o, const station_record &s) {
            o.str("callsign", s.callsign);
            if (s.poi_label[0]) o.str("label", s.poi_label);
            if (s.grid[0]) o.str("grid", s.grid);
            if (s.pos.pos_valid) o.real("lat", s.pos.lat, 6).real("lon", s.pos.lon, 6);
            o.real("last_snr_db", s.snr_last, 2)
                .num("last_heard_s", s.last_heard)
                .flag("is_emergency", s.is_emergency);
            if (s.status[0]) o.str("status", s.status);
        });
    command_send_response(d, r.text());
}

#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

const command_param kCallsignParam[] = {
    {.name = "callsign", .type = "string", .description = "Station callsign", .required = true},
};

const command_param kRecentParams[] = {
    {.name = "max_age_seconds",
     .type = "int",
     .description = "Maximum age in seconds",
     .default_value = "300"},
    {.name = "since_ms",
     .type = "int",
     .description = "Absolute delta cursor (Unix ms): return only stations heard at/after this, overriding "
                    "max_age_seconds. Pass the largest last_heard*1000 you've seen.",
     .default_value = "0"},
};

const command_param kTrackParams[] = {
    {.name = "callsign", .type = "string", .description = "Station callsign", .required = true},
    {.name = "max", .type = "int", .description = "Maximum points to return (1-128)", .default_value = "50"},
};

const command_param kSnrParams[] = {
    {.name = "callsign", .type = "string", .description = "Sender callsign", .required = true},
    {.name = "range_s",
     .type = "int",
     .description =
         "How far back, in seconds, ending now (default 86400 = 24 h; at most 604800 = 7 days, the "
         "history kept)",
     .default_value = "86400"},
    {.name = "max_points",
     .type = "int",
     .description =
         "Most points to return (1-1000, default 600); more readings than that are averaged into equal "
         "time buckets",
     .default_value = "600"},
};

const command_param kLinksParams[] = {
    {.name = "reporter",
     .type = "string",
     .description =
         "Filter to one reporting station's heard-list (absent = the whole net's who-hears-whom map)"},
};

const command_param kPoiParams[] = {
    {.name = "callsign", .type = "string", .description = "Target station callsign", .required = true},
    {.name = "is_poi",
     .type = "bool",
     .description = "true to flag, false to clear (default true)",
     .default_value = "true"},
    {.name = "label",
     .type = "string",
     .description =
         "Operator label for the pin (\"medic tent\", \"net control\"). Absent = keep existing; empty "
         "string = clear"},
};

// Rows that name no parameters rely on value initialisation, which leaves params null and
// param_count 0. get_emergency_stations is the one row here that sets emergency_ok.
const command_descriptor kStationCommands[] = {
    {.name = "get_stations",
     .help = "Get list of heard stations",
     .category = "query",
     .handler = cmd_get_stations},
    {.name = "get_station_detail",
     .help = "Get detailed information about a specific station",
     .category = "query",
     .handler = cmd_get_station_detail,
     .params = kCallsignParam,
     .param_count = COUNT(kCallsignParam)},
    {.name = "get_recent_stations",
     .help = "Get stations heard within last N seconds (or since a since_ms delta cursor).",
     .category = "query",
     .handler = cmd_get_recent_stations,
     .params = kRecentParams,
     .param_count = COUNT(kRecentParams)},
    {.name = "get_emergency_stations",
     .help = "Get all stations marked as emergency",
     .category = "query",
     .handler = cmd_get_emergency_stations,
     .emergency_ok = true},
    {.name = "get_aprs_track",
     .help = "Recent APRS track points for a station, newest first (for moving-map UI breadcrumbs)",
     .category = "query",
     .handler = cmd_get_aprs_track,
     .params = kTrackParams,
     .param_count = COUNT(kTrackParams)},
    {.name = "get_snr_history",
     .help =
         "One sender's received SNR (dB, 3 kHz) over the last N seconds, oldest first, one point per heard "
         "transmission (or per time bucket when there are more than max_points); for the SNR-over-time plot",
     .category = "query",
     .handler = cmd_get_snr_history,
     .params = kSnrParams,
     .param_count = COUNT(kSnrParams)},
    {.name = "get_links",
     .help = "Who-hears-whom link map from heard HELLO adverts, newest first (reporter, subject, strong/weak "
             "class, "
             "SNR)",
     .category = "query",
     .handler = cmd_get_links,
     .params = kLinksParams,
     .param_count = COUNT(kLinksParams)},
    {.name = "set_poi",
     .help = "Operator-curated point-of-interest flag on a heard station. Like starring a contact in a UI; "
             "not set "
             "by the MAC.",
     .category = "query",
     .handler = cmd_set_poi,
     .params = kPoiParams,
     .param_count = COUNT(kPoiParams)},
    {.name = "get_pois",
     .help = "List POI-flagged stations, newest-heard first",
     .category = "query",
     .handler = cmd_get_pois},
};

}  // namespace

// The registry is given the address of each row, so the loop has to take the rows by reference;
// kStationCommands is static, which keeps those addresses valid.
int cmd_stations_register(command_registry *r) {
    int rc = -1;
    for (const auto &desc : kStationCommands) rc = command_registry_add(r, &desc);
    return rc;
}
