// The line log: its model as tables (display texts, day separators in the display zone, the new
// messages divider, hits, the copy text of a selection) and the widget in a real window with
// pushed input (a view that stays put while the log grows, drags against clicks, Shift-click,
// star tips, the mark column, re-wrapping on a text-size change).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/toolkit/ll_model.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vui_line_log.h"
#include "client/toolkit/vui_time.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/client/toolkit/vui_frames.h"

namespace vui_line_log_test {

namespace {

using namespace vui_events;
using namespace vui_frames;

// Checks the line log in two stages: first the ll_ functions alone, with a constant in place of
// text measuring and without a window, then the widget drawn frame by frame in an open one. The
// model tests fill a layout cache with ll_layout and read its arrays, so the layout runs again
// after each change of lines, mark or zone. The widget tests queue input, call step() to have it
// read, then look at res and at the state's cache, scroll and selection. Lines are found by the
// hash of their key, which holds when their index shifts.
float fixed_w(const char *, int, void *) { return 6; }

// The zeroed record and the bounded prints leave the strings terminated even when one is cut. A
// time of 0 means no time and displays as "--:--".
ll_line make(const char *key, int64_t ms, const char *from, const char *to, const char *text) {
    ll_line l{};
    std::snprintf(l.key, sizeof l.key, "%s", key);
    l.time = ms;
    std::snprintf(l.from, sizeof l.from, "%s", from);
    std::snprintf(l.to, sizeof l.to, "%s", to);
    std::snprintf(l.text, sizeof l.text, "%s", text);
    l.star = -1;
    return l;
}

// The row, separator and divider heights differ, so an offset tells which band was added: 20 for a
// day separator, 18 for the new messages divider.
ll_params params() {
    ll_params p{};
    p.width = 600;
    p.indent = 36;
    p.row_h = 16;
    p.sep_h = 20;
    p.mark_h = 18;
    p.gap = 2;
    p.show_days = 1;
    p.measure = fixed_w;
    return p;
}

// 2024-03-10 23:30 UTC and 2024-03-11 00:30 UTC: one UTC day apart, the same day two hours west.
constexpr int64_t k_late = 1710113400000LL, k_early = 1710117000000LL;

TEST(LineLogModel, DisplayTexts) {
    vui_time_zone_set(nullptr);
    char b[LL_DISPLAY];
    const struct {
        ll_line l;
        const char *want;
    } rows[] = {
        {make("a", k_late, "DL1ABC", "K1XY", "hello"), "23:30 <DL1ABC\xE2\x86\x92K1XY> hello"},
        {make("b", k_late, "DL1ABC", "", "hello"), "23:30 <DL1ABC> hello"},
        {make("c", 0, "", "", "started"), "--:-- started"},
    };
    for (const auto &r : rows) {
        // The result is the length in bytes without the terminator, so the arrow counts as three.
        EXPECT_EQ(ll_display(&r.l, b, sizeof b), std::strlen(r.want));
        EXPECT_STREQ(b, r.want);
    }
    // A text cut at a whole character: "é" is two bytes and never split.
    const ll_line l = make("d", 0, "", "", "\xC3\xA9\xC3\xA9\xC3\xA9");
    // Ten bytes leave nine for text: "--:-- " takes six and one "é" two, which makes 8. A second
    // "é" would need ten bytes plus the terminator.
    EXPECT_EQ(ll_display(&l, b, 10), 8u);
    EXPECT_STREQ(b, "--:-- \xC3\xA9");
}

TEST(LineLogModel, DaySeparatorsFollowTheDisplayZone) {
    static ll_layout_cache c{};
    const ll_line lines[] = {make("1", k_late, "A", "", "x"), make("2", 0, "", "", "no time"),
                             make("3", k_early, "B", "", "y")};
    const ll_params p = params();
    vui_time_zone_set(nullptr);
    ll_layout(&c, lines, 3, &p, nullptr, nullptr);
    EXPECT_EQ(c.day_sep[0], 1);
    EXPECT_EQ(c.day_sep[1], 0) << "a line with no time never gets one";
    EXPECT_EQ(c.day_sep[2], 1) << "another day";
    EXPECT_EQ(c.text_top[0], 2 + 20);
    // The hook returns the zone's offset in seconds. Two hours west, the times read 21:30 and
    // 22:30 on the 10th.
    vui_time_zone_set([](int64_t, char *name, size_t size) -> int64_t {
        std::snprintf(name, size, "W2");
        return -7200;
    });
    // Lines and params are unchanged, so the new zone alone has to alter the result. The 0 for the
    // third line also shows that it is compared with the first, past the line without a time.
    ll_layout(&c, lines, 3, &p, nullptr, nullptr);
    EXPECT_EQ(c.day_sep[2], 0) << "the same local day";
    // The zone is global: left set, it would carry over into whatever runs next.
    vui_time_zone_set(nullptr);
    EXPECT_TRUE(ll_day_changed(k_late, k_early));
    EXPECT_FALSE(ll_day_changed(0, k_early));
}

TEST(LineLogModel, TheNewMarkOnTheFirstLineShowsNoDivider) {
    static ll_layout_cache c{};
    const ll_line lines[] = {make("1", 0, "", "", "a"), make("2", 0, "", "", "b"), make("3", 0, "", "", "c")};
    ll_params p = params();
    p.new_mark_key = "1";
    ll_layout(&c, lines, 3, &p, nullptr, nullptr);
    // Nothing older stands above the first line, so there is nothing to divide and the index stays
    // -1.
    EXPECT_EQ(c.mark_line, -1);
    p.new_mark_key = "3";
    ll_layout(&c, lines, 3, &p, nullptr, nullptr);
    EXPECT_EQ(c.mark_line, 2);
    // The lines have no time and so no day separator; the whole difference is the divider's
    // mark_h.
    EXPECT_EQ(c.text_top[2] - c.block_top[2], 18);
    int row = -1;
    EXPECT_EQ(ll_hit(&c, c.block_top[2] + 2, 16, &row), -1) << "the divider's band hits nothing";
    // The clamped hit takes the line above the divider, and past either end the last or first
    // line.
    EXPECT_EQ(ll_hit_clamped(&c, c.block_top[2] + 2, 16, &row), 1);
    EXPECT_EQ(ll_hit_clamped(&c, 100000, 16, &row), 2);
    EXPECT_EQ(ll_hit_clamped(&c, -5, 16, &row), 0);
}

TEST(LineLogModel, CopyFromTheMiddleOfLineTwoToTheMiddleOfLineFour) {
    static ll_layout_cache c{};
    const ll_line lines[] = {make("1", 0, "", "", "one"), make("2", 0, "", "", "two two"),
                             make("3", 0, "", "", "three"), make("4", 0, "", "", "four four"),
                             make("5", 0, "", "", "five")};
    const ll_params p = params();
    ll_layout(&c, lines, 5, &p, nullptr, nullptr);
    ll_sel s{};
    s.active = 1;
    // The cursor before the anchor: the range is ordered all the same.
    s.cursor_key = ll_hash("2"), s.cursor_off = 10;  // "--:-- two |two"
    s.anchor_key = ll_hash("4"), s.anchor_off = 11;  // "--:-- four |four"
    char b[256];
    bool ranged = false;
    ll_sel_text(&s, &c, lines, b, sizeof b, &ranged);
    EXPECT_TRUE(ranged);
    EXPECT_STREQ(b, "two\n--:-- three\n--:-- four ");
    // A line of the selection gone: no range, the whole log.
    const ll_line fewer[] = {lines[0], lines[2], lines[3]};
    // Line "2", which held the cursor, is gone. Its hash is no longer found, so the call below
    // also clears active.
    ll_layout(&c, fewer, 3, &p, nullptr, nullptr);
    ll_sel_text(&s, &c, fewer, b, sizeof b, &ranged);
    EXPECT_FALSE(ranged);
    EXPECT_EQ(s.active, 0);
    EXPECT_STREQ(b, "--:-- one\n--:-- three\n--:-- four four");
    // A small buffer cuts and terminates.
    ll_sel_all(&s, &c, fewer);
    EXPECT_EQ(ll_sel_text(&s, &c, fewer, b, 8, &ranged), 7u);
    EXPECT_STREQ(b, "--:-- o");
}

class LineLog : public WindowFrames {
protected:
    vui_line_log_state *st = new vui_line_log_state{};
    std::vector<ll_line> lines;
    vui_line_log_opts opts{};
    vui_line_log_result res{};
    Rectangle rect{10, 10, 400, 200};
    // The window has to be larger than rect, which reaches to 410 by 210.
    void SetUp() override { open(480, 320); }
    void TearDown() override {
        delete st;
        WindowFrames::TearDown();
    }
    // The data pointer is fetched anew for each draw, because adding lines may move the vector's
    // storage.
    void draw() { vui_line_log(50, rect, st, lines.data(), int(lines.size()), &opts, &res); }
    void step() { frame([&] { draw(); }); }
    // Where a line's text starts on screen.
    float screen_y(const char *key) {
        // The cache holds the layout of the last drawn frame, so a line added since then gives -1
        // until the next step().
        const int i = ll_find(&st->cache, ll_hash(key));
        return i < 0 ? -1 : rect.y + float(st->cache.text_top[i] - st->scroll.offset);
    }
    // The range is half open: 100 to 160 adds 60 lines, L100 to L159. Ranges must not overlap
    // within a test, as keys identify lines.
    void add_many(int from, int to) {
        for (int i = from; i < to; i++) lines.push_back(make(("L" + std::to_string(i)).c_str(), 0, "", "", ("line " + std::to_string(i)).c_str()));
    }
};

TEST_F(LineLog, ScrolledUpTheViewStaysWhileTheLogGrowsAtTheBottomItFollows) {
    add_many(100, 160);
    step();
    step();
    const int max0 = st->cache.total_h + 2 - int(rect.height);
    EXPECT_EQ(st->scroll.offset, max0) << "starts at the bottom";
    EXPECT_TRUE(res.at_bottom);
    // At the bottom, new lines scroll into view.
    add_many(160, 165);
    step();
    EXPECT_EQ(st->scroll.offset, st->cache.total_h + 2 - int(rect.height));
    // The operator scrolls up 120 px (as the scroll bar does).
    st->scroll.offset -= 120;
    step();
    step();
    EXPECT_FALSE(res.at_bottom);
    // Probing 60 px below the view's top picks a line that is on screen.
    const ll_anchor a = ll_anchor_at(&st->cache, st->scroll.offset + 60);
    const int idx = ll_find(&st->cache, a.key);
    ASSERT_GE(idx, 0);
    const std::string key = lines[size_t(idx)].key;
    const float before = screen_y(key.c_str());
    // Lines at both ends.
    std::vector<ll_line> head;
    for (int k = 0; k < 7; k++) head.push_back(make(("H" + std::to_string(k)).c_str(), 0, "", "", "older"));
    // Seven lines in front push the watched line's text_top down, so the scroll offset has to grow
    // by the same height in the next frame.
    lines.insert(lines.begin(), head.begin(), head.end());
    add_many(165, 170);
    step();
    EXPECT_EQ(screen_y(key.c_str()), before) << "the same line at the same place";
    EXPECT_FALSE(res.at_bottom);
}

TEST_F(LineLog, ADragSelectsAndNeverClicksShiftClickExtends) {
    add_many(0, 4);
    step();
    const float y1 = screen_y("L1") + 4, y2 = screen_y("L2") + 4;
    // A still press and release is a click.
    move_to(100, int(y1));
    press(100, int(y1));
    step();
    release(100, int(y1));
    step();
    EXPECT_EQ(res.clicked, 1);
    // A drag of more than 5 px: a selection, no click.
    press(60, int(y1));
    step();
    move_to(120, int(y2));
    step();
    release(120, int(y2));
    step();
    EXPECT_EQ(res.clicked, -1);
    EXPECT_TRUE(res.has_selection);
    ASSERT_NE(res.selected, nullptr);
    // A line break in the text proves that the selection spans more than one line.
    EXPECT_NE(std::string(res.selected).find('\n'), std::string::npos) << res.selected;
    const uint64_t anchor = st->sel.anchor_key;
    // Shift-click on line 3 moves the cursor only and reports no click.
    const float y3 = screen_y("L3") + 4;
    // The key goes down before the press and comes up only after the release has been read.
    key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT);
    move_to(80, int(y3));
    press(80, int(y3));
    step();
    release(80, int(y3));
    step();
    key(SDL_KEYUP, SDL_SCANCODE_LSHIFT);
    step();
    EXPECT_EQ(res.clicked, -1);
    EXPECT_EQ(st->sel.anchor_key, anchor);
    EXPECT_EQ(st->sel.cursor_key, ll_hash("L3"));
}

TEST_F(LineLog, StarTipsAndPresses) {
    add_many(0, 2);
    lines[0].star = 0;
    lines[1].star = 1;
    step();
    const struct {
        const char *key;
        const char *tip;
        int line;
    } rows[] = {{"L0", "Click to mark this message as a favorite.", 0},
                {"L1", "A favorite. Click to remove the mark.", 1}};
    for (const auto &r : rows) {
        const int y = int(screen_y(r.key)) + 4;
        move_to(int(rect.x) + 5, y);
        step();
        // The step before this lets the widget see the pointer arrive; only then does advancing
        // the clock count as resting.
        client_clock_step(700);  // the pointer rests: the tooltip shows
        step();
        const std::string drawn = texts([&] { draw(); });
        EXPECT_STREQ(vui_line_log_tip(), r.tip);
        EXPECT_NE(drawn.find(r.tip), std::string::npos) << drawn;
        press(int(rect.x) + 5, y);
        step();
        // The star answers on the press, before any release, and the same press must not count as
        // a click on the line.
        EXPECT_EQ(res.starred, r.line);
        EXPECT_EQ(res.clicked, -1);
        release(int(rect.x) + 5, y);
        step();
    }
}

TEST_F(LineLog, TheMarkColumnTakesTheRetryWordsFrom420Pixels) {
    add_many(0, 2);
    std::snprintf(lines[0].mark_label, sizeof lines[0].mark_label, "3");
    // From a width of 420 the column is at least as wide as the longer words; below that the label
    // alone decides. Both get 8 px more.
    const int label = vs_text_w_r("3", VS_SMALL), floor_w = vs_text_w_r("trying again 99", VS_SMALL);
    EXPECT_EQ(vui_line_log_mark_w(lines.data(), 2, 400), label + 8);
    EXPECT_EQ(vui_line_log_mark_w(lines.data(), 2, 419), label + 8);
    EXPECT_EQ(vui_line_log_mark_w(lines.data(), 2, 420), floor_w + 8);
    lines[0].mark_label[0] = '\0';
    EXPECT_EQ(vui_line_log_mark_w(lines.data(), 2, 420), 0) << "no marks, no column";
}

TEST_F(LineLog, ATextSizeChangeWrapsEveryLineOnce) {
    add_many(0, 30);
    step();
    // The counter runs on across layouts, so only differences from this value mean anything.
    const uint64_t w0 = ll_wraps();
    step();
    EXPECT_EQ(ll_wraps(), w0) << "an unchanged frame wraps nothing";
    vs_text_size_set(VS_TEXT_LARGER);
    step();
    EXPECT_EQ(ll_wraps(), w0 + 30);
    step();
    EXPECT_EQ(ll_wraps(), w0 + 30);
    // Going back wraps all 30 lines again, hence 60. It also restores the global text size for
    // later tests.
    vs_text_size_set(VS_TEXT_NORMAL);
    step();
    EXPECT_EQ(ll_wraps(), w0 + 60);
}

TEST_F(LineLog, AnEmptyLogShowsItsText) {
    opts.empty_text = "No messages yet.";
    // texts() runs the draw itself, so res is filled without a step().
    EXPECT_NE(texts([&] { draw(); }).find("No messages yet."), std::string::npos);
    EXPECT_TRUE(res.at_bottom);
}

}  // namespace

}  // namespace vui_line_log_test
