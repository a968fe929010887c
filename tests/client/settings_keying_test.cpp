// The FM and keying sections' checks: the leader fields' range, checked only where the operator can
// set them, the relay policy's choices, the key test's refresh window, and the FM-on question.
#include <gtest/gtest.h>

#include <cstdio>

#include "client/windows/settings_keying.h"

namespace {

// A nullptr from skey_check means the fields may be saved; anything else is the text shown to the
// operator. The leader counts only when editable is true and the lead-in only when repeater is
// true, so an out-of-range value in a field that does not apply passes. In the last row both are
// 2001 and the leader's refusal wins, which fixes the order of the two checks.
TEST(SettingsKeying, LeaderFieldsAreCheckedOnlyWhereTheyCanBeSet) {
    struct Case {
        bool editable;
        const char *leader;
        bool repeater;
        const char *lead_in;
        const char *refusal;
    };
    const Case cases[] = {
        {true, "2000", false, "", nullptr},
        {true, "0", false, "", nullptr},
        {true, "2001", false, "", "VOX leader: 0 to 2000 ms."},
        {true, "-1", false, "", "VOX leader: 0 to 2000 ms."},
        {true, "", false, "", "VOX leader: 0 to 2000 ms."},
        {false, "2001", false, "", nullptr},  // keying follows the rig: a read-only line
        {false, "", true, "2001", "Repeater lead-in: 0 to 2000 ms."},
        {false, "", true, "-1", "Repeater lead-in: 0 to 2000 ms."},
        {false, "", true, "2000", nullptr},
        {false, "", false, "9999", nullptr},  // not a repeater: the lead-in is not applied
        {true, "2001", true, "2001", "VOX leader: 0 to 2000 ms."},
    };
    for (const Case &c : cases) {
        const char *got = skey_check(c.editable, c.leader, c.repeater, c.lead_in);
        if (c.refusal)
            EXPECT_STREQ(got, c.refusal) << c.leader << " " << c.lead_in;
        else
            EXPECT_EQ(got, nullptr) << c.leader << " " << c.lead_in;
    }
}

// A choice is the index of its word in k_skey_relay_words. A null or unknown word falls back to
// index 3, and the last check ties that index to "allow_bulk", so reordering the table would
// change the fallback too.
TEST(SettingsKeying, RelayChoicesFollowTheStationsWord) {
    for (int i = 0; i < SKEY_RELAY_CHOICES; i++) EXPECT_EQ(skey_relay_choice(k_skey_relay_words[i]), i);
    EXPECT_EQ(skey_relay_choice(nullptr), 3);
    EXPECT_EQ(skey_relay_choice("bogus"), 3);
    EXPECT_STREQ(k_skey_relay_words[3], "allow_bulk");
}

TEST(SettingsKeying, KeyTestRefreshesEveryQuarterSecondForThreeSeconds) {
    struct Case {
        bool running;
        double pressed, last, now;
        bool due;
    };
    // A refresh needs 0.25 s since the last one, and either a running test or a press no more than
    // 3 s old. With the press at 10, 12.95 is still inside the window, while 13.2 is 3.2 s after
    // it and is refused although 0.3 s have passed since the last refresh. The running row is 10.3
    // s after its press and still refreshes.
    const Case cases[] = {
        {false, 10, 10, 10.25, true},  {false, 10, 10, 10.2, false}, {false, 10, 12.7, 12.95, true},
        {false, 10, 12.9, 13.2, false}, {true, 10, 20, 20.3, true},  {false, -1, 0, 5, false},
    };
    for (const Case &c : cases) EXPECT_EQ(skey_poll_due(c.running, c.pressed, c.last, c.now), c.due) << c.now;
}

TEST(SettingsKeying, FmOnWithASlowRadioAsksFirstAndOffNeverAsks) {
    rig_file_row slow{}, quick{};
    std::snprintf(slow.file, sizeof slow.file, "SLOW-1.ini");
    std::snprintf(slow.name, sizeof slow.name, "Slow One");
    slow.slow = true;
    std::snprintf(quick.file, sizeof quick.file, "IC-7300.ini");
    const rig_slow_ctx plain{}, leader{.fm_on = false, .fm_from_rig = false, .vox_leader_now = true, .vox_on = true,
                                       .keying_from_rig = false};
    struct Case {
        bool on;
        const rig_file_row *row;
        const rig_slow_ctx *ctx;
        int action;
        const char *head;
    };
    // Turning FM on asks when the row is slow or when the context has the VOX leader in use; a
    // null row counts as not slow. The same two contexts with on set to false go straight to
    // SKEY_FM_SEND_OFF.
    const Case cases[] = {
        {true, &slow, &plain, SKEY_FM_ASKED, "You turned FM mode on with Slow One."},
        {false, &slow, &plain, SKEY_FM_SEND_OFF, ""},
        {true, &quick, &plain, SKEY_FM_SEND_ON, ""},
        {true, nullptr, &plain, SKEY_FM_SEND_ON, ""},
        {true, &quick, &leader, SKEY_FM_ASKED, "You turned FM mode on with VOX keying."},
        {false, &quick, &leader, SKEY_FM_SEND_OFF, ""},
    };
    for (const Case &c : cases) {
        // A new question for each case keeps the head and state of an asked row from leaking into
        // the next one, where an empty head and state 0 are expected.
        skey_fm_ask q;
        EXPECT_EQ(skey_fm_toggle(&q, c.on, c.row, c.ctx), c.action);
        EXPECT_STREQ(q.head, c.head);
        EXPECT_EQ(q.state, c.action == SKEY_FM_ASKED ? 1 : 0);
    }
}

}  // namespace
