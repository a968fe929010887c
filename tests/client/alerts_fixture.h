// Alert sound in the running client for its tests: the client program's state on a replaced
// clock with the sound worker over the manual backend listing three outputs (the station runs
// here and transmits on the USB sound card), the notification toasts kept. Single-threaded use.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/client_app.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/models/alerts_model.h"
#include "client/models/alerts_run.h"
#include "client/models/notices_model.h"
#include "client/sound/sound_manual.h"
#include "common/text.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace alerts_fixture {

inline int64_t g_now = 1'700'000'000'000;
inline int64_t test_clock() { return g_now; }

inline std::vector<std::string> g_toasts;
inline void keep_toast(client_state *, const char *kind, int, const char *tag, const char *text) {
    g_toasts.push_back(std::string(kind) + "|" + tag + "|" + text);
}

inline sound_device out(const char *name, bool is_default = false) {
    sound_device d{};
    std::snprintf(d.name, sizeof d.name, "%s", name);
    d.is_default = is_default;
    return d;
}

inline std::string read_file(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class AlertHooks : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-alerts-page"};
    client_app *app = nullptr;
    client_state *cs = nullptr;
    sound_device outs[3] = {out("Speakers", true), out("USB Audio CODEC"), out("Headset")};
    std::string cfg;

    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
        cfg = dir.path + "/config/zevra/alerts.cfg";
        g_toasts.clear();
        app = client_app_create();
        ASSERT_NE(app, nullptr);
        cs = app->cs;
        client_seams s = client_seams_get();
        s.notify_toast = keep_toast;
        client_seams_install(nullptr);  // the test's own table replaces any other
        client_seams_install(&s);
        // The station runs here and transmits on the USB sound card.
        cs_alerts &m = *cs->alerts;
        m.tx.known = true;
        text_copy(m.tx.backend, sizeof m.tx.backend, "alsa");
        text_copy(m.tx.device, sizeof m.tx.device, "plughw:1,0");
        text_copy(m.tx.tx_name, sizeof m.tx.tx_name, "USB Audio CODEC");
        text_copy(m.tx.lookup_key, sizeof m.tx.lookup_key, "alsa|plughw:1,0");
        cs->notices->radio_state = 2;
        sound_manual_reset(outs, 3);
        alerts_clock_set(test_clock);
        sound_out_options opt;
        opt.backend = sound_backend_manual();
        ASSERT_TRUE(alerts_init(false, &opt));
        // The worker lists the outputs as it starts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(10000));
        bool listed = false;
        while (!listed && std::chrono::steady_clock::now() < deadline) {
            sound_device rows[16];
            sound_out_devices(rows, 16, &listed, nullptr);
            if (!listed) std::this_thread::yield();
        }
        ASSERT_TRUE(listed);
        frame();
    }
    void TearDown() override {
        alerts_shutdown(cs);
        alerts_clock_set(nullptr);
        client_seams_install(nullptr);
        client_app_destroy(app);
    }
    void frame(bool input = false, bool held = false) {
        alerts_frame_begin(cs, input, true);
        alerts_frame_end(cs, held);
    }
    // Frames a second apart for the given seconds, the page on screen or not; the asks counted.
    int asks_over(int seconds, bool page) {
        const int before = alerts_output_asks();
        for (int i = 0; i < seconds; i++) {
            g_now += 1000;
            if (page) alerts_page_seen();
            frame();
        }
        return alerts_output_asks() - before;
    }
};

}  // namespace alerts_fixture
