// The real zevrad keeping a MeshCore companion radio connected: the scripted companion radio on a
// socat pty, its port stored as "meshcore_port" before the station starts. The station connects,
// adds its channels, reads the radio's messages, and says when the radio goes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/scripted_companion_run.h"
#include "tests/support/test_env.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace zevrad_meshcore_test {

namespace {

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

struct MeshStation {
    TestTempDir dir{"zevrad-meshcore"};
    ScriptedCompanion radio;
    ZevradChild z;
    std::string data = dir.path + "/data";
    uint16_t port = 0;

    bool start(const std::vector<std::string> &radio_args, const std::vector<std::pair<std::string, std::string>> &settings) {
        if (!radio.start(ZEVRA_SOURCE_DIR, radio_args)) return false;
        mkdir(data.c_str(), 0700);
        station_manager *sm = station_manager_create((data + "/zevra.db").c_str(), 3600);
        if (!sm) return false;
        bool ok = station_manager_setting_set(sm, "meshcore_port", radio.port.c_str());
        for (const auto &[k, v] : settings) ok = ok && station_manager_setting_set(sm, k.c_str(), v.c_str());
        station_manager_destroy(sm);
        port = test_free_udp_port();
        return ok && z.start(kZevrad, data, port, {"--audio", "null", "--callsign", "N0MC", "--password", STATION_PAIR_PASSWORD});
    }
    std::string why() { return "radio:\n" + radio.output() + "\nstation:\n" + z.output(); }
};

TEST(ZevradMeshcore, ConnectsReadsAndNoticesTheRadioGoing) {
    MeshStation s;
    ASSERT_TRUE(s.start({"--name", "Base", "--clock-ahead"}, {{"meshcore_port_id", "0000\t\t"}})) << s.why();
    ASSERT_TRUE(s.z.wait_for_output("meshcore_connected", test_wait_ms(30000))) << s.why();
    EXPECT_NE(s.z.output().find("clock_ahead=true"), std::string::npos) << s.why();
    EXPECT_NE(s.z.output().find("meshcore_channel_added"), std::string::npos) << s.why();
    // A heard line is stored and published on the "meshcore" stream.
    StationOperator op;
    ASSERT_TRUE(op.sign_in(s.port)) << s.why();
    op.subscribe("meshcore");
    ASSERT_TRUE(s.radio.control("channel 0 Alice: hello zevra"));
    ASSERT_TRUE(s.radio.control("waiting"));
    ASSERT_TRUE(s.z.wait_for_output("meshcore_rx", test_wait_ms(20000))) << s.why();
    ASSERT_TRUE(op.wait_event({"\"stream\":\"meshcore\"", "\"type\":\"meshcore_message\"", "\"state\":\"received\""},
                              test_wait_ms(20000)))
        << op.all_seen() << s.why();
    EXPECT_EQ(station_db_query(s.data + "/zevra.db", "SELECT sender_name || '|' || text || '|' || state FROM meshcore_chat"),
              std::vector<std::string>{"Alice|hello zevra|received"});
    ASSERT_TRUE(s.radio.control("hangup"));
    ASSERT_TRUE(s.z.wait_for_output("meshcore_disconnected", test_wait_ms(20000))) << s.why();
    EXPECT_EQ(s.z.stop(), 0) << s.why();
    EXPECT_NE(s.z.output().find("meshcore_link_stopped"), std::string::npos) << s.why();
}

TEST(ZevradMeshcore, SilentDeviceIsNotACompanion) {
    const TestEnv env{"ZEVRA_MC_ANSWER_MS", "200"};  // each app start waits out the answer time
    MeshStation s;
    ASSERT_TRUE(s.start({"--silent"}, {})) << s.why();
    ASSERT_TRUE(s.z.wait_for_output("no answer to app start (not a MeshCore companion?)", test_wait_ms(60000))) << s.why();
    // The companion's own record of the last ask may come a moment after the daemon's line.
    EXPECT_TRUE(s.radio.wait_count("rx app_start", 8, test_wait_ms(10000))) << s.why();
    EXPECT_EQ(s.radio.count("rx app_start"), 8u) << s.why();
    EXPECT_EQ(s.z.stop(), 0) << s.why();
}

}  // namespace

}  // namespace zevrad_meshcore_test
