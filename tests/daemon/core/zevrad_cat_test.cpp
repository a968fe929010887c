// The real zevrad driving a CAT radio described by its rig file: the scripted radio on a socat
// pty pair answers as the fixture rig file says. Station A keys and unkeys it around each burst
// of a line that B receives, reading its transmit flag; a radio that ignores the unkey, one that
// transmits by itself, one that goes away and comes back, and one that falls silent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "daemon/rig/omnirig_parse.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/scripted_radio_run.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

namespace {

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

// The scripted radio as the rig of the station whose database is data_dir/zevra.db, its rig file
// (the fixture unless given) in the station's own "rigs" folder, stored before the station starts
// with any further settings.
void store_cat_rig(const std::string &data_dir, const std::string &port, const std::string &rig_file = "",
                   const std::vector<std::pair<std::string, std::string>> &more = {}) {
    mkdir(data_dir.c_str(), 0700);
    mkdir((data_dir + "/rigs").c_str(), 0700);
    ASSERT_TRUE(test_write_file(data_dir + "/rigs/scripted.ini",
                                rig_file.empty() ? test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR)) : rig_file));
    station_manager *sm = station_manager_create((data_dir + "/zevra.db").c_str(), 3600);
    ASSERT_NE(sm, nullptr);
    std::vector<std::pair<std::string, std::string>> all = {
        {"rig_kind", "omnirig"}, {"rig_ini", "scripted.ini"}, {"rig_device", port}, {"rig_baud", "9600"}};
    all.insert(all.end(), more.begin(), more.end());
    for (const auto &[key, value] : all) ASSERT_TRUE(station_manager_setting_set(sm, key.c_str(), value.c_str()));
    station_manager_destroy(sm);
}

// One station that is not allowed to transmit (nothing keys the radio but the radio itself), with
// a signed-in client on its notifications.
struct CatStation {
    TestTempDir dir{"zevrad-cat"};
    ZevradChild z;
    ScriptedRadio radio;
    StationOperator op;

    bool start(const std::vector<std::string> &radio_args = {}, const std::string &rig_file = "",
               const std::vector<std::pair<std::string, std::string>> &more = {}) {
        if (!radio.start(ZEVRA_BIN_DIR, radio_args)) return false;
        store_cat_rig(dir.path + "/data", radio.port, rig_file, more);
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

// The fixture wanting the wide DSP filter (9) where the radio has the normal one (5).
std::string wide_filter_rig_file() {
    std::string text = test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR));
    const std::string from = "auto=dsp_width|DSP filter width|5|";
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), "auto=dsp_width|DSP filter width|9|");
    return text;
}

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
    // The radio's own record of what it got may come a moment after the daemon's event.
    ASSERT_TRUE(p.radio.wait_command("RX;", 4, 30000)) << p.radio.joined() << p.why();
    // From the first unkey after the first key-up, each unkey is followed by its read of the flag,
    // until the next key-up or a poll's plain read: the unkey and its three repeats. (Polls may
    // read the flag while the transmission airs, before the first unkey.)
    const auto cmds = p.radio.commands();
    size_t rx = 0, tx = 0;
    std::string last;
    for (const ScriptedRadioCommand &c : cmds) {
        if (c.text == "TX;" && ++tx > 1) break;
        if (tx == 0 || (rx == 0 && c.text != "RX;")) continue;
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

// The radio raises its transmit flag by itself: reported, nothing written to it. It does so once
// the operator is listening (the report is an event, not a standing state).
TEST(ZevradCat, TransmitNotOursReportedAndLeftAlone) {
    CatStation st;
    ASSERT_TRUE(st.start()) << st.why();
    ASSERT_TRUE(st.radio.wait_command("IF;", 1, 20000)) << st.why();  // polled
    ASSERT_EQ(kill(st.radio.child.pid, SIGHUP), 0);
    ASSERT_TRUE(st.op.wait_event({"\"code\":\"rig_transmit_not_ours\""}, 30000)) << st.op.all_seen() << st.why();
    const std::string wire = st.radio.joined();
    EXPECT_EQ(wire.find("TX;"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("RX;"), std::string::npos) << wire;
    EXPECT_TRUE(st.z.wait_for_output("rig_ptt_foreign_tx", 10000)) << st.why();
}

// The radio goes (its pty with it) and comes back on the same names, first switched off.
TEST(ZevradCat, RadioGoneAndBack) {
    CatStation st;
    ASSERT_TRUE(st.start()) << st.why();
    ASSERT_TRUE(st.radio.wait_command("IF;", 1, 20000)) << st.why();  // polled
    const std::string port = st.radio.port;
    st.radio.stop();
    ASSERT_TRUE(st.op.wait_event({"\"code\":\"rig_lost\""}, 30000)) << st.op.all_seen() << st.why();
    EXPECT_TRUE(st.z.wait_for_output("rig_device_lost", 10000)) << st.why();  // logged just after the notice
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
    // The notice goes out just before the log line is written.
    EXPECT_TRUE(st.z.wait_for_output("rig_device_lost", 10000)) << st.why();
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

// At connect the radio's mode and firmware are read once, and the settings it lacks are proposed
// with nothing written to the radio or to the saved-settings file.
TEST(ZevradCat, RadioSettingsProposedAtFirstConnect) {
    CatStation s;
    ASSERT_TRUE(s.start({}, wide_filter_rig_file())) << s.why();
    ASSERT_TRUE(s.z.wait_for_output("rig_settings_withheld", 30000)) << s.why();
    ASSERT_TRUE(s.radio.wait_command("FV;")) << s.why();
    const std::string out = s.z.output();
    const size_t proposed = station_output_line(out, {"rig_settings_proposed", "reason=first", "group=settings"});
    EXPECT_NE(proposed, std::string::npos) << out;
    EXPECT_NE(station_output_line(out, {"rig_settings_proposed", "count=2"}), std::string::npos) << out;
    const size_t check = station_output_line(out, {"rig_mode_check"});
    ASSERT_NE(check, std::string::npos) << out;
    EXPECT_EQ(station_output_line(out, {"rig_mode_check"}, check + 1), std::string::npos) << out;
    const size_t fw = station_output_line(out, {"rig_firmware_read"});
    ASSERT_NE(fw, std::string::npos) << out;
    EXPECT_EQ(station_output_line(out, {"rig_firmware_read"}, fw + 1), std::string::npos) << out;
    EXPECT_EQ(s.radio.count("SH09;"), 0u) << s.why();
    EXPECT_EQ(s.radio.count("MD9;"), 0u) << s.why();
    struct stat st;
    EXPECT_NE(stat((s.dir.path + "/data/rig_settings_saved.txt").c_str(), &st), 0);
}

// With the operator's apply stored for this radio, the prior value is in the file beside the
// database before the setting goes out.
TEST(ZevradCat, StoredApplyRecordsThePriorValueBeforeWriting) {
    CatStation s;
    TestTempDir probe("zevrad-cat-rig");
    const std::string rig_file = wide_filter_rig_file();
    ASSERT_TRUE(test_write_file(probe.path + "/scripted.ini", rig_file));
    auto desc = std::make_unique<omnirig_desc>();
    ASSERT_EQ(omnirig_parse_file((probe.path + "/scripted.ini").c_str(), desc.get()), 0);
    const std::string sig = desc->autos[0].signature;
    ASSERT_TRUE(s.radio.start(ZEVRA_BIN_DIR)) << s.radio.output();
    const std::string consent = "answer=apply\n" + sig + "\t5\t9\nmode\t2\t8\n";
    store_cat_rig(s.dir.path + "/data", s.radio.port, rig_file, {{"rig_consent:scripted.ini@" + s.radio.port, consent}});
    ASSERT_TRUE(s.z.start(kZevrad, s.dir.path + "/data", test_free_udp_port(),
                          {"--audio", "null", "--callsign", "W1AW", "--password", STATION_PAIR_PASSWORD}));
    ASSERT_TRUE(s.z.wait_for_output("state=applied", 30000)) << s.why();
    const std::string out = s.z.output();
    const size_t saved = station_output_line(out, {"rig_setting_saved", "setting=dsp_width"});
    const size_t written = station_output_line(out, {"rig_settings_written", "setting=dsp_width", "status=set"});
    ASSERT_NE(saved, std::string::npos) << out;
    ASSERT_NE(written, std::string::npos) << out;
    EXPECT_LT(saved, written);
    EXPECT_EQ(s.radio.count("MD9;"), 1u) << s.why();
    EXPECT_EQ(s.radio.count("SH09;"), 1u) << s.why();
    const std::string file = test_read_file(s.dir.path + "/data/rig_settings_saved.txt");
    EXPECT_NE(file.find("[scripted.ini] "), std::string::npos) << file;
    EXPECT_NE(file.find(sig + "\t5\tdsp_width\n"), std::string::npos) << file;
}

// A radio whose two sides are on different dials in split: the operator is told, and told again
// when the radio leaves split.
TEST(ZevradCat, TwoDialsInSplitToldAndCleared) {
    CatStation s;
    const std::string rig_file = test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR)) + scripted_radio_sides_sections();
    ASSERT_TRUE(s.start({"--tx-vfo", "B", "--split-until", "6000"}, rig_file)) << s.why();
    ASSERT_TRUE(s.op.wait_event({"rig_split_two_dials", "7.074 MHz"}, 30000)) << s.op.all_seen() << s.why();
    ASSERT_TRUE(s.op.wait_event({"rig_split_two_dials_cleared"}, 30000)) << s.op.all_seen() << s.why();
    const std::string out = s.z.output();
    const size_t on = station_output_line(out, {"rig_split", "two_dials=true"});
    ASSERT_NE(on, std::string::npos) << out;
    EXPECT_NE(station_output_line(out, {"rig_split", "two_dials=false"}, on + 1), std::string::npos) << out;
}
