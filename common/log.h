// The process-wide logger. Any thread writes a printf-style line (log_write) or a structured
// event (log_write_kv: an event word and typed key=value pairs) at a level and a category. Each
// record goes, under one lock and in one order, to the terminal, an optional plain file, the run
// log file (level info and up; capped, with one older generation ".1"), a history ring and up to
// four publish callbacks (as a JSON object). Publish callbacks run on the writing thread with the
// logger's lock held: they must not wait for a thread that may be logging; anything they log
// themselves is dropped.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

typedef int log_level;
enum : int {
    LOG_TRACE = 0,
    LOG_DEBUG = 1,
    LOG_INFO = 2,
    LOG_WARN = 3,
    LOG_ERROR = 4,
    LOG_NONE = 5,  // only as a minimum: silences a sink or category
};

typedef int log_category;
enum : int {
    LOG_CAT_GENERAL = 0,
    LOG_CAT_MODEM = 1,
    LOG_CAT_AUDIO = 2,
    LOG_CAT_DSP = 3,
    LOG_CAT_FEC = 4,
    LOG_CAT_ARQ = 5,
    LOG_CAT_WEB = 6,
    LOG_CAT_MAC = 7,
    LOG_CAT_PROTO_TX = 8,
    LOG_CAT_PROTO_RX = 9,
    LOG_CAT_INET = 10,
    LOG_CAT_MAIL = 11,
    LOG_CAT_SESSION = 12,
    LOG_CAT_CMD = 13,
    LOG_CAT_COUNT = 14,
};

// Numbered sinks for log_set_level and log_sink_enable.
enum : int {
    LOG_SINK_STDOUT = 0,
    LOG_SINK_PUBLISH = 1,
    LOG_SINK_FILE = 2,
};

// One typed pair of a structured event.
enum : int {
    LOG_KV_STR = 0,  // text (NULL: the empty text)
    LOG_KV_I32 = 1,
    LOG_KV_U32 = 2,
    LOG_KV_U64 = 3,
    LOG_KV_I64 = 4,
    LOG_KV_HEX = 5,  // unsigned 64-bit shown as 0x...
    LOG_KV_F3 = 6,   // double, 3 decimals
    LOG_KV_F6 = 7,   // double, 6 decimals
    LOG_KV_BOOL = 8,
};

struct log_kv {
    const char *key;  // a pair with a NULL key is skipped
    int type;
    union {
        const char *s;
        int64_t i;
        uint64_t u;
        double d;
    } v;
};

inline log_kv log_kv_str(const char *k, const char *s) {
    log_kv p{k, LOG_KV_STR, {}};
    p.v.s = s;
    return p;
}
inline log_kv log_kv_i32(const char *k, int32_t x) {
    log_kv p{k, LOG_KV_I32, {}};
    p.v.i = x;
    return p;
}
inline log_kv log_kv_u32(const char *k, uint32_t x) {
    log_kv p{k, LOG_KV_U32, {}};
    p.v.u = x;
    return p;
}
inline log_kv log_kv_u64(const char *k, uint64_t x) {
    log_kv p{k, LOG_KV_U64, {}};
    p.v.u = x;
    return p;
}
inline log_kv log_kv_i64(const char *k, int64_t x) {
    log_kv p{k, LOG_KV_I64, {}};
    p.v.i = x;
    return p;
}
inline log_kv log_kv_hex(const char *k, uint64_t x) {
    log_kv p{k, LOG_KV_HEX, {}};
    p.v.u = x;
    return p;
}
inline log_kv log_kv_f3(const char *k, double x) {
    log_kv p{k, LOG_KV_F3, {}};
    p.v.d = x;
    return p;
}
inline log_kv log_kv_f6(const char *k, double x) {
    log_kv p{k, LOG_KV_F6, {}};
    p.v.d = x;
    return p;
}
inline log_kv log_kv_bool(const char *k, bool x) {
    log_kv p{k, LOG_KV_BOOL, {}};
    p.v.i = x ? 1 : 0;
    return p;
}

#define LOG_TEXT_MAX 1024

// One entry of the history ring.
struct log_record {
    uint64_t t_ms;  // log clock since logging started
    int level;
    int category;
    char text[LOG_TEXT_MAX + 1];
};

typedef void (*log_publish_fn)(const char *json, size_t length);
typedef uint64_t (*log_clock_fn)(void);     // milliseconds for record stamps
typedef int64_t (*log_utc_clock_fn)(void);  // Unix milliseconds for the run log's dates

// ---- Setting up ------------------------------------------------------------------------------

void log_init(size_t history);                // once; 0 means 1024 records
void log_set_clock(log_clock_fn fn);          // NULL restores the default; restarts the zero point
void log_set_utc_clock(log_utc_clock_fn fn);  // NULL: the C library's time of day
void log_set_level(int sink, int level);
int log_get_level(int sink);  // LOG_NONE for an unknown sink
void log_set_category_level(int category, int level);
void log_sink_enable(int sink, bool on);
void log_set_stdout_suppressed(bool suppressed);
int log_open_file(const char *path);  // plain log file, appended; 1 or 0
void log_close_file(void);
void log_add_publish_sink(log_publish_fn fn);  // duplicates and a fifth are ignored
void log_clear_publish_sinks(void);
void log_cleanup(void);  // closes the files (the run log with its end marker), frees the ring

// ---- Writing ---------------------------------------------------------------------------------

void log_write(int level, int category, const char *format, ...) __attribute__((format(printf, 3, 4)));
void log_vwrite(int level, int category, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));
// event NULL: "log" in the text form, no "event" member in the JSON form.
void log_write_kv(int level, int category, const char *event, const log_kv *pairs, size_t count);

// ---- Reading back and naming -----------------------------------------------------------------

// The newest records of at least min_level, at most max, oldest first; returns the count.
size_t log_get_history(log_record *out, size_t max, int min_level);
size_t log_get_count(void);
uint64_t log_clock_ms(void);            // the stamp a record written now would get
int log_parse_level(const char *text);  // names or one digit 0-5; else LOG_NONE
const char *log_level_name(int level);
const char *log_category_name(int category);
int log_parse_category(const char *text);  // 0 (general) when unknown
int log_parse_sink(const char *text);      // 0 (stdout) when unknown
const char *log_sink_name(int sink);

// Makes a text from the network (command names, parameter values, browser headers) safe to
// put in a log line, in place: C0 controls other than tab, DEL, and C1 controls in UTF-8 form
// become '?', so a line feed cannot forge a line and an escape sequence cannot drive the
// operator's terminal. NULL is ignored.
void log_neutralise_controls(char *text);

// ---- Run log file ------------------------------------------------------------------------------

// Opens the run log (path shorter than 512, cap in bytes, label up to 255 characters) and
// writes its start marker and a time mark. 1 when open; 0 when refused or not openable.
int log_run_file_open(const char *path, uint64_t cap, const char *label);
void log_run_file_close(void);  // end marker, then closed; the path is cleared
// Ends the run's header: the start marker and the records written since the run log opened (at
// most 4 KiB of them) are repeated, as "run header | ..." markers after the continued marker, at
// the top of every later file of this run, so a rotation never loses where the run began.
void log_run_file_header_end(void);
void log_run_file_path(char *buf, size_t size);  // empty when no run log is open
