// zevrad on the sound-card backend as a real process with the audio health monitor: without a
// card the first decision tells that no device is open and that none was chosen; with the test
// PCMs chosen and a capture of exact zeros it tells that. Each told verdict reaches a
// "notifications" subscriber with the code "audio_health".
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/json.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_env.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace zevrad_health_test {

namespace {

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

TEST(ZevradHealth, VerdictsAreLoggedAndTold) {
    // A verdict is told once, at the first decision one period after the station starts: the
    // period leaves a busy machine room to sign in and subscribe before it.
    const TestEnv env{"ZEVRA_AUDIO_DECIDE_MS", "5000"};
    struct Row {
        const char *name;
        bool stored_devices;
        std::vector<std::string> lines;  // log lines, in order of appearance not required
        std::vector<std::string> told;   // texts of notifications with the code "audio_health"
    };
    const Row rows[] = {
        {"no card",
         false,
         {"[warn ] [audio   ] audio_verdict id=audio_device_failed told=true",
          "[info ] [audio   ] audio_verdict id=audio_device_not_chosen told=true"},
         {"No sound device is open (", "Zevra is listening to the computer's default sound input"}},
        {"test PCMs with zero capture",
         true,
         {"audio_verdict id=input_exact_zeros told=true"},
         {"The sound card has sent only exact digital zeros for 3 s, "}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        TestTempDir dir;
        const std::string conf = dir.path + "/test.conf";
        test_write_file(conf, "pcm.zevra_out { type file slave.pcm \"null\" file \"" + dir.path +
                                  "/out.raw\" format \"raw\" }\n");
        if (r.stored_devices) {
            station_manager *sm = station_manager_create((dir.path + "/zevra.db").c_str(), 3600);
            ASSERT_NE(sm, nullptr);
            ASSERT_TRUE(station_manager_setting_set(sm, "audio_playback_device", "zevra_out"));
            ASSERT_TRUE(station_manager_setting_set(sm, "audio_capture_device", "null"));
            station_manager_destroy(sm);
        }
        const uint16_t port = test_free_udp_port();
        ZevradChild z;
        TestChildOptions o;
        o.env = {"ZEVRA_ALSA_CONF=" + conf};
        ASSERT_TRUE(z.start_with(kZevrad, dir.path,
                                 {"--port", std::to_string(port), "--local-only", "--ws", "0", "--no-log-file",
                                  "--callsign", "N0CALL", "--grid", "FN31", "--audio", "alsa", "--password",
                                  "s3cret-pass"},
                                 o));
        ControlClient c(port);
        ASSERT_FALSE(control_wait_for_help(c).empty()) << z.output();
        const std::string auth =
            c.request("{\"command\":\"auth\",\"password\":\"s3cret-pass\",\"client_name\":\"t\"}", test_wait_ms(15000));
        const int64_t id = json_get_int64(auth.c_str(), "client_id", 0);
        ASSERT_GT(id, 0) << auth;
        c.send_command("{\"command\":\"subscribe\",\"client_id\":" + std::to_string(id) +
                       ",\"stream\":\"notifications\"}");
        for (const std::string &line : r.lines)
            EXPECT_TRUE(z.wait_for_output(line, test_wait_ms(60000))) << line << z.output();
        for (const std::string &text : r.told)
            EXPECT_TRUE(control_wait_event(c, {"\"code\":\"audio_health\"", text}, test_wait_ms(30000)))
                << text << z.output();
        EXPECT_EQ(z.stop(), 0);
    }
}

}  // namespace

}  // namespace zevrad_health_test
