// Applets' icons: the 128-slot cache as a table (sizes, the frame's limit of new renderings, a
// full frame, the least recently used slot) and the drawing in a real window (size and place,
// the size limits, a theme change, texts that are empty or do not parse, a menu of new icons).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/toolkit/aic_cache.h"
#include "client/toolkit/vui_applet_icon.h"
#include "tests/client/toolkit/vui_frames.h"

namespace applet_icon_test {

namespace {

using namespace vui_frames;

struct Cache {
    aic_cache c{};
    ~Cache() { aic_free(&c); }
};

TEST(AppletIconCache, OneIconAtTwoSizesTakesTwoSlots) {
    Cache k;
    bool fresh, replaced;
    const int a = aic_lookup(&k.c, "v1 Bt", 20, 0, 1, &fresh, &replaced);
    EXPECT_TRUE(fresh);
    const int b = aic_lookup(&k.c, "v1 Bt", 40, 0, 1, &fresh, &replaced);
    EXPECT_TRUE(fresh);
    EXPECT_NE(a, b);
    EXPECT_EQ(aic_lookup(&k.c, "v1 Bt", 20, 0, 2, &fresh, &replaced), a);
    EXPECT_FALSE(fresh) << "a hit renders nothing";
    EXPECT_NE(aic_lookup(&k.c, "v1 Bt", 20, 0xFFFFFF, 2, &fresh, &replaced), a) << "another colour, another slot";
    EXPECT_EQ(aic_lookup(&k.c, "", 20, 0, 2, &fresh, &replaced), AIC_NONE);
    EXPECT_EQ(aic_lookup(&k.c, nullptr, 20, 0, 2, &fresh, &replaced), AIC_NONE);
}

TEST(AppletIconCache, AFullFrameRefusesTheNextTakesTheLeastRecentlyUsed) {
    Cache k;
    bool fresh, replaced;
    // Fill all 128 slots over 32 frames, 4 a frame; the frame limit answers "later" past 4.
    int frame = 1;
    for (int i = 0; i < AIC_SLOTS; frame++)
        for (int j = 0; j < 4; j++, i++) ASSERT_EQ(aic_lookup(&k.c, ("v1 #" + std::to_string(i)).c_str(), 16, 0, frame, &fresh, &replaced), i);
    EXPECT_EQ(aic_lookup(&k.c, "v1 fifth", 16, 0, frame - 1, &fresh, &replaced), AIC_LATER);
    // Every slot used in frame 100: the newcomer gets nothing.
    for (int i = 0; i < AIC_SLOTS; i++) aic_lookup(&k.c, ("v1 #" + std::to_string(i)).c_str(), 16, 0, 100, &fresh, &replaced);
    EXPECT_EQ(aic_lookup(&k.c, "v1 new", 16, 0, 100, &fresh, &replaced), AIC_NONE) << "all used this frame";
    EXPECT_FALSE(fresh);
    // In frame 101 slots 0..9 are used again first: the least recently used is slot 10.
    for (int i = 0; i < 10; i++) aic_lookup(&k.c, ("v1 #" + std::to_string(i)).c_str(), 16, 0, 101, &fresh, &replaced);
    const int slot = aic_lookup(&k.c, "v1 new", 16, 0, 101, &fresh, &replaced);
    EXPECT_EQ(slot, 10) << "the least recently used, the first on a tie";
    EXPECT_TRUE(fresh);
    EXPECT_TRUE(replaced);
}

class AppletIcon : public WindowFrames {
protected:
    void SetUp() override { open(480, 320); }
    // The icons go with the window: the next test's window starts with none cached.
    void TearDown() override {
        applet_icon_unload();
        WindowFrames::TearDown();
    }
};

TEST_F(AppletIcon, A40By20RectangleDrawsA20PixelIconCentred) {
    Pic p;
    bool drew = false;
    frame([&] { drew = applet_icon_draw("v1 Bt", Rectangle{100, 100, 40, 20}); }, &p);
    ASSERT_TRUE(drew);
    EXPECT_EQ(p.count(100, 100, 140, 120, th->text), 400) << "a 20 x 20 square";
    EXPECT_EQ(p.count(110, 100, 130, 120, th->text), 400) << "at x + 10";
    const aic_cache *c = applet_icon_cache();
    int found = -1;
    for (int i = 0; i < AIC_SLOTS; i++)
        if (c->e[i].used && c->e[i].size == 20 && c->e[i].last_frame == vui_frame_no()) found = i;
    EXPECT_GE(found, 0);
}

TEST_F(AppletIcon, SizesAreKeptWithinOneTo256) {
    const struct {
        Rectangle r;
        int size;
    } rows[] = {{{0, 0, 300, 300}, 256}, {{0, 0, 0.3f, 0.3f}, 1}};
    for (const auto &row : rows) {
        frame([&] { applet_icon_draw("v1 Bt", row.r); });
        bool seen = false;
        const aic_cache *c = applet_icon_cache();
        for (int i = 0; i < AIC_SLOTS; i++)
            if (c->e[i].used && c->e[i].last_frame == vui_frame_no() && c->e[i].size == row.size) {
                EXPECT_EQ(c->e[i].size, row.size);
                EXPECT_EQ(applet_icon_texture(i).width, row.size);
                seen = true;
            }
        EXPECT_TRUE(seen);
    }
    Pic p;
    frame([&] { applet_icon_draw("v1 Bt", Rectangle{0, 0, 300, 300}); }, &p);
    EXPECT_EQ(p.count(0, 0, 300, 300, th->text), 300 * 300) << "stretched over the square";
}

TEST_F(AppletIcon, CachedIconsParseOnceEmptyAndBadTextsCostNothing) {
    frame([&] { applet_icon_draw("v1 Bt", Rectangle{0, 0, 33, 33}); });
    const uint64_t p0 = applet_icon_parses();
    frame([&] { applet_icon_draw("v1 Bt", Rectangle{0, 0, 33, 33}); });
    EXPECT_EQ(applet_icon_parses(), p0) << "cached";
    // An empty text: false, no entry touched.
    aic_cache before = *applet_icon_cache();
    bool drew = true;
    frame([&] { drew = applet_icon_draw("", Rectangle{0, 0, 33, 33}); });
    EXPECT_FALSE(drew);
    EXPECT_EQ(std::memcmp(&before.e, &applet_icon_cache()->e, sizeof before.e), 0);
    // A text that does not parse: nothing drawn, parsed once.
    const uint64_t p1 = applet_icon_parses();
    for (int i = 0; i < 3; i++) frame([&] { drew = applet_icon_draw("v9 nonsense", Rectangle{0, 0, 33, 33}); });
    EXPECT_FALSE(drew);
    EXPECT_EQ(applet_icon_parses(), p1 + 1);
}

TEST_F(AppletIcon, AMenuOfTenNewIconsGetsFourAtOnceAndAsksForMoreFrames) {
    int drawn = 0;
    auto menu = [&] {
        drawn = 0;
        for (int i = 0; i < 10; i++) drawn += applet_icon_draw(("v1 B" + std::to_string(i % 8) + " #" + std::to_string(i)).c_str(), Rectangle{float(i * 30), 0, 28, 28}) ? 1 : 0;
    };
    frame(menu);
    EXPECT_EQ(drawn, 0) << "texts that do not parse draw nothing";
    drawn = 0;
    int counts[4];
    for (int f = 0; f < 4; f++) {
        frame([&] {
            drawn = 0;
            for (int i = 0; i < 10; i++) drawn += applet_icon_draw("v1 Bt", Rectangle{float(i * 30), 40, float(20 + i), float(20 + i)}) ? 1 : 0;
        });
        counts[f] = drawn;
        if (f == 0) {
            EXPECT_TRUE(vui_anim_active()) << "another frame asked for at once";
        }
    }
    EXPECT_EQ(counts[0], 4);
    EXPECT_EQ(counts[1], 8);
    EXPECT_EQ(counts[2], 10);
    EXPECT_EQ(counts[3], 10);
}

}  // namespace

}  // namespace applet_icon_test
