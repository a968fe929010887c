// What the rig thread's polls read besides the transmit state: the status turns by capability and
// their extension when the transmitting side moves, the turns' rotation on the test rig, the
// firmware read once per connection, and on the scripted radio the data-mode check and firmware
// read once per connect, the SWR meter read on keyed polls, and two dials in split told and
// cleared when the rig changes.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_wire.h"
#include "tests/daemon/rig/rig_fixture.h"
#include "tests/support/log_events.h"
#include "tests/support/scripted_radio_run.h"
#include "tests/support/test_env.h"

namespace {

std::vector<int> turn(uint32_t caps, int index) {
    int list[8];
    const int n = rig_status_turn(caps, index, list);
    return std::vector<int>(list, list + n);
}

TEST(RigStatusTurn, ReadsByCapability) {
    const uint32_t freq = RIG_CAP_GET_FREQ, mode = RIG_CAP_GET_MODE, sides = RIG_CAP_SIDES;
    const uint32_t power = RIG_CAP_POWER | RIG_CAP_POWER_WATTS;
    struct Case {
        uint32_t caps;
        int turn;
        std::vector<int> reads;
    } cases[] = {
        {freq, 0, {1}},
        {freq, 1, {}},
        {freq | mode, 1, {2}},
        {freq | mode | sides, 1, {4, 2}},
        {RIG_CAP_POWER, 2, {}},  // a power without watts is not read
        {power, 2, {3}},
        {sides, 3, {4, 7}},
        {sides | RIG_CAP_SIDE_VFO_READ | RIG_CAP_SIDE_SPLIT_READ, 3, {4, 5, 6, 7}},
        {RIG_CAP_SIDE_VFO_READ, 3, {}},
    };
    for (const Case &c : cases) EXPECT_EQ(turn(c.caps, c.turn), c.reads) << std::hex << c.caps << " turn " << c.turn;
}

TEST(RigStatusTurn, SideMovedExtendsTheTurnOnce) {
    const uint32_t all = RIG_CAP_GET_FREQ | RIG_CAP_GET_MODE | RIG_CAP_SIDES | RIG_CAP_SIDE_VFO_READ | RIG_CAP_SIDE_SPLIT_READ;
    struct Case {
        uint32_t caps;
        std::vector<int> list;
        int index;
        std::vector<int> after;
    } cases[] = {
        {all, {4, 2}, 0, {4, 5, 6, 7, 1, 2}},           // mode already stands later: inserted before it
        {all, {1}, 0, {1, 7, 1, 2}},                      // details only after a transmit-side read
        {all, {4, 5, 6, 7}, 0, {4, 5, 6, 7, 1, 2}},
        {RIG_CAP_SIDES | RIG_CAP_GET_FREQ, {4, 2}, 0, {4, 7, 1, 2}},
        {all, {4, 3, 3, 3, 3, 3, 3}, 0, {4, 5, 3, 3, 3, 3, 3, 3}},  // eight at most
    };
    for (const Case &c : cases) {
        int list[8] = {};
        for (size_t i = 0; i < c.list.size(); i++) list[i] = c.list[i];
        const int n = rig_status_turn_side_moved(c.caps, list, int(c.list.size()), c.index);
        EXPECT_EQ(std::vector<int>(list, list + n), c.after);
    }
}

class RigPoll : public ::testing::Test {
protected:
    void SetUp() override { log_events_start(); }
};

TEST_F(RigPoll, StatusTurnsRotateOnePerTenPolls) {
    struct Case {
        bool power_watts;
        int polls;
        int freq_reads;  // turns: frequency, mode (, power)
    } cases[] = {{false, 40, 2}, {true, 60, 2}};
    for (const Case &c : cases) {
        Station s;
        s.start_dummy([&](rig_backend *b) { rig_dummy_set_power_watts(b, c.power_watts); });
        const uint64_t mark = s.clk.waits.load();
        rig_thread_post_set_freq(s.t, 7074000);  // a dial of 0 is no reading
        ASSERT_TRUE(s.clk.settled(mark));
        ASSERT_TRUE(s.clk.run_for(uint64_t(c.polls) * 175 + 50));
        const rig_snapshot snap = s.snap();
        EXPECT_EQ(snap.freq_reads, c.freq_reads) << c.power_watts;
        EXPECT_TRUE(snap.mode_known);
        EXPECT_EQ(snap.power_known, c.power_watts);
    }
}

TEST_F(RigPoll, FirmwareIsReadOncePerConnection) {
    struct Case {
        const char *firmware;
        int state;
        const char *level;
    } cases[] = {{"FW 1.02", 2, "info"}, {"", 1, "warn"}};
    for (const Case &c : cases) {
        log_events_start();
        Station s;
        s.start_dummy([&](rig_backend *b) { rig_dummy_set_firmware(b, c.firmware); });
        ASSERT_TRUE(s.clk.run_for(20 * 175));
        const rig_snapshot snap = s.snap();
        EXPECT_EQ(snap.firmware_state, c.state);
        EXPECT_STREQ(snap.firmware_text, c.firmware);
        EXPECT_EQ(rig_dummy_firmware_reads(s.b), 1);
        const auto lines = log_events_named("rig_firmware_read");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(log_event_text(lines[0], "level"), c.level);
    }
}

// The rig thread in real time over the scripted radio.
class RigPollScripted : public ::testing::Test {
protected:
    TestTempDir rigs{"zevra-rigs"};
    ScriptedRadio radio;
    rig_thread *t = nullptr;

    void SetUp() override {
        log_events_start();
        const std::string fixture = test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR));
        ASSERT_TRUE(test_write_file(rigs.path + "/scripted.ini", fixture));
        const char *dirs[] = {rigs.path.c_str()};
        rig_files_set_dirs(dirs, 1);
        ASSERT_TRUE(radio.start(ZEVRA_BIN_DIR)) << radio.output();
        t = scripted_rig_thread(radio.port);
        ASSERT_NE(t, nullptr);
    }
    void TearDown() override {
        rig_thread_destroy(t);
        radio.stop();
        rig_files_set_dirs(nullptr, 0);
    }
};

TEST_F(RigPollScripted, ModeCheckAndFirmwareOnceAndSwrWhileKeyed) {
    ASSERT_TRUE(radio.wait_command("FV;", 1, 20000)) << radio.joined();
    ASSERT_TRUE(radio.wait_command("FA;", 3, 20000)) << radio.joined();  // polls went on
    auto checks = log_events_named("rig_mode_check");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(log_event_text(checks[0], "want"), "data-usb");
    EXPECT_EQ(log_event_text(checks[0], "read"), "usb");
    EXPECT_EQ(log_event_text(checks[0], "action"), "proposed (written only with the operator's answer)");
    const auto fw = log_events_named("rig_firmware_read");
    ASSERT_EQ(fw.size(), 1u);
    rig_snapshot snap{};
    rig_thread_snapshot(t, &snap);
    EXPECT_EQ(snap.firmware_state, 2);
    EXPECT_EQ(radio.count("RM6;"), 0u) << "SWR is read only while keyed";
    rig_thread_post_key(t, true);
    ASSERT_TRUE(radio.wait_command("RM6;", 2, 20000)) << radio.joined();
    rig_thread_post_key(t, false);
    ASSERT_TRUE(radio.wait_command("RX;", 1, 20000));
    rig_thread_snapshot(t, &snap);
    EXPECT_TRUE(snap.swr_known);
    EXPECT_EQ(radio.count("FV;"), 1u);
    EXPECT_EQ(log_events_named("rig_mode_check").size(), 1u);
}

// Waits (real time) until the snapshot satisfies ok.
template <class F>
bool snap_until(rig_thread *t, F ok, int ms = 20000) {
    rig_snapshot snap{};
    for (int i = 0; i < ms; i++) {
        rig_thread_snapshot(t, &snap);
        if (ok(snap)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(RigPollScripted, TransmittingControlIsWatchedAndStopped) {
    rig_controls_view view{};
    rig_thread_controls_view(t, &view);
    ASSERT_EQ(view.count, 1);
    EXPECT_STREQ(view.controls[0].name, "tune");
    EXPECT_EQ(rig_thread_control_find(t, "tune"), 0);
    EXPECT_EQ(rig_thread_control_find(t, "tuner"), -1);

    // A value the control does not have, or the press without its transmit flag: nothing sent.
    const uint64_t bad = rig_thread_post_control_tx(t, "tune", 7);
    ASSERT_TRUE(snap_until(t, [&](const rig_snapshot &s) { return s.control_tx_seq == bad; }));
    rig_thread_post_control(t, "tune", 1);
    ASSERT_TRUE(snap_until(t, [](const rig_snapshot &s) { return s.result_count == 2; }));
    rig_snapshot snap{};
    rig_thread_snapshot(t, &snap);
    EXPECT_STREQ(snap.result_text, "Not changed: this radio's rig file has no such control or value.");
    EXPECT_EQ(radio.count("AC111;"), 0u);

    const uint64_t seq = rig_thread_post_control_tx(t, "tune", 1);
    ASSERT_NE(seq, 0u);
    ASSERT_TRUE(snap_until(t, [](const rig_snapshot &s) { return s.control_transmitted && s.keyed; }));
    rig_thread_snapshot(t, &snap);
    EXPECT_TRUE(snap.control_tx_active);
    // An operator change while the tuner transmits is refused.
    rig_thread_post_set_freq(t, 14075000);
    ASSERT_TRUE(snap_until(t, [](const rig_snapshot &s) { return s.result_count == 3; }));
    rig_thread_snapshot(t, &snap);
    EXPECT_STREQ(snap.result_text, "Not changed: the radio is transmitting or about to. Try again when it is back on receive.");
    rig_thread_post_control_abort(t, seq);
    ASSERT_TRUE(snap_until(t, [](const rig_snapshot &s) { return !s.control_tx_active; }));
    rig_thread_snapshot(t, &snap);
    EXPECT_STREQ(snap.result_text, "Stopped.");
    EXPECT_EQ(snap.control_tx_seq, seq);
    EXPECT_TRUE(snap.control_transmitted);
    EXPECT_FALSE(snap.keyed);
    EXPECT_EQ(radio.count("AC110;"), 1u);
    const auto ends = log_events_named("rig_control_tx_end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(log_event_text(ends[0], "how"), "abort");
}

}  // namespace

namespace {

TEST(RigPollSplit, TwoDialsInSplitAreToldAndCleared) {
    // The sides are read in a status turn: one every other poll.
    const TestEnv env{"ZEVRA_RIG_STATUS_EVERY_POLLS", "2"};
    struct Case {
        const char *name;
        std::vector<std::string> switches;
        bool radio_leaves;  // the operator leaves split at the radio, else the rig is changed
    } cases[] = {{"radio", {"--tx-vfo", "B"}, true}, {"rig change", {"--tx-vfo", "B"}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_events_start();
        TestTempDir rigs{"zevra-split-rigs"};
        const std::string fixture = test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR));
        ASSERT_TRUE(test_write_file(rigs.path + "/scripted.ini", fixture + scripted_radio_sides_sections()));
        const char *dirs[] = {rigs.path.c_str()};
        rig_files_set_dirs(dirs, 1);
        ScriptedRadio radio;
        ASSERT_TRUE(radio.start(ZEVRA_BIN_DIR, c.switches)) << radio.output();
        rig_thread *t = scripted_rig_thread(radio.port);
        ASSERT_NE(t, nullptr);
        Notices notices;
        rig_thread_set_notify(t, Notices::notify, &notices);
        ASSERT_TRUE(snap_until(t, [](const rig_snapshot &s) { return s.split == 1 && s.tx_side == 1; }, 30000))
            << radio.joined();
        for (int i = 0; i < 20000 && notices.count("rig_split_two_dials") == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(notices.count("rig_split_two_dials"), 1);
        rig_snapshot snap{};
        rig_thread_snapshot(t, &snap);
        EXPECT_EQ(snap.rx_side, 0);
        EXPECT_EQ(snap.split_rx_dial_hz, 14074000u);
        EXPECT_EQ(snap.freq_hz, 7074000u) << "the dial Zevra works on is the transmitting side's";
        EXPECT_EQ(log_event_field(log_events_named("rig_split").back(), "two_dials"), "true");

        if (c.radio_leaves) {
            kill(radio.child.pid, SIGALRM);
            ASSERT_TRUE(radio.child.wait_for_output("split=0")) << radio.output();
            for (int i = 0; i < 30000 && notices.count("rig_split_two_dials_cleared") == 0; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(log_event_field(log_events_named("rig_split").back(), "two_dials"), "false");
        } else {
            rig_config dummy;
            dummy.kind = RIG_KIND_DUMMY;
            ASSERT_EQ(rig_thread_reconfigure(t, &dummy), 0);
        }
        EXPECT_EQ(notices.count("rig_split_two_dials_cleared"), 1);
        EXPECT_EQ(notices.count("rig_split_two_dials"), 1);
        rig_thread_destroy(t);
        radio.stop();
        rig_files_set_dirs(nullptr, 0);
    }
}


// A status turn that a key intent interrupts after its first read keeps the reads it did not make
// and makes them first at the next status poll, before any new turn.
TEST(RigPollTurns, AKeyIntentLeavesTheRestOfTheTurnForTheNextPoll) {
    const TestEnv env{"ZEVRA_RIG_STATUS_EVERY_POLLS", "2"};  // a status turn every other poll
    log_events_start();
    TestTempDir rigs{"zevra-turn-rigs"};
    // The sides turn reads the transmit side ("FT;"), then the split detail ("SP;"), which the
    // scripted radio does not answer: only the order on the wire counts here.
    const std::string details = "\n[STATUS6]\nCommand=(SP;)\nReplyEnd=(;)\nFlag1=(..0)|pmSplitOff\nFlag2=(..1)|pmSplitOn\n";
    const std::string fixture = test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR));
    ASSERT_TRUE(test_write_file(rigs.path + "/scripted.ini", fixture + scripted_radio_sides_sections() + details));
    const char *dirs[] = {rigs.path.c_str()};
    rig_files_set_dirs(dirs, 1);
    ScriptedRadio radio;
    ASSERT_TRUE(radio.start(ZEVRA_BIN_DIR)) << radio.output();
    // Each command holds the port for 250 ms: a key intent asked for when the turn's side read goes
    // out is pending before the turn's next read.
    rig_config c;
    c.kind = RIG_KIND_OMNIRIG;
    c.device = radio.port.c_str();
    c.ini = "scripted.ini";
    c.baud = 9600;
    c.cat_pause_ms = 250;
    // Every exchange's verdict is logged: the side reads the station has judged (its answer read).
    rig_wire_set(true);
    const auto side_reads_judged = [] {
        size_t n = 0;
        for (const std::string &e : log_events_named("cat_verdict")) n += log_event_field(e, "cmd") == "FT;";
        return n;
    };
    rig_control *rig = rig_control_open_ex(&c, nullptr);
    ASSERT_NE(rig, nullptr);
    rig_thread *t = rig_thread_create_poll(rig, 50);
    ASSERT_NE(t, nullptr);
    // Turns go frequency, side and mode, power, sides: after a sides turn, the second side read is
    // the next sides turn's first.
    ASSERT_TRUE(radio.wait_command("SP;", 1, 60000)) << radio.joined();
    const size_t sides = radio.count("FT;");
    const size_t judged = side_reads_judged();
    ASSERT_TRUE(radio.wait_command("FT;", sides + 2, 60000)) << radio.joined();
    // Keyed once its answer is read, in the pause before the turn's next read (not while the read
    // is under way, which the key would cut short and leave to be made again).
    for (int i = 0; i < 20000 && side_reads_judged() < judged + 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(side_reads_judged(), judged + 2) << radio.joined();
    rig_thread_post_key(t, true);
    ASSERT_TRUE(radio.wait_command("TX;", 1, 20000)) << radio.joined();
    rig_thread_post_key(t, false);
    ASSERT_TRUE(radio.wait_command("RX;", 1, 20000)) << radio.joined();
    ASSERT_TRUE(radio.wait_command("FA;", radio.count("FA;") + 1, 60000)) << radio.joined();
    rig_thread_destroy(t);

    // The turn's reads after the interrupted side read, polls left out.
    std::vector<std::string> after;
    size_t seen_ft = 0;
    bool from = false;
    for (const ScriptedRadioCommand &cmd : radio.commands()) {
        if (cmd.text == "FT;" && ++seen_ft == sides + 2) from = true;
        if (from && cmd.text != "IF;") after.push_back(cmd.text);
    }
    const std::vector<std::string> want = {"FT;", "TX;", "RX;", "SP;", "FA;"};
    ASSERT_GE(after.size(), want.size()) << radio.joined();
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + std::ptrdiff_t(want.size())), want)
        << radio.joined();
    radio.stop();
    rig_files_set_dirs(nullptr, 0);
    rig_wire_set(false);
}

}  // namespace
