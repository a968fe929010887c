/*
 * Builds the JSON events of the "stations" and "links" streams and hands them to
 * udp_server_publish under the matching stream name. Station events go through ReplyObject and
 * share their members with other callers of stations_brief_fields. Link events go through a
 * json_builder, which is created, filled, finished, published and then freed in that order.
 */
#include "daemon/control/station_streams.h"

#include "common/json.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/udp_server.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/stations.h"

void stations_brief_fields(ReplyObject &o, const station_record &s) {
    o.str("callsign", s.callsign).str("grid", s.grid);
    // The "snr" key is written either way, with null when no value is held, whereas the optional
    // members further down are left out when unset.
    if (s.has_snr_last)
        o.real("snr", s.snr_last, 1);
    else
        o.null("snr");
    o.num("last_heard", s.last_heard).num("frames", s.frames_heard);
    if (s.pos.pos_valid) {
        ReplyObject p;
        p.real("lat", s.pos.lat, 6).real("lon", s.pos.lon, 6).num("alt", s.pos.alt_m);
        o.raw("position", p.text());
    }
    if (s.is_emergency) o.flag("emergency", true);
    if (s.is_poi) o.flag("is_poi", true);
    if (s.caps_inet) o.flag("caps_inet", true);
    if (s.profile[0]) o.str("profile", s.profile);
    if (s.dial_hz > 0) o.num("dial_hz", s.dial_hz);
    // The two bits are tested separately, so a value of 3 writes both flags and 0 writes neither.
    if (s.fm_caps & 0x01) o.flag("fm_slow", true);
    if (s.fm_caps & 0x02) o.flag("fm_ofdm", true);
}

std::string stations_event_json(const station_record *rec, const char *via) {
    if (!rec) return "";
    ReplyObject o;
    o.str("type", "event").str("stream", "stations");
    stations_brief_fields(o, *rec);
    if (via && via[0]) o.str("via_member", via);
    // A null text becomes an empty string, which stations_stream_publish takes as nothing to send.
    const char *t = o.text();
    return t ? t : "";
}

void stations_stream_publish(udp_server *s, const station_record *rec) {
    if (!s || !rec) return;
    const std::string json = stations_event_json(rec, nullptr);
    if (!json.empty()) udp_server_publish(s, "stations", json.c_str());
}

void links_stream_publish_via(udp_server *s, const link_record *row, const char *via) {
    if (!s || !row) return;
    json_builder b;
    if (!json_builder_create(&b, 512)) return;
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", "event");
    json_builder_add_string(&b, "stream", "links");
    link_record_json_fields(&b, row);
    if (via && via[0]) json_builder_add_string(&b, "via_member", via);
    json_builder_object_end(&b);
    if (const char *text = json_builder_finish(&b)) udp_server_publish(s, "links", text);
    json_builder_free(&b);
}
