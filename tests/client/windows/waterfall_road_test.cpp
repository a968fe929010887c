// The Waterfall window as the operator meets it: the real zevra-client maximised on "waterfall"
// under the test's own X server, signed in to the scripted daemon, which pushes "spectrum" events
// of known levels once the client subscribed; read back from the window's pictures (flat shading)
// and the text log. The flat picture's colours in each ramp picked on the toolbar, one line per
// three rows, the lines at the top and black below, the newest 1024 rows after the window was
// away; the strip's caption, grid and bars; a stream the client cannot read; the isometric
// view's bars, its emergency tint and the FZevra mode; a toolbar change in the file and in
// the Settings window at once; and, drawn in parts, a clock second, a meter level and a row each
// shown by the frame that draws it.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <array>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "client/toolkit/vs_theme.h"
#include "common/base64.h"
#include "tests/client/client_road.h"
#include "tests/client/scripted_station.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace waterfall_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

// Where the toolbar's controls stand in a maximised window on a 1280 x 800 screen with the
// shipped fonts at scale 1.
constexpr int kIsometricTab[2] = {120, 49}, kPaletteField[2] = {500, 49}, kSpeedPlus[2] = {786, 57};
constexpr int kPaletteRowY[4] = {78, 102, 126, 150};
constexpr int kWaterfallSlot[2] = {180, 780};  // the taskbar's first window slot

constexpr uint32_t kBlack = 0x000000, kIsoBody = 0x0c111b, kStripBar = 0x60e080, kToastStripe = 0xc03030;

std::string q_of(const std::vector<uint8_t> &levels) {
    std::string out(base64_encoded_size(levels.size()), '\0');
    out.resize(size_t(base64_encode(levels.data(), levels.size(), out.data(), out.size())));
    return out;
}

std::string row_event(const std::vector<uint8_t> &levels, int db_lo = -90, int db_hi = -10) {
    return "{\"type\":\"event\",\"stream\":\"spectrum\",\"bin_hz\":10,\"db_lo\":" + std::to_string(db_lo) +
           ",\"db_hi\":" + std::to_string(db_hi) + ",\"n\":301,\"q\":\"" + q_of(levels) + "\"}";
}
std::string row_event(uint8_t level) { return row_event(std::vector<uint8_t>(301, level)); }

// The shared X server and scripted station of this program's cases.
Xvfb *g_x = nullptr;
TestTempDir *g_dir = nullptr;
ScriptedStation *g_st = nullptr;

bool subscribed_to_spectrum() {
    for (const std::string &c : g_st->named("subscribe"))
        if (c.find("\"stream\":\"spectrum\"") != std::string::npos) return true;
    return false;
}

void push_rows(uint8_t level, int count) {
    for (int i = 0; i < count; i++) g_st->push(row_event(level));
}

// Sends many rows while the client's frames take them in: each hundred is followed by an event
// that wakes the client, and the next hundred waits until the station has sent them.
bool push_rows_paced(uint8_t level, int count) {
    for (int sent = 0; sent < count; sent += 100) {
        push_rows(level, std::min(100, count - sent));
        g_st->push("{\"type\":\"event\",\"stream\":\"mac_state\",\"to\":\"IDLE\"}");
        if (!wait_for([] {
                std::lock_guard<std::mutex> lock(g_st->mu);
                return g_st->events.empty();
            }))
            return false;
    }
    return true;
}

// One run of the client maximised on the Waterfall, with waterfall.cfg as given.
struct WfRun {
    TestTempDir dir{"zevra-wf"};
    TestChild client;
    std::string log, cfg;
    std::vector<std::string> env;  // more of the client's environment

    bool start(const std::string &settings, std::vector<std::string> more = {}, const char *window = "waterfall") {
        {
            std::lock_guard<std::mutex> lock(g_st->mu);
            g_st->seen.clear();
            g_st->events.clear();
        }
        log = dir.path + "/text.log";
        cfg = dir.path + "/config/zevra/waterfall.cfg";
        std::filesystem::create_directories(dir.path + "/config/zevra");
        if (!settings.empty()) std::ofstream(cfg) << settings;
        client_road::xdo(g_x->name(), dir.path, {"mousemove", "--window", "%1", "1000", "500"});
        std::vector<std::string> args = {"--host", "127.0.0.1", "--port", std::to_string(g_st->fake.port),
                                         "--password", "x", "--text-log", log};
        args.insert(args.end(), {"--open", window, "--solo"});
        args.insert(args.end(), more.begin(), more.end());
        TestChildOptions o;
        o.env = client_road::env_of(dir, g_x->name());
        o.env.insert(o.env.end(), env.begin(), env.end());
        o.split_stderr = true;
        if (!client.start(ZEVRA_BIN_DIR "/zevra-client", args, dir.path, o)) return false;
        return wait_for([&] { return subscribed_to_spectrum(); });
    }
    bool shot(XwdShot *s) const {
        return xwd_window_shot(g_x->name(), "Zevra Client", dir.path, s) && s->w == 1280 && s->h == 800;
    }
    template <typename F> bool shot_until(XwdShot *s, F ok) const {
        return wait_for([&] { return shot(s) && ok(*s); });
    }
    bool click(const int at[2]) const { return client_road::click(g_x->name(), dir.path, at[0], at[1]); }
    // Moves the pointer off the controls, so no tooltip covers the picture.
    void rest() const { client_road::xdo(g_x->name(), dir.path, {"mousemove", "--window", "%1", "1000", "500"}); }
    int stop() {
        client.signal(SIGTERM);
        return client.wait_exit(test_wait_ms(30000));
    }
};

// The colour runs down column x from the first pixel of colour `top`: (colour, length) pairs,
// at most n of them.
std::vector<std::pair<uint32_t, int>> runs_from(const XwdShot &s, int x, uint32_t top, int n) {
    std::vector<std::pair<uint32_t, int>> runs;
    int y = 0;
    while (y < s.h && s.at(x, y) != top) y++;
    for (; y < s.h && int(runs.size()) <= n; y++) {
        const uint32_t c = s.at(x, y);
        if (runs.empty() || runs.back().first != c) runs.push_back({c, 0});
        runs.back().second++;
    }
    if (int(runs.size()) > n) runs.resize(size_t(n));
    return runs;
}

std::string hex(uint32_t c) {
    char t[16];
    std::snprintf(t, sizeof t, "%06x", c);
    return t;
}

std::string runs_text(const std::vector<std::pair<uint32_t, int>> &runs) {
    std::string t;
    for (const auto &r : runs) t += hex(r.first) + " x" + std::to_string(r.second) + "  ";
    return t;
}

// Pixels of one colour in the rectangle.
int count_colour(const XwdShot &s, uint32_t c, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1 && y < s.h; y++)
        for (int x = x0; x < x1 && x < s.w; x++) n += s.at(x, y) == c;
    return n;
}

// Runs of one colour along a row between x0 and x1.
int runs_along(const XwdShot &s, uint32_t c, int y, int x0, int x1) {
    int n = 0;
    for (int x = x0; x < x1; x++) n += s.at(x, y) == c && (x == x0 || s.at(x - 1, y) != c);
    return n;
}

// The 0xRRGGBB of level 191 (-30 dB) over the default -80 dB floor in each ramp.
constexpr uint32_t kLevel191[4] = {0xffff53, 0x8dbc58, 0xd4d4d4, 0xebb12a};
// Heatmap of level 120 (-52 dB).
constexpr uint32_t kLevel120Heat = 0xff6b00;

}  // namespace

class WaterfallRoad : public testing::Test {
protected:
    static void SetUpTestSuite() {
        g_dir = new TestTempDir("zevra-wfx");
        g_x = new Xvfb;
        ASSERT_TRUE(g_x->start(g_dir->path, "1280x800x24")) << "Xvfb did not start";
        g_st = new ScriptedStation;
        g_st->answers["auth"] = "{\"type\":\"auth\",\"client_id\":9,\"role\":\"administrator\"}";
        g_st->start();
    }
    static void TearDownTestSuite() {
        delete g_st;
        delete g_x;
        delete g_dir;
        g_st = nullptr;
        g_x = nullptr;
        g_dir = nullptr;
    }
    void TearDown() override {
        std::lock_guard<std::mutex> lock(g_st->mu);
        g_st->answers.erase("get_fzevra_config");
    }
};

// Rows of one level show that level's colour in each ramp picked on the toolbar, the whole
// picture recoloured at once, and each pick is in waterfall.cfg.
TEST_F(WaterfallRoad, EachRampShowsTheLevelsColour) {
    WfRun run;
    ASSERT_TRUE(run.start("")) << run.client.errors();
    push_rows(191, 20);
    XwdShot shot;
    for (int p = 0; p < 4; p++) {
        SCOPED_TRACE(p);
        if (p > 0) {
            ASSERT_TRUE(run.click(kPaletteField));
            ASSERT_TRUE(client_road::click(g_x->name(), run.dir.path, kPaletteField[0] - 30, kPaletteRowY[p]));
            run.rest();
            EXPECT_TRUE(wait_for([&] { return log_has(run.cfg, "palette=" + std::to_string(p) + "\n"); }))
                << test_read_file(run.cfg);
        }
        ASSERT_TRUE(run.shot_until(&shot, [&](const XwdShot &s) {
            const auto r = runs_from(s, 640, kLevel191[p], 2);
            return r.size() == 2 && r[0].second == 20 && r[1].first == kBlack;
        })) << runs_text(runs_from(shot, 640, kLevel191[p], 3));
    }
    EXPECT_EQ(run.stop(), 0) << run.client.errors();
}

// At speed 3 nine rows make three lines at the picture's top, black below; three rows more make
// a fourth line, the newest at the top.
TEST_F(WaterfallRoad, ThreeRowsAddOneLineAtSpeedThree) {
    WfRun run;
    ASSERT_TRUE(run.start("speed=3\n")) << run.client.errors();
    ASSERT_TRUE(wait_for([&] { return log_has(run.log, "Waiting for spectrum frames..."); })) << test_read_file(run.log);
    push_rows(191, 9);
    XwdShot shot;
    EXPECT_TRUE(run.shot_until(&shot, [](const XwdShot &s) {
        const auto r = runs_from(s, 640, kLevel191[0], 2);
        return r.size() == 2 && r[0].second == 3 && r[1].first == kBlack && r[1].second > 300;
    })) << runs_text(runs_from(shot, 640, kLevel191[0], 3));
    push_rows(120, 3);
    EXPECT_TRUE(run.shot_until(&shot, [](const XwdShot &s) {
        const auto r = runs_from(s, 640, kLevel120Heat, 3);
        return r.size() == 3 && r[0].second == 1 && r[1] == std::make_pair(kLevel191[0], 3) && r[2].first == kBlack;
    })) << runs_text(runs_from(shot, 640, kLevel120Heat, 3));
    EXPECT_EQ(run.stop(), 0) << run.client.errors();
}

// Minimised while 4000 rows come, the Waterfall takes only the newest 1024 when it shows again:
// at speed 3 that is 341 lines above the one made before.
TEST_F(WaterfallRoad, AfterMoreThan1024RowsAwayOnlyTheNewest1024AreAveraged) {
    WfRun run;
    ASSERT_TRUE(run.start("speed=3\n")) << run.client.errors();
    push_rows(191, 3);
    XwdShot shot;
    ASSERT_TRUE(run.shot_until(&shot, [](const XwdShot &s) {
        const auto r = runs_from(s, 640, kLevel191[0], 2);
        return r.size() == 2 && r[0].second == 1 && r[1].first == kBlack;
    })) << runs_text(runs_from(shot, 640, kLevel191[0], 3));
    // The window's taskbar slot minimises it: its picture leaves the screen.
    ASSERT_TRUE(run.click(kWaterfallSlot));
    ASSERT_TRUE(run.shot_until(&shot, [](const XwdShot &s) { return runs_from(s, 640, kLevel191[0], 1).empty(); }));
    ASSERT_TRUE(push_rows_paced(120, 4000));
    ASSERT_TRUE(run.click(kWaterfallSlot));
    run.rest();
    EXPECT_TRUE(run.shot_until(&shot, [](const XwdShot &s) {
        const auto r = runs_from(s, 640, kLevel120Heat, 3);
        return r.size() == 3 && r[0].second == 341 && r[1] == std::make_pair(kLevel191[0], 1) && r[2].first == kBlack;
    })) << runs_text(runs_from(shot, 640, kLevel120Heat, 3));
    EXPECT_EQ(run.stop(), 0) << run.client.errors();
}

// The strip: waiting before any row, then the caption, the grid of the stream's dB range and
// green bars, one per bin at this width (every other bin lit shows 151 bars).
TEST_F(WaterfallRoad, TheStripShowsTheNewestRowWithItsGridAndCaption) {
    WfRun run;
    ASSERT_TRUE(run.start("")) << run.client.errors();
    ASSERT_TRUE(wait_for([&] { return log_has(run.log, "Waiting for spectrum frames..."); })) << test_read_file(run.log);
    std::vector<uint8_t> comb(301, 0);
    for (size_t i = 0; i < comb.size(); i += 2) comb[i] = 255;
    g_st->push(row_event(comb, -120, -20));
    ASSERT_TRUE(wait_for([&] { return log_has(run.log, "301 bins, 10 Hz apart, -120 to -20 dB"); }))
        << test_read_file(run.log);
    for (const char *db : {"-110 dB", "-90 dB", "-70 dB", "-50 dB", "-30 dB"})
        EXPECT_TRUE(client_road::log_has_line(run.log, db)) << db;
    XwdShot shot;
    // Some row across the strip's bars meets 151 of them.
    EXPECT_TRUE(run.shot_until(&shot, [](const XwdShot &s) {
        for (int y = 60; y < 260; y++)
            if (runs_along(s, kStripBar, y, 0, s.w) == 151) return true;
        return false;
    })) << "151 bars of " << hex(kStripBar);
    EXPECT_EQ(run.stop(), 0) << run.client.errors();
}

// Each of the model's four refusals shows its reason; the first of an episode toasts, a good row
// clears the notice and a later refusal toasts again.
TEST_F(WaterfallRoad, AStreamThisClientCannotReadIsToldOncePerEpisode) {
    WfRun run;
    ASSERT_TRUE(run.start("")) << run.client.errors();
    const std::string q301 = q_of(std::vector<uint8_t>(301, 100)), q300 = q_of(std::vector<uint8_t>(300, 100));
    const struct {
        std::string event, reason;
    } refused[] = {
        {"{\"type\":\"event\",\"stream\":\"spectrum\",\"q\":\"" + q301 + "\"}", "no bin_hz, db_lo, db_hi or n field"},
        {"{\"type\":\"event\",\"stream\":\"spectrum\",\"bin_hz\":10,\"db_lo\":-90,\"db_hi\":-10,\"n\":400,\"q\":\"" +
             q301 + "\"}",
         "bin_hz, db_lo, db_hi or n out of range"},
        {"{\"type\":\"event\",\"stream\":\"spectrum\",\"bin_hz\":10,\"db_lo\":-90,\"db_hi\":-10,\"n\":301}",
         "no q field"},
        {"{\"type\":\"event\",\"stream\":\"spectrum\",\"bin_hz\":10,\"db_lo\":-90,\"db_hi\":-10,\"n\":301,\"q\":\"" +
             q300 + "\"}",
         "q does not hold n levels"},
    };
    for (const auto &r : refused) {
        g_st->push(r.event);
        const std::string notice =
            "Spectrum stream not understood (" + r.reason + "). The daemon and this client are different versions.";
        EXPECT_TRUE(wait_for([&] { return log_has(run.log, notice); })) << notice;
    }
    EXPECT_TRUE(log_has(run.log, "The daemon's spectrum stream is")) << "the toast";
    auto toasts = [](const XwdShot &s) {
        for (int x = 640; x < s.w; x++)
            if (count_colour(s, kToastStripe, x, 0, x + 1, s.h) > 20) {
                int n = 0;
                for (int y = 0; y < s.h; y++) n += s.at(x, y) == kToastStripe && (y == 0 || s.at(x, y - 1) != kToastStripe);
                return n;
            }
        return 0;
    };
    XwdShot shot;
    ASSERT_TRUE(run.shot_until(&shot, [&](const XwdShot &s) { return toasts(s) == 1; })) << toasts(shot);
    // A good row: the picture shows, the notice goes.
    push_rows(191, 1);
    ASSERT_TRUE(run.shot_until(&shot, [](const XwdShot &s) { return !runs_from(s, 640, kLevel191[0], 1).empty(); }));
    EXPECT_EQ(toasts(shot), 1) << "the four refusals toasted once";
    g_st->push(refused[2].event);
    EXPECT_TRUE(run.shot_until(&shot, [&](const XwdShot &s) { return toasts(s) == 2; })) << toasts(shot);
    EXPECT_EQ(run.stop(), 0) << run.client.errors();
}

namespace {

// The body under the strip, where the isometric picture stands.
constexpr int kBodyTop = 240, kBodyBottom = 756, kToolbarBottom = 70;
// Level 255's bar (the ramp's last colour) and the same mixed with the distress red.
constexpr uint32_t kBarFull = 0xfff2bd, kBarTinted = 0xff9b83;

// Waits until two pictures in a row agree under the strip (the frame drawn last is on the screen).
bool settled(const WfRun &run, XwdShot *shot) {
    XwdShot last;
    return wait_for([&] {
        if (!run.shot(shot)) return false;
        bool same = last.w == shot->w;
        for (int y = kBodyTop; same && y < kBodyBottom; y++)
            for (int x = 0; same && x < shot->w; x++) same = last.at(x, y) == shot->at(x, y);
        last = *shot;
        return same;
    });
}

// The body's pixels of one colour, left of the column where toasts stack (300 wide at the bottom
// right, for up to 8 s: the sign-in's toasts may still show in one picture and not the next).
constexpr int kToastLeft = 960;
int body_count(const XwdShot &s, uint32_t c) { return count_colour(s, c, 0, kBodyTop, kToastLeft, kBodyBottom); }

// Pushes rows of one level and waits until the client has drawn a frame holding all of them: the
// last row comes on a dB scale of its own (which the isometric view does not use), and the strip's
// caption names it once that row is drawn.
bool push_rows_drawn(const WfRun &run, uint8_t level, int count) {
    static int mark = 10;
    mark++;
    push_rows(level, count - 1);
    g_st->push(row_event(std::vector<uint8_t>(301, level), -90, -mark));
    const std::string caption = "301 bins, 10 Hz apart, -90 to -" + std::to_string(mark) + " dB";
    return wait_for([&] { return client_road::log_has_line(run.log, caption); });
}

// The frame that first drew a line of the text log, when the frames shown are logged to the same
// file: the next frame line after it. Its rectangles (x, y, w, h) in *rects; the whole window for a
// frame drawn whole; false while that frame is not logged yet.
bool frame_after_line(const std::string &log, const std::function<bool(const std::string &)> &is_text,
                      std::vector<std::array<int, 4>> *rects) {
    static const std::regex frame_line("^[0-9]+ (whole|parts|nothing)((?: -?[0-9]+,-?[0-9]+,[0-9]+,[0-9]+)*)$");
    std::istringstream in(test_read_file(log));
    std::string line;
    bool seen = false;
    while (std::getline(in, line)) {
        if (!seen) {
            seen = is_text(line);
            continue;
        }
        std::smatch m;
        if (!std::regex_match(line, m, frame_line)) continue;
        rects->clear();
        if (m[1] == "whole") {
            rects->push_back({0, 0, 1280, 800});
            return true;
        }
        std::istringstream r(m[2].str());
        std::string one;
        while (r >> one) {
            std::array<int, 4> v{};
            if (std::sscanf(one.c_str(), "%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]) == 4) rects->push_back(v);
        }
        return true;
    }
    return false;
}

// The pixels of the area that differ between two pictures and lie in none of the rectangles.
int changed_outside(const XwdShot &a, const XwdShot &b, int x0, int y0, int x1, int y1,
                    const std::vector<std::array<int, 4>> &rects, int *changed) {
    int out = 0;
    *changed = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            if (a.at(x, y) == b.at(x, y)) continue;
            ++*changed;
            bool in = false;
            for (const auto &r : rects) in = in || (x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3]);
            out += in ? 0 : 1;
        }
    return out;
}


}  // namespace

// Levels up to 96 grow no bar: the picture's background is as large as over silence. Level 255
// grows the tallest bars, level 176 bars 80/159 of their height; with the emergency light on
// only the emergency channel's columns turn red. A body too small shows only its sentence.
TEST_F(WaterfallRoad, IsometricBarsStandOverLevelsAbove96AndTheEmergencyChannelTurnsRed) {
    WfRun run;
    ASSERT_TRUE(run.start("view=isometric\n")) << run.client.errors();
    ASSERT_TRUE(push_rows_drawn(run, 0, 60)) << test_read_file(run.log);
    XwdShot quiet, shot;
    // The floor's plane covers part of the body (no longer only the waiting words on it).
    ASSERT_TRUE(wait_for([&] {
        return settled(run, &quiet) && body_count(quiet, kIsoBody) < kToastLeft * (kBodyBottom - kBodyTop) - 20000;
    }));
    const int background = body_count(quiet, kIsoBody);
    ASSERT_GT(background, 100000);
    ASSERT_TRUE(push_rows_drawn(run, 96, 60)) << test_read_file(run.log);
    ASSERT_TRUE(wait_for([&] { return settled(run, &shot) && body_count(shot, kIsoBody) != 0 && shot.px != quiet.px; }));
    EXPECT_EQ(body_count(shot, kIsoBody), background) << "no bar at level 96";
    EXPECT_EQ(body_count(shot, kBarFull), 0);

    ASSERT_TRUE(push_rows_drawn(run, 255, 60)) << test_read_file(run.log);
    ASSERT_TRUE(wait_for([&] { return settled(run, &shot) && body_count(shot, kBarFull) > 50000; }));
    EXPECT_LT(body_count(shot, kIsoBody), background - 50000);
    // The front row's first bar stands alone in the picture's leftmost column.
    int left = shot.w, right = 0;
    for (int y = kBodyTop; y < kBodyBottom; y++)
        for (int x = 0; x < shot.w; x++)
            if (shot.at(x, y) == kBarFull) left = std::min(left, x), right = std::max(right, x);
    int full = 0, foot = 0;
    for (int y = kBodyTop; y < kBodyBottom; y++)
        if (shot.at(left, y) == kBarFull) full++, foot = y;
    EXPECT_GT(full, (right - left) / 8) << "a tall bar over a picture " << right - left + 1 << " wide";
    EXPECT_EQ(body_count(shot, kBarTinted), 0) << "no red without the light";
    // Level 176 stands 80 of the 159 steps above 96: its bar is that share of the tallest.
    ASSERT_TRUE(push_rows_drawn(run, 176, 60)) << test_read_file(run.log);
    ASSERT_TRUE(wait_for([&] { return settled(run, &shot) && body_count(shot, kBarFull) == 0; }));
    const uint32_t c176 = shot.at(left, foot);
    ASSERT_NE(c176, kIsoBody);
    int half = 0;
    for (int y = kBodyTop; y < kBodyBottom; y++) half += shot.at(left, y) == c176;
    EXPECT_NEAR(half, 80.0 * full / 159, 1) << full;
    ASSERT_TRUE(push_rows_drawn(run, 255, 60)) << test_read_file(run.log);
    ASSERT_TRUE(wait_for([&] { return settled(run, &shot) && body_count(shot, kBarFull) > 50000; }));

    g_st->push("{\"stream\":\"emergency\",\"type\":\"emergency_received\",\"incident_seq\":5,\"crc16\":77,"
               "\"call_kind\":\"real\",\"identity\":\"N0AAA\",\"detail\":\"BOAT TAKING WATER\",\"severity\":1,"
               "\"nature\":2,\"env\":1}");
    ASSERT_TRUE(wait_for([&] { return run.shot(&shot) && count_colour(shot, kBarTinted, 0, 0, shot.w, shot.h) > 200; }));
    // The emergency channel is 6 of the picture's 271 columns.
    const double red = count_colour(shot, kBarTinted, 0, 0, shot.w, shot.h);
    const double share = red / (red + count_colour(shot, kBarFull, 0, 0, shot.w, shot.h));
    EXPECT_GT(share, 0.005);
    EXPECT_LT(share, 0.05);

    ASSERT_TRUE(client_road::xdo(g_x->name(), run.dir.path, {"windowsize", "%1", "800", "190"}));
    EXPECT_TRUE(wait_for([&] { return log_has(run.log, "Make the window taller to see the isometric view."); }))
        << test_read_file(run.log);
    // Only the sentence: the rows' tall bars are gone from the picture.
    EXPECT_TRUE(wait_for([&] {
        return xwd_window_shot(g_x->name(), "Zevra Client", run.dir.path, &shot) && shot.w == 800 &&
               count_colour(shot, kBarFull, 0, 0, shot.w, shot.h) == 0 &&
               count_colour(shot, kBarTinted, 0, 0, shot.w, shot.h) == 0 &&
               count_colour(shot, kIsoBody, 0, 0, shot.w, shot.h) > 20000;
    })) << shot.w << " x " << shot.h;
    EXPECT_EQ(run.stop(), 0) << run.client.errors();
    client_road::xdo(g_x->name(), run.dir.path, {"windowsize", "%1", "1280", "800"});
}

// In the station's FZevra mode the picture marks no channel: no ruler, no label and no red bar
// while the emergency light is on.
TEST_F(WaterfallRoad, InTheFzevraModeNoChannelIsMarked) {
    {
        std::lock_guard<std::mutex> lock(g_st->mu);
        g_st->answers["get_fzevra_config"] = "{\"type\":\"fzevra_config\",\"enabled\":true}";
    }
    WfRun run;
    ASSERT_TRUE(run.start("view=isometric\n")) << run.client.errors();
    ASSERT_TRUE(wait_for([] { return !g_st->named("get_fzevra_config").empty(); }));
    g_st->push("{\"stream\":\"emergency\",\"type\":\"emergency_received\",\"incident_seq\":6,\"crc16\":78,"
               "\"call_kind\":\"real\",\"identity\":\"N0AAA\",\"detail\":\"FIRE\",\"severity\":1,"
               "\"nature\":2,\"env\":1}");
    ASSERT_TRUE(push_rows_drawn(run, 255, 60)) << test_read_file(run.log);
    XwdShot shot;
    ASSERT_TRUE(wait_for([&] { return settled(run, &shot) && count_colour(shot, kBarFull, 0, 0, shot.w, shot.h) > 50000; }));
    ASSERT_TRUE(wait_for([&] { return log_has(run.log, "EMERGENCY 1"); })) << "the light is on";
    EXPECT_EQ(count_colour(shot, kBarTinted, 0, 0, shot.w, shot.h), 0);
    EXPECT_TRUE(client_road::log_has_line(run.log, "now")) << "the time labels are drawn";
    for (const char *label : {"announce channels", "1,250 Hz", "550", "bulk", "control"})
        EXPECT_FALSE(client_road::log_has_line(run.log, label)) << label;
    EXPECT_EQ(run.stop(), 0) << run.client.errors();
}

// The operator finds the Waterfall in the start menu: typed into its search, Enter opens it, and
// it subscribes to the stream and waits for its first row.
TEST_F(WaterfallRoad, TheStartMenuOpensIt) {
    WfRun run;
    {
        std::lock_guard<std::mutex> lock(g_st->mu);
        g_st->seen.clear();
    }
    run.log = run.dir.path + "/text.log";
    ASSERT_TRUE(client_road::start_client(&run.client, run.dir, g_x->name(),
                                          {"--host", "127.0.0.1", "--port", std::to_string(g_st->fake.port),
                                           "--password", "x", "--text-log", run.log}));
    ASSERT_TRUE(wait_for([&] { return log_has(run.log, "Running (from Zevra)"); })) << test_read_file(run.log);
    EXPECT_FALSE(subscribed_to_spectrum());
    ASSERT_TRUE(client_road::click(g_x->name(), run.dir.path, 30, 781));
    ASSERT_TRUE(wait_for([&] { return log_has(run.log, "Search programs"); })) << test_read_file(run.log);
    ASSERT_TRUE(client_road::xdo(g_x->name(), run.dir.path, {"type", "--delay", "40", "Waterfall"}));
    ASSERT_TRUE(client_road::xdo(g_x->name(), run.dir.path, {"key", "Return"}));
    EXPECT_TRUE(wait_for([] { return subscribed_to_spectrum(); }));
    EXPECT_TRUE(wait_for([&] { return log_has(run.log, "Waiting for spectrum frames..."); })) << test_read_file(run.log);
    EXPECT_EQ(run.stop(), 0) << run.client.errors();
}

// A window asked for as "spectrum" is the Waterfall.
TEST_F(WaterfallRoad, ASpectrumWindowIsTheWaterfall) {
    WfRun run;
    ASSERT_TRUE(run.start("", {}, "spectrum")) << run.client.errors();
    EXPECT_TRUE(wait_for([&] { return log_has(run.log, "Waiting for spectrum frames..."); })) << test_read_file(run.log);
    EXPECT_TRUE(client_road::log_has_line(run.log, "Waterfall"));
    EXPECT_FALSE(client_road::log_has_line(run.log, "Spectrum"));
    EXPECT_EQ(run.stop(), 0) << run.client.errors();
}

// A change on the toolbar is in waterfall.cfg and in the Settings window's Waterfall section at
// once: "+" on the speed doubles the time a picture shows.
TEST_F(WaterfallRoad, AToolbarChangeIsInTheFileAndTheSettingsAtOnce) {
    WfRun run;
    ASSERT_TRUE(run.start("", {"--open", "settings", "--nav", "settings:waterfall"})) << run.client.errors();
    ASSERT_TRUE(wait_for([&] { return log_has(run.log, "(now 30 s in a picture 300 pixels tall)"); }))
        << test_read_file(run.log);
    // The Settings window opened last is on top: the Waterfall's slot brings it up. (Its toolbar's
    // text is drawn while it is under Settings too, so the wait is for its picture on top: its
    // tabs where Settings has its filter field.)
    ASSERT_TRUE(wait_for([&] { return log_has(run.log, "shows 53 s, rows averaged: 1"); })) << test_read_file(run.log);
    XwdShot shot;
    ASSERT_TRUE(run.shot_until(&shot, [](const XwdShot &s) { return s.at(kIsometricTab[0], kIsometricTab[1]) == vst_classic.field; }))
        << "Settings' filter field is on top first";
    ASSERT_TRUE(run.click(kWaterfallSlot));
    ASSERT_TRUE(run.shot_until(&shot, [](const XwdShot &s) { return s.at(kIsometricTab[0], kIsometricTab[1]) != vst_classic.field; }))
        << "the Waterfall came up";
    ASSERT_TRUE(run.click(kSpeedPlus));
    EXPECT_TRUE(wait_for([&] { return log_has(run.cfg, "speed=2.0\n"); })) << test_read_file(run.cfg);
    EXPECT_TRUE(wait_for([&] { return log_has(run.log, "(now 1 min in a picture 300 pixels tall)"); }))
        << test_read_file(run.log);
    EXPECT_TRUE(wait_for([&] { return log_has(run.log, "shows 1 min 46 s, rows averaged: 2"); })) << test_read_file(run.log);
    // The view's tab too: the file says isometric and the picture turns.
    ASSERT_TRUE(run.click(kIsometricTab));
    EXPECT_TRUE(wait_for([&] { return log_has(run.cfg, "view=isometric\n"); })) << test_read_file(run.cfg);
    EXPECT_EQ(run.stop(), 0) << run.client.errors();
}

// Drawn in parts, each change shows in the frame that draws it. The text log and the log of the
// frames shown are one file, so the frame that first drew a text is the next frame line after it:
// a new second on the tray's clock, a level on its meter (the meter's tooltip words it) and rows
// on the Waterfall (the caption names their scale) each come in a frame whose rectangles cover
// every pixel that changed with it; uncovered, the window draws whole and looks the same.
TEST_F(WaterfallRoad, AClockSecondAMeterLevelAndARowShowInTheFrameThatDrawsThem) {
    WfRun run;
    run.env = {"ZEVRA_TEST_SHOWN_LOG=" + run.dir.path + "/text.log"};
    ASSERT_TRUE(run.start("")) << run.client.errors();
    ASSERT_TRUE(push_rows_drawn(run, 0, 60)) << test_read_file(run.log);
    run.rest();
    XwdShot before, after;
    // The start's toasts gone: the body left of their column and the tray hold still.
    ASSERT_TRUE(settled(run, &before));
    sleep(8);
    static const std::regex clock_text("^[0-9][0-9]:[0-9][0-9]:[0-9][0-9] Z$");
    auto last_clock = [&] {
        std::istringstream in(test_read_file(run.log));
        std::string line, last;
        while (std::getline(in, line))
            if (std::regex_match(line, clock_text)) last = line;
        return last;
    };

    // The clock: across three new seconds, the frame that drew each covers what it changed.
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(run.shot(&before));
        const std::string was = last_clock();
        ASSERT_TRUE(wait_for([&] { return last_clock() != was; }));
        const std::string now = last_clock();
        std::vector<std::array<int, 4>> rects;
        ASSERT_TRUE(wait_for([&] { return frame_after_line(run.log, [&](const std::string &l) { return l == now; }, &rects); }));
        ASSERT_TRUE(run.shot(&after));
        if (last_clock() != now) {
            i--;  // the next second came before the picture
            continue;
        }
        int changed = 0;
        EXPECT_EQ(changed_outside(before, after, 0, 762, 1280, 800, rects, &changed), 0) << now;
        EXPECT_GT(changed, 0) << "the second turned on the screen";
    }

    // The meter: its tooltip shown, a level comes; the frame that words it covers the bars too.
    ASSERT_TRUE(client_road::xdo(g_x->name(), run.dir.path, {"mousemove", "--window", "%1", "940", "774"}));
    ASSERT_TRUE(wait_for([&] { return log_has(run.log, "Audio levels: not known yet."); })) << test_read_file(run.log);
    sleep(1);
    ASSERT_TRUE(run.shot(&before));
    g_st->push("{\"type\":\"event\",\"stream\":\"audio_levels\",\"audio_open\":true,\"level_backend\":\"alsa\","
               "\"rx_seq\":1,\"rx_peak_dbfs\":-12,\"rx_rms_dbfs\":-15,\"rx_clips\":0}");
    auto worded = [](const std::string &l) { return l.find("Receive -15 dBFS") != std::string::npos; };
    std::vector<std::array<int, 4>> rects;
    ASSERT_TRUE(wait_for([&] { return frame_after_line(run.log, worded, &rects); })) << test_read_file(run.log);
    ASSERT_TRUE(run.shot(&after));
    int changed = 0;
    // Left of the clock, which may have turned meanwhile.
    EXPECT_EQ(changed_outside(before, after, 0, 600, 1100, 800, rects, &changed), 0);
    EXPECT_GT(changed, 100) << "the bars and their words changed";

    // A row: three rows of the top level, the last on a scale of its own.
    run.rest();
    ASSERT_TRUE(settled(run, &before));
    static int scale = 40;
    scale++;
    push_rows(255, 2);
    g_st->push(row_event(std::vector<uint8_t>(301, 255), -90, -scale));
    const std::string caption = "301 bins, 10 Hz apart, -90 to -" + std::to_string(scale) + " dB";
    ASSERT_TRUE(wait_for([&] { return frame_after_line(run.log, [&](const std::string &l) { return l == caption; }, &rects); }))
        << test_read_file(run.log);
    ASSERT_TRUE(run.shot(&after));
    // Below the toolbar: the strip's bars and the picture's newest line.
    EXPECT_EQ(changed_outside(before, after, 0, kToolbarBottom, kToastLeft, kBodyBottom, rects, &changed), 0);
    EXPECT_GT(changed, 300) << "the rows' line and the strip changed";

    // Uncovered, the window is drawn whole: the same picture but for the clock.
    ASSERT_TRUE(settled(run, &before));
    ASSERT_TRUE(client_road::xdo(g_x->name(), run.dir.path, {"windowunmap", "--sync", "%1"}));
    ASSERT_TRUE(client_road::xdo(g_x->name(), run.dir.path, {"windowmap", "--sync", "%1"}));
    // Mapped again, the window is empty until its next frame.
    ASSERT_TRUE(run.shot_until(&after, [&](const XwdShot &s) { return s.at(20, 16) == before.at(20, 16); }));
    ASSERT_TRUE(settled(run, &after));
    EXPECT_EQ(changed_outside(before, after, 0, 0, 1100, 800, {}, &changed), 0);
    EXPECT_EQ(run.stop(), 0) << run.client.errors();
}

}  // namespace waterfall_road_test
