// One real station (zevrad, N0AAA, null audio) and one X server kept for a whole test suite, and
// the real client on them, started again for each case in a folder of its own and driven as an
// operator drives it: xdotool on its window, read back by its text log and screenshots. The
// station keeps the desktop layout a case gives for its callsign.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "common/base64.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace station_desk {

// The station and the X server a suite shares; started by start(), gone with the record.
struct Shared {
    TestTempDir dir{"zevra-desk"};
    ZevradChild daemon;
    uint16_t port = 0;
    Xvfb x;
    StationOperator op;

    // The station with these options beside its port, password and null audio, and the screen.
    bool start(const std::vector<std::string> &options, const std::string &screen = "1280x800x24") {
        port = test_free_udp_port();
        std::vector<std::string> args = {"--password", STATION_PAIR_PASSWORD, "--audio", "null"};
        args.insert(args.end(), options.begin(), options.end());
        op.station = &daemon;
        return daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/station", port, args) &&
               x.start(dir.path, screen) && op.sign_in(port);
    }
};

// The client of one case, in its folder (kept between the case's runs).
struct Desk {
    Shared *s;
    TestTempDir folder{"zevra-desk-case"};
    std::string log;
    std::unique_ptr<TestChild> client;
    int runs = 0;

    explicit Desk(Shared *shared) : s(shared) {}
    ~Desk() { stop(); }

    // The client signed in to the shared station with these arguments after the usual ones (and
    // these variables in its environment).
    bool start(const std::vector<std::string> &extra = {}, bool connect = true,
               const std::vector<std::string> &env = {}) {
        log = folder.path + "/text" + std::to_string(++runs) + ".log";
        TestChildOptions o;
        o.env = client_road::env_of(folder, s->x.name());
        o.env.insert(o.env.end(), env.begin(), env.end());
        o.split_stderr = true;
        std::vector<std::string> args = {"--desktop", "--text-log", log};
        if (connect)
            args.insert(args.end(), {"--host", "127.0.0.1", "--port", std::to_string(s->port), "--password",
                                     STATION_PAIR_PASSWORD});
        args.insert(args.end(), extra.begin(), extra.end());
        client = std::make_unique<TestChild>();
        return client->start(ZEVRA_BIN_DIR "/zevra-client", args, folder.path, o);
    }
    // Quits as the window manager's close would (SIGTERM); the exit status.
    int stop() {
        if (!client) return 0;
        client->signal(SIGTERM);
        const int rc = client->wait_exit(test_wait_ms(30000));
        client.reset();
        return rc;
    }
    std::string errors() const { return client ? client->errors() : ""; }
    std::string text() const { return test_read_file(log); }
    bool has(const std::string &t) const { return text().find(t) != std::string::npos; }
    bool has_line(const std::string &line) const { return client_road::log_has_line(log, line); }
    bool xdo(const std::vector<std::string> &args) {
        return client_road::xdo(s->x.name(), folder.path, args);
    }
    bool click(int x, int y) { return client_road::click(s->x.name(), folder.path, x, y); }
    bool type(const std::string &t) {
        return xdo({"windowfocus", "--sync", "%1", "type", "--delay", "40", t});
    }
    bool key(const std::string &name) { return xdo({"windowfocus", "--sync", "%1", "key", name}); }
    bool shot(XwdShot *out) {
        return xwd_window_shot(s->x.name(), "Zevra Client", folder.path, out) && out->w > 0;
    }
    // The station keeps this layout for N0AAA (the client reads it at sign-in).
    void set_layout(const std::string &layout) {
        std::string b64(layout.size() * 2 + 8, '\0');
        b64.resize(size_t(base64_encode(layout.data(), layout.size(), b64.data(), b64.size())));
        const std::string r = s->op.cmd("\"command\":\"set_ui_layout\",\"layout\":\"" + b64 + "\"");
        ASSERT_NE(r.find("ui_layout_set"), std::string::npos) << r;
    }
};

constexpr uint32_t kTitle = 0x000080;  // an active window's title bar

// A solo window's place in a new picture of the desk: the top of its title bar, and its right
// edge where the desktop begins; false when no window shows.
inline bool window_place(Desk &desk, XwdShot *s, int *top, int *right) {
    if (!desk.shot(s)) return false;
    int wx = -1;
    *top = *right = -1;
    for (int y = 0; y < 600 && *top < 0; y++)
        for (int x = 60; x < 700 && *top < 0; x++)
            if (s->at(x, y) == kTitle && s->at(x + 40, y) == kTitle) wx = x, *top = y;
    if (*top < 0) return false;
    const uint32_t desktop = s->at(s->w - 10, *top + 50);
    for (int x = wx + 100; x < s->w && *right < 0; x++)
        if (s->at(x, *top + 50) == desktop) *right = x - 1;
    return *right > wx;
}

// A layout of these windows (each an object's members without its braces' end).
inline std::string layout_of(const std::vector<std::string> &windows) {
    std::string s = R"({"v":1,"windows":[)";
    for (size_t i = 0; i < windows.size(); i++) s += (i ? "," : "") + windows[i];
    return s + R"(],"icons":[],"ui_scale":1.000})";
}

}  // namespace station_desk
