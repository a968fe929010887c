/*
 * Checks the lane lookups, then the records built from one decode_job for a decoded and an
 * undecoded frame. Both records take their absolute end from the job's start and count.
 */
#include "daemon/receiver/decode_job.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

TEST(DecodeJob, LaneNamesAndAnnounceIndices) {
    // Both arrays are indexed by lane. Announce indices do not run on with the lanes: BULK has
    // none (-1), yet BULK_ANN after it has 3.
    const char *names[] = {"EMERGENCY", "ANNOUNCE_0", "ANNOUNCE_1", "ANNOUNCE_2", "BULK", "BULK_ANN"};
    const int32_t index[] = {-1, 0, 1, 2, -1, 3};
    for (int32_t lane = 0; lane < 6; ++lane) {
        EXPECT_STREQ(rx_lane_name(lane), names[lane]);
        EXPECT_EQ(rx_lane_announce_index(lane), index[lane]);
    }
    EXPECT_STREQ(rx_lane_name(6), "CH?");
    EXPECT_STREQ(rx_lane_name(-1), "CH?");
    EXPECT_EQ(rx_lane_announce_index(6), -1);
}

TEST(DecodeJob, RecordsTakeTheJobsPositions) {
    decode_job job{};
    job.lane = RX_LANE_ANNOUNCE_2;
    job.offset_hz = 12.5f;
    job.score = 0.75f;
    job.snr_db = 6.0f;
    job.sync_abs = 120000;
    job.start_abs = 118000;
    job.count = 4000;
    decoded_frame none = decoded_frame_from_job(&job, 77);
    EXPECT_EQ(none.end_abs, 0u);  // no samples: end unknown
    // With samples set, the end becomes start_abs + count, 118000 + 4000 = 122000. The test
    // allocates this buffer and frees it after both conversions.
    job.samples = static_cast<float *>(std::calloc(4000, sizeof(float)));

    decoded_frame f = decoded_frame_from_job(&job, 77);
    EXPECT_EQ(f.lane, RX_LANE_ANNOUNCE_2);
    EXPECT_EQ(f.freq_hz, 12.5f);
    EXPECT_EQ(f.det_freq_hz, 12.5f);
    EXPECT_EQ(f.freq_measured, 0);
    EXPECT_EQ(f.conf, 0.75f);
    EXPECT_EQ(f.snr_db, 6.0f);
    EXPECT_EQ(f.sync_abs, 120000u);
    EXPECT_EQ(f.end_abs, 122000u);
    EXPECT_EQ(f.decoded_ms, 77u);
    EXPECT_EQ(f.payload, nullptr);

    undecoded_frame u = undecoded_frame_from_job(&job, NAN);
    EXPECT_EQ(u.lane, RX_LANE_ANNOUNCE_2);
    EXPECT_EQ(u.sync_abs, 120000u);
    EXPECT_EQ(u.end_abs, 122000u);
    EXPECT_EQ(u.metric, 0);  // no detector measures one
    // NaN compares unequal even to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(u.notice_hz));
    std::free(job.samples);
}

}  // namespace
