// The core's questions to the parts above it: with nothing installed each has today's answer
// (nothing shown, no theme), an installed table answers them, and a second different table is
// refused and logged while the first is registered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/client_seams.h"
#include "client/core/client_state.h"

namespace client_seams_test {

namespace {

// Exercises a process-wide table of callbacks through installing, asking and taking back. The
// tests call the seam functions and judge them by return values or by this vector, to which the
// installed lambdas append one line per call. The lambdas capture nothing, so their record has to
// live at namespace scope. An installed table stays until null is installed, so both tests begin
// and end with that.
std::vector<std::string> g_shown;

TEST(ClientSeams, UnansweredQuestionsHaveTodaysAnswerAndInstalledOnesAreAsked) {
    client_seams_install(nullptr);
    g_shown.clear();
    cs_toast(nullptr, TOAST_INFO, "tag", "plain");
    cs_notify_toast(nullptr, "radio_lost", TOAST_ERROR, "tag", "kind");
    cs_station_error(nullptr, "radio_swr", "station", nullptr);
    EXPECT_TRUE(g_shown.empty());
    EXPECT_EQ(client_seams_theme_find("motif"), -1);
    EXPECT_EQ(client_seams_theme_at(0), nullptr);

    client_seams s{};
    s.toast = [](client_state *, int level, const char *tag, const char *text) {
        g_shown.push_back("toast " + std::to_string(level) + " " + tag + " " + text);
    };
    s.notify_toast = [](client_state *, const char *kind, int level, const char *tag, const char *text) {
        g_shown.push_back(std::string(kind) + " " + std::to_string(level) + " " + tag + " " + text);
    };
    // Answers 1 for a match, not 0, so the result cannot be confused with a zeroed default;
    // theme_at below maps the same index back to the name.
    s.theme_find = [](const char *id) { return std::string(id) == "motif" ? 1 : -1; };
    s.theme_at = [](int i) -> const char * { return i == 1 ? "motif" : nullptr; };
    client_seams_install(&s);
    cs_toast(nullptr, TOAST_INFO, "tag", "plain");
    cs_notify_toast(nullptr, "radio_lost", TOAST_ERROR, "tag", "kind");
    cs_station_error(nullptr, "radio_swr", "station", nullptr);
    // The third line shows that a station error arrives through notify_toast: its kind is kept,
    // the level is 3 as for TOAST_ERROR, the tag becomes "notifications", and with a null last
    // argument the text is just "station".
    const std::vector<std::string> want = {"toast 0 tag plain", "radio_lost 3 tag kind",
                                           "radio_swr 3 notifications station"};
    EXPECT_EQ(g_shown, want);
    EXPECT_EQ(client_seams_theme_find("motif"), 1);
    EXPECT_EQ(client_seams_theme_find("beos"), -1);
    EXPECT_STREQ(client_seams_theme_at(1), "motif");
    EXPECT_EQ(client_seams_theme_at(2), nullptr);
    client_seams_install(nullptr);
    EXPECT_EQ(client_seams_theme_find("motif"), -1);
}

TEST(ClientSeams, ASecondDifferentTableIsRefusedAndLogged) {
    client_seams_install(nullptr);
    client_seams first{};
    first.theme_find = [](const char *) { return 1; };
    client_seams second{};
    // The two tables answer 1 and 2, so a single lookup tells which one is registered.
    second.theme_find = [](const char *) { return 2; };
    EXPECT_TRUE(client_seams_install(&first));
    EXPECT_TRUE(client_seams_install(&first)) << "the same table again changes nothing";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(client_seams_install(&second));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("lent_table_refused"), std::string::npos) << err;
    EXPECT_NE(err.find("client_seams"), std::string::npos) << err;
    EXPECT_EQ(client_seams_theme_find("x"), 1) << "the first table stays";
    EXPECT_TRUE(client_seams_install(nullptr));
    EXPECT_TRUE(client_seams_install(&second)) << "taken back, another may come";
    EXPECT_EQ(client_seams_theme_find("x"), 2);
    client_seams_install(nullptr);
}

}  // namespace

}  // namespace client_seams_test
