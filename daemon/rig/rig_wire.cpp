/*
 * Records the bytes exchanged with a radio in two independent ways: as log lines and as an
 * in-memory trace. The log side is gated by a global switch and numbers each record, while
 * exchange verdicts feed atomic counters that count even when the switch is off. A periodic tick
 * turns the growth of those counters into a health line per window. The trace side is per thread:
 * begin arms a caller-owned record, the sent, received, wait and flush calls append timed entries
 * to it, and end disarms it.
 */
#include "daemon/rig/rig_wire.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/log.h"

namespace {

constexpr size_t kRecordBytes = 96;      // bytes of a record shown escaped
// Worst case is 96 bytes at four characters each, 384, plus the terminator. Raising kRecordBytes
// means raising this too, or the tail of a record is cut.
constexpr size_t kEscaped = 385;         // room for 96 bytes escaped as \xHH, and the end
constexpr uint64_t kHealthWindowMs = 10000;
constexpr int kDropBuffer = 4096;

std::atomic<bool> g_on{false};
std::atomic<bool> g_exclusive_default{false};
std::atomic<uint64_t> g_seq{0};
// Number of the newest sent record, quoted by each verdict line so that a reply can be matched to
// its command; 0 until something was logged as sent.
std::atomic<uint64_t> g_last_tx_seq{0};
std::atomic<uint64_t> g_exchanges{0}, g_valid{0}, g_invalid{0}, g_timeouts{0}, g_echoes{0}, g_write_failed{0},
    g_dropped{0}, g_last_good{0};
// The health window, touched by the rig thread only.
uint64_t g_win_at_ms = 0;
// Counter totals at the start of the open window; a window's figures are the current totals minus
// these.
rig_wire_counts g_win_base{};

int64_t mono_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The counters are loaded one after another, so the copy is not a single instant: a verdict
// counted meanwhile may show in one field and not yet in another.
rig_wire_counts counts_now() {
    return {g_exchanges.load(), g_valid.load(),        g_invalid.load(), g_timeouts.load(),
            g_echoes.load(),    g_write_failed.load(), g_dropped.load(), g_last_good.load()};
}

void wire_record(const char *dir, const char *dev, const uint8_t *bytes, size_t count) {
    char text[kEscaped];
    rig_wire_escape(bytes, count < kRecordBytes ? count : kRecordBytes, text, sizeof text);
    // Numbers start at 1 and are shared by sent, received and dropped records, which gives their
    // order in one sequence.
    const uint64_t seq = g_seq.fetch_add(1) + 1;
    if (std::strcmp(dir, "tx") == 0) g_last_tx_seq.store(seq);
    const log_kv kv[] = {log_kv_str("dir", dir),
                         log_kv_str("bytes", text),
                         log_kv_i32("n", int32_t(count)),
                         log_kv_bool("truncated", count > kRecordBytes),
                         log_kv_u64("seq", seq),
                         log_kv_i64("t_ms", int64_t(rig_wire_now_ms())),
                         log_kv_str("dev", dev ? dev : "")};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "cat_wire", kv, std::size(kv));
}

// ---- trace state of this thread ----
thread_local rig_trace_record *tl_trace = nullptr;
thread_local rig_trace_clock_fn tl_clock = nullptr;
// Handed back to tl_clock at each call, so it must stay valid for as long as that clock is set on
// the thread.
thread_local void *tl_clock_ctx = nullptr;

int64_t trace_clock_us() { return tl_clock ? tl_clock(tl_clock_ctx) : mono_us(); }

// Microseconds since the trace began, held in 32 bits: the value wraps after about 71 minutes.
uint32_t since_start() { return tl_trace ? uint32_t(trace_clock_us() - tl_trace->start_us) : 0; }

// Needs an armed trace: tl_trace is used without a check, so each caller tests it first. A full
// record is flagged as overflowed and gives null; the entries already there are kept.
rig_trace_entry *new_entry(uint8_t kind) {
    rig_trace_record *r = tl_trace;
    if (r->count >= RIG_TRACE_ENTRIES) {
        r->overflow = true;
        return nullptr;
    }
    rig_trace_entry &e = r->entries[r->count++];
    std::memset(&e, 0, sizeof e);
    e.kind = kind;
    e.start_us = e.end_us = since_start();
    return &e;
}

// The count goes on past the stored bytes, so it tells how many were seen, up to 65535, while
// truncated tells that some were not kept. A reader must therefore limit the count to
// RIG_TRACE_BYTES before touching the bytes.
void entry_append(rig_trace_entry *e, const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (e->count < RIG_TRACE_BYTES)
            e->bytes[e->count] = bytes[i];
        else
            e->truncated = 1;
        if (e->count < 65535) e->count++;
    }
}

}  // namespace

void rig_wire_set(bool on) { g_on.store(on); }
bool rig_wire_on() { return g_on.load(); }
void rig_wire_set_exclusive_default(bool on) { g_exclusive_default.store(on); }
bool rig_wire_exclusive_default() { return g_exclusive_default.load(); }
bool rig_wire_exclusive_wanted(bool release_channel) { return release_channel; }

void rig_wire_tx(const char *dev, const uint8_t *bytes, size_t count) {
    if (g_on.load() && bytes && count) wire_record("tx", dev, bytes, count);
}

void rig_wire_rx(const char *dev, const uint8_t *bytes, size_t count) {
    if (g_on.load() && bytes && count) wire_record("rx", dev, bytes, count);
}

// Discards input left over before a new exchange. With logging on the bytes are read first so that
// they can be shown; otherwise they are only counted. The purge runs last in both cases, since it
// would destroy what the other steps look at.
void rig_wire_flush_input(const char *dev, const rig_wire_port_ops *ops) {
    if (!ops) return;
    if (g_on.load() && ops->read_now) {
        uint8_t buf[kDropBuffer];
        int got = 0;
        // At most 4096 bytes are read and counted here; whatever is still waiting after that goes
        // with the purge, uncounted.
        while (got < kDropBuffer) {
            const int n = ops->read_now(ops->port, buf + got, kDropBuffer - got);
            if (n <= 0) break;
            got += n;
        }
        if (got > 0) {
            g_dropped.fetch_add(uint64_t(got));
            wire_record("dropped", dev, buf, size_t(got));
        }
    } else if (ops->waiting) {
        const int n = ops->waiting(ops->port);
        if (n > 0) g_dropped.fetch_add(uint64_t(n));
    }
    if (ops->purge) ops->purge(ops->port);
}

void rig_wire_verdict(const char *dev, int verdict, const uint8_t *cmd, size_t cmd_len, int32_t reply_n,
                      bool echo_skipped, int32_t ms) {
    g_exchanges.fetch_add(1);
    switch (verdict) {
        case RIG_WIRE_VALID:
            g_valid.fetch_add(1);
            // Only a valid answer moves this time, so the age in the health line grows while other
            // verdicts come in.
            g_last_good.store(rig_wire_now_ms());
            break;
        case RIG_WIRE_INVALID: g_invalid.fetch_add(1); break;
        case RIG_WIRE_TIMEOUT: g_timeouts.fetch_add(1); break;
        case RIG_WIRE_ECHO: g_echoes.fetch_add(1); break;
        case RIG_WIRE_WRITE_FAILED: g_write_failed.fetch_add(1); break;
        default: break;
    }
    // The counting above is done before this test, so rig_wire_health stays current while logging
    // is off.
    if (!g_on.load()) return;
    char text[kEscaped] = "";
    if (cmd) rig_wire_escape(cmd, cmd_len < kRecordBytes ? cmd_len : kRecordBytes, text, sizeof text);
    const log_kv kv[] = {log_kv_str("verdict", rig_wire_verdict_name(verdict)),
                         log_kv_str("cmd", text),
                         log_kv_u64("tx_seq", g_last_tx_seq.load()),
                         log_kv_i32("n", reply_n),
                         log_kv_bool("echo_skipped", echo_skipped),
                         log_kv_i32("ms", ms),
                         log_kv_i64("t_ms", int64_t(rig_wire_now_ms())),
                         log_kv_str("dev", dev ? dev : "")};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "cat_verdict", kv, std::size(kv));
}

void rig_wire_serial_state(const rig_serial_state_record *s) {
    if (!s || !g_on.load()) return;
    const log_kv kv[] = {log_kv_str("reason", s->reason ? s->reason : ""),
                         log_kv_str("dev", s->dev ? s->dev : ""),
                         log_kv_i32("baud", s->baud),
                         log_kv_str("format", "8N1"),
                         log_kv_str("flow", "none"),
                         log_kv_i32("dtr_set", s->dtr_set),
                         log_kv_i32("rts_set", s->rts_set),
                         log_kv_str("dtr_policy", s->dtr_policy ? s->dtr_policy : "auto"),
                         log_kv_str("rts_policy", s->rts_policy ? s->rts_policy : "auto"),
                         log_kv_i32("dtr", s->dtr),
                         log_kv_i32("rts", s->rts),
                         log_kv_i32("cts", s->cts),
                         log_kv_i32("dsr", s->dsr),
                         log_kv_i32("cd", s->cd),
                         log_kv_bool("exclusive", true),
                         log_kv_bool("readback", s->readback),
                         log_kv_i64("t_ms", int64_t(rig_wire_now_ms()))};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "serial_state", kv, std::size(kv));
}

void rig_wire_health(rig_wire_counts *out) {
    if (out) *out = counts_now();
}

// Judges one window. Five exchanges with none valid are "failing"; five with four valid and one
// timeout are "degraded". A window without exchanges is "ok" unless bytes were dropped or another
// error was counted.
const char *rig_wire_window_word(const rig_wire_counts *w) {
    if (!w) return "ok";
    if (w->valid == 0 && w->exchanges != 0) return "failing";
    if (w->invalid || w->timeouts || w->echoes || w->write_failed || w->dropped) return "degraded";
    return "ok";
}

void rig_wire_tick(uint64_t now_ms) {
    if (!g_on.load()) {
        // Closes the window, so that switching logging on again starts from fresh totals and not
        // from a base taken before the pause.
        g_win_at_ms = 0;
        return;
    }
    if (g_win_at_ms == 0) {
        g_win_base = counts_now();
        // 0 means that no window is open, so a clock reading of 0 is stored as 1.
        g_win_at_ms = now_ms ? now_ms : 1;
        return;
    }
    // The window ends at the first tick at or past the limit, so it may run longer: a tick after
    // 10300 ms reports window_ms 10300.
    if (now_ms - g_win_at_ms < kHealthWindowMs) return;
    const rig_wire_counts now = counts_now();
    const rig_wire_counts w{now.exchanges - g_win_base.exchanges, now.valid - g_win_base.valid,
                            now.invalid - g_win_base.invalid,     now.timeouts - g_win_base.timeouts,
                            now.echoes - g_win_base.echoes,       now.write_failed - g_win_base.write_failed,
                            now.dropped - g_win_base.dropped,     0};
    // Measured with rig_wire_now_ms and not now_ms, because the time of the last good answer was
    // taken from that clock. -1 says that there was none yet.
    const int64_t age = now.last_good ? int64_t(rig_wire_now_ms() - now.last_good) : -1;
    const log_kv kv[] = {log_kv_str("verdict", rig_wire_window_word(&w)),
                         log_kv_i32("window_ms", int32_t(now_ms - g_win_at_ms)),
                         log_kv_u64("exchanges", w.exchanges),
                         log_kv_u64("valid", w.valid),
                         log_kv_u64("invalid", w.invalid),
                         log_kv_u64("timeouts", w.timeouts),
                         log_kv_u64("echoes", w.echoes),
                         log_kv_u64("write_failed", w.write_failed),
                         log_kv_u64("dropped_bytes", w.dropped),
                         log_kv_i64("last_good_age_ms", age),
                         log_kv_i64("t_ms", int64_t(rig_wire_now_ms()))};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "cat_health", kv, std::size(kv));
    g_win_base = now;
    g_win_at_ms = now_ms ? now_ms : 1;
}

// Printable ASCII passes as it is, a backslash or quote gets a backslash before it, and other
// bytes become \xHH: 41 0D 5C gives A\x0D\\. Returns the length without the terminator; null bytes
// give an empty text.
size_t rig_wire_escape(const uint8_t *bytes, size_t count, char *out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    size_t n = 0;
    for (size_t i = 0; bytes && i < count; i++) {
        // Four characters of \xHH and the terminator that snprintf writes.
        char piece[5];
        const uint8_t b = bytes[i];
        size_t len;
        if (b == '\\' || b == '"') {
            piece[0] = '\\';
            piece[1] = char(b);
            len = 2;
        } else if (b < 0x20 || b > 0x7e) {
            std::snprintf(piece, sizeof piece, "\\x%02X", b);
            len = 4;
        } else {
            piece[0] = char(b);
            len = 1;
        }
        // Stops before a piece that would not fit whole with the terminator, so an escape is never
        // cut in the middle.
        if (n + len + 1 > capacity) break;
        std::memcpy(out + n, piece, len);
        n += len;
    }
    out[n] = '\0';
    return n;
}

uint64_t rig_wire_now_ms() { return uint64_t(mono_us() / 1000); }

const char *rig_wire_verdict_name(int verdict) {
    // Indexed by the verdict's value, so the order must follow the numbering of the RIG_WIRE_
    // verdicts.
    static const char *const names[] = {"valid", "invalid", "timeout", "echo", "write_failed"};
    return verdict >= 0 && verdict < int(std::size(names)) ? names[verdict] : "invalid";
}

// Clears the counters, the record numbers and the window; the logging switch and the trace state
// keep their values.
void rig_wire_reset_for_test() {
    for (auto *c : {&g_exchanges, &g_valid, &g_invalid, &g_timeouts, &g_echoes, &g_write_failed, &g_dropped,
                    &g_last_good, &g_seq, &g_last_tx_seq})
        c->store(0);
    g_win_at_ms = 0;
    g_win_base = {};
}

// ---- Trace ---------------------------------------------------------------------------------

void rig_trace_set_thread_clock(rig_trace_clock_fn fn, void *ctx) {
    tl_clock = fn;
    tl_clock_ctx = ctx;
}

// The record stays the caller's and is written through the pointer until rig_trace_end, so it must
// outlive the trace.
void rig_trace_begin(rig_trace_record *r) {
    if (!r) return;
    std::memset(r, 0, sizeof *r);
    r->start_us = trace_clock_us();
    tl_trace = r;
}

// Goes on with a record begun earlier, keeping its entries and start time, so new entries are
// timed from the first begin.
void rig_trace_resume(rig_trace_record *r) {
    if (r) tl_trace = r;
}

void rig_trace_end() { tl_trace = nullptr; }
bool rig_trace_armed() { return tl_trace != nullptr; }
int64_t rig_trace_now_us() { return tl_trace ? trace_clock_us() - tl_trace->start_us : 0; }

void rig_trace_tx(const uint8_t *bytes, size_t count) {
    if (!tl_trace) return;
    if (rig_trace_entry *e = new_entry(RIG_TRACE_SENT)) entry_append(e, bytes, count);
}

void rig_trace_rx(const uint8_t *bytes, size_t count) {
    if (!tl_trace) return;
    rig_trace_record *r = tl_trace;
    // Reads that follow one another extend one entry, so a reply arriving in pieces of 3 and 5
    // bytes is one entry of 8. A send, wait or flush between them starts a new one. The last entry
    // can still grow when the record is full.
    rig_trace_entry *e = r->count > 0 && r->entries[r->count - 1].kind == RIG_TRACE_RECEIVED
                             ? &r->entries[r->count - 1]
                             : new_entry(RIG_TRACE_RECEIVED);
    if (!e) return;
    entry_append(e, bytes, count);
    e->end_us = since_start();
}

void rig_trace_wait(int timeout_ms) {
    if (!tl_trace) return;
    if (rig_trace_entry *e = new_entry(RIG_TRACE_WAITED))
        e->count = uint16_t(timeout_ms < 0 ? 0 : timeout_ms > 65535 ? 65535 : timeout_ms);
}

void rig_trace_flush() {
    if (tl_trace) new_entry(RIG_TRACE_FLUSHED);
}

// Strings together the stored bytes of the entries of one kind, in order, until out is full. No
// terminator is added, and bytes lost to truncation leave no gap to show it.
size_t rig_trace_join(const rig_trace_record *r, int kind, uint8_t *out, int capacity) {
    if (!r || !out || capacity <= 0) return 0;
    size_t n = 0;
    for (int i = 0; i < r->count && n < size_t(capacity); i++) {
        const rig_trace_entry &e = r->entries[i];
        if (e.kind != kind) continue;
        const size_t kept = e.count < RIG_TRACE_BYTES ? e.count : RIG_TRACE_BYTES;
        for (size_t k = 0; k < kept && n < size_t(capacity); k++) out[n++] = e.bytes[k];
    }
    return n;
}
