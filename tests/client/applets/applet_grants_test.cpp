// The operator's answers in applet_grants.txt and the decisions made from them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/client/applets/applet_fixture.h"

namespace applet_grants_test {

// Checks which rights an applet ends up with from three inputs: what its applet.asks lists, where
// it comes from, and the rows of the grants file. A row holds a name, the bits that were answered
// and the bits that were granted. The tests write that file before host_over, since the host works
// from it once set up, and read it again after each change to see exactly which rows remain.
TEST(AppletGrants, AFileLineGrantsOnlyWhatItAnswered) {
    AppletTree t;
    test_write_file(t.grants, "chat 1 3\nbad.name. 7 7\n");
    AppletTree::put(t.user, "chat", "applet.asks = { \"background\", \"rig_control\" }\n");
    host_over(t);
    applet_rec *a = applet_find("chat");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(applet_allowed(a, APPLET_ASK_BACKGROUND));
    EXPECT_FALSE(applet_allowed(a, APPLET_ASK_RIG_CONTROL));  // granted 3 is masked by answered 1
    EXPECT_EQ(applet_asks_unanswered(a), static_cast<uint32_t>(APPLET_ASK_RIG_CONTROL));
    applet_grants g{};
    // The masking is already done while parsing: granted 3 and answered 1 share only bit 1, so the
    // row itself holds 1.
    applet_grants_parse(&g, "chat 1 3\n");
    ASSERT_EQ(g.count, 1);
    EXPECT_EQ(g.rows[0].granted, 1u);
    applet_host_shutdown();
}

TEST(AppletGrants, TheOperatorsAnswerIsWrittenThroughATemporaryFile) {
    AppletTree t;
    test_write_file(t.grants, "old 1 1\n");
    AppletTree::put(t.user, "old", "");
    AppletTree::put(t.user, "demo", "applet.asks = { 'background', 'station_chat', 'rig_control' }\n");
    host_over(t);
    // A second name for the old file: a rename leaves it holding the old text, a write in place would not.
    ASSERT_EQ(link(t.grants.c_str(), (t.tmp.path + "/grants.before").c_str()), 0);
    applet_rec *a = applet_find("demo");
    // 7 covers all three asks in one answer. The new row goes after the existing one, which stays
    // as it was.
    ASSERT_TRUE(applet_grant_set(a, 7, true));
    EXPECT_EQ(test_read_file(t.grants), "old 1 1\ndemo 7 7\n");
    EXPECT_EQ(test_read_file(t.tmp.path + "/grants.before"), "old 1 1\n");
    EXPECT_NE(access((t.grants + ".tmp").c_str(), F_OK), 0);
    EXPECT_TRUE(applet_allowed(a, 7));
    // A refusal counts as an answer: the answered bits stay 7, and only the bit of rig_control, 4,
    // leaves the granted ones, 7 - 4 = 3.
    ASSERT_TRUE(applet_grant_set(a, APPLET_ASK_RIG_CONTROL, false));
    EXPECT_EQ(test_read_file(t.grants), "old 1 1\ndemo 7 3\n");
    applet_grant_forget("demo");
    EXPECT_EQ(test_read_file(t.grants), "old 1 1\n");
    applet_host_shutdown();
}

TEST(AppletGrants, ShippedAppletsNeedNoAnswerAndHiddenOnesHaveNoRights) {
    AppletTree t;
    AppletTree::put(t.shipped, "rig", "applet.asks = { 'rig_control' }\n");
    host_over(t);
    applet_rec *a = applet_find("rig");
    EXPECT_TRUE(applet_allowed(a, APPLET_ASK_RIG_CONTROL));
    EXPECT_FALSE(applet_allowed(a, APPLET_ASK_BACKGROUND));  // not asked
    // No grants file was written here, yet nothing is left to answer, because the applet is
    // shipped.
    EXPECT_EQ(applet_asks_unanswered(a), 0u);
    applet_set_hidden(a, true);
    // Hiding wins over being shipped: the same right was allowed just above.
    EXPECT_FALSE(applet_allowed(a, APPLET_ASK_RIG_CONTROL));
    applet_host_shutdown();
}

TEST(AppletGrants, AskingForAnUnknownRightRaises) {
    AppletTree t;
    // A known ask gives a boolean, but an unknown name raises, so a misspelt ask does not pass for
    // a refused one.
    AppletTree::put(t.shipped, "demo", "applet.asks = { 'background' }\n"
                                       "print(applet.allowed('background'))\n"
                                       "print(select(2, pcall(applet.allowed, 'sound')))\n");
    host_over(t);
    applet_rec *a = applet_find("demo");
    ASSERT_TRUE(applet_start(a));
    EXPECT_EQ(std::string(applet_log(a)),
              "true\napplet.allowed: no ask named 'sound' (background, station_chat, rig_control)");
    applet_host_shutdown();
}

TEST(AppletGrants, ARescanThatFindsNeitherFolderForgetsTheAnswers) {
    AppletTree t;
    test_write_file(t.grants, "gone 1 1\nstays 1 1\n");
    const std::string dir = AppletTree::put(t.user, "gone", "");
    AppletTree::put(t.user, "stays", "");
    host_over(t);
    // The file goes first because rmdir removes only an empty folder. Both applets were present at
    // set-up, so it is the rescan that finds one gone.
    unlink((dir + "/main.lua").c_str());
    rmdir(dir.c_str());
    applet_host_rescan();
    EXPECT_EQ(test_read_file(t.grants), "stays 1 1\n");
    applet_host_shutdown();
}

}  // namespace applet_grants_test
