// The daemon's serial port: every CAT port and every port opened only to key the transmitter. It
// opens a tty at one of eight speeds, raw 8N1 without handshake, for this program alone (TIOCEXCL
// and flock), keeps a plan for the two modem-control outputs (DTR, RTS: which one keys the
// transmitter and what the other shows), writes and reads with millisecond deadlines, and feeds
// what it moves to the CAT wire log and trace (unless no_wire_log). Failures are logged as
// "rig_serial_error" once per burst of identical failures (per thread) and mapped on open to the
// rig open error codes. The opener owns the port and frees it with rig_serial_close; the CAT lock
// serialises whole command-and-answer exchanges. The modem-control lines go through a small
// driver table (ioctl by default; tests install a recording one).
#pragma once

#include <cstddef>
#include <cstdint>

struct rig_serial;

enum : int {
    RIG_PTT_NONE = 0,
    RIG_PTT_RTS = 1,
    RIG_PTT_DTR = 2,
};

// Line states of the plan.
enum rig_line_state : int {
    RIG_LINE_LOW = 0,
    RIG_LINE_HIGH = 1,
    RIG_LINE_LEAVE = 2,  // never driven
    RIG_LINE_FLOW = 3,   // left to the hardware handshake
};

enum rig_port_role : int {
    RIG_PORT_PLAIN = 0,     // no keying line on this port
    RIG_PORT_SHARED = 1,    // a CAT port that also carries the keying line
    RIG_PORT_KEY_ONLY = 2,  // opened only to key
};

// Which output a driver call drives.
enum : int {
    RIG_OUT_DTR = 0,
    RIG_OUT_RTS = 1,
};

struct rig_serial_params {
    const char *device = nullptr;
    int32_t baud = 0;
    int32_t ptt_line = RIG_PTT_NONE;
    bool invert = false;     // the keying line is high while receiving
    bool exclusive = false;  // every open is exclusive whatever this says
    bool key_port = false;   // opened only to key (no CAT traffic)
    int32_t dtr_override = 0;  // 0 auto, 1 low, 2 high
    int32_t rts_override = 0;
    bool no_wire_log = false;  // bytes go to neither the wire log nor the trace; errors not noted
};

// The plan of the two outputs (computed by open, the file lines, the safe state and its restore).
struct rig_line_plan {
    int32_t declared_handshake;  // 0 none, 1 hardware
    int32_t declared_dtr, declared_rts;  // 0 not declared, 1 low, 2 high, 3 leave
    int32_t dtr_override, rts_override;
    int32_t ptt_line;
    bool invert;
    int32_t port_role;
    bool handshake;  // planned
    int32_t dtr_rx, dtr_tx, rts_rx, rts_tx;  // rig_line_state
    bool refused;
    const char *refusal;  // "" or the RTS refusal text
    int32_t dtr_level, rts_level;  // last driven with success, 0 or 1
    int32_t handshake_in_force;    // -1 unknown, 0 off, 1 on
    bool keyed;
    int32_t line_error;  // errno of the last failed keying drive
    bool lowered;
};

// The modem-control driver: drive one output, switch the hardware handshake, read the status
// bits (TIOCM_*). Each returns 0 or an errno. ENOTTY (every pty) means "no lines".
struct rig_line_driver {
    int (*set_line)(int fd, int output, bool high);
    int (*set_flow)(int fd, bool on);
    int (*status)(int fd, int *bits);
    bool handshake_supported;
    bool drive_under_handshake;
};

// Installs a driver for every port (null restores the ioctl driver). Tests only.
void rig_serial_set_line_driver(const rig_line_driver *driver);
// Computes the plan from its declarations, overrides, keying line, role and lowered flag.
void rig_line_plan_compute(rig_line_plan *plan, bool handshake_supported);
const char *rig_line_state_name(int state);  // "low", "high", "leave", "flow"
extern const char *const RIG_RTS_REFUSAL;

// A new port, or null with *error (may be null) set to the rig open error code (0 on success).
rig_serial *rig_serial_open(const rig_serial_params *params, int *error);
// Drops the keying line, closes and frees; null ignored.
void rig_serial_close(rig_serial *s);
int rig_serial_set_baud(rig_serial *s, int32_t baud);  // 0 or -1 (old speed kept)
// The rig file's line declarations; -1 (nothing changed) when an RTS-keyed CAT port is given a
// hardware handshake.
int rig_serial_set_file_lines(rig_serial *s, int32_t handshake, int32_t dtr, int32_t rts);
bool rig_serial_lines_safe(rig_serial *s);  // lowers every non-keying line; whether any was up
void rig_serial_lines_restore(rig_serial *s);
const char *rig_serial_lines_refusal(const rig_serial *s, int32_t handshake);
int rig_serial_set_ptt_line(rig_serial *s, bool transmit);  // 0 or -1
bool rig_serial_has_ptt_line(const rig_serial *s);
int rig_serial_line_error(const rig_serial *s);  // errno of the last failed keying drive
// 0 while the port still answers (tcgetattr, no hang-up), else the errno (EIO for a hang-up).
int rig_serial_probe(const rig_serial *s);
int rig_serial_write(rig_serial *s, const uint8_t *bytes, size_t count);  // 0 or -1
// Bytes read (0..count) within timeout_ms, or -1. A read of 250 ms or more waits longer for a
// radio seen to answer late (up to 2 s). What a read gave up on may still come: the rest of a
// counted answer is let come and dropped at the next flush; an answer ended by the terminator is
// dropped when it comes (by the next flush or read), never taken for a later command's.
int rig_serial_read(rig_serial *s, uint8_t *buf, size_t count, int timeout_ms);
int rig_serial_read_until(rig_serial *s, uint8_t *buf, size_t capacity, uint8_t terminator, int timeout_ms);
int rig_serial_wait_input(rig_serial *s, int timeout_ms);  // 1 input, 0 time-out, -1 failure
// Flushes the input. An answer of a counted length owed by a read that gave up is let come first
// and dropped; owed answers ended by a terminator that are already here are counted as dropped.
void rig_serial_flush_input(rig_serial *s);
// The calling thread's wake descriptor (-1: none). While one is set and readable, a read on this
// thread ends at once with what it has, as at a time-out, and the answer it waited for is owed to
// the next flush. The rig thread sets its own around the reads a key intent may cut short.
void rig_serial_wake_arm(int fd);
// Whether a read of this thread was cut short by its wake since a descriptor was last set.
bool rig_serial_wake_cut();
// Whether the last read on this port was cut short by the wake.
bool rig_serial_read_cut(const rig_serial *s);
void rig_serial_cat_lock(rig_serial *s);
void rig_serial_cat_unlock(rig_serial *s);
const char *rig_serial_device(const rig_serial *s);  // the path opened ("" for null)
int32_t rig_serial_baud(const rig_serial *s);
const rig_line_plan *rig_serial_plan(const rig_serial *s);
void rig_serial_log_state(rig_serial *s, const char *reason);  // only while the wire log is on
// The rig open error code for an errno of open().
int rig_serial_open_errno_code(int code);
// A path that exists but is no terminal (a file, /dev/null, another node): the port refusals
// before anything is opened. False for a terminal and for a path that is not there (yet).
bool rig_serial_not_a_tty(const char *path);
