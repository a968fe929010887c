/*
 * Keeps a fixed ring of chat lines and a packed array of compose claims, and turns changes to them
 * into JSON events on the "seats" stream. A chat line is checked and stored under the chat mutex,
 * then published from a copy after the mutex is released. Claims have no lock of their own;
 * claiming and listing both begin by dropping the claims whose session is gone, judged by the
 * server's session list. The functions at the end look up state and server from the daemon record
 * and pass the call on.
 */
#include "daemon/control/seats.h"

#include <cstdio>
#include <cstring>

#include "common/arena.h"
#include "common/text.h"
#include "daemon/control/control_plane_record.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/udp_server.h"

// The claims are reset inside the same lock, but the mutex does not guard them elsewhere, so no
// command may be working on claims during this call.
void seat_state_init(seat_state *st) {
    if (!st) return;
    std::lock_guard<std::mutex> g(st->chat_mu);
    for (auto &l : st->chat) l = seat_chat_line{};
    st->chat_oldest = 0;
    st->chat_held = 0;
    st->chat_seq = 0;
    for (auto &c : st->claims) c = compose_claim{};
    st->claim_count = 0;
}

// The state owns no separate memory, so emptying it is enough, and it can be used again
// afterwards.
void seat_state_destroy(seat_state *st) { seat_state_init(st); }

// Live sessions, in slot order; the count.
static int live_sessions(udp_server *s, session_info *items) {
    // No server means no live sessions, so pruning without a server drops each held claim.
    if (!s) return 0;
    // The listing takes the server lock and frees expired sessions on the way, so even a name
    // lookup can change the session table.
    return udp_server_session_list(s, udp_server_now_ms(s), items, UDP_MAX_SESSIONS);
}

// Id 7 gives "op-7"; the longest result, "op-4294967295", has 13 characters and fits the 32 bytes.
static void default_name(uint32_t client_id, char out[32]) { std::snprintf(out, 32, "op-%u", client_id); }

bool seat_state_operator_name(udp_server *s, uint32_t client_id, char out[32]) {
    if (!out) return false;
    out[0] = '\0';
    if (client_id == 0) return false;
    session_info items[UDP_MAX_SESSIONS];
    const int n = live_sessions(s, items);
    for (int i = 0; i < n; i++) {
        if (items[i].client_id != client_id) continue;
        if (items[i].client_name[0])
            text_copy(out, 32, items[i].client_name, 31, TEXT_CUT_UTF8);
        else
            default_name(client_id, out);
        return true;
    }
    return false;
}

// The event leaves out the origin member and sequence. When its JSON cannot be built, nothing is
// sent and the line stays in the ring.
static void publish_line(udp_server *s, const seat_chat_line &l) {
    ReplyObject ev;
    ev.str("stream", "seats")
        .str("type", "station_chat_line")
        .str("from", l.from)
        .num("client_id", l.client_id);
    ev.str("text", l.text).num("ms", l.ms);
    if (const char *j = ev.text()) udp_server_publish(s, "seats", j);
}

bool seat_state_chat_append(seat_state *st, udp_server *s, uint32_t client_id, const char *from,
                            const char *text, int64_t ms, const char *origin_member, int32_t origin_seq,
                            bool publish) {
    // An overlong text is refused, not cut: 256 bytes pass and 257 do not, so the copy into the
    // 257-byte field below never shortens it.
    if (!st || !text || !text[0] || std::strlen(text) > SEAT_CHAT_TEXT_MAX) return false;
    const bool has_origin = origin_member && origin_member[0];
    seat_chat_line copy;
    {
        // The duplicate search and the insertion share one lock; otherwise two threads bringing
        // the same line could both find it absent and add it twice.
        std::lock_guard<std::mutex> g(st->chat_mu);
        if (has_origin) {
            char cut[17];
            // Stored member names are cut to 16 bytes, so the name must be cut the same way before
            // comparing, or a longer one would never match its stored form.
            text_copy(cut, sizeof cut, origin_member, 16, TEXT_CUT_UTF8);
            for (int i = 0; i < st->chat_held; i++) {
                const seat_chat_line &l = st->chat[(st->chat_oldest + i) % SEAT_CHAT_LINES];
                if (l.origin_seq == origin_seq && std::strcmp(l.origin_member, cut) == 0) return false;
            }
        }
        // With 3 lines held from index 0 this is index 3. With 100 held it is chat_oldest itself,
        // so the oldest line is overwritten and chat_oldest then moves one on.
        seat_chat_line &slot = st->chat[(st->chat_oldest + st->chat_held) % SEAT_CHAT_LINES];
        slot = seat_chat_line{};
        slot.ms = ms;
        slot.client_id = client_id;
        text_copy(slot.from, sizeof slot.from, from, 31, TEXT_CUT_UTF8);
        text_copy(slot.text, sizeof slot.text, text, SEAT_CHAT_TEXT_MAX, TEXT_CUT_UTF8);
        text_copy(slot.origin_member, sizeof slot.origin_member, has_origin ? origin_member : "", 16,
                  TEXT_CUT_UTF8);
        slot.origin_seq = origin_seq;
        if (st->chat_held == SEAT_CHAT_LINES)
            st->chat_oldest = (st->chat_oldest + 1) % SEAT_CHAT_LINES;
        else
            st->chat_held++;
        // Another thread may overwrite the slot once the mutex is released, so publishing uses
        // this copy.
        copy = slot;
    }
    if (publish && s) publish_line(s, copy);
    return true;
}

int seat_state_chat_recent(seat_state *st, seat_chat_line *out, int n) {
    if (!st || !out || n <= 0) return 0;
    std::lock_guard<std::mutex> g(st->chat_mu);
    const int take = n < st->chat_held ? n : st->chat_held;
    const int first = st->chat_held - take;
    for (int i = 0; i < take; i++) out[i] = st->chat[(st->chat_oldest + first + i) % SEAT_CHAT_LINES];
    return take;
}

int32_t seat_state_chat_next_seq(seat_state *st) {
    if (!st) return 0;
    std::lock_guard<std::mutex> g(st->chat_mu);
    // The first number after init is 1, which leaves 0 for a null state.
    return ++st->chat_seq;
}

// Expects i below claim_count. With three claims, dropping index 0 moves claim 2 there and clears
// slot 2, so the order of claims is not kept.
static void drop_claim(seat_state *st, int i) {
    st->claims[i] = st->claims[st->claim_count - 1];
    st->claims[st->claim_count - 1] = compose_claim{};
    st->claim_count--;
}

void seat_state_claims_prune(seat_state *st, udp_server *s) {
    if (!st) return;
    session_info items[UDP_MAX_SESSIONS];
    const int n = live_sessions(s, items);
    // The index stays put after a drop, because the claim moved into the gap has not been checked
    // yet.
    for (int i = 0; i < st->claim_count;) {
        bool live = false;
        for (int k = 0; k < n && !live; k++) live = items[k].client_id == st->claims[i].client_id;
        if (live)
            i++;
        else
            drop_claim(st, i);
    }
}

// The claims array as JSON text (held claims only, no pruning); null when building failed.
static bool claims_array(seat_state *st, ReplyArray *list) {
    for (int i = 0; i < st->claim_count; i++) {
        const compose_claim &c = st->claims[i];
        ReplyObject o;
        o.num("mail_id", c.mail_id)
            .num("client_id", c.client_id)
            .str("operator", c.op)
            .num("since_ms", c.since);
        list->element(o.text());
    }
    return list->text() != nullptr;
}

int seat_state_claim(seat_state *st, udp_server *s, int64_t mail_id, uint32_t client_id, bool active,
                     int64_t now_ms) {
    if (!st || mail_id <= 0 || client_id == 0) return 0;
    seat_state_claims_prune(st, s);
    // An earlier claim by this seat on this mail goes first, for a release and a renewal alike. A
    // renewal thus gets a new start time and succeeds even at 16 held. Claims of other seats on
    // the same mail stay.
    for (int i = 0; i < st->claim_count;) {
        if (st->claims[i].client_id == client_id && st->claims[i].mail_id == mail_id)
            drop_claim(st, i);
        else
            i++;
    }
    if (active) {
        if (st->claim_count >= SEAT_CLAIMS_MAX) return -1;
        compose_claim &c = st->claims[st->claim_count++];
        c = compose_claim{};
        c.mail_id = mail_id;
        c.client_id = client_id;
        if (!seat_state_operator_name(s, client_id, c.op)) default_name(client_id, c.op);
        c.since = now_ms;
    }
    if (s) {
        ReplyArray list;
        if (claims_array(st, &list)) {
            ReplyObject ev;
            // Subscribers receive the whole list, not the difference. If it cannot be built the
            // claim still stands and the result is still 1.
            ev.str("stream", "seats").str("type", "compose_claims").raw("claims", list.text());
            if (const char *j = ev.text()) udp_server_publish(s, "seats", j);
        }
    }
    return 1;
}

const char *seat_state_claims_json(seat_state *st, udp_server *s, arena *a) {
    if (!st || !a) return nullptr;
    seat_state_claims_prune(st, s);
    ReplyArray list;
    if (!claims_array(st, &list)) return nullptr;
    const char *text = list.text();
    const size_t n = std::strlen(text);
    // The text comes from the local list, so it is copied with its terminator into the arena to
    // outlive this call.
    char *out = static_cast<char *>(arena_alloc(a, n + 1));
    if (!out) return nullptr;
    std::memcpy(out, text, n + 1);
    return out;
}

// ---- daemon record forms ----

static udp_server *server_of(zevrad_daemon *d) { return control_plane_server(control_plane_of(d)); }

bool seat_operator_name(zevrad_daemon *d, uint32_t client_id, char out[32]) {
    return seat_state_operator_name(server_of(d), client_id, out);
}

bool seat_chat_append(zevrad_daemon *d, uint32_t client_id, const char *from, const char *text, int64_t ms,
                      const char *origin_member, int32_t origin_seq, bool publish) {
    return seat_state_chat_append(zevrad_seats(d), server_of(d), client_id, from, text, ms, origin_member,
                                  origin_seq, publish);
}

int seat_chat_recent(zevrad_daemon *d, seat_chat_line *out, int n) {
    return seat_state_chat_recent(zevrad_seats(d), out, n);
}

const char *seat_claims_json(zevrad_daemon *d, arena *a) {
    return seat_state_claims_json(zevrad_seats(d), server_of(d), a);
}
