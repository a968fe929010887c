// The phone host's audio facts as tables: volume lines and their notes, situation files judged into
// warning bits, the debounce of foreign players, and the operator's sentences.
#include "daemon/audio/phone_audio.h"

#include <gtest/gtest.h>

#include <string>

#include "daemon/audio/audio_health.h"

// Feeds short texts, as strings, through the parsers and compares the resulting numbers, warning
// bits and sentences with tables, so no phone is needed. A volume line is parsed once and then
// read for its percentage and its note. A situation file goes from audio_iso_parse to
// audio_iso_eval, which turns the facts into bits, and from there either to the warning text or to
// the monitor. The monitor is the part with memory: its answer depends on the readings it was
// given before.
TEST(PhoneAudio, VolumeLines) {
    struct Row {
        const char *line;
        int pct;
        bool keep;
        std::string note;
    } rows[] = {
        {"7 15 1 0", 47, true, "The phone's media volume is at 47%; Zevra's transmit level assumes full volume."},
        {"15 15 0 0", 100, false, ""},
        {"3 0 0 0", -1, false, ""},
        {"16 15 0 0", -1, false, ""},
        {"7 15 1", -1, false, ""},
        {"5 10 0 1",
         50, false,
         "The phone's media volume is at 50%; Zevra's transmit level assumes full volume. This phone has a fixed volume, "
         "so Zevra cannot change it."},
        {"5 10 0 0 refused", 50, false,
         "The phone's media volume is at 50%; Zevra's transmit level assumes full volume. Android would not let Zevra "
         "change it (Do Not Disturb or a policy on this phone): use the phone's volume keys."},
    };
    // 7 of 15 is 46.7 and rounds to 47. A maximum of 0, a level above the maximum or a missing
    // number gives -1, no keep and no note. The third number sets keep, the fourth adds the
    // fixed-volume sentence and a trailing "refused" adds the one about the volume keys.
    for (const Row &r : rows) {
        phone_volume v;
        phone_volume_parse(r.line, &v);
        char note[300];
        EXPECT_EQ(phone_volume_pct(&v), r.pct) << r.line;
        EXPECT_EQ(v.keep, r.keep) << r.line;
        EXPECT_EQ(std::string(phone_volume_note(&v, note, sizeof note)), r.note) << r.line;
    }
}

TEST(PhoneAudio, SituationFilesJudged) {
    struct Row {
        std::string file;
        bool valid;
        int bits;
        bool keyed;
        // Just the beginning of the sentence is compared, so its later wording can change without
        // touching the table.
        std::string warning_starts;
    } rows[] = {
        {"mode 2\npb 1 -1\n", false, 0, false, ""},
        {"iso 1 0\nmode 2\n", true, AUDIO_ISO_CALL, true,
         "A phone call is in progress and the radio is transmitting"},
        {"iso 1 0\nmode 2\n", true, AUDIO_ISO_CALL, false, "A phone call is in progress. Android may send"},
        {"iso 1 0\nmode 1\n", true, AUDIO_ISO_RINGING, false, "The phone is ringing"},
        {"iso 1 0\npb 3 7\n", true, AUDIO_ISO_UNKNOWN_PLAYER, false, "Another app is playing sound and Android does not"},
        {"iso 1 0\nmode 2\npb 3 7\n", true, AUDIO_ISO_CALL | AUDIO_ISO_UNKNOWN_PLAYER, false, "A phone call"},
        {"iso 1 0\nrec 1 1 -1\n", true, AUDIO_ISO_CAPTURE_SILENCED, false, ""},
        {"iso 1 0\nmode 12\nrec 1 2 -1\n", true, 0, false, ""},
    };
    // Without an "iso" line the file is invalid and its "mode 2" raises nothing. Mode 2 is judged
    // a call and mode 1 ringing, while mode 12 sets no bit. With a call and an unknown player
    // together both bits are set, but the warning opens with the call.
    for (const Row &r : rows) {
        audio_iso_facts f;
        audio_iso_parse(r.file.data(), r.file.size(), &f);
        EXPECT_EQ(f.valid, r.valid) << r.file;
        audio_iso_result res;
        // No route is passed, so the player in "pb 3 7" cannot be matched to the station's output
        // and counts as unknown.
        audio_iso_eval(&f, nullptr, &res);
        EXPECT_EQ(res.bits, r.bits) << r.file;
        char warning[600];
        audio_iso_warning(&res, r.keyed, warning, sizeof warning);
        // rfind with position 0 can match at the very start alone, which makes it a prefix test.
        EXPECT_EQ(std::string(warning).rfind(r.warning_starts, 0), 0u) << r.file << "\n" << warning;
    }
    char names[64];
    EXPECT_STREQ(audio_iso_bits_name(AUDIO_ISO_CALL | AUDIO_ISO_CAPTURE_SILENCED, names, sizeof names),
                 "call,capture_silenced");
    // All three settings share one line, so this also shows that the rejected mono value leaves
    // balance and psave in force.
    const std::string settings = "iso 1 0\nset balance=-30 psave=1 mono=7\n";
    audio_iso_facts f;
    audio_iso_parse(settings.data(), settings.size(), &f);
    char note[1200];
    EXPECT_EQ(std::string(audio_iso_settings_note(&f, note, sizeof note)),
              "The phone's audio balance is off center (-30%): a stereo USB sound card gets less on one side. Set it to "
              "the middle in the phone's Accessibility settings. Battery saver is on and can slow Zevra's audio. Turn it "
              "off while the station runs.");
    EXPECT_EQ(f.mono, -1) << "a value out of its range changes nothing";
}

// A player on the station's own output counts from the second reading in a row; it clears at once.
TEST(PhoneAudio, ForeignPlayerDebounced) {
    const std::string file = "iso 1 0\npb 3 5\n";
    audio_iso_facts f;
    audio_iso_parse(file.data(), file.size(), &f);
    // Output 5 equals the second number of "pb 3 5", which turns the player from unknown into
    // foreign.
    const audio_iso_route route{.present = true, .input = 4, .output = 5};
    // The same monitor has to go through all the steps below, since it carries the count of
    // readings in a row.
    audio_iso_monitor m;
    audio_iso_result eval, rep;
    int32_t began = 0, ended = 0;
    audio_iso_eval(&f, &route, &eval);
    EXPECT_EQ(eval.bits, AUDIO_ISO_FOREIGN);
    audio_iso_mon_step(&m, &eval, &rep, &began, &ended);
    // The first reading is held back completely: neither the bit nor the player count is reported,
    // although eval has the bit.
    EXPECT_EQ(rep.bits, 0);
    EXPECT_EQ(rep.players, 0);
    audio_iso_mon_step(&m, &eval, &rep, &began, &ended);
    EXPECT_EQ(rep.bits, AUDIO_ISO_FOREIGN);
    // began holds the bits that appeared in this step, and ended those that went away.
    EXPECT_EQ(began, AUDIO_ISO_FOREIGN);
    EXPECT_EQ(rep.players, 1);
    // A default result has no bits set and stands for a reading without players.
    const audio_iso_result none;
    audio_iso_mon_step(&m, &none, &rep, &began, &ended);
    EXPECT_EQ(rep.bits, 0);
    EXPECT_EQ(ended, AUDIO_ISO_FOREIGN);
}
