/*
 * Turns JSON text about stations, links and crypto into the tables of cs->stations. Answers and
 * stream events enter through the callbacks in k_rows and end in the same three apply functions,
 * so a list element and a live event are merged alike. A station or link list first sets its
 * table's count to zero and refills it, while a single event touches one row. Rows are found by a
 * linear search on their key, and a full table gives up its stalest row.
 */
#include "client/models/stations_model.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/core/geo.h"
#include "common/maidenhead.h"
#include "client/models/model_answers.h"
#include "common/text.h"

cs_stations *stations_model_create() { return new (std::nothrow) cs_stations; }

void stations_model_destroy(cs_stations *m) { delete m; }

namespace {

// An optional number: present only when the member holds a readable number.
bool optional_number(const json_value &v, double *out) {
    // A missing member or a boolean ends here as no number, which keeps it apart from a real 0.
    // Text goes on to json_value_double, so a quoted number can count.
    if (v.kind != JSON_KIND_NUMBER && v.kind != JSON_KIND_STRING) return false;
    return json_value_double(v, out);
}

// The index of a new row: appended, or in a full table the stalest row gives its place to the
// last row and the new one is last.
template <typename Row, typename Key>
int take_row(Row *rows, int *count, int cap, Key stale_key) {
    // The slot may still hold an earlier row, as a list answer only zeroes the count, so the
    // caller must blank it before filling it.
    if (*count < cap) return (*count)++;
    int oldest = 0;
    for (int i = 1; i < cap; i++)
        if (stale_key(rows[i]) < stale_key(rows[oldest])) oldest = i;
    // With a cap of 256 and the stalest at 10, row 255 moves to 10 and 255 is returned; the count
    // stays 256. Rows change places here, so an index is no lasting handle.
    if (oldest != cap - 1) rows[oldest] = rows[cap - 1];
    return cap - 1;
}

}  // namespace

void stations_model_apply_station(client_state *cs, const char *object, const char *end) {
    cs_stations *m = cs ? cs->stations : nullptr;
    if (!m || !object) return;
    // The code below picks values by their place in this array (f[11] is lat, f[13] position), so
    // a new name belongs at the end.
    model_field f[] = {{"callsign", {}}, {"via_member", {}}, {"grid", {}},    {"snr", {}},     {"last_heard", {}},
                       {"is_poi", {}},   {"caps_inet", {}},  {"fm_slow", {}}, {"fm_ofdm", {}}, {"profile", {}},
                       {"dial_hz", {}},  {"lat", {}},        {"lon", {}},      {"position", {}}};
    model_read_fields(json_value{JSON_KIND_OBJECT, object, size_t(end - object)}, f);
    char callsign[16], via[17];
    model_value_copy(f[0].value, callsign, sizeof callsign);
    if (!callsign[0]) return;
    model_value_copy(f[1].value, via, sizeof via);
    double lat = 0, lon = 0;
    // The station lists and the stations stream give the position as an object of its own.
    if (f[13].value.kind == JSON_KIND_OBJECT) {
        model_field p[] = {{"lat", {}}, {"lon", {}}};
        model_read_fields(f[13].value, p);
        // A lat or lon on the station itself wins; the nested one only fills a gap.
        if (f[11].value.kind == JSON_KIND_ABSENT) f[11].value = p[0].value;
        if (f[12].value.kind == JSON_KIND_ABSENT) f[12].value = p[1].value;
    }
    // Only a place on the globe is a position: a station's numbers beyond it are none.
    const bool has_pos = optional_number(f[11].value, &lat) && optional_number(f[12].value, &lon) &&
                         geo_position_ok(lat, lon) && !geo_placeholder_place(lat, lon);
    // The own position is taken only when via_member is empty, that is when this daemon heard the
    // station; a copy passed on by a cluster member is dropped. With no callsign configured the
    // test is skipped.
    if (cs->station_callsign[0] && std::strcmp(callsign, cs->station_callsign) == 0) {
        if (!via[0] && has_pos) {
            cs->own_lat = lat;
            cs->own_lon = lon;
            cs->own_position_set = true;
        }
        return;
    }
    int at = -1;
    // Callsign and via_member form the key together, so one station heard by two members has two
    // rows.
    for (int i = 0; i < m->count && at < 0; i++)
        if (std::strcmp(m->rows[i].callsign, callsign) == 0 && std::strcmp(m->rows[i].via_member, via) == 0) at = i;
    if (at < 0) {
        at = take_row(m->rows, &m->count, CS_STATION_ROWS, [](const cs_station_row &r) { return r.last_heard_ms; });
        // Grid and position are kept below when a report lacks them, so without this blanking a
        // reused slot would hand the old station's place to the new one.
        m->rows[at] = cs_station_row{};
        text_copy(m->rows[at].callsign, sizeof m->rows[at].callsign, callsign);
    }
    cs_station_row &r = m->rows[at];
    text_copy(r.via_member, sizeof r.via_member, via);
    if (f[2].value.kind != JSON_KIND_ABSENT) model_value_copy(f[2].value, r.grid, sizeof r.grid);
    // The placeholder grid a station without one reports is no grid: no marker, distance or
    // bearing is drawn from it, and no contact logged with it takes it.
    if (grid_is_placeholder(r.grid)) r.grid[0] = '\0';
    double snr = 0;
    // Unlike grid and position, the SNR follows the latest report: one without it clears has_snr.
    r.has_snr = optional_number(f[3].value, &snr);
    r.snr = r.has_snr ? model_double_float(snr, 0) : 0.0f;
    // Seconds from the air may be anything: the product stays within the type.
    const double heard_s = model_value_double(f[4].value, 0);
    const double heard_ms = heard_s * 1000.0;
    r.last_heard_ms = model_double_in(heard_ms, 0, INT64_MIN, INT64_MAX);
    r.is_poi = model_value_bool(f[5].value, false);
    r.caps_inet = model_value_bool(f[6].value, false);
    r.fm_slow = model_value_bool(f[7].value, false);
    r.fm_ofdm = model_value_bool(f[8].value, false);
    model_value_copy(f[9].value, r.profile, sizeof r.profile);
    r.dial_hz = model_value_in(f[10].value, 0, INT64_MIN, INT64_MAX);
    // has_position is set here but not cleared, so a later report without a usable position keeps
    // the last known one.
    if (has_pos) {
        r.lat = lat;
        r.lon = lon;
        r.has_position = true;
    }
}

void stations_model_apply_link(client_state *cs, const char *object, const char *end) {
    cs_stations *m = cs ? cs->stations : nullptr;
    if (!m || !object) return;
    model_field f[] = {{"reporter", {}}, {"subject", {}},       {"via_member", {}},  {"class", {}},
                       {"inferred", {}}, {"caps_inet", {}},     {"snr_db", {}},      {"subject_age_s", {}},
                       {"reported_at", {}}};
    model_read_fields(json_value{JSON_KIND_OBJECT, object, size_t(end - object)}, f);
    char reporter[16], subject[16], via[17], cls[16];
    model_value_copy(f[0].value, reporter, sizeof reporter);
    model_value_copy(f[1].value, subject, sizeof subject);
    if (!reporter[0] || !subject[0]) return;
    model_value_copy(f[2].value, via, sizeof via);
    int at = -1;
    for (int i = 0; i < m->link_count && at < 0; i++)
        if (std::strcmp(m->links[i].reporter, reporter) == 0 && std::strcmp(m->links[i].subject, subject) == 0) at = i;
    // The key leaves out via_member, so a pair has one row whoever reported it. A row with an
    // empty via_member turns away the same pair sent by a member, while a local report overwrites
    // a member's row and makes it local.
    if (at >= 0 && via[0] && !m->links[at].via_member[0]) return;  // this daemon's own observation stays
    if (at < 0) {
        at = take_row(m->links, &m->link_count, CS_LINK_ROWS, [](const cs_link_row &r) { return r.reported_at; });
        m->links[at] = cs_link_row{};
        text_copy(m->links[at].reporter, sizeof m->links[at].reporter, reporter);
        text_copy(m->links[at].subject, sizeof m->links[at].subject, subject);
    }
    cs_link_row &r = m->links[at];
    text_copy(r.via_member, sizeof r.via_member, via);
    model_value_copy(f[3].value, cls, sizeof cls);
    r.strong = std::strcmp(cls, "strong") == 0;
    r.inferred = model_value_bool(f[4].value, false);
    r.caps_inet = model_value_bool(f[5].value, false);
    double snr = 0;
    r.has_snr = optional_number(f[6].value, &snr);
    // Converting a double outside int's range is undefined, so values beyond a billion either way
    // give 0 instead. The cast drops the fraction: -12.7 is stored as -12.
    r.snr_db = r.has_snr && snr > -1e9 && snr < 1e9 ? int(snr) : 0;
    r.subject_age_s = model_value_in(f[7].value, 0, INT64_MIN, INT64_MAX);
    r.reported_at = model_value_in(f[8].value, 0, INT64_MIN, INT64_MAX);
}

void stations_model_apply_crypto(client_state *cs, const char *status) {
    cs_stations *m = cs ? cs->stations : nullptr;
    if (!m || !status) return;
    cs_crypto_status &c = m->crypto;
    // Starting blank makes members missing from the new status read as false or empty instead of
    // keeping old values; known then tells a received status from none at all.
    c = cs_crypto_status{};
    c.known = true;
    c.available = json_get_bool(status, "available", 0) == 1;
    c.identity = json_get_bool(status, "identity", 0) == 1;
    c.can_encrypt = json_get_bool(status, "can_encrypt", 0) == 1;
    text_copy(c.callsign, sizeof c.callsign, model_text(status, "callsign").c_str());
    const json_value ids = json_member(status, "group_key_ids");
    if (ids.kind == JSON_KIND_ARRAY) {
        // Signed decimal integers in order; anything between them is skipped.
        const char *p = ids.begin + 1, *e = ids.begin + ids.len;
        while (p < e && c.group_key_count < 32) {
            // A minus counts only with a digit behind it, so strtol always consumes something and
            // the loop moves on. From [12,-7] the scan stores 12, steps over the comma and stores
            // -7.
            if ((*p >= '0' && *p <= '9') || (*p == '-' && p + 1 < e && p[1] >= '0' && p[1] <= '9')) {
                char *after = nullptr;
                c.group_key_ids[c.group_key_count++] = int32_t(std::strtol(p, &after, 10));
                p = after;
            } else {
                p++;
            }
        }
    }
    json_walk w;
    json_value el;
    if (json_array_open(&w, json_member(status, "peers")))
        while (c.peer_count < 64 && json_array_next(&w, &el))
            if (el.kind == JSON_KIND_STRING) model_value_copy(el, c.peers[c.peer_count++], sizeof c.peers[0]);
}

// Compares with the callsign now in cs->station_callsign, so the new one must be stored before the
// call. Rows are closed up in place: A, own, B becomes A, B with a count of 2. kept never runs
// ahead of i, so no row is overwritten before it is read.
void stations_model_forget_own(client_state *cs) {
    cs_stations *m = cs ? cs->stations : nullptr;
    if (!m || !cs->station_callsign[0]) return;
    int kept = 0;
    for (int i = 0; i < m->count; i++) {
        const cs_station_row &r = m->rows[i];
        if (std::strcmp(r.callsign, cs->station_callsign) == 0) {
            if (!r.via_member[0] && r.has_position) {
                cs->own_lat = r.lat;
                cs->own_lon = r.lon;
                cs->own_position_set = true;
            }
            continue;
        }
        m->rows[kept++] = r;
    }
    m->count = kept;
}

bool stations_model_can_asym_to(const client_state *cs, const char *callsign) {
    if (!cs || !cs->stations || !callsign || !callsign[0]) return false;
    for (int i = 0; i < cs->stations->crypto.peer_count; i++)
        if (std::strcmp(cs->stations->crypto.peers[i], callsign) == 0) return true;
    return false;
}

namespace {

// count must be the counter that apply itself raises through take_row. The loop ends when the
// table is full, so a list never pushes out its own rows, and elements that add no row, such as
// duplicates or the own callsign, use up no room. An answer without the array leaves the table
// empty.
void each_object(client_state *cs, const char *answer, const char *key, const char *alt,
                 void (*apply)(client_state *, const char *, const char *), int *count, int cap) {
    *count = 0;
    json_walk w;
    json_value el;
    if (!json_array_open(&w, model_array(answer, key, alt))) return;
    while (*count < cap && json_array_next(&w, &el))
        if (el.kind == JSON_KIND_OBJECT) apply(cs, el.begin, el.begin + el.len);
}

void on_stations(client_state *cs, const char *answer, const char *err) {
    // After an error the rows already held stay as they are.
    if (!cs->stations || err || !answer) return;
    each_object(cs, answer, "stations", "items", stations_model_apply_station, &cs->stations->count, CS_STATION_ROWS);
}

void on_links(client_state *cs, const char *answer, const char *err) {
    if (!cs->stations || err || !answer) return;
    each_object(cs, answer, "links", nullptr, stations_model_apply_link, &cs->stations->link_count, CS_LINK_ROWS);
}

void on_crypto(client_state *cs, const char *answer, const char *err) {
    if (!err && answer) stations_model_apply_crypto(cs, answer);
}

void on_station_event(client_state *cs, const char *, const char *event) {
    if (event) stations_model_apply_station(cs, event, event + std::strlen(event));
}

void on_link_event(client_state *cs, const char *, const char *event) {
    if (event) stations_model_apply_link(cs, event, event + std::strlen(event));
}

void on_crypto_event(client_state *cs, const char *, const char *event) { stations_model_apply_crypto(cs, event); }

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_stations_on_resp", .on_answer = on_stations},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_links_on_resp", .on_answer = on_links},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_crypto_on_status_resp", .on_answer = on_crypto},
    {.stream = "stations", .type = nullptr, .on_event = on_station_event, .answer = nullptr, .on_answer = nullptr},
    {.stream = "links", .type = nullptr, .on_event = on_link_event, .answer = nullptr, .on_answer = nullptr},
    {.stream = "crypto_status", .type = nullptr, .on_event = on_crypto_event, .answer = nullptr, .on_answer = nullptr},
};

}  // namespace

bool stations_model_register() { return cr_register("stations", k_rows); }
