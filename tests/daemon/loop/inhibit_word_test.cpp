// The transmit inhibit's published word: every field reads back as published, the presses are
// counted apart from the state, a new loop holds the launch inhibit before any part has run, and
// presses counted on other threads while the state is published are never lost.
#include "daemon/loop/inhibit_word.h"

#include <gtest/gtest.h>

#include <thread>

#include "daemon/loop/event_loop.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/loop_status.h"
#include "tests/daemon/loop/loop_test_util.h"

namespace inhibit_word_test {

namespace {

event_loop *make_loop() {
    loop_test_log_init();
    event_loop_config cfg{
        .callsign = "K1ABC", .grid = "FN42", .main_queue_capacity = 0, .decoder_queue_capacity = 0};
    return event_loop_create(&cfg);
}

bool same_state(const el_inhibit_word &a, const el_inhibit_word &b) {
    return a.phase == b.phase && a.flag == b.flag && a.level == b.level && a.setter == b.setter;
}

TEST(InhibitWord, ALoopStartsWithTheLaunchHoldBeforeAnyPartRuns) {
    event_loop *loop = make_loop();
    ASSERT_NE(loop, nullptr);
    ASSERT_EQ(event_loop_record(loop, EL_RECORD_AIR), nullptr);
    const el_inhibit_word w = el_inhibit_word_read(loop);
    EXPECT_EQ(w.phase, 2);
    EXPECT_TRUE(w.flag);
    EXPECT_EQ(w.level, 1);
    EXPECT_EQ(w.setter, 1);
    EXPECT_EQ(w.presses_queued, 0);
    EXPECT_TRUE(event_loop_tx_inhibited(loop));
    EXPECT_EQ(event_loop_tx_inhibit_phase(loop), 2);
    el_status_view v{};
    event_loop_status_read(loop, &v);
    EXPECT_TRUE(v.inhibited);
    EXPECT_EQ(v.inhibit_setter, 1);
    // A transmitter handed in now is told the launch hold.
    int level = -1;
    el_transmitter_ops ops{};
    ops.set_inhibit = [](transmitter *t, int l) { *reinterpret_cast<int *>(t) = l; };
    event_loop_set_transmitter_ops(loop, &ops);
    event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&level));
    EXPECT_EQ(level, 1);
    EXPECT_EQ(event_loop_record(loop, EL_RECORD_AIR), nullptr) << "reading the word makes no air record";
    event_loop_destroy(loop);
    EXPECT_TRUE(same_state(el_inhibit_word_read(nullptr), el_inhibit_word_launch()));
}

TEST(InhibitWord, EveryFieldReadsBackAndThePressesStayApart) {
    event_loop *loop = make_loop();
    ASSERT_NE(loop, nullptr);
    const struct Case {
        const char *what;
        el_inhibit_word w;
        bool inhibited;  // as the status snapshot shows it
    } cases[] = {
        {"free", {.phase = 0, .flag = false, .level = 0, .setter = 2}, false},
        {"soft", {.phase = 1, .flag = true, .level = 0, .setter = 2}, false},
        {"operator", {.phase = 2, .flag = true, .level = 1, .setter = 2}, true},
        {"tune", {.phase = 2, .flag = true, .level = 2, .setter = 2}, true},
        {"launch", {.phase = 2, .flag = true, .level = 1, .setter = 1}, true},
        {"lifted at launch", {.phase = 0, .flag = false, .level = 0, .setter = 1}, false},
    };
    el_inhibit_word_press_posted(loop, false);
    el_inhibit_word_press_posted(loop, true);
    for (const Case &c : cases) {
        el_inhibit_word_publish(loop, &c.w);
        const el_inhibit_word r = el_inhibit_word_read(loop);
        EXPECT_TRUE(same_state(r, c.w)) << c.what;
        EXPECT_EQ(r.presses_queued, 2) << c.what;
        EXPECT_TRUE(r.press_latest) << c.what;
        // While presses are queued the newest one answers; the phase is the loop's own.
        EXPECT_TRUE(event_loop_tx_inhibited(loop)) << c.what;
        EXPECT_EQ(event_loop_tx_inhibit_phase(loop), c.w.phase) << c.what;
        el_status_view v{};
        event_loop_status_read(loop, &v);
        EXPECT_EQ(v.inhibited, c.inhibited) << c.what;
        EXPECT_EQ(v.inhibit_setter, c.w.setter) << c.what;
    }
    el_inhibit_word_press_taken(loop);
    el_inhibit_word_press_taken(loop);
    EXPECT_EQ(el_inhibit_word_read(loop).presses_queued, 0);
    EXPECT_FALSE(event_loop_tx_inhibited(loop)) << "caught up: the published flag answers";
    el_inhibit_word_press_taken(loop);  // never below zero
    EXPECT_EQ(el_inhibit_word_read(loop).presses_queued, 0);
    EXPECT_TRUE(same_state(el_inhibit_word_read(loop), cases[5].w));
    event_loop_destroy(loop);
}

// Presses counted by another thread while the loop thread publishes its state: neither write
// undoes the other.
TEST(InhibitWord, PressesOnAnotherThreadAreNeverLostToAPublish) {
    event_loop *loop = make_loop();
    ASSERT_NE(loop, nullptr);
    constexpr int k_presses = 20000;
    const el_inhibit_word held{.phase = 2, .flag = true, .level = 1, .setter = 2};
    const el_inhibit_word freed{.phase = 0, .flag = false, .level = 0, .setter = 2};
    std::thread presser([&] {
        for (int i = 0; i < k_presses; ++i) el_inhibit_word_press_posted(loop, (i & 1) != 0);
    });
    for (int i = 0; i < k_presses; ++i) el_inhibit_word_publish(loop, (i & 1) ? &held : &freed);
    presser.join();
    el_inhibit_word w = el_inhibit_word_read(loop);
    EXPECT_EQ(w.presses_queued, k_presses);
    EXPECT_TRUE(w.press_latest);
    EXPECT_TRUE(same_state(w, held));
    std::thread taker([&] {
        for (int i = 0; i < k_presses; ++i) el_inhibit_word_press_taken(loop);
    });
    for (int i = 0; i < k_presses; ++i) el_inhibit_word_publish(loop, (i & 1) ? &freed : &held);
    taker.join();
    w = el_inhibit_word_read(loop);
    EXPECT_EQ(w.presses_queued, 0);
    EXPECT_TRUE(same_state(w, freed));
    event_loop_destroy(loop);
}

}  // namespace

}  // namespace inhibit_word_test
