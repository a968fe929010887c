// Two records of what passes over a CAT port. The CAT wire log is process-wide and switched on or
// off (--cat-wire-log, the "cat_wire_log" setting): while on, every byte written to or read from a
// CAT port, every discarded input byte, every judged exchange and a health summary every ten
// seconds become "cat_wire", "cat_verdict" and "cat_health" events. Its exchange counters are kept
// whether it is on or off. The CAT trace is per thread: a caller arms its own record and the serial
// port appends every write, read, read time-out and input flush made on that thread, with
// microsecond times. Switches and counters are atomics (any thread); the health window is touched
// by the rig thread only; a trace belongs to the thread that armed it.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Wire log ------------------------------------------------------------------------------

enum rig_wire_verdict_code : int {
    RIG_WIRE_VALID = 0,
    RIG_WIRE_INVALID = 1,
    RIG_WIRE_TIMEOUT = 2,
    RIG_WIRE_ECHO = 3,
    RIG_WIRE_WRITE_FAILED = 4,
};

// The exchange counters, in this order (also the health copy).
struct rig_wire_counts {
    uint64_t exchanges, valid, invalid, timeouts, echoes, write_failed, dropped;
    uint64_t last_good;  // wire-clock ms of the last valid exchange, 0 when none yet
};

// What a serial port reports of its lines for a "serial_state" event.
struct rig_serial_state_record {
    const char *reason;
    const char *dev;
    int32_t baud;
    int32_t dtr_set, rts_set;             // levels last driven, 0 or 1
    const char *dtr_policy, *rts_policy;  // "low", "high" or "auto"
    int32_t dtr, rts, cts, dsr, cd;       // read back: 0 or 1, -1 when not read
    bool readback;                        // the modem status could be read
};

// Port operations the input flush uses on the port it was handed.
struct rig_wire_port_ops {
    void *port;
    int (*waiting)(void *port);                         // bytes waiting, or -1
    int (*read_now)(void *port, uint8_t *buf, int max);  // reads waiting bytes without waiting
    void (*purge)(void *port);
};

void rig_wire_set(bool on);
bool rig_wire_on();
void rig_wire_set_exclusive_default(bool on);
bool rig_wire_exclusive_default();
bool rig_wire_exclusive_wanted(bool release_channel);  // returns its argument

// One "tx" or "rx" record of a port's bytes; nothing while the log is off or for no bytes.
void rig_wire_tx(const char *dev, const uint8_t *bytes, size_t count);
void rig_wire_rx(const char *dev, const uint8_t *bytes, size_t count);
// Discards a port's waiting input, counting it (and logging it as "dropped" while on).
void rig_wire_flush_input(const char *dev, const rig_wire_port_ops *ops);
// Counts one judged exchange and, while on, logs it as "cat_verdict".
void rig_wire_verdict(const char *dev, int verdict, const uint8_t *cmd, size_t cmd_len, int32_t reply_n,
                      bool echo_skipped, int32_t ms);
void rig_wire_serial_state(const rig_serial_state_record *s);  // "serial_state" while on
void rig_wire_health(rig_wire_counts *out);                  // null ignored
// "failing" (exchanges but none valid), "degraded" (any fault or dropped byte) or "ok".
const char *rig_wire_window_word(const rig_wire_counts *window);
// The rig thread's tick: opens, keeps or closes the ten-second health window and logs "cat_health".
void rig_wire_tick(uint64_t now_ms);
// Escapes bytes for a record: \\ \" and \xHH outside printable ASCII; always terminated; the
// length written (0 for no buffer).
size_t rig_wire_escape(const uint8_t *bytes, size_t count, char *out, size_t capacity);
uint64_t rig_wire_now_ms();
const char *rig_wire_verdict_name(int verdict);  // "invalid" for unknown codes
void rig_wire_reset_for_test();

// ---- Trace ---------------------------------------------------------------------------------

enum rig_trace_kind : uint8_t {
    RIG_TRACE_SENT = 1,
    RIG_TRACE_RECEIVED = 2,
    RIG_TRACE_WAITED = 3,
    RIG_TRACE_FLUSHED = 4,
};

constexpr int RIG_TRACE_ENTRIES = 24;
constexpr int RIG_TRACE_BYTES = 128;

struct rig_trace_entry {
    uint8_t kind;
    uint8_t truncated;  // more bytes moved than were kept
    uint16_t count;     // bytes moved (held at 65535); a wait's time-out in ms
    uint32_t start_us, end_us;
    uint8_t bytes[RIG_TRACE_BYTES];
};

// A caller-owned trace; it must outlive the time it is armed.
struct rig_trace_record {
    int64_t start_us;
    int32_t count;
    bool overflow;
    rig_trace_entry entries[RIG_TRACE_ENTRIES];
};

typedef int64_t (*rig_trace_clock_fn)(void *ctx);  // microseconds

void rig_trace_set_thread_clock(rig_trace_clock_fn fn, void *ctx);  // the calling thread's
void rig_trace_begin(rig_trace_record *r);   // clears, stamps and arms (null ignored)
void rig_trace_resume(rig_trace_record *r);  // arms again without clearing
void rig_trace_end();
bool rig_trace_armed();
int64_t rig_trace_now_us();  // since the armed record's start; 0 when none
void rig_trace_tx(const uint8_t *bytes, size_t count);
void rig_trace_rx(const uint8_t *bytes, size_t count);
void rig_trace_wait(int timeout_ms);
void rig_trace_flush();
// The kept bytes of every entry of one kind, one after the other; the count written.
size_t rig_trace_join(const rig_trace_record *r, int kind, uint8_t *out, int capacity);
