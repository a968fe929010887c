// The Alerts page of Settings drawn over the running alert sound: the outputs as rows with their
// marks, the status line and the two sliders; and the Emergency window marking a heard call seen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/desktop/vdesktop.h"
#include "client/models/emergency_model.h"
#include "client/models/nav_model.h"
#include "client/rl/rl.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/windows/alerts_page.h"
#include "client/windows/emergency_window.h"
#include "tests/client/alerts_fixture.h"
#include "tests/client/window_record.h"
#include "tests/client/xvfb.h"

namespace alerts_page_test {

using namespace alerts_fixture;

// The page drawn in a test window of its own: the outputs as rows with their marks, the status
// line, and the two sliders filled in proportion to the volumes.
class AlertsPageDrawn : public AlertHooks {
protected:
    Xvfb x;
    static constexpr int kW = 640, kH = 1000, kLeft = 10, kWidth = 600;
    void SetUp() override {
        AlertHooks::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(x.start(dir.path, "800x1100x24")) << "Xvfb did not start";
        setenv("DISPLAY", x.name().c_str(), 1);
        InitWindow(kW, kH, "alerts page");
        ASSERT_TRUE(IsWindowReady());
        vs_scissor_reset();
    }
    void TearDown() override {
        if (IsWindowReady()) CloseWindow();
        AlertHooks::TearDown();
    }
    // Draws the page; the text drawn, and the lengths of the select-coloured runs narrower than
    // the page (the slider fills), top to bottom, one per band.
    std::string draw(std::vector<int> *fills) {
        static char drawn[32768];
        BeginDrawing();
        ClearBackground(vs_rgb(vs_theme_cur()->face));
        vs_text_capture_begin(drawn, sizeof drawn);
        alert_settings_body(cs, kLeft, 10, kWidth);
        vs_text_capture_end();
        rlDrawRenderBatchActive();
        Image img = LoadImageFromScreen();
        // A fill is a band 4 rows tall that starts right of the page's edge (the selected row's
        // band starts at the edge).
        const Color sel = vs_rgb(vs_theme_cur()->select);
        int band_start = -1, band_len = -1, band_rows = 0;
        for (int py = 0; py <= img.height; py++) {
            int start = -1, len = 0;
            for (int px = 0; py < img.height && px < img.width; px++) {
                const Color c = GetImageColor(img, px, py);
                if (c.r == sel.r && c.g == sel.g && c.b == sel.b) {
                    if (start < 0) start = px;
                    len++;
                } else if (start >= 0) {
                    break;
                }
            }
            if (start == band_start && len == band_len) {
                band_rows++;
                continue;
            }
            if (band_rows == 4 && band_start > kLeft + 4) fills->push_back(band_len);
            band_start = start;
            band_len = len;
            band_rows = 1;
        }
        if (const char *keep = std::getenv("ALERTS_PAGE_SHOT")) ExportImage(img, keep);
        UnloadImage(img);
        EndDrawing();
        return drawn;
    }
};

TEST_F(AlertsPageDrawn, RowsStatusAndSliders) {
    ASSERT_TRUE(alerts_use_speaker(cs, "Headset"));
    alerts_set_volumes(cs, 80, 30);
    frame();
    std::vector<int> fills;
    const std::string text = draw(&fills);
    EXPECT_NE(text.find("Alert sound is on: Headset."), std::string::npos) << text;
    EXPECT_NE(text.find("Headset   [chosen]"), std::string::npos) << text;
    EXPECT_NE(text.find("USB Audio CODEC   [radio - not allowed]"), std::string::npos) << text;
    EXPECT_NE(text.find("Master volume: 80 %"), std::string::npos) << text;
    EXPECT_NE(text.find("Emergency and drill: 30 % of master"), std::string::npos) << text;
    // Master at 80 of 20..100 fills three quarters of its track up to the thumb; emergency at its
    // lowest shows no fill, the thumb at the track's start covers it.
    ASSERT_EQ(fills.size(), 1u) << "one slider fill: " << ::testing::PrintToString(fills);
    const int master75 = fills[0];
    EXPECT_GT(master75, kWidth / 2);
    EXPECT_LT(master75, kWidth - 100);

    alerts_set_volumes(cs, 60, 65);
    frame();
    fills.clear();
    const std::string again = draw(&fills);
    EXPECT_NE(again.find("Master volume: 60 %"), std::string::npos) << again;
    ASSERT_EQ(fills.size(), 2u) << ::testing::PrintToString(fills);
    // 60 is half way of 20..100 and 65 half way of 30..100: both fills two thirds of the three
    // quarters one (each ends 2 px short of where the thumb starts).
    const double half = double(master75 + 2) * 2.0 / 3.0 - 2.0;
    EXPECT_NEAR(fills[0], half, 2.0);
    EXPECT_NEAR(fills[1], half, 2.0);
}

// The Emergency window showing a heard call marks it seen, which stops the alarm, only while it
// has the focus and the operator is at the client.
TEST_F(AlertsPageDrawn, EmergencyWindowMarksACallSeenOnlyWhileFocused) {
    ASSERT_TRUE(alerts_use_speaker(cs, "Speakers"));
    cs_emergency &e = *cs->emergency;
    e.incident_count = 1;
    e.incidents[0] = cs_emergency_incident{};
    e.incidents[0].seq = 7;
    e.incidents[0].crc16 = 0x1234;
    e.incidents[0].kind = 1;
    e.incidents[0].last_heard_ms = g_now;
    frame(true);
    ASSERT_TRUE(alerts_alarm_active(cs));
    // Asked to show that call: the Heard tab with it selected.
    text_copy(cs->nav->focus.window, sizeof cs->nav->focus.window, "emergency");
    cs->nav->focus.incident[0] = 7;
    cs->nav->focus.incident[1] = 0x1234;
    const struct {
        bool focused, seen;
    } steps[] = {{false, false}, {true, true}};
    for (const auto &st : steps) {
        TestWindow win(emergency_window_make, emergency_window_free, cs);
        win.get()->focused = st.focused;
        BeginDrawing();
        emergency_window_draw(win.get(), cs, Rectangle{0, 0, float(kW), 600});
        EndDrawing();
        frame();
        EXPECT_EQ(e.incidents[0].seen, st.seen) << "focused " << st.focused;
        EXPECT_EQ(alerts_alarm_active(cs), !st.seen) << "focused " << st.focused;
    }
}

}  // namespace alerts_page_test
