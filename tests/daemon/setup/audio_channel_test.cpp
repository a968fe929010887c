// The capture channel choice as tables: the stored choice read in any case, the decision by backend,
// choice and rig file, the switch in place, and the reopen ladder (30, 60, 120, 240, 480, 480 s on
// a clock of the test's own) that a changed device or a new reopen starts over.
#include "daemon/setup/audio_channel.h"

#include <gtest/gtest.h>

#include "daemon/audio/audio_device.h"

TEST(AudioChannel, ChoiceNamesAndParse) {
    const std::pair<const char *, int> rows[] = {{"auto", ACH_AUTO}, {"LEFT", ACH_LEFT}, {"Right", ACH_RIGHT},
                                                 {"mix", ACH_MIX},   {"", -2},           {"both", -2},
                                                 {nullptr, -2}};
    for (const auto &[text, want] : rows) EXPECT_EQ(ach_choice_parse(text), want) << (text ? text : "(null)");
    EXPECT_STREQ(ach_choice_name(ACH_AUTO), "auto");
    EXPECT_STREQ(ach_channel_name(7), "mix");
    EXPECT_STREQ(ach_tick_word(ACH_TICK_WAITING_TRANSMISSION), "waiting_transmission");
    EXPECT_STREQ(ach_tick_word(ACH_TICK_FAILED), "failed");
    EXPECT_STREQ(ach_card_name(5), "unknown");
}

TEST(AudioChannel, Decision) {
    struct Row {
        int backend, choice, rig, effective, source;
    } rows[] = {
        {AUDIO_BACKEND_NULL, ACH_LEFT, ACH_RIGHT, ACH_MIX, ACH_SOURCE_DEFAULT},
        {AUDIO_BACKEND_ALSA, ACH_LEFT, ACH_RIGHT, ACH_LEFT, ACH_SOURCE_OPERATOR},
        {AUDIO_BACKEND_ALSA, ACH_MIX, ACH_RIGHT, ACH_MIX, ACH_SOURCE_OPERATOR},
        {AUDIO_BACKEND_ALSA, ACH_AUTO, ACH_RIGHT, ACH_RIGHT, ACH_SOURCE_RIG_FILE},
        {AUDIO_BACKEND_ALSA, ACH_AUTO, 0, ACH_MIX, ACH_SOURCE_DEFAULT},
    };
    for (const Row &r : rows) {
        int source = -9;
        EXPECT_EQ(ach_decide(ach_backend_supported(r.backend), r.choice, r.rig, &source), r.effective) << r.backend << r.choice;
        EXPECT_EQ(source, r.source);
    }
    EXPECT_TRUE(ach_switch_in_place(ACH_LEFT, ACH_RIGHT));
    EXPECT_TRUE(ach_switch_in_place(ACH_RIGHT, ACH_LEFT));
    EXPECT_FALSE(ach_switch_in_place(ACH_MIX, ACH_LEFT));
    EXPECT_FALSE(ach_switch_in_place(ACH_LEFT, ACH_MIX));
}

TEST(AudioChannel, ReopenLadder) {
    ach_retry r;
    uint64_t now = 1000;
    EXPECT_EQ(ach_step(&r, ACH_LEFT, ACH_MIX, "hw:1", true, now, 0), ACH_STEP_BLOCKED) << "never during a transmission";
    const uint64_t waits[] = {30, 60, 120, 240, 480, 480};
    for (uint64_t s : waits) {
        ASSERT_EQ(ach_step(&r, ACH_LEFT, ACH_MIX, "hw:1", false, now, 0), ACH_STEP_REOPEN) << s;
        EXPECT_EQ(r.backoff_ms, s * 1000);
        EXPECT_EQ(ach_step(&r, ACH_LEFT, ACH_MIX, "hw:1", false, now + s * 1000 - 1, 0), ACH_STEP_NOTHING) << s;
        now += s * 1000;
    }
    // A new reopen of the device, or another device, starts over at once.
    EXPECT_EQ(ach_step(&r, ACH_LEFT, ACH_MIX, "hw:1", false, now + 1, 1), ACH_STEP_REOPEN);
    EXPECT_EQ(r.backoff_ms, 30000u);
    EXPECT_EQ(ach_step(&r, ACH_LEFT, ACH_MIX, "hw:2", false, now + 2, 1), ACH_STEP_REOPEN);
    EXPECT_EQ(r.backoff_ms, 30000u);
    // In force: the series ends.
    EXPECT_EQ(ach_step(&r, ACH_LEFT, ACH_LEFT, "hw:2", false, now + 3, 1), ACH_STEP_NOTHING);
    EXPECT_FALSE(r.active);
}
