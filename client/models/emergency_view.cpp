/*
 * Turns the heard incidents into what the windows show: their order, the flashing banner, short
 * texts and the current selection. The texts and the order are worked out afresh from the record
 * at each call, and only the selection functions write to it. ev_state and ev_needs_attention are
 * the base of the rest: the first decides the order, the second decides whether the banner
 * appears, flashes and counts a call. The selection is stored as a key and looked up again each
 * time, so indexes returned here hold only until the list changes.
 */
#include "client/models/emergency_view.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "client/core/geo.h"
#include "client/models/clock_text.h"
#include "client/models/emergency_model.h"
#include "common/text.h"

namespace {

constexpr int KIND_DRILL = 2;

// The cast is needed because isalnum is undefined for negative values, which bytes of non-ASCII
// text can be where char is signed.
bool call_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/';
}

// Gives -1 for a null record or when no incident qualifies. On equal times the earlier entry
// stays, since only a strictly later one replaces it.
int newest_of(const cs_emergency *m, bool attention_only) {
    int best = -1;
    for (int i = 0; m && i < m->incident_count; i++) {
        const cs_emergency_incident &e = m->incidents[i];
        if (attention_only && !ev_needs_attention(e)) continue;
        if (best < 0 || e.last_heard_ms > m->incidents[best].last_heard_ms) best = i;
    }
    return best;
}

}  // namespace

// Acknowledged wins when a call is also cleared. ev_order and ev_find_by_caller compare these
// numbers, so their values set the ranking too.
int ev_state(const cs_emergency_incident &e) { return e.acknowledged ? 1 : e.cleared ? 2 : 0; }

const char *ev_state_word(int state) { return state == 1 ? "acknowledged" : state == 2 ? "cleared" : "open"; }

// Only drills are exempt by kind: a call of unset or conflicting kind still raises the banner.
bool ev_needs_attention(const cs_emergency_incident &e) {
    return !e.acknowledged && !e.cleared && e.kind != KIND_DRILL;
}

int ev_attention_count(const cs_emergency *m) {
    int n = 0;
    for (int i = 0; m && i < m->incident_count; i++) n += ev_needs_attention(m->incidents[i]);
    return n;
}

// Fills out with indexes into incidents: open calls first, then acknowledged, then cleared, the
// latest heard first within each group. The incidents themselves are not moved. Returns how many
// entries of out are set, 0 for null.
int ev_order(const cs_emergency *m, int out[16]) {
    if (!m || !out) return 0;
    const int n = m->incident_count < 16 ? m->incident_count : 16;
    for (int i = 0; i < n; i++) out[i] = i;
    auto after = [m](int a, int b) {
        const cs_emergency_incident &x = m->incidents[a], &y = m->incidents[b];
        if (ev_state(x) != ev_state(y)) return ev_state(x) > ev_state(y);
        return x.last_heard_ms < y.last_heard_ms;
    };
    // An insertion sort, which suits at most 16 entries and is stable: calls equal in state and
    // time keep their list order, so rows do not swap places between redraws.
    for (int i = 1; i < n; i++) {
        const int v = out[i];
        int j = i - 1;
        while (j >= 0 && after(out[j], v)) {
            out[j + 1] = out[j];
            j--;
        }
        out[j + 1] = v;
    }
    return n;
}

int ev_top_attention(const cs_emergency *m) { return newest_of(m, true); }

int ev_newest(const cs_emergency *m) { return newest_of(m, false); }

bool ev_flash(const cs_emergency *m) { return ev_attention_count(m) > 0; }

namespace {

// Milliseconds into the 1.2 s flash: whole ones, so 0.6 s and 1.2 s land on their edges despite
// binary fractions.
int64_t flash_ms(double t) {
    // fmod keeps the sign of t, so a negative time is moved up: -0.3 becomes 0.9, or 900 ms. The
    // last remainder handles rounding up to the full period: 1.1996 s rounds to 1200 and wraps to
    // 0.
    double r = std::fmod(t, 1.2);
    if (r < 0) r += 1.2;
    return std::llround(r * 1000.0) % 1200;
}

}  // namespace

bool ev_flash_phase(double t) { return flash_ms(t) < 600; }

// Seconds until ev_flash_phase changes. At t = 0.25 it is 0.35; exactly on an edge it is the full
// 0.6, never 0, so a timer set from it always moves on.
double ev_flash_next_edge_s(double t) { return double(600 - flash_ms(t) % 600) / 1000.0; }

int ev_banner_text(const cs_emergency *m, int64_t now_ms, char *buf, size_t size) {
    if (buf && size) buf[0] = '\0';
    const int top = ev_top_attention(m);
    if (top < 0 || !buf || !size) return 0;
    const cs_emergency_incident &e = m->incidents[top];
    char caller[64], age[24], more[32] = "";
    ev_caller(e, caller, sizeof caller);
    ev_age_text(now_ms - e.last_heard_ms, age, sizeof age);
    // The call named in the banner is itself part of the count, so it is taken off.
    const int others = ev_attention_count(m) - 1;
    if (others > 0) std::snprintf(more, sizeof more, "  (+%d more)", others);
    // Depends on the exact wording in ev_age_text; if that changes, the banner would add "ago" to
    // it.
    if (std::strcmp(age, "just now") == 0)
        std::snprintf(buf, size, "Emergency heard from %s just now: open%s", caller, more);
    else
        std::snprintf(buf, size, "Emergency heard from %s %s ago: open%s", caller, age, more);
    return 1;
}

int ev_banner_h(const cs_emergency *m) { return ev_flash(m) ? EV_BANNER_H : 0; }

// Units are cut, not rounded: 119000 ms reads "1 min". A negative age, from a time stamp ahead of
// the clock, falls into "just now".
void ev_age_text(int64_t a, char *buf, size_t size) {
    if (!buf || !size) return;
    if (a < 10000)
        text_copy(buf, size, "just now");
    else if (a < 60000)
        std::snprintf(buf, size, "%d s", int(a / 1000));
    else if (a < 3600000)
        std::snprintf(buf, size, "%d min", int(a / 60000));
    else if (a >= 86400000)
        std::snprintf(buf, size, "%d d", int(a / 86400000));
    else
        std::snprintf(buf, size, "%d h", int(a / 3600000));
}

// Shortens the identity to its leading run of letters, digits, "-" and "/": "AB1CD/P, two aboard"
// gives "AB1CD/P". If the text starts with another character, or the run does not fit, as much of
// the whole text as fits is used.
void ev_caller(const cs_emergency_incident &e, char *buf, size_t size) {
    if (!buf || !size) return;
    const char *p = e.identity;
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) {
        text_copy(buf, size, "an unidentified station");
        return;
    }
    size_t n = 0;
    while (call_char(p[n])) n++;
    if (n == 0 || n >= size)
        text_copy(buf, size, p, size - 1, TEXT_CUT_UTF8);
    else
        text_copy(buf, size, p, n);
}

void ev_position_text(const cs_emergency_incident &e, char *buf, size_t size) {
    if (!buf || !size) return;
    if (!e.has_position) {
        text_copy(buf, size, "no position");
        return;
    }
    char grid[16];
    // If no grid square can be worked out, the coordinates are shown alone.
    const bool g = geo_latlon_to_grid(e.lat, e.lon, 6, grid, sizeof grid) != 0;
    std::snprintf(buf, size, "%s%s%.4f, %.4f", g ? grid : "", g ? "  " : "", e.lat, e.lon);
}

void ev_relays_text(const cs_emergency_incident &e, char *buf, size_t size) {
    if (!buf || !size) return;
    // A count below 1 is shown as "1 copy", since a listed call was heard at least once.
    const int copies = e.copies < 1 ? 1 : e.copies;
    const char *word = e.copies < 2 ? "copy" : "copies";
    if (e.relay_count <= 0) {
        std::snprintf(buf, size, "heard direct (%d %s)", copies, word);
        return;
    }
    std::string names;
    for (int i = 0; i < e.relay_count && i < 4; i++) names += std::string(i ? ", " : "") + e.relays[i];
    if (names.size() > 79) names.resize(79);
    std::snprintf(buf, size, "via %s (%d %s)", names.c_str(), copies, word);
}

void ev_ack_text(const cs_emergency_incident &e, char *buf, size_t size) {
    if (!buf || !size) return;
    buf[0] = '\0';
    if (!e.acknowledged) return;
    char clock[16] = "";
    // Without a time the clock stays empty, and the " at " before it is left out as well.
    if (e.ack_ms > 0) ct_hm_z(e.ack_ms, clock, sizeof clock);
    std::snprintf(buf, size, "Acknowledged%s%s%s%s%s%s", e.ack_by[0] ? " by " : "", e.ack_by, clock[0] ? " at " : "",
                  clock, e.ack_contact[0] ? ", contact: " : "", e.ack_contact);
}

// One character separates identity and detail, so two texts share 25 of the 26. Identity 6 and
// detail 10 use 17 and leave 9 for either. With no detail, identity 6 leaves itself 20 but the
// detail only 19, because its first character also brings the separator. Each output pointer may
// be null.
void ev_fm_text_room(size_t id, size_t detail, size_t *id_room, size_t *detail_room, size_t *used, size_t *capacity) {
    const size_t both = id + detail;
    if (used) *used = detail ? both + 1 : id;
    if (id_room) *id_room = detail ? (both < 25 ? 25 - both : 0) : (id < 26 ? 26 - id : 0);
    if (detail_room) *detail_room = both < 25 ? 25 - both : 0;
    if (capacity) *capacity = EV_FM_TEXT_MAX;
}

void ev_fm_text_note(size_t id, size_t detail, char *buf, size_t size) {
    if (!buf || !size) return;
    size_t used = 0;
    ev_fm_text_room(id, detail, nullptr, nullptr, &used, nullptr);
    if (used <= EV_FM_TEXT_MAX)
        std::snprintf(buf, size,
                      "FM channel: a distress call is one short signal that holds %zu characters in all (who you are, "
                      "then the detail). %zu used.",
                      EV_FM_TEXT_MAX, used);
    else
        std::snprintf(buf, size,
                      "FM channel: a distress call is one short signal that holds %zu characters in all. This is %zu, "
                      "so only the first %zu go out.",
                      EV_FM_TEXT_MAX, used, EV_FM_TEXT_MAX);
}

// The key is stored without checking that such a call is in the list; ev_selected_index then gives
// -1 until one appears.
void ev_select(cs_emergency *m, int seq, int crc16) {
    if (!m) return;
    m->selected = true;
    m->selected_seq = seq;
    m->selected_crc16 = crc16;
}

void ev_deselect(cs_emergency *m) {
    if (m) m->selected = false;
}

int ev_selected_index(const cs_emergency *m) {
    if (!m || !m->selected) return -1;
    for (int i = 0; i < m->incident_count; i++)
        if (m->incidents[i].seq == m->selected_seq && m->incidents[i].crc16 == m->selected_crc16) return i;
    return -1;
}

// Keeps a selection that still exists, so a newly heard call does not pull the window away from
// the one being read. Otherwise the first of ev_order is taken, and an empty list clears the
// selection.
int ev_select_default(cs_emergency *m) {
    if (!m) return -1;
    const int at = ev_selected_index(m);
    if (at >= 0) return at;
    int order[16];
    if (ev_order(m, order) == 0) {
        m->selected = false;
        return -1;
    }
    ev_select(m, m->incidents[order[0]].seq, m->incidents[order[0]].crc16);
    return order[0];
}

// Compares with the short name from ev_caller, ignoring case, so "ab1cd" finds "AB1CD two aboard".
// Among several matches the lowest ev_state wins, then the latest heard.
int ev_find_by_caller(const cs_emergency *m, const char *callsign) {
    if (!m || !callsign || !callsign[0]) return -1;
    int best = -1;
    for (int i = 0; i < m->incident_count; i++) {
        const cs_emergency_incident &e = m->incidents[i];
        char caller[64];
        ev_caller(e, caller, sizeof caller);
        if (strcasecmp(caller, callsign) != 0) continue;
        if (best < 0) {
            best = i;
            continue;
        }
        const cs_emergency_incident &b = m->incidents[best];
        if (ev_state(e) < ev_state(b) || (ev_state(e) == ev_state(b) && e.last_heard_ms > b.last_heard_ms)) best = i;
    }
    return best;
}

int ev_select_from_focus(cs_emergency *m, const char *tag) {
    int seq = 0, crc = 0, used = 0;
    // %n stores how far the scan got and is not counted in the result of 2. The tag must end
    // there: "inc=12,345" is accepted, "inc=12,345x" is not.
    if (!m || !tag || std::sscanf(tag, "inc=%d,%d%n", &seq, &crc, &used) != 2 || tag[used] != '\0') return 0;
    ev_select(m, seq, crc);
    return 1;
}
