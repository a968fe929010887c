// The child processes a test starts end with it: when its owner lets it go, and when the test
// program itself is killed (as CTest's time-out kills it), together with what the child started.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace {

// True while pid names a process that has not ended (a zombie has ended).
bool alive(pid_t pid) {
    if (kill(pid, 0) != 0) return false;
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return false;
    char state = '?';
    const bool read = std::fscanf(f, "%*d %*s %c", &state) == 1;
    std::fclose(f);
    return read && state != 'Z' && state != 'X';
}

// True once pid has ended within timeout_ms.
bool ends_within(pid_t pid, int timeout_ms) {
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        if (!alive(pid)) return true;
        usleep(10 * 1000);
    }
    return false;
}

// A shell that starts a second process in the background and prints both numbers, then waits.
const std::vector<std::string> kShellWithHelper = {"-c", "sleep 300 & echo $$ $!; wait"};

// The two numbers the shell printed, once it printed them.
bool read_world(const TestChild &c, pid_t *shell, pid_t *helper) {
    if (!c.wait_for_output("\n", test_wait_ms(10000))) return false;
    long a = 0, b = 0;
    if (std::sscanf(c.output().c_str(), "%ld %ld", &a, &b) != 2) return false;
    *shell = pid_t(a);
    *helper = pid_t(b);
    return true;
}

// A shell script, a text to wait for in its output and whether the wait finds it.
struct OutputCase {
    const char *script;
    const char *text;
    bool found;
};

}  // namespace

TEST(TestChildWorld, AChildLetGoEndsWithWhatItStarted) {
    TestTempDir dir;
    pid_t shell = 0, helper = 0;
    {
        TestChild c;
        ASSERT_TRUE(c.start("/bin/sh", kShellWithHelper, dir.path));
        ASSERT_TRUE(read_world(c, &shell, &helper)) << c.output();
        EXPECT_EQ(getpgid(helper), c.pid) << "the helper is in the child's own group";
        EXPECT_NE(getpgid(c.pid), getpgrp()) << "the child leads a group of its own";
    }
    EXPECT_FALSE(alive(shell));
    EXPECT_TRUE(ends_within(helper, test_wait_ms(5000)));
}

// The test program killed outright: its child dies of the parent-death signal, and the helper the
// child started (which has none) is killed with the group by the warden.
TEST(TestChildWorld, AKilledTestProgramTakesItsWorldWithIt) {
    TestTempDir dir;
    int numbers[2];
    ASSERT_EQ(pipe(numbers), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        close(numbers[0]);
        TestChild c;
        pid_t world[2] = {0, 0};
        if (!c.start("/bin/sh", kShellWithHelper, dir.path) || !read_world(c, &world[0], &world[1])) _exit(1);
        (void)!write(numbers[1], world, sizeof world);
        for (;;) pause();
    }
    close(numbers[1]);
    pid_t world[2] = {0, 0};
    const ssize_t got = read(numbers[0], world, sizeof world);
    close(numbers[0]);
    ASSERT_EQ(got, ssize_t(sizeof world));
    ASSERT_TRUE(alive(world[0]));
    ASSERT_TRUE(alive(world[1]));
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    EXPECT_TRUE(ends_within(world[0], test_wait_ms(5000))) << "the child outlived the test program";
    EXPECT_TRUE(ends_within(world[1], test_wait_ms(5000))) << "the helper outlived the test program";
}

// The output is read as it grows: a text written across two reads, or long after the start of a
// large output, is found; one never written is not.
TEST(TestChildWorld, AWaitFindsTextAnywhereInALargeOutput) {
    TestTempDir dir;
    const OutputCase cases[] = {
        {"head -c 65530 /dev/zero | tr '\\0' a; printf 'MARKER'; head -c 200000 /dev/zero | tr '\\0' b",
         "aaMARKERbb", true},
        {"head -c 300000 /dev/zero | tr '\\0' a; echo END", "a\nEND", false},
        {"head -c 300000 /dev/zero | tr '\\0' a; echo END", "aEND\n", true},
    };
    for (const auto &c : cases) {
        TestChild child;
        ASSERT_TRUE(child.start("/bin/sh", {"-c", c.script}, dir.path));
        ASSERT_EQ(child.wait_exit(test_wait_ms(10000)), 0) << c.script;
        EXPECT_EQ(child.wait_for_output(c.text, 200), c.found) << c.script;
        EXPECT_EQ(child.output().find(c.text) != std::string::npos, c.found) << c.script;
    }
}

// A wait on the output of a child that has ended gives up at once when nothing more can come (a
// station that exited or never came up would otherwise hold its test for every wait's length),
// and waits on while a process of its group lives on and may still write.
TEST(TestChildWorld, AWaitOnAnEndedChildEndsAtOnceUnlessItsGroupWritesOn) {
    TestTempDir dir;
    const OutputCase cases[] = {
        {"echo up; exit 3", "never written", false},
        {"exec /no/such/program", "never written", false},
        {"(sleep 1; echo written late) & echo up; exit 0", "written late", true},
    };
    constexpr int kWaitMs = 600000;
    for (const auto &c : cases) {
        TestChild child;
        ASSERT_TRUE(child.start("/bin/sh", {"-c", c.script}, dir.path));
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(child.wait_for_output(c.text, kWaitMs), c.found) << c.script << "\n" << child.output();
        const auto waited = std::chrono::steady_clock::now() - begun;
        EXPECT_LT(waited, std::chrono::milliseconds(kWaitMs / 10)) << c.script << ": the wait ran on";
        EXPECT_GE(child.ended_code(), 0) << c.script;
    }
}
