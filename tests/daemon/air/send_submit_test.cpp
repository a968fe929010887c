// Handing sends to the loop without a send queue installed: a real event loop (not running unless
// a test runs it) and a station database on a fresh file.
#include "daemon/air/send_submit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "common/arena.h"
#include "common/mqueue.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/support/test_temp.h"

namespace {

// Gives each test a fresh database and a loop that does not run by itself, so posted messages stay
// in the queue until the test reads them or starts the loop.
class SendSubmitTest : public ::testing::Test {
protected:
    void SetUp() override {
        sm = station_manager_create((dir.path + "/s.db").c_str(), 3600);
        ASSERT_NE(sm, nullptr);
        event_loop_config cfg{
            .callsign = "N0CALL", .grid = "FN42", .main_queue_capacity = 64, .decoder_queue_capacity = 0};
        loop = event_loop_create(&cfg);
        ASSERT_NE(loop, nullptr);
        event_loop_set_station_manager(loop, sm);
    }
    // The loop holds a pointer to the station manager, so it goes first. The directory is a member
    // and is destroyed only after both.
    void TearDown() override {
        event_loop_destroy(loop);
        station_manager_destroy(sm);
    }

    TestTempDir dir{"zevra-send-submit"};
    station_manager *sm = nullptr;
    event_loop *loop = nullptr;
};

TEST_F(SendSubmitTest, SubmitOnTheLoopThreadNeverWaitsForItsOwnQueue) {
    // A handler running on the loop thread fills the main queue and then submits.
    struct probe {
        int rc = 0;
        int64_t id = 0;
        const char *why = nullptr;
        std::atomic<bool> done{false};
    } p;
    auto fill_and_submit = [](event_loop *l, loop_message *, void *user) {
        auto *pr = static_cast<probe *>(user);
        loop_message dummy{LOOP_MSG_BEACON_ONESHOT, nullptr, 0, 0};
        // Posts until the queue refuses. Only this thread empties it, and it is busy in this
        // handler, so the queue stays full and a submit that waited for room would hang for good.
        while (event_loop_try_post(l, &dummy) == 0) {}
        const uint8_t body[] = {'h', 'i'};
        pr->rc = air_submit_operator_send_id(l, "K1ABC", body, 2, 0, 0, 1, nullptr, &pr->id, &pr->why);
        pr->done = true;
        // The stop is requested while the queue is still full, so it cannot depend on a free
        // place. Without it event_loop_run would not return and the join below would block.
        event_loop_request_stop_async(l);
    };
    event_loop_set_handler(loop, LOOP_MSG_MAIL_ANNOUNCE, fill_and_submit, &p);
    loop_message go{LOOP_MSG_MAIL_ANNOUNCE, nullptr, 0, 0};
    ASSERT_EQ(event_loop_post(loop, &go), 0);
    std::thread runner([this] { event_loop_run(loop); });
    runner.join();
    ASSERT_TRUE(p.done);
    EXPECT_EQ(p.rc, -1);
    EXPECT_STREQ(p.why, "loop_queue_full");
    // The refused send is not lost without trace: it stays in the outbox as failed, with the
    // reason in its error text.
    ASSERT_EQ(station_manager_outbox_count(sm, OUTBOX_FAILED), 1);
    arena *a = arena_create(4096);
    outbox_item items[1];
    ASSERT_EQ(station_manager_outbox_list(sm, OUTBOX_FAILED, 1, a, items, 1), 1);
    // The list was filled with the help of the arena, so the text is read before the arena is
    // destroyed.
    EXPECT_STREQ(items[0].error, "event-loop queue full");
    arena_destroy(a);
}

TEST_F(SendSubmitTest, RelayRequestPostsItsRecord) {
    // An empty target and a CRC of 0 are refused before anything is posted, so the first message
    // in the queue is the valid request.
    EXPECT_EQ(event_loop_request_relay(loop, "", 0x1234), -1);
    EXPECT_EQ(event_loop_request_relay(loop, "K1ABC", 0), -1);
    ASSERT_EQ(event_loop_request_relay(loop, "K1ABC", 0xBEEF), 0);
    loop_message msg;
    ASSERT_EQ(mqueue_recv_timeout(event_loop_get_main_queue(loop), &msg, 0), 0);
    EXPECT_EQ(msg.type, uint32_t(LOOP_MSG_RELAY_REQUEST));
    // The record is 12 bytes for the zero-terminated callsign and then 2 bytes for the CRC in
    // native byte order, copied out with memcpy.
    EXPECT_EQ(msg.arg, 14u);
    const auto *p = static_cast<const uint8_t *>(msg.payload);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p)), "K1ABC");
    uint16_t crc;
    std::memcpy(&crc, p + 12, 2);
    EXPECT_EQ(crc, 0xBEEF);
    // Whoever receives a message owns its payload and has to free it.
    loop_message_free_payload(&msg);
}

}  // namespace
