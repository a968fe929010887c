/*
 * Turns plain and structured log calls into one text in a shared buffer and hands it to a ring in
 * memory, the console, a plain file, a run file that rotates by size, and publish callbacks that
 * receive JSON. A write passes the re-entry guard and the category threshold, then holds one mutex
 * while g_log.body is built and emit_locked passes it on. Thresholds and switches are atomics,
 * read and set without that mutex. Until log_init has run, and again after log_cleanup, records of
 * info and up go to stderr instead.
 */
#include "common/log.h"

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <strings.h>
#include <unistd.h>

#include "common/platform.h"

namespace {

// Indexed by level number. The sixth name is a threshold that no record carries, since both
// writers clamp the level to LOG_ERROR.
const char *const level_names[] = {"trace", "debug", "info", "warn", "error", "none"};
const char *const category_names[] = {"general", "modem",    "audio",    "dsp",  "fec",  "arq",     "web",
                                      "mac",     "proto_tx", "proto_rx", "inet", "mail", "session", "cmd"};
const char *const sink_names[] = {"stdout", "publish", "file"};
const char *const level_colors[] = {"\x1b[90m", "\x1b[36m", "\x1b[32m", "\x1b[33m", "\x1b[31m", ""};
const char *const color_reset = "\x1b[0m";

constexpr size_t kMaxPublish = 4;
// The 1015 characters kept and the nine of the marker come to 1024, which a buffer of LOG_TEXT_MAX
// characters has to hold.
constexpr size_t kCutAt = 1015;    // text kept before " cut=true"
// Room for 1024 characters that each become a two-character escape, plus the terminator: 2 * 1024
// + 1 = 2049.
constexpr size_t kEscMax = 2049;   // JSON-escaped text buffer
constexpr size_t kJsonMax = 6144;  // one JSON event
// Pairs stop at 6130 so that the end of the object still fits: 11 characters for the cut member
// and one for the brace make 6142, within the 6143 the writer allows.
constexpr size_t kJsonBodyLimit = 6130;
constexpr size_t kMemberLimit = 2112;
// An escape that runs out of room in the 2049-byte buffer stops at 2047 or 2048 characters, so a
// length of 2046 or more is treated as a value that may be incomplete.
constexpr size_t kValueEscLimit = 2046;
constexpr size_t kRunPathMax = 512;
constexpr size_t kRunLabelMax = 256;
constexpr size_t kRunHeaderMax = 4096;
constexpr int kRunHeaderEntries = 8;  // the start marker and the records of a run's start

// The run file is on while file is non-null. bytes follows its size, and next_rotation is the size
// at which a rotation is tried: cap as a rule, but a little above the present size after a failed
// rename.
struct run_file_state {
    FILE *file = nullptr;
    char path[kRunPathMax] = "";
    char label[kRunLabelMax] = "";
    uint64_t bytes = 0;
    uint64_t cap = 1;
    uint64_t next_rotation = 1;
    int64_t last_hour = 0;
    // Wall clock minus log clock at the previous line, in milliseconds; a jump in it shows that a
    // clock was set.
    int64_t last_offset = 0;
    // The run's header: the start marker and the records up to log_run_file_header_end, one per
    // line, repeated at the top of every later file of the run so no rotation loses it.
    char header[kRunHeaderMax] = "";
    size_t header_len = 0;
    int header_entries = 0;
    bool header_open = false;
};

uint64_t default_time_ms() { return platform_raw_ms(); }

struct logger {
    std::mutex lock;  // plain: re-entry is refused by tl_in_log, never recursed into
    log_record *ring = nullptr;
    // next is the slot to fill next and total counts the records stored since log_init, so the
    // ring holds the smaller of total and capacity.
    size_t capacity = 0, next = 0, total = 0;
    std::atomic<int> sink_level[3];
    std::atomic<int> category_level[LOG_CAT_COUNT];
    std::atomic<bool> sink_on[3];
    std::atomic<bool> stdout_suppressed{false};
    FILE *plain = nullptr;
    run_file_state run;
    std::atomic<log_publish_fn> publish[kMaxPublish];
    std::atomic<size_t> publish_count{0};
    std::atomic<log_clock_fn> clock{default_time_ms};
    // The log clock's reading at log_init or log_set_clock. Stamps are the clock minus this value.
    uint64_t zero = 0;
    std::atomic<log_utc_clock_fn> utc_clock{nullptr};
    std::atomic<bool> initialised{false};
    bool color = false;
    // body, esc and json are scratch space for the record being written. They belong to the thread
    // that holds lock, and the next record overwrites them.
    char body[LOG_TEXT_MAX + 1];
    char esc[kEscMax];
    char json[kJsonMax];
};

logger g_log;
// Set while this thread is inside a writer, so a publish callback that logs loses that record
// instead of blocking on the mutex its own thread holds.
thread_local bool tl_in_log = false;

int clamp_category(int c) { return (c >= 0 && c < LOG_CAT_COUNT) ? c : 0; }
const char *level_name(int l) { return (l >= 0 && l <= 4) ? level_names[l] : "none"; }

// The pointer is never null, because log_set_clock stores default_time_ms in place of null.
uint64_t log_now() { return g_log.clock.load()(); }

int64_t utc_now_ms() {
    log_utc_clock_fn fn = g_log.utc_clock.load();
    if (fn) return fn();
    return static_cast<int64_t>(time(nullptr)) * 1000;
}

// ---- Small bounded writer ----------------------------------------------------------------------

struct writer {
    char *buf;
    size_t cap;  // characters allowed, excluding the terminator
    size_t len = 0;
    bool fits(size_t n) const { return len + n <= cap; }
    // Does no bounds check: callers ask fits first or know that the piece is small enough. The
    // buffer needs cap + 1 bytes, as a terminator follows each piece.
    void put(const char *s, size_t n) {
        memcpy(buf + len, s, n);
        len += n;
        buf[len] = '\0';
    }
    void put(const char *s) { put(s, strlen(s)); }
    void putc(char c) { put(&c, 1); }
};

// ---- Text form of a structured record (logfmt) ------------------------------------------------

bool needs_quotes(const char *s) {
    // An empty string is quoted so that it reads key="", while a pair of unknown type has nothing
    // at all after the equals sign.
    if (!s || !*s) return true;
    for (; *s; s++)
        if (*s == ' ' || *s == '"' || *s == '=' || *s == '\\' || *s == '\t' || *s == '\n' || *s == '\r')
            return true;
    return false;
}

// One character of a text value as it appears in logfmt (empty for dropped controls).
size_t logfmt_char(char c, bool quoted, char out[2]) {
    // Compared as unsigned, because where char is signed the bytes of UTF-8 text from 0x80 up
    // would count as below 0x20 and be dropped.
    unsigned char u = static_cast<unsigned char>(c);
    if (quoted) {
        switch (c) {
            case '"':
                out[0] = '\\';
                out[1] = '"';
                return 2;
            case '\\':
                out[0] = '\\';
                out[1] = '\\';
                return 2;
            case '\t':
                out[0] = '\\';
                out[1] = 't';
                return 2;
            case '\n':
                out[0] = '\\';
                out[1] = 'n';
                return 2;
            case '\r':
                out[0] = '\\';
                out[1] = 'r';
                return 2;
            default:
                break;
        }
    }
    if (u < 0x20) return 0;
    out[0] = c;
    return 1;
}

// Number or boolean value of a pair as text; false for an unknown type (nothing after "=").
bool format_scalar(const log_kv &p, char *out, size_t size, bool json) {
    switch (p.type) {
        case LOG_KV_I32:
            snprintf(out, size, "%d", static_cast<int32_t>(p.v.i));
            return true;
        case LOG_KV_U32:
            snprintf(out, size, "%u", static_cast<uint32_t>(p.v.u));
            return true;
        case LOG_KV_U64:
            snprintf(out, size, "%llu", static_cast<unsigned long long>(p.v.u));
            return true;
        case LOG_KV_I64:
            snprintf(out, size, "%lld", static_cast<long long>(p.v.i));
            return true;
        case LOG_KV_HEX:
            // JSON has no hexadecimal numbers, so there the value becomes a string: 255 is "0xff"
            // with quotes in JSON and bare 0xff in the text.
            snprintf(out, size, json ? "\"0x%llx\"" : "0x%llx", static_cast<unsigned long long>(p.v.u));
            return true;
        case LOG_KV_F3:
        case LOG_KV_F6:
            if (json && !std::isfinite(p.v.d)) {
                snprintf(out, size, "null");  // JSON has no NaN or infinity
            } else {
                snprintf(out, size, p.type == LOG_KV_F3 ? "%.3f" : "%.6f", p.v.d);
            }
            return true;
        case LOG_KV_BOOL:
            snprintf(out, size, "%s", p.v.i ? "true" : "false");
            return true;
        default:
            out[0] = '\0';
            return false;
    }
}

// Builds the logfmt text within budget characters. Returns true when everything fit;
// *pairs_done counts the pairs written whole.
bool logfmt_build(writer &w, const char *event, const log_kv *pairs, size_t count, size_t *pairs_done) {
    *pairs_done = 0;
    const char *ev = event ? event : "log";
    // Measured only up to 1015 characters, so the event name fits even under the lower limit of
    // build_kv_text. A longer name counts as not fitting, and no pair follows it.
    size_t evlen = strnlen(ev, kCutAt);
    if (!w.fits(evlen)) return false;
    w.put(ev, evlen);
    if (event && strlen(event) > kCutAt) return false;
    for (size_t i = 0; i < count; i++) {
        const log_kv &p = pairs[i];
        if (!p.key) {
            // A pair without a key writes nothing but is still counted, because build_kv_json uses
            // the count as a bound on indexes into the same array.
            ++*pairs_done;
            continue;
        }
        size_t klen = strlen(p.key);
        if (!w.fits(klen + 2)) return false;
        if (p.type == LOG_KV_STR) {
            const char *s = p.v.s ? p.v.s : "";
            bool quoted = needs_quotes(s);
            w.putc(' ');
            w.put(p.key, klen);
            w.putc('=');
            if (quoted) {
                if (!w.fits(2)) return false;
                w.putc('"');
            }
            for (const char *c = s; *c; c++) {
                char piece[2];
                size_t n = logfmt_char(*c, quoted, piece);
                // One character stays reserved for the closing quote, so a value cut short is
                // still closed. With a cap of 10 and 8 characters written, a plain character fits
                // (8 + 1 + 1 = 10), but a two-character escape (8 + 2 + 1 = 11) ends the value.
                if (!w.fits(n + (quoted ? 1 : 0))) {
                    if (quoted) w.putc('"');
                    return false;
                }
                if (n) w.put(piece, n);
            }
            if (quoted) w.putc('"');
        } else {
            // The largest double printed with six decimals takes 309 digits, a point, the decimals
            // and perhaps a sign: 317 characters, so 400 bytes are enough.
            char num[400];
            format_scalar(p, num, sizeof num, false);
            size_t nlen = strlen(num);
            if (!w.fits(klen + 2 + nlen)) return false;
            w.putc(' ');
            w.put(p.key, klen);
            w.putc('=');
            w.put(num, nlen);
        }
        ++*pairs_done;
    }
    return true;
}

// Text form into g_log.body; returns true when cut.
bool build_kv_text(const char *event, const log_kv *pairs, size_t count, size_t *pairs_done) {
    writer w{g_log.body, LOG_TEXT_MAX};
    g_log.body[0] = '\0';
    if (logfmt_build(w, event, pairs, count, pairs_done)) return false;
    // The text is built again under the lower limit instead of being chopped, so that an open
    // quote gets closed and pairs_done matches what the shorter text holds. The marker then
    // follows at most 1015 characters.
    writer cut{g_log.body, kCutAt};
    g_log.body[0] = '\0';
    logfmt_build(cut, event, pairs, count, pairs_done);
    cut.cap = LOG_TEXT_MAX;
    cut.put(" cut=true");
    return true;
}

// ---- JSON forms ------------------------------------------------------------------------------

// JSON escaping for log events: control characters other than tab, line feed and carriage
// return are dropped; output stops before an escape that would not fit. Returns the length.
size_t log_json_escape(const char *s, char *out, size_t cap) {
    size_t n = 0;
    for (; s && *s; s++) {
        char two[2];
        size_t k = 1;
        switch (*s) {
            case '"':
                two[0] = '\\';
                two[1] = '"';
                k = 2;
                break;
            case '\\':
                two[0] = '\\';
                two[1] = '\\';
                k = 2;
                break;
            case '\n':
                two[0] = '\\';
                two[1] = 'n';
                k = 2;
                break;
            case '\r':
                two[0] = '\\';
                two[1] = 'r';
                k = 2;
                break;
            case '\t':
                two[0] = '\\';
                two[1] = 't';
                k = 2;
                break;
            default:
                if (static_cast<unsigned char>(*s) < 0x20) continue;
                two[0] = *s;
        }
        // Testing the whole escape at once means a backslash is never written without its partner,
        // and stopping below cap keeps a byte for the terminator.
        if (n + k >= cap) break;
        memcpy(out + n, two, k);
        n += k;
    }
    out[n] = '\0';
    return n;
}

// Reads g_log.body, leaves the event in g_log.json and returns its length. The timestamp is the
// low 32 bits of the milliseconds, so it starts again from 0 after about 49.7 days.
size_t build_plain_json(uint64_t t, int level, int category, bool cut) {
    log_json_escape(g_log.body, g_log.esc, kEscMax);
    int n = snprintf(g_log.json, kJsonMax,
                     "{\"type\":\"log\",\"timestamp\":%u,\"level\":\"%s\",\"category\":\"%s\","
                     "\"message\":\"%s\"%s}",
                     static_cast<uint32_t>(t), level_name(level), category_names[category], g_log.esc,
                     cut ? ",\"cut\":true" : "");
    if (n < 0) return 0;
    return static_cast<size_t>(n) < kJsonMax ? static_cast<size_t>(n) : kJsonMax - 1;
}

size_t build_kv_json(uint64_t t, int level, int category, const char *event, const log_kv *pairs,
                     size_t count, size_t pairs_in_text, bool cut) {
    // The parts before the pairs need no fits test: a head under 160 characters, at most 2048 of
    // message and at most 63 of event name stay far below the limit.
    writer w{g_log.json, kJsonMax - 1};
    char head[160];
    snprintf(head, sizeof head,
             "{\"type\":\"log\",\"stream\":\"log\",\"t_ms\":%u,\"level\":\"%s\",\"cat\":\"%s\","
             "\"message\":\"",
             static_cast<uint32_t>(t), level_name(level), category_names[category]);
    w.put(head);
    // The message has to be copied into json before the loop over the pairs, which reuses
    // g_log.esc for each string value.
    size_t mlen = log_json_escape(g_log.body, g_log.esc, kEscMax);
    w.put(g_log.esc, mlen);
    w.putc('"');
    if (event) {
        char ev[64];
        log_json_escape(event, ev, sizeof ev);
        w.put(",\"event\":\"");
        w.put(ev);
        w.putc('"');
    }
    if (cut) count = pairs_in_text;  // members past the point of the cut are left out
    for (size_t i = 0; i < count; i++) {
        const log_kv &p = pairs[i];
        if (!p.key) continue;
        // A type outside the known range has no JSON value, so the object ends before it and is
        // marked as cut, although the text form shows the key. The test relies on LOG_KV_STR and
        // LOG_KV_BOOL being the first and last types.
        if (p.type < LOG_KV_STR || p.type > LOG_KV_BOOL) {
            cut = true;
            break;
        }
        char key[64];
        size_t klen = log_json_escape(p.key, key, sizeof key);
        size_t vlen;
        const char *value;
        char num[400];
        bool quoted = p.type == LOG_KV_STR;
        if (quoted) {
            vlen = log_json_escape(p.v.s ? p.v.s : "", g_log.esc, kEscMax);
            if (vlen >= kValueEscLimit) {
                cut = true;
                break;
            }
            value = g_log.esc;
        } else {
            format_scalar(p, num, sizeof num, true);
            vlen = strlen(num);
            value = num;
        }
        // Counts the punctuation as well: comma and quote, quote and colon, and the two quotes of
        // a string. Key t with the string ok takes 2 + 1 + 2 + 2 + 2 = 9 characters. A member goes
        // in whole or not at all, so the JSON stays well formed.
        size_t member = 2 + klen + 2 + vlen + (quoted ? 2 : 0);
        if (member >= kMemberLimit || w.len + member > kJsonBodyLimit) {
            cut = true;
            break;
        }
        w.put(",\"");
        w.put(key, klen);
        w.put("\":");
        if (quoted) w.putc('"');
        w.put(value, vlen);
        if (quoted) w.putc('"');
    }
    if (cut) w.put(",\"cut\":true");
    w.putc('}');
    return w.len;
}

// ---- Run log writer (called with the logger lock held) -----------------------------------------

void format_utc(int64_t ms, const char *fmt, char *out, size_t size) {
    out[0] = '\0';
    time_t secs = static_cast<time_t>(ms / 1000);
    struct tm tm;
    // strftime leaves the buffer's contents undefined when the result does not fit, so the text is
    // emptied again.
    if (!gmtime_r(&secs, &tm) || strftime(out, size, fmt, &tm) == 0) out[0] = '\0';
}

void format_local(int64_t ms, const char *fmt, char *out, size_t size) {
    out[0] = '\0';
    time_t secs = static_cast<time_t>(ms / 1000);
    struct tm tm;
    if (!localtime_r(&secs, &tm) || strftime(out, size, fmt, &tm) == 0) out[0] = '\0';
}

void run_file_write(const char *line, int n) {
    run_file_state &r = g_log.run;
    if (!r.file || n <= 0) return;
    size_t written = fwrite(line, 1, static_cast<size_t>(n), r.file);
    // Flushing after each line hands it to the system at once, so lines already written outlive a
    // crash of the process.
    fflush(r.file);
    r.bytes += written;
}

// Goes straight to run_file_write, so a marker brings on neither a time mark nor a rotation.
// run_file_time_mark and run_file_rotate write their own markers through it and would otherwise
// call themselves again.
void run_file_note(const char *text) {
    uint64_t t = log_now() - g_log.zero;
    char line[1400];
    int n = snprintf(line, sizeof line, "[%lu.%03lu] ==== %s ====\n",
                     static_cast<unsigned long>(static_cast<uint32_t>(t / 1000)),
                     static_cast<unsigned long>(t % 1000), text);
    if (n >= static_cast<int>(sizeof line)) n = static_cast<int>(sizeof line) - 1;
    run_file_write(line, n);
}

// Adds one entry to the run's header while it is still being gathered; an entry that does not
// fit closes it.
void run_file_header_add(const char *text) {
    run_file_state &r = g_log.run;
    if (!r.header_open) return;
    const size_t n = strlen(text);
    // The 1 is for the newline, and the strict bound keeps a byte for the terminator. An entry too
    // long ends the gathering instead of being skipped, so the header has no gap in the middle.
    if (r.header_len + n + 1 >= sizeof r.header) {
        r.header_open = false;
        return;
    }
    memcpy(r.header + r.header_len, text, n);
    r.header_len += n;
    r.header[r.header_len++] = '\n';
    r.header[r.header_len] = '\0';
    if (++r.header_entries >= kRunHeaderEntries) r.header_open = false;
}

// Writes the run's header into a continued file, each entry as a marker, unless it would take
// more than a quarter of the file.
void run_file_header_repeat() {
    run_file_state &r = g_log.run;
    // With a cap of 8000, a header above 2000 bytes is left out. Repeated in a small file, it
    // would use up much of the room before the next rotation.
    if (r.header_len > r.cap / 4) return;
    const char *p = r.header;
    while (*p) {
        const char *end = strchr(p, '\n');
        if (!end) break;
        char text[1400];
        snprintf(text, sizeof text, "run header | %.*s", static_cast<int>(end - p), p);
        run_file_note(text);
        p = end + 1;
    }
}

// Writes the wall-clock time when forced, when the hour changes, or when the wall clock jumps
// against the log clock. run_file_line calls this before its own line, so the mark stands above
// the first line it applies to.
void run_file_time_mark(bool forced) {
    run_file_state &r = g_log.run;
    int64_t w = utc_now_ms();
    int64_t m = static_cast<int64_t>(log_now());
    int64_t offset = w - m;
    int64_t hour = w / 3600000;
    const char *suffix = nullptr;
    if (forced) {
        suffix = "";
    } else if (std::llabs(offset - r.last_offset) >= 1000) {
        // The fallback clock in utc_now_ms moves in whole seconds, so the offset wanders by up to
        // 999 ms by itself: any moment from 5000 to 5999 reads as 5000. The limit of 1000 lies
        // just above that.
        suffix = " | the station's clock was set";
    } else if (hour != r.last_hour) {
        suffix = "";
    }
    // Stored on each call, even when no mark is written, so the comparison is with the previous
    // line and a slow drift does not add up to a reported jump.
    r.last_hour = hour;
    r.last_offset = offset;
    if (!suffix) return;
    char local[80], utc[32], text[200];
    format_local(w, "%Y-%m-%d %H:%M:%S %Z", local, sizeof local);
    format_utc(w, "%H:%M:%SZ", utc, sizeof utc);
    snprintf(text, sizeof text, "time %s (%s)%s", local, utc, suffix);
    run_file_note(text);
}

uint64_t file_size(FILE *f) {
    // A file just opened for appending may report position 0 until its first write, so the seek
    // has to come before ftell. A failure counts as an empty file.
    if (fseek(f, 0, SEEK_END) != 0) return 0;
    long pos = ftell(f);
    return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

// Moves the file to its older generation; true when the rename worked.
bool run_file_shift(const char *path) {
    char older[kRunPathMax + 8];
    snprintf(older, sizeof older, "%s.1", path);
    // One older generation is kept: the former .1 is removed before the present file takes its
    // name.
    remove(older);
    return rename(path, older) == 0;
}

// Needs an open file. The path is closed, renamed and opened afresh, and the markers written next
// give the new file the run's label, the time and the header, so it can be read without the older
// one.
void run_file_rotate() {
    run_file_state &r = g_log.run;
    fclose(r.file);
    r.file = nullptr;
    bool renamed = run_file_shift(r.path);
    r.file = fopen(r.path, "a");
    if (!r.file) {
        r.path[0] = '\0';  // off for the rest of the run
        return;
    }
    // Normally zero after a rename. When the rename failed, the same file is open again for
    // appending, and this is its full size.
    r.bytes = file_size(r.file);
    char now[40], text[1400];
    format_utc(utc_now_ms(), "%Y-%m-%dT%H:%M:%SZ", now, sizeof now);
    if (renamed) {
        r.next_rotation = r.cap;
        snprintf(text, sizeof text, "continued %s UTC | %s | the earlier lines of this run are in %s.1", now,
                 r.label, r.path);
        run_file_note(text);
        run_file_time_mark(true);
        run_file_header_repeat();
    } else {
        // After a failed rename the next try waits for another eighth of cap: with a cap of 8000
        // and 8010 bytes in the file, it comes at 9010. Without the step, each later line would
        // try again.
        uint64_t step = r.cap < 8 ? 1 : r.cap / 8;
        r.next_rotation = r.bytes + step;
        snprintf(text, sizeof text,
                 "could not rename this file to %s.1 at %s UTC; trying again after %llu more bytes", r.path,
                 now, static_cast<unsigned long long>(step));
        run_file_note(text);
    }
}

void run_file_line(uint64_t t, int level, int category, bool structured, const char *text) {
    run_file_state &r = g_log.run;
    if (!r.file) return;
    run_file_time_mark(false);
    char line[LOG_TEXT_MAX + 64];
    int n = snprintf(line, sizeof line, "[%lu.%03lu] [%-5s] [%-*s] %s\n",
                     static_cast<unsigned long>(static_cast<uint32_t>(t / 1000)),
                     static_cast<unsigned long>(t % 1000), level_name(level), structured ? 8 : 7,
                     category_names[category], text);
    if (n >= static_cast<int>(sizeof line)) n = static_cast<int>(sizeof line) - 1;
    run_file_write(line, n);
    if (r.header_open) {
        // The line without its stamp: where it stood in the run is told by the original file.
        const char *unstamped = strchr(line, ' ');
        // The line "[0.120] [info ] [modem  ] ready" is kept as "[info ] [modem  ] ready". The
        // copy ends at the first newline, because newlines separate the header's entries.
        char entry[LOG_TEXT_MAX + 64];
        snprintf(entry, sizeof entry, "%.*s",
                 static_cast<int>(strcspn(unstamped ? unstamped + 1 : line, "\n")),
                 unstamped ? unstamped + 1 : line);
        run_file_header_add(entry);
    }
    // Tested after the write, so a file may pass its limit by the last line, but no line is split
    // between two files.
    if (r.file && r.bytes >= r.next_rotation) run_file_rotate();
}

void run_file_close_locked(bool end_marker) {
    run_file_state &r = g_log.run;
    if (r.file) {
        // log_run_file_open passes false, so a file that is replaced while still open gets no end
        // marker.
        if (end_marker) {
            char now[40], text[80];
            format_utc(utc_now_ms(), "%Y-%m-%dT%H:%M:%SZ", now, sizeof now);
            snprintf(text, sizeof text, "end of run %s UTC", now);
            run_file_note(text);
        }
        fclose(r.file);
        r.file = nullptr;
    }
    r.path[0] = '\0';
}

// ---- One record --------------------------------------------------------------------------------

void emit_locked(uint64_t t, int level, int category, bool structured, bool cut, const char *event,
                 const log_kv *pairs, size_t count, size_t pairs_in_text) {
    const char *text = g_log.body;
    // The ring takes each record that gets this far, whatever the thresholds of the sinks. The
    // caller holds the mutex and has already put the text in g_log.body.
    if (g_log.ring) {
        log_record &rec = g_log.ring[g_log.next];
        rec.t_ms = t;
        rec.level = level;
        rec.category = category;
        snprintf(rec.text, sizeof rec.text, "%s", text);
        g_log.next = (g_log.next + 1) % g_log.capacity;
        g_log.total++;
    }
    unsigned long secs = static_cast<uint32_t>(t / 1000), ms = static_cast<unsigned long>(t % 1000);
    int width = structured ? 8 : 7;
    if (g_log.sink_on[LOG_SINK_STDOUT] && level >= g_log.sink_level[LOG_SINK_STDOUT] &&
        !g_log.stdout_suppressed) {
        const char *color = g_log.color ? level_colors[level] : "";
        const char *reset = g_log.color ? color_reset : "";
        fprintf(stdout, "%s[%6lu.%03lu] [%-5s] [%-*s]%s %s\n", color, secs, ms, level_name(level), width,
                category_names[category], reset, text);
        fflush(stdout);
    }
    if (g_log.plain && g_log.sink_on[LOG_SINK_FILE] && level >= g_log.sink_level[LOG_SINK_FILE]) {
        fprintf(g_log.plain, "[%lu.%03lu] [%-5s] [%-*s] %s\n", secs, ms, level_name(level), width,
                category_names[category], text);
        fflush(g_log.plain);
    }
    // The run file has a fixed threshold of info and follows neither the sink levels nor the file
    // sink's switch.
    if (g_log.run.file && level >= LOG_INFO) run_file_line(t, level, category, structured, text);
    size_t nsinks = g_log.publish_count.load();
    if (nsinks && g_log.sink_on[LOG_SINK_PUBLISH] && level >= g_log.sink_level[LOG_SINK_PUBLISH]) {
        size_t len = structured ? build_kv_json(t, level, category, event, pairs, count, pairs_in_text, cut)
                                : build_plain_json(t, level, category, cut);
        for (size_t i = 0; i < nsinks && i < kMaxPublish; i++) {
            log_publish_fn fn = g_log.publish[i].load();
            // The callback runs with the mutex held. It must not call functions that take the
            // mutex, such as log_get_count, and has to copy the text if it needs it after
            // returning.
            if (fn) fn(g_log.json, len);
        }
    }
}

// A nested guard finds the flag set, keeps entered false and leaves the flag alone when destroyed,
// so only the outermost guard clears it.
struct reentry_guard {
    bool entered;
    reentry_guard() : entered(!tl_in_log) { tl_in_log = true; }
    ~reentry_guard() {
        if (entered) tl_in_log = false;
    }
};

// Checked before the mutex is taken, so a record refused here does not reach the ring either.
bool passes_category(int level, int category) { return level >= g_log.category_level[category].load(); }

}  // namespace

// ---- Setting up ------------------------------------------------------------------------------

void log_init(size_t history) {
    std::lock_guard<std::mutex> hold(g_log.lock);
    // A second call does nothing until log_cleanup has run. The first resets levels, switches and
    // publish callbacks, so these have to be set afterwards, while a clock installed earlier is
    // kept and supplies the zero point.
    if (g_log.initialised) return;
    size_t n = history ? history : 1024;
    g_log.ring = static_cast<log_record *>(calloc(n, sizeof(log_record)));
    // On failure initialised stays false, so records keep going to stderr.
    if (!g_log.ring) {
        fputs("ERROR: Failed to allocate log ring buffer\n", stderr);
        return;
    }
    g_log.capacity = n;
    g_log.next = 0;
    g_log.total = 0;
    for (int s = 0; s < 3; s++) {
        g_log.sink_level[s] = LOG_INFO;
        g_log.sink_on[s] = true;
    }
    for (auto &c : g_log.category_level) c = LOG_TRACE;
    g_log.stdout_suppressed = false;
    for (auto &p : g_log.publish) p = nullptr;
    g_log.publish_count = 0;
    g_log.zero = log_now();
    g_log.color = isatty(STDOUT_FILENO) != 0;
    // Set last, because writers read this flag and then the category thresholds before they take
    // the mutex, and the thresholds have to be in place by then.
    g_log.initialised = true;
}

void log_set_clock(log_clock_fn fn) {
    std::lock_guard<std::mutex> hold(g_log.lock);
    g_log.clock = fn ? fn : default_time_ms;
    // Stamps start from 0 again on the new clock, while records already in the ring keep their old
    // ones.
    g_log.zero = log_now();
}

void log_set_utc_clock(log_utc_clock_fn fn) { g_log.utc_clock = fn; }

void log_set_level(int sink, int level) {
    // Out-of-range arguments change nothing. LOG_NONE is accepted and silences the sink, as no
    // record's level is above LOG_ERROR.
    if (sink < 0 || sink > 2 || level < LOG_TRACE || level > LOG_NONE) return;
    g_log.sink_level[sink] = level;
}

int log_get_level(int sink) {
    if (sink < 0 || sink > 2) return LOG_NONE;
    return g_log.sink_level[sink];
}

// This threshold applies ahead of all outputs, so LOG_NONE keeps the category out of the ring and
// the run file too.
void log_set_category_level(int category, int level) {
    if (category < 0 || category >= LOG_CAT_COUNT || level < LOG_TRACE || level > LOG_NONE) return;
    g_log.category_level[category] = level;
}

void log_sink_enable(int sink, bool on) {
    if (sink < 0 || sink > 2) return;
    g_log.sink_on[sink] = on;
}

void log_set_stdout_suppressed(bool suppressed) { g_log.stdout_suppressed = suppressed; }

int log_open_file(const char *path) {
    {
        // The scope ends before the log_write calls below, which take the same non-recursive mutex
        // and would block this thread for good. The earlier file is closed even when the new one
        // cannot be opened.
        std::lock_guard<std::mutex> hold(g_log.lock);
        if (g_log.plain) fclose(g_log.plain);
        g_log.plain = path ? fopen(path, "a") : nullptr;
    }
    if (!g_log.plain) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Failed to open log file: %s", path ? path : "");
        return 0;
    }
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Logging to file: %s", path);
    return 1;
}

void log_close_file(void) {
    std::lock_guard<std::mutex> hold(g_log.lock);
    if (g_log.plain) fclose(g_log.plain);
    g_log.plain = nullptr;
}

void log_add_publish_sink(log_publish_fn fn) {
    if (!fn) return;
    std::lock_guard<std::mutex> hold(g_log.lock);
    size_t n = g_log.publish_count;
    // A callback that is already present is not added twice, and once four are registered a
    // further one is ignored.
    for (size_t i = 0; i < n; i++)
        if (g_log.publish[i].load() == fn) return;
    if (n >= kMaxPublish) return;
    g_log.publish[n] = fn;
    g_log.publish_count = n + 1;
}

void log_clear_publish_sinks(void) {
    std::lock_guard<std::mutex> hold(g_log.lock);
    g_log.publish_count = 0;
    for (auto &p : g_log.publish) p = nullptr;
}

// Files are closed and the ring is freed under the mutex, so no writer is using them at that
// moment. Clocks and thresholds stay as they are, and log_init may be called again afterwards.
void log_cleanup(void) {
    std::lock_guard<std::mutex> hold(g_log.lock);
    if (g_log.plain) fclose(g_log.plain);
    g_log.plain = nullptr;
    run_file_close_locked(true);
    free(g_log.ring);
    g_log.ring = nullptr;
    g_log.capacity = 0;
    g_log.next = 0;
    g_log.total = 0;
    g_log.initialised = false;
}

// ---- Writing ---------------------------------------------------------------------------------

void log_write(int level, int category, const char *format, ...) {
    va_list args;
    va_start(args, format);
    log_vwrite(level, category, format, args);
    va_end(args);
}

void log_vwrite(int level, int category, const char *format, va_list args) {
    reentry_guard guard;
    if (!guard.entered || !format) return;
    // Clamping keeps the level inside level_names and level_colors, and stops LOG_NONE from
    // serving as the level of a record.
    if (level < LOG_TRACE) level = LOG_TRACE;
    if (level > LOG_ERROR) level = LOG_ERROR;
    category = clamp_category(category);
    if (!g_log.initialised) {
        // Before log_init (or in a program that never calls it, as the client): the console's
        // own threshold, info and up, so debug lines do not reach the operator's terminal.
        if (level < LOG_INFO) return;
        char text[LOG_TEXT_MAX + 1];
        vsnprintf(text, sizeof text, format, args);
        fprintf(stderr, "%s\n", text);
        return;
    }
    if (!passes_category(level, category)) return;
    std::lock_guard<std::mutex> hold(g_log.lock);
    // Checked again, because log_cleanup may have run while this thread waited for the mutex.
    if (!g_log.initialised) return;
    int n = vsnprintf(g_log.body, sizeof g_log.body, format, args);
    // vsnprintf returns the length it wanted, not what it stored. A text of 3000 characters keeps
    // its first 1015 and gains the marker, 1024 in all.
    bool cut = n > LOG_TEXT_MAX;
    if (cut) {
        g_log.body[kCutAt] = '\0';
        strcat(g_log.body, " cut=true");
    }
    if (n < 0) g_log.body[0] = '\0';
    emit_locked(log_now() - g_log.zero, level, category, false, cut, nullptr, nullptr, 0, 0);
}

void log_write_kv(int level, int category, const char *event, const log_kv *pairs, size_t count) {
    reentry_guard guard;
    if (!guard.entered) return;
    if (!pairs) count = 0;
    if (level < LOG_TRACE) level = LOG_TRACE;
    if (level > LOG_ERROR) level = LOG_ERROR;
    category = clamp_category(category);
    if (!g_log.initialised) {
        if (level < LOG_INFO) return;  // the console's threshold, as above
        char text[LOG_TEXT_MAX + 1];
        writer w{text, LOG_TEXT_MAX};
        text[0] = '\0';
        size_t done;
        // The result is not used: on this path a text that is too long ends at the limit without a
        // cut marker.
        logfmt_build(w, event, pairs, count, &done);
        fprintf(stderr, "%s\n", text);
        return;
    }
    if (!passes_category(level, category)) return;
    std::lock_guard<std::mutex> hold(g_log.lock);
    if (!g_log.initialised) return;
    size_t pairs_in_text = 0;
    bool cut = build_kv_text(event, pairs, count, &pairs_in_text);
    emit_locked(log_now() - g_log.zero, level, category, true, cut, event, pairs, count, pairs_in_text);
}

// ---- Reading back and naming -----------------------------------------------------------------

size_t log_get_history(log_record *out, size_t max, int min_level) {
    if (!out || max == 0) return 0;
    std::lock_guard<std::mutex> hold(g_log.lock);
    if (!g_log.initialised || !g_log.ring) return 0;
    // After 6 records in a ring of 4, next is 2 and 4 are available, so the oldest lies at (2 + 4
    // - 4) % 4 = 2.
    size_t available = g_log.total < g_log.capacity ? g_log.total : g_log.capacity;
    // Oldest index of the ring, then walk back from the newest.
    size_t oldest = (g_log.next + g_log.capacity - available) % g_log.capacity;
    // The first loop walks back from the newest record until max matches are found, and the second
    // copies forward, which gives the newest matches with the oldest first. For info, warn, info,
    // error with a minimum of warn and max 2, start becomes 3 and then 1, and warn and error are
    // copied.
    size_t qualifying = 0, start = available;
    for (size_t k = available; k > 0 && qualifying < max; k--) {
        const log_record &r = g_log.ring[(oldest + k - 1) % g_log.capacity];
        if (r.level >= min_level) {
            qualifying++;
            start = k - 1;
        }
    }
    size_t copied = 0;
    for (size_t k = start; k < available && copied < qualifying; k++) {
        const log_record &r = g_log.ring[(oldest + k) % g_log.capacity];
        if (r.level >= min_level) out[copied++] = r;
    }
    return copied;
}

size_t log_get_count(void) {
    std::lock_guard<std::mutex> hold(g_log.lock);
    return g_log.total < g_log.capacity ? g_log.total : g_log.capacity;
}

uint64_t log_clock_ms(void) { return log_now() - g_log.zero; }

// Takes a name in upper or lower case, or a single digit from 0 to 5. Anything else gives
// LOG_NONE, so a caller cannot tell an unknown word from "none".
int log_parse_level(const char *text) {
    if (!text) return LOG_NONE;
    for (int i = 0; i <= LOG_ERROR; i++)
        if (strcasecmp(text, level_names[i]) == 0) return i;
    if (text[0] >= '0' && text[0] <= '5' && text[1] == '\0') return text[0] - '0';
    return LOG_NONE;
}

const char *log_level_name(int level) { return level_name(level); }

void log_neutralise_controls(char *text) {
    if (!text) return;
    // Works in place and keeps the length. Tab stays, while other controls and 0x7f become a
    // question mark, so an escape byte before [31m leaves ?[31m. The controls U+0080 to U+009F are
    // two bytes in UTF-8, 0xc2 and one more, and both are replaced. Reading p[1] meets the
    // terminator at worst.
    for (unsigned char *p = reinterpret_cast<unsigned char *>(text); *p; p++) {
        if ((*p < 0x20 && *p != '\t') || *p == 0x7f) {
            *p = '?';
        } else if (*p == 0xc2 && p[1] >= 0x80 && p[1] <= 0x9f) {
            p[0] = '?';
            p[1] = '?';
            p++;
        }
    }
}
const char *log_category_name(int category) { return category_names[clamp_category(category)]; }

// Unknown text and null give 0, the same result as "general"; log_parse_sink does likewise with
// "stdout".
int log_parse_category(const char *text) {
    if (!text) return 0;
    for (int i = 0; i < LOG_CAT_COUNT; i++)
        if (strcasecmp(text, category_names[i]) == 0) return i;
    return 0;
}

int log_parse_sink(const char *text) {
    if (!text) return 0;
    for (int i = 0; i < 3; i++)
        if (strcasecmp(text, sink_names[i]) == 0) return i;
    return 0;
}

const char *log_sink_name(int sink) { return (sink >= 0 && sink < 3) ? sink_names[sink] : "stdout"; }

// ---- Run log file ------------------------------------------------------------------------------

int log_run_file_open(const char *path, uint64_t cap, const char *label) {
    // An unusable path is refused before the present run file is touched. A failure further down
    // leaves the run file off, with an empty path.
    if (!path || !*path || strlen(path) >= kRunPathMax) return 0;
    std::lock_guard<std::mutex> hold(g_log.lock);
    run_file_state &r = g_log.run;
    run_file_close_locked(false);
    snprintf(r.path, sizeof r.path, "%s", path);
    snprintf(r.label, sizeof r.label, "%s", label ? label : "");
    r.cap = cap ? cap : 1;
    r.next_rotation = r.cap;
    r.file = fopen(r.path, "a");
    if (!r.file) {
        r.path[0] = '\0';
        return 0;
    }
    r.bytes = file_size(r.file);
    // A file already at its limit is moved aside before the run starts. If the rename fails, the
    // run is appended to it, and the first line of info or above tries again through
    // run_file_rotate.
    if (r.bytes >= r.next_rotation) {
        fclose(r.file);
        r.file = nullptr;
        run_file_shift(r.path);
        r.file = fopen(r.path, "a");
        if (!r.file) {
            r.path[0] = '\0';
            return 0;
        }
        r.bytes = file_size(r.file);
    }
    char now[40], text[1400];
    format_utc(utc_now_ms(), "%Y-%m-%dT%H:%M:%SZ", now, sizeof now);
    snprintf(text, sizeof text, "start of run %s UTC | %s | the [seconds] on each line count from this start",
             now, r.label);
    run_file_note(text);
    // The header begins with the start marker just written. The time mark stays out of it, because
    // run_file_rotate writes a fresh one into each continued file.
    r.header_len = 0;
    r.header_entries = 0;
    r.header[0] = '\0';
    r.header_open = true;
    run_file_header_add(text);
    run_file_time_mark(true);
    return 1;
}

// Meant to follow the records that describe the start of the run. Without this call the gathering
// ends by itself at eight entries or when an entry does not fit.
void log_run_file_header_end(void) {
    std::lock_guard<std::mutex> hold(g_log.lock);
    g_log.run.header_open = false;
}

void log_run_file_close(void) {
    std::lock_guard<std::mutex> hold(g_log.lock);
    run_file_close_locked(true);
}

void log_run_file_path(char *buf, size_t size) {
    if (!buf || size == 0) return;
    std::lock_guard<std::mutex> hold(g_log.lock);
    // Gives an empty string while no run file is open, and shortens a path that does not fit in
    // size - 1 characters.
    snprintf(buf, size, "%s", g_log.run.path);
}
