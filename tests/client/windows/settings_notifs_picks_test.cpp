// What notifies you drawn in a real window: a tone or stay picked from a kind's drop-down reaches
// the record in force, though the field shows the record again every frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/core/client_prefs.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/models/models.h"
#include "client/models/notif_kinds.h"
#include "client/toolkit/vs_style.h"
#include "client/windows/settings_notifs.h"
#include "tests/client/toolkit/vui_frames.h"
#include "tests/support/test_temp.h"

namespace {

using vui_frames::WindowFrames;

class NotifPicks : public WindowFrames {
protected:
    TestTempDir dir{"zevra-notif-picks"};
    client_state *cs = nullptr;

    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
        open(1000, 700);
        client_seams s{};
        s.notif_defaults = np_defaults;
        s.notif_parse = np_parse;
        s.notif_clamp = np_clamp;
        s.notif_format = np_format;
        client_seams_install(nullptr);  // the test's own table replaces any other
        client_seams_install(&s);
        act_prefs_forget();
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        ASSERT_TRUE(client_models_create(cs));
    }
    void TearDown() override {
        if (cs) {
            client_models_destroy(cs);
            client_state_destroy(cs);
        }
        act_prefs_forget();
        WindowFrames::TearDown();
    }
    settings_notifs_part notifs;  // the Settings window's part that the section draws with
    void draw() {
        frame([&] { settings_notifs_body(&notifs, cs, 8, 8, 980); });
    }
};

// Picks row of the first drop-down showing label: opens it, then clicks the row in its list.
void pick(const std::string &label, int row, const std::function<void()> &draw) {
    const vui_frames::Drawn *d = vui_frames::find_drawn(label);
    ASSERT_NE(d, nullptr) << label;
    const int fx = d->x + 4, fy = d->y + 4;
    vui_frames::click(fx, fy);
    draw();
    const int ctl = vs_metrics()->control_h, rh = vs_metrics()->list_row_h;
    // The field's top lies a few pixels above its text; its list starts 2 below its bottom.
    const int field_top = d->y - (ctl - vs_line_h(0)) / 2;
    vui_frames::click(fx, field_top + ctl + 2 + row * rh + rh / 2);
    draw();
    draw();
    draw();
}

TEST_F(NotifPicks, AToneAndAStayPickedReachTheRecord) {
    notif_prefs *p = act_notif_prefs();
    ASSERT_NE(p, nullptr);
    draw();
    struct Case {
        const char *label;  // a drop-down showing this label is picked from
        int row;
        bool tone;
    };
    const Case cases[] = {{"Chat beep", 4, true}, {"Display setting", 2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<int> before;
        for (int k = 0; k < NP_KINDS; k++) before.push_back(c.tone ? np_tone_in(p, k) : p->stay[k]);
        draw();
        pick(c.label, c.row, [&] { draw(); });
        int changed = 0;
        for (int k = 0; k < NP_KINDS; k++) {
            const int now = c.tone ? np_tone_in(p, k) : p->stay[k];
            if (now == before[size_t(k)]) continue;
            changed++;
            EXPECT_EQ(now, c.tone ? c.row + 1 : c.row) << np_row(k)->name;
        }
        EXPECT_EQ(changed, 1) << "one kind takes the pick";
    }
}

}  // namespace
