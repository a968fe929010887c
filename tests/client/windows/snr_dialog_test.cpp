// The "Signal over time" dialog drawn in a real window at 1280 x 800 under an X server of the
// test's own, read back from the frame buffer with flat shading: its size, its dots in the accent
// colour where the readings put them, its texts, the span's tab asking again, and its Close
// button.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/models.h"
#include "client/models/snr_plot_model.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/windows/snr_dialog.h"
#include "common/json.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/client/windows/window_test_screen.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_temp.h"

namespace snr_dialog_test {

namespace {

constexpr int k_w = 1280, k_h = 800;
constexpr int64_t k_from = 1765929600000;  // 2025-12-17 00:00 UTC

struct Shot {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

Shot grab() {
    rlDrawRenderBatchActive();
    Image img = LoadImageFromScreen();
    Shot s;
    s.w = img.width;
    s.h = img.height;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const Color c = GetImageColor(img, x, y);
            s.px.push_back(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
        }
    UnloadImage(img);
    return s;
}

// Where a text was last drawn (its top left), from the toolkit's note hook.
std::string g_find;
int g_found_x = -1, g_found_y = -1;
void note(const char *text, int x, int y, int) {
    if (text && g_find == text) g_found_x = x, g_found_y = y;
}

struct Asked {
    std::string callsign;
    int range_s;
};
// The histories the dialog asked the station for, from the commands queued on the link.
std::vector<Asked> asked(client_state *cs) {
    std::vector<Asked> out;
    for (const std::string &args : zevra_client_queued_args(cs->link, "get_snr_history")) {
        char *call = json_get_string(args.c_str(), "callsign");
        out.push_back({call ? call : "", json_get_int(args.c_str(), "range_s", 0)});
        std::free(call);
    }
    return out;
}

// Five readings 3 hours apart, the third and fifth averaging several.
std::string answer() {
    std::string a = "{\"type\":\"ok\",\"callsign\":\"K1ABC\",\"from_ms\":" + std::to_string(k_from) +
                    ",\"to_ms\":" + std::to_string(k_from + 86400000LL) + ",\"total_readings\":9,\"points\":[";
    const char *const pts[5] = {"\"snr_db\":-8", "\"snr_db\":-2", "\"snr_db\":4,\"lo_db\":1,\"hi_db\":6,\"readings\":3",
                                "\"snr_db\":9", "\"snr_db\":12,\"lo_db\":10,\"hi_db\":14,\"readings\":3"};
    for (int i = 0; i < 5; i++)
        a += std::string(i ? "," : "") + "{\"ts_ms\":" + std::to_string(k_from + int64_t(i + 1) * 3 * 3600000) + "," +
             pts[i] + "}";
    return a + "]}";
}

class SnrDialog : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-snr"};
    Xvfb x;
    std::string old_cwd = std::filesystem::current_path().string();
    client_state *cs = nullptr;

    void SetUp() override {
        ASSERT_TRUE(test_window_open(&x, dir.path, "1280x800x24", k_w, k_h, "snr dialog test"));
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        ASSERT_TRUE(client_models_create(cs));
    }
    void TearDown() override {
        if (cs) {
            client_models_destroy(cs);
            client_state_destroy(cs);
        }
        vs_fonts_unload();
        if (IsWindowReady()) CloseWindow();
        std::filesystem::current_path(old_cwd);
    }
    // One frame with the dialog; its picture and texts.
    Shot frame(std::string *texts = nullptr) {
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        static char buf[8192];
        vs_text_capture_begin(buf, sizeof buf);
        vui_begin_frame();
        snr_dialog(cs);
        vui_end_frame();
        vs_text_capture_end();
        if (texts) *texts = buf;
        Shot s = grab();
        EndDrawing();
        return s;
    }
};

// Bounding boxes of 4-connected pixels of one colour, left to right.
struct Blob {
    int x0, y0, x1, y1, n;
};
std::vector<Blob> blobs(const Shot &s, uint32_t colour) {
    std::vector<Blob> out;
    std::vector<uint8_t> seen(s.px.size(), 0);
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            if (seen[size_t(y) * size_t(s.w) + size_t(x)] || s.at(x, y) != colour) continue;
            Blob b{x, y, x, y, 0};
            std::vector<std::pair<int, int>> stack{{x, y}};
            seen[size_t(y) * size_t(s.w) + size_t(x)] = 1;
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                b.n++;
                b.x0 = std::min(b.x0, px), b.x1 = std::max(b.x1, px), b.y0 = std::min(b.y0, py), b.y1 = std::max(b.y1, py);
                const int nx[4] = {px + 1, px - 1, px, px}, ny[4] = {py, py, py + 1, py - 1};
                for (int k = 0; k < 4; k++) {
                    if (nx[k] < 0 || ny[k] < 0 || nx[k] >= s.w || ny[k] >= s.h) continue;
                    const size_t i = size_t(ny[k]) * size_t(s.w) + size_t(nx[k]);
                    if (seen[i] || s.at(nx[k], ny[k]) != colour) continue;
                    seen[i] = 1;
                    stack.push_back({nx[k], ny[k]});
                }
            }
            out.push_back(b);
        }
    std::sort(out.begin(), out.end(), [](const Blob &a, const Blob &b) { return a.x0 < b.x0; });
    return out;
}

TEST_F(SnrDialog, DrawsTheReadingsAsAccentDotsInADialogOf760By440) {
    snr_dialog_open(cs, "K1ABC");
    std::vector<Asked> g_asked = asked(cs);
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0].callsign, "K1ABC");
    EXPECT_EQ(g_asked[0].range_s, 86400);
    sp_begin(cs->snr, "K1ABC", 86400);
    std::string texts;
    frame(&texts);
    EXPECT_NE(texts.find("Loading..."), std::string::npos) << texts;
    ASSERT_TRUE(sp_parse(cs->snr, answer().c_str()));
    frame();  // the dialog's place settles in its first frame
    const Shot s = frame(&texts);

    // The dialog: its title bar in the selection colour, 760 - 6 wide, centred.
    const uint32_t select = vs_theme_cur()->select;
    std::vector<Blob> bars = blobs(s, select);
    ASSERT_FALSE(bars.empty());
    const Blob bar = *std::max_element(bars.begin(), bars.end(), [](const Blob &a, const Blob &b) { return a.n < b.n; });
    EXPECT_EQ(bar.x1 - bar.x0 + 1, 760 - 6);
    const int dlg_x = bar.x0 - 3, dlg_y = bar.y0 - 3;
    // Its frame's right and bottom edges 760 and 440 from its corner: inside differs from outside.
    EXPECT_NE(s.at(dlg_x + 759, dlg_y + 220), s.at(dlg_x + 761, dlg_y + 220));
    EXPECT_NE(s.at(dlg_x + 380, dlg_y + 439), s.at(dlg_x + 380, dlg_y + 441));
    EXPECT_EQ(s.at(dlg_x - 2, dlg_y + 220), s.at(dlg_x + 762, dlg_y + 220)) << "the same dimmed desktop either side";

    // The five readings: dots in the accent colour (16, 64, 160), 3 hours apart, higher for more SNR.
    EXPECT_EQ(vs_theme_cur()->accent, 0x1040A0u);
    std::vector<Blob> dots = blobs(s, 0x1040A0);
    dots.erase(std::remove_if(dots.begin(), dots.end(),
                              [&](const Blob &b) {
                                  return b.n < 6 || b.x0 < dlg_x || b.x1 > dlg_x + 760 || b.y0 < dlg_y ||
                                         b.y1 > dlg_y + 440;
                              }),
               dots.end());
    ASSERT_EQ(dots.size(), 5u) << texts;
    for (int i = 0; i < 5; i++) {
        EXPECT_LE(dots[size_t(i)].x1 - dots[size_t(i)].x0, 6) << i;
        if (i > 0) {
            EXPECT_LT(dots[size_t(i)].y0, dots[size_t(i - 1)].y0) << "a stronger reading is higher";
            const int gap = dots[size_t(i)].x0 - dots[size_t(i - 1)].x0;
            EXPECT_NEAR(gap, dots[1].x0 - dots[0].x0, 1) << "equal times apart, equal distances";
        }
    }
    EXPECT_NE(texts.find("Signal over time: K1ABC"), std::string::npos) << texts;
    EXPECT_NE(texts.find("SNR (dB, 2.5 kHz)"), std::string::npos) << texts;
    EXPECT_NE(texts.find("Times in "), std::string::npos) << texts;
    EXPECT_NE(texts.find("Heard 9 times in the last 24 hours. Weakest -8.0 dB, strongest +14.0 dB, latest +12.0 dB at"),
              std::string::npos)
        << texts;
    EXPECT_NE(texts.find("+10"), std::string::npos) << "value labels" << texts;

    // The pointer over the third dot: its reading replaces the summary.
    const Blob &third = dots[2];
    vui_events::move_to((third.x0 + third.x1) / 2, (third.y0 + third.y1) / 2);
    frame();
    frame(&texts);
    EXPECT_TRUE(texts.find(": average +4.0 dB (+1.0 to +6.0, 3 readings)") != std::string::npos &&
                texts.find("Heard 9 times") == std::string::npos)
        << texts;
}

TEST_F(SnrDialog, TheSevenDayTabAsksAgainAndCloseCloses) {
    snr_dialog_open(cs, "K1ABC");
    ASSERT_EQ(snr_dialog_range(cs), 86400);
    sp_begin(cs->snr, "K1ABC", 86400);
    ASSERT_TRUE(sp_parse(cs->snr, answer().c_str()));
    vs_text_note_set(note);
    // Clicks the text's middle (found in the frame before) with a press and a release.
    auto click = [&](const char *text) {
        g_find = text;
        g_found_x = g_found_y = -1;
        frame();
        ASSERT_GE(g_found_x, 0) << text;
        const int cx = g_found_x + vs_text_w_r(text, VS_BODY) / 2, cy = g_found_y + vs_text_h(VS_BODY) / 2;
        vui_events::move_to(cx, cy);
        frame();
        vui_events::press(cx, cy);
        frame();
        vui_events::release(cx, cy);
        frame();
    };
    frame();
    click("7 days");
    vs_text_note_set(nullptr);
    const std::vector<Asked> g_asked = asked(cs);
    ASSERT_EQ(g_asked.size(), 2u) << "the tab asked again";
    EXPECT_EQ(g_asked[1].callsign, "K1ABC");
    EXPECT_EQ(g_asked[1].range_s, 604800);
    EXPECT_EQ(snr_dialog_range(cs), 604800);
    EXPECT_TRUE(snr_dialog_is_open(cs));
    // The 7-day answer: its ticks are dates at local midnight.
    sp_begin(cs->snr, "K1ABC", 604800);
    std::string texts;
    frame(&texts);
    EXPECT_NE(texts.find("Loading..."), std::string::npos) << texts;
    vs_text_note_set(note);
    click("Close");
    vs_text_note_set(nullptr);
    EXPECT_FALSE(snr_dialog_is_open(cs));
    frame(&texts);
    EXPECT_EQ(texts.find("Signal over time"), std::string::npos) << texts;
}

}  // namespace

}  // namespace snr_dialog_test
