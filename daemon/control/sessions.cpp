// Session table and subscriptions of the control server (see udp_server.h).
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/platform.h"
#include "common/text.h"
#include "daemon/control/control_log.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/udp_server_internal.h"

// A live session with this id, or null. An expired one is freed and logged. Lock held.
static udp_session *find_live(udp_server *s, uint32_t id, int64_t now_ms) {
    // Free slots carry id 0, so a search for 0 would otherwise return a free slot as a session.
    if (id == 0) return nullptr;
    for (auto &ss : s->sessions) {
        if (ss.client_id != id) continue;
        const int64_t idle = now_ms - ss.last_seen;
        // A session idle for exactly the limit is still live. Expiry happens on lookup, so an
        // expired session stays in its slot until some call comes across it.
        if (idle > UDP_SESSION_IDLE_MS) {
            // While the server lock is held, messages go through udp_server_log; ctl_log and
            // ctl_log_event are called here only after it is released. The message must also
            // precede the memset, which wipes the id.
            udp_server_log(s, CTL_INFO, "Session %u expired (idle %lld ms)", ss.client_id,
                           static_cast<long long>(idle));
            // Zeroing is what frees a slot: the id becomes 0, and account, role and subscriptions
            // go with it.
            std::memset(&ss, 0, sizeof ss);
            return nullptr;
        }
        // The pointer leads into the table itself, so callers may read through it only while they
        // hold the lock.
        return &ss;
    }
    return nullptr;
}

// Expired sessions that still occupy a slot count as in use, since idle time is not looked at.
// Lock held.
static bool id_in_use(udp_server *s, uint32_t id) {
    for (const auto &ss : s->sessions)
        if (ss.client_id == id) return true;
    return false;
}

// Client ids are drawn at random from 1 to 2^31 - 1 so that they cannot be guessed from one another.
static uint32_t draw_client_id(udp_server *s) {
    // When the clock has to stand in for random bytes, the counter makes draws within the same
    // millisecond differ, including the retries of this loop.
    static std::atomic<uint32_t> fallback_counter{0};
    for (int attempt = 0; attempt < 64; attempt++) {
        uint32_t v = 0;
        if (platform_random_bytes(&v, sizeof v) != 0) {
            v = static_cast<uint32_t>(platform_raw_ms()) * 0x9e3779b1u ^
                (fallback_counter.fetch_add(1) * 0x85ebca6bu);
        }
        v &= 0x7fffffffu;
        // Zero is rejected because it marks a free slot. An id already in the table is drawn
        // again, since lookups stop at the first slot that matches.
        if (v != 0 && !id_in_use(s, v)) return v;
    }
    // After 64 failed draws the caller gets 0 and treats it like a table without room.
    return 0;
}

// Opens a session for the peer at `peer`. Lock not held.
static uint32_t session_create(udp_server *s, const sockaddr_in &peer, const char *name, int role,
                               const char *account, int account_version, bool guest) {
    // One lock spans the search for a slot, the draw of the id and the filling in, so no other
    // thread can take the same slot or id in between.
    udp_server_lock(s);
    const int64_t now = udp_server_now_ms(s);
    udp_session *slot = nullptr;
    for (auto &ss : s->sessions) {
        if (ss.client_id == 0) {
            slot = &ss;
            break;
        }
        const int64_t idle = now - ss.last_seen;
        // An expired session gives up its slot here, so seats that left without signing out do not
        // keep the table full.
        if (idle > UDP_SESSION_IDLE_MS) {
            udp_server_log(s, CTL_INFO, "Session %u expired (idle %lld ms)", ss.client_id,
                           static_cast<long long>(idle));
            std::memset(&ss, 0, sizeof ss);
            slot = &ss;
            break;
        }
    }
    uint32_t id = slot ? draw_client_id(s) : 0;
    if (slot && id != 0) {
        std::memset(slot, 0, sizeof *slot);
        slot->client_id = id;
        slot->role = role;
        slot->guest = guest;
        slot->account_version = account_version;
        text_copy(slot->account, sizeof slot->account, account);
        slot->addr = peer;
        slot->created = slot->last_seen = now;
        text_copy(slot->client_name, sizeof slot->client_name, name, SIZE_MAX, TEXT_CUT_UTF8);
    }
    char name_copy[32];
    // The name is copied under the lock because the log line below is written after release, when
    // the slot may already belong to another session.
    if (slot && id != 0) std::memcpy(name_copy, slot->client_name, sizeof name_copy);
    udp_server_unlock(s);
    // A full table and a failed id draw end in the same event and the same result, 0.
    if (!slot || id == 0) {
        ctl_log_event(CTL_WARN, CTL_CAT_SESSION, "session_table_full",
                      {ctl_kv::num("sessions", UDP_MAX_SESSIONS)});
        return 0;
    }
    ctl_log(CTL_INFO, CTL_CAT_GENERAL, "Session created: client_id=%u name='%s'", id, name_copy);
    return id;
}

uint32_t udp_server_session_create_for_current_request(udp_server *s, const char *name, int role,
                                                       const char *account, int account_version, bool guest) {
    if (!s) return 0;
    // Flag and sender are read together so that they belong to the same request. The lock is
    // released before session_create, which takes it itself.
    udp_server_lock(s);
    const bool in_flight = s->in_flight;
    const sockaddr_in peer = s->current_sender;
    udp_server_unlock(s);
    if (!in_flight) {
        ctl_log(CTL_WARN, CTL_CAT_GENERAL, "session_create: no request in flight");
        return 0;
    }
    return session_create(s, peer, name, role, account, account_version, guest);
}

uint32_t udp_server_session_create_for_ticket(udp_server *s, const reply_ticket *t, const char *name,
                                              int role, const char *account, int account_version,
                                              bool guest) {
    // The peer comes from the ticket, not from the request in flight, so a session can still be
    // opened after the request that asked for it is over.
    if (!s || !t || t->valid != 1) return 0;
    sockaddr_in peer;
    std::memcpy(&peer, &t->addr, sizeof peer);
    return session_create(s, peer, name, role, account, account_version, guest);
}

// Why a command's client id was refused.
enum id_refusal { ID_ACCEPTED, ID_UNKNOWN, ID_OTHER_SOURCE };

// True when another live session than ss has its address at exactly this source. Lock held.
static bool source_held_by_other(udp_server *s, const udp_session *ss, const sockaddr_in &from,
                                 int64_t now_ms) {
    for (const auto &o : s->sessions) {
        // Expired sessions are passed over without being freed, so a stale one does not block a
        // port. Slots with id 0 hold no session.
        if (&o == ss || o.client_id == 0 || now_ms - o.last_seen > UDP_SESSION_IDLE_MS) continue;
        // Address and port are both compared in network byte order, so no conversion is needed.
        if (o.addr.sin_addr.s_addr == from.sin_addr.s_addr && o.addr.sin_port == from.sin_port) return true;
    }
    return false;
}

// A session id is a bearer secret held by the source that signed in. The command in flight may
// use it from that source, or from another port of the same host (a peer whose port changed keeps
// its session) while no other live session holds that port: a second program or browser behind
// the same address cannot act for a session it did not open. Lock held.
static id_refusal check_source(udp_server *s, udp_session *ss, int64_t now_ms) {
    const sockaddr_in &from = s->current_sender;
    if (ss->addr.sin_addr.s_addr != from.sin_addr.s_addr) return ID_OTHER_SOURCE;
    if (ss->addr.sin_port == from.sin_port) return ID_ACCEPTED;
    // Example: a session signed in from port 5000 and its id now arrives from port 6000 of the
    // same host. It is accepted unless another live session sits at port 6000.
    return source_held_by_other(s, ss, from, now_ms) ? ID_OTHER_SOURCE : ID_ACCEPTED;
}

bool udp_server_session_touch(udp_server *s, uint32_t id, int64_t now_ms) {
    if (!s) return false;
    udp_server_lock(s);
    udp_session *ss = find_live(s, id, now_ms);
    id_refusal why = ss ? ID_ACCEPTED : ID_UNKNOWN;
    // Without a request in flight there is no source to compare, so a live id is enough and the
    // stored address stays as it is.
    if (ss && s->in_flight) why = check_source(s, ss, now_ms);
    // The address may change only after check_source has compared the old one with the sender. A
    // refused command changes neither address nor last_seen, so it cannot keep a session alive or
    // redirect its events.
    if (why == ID_ACCEPTED) {
        if (s->in_flight) ss->addr = s->current_sender;  // events follow the peer's port
        ss->last_seen = now_ms;
    }
    bool refused = false;
    char from[INET_ADDRSTRLEN] = "", own[INET_ADDRSTRLEN] = "";
    int from_port = 0, own_port = 0;
    // Only a refusal with a request in flight is logged, since otherwise there is no sender to
    // report. The details are copied here because the session must not be read after unlocking.
    if (why != ID_ACCEPTED && s->in_flight) {
        refused = true;
        inet_ntop(AF_INET, &s->current_sender.sin_addr, from, sizeof from);
        from_port = ntohs(s->current_sender.sin_port);
        // A session that was found but refused means another source; its own address is noted for
        // the log. For an unknown id there is none.
        if (ss) {
            inet_ntop(AF_INET, &ss->addr.sin_addr, own, sizeof own);
            own_port = ntohs(ss->addr.sin_port);
        }
    }
    udp_server_unlock(s);
    // Refusals share the sources' log budgets: enough to see who probes, too few for a stream of
    // guessed ids to push the record out of the run log.
    const bool log_it = refused && ctl_refusal_due();
    if (log_it && why == ID_UNKNOWN) {
        ctl_log_event(CTL_WARN, CTL_CAT_SESSION, "client_id_refused",
                      {ctl_kv::num("client_id", id), ctl_kv::str("from", from),
                       ctl_kv::num("port", from_port), ctl_kv::str("reason", "unknown_or_expired")});
    } else if (log_it) {
        ctl_log_event(CTL_WARN, CTL_CAT_SESSION, "client_id_refused",
                      {ctl_kv::num("client_id", id), ctl_kv::str("from", from),
                       ctl_kv::num("port", from_port), ctl_kv::str("reason", "other_source"),
                       ctl_kv::str("signed_in_from", own), ctl_kv::num("signed_in_port", own_port)});
    }
    return why == ID_ACCEPTED;
}

// Gives -1 for an unknown or expired id. Asking does not renew last_seen; in these functions only
// creation and udp_server_session_touch set it.
int udp_server_session_role(udp_server *s, uint32_t id) {
    if (!s || id == 0) return -1;
    udp_server_lock(s);
    udp_session *ss = find_live(s, id, udp_server_now_ms(s));
    const int role = ss ? ss->role : -1;
    udp_server_unlock(s);
    return role;
}

// On false, buf and version_out are left untouched, so callers must check the result before using
// them.
bool udp_server_session_account(udp_server *s, uint32_t id, char *buf, size_t size, int *version_out) {
    if (!s || !buf || size == 0) return false;
    udp_server_lock(s);
    udp_session *ss = find_live(s, id, udp_server_now_ms(s));
    if (ss) {
        text_copy(buf, size, ss->account);
        if (version_out) *version_out = ss->account_version;
    }
    udp_server_unlock(s);
    return ss != nullptr;
}

// Changes role and account version together under the lock, while id, address, subscriptions and
// last_seen stay as they are.
bool udp_server_session_adopt_role(udp_server *s, uint32_t id, int role, int account_version) {
    if (!s) return false;
    udp_server_lock(s);
    udp_session *ss = find_live(s, id, udp_server_now_ms(s));
    if (ss) {
        ss->role = role;
        ss->account_version = account_version;
    }
    udp_server_unlock(s);
    return ss != nullptr;
}

bool udp_server_session_destroy(udp_server *s, uint32_t id) {
    if (!s) return false;
    udp_server_lock(s);
    udp_session *ss = find_live(s, id, udp_server_now_ms(s));
    // This also ends the subscriptions, which are stored in the slot.
    if (ss) std::memset(ss, 0, sizeof *ss);
    udp_server_unlock(s);
    // After unlocking, ss is only tested against null; the slot behind it may already hold a new
    // session.
    if (ss) ctl_log(CTL_INFO, CTL_CAT_GENERAL, "Session destroyed: client_id=%u", id);
    return ss != nullptr;
}

// Frees every expired session (listings report live ones only). Lock held.
static void expire_all(udp_server *s, int64_t now_ms) {
    // Called for its side effect of freeing an expired session; the result is not needed. Ids are
    // unique in the table, so the lookup reaches this very slot.
    for (auto &ss : s->sessions)
        if (ss.client_id != 0) find_live(s, ss.client_id, now_ms);
}

int udp_server_session_list(udp_server *s, int64_t now_ms, session_info *items, int n) {
    if (!s || !items || n <= 0) return 0;
    int count = 0;
    udp_server_lock(s);
    // With expired sessions freed first, the loop only has to skip free slots.
    expire_all(s, now_ms);
    for (const auto &ss : s->sessions) {
        // When there are more sessions than n, the first n in slot order are returned and the rest
        // are left out without notice.
        if (ss.client_id == 0 || count >= n) continue;
        session_info *it = &items[count++];
        std::memset(it, 0, sizeof *it);
        it->client_id = ss.client_id;
        text_copy(it->client_name, sizeof it->client_name, ss.client_name);
        inet_ntop(AF_INET, &ss.addr.sin_addr, it->addr, sizeof it->addr);
        it->port = ntohs(ss.addr.sin_port);
        it->created_ms = ss.created;
        it->last_seen_ms = ss.last_seen;
        it->role = ss.role;
        text_copy(it->account, sizeof it->account, ss.account);
        it->guest = ss.guest;
        it->reachable = true;
    }
    udp_server_unlock(s);
    return count;
}

// Works on a snapshot, so the lock is not held while the JSON is built. The result is allocated
// with malloc and the caller must free it; null means that building or allocating failed.
char *udp_server_sessions_json(udp_server *s, int64_t now_ms, const char *(*role_name)(int), uint32_t viewer,
                               bool all_ids) {
    if (!s) return nullptr;
    session_info items[UDP_MAX_SESSIONS];
    const int n = udp_server_session_list(s, now_ms, items, UDP_MAX_SESSIONS);
    ReplyArray list;
    for (int i = 0; i < n; i++) {
        const session_info &it = items[i];
        char addr[32];
        // The longest IPv4 text, 15 characters, with a colon and a five-digit port makes 21, which
        // fits the 32 bytes.
        std::snprintf(addr, sizeof addr, "%s:%u", it.addr, it.port);
        ReplyObject o;
        // An id is the key to its session: only its own holder and administrators see it.
        if (all_ids || it.client_id == viewer) o.num("client_id", it.client_id);
        o.str("client_name", it.client_name).str("addr", addr);
        // idle_ms is measured from the same now_ms that decided expiry, so a listed session does
        // not show more than the idle limit.
        o.num("created_ms", it.created_ms)
            .num("last_seen_ms", it.last_seen_ms)
            .num("idle_ms", now_ms - it.last_seen_ms);
        o.str("role", role_name ? role_name(it.role) : "").str("account", it.account).flag("guest", it.guest);
        o.flag("reachable", true);
        list.element(o.text());
    }
    ReplyObject r;
    // The 30 is a literal, not computed from UDP_SESSION_IDLE_MS, so a change to that limit does
    // not reach this field.
    r.str("type", "sessions").num("count", n).num("idle_timeout_min", 30).raw("sessions", list.text());
    const char *text = r.text();
    if (!text) return nullptr;
    const size_t len = std::strlen(text);
    char *out = static_cast<char *>(std::malloc(len + 1));
    if (out) std::memcpy(out, text, len + 1);
    return out;
}

// The bound of 32 is the width of a stored name, so a comparison never runs past the array.
static bool sub_equal(const char *a, const char *b) { return std::strncmp(a, b, 32) == 0; }

// Returns 1 when added, 0 when already subscribed, -1 at the cap, and -2 for bad arguments or no
// live session. A name of 31 bytes fits with its terminator; one of 32 is refused, because a cut
// name would stand for a different stream.
int udp_server_subscribe(udp_server *s, uint32_t id, const char *stream) {
    if (!s || id == 0 || !stream || !stream[0] || std::strlen(stream) >= 32) return -2;
    udp_server_lock(s);
    udp_session *ss = find_live(s, id, udp_server_now_ms(s));
    int result;
    if (!ss) {
        result = -2;
    } else {
        result = 1;
        for (int i = 0; i < ss->sub_count; i++) {
            if (sub_equal(ss->subs[i], stream)) result = 0;
        }
        // The cap applies to new names only: subscribing again to a held stream gives 0 even when
        // the session is full.
        if (result == 1 && ss->sub_count >= UDP_MAX_SUBSCRIPTIONS) {
            udp_server_log(s, CTL_WARN, "subscribe: session %u at subscription cap (%d), '%s' rejected", id,
                           UDP_MAX_SUBSCRIPTIONS, stream);
            result = -1;
        }
        if (result == 1) {
            text_copy(ss->subs[ss->sub_count++], 32, stream);
            // This runs for a new subscription only, so repeating the call does not send the
            // notices again. To get them again, a client has to unsubscribe first.
            if (std::strcmp(stream, "notifications") == 0) {
                // Replay the active blocking notices to this session only.
                for (const auto &bn : s->notices) {
                    if (!bn.active) continue;
                    std::string ev;
                    if (!udp_notification_json(&ev, 2, 3, bn.code, bn.message, "raised")) continue;
                    // A notice too large for one datagram is skipped and the remaining ones are
                    // still sent.
                    if (ev.size() > CTRL_MAX_SINGLE_BODY) {
                        udp_server_log(s, CTL_ERROR,
                                       "send_packet: %zu B payload exceeds one datagram (max %d) — dropped "
                                       "(type 0x%02x)",
                                       ev.size(), static_cast<int>(CTRL_MAX_SINGLE_BODY), CTRL_TYPE_EVENT);
                        continue;
                    }
                    // Sent while the lock is held, because the address lies in the session slot
                    // and the sequence number is shared by the whole server. Skipped notices use
                    // up no number.
                    udp_send_packet(s, &ss->addr, CTRL_TYPE_EVENT, ++s->seq,
                                    reinterpret_cast<const uint8_t *>(ev.data()), ev.size());
                }
            }
        }
    }
    udp_server_unlock(s);
    return result;
}

bool udp_server_unsubscribe(udp_server *s, uint32_t id, const char *stream) {
    if (!s || !stream) return false;
    udp_server_lock(s);
    udp_session *ss = find_live(s, id, udp_server_now_ms(s));
    bool removed = false;
    if (ss) {
        for (int i = 0; i < ss->sub_count; i++) {
            if (!sub_equal(ss->subs[i], stream)) continue;
            // The last name fills the gap: removing a from a, b, c leaves c, b. When the match is
            // the last one itself, the copy is skipped, since memcpy must not be given overlapping
            // memory.
            if (i != ss->sub_count - 1) std::memcpy(ss->subs[i], ss->subs[ss->sub_count - 1], 32);
            ss->sub_count--;
            std::memset(ss->subs[ss->sub_count], 0, 32);
            removed = true;
            // Subscribe stores no name twice, so the first match is the only one.
            break;
        }
    }
    udp_server_unlock(s);
    return removed;
}

// A result of 0 can mean no live session as well as a session without subscriptions. The order of
// the names can change after an unsubscribe.
int udp_server_list_subscriptions(udp_server *s, uint32_t id, char (*out)[32], int n) {
    if (!s || !out || n <= 0) return 0;
    udp_server_lock(s);
    udp_session *ss = find_live(s, id, udp_server_now_ms(s));
    int count = 0;
    if (ss) {
        for (int i = 0; i < ss->sub_count && count < n; i++) text_copy(out[count++], 32, ss->subs[i]);
    }
    udp_server_unlock(s);
    return count;
}

bool udp_server_has_subscribers(udp_server *s, const char *stream) {
    if (!s || !stream || !stream[0]) return false;
    udp_server_lock(s);
    const int64_t now = udp_server_now_ms(s);
    bool any = false;
    for (const auto &ss : s->sessions) {
        // Expired sessions do not count as subscribers, but they are only passed over here, not
        // freed.
        if (ss.client_id == 0 || now - ss.last_seen > UDP_SESSION_IDLE_MS) continue;
        for (int i = 0; i < ss.sub_count && !any; i++) any = sub_equal(ss.subs[i], stream);
        if (any) break;
    }
    udp_server_unlock(s);
    // The answer holds for the moment of the check; a session may subscribe or leave as soon as
    // the lock is released.
    return any;
}
