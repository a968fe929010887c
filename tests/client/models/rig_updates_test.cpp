// The rig-file notices read from "list_rig_updates" answers: nothing from the first answer, at
// most two toasts an answer and one counting the rest, unknown words ignored, and the sentence
// about the radio in use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/models/rig_model.h"
#include "tests/client/models/model_fixture.h"

namespace rig_updates_test {

namespace {

// Feeds hand-written JSON answers to rig_model_updates_answer, then compares the toasts gathered
// in g_model_toasts and the sentence from rig_model_update_note. The model remembers earlier
// answers, so the order of the take calls matters: the first one sets the mark that later entries
// must pass to count as new. Toasts pile up over the answers of a test until restart clears them
// together with the model's notices.
std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (const ModelToast &t : g_model_toasts) out.push_back(t.tag + "|" + t.text);
    return out;
}

// Entry i gets the time from + i and the version i + 2, so history(2000, 3) holds the times 2000
// to 2002 with versions 2, 3 and 4. The version in a toast thus tells which entry it came from.
std::string history(int from, int n, const char *what = "installed") {
    std::string a = "{\"rig_history\":[";
    for (int i = 0; i < n; i++)
        a += std::string(i ? "," : "") + "{\"hist_unix\":" + std::to_string(from + i) + ",\"hist_what\":\"" + what +
             "\",\"hist_name\":\"IC-7300\",\"hist_version\":" + std::to_string(i + 2) + "}";
    return a + "],\"rigs\":[]}";
}

class RigNotes : public ModelTest {
protected:
    void take(const std::string &answer) { rig_model_updates_answer(cs, answer.c_str()); }
    // Back to the start: a fresh rig model's notices, no toasts seen.
    void restart() {
        // Forgets the mark too. Without this the second table row, whose times start at 2000
        // again, would bring nothing new.
        cs->rig->updates = cs_rig_updates{};
        g_model_toasts.clear();
    }
    const char *note() const { return rig_model_update_note(cs->rig); }
};

}  // namespace

TEST_F(RigNotes, TheFirstAnswerOnlyMarksWhatIsKnown) {
    take(history(1000, 5));
    EXPECT_TRUE(toasts().empty());
    take(history(1000, 5));  // nothing newer
    EXPECT_TRUE(toasts().empty());
}

TEST_F(RigNotes, NewEntriesGiveTwoToastsAndOneCountingTheRest) {
    struct row {
        int entries;
        const char *last;
    };
    // Five entries give two toasts and one counting the other 5 - 2 = 3. With two entries there is
    // no counting toast, so the last one is the entry with version 3.
    const row rows[] = {
        {5, "updates|And 3 more rig file changes: Updates lists them."},
        {3, "updates|And 1 more rig file change: Updates lists them."},
        {2, "updates|IC-7300: the station took rig file version 3 from "},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.entries);
        restart();
        // An empty history still counts as the first answer; if it were left out, the entries
        // below would only be marked as known.
        take("{\"rig_history\":[]}");
        take(history(2000, r.entries));
        const std::vector<std::string> t = toasts();
        ASSERT_EQ(t.size(), size_t(r.entries > 2 ? 3 : r.entries));
        EXPECT_EQ(t[0].rfind("updates|IC-7300: the station took rig file version 2 from ", 0), 0u) << t[0];
        EXPECT_EQ(t.back().rfind(r.last, 0), 0u) << t.back();
    }
}

TEST_F(RigNotes, WordsAndNamesAsTheSentencesSayThem) {
    take("{\"rig_history\":[{\"hist_unix\":10}]}");
    // With the mark at 10, the entry at 9 is too old and "renamed" at 11 is an unknown word. Only
    // the failure at 12 is told, and its empty name becomes "A rig file".
    take(
        "{\"rig_history\":[{\"hist_unix\":11,\"hist_what\":\"renamed\",\"hist_name\":\"X\"},"
        "{\"hist_unix\":12,\"hist_what\":\"failed\",\"hist_name\":\"\"},"
        "{\"hist_unix\":9,\"hist_what\":\"failed\",\"hist_name\":\"old\"}]}");
    const std::vector<std::string> t = toasts();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], "updates|A rig file: a rig file update did not go through.");
    for (const ModelToast &k : g_model_toasts) EXPECT_EQ(k.level, 2);
}

TEST_F(RigNotes, TheRadioInUseGetsOneSentence) {
    // The first rig is not in use and gives no sentence; the empty name of the second is worded as
    // "this radio".
    take(
        "{\"rigs\":[{\"rig_in_use\":false,\"rig_status\":\"available\",\"rig_name\":\"Other\",\"rig_new_version\":4},"
        "{\"rig_in_use\":true,\"rig_status\":\"own_copy\",\"rig_name\":\"\",\"rig_new_version\":7}]}");
    EXPECT_STREQ(note(),
                 "A newer rig file for this radio is listed (version 7); you use your own copy, so Updates asks you.");
    // An unknown status for the radio in use empties the sentence left by the answer before.
    take("{\"rigs\":[{\"rig_in_use\":true,\"rig_status\":\"broken\",\"rig_name\":\"R\"}]}");
    EXPECT_STREQ(note(), "");
    take("");  // ignored
    take("{\"rigs\":[{\"rig_in_use\":true,\"rig_status\":\"waiting_in_use\",\"rig_name\":\"FT-991\","
                       "\"rig_new_version\":3}]}");
    EXPECT_STREQ(note(),
                 "Rig file version 3 for FT-991 is ready: it goes in when the station next starts, or now from Updates.");
}

}  // namespace rig_updates_test
