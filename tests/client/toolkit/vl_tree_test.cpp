// The layer tree as tables, without a window: stacking by z class and open order, input routing
// against last frame's tree, deferred draws (once per layer, moved from another layer, run
// innermost first when an outer layer closes) and stable keys.
#include <gtest/gtest.h>

#include <string>

#include "client/toolkit/vl_tree.h"

namespace vl_tree_test {

namespace {

// Parent key handed to a root layer. The other tests write the same 0 out literally, so kind 1
// under it yields the same root key in both trees.
constexpr uint64_t k_root = 0;

// Shared by the tests, so whatever one test leaves open or full is still there for the next. Reset
// a tree before building in it.
vl_tree g_prev, g_cur;

// Frame one: the root and two windows, the second drawn later (above) and overlapping.
void two_windows(vl_tree *t, bool second_modal = false) {
    vl_reset(t);
    const int root = vl_begin(t, vl_key(1, k_root), 0);
    // The windows' keys hang on the root's key. Kinds 100 and 101 begun under the same root in a
    // later tree therefore get the same keys, which is how a layer is recognised from one frame to
    // the next.
    const uint64_t rk = t->node[root].key;
    const int a = vl_begin(t, vl_key(100, rk), VL_COVERS);
    vl_add_rect(t, a, Rectangle{0, 0, 200, 200});
    vl_close(t, a, nullptr);
    const int b = vl_begin(t, vl_key(101, rk), second_modal ? VL_MODAL : VL_COVERS);
    // The rectangles span 0 to 200 and 100 to 300 on both axes. So (50, 50) lies in the first
    // window alone, (150, 150) in both and (350, 350) in neither; the routing cases rely on these
    // three points.
    vl_add_rect(t, b, Rectangle{100, 100, 200, 200});
    vl_close(t, b, nullptr);
    vl_close(t, root, nullptr);
}

TEST(VlTree, APopupInAWindowStaysAboveAModalOpenedLater) {
    vl_tree &t = g_cur;
    vl_reset(&t);
    const int root = vl_begin(&t, vl_key(1, 0), 0);
    const int win = vl_begin(&t, vl_key(100, t.node[root].key), VL_COVERS);
    const int pop = vl_begin(&t, vl_key(2, t.node[win].key), VL_POPUP | VL_COVERS);
    // The popup is still open here, so closing the window takes it off the stack too and the modal
    // opens directly under the root. The closed nodes stay in the table and can still be compared.
    vl_close(&t, win, nullptr);
    const int modal = vl_begin(&t, vl_key(15, t.node[root].key), VL_MODAL);
    const int inner = vl_begin(&t, vl_key(3, t.node[modal].key), VL_COVERS);
    EXPECT_EQ(t.node[pop].z, 2);
    EXPECT_EQ(t.node[modal].z, 1);
    EXPECT_EQ(t.node[inner].z, 1) << "a modal's child is at least modal";
    EXPECT_TRUE(vl_above(&t, pop, modal));
    EXPECT_TRUE(vl_above(&t, modal, win));
    EXPECT_TRUE(vl_above(&t, inner, modal)) << "opened later, same class";
    // No layer has a rectangle yet. The modal takes the point without one, while the inner layer,
    // though above it, does not. Once the popup gets a rectangle around (5, 5), its higher class
    // wins.
    EXPECT_EQ(vl_top_at(&t, 5, 5), modal) << "the modal covers everything but the popup";
    vl_add_rect(&t, pop, Rectangle{0, 0, 10, 10});
    EXPECT_EQ(vl_top_at(&t, 5, 5), pop);
}

TEST(VlTree, InputRoutingAgainstLastFramesTree) {
    struct Case {
        const char *name;
        bool modal_last_frame;  // the second window was a modal
        uint32_t kind;          // the layer asking this frame
        int flags;
        float x, y;
        bool allowed;
    };
    // A layer known from last frame is judged by its place in that tree. A new one has no place
    // there, so its z class decides: a window (0) yields to a modal (1), but a window against a
    // window, a modal against a modal and a popup (2) against a modal all pass.
    const Case cases[] = {
        {"the first window where it was alone", false, 100, VL_COVERS, 50, 50, true},
        {"the first window where the second covered it", false, 100, VL_COVERS, 150, 150, false},
        {"the second window over the first", false, 101, VL_COVERS, 150, 150, true},
        {"a new window below last frame's window there", false, 102, VL_COVERS, 150, 150, true},
        {"a new window where a modal was", true, 102, VL_COVERS, 150, 150, false},
        {"a new popup where a modal was", true, 102, VL_POPUP, 150, 150, true},
        {"a new modal where a modal was", true, 102, VL_MODAL, 150, 150, true},
        {"nothing there last frame", false, 100, VL_COVERS, 350, 350, true},
    };
    for (const Case &c : cases) {
        two_windows(&g_prev, c.modal_last_frame);
        vl_reset(&g_cur);
        const int root = vl_begin(&g_cur, vl_key(1, 0), 0);
        // Left open on purpose: vl_allows takes no layer argument and answers for the layer that
        // is currently open.
        vl_begin(&g_cur, vl_key(c.kind, g_cur.node[root].key), c.flags);
        EXPECT_EQ(vl_allows(&g_prev, &g_cur, c.x, c.y), c.allowed) << c.name;
    }
    // A layer drawn above the asking one this frame refuses it too.
    two_windows(&g_prev);
    vl_reset(&g_cur);
    const int root = vl_begin(&g_cur, vl_key(1, 0), 0);
    const int a = vl_begin(&g_cur, vl_key(100, g_cur.node[root].key), VL_COVERS);
    // The node exists as soon as the draw is deferred, long before the draw runs, so it can hold a
    // rectangle and block input. Here it spans 10 to 30, which takes (15, 15) from the window but
    // leaves it (50, 50).
    const int pop = vl_defer(&g_cur, [] {}, VL_COVERS | VL_POPUP);
    vl_add_rect(&g_cur, pop, Rectangle{10, 10, 20, 20});
    EXPECT_FALSE(vl_allows(&g_prev, &g_cur, 15, 15)) << "a pending popup of this frame";
    EXPECT_TRUE(vl_allows(&g_prev, &g_cur, 50, 50));
    vl_close(&g_cur, a, nullptr);
    vl_reset(&g_cur);
    EXPECT_TRUE(vl_allows(&g_prev, &g_cur, 150, 150)) << "no layer open";
    EXPECT_FALSE(vl_under_modal(&g_prev, &g_cur));
}

TEST(VlTree, UnderAModal) {
    two_windows(&g_prev, true);
    vl_reset(&g_cur);
    const int root = vl_begin(&g_cur, vl_key(1, 0), 0);
    vl_begin(&g_cur, vl_key(100, g_cur.node[root].key), VL_COVERS);
    EXPECT_TRUE(vl_under_modal(&g_prev, &g_cur)) << "last frame's modal lay above it";
    vl_reset(&g_cur);
    vl_begin(&g_cur, vl_key(1, 0), 0);
    // The first layer begun after a reset is node 0, so this is the root's key.
    vl_begin(&g_cur, vl_key(103, g_cur.node[0].key), VL_POPUP);
    EXPECT_FALSE(vl_under_modal(&g_prev, &g_cur)) << "a new popup is above modals";
}

// The deferred draws are plain functions without arguments, so they can report only through a
// global. The order of the letters is the order in which they ran.
std::string g_log;
void draw_a() { g_log += "a"; }
void draw_b() { g_log += "b"; }
void draw_c() { g_log += "c"; }

TEST(VlTree, ADeferredDrawIsOneNodePerLayerAndMovesFromAnother) {
    vl_tree &t = g_cur;
    vl_reset(&t);
    const int root = vl_begin(&t, vl_key(1, 0), 0);
    const int win = vl_begin(&t, vl_key(100, t.node[root].key), VL_COVERS);
    const int d1 = vl_defer(&t, draw_a, 0);
    EXPECT_EQ(vl_defer(&t, draw_a, 0), d1) << "twice from one layer: one node";
    vl_close(&t, win, nullptr);
    EXPECT_EQ(g_log, "a");
    g_log.clear();
    const int win2 = vl_begin(&t, vl_key(101, t.node[root].key), VL_COVERS);
    const int inner = vl_begin(&t, vl_key(102, t.node[win2].key), VL_COVERS);
    const int e1 = vl_defer(&t, draw_b, 0);
    vl_end(&t);  // back in win2 without closing inner
    // The same function deferred from another layer gets a new node there, and the old one is
    // marked dead rather than removed, so indices already handed out stay valid.
    const int e2 = vl_defer(&t, draw_b, 0);
    EXPECT_NE(e2, e1);
    EXPECT_TRUE(t.node[e1].dead) << "moved to the second layer";
    EXPECT_EQ(t.node[e2].parent, win2);
    EXPECT_EQ(t.node[e2].key, vl_key_child(t.node[win2].key, draw_b));
    (void)inner;
    // The second window is still open, so closing the root closes it on the way and runs its draw.
    // The dead node is passed over, which is why the log holds one "b" and not two.
    vl_close(&t, root, nullptr);
    EXPECT_EQ(g_log, "b") << "it ran once";
    EXPECT_EQ(vl_defer(&t, draw_c, 0), -1) << "no layer open";
}

TEST(VlTree, ClosingAnOuterLayerRunsInnerDeferredDrawsFirst) {
    vl_tree &t = g_cur;
    vl_reset(&t);
    g_log.clear();
    const int root = vl_begin(&t, vl_key(1, 0), 0);
    const int outer = vl_begin(&t, vl_key(100, t.node[root].key), VL_COVERS);
    vl_defer(&t, draw_a, 0);
    const int mid = vl_begin(&t, vl_key(101, t.node[outer].key), VL_COVERS);
    vl_defer(&t, draw_b, 0);
    vl_begin(&t, vl_key(102, t.node[mid].key), VL_COVERS);
    vl_defer(&t, draw_c, 0);
    struct Seen {
        std::string closing;
    } seen;
    vl_hooks hooks{[](void *ctx, int node) { static_cast<Seen *>(ctx)->closing += std::to_string(node) + " "; },
                   nullptr, &seen};
    // Three layers are open from here inwards, each with one deferred draw. They close from the
    // innermost out, giving "c", "b", then "a".
    vl_close(&t, outer, &hooks);
    EXPECT_EQ(g_log, "cba") << "innermost first";
    EXPECT_EQ(vl_current(&t), root) << "the root stays open";
    vl_close(&t, 77, &hooks);  // not open: nothing
    EXPECT_EQ(vl_current(&t), root);
}

TEST(VlTree, KeysAreStableAndKindsDiffer) {
    const uint64_t parent = vl_key(1, 0);
    EXPECT_EQ(vl_key(17, parent), vl_key(17, parent));
    EXPECT_EQ(vl_key(17, 0), vl_key(17, 0));
    EXPECT_NE(vl_key(17, parent), vl_key(18, parent));
    EXPECT_NE(vl_key(17, parent), vl_key(17, vl_key(2, 0)));
    // 17 + 65536 is 0x10011, whose low 16 bits are 17 again. Kinds under one parent must therefore
    // differ within 16 bits, or their layers share a key.
    EXPECT_EQ(vl_key(17 + 65536, parent), vl_key(17, parent)) << "only the kind's low 16 bits count";
    // The first step of the mixer from 0, as the usual SplitMix64 gives it.
    EXPECT_NE(vl_key(1, 0), 0u);
}

TEST(VlTree, FullTablesRefuseQuietly) {
    vl_tree &t = g_cur;
    vl_reset(&t);
    for (int i = 0; i < VL_STACK; i++) EXPECT_GE(vl_begin(&t, vl_key(uint32_t(i + 1), 0), 0), 0);
    EXPECT_EQ(vl_begin(&t, vl_key(99, 0), 0), -1) << "a 17th open layer";
    vl_reset(&t);
    const int root = vl_begin(&t, vl_key(1, 0), 0);
    // Starts at 1 because the root already took a node. Each layer is ended at once, so the stack
    // stays at most two deep and it is the node table that fills, not the stack.
    for (int i = 1; i < VL_NODES; i++) {
        const int n = vl_begin(&t, vl_key(uint32_t(i + 1), 0), 0);
        ASSERT_GE(n, 0);
        vl_end(&t);
    }
    EXPECT_EQ(vl_begin(&t, vl_key(999, 0), 0), -1) << "a 161st node";
    // Rectangles beyond the limit are dropped and the count stops at VL_RECTS.
    for (int i = 0; i < 6; i++) vl_add_rect(&t, root, Rectangle{float(i), 0, 1, 1});
    EXPECT_EQ(t.node[root].rect_n, VL_RECTS);
}

}  // namespace

}  // namespace vl_tree_test
