#include "tests/support/test_child.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

// The warden: a process forked at the first start that holds the list of the groups this test
// program started and kills those still listed once the program is gone (its end of the socket
// closes, however the program ended: a crash or CTest's SIGKILL included). Each record is one
// int32: +group when a child starts, -group once it has been reaped.
constexpr int kWardenGroups = 4096;
int g_warden_fd = -1;
pid_t g_warden_owner = 0;  // the process the warden watches: a forked copy of the program needs its own

[[noreturn]] void warden_run(int fd) {
    // Only async-signal-safe calls: the test program may have had threads when it forked.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_IGN);
    if (fd > 3) close_range(3, unsigned(fd - 1), 0);
    close_range(unsigned(fd + 1), ~0u, 0);  // no socket, file or pipe of the test kept open here
    static pid_t groups[kWardenGroups];
    int count = 0;
    int32_t rec = 0;
    for (;;) {
        const ssize_t got = read(fd, &rec, sizeof rec);
        if (got < 0 && errno == EINTR) continue;
        if (got != ssize_t(sizeof rec)) break;  // the test program is gone
        if (rec > 0 && count < kWardenGroups) {
            groups[count++] = rec;
        } else if (rec < 0) {
            for (int i = 0; i < count; i++)
                if (groups[i] == -rec) {
                    groups[i] = groups[--count];
                    break;
                }
        }
    }
    for (int i = 0; i < count; i++) kill(-groups[i], SIGKILL);
    _exit(0);
}

// Forks the warden unless this process has one already.
void warden_start() {
    if (g_warden_fd >= 0 && g_warden_owner != getpid()) {
        close(g_warden_fd);  // the copy of another process's warden socket, inherited by fork
        g_warden_fd = -1;
    }
    if (g_warden_fd < 0) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
        const pid_t w = fork();
        if (w == 0) {
            close(sv[0]);
            warden_run(sv[1]);
        }
        close(sv[1]);
        if (w < 0) {
            close(sv[0]);
            return;
        }
        g_warden_owner = getpid();
        g_warden_fd = sv[0];  // the warden itself is never reaped: it outlives the program by design
    }
}

void warden_note(int32_t rec) {
    if (g_warden_fd >= 0 && g_warden_owner == getpid()) (void)!send(g_warden_fd, &rec, sizeof rec, MSG_NOSIGNAL);
}

// True while a process of the group other than its (ended) leader runs: it may still write to
// the leader's output.
bool group_outlives_leader(pid_t group) {
    DIR *proc = opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (const dirent *e = readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == group) continue;
        if (getpgid(pid_t(pid)) == group) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

}  // namespace

TestChild::TestChild(TestChild &&other) noexcept { *this = std::move(other); }

TestChild &TestChild::operator=(TestChild &&other) noexcept {
    if (this != &other) {
        end_now();
        pid = std::exchange(other.pid, -1);
        status = other.status;
        out_path = std::move(other.out_path);
        err_path = std::move(other.err_path);
    }
    return *this;
}

TestChild::~TestChild() { end_now(); }

void TestChild::end_now() {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    warden_note(-int32_t(pid));
    pid = -1;
}

// The child has been reaped. Its group stays with the warden while a process of it lives on.
void TestChild::reaped(int st) {
    if (kill(-pid, 0) != 0 && errno == ESRCH) warden_note(-int32_t(pid));
    pid = -1;
    status = code_of(st);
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
    status = -1;
    // Everything the child needs is made before fork: it only calls async-signal-safe functions.
    std::vector<std::string> env = options.env;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // The parent-death signal follows the thread that forks: asked only from the main thread, whose
    // end is the program's (the warden covers children started on other threads).
    const bool main_thread = syscall(SYS_gettid) == getpid();
    const pid_t parent = getpid();
    warden_start();  // before the first child, so the warden never inherits one
    pid = fork();
    if (pid < 0) return false;
    if (pid > 0) {
        setpgid(pid, pid);  // also here, so a signal to the group cannot come first
        warden_note(int32_t(pid));
    }
    if (pid == 0) {
        setpgid(0, 0);
        if (main_thread) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);  // the test program ended before the signal was asked
        }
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

// Only what was written since the last look is read and searched (with the end of the text
// before it, for a text written across two looks): a daemon's log grows to megabytes, and reading
// it whole a hundred times a second costs a busy machine a core.
// A child that has ended is read to the end once more after its end was seen, so that nothing it
// wrote last is missed.
bool TestChild::wait_for_output(const std::string &text, int timeout_ms) const {
    if (text.empty()) return true;
    const int64_t end = now_ms() + timeout_ms;
    int fd = -1;  // opened once the child has made the file
    std::string seen;
    char buf[65536];
    bool last_look = false;
    int64_t group_looked_ms = 0;
    for (;;) {
        if (fd < 0) fd = open(out_path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t got = 0;
        while (fd >= 0 && (got = read(fd, buf, sizeof buf)) > 0) {
            seen.append(buf, size_t(got));
            if (seen.find(text) != std::string::npos) {
                close(fd);
                return true;
            }
            if (seen.size() > text.size()) seen.erase(0, seen.size() - text.size());
        }
        if (last_look || now_ms() >= end) break;
        if (pid <= 0 || ended_code() >= 0) {
            // The group is looked for at most every half second: a scan of /proc is not free.
            const pid_t group = pid;
            if (group <= 0) {
                last_look = true;
                continue;
            }
            if (now_ms() - group_looked_ms >= 500) {
                group_looked_ms = now_ms();
                if (!group_outlives_leader(group)) {
                    last_look = true;
                    continue;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd >= 0) close(fd);
    return false;
}

int TestChild::ended_code() const {
    if (pid <= 0) return status;
    siginfo_t info{};
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid) return -1;
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

int TestChild::wait_exit(int timeout_ms) {
    if (pid <= 0) return status;
    const int64_t end = now_ms() + timeout_ms;
    for (;;) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            reaped(st);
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
    reaped(st);
    return status;
}

void TestChild::stop_group(int timeout_ms) {
    if (pid <= 0) return;
    const pid_t group = pid;
    kill(-group, SIGTERM);
    wait_exit(timeout_ms);
    kill(-group, SIGKILL);
    if (pid > 0) wait_exit(1000);
    warden_note(-int32_t(group));
}
