// A card level change as set_audio_hw_level makes it, over a fake card's mixer table: the refusals
// while a transmission is on the air, the mixer's own refusals and a change that is made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/audio/card_mixer.h"
#include "daemon/setup/cmd_audio_internal.h"
#include "tests/daemon/audio/fake_card.h"

namespace {

// Runs audio_hw_change_make over a table of requested changes, each on a fresh fake card with one
// playback control and one capture control. The function gets apply as a callback and the card as
// its context, so a change that passes the checks reaches am_apply and leaves an entry in c.calls.
// Each row compares both the returned code and that call list, which shows that a refused change
// wrote nothing to the mixer.
FakeCard card() {
    FakeCard c;
    mixer_side none{};
    c.add("Speaker", level(0, 151, 100, true, -28.0f, 0.0f, -9.0f), none);
    c.add("Mic", none, level(0, 16, 8));
    return c;
}

// Adapts am_apply to the callback shape: ctx comes back as the same card the test passed in, and
// it supplies both the operations and their context.
bool apply(void *ctx, int side, const char *id, const mixer_request *req, char *why, size_t size) {
    FakeCard *c = FakeCard::of(ctx);
    return am_apply(&c->ops, c, side, id, req, why, size);
}

}  // namespace

TEST(CmdAudioHw, ChangeRefusedOrMade) {
    char pb_id[64], cap_id[64];
    am_make_id(pb_id, sizeof pb_id, AM_SIDE_PLAYBACK, "Speaker", 0);
    am_make_id(cap_id, sizeof cap_id, AM_SIDE_CAPTURE, "Mic", 0);
    mixer_request raw_and_db, raw;
    // Only the two flags count here: the row is refused for giving both forms, whatever the
    // numbers are.
    raw_and_db.raw_given = raw_and_db.db_given = true;
    raw.raw_given = true;
    raw.raw = 12;
    struct Row {
        int side;
        const char *id;
        const mixer_request *req;
        bool tx, tune, drops;
        const char *code;  // null: made
        std::string text;
        std::vector<std::string> calls;
    } rows[] = {
        {AM_SIDE_PLAYBACK, pb_id, &raw_and_db, false, false, false, "hw_level_refused",
         "set_audio_hw_level: give the level in steps (raw) or in dB, not both", {}},
        {AM_SIDE_PLAYBACK, pb_id, &raw, true, false, false, "busy",
         "A transmission is on the air: the sound card's output level is not changed in the middle of one (it would "
         "step inside a frame). Try again when it ends.",
         {}},
        {AM_SIDE_PLAYBACK, pb_id, &raw, true, true, false, nullptr, "", {"raw 0 playback 12"}},
        {AM_SIDE_CAPTURE, cap_id, &raw, true, false, false, nullptr, "", {"raw 1 capture 12"}},
        {AM_SIDE_CAPTURE, cap_id, &raw, true, false, true, "busy",
         "A transmission is on the air: a change of this card's levels takes the card away for a moment, which would "
         "stop the transmit audio. Try again when it ends.",
         {}},
        {AM_SIDE_CAPTURE, "capture:Nope,0", &raw, false, false, false, "hw_level_refused",
         "set_audio_hw_level: the card has no control capture:Nope,0", {}},
    };
    for (const Row &r : rows) {
        // A new card for each row, because calls accumulate: a shared one would still hold "raw 0
        // playback 12" when the capture rows are compared.
        FakeCard c = card();
        // Neighbouring rows differ in one flag. With tx set, the playback change is busy until
        // tune is also set; the capture change is made until drops is set.
        const audio_hw_change change{.side = r.side, .control_id = r.id, .req = r.req, .transmitting = r.tx,
                                     .tx_active = r.tx, .tune_on_air = r.tune, .drops_audio = r.drops};
        char message[300] = "";
        const char *code = audio_hw_change_make(&change, apply, &c, message, sizeof message);
        // EXPECT_STREQ treats two null pointers as equal, so a null in the table demands a null
        // code.
        EXPECT_STREQ(code, r.code) << r.id << " tx " << r.tx;
        if (r.code) {
            EXPECT_EQ(std::string(message), r.text);
        }
        EXPECT_EQ(c.calls, r.calls) << r.id;
    }
}
