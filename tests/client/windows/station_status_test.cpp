// The Station window's status page drawn in a real window under an X server of the test's own,
// from status, configuration and cluster answers as the station gives them: which rows show
// while signed out and signed in, the frequency and cluster wording, and the colour of the link
// state, read back from the frame buffer with flat shading.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/models/cluster_model.h"
#include "client/models/models.h"
#include "client/models/station_model.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/windows/station_status.h"
#include "tests/client/windows/window_test_screen.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_temp.h"

namespace station_status_test {

namespace {

// Feeds JSON answers straight into the client's models, draws the status page for one frame, and
// checks what came out. Every text the page draws passes through the note hook into g_drawn with
// its place, and frame() hands back the pixels of the same frame. A test therefore sets the state
// first, calls frame(), then looks texts up and counts pixels at the place where a text was drawn.
// Since frame() empties g_drawn, the lookups speak only of the latest frame.
constexpr int k_w = 900, k_h = 900;

struct Drawn {
    std::string text;
    int x, y;
};
// Global because the hook is a plain function that is handed no pointer to the fixture.
std::vector<Drawn> g_drawn;
void note(const char *text, int x, int y, int) {
    if (text) g_drawn.push_back({text, x, y});
}

class StationStatus : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-status"};
    Xvfb x;
    // Taken while the fixture is constructed, before SetUp opens the window, so TearDown can
    // return to it.
    std::string old_cwd = std::filesystem::current_path().string();
    client_state *cs = nullptr;
    status_page page;  // the page's scroll, as the Station window keeps it

    void SetUp() override {
        // A failed ASSERT here skips the test body, but gtest still runs TearDown, which is why cs
        // starts as null and is tested there.
        ASSERT_TRUE(test_window_open(&x, dir.path, "900x900x24", k_w, k_h, "status page test"));
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        ASSERT_TRUE(client_models_create(cs));
        vs_text_note_set(note);
    }
    // The hook goes first so that nothing is noted during the shutdown. The models live in the
    // state and go before it, and the fonts are let go while the window still stands.
    void TearDown() override {
        vs_text_note_set(nullptr);
        if (cs) {
            client_models_destroy(cs);
            client_state_destroy(cs);
        }
        vs_fonts_unload();
        if (IsWindowReady()) CloseWindow();
        std::filesystem::current_path(old_cwd);
    }
    // One frame of the page over the whole window; the drawn texts (in g_drawn) and the pixels.
    Image frame() {
        // Invalidates any pointer that find() returned for the frame before.
        g_drawn.clear();
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(vs_rgb(vs_theme_cur()->face));
        vui_begin_frame();
        status_draw_body(cs, &page, Rectangle{0, 0, float(k_w), float(k_h)});
        vui_end_frame();
        // raylib gathers draw calls in a batch; without this flush the picture read next would
        // lack the shapes still waiting in it.
        rlDrawRenderBatchActive();
        // Read before EndDrawing swaps the buffers. The caller owns the image and must call
        // UnloadImage on it.
        Image img = LoadImageFromScreen();
        EndDrawing();
        return img;
    }
    // Compares the whole text, so "disconnected" does not count as "connected".
    bool drew(const std::string &t) const {
        for (const Drawn &d : g_drawn)
            if (d.text == t) return true;
        return false;
    }
    // Gives the first match in drawing order; the pointer holds only until the next frame().
    const Drawn *find(const std::string &t) const {
        for (const Drawn &d : g_drawn)
            if (d.text == t) return &d;
        return nullptr;
    }
};

// Pixels of exactly one colour in a box right of and below a point.
int pixels_of(const Image &img, int x0, int y0, int w, int h, uint32_t rgb) {
    int n = 0;
    // The box is cut at the right and bottom edges of the image; the start point must not be
    // negative.
    for (int y = y0; y < y0 + h && y < img.height; y++)
        for (int x = x0; x < x0 + w && x < img.width; x++) {
            const Color c = GetImageColor(img, x, y);
            // Packs the pixel as 0xRRGGBB and leaves alpha out. Blended pixels at the edges of
            // letters do not match, so callers ask for more than a few hits and not for an exact
            // number.
            if ((uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b) == rgb) n++;
        }
    return n;
}

TEST_F(StationStatus, SignedOutShowsNoSeatRowsAndTheStateInTheBadColour) {
    // The answer names an account and a role, yet the rows must stay away: the link state decides,
    // not the presence of the facts.
    station_model_on_status(cs, R"({"type":"ok","mac_state":"idle","posture":"org","account":"ann","role":"operator"})",
                            nullptr);
    cs->link_state = 0;
    Image img = frame();
    for (const char *gone : {"Signed in", "Role", "Access"}) EXPECT_FALSE(drew(gone)) << gone;
    const Drawn *state = find("disconnected");
    ASSERT_NE(state, nullptr);
    const uint32_t bad = vs_theme_cur()->tone_bad, good = vs_theme_cur()->tone_ok;
    EXPECT_GT(pixels_of(img, state->x, state->y, 120, 20, bad), 5);
    EXPECT_EQ(pixels_of(img, state->x, state->y, 120, 20, good), 0);
    UnloadImage(img);

    // Signed in to the same station: the seat rows come, and the state turns good.
    cs->link_state = 3;
    cs->session_id = 42;
    img = frame();
    for (const char *shown : {"Signed in", "Role", "Access", "ann", "connected", "42"}) EXPECT_TRUE(drew(shown)) << shown;
    // Looked up again because the second frame() emptied the list that state pointed into.
    state = find("connected");
    ASSERT_NE(state, nullptr);
    EXPECT_GT(pixels_of(img, state->x, state->y, 120, 20, good), 5);
    UnloadImage(img);
}

TEST_F(StationStatus, RowsFromStatusConfigAndClusterAnswers) {
    struct Case {
        const char *what;
        const char *status;
        const char *cluster;
        // Each text in shown must be drawn exactly as written, and none in hidden may be.
        std::vector<std::string> shown, hidden;
    };
    // The offset is worded as a rounded size without its sign: -37.6 gives "about 38 Hz off".
    // Counts choose singular or plural, and a member with live false counts as a member but not as
    // reachable: two members, one live, give "2 members, 1 reachable".
    const std::vector<Case> cases = {
        {"solo posture", R"({"type":"ok","posture":"solo","role":"administrator"})", nullptr,
         {"Access", "One-person station: you have every control."}, {"Signed in", "Role"}},
        {"one station heard", R"({"type":"ok","offc_state":"ok","offc_heard":1})", nullptr,
         {"in step  (1 station heard)"}, {}},
        {"three stations heard", R"({"type":"ok","offc_state":"ok","offc_heard":3})", nullptr,
         {"in step  (3 stations heard)"}, {}},
        {"nothing heard", R"({"type":"ok","offc_state":"ok","offc_heard":0})", nullptr, {"(no stations heard yet)"}, {}},
        {"far off", R"({"type":"ok","offc_state":"alert","offc_hz":-37.6,"offc_agree":3,"offc_heard":4})", nullptr,
         {"about 38 Hz off  (3 of 4 stations agree)"}, {}},
        {"no offset facts", R"({"type":"ok"})", nullptr, {}, {"Frequency"}},
        {"one member", R"({"type":"ok"})",
         R"({"label":"hq","member_id":"aa","in_cluster":true,"members":[{"member_id":"aa","label":"hq","live":true}]})",
         {"hq", "1 member, 1 reachable"}, {"Standalone station"}},
        {"two members", R"({"type":"ok"})",
         R"({"label":"","member_id":"aa","in_cluster":true,"members":[{"member_id":"aa","live":true},{"member_id":"bb","live":false}]})",
         {"(no label yet)", "2 members, 1 reachable"}, {}},
        {"standalone", R"({"type":"ok"})", R"({"in_cluster":false})", {"Standalone station"}, {"Members"}},
    };
    for (const Case &c : cases) {
        // Each case starts from fresh models, so a cluster or offset from the case before cannot
        // show up in this one. TearDown destroys whichever state cs holds last.
        client_models_destroy(cs);
        client_state_destroy(cs);
        cs = client_state_create();
        ASSERT_TRUE(client_models_create(cs));
        cs->link_state = 3;
        station_model_on_config(cs, R"({"type":"ok","callsign":"N0AAA","grid":"FN31pr"})", nullptr);
        station_model_on_status(cs, c.status, nullptr);
        // A null cluster means that no cluster answer has come at all, unlike the standalone case,
        // whose answer says in_cluster false.
        if (c.cluster) cluster_apply(cs->cluster, c.cluster);
        Image img = frame();
        UnloadImage(img);
        EXPECT_TRUE(drew("N0AAA") && drew("FN31pr")) << c.what;
        // Gathers all drawn texts for the failure message, since a missing row is often there in
        // other words.
        std::string all;
        for (const Drawn &d : g_drawn) all += "[" + d.text + "]";
        for (const std::string &s : c.shown) EXPECT_TRUE(drew(s)) << c.what << ": " << s << "\n" << all;
        for (const std::string &s : c.hidden) EXPECT_FALSE(drew(s)) << c.what << ": " << s;
    }
}

}  // namespace

}  // namespace station_status_test
