// The real zevrad driving a CAT radio described by its rig file: the scripted radio on a socat
// pty pair answers as the fixture rig file says. Station A keys and unkeys it around each burst
// of a line that B receives, reading its transmit flag; a radio that ignores the unkey, one that
// transmits by itself, one that goes away and comes back, and one that falls silent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/scripted_radio_run.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

namespace {

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

// The scripted radio as the rig of the station whose database is data_dir/zevra.db, its rig file
// in the station's own "rigs" folder, stored before the station starts.
void store_cat_rig(const std::string &data_dir, const std::string &port) {
    mkdir(data_dir.c_str(), 0700);
    mkdir((data_dir + "/rigs").c_str(), 0700);
    ASSERT_TRUE(test_write_file(data_dir + "/rigs/scripted.ini", test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR))));
    station_manager *sm = station_manager_create((data_dir + "/zevra.db").c_str(), 3600);
    ASSERT_NE(sm, nullptr);
    for (const auto &[key, value] : std::vector<std::pair<const char *, std::string>>{
             {"rig_kind", "omnirig"}, {"rig_ini", "scripted.ini"}, {"rig_device", port}, {"rig_baud", "9600"}})
        ASSERT_TRUE(station_manager_setting_set(sm, key, value.c_str()));
    station_manager_destroy(sm);
}

// One station that is not allowed to transmit (nothing keys the radio but the radio itself), with
// a signed-in client on its notifications.
struct CatStation {
    TestTempDir dir{"zevrad-cat"};
    ZevradChild z;
    ScriptedRadio radio;
    StationOperator op;

    bool start(const std::vector<std::string> &radio_args = {}) {
        if (!radio.start(ZEVRA_BIN_DIR, radio_args)) return false;
        store_cat_rig(dir.path + "/data", radio.port);
        const uint16_t port = test_free_udp_port();
        if (!z.start(kZevrad, dir.path + "/data", port,
                     {"--audio", "null", "--callsign", "W1AW", "--password", STATION_PAIR_PASSWORD}))
            return false;
        if (!op.sign_in(port)) return false;
        op.subscribe("notifications");
        return true;
    }
    std::string why() { return "radio:\n" + radio.joined() + "\n" + z.output(); }
};

struct CatPair {
    AirHubRun run{ZEVRA_BIN_DIR};
    ScriptedRadio radio;
    StationOperator a, b;

    // Starts the radio with its switches, then the two stations.
    bool start(const std::vector<std::string> &radio_args = {}) {
        if (!radio.start(ZEVRA_BIN_DIR, radio_args)) return false;
        store_cat_rig(run.dir.path + "/node1", radio.port);
        AirHubOptions o;
        o.air = "frames";
        if (!station_pair_start(run, o, a, b)) return false;
        a.subscribe("notifications");
        return true;
    }
    std::string send() { return a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello over CAT\""); }
    std::string out() { return run.nodes[0]->output(); }
    std::string why() { return "radio:\n" + radio.joined() + "\n" + station_pair_output(run); }
};

const char *const kQueued = "{\"type\":\"send\",\"message\":\"Message queued for transmission\"}";

}  // namespace

// Each burst is keyed with "TX;" and released with "RX;"; the transmit flag is read; the file's
// INIT command is never sent.
TEST(ZevradCat, RadioKeyedForEachBurstOfADeliveredLine) {
    CatPair p;
    ASSERT_TRUE(p.start()) << p.why();
    p.b.subscribe("messages");
    EXPECT_EQ(p.send(), kQueued);
    ASSERT_TRUE(p.b.wait_event({"\"stream\":\"messages\"", "\"sender\":\"N0AAA\""}, 30000)) << p.why();
    ASSERT_TRUE(p.a.wait_event({"message_acked"}, 20000)) << p.a.all_seen() << p.why();
    ASSERT_TRUE(p.radio.wait_command("RX;")) << p.why();
    const std::string out = p.out();
    EXPECT_NE(station_output_line(out, {"rig_control_open", "backend=omnirig", "key_tier=cat-writeonly"}), std::string::npos)
        << out;
    EXPECT_NE(station_output_line(out, {"rig_baud_detected", "how=start"}), std::string::npos) << out;
    const std::string wire = p.radio.joined();
    EXPECT_EQ(wire.rfind("FA;", 0), 0u) << wire;
    const size_t tx = wire.find("TX;");
    ASSERT_NE(tx, std::string::npos) << wire;
    EXPECT_NE(wire.find("IF;", tx), std::string::npos) << wire;
    EXPECT_NE(wire.find("RX;", tx), std::string::npos) << wire;
    EXPECT_EQ(p.radio.count("TX;"), p.radio.count("RX;")) << wire;
    EXPECT_EQ(p.radio.count("AI0;"), 0u) << wire;
    EXPECT_EQ(out.find("audio_tx_keying_failed_abort"), std::string::npos) << out;
}

// A radio that ignores "RX;": the unkey, two retries and the forced unkey on the key slot, then
// "ptt_stuck"; once it obeys, the next unkey releases it (the watchdog's, or the station's own
// when a transmission came between).
TEST(ZevradCat, UnkeyIgnoredThenObeyed) {
    CatPair p;
    ASSERT_TRUE(p.start({"--ignore-unkey"})) << p.why();
    EXPECT_EQ(p.send(), kQueued);
    ASSERT_TRUE(p.a.wait_event({"\"code\":\"ptt_stuck\""}, 30000)) << p.a.all_seen() << p.why();
    kill(p.radio.child.pid, SIGUSR1);  // obeys the unkey from now on
    // After the first key-up, each unkey is followed by its read of the flag, until the next
    // key-up or a poll's plain read: the unkey and its three repeats.
    const auto cmds = p.radio.commands();
    size_t rx = 0, tx = 0;
    std::string last;
    for (const ScriptedRadioCommand &c : cmds) {
        if (c.text == "TX;" && ++tx > 1) break;
        if (tx == 0) continue;
        if (c.text == "IF;" && last == "IF;") break;
        rx += c.text == "RX;";
        last = c.text;
    }
    EXPECT_EQ(rx, 4u) << p.why();
    ASSERT_TRUE(p.a.wait_event({"\"code\":\"ptt_stuck_", "\"severity\":\"notice\""}, 30000))
        << p.a.all_seen() << p.why();
    const std::string out = p.out();
    EXPECT_TRUE(station_output_line(out, {"rig_ptt_recovered"}) != std::string::npos ||
                station_output_line(out, {"rig_ptt_stuck_cleared"}) != std::string::npos)
        << out;
}

// The radio raises its transmit flag by itself: reported, nothing written to it.
TEST(ZevradCat, TransmitNotOursReportedAndLeftAlone) {
    CatStation st;
    ASSERT_TRUE(st.start({"--self-tx", "3000"})) << st.why();
    ASSERT_TRUE(st.op.wait_event({"\"code\":\"rig_transmit_not_ours\""}, 30000)) << st.op.all_seen() << st.why();
    const std::string wire = st.radio.joined();
    EXPECT_EQ(wire.find("TX;"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("RX;"), std::string::npos) << wire;
    EXPECT_NE(station_output_line(st.z.output(), {"rig_ptt_foreign_tx"}), std::string::npos) << st.why();
}

// The radio goes (its pty with it) and comes back on the same names, first switched off.
TEST(ZevradCat, RadioGoneAndBack) {
    CatStation st;
    ASSERT_TRUE(st.start()) << st.why();
    ASSERT_TRUE(st.radio.wait_command("IF;", 1, 20000)) << st.why();  // polled
    const std::string port = st.radio.port;
    st.radio.stop();
    ASSERT_TRUE(st.op.wait_event({"\"code\":\"rig_lost\""}, 30000)) << st.op.all_seen() << st.why();
    EXPECT_NE(station_output_line(st.z.output(), {"rig_device_lost"}), std::string::npos) << st.why();
    // Back switched off behind its port: reopened, but not announced while it does not answer.
    ScriptedRadio again;
    ASSERT_TRUE(again.start(ZEVRA_BIN_DIR, {"--silent"}, port)) << again.output();
    ASSERT_TRUE(again.wait_command("FA;", 4, 30000)) << again.output() << st.why();
    st.op.pump(500);
    EXPECT_EQ(st.op.count({"\"code\":\"rig_reconnected\""}), 0u) << st.op.all_seen();
    kill(again.child.pid, SIGUSR2);  // switched on
    ASSERT_TRUE(st.op.wait_event(
        {"\"code\":\"rig_reconnected\"", "Rig control is back: the radio showed up again and Zevra reconnected to it."},
        30000))
        << st.op.all_seen() << st.why();
    EXPECT_EQ(st.op.count({"\"code\":\"rig_lost\""}), 1u) << st.op.all_seen();
    again.stop();
}

// A radio that falls silent behind its port is lost after three failed polls.
TEST(ZevradCat, SilentRadioLostAfterThreeFailedPolls) {
    CatStation st;
    ASSERT_TRUE(st.start()) << st.why();
    ASSERT_TRUE(st.radio.wait_command("IF;", 1, 20000)) << st.why();
    kill(st.radio.child.pid, SIGUSR2);
    ASSERT_TRUE(st.op.wait_event({"\"code\":\"rig_lost\""}, 30000)) << st.op.all_seen() << st.why();
    size_t unanswered = 0;
    for (const ScriptedRadioCommand &c : st.radio.commands()) unanswered += c.ignored;
    EXPECT_GE(unanswered, 3u) << st.why();
    EXPECT_NE(station_output_line(st.z.output(), {"rig_device_lost"}), std::string::npos) << st.why();
}

// Silent at the open: the rig opens without an answer (code 12), says so and lowers its lines.
TEST(ZevradCat, SilentAtOpen) {
    CatStation st;
    ASSERT_TRUE(st.start({"--silent"})) << st.why();
    ASSERT_TRUE(st.z.wait_for_output("rig_cat_no_response", 30000)) << st.why();
    ASSERT_TRUE(st.z.wait_for_output("rig_control_open", 10000)) << st.why();
    const std::string out = st.z.output();
    EXPECT_NE(station_output_line(out, {"rig_control_open", "backend=omnirig"}), std::string::npos) << out;
    EXPECT_NE(station_output_line(out, {"rig_serial_lines_lowered", "no line is left raised"}), std::string::npos) << out;
    EXPECT_EQ(out.find("rig_baud_detected"), std::string::npos) << out;
}
