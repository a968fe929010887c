// The time decoder on synthesised WWV and WWVH audio: the right minute, the UTC of the first
// sample within 1 ms and the sound card's clock within 1 ppm at high SNR, whole minutes decoded
// hard, year hints, two stations at once, and no confident decode on noise alone.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "daemon/calibration/wwv_time.h"
#include "tests/support/wwv_synth.h"

namespace {

// 2026-12-14 05:17:00 UTC.
constexpr double MINUTE = 1797225420.0;

// Keeps the decoder's return value beside the result it filled in, because the tests read fields
// of `r` after a false return too.
struct decoded {
    bool ticks;
    wwv_time_result r;
};

// `wwv_down_all` hands over a `new[]` array and sets `n` to its length. The `unique_ptr` frees it
// once the vector has its own copy.
std::vector<wwv_iq> baseband_of(const std::vector<float> &audio) {
    size_t n = 0;
    std::unique_ptr<wwv_iq[]> bb(wwv_down_all(audio.data(), audio.size(), &n));
    return std::vector<wwv_iq>(bb.get(), bb.get() + n);
}

// Station 0 leaves the choice of station to the decoder. The same 1000.0 goes in whatever the
// audio's start, so a right `utc_first_sample` has to come from the signal.
decoded decode(const std::vector<float> &audio, const wwv_time_hint *hint = nullptr, int station = 0) {
    const std::vector<wwv_iq> bb = baseband_of(audio);
    decoded d{};
    d.ticks = wwv_time_decode(bb.data(), bb.size(), 1000.0, station, hint, &d.r);
    return d;
}

TEST(WwvTime, SynthesisedMinutesAtHighSnr) {
    struct Case {
        double seconds;
        int station;
        double card_ppm;
        double start;  // UTC of the first sample
    } cases[] = {
        {90, WWV_STATION_WWV, 100, MINUTE - 20.25},
        {90, WWV_STATION_WWVH, -100, MINUTE - 33.6},
        {70, WWV_STATION_WWV, -100, MINUTE - 12.9},
        {70, WWV_STATION_WWVH, 100, MINUTE - 47.05},
        {90, WWV_STATION_WWV, 0, MINUTE + 3600 * 19 - 5.5},  // an hour tone in the middle
    };
    for (const Case &c : cases) {
        wwv_synth_config cfg;
        cfg.utc_start = c.start;
        cfg.seconds = c.seconds;
        cfg.station = c.station;
        cfg.card_ppm = c.card_ppm;
        cfg.snr_db = 40;
        // Adding 1000 keeps the sum positive before it turns unsigned: 70 s at -100 ppm would be
        // -30, but gives seed 970. Each case gets a different seed.
        cfg.seed = uint64_t(c.seconds + c.card_ppm + 1000);
        const decoded d = decode(wwv_synth(cfg));
        const auto where = ::testing::Message() << c.seconds << " s, station " << c.station << ", " << c.card_ppm
                                                << " ppm";
        ASSERT_TRUE(d.ticks) << where;
        EXPECT_EQ(d.r.station, c.station) << where;
        EXPECT_TRUE(d.r.confident) << where << " margin " << d.r.margin;
        EXPECT_NEAR(d.r.utc_first_sample, c.start, 0.001) << where;
        EXPECT_NEAR(d.r.clock_ppm, c.card_ppm, 1.0) << where;
        // The chosen minute is the first that starts in the audio.
        const int64_t first_minute = int64_t(std::ceil(c.start / 60.0 - 1e-9) * 60.0);
        // A start of MINUTE - 20.25 rounds up to MINUTE itself. The 1e-9 keeps a start right on a
        // minute from being pushed to the next one by rounding error.
        EXPECT_EQ(d.r.chosen.unix_s, first_minute) << where;
        EXPECT_TRUE(d.r.code) << where;
    }
}

TEST(WwvTime, AWholeMinuteIsAlsoDecodedHard) {
    wwv_synth_config cfg;
    // The audio runs from 4.5 s before 05:17 to 65.5 s after it, so exactly one minute is complete
    // and one frame is expected.
    cfg.utc_start = MINUTE - 4.5;
    cfg.seconds = 70;
    cfg.ut1_tenths = -3;
    cfg.snr_db = 40;
    const decoded d = decode(wwv_synth(cfg));
    ASSERT_TRUE(d.ticks);
    EXPECT_EQ(d.r.frames, 1);
    EXPECT_EQ(d.r.frames_valid, 1);
    EXPECT_EQ(d.r.frames_agreeing, 1);
    EXPECT_EQ(d.r.frame[0].hour, 5);
    EXPECT_EQ(d.r.frame[0].minute, 17);
    // 14 December in a year of 365 days: 334 days up to the end of November, plus 14.
    EXPECT_EQ(d.r.frame[0].day_of_year, 348);
    EXPECT_EQ(d.r.chosen.ut1_tenths, -3);
    EXPECT_EQ(d.r.bits_seen, 31);
}

TEST(WwvTime, YearsWithoutTheirBitsNeedAHint) {
    // 42 s from second 8 of a minute: every field but the year.
    wwv_synth_config cfg;
    // The audio ends at second 49.5, so it misses both year digits, sent in seconds 4 to 7 and 51
    // to 54.
    cfg.utc_start = MINUTE + 7.5;
    cfg.seconds = 42;
    cfg.snr_db = 40;
    const std::vector<float> audio = wwv_synth(cfg);
    const decoded bare = decode(audio);
    ASSERT_TRUE(bare.ticks);
    EXPECT_LT(bare.r.margin, 12.0);
    EXPECT_FALSE(bare.r.confident);

    wwv_time_hint hint;
    // Equal bounds leave a single year to choose from, which stands in for the missing digits.
    hint.year_lowest = hint.year_highest = 2026;
    const decoded hinted = decode(audio, &hint);
    ASSERT_TRUE(hinted.ticks);
    EXPECT_EQ(hinted.r.chosen.year, 2026);
    EXPECT_NEAR(hinted.r.utc_first_sample, cfg.utc_start, 0.001);
}

TEST(WwvTime, TwoStationsAtOnce) {
    struct Case {
        double wwv_level, wwvh_level;
        // The louder station is expected: WWV at 2.5 times the other's level (about 8 dB), then
        // WWVH at about 4 times (about 12 dB).
        int expect;
    } cases[] = {{0.25, 0.1, WWV_STATION_WWV}, {0.06, 0.25, WWV_STATION_WWVH}};
    for (const Case &c : cases) {
        wwv_synth_config a, b;
        a.utc_start = b.utc_start = MINUTE - 30.3;
        a.seconds = b.seconds = 60;
        a.snr_db = b.snr_db = 60;
        a.level = float(c.wwv_level);
        b.level = float(c.wwvh_level);
        b.station = WWV_STATION_WWVH;
        b.seed = 2;
        std::vector<float> mix = wwv_synth(a);
        const std::vector<float> other = wwv_synth(b);
        // Both signals share start and length, so adding them by index keeps their seconds aligned
        // and stays inside `other`.
        for (size_t i = 0; i < mix.size(); i++) mix[i] += other[i];
        const decoded d = decode(mix);
        ASSERT_TRUE(d.ticks) << c.expect;
        EXPECT_EQ(d.r.station, c.expect);
        EXPECT_GT(d.r.quality_wwv, 5.0);
        EXPECT_GT(d.r.quality_wwvh, 5.0);
        // Restricted to the other station, its ticks are the ones used.
        const int other_station = 3 - c.expect;
        // The subtraction swaps the stations only as long as their two constants add up to 3. The
        // weaker station may yield no ticks, in which case the reported station must be 0.
        const decoded forced = decode(mix, nullptr, other_station);
        EXPECT_EQ(forced.r.station, forced.ticks ? other_station : 0);
    }
}

TEST(WwvTime, TooShortAndNoiseAlone) {
    // One sample short of 3 s at 2400 baseband samples a second (12000 / 5).
    std::vector<wwv_iq> bb(7199, wwv_iq{100, -100});
    wwv_time_result r;
    EXPECT_FALSE(wwv_time_decode(bb.data(), bb.size(), 1000.0, 0, nullptr, &r));
    // `r` must be filled in on refusal too, with -1 for no minute.
    EXPECT_EQ(r.blocks, 0);
    EXPECT_EQ(r.first_minute, -1);

    int confident = 0, ticks = 0;
    for (uint64_t seed = 1; seed <= 12; seed++) {
        wwv_synth_config cfg;
        cfg.seconds = 90;
        cfg.snr_db = 10;
        cfg.seed = seed;
        const decoded d = decode(wwv_synth_noise(cfg));
        ticks += d.ticks;
        confident += d.r.confident;
        if (!d.ticks) {
            EXPECT_EQ(d.r.first_minute, -1);
        }
    }
    // Counted apart from the ticks, so a result marked confident despite a false return also
    // fails.
    EXPECT_EQ(confident, 0);
    EXPECT_EQ(ticks, 0);
}

}  // namespace
