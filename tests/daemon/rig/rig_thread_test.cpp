// The rig thread on a clock the test steps, with the test rig (or a keying line on a pty through
// a recording line driver): key intents ahead of everything and only the latest written, key-ups
// confirmed or refused within 60 ms, polls held back around keying, a validated rig left alone
// while keyed, the stuck-transmitter release, a foreign transmission reported, device loss from
// failed reads and from the port, reopening every 5 s, a rig change settling the key in flight,
// and the unkey at shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_dummy.h"
#include "daemon/rig/rig_serial.h"
#include "daemon/rig/rig_thread.h"
#include "tests/daemon/rig/rig_fixture.h"
#include "tests/support/log_events.h"

namespace {

std::vector<std::string> key_lines(const char *reason) {
    std::vector<std::string> out;
    for (const std::string &e : log_events_named("rig_thread_key"))
        if (log_event_text(e, "reason") == reason) out.push_back(e);
    return out;
}

class RigThread : public ::testing::Test {
protected:
    void SetUp() override { log_events_start(); }
};

TEST_F(RigThread, KeyUpConfirmedByItsRead) {
    Station s;
    s.start_dummy();
    const uint64_t seq = s.key(true);
    const auto lines = key_lines("request");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(log_event_field(lines[0], "confirmed"), "true");
    EXPECT_EQ(log_event_text(lines[0], "state"), "keyed");
    EXPECT_EQ(log_event_text(lines[0], "check"), "auto_poll");
    EXPECT_FALSE(rig_thread_key_refused(s.t, seq));
    EXPECT_FALSE(rig_thread_key_refused(s.t, 0));
    EXPECT_EQ(s.snap().station_keyed, 1);
    EXPECT_EQ(s.snap().keyed, 1);
    EXPECT_TRUE(station_key_wanted(s.t));
}

// While the thread writes the first intent, two more arrive: only the last is written, and the
// overwritten one answers with its outcome.
TEST_F(RigThread, OfTwoIntentsOnlyTheLatestIsWritten) {
    Station s;
    s.start_dummy([](rig_backend *b) { rig_dummy_set_key_delay_ms(b, 300); });
    const uint64_t first = rig_thread_post_key(s.t, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64_t second = rig_thread_post_key(s.t, false);
    const uint64_t third = rig_thread_post_key(s.t, true);
    for (int i = 0; i < 500 && s.snap().last_key_seq != third; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(s.snap().last_key_seq, third);
    EXPECT_EQ(s.writes(), "key key");
    EXPECT_FALSE(rig_thread_key_refused(s.t, first));
    EXPECT_FALSE(rig_thread_key_refused(s.t, second));
    EXPECT_LT(first, second);
}

// A radio that reads receive after a key-up: read once before the key-up is written (no read
// was made yet), then every 20 ms for 60 ms, then refused.
TEST_F(RigThread, KeyUpThatReadsReceiveIsRefusedAfter60Ms) {
    Station s;
    s.start_dummy([](rig_backend *b) { rig_dummy_set_never_keys(b, true); });
    const int64_t t0 = int64_t(s.clk.now.load());
    const uint64_t seq = s.key(true);
    EXPECT_EQ(s.events('p'), (std::vector<int64_t>{t0, t0, t0 + 20, t0 + 40, t0 + 60}));
    const auto lines = key_lines("request");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(log_event_text(lines[0], "state"), "unkeyed");
    EXPECT_EQ(log_event_int(lines[0], "reads"), 4);
    EXPECT_EQ(log_event_int(lines[0], "ms"), 60);
    EXPECT_TRUE(rig_thread_key_refused(s.t, seq));
    EXPECT_EQ(s.snap().keyed, 0);
}

// Polls every period; none while a key-up is expected (until 100 ms after it, or two periods and
// 100 ms after the last poll); after a key, the next poll a full period later.
TEST_F(RigThread, PollsHeldAroundKeying) {
    Station s;
    s.start_dummy();
    ASSERT_TRUE(s.clk.run_for(1000));
    const auto polls = s.events('p');
    ASSERT_GE(polls.size(), 4u);
    for (size_t i = 1; i < polls.size(); i++) EXPECT_EQ(polls[i] - polls[i - 1], 175) << i;
    const int64_t last = polls.back();
    const uint64_t at = s.clk.now.load() + 120;
    rig_thread_key_intent(s.t, at);
    ASSERT_TRUE(s.clk.run_for(400));
    const auto held = s.events('p');
    ASSERT_GT(held.size(), polls.size());
    const int64_t next = held[polls.size()];
    EXPECT_GE(next, std::min(int64_t(at) + 100, last + 2 * 175 + 100));
    rig_thread_key_intent(s.t, 0);
    rig_dummy_events_clear(s.b);
    const int64_t keyed_at = int64_t(s.clk.now.load());
    s.key(true);
    ASSERT_TRUE(s.clk.run_for(500));
    const auto after = s.events('p');
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[0], keyed_at);  // the key-up's own read
    EXPECT_EQ(after[1], keyed_at + 175);
}

// A rig that confirms its own transmissions gets nothing while keyed; its unkey is confirmed at the
// next poll.
TEST_F(RigThread, ValidatedRigLeftAloneWhileKeyed) {
    Station s;
    s.start_dummy([](rig_backend *b) { rig_dummy_set_tx_validation(b, 0); });
    EXPECT_EQ(rig_thread_key_check_ms(s.t), 0);
    s.key(true);
    EXPECT_EQ(log_event_text(key_lines("request")[0], "check"), "0");
    rig_dummy_events_clear(s.b);
    ASSERT_TRUE(s.clk.run_for(1000));
    EXPECT_TRUE(s.events('p').empty());
    s.key(false);
    EXPECT_TRUE(s.events('p').empty());  // no read at the unkey
    ASSERT_TRUE(s.clk.run_for(300));
    EXPECT_EQ(s.events('p').size(), 1u);
    const auto heartbeat = key_lines("heartbeat");
    ASSERT_EQ(heartbeat.size(), 1u);
    EXPECT_EQ(log_event_text(heartbeat[0], "state"), "unkeyed");
    EXPECT_EQ(log_event_field(heartbeat[0], "ok"), "true");
}

// A transmitter that stays keyed after the unkey: two unkeys 20 ms apart, then the line drop.
TEST_F(RigThread, StuckTransmitterReleasedByTheLineDrop) {
    Station s;
    s.start_dummy([](rig_backend *b) { rig_dummy_set_stuck(b, true); });
    s.key(true);
    const int64_t t0 = int64_t(s.clk.now.load());
    s.key(false);
    EXPECT_EQ(s.events('U'), (std::vector<int64_t>{t0, t0, t0 + 20}));
    EXPECT_EQ(key_lines("stuck_retry").size(), 2u);
    EXPECT_EQ(key_lines("stuck_line_drop").size(), 1u);
    ASSERT_EQ(log_events_named("rig_ptt_recovered").size(), 1u);
    EXPECT_EQ(log_event_text(log_events_named("rig_ptt_recovered")[0], "via"), "line_drop");
    EXPECT_EQ(s.notices.count("ptt_stuck_recovered"), 1);
    EXPECT_EQ(s.snap().stuck_now, 0);
    EXPECT_EQ(s.snap().keyed, 0);
    EXPECT_EQ(s.snap().stuck_recoveries, 1);
}

// Welded: the release fails, the operator is told at once, and each later poll that reads
// transmit tries again without telling again; once released, one notice says so.
TEST_F(RigThread, WeldedTransmitterRetriedAtEachPoll) {
    Station s;
    s.start_dummy([](rig_backend *b) {
        rig_dummy_set_stuck(b, true);
        rig_dummy_set_welded(b, true);
    });
    s.key(true);
    rig_snapshot keyed = s.snap();
    EXPECT_EQ(rig_snapshot_tx_hold(&keyed), RIG_TX_HOLD_NONE);  // the station's own transmission
    s.key(false);
    EXPECT_EQ(log_events_named("rig_ptt_stuck_unrecovered").size(), 1u);
    EXPECT_EQ(s.notices.severity("ptt_stuck"), 3);
    EXPECT_EQ(s.snap().stuck_now, 1);
    EXPECT_EQ(s.snap().keyed, 1);
    rig_snapshot stuck = s.snap();
    EXPECT_EQ(rig_snapshot_tx_hold(&stuck), RIG_TX_HOLD_STUCK);
    EXPECT_STREQ(rig_tx_hold_name(RIG_TX_HOLD_STUCK), "ptt_stuck");
    ASSERT_TRUE(s.clk.run_for(400));
    EXPECT_GE(log_events_named("rig_ptt_stuck_detected").size(), 3u);
    EXPECT_EQ(s.notices.count("ptt_stuck"), 1);  // told once, however often it is tried
    rig_dummy_set_welded(s.b, false);
    ASSERT_TRUE(s.clk.run_for(400));
    EXPECT_EQ(s.snap().stuck_now, 0);
    EXPECT_EQ(s.notices.count("ptt_stuck_cleared"), 1);
    EXPECT_EQ(s.notices.count("ptt_stuck_recovered"), 0);
    EXPECT_EQ(s.notices.count("ptt_stuck"), 1);
    rig_snapshot released = s.snap();
    EXPECT_EQ(rig_snapshot_tx_hold(&released), RIG_TX_HOLD_NONE);
}

// A transmission the station did not key: told once, nothing written; told once when it ends.
TEST_F(RigThread, ForeignTransmissionReportedOnce) {
    Station s;
    s.start_dummy();
    rig_dummy_set_keyed_externally(s.b, true);
    ASSERT_TRUE(s.clk.run_for(1000));
    EXPECT_EQ(s.notices.count("rig_transmit_not_ours"), 1);
    EXPECT_EQ(s.notices.severity("rig_transmit_not_ours"), 2);
    EXPECT_EQ(s.writes(), "");
    EXPECT_EQ(s.snap().keyed, 1);
    rig_snapshot foreign = s.snap();
    EXPECT_EQ(rig_snapshot_tx_hold(&foreign), RIG_TX_HOLD_FOREIGN);
    EXPECT_STREQ(rig_tx_hold_name(RIG_TX_HOLD_FOREIGN), "transmit_not_ours");
    rig_dummy_set_keyed_externally(s.b, false);
    ASSERT_TRUE(s.clk.run_for(400));
    EXPECT_EQ(s.notices.count("rig_transmit_not_ours_cleared"), 1);
    EXPECT_EQ(s.snap().keyed, 0);
    rig_snapshot clear = s.snap();
    EXPECT_EQ(rig_snapshot_tx_hold(&clear), RIG_TX_HOLD_NONE);
}

TEST(RigIoLoss, ThreeFailuresAnd300Ms) {
    struct row {
        uint32_t failures;
        uint64_t ms;
        bool lost;
    } rows[] = {{2, 400, false}, {3, 250, false}, {3, 299, false}, {3, 300, true}, {4, 350, true}, {0, 5000, false}};
    for (const row &r : rows) EXPECT_EQ(rig_io_lost_due(r.failures, r.ms), r.lost) << r.failures << "/" << r.ms;
}

// A silent radio: failed reads at each poll; the third, 525 ms after the last good read, loses it.
// Then a key-up is refused without a write.
TEST_F(RigThread, SilentRigLostAfterThreeFailedPolls) {
    Station s;
    s.start_dummy();
    rig_config c;
    c.kind = RIG_KIND_DUMMY;
    rig_thread_force_recovery_for_test(s.t, &c);
    rig_thread_hold_rebind_for_test(s.t, true);
    ASSERT_TRUE(s.clk.run_for(400));
    const int64_t good = s.events('p').back();
    rig_dummy_set_ptt_fail(s.b, true);
    ASSERT_TRUE(s.clk.run_to(uint64_t(good) + 2 * 175 + 10));
    EXPECT_EQ(s.snap().device_lost, 0);
    ASSERT_TRUE(s.clk.run_to(uint64_t(good) + 3 * 175 + 10));
    EXPECT_EQ(s.snap().device_lost, 1);
    EXPECT_EQ(s.snap().keying_lost, 1);
    EXPECT_EQ(s.notices.count("rig_lost"), 1);
    EXPECT_EQ(s.notices.faults, (std::vector<int>{1, 1, 1, 3}));
    ASSERT_EQ(log_events_named("rig_device_lost").size(), 1u);
    rig_dummy_writes_clear(s.b);
    const uint64_t seq = s.key(true);
    EXPECT_TRUE(rig_thread_key_refused(s.t, seq));
    EXPECT_EQ(s.writes(), "");
    EXPECT_EQ(log_event_text(key_lines("request").back(), "state"), "refused_port_lost");
    EXPECT_EQ(s.notices.faults.back(), 5);
}

// A rig change while keyed with a key-up waiting: the old radio is unkeyed, the key-up goes to
// neither radio, and the old transmission's unkey is not written to the new one.
TEST_F(RigThread, RigChangeSettlesTheKeyInFlight) {
    Station s;
    s.start_dummy();
    s.key(true);
    rig_dummy_set_key_delay_ms(s.b, 300);
    struct done_t {
        std::atomic<int> calls{0}, result{-9};
    } done;
    rig_config next;
    next.kind = RIG_KIND_DUMMY;
    ASSERT_EQ(rig_thread_reconfigure_async(s.t, &next, [](void *u, int result, int) {
        static_cast<done_t *>(u)->result.store(result);
        static_cast<done_t *>(u)->calls.fetch_add(1);
    }, &done), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the old radio's unkey is under way
    const uint64_t waiting = rig_thread_post_key(s.t, true);
    for (int i = 0; i < 500 && done.calls.load() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(done.calls.load(), 1);
    EXPECT_EQ(done.result.load(), 0);
    ASSERT_TRUE(s.clk.settled(0));
    EXPECT_TRUE(rig_thread_key_dropped(s.t, waiting));
    EXPECT_TRUE(rig_thread_key_refused(s.t, waiting));
    EXPECT_EQ(key_lines("rig_change").size(), 1u);
    rig_backend *fresh = rig_thread_backend_for_test(s.t);
    ASSERT_NE(fresh, s.b);
    s.b = fresh;
    s.key(false);
    EXPECT_EQ(s.writes(), "");  // neither the key-up nor the old unkey reached the new radio
    std::vector<std::string> reasons;
    for (const std::string &e : log_events_named("rig_key_dropped")) reasons.push_back(log_event_text(e, "reason"));
    EXPECT_EQ(reasons, (std::vector<std::string>{"rig_change", "old_radio_unkey"}));
    EXPECT_EQ(s.snap().last_key_ok, 1);
    EXPECT_EQ(log_events_named("rig_thread_reconfigured").size(), 1u);
}

// The blocking change to a rig that does not open leaves the old one in use.
TEST_F(RigThread, FailedRigChangeKeepsTheOldRig) {
    Station s;
    s.start_dummy();
    rig_config bad;
    bad.kind = RIG_KIND_OMNIRIG;  // without a port
    int error = 0;
    EXPECT_EQ(rig_thread_reconfigure_ex(s.t, &bad, &error), -1);
    EXPECT_EQ(error, RIG_ERR_NO_DEVICE);
    EXPECT_EQ(log_events_named("rig_thread_reconfigure_failed").size(), 1u);
    char name[32];
    EXPECT_STREQ(rig_thread_backend_name(s.t, name, sizeof name), "dummy");
    EXPECT_EQ(rig_thread_reconfigure_ex(nullptr, &bad, &error), -1);
    EXPECT_EQ(error, RIG_ERR_BACKEND);
}

TEST_F(RigThread, ShutdownUnkeysAndLeavesAStuckThreadBehind) {
    {
        Station s;
        s.start_dummy();
        s.key(true);
    }
    const auto shutdown = key_lines("shutdown");
    ASSERT_EQ(shutdown.size(), 1u);
    EXPECT_EQ(log_event_field(shutdown[0], "ok"), "true");

    rig_config c;
    c.kind = RIG_KIND_DUMMY;
    rig_control *rig = rig_control_open(&c);
    // The unkey at shutdown takes longer than the shutdown waits for it.
    rig_dummy_set_key_delay_ms(rig_control_backend_for_test(rig), 1000);
    rig_thread *t = rig_thread_create(rig);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(rig_thread_destroy_bounded(t, 300), 0);
    ASSERT_EQ(log_events_named("rig_thread_stuck_at_shutdown").size(), 1u);
    EXPECT_EQ(rig_thread_destroy_bounded(t, 10000), 1);
}

TEST_F(RigThread, RingOf32AndNumberedPosts) {
    Station s;
    s.start_dummy([](rig_backend *b) { rig_dummy_set_key_delay_ms(b, 400); });
    // While the thread writes a key, the ring takes 32 requests and refuses the 33rd; a refused
    // numbered post still uses up its number.
    rig_thread_post_key(s.t, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 31; i++) EXPECT_EQ(rig_thread_post_set_freq(s.t, 7074000 + uint64_t(i)), 0) << i;
    const uint64_t last = rig_thread_post_meter_turn(s.t);
    EXPECT_NE(last, 0u);
    EXPECT_EQ(rig_thread_post_clear_rit(s.t), -1);
    EXPECT_EQ(rig_thread_post_meter_turn(s.t), 0u);
    ASSERT_EQ(log_events_named("rig_thread_queue_full").size(), 2u);
    EXPECT_EQ(log_event_int(log_events_named("rig_thread_queue_full")[0], "op"), RIG_REQ_CLEAR_RIT);
    for (int i = 0; i < 500 && s.snap().last_key_seq == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(s.clk.settled(0));
    EXPECT_EQ(rig_thread_post_meter_turn(s.t), last + 2);
    EXPECT_EQ(rig_thread_post_set_freq(nullptr, 7074000), -1);
    EXPECT_EQ(rig_thread_post_meter_read(nullptr), 0u);
    const uint64_t a = rig_thread_post_meter_read(s.t);
    EXPECT_EQ(rig_thread_post_retune(s.t, 10.0f), a + 1);
    EXPECT_EQ(rig_thread_set_poll_ms(s.t, 49), 0);
    EXPECT_EQ(rig_thread_set_poll_ms(s.t, 5001), 0);
    EXPECT_EQ(rig_thread_set_poll_ms(s.t, 250), 1);
    const char *source = nullptr;
    EXPECT_EQ(rig_thread_poll_ms(s.t, &source, nullptr, nullptr), 250);
    EXPECT_STREQ(source, "operator");
    EXPECT_EQ(rig_poll_effective(0, 40, &source), 175);
    EXPECT_STREQ(source, "default");
    EXPECT_EQ(rig_poll_effective(0, 400, &source), 400);
    EXPECT_STREQ(source, "rig_file");
    rig_snapshot none;
    rig_thread_snapshot(nullptr, &none);
    EXPECT_EQ(none.valid, 0);
    EXPECT_EQ(s.snap().key_check_ms, 60);
}

TEST_F(RigThread, DeafAfterTenMinutesWithoutDecodes) {
    Station s;
    s.start_dummy();
    for (int i = 0; i < 5; i++) rig_thread_note_decode(s.t);
    rig_thread_age_decode_for_test(s.t, 600);
    EXPECT_EQ(s.snap().rx_went_deaf, 1);
    EXPECT_EQ(s.snap().secs_since_decode, 600);
}

// A keying line on the CAT port, lost while keyed: the line cannot be dropped, so the operator is
// told the radio may transmit and key-ups are refused. The port is tried again every 5 s; when it
// is back the line is dropped and the warning cleared.
TEST_F(RigThread, LineKeyedPortLostWhileKeyed) {
    SocatPair pty;
    ASSERT_TRUE(pty.start());
    RecordingDriver::install();
    rig_config c;
    c.kind = RIG_KIND_PTT_SERIAL;
    c.device = pty.port.c_str();
    c.ptt_line = RIG_PTT_RTS;
    rig_control *rig = rig_control_open(&c);
    ASSERT_NE(rig, nullptr);
    Station s;
    s.start(rig);
    rig_thread_set_recovery_config(s.t, &c);
    const uint64_t up = s.key(true);
    EXPECT_FALSE(rig_thread_key_refused(s.t, up));
    EXPECT_EQ(log_event_text(key_lines("request")[0], "state"), "assumed");
    EXPECT_EQ(s.snap().keyed, 1);

    RecordingDriver::fail_with.store(EIO);
    pty.socat.stop();
    for (int i = 0; i < 12 && !s.snap().device_lost; i++) ASSERT_TRUE(s.clk.run_for(100));  // probed every 500 ms
    ASSERT_EQ(s.snap().device_lost, 1);
    const uint64_t lost_at = s.clk.now.load();
    ASSERT_TRUE(s.clk.run_for(150));  // the first reopen attempt, which fails
    EXPECT_EQ(s.snap().keying_lost, 1);
    EXPECT_EQ(s.snap().may_be_transmitting, 1);
    EXPECT_EQ(s.notices.severity("rig_may_transmit"), 3);
    const uint64_t refused = s.key(true);
    EXPECT_TRUE(rig_thread_key_refused(s.t, refused));
    EXPECT_EQ(log_event_text(key_lines("request").back(), "state"), "refused_port_lost");

    ASSERT_TRUE(pty.start());
    RecordingDriver::fail_with.store(0);
    ASSERT_TRUE(s.clk.run_to(lost_at + 4900));
    EXPECT_EQ(s.snap().device_lost, 1);  // the next attempt is 5 s after the first
    ASSERT_TRUE(s.clk.run_to(lost_at + 5400));
    EXPECT_EQ(s.snap().device_lost, 0);
    EXPECT_EQ(s.snap().keying_lost, 0);
    EXPECT_EQ(s.snap().may_be_transmitting, 0);
    EXPECT_EQ(s.snap().device_reopens, 1);
    EXPECT_EQ(key_lines("reconnected").size(), 1u);
    EXPECT_EQ(s.notices.count("rig_may_transmit_cleared"), 1);
    EXPECT_EQ(s.notices.count("rig_reconnected"), 1);
    rig_serial_set_line_driver(nullptr);
}

// The real driver on a pty: the key-up is refused (no modem lines) and the port is never lost.
TEST_F(RigThread, PtyKeyUpRefusedPortKept) {
    SocatPair pty;
    ASSERT_TRUE(pty.start());
    rig_config c;
    c.kind = RIG_KIND_PTT_SERIAL;
    c.device = pty.port.c_str();
    c.ptt_line = RIG_PTT_DTR;
    Station s;
    s.start(rig_control_open(&c));
    rig_thread_set_recovery_config(s.t, &c);
    const uint64_t seq = s.key(true);
    EXPECT_TRUE(rig_thread_key_refused(s.t, seq));
    EXPECT_EQ(s.notices.faults, (std::vector<int>{5}));
    ASSERT_TRUE(s.clk.run_for(3000));
    EXPECT_EQ(s.snap().device_lost, 0);
    EXPECT_TRUE(log_events_named("rig_device_lost").empty());
}

}  // namespace

namespace {

struct Hotplug {
    std::mutex lock;
    std::vector<std::string> seen;  // "present identity stable port"
    static void hook(void *u, int present, const char *identity, bool stable, const char *port) {
        auto *h = static_cast<Hotplug *>(u);
        std::lock_guard<std::mutex> hold(h->lock);
        h->seen.push_back(std::to_string(present) + " " + identity + " " + (stable ? "1" : "0") + " " + port);
    }
};

// The radio's adapter, found again by its USB serial number: while it is away and another of the
// same kind is there, the operator is asked once (not switched); when that one goes the question
// is settled; when the own adapter comes back on another node it is reopened.
TEST_F(RigThread, ReopensOnlyTheSameAdapter) {
    SocatPair first, later;
    ASSERT_TRUE(first.start());
    SysTree tree;
    const std::string own = "usb-Acme_Radio_CAT_SER1-if00", other = "usb-Acme_Radio_CAT_SER2-if00";
    tree.usb_device("1-3", "Acme", "Radio CAT", "SER1");
    tree.tty("ttyACM7", "1-3", "1-3:1.0", "00", "CAT", false, own, first.port);
    const std::string device = tree.by_id(own);
    rig_config c;
    c.kind = RIG_KIND_PTT_SERIAL;
    c.device = device.c_str();
    rig_control *rig = rig_control_open(&c);
    ASSERT_NE(rig, nullptr);
    Station s;
    Hotplug hot;
    s.start(rig);
    rig_thread_set_hotplug_hook(s.t, Hotplug::hook, &hot);
    rig_thread_set_recovery_config(s.t, &c);
    EXPECT_TRUE(log_events_named("rig_port_no_stable_id").empty());

    tree.remove_tty("ttyACM7", own);
    first.socat.stop();
    for (int i = 0; i < 12 && !s.snap().device_lost; i++) ASSERT_TRUE(s.clk.run_for(100));
    ASSERT_EQ(s.snap().device_lost, 1);
    tree.usb_device("1-4", "Acme", "Radio CAT", "SER2");
    tree.tty("ttyACM8", "1-4", "1-4:1.0", "00", "CAT", false, other);
    ASSERT_TRUE(s.clk.run_for(5200));
    ASSERT_EQ(s.notices.count("rig_port_replaced"), 1);
    ASSERT_TRUE(s.clk.run_for(5200));
    EXPECT_EQ(s.notices.count("rig_port_replaced"), 1);  // asked once
    EXPECT_EQ(s.snap().device_lost, 1);                   // not switched
    const auto asked = log_events_named("rig_port_replaced");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(log_event_text(asked[0], "found"), tree.by_id(other));

    tree.remove_tty("ttyACM8", other);
    ASSERT_TRUE(s.clk.run_for(5200));
    ASSERT_EQ(log_events_named("rig_port_replaced_cleared").size(), 1u);
    EXPECT_EQ(log_event_text(log_events_named("rig_port_replaced_cleared")[0], "reason"), "gone");

    ASSERT_TRUE(later.start());
    tree.tty("ttyACM9", "1-3", "1-3:1.0", "00", "CAT", false, own, later.port);
    ASSERT_TRUE(s.clk.run_for(5200));
    EXPECT_EQ(s.snap().device_lost, 0);
    EXPECT_EQ(s.snap().device_reopens, 1);
    ASSERT_EQ(log_events_named("rig_device_reconnected").size(), 1u);
    EXPECT_EQ(log_event_text(log_events_named("rig_in_use").back(), "reason"), "reconnected");
    std::lock_guard<std::mutex> hold(hot.lock);
    ASSERT_EQ(hot.seen.size(), 2u);
    EXPECT_EQ(hot.seen[0].rfind("0 usb-serial:SER1 1 ", 0), 0u) << hot.seen[0];
    EXPECT_EQ(hot.seen[1], "1 usb-serial:SER1 1 " + device);
}

}  // namespace
