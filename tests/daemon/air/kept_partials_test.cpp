/*
 * Covers the store for partly received messages: a data buffer with a list of the byte ranges
 * still missing. The rxkpb_ calls serve the bulk form and the rxkpsb_ calls the short burst form,
 * both on the same record type. Joining bytes shrinks or splits the missing ranges, and a message
 * is complete when none remain, with the bulk form also needing a known length. The last test
 * places records in a loop and lets the sweep evict them by age.
 */
#include "daemon/air/kept_partials.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/nets/nets_wiring.h"
#include "daemon/mac/mac_route.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Makes an active record with nothing received: one missing range spans the whole buffer. The
// record owns the buffer, which the clear call gives up later. The memset drops an earlier data
// pointer without freeing it, so use this only on a record that holds none.
template <typename Rec>
void start(Rec *rec, uint64_t size) {
    std::memset(rec, 0, sizeof *rec);
    rec->state = 1;
    rec->data = static_cast<uint8_t *>(std::calloc(size, 1));
    rec->data_size = size;
    rec->missing[0] = bulk_segment{0, uint32_t(size)};
    rec->range_count = 1;
}

template <typename Rec>
std::vector<std::pair<uint32_t, uint32_t>> ranges(const Rec &rec) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (int i = 0; i < rec.range_count; ++i) out.emplace_back(rec.missing[i].offset, rec.missing[i].len);
    return out;
}

using R = std::vector<std::pair<uint32_t, uint32_t>>;

// The b record is handled through rxkpb_ calls and sb through rxkpsb_ calls, and each is cleared
// by its own form.
struct KeptPartials : ::testing::Test {
    rx_kept_partial b;
    rx_kept_partial sb;
    void SetUp() override {
        start(&b, 100);
        start(&sb, 100);
    }
    void TearDown() override {
        rxkpb_clear(&b);
        rxkpsb_clear(&sb);
    }
};

TEST_F(KeptPartials, JoinSplitsTheMissingRange) {
    uint8_t ten[10];
    std::memset(ten, 0xab, sizeof ten);
    // Bytes 40 to 49 fall inside the single range (0,100), leaving 40 missing before them and 50
    // after.
    EXPECT_EQ(rxkpb_join_range(&b, 40, ten, 10), RXKP_OK);
    EXPECT_EQ(ranges(b), (R{{0, 40}, {50, 50}}));
    EXPECT_EQ(b.data[45], 0xab);
    // The same bytes again change nothing; different ones conflict.
    EXPECT_EQ(rxkpb_join_range(&b, 40, ten, 10), RXKP_OK);
    EXPECT_EQ(ranges(b), (R{{0, 40}, {50, 50}}));
    // The fourth byte differs, so position 43 disagrees with the 0xab already stored. Check and
    // join give the same verdict.
    uint8_t other[10] = {0xab, 0xab, 0xab, 0xcd};
    EXPECT_EQ(rxkpb_check_range(&b, 40, other, 10), RXKP_CONFLICT);
    EXPECT_EQ(rxkpb_join_range(&b, 40, other, 10), RXKP_CONFLICT);
    // An overlap that agrees with what was received fills the rest.
    uint8_t twenty[20];
    std::memset(twenty, 0xab, sizeof twenty);
    // Position 35 is still missing, so a new value there is no conflict. The 20 bytes cover 35 to
    // 54: 40 to 49 agree with the stored ones, and the missing ranges shrink to (0,35) and
    // (55,45).
    twenty[0] = 0x11;
    EXPECT_EQ(rxkpb_join_range(&b, 35, twenty, 20), RXKP_OK);
    EXPECT_EQ(ranges(b), (R{{0, 35}, {55, 45}}));
    EXPECT_EQ(b.data[35], 0x11);
}

// A range must have bytes, a length and an end within the 100 byte buffer: 95 plus 10 reaches 105
// and is refused. UINT64_MAX plus 2 wraps round to 1, so a plain check of the sum would let it
// through.
TEST_F(KeptPartials, NotApplicableCases) {
    uint8_t ten[10] = {};
    struct Case {
        uint64_t pos;
        const uint8_t *bytes;
        size_t n;
    } cases[] = {{95, ten, 10}, {0, nullptr, 10}, {0, ten, 0}, {101, ten, 1}, {UINT64_MAX, ten, 2}};
    for (const Case &c : cases) {
        EXPECT_EQ(rxkpb_join_range(&b, c.pos, c.bytes, c.n), RXKP_NOT_APPLICABLE) << c.pos;
        EXPECT_EQ(rxkpsb_check_range(&sb, c.pos, c.bytes, c.n), RXKP_NOT_APPLICABLE) << c.pos;
    }
    EXPECT_EQ(rxkpb_join_range(&b, 90, ten, 10), RXKP_OK);  // up to the end exactly
    rx_kept_partial empty{};
    // A zeroed record has no buffer to write to and is refused like a null one.
    EXPECT_EQ(rxkpsb_join_range(&empty, 0, ten, 1), RXKP_NOT_APPLICABLE);
    EXPECT_EQ(rxkpsb_join_range(nullptr, 0, ten, 1), RXKP_NOT_APPLICABLE);
}

TEST_F(KeptPartials, FullShortBurstMapRefusesAnotherSplit) {
    // 32 ranges of one byte every other byte: (0,1), (2,1) ... (62,1), then one long one would be 33.
    sb.range_count = 0;
    // The loop makes 31 ranges, (0,1) to (60,1), and the tail (62,38) is the 32nd. Taking byte 70
    // out of the tail would leave (62,8) and (71,29), one range more than the map holds.
    for (uint32_t i = 0; i < 31; ++i) sb.missing[sb.range_count++] = bulk_segment{2 * i, 1};
    sb.missing[sb.range_count++] = bulk_segment{62, 38};
    std::memset(sb.data, 0x5a, 100);
    uint8_t one = 0x77;
    // This copy shares the data pointer, so comparing the records shows an unchanged map but not
    // an unchanged buffer; byte 70 is checked separately for that.
    rx_kept_partial before = sb;
    EXPECT_EQ(rxkpsb_join_range(&sb, 70, &one, 1), RXKP_MAP_FULL);
    EXPECT_EQ(std::memcmp(&before, &sb, sizeof sb), 0);
    EXPECT_EQ(sb.data[70], 0x5a);
    // A join that removes a range still fits.
    EXPECT_EQ(rxkpsb_join_range(&sb, 0, &one, 1), RXKP_OK);
    EXPECT_EQ(sb.range_count, 31);
    EXPECT_EQ(rxkpsb_join_range(&sb, 70, &one, 1), RXKP_OK);
    EXPECT_EQ(sb.range_count, 32);
}

// With 0 to 39 and 50 to 99 missing, a length of 60 cuts the second range to 10 bytes, and 45
// removes it. A length of 0 means unknown and trims nothing.
TEST_F(KeptPartials, KnownLengthTrimsTheMap) {
    uint8_t ten[10] = {};
    ASSERT_EQ(rxkpb_join_range(&b, 40, ten, 10), RXKP_OK);
    struct Case {
        uint32_t n;
        R want;
    } cases[] = {{60, {{0, 40}, {50, 10}}}, {45, {{0, 40}}}, {0, {{0, 40}, {50, 50}}}};
    for (const Case &c : cases) {
        // The copy shares its buffer with b, which frees it in TearDown; clearing the copy as well
        // would free it twice.
        rx_kept_partial copy = b;
        rxkpb_set_known_len(&copy, c.n);
        EXPECT_EQ(ranges(copy), c.want) << c.n;
    }
}

TEST_F(KeptPartials, CompletenessAndIdentity) {
    b.range_count = 0;
    EXPECT_FALSE(rxkpb_is_complete(&b));  // no known length yet
    b.known_len = 100;
    EXPECT_TRUE(rxkpb_is_complete(&b));
    sb.range_count = 0;
    // The short burst form needs no known length: an empty map is enough.
    EXPECT_TRUE(rxkpsb_is_complete(&sb));
    const uint8_t s[6] = {1, 2, 3, 4, 5, 6}, t[6] = {9, 9, 9, 9, 9, 9};
    std::memcpy(b.sender, s, 6);
    std::memcpy(b.target, t, 6);
    b.kind = 1;
    b.msg_crc16 = 2;
    b.frame_count = 3;
    b.top_rung = 4;
    EXPECT_TRUE(rxkpb_is_for_sender(&b, s));
    EXPECT_FALSE(rxkpb_is_for_sender(&b, t));
    EXPECT_TRUE(rxkpb_same_message(&b, s, t, 1, 2, 3, 4));
    // Only the frame count differs here, 4 against 3, and that alone makes it another message. A
    // null target never matches.
    EXPECT_FALSE(rxkpb_same_message(&b, s, t, 1, 2, 4, 4));
    EXPECT_FALSE(rxkpb_same_message(&b, s, nullptr, 1, 2, 3, 4));
    std::memcpy(sb.sender, s, 6);
    std::memcpy(sb.target, t, 6);
    sb.size = 7;
    sb.msg_crc16 = 8;
    EXPECT_TRUE(rxkpsb_same_message(&sb, s, t, 0, 7, 8));
    EXPECT_FALSE(rxkpsb_same_message(&sb, s, t, 0, 7, 9));
    // Clearing drops both the buffer and the identity. TearDown clears this record again, so a
    // second clear must do no harm.
    rxkpb_clear(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_FALSE(rxkpb_is_for_sender(&b, s));
}

// The limit is 600000 ms: an age of exactly that is kept and one millisecond more is stale. State
// 2 is not stale even after 900002 ms. A last join later than now is not stale either, though the
// unsigned difference would be huge.
TEST(KeptPartialStale, AfterTenMinutesWithoutAJoin) {
    // Stale once more than the maximum age has passed since the last join.
    EXPECT_FALSE(rx_kept_partial_is_stale(1, 1000, 601000, RXKP_STALE_MS));
    EXPECT_TRUE(rx_kept_partial_is_stale(1, 1000, 601001, RXKP_STALE_MS));
    EXPECT_FALSE(rx_kept_partial_is_stale(2, 1000, 901002, RXKP_STALE_MS));
    EXPECT_FALSE(rx_kept_partial_is_stale(1, 5000, 4000, RXKP_STALE_MS));
}

}  // namespace

#include "daemon/air/air_record.h"
#include "daemon/loop/event_loop.h"
#include "tests/daemon/loop/loop_test_util.h"

namespace {

TEST(KeptPartialSweep, EvictsStaleRecordsOfBothFormsAndLogsThem) {
    loop_test_log_init();
    event_loop_config cfg{.callsign = "K1ABC", .grid = "FN42", .main_queue_capacity = 0, .decoder_queue_capacity = 0};
    event_loop *loop = event_loop_create(&cfg);
    ASSERT_NE(loop, nullptr);
    mac_attach(loop);
    calibration_attach(loop);
    nets_handlers_install(loop);
    start(&air_kept_bulk(loop)[2], 50);
    air_kept_bulk(loop)[2].last_update_ms = 1000;
    std::strcpy(air_kept_bulk(loop)[2].sender_text, "W2XYZ");
    start(&air_kept_sb(loop)[5], 50);
    air_kept_sb(loop)[5].last_update_ms = 500000;
    std::strcpy(air_kept_sb(loop)[5].sender_text, "N3QRS");
    // The sweep returns how many records it evicted. At 601000 the bulk record is exactly at the
    // limit; a millisecond later it goes, while the short burst record is only 101001 ms old.
    EXPECT_EQ(air_kept_partials_sweep(loop, 601000), 0);
    EXPECT_EQ(air_kept_partials_sweep(loop, 601001), 1);
    EXPECT_EQ(air_kept_bulk(loop)[2].state, 0);
    EXPECT_EQ(air_kept_bulk(loop)[2].data, nullptr);
    EXPECT_EQ(loop_test_logged("darq_kept_partial_stale_evicted mode=bulk from=W2XYZ").size(), 1u);
    // The short burst record is now 700000 ms old. The count is 1 because the emptied bulk slot is
    // not evicted again.
    EXPECT_EQ(air_kept_partials_sweep(loop, 1200000), 1);
    EXPECT_EQ(loop_test_logged("darq_kept_partial_stale_evicted mode=sb from=N3QRS").size(), 1u);
    // A partial still kept at destruction is freed with the loop (checked by the sanitizer build).
    start(&air_kept_sb(loop)[0], 10);
    event_loop_destroy(loop);
}

}  // namespace
