// The real zevrad with a rig: the test rig keys every transmission of a line that reaches the
// other station on the hub; a keying-line rig whose port is absent waits for a stable name and
// refuses to wait for a bare one; a keying line on a pseudo-terminal (which has no modem lines)
// refuses every key-up, so each burst ends unaired and the port is never taken as lost.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/daemon/rig/rig_fixture.h"
#include "tests/support/zevrad_child.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace zevrad_rig_test {

namespace {

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

// Stores settings in the station database of a data folder before its daemon starts.
void store_settings(const std::string &data_dir, const std::vector<std::pair<const char *, std::string>> &rows) {
    mkdir(data_dir.c_str(), 0700);
    station_manager *sm = station_manager_create((data_dir + "/zevra.db").c_str(), 3600);
    ASSERT_NE(sm, nullptr);
    for (const auto &[key, value] : rows) ASSERT_TRUE(station_manager_setting_set(sm, key, value.c_str()));
    station_manager_destroy(sm);
}

// A single daemon with the rig settings stored.
struct OneStation {
    TestTempDir dir{"zevrad-rig"};
    ZevradChild z;
    bool start(const std::vector<std::pair<const char *, std::string>> &rig) {
        store_settings(dir.path + "/data", rig);
        return z.start(kZevrad, dir.path + "/data", test_free_udp_port(), {"--audio", "null", "--callsign", "W1AW"});
    }
};

}  // namespace

// A's test rig is keyed for the line's burst and unkeyed after it; B hears the line and A gets
// the acknowledgement. --cat-wire-log switches the wire log on.
TEST(ZevradRig, TestRigKeysTheBurstOfALineThatIsDelivered) {
    AirHubRun run{ZEVRA_BIN_DIR};
    store_settings(run.dir.path + "/node1", {{"rig_kind", "dummy"}});
    AirHubOptions o;
    o.air = "frames";
    o.extra = {"--cat-wire-log"};
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    a.subscribe("notifications");
    b.subscribe("messages");
    EXPECT_EQ(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello from A\""),
              "{\"type\":\"send\",\"message\":\"Message queued for transmission\"}");
    ASSERT_TRUE(b.wait_event({"\"stream\":\"messages\"", "\"sender\":\"N0AAA\""}, 20000)) << station_pair_output(run);
    ASSERT_TRUE(a.wait_event({"message_acked"}, 15000)) << a.all_seen() << station_pair_output(run);
    ASSERT_TRUE(run.nodes[0]->wait_for_output("rig_thread_key tx=false", 5000)) << station_pair_output(run);
    const std::string out = run.nodes[0]->output();
    EXPECT_NE(station_output_line(out, {"cat_wire_log_set", "on=true", "why=flag"}), std::string::npos) << out;
    EXPECT_NE(station_output_line(out, {"rig_thread_create", "backend=dummy", "key_tier=cat-writeonly"}), std::string::npos) << out;
    const size_t key = station_output_line(out, {"rig_thread_key tx=true", "ok=true", "confirmed=true", "state=keyed",
                                       "reason=request", "check=auto_poll"});
    ASSERT_NE(key, std::string::npos) << out;
    EXPECT_NE(station_output_line(out, {"rig_dummy_key tx=true"}), std::string::npos) << out;
    const size_t unkey = station_output_line(out, {"rig_thread_key tx=false", "ok=true", "reason=request"}, key);
    EXPECT_NE(unkey, std::string::npos) << out;
    EXPECT_NE(station_output_line(out, {"rig_dummy_key tx=false"}, key), std::string::npos) << out;
    EXPECT_EQ(out.find("audio_tx_keying_failed_abort"), std::string::npos) << out;
    // B has no rig: nothing keys, nothing is refused.
    const std::string out_b = run.nodes[1]->output();
    EXPECT_NE(station_output_line(out_b, {"rig_thread_create", "backend=none", "key_tier=vox"}), std::string::npos) << out_b;
    EXPECT_EQ(out_b.find("rig_dummy_key"), std::string::npos);
}

// A keying-line rig on a stable name that is not there: the open fails with NO_DEVICE, the
// operator is told and the station waits for it; keying is lost until it comes.
TEST(ZevradRig, AbsentStablePortIsAwaited) {
    OneStation s;
    ASSERT_TRUE(s.start({{"rig_kind", "ptt-serial"},
                         {"rig_device", "/dev/serial/by-id/usb-Zevra_Test_Absent_0001-if00-port0"},
                         {"rig_ptt_line", "1"}}));
    ASSERT_TRUE(s.z.wait_for_output("rig_boot_open_failed", 10000)) << s.z.output();
    ASSERT_TRUE(s.z.wait_for_output("keying_lost on=true", 10000)) << s.z.output();
    const std::string out = s.z.output();
    EXPECT_NE(station_output_line(out, {"rig_boot_open_failed", "reason=NO_DEVICE", "does not exist"}), std::string::npos) << out;
    EXPECT_EQ(out.find("rig_wait_skipped"), std::string::npos) << out;
    EXPECT_NE(station_output_line(out, {"rig_thread_create", "backend=none"}), std::string::npos) << out;
}

// A bare device name is not waited for.
TEST(ZevradRig, BarePortNameIsNotAwaited) {
    OneStation s;
    ASSERT_TRUE(s.start({{"rig_kind", "ptt-serial"}, {"rig_device", "/dev/ttyZEVRA97"}, {"rig_ptt_line", "2"}}));
    ASSERT_TRUE(s.z.wait_for_output("rig_wait_skipped", 10000)) << s.z.output();
    const std::string out = s.z.output();
    EXPECT_NE(station_output_line(out, {"rig_boot_open_failed", "reason=NO_DEVICE"}), std::string::npos) << out;
    EXPECT_NE(station_output_line(out, {"rig_wait_skipped", "device=/dev/ttyZEVRA97"}), std::string::npos) << out;
}

// RTS keying on a pseudo-terminal: the driver has no modem lines, so every key-up is refused;
// each burst ends before it airs with the "tx_keying_failed" notice, the line is not sent, and the
// port is never taken as lost.
TEST(ZevradRig, KeyingLineWithoutModemLinesEndsEachBurstUnaired) {
    SocatPair pty;
    ASSERT_TRUE(pty.start()) << pty.socat.output();
    AirHubRun run{ZEVRA_BIN_DIR};
    store_settings(run.dir.path + "/node1",
                   {{"rig_kind", "ptt-serial"}, {"rig_device", pty.port}, {"rig_ptt_line", "1"}, {"rig_baud", "4800"}});
    AirHubOptions o;
    o.air = "frames";
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    a.subscribe("notifications");
    EXPECT_EQ(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello from A\""),
              "{\"type\":\"send\",\"message\":\"Message queued for transmission\"}");
    ASSERT_TRUE(a.wait_event({"\"code\":\"tx_keying_failed\"", "The radio refused to key"}, 20000))
        << a.all_seen() << station_pair_output(run);
    ASSERT_TRUE(run.nodes[0]->wait_for_output("audio_tx_keying_failed_abort", 5000)) << station_pair_output(run);
    const std::string out = run.nodes[0]->output();
    EXPECT_NE(station_output_line(out, {"rig_serial_open", "baud=4800", "ptt_line=rts"}), std::string::npos) << out;
    EXPECT_NE(station_output_line(out, {"rig_thread_create", "backend=ptt-serial", "key_tier=line"}), std::string::npos) << out;
    EXPECT_NE(station_output_line(out, {"rig_thread_key tx=true", "ok=false", "confirmed=false", "state=assumed"}), std::string::npos) << out;
    EXPECT_EQ(out.find("rig_device_lost"), std::string::npos) << out;
    EXPECT_EQ(out.find("rig_port_gone"), std::string::npos) << out;
    EXPECT_EQ(station_db_query(station_db_path(run, 1), "SELECT count(*) FROM outbox WHERE state = 3"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(run.nodes[1]->output().find("rx_message_delivered"), std::string::npos);
}

}  // namespace zevrad_rig_test
