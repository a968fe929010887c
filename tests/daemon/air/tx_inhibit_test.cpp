
/*
 * Puts the transmit inhibit through its states on the event loop of RxLoopTest, with a FakeTx in
 * place of the transmitter. A test moves the hold by a press, which runs the loop's handler on the
 * spot, or by air_set_tx_inhibit with the name of who sets it, and it moves time by handing
 * air_inhibit_tick a time of its choosing. Results are read from the air record, the outbox rows,
 * the published statuses and the log, whose matches add up over a whole test. The loop starts out
 * inhibited, so a test that needs it open lifts the hold first, as "launch".
 */
#include "daemon/air/air_record.h"
#include "daemon/air/beacons.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/air/send_holds.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/arena.h"
#include "common/mqueue.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/air/tx_kind.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_status.h"
#include "daemon/stationdb/stations.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/event_loop.h"
#include "tests/daemon/loop/rx_fixture.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace tx_inhibit_test {

namespace {

// The loop holds this as an opaque transmitter pointer; the ops installed in SetUp cast it back.
// Its fields are the answers a test scripts and the calls it can check afterwards.
struct FakeTx {
    bool pending = false;
    // Starts at -1, which no hold publishes, so a level of 0 read back proves that the loop really
    // gave one.
    int level = -1;
    uint64_t on_air_seq = 0;  // the burst a cut finds on the air
    // Carries the transmit kind plus one, so that 0 can stand for no kind: a SEND is set as
    // TX_KIND_SEND + 1.
    int32_t on_air_tag = 0;
    int cuts = 0;
};

// Keeps its own copies of the texts, because the publisher callback gets bare pointers and the
// test reads them later.
struct TxStatus {
    uint64_t id;
    std::string state, error;
};

// The loop is given the addresses of tx and statuses, so both have to be members: they live until
// after TearDown, while a local of SetUp would be gone before the first press.
class TxInhibit : public RxLoopTest {
protected:
    void SetUp() override {
        // The base class has to go first: it provides the loop that the lines below configure.
        RxLoopTest::SetUp();
        event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&tx));
        el_transmitter_ops ops{};
        ops.tx_pending = [](transmitter *t) { return reinterpret_cast<FakeTx *>(t)->pending; };
        ops.set_inhibit = [](transmitter *t, int level) { reinterpret_cast<FakeTx *>(t)->level = level; };
        ops.cut_on_air = [](transmitter *t, int32_t *tag) {
            auto *f = reinterpret_cast<FakeTx *>(t);
            // Counted even when nothing is on the air, so cuts tells how often the loop asked, not
            // how often a burst was stopped.
            f->cuts++;
            *tag = f->on_air_tag;
            return f->on_air_seq;
        };
        event_loop_set_transmitter_ops(loop, &ops);
        event_loop_set_tx_status_publisher(
            loop,
            [](void *ctx, uint64_t id, const char *state, const char *error) {
                // A null error becomes an empty string; building a std::string from a null pointer
                // is undefined.
                static_cast<std::vector<TxStatus> *>(ctx)->push_back({id, state, error ? error : ""});
            },
            &statuses);
    }
    std::vector<std::string> lines(const char *needle) const { return lines_since_start(needle); }
    size_t logged(const char *needle) const { return lines(needle).size(); }
    // Packs both flags into one number, hard in bit 1 and on in bit 0: a hard press is 3, a soft
    // press 1, a lift 0. The handler is called directly and not through the queue, so the press
    // has taken effect when this returns, even with the queue full.
    void press(bool on, bool hard) {
        loop_message msg{LOOP_MSG_TX_INHIBIT, nullptr, uint64_t(hard) * 2 + uint64_t(on), 0};
        EXPECT_TRUE(event_loop_call_handler(loop, &msg));
    }
    void request(const char *dest, uint16_t crc) {
        // Zeroed memory leaves the fields not set here at 0. The request goes to the handler with
        // the message, and the test does not touch it again.
        auto *req = static_cast<el_relay_request *>(std::calloc(1, sizeof(el_relay_request)));
        std::strcpy(req->dest, dest);
        req->crc16 = crc;
        loop_message msg{LOOP_MSG_RELAY_REQUEST, req, sizeof *req, 0};
        EXPECT_TRUE(event_loop_call_handler(loop, &msg));
    }
    // The callsigns depend only on the index, so a later call with a larger n updates the earlier
    // stations and adds the rest: hear(3) and then hear(8) leaves 8 stations, not 11.
    void hear(int n) {
        for (int i = 0; i < n; ++i) {
            char cs[16];
            std::snprintf(cs, sizeof cs, "K%dAB", i);
            station_manager_update(sm, cs, nullptr, 0.0f, false);
        }
    }
    // The row starts as OUTBOX_AIRING, so a return to pending or a failure shows as a change of
    // state. The length leaves out the closing zero byte: 11 bytes for this text. An empty dst
    // makes it a broadcast.
    int64_t add_row(const char *dst) {
        const uint8_t body[] = "hello there";
        return station_manager_outbox_add(sm, nullptr, dst, 0, body, sizeof body - 1, OUTBOX_AIRING,
                                          OUTBOX_KIND_TEXT);
    }
    // Answers -1 when the row can't be read, so a missing row never passes for one in an expected
    // state.
    int32_t row_state(int64_t id, std::string *error = nullptr) {
        arena *a = arena_create(0);
        outbox_item item{};
        int32_t state = station_manager_outbox_get(sm, id, a, &item) == 1 ? item.state : -1;
        // Copied before the arena is destroyed, since the item was read with that arena and its
        // text may live there.
        if (error) *error = item.error ? item.error : "";
        arena_destroy(a);
        return state;
    }
    // An exchange with a peer outstanding, its data on the air.
    void outstanding(bool aired) {
        // Writes the record directly instead of sending anything. Only these fields are set, so a
        // test that calls this again must reset the others itself, such as parked or cut_on_air.
        tx_outstanding &out = *air_outstanding(loop);
        out.active = 1;
        std::strcpy(out.dest, "K2XYZ");
        out.corr_id = 77;
        out.data_aired = aired ? 1 : 0;
        out.has_ask = 1;
        out.ask_state = 0;
        out.ask_budget = 2;
    }
    FakeTx tx;
    std::vector<TxStatus> statuses;
};

// With nothing pending, received, granted or exchanged, a soft press has nothing to wait for and
// goes from off straight to on. The phase is 0 when off, 1 while soft and 2 when on.
TEST_F(TxInhibit, SoftPressWhileIdleTurnsOnAtOnce) {
    air_set_tx_inhibit(loop, false, "launch");
    press(true, false);
    EXPECT_EQ(logged("tx_inhibit_press on=true hard=false from=off to=on busy=false cut=false"), 1u);
    EXPECT_TRUE(air_inhibited(loop));
    EXPECT_EQ(event_loop_tx_inhibit_phase(loop), 2);
    press(false, false);
    EXPECT_EQ(logged("tx_inhibit_press on=false hard=false from=on to=off"), 1u);
    EXPECT_FALSE(air_inhibited(loop));
}

// An operator who lifts the inhibit right after setting it is answered by the lift at once, even
// while the loop has yet to take the older press (which would otherwise show inhibited again).
// Each change of the hold is published on the loop's word at once: what other threads read (the
// phase, the held flag, the status snapshot) and the level the transmitter is given agree with the
// inhibit's own record.
TEST_F(TxInhibit, EachChangeIsPublishedOnTheLoopsWord) {
    enum Act {
        LAUNCH_LIFT,
        TUNE,
        TUNE_ENDS,
        SOFT_PRESS_BUSY,
        SOFT_TURNS_HARD,
        OPERATOR_LIFT,
        AT_ONCE,
        PHASE_ALONE
    };
    // Each row is the state expected after its act. While soft, the hold counts as held for other
    // threads (flag true, phase 1), but the record is not yet inhibited and the transmitter's
    // level stays 0. The level also tells a tune's hold, 2, from the operator's, 1.
    const struct Step {
        Act act;
        const char *what;
        bool inhibited, soft;
        int32_t phase, level, setter;
        bool flag;
    } steps[] = {
        {LAUNCH_LIFT, "launch lift", false, false, 0, 0, 1, false},
        {TUNE, "tune", true, false, 2, 2, 2, true},
        {TUNE_ENDS, "tune ends", false, false, 0, 0, 2, false},
        {SOFT_PRESS_BUSY, "soft press while busy", false, true, 1, 0, 2, true},
        {SOFT_TURNS_HARD, "soft turns hard", true, false, 2, 1, 2, true},
        {OPERATOR_LIFT, "operator lift", false, false, 0, 0, 2, false},
        {AT_ONCE, "held at once", true, false, 0, 1, 2, true},
        {PHASE_ALONE, "phase alone", true, false, 2, 1, 2, true},
    };
    // The steps share one loop and build on each other, so their order matters: the soft press can
    // only turn hard because the step before it left the channel busy and the hold soft.
    for (const Step &s : steps) {
        switch (s.act) {
            case LAUNCH_LIFT:
                air_set_tx_inhibit(loop, false, "launch");
                break;
            case TUNE:
                air_set_tx_inhibit(loop, true, "tune");
                break;
            case TUNE_ENDS:
                air_set_tx_inhibit(loop, false, "tune");
                break;
            case SOFT_PRESS_BUSY:
                tx.pending = true;
                press(true, false);
                break;
            case SOFT_TURNS_HARD:
                tx.pending = false;
                // Time alone does not end the soft stage; the tick does so because nothing is
                // pending any more. Its time is taken from the press itself, so it can't fall
                // before it.
                air_inhibit_tick(loop, air_record_of(loop)->inhibit.soft_press_ms + 10);
                break;
            case OPERATOR_LIFT:
                press(false, false);
                break;
            case AT_ONCE:
                // Sets the record, the flag and the level but leaves the phase at 0, which is why
                // the table expects inhibited together with phase 0 here.
                air_inhibit_hold_at_once(loop, true);
                break;
            case PHASE_ALONE:
                // Publishes the phase by itself: it goes from 0 to 2 while the level stays at 1.
                air_inhibit_set_phase(loop, 2);
                break;
        }
        EXPECT_EQ(air_inhibited(loop), s.inhibited) << s.what;
        EXPECT_EQ(air_inhibit_soft(loop), s.soft) << s.what;
        EXPECT_EQ(event_loop_tx_inhibit_phase(loop), s.phase) << s.what;
        EXPECT_EQ(event_loop_tx_inhibited(loop), s.flag) << s.what;
        el_status_view v{};
        event_loop_status_read(loop, &v);
        EXPECT_EQ(v.inhibited, s.inhibited) << s.what;
        EXPECT_EQ(v.inhibit_setter, s.setter) << s.what;
        // A transmitter handed in now is given the level the hold published.
        FakeTx other;
        event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&other));
        EXPECT_EQ(other.level, s.level) << s.what;
        // The real fake must be put back before other goes out of scope at the end of this round,
        // or the loop would keep a pointer to a dead object.
        event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&tx));
    }
}

TEST_F(TxInhibit, TheNewestPressIsTheAnswerWhileOlderOnesAreQueued) {
    air_set_tx_inhibit(loop, false, "launch");
    // Posted to the queue and not handled, unlike press(): both wait there while the answer is
    // read, so the newest one, the lift, must already count.
    ASSERT_EQ(event_loop_post_tx_inhibit(loop, true, false), 0);
    ASSERT_EQ(event_loop_post_tx_inhibit(loop, false, false), 0);
    EXPECT_FALSE(event_loop_tx_inhibited(loop));
    loop_message m;
    // The test stands in for the loop's thread and takes one message at a time without waiting.
    // The queue gives the older press first.
    ASSERT_EQ(mqueue_recv_timeout(event_loop_get_main_queue(loop), &m, 0), 0);
    EXPECT_TRUE(event_loop_call_handler(loop, &m));  // the older press: on
    EXPECT_TRUE(air_inhibited(loop));
    // The loop's own record now says on, yet the public answer stays off because a newer press is
    // still queued.
    EXPECT_FALSE(event_loop_tx_inhibited(loop));
    ASSERT_EQ(mqueue_recv_timeout(event_loop_get_main_queue(loop), &m, 0), 0);
    EXPECT_TRUE(event_loop_call_handler(loop, &m));  // the newest: off
    EXPECT_FALSE(air_inhibited(loop));
    EXPECT_FALSE(event_loop_tx_inhibited(loop));
    // Caught up, the loop's own state answers again.
    air_set_tx_inhibit(loop, true, "operator");
    EXPECT_TRUE(event_loop_tx_inhibited(loop));
}

TEST_F(TxInhibit, SoftPressWaitsForThePendingBurst) {
    air_set_tx_inhibit(loop, false, "launch");
    tx.pending = true;
    press(true, false);
    EXPECT_EQ(logged("tx_inhibit_press on=true hard=false from=off to=soft busy=true"), 1u);
    EXPECT_EQ(logged("tx_inhibit_soft tx_pending=true receiving=false granted=false exchange=false"), 1u);
    EXPECT_FALSE(air_inhibited(loop));
    EXPECT_EQ(event_loop_tx_inhibit_phase(loop), 1);
    // Other threads see the hold from the press on, although the burst may still finish.
    EXPECT_TRUE(event_loop_tx_inhibited(loop));
    // Later ticks are offsets from the recorded press time, which makes the logged wait exact: a
    // tick at t0 + 300 gives waited_ms=300 however slowly the test runs.
    const uint64_t t0 = air_record_of(loop)->inhibit.soft_press_ms;
    air_inhibit_tick(loop, t0 + 100);
    EXPECT_EQ(logged("tx_inhibit_soft_done"), 0u);
    // A second soft press while soft changes nothing.
    press(true, false);
    // The space at the end of the needle keeps tx_inhibit_soft_done lines out of the count.
    EXPECT_EQ(logged("tx_inhibit_soft "), 1u);
    // Receiving also keeps it soft.
    tx.pending = false;
    // The pending burst was cleared just above, so the reception alone has to keep the hold soft
    // at t0 + 200.
    event_loop_swap_mac_state(loop, MAC_STATE_RX_TRANSMISSION);
    air_inhibit_tick(loop, t0 + 200);
    EXPECT_EQ(logged("tx_inhibit_soft_done"), 0u);
    event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    air_inhibit_tick(loop, t0 + 300);
    EXPECT_EQ(logged("tx_inhibit_soft_done tx_pending=false receiving=false granted=false exchange=false "
                     "waited_ms=300"),
              1u);
    EXPECT_TRUE(air_inhibited(loop));
    EXPECT_FALSE(air_inhibit_soft(loop));
    EXPECT_EQ(event_loop_tx_inhibit_phase(loop), 2);
}

// A grant this station gave another station's ask keeps the channel busy until that station's
// opener: a soft press waits for it.
TEST_F(TxInhibit, SoftPressWaitsForTheGrantGiven) {
    air_send_holds holds{};  // as the send queue writes it while its grant is open
    holds.granted = 1;
    // Must be in place before the press, which looks at what keeps the channel busy at that
    // moment.
    air_send_holds_set(loop, &holds);
    air_set_tx_inhibit(loop, false, "launch");
    press(true, false);
    EXPECT_EQ(logged("tx_inhibit_press on=true hard=false from=off to=soft busy=true"), 1u);
    EXPECT_EQ(logged("tx_inhibit_soft tx_pending=false receiving=false granted=true exchange=false"), 1u);
    EXPECT_FALSE(air_inhibited(loop));
    air_send_holds_set(loop, nullptr);
}

// A hard press does not wait: the hold is on at once although a burst is pending, and the
// transmitter has its level when the handler returns.
TEST_F(TxInhibit, HardPressWhileBusyGoesOnAndAsksForACut) {
    air_set_tx_inhibit(loop, false, "launch");
    tx.pending = true;
    press(true, true);
    EXPECT_EQ(logged("tx_inhibit_press on=true hard=true from=off to=on busy=true cut=true"), 1u);
    EXPECT_TRUE(air_inhibited(loop));
    EXPECT_EQ(tx.level, 1);
    // Pressed again while on: stays on, cuts nothing.
    press(true, true);
    // A cut belongs to the change from off to on, so a repeated press finds the same busy channel
    // and still asks for none.
    EXPECT_EQ(logged("from=on to=on busy=true cut=false"), 1u);
}

TEST_F(TxInhibit, ReleaseListenDrawsOverTheStationsHeard) {
    struct Case {
        int heard;
        uint32_t slots;
    };
    // The number of slots follows the stations heard between a floor and a ceiling: 3 heard give 4
    // slots, 8 give 8 and 20 give 12. The release falls 350 ms or more after now and less than
    // slots * 450 ms beyond that, so with 4 slots it lies from 350 up to, but not including, 2150
    // ms.
    for (Case c : {Case{3, 4}, Case{8, 8}, Case{20, 12}}) {
        hear(c.heard);
        const uint64_t now = 1000000;
        // The stored release only moves forward, so the last round's draw has to be cleared;
        // otherwise a smaller draw in this round would not become the stored one.
        air_record_of(loop)->inhibit.release_ms = 0;
        const uint64_t release = air_release_listen(loop, now);
        EXPECT_GE(release, now + 350) << c.heard;
        EXPECT_LT(release, now + 350 + c.slots * 450) << c.heard;
        const std::string line = "slots=" + std::to_string(c.slots);
        EXPECT_GE(logged(line.c_str()), 1u) << c.heard;
        EXPECT_EQ(air_record_of(loop)->inhibit.release_ms, release);
        // Never lowered by a later, earlier draw.
        air_release_listen(loop, now - 100000);
        EXPECT_EQ(air_record_of(loop)->inhibit.release_ms, release);
    }
    EXPECT_GE(logged("tag=0x72656c73"), 3u);
}

TEST_F(TxInhibit, LiftingTheLaunchHoldListensBeforeKeying) {
    air_set_tx_inhibit(loop, false, "launch");
    const auto hits = lines("tx_inhibit_released");
    ASSERT_EQ(hits.size(), 1u);
    const std::string &line = hits.back();
    EXPECT_NE(line.find("presence=false"), std::string::npos);
    const size_t at = line.find("listen_ms=");
    ASSERT_NE(at, std::string::npos);
    // The offset 10 is the length of "listen_ms="; atol then reads the digits and stops at the
    // first other character.
    const long listen = std::atol(line.c_str() + at + 10);
    EXPECT_GE(listen, 350);
    // No station has been heard, so the draw is over the smallest count of 4 slots, 4 * 450 = 1800
    // ms.
    EXPECT_LT(listen, 350 + 1800);
    EXPECT_GT(air_record_of(loop)->inhibit.release_ms, 0u);
}

TEST_F(TxInhibit, TheHoldKeepsItsTimesAndTellsItsHook) {
    // The launch hold began with the loop.
    EXPECT_EQ(air_record_of(loop)->inhibit.set_ms, event_loop_created_ms(loop));
    // A lift time of 0 means the hold is on; it is not a time.
    EXPECT_EQ(air_inhibit_lifted_ms(loop), 0u);
    int told = 0;
    // The lambda can't capture, because the hook is a plain function pointer, so the counter
    // travels as the user pointer.
    air_set_inhibit_hook(loop, [](event_loop *, void *u) { ++*static_cast<int *>(u); }, &told);
    air_set_tx_inhibit(loop, false, "launch");
    EXPECT_EQ(told, 1);
    const uint64_t lifted = air_inhibit_lifted_ms(loop);
    EXPECT_GE(lifted, event_loop_created_ms(loop));
    air_set_tx_inhibit(loop, false, "operator");  // no change: the hook is not told
    EXPECT_EQ(told, 1);
    EXPECT_EQ(air_inhibit_lifted_ms(loop), lifted);
    air_set_tx_inhibit(loop, true, "operator");
    EXPECT_EQ(told, 2);
    EXPECT_EQ(air_inhibit_lifted_ms(loop), 0u);  // held again
    // Not strictly greater, since the lift and the new hold can fall in the same millisecond.
    EXPECT_GE(air_record_of(loop)->inhibit.set_ms, lifted);
    // The hook points at the local counter, so it is removed before the test returns; a change of
    // the hold during teardown would otherwise write to a dead variable.
    air_set_inhibit_hook(loop, nullptr, nullptr);
    // Without a loop: nothing held to read, nothing to set.
    EXPECT_EQ(air_inhibit_lifted_ms(nullptr), 0u);
    air_quiet_release(nullptr);
    air_set_inhibit_hook(nullptr, nullptr, nullptr);
}

// The loop is still under its launch hold here, so requests are kept and not sent. There is room
// for four different ones; a fifth is logged and dropped. After the lift they leave in the order
// they came, one per tick, and only when the release listen is over and the MAC is idle.
TEST_F(TxInhibit, RelayRequestsHeldWhileInhibitedLeaveOnePerIdleTick) {
    request("K1AAA", 0x1101);
    request("K1AAA", 0x1101);  // the same request keeps its slot
    EXPECT_EQ(air_record_of(loop)->inhibit.held_count.load(), 1);
    request("K1BBB", 0x1202);
    request("K1CCC", 0x1303);
    request("K1DDD", 0x1404);
    EXPECT_EQ(air_record_of(loop)->inhibit.held_count.load(), 4);
    request("K1EEE", 0x1505);
    EXPECT_EQ(logged("relay_request_inhibit_full dest=K1EEE crc16=0x1505"), 1u);
    EXPECT_EQ(air_record_of(loop)->inhibit.held_count.load(), 4);
    EXPECT_FALSE(air_inhibit_hold_relay_request(loop, "K1FFF", 0));

    air_inhibit_tick(loop, 1);  // still inhibited: nothing leaves
    EXPECT_EQ(logged("relay_request_inhibit_released"), 0u);
    air_set_tx_inhibit(loop, false, "launch");
    const uint64_t release = air_record_of(loop)->inhibit.release_ms;
    // The release time itself is the first moment that counts: one millisecond earlier holds the
    // request back, and the tick at exactly that time further down lets it go.
    air_inhibit_tick(loop, release - 1);  // still listening
    EXPECT_EQ(logged("relay_request_inhibit_released"), 0u);
    event_loop_swap_mac_state(loop, MAC_STATE_WAIT_REPLY);
    air_inhibit_tick(loop, release);  // channel busy
    EXPECT_EQ(logged("relay_request_inhibit_released"), 0u);
    event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    air_inhibit_tick(loop, release);
    EXPECT_EQ(logged("relay_request_inhibit_released dest=K1AAA crc16=0x1101"), 1u);
    EXPECT_EQ(air_record_of(loop)->inhibit.held_count.load(), 3);
    // Puts the MAC back to idle whatever the first release did to it, so the next tick finds the
    // channel free.
    event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    air_inhibit_tick(loop, release + 100);
    EXPECT_EQ(logged("relay_request_inhibit_released dest=K1BBB crc16=0x1202"), 1u);
    EXPECT_EQ(air_record_of(loop)->inhibit.held_count.load(), 2);
}

TEST_F(TxInhibit, HardPressCutsTheSendOnTheAirAndMarksTheExchange) {
    air_set_tx_inhibit(loop, false, "launch");
    outstanding(true);
    tx.pending = true;
    tx.on_air_seq = 41;
    tx.on_air_tag = TX_KIND_SEND + 1;
    // The burst on the air is a SEND, so cutting it also cuts the outstanding exchange's data: the
    // record is marked and keeps the burst's number, 41.
    press(true, true);
    EXPECT_EQ(logged("tx_inhibit_hard_cut burst=41 kind=SEND"), 1u);
    EXPECT_EQ(air_outstanding(loop)->cut_on_air, 1);
    EXPECT_EQ(air_outstanding(loop)->cut_seq, 41u);

    // A cut beacon leaves the exchange alone; nothing on the air logs no cut.
    press(false, false);
    air_outstanding(loop)->cut_on_air = 0;
    tx.on_air_tag = TX_KIND_BEACON + 1;
    press(true, true);
    EXPECT_EQ(logged("tx_inhibit_hard_cut burst=41 kind=BEACON"), 1u);
    EXPECT_EQ(air_outstanding(loop)->cut_on_air, 0);
    press(false, false);
    tx.on_air_seq = 0;
    press(true, true);
    // Still 2 from the two presses before: this one asked the transmitter, which had nothing on
    // the air, so cuts rises to 3 and no line is added.
    EXPECT_EQ(logged("tx_inhibit_hard_cut"), 2u);
    EXPECT_EQ(tx.cuts, 3);
}

TEST_F(TxInhibit, ACutLoneBroadcastGoesBackToTheQueueOrFailsItsRow) {
    struct Case {
        bool queue_full;
        int32_t state;
        const char *status;
        const char *text;
    };
    // The full queue has to come last: nothing drains it afterwards, so a case after it could not
    // requeue its row.
    const Case cases[] = {
        {false, OUTBOX_PENDING, "queued", "held: transmit is inhibited; it goes when Inhibit is lifted"},
        {true, OUTBOX_FAILED, "failed",
         "it could not wait for Inhibit to be lifted (the send queue was full): send it again"},
    };
    for (const Case &c : cases) {
        air_set_tx_inhibit(loop, false, "launch");
        statuses.clear();
        const int64_t id = add_row("");
        ASSERT_GT(id, 0);
        if (c.queue_full) {
            loop_message filler{LOOP_MSG_NET_HEARD, nullptr, 0, 0};
            // Posts until the queue refuses one, so the loop can't queue the broadcast again and
            // must fail the row.
            while (event_loop_try_post(loop, &filler) == 0) {
            }
        }
        // Ties burst 9 to the outbox row. The cut below reports the same burst number, which is
        // how the loop knows which row went with it.
        air_inhibit_note_lone_broadcast(loop, 9, uint32_t(id));
        tx.pending = true;
        tx.on_air_seq = 9;
        tx.on_air_tag = TX_KIND_SEND + 1;
        press(true, true);
        std::string error;
        EXPECT_EQ(row_state(id, &error), c.state) << c.status;
        // The failed row keeps the reason itself. For the requeued row only the published status
        // is checked for its text.
        if (c.queue_full) {
            EXPECT_EQ(error, c.text);
        }
        ASSERT_EQ(statuses.size(), 1u) << c.status;
        EXPECT_EQ(statuses[0].id, uint64_t(id));
        EXPECT_EQ(statuses[0].state, c.status);
        EXPECT_EQ(statuses[0].error, c.text);
        const std::string line = "tx_inhibit_requeues_broadcast why=cut_on_air tx_id=" + std::to_string(id) +
                                 " queued=" + (c.queue_full ? "false" : "true");
        EXPECT_EQ(logged(line.c_str()), 1u);
        // The note is used up by the cut, so a later cut can't requeue the same row again.
        EXPECT_EQ(air_record_of(loop)->inhibit.lone_bcast_tx_id, 0u);
        press(false, false);
    }
    // Without a station database nothing is requeued.
    event_loop_set_station_manager(loop, nullptr);
    EXPECT_EQ(air_inhibit_requeue_row(loop, 5), 0u);
    EXPECT_EQ(air_inhibit_requeue_row(loop, 0), 0u);
}

TEST_F(TxInhibit, ALongBurstBroadcastIsRequeuedWhole) {
    const int64_t id = add_row("");
    // The state of a long broadcast in mid-transmission is written by hand; the row is found
    // through the outstanding record's tx_id.
    air_longburst(loop)->active = 1;
    air_longburst(loop)->broadcast = 1;
    air_outstanding(loop)->active = 1;
    air_outstanding(loop)->tx_id = uint32_t(id);
    event_loop_swap_mac_state(loop, MAC_STATE_TX_TRANSMISSION);
    EXPECT_TRUE(air_inhibit_requeue_broadcast(loop, "no_audio"));
    EXPECT_EQ(air_longburst(loop)->active, 0);
    EXPECT_EQ(air_outstanding(loop)->active, 0);
    EXPECT_EQ(row_state(id), OUTBOX_PENDING);
    EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_IDLE));
    EXPECT_EQ(logged("tx_inhibit_requeues_broadcast why=no_audio"), 1u);
    // The first call cleared both records, so a second finds no broadcast and reports false.
    EXPECT_FALSE(air_inhibit_requeue_broadcast(loop, "no_audio"));
}

TEST_F(TxInhibit, AHoldParksTheWaitingExchangeAndItsEndSetsTheResume) {
    struct Case {
        bool aired;
        uint8_t ask_state, ask_probe;
        uint8_t ask_after;
        bool aired_at_park;
    };
    const Case cases[] = {
        {true, 0, 0, 0, true},   // aired, no ask: resumes after the release listen
        {true, 1, 0, 4, true},   // aired with an ask waiting: the ask moves on
        {true, 1, 1, 2, false},  // a probe ask counts as not aired and is asked again
        {false, 3, 0, 2, false},
    };
    for (const Case &c : cases) {
        air_set_tx_inhibit(loop, false, "launch");
        outstanding(c.aired);
        // outstanding() does not reset this flag, and the round before left the exchange parked.
        air_outstanding(loop)->parked = 0;
        air_outstanding(loop)->ask_state = c.ask_state;
        air_outstanding(loop)->ask_probe = c.ask_probe;
        air_outstanding(loop)->deadline_ms = 5000;
        // Any value but 0 would do: it lets the check below see that parking resets the grade.
        air_record_of(loop)->emit.arq_grade = 3;
        event_loop_swap_mac_state(loop, MAC_STATE_WAIT_REPLY);
        air_set_tx_inhibit(loop, true, "operator");
        // A reference, so the checks after the lift see what the release wrote into the same
        // record.
        const tx_outstanding &out = *air_outstanding(loop);
        EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_IDLE));
        EXPECT_EQ(out.parked, 1);
        EXPECT_EQ(out.parked_by_inhibit, 1);
        EXPECT_EQ(out.deadline_ms, 0u);
        EXPECT_EQ(out.ask_state, c.ask_after) << int(c.ask_state);
        EXPECT_EQ(out.data_aired_at_park, c.aired_at_park ? 1 : 0);
        EXPECT_EQ(air_record_of(loop)->emit.arq_grade, 0);
        air_record_of(loop)->inhibit.release_ms = 0;  // this release's own draw becomes the stored one
        air_set_tx_inhibit(loop, false, "operator");
        // Data that had aired may still be answered, so it resumes only at the release time.
        // Otherwise resume_ms stays 0 and no wait is set.
        EXPECT_EQ(out.resume_ms, c.aired_at_park ? air_record_of(loop)->inhibit.release_ms : 0u);
    }
    EXPECT_EQ(logged("tx_inhibit_parks_exchange why=hold_begins to=K2XYZ"), std::size(cases));
    // A reception in progress is where the MAC goes back to.
    el_rx_route_of(loop)->sessions_open = true;
    EXPECT_EQ(air_inhibit_park_exchange(loop, "test", true), uint32_t(MAC_STATE_RX_TRANSMISSION));
    // The last round set the budget to 2, so one ask has been used up by now.
    EXPECT_EQ(air_outstanding(loop)->ask_budget, 1);
}

TEST_F(TxInhibit, TheOperatorsReleaseArmsAReleasedPresenceBeaconOnce) {
    air_set_tx_inhibit(loop, false, "launch");
    EXPECT_FALSE(air_record_of(loop)->beacons.oneshot.pending);  // the launch hold ends quietly
    air_set_tx_inhibit(loop, true, "operator");
    air_set_tx_inhibit(loop, false, "operator");
    EXPECT_TRUE(air_record_of(loop)->beacons.oneshot.pending);
    EXPECT_STREQ(air_record_of(loop)->beacons.oneshot.label, "released");
    EXPECT_TRUE(air_record_of(loop)->inhibit.release_presence_armed);
    // Log matches add up over the test, so this also shows that the launch lift above wrote
    // presence=false.
    EXPECT_EQ(logged("presence=true"), 1u);
    // Held again before it went: not needed any more.
    air_set_tx_inhibit(loop, true, "operator");
    EXPECT_FALSE(air_record_of(loop)->beacons.oneshot.pending);
    EXPECT_FALSE(air_record_of(loop)->inhibit.release_presence_armed);
    EXPECT_EQ(logged("inhibit_release_presence_not_needed why=held_again"), 1u);
    // A quiet release, or a convergence still listening, arms nothing.
    air_quiet_release(loop);
    air_set_tx_inhibit(loop, false, "operator");
    EXPECT_FALSE(air_record_of(loop)->beacons.oneshot.pending);
    beacon_convergence conv{};
    convergence_init(&conv, 0, nullptr, nullptr);
    air_set_convergence(loop, &conv);
    air_set_tx_inhibit(loop, true, "operator");
    air_set_tx_inhibit(loop, false, "operator");
    EXPECT_FALSE(air_record_of(loop)->beacons.oneshot.pending);
    // conv is a local, so the loop must let go of it before the test returns.
    air_set_convergence(loop, nullptr);
}

}  // namespace

}  // namespace tx_inhibit_test
