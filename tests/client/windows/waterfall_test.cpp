// The Waterfall window's rules without a window: the strip's place and its bars, grid and
// caption, the picture rate, the speed label, the notice's toast episodes, the flat picture's
// lines (averaging, the 1024 rows kept, recolouring, the two pieces of the ring) and colour ramps,
// and the isometric view's layout, bars, tint, label placement and detail control.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/models/audio_model.h"
#include "client/windows/spectrum_strip.h"
#include "client/windows/waterfall_cfg.h"
#include "client/windows/waterfall_flat.h"
#include "client/windows/waterfall_iso.h"
#include "client/windows/waterfall_window.h"

namespace waterfall_test {

namespace {

struct Ring {
    std::unique_ptr<spectrum_ring> r = std::make_unique<spectrum_ring>();
    void push(uint8_t level, int count = 1) {
        std::vector<uint8_t> row(SPECTRUM_BINS, level);
        for (int i = 0; i < count; i++) spectrum_ring_push(r.get(), row.data(), SPECTRUM_BINS);
    }
};

struct Uploads {
    std::vector<std::pair<int, int>> runs;
    static void take(void *user, int first, int count) {
        static_cast<Uploads *>(user)->runs.push_back({first, count});
    }
};

std::unique_ptr<wf_flat> flat() {
    auto f = std::make_unique<wf_flat>();
    std::memset(f.get(), 0, sizeof(wf_flat));
    wf_flat_lut(f.get(), 0, -80, -90, -10);
    return f;
}

bool same(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }
std::string text(Color c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// The isometric view's ramp and its bar colours.
struct IsoColours {
    Color ramp[256], bars[128];
    IsoColours() {
        wf_iso_lut(ramp);
        wf_iso_bar_lut(ramp, bars);
    }
};

wf_iso_layout_rec iso_layout(float w = 640, float h = 300) {
    wf_iso_layout_rec l;
    wf_iso_layout(&l, 0, 0, w, h, false, nullptr, 13);
    return l;
}

}  // namespace

TEST(WaterfallRules, TheStripTakesAQuarterOfATallEnoughBody) {
    const struct {
        float body, strip;
    } cases[] = {{300, 0}, {600, 150}, {700, 160}, {2000, 160}, {320, 80}, {316, 0}, {0, 0}};
    for (const auto &c : cases) EXPECT_FLOAT_EQ(wf_strip_height(c.body), c.strip) << c.body;
}

TEST(WaterfallRules, PictureRateFollowsTheSettingsTheStripAndTheFocus) {
    const struct {
        int view, fps;
        float speed;
        bool active, strip;
        float hz;
    } cases[] = {
        {0, 10, 3, true, false, 10.0f / 3},  // three rows a line: a new line every 0.3 s
        {0, 10, 3, true, true, 10},          // the strip moves with every row
        {1, 10, 3, true, false, 10},         // the isometric view takes every row
        {0, 30, 1, true, false, 10},
        {0, 10, 60, true, false, 1},  // never below one picture a second
        {0, 5, 1, true, false, 5},
        {1, 30, 1, false, true, 3},   // not the active window
        {0, 10, 3, false, false, 3},
    };
    for (const auto &c : cases) {
        const wf_settings s{c.view, 0, -80, c.speed, c.fps};
        EXPECT_NEAR(wf_redraw_hz(&s, c.active, c.strip), c.hz, 1e-4)
            << c.view << " " << c.fps << " " << c.speed << " " << c.active << " " << c.strip;
    }
    EXPECT_FLOAT_EQ(wf_redraw_hz(nullptr, true, false), 10);
    EXPECT_FLOAT_EQ(wf_redraw_hz(nullptr, false, false), 3);
    // Without a link nothing moves: no picture at all.
    client_state cs;
    EXPECT_FLOAT_EQ(waterfall_window_idle_hz(nullptr, &cs), 0);
}

TEST(WaterfallRules, TheSpeedLabelSaysHowLongThePictureReaches) {
    char buf[80];
    wf_speed_label(3, 300, buf, sizeof buf);
    EXPECT_STREQ(buf, "shows 1 min 30 s, rows averaged");
    wf_speed_label(1, 529, buf, sizeof buf);
    EXPECT_STREQ(buf, "shows 53 s, rows averaged");
    wf_speed_label(60, 700, buf, sizeof buf);
    EXPECT_STREQ(buf, "shows 70 min, rows averaged");
}

TEST(SpectrumStrip, BarsAreAtLeastThreePixelsWide) {
    EXPECT_EQ(spectrum_bar_bins(301, 300), 4);
    EXPECT_EQ(spectrum_bar_bins(301, 903), 1);
    EXPECT_EQ(spectrum_bar_bins(301, 902), 2);
    EXPECT_EQ(spectrum_bar_bins(1, 20), 1);
}

TEST(SpectrumStrip, GridLinesEveryTwentyDbFromTenAboveTheFloor) {
    int db[16];
    ASSERT_EQ(spectrum_grid_db(-120, -20, db, 16), 5);
    EXPECT_EQ(std::vector<int>(db, db + 5), (std::vector<int>{-110, -90, -70, -50, -30}));
    ASSERT_EQ(spectrum_grid_db(-90, -10, db, 16), 4);
    EXPECT_EQ(std::vector<int>(db, db + 4), (std::vector<int>{-80, -60, -40, -20}));
    char caption[96];
    spectrum_caption(301, 10, -90, -10, caption, sizeof caption);
    EXPECT_STREQ(caption, "301 bins, 10 Hz apart, -90 to -10 dB");
}

// One toast per episode of refusals: a good row ends it, a later refusal starts another.
TEST(SpectrumStrip, AnUnreadableStreamToastsOncePerEpisode) {
    const struct {
        const char *refused;
        int n;
        int kind;
        bool toast;
    } frames[] = {
        {"", 0, SPECTRUM_NOTICE_WAITING, false},
        {"no q field", 0, SPECTRUM_NOTICE_REFUSED, true},
        {"no q field", 0, SPECTRUM_NOTICE_REFUSED, false},
        {"q does not hold n levels", 0, SPECTRUM_NOTICE_REFUSED, false},
        {"", 301, SPECTRUM_NOTICE_NONE, false},
        {"bin_hz, db_lo, db_hi or n out of range", 301, SPECTRUM_NOTICE_REFUSED, true},
        {"", 301, SPECTRUM_NOTICE_NONE, false},
    };
    bool toasted = false;
    for (size_t i = 0; i < sizeof frames / sizeof frames[0]; i++) {
        const spectrum_notice got = spectrum_notice_next(frames[i].refused, frames[i].n, &toasted);
        EXPECT_EQ(got.kind, frames[i].kind) << "frame " << i;
        EXPECT_EQ(got.toast, frames[i].toast) << "frame " << i;
    }
}

TEST(WaterfallFlat, PalettesFollowTheirRamps) {
    const struct {
        int palette;
        double t;
        Color c;
    } cases[] = {
        {0, -0.1, {0, 0, 0, 255}},     {0, 0.1, {102, 0, 0, 255}},      {0, 0.3, {255, 25, 0, 255}},
        {0, 0.6, {255, 178, 0, 255}},  {0, 0.9, {255, 255, 153, 255}},  {0, 1.2, {255, 255, 255, 255}},
        {2, -1, {0, 0, 0, 255}},       {2, 0.5, {127, 127, 127, 255}},  {2, 2, {255, 255, 255, 255}},
        {1, 0, {68, 0, 84, 255}},      {1, 1.0 / 3, {58, 81, 140, 255}}, {1, 1, {252, 232, 35, 255}},
        {3, 0, {12, 7, 135, 255}},     {3, 0.5, {189, 63, 108, 255}},   {3, 5, {239, 247, 33, 255}},
        {7, 0.3, {255, 25, 0, 255}},  // another number reads as Heatmap
    };
    for (const auto &c : cases) {
        const Color got = wf_palette_colour(c.palette, c.t);
        EXPECT_TRUE(same(got, c.c)) << c.palette << " at " << c.t << ": " << text(got) << " not " << text(c.c);
    }
}

// Speed 3: a line for every three station rows, each the rows' level when they agree.
TEST(WaterfallFlat, ThreeRowsMakeOneLineAtSpeedThree) {
    auto f = flat();
    Ring ring;
    Uploads up;
    ring.push(191, 9);
    EXPECT_EQ(wf_flat_take(f.get(), ring.r.get(), 301, -90, -10, 3, Uploads::take, &up), 3);
    EXPECT_EQ(f->rows_total, 3u);
    EXPECT_EQ(up.runs, (std::vector<std::pair<int, int>>{{0, 3}}));
    for (int line = 0; line < 3; line++) {
        EXPECT_EQ(f->rows[line][0], 191);
        EXPECT_EQ(f->rows[line][300], 191);
    }
    ring.push(100, 2);
    EXPECT_EQ(wf_flat_take(f.get(), ring.r.get(), 301, -90, -10, 3, Uploads::take, &up), 0);
    ring.push(100);
    EXPECT_EQ(wf_flat_take(f.get(), ring.r.get(), 301, -90, -10, 3, Uploads::take, &up), 1);
    EXPECT_EQ(f->rows[3][150], 100);
    EXPECT_TRUE(same(f->px[3][150], f->lut[100]));
}

// Rows average in linear amplitude: -10 dB and nothing make -16 dB; bins past n are 0.
TEST(WaterfallFlat, RowsAverageInAmplitudeAndBinsPastNAreDark) {
    auto f = flat();
    Ring ring;
    ring.push(255);
    ring.push(0);
    ASSERT_EQ(wf_flat_take(f.get(), ring.r.get(), 200, -90, -10, 2, nullptr, nullptr), 1);
    // (10^(-10/20) + 10^(-90/20)) / 2 is -16.02 dB: level 0.5 + 73.98 / 80 * 255 = 236.3.
    EXPECT_EQ(f->rows[0][0], 236);
    EXPECT_EQ(f->rows[0][199], 236);
    EXPECT_EQ(f->rows[0][200], 0);
}

// After more than 1024 rows away only the newest 1024 are averaged in; a restarted ring is read
// from its start.
TEST(WaterfallFlat, OnlyTheNewest1024RowsWaitingAreTaken) {
    auto f = flat();
    Ring ring;
    ring.push(40, 200);
    ring.push(191, 1100);
    Uploads up;
    EXPECT_EQ(wf_flat_take(f.get(), ring.r.get(), 301, -90, -10, 4, Uploads::take, &up), 256);
    EXPECT_EQ(f->consumed, 1300u);
    for (int line = 0; line < 256; line++) ASSERT_EQ(f->rows[line][10], 191) << line;
    EXPECT_EQ(up.runs, (std::vector<std::pair<int, int>>{{0, 256}}));
    spectrum_ring_reset(ring.r.get());
    ring.push(100, 4);
    EXPECT_EQ(wf_flat_take(f.get(), ring.r.get(), 301, -90, -10, 4, nullptr, nullptr), 1);
    EXPECT_EQ(f->rows[256][10], 100);
}

// A new floor recolours the lines shown, newest first, adjacent texture rows in one upload; the
// lines out of sight keep their old colours until they are shown.
TEST(WaterfallFlat, ANewRampRecoloursTheLinesShownInRuns) {
    auto f = flat();
    Ring ring;
    ring.push(150, 1030);
    wf_flat_take(f.get(), ring.r.get(), 301, -90, -10, 1, nullptr, nullptr);
    ASSERT_EQ(f->rows_total, 1024u);
    ring.push(150, 6);
    wf_flat_take(f.get(), ring.r.get(), 301, -90, -10, 1, nullptr, nullptr);
    ASSERT_EQ(f->rows_total, 1030u);
    const Color before = f->px[0][0];
    ASSERT_TRUE(wf_flat_lut(f.get(), 0, -100, -90, -10));
    EXPECT_FALSE(wf_flat_lut(f.get(), 0, -100, -90, -10)) << "the same inputs keep the table";
    Uploads up;
    EXPECT_EQ(wf_flat_recolour(f.get(), 10, Uploads::take, &up), 10);
    EXPECT_EQ(up.runs, (std::vector<std::pair<int, int>>{{0, 6}, {1020, 4}}));
    EXPECT_FALSE(same(f->px[0][0], before));
    EXPECT_TRUE(same(f->px[1019][0], before)) << "not shown: not recoloured yet";
    EXPECT_EQ(wf_flat_recolour(f.get(), 10, Uploads::take, &up), 0) << "recoloured once";
}

TEST(WaterfallFlat, ThePictureIsOneOrTwoPiecesOfTheRing) {
    wf_span s[2];
    ASSERT_EQ(wf_flat_spans(5, 3, s), 1);
    EXPECT_EQ(std::vector<int>({s[0].src, s[0].count, s[0].dst}), (std::vector<int>{2, 3, 0}));
    // Fewer lines than the picture is tall: all of them at the top (black below).
    ASSERT_EQ(wf_flat_spans(5, 100, s), 1);
    EXPECT_EQ(std::vector<int>({s[0].src, s[0].count, s[0].dst}), (std::vector<int>{0, 5, 0}));
    ASSERT_EQ(wf_flat_spans(1030, 700, s), 2);
    EXPECT_EQ(std::vector<int>({s[0].src, s[0].count, s[0].dst}), (std::vector<int>{0, 6, 0}));
    EXPECT_EQ(std::vector<int>({s[1].src, s[1].count, s[1].dst}), (std::vector<int>{330, 694, 6}));
    ASSERT_EQ(wf_flat_spans(2048, 700, s), 1);
    EXPECT_EQ(std::vector<int>({s[0].src, s[0].count, s[0].dst}), (std::vector<int>{324, 700, 0}));
    EXPECT_EQ(wf_flat_spans(0, 700, s), 0);
}

TEST(WaterfallIso, ABodyTooSmallForAFortyPixelPictureDoesNotFit) {
    EXPECT_TRUE(iso_layout(640, 300).fits);
    EXPECT_FALSE(iso_layout(640, 60).fits);
    EXPECT_FALSE(iso_layout(60, 400).fits);
    const wf_iso_layout_rec l = iso_layout(640, 300);
    // The widest picture that fits the height: W/2 + B + 8 + margin is the height or less.
    EXPECT_LE(l.pic_w / 2 + l.bar_max + 8 + l.margin, 300.0f);
    EXPECT_GT(l.pic_w, 200.0f);
}

TEST(WaterfallIso, LevelsUpTo96GrowNoBarAnd255AFullHeightOne) {
    const wf_iso_layout_rec l = iso_layout();
    ASSERT_GT(l.bar_max, 20);
    EXPECT_EQ(wf_iso_bar_h(&l, 96), 0);
    EXPECT_FLOAT_EQ(wf_iso_bar_h(&l, 97), l.bar_max / 159);
    EXPECT_FLOAT_EQ(wf_iso_bar_h(&l, 255), l.bar_max);
    const IsoColours colours;
    const Color *bars_lut = colours.bars;
    std::vector<wf_iso_bar> bars(WF_ISO_ROWS * WF_ISO_COLUMNS);
    Ring quiet;
    quiet.push(96, 60);
    EXPECT_EQ(wf_iso_bars(&l, quiet.r.get(), 0, false, bars_lut, bars.data(), int(bars.size())), 0);
    Ring loud;
    loud.push(255, 60);
    const int n = wf_iso_bars(&l, loud.r.get(), 0, false, bars_lut, bars.data(), int(bars.size()));
    // Every row of the 60, each a bar per column group.
    const int groups = (WF_ISO_COLUMNS + l.cols_per_bar - 1) / l.cols_per_bar;
    EXPECT_EQ(n, 60 * groups);
    for (int i = 0; i < n; i++) ASSERT_FLOAT_EQ(bars[i].h, l.bar_max) << i;
    EXPECT_EQ(bars[0].color.a, 21) << "the oldest row drawn first, almost faded";
    EXPECT_EQ(bars[n - 1].color.a, 255) << "the newest last, at the front";
    EXPECT_GE(bars[0].w, 2.0f) << "bars at least 2.2 px of columns";
}

// With the light on only the bars over the emergency channel's columns are red; without the
// marked regions (the FZevra mode) none is.
TEST(WaterfallIso, OnlyTheEmergencyChannelsBarsTurnRed) {
    const wf_iso_layout_rec l = iso_layout();
    const IsoColours colours;
    const Color *bars_lut = colours.bars;
    Ring ring;
    ring.push(255, 1);
    std::vector<wf_iso_bar> bars(WF_ISO_COLUMNS);
    const int n = wf_iso_bars(&l, ring.r.get(), 0, true, bars_lut, bars.data(), int(bars.size()));
    const int c = l.cols_per_bar;
    int red = 0;
    for (int i = 0; i < n; i++) {
        const int q = i * c;  // one row: bar i starts at column q
        const bool over = q > wf_hz_to_i(300) - c && q < wf_hz_to_i(350);
        EXPECT_TRUE(same(bars[i].color, over ? bars_lut[127] : bars_lut[63])) << "column " << q;
        red += over;
    }
    EXPECT_GE(red, 2);
    EXPECT_LE(red, 5 / c + 2);
    const int plain = wf_iso_bars(&l, ring.r.get(), 0, false, bars_lut, bars.data(), int(bars.size()));
    for (int i = 0; i < plain; i++) EXPECT_TRUE(same(bars[i].color, bars_lut[63])) << i;
}

TEST(WaterfallIso, DetailLevelsThinTheBars) {
    const wf_iso_layout_rec l = iso_layout();
    const IsoColours colours;
    const Color *bars_lut = colours.bars;
    Ring ring;
    ring.push(200, 60);
    std::vector<wf_iso_bar> bars(WF_ISO_ROWS * WF_ISO_COLUMNS);
    int count[WF_ISO_LEVELS];
    for (int level = 0; level < WF_ISO_LEVELS; level++)
        count[level] = wf_iso_bars(&l, ring.r.get(), level, false, bars_lut, bars.data(), int(bars.size()));
    const int wide = std::max(l.cols_per_bar, int(std::ceil(3.5f / l.sx)));
    const int groups = (WF_ISO_COLUMNS + wide - 1) / wide;
    EXPECT_EQ(count[1], 60 * groups);
    EXPECT_EQ(count[2], 30 * groups);
    EXPECT_EQ(count[3], 30 * groups);
    EXPECT_EQ(count[4], 0);
    // Level 3 does not fade: every bar opaque.
    wf_iso_bars(&l, ring.r.get(), 3, false, bars_lut, bars.data(), int(bars.size()));
    EXPECT_EQ(bars[0].color.a, 255);
}

// A label that would come within 6 px of a placed one moves down a line at a time, at most 6.
TEST(WaterfallIso, OverlappingLabelsMoveDownAtMostSixLines) {
    // A narrow picture: the labels' anchors lie within a few lines of each other.
    const wf_iso_layout_rec l = iso_layout(100, 400);
    ASSERT_TRUE(l.fits);
    const float none[WF_ISO_LABELS] = {0, 0, 0, 0, 0, 0, 0};
    wf_iso_label_pos alone[WF_ISO_LABELS], placed[WF_ISO_LABELS];
    wf_iso_place_labels(&l, none, alone);
    const float wide[WF_ISO_LABELS] = {2000, 2000, 2000, 2000, 2000, 2000, 2000};
    const float lowest = wf_iso_place_labels(&l, wide, placed);
    int capped = 0;
    for (int i = 0; i < WF_ISO_LABELS; i++) {
        const float lines = (placed[i].y - alone[i].y) / l.line_h;
        EXPECT_NEAR(lines, std::round(lines), 1e-3) << i;
        EXPECT_GE(lines, i == 0 ? 0 : -1e-3) << i;
        EXPECT_LE(lines, 6 + 1e-3) << i;
        capped += std::round(lines) == 6;
    }
    EXPECT_EQ(placed[0].y, alone[0].y) << "the first label stays";
    EXPECT_GE(capped, 1) << "a label that still overlaps after six lines stays there";
    float bottom = 0;
    for (const wf_iso_label_pos &p : placed) bottom = std::max(bottom, p.y + l.line_h);
    EXPECT_FLOAT_EQ(lowest, bottom);
}

// The level moves at most one step per 30 drawings: up when the middle time passes the budget,
// down when it is under 0.35 of it, between 0 and 4.
TEST(WaterfallIso, DetailControlMovesOneStepPerThirtyDrawings) {
    wf_iso_detail d{};
    for (int i = 0; i < 29; i++) wf_iso_detail_note(&d, 10, 3);
    EXPECT_EQ(d.level, 0);
    wf_iso_detail_note(&d, 10, 3);
    EXPECT_EQ(d.level, 1);
    for (int i = 0; i < 300; i++) wf_iso_detail_note(&d, 10, 3);
    EXPECT_EQ(d.level, 4);
    // The 16th of 30 decides: 15 quick ones do not bring it down.
    for (int i = 0; i < 30; i++) wf_iso_detail_note(&d, i < 15 ? 0.1f : 2.0f, 3);
    EXPECT_EQ(d.level, 4);
    for (int i = 0; i < 30; i++) wf_iso_detail_note(&d, 1.0f, 3);
    EXPECT_EQ(d.level, 3);
    for (int i = 0; i < 600; i++) wf_iso_detail_note(&d, 0.5f, 3);
    EXPECT_EQ(d.level, 0);
}

TEST(WaterfallIso, RampRunsFromNightBlueToPaleYellow) {
    Color ramp[256];
    wf_iso_lut(ramp);
    EXPECT_TRUE(same(ramp[0], Color{5, 13, 28, 255})) << text(ramp[0]);
    EXPECT_TRUE(same(ramp[36], ramp[0]));
    EXPECT_TRUE(same(ramp[138], Color{56, 110, 153, 255})) << text(ramp[138]);
    EXPECT_TRUE(same(ramp[255], Color{255, 242, 189, 255})) << text(ramp[255]);
    EXPECT_TRUE(same(ramp[240], ramp[255]));
    Color bars_lut[128];
    wf_iso_bar_lut(ramp, bars_lut);
    EXPECT_TRUE(same(bars_lut[0], ramp[2]));
    // Mixed with the distress red (255, 84, 84): 0.45 of the ramp, 0.55 of the red.
    EXPECT_TRUE(same(bars_lut[127], Color{255, 155, 131, 255})) << text(bars_lut[127]);
}

}  // namespace waterfall_test
