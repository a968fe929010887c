// What the window tests of the real client share: its environment in a test folder (flat shading,
// its own configuration, data and home), waiting on a condition within the scaled test time,
// reading its text log, xdotool on its window, and stations prepared for it (a desktop layout kept
// for the callsign, a mail in the Inbox, a mail of its outbox).
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/proc_cpu.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace client_road {

inline std::vector<std::string> env_of(const TestTempDir &dir, const std::string &display) {
    std::filesystem::create_directories(dir.path + "/config/zevra");
    // Settings a test wrote there before are kept; the shading is flat unless it names one.
    const std::string cfg = dir.path + "/config/zevra/display.cfg", kept = test_read_file(cfg);
    if (kept.find("shading=") == std::string::npos) std::ofstream(cfg) << "shading=flat\n" << kept;
    return {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + dir.path + "/config", "ZEVRA_DATA_DIR=" + dir.path + "/data",
            "HOME=" + dir.path};
}

// Ends a client a suite started (SIGTERM, then its exit) and frees it: its exit code (0 without
// one), its errors in *errors.
inline int end_client(TestChild *&client, std::string *errors) {
    int rc = 0;
    if (client) {
        client->signal(SIGTERM);
        rc = client->wait_exit(test_wait_ms(30000));
        *errors = client->errors();
    }
    delete client;
    client = nullptr;
    return rc;
}

// Starts zevra-client in the test folder with its environment on the display, its errors kept
// apart from its output; false when it did not start.
inline bool start_client(TestChild *c, const TestTempDir &dir, const std::string &display,
                         const std::vector<std::string> &args) {
    TestChildOptions o;
    o.env = env_of(dir, display);
    o.split_stderr = true;
    return c->start(ZEVRA_BIN_DIR "/zevra-client", args, dir.path, o);
}

template <typename F> bool wait_for(F ok, int ms = 30000) {
    for (int i = 0; i < test_wait_ms(ms) / 50; i++) {
        if (ok()) return true;
        usleep(50 * 1000);
    }
    return false;
}

// A file the client will read, its folders made first.
inline void put_file(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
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
    return xdo(
        display, dir,
        {"mousemove", "--window", "%1", std::to_string(x), std::to_string(y), "sleep", "0.3", "click", "1"});
}

// A click where a toast lies is the toast's (it opens its target): as an operator would, a test
// that means the window below waits for the toasts over that place to go. True when the client's
// window shows no pixel of the toast colour within 4 pixels of (x, y).
inline bool toast_free(const std::string &display, const std::string &dir, int x, int y, uint32_t toast_rgb) {
    XwdShot s;
    if (!xwd_window_shot(display, "Zevra Client", dir, &s)) return false;
    for (int yy = std::max(0, y - 4); yy <= y + 4 && yy < s.h; yy++)
        for (int xx = std::max(0, x - 4); xx <= x + 4 && xx < s.w; xx++)
            if (s.at(xx, yy) == toast_rgb) return false;
    return true;
}

// The X clipboard's text as another program reads it (a Tk child on the display).
inline std::string clipboard(const std::string &display, const std::string &dir) {
    TestChild t;
    TestChildOptions o;
    o.env = {"DISPLAY=" + display};
    o.split_stderr = true;
    if (!t.start("/usr/bin/python3",
                 {"-c", "import tkinter\nr = tkinter.Tk()\nr.withdraw()\nprint(r.clipboard_get(), end='')"}, dir, o))
        return "(no reader)";
    if (t.wait_exit(test_wait_ms(20000)) != 0) return "(empty)";
    return t.output();
}

// The bytes in Base64, as the station's answers and events carry them.
inline std::string base64_of(const std::string &bytes) {
    std::string out(base64_encoded_size(bytes.size()), '\0');
    out.resize(size_t(base64_encode(bytes.data(), bytes.size(), out.data(), out.size())));
    return out;
}

// A station N0AAA on null audio (no sound device: it never keys) with its data under data, on
// port with this password, once it answers; false when it did not start or never answered.
inline bool start_quiet_station(ZevradChild *z, const std::string &data, uint16_t port, const std::string &password) {
    if (!z->start(ZEVRA_BIN_DIR "/zevrad", data, port, {"--password", password, "--audio", "null", "--callsign", "N0AAA"}))
        return false;
    ControlClient probe(port);
    return !control_wait_for_help(probe, z).empty();
}

// The station on port keeps this desktop layout for its callsign (the clients read it at
// sign-in); true when it said so.
inline bool keep_layout(uint16_t port, const std::string &password, const std::string &layout) {
    ControlClient probe(port);
    const std::string auth = probe.request("{\"command\":\"auth\",\"password\":\"" + password + "\"}", 5000);
    const std::string b64 = base64_of(layout);
    const std::string r =
        probe.request("{\"client_id\":" + std::to_string(json_get_int64(auth.c_str(), "client_id", 0)) +
                          ",\"command\":\"set_ui_layout\",\"layout\":\"" + b64 + "\"}",
                      5000);
    return r.find("ui_layout_set") != std::string::npos;
}

// The outbox row of that id on the station at port, signed in with password, followed by its
// mail as the station keeps it (decoded: the addressee's mailbox and attachment names are in it);
// "" when the station did not answer.
inline std::string outbox_mail(uint16_t port, const std::string &password, int64_t id) {
    ControlClient probe(port);
    const std::string auth = probe.request("{\"command\":\"auth\",\"password\":\"" + password + "\"}", 5000);
    const std::string item = probe.request("{\"client_id\":" + std::to_string(json_get_int64(auth.c_str(), "client_id", 0)) +
                                               ",\"command\":\"get_outbox_item\",\"id\":" + std::to_string(id) + "}",
                                           5000);
    const size_t at = item.find("\"body_b64\":\"");
    if (at == std::string::npos) return item;
    const std::string b64 = item.substr(at + 12, item.find('"', at + 12) - at - 12);
    std::string raw(b64.size(), '\0');
    const int64_t n = base64_decode(b64.data(), b64.size(), raw.data(), raw.size());
    return item + (n > 0 ? raw.substr(0, size_t(n)) : "");
}

// The default tiled desktop at 1280 x 800: Stations on the left, Mail above Chat on the right.
inline const char *tiled_layout() {
    return R"({"v":1,"windows":[{"id":"stations","x":0,"y":0,"w":640,"h":760,"z":1},)"
           R"({"id":"messages","x":640,"y":0,"w":640,"h":380,"z":3},{"id":"lua-chat","x":640,"y":380,"w":640,"h":380,"z":2}],)"
           R"("icons":[],"ui_scale":1.000})";
}

// Runs one SQL text with the sqlite3 tool on the station database under data (the station down);
// "" when all went well, else what went wrong.
inline std::string station_sql(const std::string &data, const std::string &dir, const std::string &sql) {
    TestChild run;
    if (!run.start("/usr/bin/sqlite3", {data + "/zevra.db", sql}, dir)) return "sqlite3 did not start";
    return run.wait_exit(test_wait_ms(20000)) == 0 ? "" : "sqlite3 failed: " + run.errors();
}

// One unread mail in N0AAA's Inbox of the station database under data (the station down), put
// there with the sqlite3 tool, received at ms; "" when all went well, else what went wrong.
inline std::string add_inbox_mail(const std::string &data, const std::string &dir, const std::string &from,
                                  const std::string &subject, const std::string &body, long long ms) {
    return station_sql(data, dir,
                       "INSERT INTO mail (received_ms, written_ms, sender_cs, addressee_cs, version, flags, "
                       "subject, body, body_len, zevra_channel, folder) VALUES (" +
                           std::to_string(ms) + ", " + std::to_string(ms) + ", '" + from + "', 'N0AAA', 1, 0, '" +
                           subject + "', CAST('" + body + "' AS BLOB), " + std::to_string(body.size()) +
                           ", 0, 'inbox');");
}

// A station the station under data heard at s (seconds since the epoch) on profile and dial_hz
// (none: "" and 0), put there with the sqlite3 tool while the station is down; "" when all went
// well, else what went wrong.
inline std::string add_heard_station(const std::string &data, const std::string &dir, const std::string &callsign,
                                     const std::string &grid, double snr, const std::string &profile,
                                     long long dial_hz, long long s) {
    return station_sql(data, dir,
                       "INSERT INTO stations (callsign, grid, snr_last, first_heard, last_heard, frames_heard, "
                       "profile, dial_hz, pos_valid) VALUES ('" +
                           callsign + "', '" + grid + "', " + std::to_string(snr) + ", " + std::to_string(s) + ", " +
                           std::to_string(s) + ", 1, '" + profile + "', " + std::to_string(dial_hz) + ", 0);");
}

// A station database under data (made by a first start of zevrad with options on port, then
// stopped) holding one unread mail in N0AAA's Inbox from N0BBB, "Field day plan", put there with
// the sqlite3 tool; "" when all went well, else what went wrong.
inline std::string station_with_mail(const std::string &data, uint16_t port,
                                     const std::vector<std::string> &options, const std::string &dir) {
    {
        ZevradChild first;
        if (!first.start(ZEVRA_BIN_DIR "/zevrad", data, port, options)) return "zevrad did not start";
        ControlClient probe(port);
        if (control_wait_for_help(probe).empty()) return "zevrad did not answer: " + first.output();
        first.signal(SIGTERM);
        if (first.wait_exit(test_wait_ms(30000)) != 0) return "zevrad did not stop: " + first.output();
    }
    const long long now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    return add_inbox_mail(data, dir, "N0BBB", "Field day plan", "Meet at noon by the mast.", now_ms);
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
