// The Help window's topics without a window: which topic a window kind focuses, the group its row
// opens under, the texts of every topic (no line cut by the pane's 255-byte pieces, the menu groups
// composed into two of them) and the word wrap that never breaks a word.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/windows/help_window.h"
#include "tests/client/window_record.h"

namespace help_window_test {

namespace {

std::string selected_title(vd_window *w) {
    const int row = help_selected_row(w);
    return row < 0 ? "" : std::to_string(row) + ":" + std::to_string(help_selected_topic(w));
}

TEST(HelpWindow, AWindowKindFocusesItsTopic) {
    TestWindow help(help_window_make, help_window_free);
    struct Case {
        const char *id;
        int row, topic;
    } cases[] = {
        {"lua-chat", 12, 8},        // the map is searched before the "lua-" rule
        {"lua-weather", 36, 32},    // another applet: Lua applets
        {"applets", 36, 32},
        {"no_such_window", 1, 1},   // unknown: Overview
        {"emerg_abort", 8, 10},     // the Emergency topic row, not its header (row 7)
        {"messages", 10, 6},
        {"tracked_data", 21, 21},
        {"inet_sources", 21, 21},
        {"about", 39, 30},
        {"feedback", 40, 31},
        {"notice", 39, 30},
        {"first_run", 2, 2},
        {"filepicker", 5, 4},
        {"help", 1, 1},
    };
    for (const Case &c : cases) {
        help_focus_component(help.get(), c.id);
        EXPECT_EQ(selected_title(help.get()), std::to_string(c.row) + ":" + std::to_string(c.topic)) << c.id;
    }
    // An empty id leaves the selection as it is.
    help_focus_component(help.get(), "");
    EXPECT_EQ(selected_title(help.get()), "1:1");
}

TEST(HelpWindow, EveryTopicHasItsTextAndNoneIsCut) {
    EXPECT_EQ(help_topic_body(0), "Pick a topic on the left.\n");
    EXPECT_EQ(help_topic_body(33), "Pick a topic on the left.\n");
    EXPECT_EQ(help_topic_body(-1), "Pick a topic on the left.\n");
    for (int t = 1; t <= HELP_TOPICS; t++) {
        const std::string body = help_topic_body(t);
        EXPECT_GT(body.size(), 80u) << t;
        size_t at = 0;
        while (at < body.size()) {
            const size_t nl = body.find('\n', at);
            const size_t end = nl == std::string::npos ? body.size() : nl;
            EXPECT_LE(end - at, 255u) << "topic " << t << ": " << body.substr(at, end - at);
            at = end + 1;
        }
    }
    // The menu groups with their blurbs close the Overview; Windows & taskbar names them alone.
    const std::string overview = help_topic_body(1);
    EXPECT_NE(overview.find("Emergency (in red),\nCommunicate (mail, chat, Virtual Nets, forms, canned chat "
                            "messages),\n"),
              std::string::npos)
        << overview;
    EXPECT_NE(overview.find(",\nand Help (this help, About this build, Send a report to the project).\n"),
              std::string::npos);
    const std::string windows = help_topic_body(4);
    EXPECT_NE(windows.find("(Emergency / Communicate / Heard & Map / Radio / This station / Tools / Help); click "
                           "an item to launch or focus it."),
              std::string::npos)
        << windows;
    EXPECT_STREQ(help_group_blurb("Radio"), "waterfall, rig control, MeshCore");
    EXPECT_EQ(help_group_blurb("Games"), nullptr);
}

TEST(HelpWindow, BackOnAPhoneLeavesAShownTopicOnce) {
    TestWindow help(help_window_make, help_window_free);
    help_focus_component(help.get(), "nets");
    EXPECT_TRUE(help_window_phone_back(help.get(), nullptr)) << "the topic closes";
    EXPECT_FALSE(help_window_phone_back(help.get(), nullptr)) << "the tree: the window's Back";
}

int measure_chars(const char *text, void *) { return int(std::strlen(text)) * 10; }

TEST(HelpWindow, WrappingBreaksBetweenWordsOnly) {
    struct Case {
        const char *text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"one two three", 70, {"one two", "three"}},
        {"one two three", 130, {"one two three"}},
        // A word wider than the pane stays whole on its own line.
        {"a averyveryverylongword b", 60, {"a", "averyveryverylongword", "b"}},
        {"averyveryverylongword", 60, {"averyveryverylongword"}},
        // Blanks before a word that starts a line are dropped.
        {"ab    cd", 40, {"ab", "cd"}},
        {"   lead", 200, {"lead"}},
        {"", 100, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(help_wrap_paragraph(c.text, c.width, measure_chars, nullptr), c.lines) << c.text;
}

}  // namespace

}  // namespace help_window_test
