/*
 * Renders the map, hides the cities and redraws, shows them again, then compares the frame from
 * before with the one after. The pixels that differ are counted, boxed and printed to stderr for
 * each keep setting, 0 and 1.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>
#include <vector>
#include <cstring>
#include "client/map/map_colors.h"
#include "client/map/vui_map.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "tests/support/rl_window.h"
namespace {
std::vector<uint8_t> fr(vui_map_view &v, Rectangle r) {
    BeginDrawing();
    ClearBackground(Color{0, 128, 128, 255});
    vui_map(1, r, &v, nullptr, 0, nullptr, nullptr);
    // The frame is read back before EndDrawing swaps buffers, while this drawing is still the one
    // being read.
    Image im = LoadImageFromScreen();
    std::vector<uint8_t> px((uint8_t *)im.data, (uint8_t *)im.data + (size_t)im.width * im.height * 4);
    UnloadImage(im);
    EndDrawing();
    return px;
}
}
TEST(ZZCities, OffOn) {
    RlWindow win;
    ASSERT_TRUE(win.open(1000, 700));
    const std::string here = std::filesystem::current_path();
    ASSERT_EQ(chdir(ZEVRA_BIN_DIR), 0);
    vs_fonts_load();
    ASSERT_EQ(chdir(here.c_str()), 0);
    ASSERT_TRUE(vui_map_load(ZEVRA_BIN_DIR "/resources/map/world.bin"));
    for (int keep = 0; keep < 2; keep++) {
        vui_map_keep_still(keep);
        vui_map_view v;
        v.clat = 48.2; v.clon = 16.4;
        const Rectangle r{0, 0, 1000, 700};
        v.zoom = r.height / (3000 / 110.574);
        for (int i = 0; i < 3; i++) fr(v, r);
        auto a = fr(v, r);
        v.show_cities = false;
        for (int i = 0; i < 3; i++) fr(v, r);
        v.show_cities = true;
        for (int i = 0; i < 3; i++) fr(v, r);
        auto c = fr(v, r);
        int n = 0, x0 = 9999, y0 = 9999, x1 = -1, y1 = -1;
        // i steps in bytes, four to a pixel: i = 8000 is pixel 2000, so x = 0 and y = 2. The 1000
        // is the window width and must change with it.
        for (size_t i = 0; i < a.size(); i += 4) if (memcmp(&a[i], &c[i], 4)) { n++; int x = (i/4)%1000, y = (i/4)/1000; x0 = std::min(x0,x); y0=std::min(y0,y); x1=std::max(x1,x); y1=std::max(y1,y);} 
        fprintf(stderr, "DBG keep %d differ %d box %d,%d-%d,%d\n", keep, n, x0, y0, x1, y1);
    }
}
