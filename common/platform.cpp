/*
 * Implements the platform layer on Linux: threads, locks, clocks, sleeping, signals, random bytes,
 * files and child processes. Time has two modes, chosen on first use from the settings: the
 * system's monotonic counter, or a sample clock that moves when platform_sample_clock_advance_us
 * is called. In sample mode the time, wall time and millisecond sleeps all derive from g_virt_us,
 * and sleepers wait on a futex word that changes with each step. Handles made by the create
 * functions belong to the caller, who must pass each to its matching destroy, join or detach.
 */
#include "common/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/env_settings.h"

// Handed to spawned children, so values set through platform_setenv reach them.
extern char **environ;

// ---- Threads -------------------------------------------------------------------------------

struct platform_thread {
    pthread_t handle;
};

namespace {
// pthread_create passes a single pointer, so function and argument travel together in this heap
// record, which the new thread frees.
struct thread_start {
    platform_thread_fn fn;
    void *arg;
};

void *thread_wrapper(void *p) {
    // Copied out and freed before fn runs, so nothing is left over even if fn ends the thread
    // itself.
    thread_start start = *static_cast<thread_start *>(p);
    delete static_cast<thread_start *>(p);
    start.fn(start.arg);
    return nullptr;
}
}  // namespace

platform_thread *platform_thread_create(platform_thread_fn fn, void *arg) {
    if (!fn) return nullptr;
    auto *t = new (std::nothrow) platform_thread;
    auto *start = new (std::nothrow) thread_start{fn, arg};
    if (!t || !start) {
        delete t;
        delete start;
        return nullptr;
    }
    if (pthread_create(&t->handle, nullptr, thread_wrapper, start) != 0) {
        // The wrapper did not run, so the start record is still ours to free.
        delete start;
        delete t;
        return nullptr;
    }
    return t;
}

// Blocks until the thread ends and frees the handle, so t must not be used again, nor detached as
// well.
void platform_thread_join(platform_thread *t) {
    if (!t) return;
    pthread_join(t->handle, nullptr);
    delete t;
}

// Frees the handle but leaves the thread running; its resources are released by the system when it
// ends.
void platform_thread_detach(platform_thread *t) {
    if (!t) return;
    pthread_detach(t->handle);
    delete t;
}

// Just the sign of p matters: positive gives nice -5, negative gives 5, zero gives 0. Raising
// priority usually needs a privilege, so -1 is an ordinary outcome.
int platform_thread_set_current_priority(int p) {
    int nice_value = p > 0 ? -5 : (p < 0 ? 5 : 0);
    // On Linux setpriority accepts a thread id, which limits the change to the calling thread.
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_value) == 0 ? 0 : -1;
}

// ---- Mutexes and condition variables -------------------------------------------------------------

struct platform_mutex {
    pthread_mutex_t m;
};

struct platform_condvar {
    pthread_cond_t c;
};

platform_mutex *platform_mutex_create(void) {
    auto *m = new (std::nothrow) platform_mutex;
    if (!m) return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, so a thread may lock again what it already holds; it must unlock as many times as
    // it locked.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&m->m, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        delete m;
        return nullptr;
    }
    return m;
}

void platform_mutex_lock(platform_mutex *m) {
    if (m) pthread_mutex_lock(&m->m);
}

void platform_mutex_unlock(platform_mutex *m) {
    if (m) pthread_mutex_unlock(&m->m);
}

bool platform_mutex_trylock(platform_mutex *m) { return m && pthread_mutex_trylock(&m->m) == 0; }

void platform_mutex_destroy(platform_mutex *m) {
    if (!m) return;
    pthread_mutex_destroy(&m->m);
    delete m;
}

platform_condvar *platform_condvar_create(void) {
    auto *c = new (std::nothrow) platform_condvar;
    if (!c) return nullptr;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Timed waits are measured on the monotonic clock, so setting the wall clock neither shortens
    // nor stretches them. The deadline in platform_condvar_wait_timeout must use the same clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&c->c, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0) {
        delete c;
        return nullptr;
    }
    return c;
}

// The caller must hold m exactly once, because waiting gives up a single level of a recursive
// lock. Wake-ups can be spurious, so test the condition again in a loop.
void platform_condvar_wait(platform_condvar *c, platform_mutex *m) {
    if (c && m) pthread_cond_wait(&c->c, &m->m);
}

// True means woken, possibly spuriously, and false means timed out, failed or null arguments; the
// lock is held again on return from a wait.
bool platform_condvar_wait_timeout(platform_condvar *c, platform_mutex *m, uint32_t ms) {
    if (!c || !m) return false;
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // Carries into the seconds, because tv_nsec must stay below one second: 1500 ms added at
    // 700000000 ns gives 1200000000, which becomes 2 s more and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return pthread_cond_timedwait(&c->c, &m->m, &deadline) == 0;
}

void platform_condvar_signal(platform_condvar *c) {
    if (c) pthread_cond_signal(&c->c);
}

void platform_condvar_broadcast(platform_condvar *c) {
    if (c) pthread_cond_broadcast(&c->c);
}

void platform_condvar_destroy(platform_condvar *c) {
    if (!c) return;
    pthread_cond_destroy(&c->c);
    delete c;
}

// ---- Clocks ----------------------------------------------------------------------------------

namespace {

uint64_t clock_ns(clockid_t id) {
    timespec ts;
    clock_gettime(id, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t counter_ms() { return clock_ns(CLOCK_MONOTONIC) / 1000000ull; }

int64_t os_wall_ms() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Process-wide clock state. The cached environment values are computed on first use without a
// lock: whichever thread computes them writes the same value.
std::atomic<int> g_sample_mode{0};  // 0 not read, 1 off, 2 on
// Zero means not chosen yet, which is why a computed origin of 0 is stored as 1.
std::atomic<uint64_t> g_sample_origin{0};
// Microseconds the sample clock has advanced since its origin.
std::atomic<uint64_t> g_virt_us{0};
std::atomic<int> g_virt_halted{0};
// Sleepers on the sample clock wait on this word (a futex) instead of polling: it changes with
// every advance and at the halt, and the waker makes a system call only while someone waits.
std::atomic<uint32_t> g_virt_gen{0};
std::atomic<int> g_virt_waiters{0};  // waiting for the next step, whatever it is
// Waiters for a set time register it here (in g_virt_us units), so that the steps before the
// earliest of them wake no one: a clock advancing every audio block would otherwise wake each
// sleeper a hundred times a second for nothing.
constexpr int k_due_slots = 32;
// Guards the slot array and its count. The earliest due time is atomic as well, so virt_wake can
// read it without taking this lock.
std::mutex g_due_mu;
uint64_t g_due_us[k_due_slots];
int g_due_count = 0;
std::atomic<uint64_t> g_next_due_us{UINT64_MAX};

// The caller holds g_due_mu. With no entries the result is UINT64_MAX, which no realistic clock
// value reaches.
void next_due_update_locked() {
    uint64_t next = UINT64_MAX;
    for (int i = 0; i < g_due_count; i++) next = std::min(next, g_due_us[i]);
    g_next_due_us.store(next);
}

bool due_register(uint64_t us) {
    std::lock_guard<std::mutex> lock(g_due_mu);
    // A full table is not an error: wait_virt_until then counts itself as a waiter for every step.
    if (g_due_count == k_due_slots) return false;
    g_due_us[g_due_count++] = us;
    next_due_update_locked();
    return true;
}

void due_unregister(uint64_t us) {
    std::lock_guard<std::mutex> lock(g_due_mu);
    for (int i = 0; i < g_due_count; i++) {
        if (g_due_us[i] != us) continue;
        // The last entry fills the gap, as order does not matter. One match is removed per call,
        // so two sleepers due at the same time keep separate entries.
        g_due_us[i] = g_due_us[--g_due_count];
        break;
    }
    next_due_update_locked();
}

// The clock's value is stored before the generation moves and the deadlines are read after it,
// so a waiter either sees the new time, finds the generation changed, or is woken here.
void virt_wake(bool everyone) {
    g_virt_gen.fetch_add(1);
    if (everyone || g_virt_waiters.load() > 0 || g_virt_us.load() >= g_next_due_us.load())
        syscall(SYS_futex, reinterpret_cast<uint32_t *>(&g_virt_gen), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr,
                0);
}

void futex_wait_gen(uint32_t seen, uint64_t max_us) {
    // The futex time-out is relative, split into seconds and nanoseconds: 2500000 us becomes 2 s
    // and 500000000 ns.
    const timespec ts{static_cast<time_t>(max_us / 1000000), static_cast<long>(max_us % 1000000) * 1000L};
    // Returns at once when the clock moved since seen (the word differs), else at a wake or the time-out.
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&g_virt_gen), FUTEX_WAIT_PRIVATE, seen, &ts, nullptr, 0);
}
// What a process switched back off the sample clock adds to the counter, so its time never goes
// back (platform_sample_clock_test_set).
std::atomic<uint64_t> g_counter_ahead_ms{0};
// Correction in milliseconds added to wall time in both clock modes.
std::atomic<int64_t> g_wall_offset_ms{0};
std::atomic<int64_t> g_sample_wall_base{0};
std::atomic<uint64_t> g_sample_time_base{0};
// Stored with release after the two bases above, so a thread that sees it set also sees them.
std::atomic<bool> g_sample_wall_set{false};

bool sample_mode_on() {
    int mode = g_sample_mode.load(std::memory_order_acquire);
    if (mode == 0) {
        mode = env_settings_get().sample_clock ? 2 : 1;
        g_sample_mode.store(mode, std::memory_order_release);
    }
    return mode == 2;
}

// Threads may race to set the origin with different counter readings. The exchange lets one value
// win, and the losers return that value from expected, so all of them agree.
uint64_t sample_origin() {
    uint64_t origin = g_sample_origin.load(std::memory_order_acquire);
    if (origin == 0) {
        // A seeded run anchors at its fixed base, so that two runs draw the same slots.
        const env_settings &e = env_settings_get();
        uint64_t fresh = e.sample_clock_offset_ms + (e.sample_clock_base_ms ? e.sample_clock_base_ms : counter_ms());
        if (fresh == 0) fresh = 1;
        uint64_t expected = 0;
        if (g_sample_origin.compare_exchange_strong(expected, fresh)) return fresh;
        return expected;
    }
    return origin;
}

void real_sleep_ms(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the time left back into ts, so a sleep interrupted by a signal continues
    // with the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

}  // namespace

uint64_t platform_time_ms(void) {
    if (!sample_mode_on()) return counter_ms() + g_counter_ahead_ms.load(std::memory_order_relaxed);
    // The microseconds are cut to whole milliseconds: origin 5000 with 2500 us advanced reads
    // 5002.
    return sample_origin() + g_virt_us.load(std::memory_order_acquire) / 1000;
}

uint64_t platform_entropy_time_ms(void) { return platform_time_ms(); }
// Reads the monotonic counter in either mode, without the lead that platform_time_ms adds.
uint64_t platform_raw_ms(void) { return counter_ms(); }
// The oscillator clock for measuring sound-card rates: CLOCK_MONOTONIC_RAW, which NTP slewing does not bend.
uint64_t platform_osc_ms(void) { return clock_ns(CLOCK_MONOTONIC_RAW) / 1000000ull; }
// Unlike the monotonic counter, this clock also runs while the machine is suspended.
uint64_t platform_boot_ms(void) { return clock_ns(CLOCK_BOOTTIME) / 1000000ull; }

// Gives the whole id or an empty string, since one that does not fit is refused rather than cut.
// The kernel makes a new id at each boot.
bool platform_boot_id(char *buf, size_t size) {
    if (buf && size) buf[0] = '\0';
    if (!buf || size < 2) return false;
    FILE *f = fopen("/proc/sys/kernel/random/boot_id", "r");
    if (!f) return false;
    char line[64] = {0};
    bool ok = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!ok) return false;
    line[strcspn(line, "\r\n")] = '\0';
    size_t n = strlen(line);
    if (n == 0 || n >= size) return false;
    memcpy(buf, line, n + 1);
    return true;
}

bool platform_entropy_seeded(void) { return false; }
// Under the sample clock a station's seed stands in for the record's address (which moves from run
// to run), so a seeded run draws the same values each time.
uintptr_t platform_addr_entropy(const void *p) {
    const uint64_t seed = sample_mode_on() ? env_settings_get().sample_clock_seed : 0;
    if (seed == 0) return reinterpret_cast<uintptr_t>(p);
    // The multiply and shift spread small seeds over the whole word. The pointer plays no part
    // here, so every record gets the same value under one seed.
    uint64_t x = seed * 0x9e3779b97f4a7c15ull;
    x ^= x >> 29;
    return uintptr_t(x);
}

bool platform_sample_clock_enabled(void) { return sample_mode_on(); }

void platform_sample_clock_test_set(bool on) {
    if (sample_mode_on() == on) return;
    // Read while the old mode still applies, so that time carries on from this value after the
    // switch.
    const uint64_t now = platform_time_ms();
    if (on) {
        // The sample clock starts where the counter stands, and only its steps move it.
        g_virt_us.store(0);
        g_sample_origin.store(now ? now : 1);
        g_virt_halted.store(0);
        g_sample_wall_set.store(false);
    } else {
        // The counter reads on from the later of itself and the sample clock.
        const uint64_t raw = counter_ms();
        // With the sample clock at 10000 and the counter at 9000 the lead becomes 1000. The larger
        // lead is kept, so an earlier switch is not undone.
        if (now > raw) g_counter_ahead_ms.store(std::max(g_counter_ahead_ms.load(), now - raw));
    }
    // Stored last, with release, so a thread that sees the new mode also sees the values prepared
    // above.
    g_sample_mode.store(on ? 2 : 1, std::memory_order_release);
}

void platform_sample_clock_advance_us(uint64_t us) {
    g_virt_us.fetch_add(us);
    virt_wake(false);
}

// Read this before testing a condition and hand it to platform_sample_clock_wait; a step in
// between then ends that wait at once.
uint32_t platform_sample_clock_generation(void) { return g_virt_gen.load(); }

// Returns after a step, a halt, an interruption or max_us of real time without saying which, so
// the caller has to look again.
void platform_sample_clock_wait(uint32_t seen, uint32_t max_us) {
    if (max_us == 0) return;
    g_virt_waiters.fetch_add(1);
    futex_wait_gen(seen, max_us);
    g_virt_waiters.fetch_sub(1);
}

namespace {

// Waits until the clock reaches due_us (g_virt_us units) or halts, or max_us of real time passed.
void wait_virt_until(uint64_t due_us, uint64_t max_us) {
    // The limit is in real time, so a sample clock that stops moving cannot hold the caller for
    // good.
    const uint64_t end_ns = clock_ns(CLOCK_MONOTONIC) + max_us * 1000;
    const bool registered = due_register(due_us);
    if (!registered) g_virt_waiters.fetch_add(1);  // no slot left: woken by every step instead
    for (;;) {
        // The generation is read before the clock. In the opposite order a step between the two
        // reads would be missed and the thread could sleep past it.
        const uint32_t seen = platform_sample_clock_generation();
        if (g_virt_us.load() >= due_us || platform_sample_clock_halted()) break;
        const uint64_t now_ns = clock_ns(CLOCK_MONOTONIC);
        if (now_ns >= end_ns) break;
        // Rounded up to a whole microsecond, so that 1 ns left still waits 1 us instead of passing
        // a zero time-out.
        futex_wait_gen(seen, (end_ns - now_ns + 999) / 1000);
    }
    if (registered)
        due_unregister(due_us);
    else
        g_virt_waiters.fetch_sub(1);
}

}  // namespace

void platform_sample_clock_wait_until_ms(uint64_t due_ms, uint32_t max_us) {
    if (!sample_mode_on() || max_us == 0) return;
    const uint64_t origin = sample_origin();
    // Converts a platform time to clock units: origin 1000 and due 1250 give 250000 us. A time at
    // or before the origin becomes 0 and returns without waiting.
    wait_virt_until(due_ms > origin ? (due_ms - origin) * 1000 : 0, max_us);
}

uint64_t platform_sample_clock_origin_ms(void) { return sample_mode_on() ? sample_origin() : 0; }

void platform_sample_clock_halt(void) {
    // Set before the wake, so woken sleepers find the halt when they check for it.
    g_virt_halted.store(1, std::memory_order_release);
    virt_wake(true);
}
bool platform_sample_clock_halted(void) { return g_virt_halted.load(std::memory_order_acquire) != 0; }

// In sample mode the first call fixes a base, and later calls add the time passed since: base
// 1000000, 500 ms elapsed and offset -20 give 1000480.
int64_t platform_wall_ms(void) {
    int64_t offset = g_wall_offset_ms.load(std::memory_order_acquire);
    if (!sample_mode_on()) return os_wall_ms() + offset;
    if (!g_sample_wall_set.load(std::memory_order_acquire)) {
        const int64_t override_ms = int64_t(env_settings_get().sample_clock_wall_ms);
        g_sample_time_base.store(platform_time_ms(), std::memory_order_relaxed);
        g_sample_wall_base.store(override_ms > 0 ? override_ms : os_wall_ms(), std::memory_order_relaxed);
        g_sample_wall_set.store(true, std::memory_order_release);
    }
    int64_t elapsed =
        static_cast<int64_t>(platform_time_ms() - g_sample_time_base.load(std::memory_order_relaxed));
    return g_sample_wall_base.load(std::memory_order_relaxed) + elapsed + offset;
}

// Follows the system's wall clock even in sample mode, with the offset applied.
int64_t platform_real_wall_ms(void) {
    return os_wall_ms() + g_wall_offset_ms.load(std::memory_order_acquire);
}

int64_t platform_os_wall_ms(void) { return os_wall_ms(); }

int64_t platform_wall_offset_ms(void) { return g_wall_offset_ms.load(std::memory_order_acquire); }

// Replaces the offset and does not add to it. The system's own clock is untouched.
void platform_wall_offset_set(int64_t ms) { g_wall_offset_ms.exchange(ms, std::memory_order_acq_rel); }

// Changes the clock of the whole machine, which needs a privilege; false when refused.
bool platform_os_clock_set(int64_t unix_ms) {
    if (unix_ms < 0) return false;
    timespec ts{static_cast<time_t>(unix_ms / 1000), static_cast<long>(unix_ms % 1000) * 1000000L};
    return clock_settime(CLOCK_REALTIME, &ts) == 0;
}

// ---- Sleeping --------------------------------------------------------------------------------

void platform_sleep_ms(uint32_t ms) {
    // A halted clock gives no more steps to wait for, so sleeps fall back to real time.
    if (!sample_mode_on() || platform_sample_clock_halted()) {
        real_sleep_ms(ms);
        return;
    }
    // The real time-out keeps a sleeper from hanging when the audio stops.
    wait_virt_until(g_virt_us.load() + static_cast<uint64_t>(ms) * 1000, (static_cast<uint64_t>(ms) + 5000) * 1000);
}

// Real time in both clock modes. From 1000 us on it sleeps whole milliseconds, so 2500 sleeps for
// 2 ms; below that it spins and keeps the processor busy.
void platform_sleep_us(uint32_t us) {
    if (us >= 1000) {
        real_sleep_ms(us / 1000);
        return;
    }
    uint64_t end = clock_ns(CLOCK_MONOTONIC) + static_cast<uint64_t>(us) * 1000;
    while (clock_ns(CLOCK_MONOTONIC) < end) {}
}

// ---- Signals ---------------------------------------------------------------------------------

struct platform_signal {
    // The futex word: changed by each raise, it wraps around harmlessly because it is compared for
    // equality alone.
    std::atomic<uint32_t> gen{0};
    std::atomic<int32_t> waiters{0};
};

platform_signal *platform_signal_create(void) { return new (std::nothrow) platform_signal; }
void platform_signal_destroy(platform_signal *s) { delete s; }
uint32_t platform_signal_generation(platform_signal *s) { return s ? s->gen.load() : 0; }

// The generation moves before the waiters are counted, so a waiter either finds it changed or is
// counted and woken here.
void platform_signal_raise(platform_signal *s) {
    if (!s) return;
    s->gen.fetch_add(1);
    if (s->waiters.load() > 0)
        syscall(SYS_futex, reinterpret_cast<uint32_t *>(&s->gen), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// Use it in this order: read the generation, test the condition, then wait with the value read. It
// can also return early, so test again afterwards.
void platform_signal_wait(platform_signal *s, uint32_t seen, uint32_t max_us) {
    if (!s || max_us == 0) return;
    // Counted before the futex call, so a raise that comes later sees a waiter and makes the wake
    // call.
    s->waiters.fetch_add(1);
    const timespec ts{static_cast<time_t>(max_us / 1000000), static_cast<long>(max_us % 1000000) * 1000L};
    // Returns at once when the word differs from seen, else at a wake or the time-out.
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&s->gen), FUTEX_WAIT_PRIVATE, seen, &ts, nullptr, 0);
    s->waiters.fetch_sub(1);
}

// ---- Randomness ------------------------------------------------------------------------------

int platform_random_bytes(void *buf, size_t n) {
    if (!buf && n) return -1;
    auto *p = static_cast<unsigned char *>(buf);
    while (n > 0) {
        // May deliver fewer bytes than asked, so the loop moves on by what came. On -1 the buffer
        // can be partly filled.
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return 0;
}

// ---- Files, directories and environment ------------------------------------------------------

namespace {

constexpr size_t kDataDirMax = 259;

bool is_directory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates path and every missing folder above it, private to this user; false with errno set.
bool make_dir(const std::string &path) {
    if (is_directory(path)) return true;
    size_t slash = path.find_last_of('/');
    // Parents are made first, by recursion: for "/a/b/c" it tries "/a/b", then "/a". A slash at
    // position 0 ends the climb, as the root exists.
    if (slash != std::string::npos && slash > 0 && !make_dir(path.substr(0, slash))) return false;
    if (mkdir(path.c_str(), 0700) == 0) return true;
    if (errno == EEXIST && !is_directory(path)) errno = ENOTDIR;
    // Existing by now counts as success, because another process may have made the folder since
    // the first check.
    return errno == EEXIST;
}

// ZEVRA_DATA_DIR, else $XDG_DATA_HOME/zevra, else ~/.local/share/zevra, without trailing slashes.
// 0, or why none can be named: ENOENT (no variable names one) or ENAMETOOLONG.
int data_dir_resolve(std::string *dir) {
    // The setting wins over the variables. XDG_DATA_HOME is used just when absolute; a relative
    // one is passed over in favour of HOME.
    const char *env = env_settings_get().data_dir.c_str();
    const char *xdg = getenv("XDG_DATA_HOME");
    const char *home = getenv("HOME");
    if (env && *env) {
        *dir = env;
    } else if (xdg && xdg[0] == '/') {
        *dir = std::string(xdg) + "/zevra";
    } else if (home && *home) {
        *dir = std::string(home) + "/.local/share/zevra";
    } else {
        return ENOENT;
    }
    while (dir->size() > 1 && dir->back() == '/') dir->pop_back();
    return dir->size() > kDataDirMax ? ENAMETOOLONG : 0;
}

}  // namespace

// Names the folder without creating it; platform_default_data_dir does both.
int platform_data_dir_path(char *buf, size_t size) {
    if (!buf || size < 16) return -1;
    std::string dir;
    if (data_dir_resolve(&dir) != 0 || dir.size() >= size) return -1;
    memcpy(buf, dir.c_str(), dir.size() + 1);
    return 0;
}

// Returns 0 or an errno value, not -1. Creating files inside a folder takes both write and search
// permission, hence the two access bits.
int platform_make_data_folder(const char *path) {
    if (!path || !*path) return ENOENT;
    if (!make_dir(path)) return errno ? errno : EIO;
    if (access(path, W_OK | X_OK) != 0) return errno ? errno : EACCES;
    return 0;
}

int platform_default_data_dir(char *buf, size_t size) {
    if (!buf || size < 16) {
        errno = EINVAL;
        return -1;
    }
    buf[0] = '\0';
    std::string dir;
    int why = data_dir_resolve(&dir);
    if (why == 0 && dir.size() >= size) why = ENAMETOOLONG;
    if (why != 0) {
        errno = why;
        return -1;
    }
    memcpy(buf, dir.c_str(), dir.size() + 1);
    // If this fails, buf still holds the path, and errno says why the folder cannot be used.
    const int err = platform_make_data_folder(buf);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

// 0 means the lock is held, -1 that another holder kept it past wait_ms, 1 that the file could not
// be opened or locked.
int platform_lock_file(const char *path, uint32_t wait_ms) {
    if (!path || !*path) return 1;
    // Close-on-exec matters here: a child inheriting the descriptor would share the lock and could
    // keep it held after this process ends.
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    uint32_t waited = 0;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;  // fd stays open: held until exit
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            close(fd);
            return 1;
        }
        // Tested after each try, so at least one is made: wait_ms 250 tries at about 0, 100, 200
        // and 300 ms.
        if (waited >= wait_ms) {
            close(fd);
            return -1;
        }
        real_sleep_ms(100);
        waited += 100;
    }
}

int platform_open_plain_file(const char *path, uint64_t *size) {
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang here before the type
    // check below.
    const int fd = path ? open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY) : -1;
    if (fd < 0) return -1;
    struct stat st {};
    // Checks the open descriptor, not the path, so the answer concerns the very file being
    // returned.
    const int err = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (err) {
        close(fd);
        // Restored because close may overwrite errno. On success the descriptor belongs to the
        // caller.
        errno = err;
        return -1;
    }
    if (size) *size = uint64_t(st.st_size);
    return fd;
}

int platform_exe_path(char *buf, size_t size, const char *fallback) {
    if (!buf || size == 0) return -1;
    buf[0] = '\0';
    ssize_t n = readlink("/proc/self/exe", buf, size);
    // readlink adds no terminator and cuts silently, so a result that fills the buffer is treated
    // as too long.
    if (n > 0 && static_cast<size_t>(n) < size) {
        buf[n] = '\0';
        return 0;
    }
    buf[0] = '\0';
    if (fallback && *fallback && strlen(fallback) < size) {
        memcpy(buf, fallback, strlen(fallback) + 1);
        return 0;
    }
    return -1;
}

// Overwrites an existing value. The environment is shared by the process, so set it while no other
// thread may be reading it.
int platform_setenv(const char *name, const char *value) {
    if (!name || !*name || !value) return -1;
    return setenv(name, value, 1) == 0 ? 0 : -1;
}

// ---- Child processes -------------------------------------------------------------------------

namespace {

bool is_executable_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool resolve_program(const char *name, std::string *out) {
    // A name with a slash is taken as a path and PATH is not searched, as in a shell.
    if (strchr(name, '/')) {
        if (!is_executable_file(name)) return false;
        *out = name;
        return true;
    }
    const char *path = getenv("PATH");
    std::string search = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t colon = search.find(':', start);
        std::string dir =
            search.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty PATH entry stands for the current directory, by long convention.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (is_executable_file(candidate)) {
            *out = candidate;
            return true;
        }
        if (colon == std::string::npos) return false;
        start = colon + 1;
    }
}

}  // namespace

// Tries the candidates in order and returns the first that starts, or 0. A started child has to be
// collected with platform_child_try_reap or platform_child_wait, or it stays a zombie.
platform_child platform_child_spawn(const char *const *candidates, size_t n, const char *const *argv) {
    if (!candidates) return 0;
    size_t argc = 0;
    while (argv && argv[argc]) argc++;
    int last_error = ENOENT;
    for (size_t i = 0; i < n; i++) {
        const char *name = candidates[i];
        if (!name || !*name) continue;
        std::string program;
        if (!resolve_program(name, &program)) continue;
        // argv[0] becomes the resolved program; the rest are passed unchanged.
        char **child_argv = static_cast<char **>(calloc(argc + 2, sizeof(char *)));
        if (!child_argv) return 0;
        // Points into program, which outlives the spawn call. The two extra slots leave room for
        // this entry and the closing null even when argv is empty.
        child_argv[0] = const_cast<char *>(program.c_str());
        for (size_t k = 1; k < argc; k++) child_argv[k] = const_cast<char *>(argv[k]);
        pid_t pid = 0;
        int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, child_argv, environ);
        free(child_argv);
        if (rc == 0 && pid > 0) return static_cast<platform_child>(pid);
        // posix_spawn returns its error instead of setting errno, so it is kept for the end while
        // the next candidate is tried.
        last_error = rc;
    }
    errno = last_error;
    return 0;
}

void platform_child_stop(platform_child h) {
    // Never a group or "every process": only a real child id.
    if (h > 0) kill(static_cast<pid_t>(h), SIGTERM);
}

static int child_exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Follows the shell convention: a child ended by SIGTERM, signal 15, reports 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Returns 0 while the child runs, 1 once collected and -1 on failure. After 1 the id may be reused
// by the system, so drop it.
int platform_child_try_reap(platform_child h, int *exit_code) {
    if (exit_code) *exit_code = -1;
    if (h <= 0) return -1;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(static_cast<pid_t>(h), &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return 0;
    if (r < 0) return -1;
    if (exit_code) *exit_code = child_exit_code(status);
    return 1;
}

// Returns 0 when the child ended by itself, 1 when it had to be killed, -1 on failure. With
// wait_ms 25 it looks at about 0, 10, 20 and 30 ms.
int platform_child_wait(platform_child h, uint32_t wait_ms, int *exit_code) {
    if (exit_code) *exit_code = -1;
    if (h <= 0) return -1;
    for (uint32_t waited = 0;; waited += 10) {
        const int r = platform_child_try_reap(h, exit_code);
        if (r != 0) return r > 0 ? 0 : -1;
        if (waited >= wait_ms) break;
        real_sleep_ms(10);
    }
    // It did not end in time: end it for good so no zombie is left behind.
    kill(static_cast<pid_t>(h), SIGKILL);
    // A killed child may take a moment to go, so collecting it is tried for about two seconds
    // more.
    for (int waited = 0; waited < 2000; waited += 10) {
        const int r = platform_child_try_reap(h, exit_code);
        if (r != 0) return r > 0 ? 1 : -1;
        real_sleep_ms(10);
    }
    return -1;
}

// Appends to the string already in line and returns the new length, adding no space between
// arguments. Quoting follows the Windows command-line rules, where backslashes are special just
// before a double quote.
size_t platform_append_quoted_arg(char *line, size_t size, const char *arg) {
    if (!line || size == 0) return 0;
    size_t len = strnlen(line, size - 1);
    auto put = [&](char c) {
        // Keeps one byte for the terminator; characters that do not fit are dropped.
        if (len + 1 < size) line[len++] = c;
    };
    if (!arg) arg = "";
    // An empty argument must be quoted or it would disappear from the line.
    bool plain = *arg && !strpbrk(arg, " \t\"");
    if (plain) {
        for (const char *p = arg; *p; p++) put(*p);
        line[len] = '\0';
        return len;
    }
    put('"');
    for (const char *p = arg;;) {
        size_t backslashes = 0;
        while (*p == '\\') {
            backslashes++;
            p++;
        }
        if (*p == '\0') {
            for (size_t k = 0; k < backslashes * 2; k++) put('\\');
            break;
        }
        if (*p == '"') {
            // Two per backslash plus one to escape the quote itself: x"y becomes "x\"y".
            for (size_t k = 0; k < backslashes * 2 + 1; k++) put('\\');
            put('"');
        } else {
            for (size_t k = 0; k < backslashes; k++) put('\\');
            put(*p);
        }
        p++;
    }
    put('"');
    line[len] = '\0';
    return len;
}

// ---- Stop hook and start-up --------------------------------------------------------------------

namespace {
// Atomic because the signal handler can read it at any moment. While it is null, a caught signal
// has no effect.
std::atomic<platform_stop_fn> g_stop_fn{nullptr};

void stop_signal_handler(int signo) {
    // The hook may make system calls (stopping a child); the interrupted code keeps its errno.
    int saved_errno = errno;
    platform_stop_fn fn = g_stop_fn.load();
    // Runs inside a signal handler, so the hook may do just what is async-signal-safe: no locks
    // and no allocation.
    if (fn) fn(signo == SIGINT ? 2 : 15);
    errno = saved_errno;
}
}  // namespace

void platform_on_stop_request(platform_stop_fn fn) {
    // Stored before the handlers are installed, so the first signal already finds the hook.
    g_stop_fn.store(fn);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = stop_signal_handler;
    sigemptyset(&sa.sa_mask);
    // Lets many interrupted system calls resume by themselves instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

int platform_init(void) { return 0; }
void platform_cleanup(void) {}

// Writing to a closed connection then fails with EPIPE instead of ending the process.
void platform_ignore_sigpipe(void) { signal(SIGPIPE, SIG_IGN); }

const char *platform_sock_strerror(int err) {
    // One buffer per thread: the text stays valid until the same thread calls again, so copy it to
    // keep it.
    static thread_local char buf[160];
    const char *t = strerror_r(err, buf, sizeof buf);  // GNU form: may return its own text
    // Copied into our buffer, because the trimming below must not write to the library's own text.
    if (t != buf) snprintf(buf, sizeof buf, "%s", t ? t : "");
    size_t n = strlen(buf);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == '.')) buf[--n] = 0;
    if (n == 0) snprintf(buf, sizeof buf, "socket error %d", err);
    return buf;
}
