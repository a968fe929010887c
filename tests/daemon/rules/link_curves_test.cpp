// The link table's whole-message gate and its figures in words.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "daemon/rules/link_curves.h"

namespace {

TEST(LinkCurves, AFigureIsWrittenToATenthAndNeverAsMinusZero) {
    const struct {
        float db;
        const char *text;
    } cases[] = {{4.0f, "4"},      {-0.04f, "0"},    {-0.3f, "-0.3"},  {0.25f, "0.3"},
                 {-1.12f, "-1.1"}, {-10.96f, "-11"}, {12.34f, "12.3"}, {NAN, "0"}};
    for (const auto &c : cases) {
        char out[16];
        const size_t n = link_db_text(c.db, out, sizeof out);
        EXPECT_EQ(std::string(out), c.text) << c.db;
        EXPECT_EQ(n, std::string(c.text).size()) << c.db;
    }
    char tiny[3];
    link_db_text(-12.5f, tiny, sizeof tiny);
    EXPECT_EQ(std::string(tiny), "-1");
}

// A message of more frames needs every frame through: its gate stands no lower; an estimate resting
// on more readings may stand nearer the curve, down to the mean of the kept readings.
TEST(LinkCurves, TheGateFollowsTheWholeMessageAndTheReadingsItRestsOn) {
    ASSERT_GE(link_message_row_count(), 2u);
    for (size_t i = 0; i < link_message_row_count(); i++) {
        const link_message_row *r = link_message_row_at(i);
        ASSERT_NE(r, nullptr);
        EXPECT_LT(r->p10_db, r->p50_db);
        EXPECT_LT(r->p50_db, r->p90_db);
        EXPECT_FLOAT_EQ(link_message_p10_db(r->frames), r->p10_db) << r->frames;
        // One reading: the whole 95% one-side spread of a reading over the 10% point.
        EXPECT_NEAR(link_bulk_db_for(r->frames, 1), r->p10_db + LINK_READING_Z * LINK_READING_SD_DB, 1e-4);
    }
    EXPECT_EQ(link_message_row_at(link_message_row_count()), nullptr);
    float last = -99;
    for (uint32_t frames = 2; frames <= 64; frames++) {
        const float p10 = link_message_p10_db(frames);
        EXPECT_GE(p10, last - 1e-4f) << frames;
        last = p10;
        EXPECT_GT(link_bulk_db_for(frames, 1), link_bulk_db_for(frames, 2)) << frames;
        EXPECT_GT(link_bulk_db_for(frames, 2), link_bulk_db_for(frames, LINK_READINGS_MAX)) << frames;
        EXPECT_FLOAT_EQ(link_bulk_db_for(frames, LINK_READINGS_MAX), link_bulk_db_for(frames, 200)) << frames;
        EXPECT_FLOAT_EQ(link_bulk_db_for(frames, 0), link_bulk_db_for(frames, 1)) << frames;
    }
    // Between two rows the point lies between theirs; one frame reads as two (the table's first row).
    EXPECT_FLOAT_EQ(link_message_p10_db(1), link_message_p10_db(2));
    EXPECT_EQ(link_bulk_db(), link_bulk_db_for(2, 1));
    // The gate sits above the announce floor and below the rate 3/4 threshold, where bulk at 1/2 is
    // always tried.
    EXPECT_GT(link_bulk_db_for(2, LINK_READINGS_MAX), link_floor_db());
    EXPECT_LT(link_bulk_db_for(64, 1), link_row_of(LINK_FORM_BULK_3_4)->from_db);
}

TEST(LinkCurves, FramesOfAMessageAtRateOneHalf) {
    const struct {
        uint32_t length, frames;
    } cases[] = {{0, 0}, {1, 1}, {601, 1}, {602, 2}, {939, 2}, {1880, 4}, {6300, 11}};
    for (const auto &c : cases) EXPECT_EQ(link_bulk_frames(c.length), c.frames) << c.length;
}

TEST(LinkCurves, TheTableInWordsNamesEveryRowAndWhereItsGateStands) {
    char text[4096];
    const size_t n = link_table_describe(text, sizeof text);
    ASSERT_GT(n, 0u);
    const std::string t(text, n);
    for (size_t i = 0; i < link_message_row_count(); i++)
        EXPECT_NE(t.find(link_message_row_at(i)->name), std::string::npos);
    EXPECT_NE(t.find("bulk 1/2"), std::string::npos);
    char small[40];
    EXPECT_EQ(link_table_describe(small, sizeof small), sizeof small - 1);
}

}  // namespace
