// The real zevrad driving a CAT radio described by its rig file: the scripted radio on a socat
// pty pair answers as the fixture rig file says. Station A keys and unkeys it around each burst
// of a line that B receives, reading its transmit flag; a radio that ignores the unkey, one that
// transmits by itself, one that goes away and comes back, and one that falls silent. While the
// radio transmits without the station, nothing of the station's keys it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/base64.h"
#include "daemon/rig/omnirig_parse.h"
#include "daemon/rig/rig_key_mark.h"
#include "tests/daemon/core/cat_station.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/scripted_radio_run.h"
#include "tests/support/test_env.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

namespace {

struct CatPair {
    AirHubRun run{ZEVRA_BIN_DIR};
    ScriptedRadio radio;
    StationOperator a, b;

    // Starts the radio with its switches, then the two stations (on the frames air unless given).
    bool start(const std::vector<std::string> &radio_args = {}, const AirHubOptions *options = nullptr) {
        if (!radio.start(ZEVRA_BIN_DIR, radio_args)) return false;
        if (!cat_rig_store(run.dir.path + "/node1", radio.port)) return false;
        AirHubOptions o;
        o.air = "frames";
        if (options) o = *options;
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

// The radio answers each command 400 ms after it came but keys at once, so the rig thread is
// nearly always waiting on a poll's read when a burst keys (real time, the audio air), and the
// key-up waits for that answer: the burst's lead-in ends before the key is written. Every time
// station A starts to sound on the air, the last thing its radio was told is "TX;", and a lead-in
// did wait for its key.
TEST(ZevradCat, NoAudioOnTheAirBeforeTheKeyWhileAReadIsInFlight) {
    CatPair p;
    AirHubOptions o;
    o.free_pacing = false;
    o.sample_clock = false;
    ASSERT_TRUE(p.start({"--answer-after", "400"}, &o)) << p.why();
    // Past the first reads of the connection: from now on the rig thread reads only for its polls.
    ASSERT_TRUE(p.radio.wait_command("IF;", 8, 60000)) << p.why();
    // Bursts until one's lead-in waits for its key behind a read's late answer (nearly always the
    // first or second; a loaded machine may put a key in the gap between two reads).
    const auto lead_in_waited = [&p] { return p.out().find("audio_tx_key_waited") != std::string::npos; };
    for (size_t n = 1; n <= 6 && (n <= 2 || !lead_in_waited()); n++) {
        EXPECT_EQ(p.send(), kQueued);
        ASSERT_TRUE(p.radio.wait_command("RX;", n, 60000)) << p.why();
    }
    ASSERT_TRUE(p.run.wait_timeline(
        [](const std::vector<AirTimelineEntry> &tl) {
            for (const AirTimelineEntry &e : tl)
                if (e.node == 1 && e.event == "air_audio_off") return true;
            return false;
        },
        30000))
        << p.why();
    const auto cmds = p.radio.commands();
    size_t onsets = 0;
    for (const AirTimelineEntry &e : p.run.timeline()) {
        if (e.node != 1 || e.event != "air_audio_on") continue;
        const size_t at = e.text.find("\"t_us\":");
        ASSERT_NE(at, std::string::npos) << e.text;
        const uint64_t on_us = std::strtoull(e.text.c_str() + at + 7, nullptr, 10);
        onsets++;
        const ScriptedRadioCommand *key = nullptr;
        for (const ScriptedRadioCommand &c : cmds)
            if (c.t_us < on_us && (c.text == "TX;" || c.text == "RX;")) key = &c;
        ASSERT_NE(key, nullptr) << "sound at " << on_us << " before any key\n" << p.why();
        EXPECT_EQ(key->text, "TX;") << "sound at " << on_us << " after the unkey at " << key->t_us << "\n" << p.why();
    }
    EXPECT_GE(onsets, 1u) << p.why();
    EXPECT_TRUE(lead_in_waited()) << p.why();
}

// A radio that ignores "RX;": the unkey, two retries and the forced unkey on the key slot, then
// "ptt_stuck"; once it obeys, the next unkey releases it (the watchdog's, or the station's own
// when a transmission came between).
TEST(ZevradCat, UnkeyIgnoredThenObeyed) {
    CatPair p;
    ASSERT_TRUE(p.start({"--ignore-unkey"})) << p.why();
    EXPECT_EQ(p.send(), kQueued);
    // The standing notice: the first beacon may key (and stick) before the operator signs in, so
    // the advisory "ptt_stuck" may have gone before; the blocking notice reaches a late client too.
    ASSERT_TRUE(p.a.wait_event({"\"code\":\"ptt_fail\"", "\"state\":\"raised\""}, 30000))
        << p.a.all_seen() << p.why();
    kill(p.radio.child.pid, SIGUSR1);  // obeys the unkey from now on
    // The radio's own record of what it got may come a moment after the daemon's event.
    ASSERT_TRUE(p.radio.wait_command("RX;", 4, 30000)) << p.radio.joined() << p.why();
    // From the first unkey after the first key-up, each unkey is followed by its read of the flag,
    // until the next key-up or a poll's plain read (of the flag or anything else): the unkey and its
    // three repeats. (Polls may read the flag while the transmission airs, before the first unkey.)
    const auto cmds = p.radio.commands();
    size_t rx = 0, tx = 0;
    std::string last;
    for (const ScriptedRadioCommand &c : cmds) {
        if (c.text == "TX;" && ++tx > 1) break;
        if (tx == 0 || (rx == 0 && c.text != "RX;")) continue;
        if ((c.text == "IF;" && last == "IF;") || (c.text != "IF;" && c.text != "RX;")) break;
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
    // The lost radio is reopened every half second; its silent reads wait a short read time.
    const TestEnv env{{"ZEVRA_RIG_REOPEN_MS", "500"}, {"ZEVRA_RIG_READ_MS", "150"}};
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
    const TestEnv env{"ZEVRA_RIG_READ_MS", "150"};  // each failed poll waits out the read time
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
    const TestEnv env{"ZEVRA_RIG_READ_MS", "50"};  // every read of the open waits out the read time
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
    ASSERT_TRUE(cat_rig_store(s.dir.path + "/data", s.radio.port, rig_file,
                              {{"rig_consent:scripted.ini@" + s.radio.port, consent}}));
    ASSERT_TRUE(s.launch());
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
// when the radio leaves split. The notice goes to the clients there when the split is read, so
// the operator turns split on once the client is in (a later client reads it in rig_status).
TEST(ZevradCat, TwoDialsInSplitToldAndCleared) {
    const TestEnv env{"ZEVRA_RIG_STATUS_EVERY_POLLS", "2"};  // the sides are read every other poll
    CatStation s;
    const std::string rig_file = test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR)) + scripted_radio_sides_sections();
    ASSERT_TRUE(s.start({}, rig_file)) << s.why();
    ASSERT_TRUE(s.z.wait_for_output("rig_split split=off", 30000)) << s.why();
    ASSERT_TRUE(s.radio.split_on()) << s.radio.output();
    ASSERT_TRUE(s.op.wait_event({"rig_split_two_dials", "7.074 MHz"}, 30000)) << s.op.all_seen() << s.why();
    kill(s.radio.child.pid, SIGALRM);  // the operator turns split off at the radio
    ASSERT_TRUE(s.radio.child.wait_for_output("split=0")) << s.radio.output();
    ASSERT_TRUE(s.op.wait_event({"rig_split_two_dials_cleared"}, 30000)) << s.op.all_seen() << s.why();
    const std::string out = s.z.output();
    const size_t on = station_output_line(out, {"rig_split", "two_dials=true"});
    ASSERT_NE(on, std::string::npos) << out;
    EXPECT_NE(station_output_line(out, {"rig_split", "two_dials=false"}, on + 1), std::string::npos) << out;
}

// Killed while its key-up is on, the station finds the radio still transmitting when it starts
// again: it unkeys it at once in either start mode, and a client that connects later hears of it.
// A radio transmitting with no key of the station's is left alone, and a later client hears that.
TEST(ZevradCat, LeftTransmittingAtStart) {
    struct Case {
        const char *name;
        bool own_key;  // the station keyed the radio and was killed while it transmitted
        std::vector<std::string> start_args;
    } cases[] = {
        {"own key, listen-only", true, {}},
        {"own key, transmitting at start", true, {"--transmit-at-start"}},
        {"not ours, listen-only", false, {}},
        {"not ours, transmitting at start", false, {"--transmit-at-start"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CatStation st;
        if (c.own_key) {
            // The radio ignores the unkey, so the key-up is on whatever the station does next.
            ASSERT_TRUE(st.start({"--ignore-unkey"}, "", {}, {"--transmit-at-start"})) << st.why();
            ASSERT_TRUE(st.keyed_by_station()) << st.op.all_seen() << st.why();
            st.z.stop(SIGKILL);
            EXPECT_TRUE(rig_key_mark_present(st.mark().c_str())) << st.mark();
            kill(st.radio.child.pid, SIGUSR1);  // obeys the unkey from now on
            ASSERT_TRUE(st.radio.child.wait_for_output("ignore_unkey=0")) << st.radio.output();
        } else {
            ASSERT_TRUE(st.radio.start(ZEVRA_BIN_DIR, {"--self-tx", "0"})) << st.radio.output();
            ASSERT_TRUE(cat_rig_store(st.dir.path + "/data", st.radio.port));
        }
        const size_t from = st.radio.commands().size();
        ASSERT_TRUE(st.launch(c.start_args)) << st.why();
        std::string late;
        if (c.own_key) {
            EXPECT_EQ(cat_first_key_command(st.radio, from, 30000), "RX;") << st.why();
            ASSERT_TRUE(st.z.wait_for_output("rig_left_keyed_unkeyed how=open", 10000)) << st.why();
            EXPECT_TRUE(
                cat_late_client_hears(st.port,
                                      {"\"code\":\"rig_left_keyed\"", "\"state\":\"raised\"",
                                       "\"blocks_tx\":false", "it was still transmitting: Zevra unkeyed it."},
                                      &late))
                << late << st.why();
            EXPECT_FALSE(rig_key_mark_present(st.mark().c_str()));
            EXPECT_EQ(st.z.output().find("rig_ptt_foreign_tx"), std::string::npos) << st.why();
        } else {
            ASSERT_TRUE(st.z.wait_for_output("rig_ptt_foreign_tx", 30000)) << st.why();
            EXPECT_TRUE(cat_late_client_hears(
                st.port, {"\"code\":\"rig_transmit_not_ours\"", "\"state\":\"raised\""}, &late))
                << late << st.why();
            // Nothing unkeys it: the station's own key-up, when one comes, is the first key command.
            EXPECT_NE(cat_first_key_command(st.radio, from, 1000), "RX;") << st.why();
            EXPECT_EQ(st.z.output().find("rig_left_keyed"), std::string::npos) << st.why();
        }
    }
}

// The radio's port goes while the station's key-up is on, and the radio comes back still
// transmitting: unkeyed at its first read, and a client that connects later hears of it.
TEST(ZevradCat, BackTransmittingAfterALostPortIsUnkeyed) {
    const TestEnv env{"ZEVRA_RIG_REOPEN_MS", "500"};  // the lost radio is reopened every half second
    CatStation st;
    ASSERT_TRUE(st.start({"--ignore-unkey"}, "", {}, {"--transmit-at-start"})) << st.why();
    ASSERT_TRUE(st.keyed_by_station()) << st.op.all_seen() << st.why();
    const std::string port = st.radio.port;
    st.radio.stop();
    ASSERT_TRUE(st.z.wait_for_output("rig_device_lost", 30000)) << st.why();
    ScriptedRadio again;
    ASSERT_TRUE(again.start(ZEVRA_BIN_DIR, {"--keyed"}, port)) << again.output();
    EXPECT_EQ(cat_first_key_command(again, 0, 30000), "RX;") << again.joined() << st.why();
    ASSERT_TRUE(st.z.wait_for_output("rig_left_keyed_unkeyed how=reopen", 10000)) << st.why();
    std::string late;
    EXPECT_TRUE(
        cat_late_client_hears(st.port, {"\"code\":\"rig_left_keyed\"", "before its port was lost"}, &late))
        << late << st.why();
    EXPECT_FALSE(rig_key_mark_present(st.mark().c_str()));
    again.stop();
}

// A transmitter that stays keyed however often it is released: one critical notice while it is
// stuck, and one when it is free again, with the attempts counted in it.
TEST(ZevradCat, StuckTransmitterToldOnceAndOnceCleared) {
    CatStation st;
    ASSERT_TRUE(st.start({"--ignore-unkey"}, "", {}, {"--transmit-at-start"})) << st.why();
    ASSERT_TRUE(st.keyed_by_station()) << st.op.all_seen() << st.why();
    ASSERT_TRUE(st.op.wait_event({"\"code\":\"ptt_stuck\""}, 30000)) << st.op.all_seen() << st.why();
    // Asked the moment the operator hears of it, a key test and a tune are refused, never taken.
    for (const char *ask : {"\"command\":\"key_test\"", "\"command\":\"tune\",\"seconds\":3"}) {
        const std::string answer = st.op.cmd(ask);
        EXPECT_EQ(answer.find(" taken"), std::string::npos) << ask << " -> " << answer;
    }
    // Several more release attempts, each with its unkeys.
    ASSERT_TRUE(st.radio.wait_command("RX;", st.radio.count("RX;") + 12, 30000)) << st.why();
    kill(st.radio.child.pid, SIGUSR1);  // obeys the unkey from now on
    ASSERT_TRUE(st.op.wait_event({"\"code\":\"ptt_stuck_cleared\""}, 30000)) << st.op.all_seen() << st.why();
    st.op.pump(500);
    EXPECT_EQ(st.op.count({"\"code\":\"ptt_stuck\""}), 1u) << st.op.all_seen();
    EXPECT_EQ(st.op.count({"\"code\":\"ptt_fail\"", "\"state\":\"raised\""}), 1u) << st.op.all_seen();
    EXPECT_EQ(st.op.count({"\"code\":\"ptt_stuck_recovered\""}), 0u) << st.op.all_seen();
    EXPECT_EQ(st.op.count({"\"code\":\"ptt_stuck_cleared\"", "Zevra tried "}), 1u) << st.op.all_seen();
    EXPECT_EQ(st.op.count({"\"code\":\"ptt_fail\"", "\"state\":\"cleared\""}), 1u) << st.op.all_seen();
    const std::string out = st.z.output();
    const size_t cleared = station_output_line(out, {"rig_ptt_stuck_cleared"});
    ASSERT_NE(cleared, std::string::npos) << out;
    EXPECT_GE(std::atoi(out.c_str() + out.find("attempts=", cleared) + 9), 4) << out;
}

// The radio's tuner pressed by the operator does not stop when told (once it transmits, the radio
// ignores its stop and the unkey): the tune ends "limit_failed" with the critical notice, and the radio stays the
// station's stuck transmitter, released at the polls that follow, never one Zevra did not key.
TEST(ZevradCat, TunerThatWillNotStopStaysTheStations) {
    CatStation st;
    ASSERT_TRUE(st.start({}, "", {}, {"--transmit-at-start"})) << st.why();
    ASSERT_TRUE(st.z.wait_for_output("tune_block why=none", 30000)) << st.why();
    // The radio settings step at the connect is over: presses are taken.
    ASSERT_TRUE(st.z.wait_for_output("rig_settings_withheld", 30000)) << st.why();
    EXPECT_NE(st.op.cmd("\"command\":\"press_rig_control\",\"id\":\"tune\"").find("Taken:"), std::string::npos);
    ASSERT_TRUE(st.radio.wait_command("AC111;", 1, 30000)) << st.why();
    ASSERT_TRUE(st.z.wait_for_output("rig_control_tx_on_air", 10000)) << st.why();
    // From now on the radio ignores the tuner's stop and the unkey (the station's own
    // transmissions before the tune went as usual).
    kill(st.radio.child.pid, SIGUSR1);
    ASSERT_TRUE(st.radio.child.wait_for_output("ignore_unkey=1")) << st.radio.output();
    EXPECT_EQ(st.op.cmd("\"command\":\"stop_rig_control\""), "{\"type\":\"stop_rig_control\",\"message\":\"Stop taken.\"}");
    ASSERT_TRUE(st.z.wait_for_output("how=limit_failed", 30000)) << st.why();
    ASSERT_TRUE(st.op.wait_event({"\"code\":\"ptt_stuck\"", "\"severity\":\"critical\"", "its tune control"}, 10000))
        << st.op.all_seen() << st.why();
    ASSERT_TRUE(st.radio.wait_command("RX;", st.radio.count("RX;") + 6, 30000)) << st.why();
    kill(st.radio.child.pid, SIGUSR1);  // obeys from now on
    ASSERT_TRUE(st.radio.child.wait_for_output("ignore_unkey=0")) << st.radio.output();
    ASSERT_TRUE(st.op.wait_event({"\"code\":\"ptt_stuck_cleared\""}, 30000)) << st.op.all_seen() << st.why();
    EXPECT_EQ(st.op.count({"rig_transmit_not_ours"}), 0u) << st.op.all_seen();
    EXPECT_EQ(st.z.output().find("rig_ptt_foreign_tx"), std::string::npos) << st.why();
}
namespace {

// The radio transmitting without the station: how it comes about, the hold's name in the log,
// the log line that begins it, the notice that ends it, and the words every refusal gives.
struct NotOursCase {
    const char *name;
    std::vector<std::string> radio_args;
    bool stuck;  // the station's own burst is left on the air; else the radio transmits from the start
    const char *why;
    const char *begun, *cleared;
    const char *words;
};

const NotOursCase kNotOursCases[] = {
    {.name = "Stuck", .radio_args = {"--ignore-unkey"}, .stuck = true, .why = "ptt_stuck",
     .begun = "rig_ptt_stuck_unrecovered", .cleared = "\"code\":\"ptt_stuck_cleared\"", .words = "stuck transmitting"},
    {.name = "KeyedAtTheRadio", .radio_args = {"--self-tx", "0"}, .stuck = false, .why = "transmit_not_ours",
     .begun = "rig_ptt_foreign_tx", .cleared = "\"code\":\"rig_transmit_not_ours_cleared\"",
     .words = "Zevra did not key it"},
};

// What the operator asks of the station meanwhile, and the code of its refusal.
struct HeldAsk {
    const char *body;
    const char *code;
};

const HeldAsk kHeldAsks[] = {
    {"\"command\":\"key_test\"", "key_test_refused"},
    {"\"command\":\"tune\",\"seconds\":3", "tune_refused"},
    {"\"command\":\"press_rig_control\",\"id\":\"tune\"", "refused"},
};

void PrintTo(const NotOursCase &k, std::ostream *os) { *os << k.name; }

class ZevradCatNotOurs : public ::testing::TestWithParam<NotOursCase> {};

}  // namespace

// While the radio transmits and the station did not key it, nothing of the station's keys it: a
// key test, a tune and the radio's own tuner are refused saying why, and a send waits; once the
// radio reads receive again the send goes out, after the write that released the radio.
TEST_P(ZevradCatNotOurs, NothingKeysTheRadioUntilItReadsReceive) {
    const NotOursCase &k = GetParam();
    CatPair p;
    ASSERT_TRUE(p.start(k.radio_args)) << p.why();
    p.b.subscribe("messages");
    uint64_t begun_us = 0;  // the radio transmits without the station from then on
    if (k.stuck) {
        EXPECT_EQ(p.send(), kQueued);
        ASSERT_TRUE(p.run.nodes[0]->wait_for_output(k.begun, 30000)) << p.why();
        // From the unkey the radio ignored on.
        bool keyed = false;
        for (const ScriptedRadioCommand &c : p.radio.commands()) {
            keyed = keyed || c.text == "TX;";
            if (keyed && c.text == "RX;") {
                begun_us = c.t_us;
                break;
            }
        }
        ASSERT_NE(begun_us, 0u) << p.why();
    } else {
        ASSERT_TRUE(p.run.nodes[0]->wait_for_output(k.begun, 30000)) << p.why();
    }
    // The loop sees it (what the commands read is published with this line).
    EXPECT_TRUE(p.run.nodes[0]->wait_for_output(std::string("tune_block why=") + k.why, 10000)) << p.why();

    for (const HeldAsk &ask : kHeldAsks) {
        const std::string reply = p.a.cmd(ask.body);
        EXPECT_TRUE(StationOperator::holds(reply, {"\"type\":\"error\"", std::string("\"code\":\"") + ask.code + "\"",
                                                   k.words}))
            << ask.body << " -> " << reply;
    }
    EXPECT_EQ(p.a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"sent while held\""), kQueued);
    EXPECT_TRUE(p.run.nodes[0]->wait_for_output(std::string("audio_keyup_rig_held why=") + k.why, 30000)) << p.why();
    size_t keyed_meanwhile = 0;  // key-ups and tuner starts
    for (const ScriptedRadioCommand &c : p.radio.commands())
        keyed_meanwhile += c.t_us > begun_us && (c.text == "TX;" || c.text == "AC111;");
    EXPECT_EQ(keyed_meanwhile, 0u) << p.why();

    const uint64_t lifted_us = cat_monotonic_us();
    ASSERT_EQ(kill(p.radio.child.pid, k.stuck ? SIGUSR1 : SIGHUP), 0);  // obeys the unkey / stops
    ASSERT_TRUE(p.a.wait_event({k.cleared}, 30000)) << p.a.all_seen() << p.why();
    const std::string held = "sent while held";
    char body[64];
    ASSERT_GT(base64_encode(held.data(), held.size(), body, sizeof body), 0);
    ASSERT_TRUE(p.b.wait_event({"\"stream\":\"messages\"", std::string("\"body_b64\":\"") + body + "\""}, 60000))
        << p.b.all_seen() << p.why();
    // The first key-up since the hold began came after the radio read receive again (for the stuck
    // radio: after the unkey it obeyed).
    uint64_t released_us = 0, keyed_us = 0;
    for (const ScriptedRadioCommand &c : p.radio.commands()) {
        if (c.t_us <= begun_us) continue;
        if (c.text == "RX;" && c.t_us > lifted_us && !released_us) released_us = c.t_us;
        if (c.text == "TX;") {
            keyed_us = c.t_us;
            break;
        }
    }
    EXPECT_GT(keyed_us, lifted_us) << p.why();
    if (k.stuck) {
        EXPECT_TRUE(released_us != 0 && released_us < keyed_us) << p.why();
    }
    EXPECT_TRUE(p.run.nodes[0]->wait_for_output("audio_keyup_rig_hold_ended", 10000)) << p.why();
    const std::string out = p.out();
    for (const char *started : {"key_test_submitted", "tune_submitted", "rig_tune_submitted"})
        EXPECT_EQ(out.find(started), std::string::npos) << started << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Holds, ZevradCatNotOurs, ::testing::ValuesIn(kNotOursCases),
                         [](const ::testing::TestParamInfo<NotOursCase> &p) { return std::string(p.param.name); });

namespace {

// The fixture with no keying command and no transmit flag: a radio keyed by its VOX.
std::string vox_rig_file() {
    std::string text = test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR));
    for (const char *cut : {"[pmTx]\nCommand=(TX;)\n\n", "[pmRx]\nCommand=(RX;)\n\n", "Flag1=(.............1)|pmTx\n"}) {
        const size_t at = text.find(cut);
        if (at != std::string::npos) text.erase(at, std::strlen(cut));
    }
    return text;
}

}  // namespace

// A tune on the air when the radio starts to ignore the unkey, and a line sent meanwhile: the
// tune's unkey finds the transmitter stuck, and the line waits for it (held, never keyed onto it);
// once the radio obeys again the line goes.
TEST(ZevradCat, LineQueuedBehindAnUnkeyThatSticksIsHeld) {
    CatStation st;
    ASSERT_TRUE(st.start({}, "", {}, {"--transmit-at-start"})) << st.why();
    ASSERT_TRUE(st.z.wait_for_output("tune_block why=none", 30000)) << st.why();
    const size_t before = st.radio.commands().size();
    const std::string taken = st.op.cmd("\"command\":\"tune\",\"seconds\":4");
    ASSERT_NE(taken.find("\"type\":\"tune\",\"tune_secs\":4"), std::string::npos) << taken;
    ASSERT_TRUE(st.z.wait_for_output("tune_on_air", 30000)) << st.why();
    ASSERT_TRUE(st.radio.wait_command("TX;", st.radio.count("TX;") > 0 ? st.radio.count("TX;") : 1, 10000)) << st.why();
    kill(st.radio.child.pid, SIGUSR1);  // ignores the unkey from now on
    ASSERT_TRUE(st.radio.child.wait_for_output("ignore_unkey=1")) << st.radio.output();
    const size_t ignoring_from = st.radio.commands().size();
    EXPECT_EQ(st.op.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"queued behind the tune\""), kQueued);
    ASSERT_TRUE(st.z.wait_for_output("rig_ptt_stuck_unrecovered", 30000)) << st.why();
    ASSERT_TRUE(st.z.wait_for_output("audio_keyup_rig_held why=ptt_stuck", 30000)) << st.why();
    // Several more release attempts while the line waits.
    ASSERT_TRUE(st.radio.wait_command("RX;", st.radio.count("RX;") + 8, 30000)) << st.why();
    const auto cmds = st.radio.commands();
    const size_t first_ignored = cat_command_at(cmds, "RX;", ignoring_from);
    ASSERT_NE(first_ignored, std::string::npos) << st.why();
    EXPECT_EQ(cat_command_at(cmds, "TX;", first_ignored), std::string::npos)
        << "keyed onto the stuck transmitter: " << cat_joined_from(st.radio, before) << "\n"
        << st.z.output();
    EXPECT_EQ(st.z.output().find("audio_tx_keying_failed_abort"), std::string::npos) << st.why();

    // The line's key-up is the first after the hold: counted before it can come.
    const size_t keyups = st.radio.count("TX;");
    kill(st.radio.child.pid, SIGUSR1);  // obeys from now on
    ASSERT_TRUE(st.op.wait_event({"\"code\":\"ptt_stuck_cleared\""}, 30000)) << st.op.all_seen() << st.why();
    ASSERT_TRUE(st.z.wait_for_output("audio_keyup_rig_hold_ended why=ptt_stuck", 30000)) << st.why();
    EXPECT_TRUE(st.radio.wait_command("TX;", keyups + 1, 60000)) << st.why();
}

// Something at the key mark's name that is not the mark (a folder, as a full or read-only disk
// would refuse it too): the station keys nothing, says why with a critical notice, and keys again
// once the name is free.
TEST(ZevradCat, NoKeyWhileTheKeyMarkCannotBeWritten) {
    const TestEnv env{"ZEVRA_RIG_MARK_RETRY_MS", "300"};  // the mark is tried again every 300 ms
    CatStation st;
    ASSERT_TRUE(st.prepare()) << st.why();
    ASSERT_EQ(mkdir(st.mark().c_str(), 0700), 0) << st.mark();
    ASSERT_TRUE(st.launch({"--transmit-at-start"})) << st.why();
    ASSERT_TRUE(st.z.wait_for_output("tune_block why=none", 30000)) << st.why();
    if (st.radio.count("TX;") == 0 && st.z.output().find("refused_no_key_mark") == std::string::npos)
        st.op.cmd("\"command\":\"key_test\"");
    ASSERT_TRUE(st.op.wait_event({"\"code\":\"rig_key_mark_failed\"", "\"severity\":\"critical\"", "Zevra did not key the radio",
                                  "remove what stands at that name"},
                                 30000))
        << st.op.all_seen() << st.why();
    ASSERT_TRUE(st.z.wait_for_output("state=refused_no_key_mark", 10000)) << st.why();
    EXPECT_TRUE(st.z.wait_for_output("audio_keyup_rig_held why=key_mark_failed", 30000)) << st.why();
    std::string late;
    EXPECT_TRUE(cat_late_client_hears(
        st.port, {"\"code\":\"rig_key_mark_failed\"", "\"state\":\"raised\"", "\"blocks_tx\":true"}, &late))
        << late;
    // Asked meanwhile, a key test, a tune and the radio's tuner are refused saying why, never taken.
    ASSERT_TRUE(st.z.wait_for_output("tune_block why=key_mark_failed", 10000)) << st.why();
    ASSERT_TRUE(st.z.wait_for_output("rig_settings_withheld", 30000)) << st.why();
    for (const HeldAsk &ask : {HeldAsk{"\"command\":\"key_test\"", "key_test_refused"},
                               HeldAsk{"\"command\":\"tune\",\"seconds\":3", "tune_refused"},
                               HeldAsk{"\"command\":\"press_rig_control\",\"id\":\"tune\"", "tune_refused"}}) {
        const std::string reply = st.op.cmd(ask.body);
        EXPECT_TRUE(StationOperator::holds(reply, {"\"type\":\"error\"", std::string("\"code\":\"") + ask.code + "\"",
                                                   "cannot write its record of keying the radio"}))
            << ask.body << " -> " << reply;
    }
    EXPECT_EQ(st.radio.count("TX;") + st.radio.count("AC111;"), 0u) << st.why();
    // The name freed: the hold lifts by itself and the station keys again.
    ASSERT_EQ(rmdir(st.mark().c_str()), 0);
    ASSERT_TRUE(st.op.wait_event({"\"code\":\"rig_key_mark_failed_cleared\""}, 30000)) << st.op.all_seen() << st.why();
    if (st.radio.count("TX;") == 0) st.op.cmd_until("\"command\":\"key_test\"", {"Key test taken"}, 10000);
    EXPECT_TRUE(st.radio.wait_command("TX;", 1, 60000)) << st.op.all_seen() << st.why();
}

// A station that finds the radio transmitting at its start with an unreadable key mark cannot
// tell its own key-up from the operator's: it takes it as possibly its own, unkeys it and says so.
TEST(ZevradCat, KeyedRadioWithAnUnreadableMarkIsUnkeyed) {
    CatStation st;
    ASSERT_TRUE(st.prepare({"--keyed"})) << st.why();
    ASSERT_EQ(mkdir(st.mark().c_str(), 0700), 0) << st.mark();
    ASSERT_TRUE(st.launch()) << st.why();
    EXPECT_EQ(cat_first_key_command(st.radio, 0, 30000), "RX;") << st.why();
    ASSERT_TRUE(st.z.wait_for_output("rig_left_keyed_unkeyed how=open", 10000)) << st.why();
    std::string late;
    EXPECT_TRUE(cat_late_client_hears(
        st.port,
        {"\"code\":\"rig_left_keyed\"", "could not read its record of keying the radio", "Zevra unkeyed it."},
        &late))
        << late << st.why();
    EXPECT_EQ(st.z.output().find("rig_ptt_foreign_tx"), std::string::npos) << st.why();
}

// A station keyed by the radio's VOX (no keying command, no transmit flag) finds a key mark at its
// start: it keys nothing, lays no mark, and says it could not unkey the radio.
TEST(ZevradCat, VoxStationAfterACrashSaysItCouldNotUnkey) {
    CatStation st;
    ASSERT_TRUE(st.prepare({}, vox_rig_file())) << st.why();
    ASSERT_TRUE(rig_key_mark_set(st.mark().c_str()));
    ASSERT_TRUE(st.launch()) << st.why();
    std::string late;
    EXPECT_TRUE(cat_late_client_hears(st.port,
                                      {"\"code\":\"rig_left_keyed\"", "no control of the radio's transmitter",
                                       "could not unkey it: check the radio."},
                                      &late))
        << late << st.why();
    EXPECT_EQ(late.find("sent it an unkey"), std::string::npos) << late;
    ASSERT_TRUE(st.z.wait_for_output("rig_left_keyed_unkeyed how=open state=no_control", 10000)) << st.why();
    EXPECT_FALSE(rig_key_mark_present(st.mark().c_str()));
    EXPECT_EQ(st.radio.count("RX;") + st.radio.count("TX;"), 0u) << st.why();
}

// Killed while the radio self test had the power lowered: the next start puts the power from
// before the test back and tells the operator what it found.
TEST(ZevradCat, SelfTestPowerPutBackAfterACrash) {
    CatStation st;
    ASSERT_TRUE(st.start({}, "", {}, {"--transmit-at-start"})) << st.why();
    ASSERT_TRUE(st.z.wait_for_output("tune_block why=none", 30000)) << st.why();
    ASSERT_TRUE(st.z.wait_for_output("rig_settings_withheld", 30000)) << st.why();
    const std::string taken = st.op.cmd("\"command\":\"radio_self_test\",\"lower_power\":true");
    ASSERT_NE(taken.find("\"type\":\"radio_self_test\""), std::string::npos) << taken;
    ASSERT_TRUE(st.radio.wait_command("PC005;", 1, 60000)) << st.op.all_seen() << st.why();
    ASSERT_TRUE(st.z.wait_for_output("rig_power_min status=ok", 10000)) << st.why();
    st.z.stop(SIGKILL);
    EXPECT_EQ(st.radio.count("PC050;"), 0u) << st.why();
    const size_t from = st.radio.commands().size();
    ASSERT_TRUE(st.launch()) << st.why();
    ASSERT_TRUE(st.radio.wait_command("PC050;", 1, 30000)) << st.why();
    EXPECT_NE(cat_command_at(st.radio.commands(), "PC050;", from), std::string::npos) << st.why();
    std::string late;
    EXPECT_TRUE(cat_late_client_hears(st.port,
                                      {"\"code\":\"rig_power_left_lowered\"", "the radio was at 5 W",
                                       "put it back to 50 W, its power before the test."},
                                      &late))
        << late << st.why();
    // Put back once: a third start has nothing owed.
    st.z.stop();
    const size_t third = st.radio.commands().size();
    ASSERT_TRUE(st.launch()) << st.why();
    ASSERT_TRUE(st.radio.wait_command("IF;", st.radio.count("IF;") + 3, 30000)) << st.why();
    EXPECT_EQ(cat_command_at(st.radio.commands(), "PC050;", third), std::string::npos) << st.why();
    EXPECT_EQ(st.z.output().find("rig_power_left_lowered"), std::string::npos) << st.why();
}

// Stopped (SIGSTOP) while a tune is on the air and continued after its length has passed on the
// wall clock: the tune ends at once, the radio unkeyed within a poll or so, not where it stood.
TEST(ZevradCat, TuneStoppedPastItsLengthEndsAtTheContinue) {
    CatStation st;
    ASSERT_TRUE(st.start({}, "", {}, {"--transmit-at-start"})) << st.why();
    ASSERT_TRUE(st.z.wait_for_output("tune_block why=none", 30000)) << st.why();
    const std::string taken = st.op.cmd("\"command\":\"tune\",\"seconds\":5");
    ASSERT_NE(taken.find("\"tune_secs\":5"), std::string::npos) << taken;
    ASSERT_TRUE(st.z.wait_for_output("tune_on_air", 30000)) << st.why();
    const size_t keyed_at = st.radio.commands().size();
    // Stopped with the tone on the air: past the start of the tune, a few polls into it.
    ASSERT_TRUE(st.radio.wait_command("IF;", st.radio.count("IF;") + 3, 10000)) << st.why();
    ASSERT_EQ(kill(st.z.pid, SIGSTOP), 0);
    // The stall is what is tested: the daemon cannot be waited on while it is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(7000));
    const size_t unkeys = st.radio.count("RX;");
    const uint64_t continued_us = cat_monotonic_us();
    ASSERT_EQ(kill(st.z.pid, SIGCONT), 0);
    ASSERT_TRUE(st.radio.wait_command("RX;", unkeys + 1, 10000)) << st.why();
    const auto cmds = st.radio.commands();
    const size_t rx = cat_command_at(cmds, "RX;", keyed_at);
    ASSERT_NE(rx, std::string::npos) << st.why();
    // Where it stood the tune had more than 3 s still to go.
    EXPECT_LT(cmds[rx].t_us, continued_us + 1500000) << "unkeyed " << (cmds[rx].t_us - continued_us) / 1000
                                                       << " ms after the continue\n"
                                                       << st.why();
    EXPECT_TRUE(st.z.wait_for_output("tune_wall_limit", 10000)) << st.why();
    ASSERT_TRUE(st.op.wait_event({"\"code\":\"tune_past_limit\""}, 10000)) << st.op.all_seen();
}

namespace {

// The length of the scripted radio's answer to each command it answers (tools/scripted-radio).
size_t scripted_answer_length(const std::string &cmd) {
    static const std::pair<const char *, size_t> lengths[] = {
        {"FA;", 14}, {"IF;", 16}, {"MD;", 4},  {"PC;", 6},  {"RM1;", 8}, {"RM5;", 8}, {"RM6;", 8},
        {"ID;", 7},  {"FV;", 7},  {"EX064;", 7}, {"SH;", 5}, {"DI;", 4},  {"AI;", 4},  {"FB;", 14},
    };
    for (const auto &[c, n] : lengths)
        if (cmd == c) return n;
    return 0;
}

class ZevradCatLate : public ::testing::TestWithParam<const char *> {};

}  // namespace

// A radio that answers every command late but keys at once (400 ms: within the station's read
// time; 700 ms: past it): over many key-ups no transmission is cut for a key-up taken as refused,
// no stuck alarm is raised, and no answer is taken for another command's (every answer the wire
// log calls valid has the length of its own command's answer).
TEST_P(ZevradCatLate, AnswersAreNeverTakenForTheNextQuestion) {
    const char *late = GetParam();
    CatStation st;
    ASSERT_TRUE(st.start({"--answer-after", late}, "", {{"cat_wire_log", "1"}}, {"--transmit-at-start"})) << st.why();
    ASSERT_TRUE(st.z.wait_for_output("tune_block why=none", 60000)) << st.why();
    // Key tests one after another (and any beacon between), each keyed while a poll's read is in
    // flight or its answer is still on the way.
    for (size_t n = 1; n <= 6; n++) {
        const size_t unkeys = st.radio.count("RX;");
        const std::string taken = st.op.cmd_until("\"command\":\"key_test\"", {"Key test taken"}, 30000);
        ASSERT_NE(taken.find("Key test taken"), std::string::npos) << taken << st.why();
        ASSERT_TRUE(st.radio.wait_command("RX;", unkeys + 1, 30000)) << st.why();
    }
    const std::string out = st.z.output();
    EXPECT_EQ(out.find("audio_tx_keying_failed_abort"), std::string::npos) << st.why();
    EXPECT_EQ(out.find("rig_ptt_stuck_detected"), std::string::npos) << st.why();
    EXPECT_EQ(st.op.count({"\"code\":\"ptt_stuck\""}), 0u) << st.op.all_seen();
    size_t valid = 0;
    for (size_t at = station_output_line(out, {"cat_verdict verdict=valid"}); at != std::string::npos;
         at = station_output_line(out, {"cat_verdict verdict=valid"}, at + 1)) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t c = line.find(" cmd="), n = line.find(" n=");
        ASSERT_TRUE(c != std::string::npos && n != std::string::npos) << line;
        std::string cmd = line.substr(c + 5, line.find(' ', c + 5) - c - 5);
        if (!cmd.empty() && cmd.front() == '"') cmd = cmd.substr(1, cmd.size() - 2);
        const size_t want = scripted_answer_length(cmd);
        if (want == 0) continue;
        valid++;
        EXPECT_EQ(size_t(std::atoi(line.c_str() + n + 3)), want) << line;
    }
    EXPECT_GT(valid, 0u) << st.why();
}

INSTANTIATE_TEST_SUITE_P(Late, ZevradCatLate, ::testing::Values("400", "700"),
                         [](const ::testing::TestParamInfo<const char *> &p) { return std::string("Ms") + p.param; });

// A power the rig file's power command cannot carry (a fraction of a watt in a field of whole
// watts): the answer claims nothing was sent, the rig's note says it was not, and nothing went.
TEST(ZevradCat, PowerAnswerClaimsNothingTheRadioWasNotSent) {
    CatStation st;
    ASSERT_TRUE(st.start()) << st.why();
    ASSERT_TRUE(st.z.wait_for_output("rig_settings_withheld", 30000)) << st.why();
    const std::string answer = st.op.cmd("\"command\":\"set_rig_power\",\"watts\":12.5");
    EXPECT_EQ(answer.find("Sent to the radio"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"type\":\"set_rig_power\""), std::string::npos) << answer;
    ASSERT_TRUE(st.z.wait_for_output("rig_operator_set what=power", 10000)) << st.why();
    EXPECT_NE(station_output_line(st.z.output(), {"rig_operator_set what=power", "ok=false", "nothing was sent"}),
              std::string::npos)
        << st.why();
    for (const ScriptedRadioCommand &c : st.radio.commands())
        EXPECT_TRUE(c.text.rfind("PC", 0) != 0 || c.text == "PC;") << c.text;
}

// The answer to a power write says whether the radio was sent it: a power the rig file's command
// can carry goes, and the answer gives what the radio then reads; one it cannot carry (a fraction
// of a watt in a field of whole watts) is not sent, and the answer says so and why.
TEST(ZevradCat, PowerAnswerSaysWhetherTheRadioWasSentIt) {
    CatStation st;
    ASSERT_TRUE(st.start()) << st.why();
    ASSERT_TRUE(st.z.wait_for_output("rig_settings_withheld", 30000)) << st.why();
    struct Case {
        const char *watts;
        std::vector<std::string> parts;
        const char *command;  // what the radio gets, empty for nothing
    } cases[] = {
        {"40",
         {"\"type\":\"set_rig_power\"", "\"sent\":true", "Sent to the radio: it reads 40 W.",
          "\"read_back_w\":40.0"},
         "PC040;"},
        {"12.5",
         {"\"type\":\"set_rig_power\"", "\"sent\":false", "cannot carry 12.5 W; nothing was sent."},
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.watts);
        const size_t before = st.radio.commands().size();
        const std::string answer =
            st.op.cmd(std::string("\"command\":\"set_rig_power\",\"watts\":") + c.watts);
        EXPECT_TRUE(StationOperator::holds(answer, c.parts)) << answer;
        const std::string sent = cat_joined_from(st.radio, before);
        if (c.command[0])
            EXPECT_NE(sent.find(c.command), std::string::npos) << sent;
        else
            EXPECT_EQ(sent.find("PC0"), std::string::npos) << sent;
    }
}

// Killed while keyed, its record of keying removed before the next start: the radio found
// transmitting is not said to be another's, only what the station knows, and it is left alone.
TEST(ZevradCat, ARadioFoundKeyedWithNoRecordIsToldAsFound) {
    CatStation st;
    ASSERT_TRUE(st.start({"--ignore-unkey"}, "", {}, {"--transmit-at-start"})) << st.why();
    ASSERT_TRUE(st.keyed_by_station()) << st.op.all_seen() << st.why();
    st.z.stop(SIGKILL);
    ASSERT_TRUE(rig_key_mark_present(st.mark().c_str())) << st.mark();
    ASSERT_EQ(unlink(st.mark().c_str()), 0) << st.mark();
    kill(st.radio.child.pid, SIGUSR1);  // would obey an unkey from now on
    ASSERT_TRUE(st.radio.child.wait_for_output("ignore_unkey=0")) << st.radio.output();
    const size_t from = st.radio.commands().size();
    ASSERT_TRUE(st.launch()) << st.why();
    ASSERT_TRUE(st.z.wait_for_output("rig_ptt_foreign_tx found=at_open", 30000)) << st.why();
    std::string late;
    EXPECT_TRUE(cat_late_client_hears(
        st.port,
        {"\"code\":\"rig_transmit_not_ours\"", "\"state\":\"raised\"",
         "was transmitting when Zevra connected to it", "Zevra has no record that it keyed it"},
        &late))
        << late << st.why();
    EXPECT_EQ(late.find("Zevra did not key it"), std::string::npos) << late;
    EXPECT_EQ(cat_first_key_command(st.radio, from, 1000), "") << st.why();
}

// A radio that leaves one command unanswered and then answers again as before: the station does
// not drop the answers that follow for the one it missed, so the radio is never taken as lost
// and its polls read valid again at once.
TEST(ZevradCat, OneUnansweredCommandIsNotTakenForALostRadio) {
    CatStation st;
    ASSERT_TRUE(st.start({}, "", {{"cat_wire_log", "1"}, {"rig_poll_ms", "50"}})) << st.why();
    ASSERT_TRUE(st.radio.wait_command("IF;", 10, 20000)) << st.why();
    kill(st.radio.child.pid, SIGUSR2);  // silent for the next command
    ASSERT_TRUE(st.radio.child.wait_for_output("ignored=silent")) << st.radio.output();
    kill(st.radio.child.pid, SIGUSR2);
    ASSERT_TRUE(st.radio.child.wait_for_output("silent=0")) << st.radio.output();
    const size_t from = st.z.output().size();
    ASSERT_TRUE(st.radio.wait_command("IF;", st.radio.count("IF;") + 12, 20000)) << st.why();
    const std::string out = st.z.output();
    EXPECT_EQ(out.find("rig_device_lost"), std::string::npos) << st.why();
    EXPECT_EQ(st.op.count({"\"code\":\"rig_lost\""}), 0u) << st.op.all_seen();
    // Of the polls after the missed command, at most the first two fail.
    size_t failed = 0, valid = 0;
    for (size_t at = station_output_line(out, {"cat_verdict", "cmd=IF;"}, from); at != std::string::npos;
         at = station_output_line(out, {"cat_verdict", "cmd=IF;"}, at + 1)) {
        const std::string line = out.substr(at, out.find('\n', at) - at);
        if (line.find("verdict=valid") != std::string::npos)
            valid++;
        else if (valid == 0)
            failed++;
        else
            ADD_FAILURE() << "a poll failed after the radio answered again: " << line;
    }
    EXPECT_LE(failed, 2u) << st.why();
    EXPECT_GE(valid, 8u) << st.why();
}
