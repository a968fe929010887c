/*
 * Carries text messages between a MeshCore radio link and a message store. A send request is
 * checked and stored as a row; a ticker thread, waking about every 100 ms, runs open rows through
 * the mc_out_* state machine and posts those that are due. The link answers through the sink:
 * heard messages become new rows, while progress reports and confirmations find their row by tag
 * or acknowledgement code and step the same state machine. Changed rows are saved first, then
 * logged and published. One mutex serialises all this once the ticker runs, and the link must have
 * finished calling the sink before the engine is destroyed.
 */
#include "daemon/meshcore/mc_chat.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "common/thread_start.h"
#include "daemon/meshcore/mc_chat_store.h"

namespace {

// Page size for reading open lines; a page shorter than this marks the end of the list.
constexpr int kRows = 64;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Returns the number of bytes decoded, or -1 for null, odd-length, oversized or non-hex text. "a7"
// gives 10 << 4 | 7 = 167 and returns 1; an empty string returns 0. A null out checks the text
// without storing it. On a bad digit the bytes before it have already been written, so out is
// meaningful only when the result is not -1.
int mc_hex_decode(const char *text, uint8_t *out, size_t room) {
    if (!text) return -1;
    const size_t n = std::strlen(text);
    if (n % 2 || n / 2 > room) return -1;
    for (size_t i = 0; i < n; i += 2) {
        const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return -1;
        if (out) out[i / 2] = uint8_t(hi << 4 | lo);
    }
    return int(n / 2);
}

// Needs 2 * len + 1 characters in out, so a 32-byte key takes 65. Digits are lower case, which
// matters because keys are compared as strings elsewhere.
void mc_hex_encode(const uint8_t *bytes, size_t len, char *out) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < len; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * len] = '\0';
}

// Copies at most room - 1 bytes and always terminates when there is room at all. It stops at the
// first zero byte, and also before a character that would not fit whole, so a multi-byte character
// is never cut in half. The result is never longer than the input, since a replacement is one byte
// for one or more.
size_t mc_utf8_clean(const uint8_t *text, size_t len, char *out, size_t room) {
    if (!out || !room) return 0;
    size_t o = 0;
    const auto *s = reinterpret_cast<const char *>(text);
    for (size_t i = 0; i < len && text[i];) {
        uint32_t cp = 0;
        size_t n = text_utf8_next(s + i, len - i, &cp);
        // A replacement character that is not written out as one is a bad byte: '?' for that byte.
        const bool bad = cp == 0xFFFD && !(n == 3 && std::memcmp(s + i, "\xEF\xBF\xBD", 3) == 0);
        if (bad) n = 1;
        if (std::memchr(s + i, 0, n)) break;
        // A control character (ESC, BEL, C1 codes) would reach the clients' screens: '?' instead.
        const bool control = !bad && (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F));
        // One byte is kept back for the terminator. With room 4 and two bytes written, a two-byte
        // character needs 4 > 3 and ends the copy, while a '?' would still fit.
        if (o + (bad || control ? 1 : n) > room - 1) break;
        if (bad || control) out[o++] = '?';
        else std::memcpy(out + o, s + i, n), o += n;
        // Advances by the input length, not the output length: the C1 code C2 85 is two bytes in
        // and a single '?' out.
        i += n;
    }
    out[o] = '\0';
    return o;
}

struct mc_chat {
    station_manager *sm = nullptr;
    mc_chat_publish_fn publish = nullptr;
    void *user = nullptr;
    // Guards link, board, board_name, last_ticked and rows once the ticker runs. It is not
    // recursive, so the sink callbacks, which lock it, must not be run on a thread that already
    // holds it.
    std::mutex mu;
    // Borrowed: it is used under mu and never freed here.
    mc_link *link = nullptr;
    // Public key of the last radio seen, as 64 lower-case hex characters; empty until one is
    // known. It outlives a disconnect and a restart, so that lines can be written while the radio
    // is away.
    char board[65] = "";
    char board_name[33] = "";
    // One page of kRows rows, allocated once and reused by each pass rather than kept on the
    // stack. Its contents hold only until the next page is read.
    std::unique_ptr<mc_chat_row[]> rows;
    // Key of the radio the previous connected pass served; a different key triggers one extra pass
    // over the other radios' lines.
    char last_ticked[65] = "";
    std::atomic<bool> running{false};
    std::mutex stop_lock;  // with stop_wake: a stop ends the ticker's wait at once
    std::condition_variable stop_wake;
    platform_thread *thread = nullptr;
    thread_start started;
};

namespace {

int64_t wall_ms() { return platform_real_wall_ms(); }

// Reads c->link, so the caller must hold mu.
mc_status link_status(mc_chat *c) {
    mc_status st;
    mc_link_status(c->link, &st);
    return st;
}

// Being connected is not enough: at least one completed connect must be counted before the key and
// name in the status are used.
bool radio_up(const mc_status &st) { return st.connected && st.connects > 0; }

void status_board(const mc_status &st, char out[65]) { mc_hex_encode(st.public_key, 32, out); }

// Remembers the connected radio's key and name (engine's mutex held).
void remember_board(mc_chat *c, const mc_status &st) {
    if (!radio_up(st)) return;
    char key[65], name[33];
    status_board(st, key);
    mc_utf8_clean(reinterpret_cast<const uint8_t *>(st.name), std::strlen(st.name), name, sizeof name);
    // This runs on each tick, so an unchanged radio returns here and the store is not written ten
    // times a second.
    if (std::strcmp(key, c->board) == 0 && std::strcmp(name, c->board_name) == 0) return;
    std::memcpy(c->board, key, sizeof c->board);
    std::memcpy(c->board_name, name, sizeof c->board_name);
    sm_mc_meta_set(c->sm, "board", c->board);
    sm_mc_meta_set(c->sm, "board_name", c->board_name);
}

// A line may go out only through the radio it was written for, so a row with an empty board, or
// with another radio's key, is never ready.
bool ready_for(const mc_status &st, const char *board) {
    if (!radio_up(st) || !board[0]) return false;
    char key[65];
    status_board(st, key);
    return std::strcmp(key, board) == 0;
}

// Logs the change and tells the publisher. Neither carries the text of the message: a client gets
// id, seq and state, and has to fetch the row for the rest. The 7 passed to the log must match the
// number of entries in kv.
void announce(mc_chat *c, const mc_chat_row &r) {
    const log_kv kv[] = {log_kv_i64("id", r.id),
                         log_kv_i64("seq", r.seq),
                         log_kv_str("state", mc_msg_state_name(r.state)),
                         log_kv_str("kind", r.direct ? "direct" : "channel"),
                         log_kv_bool("mine", r.mine),
                         log_kv_i32("attempt", r.attempt),
                         log_kv_i32("attempts", r.attempts)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "meshcore_text", kv, 7);
    if (!c->publish) return;
    char json[160];
    std::snprintf(json, sizeof json, "{\"type\":\"meshcore_message\",\"id\":%lld,\"seq\":%lld,\"state\":\"%s\"}",
                  static_cast<long long>(r.id), static_cast<long long>(r.seq), mc_msg_state_name(r.state));
    c->publish(c->user, json);
}

// Most ticks leave a line as it was; the changed flag keeps those from being logged and published.
void save_and_announce(mc_chat *c, mc_chat_row &r) {
    bool changed = false;
    if (sm_mc_save(c->sm, &r, &changed) && changed) announce(c, r);
}

// The error text an action leaves: cleared when the line got through, the reason when a direct
// line is given up (a failed channel line keeps the radio's text).
void note_action(mc_chat_row &r, const mc_out_action &act) {
    if (act.kind == MC_ACT_SENT || act.kind == MC_ACT_ACKED) r.error[0] = '\0';
    if (act.kind != MC_ACT_FAILED || !r.direct) return;
    const int n = r.out.attempts;
    const char *word = n == 1 ? "try" : "tries";
    // The message is built in a separate buffer because it quotes r.error, and formatting a buffer
    // into itself is undefined. The old reason is limited to 150 characters to leave room for the
    // words around it.
    char text[sizeof r.error];
    if (act.reason == 1)
        std::snprintf(text, sizeof text,
                      "no confirmation from the other station after %d %s (it may be out of range or off the air)", n, word);
    else
        std::snprintf(text, sizeof text, "gave up after %d %s: %.150s", n, word, r.error);
    std::memcpy(r.error, text, sizeof r.error);
}

// Steps one line with an event and stores what changed.
mc_out_action step_row(mc_chat *c, mc_chat_row &r, const mc_out_event &ev, int64_t now, bool ready) {
    // The order matters: the step updates r.out, note_action reads the attempt count from it, and
    // the state is derived from it last. The error text and the new state are then stored in one
    // save.
    const mc_out_action act = mc_out_step(&r.out, &ev, now, ready);
    note_action(r, act);
    r.state = mc_out_state(&r.out, ready);
    save_and_announce(c, r);
    return act;
}

// One line on a tick (engine's mutex held).
void tick_row(mc_chat *c, mc_chat_row &r, const mc_status &st, int64_t now) {
    // A line of another radio is still stepped, but with ready false.
    const bool ready = ready_for(st, r.board);
    const mc_out_event tick{};
    const mc_out_action act = step_row(c, r, tick, now, ready);
    if (act.kind != MC_ACT_SEND) return;
    mc_request req{};
    // The row id travels as the tag and comes back in the progress report, which is how on_send
    // finds the row.
    req.tag = uint64_t(r.id);
    req.attempt = act.attempt;
    // Taken from the row, so repeated attempts carry the same sender time.
    req.sender_time = r.sender_time;
    req.text_len = std::min(std::strlen(r.text), MC_TEXT_MAX);
    std::memcpy(req.text, r.text, req.text_len);
    const char *problem = nullptr;
    if (r.direct) {
        req.kind = MC_REQ_SEND_DIRECT_TEXT;
        req.reset_path = act.flood;
        if (mc_hex_decode(r.contact, req.contact_key, 32) != 32) problem = "the contact's key is not usable";
    } else {
        req.kind = MC_REQ_SEND_CHANNEL_TEXT;
        // The slot is looked up by key at each send, not taken from the row's stored channel_slot,
        // because a channel can sit in a different slot by now. -1 stays if no slot holds the key.
        req.slot = -1;
        for (int i = 0; i < st.channel_count; i++) {
            char key[33];
            mc_hex_encode(st.channels[i].key, 16, key);
            if (std::strcmp(key, r.channel_secret) == 0) req.slot = st.channels[i].slot;
        }
        if (req.slot < 0) problem = "that channel is not on the radio";
    }
    const mc_out_event refused{.kind = MC_EV_REFUSED, .flood = false, .timeout_ms = 0, .path_reset = false};
    if (problem) {
        // The state machine is told of a post before the refusal, the same sequence it sees when
        // the radio turns down a request that really was posted.
        mc_out_posted(&r.out, now);
        std::snprintf(r.error, sizeof r.error, "%s", problem);
        step_row(c, r, refused, now, ready);
        return;
    }
    char text[96];
    int why = 0;
    if (mc_link_post_why(c->link, &req, text, sizeof text, &why)) {
        // Recorded and saved while mu is still held. on_send takes the same mutex, so a quick
        // answer from the link cannot be applied before the row says it was posted.
        mc_out_posted(&r.out, now);
        r.state = mc_out_state(&r.out, ready);
        // No event is stepped here; the outcome arrives later through on_send.
        save_and_announce(c, r);
    } else if (why == 3) {
        // This reason is handled as a refusal of the request itself, with the link's text kept as
        // the error.
        mc_out_posted(&r.out, now);
        std::snprintf(r.error, sizeof r.error, "%s", text);
        step_row(c, r, refused, now, ready);
    }
    // Busy, off or not connected: the line stays ready for the next pass.
}

// Walks the open lines page by page, continuing after the last id seen rather than by offset, so
// lines that close during the pass do not make later ones be skipped. 130 lines are read as 64, 64
// and 2; exactly 128 take a third read that returns nothing.
void tick_lines(mc_chat *c, const char *board, bool exclude, const mc_status &st, int64_t now) {
    int64_t after = 0;
    for (;;) {
        const int n = sm_mc_open_lines(c->sm, board, exclude, after, c->rows.get(), kRows);
        if (n <= 0) return;
        for (int i = 0; i < n; i++) tick_row(c, c->rows[i], st, now);
        after = c->rows[n - 1].id;
        if (n < kRows) return;
    }
}

void tick_all(mc_chat *c) {
    // Held for the whole pass, so a send, a cancel or a callback waits until all lines are
    // stepped.
    std::lock_guard<std::mutex> hold(c->mu);
    const int64_t now = wall_ms();
    const mc_status st = link_status(c);
    remember_board(c, st);
    if (radio_up(st)) {
        char key[65];
        status_board(st, key);
        // Runs once when a different radio appears, so the lines of other radios are stepped with
        // ready false and their stored state follows. last_ticked is kept across a disconnect, so
        // the same radio coming back does not repeat it.
        if (std::strcmp(key, c->last_ticked) != 0) {
            tick_lines(c, key, true, st, now);
            std::memcpy(c->last_ticked, key, sizeof c->last_ticked);
        }
        tick_lines(c, key, false, st, now);
    } else {
        // With no radio up, the remembered radio's lines are still stepped, which lets their state
        // show that they are waiting.
        tick_lines(c, c->board, false, st, now);
    }
}

void tick_main(void *arg) {
    auto *c = static_cast<mc_chat *>(arg);
    // Must come first: mc_chat_create is blocked waiting for this report.
    thread_start_report(&c->started, 1);
    while (c->running.load()) {
        tick_all(c);
        std::unique_lock<std::mutex> hold(c->stop_lock);
        // The predicate covers both spurious wake-ups and a stop made before the wait began.
        c->stop_wake.wait_for(hold, std::chrono::milliseconds(100), [c] { return !c->running.load(); });
    }
}

// Builds the row before taking the mutex, so decoding does not hold up the ticker.
void on_chat(void *user, const mc_rx_message *m) {
    auto *c = static_cast<mc_chat *>(user);
    auto r = std::make_unique<mc_chat_row>();
    mc_chat_row_init(r.get());
    mc_hex_encode(m->board, 32, r->board);
    r->direct = m->direct;
    r->out.direct = m->direct;
    if (m->direct) {
        // A sender known by prefix gives 6 bytes, 12 hex characters; a full key gives 64.
        // contact_is_prefix tells readers of the row which it is.
        mc_hex_encode(m->contact, m->contact_is_prefix ? 6 : 32, r->contact);
        r->contact_is_prefix = m->contact_is_prefix;
    } else {
        if (m->channel_key_known) mc_hex_encode(m->channel_key, 16, r->channel_secret);
        mc_utf8_clean(reinterpret_cast<const uint8_t *>(m->channel_name), std::strlen(m->channel_name), r->channel_name,
                      sizeof r->channel_name);
        r->channel_slot = m->channel_slot;
    }
    mc_utf8_clean(m->text, m->text_len, r->raw, sizeof r->raw);
    size_t name_len = 0, offset = 0;
    // Channel text carries its sender's name inside the text itself, so it is split off here; raw
    // keeps the unsplit line. A direct message is identified by its key and is not split. With no
    // name found, the whole line becomes the text.
    if (!m->direct) mc_chat_split_sender(r->raw, std::strlen(r->raw), &name_len, &offset);
    if (name_len) {
        text_copy(r->sender_name, sizeof r->sender_name, r->raw, name_len);
        std::snprintf(r->text, sizeof r->text, "%s", r->raw + offset);
    } else {
        std::memcpy(r->text, r->raw, sizeof r->text);
    }
    r->sender_time = m->sender_time;
    r->rx_ms = m->received_ms;
    r->snr_known = m->snr_known;
    r->snr_q4 = m->snr_q;
    r->path_unknown = m->direct_route;
    r->path_len = m->hops;
    std::lock_guard<std::mutex> hold(c->mu);
    // A result of zero or less means no row was added, so nothing is announced.
    if (sm_mc_insert(c->sm, r.get()) > 0) announce(c, *r);
}

// Turns the link's report on a posted request into an event: result 0 is accepted, 1 is refused,
// and other values count as lost. Reports whose tag matches no row, or a row that is not ours, are
// dropped.
void on_send(void *user, const mc_send_progress *p) {
    auto *c = static_cast<mc_chat *>(user);
    auto r = std::unique_ptr<mc_chat_row>(new (std::nothrow) mc_chat_row);
    if (!r) return;
    std::lock_guard<std::mutex> hold(c->mu);
    // The expected code is stored for each accepted attempt, so a confirmation is matched through
    // the store and not just against the latest try.
    if (p->result == 0 && p->kind == MC_REQ_SEND_DIRECT_TEXT) sm_mc_ack_add(c->sm, int64_t(p->tag), p->attempt, p->expected_ack);
    if (!sm_mc_get(c->sm, int64_t(p->tag), r.get()) || !r->mine) return;
    const bool ready = ready_for(link_status(c), r->board);
    mc_out_event ev{};
    ev.path_reset = p->path_reset;
    if (p->result == 0) {
        ev.kind = MC_EV_ACCEPTED;
        ev.flood = p->flood;
        ev.timeout_ms = p->timeout_ms;
        // An accepted retry wipes the reason left by an earlier refusal.
        r->error[0] = '\0';
    } else if (p->result == 1) {
        ev.kind = MC_EV_REFUSED;
        std::snprintf(r->error, sizeof r->error, "%s", p->reason);
    } else {
        ev.kind = MC_EV_LOST;
    }
    step_row(c, *r, ev, wall_ms(), ready);
}

// A confirmation carries just a code; the codes saved by on_send lead back to the row. An unknown
// code gives id 0 and is ignored. The round trip time is logged but not stored in the row.
void on_confirmed(void *user, uint32_t code, uint32_t round_trip_ms) {
    auto *c = static_cast<mc_chat *>(user);
    auto r = std::unique_ptr<mc_chat_row>(new (std::nothrow) mc_chat_row);
    if (!r) return;
    std::lock_guard<std::mutex> hold(c->mu);
    const int64_t id = sm_mc_ack_find(c->sm, code);
    if (!id || !sm_mc_get(c->sm, id, r.get()) || !r->mine || !r->direct) return;
    const log_kv kv[] = {log_kv_i64("id", id), log_kv_u32("round_trip_ms", round_trip_ms)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "meshcore_confirmed", kv, 2);
    const mc_out_event ev{.kind = MC_EV_ACKED, .flood = false, .timeout_ms = 0, .path_reset = false};
    step_row(c, *r, ev, wall_ms(), ready_for(link_status(c), r->board));
}

bool refuse(char *error, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Always returns false, so a caller can write the reason and fail in one statement. A null or
// zero-sized buffer drops the text but not the failure.
bool refuse(char *error, size_t size, const char *fmt, ...) {
    if (error && size) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(error, size, fmt, ap);
        va_end(ap);
    }
    return false;
}

// An empty string is not a number here, and max keeps the value small enough for atoi.
bool all_digits(const char *s, size_t max) {
    const size_t n = std::strlen(s);
    if (n < 1 || n > max) return false;
    for (size_t i = 0; i < n; i++)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

}  // namespace

// The publisher may be called before this returns, from the resume loop or the new thread, so user
// must already be usable. The link is attached separately with mc_chat_set_link.
mc_chat *mc_chat_create(station_manager *sm, mc_chat_publish_fn publish, void *user) {
    if (!sm) return nullptr;
    auto *c = new (std::nothrow) mc_chat;
    if (!c) return nullptr;
    c->rows.reset(new (std::nothrow) mc_chat_row[kRows]);
    if (!c->rows) {
        delete c;
        return nullptr;
    }
    c->sm = sm;
    c->publish = publish;
    c->user = user;
    sm_mc_meta_get(sm, "board", c->board, sizeof c->board);
    sm_mc_meta_get(sm, "board_name", c->board_name, sizeof c->board_name);
    // Lines posted when the daemon stopped go back to ready; acknowledgement waits pause.
    const int64_t now = wall_ms();
    // Needs no lock: the ticker does not exist yet, so nothing else touches rows. It must finish
    // before the thread starts, or a line could be ticked while still marked as posted by the
    // previous run.
    for (int64_t after = 0;;) {
        const int n = sm_mc_open_lines(sm, "", false, after, c->rows.get(), kRows);
        if (n <= 0) break;
        for (int i = 0; i < n; i++) {
            mc_chat_row &r = c->rows[i];
            mc_out_resume(&r.out, now);
            r.state = mc_out_state(&r.out, false);
            save_and_announce(c, r);
        }
        after = c->rows[n - 1].id;
        if (n < kRows) break;
    }
    // Set before the thread starts, because tick_main leaves its loop as soon as it reads false.
    c->running.store(true);
    c->thread = thread_start_and_wait(tick_main, c, &c->started, 5000, nullptr);
    if (!c->thread) {
        delete c;
        return nullptr;
    }
    return c;
}

// The sink holds a plain pointer to c, so the link must no longer call it by now.
void mc_chat_destroy(mc_chat *c) {
    if (!c) return;
    {
        // Changing the flag under stop_lock closes the gap between the ticker's check and its
        // wait; without it the notification could be missed and the join would last out the rest
        // of the 100 ms.
        std::lock_guard<std::mutex> hold(c->stop_lock);
        c->running.store(false);
    }
    c->stop_wake.notify_all();
    // Joined before the delete because a pass in progress still uses c.
    platform_thread_join(c->thread);
    delete c;
}

// Runs one pass on the caller's thread; mu keeps it from overlapping with the ticker's.
void mc_chat_tick(mc_chat *c) {
    if (c) tick_all(c);
}

void mc_chat_sink(mc_link_sink *out, mc_chat *c) {
    if (!out) return;
    *out = mc_link_sink{.user = c,
                        .raw = nullptr,
                        .message = on_chat,
                        .progress = on_send,
                        .confirmed = on_confirmed,
                        .host = nullptr,
                        .gone = nullptr};
}

void mc_chat_set_link(mc_chat *c, mc_link *link) {
    if (!c) return;
    // The link is used only under mu, so once this returns nothing here still works with the
    // previous pointer.
    std::lock_guard<std::mutex> hold(c->mu);
    c->link = link;
}

// Returns whether a radio is known at all, which stays true while it is disconnected. board, if
// given, needs 65 characters and is set to an empty string when no radio is known.
bool mc_chat_board(mc_chat *c, char *board, bool *connected) {
    if (connected) *connected = false;
    if (!c) return false;
    std::lock_guard<std::mutex> hold(c->mu);
    const mc_status st = link_status(c);
    remember_board(c, st);
    if (board) std::memcpy(board, c->board, sizeof c->board);
    if (connected) *connected = c->link && st.connected && c->board[0];
    return c->board[0] != '\0';
}

// Success means the line is stored, not sent: a later tick posts it. Nothing is written to the
// store for the line until all checks have passed, and row_id is set only on success.
bool mc_chat_send(mc_chat *c, const mc_chat_request *req, int64_t *row_id, char *error, size_t size) {
    if (!c || !req || !row_id) return refuse(error, size, "no MeshCore chat");
    const bool has_channel = req->channel && req->channel[0], has_contact = req->contact && req->contact[0];
    // Equal flags mean both or neither were given, and both cases are refused.
    if (has_channel == has_contact)
        return refuse(error, size, "give either a channel (its key or slot) or a contact (its public key)");
    if (!req->text || req->len == 0) return refuse(error, size, "there is no text to send");
    if (std::memchr(req->text, 0, req->len)) return refuse(error, size, "the text holds a zero byte, which MeshCore cannot carry");
    auto r = std::unique_ptr<mc_chat_row>(new (std::nothrow) mc_chat_row);
    if (!r) return refuse(error, size, "out of memory");
    std::lock_guard<std::mutex> hold(c->mu);
    const mc_status st = link_status(c);
    remember_board(c, st);
    if (!c->board[0]) return refuse(error, size, "no MeshCore radio has been connected yet; connect one in Settings first");
    if (req->board && req->board[0]) {
        // Longer than a 64-character key on purpose: an overlong input is cut at 72 characters and
        // still fails the comparison, rather than being trimmed into a match. Lower-casing lets a
        // key typed in capitals match the stored form.
        char want[73];
        std::snprintf(want, sizeof want, "%s", req->board);
        for (char *p = want; *p; p++) *p = char(tolower(static_cast<unsigned char>(*p)));
        if (std::strcmp(want, c->board) != 0)
            return refuse(error, size, "that is not the MeshCore radio this station has (its key starts %.12s)", c->board);
    }
    const bool ready = ready_for(st, c->board);
    mc_chat_row_init(r.get());
    std::memcpy(r->board, c->board, sizeof r->board);
    r->mine = true;
    r->direct = has_contact;
    char cleaned[192];
    // The cleaned copy doubles as the validity check near the end, where any difference from the
    // input refuses the text.
    const size_t cleaned_len = mc_utf8_clean(req->text, std::min<size_t>(req->len, 191), cleaned, sizeof cleaned);
    if (has_channel) {
        uint8_t key[16];
        // At most three digits are read as a slot, so "12" is slot 12, while a key of 32 digits
        // still goes to the hex decoder. The slot is turned into its key at once, and the row is
        // bound to the key.
        if (all_digits(req->channel, 3)) {
            if (!ready) return refuse(error, size, "the radio is not connected, so a slot number cannot be looked up; give the channel's key");
            const int slot = std::atoi(req->channel);
            bool found = false;
            for (int i = 0; i < st.channel_count && !found; i++)
                if (st.channels[i].slot == slot) std::memcpy(key, st.channels[i].key, 16), found = true;
            if (!found) return refuse(error, size, "the radio has no channel in slot %d", slot);
        } else if (mc_hex_decode(req->channel, key, 16) != 16) {
            return refuse(error, size, "a channel is its key (32 hex characters) or its slot number");
        }
        mc_hex_encode(key, 16, r->channel_secret);
        if (ready) {
            bool found = false;
            for (int i = 0; i < st.channel_count && !found; i++)
                if (std::memcmp(st.channels[i].key, key, 16) == 0) {
                    found = true;
                    r->channel_slot = st.channels[i].slot;
                    mc_utf8_clean(reinterpret_cast<const uint8_t *>(st.channels[i].name), std::strlen(st.channels[i].name),
                                  r->channel_name, sizeof r->channel_name);
                }
            if (!found) return refuse(error, size, "that channel is not on the radio");
        } else if (!sm_mc_channel_name(c->sm, c->board, r->channel_secret, r->channel_name, sizeof r->channel_name)) {
            return refuse(error, size, "the radio is not connected and no message of that channel is stored, so it is not known");
        }
        std::memcpy(r->sender_name, c->board_name, sizeof r->sender_name);
        // The limit depends on the radio's name, which takes part of the space on the air; the
        // row's text, which is what tick_row posts, does not include it.
        const size_t cap = mc_channel_text_cap(r->sender_name);
        if (req->len > cap)
            return refuse(error, size,
                          "a message on a channel is at most %d bytes with the radio's name \"%s\" in front (MeshCore cuts "
                          "the whole at %d); this one is %d",
                          int(cap), r->sender_name, int(MC_TEXT_MAX), int(req->len));
        std::memcpy(r->text, cleaned, sizeof r->text);
        // Stored in the "name: text" form, as heard channel lines are.
        const std::string raw = std::string(r->sender_name) + ": " + r->text;
        text_copy(r->raw, sizeof r->raw, raw.c_str());
    } else {
        if (req->len > MC_TEXT_MAX)
            return refuse(error, size, "a direct message is at most %d bytes; this one is %d", int(MC_TEXT_MAX), int(req->len));
        uint8_t prefix[32];
        const int n = mc_hex_decode(req->contact, prefix, 32);
        // Also catches -1 from the decoder. Twelve hex characters make 6 bytes, the shortest
        // prefix accepted.
        if (n < 6) return refuse(error, size, "a contact is its public key: 64 hex characters, or at least the first 12");
        std::vector<mc_contact> contacts(MC_MAX_CONTACTS);
        const int count = c->link ? mc_link_contacts(c->link, contacts.data(), MC_MAX_CONTACTS, nullptr) : 0;
        int matches = 0;
        for (int i = 0; i < count; i++)
            if (std::memcmp(contacts[size_t(i)].public_key, prefix, size_t(n)) == 0 && matches++ == 0)
                mc_hex_encode(contacts[size_t(i)].public_key, 32, r->contact);
        if (matches > 1) return refuse(error, size, "more than one contact starts with that; give more of the key");
        if (matches == 0) {
            // A connected radio's own list decides. The store is asked only when the radio is not
            // ready, and must name exactly one contact.
            if (ready) return refuse(error, size, "no contact with that key is on the radio (get_meshcore_contacts lists them)");
            char hex[65];
            mc_hex_encode(prefix, size_t(n), hex);
            const int stored = sm_mc_contact_lookup(c->sm, c->board, hex, r->contact);
            if (stored > 1) return refuse(error, size, "more than one contact starts with that; give more of the key");
            if (stored == 0) return refuse(error, size, "no contact with that key is on the radio (get_meshcore_contacts lists them)");
        }
        std::memcpy(r->text, cleaned, sizeof r->text);
        std::memcpy(r->raw, cleaned, sizeof r->raw);
    }
    // "hi" followed by a BEL byte cleans to "hi?", the same length but different, so it is
    // refused. The length test comes first and keeps memcmp within the cleaned text.
    if (cleaned_len != req->len || std::memcmp(cleaned, req->text, req->len) != 0)
        return refuse(error, size, "the text holds bytes that are not valid text (UTF-8)");
    r->rx_ms = wall_ms();
    uint32_t t = uint32_t(r->rx_ms / 1000);
    const uint32_t last = sm_mc_max_sender_time(c->sm, c->board);
    // Sender times rise strictly for each radio, even for two lines in one second or after the
    // clock steps back: at 1000.4 s with 1000 already used, the line gets 1001. Holding mu through
    // the insert keeps two senders from picking the same value.
    if (t <= last) t = last + 1;
    r->sender_time = t;
    r->path_unknown = true;
    mc_out_init(&r->out, r->direct);
    r->state = mc_out_state(&r->out, ready);
    if (sm_mc_insert(c->sm, r.get()) <= 0) return refuse(error, size, "the message could not be stored");
    announce(c, *r);
    *row_id = r->id;
    return true;
}

// Changes the stored row only; the link is not told, so a text already handed to it may still go
// out.
bool mc_chat_cancel(mc_chat *c, int64_t row_id, int64_t *seq, char *error, size_t size) {
    if (!c) return refuse(error, size, "no MeshCore chat");
    auto r = std::unique_ptr<mc_chat_row>(new (std::nothrow) mc_chat_row);
    if (!r) return refuse(error, size, "out of memory");
    std::lock_guard<std::mutex> hold(c->mu);
    const long long id = row_id;
    if (!sm_mc_get(c->sm, row_id, r.get())) return refuse(error, size, "there is no message %lld", id);
    if (!r->mine) return refuse(error, size, "message %lld is one we heard, not one we sent", id);
    if (mc_msg_state_final(r->state))
        return refuse(error, size, "message %lld is already finished (%s)", id, mc_msg_state_name(r->state));
    // The phase is set directly instead of through step_row, so the error text must be written
    // here as well.
    r->out.phase = MC_PHASE_FAILED;
    r->out.paused = false;
    std::snprintf(r->error, sizeof r->error, "canceled by the operator");
    r->state = mc_out_state(&r->out, ready_for(link_status(c), r->board));
    save_and_announce(c, *r);
    // Read after the save, so the caller gets the value the row holds then.
    if (seq) *seq = r->seq;
    return true;
}
