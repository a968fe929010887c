/*
 * Turns a map object into the overlay record that goes on the air and hashes that record into a
 * signature, so a later edit shows up as a difference. Marking a send stores the signature,
 * addressee and outbox id in the object; the state and wording functions then hash the object
 * afresh, compare, and add what the outbox row of that send reports. A withdrawal mark is tested
 * before the rest, since it leaves the earlier send marks standing. The same record conversion
 * feeds the wire size, which the air-time hint puts into words.
 */
#include "client/models/map_objects_air.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "client/models/map_objects_model.h"
#include "client/models/outbox_model.h"
#include "client/models/outbox_words.h"
#include "common/callsign_rule.h"
#include "common/payloads/payload_overlay.h"
#include "common/text.h"

namespace {

const char *const EVERYONE = "0CQCQCQ";

// The 32-bit FNV-1a hash: each byte is XORed in before the multiplication. Signatures are stored
// with the objects, so a change to the constants or to the order of the calls makes objects
// already sent look changed.
struct fnv {
    uint32_t h = 0x811c9dc5u;
    void bytes(const void *p, size_t n) {
        const unsigned char *b = static_cast<const unsigned char *>(p);
        for (size_t i = 0; i < n; i++) {
            h ^= b[i];
            h *= 16777619u;
        }
    }
    // Eight bytes, lowest first, whatever the machine's own byte order, so a stored signature
    // holds on another machine.
    void num(int64_t v) {
        unsigned char le[8];
        for (int i = 0; i < 8; i++) le[i] = static_cast<unsigned char>(uint64_t(v) >> (8 * i));
        bytes(le, 8);
    }
    // The length goes in after the bytes to keep neighbouring texts apart: "ab" then "c" hashes
    // differently from "a" then "bc".
    void text(const char *s) {
        const size_t n = std::strlen(s);
        bytes(s, n);
        num(int64_t(n));
    }
};

int64_t rnd(double v) { return int64_t(std::llround(v)); }

bool failed_state(const char *s) { return std::strcmp(s, "failed") == 0 || std::strcmp(s, "expired") == 0; }

bool everyone(const char *to) { return !to || !to[0] || std::strcmp(to, EVERYONE) == 0; }

// A negative id becomes 0, which mo_find_row never matches, and a missing addressee is stored as
// the broadcast address.
void set_to(cs_map_object *o, const char *to, int64_t tx_id) {
    o->sent_tx = tx_id < 0 ? 0 : tx_id;
    text_copy(o->sent_to, sizeof o->sent_to, to && to[0] ? to : EVERYONE);
}

// Shared working space of mo_wire_bytes; each call overwrites the records of the one before.
overlay_object g_records[OVERLAY_MAX_OBJECTS];

}  // namespace

// The record is zeroed first, so a kill, which returns before the points are copied, goes out with
// npts 0. The id keeps only its low 32 bits.
void mo_to_overlay_record(const cs_map_object &o, bool kill, overlay_object *rec) {
    if (!rec) return;
    std::memset(rec, 0, sizeof *rec);
    rec->obj_id = uint32_t(uint64_t(o.id) & 0xFFFFFFFFu);
    rec->shape = uint8_t(o.shape);
    rec->fill = o.fill ? 1 : 0;
    rec->tombstone = kill ? 1 : 0;
    rec->motion = o.motion ? 1 : 0;
    rec->rings = uint8_t(o.rings & 3);
    rec->lat = o.lat;
    rec->lon = o.lon;
    rec->color = uint8_t(o.color & 7);
    rec->symbol = o.symbol[0] ? o.symbol[0] : '*';
    rec->crs = o.crs;
    rec->spd = o.spd;
    rec->brg = o.brg;
    rec->rng = o.rng;
    rec->radius_m = o.radius_m;
    text_copy(rec->label, sizeof rec->label, o.label, OVERLAY_LABEL_MAX, TEXT_CUT_UTF8);
    text_copy(rec->comment, sizeof rec->comment, o.notes, OVERLAY_COMMENT_MAX, TEXT_CUT_UTF8);
    text_copy(rec->group, sizeof rec->group, o.group, OVERLAY_GROUP_MAX, TEXT_CUT_UTF8);
    if (kill) return;
    const int n = o.point_count < 0 ? 0 : o.point_count > OVERLAY_MAX_PTS ? OVERLAY_MAX_PTS : o.point_count;
    rec->npts = n;
    for (int i = 0; i < n; i++) rec->pts[i] = {o.pts[i][0], o.pts[i][1]};
}

// Hashes the record, not the object: edits to the owner or expiry, or to text beyond the overlay
// limits, do not count as a change because they would not go out.
uint32_t mo_air_sig(const cs_map_object &o) {
    overlay_object r;
    mo_to_overlay_record(o, false, &r);
    fnv f;
    f.num(int64_t(r.obj_id));
    f.num(r.shape);
    // Positions count in steps of 0.00001 degree: 51.500001 and 51.500002 both become 5150000 and
    // give the same signature.
    f.num(rnd(r.lat * 100000));
    f.num(rnd(r.lon * 100000));
    f.text(r.label);
    f.text(r.comment);
    f.text(r.group);
    f.num(static_cast<unsigned char>(r.symbol));
    f.num(r.color);
    f.num(rnd(r.radius_m));
    f.num(rnd(r.brg * 10));
    f.num(rnd(r.rng * 10));
    f.num(r.fill);
    f.num(r.motion);
    // Course and speed of an object without motion stay out, so editing them does not mark it
    // changed.
    if (r.motion) {
        f.num(r.crs);
        f.num(r.spd);
    }
    f.num(r.rings);
    f.num(r.npts);
    for (int i = 0; i < r.npts; i++) {
        f.num(rnd(r.pts[i].lat * 100000));
        f.num(rnd(r.pts[i].lon * 100000));
    }
    // 0 is kept free, since loading takes a stored 0 to mean that no signature was saved.
    return f.h ? f.h : 1;
}

int mo_air_state(const cs_map_object &o) {
    if (o.withdrawn_ms > 0) return 3;
    if (!o.shared) return 0;
    return mo_air_sig(o) == o.sent_sig ? 1 : 2;
}

// The order of the tests decides: a change since the send hides a failed or waiting row, and an
// unchanged object whose row is gone counts as on air.
int mo_show_state(const cs_map_object &o, const cs_outbox_row *row) {
    if (o.withdrawn_ms > 0) return row && failed_state(row->state) ? 6 : 5;
    if (!o.shared) return 0;
    if (mo_air_sig(o) != o.sent_sig) return 3;
    if (!row) return 2;
    if (csq_state_waiting(row->state)) return 1;
    if (failed_state(row->state)) return 4;
    return 2;
}

namespace {

struct show_row {
    const char *word;
    const char *tag;
};
// Indexed by the send state, so the order of the rows must follow the state numbers.
const show_row SHOW[] = {
    {.word = "Draft", .tag = "DRAFT"},         {.word = "Queued", .tag = "QUEUED"},
    {.word = "On air", .tag = ""},             {.word = "Changed", .tag = "CHANGED"},
    {.word = "Not sent", .tag = "NOT SENT"},   {.word = "Withdrawn", .tag = "WITHDRAWN"},
    {.word = "Withdraw not sent", .tag = "WITHDRAW NOT SENT"},
};

}  // namespace

const char *mo_show_word(int state) { return state >= 0 && state < 7 ? SHOW[state].word : "?"; }

const char *mo_show_tag(int state) { return state >= 0 && state < 7 ? SHOW[state].tag : ""; }

const cs_outbox_row *mo_find_row(const cs_outbox_row *rows, int count, int64_t tx_id) {
    if (!rows || tx_id <= 0) return nullptr;
    for (int i = 0; i < count; i++)
        if (rows[i].id == tx_id) return &rows[i];
    return nullptr;
}

const char *mo_dst_words(const char *callsign) { return everyone(callsign) ? "everyone" : callsign; }

// Works in two steps: the age of the last send or withdrawal and a sentence about its row, then
// the full line chosen from the marks. Without a recorded time the age reads "earlier".
void mo_air_words(const cs_map_object &o, const cs_outbox_row *row, int64_t now_ms, char *buf, size_t size) {
    if (!buf || size == 0) return;
    const char *who = mo_dst_words(o.sent_to);
    const bool all = everyone(o.sent_to);
    char when[48] = "earlier";
    if (o.withdrawn_ms > 0)
        csq_ago(o.withdrawn_ms, now_ms, when, sizeof when);
    else if (o.sent_ms > 0)
        csq_ago(o.sent_ms, now_ms, when, sizeof when);
    char status[240] = "", words[160] = "", reason[160] = "";
    const bool failed = row && failed_state(row->state);
    if (row) {
        csq_state_words(*row, words, sizeof words);
        csq_reason_words(*row, reason, sizeof reason);
        // "pending" and "airing" are tested by name ahead of csq_state_waiting to keep their own
        // wording. The broadcast format for "sent" has no placeholder, and snprintf ignores the
        // spare argument.
        if (std::strcmp(row->state, "pending") == 0)
            text_copy(status, sizeof status, " Waiting its turn to go out.");
        else if (std::strcmp(row->state, "airing") == 0)
            text_copy(status, sizeof status, " On the air now.");
        else if (std::strcmp(row->state, "sent") == 0)
            std::snprintf(status, sizeof status, all ? " Aired (a broadcast is not acknowledged)." : " %s.", words);
        else if (csq_state_waiting(row->state))
            std::snprintf(status, sizeof status, " %s.", words);
        else if (failed)
            std::snprintf(status, sizeof status, " It did not go out%s%s. Send tries again when you choose.",
                          reason[0] ? ": " : "", reason);
    }
    if (o.withdrawn_ms > 0 && failed)
        std::snprintf(buf, size, "The withdrawal did not go out%s%s: %s still %s it. Withdraw again sends the kill again.",
                      reason[0] ? ": " : "", reason, all ? "others" : who, all ? "have" : "has");
    else if (o.withdrawn_ms > 0)
        std::snprintf(buf, size, "Withdrawn %s: a kill went to %s.%s Send again puts it back on the air.", when, who,
                      status);
    else if (!o.shared)
        text_copy(buf, size, "Draft: not sent. Only this map has it.");
    else if (mo_air_sig(o) == o.sent_sig)
        std::snprintf(buf, size, "Sent to %s %s.%s", who, when, status);
    else
        std::snprintf(buf, size, "Changed since it was sent to %s %s. %s %s the old version: Send puts this one on the air.",
                      who, when, all ? "Others still" : who, all ? "have" : "still has");
}

// Ticks drafts, changed objects and failed sends. An empty group, unlike a null one, matches only
// objects without a group.
bool mo_send_default(const cs_map_object &o, int state, const char *group) {
    if (group && std::strcmp(o.group, group) != 0) return false;
    return state == 0 || state == 3 || state == 4;
}

// With ticks on 0, 2 and 3 and max 2, out gets 0 and 2 and rest is 1. With a null out the ticks
// are all counted in rest.
int mo_send_pick(const bool *ticks, int n, int *out, int max, int *rest) {
    int got = 0, more = 0;
    for (int i = 0; ticks && i < n; i++) {
        if (!ticks[i]) continue;
        if (got < max && out)
            out[got++] = i;
        else
            more++;
    }
    if (rest) *rest = more;
    return got;
}

// The indexes are used as given, so the caller must keep them inside the table.
int mo_wire_bytes(const cs_map_object *objects, const int *indexes, int count, bool kill) {
    if (!objects || !indexes || count < 1 || count > OVERLAY_MAX_OBJECTS) return -1;
    for (int i = 0; i < count; i++) mo_to_overlay_record(objects[indexes[i]], kill, &g_records[i]);
    static uint8_t out[24576];
    return overlay_encode(g_records, count, out, sizeof out);
}

void mo_air_hint(int size, bool broadcast, char *buf, size_t buf_size, bool *too_big) {
    const bool big = broadcast && size > MO_BROADCAST_MAX;
    // Set before the buffer is checked, so a caller may ask for the verdict alone.
    if (too_big) *too_big = big;
    if (!buf || buf_size == 0) return;
    if (size < 1) {
        text_copy(buf, buf_size, "Nothing to send.");
    } else if (big) {
        std::snprintf(buf, buf_size,
                      "%d bytes: more than one broadcast carries (%d bytes). Send fewer objects at a time, or send "
                      "them to one station.",
                      size, MO_BROADCAST_MAX);
    } else if (size <= 160) {
        std::snprintf(buf, buf_size, "%d bytes: one short burst, a few seconds on the air.", size);
    } else {
        // Rounds up to whole frames of 601 bytes: 601 bytes give 1 frame, 602 give 2 and so about
        // 12 s.
        const int frames = (size + 600) / 601;
        std::snprintf(buf, buf_size,
                      "%d bytes before compression: at most %d bulk frame%s, about %d s on the air%s, plus the wait "
                      "for a clear channel.",
                      size, frames, frames == 1 ? "" : "s", frames * 6, broadcast ? "" : " (less on a strong link)");
    }
}

bool mo_callsign_ok(const char *text) { return callsign_rule_ok(text); }

// Signs the object as it stands now, so call it before any edit that follows the send; otherwise
// that edit would pass for sent.
void mo_mark_sent(cs_map_object *o, const char *to, int64_t sent_ms, int64_t tx_id) {
    if (!o) return;
    o->shared = 1;
    o->sent_ms = sent_ms;
    o->withdrawn_ms = 0;
    set_to(o, to, tx_id);
    o->sent_sig = mo_air_sig(*o);
}

void mo_mark_withdrawn(cs_map_object *o, const char *to, int64_t withdrawn_ms, int64_t tx_id) {
    if (!o) return;
    // At least 1, because the state tests take 0 as not withdrawn.
    o->withdrawn_ms = withdrawn_ms < 1 ? 1 : withdrawn_ms;
    set_to(o, to, tx_id);
}

bool contains_ci(const char *text, const char *part) {
    if (!text || !text[0]) return false;
    if (!part || !part[0]) return true;
    const size_t n = std::strlen(part);
    // Near the end of the text strncasecmp stops at the terminating zero, so a part longer than
    // the remainder cannot match.
    for (const char *p = text; *p; p++)
        if (strncasecmp(p, part, n) == 0) return true;
    return false;
}

// The state's word is searched too, so "queued" finds the queued objects.
bool mo_find_match(const cs_map_object &o, int state, const char *text) {
    if (!text || !text[0]) return true;
    return contains_ci(o.label, text) || contains_ci(o.group, text) || contains_ci(o.notes, text) ||
           contains_ci(o.symbol, text) || contains_ci(mo_show_word(state), text);
}
