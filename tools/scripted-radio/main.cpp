// zevra-scripted-radio: a simulated transceiver for the CAT tests (a test tool, not installed).
//   zevra-scripted-radio --port PATH [--baud N] [--echo] [--delay MS] [--answer-after MS] [--silent] [--ignore-unkey]
//                        [--keyed] [--tuner-matched] [--late-tx-flag MS] [--self-tx MS] [--unasked TEXT [--unasked-every MS]]
//                        [--exit-after N] [--freq HZ] [--tx-vfo A|B] [--split-until MS] [--control FIFO]
// It starts socat with a pseudo-terminal pair: PATH is the port the station opens, PATH.radio the
// radio's end. It answers the dialect of tests/support/scripted_radio.ini and "?;" to anything
// else. With --baud it also watches the speed set on PATH and answers only at its own. --delay
// holds the whole radio before each answer; --answer-after sends each answer that long after its
// command came while the radio goes on taking commands (and keying) as they come, as a radio with
// a slow CAT answer but a prompt transmitter does.
// Prints "scripted-radio: ready PATH" once the port is there, and one line per command:
// "scripted-radio: cmd t_us=N COMMAND" (monotonic clock), with " ignored=silent|speed" when it
// did not answer. --keyed starts it transmitting, as a station that keyed it left it (its unkey
// releases it). SIGUSR1 switches ignoring the unkey, SIGUSR2 switches silence, SIGHUP switches
// transmitting by itself (as --self-tx does after its delay), SIGALRM leaves split (as
// --split-until does at its time); SIGTERM or SIGINT end it and its socat. --control makes a FIFO
// whose lines set a moment: "self-tx-at T_US" transmits by itself from T_US on the monotonic clock
// (the clock of the command lines; a moment passed keys it at once), "self-tx-off" lets go; each
// line is answered on the output with "scripted-radio: self_tx_at t_us=T_US" or "self_tx=0 t_us=N";
// "split-on" turns split on (it transmits on its other side), answered "scripted-radio: split=1".
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <utility>

#include "tools/scripted-radio/scripted_radio.h"

namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_toggle_unkey{false}, g_toggle_silent{false}, g_self_tx{false}, g_leave_split{false};

void on_stop(int) { g_stop.store(true); }
void on_usr1(int) { g_toggle_unkey.store(true); }
void on_usr2(int) { g_toggle_silent.store(true); }
void on_hup(int) { g_self_tx.store(true); }
void on_alrm(int) { g_leave_split.store(true); }

uint64_t now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

constexpr char kUsage[] =
    "usage: zevra-scripted-radio --port PATH [--baud N] [--echo] [--delay MS] [--answer-after MS] "
    "[--silent] [--ignore-unkey] [--keyed] [--tuner-matched] [--late-tx-flag MS] [--self-tx MS] [--unasked "
    "TEXT [--unasked-every MS]] "
    "[--exit-after N] [--freq HZ] [--tx-vfo A|B] [--split-until MS] [--control FIFO]\n";

int usage(const char *why) {
    std::fprintf(stderr, "zevra-scripted-radio: %s\n%s", why, kUsage);
    return 2;
}

int help() {
    std::printf(
        "zevra-scripted-radio: a radio on a serial port or pseudo-terminal (--port) that answers CAT\n"
        "commands as a transceiver would, for trying the station's rig control without a radio\n"
        "(a test tool; socat makes a pair of pseudo-terminals for it).\n\n%s",
        kUsage);
    return 0;
}

int speed_of(speed_t s) {
    static const struct {
        speed_t code;
        int baud;
    } speeds[] = {{B1200, 1200},   {B2400, 2400},   {B4800, 4800},   {B9600, 9600},
                  {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
    for (const auto &e : speeds)
        if (e.code == s) return e.baud;
    return 0;
}

std::string escaped(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 33 && c <= 126 && c != '\\') {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

bool write_all(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += size_t(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

pid_t start_socat(const std::string &port, const std::string &radio) {
    unlink(port.c_str());
    unlink(radio.c_str());
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string a = "pty,raw,echo=0,link=" + port, b = "pty,raw,echo=0,link=" + radio;
        execl("/usr/bin/socat", "socat", a.c_str(), b.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// The control FIFO, made afresh and held open for reading and writing, so that a writer that goes
// never leaves it at its end; -1 when it cannot be made.
int open_control(const std::string &path) {
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0) return -1;
    return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

// One control line: the moment the radio starts transmitting by itself (its switch counts from
// the start), or its end.
void control_line(scripted_radio *radio, const std::string &line, uint64_t start_us, uint64_t now_us) {
    const std::string at = "self-tx-at ";
    if (line.compare(0, at.size(), at) == 0) {
        const uint64_t t_us = std::strtoull(line.c_str() + at.size(), nullptr, 10);
        radio->sw.self_tx_after_ms = t_us > start_us ? int((t_us - start_us) / 1000) : 0;
        std::printf("scripted-radio: self_tx_at t_us=%llu\n", (unsigned long long)t_us);
    } else if (line == "self-tx-off") {
        radio->sw.self_tx_after_ms = -1;
        std::printf("scripted-radio: self_tx=0 t_us=%llu\n", (unsigned long long)now_us);
    } else if (line == "split-on") {
        // The operator turns split on at the radio: it transmits on its other side.
        radio->tx_vfo = 1 - radio->rx_vfo;
        std::printf("scripted-radio: split=1\n");
    } else {
        std::printf("scripted-radio: control line not known: %s\n", escaped(line).c_str());
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::string port, unasked, control;
    int baud = 0, unasked_every_ms = 1000, answer_after_ms = 0;
    long exit_after = -1;
    scripted_radio radio;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        auto value = [&](const char **out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        const char *v = nullptr;
        if (arg == "--help" || arg == "-h") return help();
        if (arg == "--echo") {
            radio.sw.echo = true;
        } else if (arg == "--silent") {
            radio.sw.silent = true;
        } else if (arg == "--ignore-unkey") {
            radio.sw.ignore_unkey = true;
        } else if (arg == "--keyed") {
            radio.tx = true;
        } else if (arg == "--tuner-matched") {
            radio.sw.tuner_matched = true;
        } else if (!value(&v)) {
            return usage(("option '" + arg + "' needs a value or is unknown").c_str());
        } else if (arg == "--port") {
            port = v;
        } else if (arg == "--baud") {
            baud = std::atoi(v);
        } else if (arg == "--delay") {
            radio.sw.delay_ms = std::atoi(v);
        } else if (arg == "--answer-after") {
            answer_after_ms = std::atoi(v) > 0 ? std::atoi(v) : 0;
        } else if (arg == "--late-tx-flag") {
            radio.sw.late_tx_flag_ms = std::atoi(v);
        } else if (arg == "--self-tx") {
            radio.sw.self_tx_after_ms = std::atoi(v);
        } else if (arg == "--unasked") {
            unasked = v;
        } else if (arg == "--unasked-every") {
            unasked_every_ms = std::atoi(v) > 0 ? std::atoi(v) : 1000;
        } else if (arg == "--exit-after") {
            exit_after = std::atol(v);
        } else if (arg == "--freq") {
            radio.freq_hz = std::strtoull(v, nullptr, 10);
        } else if (arg == "--split-until") {
            radio.sw.split_until_ms = std::atoi(v);
        } else if (arg == "--control") {
            control = v;
        } else if (arg == "--tx-vfo") {
            radio.tx_vfo = std::strcmp(v, "B") == 0 ? 1 : 0;
        } else {
            return usage(("unknown option '" + arg + "'").c_str());
        }
    }
    if (port.empty()) return usage("--port is needed");
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGTERM, on_stop);
    signal(SIGINT, on_stop);
    signal(SIGUSR1, on_usr1);
    signal(SIGUSR2, on_usr2);
    signal(SIGHUP, on_hup);
    signal(SIGALRM, on_alrm);
    signal(SIGPIPE, SIG_IGN);

    const std::string radio_end = port + ".radio";
    const pid_t socat = start_socat(port, radio_end);
    if (socat < 0) return 1;
    int fd = -1;
    for (int i = 0; i < 1000 && fd < 0 && !g_stop.load(); i++) {
        if (access(port.c_str(), F_OK) == 0) fd = open(radio_end.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) {
        std::fprintf(stderr, "zevra-scripted-radio: the pty pair did not come up\n");
        kill(socat, SIGTERM);
        waitpid(socat, nullptr, 0);
        return 1;
    }
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    // The station's end, held only to read the speed it sets there.
    const int speed_fd = baud > 0 ? open(port.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK) : -1;
    std::printf("scripted-radio: ready %s\n", port.c_str());

    const int control_fd = control.empty() ? -1 : open_control(control);
    if (!control.empty() && control_fd < 0) {
        std::fprintf(stderr, "zevra-scripted-radio: the control FIFO %s could not be made\n",
                     control.c_str());
        kill(socat, SIGTERM);
        waitpid(socat, nullptr, 0);
        return 1;
    }
    const uint64_t start_us = now_us();
    std::string control_pending;
    uint64_t next_unasked_us = start_us + uint64_t(unasked_every_ms) * 1000;
    std::string pending;
    std::deque<std::pair<uint64_t, std::string>> later;  // answers due at a time (monotonic us)
    long commands = 0;
    while (!g_stop.load()) {
        if (g_toggle_unkey.exchange(false)) {
            radio.sw.ignore_unkey = !radio.sw.ignore_unkey;
            std::printf("scripted-radio: ignore_unkey=%d\n", radio.sw.ignore_unkey ? 1 : 0);
        }
        if (g_self_tx.exchange(false)) {
            // The operator keys the radio at its microphone, or lets go of it.
            const bool on = radio.sw.self_tx_after_ms < 0;
            radio.sw.self_tx_after_ms = on ? int((now_us() - start_us) / 1000) : -1;
            std::printf("scripted-radio: self_tx=%d t_us=%llu\n", on ? 1 : 0, (unsigned long long)now_us());
        }
        if (g_leave_split.exchange(false)) {
            // The operator turns split off at the radio: it transmits where it receives.
            radio.sw.split_until_ms = 0;
            radio.tx_vfo = radio.rx_vfo;
            std::printf("scripted-radio: split=0\n");
        }
        if (g_toggle_silent.exchange(false)) {
            radio.sw.silent = !radio.sw.silent;
            std::printf("scripted-radio: silent=%d\n", radio.sw.silent ? 1 : 0);
        }
        int wait_ms = 20;
        if (!later.empty()) {
            const uint64_t at_us = now_us();
            const uint64_t left_ms = later.front().first > at_us ? (later.front().first - at_us + 999) / 1000 : 0;
            if (left_ms < uint64_t(wait_ms)) wait_ms = int(left_ms);
        }
        pollfd polls[2] = {{fd, POLLIN, 0}, {control_fd, POLLIN, 0}};
        const int r = poll(polls, control_fd >= 0 ? 2 : 1, wait_ms);
        const pollfd &p = polls[0];
        if (r > 0 && control_fd >= 0 && (polls[1].revents & POLLIN)) {
            char line[256];
            const ssize_t got = read(control_fd, line, sizeof line);
            if (got > 0) control_pending.append(line, size_t(got));
            size_t nl;
            while ((nl = control_pending.find('\n')) != std::string::npos) {
                control_line(&radio, control_pending.substr(0, nl), start_us, now_us());
                control_pending.erase(0, nl + 1);
            }
        }
        const uint64_t now = now_us();
        while (!later.empty() && later.front().first <= now) {
            write_all(fd, later.front().second);
            later.pop_front();
        }
        if (!unasked.empty() && now >= next_unasked_us) {
            write_all(fd, unasked);
            next_unasked_us = now + uint64_t(unasked_every_ms) * 1000;
        }
        if (r <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (p.revents & (POLLHUP | POLLERR)) break;
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) continue;
        pending.append(buf, size_t(n));
        size_t semi;
        while ((semi = pending.find(';')) != std::string::npos) {
            const std::string cmd = pending.substr(0, semi + 1);
            pending.erase(0, semi + 1);
            const uint64_t at = now_us();
            const char *ignored = nullptr;
            termios st{};
            if (radio.sw.silent)
                ignored = "silent";
            else if (speed_fd >= 0 && tcgetattr(speed_fd, &st) == 0 && speed_of(cfgetospeed(&st)) != baud)
                ignored = "speed";
            std::printf("scripted-radio: cmd t_us=%llu %s%s%s\n", (unsigned long long)at, escaped(cmd).c_str(),
                        ignored ? " ignored=" : "", ignored ? ignored : "");
            if (!ignored) {
                if (radio.sw.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(radio.sw.delay_ms));
                std::string out = radio.sw.echo ? cmd : "";
                out += scripted_radio_answer(&radio, cmd, (at - start_us) / 1000);
                if (!out.empty() && answer_after_ms > 0)
                    later.emplace_back(at + uint64_t(answer_after_ms) * 1000, out);
                else if (!out.empty())
                    write_all(fd, out);
            }
            if (exit_after >= 0 && ++commands >= exit_after) g_stop.store(true);
        }
    }
    close(fd);
    if (speed_fd >= 0) close(speed_fd);
    if (control_fd >= 0) {
        close(control_fd);
        unlink(control.c_str());
    }
    kill(socat, SIGTERM);
    waitpid(socat, nullptr, 0);
    std::printf("scripted-radio: end\n");
    return 0;
}
