// The FM and keying sections' checks: the leader fields' range, checked only where the operator can
// set them, the relay policy's choices, and the key test's refresh window.
#include <gtest/gtest.h>

#include "client/windows/settings_keying.h"

namespace {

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
    const Case cases[] = {
        {false, 10, 10, 10.25, true},  {false, 10, 10, 10.2, false}, {false, 10, 12.7, 12.95, true},
        {false, 10, 12.9, 13.2, false}, {true, 10, 20, 20.3, true},  {false, -1, 0, 5, false},
    };
    for (const Case &c : cases) EXPECT_EQ(skey_poll_due(c.running, c.pressed, c.last, c.now), c.due) << c.now;
}

}  // namespace
