// The audio set-up notice as the operator meets it: zevra-client under the test's own X server,
// signed in to the scripted daemon, whose audio health names two problems. With a radio set up
// the client's release tick raises the notice as a warning toast naming how many problems there
// are.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "tests/client/client_road.h"
#include "tests/client/scripted_station.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace audio_notice_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;


}  // namespace

TEST(AudioNoticeRoad, TwoHealthProblemsOnAStationWithARadioRaiseTheNotice) {
    TestTempDir dir("zevra-audio-notice");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24"));
    ScriptedStation st;
    st.answers["auth"] = "{\"type\":\"auth\",\"client_id\":9,\"role\":\"administrator\"}";
    // A radio with its own CAT and keying: the station is set up, so radio notices go through.
    st.answers["get_config"] =
        "{\"type\":\"ok\",\"callsign\":\"N0AAA\",\"rig_kind\":\"hamlib\",\"rig_device\":\"/dev/ttyUSB0\",\"rig_ptt_line\":1}";
    st.answers["get_audio_health"] =
        "{\"type\":\"audio_health\",\"watching\":true,\"count\":2,\"verdicts\":["
        "{\"id\":\"input_silent\",\"severity\":\"warning\",\"hint\":\"The input is silent.\",\"evidence\":{}},"
        "{\"id\":\"mains_hum\",\"severity\":\"notice\",\"hint\":\"Hum on the input.\",\"evidence\":{}}]}";
    st.start();
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = client_road::env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(st.fake.port), "--password", "x",
                              "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] { return !st.named("get_audio_health").empty(); })) << client.errors();
    // The toast's words, wrapped into its lines.
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Zevra has detected possible audio") && log_has(log, "problems (2)"); }))
        << test_read_file(log) << client.errors();
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

}  // namespace audio_notice_road_test
