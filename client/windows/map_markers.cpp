// The World Map's markers, links, track fading, grid levels and legend rows.
#include "client/windows/map_markers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/core/client_state.h"
#include "client/core/geo.h"
#include "client/map/map_colors.h"
#include "client/models/cluster_model.h"
#include "client/models/emergency_incidents.h"
#include "client/models/emergency_model.h"
#include "client/models/inet_model.h"
#include "client/models/map_objects_model.h"
#include "client/models/net_model.h"
#include "client/models/stations_model.h"
#include "client/windows/map_shapes.h"
#include "client/windows/map_window.h"
#include "common/maidenhead.h"

namespace {

// Turns the client's models into the flat lists the World Map draws: markers, link lines, link
// tree nodes and legend rows, all written into arrays the caller provides. Nothing is kept between
// calls. A position comes from a stored latitude and longitude where there is one and from the
// centre of a Maidenhead grid otherwise, and the marker builder and the link ends share those
// helpers. Each marker carries a word with its kind and source index, which the legend unpacks
// again to find the incident behind it, so the list and the client state given to the legend must
// belong together.
bool layer(const map_marker_args &a, int i) { return a.layers && a.layers[i]; }

// The own station's position: its latitude and longitude, else its grid's centre (the
// placeholder too when allowed).
bool own_place(const client_state *cs, bool placeholder_ok, double *lat, double *lon) {
    // A set position wins over the grid even when both exist. With neither usable the function
    // returns false and the caller must not read lat or lon.
    if (cs->own_position_set) {
        *lat = cs->own_lat;
        *lon = cs->own_lon;
        return true;
    }
    // The placeholder grid is refused unless the caller allows it: the own marker may stand on it,
    // but an emergency marker or a link end may not, as it would show a place nobody gave.
    if (!cs->station_grid[0] || (!placeholder_ok && grid_is_placeholder(cs->station_grid))) return false;
    return geo_grid_to_latlon(cs->station_grid, lat, lon) == 1;
}

// Finds a heard station's place and reports through grid_only whether it is just a grid centre,
// which picks the marker's colour. The flag is also true when the function returns false, so it
// means something only after success.
bool station_place(const cs_station_row &r, double *lat, double *lon, bool *grid_only) {
    *grid_only = false;
    if (r.has_position) {
        *lat = r.lat;
        *lon = r.lon;
        return true;
    }
    *grid_only = true;
    return r.grid[0] && geo_grid_to_latlon(r.grid, lat, lon) == 1;
}

// Packs the kind into the top 4 bits and the index into the low 28, so kind 6 with index 3 gives
// 0x60000003. The shift is done unsigned so that it cannot overflow a signed integer. The two
// functions that unpack the word must keep the same split.
int32_t word(int kind, int index) { return int32_t((uint32_t(kind) << 28) | uint32_t(index)); }

// The weather label: the temperature rounded half away from zero, else "wx".
void weather_label(const char *payload, char *buf, size_t size) {
    double t;
    if (payload_get_number(payload, "temp_c", &t)) std::snprintf(buf, size, "%d\u00b0C", int(std::lround(t)));
    else std::snprintf(buf, size, "wx");
}

}  // namespace

int map_marker_kind_of(int32_t kind_word) { return int(uint32_t(kind_word) >> 28); }
int map_marker_index_of(int32_t kind_word) { return int(uint32_t(kind_word) & 0x0fffffffu); }

// A text search, not a JSON parser: it looks for the quoted name, steps over blanks and the colon,
// and lets strtod read what follows. Nesting is not looked at and just the first occurrence of the
// name is tried. On false, out is left untouched.
bool payload_get_number(const char *json, const char *name, double *out) {
    if (!json || !name) return false;
    char key[80];
    // The quotes belong to the key, so looking for lat does not stop at a longer name such as
    // flat.
    std::snprintf(key, sizeof key, "\"%s\"", name);
    const char *p = std::strstr(json, key);
    if (!p) return false;
    p += std::strlen(key);
    while (*p == ' ' || *p == '\t') p++;
    if (*p != ':') return false;
    p++;
    while (*p == ' ' || *p == '\t') p++;
    // Some payloads may carry numbers as strings. For "temp_c": "21.4" the opening quote is
    // stepped over and strtod stops by itself at the closing one.
    if (*p == '"') p++;
    // Catches null, and also nan, before strtod, which would accept the latter. An empty rest of
    // the text ends here too.
    if (*p == 'n' || !*p) return false;
    char *end = nullptr;
    const double v = std::strtod(p, &end);
    // Nothing consumed means the value was not a number. strtod also reads inf and turns huge
    // values into infinity, and both are refused here.
    if (end == p || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool link_endpoint(const client_state *cs, const char *callsign, double *lat, double *lon) {
    if (!callsign || !callsign[0]) return false;
    // The own callsign is compared without regard to case, the heard stations below with exact
    // case. The own station is tested first, so a heard row with the same callsign is not used for
    // it.
    if (cs->station_callsign[0] && strcasecmp(callsign, cs->station_callsign) == 0)
        return own_place(cs, false, lat, lon);
    if (!cs->stations) return false;
    for (int i = 0; i < cs->stations->count; i++) {
        const cs_station_row &r = cs->stations->rows[i];
        if (std::strcmp(r.callsign, callsign) != 0) continue;
        bool grid_only;
        // The first row with the callsign decides: if it has no usable place the answer is false,
        // and later rows are not tried.
        return station_place(r, lat, lon, &grid_only);
    }
    return false;
}

// Fills the list from the most to the least important source: own position, own emergency, heard
// emergencies, stations, own objects, shared objects, weather. Emergencies ignore the layer
// switches. Station and own object labels are pointers into the models and the others point into
// out itself, so neither may be changed or moved while the list is in use.
int build_markers(const client_state *cs, const map_marker_args &a, map_marker_list *out) {
    int n = 0;
    auto add = [&](double lat, double lon, Color c, const char *label, int kind, int index, double range) {
        // Markers beyond the capacity are dropped without notice, so the order of the blocks below
        // decides which ones survive.
        if (n >= MAP_MARKERS_MAX) return;
        out->m[n++] = vui_map_marker{lat, lon, c, label, word(kind, index), range};
    };
    double lat, lon;
    // The placeholder grid is allowed here, so a station with no real position yet still gets its
    // own marker.
    if (own_place(cs, true, &lat, &lon)) {
        std::snprintf(out->own_label, sizeof out->own_label, "%s", cs->station_callsign[0] ? cs->station_callsign : "(me)");
        add(lat, lon, map_color(MAP_C_SELF), out->own_label, MAP_MK_OWN, 0, 0);
    }
    const cs_emergency *em = cs->emergency;
    if (em && em->own_active) {
        const cs_emergency_form &f = em->form;
        bool have = false;
        // A typed position counts when it was chosen, is finite and is not exactly 0, 0, which is
        // taken as not filled in. Otherwise the own station's place is used, and without that no
        // emergency marker is added.
        if (f.position_choice == 1 && std::isfinite(f.entered_lat) && std::isfinite(f.entered_lon) &&
            !(f.entered_lat == 0 && f.entered_lon == 0)) {
            lat = f.entered_lat;
            lon = f.entered_lon;
            have = true;
        } else {
            have = own_place(cs, false, &lat, &lon);
        }
        if (have) {
            // Starts from the unconfirmed wording, so a kind other than 1 or 2 is never shown as a
            // confirmed SOS or as a drill.
            int role = MAP_C_EM_UNCONFIRMED;
            const char *label = "EMERGENCY STATUS UNCONFIRMED - CONFIRM WITH THE SENDING STATION BEFORE ACTING";
            if (em->own_kind == 1) {
                role = MAP_C_EM_SOS_ARMED;
                label = "SOS";
            } else if (em->own_kind == 2) {
                role = MAP_C_EM_DRILL;
                label = "DRILL DRILL DRILL - NOT A REAL EMERGENCY";
            }
            Color c = map_color(role);
            // 6.283 is about two pi, so the marker pulses once a second. The sine is moved to 0..1
            // and then to 144..255, which keeps the marker visible at its dimmest.
            const int pulse = int((std::sin(a.run_s * 6.283) * 0.5 + 0.5) * 111 + 144);
            c.a = (unsigned char)(c.a * pulse / 255);
            add(lat, lon, c, label, MAP_MK_OWN_EMERGENCY, 0, 0);
            // The marker just added is the last one. At most one marker came before it, so the
            // capacity cannot have refused it and n - 1 is valid.
            out->m[n - 1].live = true;
        }
    }
    if (em)
        for (int i = 0; i < em->incident_count && i < 16; i++) {
            const cs_emergency_incident &e = em->incidents[i];
            const int kind = emergency_incidents_marker(e, out->em_labels[i], sizeof out->em_labels[i]);
            // Kind 0 gets no marker. The others are 1 for an SOS, 2 for a drill and 3 for one not
            // confirmed as either, and only an SOS changes colour when cleared.
            if (kind == 0) continue;
            const int role = kind == 1 ? (e.cleared ? MAP_C_EM_CLEARED : MAP_C_EM_SOS)
                             : kind == 2 ? MAP_C_EM_DRILL
                                         : MAP_C_EM_UNCONFIRMED;
            add(e.lat, e.lon, map_color(role), out->em_labels[i], MAP_MK_EMERGENCY, i, 0);
        }
    if (layer(a, MAP_LAYER_STATIONS) && cs->stations)
        for (int i = 0; i < cs->stations->count; i++) {
            const cs_station_row &r = cs->stations->rows[i];
            bool grid_only;
            if (!station_place(r, &lat, &lon, &grid_only)) continue;
            // A station lit by an incident takes the incident's colour at full strength. Age and
            // the grid-only colour apply to the unlit ones alone.
            const int light = emergency_incidents_light_station(cs, r.callsign);
            Color c;
            if (light == 3) c = map_color(MAP_C_STATION_EMERG);
            else if (light == 1) c = map_color(MAP_C_EM_DRILL);
            else if (light == 2) c = map_color(MAP_C_EM_UNCONFIRMED);
            else {
                c = map_color(grid_only ? MAP_C_STATION_GRID : MAP_C_STATION);
                // Unlit stations fade in two steps: from 30 minutes (1800000 ms) to alpha 144 and
                // from 6 hours (21600000 ms) to 80. One heard 45 minutes ago gets 144. The longer
                // limit has to be tested first, and a time of 0 means unknown and does not fade.
                const int64_t age = a.now_ms - r.last_heard_ms;
                if (r.last_heard_ms > 0 && age >= 21600000) c.a = 80;
                else if (r.last_heard_ms > 0 && age >= 1800000) c.a = 144;
            }
            add(lat, lon, c, r.callsign, MAP_MK_STATION, i, 0);
        }
    if (layer(a, MAP_LAYER_POIS) && cs->map_objects)
        for (int i = 0; i < cs->map_objects->count; i++) {
            const cs_map_object &o = cs->map_objects->objects[i];
            if (!map_group_passes(a.group, o.group)) continue;
            // The mask keeps the colour within the eight roles that start at MAP_C_OBJ_BLUE, so a
            // stored 9 draws as role 1 of them. Only shape 0 passes its radius on as a range.
            add(o.lat, o.lon, map_color(MAP_C_OBJ_BLUE + (o.color & 7)), o.label, MAP_MK_OBJECT, i,
                o.shape == 0 ? o.radius_m : 0);
        }
    if (layer(a, MAP_LAYER_NET) && cs->net_objects)
        for (int i = 0; i < cs->net_objects->count && i < 128; i++) {
            const net_object &o = cs->net_objects->objects[i];
            if (!map_group_passes(a.group, o.group)) continue;
            std::snprintf(out->shared_labels[i], sizeof out->shared_labels[i], "%s (%s)", o.label[0] ? o.label : "object",
                          o.origin);
            add(o.lat, o.lon, map_color(MAP_C_OBJ_BLUE + (o.color & 7)), out->shared_labels[i], MAP_MK_SHARED, i,
                o.shape == 0 ? o.radius_m : 0);
        }
    if (layer(a, MAP_LAYER_WEATHER) && cs->inet)
        for (size_t i = 0; i < cs->inet->data.size() && i < 64; i++) {
            const cs_inet_data &d = cs->inet->data[i];
            if (inet_output_kind(cs->inet, d.source_id) != "weather_obs") continue;
            // lat and lon are reused as scratch here. A report that lacks either number is
            // skipped, since it has no place on the map.
            if (!payload_get_number(d.payload.c_str(), "lat", &lat) || !payload_get_number(d.payload.c_str(), "lon", &lon))
                continue;
            weather_label(d.payload.c_str(), out->wx_labels[i], sizeof out->wx_labels[i]);
            add(lat, lon, map_color(MAP_C_WEATHER), out->wx_labels[i], MAP_MK_WEATHER, int(i), 0);
        }
    out->count = n;
    return n;
}

// Walks the reports in table order and looks further down for the reverse report, the same two
// stations with reporter and subject swapped. A partner is marked as drawn so that it does not
// start a line of its own.
int map_links_pair(const client_state *cs, map_link_line *out, int max) {
    if (!cs->stations) return 0;
    const cs_stations &s = *cs->stations;
    bool drawn[CS_LINK_ROWS] = {};
    int n = 0;
    for (int i = 0; i < s.link_count && n < max; i++) {
        if (drawn[i]) continue;
        const cs_link_row &a = s.links[i];
        int j = -1;
        for (int k = i + 1; k < s.link_count; k++)
            if (!drawn[k] && std::strcmp(s.links[k].reporter, a.subject) == 0 &&
                std::strcmp(s.links[k].subject, a.reporter) == 0) {
                j = k;
                break;
            }
        if (j >= 0) drawn[j] = true;
        map_link_line &l = out[n++];
        l.report = i;
        l.partner = j;
        // One strong direction makes the whole line strong, but it counts as inferred only if both
        // directions are. A weak A to B with a strong B to A becomes one strong line at alpha 180;
        // without the partner it would be weak at 90.
        l.strong = a.strong || (j >= 0 && s.links[j].strong);
        l.inferred = a.inferred && (j < 0 || s.links[j].inferred);
        l.role = l.strong ? MAP_C_LINK_STRONG : MAP_C_LINK_WEAK;
        l.alpha = j >= 0 ? 180 : 90;
    }
    return n;
}

// Groups the reports by reporter without sorting: the first unlisted report opens a header, and
// the rest of the table is searched for the same reporter. nodes and labels are parallel arrays
// and both need room for max entries.
int map_links_tree(const client_state *cs, map_link_node *nodes, char (*labels)[MAP_LINK_LABEL_BYTES], int max) {
    if (!cs->stations) return 0;
    const cs_stations &s = *cs->stations;
    bool listed[CS_LINK_ROWS] = {};
    int n = 0;
    for (int i = 0; i < s.link_count && n < max; i++) {
        if (listed[i]) continue;
        const char *reporter = s.links[i].reporter;
        int remaining = 0;
        // Counted ahead of the leaves because the header is written first. When max cuts the list
        // short, the header still tells the full number.
        for (int k = i; k < s.link_count; k++) remaining += !listed[k] && std::strcmp(s.links[k].reporter, reporter) == 0;
        nodes[n] = map_link_node{0, false, -1, false};
        std::snprintf(labels[n++], MAP_LINK_LABEL_BYTES, "%s  hears %d", reporter, remaining);
        for (int k = i; k < s.link_count && n < max; k++) {
            const cs_link_row &l = s.links[k];
            if (listed[k] || std::strcmp(l.reporter, reporter) != 0) continue;
            listed[k] = true;
            char via[40] = {};
            // The temporary string from cluster_member_label lives until the end of the snprintf
            // call, so its c_str() is valid there but must not be kept.
            if (l.via_member[0])
                std::snprintf(via, sizeof via, " @%s", cluster_member_label(cs->cluster, l.via_member).c_str());
            if (l.has_snr)
                std::snprintf(labels[n], MAP_LINK_LABEL_BYTES, "%s  %d dB %s%s%s", l.subject, l.snr_db, l.strong ? "strong" : "weak",
                              l.inferred ? " (seen)" : "", via);
            else
                std::snprintf(labels[n], MAP_LINK_LABEL_BYTES, "%s  %s%s%s", l.subject, l.strong ? "strong" : "weak",
                              l.inferred ? " (seen)" : "", via);
            nodes[n++] = map_link_node{1, true, k, l.inferred};
        }
    }
    return n;
}

// Fades from the newest segment to the oldest: with 5 points, segment 1 gets 224 - 44 = 180 and
// segment 4 gets 48. Fewer than two points make no segment, and the test also avoids dividing by
// zero.
int map_track_alpha(int m, int count) { return count > 1 ? 224 - 176 * m / (count - 1) : 0; }

int map_grid_level(double kx) { return mg_level(kx, 40); }

int map_grid_label_level(int level, double kx, int subsquare_sample_w, int square_sample_w) {
    // A label needs its sample's width plus 8 pixels. At 600 pixels per degree a subsquare of 1/12
    // degree is 50 wide, so a 44 pixel sample (52 needed) moves the labels up to the squares,
    // which are 24 times as wide.
    if (level == 3 && kx * mg_cell_lon(3) < subsquare_sample_w + 8) return 2;
    if (level == 2 && kx * mg_cell_lon(2) < square_sample_w + 8) return 1;
    return level;
}

int map_legend_rows(const client_state *cs, const bool *layers, const map_marker_list &markers, map_legend_row *out,
                    int max) {
    auto on = [&](int i) { return layers && layers[i]; };
    bool heard[4] = {};
    // Taken from the marker list rather than from the incidents, so the legend explains just those
    // emergencies that are on the map. The kind is asked for again without a label buffer.
    for (int i = 0; i < markers.count; i++)
        if (map_marker_kind_of(markers.m[i].kind) == MAP_MK_EMERGENCY && cs->emergency) {
            const int k = emergency_incidents_marker(cs->emergency->incidents[map_marker_index_of(markers.m[i].kind)],
                                                     nullptr, 0);
            if (k >= 1 && k <= 3) heard[k] = true;
        }
    bool gate_station = false, gate_link = false;
    if (cs->stations) {
        for (int i = 0; i < cs->stations->count; i++) gate_station |= cs->stations->rows[i].caps_inet;
        for (int i = 0; i < cs->stations->link_count; i++) gate_link |= cs->stations->links[i].caps_inet;
    }
    const bool links = on(MAP_LAYER_LINKS) && cs->stations && cs->stations->link_count > 0;
    const bool shared = on(MAP_LAYER_NET) && cs->net_objects && cs->net_objects->count > 0;
    // The table's order is the order on screen. The texts are literals, so the rows handed out may
    // keep the pointers.
    const struct {
        int role;
        const char *text;
        bool shown;
    } rows[] = {
        {MAP_C_SELF, "You", cs->own_position_set || cs->station_grid[0]},
        {MAP_C_EM_SOS_ARMED, "SOS (armed)", cs->emergency && cs->emergency->own_active},
        {MAP_C_EM_SOS, "SOS heard", heard[1]},
        {MAP_C_EM_DRILL, "DRILL heard (not a real emergency)", heard[2]},
        {MAP_C_EM_UNCONFIRMED, "Emergency, real or drill UNCONFIRMED", heard[3]},
        {MAP_C_STATION, "Station", on(MAP_LAYER_STATIONS)},
        {MAP_C_STATION_GRID, "Station (grid only)", on(MAP_LAYER_STATIONS)},
        {MAP_C_STATION_EMERG, "Station in emergency", on(MAP_LAYER_STATIONS)},
        {MAP_C_GATEWAY, "CMS gateway (ring)",
         (on(MAP_LAYER_STATIONS) && gate_station) || (on(MAP_LAYER_LINKS) && gate_link)},
        {MAP_C_OBJ_BLUE, "My object (dashed + DRAFT: not sent)", on(MAP_LAYER_POIS)},
        {MAP_C_OBJ_GREEN, "Shared object (heard)", shared},
        {MAP_C_WEATHER, "Weather", on(MAP_LAYER_WEATHER)},
        {MAP_C_LINK_STRONG, "Link (strong)", links},
        {MAP_C_LINK_WEAK, "Link (weak / ~seen)", links},
    };
    int n = 0;
    for (const auto &r : rows)
        if (r.shown && n < max) out[n++] = map_legend_row{r.role, r.text};
    return n;
}

void map_legend_count(int markers, char *buf, size_t size) {
    std::snprintf(buf, size, "%d marker%s", markers, markers == 1 ? "" : "s");
}
