// The emergency views' shared logic over a table of heard calls: states and attention, the list
// order, the banner and its flash, the ages, the caller and the FM room, and the selection by key.
#include <string>

#include "client/models/emergency_incidents.h"
#include "client/models/emergency_model.h"
#include "client/models/emergency_view.h"
#include "common/text.h"
#include "tests/client/models/model_fixture.h"

namespace {

// Fills the client's table of heard calls by hand, without events, and checks what the view
// functions derive from it. States feed the order, the flash and the banner, while the selection
// is stored in the same model as a key and looked up again at each use. The ages, flash phases and
// FM room depend on their arguments alone.
class EmergencyView : public ModelTest {
protected:
    cs_emergency *m = nullptr;
    // The base set-up has to run first, since m is taken from the client state it prepares.
    void SetUp() override {
        ModelTest::SetUp();
        m = cs->emergency;
    }
    // Resets the slot before filling it, so nothing of an earlier call remains. The check value is
    // seq * 10, which makes the second call's key (2, 20). The reference points into the table
    // itself and stays usable after further adds.
    cs_emergency_incident &add(int seq, int kind, int64_t heard, const char *identity) {
        cs_emergency_incident &e = m->incidents[m->incident_count++];
        e = cs_emergency_incident{};
        e.seq = seq;
        e.crc16 = seq * 10;
        e.kind = kind;
        e.last_heard_ms = heard;
        text_copy(e.identity, sizeof e.identity, identity);
        return e;
    }
};

TEST_F(EmergencyView, StatesOrderAndTheBanner) {
    add(1, 1, 100, "N0AAA").cleared = true;
    cs_emergency_incident &both = add(2, 1, 300, "N0BBB");
    // With both marks set, acknowledged wins over cleared.
    both.acknowledged = both.cleared = true;
    add(3, 2, 500, "N0DRL");
    EXPECT_EQ(ev_state(both), 1);
    EXPECT_STREQ(ev_state_word(ev_state(both)), "acknowledged");
    // Only a drill open: no flash, no banner, while the light still shows the drill.
    EXPECT_FALSE(ev_flash(m));
    EXPECT_EQ(ev_banner_h(m), 0);
    char text[200];
    EXPECT_EQ(ev_banner_text(m, 1000, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    int count = 0;
    EXPECT_EQ(emergency_incidents_light(m, &count), 1);
    int order[16];
    ASSERT_EQ(ev_order(m, order), 3);
    // The open drill comes first, then the acknowledged call, then the cleared one.
    EXPECT_EQ(order[0], 2);
    EXPECT_EQ(order[1], 1);
    EXPECT_EQ(order[2], 0);

    // The caller is the first word after the leading spaces, but a name in brackets, like the next
    // one, stays whole.
    add(4, 1, 1000, "  N0CCC/P calling for help");
    add(5, 0, 900, "[no call]");
    EXPECT_TRUE(ev_flash(m));
    EXPECT_EQ(ev_banner_h(m), EV_BANNER_H);
    // 125 s rounds down to 2 min. "+1 more" is the call of kind 0; the open drill is not counted.
    EXPECT_EQ(ev_banner_text(m, 1000 + 125000, text, sizeof text), 1);
    EXPECT_STREQ(text, "Emergency heard from N0CCC/P 2 min ago: open  (+1 more)");
    ev_banner_text(m, 1005, text, sizeof text);
    EXPECT_STREQ(text, "Emergency heard from N0CCC/P just now: open  (+1 more)");
    ev_caller(m->incidents[4], text, sizeof text);
    EXPECT_STREQ(text, "[no call]");
}

TEST_F(EmergencyView, AgesFlashAndTheFmRoom) {
    struct Age {
        int64_t ms;
        const char *text;
    };
    // Below 10 s, and for a time in the future, the text is "just now"; after that each unit
    // rounds down.
    const Age ages[] = {{-5, "just now"},   {9999, "just now"}, {59999, "59 s"},   {3599999, "59 min"},
                        {3600000, "1 h"}, {86399999, "23 h"}, {86400000, "1 d"}};
    for (const Age &a : ages) {
        char buf[24];
        ev_age_text(a.ms, buf, sizeof buf);
        EXPECT_STREQ(buf, a.text) << a.ms;
    }
    struct Phase {
        double t;
        bool on;
    };
    // One cycle lasts 1.2 s and is lit for its first 0.6 s. A negative time wraps: -0.1 is 1.1 s
    // into the cycle, so dark.
    const Phase phases[] = {{0.0, true}, {0.59, true}, {0.6, false}, {1.19, false}, {1.2, true}, {-0.1, false}};
    for (const Phase &p : phases) EXPECT_EQ(ev_flash_phase(p.t), p.on) << p.t;
    // The next change: within the half it is in, never zero, and the phase differs just after it.
    const Phase edges[] = {{0.0, true}, {0.25, true}, {0.599, true}, {0.6, false}, {1.19, false}, {-0.1, false}};
    const double next[] = {0.6, 0.35, 0.001, 0.6, 0.01, 0.1};
    for (size_t i = 0; i < sizeof next / sizeof next[0]; i++) {
        EXPECT_NEAR(ev_flash_next_edge_s(edges[i].t), next[i], 1e-9) << edges[i].t;
        // The extra millisecond steps clearly past the edge, so rounding in the sum does not
        // matter.
        EXPECT_NE(ev_flash_phase(edges[i].t + next[i] + 0.001), edges[i].on) << edges[i].t;
    }

    size_t id_room = 9, detail_room = 9, used = 0, cap = 0;
    ev_fm_text_room(20, 10, &id_room, &detail_room, &used, &cap);
    // 20 + 10 and one separator make 31, over the 26 that fit, so both rooms stop at 0 instead of
    // wrapping round.
    EXPECT_EQ(used, 31u);
    EXPECT_EQ(id_room, 0u);
    EXPECT_EQ(detail_room, 0u);
    EXPECT_EQ(cap, 26u);
    char note[200];
    ev_fm_text_note(20, 10, note, sizeof note);
    EXPECT_STREQ(note,
                 "FM channel: a distress call is one short signal that holds 26 characters in all. This is 31, so only "
                 "the first 26 go out.");
    ev_fm_text_room(10, 0, &id_room, &detail_room, nullptr, nullptr);
    // The identity may grow by 26 - 10 = 16; a detail also needs the separator, which leaves 15.
    EXPECT_EQ(id_room, 16u);
    EXPECT_EQ(detail_room, 15u);
}

TEST_F(EmergencyView, TheSelectionFollowsItsKey) {
    add(1, 1, 100, "N0AAA");
    add(2, 1, 300, "n0aaa").acknowledged = true;
    EXPECT_EQ(ev_find_by_caller(m, "N0AAA"), 0);  // the open one, though older
    EXPECT_EQ(ev_find_by_caller(m, ""), -1);
    EXPECT_EQ(ev_selected_index(m), -1);
    EXPECT_EQ(ev_select_default(m), 0);
    // The focus text carries seq and check value. A text of another kind returns 0 and leaves the
    // selection alone.
    EXPECT_EQ(ev_select_from_focus(m, "inc=2,20"), 1);
    EXPECT_EQ(ev_selected_index(m), 1);
    EXPECT_EQ(ev_select_from_focus(m, "mail=2"), 0);
    EXPECT_EQ(ev_selected_index(m), 1);
    m->incidents[1] = m->incidents[0];  // the selected one replaced
    // Index 1 still exists, but the key (2, 20) is no longer in the table, so nothing is selected.
    EXPECT_EQ(ev_selected_index(m), -1);
    m->incident_count = 0;
    EXPECT_EQ(ev_select_default(m), -1);
    EXPECT_FALSE(m->selected);
}

}  // namespace
