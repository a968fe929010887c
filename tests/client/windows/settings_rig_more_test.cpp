// The rest of the Rig control page drawn in a real window: the summary with More/Less opening the
// rig file's facts, the radio settings proposal with its answer buttons and the Not now snooze kept
// in rig_nag.txt, the manual configuration, and the Radio self test page while the transmit inhibit
// stands in the way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/core/client_platform.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/models.h"
#include "client/models/rig_catalogue.h"
#include "client/models/rig_settings_model.h"
#include "client/models/station_model.h"
#include "client/windows/settings_rig_page.h"
#include "tests/client/nav_asks.h"
#include "tests/client/toolkit/vui_frames.h"
#include "tests/support/test_temp.h"

namespace {

using vui_frames::WindowFrames;


// Each test fills the client's models by hand, as if a station had answered, and draws parts of
// the page into a real window. The checks then read the text that texts() returns, the fields that
// clicks changed, or the file and navigation requests they left behind. One srig_page lives as
// long as the test, so a click in one frame shows its effect in the next.
class RigMore : public WindowFrames {
protected:
    TestTempDir dir{"zevra-rigmore"};
    client_state *cs = nullptr;
    srig_page page;

    void SetUp() override {
        // Set before the state is created, so that client code reading these variables finds the
        // temporary directory and the tests leave the user's own data and settings alone.
        setenv("ZEVRA_DATA_DIR", (dir.path + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
        open(640, 600);
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        ASSERT_TRUE(client_models_create(cs));
    }
    void TearDown() override {
        // googletest calls TearDown even when an assertion in SetUp failed, so cs can still be
        // null here. The models are destroyed through the state and so have to go before it.
        if (cs) {
            client_models_destroy(cs);
            client_state_destroy(cs);
        }
        client_seams_install(nullptr);
        WindowFrames::TearDown();
    }
    // Clicks the first text drawn equal to t, drawing with draw_all between the steps.
    void click_text(const std::string &t, const std::function<void()> &draw_all) {
        // Draws once first, so that the search sees the texts and places of the present state, not
        // those of an earlier frame.
        texts(draw_all);
        const vui_frames::Drawn *d = vui_frames::find_drawn(t);
        ASSERT_NE(d, nullptr) << t;
        // Copied out before the next frame, which may rebuild the list d points into. The 4 pixels
        // move the pointer from the text's corner to its inside.
        const int cx = d->x + 4, cy = d->y + 4;
        vui_events::move_to(cx, cy);
        // Move, press and release each get a frame, so that the control sees them as separate
        // steps.
        frame(draw_all);
        vui_events::press(cx, cy);
        frame(draw_all);
        vui_events::release(cx, cy);
        frame(draw_all);
    }
    void proposal(const char *answer) {
        rig_settings_model &m = cs->rig_settings->model;
        m = rig_settings_model{};
        m.valid = true;
        m.pending = true;
        std::snprintf(m.settings_state, sizeof m.settings_state, "proposed");
        std::snprintf(m.rig_file, sizeof m.rig_file, "R1.ini");
        std::snprintf(m.consent_answer, sizeof m.consent_answer, "%s", answer);
        m.proposal_n = 1;
        m.row_count = 1;
        std::snprintf(m.rows[0].setting, sizeof m.rows[0].setting, "Data\x02mode");
        std::snprintf(m.rows[0].value_text, sizeof m.rows[0].value_text, "USB-D");
        std::snprintf(m.rows[0].status, sizeof m.rows[0].status, "proposed");
    }
};

TEST_F(RigMore, MoreOpensTheRigFileFactsAndLessClosesThem) {
    rig_file_row &r = cs->rigs->files[cs->rigs->file_count++];
    r = rig_file_row{};
    std::snprintf(r.file, sizeof r.file, "R1.ini");
    std::snprintf(r.name, sizeof r.name, "Radio One");
    srig_pick_radio(&page, cs, "R1.ini");
    rig_info &info = cs->rigs->info;
    info.valid = true;
    std::snprintf(info.file, sizeof info.file, "R1.ini");
    // The literal is split because f is a hex digit: joined, \x03f would be read as one byte,
    // 0x3f.
    std::snprintf(info.about, sizeof info.about, "A radio\x03" "for tests.");
    page.more_seen = true;  // start closed
    auto draw_all = [&] {
        int y = 8;
        // The summary returns the height it used, which places the facts below it.
        y += srig_summary(&page, cs, 8, y, 600);
        srig_more(&page, cs, 8, y, 600);
    };
    std::string t = texts(draw_all);
    EXPECT_NE(t.find("More"), std::string::npos) << t;
    EXPECT_EQ(t.find("About this radio"), std::string::npos) << t;
    click_text("More", draw_all);
    t = texts(draw_all);
    EXPECT_NE(t.find("About this radio"), std::string::npos) << t;
    EXPECT_NE(t.find("A radio for tests."), std::string::npos) << t;
    EXPECT_NE(t.find("Polling (ms):"), std::string::npos) << t;
    EXPECT_NE(t.find("DTR:"), std::string::npos) << t;
    // A polling interval out of range is named under the field.
    std::snprintf(page.poll, sizeof page.poll, "20");
    page.p_dirty = true;
    t = texts(draw_all);
    // 20 is under the lower limit of 50, so the message with both limits is due.
    EXPECT_NE(t.find("The radio polling interval is 50 to 5000 milliseconds"), std::string::npos) << t;
    click_text("Less", draw_all);
    t = texts(draw_all);
    EXPECT_EQ(t.find("About this radio"), std::string::npos) << t;
}

TEST_F(RigMore, ProposalAnswersAndNotNowKeptInTheFile) {
    struct Case {
        const char *answer;
        bool offers_every_connect;
    } cases[] = {{"", true}, {"apply", false}};
    for (const Case &c : cases) {
        proposal(c.answer);
        const std::string t = texts([&] { srig_radio_settings(&page, cs, 8, 8, 600, 5.0, 1.0e9); });
        // Found or not found becomes a bool, so one line checks both cases: an empty answer still
        // offers the standing choice, while apply, already given, leaves it out.
        EXPECT_EQ(t.find("Apply now and at every connect") != std::string::npos, c.offers_every_connect)
            << c.answer << "\n" << t;
        EXPECT_NE(t.find("Apply once"), std::string::npos) << t;
        EXPECT_NE(t.find("Data mode"), std::string::npos) << t;  // the control byte drawn as a blank
        EXPECT_EQ(t.find('\x02'), std::string::npos);
    }
    EXPECT_DOUBLE_EQ(page.rs_drawn_at, 5.0);

    const double wall = 1.0e9;
    // The wall clock is a fixed argument, apart from the 6.0 of the frame time, so that the expiry
    // written to the file can be worked out exactly.
    auto draw_all = [&] { srig_radio_settings(&page, cs, 8, 8, 600, 6.0, wall); };
    click_text("Not now (ask again tomorrow)", draw_all);
    const std::string t = texts(draw_all);
    EXPECT_NE(t.find("Radio settings are waiting for your answer (you chose Not now)."), std::string::npos) << t;
    std::ifstream f(std::string(client_data_dir()) + "/rig_nag.txt");
    ASSERT_TRUE(f.good());
    std::stringstream ss;
    ss << f.rdbuf();
    char key[300];
    rig_nag_key(&cs->rig_settings->model, key, sizeof key);
    char want[400];
    // One line holds the expiry, a tab and the key: 1000000000 + 86400 gives 1000086400, a day
    // after the click. The key is made from the same model the page drew, which still holds the
    // last case of the loop.
    std::snprintf(want, sizeof want, "%.0f\t%s\n", wall + 86400.0, key);
    EXPECT_EQ(ss.str(), want);
}

TEST_F(RigMore, ManualConfigurationShowsItsFieldsWhenTicked) {
    auto draw_all = [&] { srig_manual(&page, cs, 8, 8, 600); };
    std::string t = texts(draw_all);
    EXPECT_NE(t.find("Manual configuration"), std::string::npos) << t;
    EXPECT_EQ(t.find("Keying device:"), std::string::npos) << t;
    click_text("Manual configuration", draw_all);
    EXPECT_TRUE(page.manual_open);
    t = texts(draw_all);
    EXPECT_NE(t.find("Keying device:"), std::string::npos) << t;
    EXPECT_NE(t.find("Baud:"), std::string::npos) << t;
    EXPECT_NE(t.find("Invert the keying line"), std::string::npos) << t;
}

TEST_F(RigMore, SelfTestNamesTheInhibitAndOnlyTheProfileButtonNavigates) {
    cs->link_state = ZC_CONNECTED;  // no link behind it: the page's actions are not lent here
    cs->station->config_known = true;
    std::snprintf(cs->station->callsign, sizeof cs->station->callsign, "N0AAA");
    cs->station->tx_inhibited = true;
    auto draw_all = [&] { srig_selftest_body(&page, cs, 8, 8, 600, 1.0); };
    const std::string t = texts(draw_all);
    EXPECT_NE(t.find("Let the station transmit first"), std::string::npos) << t;
    // Clicked while the inhibit stands, so it must leave no navigation request; the next click
    // then accounts for the whole list.
    click_text("Radio self test", draw_all);
    EXPECT_TRUE(nav_asked(cs).empty());
    click_text("Profile radio CAT control", draw_all);
    EXPECT_EQ(nav_asked(cs), std::vector<std::string>{"diagnostics:catprofile"});
}

}  // namespace
