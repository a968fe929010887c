// The one place where Zevra touches the operating system (POSIX/Linux): threads, recursive
// mutexes, condition variables, clocks (real and the simulated sample clock), sleeping, random
// bytes, the data directory, the one-daemon lock file, environment, child processes and the
// stop hook. Any thread may call any function. Handles are made and freed by this layer;
// nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Threads -------------------------------------------------------------------------------

struct platform_thread;
typedef void (*platform_thread_fn)(void *arg);

// Starts fn(arg) on a new thread; NULL when the thread cannot be made.
platform_thread *platform_thread_create(platform_thread_fn fn, void *arg);
// Waits for the thread to end and frees t (NULL ignored).
void platform_thread_join(platform_thread *t);
// Lets the thread run on unwatched and frees t (NULL ignored).
void platform_thread_detach(platform_thread *t);
// Raises (p > 0), restores (0) or lowers (p < 0) the calling thread's priority; 0 or -1.
int platform_thread_set_current_priority(int p);

// ---- Recursive mutexes and condition variables (NULL handles are ignored) --------------------

struct platform_mutex;
struct platform_condvar;

platform_mutex *platform_mutex_create(void);
void platform_mutex_lock(platform_mutex *m);
void platform_mutex_unlock(platform_mutex *m);
bool platform_mutex_trylock(platform_mutex *m);  // true when acquired without waiting
void platform_mutex_destroy(platform_mutex *m);

// Holds a mutex for one scope (a NULL mutex is ignored, as by the calls above). A condition
// wait inside the scope takes the same mutex.
class platform_lock {
public:
    explicit platform_lock(platform_mutex *m) : m_(m) { platform_mutex_lock(m_); }
    ~platform_lock() { platform_mutex_unlock(m_); }
    platform_lock(const platform_lock &) = delete;
    platform_lock &operator=(const platform_lock &) = delete;

private:
    platform_mutex *m_;
};

platform_condvar *platform_condvar_create(void);
void platform_condvar_wait(platform_condvar *c, platform_mutex *m);
// Waits at most ms (monotonic); true when woken, false on time-out or a NULL handle.
// Spurious wake-ups happen: callers re-check their condition.
bool platform_condvar_wait_timeout(platform_condvar *c, platform_mutex *m, uint32_t ms);
void platform_condvar_signal(platform_condvar *c);
void platform_condvar_broadcast(platform_condvar *c);
void platform_condvar_destroy(platform_condvar *c);

// ---- Signals: waiting for another thread's progress without polling --------------------------

// A waiter takes the generation, tests its own condition, then waits: a raise made after that
// generation was taken wakes it (or it returns at once). A raise makes a system call only while
// someone waits. Made and freed by the caller; NULL handles are ignored.
struct platform_signal;
platform_signal *platform_signal_create(void);
void platform_signal_destroy(platform_signal *s);
uint32_t platform_signal_generation(platform_signal *s);  // 0 for NULL
void platform_signal_raise(platform_signal *s);
// Returns once the signal was raised after `seen`, or after max_us of real time.
void platform_signal_wait(platform_signal *s, uint32_t seen, uint32_t max_us);

// ---- Monotonic clocks (ms) -----------------------------------------------------------------

uint64_t platform_time_ms(void);          // the daemon's time; follows the sample clock when on
uint64_t platform_entropy_time_ms(void);  // same value; used only as an entropy input
uint64_t platform_raw_ms(void);           // real monotonic clock, never simulated
uint64_t platform_osc_ms(void);           // raw oscillator clock (not slewed), never simulated
uint64_t platform_boot_ms(void);          // ms since the system started
// The kernel's boot identifier as text; false (and an empty buf) when there is none.
bool platform_boot_id(char *buf, size_t size);
bool platform_entropy_seeded(void);  // always false: callers use their crypto library
uintptr_t platform_addr_entropy(const void *p);

// ---- Sample clock: time that advances only with processed audio ------------------------------

bool platform_sample_clock_enabled(void);  // ZEVRA_SAMPLE_CLOCK starts with '1' (read once)
// Test use, between tests: puts the process on the sample clock (starting where its time stands)
// or back on the counter (reading on from where the sample clock stood), whatever was read
// before. Nothing may be running on the clock meanwhile; time never goes back.
void platform_sample_clock_test_set(bool on);
// The real milliseconds a wait for the station's pipeline under the sample clock lasts before it
// gives up and runs on, so that a stuck job never stops the station's time.
constexpr uint64_t platform_sample_clock_bail_ms = 2000;
void platform_sample_clock_advance_us(uint64_t us);
uint64_t platform_sample_clock_origin_ms(void);  // 0 when the sample clock is off
void platform_sample_clock_halt(void);           // one-way: sleeps use real time from now on
bool platform_sample_clock_halted(void);
// Waiting for the sample clock without polling: take the generation, test your condition, then
// wait; the wait returns once the clock moved on (or halted) after that generation was taken, or
// after max_us of real time.
uint32_t platform_sample_clock_generation(void);
void platform_sample_clock_wait(uint32_t generation, uint32_t max_us);
// Waits until platform_time_ms() reaches due_ms, the clock halts, or max_us of real time passed;
// the clock's steps before due_ms wake no one. Returns at once when the sample clock is off.
void platform_sample_clock_wait_until_ms(uint64_t due_ms, uint32_t max_us);

// ---- Wall clocks (Unix ms) -----------------------------------------------------------------

int64_t platform_wall_ms(void);       // station time: OS (or simulated) time + clock offset
int64_t platform_real_wall_ms(void);  // OS time + clock offset, never simulated
int64_t platform_os_wall_ms(void);    // OS time without the offset
int64_t platform_wall_offset_ms(void);
void platform_wall_offset_set(int64_t ms);
// Sets the system clock (needs privilege); false for a negative time or a refusal.
bool platform_os_clock_set(int64_t unix_ms);

// ---- Sleeping ------------------------------------------------------------------------------

void platform_sleep_ms(uint32_t ms);  // daemon time (waits for the sample clock when on)
void platform_sleep_us(uint32_t us);  // real time; spins below 1000 us

// ---- Randomness ----------------------------------------------------------------------------

int platform_random_bytes(void *buf, size_t n);  // 0, or -1 when the kernel refuses

// ---- Files, directories and environment ------------------------------------------------------

// The data directory: ZEVRA_DATA_DIR, else $XDG_DATA_HOME/zevra, else ~/.local/share/zevra,
// created with its parents when missing (platform_make_data_folder). size must be at least 16.
// 0; or -1 with errno set when none can be named (ENOENT: no variable names one; ENAMETOOLONG;
// EINVAL: size) or the named one cannot be made or written, buf then holding that folder.
int platform_default_data_dir(char *buf, size_t size);
// The same folder's path without making it (for programs that only read what lies there).
int platform_data_dir_path(char *buf, size_t size);
// Makes the folder path and every missing one above it (mode 0700; folders that exist keep
// theirs), then checks that this process may write in it. 0, or the errno that stopped it.
int platform_make_data_folder(const char *path);
// The one-daemon lock, held for the life of the process: 0 held now, -1 another holder kept
// it past wait_ms, 1 empty path or a file that cannot be opened (go on without the check).
int platform_lock_file(const char *path, uint32_t wait_ms);
// Full path of the running program; falls back to fallback (argv[0]) when unknown. 0 or -1.
int platform_exe_path(char *buf, size_t size, const char *fallback);
// Opens a plain file to read without waiting, so a FIFO or a device at the name cannot hold the
// caller: the descriptor (the caller closes it) and the file's size in *size; -1 when it cannot
// be opened or examined (errno says why) or is no plain file (errno EINVAL).
int platform_open_plain_file(const char *path, uint64_t *size);
int platform_setenv(const char *name, const char *value);  // 0 or -1

// ---- Child processes -----------------------------------------------------------------------

// A started child (its process id); 0 means none.
typedef int64_t platform_child;

// Starts the first candidate that can be started: a name without '/' is looked up on PATH, a
// name with a '/' is used as it is and must be an executable file. argv is NULL-terminated;
// argv[0] is a placeholder, argv[1..] are handed to the child unchanged (no shell).
// Returns the child, or 0 when no candidate could be started (errno tells why).
platform_child platform_child_spawn(const char *const *candidates, size_t n, const char *const *argv);
// Asks the child to end now (SIGTERM). Safe from a signal handler. 0 is ignored.
void platform_child_stop(platform_child h);
// Waits at most wait_ms for the child to end, then kills (SIGKILL) and reaps it. 0 is ignored.
// Returns 0 when it ended by itself, 1 when it had to be killed, -1 when it could not be reaped;
// *exit_code (when given) gets its exit status, 128 + the signal for a signalled end, -1 unknown.
int platform_child_wait(platform_child h, uint32_t wait_ms = 5000, int *exit_code = nullptr);
// Reaps the child if it has ended, without waiting: 1 ended (*exit_code as above), 0 still
// running, -1 no such child of this process.
int platform_child_try_reap(platform_child h, int *exit_code = nullptr);
// Appends one argument to a command line, quoted so that the Windows C runtime would split it
// back unchanged; used to show a child's command line in the log. Cuts at size - 1, keeps the
// terminator. Returns the new length.
size_t platform_append_quoted_arg(char *line, size_t size, const char *arg);

// ---- Error texts -----------------------------------------------------------------------------

// The system's text of an error code (errno), without trailing line feeds, carriage returns and
// full stops, in a buffer private to the calling thread; "socket error %d" when there is none.
const char *platform_sock_strerror(int err);

// ---- Stop hook and start-up --------------------------------------------------------------------

typedef void (*platform_stop_fn)(int signo);
// Installs fn for SIGINT (called with 2) and SIGTERM (15). fn runs in signal context.
void platform_on_stop_request(platform_stop_fn fn);
int platform_init(void);  // nothing to start on this platform; 0
void platform_cleanup(void);
void platform_ignore_sigpipe(void);  // a closed socket must not kill the process
