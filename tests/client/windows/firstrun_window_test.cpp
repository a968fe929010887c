// "Set up the station" as a new operator meets it: zevra-client in a window under the test's own X
// server against a real zevrad on its defaults. The footer counts the steps done, the grid field
// starts empty for the placeholder grid, "Save" shows only once a valid callsign and grid are
// typed and sends the callsign in capitals; at the window's minimum width the rows show their
// short labels and the title reads "Set up".
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/core/zevra_client.h"
#include "client/rl/rl.h"
#include "client/models/first_run.h"
#include "client/models/release_model.h"
#include "client/models/station_model.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "common/text.h"
#include "client/windows/firstrun_window.h"
#include "tests/client/actions/action_fixture.h"
#include "tests/client/window_record.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"
#include "tests/client/client_road.h"

namespace firstrun_window_test {

namespace {

constexpr const char *kPassword = "pw-first-run";
constexpr uint32_t k_desktop = 0x008080;

using client_road::wait_for;

using client_road::log_has;

struct Station {
    TestTempDir dir{"zevra-firstrun-win"};
    ZevradChild daemon;
    uint16_t port = 0;
    Xvfb x;
    TestChild client;
    std::string log;

    bool start_daemon(std::vector<std::string> more = {}) {
        port = test_free_udp_port();
        more.insert(more.begin(), {"--password", kPassword});
        if (!daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, more)) return false;
        ControlClient hello(port);
        return !control_wait_for_help(hello).empty();
    }
    bool start_client(const std::vector<std::string> &more, bool ask_for_it = true,
                      const std::string &screen = "1280x800x24") {
        if (x.display < 0 && !x.start(dir.path, screen)) return false;
        std::filesystem::create_directories(dir.path + "/config/zevra");
        std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
        log = dir.path + "/text" + std::to_string(more.size()) + ".log";
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config",
                 "ZEVRA_DATA_DIR=" + dir.path + "/data", "HOME=" + dir.path};
        o.split_stderr = true;
        std::vector<std::string> args = {"--host", "127.0.0.1", "--port", std::to_string(port), "--password",
                                         kPassword, "--text-log", log};
        if (ask_for_it) args.insert(args.end(), {"--nav", "first_run", "--open", "first_run", "--solo"});
        args.insert(args.end(), more.begin(), more.end());
        return client.start(ZEVRA_BIN_DIR "/zevra-client", args, dir.path, o);
    }
    int stop_client() {
        client.signal(SIGTERM);
        return client.wait_exit(test_wait_ms(30000));
    }
    bool xdo(std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool", args, dir.path, o)) return false;
        return t.wait_exit(test_wait_ms(20000)) == 0;
    }
    bool click(int px, int py) {
        return xdo({"mousemove", "--window", "%1", std::to_string(px), std::to_string(py), "click", "1"});
    }
    bool type(const std::string &text) { return xdo({"windowfocus", "--sync", "%1", "type", "--delay", "40", text}); }
    // Types text into the field at (px, py) over whatever it holds, until shown() holds (a click
    // that lands while the window takes the focus can be lost, so it is tried up to three times).
    template <typename F> bool type_into(int px, int py, const std::string &text, F shown) {
        for (int attempt = 0; attempt < 3; attempt++) {
            if (!click(px, py) || !xdo({"windowfocus", "--sync", "%1", "key", "ctrl+a"}) || !type(text)) return false;
            if (wait_for(shown, 5000)) return true;
        }
        return false;
    }
    bool shot(XwdShot *s) { return xwd_window_shot(x.name(), "Zevra Client", dir.path, s) && s->w == 1280; }
    bool shot_any(XwdShot *s) { return xwd_window_shot(x.name(), "Zevra Client", dir.path, s) && s->w > 0; }
    // The first row from y on whose pixel at column px has the colour; -1 when none.
    int first_row(const XwdShot &s, int px, int from, uint32_t colour) {
        for (int py = from; py < s.h; py++)
            if (s.at(px, py) == colour) return py;
        return -1;
    }
    // The station's own answer to get_config, asked by a second client signed in once.
    std::unique_ptr<ControlClient> probe;
    int probe_id = -1;
    std::string station_config() {
        if (!probe) probe = std::make_unique<ControlClient>(port);
        if (probe_id < 0) {
            const std::string auth = probe->request(std::string("{\"command\":\"auth\",\"password\":\"") +
                                                    kPassword + "\",\"client_name\":\"probe\"}");
            const size_t at = auth.find("\"client_id\":");
            if (at == std::string::npos) return auth;
            probe_id = std::atoi(auth.c_str() + at + 12);
        }
        return probe->request("{\"client_id\":" + std::to_string(probe_id) + ",\"command\":\"get_config\"}");
    }
};;

// The scripted daemon on a thread of its own: each command logged, answered from the table (ok
// for any other).
struct ScriptedStation {
    FakeDaemon fake;
    std::map<std::string, std::string> answers;
    std::mutex mu;
    std::vector<std::string> seen;
    std::atomic<bool> done{false};
    std::thread t;

    void start() {
        t = std::thread([this] {
            std::string cmd;
            while (!done.load())
                if (fake.next_command(&cmd, 20)) {
                    const std::string name = fake_command_name(cmd);
                    std::string answer = "{\"type\":\"ok\"}";
                    {
                        std::lock_guard<std::mutex> lock(mu);
                        seen.push_back(cmd);
                        const auto it = answers.find(name);
                        if (it != answers.end()) answer = it->second;
                    }
                    fake.answer(cmd, answer);
                }
        });
    }
    ~ScriptedStation() {
        done = true;
        if (t.joinable()) t.join();
    }
    std::vector<std::string> named(const std::string &name) {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<std::string> out;
        for (const std::string &c : seen)
            if (fake_command_name(c) == name) out.push_back(c);
        return out;
    }
};

}  // namespace

TEST(FirstRunWindow, IdentityStepSavesTheCallsignInCapitals) {
    Station st;
    ASSERT_TRUE(st.start_daemon()) << st.daemon.output();
    ASSERT_TRUE(st.start_client({}));
    ASSERT_TRUE(wait_for([&] {
        return log_has(st.log, "1. Callsign and grid") && log_has(st.log, "No callsign yet") &&
               log_has(st.log, "Needs step 2 first") && log_has(st.log, " of 8 done");
    })) << test_read_file(st.log) << st.client.errors();
    EXPECT_TRUE(log_has(st.log, "Set up the station"));
    EXPECT_TRUE(log_has(st.log, "Open Rig control"));
    EXPECT_FALSE(log_has(st.log, "Save")) << "nothing typed yet: no Save";
    EXPECT_TRUE(log_has(st.log, "W1ABC")) << "the callsign field's example";

    // The callsign field is the first field-coloured band down the column at x 178; the grid field
    // sits right of it. The grid starts empty: its placeholder shows in the hint colour.
    XwdShot shot;
    ASSERT_TRUE(st.shot(&shot));
    const uint32_t field = vst_classic.field;
    const int fy = st.first_row(shot, 178, 100, field);
    ASSERT_GT(fy, 0);
    ASSERT_EQ(shot.at(360, fy + 4), field) << "the grid field beside it";
    // A grid alone shows no Save, only what is missing.
    ASSERT_TRUE(st.type_into(360, fy + 8, "FN31pr", [&] { return log_has(st.log, "Type your callsign."); }))
        << "field at " << fy << "\n" << test_read_file(st.log);
    EXPECT_FALSE(log_has(st.log, "Save")) << test_read_file(st.log);
    ASSERT_TRUE(st.type_into(178, fy + 8, "n0abc", [&] { return log_has(st.log, "Save"); })) << test_read_file(st.log);

    // "Save" sits at the right end of step 1's row, 8 px under the line above the row.
    ASSERT_TRUE(st.shot(&shot));
    const int line = st.first_row(shot, 1230, 95, vst_classic.text_dim);
    ASSERT_GT(line, 0);
    ASSERT_LT(line, fy);
    std::string config;
    auto saved = [&] {
        usleep(200 * 1000);  // a question now and then, not a flood of them
        config = st.station_config();
        return config.find("\"callsign\":\"N0ABC\"") != std::string::npos &&
               config.find("\"grid\":\"AA00aa\"") == std::string::npos;
    };
    bool done = false;
    for (int attempt = 0; attempt < 3 && !done; attempt++) {
        ASSERT_TRUE(st.click(1225, line + 8 + 10));
        done = wait_for(saved, 10000);
    }
    ASSERT_TRUE(done) << config;
    EXPECT_NE(config.find("\"grid\":\"FN31"), std::string::npos) << config << "\n" << test_read_file(st.log);
    EXPECT_EQ(st.stop_client(), 0) << st.client.errors();
}

// A new station keeps from transmitting: on a first start with no saved layout the client raises
// the window by itself once it has the layout and the configuration, and the default windows
// (Stations, Mail, Chat) wait until the operator closes it with "Later", so nothing covers the guide
// on a small screen.
TEST(FirstRunWindow, RaisedByItselfAndTheDefaultWindowsWaitUntilItCloses) {
    Station st;
    // Telemetry off: the station asks nothing of the operator, so no pre-release notice opens over
    // the set-up window, whichever of the two would come first.
    ASSERT_TRUE(st.start_daemon({"--no-telemetry"})) << st.daemon.output();
    // The alert-sound notice would pop up over the window's corner.
    std::filesystem::create_directories(st.dir.path + "/config/zevra");
    std::ofstream(st.dir.path + "/config/zevra/notifications.cfg") << "sound_off.popup=0\n";
    ASSERT_TRUE(st.start_client({}, false, "1366x768x24"));
    ASSERT_TRUE(wait_for([&] { return log_has(st.log, "1. Callsign and grid") && log_has(st.log, " of 8 done"); }))
        << test_read_file(st.log) << st.client.errors();
    EXPECT_TRUE(log_has(st.log, "Set up the station"));
    // Nothing covers it: the Stations window's sheet is not drawn. The set-up window is the only
    // one on the desktop, centred: its left, right and bottom edges are where the desktop's colour
    // starts again, as far from the screen's sides on the left as on the right, and "Later" is the
    // footer's button in the corner.
    XwdShot shot;
    int left = 0, right = 0, bottom = 0;
    ASSERT_TRUE(wait_for([&] {
        if (!st.shot_any(&shot) || shot.at(shot.w - 1, shot.h / 2) != k_desktop) return false;
        left = right = shot.w / 2, bottom = shot.h / 2;
        while (left > 0 && shot.at(left - 1, shot.h / 2) != k_desktop) left--;
        while (right < shot.w - 1 && shot.at(right + 1, shot.h / 2) != k_desktop) right++;
        while (bottom < shot.h - 1 && shot.at(right - 60, bottom + 1) != k_desktop) bottom++;
        return right - left > 300 && std::abs(left - (shot.w - 1 - right)) <= 1;
    })) << left << " to " << right << " of " << shot.w;
    EXPECT_FALSE(log_has(st.log, "\nCALLSIGN")) << "the default windows wait\n" << test_read_file(st.log);
    ASSERT_LT(right, shot.w - 100);
    ASSERT_TRUE(st.click(right - 48, bottom - 33));
    ASSERT_TRUE(wait_for([&] { return log_has(st.log, "\nCALLSIGN"); }))
        << "the default windows after Later\n" << test_read_file(st.log);
    EXPECT_EQ(st.stop_client(), 0) << st.client.errors();
}

TEST(FirstRunWindow, NarrowWindowShowsShortLabelsAndTitle) {
    Station st;
    ASSERT_TRUE(st.start_daemon()) << st.daemon.output();
    ASSERT_TRUE(st.start_client({"--at-min"}));
    ASSERT_TRUE(wait_for([&] { return log_has(st.log, "1. Callsign and grid") && log_has(st.log, "No callsign yet"); }))
        << test_read_file(st.log) << st.client.errors();
    const std::string text = test_read_file(st.log);
    EXPECT_NE(text.find("Set up\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Open\n"), std::string::npos);
    EXPECT_EQ(text.find("Open Rig control"), std::string::npos) << "the long labels are for wide windows";
    EXPECT_NE(text.find(" below"), std::string::npos) << "the footer says which steps lie below";
    EXPECT_EQ(st.stop_client(), 0) << st.client.errors();
}

TEST(FirstRunWindow, KeyTestReadsStopAndNullBackendSendsNoDevices) {
    ScriptedStation st;
    st.answers = {
        {"auth", "{\"type\":\"auth\",\"client_id\":9,\"role\":\"operator\"}"},
        {"get_audio_backends", "{\"type\":\"ok\",\"backends\":[\"alsa\",\"null\"],\"current\":\"alsa\","
                               "\"capture_device\":\"plughw:1,0\",\"playback_device\":\"plughw:1,0\"}"},
        {"get_audio_levels", "{\"type\":\"ok\",\"level_backend\":\"alsa\",\"tune_kind\":\"key_test\","
                             "\"tune_state\":\"on_air\"}"},
        {"get_audio_devices", "{\"type\":\"ok\",\"devices\":[]}"},
    };
    st.start();
    TestTempDir dir("zevra-firstrun-script");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    std::filesystem::create_directories(dir.path + "/config/zevra");
    std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config", "ZEVRA_DATA_DIR=" + dir.path + "/data",
             "HOME=" + dir.path};
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(st.fake.port), "--password", "x", "--nav",
                              "first_run", "--open", "first_run", "--solo", "--text-log", log},
                             dir.path, o));
    // The key test runs: step 4's button reads "Stop"; the window asks the radio closely meanwhile.
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Keying now") && log_has(log, "Stop"); }))
        << test_read_file(log) << client.errors();
    EXPECT_FALSE(st.named("get_audio_backends").empty());
    EXPECT_FALSE(st.named("get_rig").empty());
    EXPECT_FALSE(st.named("get_field_telemetry_status").empty());
    ASSERT_TRUE(wait_for([&] { return st.named("rig_status").size() >= 2; })) << "the fast poll";

    // "Sound system" shows alsa: open it and pick "null", the row under the highlighted one.
    auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions to;
        to.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool", args, dir.path, to)) return false;
        return t.wait_exit(test_wait_ms(20000)) == 0;
    };
    auto click = [&](int px, int py) {
        return xdo({"mousemove", "--window", "%1", std::to_string(px), std::to_string(py), "click", "1"});
    };
    XwdShot shot;
    int dd = -1;
    ASSERT_TRUE(wait_for([&] {
        if (!xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot)) return false;
        for (int py = 100; py < shot.h && dd < 0; py++)
            if (shot.at(610, py) == vst_classic.field) dd = py;
        return dd > 0;
    }));
    int fb = dd;
    while (fb < shot.h && shot.at(610, fb) == vst_classic.field) fb++;
    int hi = -1, hi_end = -1;
    auto list_row = [&] {
        if (!xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot)) return false;
        hi = hi_end = -1;
        for (int py = fb; py < shot.h; py++) {
            const bool sel = shot.at(610, py) == vst_classic.select;
            if (sel && hi < 0) hi = py;
            if (!sel && hi >= 0) {
                hi_end = py;
                break;
            }
        }
        return hi > 0 && hi_end > hi;
    };
    // The list opens under the field; the pointer on its first row highlights that row (a click
    // lost while the window takes the focus is tried again).
    bool open = false;
    for (int attempt = 0; attempt < 3 && !open; attempt++) {
        ASSERT_TRUE(click(610, dd + 8));
        ASSERT_TRUE(xdo({"mousemove", "--window", "%1", "610", std::to_string(fb + 6)}));
        open = wait_for(list_row, 5000);
    }
    ASSERT_TRUE(open) << "the open list's first row under the pointer";
    ASSERT_TRUE(click(610, hi_end + (hi_end - hi) / 2));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Use these devices"); })) << test_read_file(log);

    // "Use these devices" at the right end of step 5's row: 8 px under the fifth line down.
    int line = 95, found = 0;
    ASSERT_TRUE(xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot));
    for (int py = 95; py < shot.h && found < 5; py++)
        if (shot.at(1230, py) == vst_classic.text_dim && shot.at(1230, py - 1) != vst_classic.text_dim) {
            line = py;
            found++;
        }
    ASSERT_EQ(found, 5);
    bool sent_one = false;
    for (int attempt = 0; attempt < 3 && !sent_one; attempt++) {
        ASSERT_TRUE(click(1220, line + 8 + 10));
        sent_one = wait_for([&] { return !st.named("set_audio_backend").empty(); }, 5000);
    }
    ASSERT_TRUE(sent_one) << test_read_file(log);
    const std::string sent = st.named("set_audio_backend")[0];
    EXPECT_NE(sent.find("\"backend\":\"null\",\"capture_device\":\"\",\"playback_device\":\"\""),
              std::string::npos)
        << sent;
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

// The window drawn in a test window of its own on a replaced clock: the set-up facts are asked
// for once when it first shows and then every 5 s, not between.
double g_poll_now = 0;

class FirstRunPoll : public ActionTest {
protected:
    Xvfb x;
    void SetUp() override {
        ActionTest::SetUp();
        ASSERT_TRUE(x.start(dir.path)) << "Xvfb did not start";
        setenv("DISPLAY", x.name().c_str(), 1);
        InitWindow(640, 620, "first run poll");
        ASSERT_TRUE(IsWindowReady());
        vs_scissor_reset();
        firstrun_clock_set([] { return g_poll_now; });
    }
    void TearDown() override {
        firstrun_clock_set(nullptr);
        if (IsWindowReady()) CloseWindow();
        ActionTest::TearDown();
    }
    TestWindow win{firstrun_window_make, firstrun_window_free};
    void draw_at(double t, float height = 620) {
        g_poll_now = t;
        BeginDrawing();
        firstrun_draw(win.get(), cs, Rectangle{0, 0, 640, height});
        EndDrawing();
    }
};

TEST_F(FirstRunPoll, FactsAskedEveryFiveSeconds) {
    const struct {
        double t;
        int asks;
    } steps[] = {{100.0, 1}, {101.0, 1}, {104.9, 1}, {105.0, 2}, {107.5, 2}, {109.99, 2}, {110.0, 3}, {130.0, 4}};
    // The link is not ticked between the frames: every ask stays queued and is counted there.
    for (const auto &s : steps) {
        draw_at(s.t);
        EXPECT_EQ(zevra_client_queued_args(cs->link, "get_rig").size(), size_t(s.asks)) << "at " << s.t << " s";
        EXPECT_EQ(zevra_client_queued_args(cs->link, "get_audio_health").size(), size_t(s.asks)) << "at " << s.t << " s";
    }
}

// Three steps done (callsign and grid, transmit allowed, reports): the footer says so exactly.
TEST_F(FirstRunPoll, FooterCountsTheStepsDone) {
    cs_station &st = *cs->station;
    st.config_known = true;
    text_copy(st.callsign, sizeof st.callsign, "K1ABC");
    text_copy(st.grid, sizeof st.grid, "FN42");
    st.tx_inhibited = false;
    cs->release->health_known = true;
    cs->release->telemetry_known = true;
    text_copy(cs->release->telemetry_state, sizeof cs->release->telemetry_state, "on");
    cs->release->notice_acknowledged = true;
    fr_row rows[FR_ROWS];
    fr_rows(cs, rows);
    ASSERT_EQ(fr_done_count(rows), 3);
    static char drawn[16384];
    vs_text_capture_begin(drawn, sizeof drawn);
    draw_at(200.0, 2400);  // tall enough that every step shows
    vs_text_capture_end();
    const std::string text = drawn;
    const size_t at = text.find("3 of 8 done");
    ASSERT_NE(at, std::string::npos) << text;
    const size_t end = at + std::strlen("3 of 8 done");
    EXPECT_TRUE(end == text.size() || text[end] == '\n' || text[end] == ' ') << text.substr(at);
}

}  // namespace firstrun_window_test
