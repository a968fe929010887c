// The key test and relay policy against the scripted daemon: the key test's press sends key_test,
// then the rig status and levels are asked every 0.25 s for 3 s; the relay choice sends its word;
// Apply sends a leader only where the operator can set it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/actions/act_rig.h"
#include "client/models/station_model.h"
#include "client/windows/settings_keying.h"
#include "tests/client/actions/action_fixture.h"

namespace {

class KeyingRoad : public ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        if (HasFatalFailure()) return;
    }
    void TearDown() override {
        ActionTest::TearDown();
    }
    // The commands that arrive until the daemon falls silent, each answered "ok".
    std::vector<std::string> drain() {
        std::vector<std::string> cmds;
        for (std::string cmd = next(150); !cmd.empty(); cmd = next(150)) {
            cmds.push_back(cmd);
            fake.answer(cmd, "{\"type\":\"ok\"}");
        }
        return cmds;
    }
    int count(const std::vector<std::string> &cmds, const char *name) {
        int n = 0;
        for (const std::string &c : cmds) n += fake_command_name(c) == name;
        return n;
    }
};

TEST_F(KeyingRoad, KeyTestThenThreeSecondsOfPolls) {
    skey_key_test k;
    ASSERT_TRUE(skey_key_test_press(&k, cs, false, 50.0));
    const std::vector<std::string> first = drain();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(fake_command_name(first[0]), "key_test");
    // Frames every 0.05 s for 5 s: polls at 50.25 .. 53.0, none after.
    int polls = 0, late = 0;
    double now = 50.0;
    for (int i = 1; i <= 100; i++) {
        now += 0.05;
        if (skey_key_test_frame(&k, cs, false, now)) (i <= 60 ? polls : late)++;
    }
    const std::vector<std::string> asked = drain();
    EXPECT_EQ(polls, 12);
    EXPECT_EQ(late, 0);
    EXPECT_EQ(count(asked, "rig_status"), 12);
    // While a test runs the press stops it.
    ASSERT_TRUE(skey_key_test_press(&k, cs, true, 60.0));
    EXPECT_EQ(count(drain(), "tune_stop"), 1);
}

TEST_F(KeyingRoad, TheRelayChoiceSendsItsWord) {
    for (int choice = 0; choice < SKEY_RELAY_CHOICES; choice++) {
        ASSERT_NE(skey_relay_apply(cs, choice), 0u);
        const std::string cmd = next_named("set_relay_policy");
        EXPECT_EQ(sent_args(cmd), std::string("{\"policy\":\"") + k_skey_relay_words[choice] + "\"}");
        reply(cmd, "{\"type\":\"ok\"}");
    }
    EXPECT_EQ(skey_relay_apply(cs, 4), 0u);
}

// Apply of the leader fields against the station: a VOX leader goes out only while keying is by VOX
// and does not follow the rig file, a repeater lead-in only while the repeater box is ticked; a
// value out of range stops both.
TEST_F(KeyingRoad, ApplySendsALeaderOnlyWhereItCanBeSet) {
    struct Case {
        bool vox, from_rig, repeater;
        const char *leader, *lead_in;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {true, false, false, "300", "", {"{\"vox_leader_ms\":300}"}},
        {true, true, false, "300", "", {}},    // follows the rig file: a read-only line
        {false, false, false, "300", "", {}},  // not keyed by VOX
        {true, true, true, "300", "150", {"{\"repeater_lead_ms\":150}"}},
        {true, false, true, "2000", "0", {"{\"vox_leader_ms\":2000}", "{\"repeater_lead_ms\":0}"}},
        {true, false, true, "2001", "150", {}},  // refused: nothing goes
        {true, false, true, "300", "2001", {}},
        {true, true, false, "300", "2001", {}},  // not a repeater: the lead-in is neither checked nor sent
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.leader) + " " + c.lead_in);
        cs->station->keying_vox = c.vox;
        cs->station->keying_from_rig = c.from_rig;
        cs->station->fzevra_repeater = c.repeater;
        skey_page page;
        std::snprintf(page.leader, sizeof page.leader, "%s", c.leader);
        std::snprintf(page.lead_in, sizeof page.lead_in, "%s", c.lead_in);
        page.leader_dirty = true;
        page.lead_in_dirty = c.lead_in[0] != 0;
        skey_apply_leaders(&page, cs);
        std::vector<std::string> sent;
        for (const std::string &cmd : drain()) {
            const std::string name = fake_command_name(cmd);
            if (name == "set_keying_config" || name == "set_fzevra_config") sent.push_back(sent_args(cmd));
        }
        EXPECT_EQ(sent, c.sent);
    }
}

}  // namespace
