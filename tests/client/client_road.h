// What the window tests of the real client share: its environment in a test folder (flat shading,
// its own configuration, data and home), waiting on a condition within the scaled test time, and
// reading its text log.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/proc_cpu.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace client_road {

inline std::vector<std::string> env_of(const TestTempDir &dir, const std::string &display) {
    std::filesystem::create_directories(dir.path + "/config/zevra");
    std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
    return {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + dir.path + "/config", "ZEVRA_DATA_DIR=" + dir.path + "/data",
            "HOME=" + dir.path};
}

template <typename F> bool wait_for(F ok, int ms = 30000) {
    for (int i = 0; i < test_wait_ms(ms) / 50; i++) {
        if (ok()) return true;
        usleep(50 * 1000);
    }
    return false;
}

inline bool log_has(const std::string &path, const std::string &text) {
    return test_read_file(path).find(text) != std::string::npos;
}

// Whether the text log holds this exact line.
inline bool log_has_line(const std::string &path, const std::string &line) {
    std::ifstream f(path);
    std::string l;
    while (std::getline(f, l))
        if (l == line) return true;
    return false;
}

// Runs xdotool on the client's window ("%1" in args names it) and waits for it; false when it
// failed.
inline bool xdo(const std::string &display, const std::string &dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"search", "--name", "Zevra Client"});
    TestChild t;
    TestChildOptions o;
    o.env = {"DISPLAY=" + display};
    if (!t.start("/usr/bin/xdotool", args, dir, o)) return false;
    return t.wait_exit(test_wait_ms(20000)) == 0;
}

// Moves the pointer to (x, y) in the client's window, lets a frame see it, then clicks.
inline bool click(const std::string &display, const std::string &dir, int x, int y) {
    TestChild c;
    TestChildOptions o;
    o.env = {"DISPLAY=" + display};
    if (!c.start("/usr/bin/xdotool",
                 {"search", "--name", "Zevra Client", "mousemove", "--window", "%1", std::to_string(x),
                  std::to_string(y), "sleep", "0.3", "click", "1"},
                 dir, o))
        return false;
    return c.wait_exit(test_wait_ms(10000)) == 0;
}

// For the CPU benchmarks: the client's share of one core in percent over `seconds`, measured once
// its text log holds `shown` and `settle_s` seconds more have passed (the start's toasts run out);
// -1 when the text did not show within a minute.
inline double cpu_percent_once_shown(const TestChild &c, const std::string &log, const std::string &shown,
                                     int settle_s, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!log_has(log, shown) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!log_has(log, shown)) return -1;
    std::this_thread::sleep_for(std::chrono::seconds(settle_s));
    const double cpu0 = process_cpu_seconds(c.pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 100.0 * (process_cpu_seconds(c.pid) - cpu0) / seconds;
}

// The frames a second of the client's whole run, from the count it prints as it exits with
// --draw-stats (on its standard error); 0 when it printed none.
inline double frames_per_s(const std::string &errors) {
    const size_t at = errors.find("[client] frames ");
    unsigned long long frames = 0, unfocused = 0;
    double run_s = 0;
    if (at == std::string::npos ||
        std::sscanf(errors.c_str() + at, "[client] frames %llu (%llu unfocused) in %lf s", &frames, &unfocused,
                    &run_s) != 3 ||
        run_s <= 0)
        return 0;
    return double(frames) / run_s;
}

}  // namespace client_road
