/*
 * Feeds the receiver sample counts and ready-made records instead of audio and checks which decode
 * jobs come out. A record gives its place as an offset into the block it is fed with, so its
 * absolute sync is the head before that block plus the offset. A note and a payload with the same
 * key meet in one entry of rx->lair. The job leaves only when the head has passed the end of the
 * span, which is why the tests keep feeding empty blocks after the records. The last test instead
 * builds an event loop and a decoder worker and follows one frame through their threads.
 */
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "daemon/audio/null_audio.h"
#include "daemon/frames/announce.h"
#include "daemon/frames/bulk_grid.h"
#include "daemon/loop/decoder_worker.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/receiver/rx_decode.h"
#include "tests/daemon/receiver/rx_fixture.h"
#include "tests/support/loop_lent.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace lair_test {

namespace {

using LogicalAir = RxFixture;

constexpr size_t kBlock = 512;
const uint8_t kFrame[11] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33};

// A record as the air hub sends it: kind 1 (note) or 2 (payload), flag 1.
air_frame record(uint8_t kind, uint8_t lane, uint64_t key, int32_t offset, int32_t span, const uint8_t *bytes = nullptr,
                 uint16_t len = 0) {
    // Zeroed first, so a note has an empty payload and the bytes beyond len read as 0. len must
    // fit f.payload, because memcpy copies that many bytes.
    air_frame f{};
    f.kind = kind;
    f.lane = lane;
    f.flag = 1;
    f.offset = offset;
    f.value = span;
    f.key = key;
    f.level_db = 12.0f;
    f.payload_len = len;
    if (bytes) std::memcpy(f.payload, bytes, len);
    return f;
}

std::vector<air_frame> announce(uint8_t lane, uint64_t key, int32_t offset) {
    uint8_t air[23];
    announce_air_encode(kFrame, air);
    // The shared key is what joins the two records. The 23 encoded bytes are copied into the
    // second one, so air may go out of scope here.
    return {record(1, lane, key, offset, 8040), record(2, lane, key, offset, 8040, air, 23)};
}

void feed(RxFixture &f, size_t samples, const std::vector<air_frame> &frames = {}) {
    // Only the number of samples is passed: the head moves on by that count, and the records are
    // placed relative to where it stood before.
    receiver_feed_frames(f.rx, samples, frames.data(), frames.size());
}

TEST_F(LogicalAir, ANoteAndItsPayloadMakeOneAnnounceJobWithTheAirBlock) {
    LogWatch w;
    feed(*this, 20000);
    feed(*this, kBlock, announce(2, 77, 100));
    EXPECT_TRUE(receiver_is_logical(rx));
    // The span ends at 20100 + 8040 = 28140. Twenty more blocks take the head from 20512 to 30752,
    // so the job is due.
    for (int i = 0; i < 20; i++) feed(*this, kBlock);
    ASSERT_EQ(jobs.size(), 1u);
    const decode_job *j = jobs[0];
    EXPECT_EQ(j->lane, RX_LANE_ANNOUNCE_1);
    EXPECT_EQ(j->sync_abs, 20100u);
    EXPECT_FLOAT_EQ(j->coh, 1.0f);
    ASSERT_NE(j->lair, nullptr);
    EXPECT_TRUE(j->lair->payload_flag);
    ASSERT_EQ(j->lair->payload_len, 23);
    uint8_t back[11];
    // back is uninitialised until a decode succeeds, so a failure has to stop the test before the
    // comparison.
    ASSERT_EQ(announce_air_decode(j->lair->payload, 23, back), 0);
    EXPECT_EQ(0, std::memcmp(back, kFrame, 11));
    const auto lines = w.events("rx_dispatch");
    ASSERT_EQ(lines.size(), 1u);
    for (const char *kv : {"ch=ANNOUNCE_1", "coh=1.000", "samples=8040", "sync_abs=20100"})
        EXPECT_TRUE(LogWatch::has(lines[0], kv)) << kv << " in " << lines[0];
    EXPECT_TRUE(w.events("lair_job_without_result").empty());
}

// A burst's frames follow each other 8176 samples apart on one lane; every one of them is
// dispatched, however the records fall into the hub's blocks.
TEST_F(LogicalAir, BackToBackFramesOnOneLaneAreEachDispatched) {
    feed(*this, 20000);
    uint64_t at = 20000;
    for (uint64_t k = 0; k < 4; k++) {
        const uint64_t sync = 20000 + 400 + k * 8176;
        // Leaves at <= sync < at + kBlock, so the offset fits the block. As 8176 is not a multiple
        // of 512, the offsets differ from frame to frame: 400, 384, 368 and 352.
        while (at + kBlock <= sync) {
            feed(*this, kBlock);
            at += kBlock;
        }
        feed(*this, kBlock, announce(2, 80 + k, int32_t(sync - at)));
        at += kBlock;
    }
    // The last sync is 44928 and its span ends at 52968; forty blocks take the head from 45088 to
    // 65568.
    for (int i = 0; i < 40; i++) feed(*this, kBlock);
    ASSERT_EQ(jobs.size(), 4u);
    for (uint64_t k = 0; k < 4; k++) EXPECT_EQ(jobs[k]->sync_abs, 20400 + k * 8176);
}

TEST_F(LogicalAir, RecordsOfOtherKindsAndLanesAreSkipped) {
    feed(*this, kBlock, {record(1, 6, 1, 10, 8040), record(3, 2, 2, 10, 8040)});
    // Neither record may take an entry: the first is a note on lane 6, the second has kind 3,
    // although lane 2 itself is in use elsewhere.
    for (size_t i = 0; i < LAIR_ENTRIES; i++) EXPECT_FALSE(rx->lair[i].in_use);
    EXPECT_FALSE(receiver_any_pending(rx));
    // A payload before its note makes the entry; the note then moves it to its own sync.
    uint8_t air[23] = {};
    feed(*this, kBlock, {record(2, 2, 5, 40, 8040, air, 23)});
    feed(*this, kBlock, {record(1, 2, 5, 10, 8040)});
    // The payload alone put the sync at 512 + 40 = 552. The note came one block later at offset
    // 10, so the entry moves to 1024 + 10 = 1034.
    EXPECT_EQ(rx->lanes[2].sync_abs.load(), 2 * kBlock + 10);
}

// A hostile node may announce a burst anywhere: a record outside the block it came with is
// dropped and counted, and the good burst after it is still dispatched.
TEST_F(LogicalAir, RecordsOutsideTheirBlockAreDroppedAndTheNextBurstIsDispatched) {
    struct Case {
        int32_t offset, span;
        bool kept;
    };
    // Offsets 511 and 512 lie on either side of the block's end. The extreme values check that an
    // offset or span added to the head does not wrap round into an accepted position.
    const Case cases[] = {
        {.offset = 0, .span = 8040, .kept = true},
        {.offset = int32_t(kBlock) - 1, .span = 8040, .kept = true},
        {.offset = int32_t(kBlock), .span = 8040, .kept = false},
        {.offset = INT32_MAX, .span = 8040, .kept = false},
        {.offset = INT32_MIN, .span = 8040, .kept = false},
        {.offset = 10, .span = -1, .kept = false},
        {.offset = 10, .span = INT32_MAX, .kept = false},
    };
    LogWatch w;
    uint64_t key = 500;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " span " << c.span);
        const size_t jobs_before = jobs.size();
        const uint64_t dropped = receiver_lair_dropped(rx);
        uint8_t air[23];
        announce_air_encode(kFrame, air);
        feed(*this, kBlock, {record(1, 2, key, c.offset, c.span), record(2, 2, key, c.offset, c.span, air, 23)});
        key++;
        // Note and payload are judged separately, so a bad pair counts as two drops.
        EXPECT_EQ(receiver_lair_dropped(rx) - dropped, c.kept ? 0u : 2u);
        for (int i = 0; i < 20; i++) feed(*this, kBlock);
        const size_t before = jobs.size();
        EXPECT_EQ(before - jobs_before, c.kept ? 1u : 0u);
        // A good burst on the same lane afterwards.
        const uint64_t sync = head() + 100;
        // sync was worked out before this call because feeding moves the head. The new key keeps
        // this burst from joining an entry left by the pair above.
        feed(*this, kBlock, announce(2, key++, 100));
        for (int i = 0; i < 20; i++) feed(*this, kBlock);
        ASSERT_EQ(jobs.size(), before + 1);
        EXPECT_EQ(jobs.back()->sync_abs, sync);
        ASSERT_NE(jobs.back()->lair, nullptr);
        EXPECT_EQ(jobs.back()->lair->payload_len, 23);
    }
    // The first drop is logged with what was wrong; later ones within seconds only counted.
    const auto lines = w.events("lair_record_dropped");
    // Five bad cases drop ten records, so fewer than four lines shows that the logging is limited.
    // The first line comes from the first bad case, hence offset=512.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(LogWatch::has(lines[0], "offset=512")) << lines[0];
    EXPECT_TRUE(LogWatch::has(lines[0], "block=512")) << lines[0];
    EXPECT_LT(lines.size(), 4u);
}

TEST_F(LogicalAir, ALengthFromTheNetworkIsClampedToAnEntry) {
    air_frame f = record(2, 2, 3, 10, 8040);
    // Set after record() returns, so no copy of this length is made. Byte 1535 is the last one an
    // entry holds; a clamp one byte short would lose it.
    f.payload_len = 60000;
    f.payload[1535] = 0x5A;
    feed(*this, kBlock, {f});
    ASSERT_TRUE(rx->lair[0].in_use);
    EXPECT_EQ(rx->lair[0].payload_len, 1536);
    EXPECT_EQ(rx->lair[0].payload[1535], 0x5A);
}

TEST_F(LogicalAir, TheSixtyFifthKeyEvictsTheSmallestSync) {
    std::vector<air_frame> frames;
    uint8_t air[23] = {};
    // Key 1000 + k at sync 200 + (k * 37) % 64: key 1000 has the smallest sync.
    for (uint64_t k = 0; k < 64; k++) frames.push_back(record(2, 1, 1000 + k, int32_t(200 + (k * 37) % 64), 8040, air, 23));
    // 37 and 64 share no factor, so the 64 syncs are a shuffle of 200 to 263 without duplicates
    // and exactly one is smallest. Key 1063 goes in last but has sync 227, so insertion order and
    // sync order differ.
    feed(*this, kBlock, frames);
    // Offset 300 in the second block is sync 812, later than every entry already held.
    feed(*this, kBlock, {record(2, 1, 5000, 300, 8040, air, 23)});
    std::vector<uint64_t> keys;
    for (size_t i = 0; i < LAIR_ENTRIES; i++)
        if (rx->lair[i].in_use) keys.push_back(rx->lair[i].key);
    ASSERT_EQ(keys.size(), 64u);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), 1000u), 0);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), 5000u), 1);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), 1063u), 1);
}

TEST_F(LogicalAir, ABulkNoteWithoutAnArmedGridMakesNothing) {
    feed(*this, kBlock, {record(1, 4, 9, 100, 71808)});
    for (int i = 0; i < 10; i++) feed(*this, kBlock);
    // The lane's flag is checked as well as the jobs because 11 blocks are 5632 samples, far short
    // of a 71808-sample span.
    EXPECT_FALSE(rx->lanes[RX_LANE_BULK].pending.load());
    EXPECT_TRUE(jobs.empty());
}

TEST_F(LogicalAir, AJobWithoutAnEntryGetsAnEmptyResultAndAWarning) {
    LogWatch w;
    feed(*this, kBlock);
    // Places a detection on lane 3 with no record behind it. Its span ends at 300 + 8040 = 8340,
    // within the 10752 samples fed in all.
    update_pending(rx, 3, 300, 1680, 2.0f, channel_plan_center_hz(3), 0.0f, 0.0f, 1.0f, 1.0f);
    for (int i = 0; i < 20; i++) feed(*this, kBlock);
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_NE(jobs[0]->lair, nullptr);
    // An empty result is a block of length 0, not a null pointer.
    EXPECT_EQ(jobs[0]->lair->payload_len, 0);
    const auto lines = w.events("lair_job_without_result");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(LogWatch::has(lines[0], "announced=false")) << lines[0];
    EXPECT_TRUE(LogWatch::has(lines[0], "ch=ANNOUNCE_2")) << lines[0];
}

TEST_F(LogicalAir, BulkFramesFollowTheArmedGridAndAMissingFrameZeroAborts) {
    LogWatch w;
    feed(*this, 10 * kBlock);
    bulk_arm_grid g{};
    g.run_length = 3;
    // Three frames take four marks; the fourth lies where the last frame ends.
    for (int i = 0; i <= 3; i++) g.starts[i] = int64_t(i) * 71808;
    receiver_arm_bulk_grid(rx, 10000, &g, false);
    uint8_t bytes[100] = {1, 2, 3};
    while (head() + kBlock <= 10030) feed(*this, kBlock);
    // The head stops at 9728, so the offset is 302. The frame starts 30 samples after the grid's
    // origin of 10000 and must still be taken as frame 0.
    const int32_t at = int32_t(10030 - head());
    feed(*this, kBlock, {record(1, 4, 40, at, 71808), record(2, 4, 40, at, 71808, bytes, 100)});
    while (jobs.empty() && head() < 100000) feed(*this, kBlock);
    // The job needs the head at 10030 + 71808 + 128 = 81966 or later; the bound of 100000 only
    // ends the loop if no job ever comes.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->lane, RX_LANE_BULK);
    EXPECT_EQ(jobs[0]->sync_abs, 10030u);
    EXPECT_EQ(jobs[0]->frame_index, 0);
    // The frame with 1024 samples before its sync and, past its end, the 128 samples the job
    // waited for up to the end of the block that brought them.
    EXPECT_EQ(jobs[0]->pre, 1024u);
    EXPECT_GE(jobs[0]->count, 1024u + 71808u + 128u);
    EXPECT_LE(jobs[0]->count, 1024u + 71808u + 128u + kBlock);
    EXPECT_EQ(jobs[0]->lair->payload_len, 100);
    EXPECT_EQ(rx->grid_origin, 10030u);  // frame 0 found: the grid follows it

    // A grid whose frame 0 never comes is dropped.
    receiver_arm_bulk_grid(rx, head() + 1000, &g, false);
    // 200 blocks are 102400 samples, more than the 1000 up to the new origin plus a whole frame of
    // 71808.
    for (int i = 0; i < 200; i++) feed(*this, kBlock);
    EXPECT_FALSE(rx->bulk_armed);
    EXPECT_EQ(w.events("rx_bulk_frame0_missing_abort").size(), 1u);
}

// ---- through a real event loop and decoder worker ----

struct Decoded {
    // Guards frames, which the handler appends to while the test's own thread polls it.
    std::mutex m;
    std::vector<std::vector<uint8_t>> frames;
};

void take_frame(event_loop *, loop_message *msg, void *user) {
    auto *d = static_cast<Decoded *>(user);
    auto *f = static_cast<decoded_frame *>(msg->payload);
    {
        std::lock_guard<std::mutex> hold(d->m);
        // The bytes are copied because the handler frees the message's payload itself, right after
        // the lock is released.
        d->frames.emplace_back(f->payload, f->payload + f->len);
    }
    loop_message_free_payload(msg);
}

// The receiver's callback is a plain function with a user pointer, so post_job is static and finds
// the loop through the Station. The loop must therefore be set before the first job, and the
// Station must stay in place as long as the receiver can post.
struct Station {
    event_loop *loop = nullptr;
    std::thread runner;
    decoder_worker *worker = nullptr;
    receiver *rx = nullptr;
    static void post_job(decode_job *job, void *user) {
        event_loop_post_decode_job(static_cast<Station *>(user)->loop, job);
    }
};

TEST(LogicalAirDecode, TheFrameReachesTheEventLoop) {
    LogWatch w;
    Station s;
    event_loop_config cfg{"W1AW", "FN31", 64, 64};
    s.loop = event_loop_create(&cfg);
    ASSERT_NE(s.loop, nullptr);
    Decoded got;
    // Registered before the loop's thread starts, so no frame can arrive without a handler.
    event_loop_set_handler(s.loop, LOOP_MSG_FRAME_DECODED, take_frame, &got);
    s.runner = std::thread([&] { event_loop_run(s.loop); });
    receiver_config c{};
    c.sample_rate = 12000.0f;
    c.on_decode_job = Station::post_job;
    c.user = &s;
    c.bulk_armed_only = true;
    s.rx = receiver_create(&c);
    // Set before the worker is created, so that its first job already finds the function and the
    // receiver.
    decoder_set_job_fn(rx_decode_job, s.rx);
    s.worker = decoder_worker_create(s.loop, 1);
    ASSERT_NE(s.worker, nullptr);

    uint8_t air[23];
    announce_air_encode(kFrame, air);
    const air_frame frames[] = {record(1, 2, 9, 100, 8040), record(2, 2, 9, 100, 8040, air, 23)};
    receiver_feed_frames(s.rx, kBlock, frames, 2);
    for (int i = 0; i < 20; i++) receiver_feed_frames(s.rx, kBlock, nullptr, 0);
    // Decoding happens on other threads, so the result is polled for. A timeout merely leaves the
    // loop, and the size check below then fails. The lock is released before each sleep to let
    // take_frame in.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(got.m);
            if (!got.frames.empty() || std::chrono::steady_clock::now() > until) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    {
        std::lock_guard<std::mutex> hold(got.m);
        ASSERT_EQ(got.frames.size(), 1u);
        EXPECT_EQ(got.frames[0], std::vector<uint8_t>(kFrame, kFrame + 11));
    }
    EXPECT_EQ(receiver_decoded_count(s.rx, 2), 1u);
    EXPECT_EQ(w.events("rx_frame_decoded").size(), 1u);
    EXPECT_TRUE(w.events("lair_job_without_result").empty());
    // The worker goes first, while the loop it was created with and the receiver its jobs use
    // still exist. The loop is then told to stop and its thread joined before it is destroyed.
    decoder_worker_destroy(s.worker);
    decoder_set_job_fn(nullptr, nullptr);
    event_loop_shutdown(s.loop);
    s.runner.join();
    event_loop_destroy(s.loop);
    receiver_destroy(s.rx);
}

}  // namespace

}  // namespace lair_test
