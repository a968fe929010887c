// What the window tests of the real client share: its environment in a test folder (flat shading,
// its own configuration, data and home), waiting on a condition within the scaled test time, and
// reading its text log.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace client_road
