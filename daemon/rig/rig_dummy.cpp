/*
 * Simulates a radio in memory: the op_ functions sit in a backend table, ignore the serial port
 * they are given and act on the state of one rig_dummy. The exported setters change that same
 * state, so a fault set from outside shows up in the next operation that looks at it. Keying and
 * power writes also leave words in a text log, and keying and reads leave time-stamped events,
 * which the exported readers copy out under the object's spin lock. Rigs start on a shared
 * constant table; a setter that changes slots or capability bits first gives its rig a private
 * copy through own_table. Defaults for tone and firmware are process-wide and have their own
 * mutex.
 */
#include "daemon/rig/rig_dummy.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/rig/rig_control.h"

namespace {

// Once this many events are stored, further ones are dropped, so the earliest are kept until
// rig_dummy_events_clear.
constexpr int kEvents = 1024;
constexpr size_t kWritesLog = 1024;
constexpr double kMinPowerW = 5.0;
// The reading when not keyed, without a tone, or with a tone beyond the rolloff; the passband
// curve falls to this value and not to zero.
constexpr float kIdleMeter = 0.02f;

// The state of one simulated radio. base must stay the first member, because as_dummy turns a
// rig_backend pointer into a rig_dummy pointer by a plain cast.
struct rig_dummy {
    rig_backend base;  // its table first, as every backend
    // Fault switches, all off at the start. stuck only affects an unkey through op_key and welded
    // only op_force_unkey, so a transmitter that resists both needs both set.
    std::atomic<bool> keyed{false}, stuck{false}, welded{false}, silent{false}, rit_fail{false}, key_fail{false},
        dead{false}, never_keys{false}, power_ignores_min{false}, power_read_fail{false}, ptt_fail{false},
        alc_fail{false}, po_fail{false};
    std::atomic<int> key_delay_ms{0}, freq_step_hz{0}, file_poll_ms{0}, tx_validation_ms{0};
    std::atomic<uint64_t> freq_hz{0};
    int mode = RIG_MODE_DATA_USB, passband = 0;
    std::atomic<int> rit_hz{0};
    // A high limit of 0 means no limit, whatever the low one is.
    uint64_t freq_low_hz = 0, freq_high_hz = 0;
    std::atomic<double> power_w{100.0}, power_max_w{0.0};
    // freq_lag is the setting; lag_left is the count still to run, reloaded from it at each
    // accepted frequency set. freq_shown_hz is what reads give while lag_left is above 0.
    std::atomic<int> freq_lag{0}, lag_left{0};
    std::atomic<uint64_t> freq_shown_hz{0};
    std::atomic<int> key_calls{0}, power_writes{0}, meter_reads{0}, firmware_reads{0}, ptt_reads{0};
    // The simulated audio passband: edges and rolloff width in Hz, and the meter reading inside
    // the edges.
    float pb_low = 100.0f, pb_high = 3200.0f, pb_rolloff = 100.0f, pb_peak = 0.32f;
    char writes[kWritesLog] = "";
    rig_dummy_tone_fn tone_fn = nullptr;
    void *tone_ctx = nullptr;
    char firmware[48] = "";
    rig_dummy_event events[kEvents];
    int event_count = 0;
    rig_dummy_clock_fn event_clock = nullptr;
    std::atomic<bool> spin{false};
    // Storage for the private table, unused until own_table points base.ops here.
    rig_backend_ops own{};
};

std::mutex g_defaults_lock;
rig_dummy_tone_fn g_default_tone = nullptr;
void *g_default_tone_ctx = nullptr;
char g_default_firmware[48] = "";

rig_dummy *as_dummy(rig_backend *b);

// Guards writes, events and event_count. It does not nest: a holder that calls note or event would
// spin forever, so hold it only for short copies.
void lock(rig_dummy *d) {
    while (d->spin.exchange(true, std::memory_order_acquire)) {
    }
}
void unlock(rig_dummy *d) { d->spin.store(false, std::memory_order_release); }

// Appends one word to the writes log, with a space before it unless the log is empty. A word that
// does not fit whole with its terminator is dropped, so the log never ends in half a word, though
// a shorter one may still fit later.
void note(rig_dummy *d, const char *text) {
    lock(d);
    const size_t used = std::strlen(d->writes), len = std::strlen(text);
    const size_t space = used ? 1 : 0;
    if (used + space + len + 1 <= kWritesLog) {
        if (space) d->writes[used] = ' ';
        std::memcpy(d->writes + used + space, text, len + 1);
    }
    unlock(d);
}

void note_power(rig_dummy *d, double watts) {
    char text[32];
    std::snprintf(text, sizeof text, "power:%g", watts);
    note(d, text);
}

// Records nothing until a clock is set. The clock runs before the lock is taken, so a slow clock
// holds nobody up, but events from two threads can be stored slightly out of time order.
void event(rig_dummy *d, char kind) {
    if (!d->event_clock) return;
    const int64_t t = d->event_clock();
    lock(d);
    if (d->event_count < kEvents) d->events[d->event_count++] = {t, kind};
    unlock(d);
}

void log_i64(const char *event_name, const char *key, int64_t v) {
    const log_kv kv[] = {log_kv_i64(key, v)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, event_name, kv, 1);
}

// ---- the operations ----

int op_key(rig_backend *b, rig_serial *, bool on) {
    rig_dummy *d = as_dummy(b);
    d->key_calls.fetch_add(1);
    if (d->dead.load()) {
        note(d, on ? "key!" : "unkey!");
        return 0;
    }
    if (const int delay = d->key_delay_ms.load(); delay > 0) platform_sleep_ms(uint32_t(delay));
    if (d->key_fail.load()) return 0;
    note(d, on ? "key" : "unkey");
    event(d, on ? 'K' : 'U');
    // The write is reported as taken, with its note and event, yet the transmitter stays as it
    // was; only a PTT read reveals it.
    if (on && d->never_keys.load()) return 1;
    // A stuck key accepts the unkey and returns 1, but keyed stays true.
    if (on || !d->stuck.load()) d->keyed.store(on);
    const log_kv kv[] = {log_kv_bool("tx", on)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_dummy_key", kv, 1);
    return 1;
}

// The read is counted and its event recorded before the faults are checked, so failed reads show
// up too. On failure the caller's value is left untouched.
bool op_get_ptt(rig_backend *b, rig_serial *, bool *on) {
    rig_dummy *d = as_dummy(b);
    d->ptt_reads.fetch_add(1);
    event(d, 'p');
    if (d->silent.load() || d->dead.load() || d->ptt_fail.load()) return false;
    *on = d->keyed.load();
    return true;
}

// The second way to drop the key: it clears keyed even when stuck is set, and only welded prevents
// that. It returns 1 in both cases, so the result does not prove that transmission ended.
int op_force_unkey(rig_backend *b, rig_serial *) {
    rig_dummy *d = as_dummy(b);
    if (!d->welded.load()) d->keyed.store(false);
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_dummy_force_unkey", nullptr, 0);
    return 1;
}

int op_set_freq(rig_backend *b, rig_serial *, uint64_t hz) {
    rig_dummy *d = as_dummy(b);
    if (d->silent.load()) return -1;
    // The limit applies to the frequency asked for, before it is rounded to the step.
    if (d->freq_high_hz && (hz < d->freq_low_hz || hz > d->freq_high_hz)) return -1;
    // Rounds to the nearest step, halves upward: with a step of 100, 14074060 becomes (14074060 +
    // 50) / 100 = 140741 steps, so 14074100. Steps of 0 and 1 leave the value alone.
    if (const int step = d->freq_step_hz.load(); step > 1) hz = uint64_t(step) * ((hz + uint64_t(step) / 2) / uint64_t(step));
    // The old frequency must be saved before freq_hz is overwritten. With a lag of 2, two reads
    // after a set still give the old value and the third gives the new one.
    d->freq_shown_hz.store(d->freq_hz.load());
    d->lag_left.store(d->freq_lag.load());
    d->freq_hz.store(hz);
    log_i64("rig_dummy_set_freq", "hz", int64_t(hz));
    return 0;
}

bool op_freq_allowed(rig_backend *b, uint64_t hz) {
    rig_dummy *d = as_dummy(b);
    return !d->freq_high_hz || (hz >= d->freq_low_hz && hz <= d->freq_high_hz);
}

// Reports at most one range and returns how many were written; 0 means no limit is set or the
// caller has no room.
int op_freq_ranges(rig_backend *b, uint64_t *low, uint64_t *high, int capacity) {
    rig_dummy *d = as_dummy(b);
    if (!d->freq_high_hz || capacity < 1) return 0;
    low[0] = d->freq_low_hz;
    high[0] = d->freq_high_hz;
    return 1;
}

// Without a limit the text is empty; the size check keeps the terminator from being written into a
// buffer of no length.
void op_freq_cover(rig_backend *b, char *buf, size_t size) {
    rig_dummy *d = as_dummy(b);
    if (d->freq_high_hz)
        std::snprintf(buf, size, "%g to %g MHz", double(d->freq_low_hz) / 1e6, double(d->freq_high_hz) / 1e6);
    else if (size)
        buf[0] = '\0';
}

int op_get_freq(rig_backend *b, rig_serial *, uint64_t *hz) {
    rig_dummy *d = as_dummy(b);
    event(d, 's');
    if (d->silent.load()) return -1;
    if (d->lag_left.load() > 0) {
        d->lag_left.fetch_sub(1);
        *hz = d->freq_shown_hz.load();
        return 0;
    }
    *hz = d->freq_hz.load();
    return 0;
}

int op_set_mode(rig_backend *b, rig_serial *, uint32_t mode, int passband) {
    rig_dummy *d = as_dummy(b);
    d->mode = int(mode);
    d->passband = passband;
    const log_kv kv[] = {log_kv_str("mode", rig_mode_name(mode)), log_kv_i32("pb", passband)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_dummy_set_mode", kv, std::size(kv));
    return 0;
}

int op_get_mode(rig_backend *b, rig_serial *, uint32_t *mode, int *passband) {
    rig_dummy *d = as_dummy(b);
    event(d, 's');
    *mode = uint32_t(d->mode);
    if (passband) *passband = d->passband;
    return 0;
}

int op_set_rit(rig_backend *b, rig_serial *, int hz) {
    rig_dummy *d = as_dummy(b);
    if (d->silent.load() || d->rit_fail.load()) return -1;
    d->rit_hz.store(hz);
    log_i64("rig_dummy_set_rit", "hz", hz);
    return 0;
}

int op_clear_rit(rig_backend *b, rig_serial *) {
    as_dummy(b)->rit_hz.store(0);
    return 0;
}

int op_get_power(rig_backend *b, rig_serial *, double *watts) {
    rig_dummy *d = as_dummy(b);
    event(d, 's');
    if (d->silent.load() || d->power_read_fail.load()) return -1;
    *watts = d->power_w.load();
    return 0;
}

int op_set_power(rig_backend *b, rig_serial *, double watts) {
    rig_dummy *d = as_dummy(b);
    if (d->silent.load()) return -1;
    d->power_writes.fetch_add(1);
    // A value over the maximum is lowered and still succeeds, and the log gets the lowered value:
    // with a maximum of 50, asking for 80 notes "power:50".
    if (const double max = d->power_max_w.load(); max > 0.0 && watts > max) watts = max;
    d->power_w.store(watts);
    note_power(d, watts);
    const log_kv kv[] = {log_kv_f3("value", watts)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_dummy_set_power", kv, 1);
    return 0;
}

// The minimum goes to the caller before the silent check, so it is filled in even when -1 is
// returned.
int op_set_power_min(rig_backend *b, rig_serial *, double *watts) {
    rig_dummy *d = as_dummy(b);
    *watts = kMinPowerW;
    if (d->silent.load()) return -1;
    d->power_writes.fetch_add(1);
    const bool taken = !d->power_ignores_min.load();
    if (taken) d->power_w.store(kMinPowerW);
    // Notes the power actually in force. A rig at 100 W that ignores the request notes "power:100"
    // and still returns 0, so only the note or a power read shows the difference.
    note_power(d, d->power_w.load());
    const log_kv kv[] = {log_kv_bool("taken", taken)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_dummy_set_power_min", kv, 1);
    return 0;
}

int op_power_min_value(rig_backend *, double *watts) {
    *watts = kMinPowerW;
    return 0;
}

// The rig's own source wins over the process-wide one. The default source is called with
// g_defaults_lock held, so it must not create a test rig or set a default, which would take the
// same mutex again.
float tone_now(rig_dummy *d) {
    if (d->tone_fn) return d->tone_fn(d->tone_ctx);
    std::lock_guard<std::mutex> hold(g_defaults_lock);
    return g_default_tone ? g_default_tone(g_default_tone_ctx) : -1.0f;
}

bool has_tone_source(rig_dummy *d) {
    if (d->tone_fn) return true;
    std::lock_guard<std::mutex> hold(g_defaults_lock);
    return g_default_tone != nullptr;
}

// Meter 0 fails with alc_fail and meter 1 with po_fail; otherwise the meter number does not change
// the reading. Only successful reads are counted in meter_reads.
int op_read_meter(rig_backend *b, rig_serial *, int meter, double *value) {
    rig_dummy *d = as_dummy(b);
    event(d, 's');
    if (d->silent.load() || (meter == 0 && d->alc_fail.load()) || (meter == 1 && d->po_fail.load())) return -1;
    float reading = kIdleMeter;
    // The default source may be cleared between this check and tone_now; tone_now then gives -1,
    // which leaves the idle reading.
    if (has_tone_source(d)) {
        const float f = tone_now(d);
        if (d->keyed.load() && f > 0.0f) {
            if (f >= d->pb_low && f <= d->pb_high) {
                reading = d->pb_peak;
            } else {
                // Outside the passband the reading falls linearly over the rolloff width. With the
                // starting values, 3250 Hz is 50 Hz over the edge, so fall is 0.5 and the reading
                // 0.02 + 0.30 * 0.5 = 0.17; from 3300 Hz on it is 0.02. The width is held to at
                // least 1 to avoid dividing by zero.
                const float dist = f < d->pb_low ? d->pb_low - f : f - d->pb_high;
                const float fall = 1.0f - dist / std::fmax(d->pb_rolloff, 1.0f);
                reading = kIdleMeter + (d->pb_peak - kIdleMeter) * std::fmax(0.0f, fall);
            }
        }
    }
    d->meter_reads.fetch_add(1);
    *value = reading;
    return 0;
}

int op_poll_ms(rig_backend *b) { return as_dummy(b)->file_poll_ms.load(); }
int op_tx_validation_ms(rig_backend *b) { return as_dummy(b)->tx_validation_ms.load(); }

// Counts the attempt first, then fails if the text is empty or does not fit with its terminator;
// it is never cut short.
int op_firmware_read(rig_backend *b, rig_serial *, char *buf, size_t size) {
    rig_dummy *d = as_dummy(b);
    d->firmware_reads.fetch_add(1);
    const size_t len = std::strlen(d->firmware);
    if (d->silent.load() || len == 0 || len + 1 > size) return -1;
    std::memcpy(buf, d->firmware, len + 1);
    return 0;
}

void op_destroy(rig_backend *b) { delete as_dummy(b); }

// Shared by the rigs and never written. The null slots for frequency limits, transmit validation
// and firmware are filled only in a copy, once the matching setter is called.
const rig_backend_ops DUMMY_OPS{
    .name = "dummy",
    .caps = 0x3ff,
    .key = op_key,
    .get_ptt = op_get_ptt,
    .force_unkey = op_force_unkey,
    .set_freq = op_set_freq,
    .freq_allowed = nullptr,
    .freq_cover = nullptr,
    .get_freq = op_get_freq,
    .set_mode = op_set_mode,
    .get_mode = op_get_mode,
    .set_rit = op_set_rit,
    .clear_rit = op_clear_rit,
    .get_power = op_get_power,
    .set_power = op_set_power,
    .set_power_min = op_set_power_min,
    .power_min_value = op_power_min_value,
    .power_answer = nullptr,
    .read_meter = op_read_meter,
    .settings_decl = nullptr,
    .poll_ms = op_poll_ms,
    .tx_validation_ms = nullptr,
    .read_setting = nullptr,
    .write_setting = nullptr,
    .control_decl = nullptr,
    .control_read = nullptr,
    .control_write = nullptr,
    .control_stop = nullptr,
    .cat_unkey = nullptr,
    .settings_model_check = nullptr,
    .last_read_no_echo = nullptr,
    .status_query = nullptr,
    .id_check = nullptr,
    .firmware_read = nullptr,
    .mode_source_check = nullptr,
    .tx_side_read = nullptr,
    .tx_side = nullptr,
    .side_detail_read = nullptr,
    .sides = nullptr,
    .destroy = op_destroy,
    .freq_ranges = nullptr,
};

// The same with the firmware read.
const rig_backend_ops &dummy_ops_fw() {
    // Built once on first use and then shared, so it must stay constant like the base table. Its
    // caps add the bit 0x4000 to those of DUMMY_OPS.
    static const rig_backend_ops ops = [] {
        rig_backend_ops o = DUMMY_OPS;
        o.caps = 0x43ff;
        o.firmware_read = op_firmware_read;
        return o;
    }();
    return ops;
}

rig_dummy *as_dummy(rig_backend *b) { return reinterpret_cast<rig_dummy *>(b); }

// The object as a test rig, or null: its table is named "dummy" or carries this backend's own
// PTT read or RIT slot.
rig_dummy *test_rig(rig_backend *b) {
    if (!b || !b->ops) return nullptr;
    const rig_backend_ops *o = b->ops;
    // Comparing the slots as well as the name lets a copied and renamed table still be recognised,
    // as long as it keeps one of the two functions.
    const bool ours = (o->name && std::strcmp(o->name, "dummy") == 0) || o->get_ptt == op_get_ptt || o->set_rit == op_set_rit;
    return ours ? as_dummy(b) : nullptr;
}

// The private copy of the table, made the first time a setter changes it.
rig_backend_ops *own_table(rig_dummy *d) {
    // Copies whichever table is current, and only once, so changes from several setters add up.
    // The copy is filled before base.ops points to it.
    if (d->base.ops != &d->own) {
        d->own = *d->base.ops;
        d->base.ops = &d->own;
    }
    return &d->own;
}

}  // namespace

rig_backend *rig_dummy_create() {
    auto *d = new (std::nothrow) rig_dummy;
    if (!d) return nullptr;
    // The table must be in place before rig_dummy_set_firmware runs, since test_rig recognises the
    // object by it.
    d->base.ops = &DUMMY_OPS;
    char fw[48];
    {
        std::lock_guard<std::mutex> hold(g_defaults_lock);
        text_copy(fw, sizeof fw, g_default_firmware);
    }
    if (fw[0]) rig_dummy_set_firmware(&d->base, fw);
    return &d->base;
}

#define DUMMY_FLAG(fn, member) \
    void fn(rig_backend *b, bool on) { \
        if (rig_dummy *d = test_rig(b)) d->member.store(on); \
    }
// These setters only store a flag; the operations read it on their next call. The last one writes
// the same keyed state that op_key does, without a note, event or key count, so PTT reads report a
// transmission nobody asked for.
DUMMY_FLAG(rig_dummy_set_welded, welded)
DUMMY_FLAG(rig_dummy_set_stuck, stuck)
DUMMY_FLAG(rig_dummy_set_key_fail, key_fail)
DUMMY_FLAG(rig_dummy_set_dead, dead)
DUMMY_FLAG(rig_dummy_set_never_keys, never_keys)
DUMMY_FLAG(rig_dummy_set_silent, silent)
DUMMY_FLAG(rig_dummy_set_rit_fail, rit_fail)
DUMMY_FLAG(rig_dummy_set_power_ignores_min, power_ignores_min)
DUMMY_FLAG(rig_dummy_set_power_read_fail, power_read_fail)
DUMMY_FLAG(rig_dummy_set_ptt_fail, ptt_fail)
DUMMY_FLAG(rig_dummy_set_keyed_externally, keyed)
#undef DUMMY_FLAG

void rig_dummy_set_key_delay_ms(rig_backend *b, int ms) {
    if (rig_dummy *d = test_rig(b)) d->key_delay_ms.store(ms);
}
void rig_dummy_set_freq_step(rig_backend *b, int hz) {
    if (rig_dummy *d = test_rig(b)) d->freq_step_hz.store(hz);
}
void rig_dummy_set_file_poll_ms(rig_backend *b, int ms) {
    if (rig_dummy *d = test_rig(b)) d->file_poll_ms.store(ms);
}
// Sets the power as if at the radio itself: no maximum is applied, and no note or write count is
// made.
void rig_dummy_set_power(rig_backend *b, double watts) {
    if (rig_dummy *d = test_rig(b)) d->power_w.store(watts);
}
void rig_dummy_set_power_max(rig_backend *b, double watts) {
    if (rig_dummy *d = test_rig(b)) d->power_max_w.store(watts);
}
// Takes effect at the next accepted frequency set; a lag already running keeps its count.
void rig_dummy_set_freq_lag(rig_backend *b, int reads) {
    if (rig_dummy *d = test_rig(b)) d->freq_lag.store(reads);
}
void rig_dummy_set_meter_fail(rig_backend *b, bool alc, bool po) {
    if (rig_dummy *d = test_rig(b)) {
        d->alc_fail.store(alc);
        d->po_fail.store(po);
    }
}

// Passing 0 as high_hz lifts the limit: the slots stay filled but then allow every frequency and
// report no range.
rig_backend *rig_dummy_set_freq_limit(rig_backend *b, uint64_t low_hz, uint64_t high_hz) {
    rig_dummy *d = test_rig(b);
    if (!d) return nullptr;
    d->freq_low_hz = low_hz;
    d->freq_high_hz = high_hz;
    rig_backend_ops *o = own_table(d);
    o->freq_allowed = op_freq_allowed;
    o->freq_cover = op_freq_cover;
    o->freq_ranges = op_freq_ranges;
    return b;
}

// Changes only which meters the rig claims to have; op_read_meter still answers for both. Use
// rig_dummy_set_meter_fail to make the reads themselves fail.
rig_backend *rig_dummy_set_meters(rig_backend *b, bool alc, bool po) {
    rig_dummy *d = test_rig(b);
    if (!d) return nullptr;
    rig_backend_ops *o = own_table(d);
    o->caps = (o->caps & ~uint32_t(RIG_CAP_ALC | RIG_CAP_PO)) | (alc ? uint32_t(RIG_CAP_ALC) : 0u) | (po ? uint32_t(RIG_CAP_PO) : 0u);
    return b;
}

rig_backend *rig_dummy_set_power_watts(rig_backend *b, bool on) {
    rig_dummy *d = test_rig(b);
    if (!d) return nullptr;
    rig_backend_ops *o = own_table(d);
    o->caps = on ? (o->caps | uint32_t(RIG_CAP_POWER_WATTS)) : (o->caps & ~uint32_t(RIG_CAP_POWER_WATTS));
    return b;
}

rig_backend *rig_dummy_set_tx_validation(rig_backend *b, int ms) {
    rig_dummy *d = test_rig(b);
    if (!d) return nullptr;
    d->tx_validation_ms.store(ms);
    own_table(d)->tx_validation_ms = op_tx_validation_ms;
    return b;
}

void rig_dummy_set_passband(rig_backend *b, float low_hz, float high_hz, float rolloff_hz, float peak) {
    if (rig_dummy *d = test_rig(b)) {
        d->pb_low = low_hz;
        d->pb_high = high_hz;
        d->pb_rolloff = rolloff_hz;
        d->pb_peak = peak;
    }
}

// A null fn returns the rig to the process-wide source. ctx is kept as a bare pointer, so it must
// outlive its use by meter reads.
void rig_dummy_set_tone_source(rig_backend *b, rig_dummy_tone_fn fn, void *ctx) {
    if (rig_dummy *d = test_rig(b)) {
        d->tone_fn = fn;
        d->tone_ctx = ctx;
    }
}

void rig_dummy_set_event_clock(rig_backend *b, rig_dummy_clock_fn fn) {
    if (rig_dummy *d = test_rig(b)) d->event_clock = fn;
}

// Switches the rig to the shared firmware table, so call it before the setters that go through
// own_table: their private copy then carries the firmware read along with their own changes.
void rig_dummy_set_firmware(rig_backend *b, const char *text) {
    rig_dummy *d = test_rig(b);
    if (!d) return;
    text_copy(d->firmware, sizeof d->firmware, text);
    d->base.ops = &dummy_ops_fw();
}

// Gives the frequency last set, after step rounding, even while reads through the backend still
// lag behind.
uint64_t rig_dummy_freq(rig_backend *b) { return test_rig(b) ? test_rig(b)->freq_hz.load() : 0; }
int rig_dummy_rit(rig_backend *b) { return test_rig(b) ? test_rig(b)->rit_hz.load() : 0; }
double rig_dummy_power(rig_backend *b) { return test_rig(b) ? test_rig(b)->power_w.load() : 0.0; }
int rig_dummy_power_writes(rig_backend *b) { return test_rig(b) ? test_rig(b)->power_writes.load() : 0; }
int rig_dummy_key_calls(rig_backend *b) { return test_rig(b) ? test_rig(b)->key_calls.load() : 0; }
int rig_dummy_ptt_reads(rig_backend *b) { return test_rig(b) ? test_rig(b)->ptt_reads.load() : 0; }
int rig_dummy_meter_reads(rig_backend *b) { return test_rig(b) ? test_rig(b)->meter_reads.load() : 0; }
int rig_dummy_firmware_reads(rig_backend *b) { return test_rig(b) ? test_rig(b)->firmware_reads.load() : 0; }
bool rig_dummy_keyed(rig_backend *b) { return test_rig(b) && test_rig(b)->keyed.load(); }

void rig_dummy_writes(rig_backend *b, char *buf, size_t size) {
    if (!buf || size == 0) return;
    // Emptied first, so the caller has a valid string even when the object is not a test rig.
    buf[0] = '\0';
    rig_dummy *d = test_rig(b);
    if (!d) return;
    lock(d);
    text_copy(buf, size, d->writes);
    unlock(d);
}

void rig_dummy_writes_clear(rig_backend *b) {
    if (rig_dummy *d = test_rig(b)) {
        lock(d);
        d->writes[0] = '\0';
        unlock(d);
    }
}

// Copies the oldest events, up to capacity, and leaves them stored; a second call returns them
// again.
int rig_dummy_events(rig_backend *b, rig_dummy_event *out, int capacity) {
    rig_dummy *d = test_rig(b);
    if (!d || !out || capacity <= 0) return 0;
    lock(d);
    const int n = d->event_count < capacity ? d->event_count : capacity;
    std::memcpy(out, d->events, sizeof(rig_dummy_event) * size_t(n));
    unlock(d);
    return n;
}

void rig_dummy_events_clear(rig_backend *b) {
    if (rig_dummy *d = test_rig(b)) {
        lock(d);
        d->event_count = 0;
        unlock(d);
    }
}

// The default is looked up at each meter read, so a change also reaches existing rigs that have no
// source of their own.
void rig_dummy_set_default_tone_source(rig_dummy_tone_fn fn, void *ctx) {
    std::lock_guard<std::mutex> hold(g_defaults_lock);
    g_default_tone = fn;
    g_default_tone_ctx = ctx;
}

// Read only when a rig is created, so existing rigs keep their text. An empty text means new rigs
// start without a firmware read.
void rig_dummy_set_default_firmware(const char *text) {
    std::lock_guard<std::mutex> hold(g_defaults_lock);
    text_copy(g_default_firmware, sizeof g_default_firmware, text);
}
