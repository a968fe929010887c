// The FM mode, VOX keying, key test and relay policy sections drawn in a real window: the VOX leader
// read-only while keying follows the rig, the leader checks of Apply shown on the page, the relay
// choices, and the FM question asked for a slow radio and closed by "Choose another".
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "client/core/client_state.h"
#include "client/models/models.h"
#include "client/models/rig_catalogue.h"
#include "client/models/station_model.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/windows/settings_keying.h"
#include "tests/client/toolkit/vui_frames.h"

namespace {

using vui_frames::WindowFrames;

class KeyingBody : public WindowFrames {
protected:
    client_state *cs = nullptr;
    skey_page page;

    void SetUp() override {
        open(640, 600);
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        ASSERT_TRUE(client_models_create(cs));
    }
    void TearDown() override {
        if (cs) {
            client_models_destroy(cs);
            client_state_destroy(cs);
        }
        WindowFrames::TearDown();
    }
    std::string draw() {
        return texts([&] { skey_body(&page, cs, 8, 8, 600, 1.0); });
    }
};

TEST_F(KeyingBody, LeaderFollowsTheRigOrIsCheckedBeforeApply) {
    cs->station->keying_vox = true;
    cs->station->keying_from_rig = true;
    cs->station->keying_effective_leader_ms = 300;
    std::string t = draw();
    EXPECT_NE(t.find("FM mode (FZevra)"), std::string::npos) << t;
    EXPECT_NE(t.find("VOX leader: 300 ms (from the rig file)"), std::string::npos) << t;
    EXPECT_EQ(t.find("VOX leader (ms):"), std::string::npos) << t;
    EXPECT_NE(t.find("Relay policy"), std::string::npos) << t;
    EXPECT_NE(t.find("Everything, mail too (allow_bulk)"), std::string::npos) << t;
    // Following the rig, a leader typed before is never checked nor applied.
    std::snprintf(page.leader, sizeof page.leader, "2001");
    page.leader_dirty = true;
    EXPECT_EQ(skey_apply_leaders(&page, cs), nullptr);

    // The operator's own leader: editable and checked.
    cs->station->keying_from_rig = false;
    t = draw();
    EXPECT_NE(t.find("VOX leader (ms):"), std::string::npos) << t;
    struct Case {
        const char *leader;
        bool refused;
    } cases[] = {{"2001", true}, {"-1", true}, {"2000", false}, {"0", false}};
    for (const Case &c : cases) {
        std::snprintf(page.leader, sizeof page.leader, "%s", c.leader);
        page.leader_dirty = true;
        const char *why = skey_apply_leaders(&page, cs);
        EXPECT_EQ(why != nullptr, c.refused) << c.leader;
        t = draw();
        EXPECT_EQ(t.find("VOX leader: 0 to 2000 ms.") != std::string::npos, c.refused) << c.leader << "\n" << t;
    }

    // The repeater lead-in is checked only while the repeater box is ticked.
    page.leader_dirty = false;
    std::snprintf(page.lead_in, sizeof page.lead_in, "-1");
    page.lead_in_dirty = true;
    EXPECT_EQ(skey_apply_leaders(&page, cs), nullptr);
    cs->station->fzevra_repeater = true;
    EXPECT_STREQ(skey_apply_leaders(&page, cs), "Repeater lead-in: 0 to 2000 ms.");
    t = draw();
    EXPECT_NE(t.find("Repeater lead-in (ms):"), std::string::npos) << t;
    EXPECT_NE(t.find("Repeater lead-in: 0 to 2000 ms."), std::string::npos) << t;
}

// The four relay choices lie wholly inside the height the section says it used, so what the page
// draws below never covers the last one, in a 600 px wide page as in a wide one.
TEST_F(KeyingBody, RelayChoicesFitTheHeightTheSectionUses) {
    for (int w : {600, 900}) {
        SCOPED_TRACE(w);
        int used = 0;
        const std::string t = texts([&] { used = skey_relay_body(cs, 8, 8, w); });
        const vui_frames::Drawn *third = vui_frames::find_drawn(k_skey_relay_labels[2]);
        const vui_frames::Drawn *fourth = vui_frames::find_drawn(k_skey_relay_labels[3]);
        ASSERT_NE(third, nullptr) << t;
        ASSERT_NE(fourth, nullptr) << t;
        // Rows lie 2 px apart; a label is centred in its row.
        const int pitch = fourth->y - third->y;
        const int row_h = pitch - 2;
        const int row_bottom = fourth->y - (row_h - vs_text_h(VS_BODY)) / 2 + row_h;
        EXPECT_LE(row_bottom, 8 + used) << "pitch " << pitch;
    }
}

TEST_F(KeyingBody, FmQuestionForASlowRadioClosesOnChooseAnother) {
    rig_file_row row{};
    std::snprintf(row.file, sizeof row.file, "SLOW.ini");
    std::snprintf(row.name, sizeof row.name, "Slow One");
    row.slow = true;
    rig_slow_ctx ctx{};
    ASSERT_EQ(skey_fm_toggle(&page.fm, true, &row, &ctx), SKEY_FM_ASKED);
    auto draw_all = [&] {
        skey_body(&page, cs, 8, 8, 600, 1.0);
        skey_dialog(&page, cs);
    };
    const std::string t = texts(draw_all);
    EXPECT_NE(t.find("You turned FM mode on with Slow One."), std::string::npos) << t;
    const vui_frames::Drawn *d = vui_frames::find_drawn("Choose another");
    ASSERT_NE(d, nullptr) << t;
    const int cx = d->x + 10, cy = d->y + 4;
    vui_events::move_to(cx, cy);
    frame(draw_all);
    vui_events::press(cx, cy);
    frame(draw_all);
    vui_events::release(cx, cy);
    frame(draw_all);
    EXPECT_EQ(page.fm.state, 0);
    // Unticking never asks.
    EXPECT_EQ(skey_fm_toggle(&page.fm, false, &row, &ctx), SKEY_FM_SEND_OFF);
    EXPECT_EQ(page.fm.state, 0);
}

}  // namespace
