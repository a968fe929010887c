// The net record's identifiers, roster rows, the drop and forget operations, and the ten net
// settings: their text forms when saved and their bounded reading when restored.
#include "daemon/nets/net_state.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "common/log.h"
#include "common/payloads/crc16.h"
#include "daemon/frames/net_frame.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// Holds what a station knows about its net in one net_state record and carries that record across
// restarts. Rows learned from others go through net_roster_take, which ranks sources and editions
// and settles number clashes, while net_roster_put writes a row without such checks. Leaving or
// changing the net clears the record through net_drop, which marks it for saving in persist_due.
// net_persist writes the settings and net_restore_from_settings reads them back: the net first,
// then the note of the net last left, because that note can cancel the restored number.
constexpr uint32_t k_default_cycle_s = 300;
// Bounds both the saved and the read orders text, so what net_persist cuts at 110 characters is
// read back whole by restore_orders.
constexpr size_t k_orders_max = 110;
// An exclusive bound: net_persist stops before the text reaches 2560 characters, so the longest
// saved roster is 2559, which is what k_read_roster accepts.
constexpr size_t k_roster_text_max = 2560;
constexpr size_t k_left_max = 40;

// Stored text lengths read at start.
constexpr size_t k_read_name = 15, k_read_number = 7, k_read_roster = 2559, k_read_left = 47;

// Roles that make net_restore bring back the roster and schedule a claim. "member", an empty text
// and null all give false.
bool is_seat_role(const char *role) {
    return role && (std::strcmp(role, "net_control") == 0 || std::strcmp(role, "net_delegate") == 0 ||
                    std::strcmp(role, "net_choice") == 0);
}

// Copies at most max_chars and cuts further when dst is smaller. src need not be terminated within
// max_chars, which lets callers copy one field out of a longer text. A null src gives an empty
// string; size must be at least 1.
void copy_text(char *dst, size_t size, const char *src, size_t max_chars) {
    size_t n = src ? strnlen(src, max_chars) : 0;
    if (n >= size) n = size - 1;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// A decimal number at p, at most max_digits digits; false (nothing read) when there is none.
bool read_u64(const char *&p, uint64_t *out, int max_digits = 19) {
    // The default of 19 digits cannot overflow: the largest such number is below 2^64. Digits past
    // the limit stay unread, so "1234" read with a limit of 3 gives 123 and leaves p at "4", where
    // the caller's separator check then fails.
    uint64_t v = 0;
    int n = 0;
    while (n < max_digits && p[n] >= '0' && p[n] <= '9') v = v * 10 + uint64_t(p[n++] - '0');
    if (n == 0) return false;
    p += n;
    *out = v;
    return true;
}

// Works on its own pointer q, so p stays where it was when a "-" has no digit after it. The limit
// of 18 digits keeps the value within int64_t in both signs.
bool read_i64(const char *&p, int64_t *out) {
    const bool neg = *p == '-';
    const char *q = neg ? p + 1 : p;
    uint64_t v = 0;
    if (!read_u64(q, &v, 18)) return false;
    p = q;
    *out = neg ? -int64_t(v) : int64_t(v);
    return true;
}

// The roster text: the edition, then "|callsign,number,flags" per row. A token that does not
// parse is skipped at its "|" and never read past.
void restore_roster(net_state *ns, const char *text) {
    // Edition 1 stands when the text is empty or has no leading number, since 0 means no edition.
    ns->edition = 1;
    if (!text || !*text) return;
    const char *p = text;
    uint64_t first = 0;
    if (read_u64(p, &first, 3)) {
        // Restores one edition later than was saved, so the restored roster does not pass for the
        // saved one: 3 becomes 4, and 15 wraps to 0, which is turned into 1.
        const uint8_t e = uint8_t((first + 1) & 15);
        ns->edition = e ? e : 1;
    }
    // Each pass starts at the next "|", and p is left just behind it, so every continue below
    // resumes the search inside the rejected token and finds the following row.
    while ((p = std::strchr(p, '|')) != nullptr) {
        p++;
        const char *end = std::strchr(p, '|');
        const size_t len = end ? size_t(end - p) : std::strlen(p);
        const char *comma = static_cast<const char *>(std::memchr(p, ',', len));
        // The comma search is limited to this token, so a token without a comma cannot borrow one
        // from the next row. An empty or overlong callsign is dropped rather than cut, because a
        // cut callsign would name another station.
        if (!comma || comma == p || size_t(comma - p) > NET_CALL_LEN) continue;
        char cs[NET_CALL_LEN + 1];
        copy_text(cs, sizeof cs, p, size_t(comma - p));
        const char *q = comma + 1;
        uint64_t number = 0, flags = 0;
        if (!read_u64(q, &number, 3) || *q != ',') continue;
        q++;
        // The flags must end exactly at the token's end, so trailing characters reject the row.
        if (!read_u64(q, &flags, 3) || (q != p + len)) continue;
        if (number < 1 || number > NET_ROSTER_MAX) continue;
        // A callsign listed twice keeps one row with the later values. New rows have a row edition
        // of 0, so confirmed_now does not count them as confirmed in a heard edition.
        net_roster_put(ns, cs, uint8_t(number), uint8_t(flags & 0x3F));
    }
}

// Standing orders: "tag|mail id|sender|subject", taken only when the stored mail still folds to
// the tag.
void restore_orders(net_state *ns, const char *text, station_manager *sm) {
    // Cleared before any check, so every early return below leaves the record without standing
    // orders.
    ns->orders_tag = 0;
    ns->orders_mail_id = 0;
    ns->orders_from[0] = ns->orders_subject[0] = '\0';
    if (!text || !sm) return;
    char buf[k_orders_max + 1];
    copy_text(buf, sizeof buf, text, k_orders_max);
    const char *p = buf;
    uint64_t tag = 0;
    int64_t id = 0;
    // The conditions run left to right and move p past each separator as they go, so their order
    // is the format itself. Something must follow the second bar.
    if (!read_u64(p, &tag, 3) || *p++ != '|' || !read_i64(p, &id) || *p++ != '|' || !*p) return;
    // net_crc_fold yields 1 to 255, so a tag outside that range cannot match a mail.
    if (tag < 1 || tag > 255 || id <= 0) return;
    size_t size = 0;
    // The payload is this function's own copy and is freed right after folding, before the tag
    // comparison can return.
    uint8_t *payload = station_manager_mail_payload_copy(sm, id, &size);
    if (!payload) return;
    const uint8_t folded = net_crc_fold(crc16(payload, size));
    std::free(payload);
    if (folded != tag) return;
    // The first bar ends the sender, so bars inside the subject survive. Without a bar the rest is
    // taken as the sender and the subject is empty.
    const char *bar = std::strchr(p, '|');
    const size_t from_len = bar ? size_t(bar - p) : std::strlen(p);
    copy_text(ns->orders_from, sizeof ns->orders_from, p, from_len < NET_CALL_LEN ? from_len : NET_CALL_LEN);
    copy_text(ns->orders_subject, sizeof ns->orders_subject, bar ? bar + 1 : "", 60);
    ns->orders_tag = uint8_t(tag);
    ns->orders_mail_id = id;
}

// Saved by net_persist and matched by text in net_restore and is_seat_role, so a changed spelling
// here must change there too. A station not holding the seat saves "member" even if delegate_role
// is set.
const char *role_text(const net_state *ns) {
    if (!net_is_nc(ns)) return "member";
    if (!ns->delegate_role) return "net_control";
    return ns->net_choice ? "net_choice" : "net_delegate";
}

// Stores one setting and folds the result into ok. A failure is logged and remembered but does not
// stop the later settings from being written.
bool setting(station_manager *sm, const char *key, const std::string &value, bool *ok) {
    const bool stored = station_manager_setting_set(sm, key, value.c_str());
    if (!stored) {
        const log_kv kv[] = {log_kv_str("key", key)};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "net_persist_failed", kv, 1);
    }
    *ok = *ok && stored;
    return stored;
}

// Declared apart from its definition so the format attribute can be attached, which makes the
// compiler check the arguments. The result is cut at 255 characters.
std::string text_of(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string text_of(const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

}  // namespace

// Zero is the empty state throughout: no net, no own number, no edition, free pass-along slots,
// and a cycle that falls back to the default.
void net_state_init(net_state *ns) { std::memset(ns, 0, sizeof *ns); }

// Ignores letter case. An empty or null callsign equals nothing, not even another empty one, so
// free slots never match a search.
bool net_cs_equal(const char *a, const char *b) { return a && b && *a && strcasecmp(a, b) == 0; }

// size must be at least 1, because size - 1 is computed unsigned. A longer callsign is cut and dst
// is always terminated.
void net_cs_copy(char *dst, size_t size, const char *src) {
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

uint32_t net_hash(uint64_t packed) { return net_hash_of(packed); }

uint8_t net_tag(uint32_t hash) { return net_hash_check(hash); }

// Editions run 1 to 15 and wrap to 1, skipping 0, which marks no edition.
uint8_t net_edition_raise(uint8_t edition) { return edition >= 15 ? 1 : uint8_t(edition + 1); }

// Counts forward steps on the ring of 15, giving 0 to 14: from 14 to 2 is (2 - 14 + 15) % 15 = 3,
// by way of 15 and 1. One step backward therefore reads as 14.
int net_edition_distance(uint8_t from, uint8_t to) { return (int(to) - int(from) + 15) % 15; }

// Folds to one byte that is never 0, leaving 0 free to mean no orders: 0x1234 gives 0x12 ^ 0x34 =
// 0x26, while equal halves such as 0x5555 would cancel to 0 and give 255 instead.
uint8_t net_crc_fold(uint16_t crc) {
    const uint8_t hi = uint8_t(crc >> 8), lo = uint8_t(crc);
    return hi == lo ? 255 : uint8_t(hi ^ lo);
}

// Needs both the held seat and a net, so a station whose net was forgotten stops counting as net
// control even if seat_standing is unchanged.
bool net_is_nc(const net_state *ns) { return ns && ns->seat_standing == NET_SEAT_HOLDING && ns->net_packed != 0; }

// Also finds rows flagged NET_ROW_LEFT; callers that want present stations must test the flag
// themselves.
const net_roster_row *net_roster_find_c(const net_state *ns, const char *callsign) {
    if (!ns || !callsign || !*callsign) return nullptr;
    for (int i = 0; i < ns->roster_count; i++)
        if (strcasecmp(ns->roster[i].callsign, callsign) == 0) return &ns->roster[i];
    return nullptr;
}

net_roster_row *net_roster_find(net_state *ns, const char *callsign) {
    return const_cast<net_roster_row *>(net_roster_find_c(ns, callsign));
}

// Adds or overwrites by callsign without looking for another holder of the number. An existing row
// keeps its source and edition marks; a new one starts with them zeroed. False means an empty
// callsign or a full roster.
bool net_roster_put(net_state *ns, const char *callsign, uint8_t number, uint8_t flags) {
    if (!callsign || !*callsign) return false;
    net_roster_row *row = net_roster_find(ns, callsign);
    if (!row) {
        if (ns->roster_count >= NET_ROSTER_MAX) return false;
        row = &ns->roster[ns->roster_count++];
        *row = net_roster_row{};
        copy_text(row->callsign, sizeof row->callsign, callsign, NET_CALL_LEN);
    }
    row->number = number;
    row->flags = flags;
    return true;
}

// Unrolls the wrapping edition into edition_seq, a running count that tells edition 4 from the
// edition 4 a full ring later. Returns false when the edition is refused, with nothing changed.
bool net_edition_heard(net_state *ns, uint8_t edition, bool strict) {
    if (edition == 0) return false;
    // The first edition heard, or the first under another net control, counts as one step, since
    // there is nothing comparable to measure from.
    int step = 1;
    if (ns->last_edition && net_cs_equal(ns->last_edition_nc, ns->nc_callsign)) {
        step = net_edition_distance(ns->last_edition, edition);
        if (step == 0) return true;
        // More than half the ring forward is read as a step back: last 3, now 2, is a distance of
        // 14. Strict callers refuse it; others accept it and advance the count by 14, which leaves
        // earlier rows unconfirmed.
        if (step > 7 && strict) return false;
    }
    ns->edition_seq += step;
    ns->last_edition = edition;
    ns->edition = edition;
    net_cs_copy(ns->last_edition_nc, sizeof ns->last_edition_nc, ns->nc_callsign);
    return true;
}

// Both marks must agree, because the edition alone repeats every 15 steps.
static bool confirmed_now(const net_roster_row &r, const net_state *ns, uint8_t edition) {
    return r.row_edition == edition && r.row_edition_seq == ns->edition_seq;
}

// Takes one row learned from source and returns its index. If the row is refused, the result is
// the index of the callsign's existing, unchanged row, or -1 when it has none. own_taken reports
// that this station lost its number to the newcomer. The order of values in net_row_source is its
// ranking, so reordering them changes who wins.
int net_roster_take(net_state *ns, const char *own_callsign, const char *callsign, uint8_t number,
                    uint8_t flags, net_row_source source, uint8_t edition, bool *own_taken) {
    if (own_taken) *own_taken = false;
    if (!ns || !callsign || !*callsign) return -1;
    const net_roster_row *found = net_roster_find_c(ns, callsign);
    const int found_at = found ? int(found - ns->roster) : -1;
    // Only a frame moves the edition forward, and it must do so before the checks below compare
    // rows with edition_seq. A frame with edition 0 is ignored.
    if (source == NET_SOURCE_FRAME && !net_edition_heard(ns, edition, false)) return found_at;
    // Within one edition a lower-ranked source cannot overwrite what a higher-ranked one has
    // confirmed; an equal rank may.
    if (found && confirmed_now(*found, ns, edition) && found->source > source) return found_at;
    const bool new_is_own = net_cs_equal(callsign, own_callsign);
    // A departing station needs no number of its own, so its row skips the clash search, and
    // departed holders are passed over as well.
    if (!(flags & NET_ROW_LEFT)) {
        for (int i = 0; i < ns->roster_count; i++) {
            net_roster_row &h = ns->roster[i];
            if (h.number != number || (h.flags & NET_ROW_LEFT) || net_cs_equal(h.callsign, callsign))
                continue;
            const bool holder_is_own = net_cs_equal(h.callsign, own_callsign);
            bool holder_wins;
            // Between two other stations, a holder confirmed in this edition stays against a lower
            // source, and the first of two copies stands. If B holds 7 from a copy in edition 4, a
            // copy giving C number 7 in edition 4 is refused.
            if (!new_is_own && !holder_is_own && confirmed_now(h, ns, edition))
                holder_wins = source < h.source || (source == NET_SOURCE_COPY && h.source == NET_SOURCE_COPY);
            else
                holder_wins = holder_is_own && !new_is_own && source == NET_SOURCE_COPY;
            // Logged before the removal below, which overwrites the slot that h refers to.
            const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("number", number),
                                 log_kv_str("cs", callsign), log_kv_str("holder", h.callsign),
                                 log_kv_str("kept", holder_wins ? h.callsign : callsign)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roster_clash", kv, std::size(kv));
            if (holder_wins) return found_at;
            if (holder_is_own) {
                // The number now belongs to another station, so keeping it would leave two
                // stations using one number.
                ns->own_number = 0;
                ns->own_number_provisional = 0;
                if (own_taken) *own_taken = true;
            }
            // Removes the holder by moving the last row into its slot. That changes row positions,
            // so frame_cursor restarts, the loop ends, and the callsign is looked up afresh below
            // instead of through found.
            ns->roster[i] = ns->roster[--ns->roster_count];
            ns->frame_cursor = 0;
            ns->persist_due = 1;
            break;
        }
    }
    net_roster_row *row = net_roster_find(ns, callsign);
    if (!row) {
        // Fails only when the roster is full, which ends in -1.
        if (!net_roster_put(ns, callsign, number, flags)) return -1;
        row = net_roster_find(ns, callsign);
    }
    row->number = number;
    row->flags = flags;
    row->source = source;
    row->row_edition = edition;
    row->row_edition_seq = ns->edition_seq;
    return int(row - ns->roster);
}

// Remembers a heard join request so this member can act on it later. Returns false without a net
// or own number, as net control, when the joiner is already listed and present, or when all slots
// are taken.
bool net_pass_hold(net_state *ns, const char *joiner, uint8_t asked, uint64_t heard_ms, uint64_t cycle_ms) {
    if (!ns->net_packed || !ns->own_number || net_is_nc(ns) || !joiner || !*joiner) return false;
    net_roster_row *row = net_roster_find(ns, joiner);
    if (row && !(row->flags & NET_ROW_LEFT)) return false;
    // A departed station's check-in row drops to the standing of a copy, so its old check-in no
    // longer counts as one in net_roster_take.
    if (row && row->source == NET_SOURCE_CHECKIN) row->source = NET_SOURCE_COPY;
    // Spreads members by number, 1.5 s apart: number 4 gets a place 6 s after the request was
    // heard.
    const uint64_t place_ms = heard_ms + uint64_t(ns->own_number) * 1500;
    net_pass_slot *free_slot = nullptr;
    for (net_pass_slot &s : ns->pass_along) {
        if (net_cs_equal(s.callsign, joiner)) {
            s.asked = asked;
            // A repeated request only ever moves the time later, to at least 13 s past this
            // member's place. Number 4 waits at least 19 s from the repeat.
            if (s.due_ms < place_ms + 13000) s.due_ms = place_ms + 13000;
            const log_kv kv[] = {log_kv_str("cs", s.callsign), log_kv_u64("in_ms", s.due_ms - heard_ms)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_join_held_for_answer", kv, std::size(kv));
            return true;
        }
        // The first free slot is only noted, since the joiner may still be found in a later slot
        // and must not be held twice.
        if (!s.callsign[0] && !free_slot) free_slot = &s;
    }
    if (!free_slot) return false;
    *free_slot = net_pass_slot{};
    net_cs_copy(free_slot->callsign, sizeof free_slot->callsign, joiner);
    free_slot->asked = asked;
    // A first request waits a full cycle beyond the member's place: with a 300 s cycle, number 4
    // is due after 306 s.
    free_slot->due_ms = place_ms + cycle_ms;
    const log_kv kv[] = {log_kv_str("cs", free_slot->callsign)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_join_held", kv, std::size(kv));
    return true;
}

// Frees the slot held for this callsign; a callsign that is not held changes nothing.
void net_pass_listed(net_state *ns, const char *callsign) {
    for (net_pass_slot &s : ns->pass_along)
        if (net_cs_equal(s.callsign, callsign)) s = net_pass_slot{};
}

uint32_t net_cycle_s(const net_state *ns) { return ns->cycle_period_s ? ns->cycle_period_s : k_default_cycle_s; }

// Clears what belongs to one net but leaves its name, the term, the seat standing and the note of
// the net last left. With forget, the cycle and join attempts go too. A new per-net field must be
// cleared here, or it will leak into the next net.
void net_drop(net_state *ns, bool forget) {
    // With no last edition, the next one heard counts as a first step in net_edition_heard.
    ns->last_edition = 0;
    ns->last_edition_nc[0] = '\0';
    ns->roster_count = 0;
    ns->edition = 0;
    ns->own_number = 0;
    ns->edition_seq = 0;
    ns->frame_cursor = ns->frame_round = 0;
    ns->own_row_term = 0;
    ns->ride_seq = 0;
    ns->leave_wanted = 0;
    ns->roll_active = 0;
    ns->roll_hold_until = 0;
    ns->followed_nc[0] = '\0';
    ns->owner[0] = '\0';
    ns->own_number_provisional = 0;
    ns->asked_number = ns->asked_number_provisional = 0;
    ns->roster_top = 0;
    ns->period_s = 0;
    ns->safety_critical = ns->delegate_role = ns->delegated = 0;
    ns->net_choice = ns->net_choice_restored = 0;
    ns->orders_tag = 0;
    ns->orders_mail_id = 0;
    ns->orders_from[0] = ns->orders_subject[0] = '\0';
    ns->roster_req_wanted = 0;
    ns->traffic = net_traffic{};
    ns->held = held_list_state{};
    std::memset(ns->edges, 0, sizeof ns->edges);
    std::memset(ns->relist, 0, sizeof ns->relist);
    std::memset(ns->pass_along, 0, sizeof ns->pass_along);
    ns->reach = net_reach{};
    ns->reach_advised[0] = '\0';
    ns->roster_ask = {};
    ns->handoff.count = ns->handoff.index = 0;
    ns->handoff.ack_due_ms = 0;
    ns->instruct = net_instruct_state{};
    ns->report.roll_pending = 0;
    ns->report.last_roll_known = 0;
    ns->join_first_at_ms = 0;
    ns->taken_over_from[0] = '\0';
    if (forget) {
        ns->cycle_period_s = 0;
        ns->join_tries = 0;
        ns->join_due_ms = 0;
        // A standing join outlives forgetting, so its target is kept.
        if (!ns->join_standing) {
            ns->join_packed = 0;
            ns->join_name[0] = '\0';
        }
    }
    ns->persist_due = 1;
}

// Setting the same net again does nothing, which protects the roster and own number. A different
// net drops everything learned about the old one.
void net_set_name(net_state *ns, uint64_t packed) {
    if (packed == ns->net_packed) return;
    ns->net_packed = packed;
    if (!net_name_unpack(packed, ns->net_name, sizeof ns->net_name)) ns->net_name[0] = '\0';
    net_drop(ns, false);
}

void net_forget(net_state *ns, const char *why) {
    // Logged before the name is cleared, otherwise the entry would name no net.
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("why", why ? why : "")};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_forgotten", kv, 2);
    ns->net_name[0] = '\0';
    ns->net_packed = 0;
    net_drop(ns, true);
}

// Empties the roster and edition tracking within the same net, keeping the owner, orders and
// period that net_drop would clear. With keep_number this station keeps its number although its
// own row is gone. It does not set persist_due.
void net_reset_membership(net_state *ns, bool keep_number) {
    ns->roster_count = 0;
    ns->frame_cursor = 0;
    ns->edition = 0;
    ns->edition_seq = 0;
    ns->last_edition = 0;
    ns->frame_round = 0;
    ns->own_row_term = 0;
    ns->ride_seq = 0;
    ns->roll_active = 0;
    ns->roll_hold_until = 0;
    ns->asked_number = ns->asked_number_provisional = 0;
    std::memset(ns->pass_along, 0, sizeof ns->pass_along);
    if (!keep_number) {
        ns->own_number = 0;
        ns->own_number_provisional = 0;
        ns->rejoin_with_number = 0;
    }
}

// Reads the current net, so it must run before net_forget clears it. Leaving the same net again
// keeps an earlier acknowledgement; leaving a different one starts unacknowledged.
void net_left_note(net_state *ns, int64_t now_s) {
    if (ns->left_packed != ns->net_packed) ns->left_acked = 0;
    ns->left_packed = ns->net_packed;
    copy_text(ns->left_name, sizeof ns->left_name, ns->net_name, NET_NAME_LEN);
    ns->left_time_s = now_s;
    ns->persist_due = 1;
}

// Applies the saved texts to the record. A name that does not pack skips everything but the log
// entry and the cleared save mark.
void net_restore(net_state *ns, const net_restore_args *a, const char *own_callsign, station_manager *sm,
                 uint64_t now_ms) {
    uint64_t packed = 0;
    const bool packs = a->name && net_name_pack(a->name, &packed);
    if (packs) {
        // The drop must come first, since it would wipe the number, owner and roster filled in
        // below.
        if (packed != ns->net_packed) {
            ns->net_packed = packed;
            net_name_unpack(packed, ns->net_name, sizeof ns->net_name);
            net_drop(ns, false);
        }
        if (a->number >= 1 && a->number <= NET_ROSTER_MAX) {
            ns->own_number = uint8_t(a->number);
            if (own_callsign && *own_callsign) net_roster_put(ns, own_callsign, ns->own_number, 0);
            if (a->provisional) {
                ns->own_number_provisional = 1;
                // A member with a provisional number asks again with that number; a seat role goes
                // through the scheduled claim instead.
                if (!is_seat_role(a->role)) {
                    ns->rejoin_with_number = 1;
                    ns->rejoin_reason = "restart";
                }
            }
        }
        if (a->term >= 0) ns->term = uint16_t(a->term & 15);
        if (a->period_s == 150 || a->period_s == 600)
            ns->period_s = uint16_t(a->period_s);
        else if (a->period_s > 150 && a->period_s < 600)
            ns->period_s = uint16_t((a->period_s - 135) / 30 * 30 + 150);
        ns->safety_critical = a->safety_critical;
        ns->delegated = a->delegated;
        restore_orders(ns, a->orders_text, sm);
        if (a->owner && *a->owner) copy_text(ns->owner, sizeof ns->owner, a->owner, NET_CALL_LEN);
        if (a->role && std::strcmp(a->role, "net_choice") == 0) {
            ns->delegate_role = 1;
            // The restored choice is kept apart from net_choice, which stays as it was until
            // something else sets it.
            if (a->number > 0) ns->net_choice_restored = 1;
        } else if (a->role && std::strcmp(a->role, "net_delegate") == 0) {
            ns->delegate_role = 1;
        }
        if (is_seat_role(a->role) && a->number > 0) {
            restore_roster(ns, a->roster_text);
            // Replaces the term set above with the one before it: 5 becomes 4, and 1 or 0 gives 0.
            ns->term = a->term < 1 ? 0 : uint16_t((a->term - 1) & 15);
            // Must precede the due time, which is computed from net_cycle_s.
            if (ns->period_s) ns->cycle_period_s = ns->period_s;
            ns->claim_kind = NET_CLAIM_RESTORE;
            // The seat is not resumed at once but claimed after two cycles: 600 s at the default
            // cycle, 1200 s for a period of 600.
            ns->claim_due_ms = now_ms + 2ull * net_cycle_s(ns) * 1000ull;
        }
    }
    const log_kv kv[] = {log_kv_str("net", ns->net_name),          log_kv_u32("number", ns->own_number),
                         log_kv_u32("term", ns->term),             log_kv_str("role", a->role ? a->role : ""),
                         log_kv_u32("roster", ns->roster_count),   log_kv_str("owner", ns->owner)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_restored", kv, 6);
    if (a->join_standing && packs) {
        ns->join_packed = packed;
        copy_text(ns->join_name, sizeof ns->join_name, ns->net_name, NET_NAME_LEN);
        ns->join_standing = 1;
    }
    // Comes last because net_drop above sets the mark, and loading alone should not ask for a
    // save.
    ns->persist_due = 0;
}

// Parses "name|time|acknowledged" completely before changing the record, so a damaged text leaves
// it untouched.
void net_left_restore(net_state *ns, const char *text) {
    if (!text) return;
    char buf[k_read_left + 1];
    copy_text(buf, sizeof buf, text, k_read_left);
    const char *bar = std::strchr(buf, '|');
    if (!bar || bar == buf || bar - buf > NET_NAME_LEN) return;
    char name[NET_NAME_LEN + 1];
    copy_text(name, sizeof name, buf, size_t(bar - buf));
    const char *p = bar + 1;
    int64_t when = 0;
    int64_t acked = 0;
    if (!read_i64(p, &when) || *p++ != '|' || !read_i64(p, &acked)) return;
    uint64_t packed = 0;
    if (!net_name_pack(name, &packed)) return;
    ns->left_packed = packed;
    net_name_unpack(packed, ns->left_name, sizeof ns->left_name);
    ns->left_time_s = when;
    ns->left_acked = acked != 0;
    // If the net just restored is the one this station had left, its number is dropped again. This
    // is why it runs after net_restore.
    if (packed == ns->net_packed && !net_is_nc(ns)) {
        ns->own_number = 0;
        ns->leave_wanted = 0;
    }
}

bool net_restore_from_settings(net_state *ns, station_manager *sm, const char *own_callsign, uint64_t now_ms) {
    if (!sm) return false;
    // A failed read becomes an empty string, which the parsers below treat as a missing value.
    auto get = [sm](const char *key, size_t max, std::string *out) {
        std::string buf(max + 1, '\0');
        if (!station_manager_setting_get(sm, key, buf.data(), buf.size())) buf[0] = '\0';
        *out = buf.c_str();
    };
    std::string name, role, standing, number, term, period, roster, owner, orders, left;
    get("net_name", k_read_name, &name);
    get("net_role", k_read_name, &role);
    get("net_join_standing", k_read_name, &standing);
    get("net_number", k_read_number, &number);
    get("net_term", k_read_number, &term);
    get("net_period", k_read_number, &period);
    get("net_roster2", k_read_roster, &roster);
    get("net_owner", k_read_name, &owner);
    get("net_orders", k_orders_max, &orders);
    get("net_left", k_read_left, &left);
    // A standing join is enough to restore from: without a saved net name, its name is used
    // instead.
    const bool restoring = !name.empty() || !standing.empty();
    if (restoring) {
        auto value = [](const std::string &s) {
            const char *p = s.c_str();
            uint64_t v = 0;
            // Reads leading digits only, so "12p" gives 12 and the letter is examined separately.
            // Seven digits fit an int, and no digits give 0.
            return read_u64(p, &v, 7) ? int(v) : 0;
        };
        // The arguments point into the local strings, which must therefore outlive the net_restore
        // call.
        const net_restore_args args{.name = name.empty() ? standing.c_str() : name.c_str(),
                                    .number = value(number),
                                    .provisional = number.find('p') != std::string::npos,
                                    .term = value(term),
                                    .role = role.c_str(),
                                    .join_standing = !standing.empty(),
                                    .roster_text = roster.c_str(),
                                    .owner = owner.c_str(),
                                    .period_s = value(period),
                                    .safety_critical = period.find('s') != std::string::npos,
                                    .delegated = period.find('d') != std::string::npos,
                                    .orders_text = orders.c_str()};
        net_restore(ns, &args, own_callsign, sm, now_ms);
    }
    net_left_restore(ns, left.c_str());
    return restoring;
}

// Writes all ten settings even after one fails and returns true only if each was stored. Without a
// station manager it returns false and leaves persist_due set.
bool net_persist(net_state *ns, station_manager *sm) {
    if (!sm) return false;
    bool ok = true;
    setting(sm, "net_name", ns->net_name, &ok);
    setting(sm, "net_number",
            text_of("%u%s", unsigned(ns->own_number), ns->own_number && ns->own_number_provisional ? "p" : ""), &ok);
    setting(sm, "net_term", text_of("%u", unsigned(ns->term)), &ok);
    setting(sm, "net_role", role_text(ns), &ok);
    setting(sm, "net_join_standing", ns->join_standing ? ns->join_name : "", &ok);
    setting(sm, "net_owner", ns->owner, &ok);
    setting(sm, "net_period",
            text_of("%u%s%s", unsigned(ns->period_s), ns->safety_critical ? "s" : "", ns->delegated ? "d" : ""), &ok);
    std::string orders;
    if (ns->orders_tag) {
        orders = text_of("%u|%lld|%s|%s", unsigned(ns->orders_tag), static_cast<long long>(ns->orders_mail_id),
                         ns->orders_from, ns->orders_subject);
        if (orders.size() > k_orders_max) orders.resize(k_orders_max);
    }
    setting(sm, "net_orders", orders, &ok);
    std::string roster;
    // Only the seat holder saves a roster; others store an empty text, which clears an older one.
    if (net_is_nc(ns)) {
        roster = text_of("%u", unsigned(ns->edition));
        for (int i = 0; i < ns->roster_count; i++) {
            const net_roster_row &r = ns->roster[i];
            // Masking with 0xDD leaves out the flag bits in 0x22. Reading applies 0x3F, so just
            // the bits in 0x1D survive a restart.
            const std::string row = text_of("|%s,%u,%u", r.callsign, unsigned(r.number), unsigned(r.flags & 0xDD));
            // Stops at a whole row, so the saved text never ends in a partial one.
            if (roster.size() + row.size() >= k_roster_text_max) break;
            roster += row;
        }
    }
    setting(sm, "net_roster2", roster, &ok);
    std::string left;
    if (ns->left_packed) {
        left = text_of("%s|%lld|%d", ns->left_name, static_cast<long long>(ns->left_time_s), ns->left_acked ? 1 : 0);
        if (left.size() > k_left_max) left.resize(k_left_max);
    }
    setting(sm, "net_left", left, &ok);
    // Cleared whatever the outcome, so after a failure only the return value tells the caller.
    ns->persist_due = 0;
    return ok;
}
