/*
 * Tracks each setting from typing to the station's answer. An edit marks its se_field, se_sent
 * ties it to a ticket from the ring, and se_settle later reads that ticket's answer, while se_sync
 * takes in values the station reports in the meantime. se_state reduces a field to one of three
 * states, from which se_status_text builds the page's sentence. se_geo_link sits on top of the
 * same fields and fills the position from a typed grid or the grid from a typed position. It
 * relies on their edited flags, so run se_edited after changing an edit buffer directly.
 */
#include "client/models/settings_edit_model.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "client/core/client_state.h"
#include "client/core/geo.h"
#include "common/text.h"

cs_settings *settings_model_create(client_state *cs) {
    cs_settings *m = new (std::nothrow) cs_settings;
    if (!m) return nullptr;
    m->ring.cs = cs;
    // Each slot points back to the ring inside this allocation, so a copied cs_settings would hold
    // slots that point to the original's ring.
    for (se_ack_slot &s : m->ring.slots) s.ring = &m->ring;
    return m;
}

void settings_model_destroy(cs_settings *m) { delete m; }

bool parse_number(const char *text, double *out) {
    if (!text) return false;
    while (*text == ' ' || *text == '\t') text++;
    if (!*text) return false;
    // strtod alone would take "inf", hex and "nan"; a number here is decimal digits only.
    const char *p = text;
    if (*p == '+' || *p == '-') p++;
    if (!((*p >= '0' && *p <= '9') || *p == '.')) return false;
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text) return false;
    // "0x10" passes the first-character test above because it starts with a digit, so the text
    // strtod consumed is searched too. An exponent is accepted: "1e3" gives 1000.
    for (const char *q = text; q < end; q++)
        if (*q == 'x' || *q == 'X' || *q == 'n' || *q == 'N' || *q == 'i' || *q == 'I') return false;
    while (*end == ' ' || *end == '\t') end++;
    if (*end) return false;
    if (out) *out = v;
    return true;
}

// Needs *pos below size on entry, since the terminator is written at *pos even when no character
// fits.
static void put_text(char *buf, size_t size, size_t *pos, const char *text) {
    while (*text && *pos + 1 < size) buf[(*pos)++] = *text++;
    buf[*pos] = 0;
}

void list_of(const char *const *labels, const int *states, int count, int wanted, char *buf, size_t size,
             size_t *pos) {
    if (!labels || !states || !buf || size == 0 || !pos) return;
    if (*pos >= size) *pos = size - 1;
    bool first = true;
    for (int i = 0; i < count; i++) {
        if (states[i] != wanted || !labels[i]) continue;
        if (!first) put_text(buf, size, pos, ", ");
        put_text(buf, size, pos, labels[i]);
        first = false;
    }
}

bool se_same(int kind, const char *a, const char *b) {
    if (!a) a = "";
    if (!b) b = "";
    // The station's value plays no part for a write-only field: it counts as unchanged exactly
    // when nothing is typed.
    if (kind == SE_WRITE_ONLY) return a[0] == 0;
    if (kind == SE_NUMBER) {
        double x = 0, y = 0;
        // Numbers compare by value, so "7.0" equals "7"; when either side does not parse, the
        // texts must match exactly.
        if (parse_number(a, &x) && parse_number(b, &y)) return std::fabs(x - y) < 0.000001;
        return std::strcmp(a, b) == 0;
    }
    if (kind == SE_NOCASE) return std::strlen(a) == std::strlen(b) && strcasecmp(a, b) == 0;
    return std::strcmp(a, b) == 0;
}

bool grid_holds(const char *grid, double lat, double lon) {
    if (!grid) return false;
    const size_t n = std::strlen(grid);
    if (n != 4 && n != 6 && n != 8) return false;
    char g[16];
    // The point is converted at the grid's own length, so a 4-character grid is tested as the
    // larger square it names.
    if (!geo_latlon_to_grid(lat, lon, static_cast<int>(n), g, sizeof g)) return false;
    return strcasecmp(g, grid) == 0;
}

static void take_station(se_field *f, const char *v) {
    text_copy(f->station, sizeof f->station, v);
    f->edited = false;
    f->ticket = 0;
}

bool se_sync(se_field *f, const char *v) {
    if (!f || !v || f->kind == SE_WRITE_ONLY) return false;
    // A repeat of the known value ends here, leaving the edit and its ticket alone.
    if (f->synced && std::strcmp(v, f->station) == 0) return false;
    f->synced = true;
    bool replaced = false;
    // An untouched field follows the station, and an edit that the new value matches is finished,
    // ticket or not. With a number field showing "7.0", a station value of "7" replaces the text
    // and clears the edit. Any other value only updates station, so the operator's typing
    // survives.
    if (!f->edited || se_same(f->kind, f->edit, v)) {
        if (std::strcmp(f->edit, v) != 0) {
            text_copy(f->edit, sizeof f->edit, v);
            replaced = true;
        }
        take_station(f, v);
        return replaced;
    }
    text_copy(f->station, sizeof f->station, v);
    return false;
}

void se_edited(se_field *f) {
    if (!f) return;
    f->edited = f->kind == SE_WRITE_ONLY ? f->edit[0] != 0 : !se_same(f->kind, f->edit, f->station);
    // Typing on after a send drops the ticket, so the field goes from waiting back to not applied
    // and the answer to the older text cannot settle the newer one.
    if (!f->edited || (f->ticket != 0 && std::strcmp(f->edit, f->sent) != 0)) f->ticket = 0;
}

void se_set(se_field *f, const char *text) {
    if (!f) return;
    if (!text) text = "";
    // Setting the same text again must not clear the ticket of a command still under way.
    if (std::strcmp(text, f->edit) == 0) return;
    text_copy(f->edit, sizeof f->edit, text);
    f->ticket = 0;
    se_edited(f);
}

bool se_discard(se_field *f) {
    if (!f) return false;
    const char *back = f->kind == SE_WRITE_ONLY ? "" : f->station;
    const bool changed = std::strcmp(f->edit, back) != 0;
    if (changed) text_copy(f->edit, sizeof f->edit, back);
    f->edited = false;
    f->ticket = 0;
    return changed;
}

int32_t se_ack_begin(se_ack_ring *ring, se_ack_slot **slot) {
    if (slot) *slot = nullptr;
    if (!ring) return 0;
    int32_t t = ring->next_ticket == -1 ? 1 : ring->next_ticket + 1;
    if (t == 0) t = 1;
    ring->next_ticket = t;
    // The mask equals a remainder only while SE_ACK_SLOTS is a power of two. Ticket 33 lands in
    // slot 1 and takes it over from ticket 1; both answer flags are then cleared so the old result
    // is not read as the new one's.
    se_ack_slot &s = ring->slots[static_cast<uint32_t>(t) & (SE_ACK_SLOTS - 1)];
    s.ring = ring;
    s.ticket = t;
    s.answered = false;
    s.accepted = false;
    if (slot) *slot = &s;
    return t;
}

void se_ack_answer(se_ack_slot *slot, bool accepted) {
    if (!slot) return;
    slot->answered = true;
    slot->accepted = accepted;
}

int se_ack_result(const se_ack_ring *ring, int32_t ticket) {
    if (!ring || ticket == 0) return 0;
    const se_ack_slot &s = ring->slots[static_cast<uint32_t>(ticket) & (SE_ACK_SLOTS - 1)];
    if (s.ticket != ticket || !s.answered) return 0;
    return s.accepted ? 1 : -1;
}

int32_t settings_ack_begin_cs(client_state *cs, void **slot) {
    if (slot) *slot = nullptr;
    cs_settings *m = cs ? cs->settings : nullptr;
    if (!m) return 0;
    se_ack_slot *s = nullptr;
    const int32_t t = se_ack_begin(&m->ring, &s);
    if (slot) *slot = s;
    return t;
}

void settings_ack_answer_slot(void *slot, bool accepted) { se_ack_answer(static_cast<se_ack_slot *>(slot), accepted); }

void se_sent(se_field *f, int32_t ticket) {
    if (!f || !f->edited) return;
    // The typed text is wiped as soon as it is sent, so a write-only field never shows as waiting.
    if (f->kind == SE_WRITE_ONLY) {
        f->edit[0] = 0;
        f->edited = false;
        f->ticket = 0;
        return;
    }
    // Without a ticket there is no answer to look up: -1 keeps the field waiting until se_sync
    // brings a matching value or the text is changed or discarded.
    f->ticket = ticket == 0 ? -1 : ticket;
    text_copy(f->sent, sizeof f->sent, f->edit);
}

bool se_settle(se_field *f, const se_ack_ring *ring) {
    if (!f || !f->edited || f->ticket == 0 || f->ticket == -1 || !ring) return false;
    const int r = se_ack_result(ring, f->ticket);
    if (r == 0) return false;
    if (r < 0) {
        // A refusal keeps the typed text and returns the field to not applied, so it can be sent
        // again.
        f->ticket = 0;
        return false;
    }
    // The accepted text stands in as the station's value without waiting for a report, and
    // se_edited then finds the edit equal to it.
    text_copy(f->station, sizeof f->station, f->sent);
    f->ticket = 0;
    se_edited(f);
    return !f->edited;
}

int se_state(const se_field *f) {
    if (!f || !f->edited) return SE_UNCHANGED;
    return f->ticket == 0 ? SE_NOT_APPLIED : SE_WAITING;
}

// The order of severity is not the numeric one: SE_NOT_APPLIED is 1 and SE_WAITING is 2, so taking
// the larger value would be wrong.
int se_worse(int a, int b) {
    if (a == SE_NOT_APPLIED || b == SE_NOT_APPLIED) return SE_NOT_APPLIED;
    if (a == SE_WAITING || b == SE_WAITING) return SE_WAITING;
    return SE_UNCHANGED;
}

static void status_part(const char *lead, const char *const *labels, const int *states, int count, int wanted,
                        char *buf, size_t size, size_t *pos) {
    bool any = false;
    for (int i = 0; i < count; i++) any = any || states[i] == wanted;
    if (!any) return;
    if (*pos > 0) put_text(buf, size, pos, " ");
    put_text(buf, size, pos, lead);
    list_of(labels, states, count, wanted, buf, size, pos);
    if (*pos + 2 <= size) put_text(buf, size, pos, ".");
}

void se_status_text(const char *const *labels, const int *states, int count, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = 0;
    if (count <= 0 || !labels || !states) return;
    size_t pos = 0;
    status_part("Not applied yet: ", labels, states, count, SE_NOT_APPLIED, buf, size, &pos);
    status_part("Waiting for the station: ", labels, states, count, SE_WAITING, buf, size, &pos);
}

// ---- grid and position in step -----------------------------------------------------------------

static int geo_fill(se_geo_link_state *link, se_field *grid, se_field *lat, se_field *lon) {
    double plat = 0, plon = 0;
    // Does nothing for a grid already used for the fill, or for one that is not yet a valid grid,
    // as while it is being typed.
    if (strcasecmp(grid->edit, link->from_grid) == 0 || !geo_grid_to_latlon(grid->edit, &plat, &plon)) return 0;
    double slat = 0, slon = 0;
    if (!link->from_grid[0] && parse_number(lat->station, &slat) && parse_number(lon->station, &slon) &&
        grid_holds(grid->edit, slat, slon))
        return 0;  // the station's own, more precise position already lies in that square
    char t[32];
    std::snprintf(t, sizeof t, "%.6f", plat);
    se_set(lat, t);
    std::snprintf(t, sizeof t, "%.6f", plon);
    se_set(lon, t);
    // Read back from the fields, because se_geo_link later compares these texts exactly to notice
    // typing over the fill.
    text_copy(link->lat_written, sizeof link->lat_written, lat->edit);
    text_copy(link->lon_written, sizeof link->lon_written, lon->edit);
    text_copy(link->from_grid, sizeof link->from_grid, grid->edit);
    return SE_GEO_POS_CHANGED;
}

static int geo_reset_grid(se_geo_link_state *link, se_field *grid) {
    int bits = 0;
    // A grid already sent is left to wait for its answer, but the link to the position is
    // forgotten either way.
    if (grid->ticket == 0 && se_discard(grid)) bits = SE_GEO_GRID_CHANGED;
    link->grid_from_pos[0] = 0;
    return bits;
}

static int geo_tail(se_geo_link_state *link, se_field *grid, se_field *lat, se_field *lon, bool gps) {
    if (!link->grid_from_pos[0]) return 0;
    // A derived grid stays as long as the position it came from is still an edit, unless gps is
    // set.
    if ((lat->edited || lon->edited) && !gps) return 0;
    return geo_reset_grid(link, grid);
}

static int geo_derive(se_geo_link_state *link, se_field *grid, se_field *lat, se_field *lon) {
    double plat = 0, plon = 0;
    if (!parse_number(lat->edit, &plat) || !parse_number(lon->edit, &plon)) return 0;
    if (plat < -90 || plat > 90 || plon < -180 || plon > 180) return 0;
    char loc[16];
    if (!geo_latlon_to_grid(plat, plon, 6, loc, sizeof loc)) return 0;
    if (strcasecmp(loc, link->grid_from_pos) == 0) return 0;
    // On the first derivation a station grid that already contains the point is kept, so a shorter
    // grid is not replaced by a 6-character one.
    if (!link->grid_from_pos[0] && grid_holds(grid->station, plat, plon)) return 0;
    se_set(grid, loc);
    text_copy(link->grid_from_pos, sizeof link->grid_from_pos, grid->edit);
    return SE_GEO_GRID_CHANGED;
}

int se_geo_link(se_geo_link_state *link, se_field *grid, se_field *lat, se_field *lon, bool gps) {
    if (!link || !grid || !lat || !lon) return 0;
    if (link->from_grid[0] &&
        (std::strcmp(lat->edit, link->lat_written) != 0 || std::strcmp(lon->edit, link->lon_written) != 0))
        link->from_grid[0] = 0;  // the operator typed over the fill
    // A grid that no longer matches the derived one was changed by other means and from here on
    // counts as typed.
    if (link->grid_from_pos[0] && strcasecmp(grid->edit, link->grid_from_pos) != 0) link->grid_from_pos[0] = 0;
    const bool typed_grid = grid->edited && !link->grid_from_pos[0];
    if (link->from_grid[0]) {
        // The fill lasts while the grid is an edit and gps is off; a changed grid then fills the
        // position again. Otherwise the filled position is withdrawn below, except when either
        // coordinate has already been sent.
        if (grid->edited && !gps)
            return typed_grid ? geo_fill(link, grid, lat, lon) : geo_tail(link, grid, lat, lon, gps);
        int bits = 0;
        if (lat->ticket == 0 && lon->ticket == 0) {
            const bool a = se_discard(lat);
            const bool b = se_discard(lon);
            if (a || b) bits |= SE_GEO_POS_CHANGED;
        }
        link->from_grid[0] = 0;
        return bits | geo_tail(link, grid, lat, lon, gps);
    }
    if (!lat->edited && !lon->edited) {
        if (typed_grid) return gps ? 0 : geo_fill(link, grid, lat, lon);
        return geo_tail(link, grid, lat, lon, gps);
    }
    if (gps) return link->grid_from_pos[0] ? geo_reset_grid(link, grid) : 0;
    // When both the grid and the position were typed, neither overwrites the other.
    return typed_grid ? 0 : geo_derive(link, grid, lat, lon);
}
