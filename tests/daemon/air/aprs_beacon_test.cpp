/*
 * Drives the periodic APRS beacon and the one-shot position report with made-up clock values and a
 * fake transmitter. An interval or a one-shot is first handed to the loop, and the matching tick
 * then decides whether to send. What went out is read from the fake's counters, the log lines and
 * the air record's due time. Ticks must come in time order, because the first one after a change
 * of interval just schedules and a later one sends.
 */
#include "daemon/air/aprs_beacon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mqueue.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/air/air_record.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_message.h"
#include "daemon/air/tx_kind.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/event_loop.h"
#include "tests/daemon/loop/loop_pokes.h"
#include "tests/daemon/loop/rx_fixture.h"

namespace {

// Stands in for the transmitter behind an opaque pointer: the loop passes it along, and the submit
// hook casts it back to count what arrives.
struct FakeTx {
    int chains = 0;
    int frames = 0;
    uint32_t last_tag = 0;
};

class AprsBeacon : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        air_handlers_install(loop);
        air_set_tx_inhibit(loop, false, "launch");
        // Set after the call above, so that 0 stands whatever release time the call stored.
        air_record_of(loop)->inhibit.release_ms = 0;
        el_transmitter_ops ops{};
        ops.submit = [](transmitter *t, const tx_submit_request *q) {
            auto *f = reinterpret_cast<FakeTx *>(t);
            // Any other kind of submission is refused and not counted, so chains covers position
            // chains alone.
            if (q->kind != TX_SUBMIT_EMERG_CHAIN) return -1;
            f->chains++;
            f->frames = q->chain->count;
            f->last_tag = uint32_t(q->kind_tag);
            return 0;
        };
        event_loop_set_transmitter_ops(loop, &ops);
        event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&tx));
    }
    // Plays the loop's part for a one-shot: the request travels as a message on the main queue,
    // and the handler has to run before aprs_oneshot_tick can find it. A failed ASSERT here leaves
    // just this helper, not the calling test.
    void oneshot(double lat, double lon, int32_t course, int32_t speed, bool with_course) {
        ASSERT_EQ(air_send_aprs_oneshot(loop, lat, lon, course, speed, '>', with_course), 0);
        loop_message msg{};
        ASSERT_EQ(mqueue_recv_timeout(event_loop_get_main_queue(loop), &msg, 100), 0);
        ASSERT_EQ(msg.type, uint32_t(LOOP_MSG_APRS_ONESHOT));
        EXPECT_TRUE(event_loop_call_handler(loop, &msg));
    }
    FakeTx tx;
};

TEST_F(AprsBeacon, TheIntervalSchedulesOneIntervalAheadAndAChangeReschedules) {
    const uint64_t t0 = 1000000;
    air_set_aprs_beacon_interval(loop, 600);
    aprs_beacon_tick(loop, t0);
    EXPECT_EQ(air_record_of(loop)->aprs.due_ms, t0 + 600000);
    EXPECT_EQ(tx.chains, 0);
    air_set_aprs_beacon_interval(loop, 300);
    aprs_beacon_tick(loop, t0 + 5000);
    // The new interval counts from the tick that notices the change, not from the old schedule:
    // 1000000 + 5000 + 300000 = 1305000.
    EXPECT_EQ(air_record_of(loop)->aprs.due_ms, t0 + 5000 + 300000);
    air_set_aprs_beacon_interval(loop, 0);
    aprs_beacon_tick(loop, t0 + 6000);
    EXPECT_EQ(air_record_of(loop)->aprs.due_ms, 0u);
    EXPECT_EQ(air_record_of(loop)->aprs.interval_in_force_s, 0u);
}

TEST_F(AprsBeacon, ADueBeaconCarriesThePositionOfTheGridCentre) {
    const uint64_t t0 = 2000000;
    air_set_aprs_beacon_interval(loop, 600);
    aprs_beacon_tick(loop, t0);
    aprs_beacon_tick(loop, t0 + 600000);
    EXPECT_EQ(tx.chains, 1);
    EXPECT_EQ(tx.frames, 1);  // nobody heard: no hellos behind the position
    // The tag is the kind plus one, here and for the one-shot.
    EXPECT_EQ(tx.last_tag, uint32_t(TX_KIND_BEACON + 1));
    const auto sent = lines_since_start("tx_aprs_beacon");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("interval_s=600"), std::string::npos);
    // The centre of FN31pr lies at 41 + 17 * 2.5/60 + 1.25/60, about 41.729, so the search matches
    // its first digits.
    EXPECT_NE(sent[0].find("lat=41.72"), std::string::npos);  // FN31pr's centre
    EXPECT_NE(sent[0].find("ch=ANNOUNCE_"), std::string::npos);
    EXPECT_EQ(air_record_of(loop)->aprs.due_ms, t0 + 1200000);
}

// A beacon that may not go out still uses up its turn: the due time moves on by one interval.
// Suppression is logged at both due ticks, a missing position just once.
TEST_F(AprsBeacon, ListenOnlyAndNoPositionSendNothing) {
    struct Case {
        const char *name;
        void (*set)(event_loop *loop);
        const char *line;
        size_t logged_after_two;
    };
    const Case cases[] = {
        {"listen_only", [](event_loop *l) { event_loop_set_relay_policy(l, 0); },
         "aprs_beacon_listen_only_suppressed why=listen_only", 2},
        {"inhibit", [](event_loop *l) { air_set_tx_inhibit(l, true, "operator"); },
         "aprs_beacon_listen_only_suppressed why=inhibit", 2},
        {"no_position", [](event_loop *l) { loop_poke_grid(l, ""); }, "aprs_beacon_no_position", 1},
    };
    uint64_t t = 3000000;
    for (const Case &c : cases) {
        // Interval 0 with a tick drops the previous case's due time, so that the first tick at 600
        // schedules afresh instead of finding a beacon overdue.
        air_set_aprs_beacon_interval(loop, 0);
        aprs_beacon_tick(loop, t);
        event_loop_set_relay_policy(loop, 3);
        air_set_tx_inhibit(loop, false, "operator");
        air_record_of(loop)->inhibit.release_ms = 0;
        c.set(loop);
        air_set_aprs_beacon_interval(loop, 600);
        aprs_beacon_tick(loop, t);
        aprs_beacon_tick(loop, t + 600000);
        aprs_beacon_tick(loop, t + 1200000);
        EXPECT_EQ(lines_since_start(c.line).size(), c.logged_after_two) << c.name;
        EXPECT_EQ(air_record_of(loop)->aprs.due_ms, t + 1800000) << c.name;
        // Larger than the 1800000 ms a case spans, so time keeps moving forward.
        t += 10000000;
    }
    EXPECT_EQ(tx.chains, 0);
}

TEST_F(AprsBeacon, TheNewerOneShotGoesAloneWithItsCourse) {
    oneshot(10.0, 20.0, 0, 0, false);
    // Passes a course and speed but clears the flag, so the report must show -1 for both.
    oneshot(11.0, 21.0, 90, 30, false);
    EXPECT_EQ(lines_since_start("aprs_oneshot_superseded").size(), 1u);
    aprs_oneshot_tick(loop, 5000000);
    EXPECT_EQ(tx.chains, 1);
    EXPECT_EQ(tx.frames, 1);
    EXPECT_EQ(tx.last_tag, uint32_t(TX_KIND_ONESHOT + 1));
    EXPECT_EQ(lines_since_start("tx_aprs_pos frame=APRS/POS crs=-1 spd=-1 ch=ANNOUNCE_").size(), 1u);
    // The sent one-shot is used up, so a second tick adds no chain.
    aprs_oneshot_tick(loop, 5000100);
    EXPECT_EQ(tx.chains, 1);
    oneshot(11.0, 21.0, 90, 30, true);
    aprs_oneshot_tick(loop, 5000200);
    EXPECT_EQ(lines_since_start("tx_aprs_pos frame=APRS/POS crs=90 spd=30").size(), 1u);
}

}  // namespace
