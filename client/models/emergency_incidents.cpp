/*
 * Keeps the table of heard distress calls in cs_emergency up to date and derives from it the open
 * count, the light and the marker texts. Live events come in through
 * emergency_incidents_apply_event and stored message rows through from_row; both read the call
 * kind with kind_from and get their entry from slot, keyed by seq and crc16 together. An event may
 * change an entry again and again, while a row can merely add one that is not there yet. The shown
 * keys link the two paths: a call received live or already told is not told again by a backfill.
 * The own call is kept beside the table in the own_* fields and joins the counts and the light
 * while own_active is set.
 */
#include "client/models/emergency_incidents.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/core/geo.h"
#include "client/models/emergency_model.h"
#include "client/models/emergency_send.h"
#include "client/models/model_answers.h"
#include "client/models/notices_model.h"
#include "client/models/notify.h"
#include "common/platform.h"
#include "common/text.h"

namespace {

// An own call that is off the air also has own_kind 0, the same value as KIND_UNSET, so own_active
// has to be tested before own_kind means anything.
constexpr int KIND_UNSET = 0, KIND_REAL = 1, KIND_DRILL = 2, KIND_CONFLICT = 3;

// Shared with the unconfirmed words below by the backfill notice, the light's text and the map
// marker, so a change of wording shows in all three.
const char k_drill_words[] = "DRILL DRILL DRILL - NOT A REAL EMERGENCY";
const char k_unconfirmed_words[] = "EMERGENCY STATUS UNCONFIRMED - CONFIRM WITH THE SENDING STATION BEFORE ACTING";

bool g_kind_toast_shown = false;  // the missing-kind toast, once per run

bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// Packs both halves of an incident's identity into one number for the shown list: seq 5 with crc16
// 0x1234 gives 0x00051234.
uint32_t key_of(int seq, int crc16) { return (uint32_t(seq) << 16) | (uint32_t(crc16) & 0xFFFFu); }

// The call kind a body names in member; an unknown or missing one is unconfirmed and a defect.
int kind_from(const json_value &v, const char *where, int seq, const char *member) {
    // A longer string or another JSON type leaves word empty, which matches none of the three
    // kinds and ends as KIND_UNSET.
    char word[16] = "";
    if (v.kind == JSON_KIND_STRING && v.len <= 15) model_value_copy(v, word, sizeof word);
    if (is(word, "real")) return KIND_REAL;
    if (is(word, "drill")) return KIND_DRILL;
    if (is(word, "conflict")) return KIND_CONFLICT;
    // The log line is written for each such body, while the toast below comes once, so a station
    // that keeps sending them does not flood the operator.
    std::fprintf(stderr, "[defect] emerg_call_kind_unset where=%s seq=%d (daemon sent no known %s)\n", where, seq, member);
    if (!g_kind_toast_shown) {
        g_kind_toast_shown = true;
        np_toast(NP_STATION_NOTICE, 2,
                 "The station sent an emergency without saying whether it is real or a drill, a fault in Zevra: it is "
                 "shown as unconfirmed. Please send a report (Help, Send a report to the project).",
                 "emergency");
    }
    return KIND_UNSET;
}

// The pointer leads into the table itself. A later slot call may reuse that entry for another
// incident, so keep seq and crc16, not the pointer, across such calls.
cs_emergency_incident *find(cs_emergency *m, int seq, int crc16) {
    for (int i = 0; i < m->incident_count; i++)
        if (m->incidents[i].seq == seq && m->incidents[i].crc16 == crc16) return &m->incidents[i];
    return nullptr;
}

// The incident of the key, or a cleared one made for it (the least recently heard gives its
// place when all are used); *made tells which.
cs_emergency_incident *slot(cs_emergency *m, int seq, int crc16, bool *made) {
    if (cs_emergency_incident *e = find(m, seq, crc16)) {
        *made = false;
        return e;
    }
    int at;
    if (m->incident_count < CS_EMERGENCY_INCIDENTS) {
        at = m->incident_count++;
    } else {
        // The table is full: last_heard_ms alone decides which entry goes, and on a tie the lower
        // index does.
        at = 0;
        for (int i = 1; i < CS_EMERGENCY_INCIDENTS; i++)
            if (m->incidents[i].last_heard_ms < m->incidents[at].last_heard_ms) at = i;
    }
    cs_emergency_incident &e = m->incidents[at];
    // Clears everything first, so that no acknowledgement, relay or text of the replaced incident
    // shows up under the new key.
    e = cs_emergency_incident{};
    e.seq = seq;
    e.crc16 = crc16;
    // Without a time the new entry would look like the oldest one and be the next to be replaced.
    // from_row later puts the station's own time here when the row has one.
    e.last_heard_ms = platform_wall_ms();
    *made = true;
    return &e;
}

// The first kind stands until another one differs from it, and a conflict never resolves: real,
// then drill gives conflict, and a further real still differs from conflict and leaves it there.
// An unset kind followed by real is a conflict too.
void take_kind(cs_emergency_incident &e, int kind, bool made) {
    if (made || e.kind == kind) {
        e.kind = kind;
        return;
    }
    if (e.kind == KIND_DRILL) e.seen = false;  // no longer a drill: it asks for attention again
    e.kind = KIND_CONFLICT;
}

// Reads e.via, so callers store the new via first. Copies by way of A, direct, A and B give four
// copies and the relays A and B. Relays beyond the fourth are not listed, but their copies still
// count.
void note_copy(cs_emergency_incident &e) {
    e.copies++;
    if (!e.via[0] || is(e.via, "direct") || e.relay_count >= 4) return;
    for (int i = 0; i < e.relay_count; i++)
        if (is(e.relays[i], e.via)) return;
    text_copy(e.relays[e.relay_count++], sizeof e.relays[0], e.via);
}

bool shown_has(const cs_emergency *m, uint32_t key) {
    for (int i = 0; i < m->shown_count; i++)
        if (m->shown[i] == key) return true;
    return false;
}

// A key already listed keeps its place. Once the array is full, shown_next walks round it and each
// new key overwrites one old key, which is then forgotten.
void shown_add(cs_emergency *m, uint32_t key) {
    if (shown_has(m, key)) return;
    if (m->shown_count < CS_EMERGENCY_SHOWN) {
        m->shown[m->shown_count++] = key;
        return;
    }
    m->shown[m->shown_next] = key;
    m->shown_next = (m->shown_next + 1) % CS_EMERGENCY_SHOWN;
}

int member_int(const model_field &f, int def) { return int(model_value_in(f.value, def, INT32_MIN, INT32_MAX)); }

}  // namespace

// The result may be the argument itself, so it lives no longer than via does.
const char *emerg_via_words(const char *via) {
    if (!via || !via[0]) return "";
    return is(via, "?") ? "an unidentified station" : via;
}

void emergency_incidents_apply_event(client_state *cs, const char *event) {
    cs_emergency *m = cs ? cs->emergency : nullptr;
    if (!m || !event) return;
    // The code below reads these by position (f[8] is incident_seq, f[9] is crc16), so a new
    // member belongs at the end; one put in between would shift the rest.
    model_field f[] = {{"type", {}},        {"call_kind", {}},   {"no_audio", {}},    {"inhibited", {}},
                       {"held", {}},        {"pass_n", {}},      {"pass_of", {}},     {"aborted_id", {}},
                       {"incident_seq", {}}, {"crc16", {}},      {"severity", {}},    {"nature", {}},
                       {"env", {}},         {"position_valid", {}}, {"lat", {}},      {"lon", {}},
                       {"identity", {}},    {"detail", {}},      {"via", {}},         {"acked_by", {}},
                       {"contact", {}}};
    model_read_fields(json_value{JSON_KIND_OBJECT, event, std::strlen(event)}, f);
    char type[40];
    model_value_copy(f[0].value, type, sizeof type);
    if (!type[0]) return;
    // -1 stands for a missing number; the branches below take the pair only when both are 0 or
    // more.
    const int seq = member_int(f[8], -1), crc = member_int(f[9], -1);
    if (is(type, "beacon_armed")) {
        const int kind = kind_from(f[1].value, type, seq, "call_kind");
        // Has to come before own_active and own_kind are overwritten below, as it compares the new
        // call with the old state. A repeated arming of the same kind leaves own_seen as it was.
        if (!m->own_active || (m->own_kind == KIND_DRILL && kind != KIND_DRILL)) m->own_seen = false;
        // Dearming leaves this and last_call_kind alone, so both outlast the call.
        m->all_clear_available = true;
        m->last_call_kind = kind;
        m->all_clear_pass = 0;
        m->own_active = true;
        m->own_kind = kind;
        // An event without a full key keeps the last known one instead of storing -1.
        if (seq >= 0 && crc >= 0) m->own_seq = seq, m->own_crc16 = crc;
    } else if (is(type, "beacon_held")) {
        m->beacon_held = model_value_bool(f[4].value, false);
        // The reasons count only while the beacon is held: held false with no_audio true clears
        // both flags.
        m->held_no_audio = m->beacon_held && model_value_bool(f[2].value, false);
        m->held_inhibited = m->beacon_held && model_value_bool(f[3].value, false);
        // Held by something other than the inhibit, or no longer held: the question about a call
        // held since a restart has nothing left to lift.
        if (!m->held_inhibited) cs_emergency_close_held_question(m);
    } else if (is(type, "beacon_dearmed")) {
        if (seq >= 0 && crc >= 0) m->own_seq = seq, m->own_crc16 = crc;
        m->beacon_held = m->held_no_audio = m->held_inhibited = false;
        cs_emergency_close_held_question(m);
        m->own_active = false;
        m->own_kind = 0;
    } else if (is(type, "all_clear_pass")) {
        m->all_clear_available = true;
        m->last_call_kind = kind_from(f[1].value, type, seq, "call_kind");
        m->all_clear_pass = member_int(f[5], 0);
        // Three passes are assumed when the event gives no total: pass_n 2 without pass_of reads
        // as pass 2 of 3.
        m->all_clear_passes = member_int(f[6], 3);
    } else if (is(type, "own_tx_aborted")) {
        const int64_t id = model_value_int(f[7].value, 0);
        if (id > 0) m->abort_pending_id = id;
    } else if (is(type, "emergency_received") || is(type, "emergency_acknowledged") ||
               is(type, "emergency_cleared") || is(type, "emergency_reopened") || is(type, "emergency_call_kind")) {
        if (seq < 0 || crc < 0) return;
        // A call may be known first from its acknowledgement, so that makes an entry as well. The
        // other three types change a known incident and are dropped otherwise, before kind_from
        // can log a defect or raise the toast for it.
        const bool creates = is(type, "emergency_received") || is(type, "emergency_acknowledged");
        if (!creates && !find(m, seq, crc)) return;
        const int kind = kind_from(f[1].value, type, seq, "call_kind");
        bool made = false;
        cs_emergency_incident &e = *slot(m, seq, crc, &made);
        // Runs for all five types. For emergency_call_kind this is the whole effect, as no branch
        // below handles it.
        take_kind(e, kind, made);
        if (is(type, "emergency_received")) {
            // These numbers fall back to 0 when a repeated call leaves them out, unlike the texts
            // below, which keep what an earlier copy said.
            e.severity = member_int(f[10], 0);
            e.nature = member_int(f[11], 0);
            e.environment = member_int(f[12], 0);
            e.has_position = model_value_bool(f[13].value, false);
            if (e.has_position) {
                e.lat = model_value_double(f[14].value, 0);
                e.lon = model_value_double(f[15].value, 0);
                // Numbers beyond the globe are no place to send help to.
                if (!geo_position_ok(e.lat, e.lon)) {
                    e.has_position = false;
                    e.lat = e.lon = 0;
                }
            }
            // Absent and empty differ: an absent member keeps the stored text, while an empty
            // string sent by the station replaces it.
            if (f[16].value.kind != JSON_KIND_ABSENT) model_value_copy(f[16].value, e.identity, sizeof e.identity);
            if (f[17].value.kind != JSON_KIND_ABSENT) model_value_copy(f[17].value, e.detail, sizeof e.detail);
            if (f[18].value.kind != JSON_KIND_ABSENT) model_value_copy(f[18].value, e.via, sizeof e.via);
            // Comes after via is stored, since it files the relay named there.
            note_copy(e);
            // Each further copy renews the time, which keeps a call that is still being heard from
            // giving up its place in a full table.
            e.last_heard_ms = platform_wall_ms();
            // The live call counts as told. Should its entry be replaced and a backfill bring it
            // back, no second notice is pushed.
            shown_add(m, key_of(seq, crc));
        } else if (is(type, "emergency_acknowledged")) {
            e.acknowledged = true;
            // The time of the first acknowledgement stays; later ones may still replace who gave
            // it and the contact.
            if (e.ack_ms == 0) e.ack_ms = platform_wall_ms();
            if (f[19].value.kind != JSON_KIND_ABSENT) model_value_copy(f[19].value, e.ack_by, sizeof e.ack_by);
            if (f[20].value.kind != JSON_KIND_ABSENT) model_value_copy(f[20].value, e.ack_contact, sizeof e.ack_contact);
        } else if (is(type, "emergency_cleared")) {
            e.cleared = true;
            e.reopened = false;
            e.clear_ms = platform_wall_ms();
        } else if (is(type, "emergency_reopened")) {
            e.reopened = true;
            // A call opened again asks for the operator's attention even if it was looked at
            // before. clear_ms keeps the time of the former all clear.
            e.seen = false;
            e.cleared = false;
        }
    }
}

namespace {

// Applies one message row; the incident it made (null when it made none or carries none).
cs_emergency_incident *from_row(cs_emergency *m, const json_value &row, const char *where) {
    // Read by position like the event's members, so the order here and the indexes below belong
    // together.
    model_field f[] = {{"is_emergency", {}},    {"emerg_seq", {}},      {"crc16", {}},          {"emerg_call_kind", {}},
                       {"emerg_severity", {}},  {"emerg_nature", {}},   {"emerg_env", {}},      {"emerg_lat", {}},
                       {"emerg_lon", {}},       {"emerg_identity", {}}, {"emerg_detail", {}},   {"emerg_via", {}},
                       {"emerg_ack_by", {}},    {"emerg_ack_contact", {}}, {"emerg_acked", {}}, {"emerg_ack_ms", {}},
                       {"emerg_clear_ms", {}},  {"emerg_cleared", {}},  {"last_heard_ms", {}}};
    model_read_fields(row, f);
    if (!model_value_bool(f[0].value, false)) return nullptr;
    const int seq = member_int(f[1], -1), crc = member_int(f[2], -1);
    // An incident already in the table wins over the row, because live events may have changed it
    // since. This also means that the same backfill applied twice makes nothing new while its
    // incidents are still there.
    if (seq < 0 || crc < 0 || find(m, seq, crc)) return nullptr;
    const int kind = kind_from(f[3].value, where, seq, "emerg_call_kind");
    bool made = false;
    cs_emergency_incident &e = *slot(m, seq, crc, &made);
    e.kind = kind;
    e.severity = member_int(f[4], 0);
    e.nature = member_int(f[5], 0);
    e.environment = member_int(f[6], 0);
    e.lat = model_value_double(f[7].value, 0);
    e.lon = model_value_double(f[8].value, 0);
    // A row has no flag for a valid position, so 0,0 counts as none given, and so does a point
    // geo_position_ok refuses.
    e.has_position = (e.lat != 0 || e.lon != 0) && geo_position_ok(e.lat, e.lon);
    if (!e.has_position) e.lat = e.lon = 0;
    model_value_copy(f[9].value, e.identity, sizeof e.identity);
    model_value_copy(f[10].value, e.detail, sizeof e.detail);
    model_value_copy(f[11].value, e.via, sizeof e.via);
    model_value_copy(f[12].value, e.ack_by, sizeof e.ack_by);
    model_value_copy(f[13].value, e.ack_contact, sizeof e.ack_contact);
    e.acknowledged = model_value_bool(f[14].value, false);
    e.ack_ms = model_value_int(f[15].value, 0);
    note_copy(e);
    const int64_t clear_ms = model_value_int(f[16].value, 0);
    // A missing or zero time leaves the 0-or-default value of the cleared entry in place.
    if (clear_ms > 0) e.clear_ms = clear_ms;
    e.cleared = model_value_bool(f[17].value, false);
    e.reopened = !e.cleared;
    const int64_t heard = model_value_int(f[18].value, 0);
    // The station's time replaces the present time set by slot, so in a full table an old row is
    // among the first to give way to the next one.
    if (heard > 0) e.last_heard_ms = heard;
    return &e;
}

}  // namespace

// Works silently: no notice is pushed and the key is not put in the shown list.
bool emergency_incidents_from_message(client_state *cs, const char *row, size_t len) {
    if (!cs || !cs->emergency || !row) return false;
    return from_row(cs->emergency, json_value{JSON_KIND_OBJECT, row, len}, "message") != nullptr;
}

void emergency_incidents_backfill(client_state *cs, const char *answer) {
    cs_emergency *m = cs ? cs->emergency : nullptr;
    if (!m || !answer) return;
    // Holds the key instead of a pointer, because slot may hand the entry to a later row of the
    // same answer.
    struct remembered {
        int seq, crc16;
        int64_t heard_ms;
    };
    remembered told[32];
    int n = 0;
    json_walk w;
    json_value el;
    if (!json_array_open(&w, json_member(answer, "messages"))) return;
    while (json_array_next(&w, &el)) {
        if (el.kind != JSON_KIND_OBJECT) continue;
        cs_emergency_incident *e = from_row(m, el, "backfill");
        // Acknowledged, cleared and already told incidents, and those past the 32nd, are in the
        // table by now; they are merely not announced.
        if (!e || e->acknowledged || e->cleared || shown_has(m, key_of(e->seq, e->crc16)) || n >= 32) continue;
        model_field first[] = {{"first_heard_ms", {}}};
        model_read_fields(el, first);
        int64_t heard = model_value_int(first[0].value, 0);
        // Without a first heard time the notice takes the last heard one.
        if (heard < 1) heard = e->last_heard_ms;
        told[n++] = {e->seq, e->crc16, heard};
    }
    // Goes backwards through the answer's order: rows A, B and C are told as C, B, A.
    for (int i = n - 1; i >= 0; i--) {
        const cs_emergency_incident *e = find(m, told[i].seq, told[i].crc16);
        if (!e) continue;  // replaced by a later one before it could be told
        // An unset or conflicting kind is neither of the two, so it gets the unconfirmed words and
        // still goes out as critical; a drill alone is a plain notice.
        const bool drill = e->kind == KIND_DRILL, real = e->kind == KIND_REAL;
        char pos[48] = "not given";
        if (e->has_position) std::snprintf(pos, sizeof pos, "%.5f,%.5f", e->lat, e->lon);
        char text[512];
        // The optional parts bring their own leading blank and brackets. A real call from X1
        // without position or message, by way of "?", ends in "Position: not given. (via an
        // unidentified station)".
        std::snprintf(text, sizeof text, "%s from %s (heard before this client connected). Position: %s.%s%s%s%s%s",
                      drill ? k_drill_words : real ? "EMERGENCY" : k_unconfirmed_words,
                      e->identity[0] ? e->identity : "an unnamed station", pos, e->detail[0] ? " Message: " : "",
                      e->detail, e->via[0] ? " (via " : "", emerg_via_words(e->via), e->via[0] ? ")" : "");
        notices_model_push(cs, "advisory", drill ? "notice" : "critical",
                           drill ? "emergency_drill_received" : real ? "emergency_received" : "emergency_unconfirmed_received",
                           text, told[i].heard_ms);
        shown_add(m, key_of(told[i].seq, told[i].crc16));
    }
}

// Does not acknowledge the call, so the open count and the light stay as they are. An unknown key
// changes nothing.
void emergency_incidents_mark_seen(cs_emergency *m, int seq, int crc16) {
    if (!m) return;
    if (cs_emergency_incident *e = find(m, seq, crc16)) e->seen = true;
}

// Unset and conflicting kinds count as well, for the own call too. One real call, one
// acknowledged, one drill and an own call in conflict give 2.
int emergency_incidents_open_count(const cs_emergency *m) {
    if (!m) return 0;
    int n = 0;
    for (int i = 0; i < m->incident_count; i++) {
        const cs_emergency_incident &e = m->incidents[i];
        n += !e.acknowledged && !e.cleared && e.kind != KIND_DRILL;
    }
    return n + (m->own_active && m->own_kind != KIND_DRILL ? 1 : 0);
}

namespace {

// Unset and conflict share level 2, above a drill, so that a call that may be real is not hidden
// behind an exercise.
int level_of(int kind) { return kind == KIND_REAL ? 3 : kind == KIND_DRILL ? 1 : 2; }

// Expects best and count to start at 0. Levels 1, 3, 2, 3 in turn end with best 3 and count 2: a
// higher level starts the count anew and a lower one is ignored.
void take_level(int level, int *best, int *count) {
    if (level > *best) {
        *best = level;
        *count = 1;
    } else if (level == *best && level > 0) {
        (*count)++;
    }
}

// The identity's callsign: after leading blanks, the first run of letters, digits, "-" and "/".
bool identity_is(const char *identity, const char *callsign) {
    // The whole run has to match, regardless of case: " x1ab/p Anna" matches "X1AB/P" but not
    // "X1AB".
    const char *p = identity;
    while (*p == ' ' || *p == '\t') p++;
    // The cast is needed because isalnum is undefined for negative values, which bytes above 127
    // have where char is signed.
    const char *e = p;
    while (*e && (std::isalnum(static_cast<unsigned char>(*e)) || *e == '-' || *e == '/')) e++;
    const size_t n = size_t(e - p);
    return n > 0 && n == std::strlen(callsign) && strncasecmp(p, callsign, n) == 0;
}

}  // namespace

// Unlike the open count, this includes drills, at the lowest level. A null model gives level 0 and
// count 0, and count may be null.
int emergency_incidents_light(const cs_emergency *m, int *count) {
    int best = 0, n = 0;
    if (m) {
        for (int i = 0; i < m->incident_count; i++) {
            const cs_emergency_incident &e = m->incidents[i];
            if (!e.acknowledged && !e.cleared) take_level(level_of(e.kind), &best, &n);
        }
        if (m->own_active) take_level(level_of(m->own_kind), &best, &n);
    }
    if (count) *count = n;
    return best;
}

int emergency_incidents_light_station(const client_state *cs, const char *callsign) {
    const cs_emergency *m = cs ? cs->emergency : nullptr;
    if (!m || !callsign || !callsign[0]) return 0;
    int best = 0, n = 0;
    for (int i = 0; i < m->incident_count; i++) {
        const cs_emergency_incident &e = m->incidents[i];
        if (!e.acknowledged && !e.cleared && identity_is(e.identity, callsign)) take_level(level_of(e.kind), &best, &n);
    }
    // The own call carries no identity text, so it is matched by the station's callsign.
    if (m->own_active && strcasecmp(callsign, cs->station_callsign) == 0) take_level(level_of(m->own_kind), &best, &n);
    return best;
}

size_t emergency_incidents_light_text(const cs_emergency *m, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    int n = 0;
    const int level = emergency_incidents_light(m, &n);
    const char *s = n == 1 ? "" : "s";
    int len;
    if (level == 3)
        len = std::snprintf(buf, size, "EMERGENCY: %d open distress call%s. Click to open the Emergency window.", n, s);
    else if (level == 2)
        len = std::snprintf(buf, size, "%s (%d call%s). Click to open the Emergency window.", k_unconfirmed_words, n, s);
    else if (level == 1)
        len = std::snprintf(buf, size, "%s (%d drill call%s open). Click to open the Emergency window.", k_drill_words, n, s);
    else
        len = std::snprintf(buf, size,
                            "Emergency: no open calls. Click to open the Emergency window, where you can declare one.");
    // snprintf returns the length the full text would need, so a cut text is reported as what
    // fits: size 10 gives at most 9.
    return len < 0 ? 0 : std::min(size_t(len), size - 1);
}

void emergency_incidents_apply_codes(client_state *cs, const char *answer, const char *err) {
    cs_emergency *m = cs ? cs->emergency : nullptr;
    if (!m) return;
    // An empty reply is not among the link losses below, so it raises the notice.
    if (!answer && !err) err = "no response";
    if (err) {
        // A lost link is asked again by the reconnect; anything else is a version mismatch.
        static const char *const k_link_losses[] = {
            "timeout",
            "disconnected",
            "The link to the station dropped while this was on its way, so it may or may not have reached the "
            "station. Check before doing it again.",
            "The link to the station dropped while this was on its way. The emergency window shows what the station "
            "is doing now.",
            "Not sent: too much was waiting while the link to the station was down.",
        };
        for (const char *loss : k_link_losses)
            if (is(err, loss)) return;
        // The fixed words take 108 characters, so at most 199 of the error leave room in text for
        // the closing bracket.
        char cut[200], text[320];
        text_copy(cut, sizeof cut, err);
        std::snprintf(text, sizeof text,
                      "The client and the station are different versions, so the emergency window cannot show its "
                      "choice labels (%s).",
                      cut);
        notices_model_local(cs, "emergency_codes_mismatch", text, true);
        return;
    }
    // The place of a name here is the table's index in code_labels, code_label_ptrs and
    // code_counts, so the order is part of what readers of those arrays rely on.
    static const char *const k_tables[CS_EMERGENCY_CODE_TABLES] = {"environment", "nature", "severity",
                                                                   "pob_class", "mobility", "position_uncertainty"};
    for (int t = 0; t < CS_EMERGENCY_CODE_TABLES; t++) {
        // Each table is emptied before the answer is looked at, so one the answer lacks ends empty
        // instead of keeping old labels.
        std::memset(m->code_labels[t], 0, sizeof m->code_labels[t]);
        for (const char *&p : m->code_label_ptrs[t]) p = nullptr;
        m->code_counts[t] = 0;
        json_walk w;
        json_value el;
        if (!json_array_open(&w, json_member(answer, k_tables[t]))) continue;
        while (json_array_next(&w, &el)) {
            model_field f[] = {{"code", {}}, {"label", {}}};
            model_read_fields(el, f);
            const int64_t code = model_value_int(f[0].value, -1);
            // The code becomes an array index below, so anything outside the table has to be
            // dropped here.
            if (code < 0 || code >= CS_EMERGENCY_CODES || f[1].value.kind != JSON_KIND_STRING) continue;
            model_value_copy(f[1].value, m->code_labels[t][code], sizeof m->code_labels[t][code]);
            // The count is the highest code plus one, not the number of labels: codes 0, 1 and 4
            // give 5, with empty texts at 2 and 3.
            if (m->code_counts[t] < code + 1) m->code_counts[t] = int(code + 1);
        }
        // The pointers lead into this same model, so a copy of it made by value would still point
        // at the original's labels.
        for (int i = 0; i < m->code_counts[t]; i++) m->code_label_ptrs[t][i] = m->code_labels[t][i];
    }
    const json_value charset = json_member(answer, "text_charset");
    // An answer without a character set keeps the one already stored.
    if (charset.kind == JSON_KIND_STRING) model_value_copy(charset, m->text_charset, sizeof m->text_charset);
}

void emergency_incidents_mark_own_seen(cs_emergency *m) {
    if (m && m->own_active) m->own_seen = true;
}

// Follows the same rule as beacon_armed, but compares against the state the caller saved before it
// set own_active and own_kind.
void emergency_incidents_own_seen_update(cs_emergency *m, bool was_active, int was_kind) {
    if (!m || !m->own_active) return;
    if (!was_active || (was_kind == KIND_DRILL && m->own_kind != KIND_DRILL)) m->own_seen = false;
}

int emergency_incidents_marker(const cs_emergency_incident &e, char *buf, size_t size) {
    // Emptied before the position is checked, so a reused buffer does not keep the text of another
    // marker.
    if (buf && size) buf[0] = '\0';
    if (!e.has_position) return 0;
    const int cls = e.kind == KIND_REAL ? 1 : e.kind == KIND_DRILL ? 2 : 3;
    // A cleared incident keeps its class and is told apart by the text alone: a real call 7 from
    // X1 reads "SOS #7 X1 [ALL CLEAR]".
    if (buf && size)
        std::snprintf(buf, size, "%s #%d %s%s", cls == 1 ? "SOS" : cls == 2 ? k_drill_words : k_unconfirmed_words, e.seq,
                      e.identity[0] ? e.identity : "(unidentified)", e.cleared ? " [ALL CLEAR]" : "");
    return cls;
}

namespace {

void on_event(client_state *cs, const char *, const char *event) { emergency_incidents_apply_event(cs, event); }

// A failed request leaves the table and the notices as they are.
void on_backfill(client_state *cs, const char *answer, const char *err) {
    if (!err) emergency_incidents_backfill(cs, answer);
}

// The stream's row names no type, as emergency_incidents_apply_event tells the types apart itself.
const cr_row k_rows[] = {
    {.stream = "emergency", .type = nullptr, .on_event = on_event, .answer = nullptr, .on_answer = nullptr},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_emergency_backfill", .on_answer = on_backfill},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_emergency_on_codes_resp",
     .on_answer = emergency_incidents_apply_codes},
};

}  // namespace

bool emergency_incidents_register() { return cr_register("emergency incidents", k_rows); }
