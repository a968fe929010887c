// The key test and relay policy against the scripted daemon: the key test's press sends key_test,
// then the rig status and levels are asked every 0.25 s for 3 s; the relay choice sends its word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/act_rig.h"
#include "client/windows/settings_keying.h"
#include "tests/client/action_fixture.h"

namespace {

class KeyingRoad : public ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        if (HasFatalFailure()) return;
        act_rig_lend_keying_sections();
    }
    void TearDown() override {
        skey_acts_install(nullptr);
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

}  // namespace
