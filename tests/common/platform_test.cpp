/*
 * Exercises the platform layer on a real system: threads and locks, clocks, data folders, the lock
 * file, child processes, stop signals and error text. Most tests call it directly and measure with
 * platform_raw_ms, using tight lower limits and loose upper ones so that a busy machine still
 * passes. The sample clock takes its mode from the environment once per process, so the
 * PlatformSampleClock tests start this program again through run_self, and the
 * PlatformSampleClockChild tests do the checking there and report by exit status. Tests that
 * change the environment, the wall offset or signal handlers put them back, since later tests
 * share the process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/env_settings.h"
#include "common/platform.h"
#include "tests/support/test_temp.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace platform_test {

namespace {

// Folders made here are removed when the test program ends.
std::string make_temp_dir() { return test_temp_dir_until_exit("zevra-platform"); }

std::string read_file(const std::string &path) { return test_read_file(path); }

// Runs this test program again with one test selected and extra environment; returns its
// exit status (the sample clock is read once per process, so each mode needs its own).
int run_self(const char *filter, const std::vector<std::pair<std::string, std::string>> &env) {
    pid_t pid = fork();
    if (pid == 0) {
        // Set after the fork, so the variables exist in the child alone and the parent's
        // environment stays as it was.
        for (auto &kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        std::string f = std::string("--gtest_filter=") + filter;
        execl("/proc/self/exe", "self", f.c_str(), static_cast<char *>(nullptr));
        // Reached only when exec fails. _exit skips the exit handlers copied from the parent,
        // which could otherwise remove folders it still uses, and 127 shows up as a failed run.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status; 128 keeps a crash from looking like the 0 of a
    // passed test.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// One object is shared by all four threads; value is a plain int and may only be touched with m
// held.
struct counter_arg {
    platform_mutex *m;
    int *value;
};

// A lost update would leave the total under 4000, and a mutex that is not recursive would hang at
// the second lock. Both unlocks are needed before another thread can get in.
void add_thousand(void *p) {
    auto *a = static_cast<counter_arg *>(p);
    for (int i = 0; i < 1000; i++) {
        platform_mutex_lock(a->m);
        platform_mutex_lock(a->m);  // recursive
        (*a->value)++;
        platform_mutex_unlock(a->m);
        platform_mutex_unlock(a->m);
    }
}

}  // namespace

TEST(PlatformThread, ThreadsShareRecursiveMutex) {
    platform_mutex *m = platform_mutex_create();
    ASSERT_NE(m, nullptr);
    int value = 0;
    counter_arg arg{m, &value};
    platform_thread *threads[4];
    for (auto &t : threads) {
        t = platform_thread_create(add_thousand, &arg);
        ASSERT_NE(t, nullptr);
    }
    // The joins come first: after them no thread writes value, so it can be read without the lock,
    // and none still uses the mutex about to be destroyed.
    for (auto *t : threads) platform_thread_join(t);
    EXPECT_EQ(value, 4000);
    platform_mutex_destroy(m);
}

TEST(PlatformThread, TrylockFailsWhileAnotherThreadHolds) {
    struct ctx {
        platform_mutex *m;
        // Starts at -1 so that a 0 afterwards proves the thread ran and was refused.
        std::atomic<int> got{-1};
    } c;
    c.m = platform_mutex_create();
    platform_mutex_lock(c.m);
    EXPECT_TRUE(platform_mutex_trylock(c.m));  // same thread: recursive
    // Gives back only the second hold. The first one stays until after the join, which is what the
    // other thread runs into.
    platform_mutex_unlock(c.m);
    platform_thread *t = platform_thread_create(
        [](void *p) {
            auto *x = static_cast<ctx *>(p);
            bool ok = platform_mutex_trylock(x->m);
            if (ok) platform_mutex_unlock(x->m);
            x->got = ok ? 1 : 0;
        },
        &c);
    platform_thread_join(t);
    EXPECT_EQ(c.got.load(), 0);
    platform_mutex_unlock(c.m);
    platform_mutex_destroy(c.m);
    // NULL handles are ignored.
    platform_mutex_lock(nullptr);
    EXPECT_FALSE(platform_mutex_trylock(nullptr));
    platform_thread_join(nullptr);
}

TEST(PlatformCondvar, TimeoutAndSignal) {
    platform_mutex *m = platform_mutex_create();
    platform_condvar *c = platform_condvar_create();
    platform_mutex_lock(m);
    uint64_t t0 = platform_raw_ms();
    // Nothing signals yet, so the wait must report false, and only after its 50 ms.
    EXPECT_FALSE(platform_condvar_wait_timeout(c, m, 50));
    uint64_t elapsed = platform_raw_ms() - t0;
    EXPECT_GE(elapsed, 49u);
    EXPECT_LT(elapsed, 1000u);
    platform_mutex_unlock(m);

    struct ctx {
        platform_mutex *m;
        platform_condvar *c;
        bool flag = false;
    } x{m, c};
    // Waits 20 ms so that the main thread is normally waiting by then. Flag and signal are both
    // handled under m, so the change cannot slip in between the waiter's test of flag and its
    // wait.
    platform_thread *t = platform_thread_create(
        [](void *p) {
            auto *shared = static_cast<ctx *>(p);
            platform_sleep_ms(20);
            platform_mutex_lock(shared->m);
            shared->flag = true;
            platform_condvar_signal(shared->c);
            platform_mutex_unlock(shared->m);
        },
        &x);
    platform_mutex_lock(m);
    // A condition variable may wake without a signal, or the signal may come before the wait, so
    // flag decides and not the return value. The wait releases m, without which the thread could
    // never set flag. Five seconds bound the loop if the signal is lost.
    uint64_t start = platform_raw_ms();
    while (!x.flag && platform_raw_ms() - start < 5000) platform_condvar_wait_timeout(c, m, 1000);
    EXPECT_TRUE(x.flag);
    platform_mutex_unlock(m);
    // The thread uses both objects, so it has to be finished before they are destroyed.
    platform_thread_join(t);
    EXPECT_FALSE(platform_condvar_wait_timeout(nullptr, m, 1));
    platform_condvar_destroy(c);
    platform_mutex_destroy(m);
}

// A waiter sleeps until a raise made after the generation it took: a raise from another thread
// ends it long before its time-out, a raise it already missed ends it at once, and with no raise
// the time-out does.
TEST(PlatformSignal, RaiseWakesTheWaiterAndAMissedRaiseReturnsAtOnce) {
    platform_signal *s = platform_signal_create();
    ASSERT_NE(s, nullptr);
    struct ctx {
        platform_signal *s;
        std::atomic<bool> woke{false};
        uint32_t seen = 0;
    } x{s};
    // Taken before the thread exists, so every raise from here on counts for the waiter, even one
    // made before it starts to wait.
    x.seen = platform_signal_generation(s);
    platform_thread *t = platform_thread_create(
        [](void *p) {
            auto *c = static_cast<ctx *>(p);
            // The 60 s time-out, in microseconds, is twice the 30 s the loop below allows, so a
            // wake within the loop cannot be the time-out.
            platform_signal_wait(c->s, c->seen, 60u * 1000 * 1000);
            c->woke.store(true);
        },
        &x);
    const uint64_t r0 = platform_raw_ms();
    // Raised until the waiter is out: the first raise may come before it waits, which it then sees.
    while (!x.woke.load() && platform_raw_ms() - r0 < 30000) {
        platform_signal_raise(s);
        usleep(1000);
    }
    EXPECT_TRUE(x.woke.load());
    platform_thread_join(t);

    const uint32_t before = platform_signal_generation(s);
    platform_signal_raise(s);
    EXPECT_NE(platform_signal_generation(s), before);
    uint64_t w0 = platform_raw_ms();
    platform_signal_wait(s, before, 60u * 1000 * 1000);  // already raised since before
    EXPECT_LT(platform_raw_ms() - w0, 30000u);

    w0 = platform_raw_ms();
    // The generation is read right at the call, so no earlier raise counts as missed. 30000
    // microseconds are 30 ms, checked as at least 29.
    platform_signal_wait(s, platform_signal_generation(s), 30000);  // nothing raises it
    EXPECT_GE(platform_raw_ms() - w0, 29u);

    // NULL handles are ignored.
    platform_signal_raise(nullptr);
    platform_signal_wait(nullptr, 0, 1000);
    EXPECT_EQ(platform_signal_generation(nullptr), 0u);
    platform_signal_destroy(s);
}

TEST(PlatformClock, MonotonicAndWall) {
    uint64_t a = platform_time_ms();
    platform_sleep_ms(20);
    uint64_t b = platform_time_ms();
    EXPECT_GE(b - a, 19u);
    EXPECT_LT(b - a, 2000u);
    EXPECT_EQ(platform_sample_clock_origin_ms(), 0u);  // sample clock off in this process
    int64_t os = platform_os_wall_ms();
    // time() gives whole seconds and can lag by up to 999 ms, which the limit of 2000 allows for.
    EXPECT_LT(std::llabs(os - static_cast<int64_t>(time(nullptr)) * 1000), 2000);
    EXPECT_GT(platform_boot_ms(), 0u);

    // One hour in milliseconds. Both wall readings must follow it; the 50 ms tolerance covers the
    // time between the two calls being compared.
    platform_wall_offset_set(3600000);
    EXPECT_EQ(platform_wall_offset_ms(), 3600000);
    EXPECT_NEAR(static_cast<double>(platform_wall_ms() - platform_os_wall_ms()), 3600000.0, 50.0);
    EXPECT_NEAR(static_cast<double>(platform_real_wall_ms() - platform_os_wall_ms()), 3600000.0, 50.0);
    // The offset belongs to the whole process, so it is set back for the tests that follow.
    platform_wall_offset_set(0);
    EXPECT_NEAR(static_cast<double>(platform_wall_ms() - platform_os_wall_ms()), 0.0, 50.0);
}

TEST(PlatformClock, OsClockSetRefusesNegative) {
    // The real clock is never stepped here; only the refusal is checked.
    EXPECT_FALSE(platform_os_clock_set(-1));
}

TEST(PlatformClock, SleepUsShortSpins) {
    uint64_t t0 = platform_raw_ms();
    // Ten sleeps of 500 microseconds make 5 ms; at least 4 must show on the millisecond clock.
    for (int i = 0; i < 10; i++) platform_sleep_us(500);
    EXPECT_GE(platform_raw_ms() - t0, 4u);
}

TEST(PlatformMisc, RandomBytesAndBootId) {
    unsigned char a[32] = {0}, b[32] = {0};
    ASSERT_EQ(platform_random_bytes(a, sizeof a), 0);
    ASSERT_EQ(platform_random_bytes(b, sizeof b), 0);
    // Two draws of 32 random bytes are equal with a chance of 1 in 2^256, so a match means the
    // buffers were not filled.
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(platform_random_bytes(nullptr, 4), -1);
    char id[64];
    // A system may have no boot id, so false is accepted here; when there is one, it has the 36
    // characters of a UUID in text form.
    if (platform_boot_id(id, sizeof id)) {
        EXPECT_EQ(strlen(id), 36u);
    }
    EXPECT_FALSE(platform_boot_id(id, 8));  // does not fit
    EXPECT_STREQ(id, "");
    EXPECT_FALSE(platform_entropy_seeded());
}

TEST(PlatformMisc, ExePathAndSetenv) {
    char buf[512];
    ASSERT_EQ(platform_exe_path(buf, sizeof buf, "fallback"), 0);
    // Ties the test to the program's place in the build: run from another folder or under another
    // name, it fails.
    EXPECT_NE(strstr(buf, "/tests/test_common"), nullptr) << buf;
    char tiny[4];
    // The real path cannot fit in 4 bytes, so the fallback is used. With an empty fallback there
    // is nothing left to return, hence -1.
    EXPECT_EQ(platform_exe_path(tiny, sizeof tiny, "ab"), 0);
    EXPECT_STREQ(tiny, "ab");
    EXPECT_EQ(platform_exe_path(tiny, sizeof tiny, ""), -1);
    EXPECT_EQ(platform_setenv("ZEVRA_PLATFORM_TEST_VAR", "x y"), 0);
    EXPECT_STREQ(getenv("ZEVRA_PLATFORM_TEST_VAR"), "x y");
}

TEST(PlatformDataDir, Rules) {
    std::string tmp = make_temp_dir();
    char small[15];
    setenv("ZEVRA_DATA_DIR", (tmp + "/never").c_str(), 1);
    // The folder rule sees ZEVRA_DATA_DIR through the settings, so each change of it is followed
    // by a reload. XDG_DATA_HOME and HOME below take effect without one.
    env_settings_reload();
    // A buffer too small for the path must be refused before any folder is made, which the stat
    // below confirms.
    EXPECT_EQ(platform_default_data_dir(small, sizeof small), -1);
    struct stat st;
    EXPECT_NE(stat((tmp + "/never").c_str(), &st), 0);  // nothing touched

    char buf[300];
    EXPECT_EQ(platform_default_data_dir(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), tmp + "/never");
    EXPECT_EQ(stat(buf, &st), 0);
    EXPECT_EQ(platform_default_data_dir(buf, sizeof buf), 0);  // existing is fine

    // A named folder is made with its parents, private to this user.
    setenv("ZEVRA_DATA_DIR", (tmp + "/a/b").c_str(), 1);
    env_settings_reload();
    EXPECT_EQ(platform_default_data_dir(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), tmp + "/a/b");
    ASSERT_EQ(stat((tmp + "/a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The parent is checked as well: it was created by the same call and must not be left open to
    // other users.
    ASSERT_EQ(stat((tmp + "/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // One that cannot be made fails with the cause, naming the folder.
    ASSERT_TRUE(test_write_file(tmp + "/file", "x"));
    setenv("ZEVRA_DATA_DIR", (tmp + "/file/zevra").c_str(), 1);
    env_settings_reload();
    // Cleared so that ENOTDIR can only come from this call. The parent in the path is a plain
    // file, so no folder can be made below it.
    errno = 0;
    EXPECT_EQ(platform_default_data_dir(buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(std::string(buf), tmp + "/file/zevra");

    // From here the fallbacks are tried in order: with ZEVRA_DATA_DIR unset, XDG_DATA_HOME plus
    // "/zevra"; with that unset too, HOME plus "/.local/share/zevra".
    unsetenv("ZEVRA_DATA_DIR");
    env_settings_reload();
    setenv("XDG_DATA_HOME", (tmp + "/xdg/share").c_str(), 1);
    EXPECT_EQ(platform_default_data_dir(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), tmp + "/xdg/share/zevra");

    unsetenv("XDG_DATA_HOME");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    std::string old_home = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", (tmp + "/home").c_str(), 1);
    EXPECT_EQ(platform_default_data_dir(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), tmp + "/home/.local/share/zevra");
    EXPECT_EQ(stat(buf, &st), 0);
    setenv("HOME", old_home.c_str(), 1);

    // 300 characters and the terminator need 301 bytes, one more than buf has.
    setenv("ZEVRA_DATA_DIR", std::string(300, 'x').c_str(), 1);
    env_settings_reload();
    EXPECT_EQ(platform_default_data_dir(buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    unsetenv("ZEVRA_DATA_DIR");
    env_settings_reload();
    std::string cmd = "rm -rf " + tmp;
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST(PlatformDataDir, AFolderThatCannotBeWrittenIsRefused) {
    TestTempDir tmp("zevra-platform");
    const std::string locked = tmp.path + "/locked";
    // Mode 0500 lets the owner list and enter the folder but create nothing in it.
    ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
    // root writes anywhere: the check then has nothing to refuse.
    if (geteuid() == 0) {
        EXPECT_EQ(platform_make_data_folder(locked.c_str()), 0);
    } else {
        // This function returns the errno value itself, while platform_default_data_dir returns -1
        // and leaves the cause in errno.
        EXPECT_EQ(platform_make_data_folder(locked.c_str()), EACCES);
        EXPECT_EQ(platform_make_data_folder((locked + "/inner").c_str()), EACCES);
    }
    EXPECT_EQ(platform_make_data_folder("/proc/zevra-test-folder"), ENOENT);
    EXPECT_EQ(platform_make_data_folder(""), ENOENT);
    chmod(locked.c_str(), 0700);
}

TEST(PlatformLockFile, HeldInThisProcessAndByAnother) {
    std::string tmp = make_temp_dir();
    std::string path = tmp + "/zevra.db.lock";
    // Three results are told apart: 0 when the lock is taken, -1 when someone still holds it after
    // the wait, and 1 when the file cannot be used at all, as with no path or a missing folder.
    EXPECT_EQ(platform_lock_file(nullptr, 0), 1);
    EXPECT_EQ(platform_lock_file("", 0), 1);
    EXPECT_EQ(platform_lock_file((tmp + "/missing/x.lock").c_str(), 2000), 1);

    // Another process holds the lock while we try.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        // The answer goes through the pipe only after the attempt, so the parent's read below
        // returns once the lock is really held, with no sleep or guess.
        char c = platform_lock_file(path.c_str(), 0) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        // Keeps the process, and with it the lock, alive until the parent kills it.
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    uint64_t t0 = platform_raw_ms();
    EXPECT_EQ(platform_lock_file(path.c_str(), 300), -1);
    uint64_t waited = platform_raw_ms() - t0;
    EXPECT_GE(waited, 290u);
    EXPECT_LT(waited, 2000u);
    kill(holder, SIGKILL);
    // Reaping the holder makes sure it is gone, and its lock with it, before the next attempt,
    // which does not wait.
    waitpid(holder, nullptr, 0);

    // The holder is gone: we take it, and a second take in this process sees it held.
    EXPECT_EQ(platform_lock_file(path.c_str(), 0), 0);
    // The refusal must hold within one process too, so a kind of lock that lets its own process
    // take it again would not do.
    EXPECT_EQ(platform_lock_file(path.c_str(), 100), -1);
    close(ready[0]);
    close(ready[1]);
}

TEST(PlatformChild, SpawnFirstThatExistsWithArgumentsUnchanged) {
    std::string tmp = make_temp_dir();
    std::string out = tmp + "/args.txt";
    std::string script = "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " + out;
    // Tried in order: a missing path, a null, an empty name and an unknown program are passed
    // over, and "sh" is found by searching PATH.
    const char *candidates[] = {"/nonexistent/prog", nullptr, "", "zevra-no-such-program", "sh"};
    // The first entry is a placeholder, as the program comes from candidates. After -c and the
    // script, "sh" becomes the shell's $0 and the rest its "$@". Those hold a space, a quote,
    // backslashes and an empty string, the cases where quoting could go wrong.
    const char *argv[] = {"placeholder", "-c", script.c_str(), "sh",   "a b", "q\"uote",
                          "back\\",      "",   "\\\\x",        nullptr};
    platform_child child = platform_child_spawn(candidates, 5, argv);
    ASSERT_GT(child, 0);
    // The shell writes the file, so it must have ended before the file is read.
    platform_child_wait(child);
    EXPECT_EQ(read_file(out), "[a b]\n[q\"uote]\n[back\\]\n[]\n[\\\\x]\n");

    const char *none[] = {"/nonexistent/a", "zevra-no-such-program"};
    EXPECT_EQ(platform_child_spawn(none, 2, argv), 0);
    // A directory is not a program.
    const char *dir[] = {tmp.c_str()};
    EXPECT_EQ(platform_child_spawn(dir, 1, argv), 0);
    std::string cmd = "rm -rf " + tmp;
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST(PlatformChild, StopEndsChildAndWaitReapsIt) {
    const char *candidates[] = {"/bin/sleep"};
    // The program would run for 30 s by itself, so ending within 2 s shows that the stop worked.
    const char *argv[] = {"x", "30", nullptr};
    platform_child child = platform_child_spawn(candidates, 1, argv);
    ASSERT_GT(child, 0);
    uint64_t t0 = platform_raw_ms();
    platform_child_stop(child);
    platform_child_wait(child);
    EXPECT_LT(platform_raw_ms() - t0, 2000u);
    // Signal 0 sends nothing and only asks whether the process exists. A child that ended but was
    // not reaped would still be found, so ESRCH proves the wait collected it.
    EXPECT_EQ(kill(static_cast<pid_t>(child), 0), -1);  // reaped: no such process
    EXPECT_EQ(errno, ESRCH);
    platform_child_stop(0);  // ignored
    platform_child_wait(0);
}

TEST(PlatformChild, WaitKillsChildThatIgnoresStop) {
    // The child says when its trap is set, so a loaded machine cannot stop it before that.
    const std::string ready = make_temp_dir() + "/trap-set";
    // The shell ignores TERM and loops for good, so only a kill can end it. The file is written
    // after the trap is set, which makes it the sign that the stop may be sent.
    const std::string script = "trap '' TERM; : > '" + ready + "'; while sleep 0.05; do :; done";
    const char *candidates[] = {"sh"};
    const char *argv[] = {"x", "-c", script.c_str(), nullptr};
    platform_child child = platform_child_spawn(candidates, 1, argv);
    ASSERT_GT(child, 0);
    struct stat st;
    // Polls for up to 3000 times 10 ms, about 30 s, for the file to appear.
    for (int i = 0; i < 3000 && stat(ready.c_str(), &st) != 0; i++) platform_sleep_ms(10);
    ASSERT_EQ(stat(ready.c_str(), &st), 0);
    uint64_t t0 = platform_raw_ms();
    platform_child_stop(child);
    platform_child_wait(child);
    uint64_t waited = platform_raw_ms() - t0;
    // The wait gives a stopped child about five seconds to end by itself before it kills it; a
    // kill sent straight away would fall below this limit.
    EXPECT_GE(waited, 4900u);
    EXPECT_LT(waited, 30000u);
    EXPECT_EQ(kill(static_cast<pid_t>(child), 0), -1);
}

// Windows command-line rules: an argument is quoted only if it is empty or holds a space, tab or
// quote. Backslashes double only in front of a quote, including the closing one, so two of them
// before an inner quote become four plus one to escape it, while those in a plain path stay
// single.
TEST(PlatformChild, QuotingTable) {
    struct row {
        const char *arg;
        const char *quoted;
    } rows[] = {
        {"plain", "plain"},
        {"a b", "\"a b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"dir with\\", "\"dir with\\\\\""},
        {"", "\"\""},
        {"C:\\path\\to\\file", "C:\\path\\to\\file"},
        {"a\\\\\"b c", "\"a\\\\\\\\\\\"b c\""},
        {"tab\there", "\"tab\there\""},
    };
    for (auto &r : rows) {
        char line[64] = "";
        platform_append_quoted_arg(line, sizeof line, r.arg);
        EXPECT_STREQ(line, r.quoted) << "argument: " << r.arg;
    }
    // New text goes after what is there: "ab" leaves room for two of the four characters, and the
    // result is the length now in the buffer, 4, with the terminator in the fifth byte.
    char tiny[5] = "ab";
    EXPECT_EQ(platform_append_quoted_arg(tiny, sizeof tiny, "cdef"), 4u);
    EXPECT_STREQ(tiny, "abcd");
}

// ---- Sample clock: each mode runs in a process of its own ------------------------------------

TEST(PlatformSampleClockChild, Off) {
    // Skips in a normal run, where the clock mode is not the one expected. A skipped test also
    // exits with 0, so each run_self call has to pass this variable or it would seem to succeed
    // without checking anything.
    if (!getenv("ZEVRA_TEST_SAMPLE_CHILD")) GTEST_SKIP() << "run by PlatformSampleClock";
    EXPECT_FALSE(platform_sample_clock_enabled());
    EXPECT_EQ(platform_sample_clock_origin_ms(), 0u);
}

TEST(PlatformSampleClockChild, Seeded) {
    if (!getenv("ZEVRA_TEST_SAMPLE_CHILD")) GTEST_SKIP() << "run by PlatformSampleClock";
    // The fixed base plus the node's offset anchors the clock; the seed stands in for addresses.
    EXPECT_EQ(platform_sample_clock_origin_ms(), 5000000u + 250u);
    // Nothing has stepped the clock, so it still stands at its origin, 5000000 + 250.
    EXPECT_EQ(platform_time_ms(), 5000250u);
    int a = 0, b = 0;
    // Two different addresses must give one value, which shows that the address itself plays no
    // part in a seeded run.
    EXPECT_EQ(platform_addr_entropy(&a), platform_addr_entropy(&b));
    const char *expect = getenv("ZEVRA_TEST_SEED_ENTROPY");
    // Compared as decimal text, the form SeededRunsRepeat puts in the environment. Without that
    // variable the value is only printed.
    if (expect) EXPECT_EQ(std::to_string(platform_addr_entropy(&a)), expect);
    else std::printf("entropy=%zu\n", size_t(platform_addr_entropy(&a)));
}

TEST(PlatformSampleClockChild, On) {
    if (!getenv("ZEVRA_TEST_SAMPLE_CHILD")) GTEST_SKIP() << "run by PlatformSampleClock";
    ASSERT_TRUE(platform_sample_clock_enabled());
    uint64_t origin = platform_sample_clock_origin_ms();
    EXPECT_GE(origin, 1000000u);  // the offset given
    uint64_t t = platform_time_ms();
    EXPECT_EQ(t, origin);
    usleep(50000);
    EXPECT_EQ(platform_time_ms(), t);  // no audio, no time
    platform_sample_clock_advance_us(20000);
    EXPECT_EQ(platform_time_ms(), t + 20);
    // The steps now add up to 20999 microseconds, still 20 whole milliseconds.
    platform_sample_clock_advance_us(999);
    EXPECT_EQ(platform_time_ms(), t + 20);

    // Wall time is the override plus simulated time.
    int64_t w = platform_wall_ms();
    // The first reading is the override itself, although the clock is already 20 ms past its
    // origin; the step of 1000000 microseconds then adds exactly 1000 ms.
    EXPECT_EQ(w, 1700000000000LL);
    platform_sample_clock_advance_us(1000000);
    EXPECT_EQ(platform_wall_ms(), 1700000001000LL);
    platform_wall_offset_set(500);
    EXPECT_EQ(platform_wall_ms(), 1700000001500LL);
    // The real wall time ignores the override and follows the system clock, so it has to lie well
    // away from the simulated value.
    EXPECT_GT(std::llabs(platform_real_wall_ms() - 1700000001500LL), 1000);
    platform_wall_offset_set(0);

    // A sleep is released by reported audio.
    platform_thread *feeder = platform_thread_create(
        [](void *) {
            // 200 steps of 10 ms offer 2000 ms of clock time, more than the 300 ms sleep needs.
            // The sleep must end within 4 s, less than the five seconds after which a stalled
            // sleep gives up, so only the steps can have released it.
            for (int i = 0; i < 200; i++) {
                usleep(1000);
                platform_sample_clock_advance_us(10000);
            }
        },
        nullptr);
    uint64_t r0 = platform_raw_ms();
    platform_sleep_ms(300);
    EXPECT_LT(platform_raw_ms() - r0, 4000u);
    platform_thread_join(feeder);

    // A waiter is woken by the clock's next step, not by its time-out; a generation already
    // passed returns at once.
    uint32_t gen = platform_sample_clock_generation();
    platform_thread *stepper = platform_thread_create(
        [](void *) {
            usleep(20000);
            platform_sample_clock_advance_us(1000);
        },
        nullptr);
    r0 = platform_raw_ms();
    platform_sample_clock_wait(gen, 5000000);
    EXPECT_LT(platform_raw_ms() - r0, 2000u);
    platform_thread_join(stepper);
    r0 = platform_raw_ms();
    platform_sample_clock_wait(gen, 5000000);
    EXPECT_LT(platform_raw_ms() - r0, 1000u);
    gen = platform_sample_clock_generation();
    r0 = platform_raw_ms();
    platform_sample_clock_wait(gen, 30000);  // nothing steps: the time-out ends it
    EXPECT_GE(platform_raw_ms() - r0, 29u);

    // Halted: sleeps use real time.
    platform_sample_clock_halt();
    EXPECT_TRUE(platform_sample_clock_halted());
    r0 = platform_raw_ms();
    platform_sleep_ms(100);
    uint64_t slept = platform_raw_ms() - r0;
    EXPECT_GE(slept, 99u);
    EXPECT_LT(slept, 1000u);
}

TEST(PlatformSampleClockChild, StalledSleepGivesUp) {
    if (!getenv("ZEVRA_TEST_SAMPLE_CHILD")) GTEST_SKIP() << "run by PlatformSampleClock";
    ASSERT_TRUE(platform_sample_clock_enabled());
    uint64_t r0 = platform_raw_ms();
    platform_sleep_ms(100);
    uint64_t slept = platform_raw_ms() - r0;
    // The lower limit is 5000 + 100: five seconds without any step, on top of the 100 ms asked
    // for.
    EXPECT_GE(slept, 5100u);
    EXPECT_LT(slept, 6500u);
}

// Waiters for set times: each returns once the clock reaches its own time, not at an earlier
// waiter's wake or at the steps before; a halt releases whoever is left.
TEST(PlatformSampleClockChild, WaitUntilSetTime) {
    if (!getenv("ZEVRA_TEST_SAMPLE_CHILD")) GTEST_SKIP() << "run by PlatformSampleClock";
    ASSERT_TRUE(platform_sample_clock_enabled());
    struct waiter {
        uint64_t due;
        // Clock time at which the wait returned; 0 means it has not returned yet.
        std::atomic<uint64_t> woke_at{0};
    };
    const uint64_t t0 = platform_time_ms();
    // The steps below reach t0 + 120 in total, so the third time is never reached and only the
    // halt can release that waiter.
    waiter ws[3] = {{t0 + 50}, {t0 + 120}, {t0 + 100000}};
    platform_thread *threads[3];
    for (int i = 0; i < 3; i++) {
        threads[i] = platform_thread_create(
            [](void *arg) {
                auto *w = static_cast<waiter *>(arg);
                platform_sample_clock_wait_until_ms(w->due, 10000000);
                w->woke_at.store(platform_time_ms());
            },
            &ws[i]);
    }
    // Polls in real time for up to 3 s, well under the waiters' own 10 s time-out, and gives 0 if
    // the waiter is still asleep.
    auto wait_woken = [](const waiter &w) {
        const uint64_t r0 = platform_raw_ms();
        while (w.woke_at.load() == 0 && platform_raw_ms() - r0 < 3000) usleep(1000);
        return w.woke_at.load();
    };
    // Ten steps of 10 ms bring the clock to t0 + 100, past the first waiter's time and short of
    // the second's.
    for (int step = 0; step < 10; step++) platform_sample_clock_advance_us(10000);
    // Not an exact match: the waiter reads the clock after it wakes, and further steps may have
    // been made by then.
    EXPECT_GE(wait_woken(ws[0]), t0 + 50);
    EXPECT_EQ(ws[1].woke_at.load(), 0u);  // the clock stands at t0 + 100
    for (int step = 0; step < 2; step++) platform_sample_clock_advance_us(10000);
    EXPECT_GE(wait_woken(ws[1]), t0 + 120);
    EXPECT_EQ(ws[2].woke_at.load(), 0u);
    platform_sample_clock_halt();
    EXPECT_NE(wait_woken(ws[2]), 0u);
    for (platform_thread *t : threads) platform_thread_join(t);
    // A time already reached returns at once.
    const uint64_t r0 = platform_raw_ms();
    platform_sample_clock_wait_until_ms(t0, 5000000);
    EXPECT_LT(platform_raw_ms() - r0, 1000u);
}

TEST(PlatformSampleClockChild, WallOverrideNotPositive) {
    if (!getenv("ZEVRA_TEST_SAMPLE_CHILD")) GTEST_SKIP() << "run by PlatformSampleClock";
    ASSERT_TRUE(platform_sample_clock_enabled());
    // An override of zero or less is not used, so wall time follows the system clock even with the
    // sample clock on.
    EXPECT_LT(std::llabs(platform_wall_ms() - platform_os_wall_ms()), 1000);
}

// Between tests of a program run whole in one process the clock is switched: the sample clock
// starts where the counter stands and moves only with its steps; back on the counter, time reads
// on from where the sample clock left it, never back.
TEST(PlatformSampleClockChild, SwitchedBetweenTestsTimeNeverGoesBack) {
    if (!getenv("ZEVRA_TEST_SAMPLE_CHILD")) GTEST_SKIP() << "run by PlatformSampleClock";
    ASSERT_FALSE(platform_sample_clock_enabled());
    // The second round starts from a counter that already carries the 90 s added in the first, so
    // the switch is also tested with a shift in place.
    for (int round = 0; round < 2; round++) {
        const uint64_t before = platform_time_ms();
        platform_sample_clock_test_set(true);
        ASSERT_TRUE(platform_sample_clock_enabled());
        const uint64_t t = platform_time_ms();
        EXPECT_GE(t, before);
        EXPECT_LT(t - before, 1000u);
        usleep(30000);
        EXPECT_EQ(platform_time_ms(), t) << "no steps, no time";
        // Jumps 90 s ahead in no real time. If the counter came back without that shift, the next
        // reading would be far lower.
        platform_sample_clock_advance_us(90000000);
        EXPECT_EQ(platform_time_ms(), t + 90000);
        platform_sample_clock_test_set(false);
        EXPECT_FALSE(platform_sample_clock_enabled());
        const uint64_t off = platform_time_ms();
        EXPECT_GE(off, t + 90000);
        platform_sleep_ms(20);  // a real sleep again
        EXPECT_GE(platform_time_ms(), off + 19);
    }
}

TEST(PlatformSampleClock, ModesFromEnvironment) {
    // These values leave the clock off; the run after the loop covers the case where this test
    // passes no value.
    for (const char *off : {"0", "word", ""}) {
        EXPECT_EQ(run_self("PlatformSampleClockChild.Off",
                           {{"ZEVRA_TEST_SAMPLE_CHILD", "1"}, {"ZEVRA_SAMPLE_CLOCK", off}}),
                  0)
            << "value: '" << off << "'";
    }
    EXPECT_EQ(run_self("PlatformSampleClockChild.Off", {{"ZEVRA_TEST_SAMPLE_CHILD", "1"}}), 0);
    EXPECT_EQ(run_self("PlatformSampleClockChild.SwitchedBetweenTestsTimeNeverGoesBack",
                       {{"ZEVRA_TEST_SAMPLE_CHILD", "1"}}),
              0);
    // "1yes" counts as on, so text after the digit does not matter. The offset and wall values
    // passed here are the ones the On test expects and must change together with it.
    for (const char *on : {"1", "1yes"}) {
        EXPECT_EQ(run_self("PlatformSampleClockChild.On", {{"ZEVRA_TEST_SAMPLE_CHILD", "1"},
                                                           {"ZEVRA_SAMPLE_CLOCK", on},
                                                           {"ZEVRA_SAMPLE_CLOCK_OFFSET_MS", "1000000"},
                                                           {"ZEVRA_SAMPLE_CLOCK_WALL_MS", "1700000000000"}}),
                  0)
            << "value: '" << on << "'";
    }
    for (const char *wall : {"0", "-5"}) {
        EXPECT_EQ(run_self("PlatformSampleClockChild.WallOverrideNotPositive",
                           {{"ZEVRA_TEST_SAMPLE_CHILD", "1"},
                            {"ZEVRA_SAMPLE_CLOCK", "1"},
                            {"ZEVRA_SAMPLE_CLOCK_WALL_MS", wall}}),
                  0);
    }
}

// A seeded run starts its clock at the fixed base and draws the same entropy each time; another
// seed draws another value, and without the sample clock the seed is not used.
TEST(PlatformSampleClock, SeededRunsRepeat) {
    const char *seeded = "PlatformSampleClockChild.Seeded";
    // Base and offset add up to the 5000250 that the Seeded test expects. A null expect would make
    // that run print its entropy and not compare it.
    auto env = [](const char *seed, const char *expect) {
        std::vector<std::pair<std::string, std::string>> e = {{"ZEVRA_TEST_SAMPLE_CHILD", "1"},
                                                               {"ZEVRA_SAMPLE_CLOCK", "1"},
                                                               {"ZEVRA_SAMPLE_CLOCK_BASE_MS", "5000000"},
                                                               {"ZEVRA_SAMPLE_CLOCK_OFFSET_MS", "250"},
                                                               {"ZEVRA_SAMPLE_CLOCK_SEED", seed}};
        if (expect) e.push_back({"ZEVRA_TEST_SEED_ENTROPY", expect});
        return e;
    };
    // Works out independently what seed 7 must give: the product wraps at 64 bits and is then
    // mixed with its own upper bits. Any change to the mixing in the platform code has to be
    // repeated here.
    uint64_t x7 = 7 * 0x9e3779b97f4a7c15ull;
    x7 ^= x7 >> 29;
    // The casts narrow the value to pointer size, so the text also fits a platform with 32-bit
    // addresses.
    const std::string e7 = std::to_string(size_t(uintptr_t(x7)));
    EXPECT_EQ(run_self(seeded, env("7", e7.c_str())), 0);
    EXPECT_EQ(run_self(seeded, env("7", e7.c_str())), 0);
    // The run with seed 8 is handed the value for seed 7, so its comparison must fail and the exit
    // status must not be 0.
    EXPECT_NE(run_self(seeded, env("8", e7.c_str())), 0);
}

TEST(PlatformSampleClock, WaitUntilSetTime) {
    EXPECT_EQ(run_self("PlatformSampleClockChild.WaitUntilSetTime",
                       {{"ZEVRA_TEST_SAMPLE_CHILD", "1"}, {"ZEVRA_SAMPLE_CLOCK", "1"}}),
              0);
}

// Takes over five seconds of real time, as nothing steps the clock in that process.
TEST(PlatformSampleClock, StalledAudioEndsSleepAfterFiveSeconds) {
    EXPECT_EQ(run_self("PlatformSampleClockChild.StalledSleepGivesUp",
                       {{"ZEVRA_TEST_SAMPLE_CHILD", "1"}, {"ZEVRA_SAMPLE_CLOCK", "1"}}),
              0);
}

namespace {
// Atomic because a signal handler writes it while the test reads it.
std::atomic<int> g_stop_seen{0};

// A hook that makes a failing system call, as a stop hook stopping a child that is gone does.
void record_stop(int signo) {
    g_stop_seen.store(signo);
    close(-1);  // sets errno to EBADF
}
}  // namespace

TEST(PlatformStopHook, SignalsReachTheHookAndKeepErrno) {
    platform_on_stop_request(record_stop);
    const struct {
        int sig;
        int want;
    } cases[] = {{SIGINT, 2}, {SIGTERM, 15}};
    for (const auto &c : cases) {
        g_stop_seen.store(0);
        // A value other than the EBADF the hook leaves behind, so it survives only if errno is
        // saved and restored around the hook.
        errno = EAGAIN;
        ASSERT_EQ(raise(c.sig), 0);  // handled on this thread before raise returns
        EXPECT_EQ(g_stop_seen.load(), c.want) << "signal " << c.sig;
        EXPECT_EQ(errno, EAGAIN) << "signal " << c.sig;
    }
    // The hook is removed and the default actions return, so an interrupt ends the test program
    // again.
    platform_on_stop_request(nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

TEST(PlatformErrorText, SystemTextWithoutTrailingPunctuation) {
    // Besides common socket errors the list has 0, which is no error, and 99999, which no system
    // error uses; both must still give some text.
    for (int err : {ECONNREFUSED, EADDRINUSE, EAGAIN, 0, 99999}) {
        std::string t = platform_sock_strerror(err);
        ASSERT_FALSE(t.empty()) << err;
        EXPECT_NE(t.back(), '.') << t;
        EXPECT_NE(t.back(), '\n') << t;
        // The result has to be a leading part of the system's own text, so only its end may be cut
        // and no word may change.
        EXPECT_EQ(t, std::string(strerror(err)).substr(0, t.size())) << err;
    }
}

}  // namespace platform_test
