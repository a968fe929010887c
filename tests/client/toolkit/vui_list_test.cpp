// The list widgets in a real window with SDL input: a list box selects on press and scrolls three
// rows a wheel notch, and shows no scroll bar (nor scrolls) when its rows fit; a row list centres a
// title without subtitle and draws an emphasised one twice in the select colour; a tree shows
// and answers at most 512 rows, hides collapsed subtrees and activates on a quick second press.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/toolkit/vs_style.h"
#include "client/toolkit/vui_list.h"
#include "client/toolkit/vui_scroll.h"
#include "tests/client/toolkit/vui_frames.h"

namespace vui_list_test {

namespace {

using namespace vui_events;
using namespace vui_frames;

void row_text(int row, void *, char *buf, int cap) { std::snprintf(buf, size_t(cap), "Row %d", row); }

class VuiList : public WindowFrames {
protected:
    void SetUp() override { open(320, 240); }
};

const Rectangle k_list{20, 20, 200, 164};

TEST_F(VuiList, AListSelectsOnPressAndTheWheelMovesThreeRowsANotch) {
    vui_list_state st{0, 0, 0, -1};
    const int rh = vs_metrics()->list_row_h;
    int got = -2;
    auto widgets = [&] { got = vui_list(7, k_list, &st, 40, 0, row_text, nullptr); };
    frame(widgets);
    EXPECT_EQ(got, -1);
    // The third row's middle; selected by the press alone, before any release.
    const int y3 = int(k_list.y) + 2 + 2 * rh + rh / 2;
    move_to(60, y3);
    press(60, y3);
    frame(widgets);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(st.selected, 2);
    EXPECT_TRUE(vui_has_focus(7)) << "the list takes the focus";
    release(60, y3);
    frame(widgets);
    EXPECT_EQ(got, -1) << "the release picks nothing more";
    ASSERT_NE(find_drawn("Row 0"), nullptr);
    // One notch towards the operator: three rows on; two more: nine.
    wheel(60, 60, -1);
    frame(widgets);
    EXPECT_EQ(st.first, 3);
    EXPECT_EQ(st.offset, 0);
    EXPECT_NE(find_drawn("Row 3"), nullptr);
    EXPECT_EQ(find_drawn("Row 2"), nullptr) << "rows above the first are not drawn";
    wheel(60, 60, -2);
    frame(widgets);
    EXPECT_EQ(st.first, 9);
    // Back past the top stops at 0; far down stops at the last full page.
    wheel(60, 60, 10);
    frame(widgets);
    EXPECT_EQ(st.first, 0);
    wheel(60, 60, -30);
    frame(widgets);
    const int fit = (int(k_list.height) - 4) / rh;
    EXPECT_EQ(st.first, 40 - fit);
    // A press on the last row shown answers that row.
    const int yl = int(k_list.y) + 2 + (fit - 1) * rh + rh / 2;
    press(60, yl);
    frame(widgets);
    EXPECT_EQ(got, 39);
    release(60, yl);
    frame(widgets);
}

TEST_F(VuiList, AListWhoseRowsFitShowsNoScrollBarAndIgnoresTheWheel) {
    const int sw = vs_metrics()->scrollbar_w;
    // Inside the scroll column, 2 in from its left edge: a thumb's light left edge.
    auto light_in_bar = [&](const Pic &p) {
        const int x0 = int(k_list.x + k_list.width) - sw + 2;
        return p.count(x0, int(k_list.y) + 4, x0 + 1, int(k_list.y + k_list.height) - 4, th->bevel_light);
    };
    vui_list_state few{0, 0, 0, -1}, many{0, 0, 0, -1};
    Pic pf, pm;
    frame([&] { vui_list(8, k_list, &few, 3, 0, row_text, nullptr); }, &pf);
    frame([&] { vui_list(9, k_list, &many, 40, 0, row_text, nullptr); }, &pm);
    EXPECT_EQ(light_in_bar(pf), 0) << "no thumb with three rows";
    EXPECT_GT(light_in_bar(pm), 10) << "a thumb with forty";
    wheel(60, 60, -1);
    frame([&] { vui_list(8, k_list, &few, 3, 0, row_text, nullptr); });
    EXPECT_EQ(few.first, 0);
    EXPECT_EQ(few.offset, 0);
    EXPECT_FALSE(vin_wheel_taken()) << "the wheel is left to what lies under the list";
}

struct RowsCtx {
    std::vector<vui_rowlist_row> rows;
};
void fill_row(int row, void *ctx, vui_rowlist_row *out) { *out = static_cast<RowsCtx *>(ctx)->rows[size_t(row)]; }

TEST_F(VuiList, ARowListCentresATitleWithoutSubtitleAndBoldensAnEmphasisedOne) {
    RowsCtx c;
    c.rows.push_back({"Alpha", "first line", "12:00", 0, {255, 0, 0, 255}, 1});
    c.rows.push_back({"Bravo", nullptr, nullptr, 0, {0, 0, 0, 0}, 0});
    c.rows.push_back({"Charlie", "third", nullptr, 1, {0, 0, 0, 0}, 0});
    vui_scroll sc{};
    const Rectangle r{10, 10, 300, 220};
    const int h = vui_rowlist_row_h();
    int clicked = -2;
    Pic p;
    auto widgets = [&] { clicked = vui_rowlist(3, r, &sc, 3, fill_row, &c); };
    frame(widgets, &p);
    EXPECT_EQ(h, std::max(vs_metrics()->control_h + 14, vs_line_h(VS_HEADING) + vs_line_h(VS_SMALL) + 16));
    const Drawn *a = find_drawn("Alpha"), *b = find_drawn("Bravo"), *sub = find_drawn("first line");
    ASSERT_TRUE(a && b && sub);
    EXPECT_EQ(a->y, 10 + 8) << "with a subtitle the title sits 8 below the row top";
    EXPECT_EQ(sub->y, a->y + vs_line_h(VS_HEADING) + 2);
    EXPECT_EQ(b->y, 10 + h + (h - vs_line_h(VS_HEADING)) / 2) << "alone, the title is centred";
    EXPECT_EQ(count_drawn("Charlie"), 2) << "emphasis draws the title twice";
    EXPECT_EQ(find_drawn("Charlie")->x + 0, 10 + 12);
    EXPECT_GT(p.count(22, 10 + 2 * h, 200, 10 + 3 * h, th->select), 5) << "in the select colour";
    EXPECT_GT(p.count(10, 14, 14, 10 + h - 4, 0xFF0000), 20) << "the marker bar";
    // A click on the second row answers it on release; a right click marks it secondary.
    click(100, 10 + h + h / 2);
    frame(widgets);
    EXPECT_EQ(clicked, 1);
    EXPECT_EQ(vui_rowlist_secondary(), -1);
    move_to(100, 10 + 2 * h + 5);
    right_click(100, 10 + 2 * h + 5);
    frame(widgets);
    EXPECT_EQ(vui_rowlist_secondary(), 2);
    frame(widgets);
    EXPECT_EQ(vui_rowlist_secondary(), -1);
}

std::vector<vui_tree_row> flat_rows(int n) {
    static std::vector<std::string> labels;
    labels.resize(size_t(n));
    std::vector<vui_tree_row> rows{size_t(n)};
    for (int i = 0; i < n; i++) {
        labels[size_t(i)] = "Item " + std::to_string(i);
        rows[size_t(i)] = {labels[size_t(i)].c_str(), 0, 1, nullptr};
    }
    return rows;
}

TEST_F(VuiList, ATreeOfSixHundredRowsShowsAndAnswersFiveHundredAndTwelve) {
    std::vector<vui_tree_row> rows = flat_rows(600);
    vui_tree_state st{nullptr, 0, 0, 0, -1, -1, -1, {}};
    int32_t out[1024];
    EXPECT_EQ(vui_tree_visible(&st, rows.data(), 600, out, 1024), 600);
    EXPECT_EQ(vui_tree_visible(&st, rows.data(), 600, out, VUI_TREE_MAX), 512);
    int got = -2;
    auto widgets = [&] { got = vui_tree(4, k_list, &st, rows.data(), 600); };
    wheel(60, 60, -400);
    frame(widgets);
    const int rh = vs_metrics()->choice_row_h, fit = (int(k_list.height) - 4) / rh;
    EXPECT_EQ(st.first, 512 - fit);
    EXPECT_NE(find_drawn("Item 511"), nullptr);
    EXPECT_EQ(find_drawn("Item 512"), nullptr);
    const int yl = int(k_list.y) + 2 + (fit - 1) * rh + rh / 2;
    click(80, yl);
    frame(widgets);
    EXPECT_EQ(got, 511);
    EXPECT_EQ(st.selected, 511);
    EXPECT_EQ(vui_tree(4, k_list, nullptr, rows.data(), 600), -1);
    EXPECT_EQ(vui_tree(4, k_list, &st, nullptr, 600), -1);
}

struct TreeCase {
    const char *name;
    std::vector<uint8_t> expanded;
    std::vector<int32_t> shown;
};

TEST_F(VuiList, CollapsingHidesTheDeeperRowsThatFollowUpToTheNextRowAtItsDepth) {
    const std::vector<vui_tree_row> rows = {
        {"A", 0, 0, nullptr},   {"A1", 1, 0, nullptr}, {"A1a", 2, 1, nullptr}, {"A2", 1, 1, nullptr},
        {"B", 0, 1, nullptr},   {"C", 0, 0, nullptr},  {"C1", 1, 1, nullptr},
    };
    const TreeCase cases[] = {
        {"all open", {1, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5, 6}},
        {"A shut", {0, 1, 1, 1, 1, 1, 1}, {0, 4, 5, 6}},
        {"A1 shut", {1, 0, 1, 1, 1, 1, 1}, {0, 1, 3, 4, 5, 6}},
        {"C shut", {1, 1, 1, 1, 1, 0, 1}, {0, 1, 2, 3, 4, 5}},
        {"a leaf's byte is no switch", {1, 1, 0, 1, 0, 1, 0}, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const TreeCase &c : cases) {
        std::vector<uint8_t> ex = c.expanded;
        vui_tree_state st{ex.data(), 0, 0, 0, -1, -1, -1, {}};
        int32_t out[16];
        const int n = vui_tree_visible(&st, rows.data(), int(rows.size()), out, 16);
        EXPECT_EQ(std::vector<int32_t>(out, out + n), c.shown) << c.name;
    }
    // A press on A's expander box folds it in the window too.
    std::vector<uint8_t> ex(rows.size(), 1);
    vui_tree_state st{ex.data(), 0, 0, 0, -1, -1, -1, {}};
    auto widgets = [&] { vui_tree(5, k_list, &st, rows.data(), int(rows.size())); };
    frame(widgets);
    EXPECT_NE(find_drawn("A1a"), nullptr);
    const int rh = vs_metrics()->choice_row_h;
    click(int(k_list.x) + 6 + 6, int(k_list.y) + 2 + rh / 2);
    frame(widgets);
    EXPECT_EQ(ex[0], 0);
    EXPECT_EQ(st.selected, -1) << "the expander does not select";
    frame(widgets);
    EXPECT_EQ(find_drawn("A1a"), nullptr);
    EXPECT_EQ(find_drawn("A2"), nullptr);
    ASSERT_NE(find_drawn("B"), nullptr);
    EXPECT_EQ(find_drawn("B")->y, find_drawn("A")->y + rh) << "B moves up under A";
}

TEST_F(VuiList, ADoublePressWithinFourTenthsActivatesALeafAndTogglesAFolder) {
    const std::vector<vui_tree_row> rows = {{"Folder", 0, 0, "NEW"}, {"Leaf", 1, 1, nullptr}};
    std::vector<uint8_t> ex = {1, 1};
    vui_tree_state st{ex.data(), 0, 0, 0, -1, -1, -1, {}};
    int got = -2;
    auto widgets = [&] { got = vui_tree(6, k_list, &st, rows.data(), 2); };
    frame(widgets);
    const int rh = vs_metrics()->choice_row_h;
    const int leaf_y = int(k_list.y) + 2 + rh + rh / 2, folder_y = int(k_list.y) + 2 + rh / 2;
    // Two presses on the leaf 16 ms apart: activated on the second, the folder's byte untouched.
    click(120, leaf_y);
    frame(widgets);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(st.activated, -1);
    click(120, leaf_y);
    frame(widgets);
    EXPECT_EQ(st.activated, 1);
    EXPECT_EQ(ex, (std::vector<uint8_t>{1, 1}));
    frame(widgets);
    EXPECT_EQ(st.activated, -1) << "activation lasts one frame";
    // Presses 0.5 s apart are two single presses.
    click(120, leaf_y);
    frame(widgets);
    client_clock_step(500);
    click(120, leaf_y);
    frame(widgets);
    EXPECT_EQ(st.activated, -1);
    // On the folder: activated and folded.
    client_clock_step(500);
    click(120, folder_y);
    frame(widgets);
    click(120, folder_y);
    frame(widgets);
    EXPECT_EQ(st.activated, 0);
    EXPECT_EQ(ex[0], 0);
    const Drawn *tag = find_drawn("NEW"), *label = find_drawn("Folder");
    ASSERT_TRUE(tag && label);
    EXPECT_GT(label->x, tag->x) << "the tag comes before the label";
}

}  // namespace

}  // namespace vui_list_test
