// The test rig: its faults (stuck, welded, never keys, dead), frequency steps and limits, the
// minimum power, the simulated meter against the tone being played, and the table it uses.
#include <gtest/gtest.h>

#include <string>

#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_dummy.h"
#include "tests/support/log_events.h"

namespace {

// Drives a test backend straight through its ops table, with no rig thread in between, and
// compares result codes with the state read back and the text log of writes. Each test builds its
// own Dummy, whose destructor hands the backend to its own destroy, so a fault set in one test
// does not reach the next. A fault is set before the call that must meet it.
struct Dummy {
    rig_backend *b = rig_dummy_create();
    ~Dummy() { b->ops->destroy(b); }
    int key(bool on) { return b->ops->key(b, nullptr, on); }
    bool ptt() {
        bool on = false;
        EXPECT_TRUE(b->ops->get_ptt(b, nullptr, &on));
        return on;
    }
    std::string writes() {
        char w[128];
        rig_dummy_writes(b, w, sizeof w);
        return w;
    }
};

TEST(RigDummy, KeyFaults) {
    log_events_start();
    Dummy d;
    rig_dummy_set_stuck(d.b, true);
    EXPECT_EQ(d.key(true), 1);
    // The unkey still returns 1 while the rig stays keyed: the result tells that the command went
    // through, get_ptt tells what the rig did.
    EXPECT_EQ(d.key(false), 1);
    EXPECT_TRUE(d.ptt());  // a normal unkey does not release
    rig_dummy_set_welded(d.b, true);
    d.b->ops->force_unkey(d.b, nullptr);
    EXPECT_TRUE(d.ptt());
    rig_dummy_set_welded(d.b, false);
    d.b->ops->force_unkey(d.b, nullptr);
    EXPECT_FALSE(d.ptt());
    // Two forced unkeys ran as well, yet the log holds just the ordinary key and unkey.
    EXPECT_EQ(d.writes(), "key unkey");

    Dummy never;
    rig_dummy_set_never_keys(never.b, true);
    log_events_clear();
    EXPECT_EQ(never.key(true), 1);
    EXPECT_FALSE(never.ptt());
    EXPECT_TRUE(log_events_named("rig_dummy_key").empty());

    Dummy dead;
    rig_dummy_set_dead(dead.b, true);
    EXPECT_EQ(dead.key(true), 0);
    EXPECT_EQ(dead.writes(), "key!");
    bool on;
    EXPECT_FALSE(dead.b->ops->get_ptt(dead.b, nullptr, &on));
}

TEST(RigDummy, FrequencyStepsLimitsAndPower) {
    Dummy d;
    rig_dummy_set_freq_step(d.b, 500);
    EXPECT_EQ(d.b->ops->set_freq(d.b, nullptr, 7074260), 0);
    // 7074260 / 500 is 14148.52, so the nearest step is 14149 x 500 = 7074500; cutting down would
    // give 7074000.
    EXPECT_EQ(rig_dummy_freq(d.b), 7074500u);
    ASSERT_EQ(rig_dummy_set_freq_limit(d.b, 7000000, 7300000), d.b);
    EXPECT_EQ(d.b->ops->set_freq(d.b, nullptr, 14074000), -1);
    char cover[64];
    d.b->ops->freq_cover(d.b, cover, sizeof cover);
    EXPECT_STREQ(cover, "7 to 7.3 MHz");
    rig_dummy_set_power_ignores_min(d.b, true);
    double w = 0;
    EXPECT_EQ(d.b->ops->set_power_min(d.b, nullptr, &w), 0);
    EXPECT_EQ(w, 5.0);
    EXPECT_EQ(rig_dummy_power(d.b), 100.0);
    EXPECT_EQ(rig_dummy_power_writes(d.b), 1);
    EXPECT_EQ(d.writes(), "power:100");
    // A changed table is the backend's own: another test rig keeps the fixed one.
    Dummy other;
    EXPECT_EQ(other.b->ops->freq_allowed, nullptr);
}

TEST(RigDummy, MeterFollowsTheTone) {
    Dummy d;
    // Static because the lambda becomes a plain function pointer and so cannot capture a local.
    static float tone = 3250.0f;
    rig_dummy_set_tone_source(d.b, [](void *) { return tone; }, nullptr);
    double v = 0;
    d.b->ops->read_meter(d.b, nullptr, 0, &v);
    EXPECT_NEAR(v, 0.02, 1e-6);  // unkeyed
    d.key(true);
    d.b->ops->read_meter(d.b, nullptr, 0, &v);
    EXPECT_NEAR(v, 0.17, 1e-5);
    tone = 1500.0f;
    d.b->ops->read_meter(d.b, nullptr, 1, &v);
    EXPECT_NEAR(v, 0.32, 1e-6);
    rig_dummy_set_meter_fail(d.b, true, false);
    EXPECT_EQ(d.b->ops->read_meter(d.b, nullptr, 0, &v), -1);
    // Four reads were asked for; the failed one is not counted.
    EXPECT_EQ(rig_dummy_meter_reads(d.b), 3);
}

TEST(RigDummy, FirmwareTableDropsAnOwnTable) {
    Dummy d;
    rig_dummy_set_meters(d.b, false, true);
    EXPECT_EQ(d.b->ops->caps & 0x300u, 0x200u);
    rig_dummy_set_firmware(d.b, "V1.02");
    // 0x43ff has both bits of 0x300 set, so the meter choice made above is gone.
    EXPECT_EQ(d.b->ops->caps, 0x43ffu);
    char fw[8];
    EXPECT_EQ(d.b->ops->firmware_read(d.b, nullptr, fw, sizeof fw), 0);
    EXPECT_STREQ(fw, "V1.02");
    // Three bytes cannot hold the five characters and the terminator; the refused read still
    // counts, which makes two.
    EXPECT_EQ(d.b->ops->firmware_read(d.b, nullptr, fw, 3), -1);
    EXPECT_EQ(rig_dummy_firmware_reads(d.b), 2);
    // Controls refuse an object that is not a test rig.
    rig_backend_ops foreign_ops{};
    foreign_ops.name = "other";
    rig_backend foreign{&foreign_ops};
    EXPECT_EQ(rig_dummy_set_tx_validation(&foreign, 10), nullptr);
    EXPECT_EQ(rig_dummy_ptt_reads(&foreign), 0);
}

}  // namespace
