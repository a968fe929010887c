// The notes and points of interest model against the scripted daemon (answers replace the lists,
// at most 128, "items" read too, refusals change nothing) and whether a window counts as seen.
#include <gtest/gtest.h>

#include "client/core/act_operate.h"
#include "client/models/notes_model.h"
#include "tests/client/actions/action_fixture.h"

namespace {

class NotesModel : public ActionTest {
protected:
    // The base set-up runs first. A failed registration here ends the test before its body, which
    // reads cs->notes.
    void SetUp() override {
        ActionTest::SetUp();
        cr_reset();
        ASSERT_TRUE(client_models_register());
    }
};

TEST_F(NotesModel, AnswersReplaceTheListsAndRefusalsChangeNothing) {
    std::string notes = "{\"type\":\"notes\",\"notes\":[";
    // 130 notes are two over the limit. The brace inside each body checks that a "}" within a
    // string does not end the object.
    for (int i = 0; i < 130; i++)
        notes += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i + 1) +
                 ",\"target_kind\":\"station\",\"target_key\":\"N0AAA\",\"body\":\"b}" + std::to_string(i) + "\"}";
    ASSERT_EQ(act_get_notes(cs, "station", "N0AAA"), 0);
    reply(next_named("get_notes"), notes + "]}");
    ASSERT_EQ(cs->notes->notes.size(), 128u);
    // Index 127 holds the note with id 128: the first 128 are kept in order and the last two
    // dropped.
    EXPECT_STREQ(cs->notes->notes[127].body, "b}127");
    ASSERT_EQ(act_get_notes(cs, "station", "N0AAA"), 0);
    reply(next_named("get_notes"), "{\"type\":\"error\",\"error\":\"no\"}");
    EXPECT_EQ(cs->notes->notes.size(), 128u);

    ASSERT_EQ(act_get_pois(cs), 0);
    // The reply has no "shown" member, so the true expected below is what the model sets by
    // itself.
    reply(next_named("get_pois"),
          "{\"type\":\"pois\",\"items\":[{\"lat\":39.5,\"lon\":-75.25,\"callsign\":\"N0P\",\"label\":\"Camp\"}]}");
    ASSERT_EQ(cs->notes->pois.size(), 1u);
    EXPECT_DOUBLE_EQ(cs->notes->pois[0].lon, -75.25);
    EXPECT_TRUE(cs->notes->pois[0].shown);
    EXPECT_STREQ(cs->notes->pois[0].label, "Camp");
}

TEST(Seen, HalfCoveredIsInViewAndOneSampleLessIsNot) {
    const seen_rect win{0, 0, 120, 120};
    // Six of twelve columns covered: 72 of 144 samples uncovered.
    const seen_rect half{0, 0, 60, 120};
    const float f = seen_uncovered_fraction(win, &half, 1);
    EXPECT_FLOAT_EQ(f, 72.0f / 144.0f);
    // Exactly one half, 0.5, still counts as in view; 71/144, about 0.493, does not.
    EXPECT_TRUE(seen_window_in_view(false, false, f));
    // One more sample (column 6, row 0) covered: 71 left.
    const seen_rect more[] = {half, {60, 0, 10, 10}};
    const float g = seen_uncovered_fraction(win, more, 2);
    EXPECT_FLOAT_EQ(g, 71.0f / 144.0f);
    EXPECT_FALSE(seen_window_in_view(false, false, g));
    // The second flag alone puts the same fraction in view, while the first outweighs both it and
    // a fully uncovered window.
    EXPECT_TRUE(seen_window_in_view(false, true, g));
    EXPECT_FALSE(seen_window_in_view(true, true, 1.0f));
    // A window without width gives 0, not a division by zero.
    EXPECT_EQ(seen_uncovered_fraction({0, 0, 0, 10}, nullptr, 0), 0.0f);
    EXPECT_TRUE(seen_visibly_on_screen(true, true, false));
    EXPECT_FALSE(seen_visibly_on_screen(true, true, true));
}

}  // namespace
