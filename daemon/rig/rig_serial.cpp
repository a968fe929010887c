// The serial port on Linux: termios raw 8N1, TIOCEXCL plus an flock held for the port's life, the
// modem-control outputs through the line driver (TIOCMBIS/TIOCMBIC by default), poll() for reads
// and writes with millisecond deadlines. The kernel raises DTR and RTS inside open(); the receive
// states are driven right after it, again after the line settings, so no line stays up ahead of
// the plan. An inverted keying line is high while receiving: such a port has HUPCL cleared, and
// its receive level is driven before close, so closing never keys the radio.
#include "daemon/rig/rig_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <string>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_port.h"
#include "daemon/rig/rig_wire.h"

struct rig_serial {
    int fd = -1;
    int32_t ptt_line = RIG_PTT_NONE;
    bool invert = false;
    std::recursive_mutex cat_lock;
    std::string path;
    rig_line_plan plan{};
    int32_t baud = 0;
    bool no_wire_log = false;
    // The answer of a read the wake cut short, still to come: until when, and its end (a
    // terminator, or a count of bytes when owed_end is -1).
    uint64_t owed_until_ms = 0;
    int owed_end = -1;
    size_t owed_count = 0;
    bool cut = false;  // the last read was cut short
    // Answers ended by a terminator that reads gave up on (cut short or timed out) and that may
    // still come: each one that comes before late_until_ms is dropped, never taken for a later
    // command's. When they come, how late the radio answers stretches the reads (late_ms).
    int late_answers = 0;
    uint8_t late_end = 0;
    uint64_t late_until_ms = 0;
    uint64_t late_asked_ms = 0;  // when the oldest command still owed was asked
    int late_ms = 0;
};

const char *const RIG_RTS_REFUSAL =
    "this radio's serial port uses RTS for flow control, so RTS cannot also key it: key by CAT or DTR, or on the "
    "radio's other port";

namespace {

constexpr int32_t kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr speed_t kSpeeds[] = {B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};
constexpr int kWriteTimeoutMs = 1000;
// Major numbers of pseudo-terminal slaves (Unix98 ptys).
constexpr unsigned kPtyMajorFirst = 136, kPtyMajorLast = 143;

// ---- the line driver ----

int ioctl_set_line(int fd, int output, bool high) {
    int bit = output == RIG_OUT_DTR ? TIOCM_DTR : TIOCM_RTS;
    return ioctl(fd, high ? TIOCMBIS : TIOCMBIC, &bit) == 0 ? 0 : errno;
}

int ioctl_set_flow(int fd, bool on) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return errno;
    if (on)
        t.c_cflag |= CRTSCTS;
    else
        t.c_cflag &= ~tcflag_t(CRTSCTS);
    return tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : errno;
}

int ioctl_status(int fd, int *bits) { return ioctl(fd, TIOCMGET, bits) == 0 ? 0 : errno; }

const rig_line_driver kIoctlDriver{.set_line = ioctl_set_line,
                                   .set_flow = ioctl_set_flow,
                                   .status = ioctl_status,
                                   .handshake_supported = true,
                                   .drive_under_handshake = false};
std::atomic<const rig_line_driver *> g_driver{&kIoctlDriver};

const rig_line_driver &driver() { return *g_driver.load(); }

// ---- the thread's wake ----

thread_local int tl_wake_fd = -1;
thread_local bool tl_cut = false;

// ---- failure lines, once per burst of identical failures on this thread ----

struct quiet_memory {
    char key[192];
    uint32_t count;
};
thread_local quiet_memory g_quiet{};

void quiet_clear() { g_quiet = {}; }

void serial_error(const char *op, const char *call, int code, const char *text, const char *dev, int32_t baud) {
    char key[192];
    std::snprintf(key, sizeof key, "%s|%s|%d|%s", op, call, code, dev ? dev : "");
    if (std::strcmp(key, g_quiet.key) == 0) {
        g_quiet.count++;
        uint32_t p = 10;
        while (p < g_quiet.count && p <= UINT32_MAX / 10) p *= 10;
        if (p != g_quiet.count) return;
    } else {
        text_copy(g_quiet.key, sizeof g_quiet.key, key);
        g_quiet.count = 1;
    }
    const log_kv kv[] = {log_kv_str("op", op),   log_kv_str("call", call),    log_kv_i32("code", code),
                         log_kv_str("text", text), log_kv_str("dev", dev ? dev : ""), log_kv_i32("baud", baud),
                         log_kv_u32("repeats", g_quiet.count)};
    log_write_kv(LOG_ERROR, LOG_CAT_GENERAL, "rig_serial_error", kv, std::size(kv));
}

int baud_index(int32_t baud) {
    for (size_t i = 0; i < std::size(kBauds); i++)
        if (kBauds[i] == baud) return int(i);
    return -1;
}

// ---- the plan ----

int32_t base_state(int32_t override_, int32_t declared) {
    if (override_ == 1) return RIG_LINE_LOW;
    if (override_ == 2) return RIG_LINE_HIGH;
    if (declared == 2) return RIG_LINE_HIGH;
    if (declared == 3) return RIG_LINE_LEAVE;
    return RIG_LINE_LOW;
}

void keying_states(bool invert, int32_t *rx, int32_t *tx) {
    *rx = invert ? RIG_LINE_HIGH : RIG_LINE_LOW;
    *tx = invert ? RIG_LINE_LOW : RIG_LINE_HIGH;
}

const char *override_name(int32_t v) { return v == 1 ? "low" : v == 2 ? "high" : "auto"; }

// Drives one output to a state; the errno, 0 when nothing needed driving.
int drive(rig_serial *s, int output, int32_t state) {
    const rig_line_driver &d = driver();
    bool high;
    if (state == RIG_LINE_LEAVE) return 0;
    if (state == RIG_LINE_FLOW) {
        if (s->plan.handshake_in_force == 1 && !d.drive_under_handshake) return 0;
        high = true;
    } else {
        high = state == RIG_LINE_HIGH;
    }
    const int err = d.set_line(s->fd, output, high);
    if (err == 0) (output == RIG_OUT_DTR ? s->plan.dtr_level : s->plan.rts_level) = high ? 1 : 0;
    return err;
}

void apply_receive_states(rig_serial *s) {
    rig_line_plan &p = s->plan;
    const int want = p.handshake ? 1 : 0;
    if (p.handshake_in_force != want && driver().set_flow(s->fd, p.handshake) == 0) p.handshake_in_force = want;
    drive(s, RIG_OUT_DTR, p.dtr_rx);
    drive(s, RIG_OUT_RTS, p.rts_rx);
    p.keyed = false;
}

void state_record(rig_serial *s, const char *reason) {
    if (!rig_wire_on() || s->no_wire_log) return;
    rig_serial_state_record st{};
    st.reason = reason;
    st.dev = s->path.c_str();
    st.baud = s->baud;
    st.dtr_set = s->plan.dtr_level;
    st.rts_set = s->plan.rts_level;
    st.dtr_policy = override_name(s->plan.dtr_override);
    st.rts_policy = override_name(s->plan.rts_override);
    st.dtr = st.rts = st.cts = st.dsr = st.cd = -1;
    int bits = 0;
    if (driver().status(s->fd, &bits) == 0) {
        st.readback = true;
        st.dtr = (bits & TIOCM_DTR) ? 1 : 0;
        st.rts = (bits & TIOCM_RTS) ? 1 : 0;
        st.cts = (bits & TIOCM_CTS) ? 1 : 0;
        st.dsr = (bits & TIOCM_DSR) ? 1 : 0;
        st.cd = (bits & TIOCM_CD) ? 1 : 0;
    }
    rig_wire_serial_state(&st);
}

void log_lines_set(rig_serial *s) {
    const rig_line_plan &p = s->plan;
    const log_kv kv[] = {log_kv_str("dev", s->path.c_str()),
                         log_kv_bool("flow", p.handshake),
                         log_kv_str("dtr", rig_line_state_name(p.dtr_rx)),
                         log_kv_str("rts", rig_line_state_name(p.rts_rx)),
                         log_kv_str("dtr_override", override_name(p.dtr_override)),
                         log_kv_str("rts_override", override_name(p.rts_override))};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_serial_lines_set", kv, std::size(kv));
    state_record(s, "lines");
}

// A character device that the kernel calls a tty (its /sys/dev/char entry), or a pty slave.
bool is_tty_device(const struct stat &st) {
    if (!S_ISCHR(st.st_mode)) return false;
    const unsigned maj = major(st.st_rdev), min = minor(st.st_rdev);
    if (maj >= kPtyMajorFirst && maj <= kPtyMajorLast) return true;
    char link[512], target[PATH_MAX];
    std::snprintf(link, sizeof link, "%s/dev/char/%u:%u/subsystem", rig_port_sys_root(), maj, min);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    const char *base = std::strrchr(target, '/');
    return std::strcmp(base ? base + 1 : target, "tty") == 0;
}

// Raw 8N1 at the speed, no handshake, receiver on, modem lines ignored for reading.
bool set_raw(int fd, speed_t speed, bool keep_lines_at_close) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    if (keep_lines_at_close) t.c_cflag &= ~tcflag_t(HUPCL);
    t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

void note_error(const rig_serial *s, int code) {
    if (!s->no_wire_log) rig_io_error_note(code);
}

// Waits for the fd to be ready; 1 ready, 0 time-out, -1 with errno (EIO for a hang-up).
int wait_fd(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, ms < 0 ? 0 : ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    if (p.revents & (POLLERR | POLLNVAL)) {
        errno = EIO;
        return -1;
    }
    if (p.revents & events) return 1;
    if (p.revents & POLLHUP) {
        errno = EIO;
        return -1;
    }
    return 0;
}

// Waits for input on the fd or for the thread's wake: 1 input, 0 time-out, 2 woken, -1 with errno.
int wait_input_or_wake(int fd, int ms) {
    if (tl_wake_fd < 0) return wait_fd(fd, POLLIN, ms);
    pollfd p[2] = {{fd, POLLIN, 0}, {tl_wake_fd, POLLIN, 0}};
    const int r = poll(p, 2, ms < 0 ? 0 : ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    if (p[0].revents & (POLLERR | POLLNVAL)) {
        errno = EIO;
        return -1;
    }
    if (p[0].revents & POLLIN) return 1;
    if (p[0].revents & POLLHUP) {
        errno = EIO;
        return -1;
    }
    return (p[1].revents & POLLIN) ? 2 : 0;
}

// A read cut short by the wake: its answer is owed until its deadline.
void owe(rig_serial *s, uint64_t deadline, int end, size_t count) {
    s->cut = true;
    tl_cut = true;
    s->owed_until_ms = deadline;
    s->owed_end = end;
    s->owed_count = count;
}

constexpr int kLateAnswersMax = 8;
constexpr int kLateReadMaxMs = 2000;
constexpr int kLateStretchFromMs = 250;  // shorter reads are deliberate (probes) and stay short

// A read ended by its terminator gave up before its answer came (asked at asked_ms, its deadline
// at deadline_ms, whether it waited that long or was cut short): the answer is owed and dropped
// when it comes, until as long again after the deadline.
void owe_answer(rig_serial *s, uint8_t end, uint64_t asked_ms, uint64_t deadline_ms) {
    if (s->late_answers == 0 || s->late_end != end) {
        s->late_answers = 0;
        s->late_asked_ms = asked_ms;
    }
    s->late_end = end;
    if (s->late_answers < kLateAnswersMax) s->late_answers++;
    const uint64_t until = deadline_ms + (deadline_ms - asked_ms) + 100;
    if (until > s->late_until_ms) s->late_until_ms = until;
}

// One owed answer came (its terminator seen at now): it is dropped, and the radio's lateness is
// learnt for the reads that follow.
void late_answer_came(rig_serial *s, uint64_t now) {
    if (s->late_answers <= 0) return;
    s->late_answers--;
    const uint64_t late = now - s->late_asked_ms;
    const int wanted = int(late + late / 4 + 50);
    if (wanted > s->late_ms) s->late_ms = wanted < kLateReadMaxMs ? wanted : kLateReadMaxMs;
    s->late_asked_ms = now;
    const log_kv kv[] = {log_kv_str("port", s->path.c_str()), log_kv_u64("late_ms", late),
                         log_kv_i32("read_ms", s->late_ms), log_kv_i32("still_owed", s->late_answers)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_serial_late_answer_dropped", kv, std::size(kv));
}

// Whether owed answers may still come now (else they are forgotten).
bool answers_owed(rig_serial *s, uint64_t now) {
    if (s->late_answers > 0 && now >= s->late_until_ms) s->late_answers = 0;
    return s->late_answers > 0;
}

// One non-blocking read: the count, 0 when nothing waits, -1 with errno (EIO for a hung-up tty).
ssize_t read_some(int fd, uint8_t *buf, size_t n) {
    const ssize_t r = read(fd, buf, n);
    if (r > 0) return r;
    if (r < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
    // Read 0: nothing waits, or the other end hung up.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) {
        errno = EIO;
        return -1;
    }
    return 0;
}

void read_failed(rig_serial *s, const char *call, int code, const uint8_t *got, size_t n) {
    serial_error("read", call, code, std::strerror(code), s->path.c_str(), 0);
    note_error(s, code);
    if (!s->no_wire_log) rig_wire_rx(s->path.c_str(), got, n);
}

int port_waiting(void *p) {
    int n = 0;
    return ioctl(static_cast<rig_serial *>(p)->fd, FIONREAD, &n) == 0 ? n : -1;
}

int port_read_now(void *p, uint8_t *buf, int max) {
    const ssize_t r = read_some(static_cast<rig_serial *>(p)->fd, buf, size_t(max));
    return r < 0 ? 0 : int(r);
}

void port_purge(void *p) { tcflush(static_cast<rig_serial *>(p)->fd, TCIFLUSH); }

}  // namespace

void rig_serial_set_line_driver(const rig_line_driver *d) { g_driver.store(d ? d : &kIoctlDriver); }

const char *rig_line_state_name(int state) {
    static const char *const names[] = {"low", "high", "leave", "flow"};
    return state >= 0 && state < 4 ? names[state] : "low";
}

void rig_line_plan_compute(rig_line_plan *p, bool handshake_supported) {
    p->refused = false;
    p->refusal = "";
    const bool dtr_keys = p->ptt_line == RIG_PTT_DTR, rts_keys = p->ptt_line == RIG_PTT_RTS;
    if (p->port_role == RIG_PORT_KEY_ONLY) {
        p->handshake = false;
        p->dtr_rx = p->dtr_tx = p->rts_rx = p->rts_tx = RIG_LINE_LOW;
        if (dtr_keys) keying_states(p->invert, &p->dtr_rx, &p->dtr_tx);
        if (rts_keys) keying_states(p->invert, &p->rts_rx, &p->rts_tx);
    } else {
        const bool shared = p->port_role == RIG_PORT_SHARED;
        const int32_t dtr_base = base_state(p->dtr_override, p->declared_dtr);
        const int32_t rts_base = base_state(p->rts_override, p->declared_rts);
        p->handshake = false;
        p->dtr_rx = p->dtr_tx = dtr_base;
        p->rts_rx = p->rts_tx = rts_base;
        if (shared && dtr_keys) keying_states(p->invert, &p->dtr_rx, &p->dtr_tx);
        if (shared && rts_keys) keying_states(p->invert, &p->rts_rx, &p->rts_tx);
        if (p->declared_handshake == 1) {
            if (shared && rts_keys) {
                p->refused = true;
                p->refusal = RIG_RTS_REFUSAL;
            } else if (p->rts_override == 0) {
                p->handshake = true;
                p->rts_rx = p->rts_tx = RIG_LINE_FLOW;
            }
        }
    }
    if (!handshake_supported) p->handshake = false;
    if (p->lowered) {
        p->handshake = false;
        const bool shared_or_key = p->port_role != RIG_PORT_PLAIN;
        if (!(shared_or_key && dtr_keys)) p->dtr_rx = p->dtr_tx = RIG_LINE_LOW;
        if (!(shared_or_key && rts_keys)) p->rts_rx = p->rts_tx = RIG_LINE_LOW;
    }
}

bool rig_serial_not_a_tty(const char *path) {
    struct stat st {};
    return path && path[0] && stat(path, &st) == 0 && !is_tty_device(st);
}

int rig_serial_open_errno_code(int code) {
    switch (code) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR: return RIG_ERR_NO_DEVICE;
        case EACCES:
        case EPERM: return RIG_ERR_PERMISSION;
        case EBUSY:
        case EWOULDBLOCK: return RIG_ERR_BUSY;
        case ENOTTY: return RIG_ERR_NOT_A_TTY;
        default: return RIG_ERR_OPEN;
    }
}

rig_serial *rig_serial_open(const rig_serial_params *params, int *error) {
    int dummy_error = 0;
    int &err = error ? *error : dummy_error;
    err = 0;
    if (!params || !params->device || !params->device[0]) {
        serial_error("open", "", 0, "no device given", "", 0);
        err = RIG_ERR_NO_DEVICE;
        return nullptr;
    }
    const char *dev = params->device;
    const int speed = baud_index(params->baud);
    if (speed < 0) {
        serial_error("open", "", 0, "unsupported baud", dev, params->baud);
        err = RIG_ERR_BAUD;
        return nullptr;
    }
    // Only a tty is opened: a file, /dev/null or another node is refused before open() runs.
    struct stat st {};
    if (stat(dev, &st) != 0) {
        const int code = errno;
        serial_error("open", "stat", code, std::strerror(code), dev, params->baud);
        err = rig_serial_open_errno_code(code);
        return nullptr;
    }
    if (!is_tty_device(st)) {
        serial_error("open", "stat", ENOTTY, "not a serial device", dev, params->baud);
        err = RIG_ERR_NOT_A_TTY;
        return nullptr;
    }
    const int fd = open(dev, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        serial_error("open", "open", code, std::strerror(code), dev, params->baud);
        err = code == ENOTTY ? RIG_ERR_OPEN : rig_serial_open_errno_code(code);
        return nullptr;
    }
    // Another holder of the port (another program, or another open of ours): busy, lines untouched.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        close(fd);
        serial_error("open", "flock", code, std::strerror(code), dev, params->baud);
        err = code == EWOULDBLOCK ? RIG_ERR_BUSY : RIG_ERR_OPEN;
        return nullptr;
    }
    auto *s = new (std::nothrow) rig_serial;
    if (!s) {
        close(fd);
        err = RIG_ERR_NO_MEM;
        return nullptr;
    }
    s->fd = fd;
    s->path = dev;
    s->ptt_line = params->ptt_line;
    s->invert = params->invert;
    s->no_wire_log = params->no_wire_log;
    s->baud = params->baud;
    rig_line_plan &p = s->plan;
    p.dtr_override = params->dtr_override;
    p.rts_override = params->rts_override;
    p.ptt_line = params->ptt_line;
    p.invert = params->invert;
    p.port_role = params->key_port ? RIG_PORT_KEY_ONLY : params->ptt_line != RIG_PTT_NONE ? RIG_PORT_SHARED : RIG_PORT_PLAIN;
    p.handshake_in_force = -1;
    rig_line_plan_compute(&p, driver().handshake_supported);
    // What open() raised goes to the plan's receive states at once, before anything else.
    drive(s, RIG_OUT_DTR, p.dtr_rx);
    drive(s, RIG_OUT_RTS, p.rts_rx);
    ioctl(fd, TIOCEXCL);
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        const int code = errno;
        serial_error("setup", "tcgetattr", code, std::strerror(code), dev, params->baud);
        close(fd);
        delete s;
        err = code == ENOTTY ? RIG_ERR_NOT_A_TTY : RIG_ERR_OPEN;
        return nullptr;
    }
    const bool inverted = params->invert && params->ptt_line != RIG_PTT_NONE;
    if (!set_raw(fd, kSpeeds[speed], inverted)) {
        const int code = errno;
        serial_error("setup", "tcsetattr", code, std::strerror(code), dev, params->baud);
        close(fd);
        delete s;
        err = RIG_ERR_OPEN;
        return nullptr;
    }
    tcflush(fd, TCIOFLUSH);
    apply_receive_states(s);
    const char *line = params->ptt_line == RIG_PTT_RTS ? "rts" : params->ptt_line == RIG_PTT_DTR ? "dtr" : "none";
    const log_kv kv[] = {log_kv_str("dev", dev), log_kv_i32("baud", params->baud), log_kv_str("ptt_line", line),
                         log_kv_bool("invert", params->invert), log_kv_bool("exclusive", true)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_serial_open", kv, std::size(kv));
    state_record(s, "open");
    quiet_clear();
    return s;
}

void rig_serial_close(rig_serial *s) {
    if (!s) return;
    rig_serial_set_ptt_line(s, false);
    close(s->fd);
    delete s;
    quiet_clear();
}

int rig_serial_set_baud(rig_serial *s, int32_t baud) {
    const int speed = baud_index(baud);
    if (!s || speed < 0) return -1;
    termios t{};
    if (tcgetattr(s->fd, &t) != 0) return -1;
    cfsetispeed(&t, kSpeeds[speed]);
    cfsetospeed(&t, kSpeeds[speed]);
    if (tcsetattr(s->fd, TCSANOW, &t) != 0) return -1;
    tcflush(s->fd, TCIOFLUSH);
    s->baud = baud;
    // Nothing asked at another speed is answered at this one.
    s->late_answers = 0;
    s->late_ms = 0;
    s->owed_until_ms = 0;
    apply_receive_states(s);
    state_record(s, "baud");
    return 0;
}

int rig_serial_set_file_lines(rig_serial *s, int32_t handshake, int32_t dtr, int32_t rts) {
    if (!s) return -1;
    if (rig_serial_lines_refusal(s, handshake)[0]) {
        serial_error("line", "", 0, RIG_RTS_REFUSAL, s->path.c_str(), 0);
        return -1;
    }
    s->plan.declared_handshake = handshake;
    s->plan.declared_dtr = dtr;
    s->plan.declared_rts = rts;
    rig_line_plan_compute(&s->plan, driver().handshake_supported);
    apply_receive_states(s);
    log_lines_set(s);
    return 0;
}

bool rig_serial_lines_safe(rig_serial *s) {
    if (!s) return false;
    rig_line_plan &p = s->plan;
    const bool was_up = p.handshake || p.dtr_rx == RIG_LINE_HIGH || p.dtr_rx == RIG_LINE_LEAVE ||
                        p.rts_rx == RIG_LINE_HIGH || p.rts_rx == RIG_LINE_LEAVE || p.rts_rx == RIG_LINE_FLOW ||
                        p.dtr_level == 1 || p.rts_level == 1;
    p.lowered = true;
    rig_line_plan_compute(&p, driver().handshake_supported);
    if (p.handshake_in_force != 0 && driver().set_flow(s->fd, false) == 0) p.handshake_in_force = 0;
    apply_receive_states(s);
    const log_kv kv[] = {log_kv_str("dev", s->path.c_str()), log_kv_bool("was_up", was_up),
                         log_kv_str("why", "the port never answered; no line is left raised")};
    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_serial_lines_lowered", kv, std::size(kv));
    state_record(s, "lowered");
    return was_up;
}

void rig_serial_lines_restore(rig_serial *s) {
    if (!s || !s->plan.lowered) return;
    s->plan.lowered = false;
    rig_line_plan_compute(&s->plan, driver().handshake_supported);
    apply_receive_states(s);
    log_lines_set(s);
}

const char *rig_serial_lines_refusal(const rig_serial *s, int32_t handshake) {
    if (!s) return "";
    const bool refused =
        s->plan.port_role == RIG_PORT_SHARED && s->plan.ptt_line == RIG_PTT_RTS && handshake == 1;
    return refused ? RIG_RTS_REFUSAL : "";
}

int rig_serial_set_ptt_line(rig_serial *s, bool transmit) {
    if (!s) return -1;
    rig_line_plan &p = s->plan;
    p.keyed = transmit;
    p.line_error = 0;
    int err = 0;
    if (s->ptt_line == RIG_PTT_DTR) {
        drive(s, RIG_OUT_RTS, p.rts_rx);
        err = drive(s, RIG_OUT_DTR, transmit ? p.dtr_tx : p.dtr_rx);
    } else {
        drive(s, RIG_OUT_DTR, p.dtr_rx);
        if (s->ptt_line == RIG_PTT_RTS)
            err = drive(s, RIG_OUT_RTS, transmit ? p.rts_tx : p.rts_rx);
        else
            drive(s, RIG_OUT_RTS, p.rts_rx);
    }
    if (err != 0) {
        p.line_error = err;
        serial_error("line", "ioctl", err, std::strerror(err), s->path.c_str(), 0);
        return -1;
    }
    if (s->ptt_line != RIG_PTT_NONE) state_record(s, "ptt_line");
    return 0;
}

bool rig_serial_has_ptt_line(const rig_serial *s) { return s && s->ptt_line != RIG_PTT_NONE; }
int rig_serial_line_error(const rig_serial *s) { return s ? s->plan.line_error : 0; }

int rig_serial_probe(const rig_serial *s) {
    if (!s || s->fd < 0) return 0;
    termios t{};
    if (tcgetattr(s->fd, &t) != 0) return errno;
    pollfd p{s->fd, 0, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return EIO;
    return 0;
}

int rig_serial_write(rig_serial *s, const uint8_t *bytes, size_t count) {
    if (!s || (!bytes && count)) return -1;
    if (!s->no_wire_log) {
        rig_trace_tx(bytes, count);
        rig_wire_tx(s->path.c_str(), bytes, count);
    }
    size_t done = 0;
    const uint64_t deadline = platform_raw_ms() + kWriteTimeoutMs;
    while (done < count) {
        const ssize_t w = write(s->fd, bytes + done, count - done);
        if (w > 0) {
            done += size_t(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) {
            const int code = errno;
            serial_error("write", "write", code, std::strerror(code), s->path.c_str(), 0);
            note_error(s, code);
            return -1;
        }
        const uint64_t now = platform_raw_ms();
        if (now >= deadline) return -1;  // nothing moved within the time-out
        if (wait_fd(s->fd, POLLOUT, int(deadline - now)) < 0) {
            const int code = errno;
            serial_error("write", "poll", code, std::strerror(code), s->path.c_str(), 0);
            note_error(s, code);
            return -1;
        }
    }
    return 0;
}

namespace {

// When a wait of timeout_ms asked at asked (platform_raw_ms) ends. The clock counts whole
// milliseconds, so one more: a wait asked late in one still lasts its whole time.
uint64_t wait_deadline(uint64_t asked, int timeout_ms) {
    return timeout_ms > 0 ? asked + uint64_t(timeout_ms) + 1 : asked;
}

}  // namespace

int rig_serial_read(rig_serial *s, uint8_t *buf, size_t count, int timeout_ms) {
    if (!s || (!buf && count)) return -1;
    if (count == 0) return 0;
    const uint64_t asked = platform_raw_ms();
    if (timeout_ms >= kLateStretchFromMs && timeout_ms < s->late_ms) timeout_ms = s->late_ms;
    const uint64_t deadline = wait_deadline(asked, timeout_ms);
    size_t got = 0;
    s->cut = false;
    for (;;) {
        const ssize_t r = read_some(s->fd, buf + got, count - got);
        if (r < 0) {
            read_failed(s, "read", errno, buf, got);
            return -1;
        }
        if (r > 0 && !s->no_wire_log) rig_trace_rx(buf + got, size_t(r));
        got += size_t(r);
        if (got >= count) break;
        const uint64_t now = platform_raw_ms();
        if (now >= deadline) {
            if (!s->no_wire_log) rig_trace_wait(timeout_ms);
            break;
        }
        const int w = wait_input_or_wake(s->fd, int(deadline - now));
        if (w < 0) {
            read_failed(s, "poll", errno, buf, got);
            return -1;
        }
        if (w == 2) {
            owe(s, deadline, -1, count - got);
            break;
        }
    }
    if (got < count && !s->cut && timeout_ms >= kLateStretchFromMs) {
        // The answer (or its rest) may still come: let come and dropped before the next command.
        s->owed_until_ms = deadline + (deadline - asked);
        s->owed_end = -1;
        s->owed_count = count - got;
    }
    if (!s->no_wire_log) rig_wire_rx(s->path.c_str(), buf, got);
    return int(got);
}

int rig_serial_read_until(rig_serial *s, uint8_t *buf, size_t capacity, uint8_t terminator, int timeout_ms) {
    if (!s || !buf || capacity == 0) return -1;
    const uint64_t asked = platform_raw_ms();
    // A radio seen to answer late is given its time (reads the key cuts short are cut all the same).
    if (timeout_ms >= kLateStretchFromMs && timeout_ms < s->late_ms) timeout_ms = s->late_ms;
    uint64_t deadline = wait_deadline(asked, timeout_ms);
    size_t got = 0;
    bool ended = false, dropped = false;
    s->cut = false;
    while (got < capacity) {
        const ssize_t r = read_some(s->fd, buf + got, 1);
        if (r < 0) {
            read_failed(s, "read", errno, buf, got);
            return -1;
        }
        if (r == 1) {
            if (!s->no_wire_log) rig_trace_rx(buf + got, 1);
            if (buf[got++] != terminator) continue;
            const uint64_t now = platform_raw_ms();
            if (s->late_end == terminator && answers_owed(s, now)) {
                // The answer of an earlier command: dropped, and this command's read on, given the
                // time the radio was just seen to take.
                if (!s->no_wire_log) rig_wire_rx(s->path.c_str(), buf, got);
                late_answer_came(s, now);
                dropped = true;
                if (timeout_ms >= kLateStretchFromMs && wait_deadline(asked, s->late_ms) > deadline)
                    deadline = wait_deadline(asked, s->late_ms);
                got = 0;
                continue;
            }
            ended = true;
            break;
        }
        const uint64_t now = platform_raw_ms();
        if (now >= deadline) {
            if (!s->no_wire_log) rig_trace_wait(timeout_ms);
            break;
        }
        const int w = wait_input_or_wake(s->fd, int(deadline - now));
        if (w < 0) {
            read_failed(s, "poll", errno, buf, got);
            return -1;
        }
        if (w == 2) {
            owe(s, deadline, terminator, 0);
            break;
        }
    }
    // An answer given up on may still come, except after a read that dropped one and then waited
    // in vain: the one dropped may have been its own (the earlier command was never answered), and
    // owing again would drop every answer that follows.
    if (!ended && got < capacity && (s->cut || !dropped)) owe_answer(s, terminator, asked, deadline);
    if (!s->no_wire_log) rig_wire_rx(s->path.c_str(), buf, got);
    return int(got);
}

int rig_serial_wait_input(rig_serial *s, int timeout_ms) {
    if (!s) return -1;
    const uint64_t deadline = wait_deadline(platform_raw_ms(), timeout_ms);
    for (;;) {
        const int n = port_waiting(s);
        if (n < 0) return -1;
        if (n > 0) return 1;
        const uint64_t now = platform_raw_ms();
        if (now >= deadline) return 0;
        if (wait_fd(s->fd, POLLIN, int(deadline - now)) < 0) return -1;
    }
}

namespace {

// Lets the answer a cut read left owed come, until that read's deadline, and drops it.
void drain_owed(rig_serial *s) {
    const uint64_t deadline = s->owed_until_ms;
    s->owed_until_ms = 0;
    uint8_t buf[256];
    size_t got = 0;
    for (;;) {
        const ssize_t r = read_some(s->fd, buf + got, s->owed_end >= 0 ? 1 : sizeof buf - got);
        if (r < 0) break;
        if (r > 0) {
            got += size_t(r);
            const bool ended = s->owed_end >= 0 ? buf[got - 1] == uint8_t(s->owed_end) : got >= s->owed_count;
            if (ended || got == sizeof buf) break;
            continue;
        }
        const uint64_t now = platform_raw_ms();
        if (now >= deadline || wait_fd(s->fd, POLLIN, int(deadline - now)) <= 0) break;
    }
    if (got && !s->no_wire_log) rig_wire_rx(s->path.c_str(), buf, got);
}

}  // namespace

void rig_serial_flush_input(rig_serial *s) {
    if (!s) return;
    // An owed answer ended by a terminator is dropped when it comes (owe_answer), without waiting
    // here; one of a counted length is let come first.
    if (s->owed_until_ms && s->owed_end >= 0) s->owed_until_ms = 0;
    if (s->owed_until_ms) drain_owed(s);
    // Owed answers already here are dropped with what else waits: each one counted.
    const uint64_t now = platform_raw_ms();
    while (answers_owed(s, now)) {
        uint8_t buf[256];
        const int n = port_waiting(s);
        if (n <= 0) break;
        const ssize_t r = read_some(s->fd, buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf);
        if (r <= 0) break;
        if (!s->no_wire_log) rig_wire_rx(s->path.c_str(), buf, size_t(r));
        for (ssize_t i = 0; i < r && s->late_answers > 0; i++)
            if (buf[i] == s->late_end) late_answer_came(s, now);
    }
    if (s->no_wire_log) {
        tcflush(s->fd, TCIFLUSH);
        return;
    }
    rig_trace_flush();
    const rig_wire_port_ops ops{.port = s, .waiting = port_waiting, .read_now = port_read_now, .purge = port_purge};
    rig_wire_flush_input(s->path.c_str(), &ops);
}

void rig_serial_wake_arm(int fd) {
    tl_wake_fd = fd;
    if (fd >= 0) tl_cut = false;
}

bool rig_serial_wake_cut() { return tl_cut; }

bool rig_serial_read_cut(const rig_serial *s) { return s && s->cut; }

void rig_serial_cat_lock(rig_serial *s) {
    if (s) s->cat_lock.lock();
}

void rig_serial_cat_unlock(rig_serial *s) {
    if (s) s->cat_lock.unlock();
}

const char *rig_serial_device(const rig_serial *s) { return s ? s->path.c_str() : ""; }
int32_t rig_serial_baud(const rig_serial *s) { return s ? s->baud : 0; }
const rig_line_plan *rig_serial_plan(const rig_serial *s) { return s ? &s->plan : nullptr; }

void rig_serial_log_state(rig_serial *s, const char *reason) {
    if (s) state_record(s, reason);
}
