// A program run as a child process for tests and benchmarks: its arguments, variables added to
// its environment, standard input from /dev/null, standard output and error captured in files
// (together or apart), waits with time-outs and signals. Every child leads a process group of its
// own, which the test owns: a child still running when its owner goes is killed with its group and
// reaped, and a test program that ends any other way (a crash, CTest's time-out) takes every group
// it started with it: the children get a parent-death signal, and a warden process the first start
// forks kills the groups still registered once the test program is gone.
// Single-threaded use; movable, not copyable.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/test_time.h"

struct TestChildOptions {
    std::vector<std::string> env;  // NAME=VALUE entries added to the child's environment
    bool split_stderr = false;     // standard error to a file of its own (errors()); else with the output
    bool own_group = false;        // kept for callers that ask; every child has a group of its own
    std::string cwd;               // the child's working folder; empty: the caller's
};

struct TestChild {
    pid_t pid = -1;
    int status = -1;  // once ended: the exit code, or 128 + the signal that ended it
    std::string out_path;  // standard output (and error, unless split)
    std::string err_path;  // standard error when split; else empty

    TestChild() = default;
    TestChild(TestChild &&other) noexcept;
    TestChild &operator=(TestChild &&other) noexcept;
    TestChild(const TestChild &) = delete;
    TestChild &operator=(const TestChild &) = delete;
    ~TestChild();

    // Runs program (also its argv[0]) with args; the output files are made in out_dir, named after
    // the program and a serial number. False when fork failed or a child is still running.
    bool start(const std::string &program, const std::vector<std::string> &args, const std::string &out_dir,
               const TestChildOptions &options = {});
    // Everything written so far to standard output (and error, unless split); standard error.
    std::string output() const;
    std::string errors() const;
    // True once text appears in output() within timeout_ms (polled every 10 ms); false at once
    // when the child has ended (and left no process of its group behind) without writing it, or
    // was never started: nothing more will come.
    bool wait_for_output(const std::string &text, int timeout_ms = 5000) const;
    // The exit code (as status) once the child has ended, looked at without reaping it; -1 while
    // it runs or when it was never started.
    int ended_code() const;
    // The exit code (128 + signal when a signal ended it) once it ended within timeout_ms; -1 after
    // the time-out (the child runs on). Once ended, the same code again.
    int wait_exit(int timeout_ms = test_wait_ms(10000));
    // Sends sig to the child alone.
    void signal(int sig);
    // Sends sig and waits for the end without a time-out: the code as wait_exit.
    int stop(int sig = SIGTERM);
    // SIGTERM to the child's group, up to timeout_ms for the child to end, then SIGKILL to the group.
    void stop_group(int timeout_ms = 5000);

private:
    void end_now();  // SIGKILL to the group and reap
    void reaped(int st);
};
