#include "tests/support/test_child.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "tests/support/test_temp.h"

namespace {

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int code_of(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

}  // namespace

TestChild::TestChild(TestChild &&other) noexcept { *this = std::move(other); }

TestChild &TestChild::operator=(TestChild &&other) noexcept {
    if (this != &other) {
        end_now();
        pid = std::exchange(other.pid, -1);
        status = other.status;
        own_group = other.own_group;
        out_path = std::move(other.out_path);
        err_path = std::move(other.err_path);
    }
    return *this;
}

TestChild::~TestChild() { end_now(); }

void TestChild::end_now() {
    if (pid <= 0) return;
    kill(own_group ? -pid : pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

bool TestChild::start(const std::string &program, const std::vector<std::string> &args,
                      const std::string &out_dir, const TestChildOptions &options) {
    if (pid > 0) return false;
    static int serial = 0;
    const size_t slash = program.find_last_of('/');
    const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
    const std::string base = out_dir + "/" + name + "-" + std::to_string(++serial);
    out_path = base + ".out";
    err_path = options.split_stderr ? base + ".err" : "";
    own_group = options.own_group;
    status = -1;
    // Everything the child needs is made before fork: it only calls async-signal-safe functions.
    std::vector<std::string> env = options.env;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid = fork();
    if (pid < 0) return false;
    if (pid > 0 && own_group) setpgid(pid, pid);  // also here, so a signal to the group cannot come first
    if (pid == 0) {
        if (own_group) setpgid(0, 0);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = err_path.empty() ? out : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in >= 0) dup2(in, 0);
        if (out >= 0) dup2(out, 1);
        if (err >= 0) dup2(err, 2);
        for (auto &e : env) putenv(e.data());
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return true;
}

std::string TestChild::output() const { return test_read_file(out_path); }

std::string TestChild::errors() const { return err_path.empty() ? std::string() : test_read_file(err_path); }

bool TestChild::wait_for_output(const std::string &text, int timeout_ms) const {
    const int64_t end = now_ms() + timeout_ms;
    for (;;) {
        if (output().find(text) != std::string::npos) return true;
        if (now_ms() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int TestChild::wait_exit(int timeout_ms) {
    if (pid <= 0) return status;
    const int64_t end = now_ms() + timeout_ms;
    for (;;) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            pid = -1;
            status = code_of(st);
            return status;
        }
        if (now_ms() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void TestChild::signal(int sig) {
    if (pid > 0) kill(pid, sig);
}

int TestChild::stop(int sig) {
    if (pid <= 0) return status;
    kill(pid, sig);
    int st = 0;
    waitpid(pid, &st, 0);
    pid = -1;
    status = code_of(st);
    return status;
}

void TestChild::stop_group(int timeout_ms) {
    if (pid <= 0) return;
    const pid_t group = pid;
    kill(-group, SIGTERM);
    wait_exit(timeout_ms);
    kill(-group, SIGKILL);
    if (pid > 0) wait_exit(1000);
}
