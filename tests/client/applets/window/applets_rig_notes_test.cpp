// The rig-file notices read from "list_rig_updates" answers: nothing from the first answer, at
// most two toasts an answer and one counting the rest, unknown words ignored, and the sentence
// about the radio in use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/applets/window/applets_rig_notes.h"
#include "client/toolkit/vui_toast.h"

namespace applets_rig_notes_test {

namespace {

// Feeds JSON answers to applets_rig_answer and reads back its two results: the toasts in the
// toolkit's slots and the sentence from applets_rig_update_note. Both the toast slots and the
// notices' memory of what is known outlive a single call, so the fixture resets them before each
// test. history() builds answers with rising times, and toasts() flattens the active slots to
// "nav|text" in slot order.
std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (int i = 0; i < VUI_TOASTS; i++)
        if (const vui_toast *t = vui_toast_slot(i); t && t->active) out.push_back(std::string(t->nav) + "|" + t->text);
    return out;
}

// Entry i gets time from + i and version i + 2, so history(2000, 3) gives times 2000 to 2002 and
// versions 2 to 4, oldest first.
std::string history(int from, int n, const char *what = "installed") {
    std::string a = "{\"rig_history\":[";
    for (int i = 0; i < n; i++)
        a += std::string(i ? "," : "") + "{\"hist_unix\":" + std::to_string(from + i) + ",\"hist_what\":\"" + what +
             "\",\"hist_name\":\"IC-7300\",\"hist_version\":" + std::to_string(i + 2) + "}";
    return a + "],\"rigs\":[]}";
}

class RigNotes : public ::testing::Test {
protected:
    // Resetting the notices makes the next answer count as the first again; without it, times seen
    // in an earlier test would decide what is new here.
    void SetUp() override {
        vui_toast_reset();
        applets_rig_reset();
    }
    void TearDown() override { vui_toast_reset(); }
};

}  // namespace

// The first answer marks times up to 1004 as known, so repeating it brings no toast.
TEST_F(RigNotes, TheFirstAnswerOnlyMarksWhatIsKnown) {
    applets_rig_answer(history(1000, 5).c_str());
    EXPECT_TRUE(toasts().empty());
    applets_rig_answer(history(1000, 5).c_str());  // nothing newer
    EXPECT_TRUE(toasts().empty());
}

TEST_F(RigNotes, NewEntriesGiveTwoToastsAndOneCountingTheRest) {
    struct row {
        int entries;
        const char *last;
    };
    // Five entries give two toasts and "3 more"; three give the singular "1 more"; two give no
    // counting toast, so the last one is the second entry's own, version 3.
    const row rows[] = {
        {5, "updates|And 3 more rig file changes: Updates lists them."},
        {3, "updates|And 1 more rig file change: Updates lists them."},
        {2, "updates|IC-7300: the station took rig file version 3 from "},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.entries);
        vui_toast_reset();
        applets_rig_reset();
        // An empty history still uses up the silent first answer, so all entries of the next one
        // are new.
        applets_rig_answer("{\"rig_history\":[]}");
        applets_rig_answer(history(2000, r.entries).c_str());
        const std::vector<std::string> t = toasts();
        ASSERT_EQ(t.size(), size_t(r.entries > 2 ? 3 : r.entries));
        // Only the start is compared; the words after "from " are left open.
        EXPECT_EQ(t[0].rfind("updates|IC-7300: the station took rig file version 2 from ", 0), 0u) << t[0];
        EXPECT_EQ(t.back().rfind(r.last, 0), 0u) << t.back();
    }
}

TEST_F(RigNotes, WordsAndNamesAsTheSentencesSayThem) {
    applets_rig_answer("{\"rig_history\":[{\"hist_unix\":10}]}");
    // Against the mark of 10, time 11 is new but has an unknown word, 12 is reported with "A rig
    // file" for its empty name, and 9 is too old.
    applets_rig_answer(
        "{\"rig_history\":[{\"hist_unix\":11,\"hist_what\":\"renamed\",\"hist_name\":\"X\"},"
        "{\"hist_unix\":12,\"hist_what\":\"failed\",\"hist_name\":\"\"},"
        "{\"hist_unix\":9,\"hist_what\":\"failed\",\"hist_name\":\"old\"}]}");
    const std::vector<std::string> t = toasts();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], "updates|A rig file: a rig file update did not go through.");
    // toasts() leaves out the level, so the slots are walked again for it.
    for (int i = 0; i < VUI_TOASTS; i++)
        if (const vui_toast *k = vui_toast_slot(i); k && k->active) {
            EXPECT_EQ(k->level, 2);
        }
}

TEST_F(RigNotes, TheRadioInUseGetsOneSentence) {
    // The first rig is skipped because it is not in use, so the note says version 7, not 4; the
    // empty name becomes "this radio".
    applets_rig_answer(
        "{\"rigs\":[{\"rig_in_use\":false,\"rig_status\":\"available\",\"rig_name\":\"Other\",\"rig_new_version\":4},"
        "{\"rig_in_use\":true,\"rig_status\":\"own_copy\",\"rig_name\":\"\",\"rig_new_version\":7}]}");
    EXPECT_STREQ(applets_rig_update_note(),
                 "A newer rig file for this radio is listed (version 7); you use your own copy, so Updates asks you.");
    // An unknown status clears the note instead of leaving the version 7 sentence standing.
    applets_rig_answer("{\"rigs\":[{\"rig_in_use\":true,\"rig_status\":\"broken\",\"rig_name\":\"R\"}]}");
    EXPECT_STREQ(applets_rig_update_note(), "");
    applets_rig_answer("");  // ignored
    applets_rig_answer("{\"rigs\":[{\"rig_in_use\":true,\"rig_status\":\"waiting_in_use\",\"rig_name\":\"FT-991\","
                       "\"rig_new_version\":3}]}");
    EXPECT_STREQ(applets_rig_update_note(),
                 "Rig file version 3 for FT-991 is ready: it goes in when the station next starts, or now from Updates.");
}

}  // namespace applets_rig_notes_test
