// The run-log line reader: stamps, levels, categories, event keys, free-text shapes, fields, runs
// and the damage a real file can carry (cut last line, CRLF, NUL padding).
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/vezove/vezove_harness.h"
#include "tools/vezove/dispatch.h"

namespace {

// Feeds small made-up logs through the reader and checks what became of their lines: counters per
// event key, run records, counts of damage and parsed fields. one_run and line_at build the text,
// feed_text or summarise turns it into a Summary, and this helper looks up one key in it, giving
// null when nothing was counted under that key. A key can be an event word, a word with "/" and a
// field's value, the name of a prefix row, or "~" and the shape of free text. Each case makes its
// own Summary, so no count carries over.
const ls_counter *counter(const Summary &s, const char *key) { return ls_count_of(s.get(), key); }

}  // namespace

TEST(VezoveReader, LineGivesTimeLevelAndKey) {
    Summary s = feed_text(one_run({"[12.500] [warn ] [general ] rig_device_lost device=/dev/ttyUSB0"}));
    const ls_counter *c = counter(s, "rig_device_lost");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->count, 1u);
    EXPECT_EQ(c->at_level[LEVEL_WARN], 1u);
    EXPECT_DOUBLE_EQ(c->first_t, 12.5);
    // One line feeds several places: besides its counter it raises cat_gave_up, and its device
    // field is kept in the list of serial ports.
    EXPECT_EQ(s->cat_gave_up, 1u);
    ASSERT_EQ(s->serial_port_count, 1);
    EXPECT_STREQ(s->serial_ports[0], "/dev/ttyUSB0");
    EXPECT_DOUBLE_EQ(s->runs[0].last_t, 12.5);
}

TEST(VezoveReader, StartMarkerGivesVersionPlatformAndGit) {
    // The version is all the text between "zevrad" and the bracket, so "0.1.0 beta" keeps its
    // blank. The git hash is cut to ten characters, and a marker without one leaves it empty. A
    // marker that cannot be read still opens a run, with its start text kept and start_utc 0.
    const struct {
        const char *marker;
        const char *start, *version, *platform, *git;
        int64_t utc;
    } cases[] = {
        {"[0.000] ==== start of run 2024-03-01T10:00:00Z UTC | zevrad 1.2 (linux-x86_64) git abcdef1234567 | the "
         "[seconds] on each line count from this start ====",
         "2024-03-01T10:00:00Z", "1.2", "linux-x86_64", "abcdef1234", 1709287200},
        {"[0.000] ==== start of run 2024-03-01T10:00:00Z UTC | zevrad 0.1.0 beta (linux-aarch64) git none "
         "(development build) | the [seconds] on each line count from this start ====",
         "2024-03-01T10:00:00Z", "0.1.0 beta", "linux-aarch64", "none", 1709287200},
        {"[0.000] ==== start of run 2024-03-01T10:00:00Z UTC | zevrad 1.3 (windows-x64) ====",
         "2024-03-01T10:00:00Z", "1.3", "windows-x64", "", 1709287200},
        {"[0.000] ==== start of run garbage UTC | someone else ====", "garbage", "", "", "", 0},
    };
    for (const auto &c : cases) {
        Summary s = feed_text(std::string(c.marker) + "\n");
        ASSERT_EQ(s->run_count, 1) << c.marker;
        EXPECT_STREQ(s->runs[0].start_text, c.start);
        EXPECT_STREQ(s->runs[0].version, c.version);
        EXPECT_STREQ(s->runs[0].platform, c.platform);
        EXPECT_STREQ(s->runs[0].git, c.git);
        EXPECT_EQ(s->runs[0].start_utc, c.utc);
    }
}

TEST(VezoveReader, LinesBeforeTheFirstStartFormAPseudoRun) {
    Summary s = summarise("[3.000] [info ] [general ] log_file_open path=x\n" + one_run({}));
    EXPECT_TRUE(s->lines_before_start);
    ASSERT_EQ(s->run_count, 2);
    // The pseudo-run takes index 0 and pushes the first real run to index 1; its version field
    // holds a notice in place of a version.
    EXPECT_STREQ(s->runs[0].version, "(start of run not in this file)");
    EXPECT_EQ(s->runs[0].line_count, 1);
    EXPECT_STREQ(s->runs[1].version, "1.2");
    EXPECT_NE(plain_report(s.get()).find("This file starts in the middle of a run"), std::string::npos);
}

TEST(VezoveReader, DamagedFilesAreCountedNotParsed) {
    // A cut last line, CRLF endings, NUL padding, a line without a stamp and one of spaces only.
    std::string log = one_run({"[1.000] [info ] [general ] log_file_open path=x\r",
                               "no stamp here", "[2.000 no closing bracket", "   "});
    // The NUL bytes are added as a counted string because a plain literal would end at the first
    // one. The last line is complete except for its newline, so only that missing newline can keep
    // it from being counted.
    log += std::string(50, '\0') + "[3.000] [warn ] [general ] rig_device_lost device=a";
    Summary s = summarise(log);
    EXPECT_EQ(s->lines_crlf, 1u);
    EXPECT_EQ(s->nul_bytes, 50u);
    EXPECT_TRUE(s->cut_last_line);
    // The other two are the line without a stamp and the one whose bracket is not closed. The cut
    // line is not among them; it has its own flag.
    EXPECT_EQ(s->lines_unparsed, 3u);  // the spaces-only line too: it is not blank
    EXPECT_EQ(s->lines_nonblank, 6u);
    // The line ending in CRLF is still read as an event, besides being counted in lines_crlf.
    EXPECT_EQ(counter(s, "log_file_open")->count, 1u);
    EXPECT_EQ(counter(s, "rig_device_lost"), nullptr);  // the cut line is never parsed
}

TEST(VezoveReader, EventWordsAgainstFreeText) {
    // The field that completes a compound key depends on the word: kind for hw_fault_event, state
    // for audio_device and audio_isolation, id for audio_verdict, via for mail_arrived. When it is
    // absent the key ends at the slash. In free text each digit becomes one "#", so 12:05:33 turns
    // into ##:##:##.
    const struct {
        const char *message;
        const char *key;
    } cases[] = {
        {"stopping", "stopping"},                        // a lone word
        {"stopping now", "~stopping now"},               // a word, then a token without "="
        {"run_stopping now", "run_stopping"},            // the word holds "_"
        {"timer reason=x", "timer"},                     // the next token is a field
        {"Timer reason=x", "~Timer reason=x"},           // not lower case
        {" leading blank", "~ leading blank"},           // begins with a blank
        {"At 12:05:33 the port 7 failed", "~At ##:##:## the port # failed"},
        {"Opened ALSA stream at 12000 Hz", "Opened "},  // a prefix row
        {"hw_fault_event keyed=false", "hw_fault_event/"},
        {"hw_fault_event kind=cat_timeout keyed=false", "hw_fault_event/cat_timeout"},
        {"audio_device state=lost backend=alsa", "audio_device/lost"},
        {"audio_isolation state=began", "audio_isolation/began"},
        {"audio_verdict id=no_such_id", "audio_verdict/no_such_id"},
        {"mail_arrived via=rf", "mail_arrived/rf"},
    };
    for (const auto &c : cases) {
        Summary s = summarise(one_run({line_at(1, "error", c.message)}));
        const ls_counter *k = counter(s, c.key);
        ASSERT_NE(k, nullptr) << c.message;
        EXPECT_EQ(k->count, 1u) << c.message;
    }
    // A compound key without its own row takes the row of its word.
    Summary s = summarise(one_run({line_at(1, "info", "audio_verdict id=no_such_id hint=\"check it\"")}));
    EXPECT_NE(counter(s, "audio_verdict/no_such_id")->row, nullptr);
    ASSERT_EQ(s->audio_note_count, 1);
    EXPECT_STREQ(s->audio_notes[0].hint, "check it");
    Summary none = summarise(one_run({line_at(1, "warn", "hw_fault_event keyed=false")}));
    // No fallback here: without a kind the line is counted under "hw_fault_event/", but that
    // counter has no row.
    EXPECT_EQ(counter(none, "hw_fault_event/")->row, nullptr);
}

TEST(VezoveReader, FreeTextAtInfoOnlyGrowsItsShape) {
    Summary s = summarise(one_run({line_at(1, "info", "Session created: client_id=1234 name='t'"),
                                   line_at(2, "info", "Session created: client_id=5678 name='t'"),
                                   line_at(3, "error", "Something 42 broke")}));
    // The two info lines share one shape because their ids have the same number of digits. The
    // error line is not included; it counts as an unnamed problem instead.
    EXPECT_EQ(s->info_text_unmatched, 2u);
    const ls_counter *shape = counter(s, "~Session created: client_id=#### name='t'");
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->count, 2u);
    EXPECT_EQ(shape->at_level[LEVEL_INFO], 2u);
    EXPECT_EQ(s->unnamed_problem_lines, 1u);
    EXPECT_EQ(counter(s, "~Something ## broke")->at_level[LEVEL_ERROR], 1u);
}

TEST(VezoveReader, FieldsQuotedAndPlain) {
    const char *m = "ev a=1 text=\"x y \\\"z\\\" \\\\ w\\nv\" b= c=plain long_key_of_more_than_forty_seven_characters_xyz_1=9";
    char v[64];
    EXPECT_TRUE(ls_kv(m, "a", v, sizeof v));
    EXPECT_STREQ(v, "1");
    EXPECT_TRUE(ls_kv(m, "text", v, sizeof v));
    EXPECT_STREQ(v, "x y \"z\" \\ w\nv");
    EXPECT_TRUE(ls_kv(m, "b", v, sizeof v));
    EXPECT_STREQ(v, "");
    // A buffer of 4 holds three characters and the terminator; a value cut to fit still counts as
    // found.
    EXPECT_TRUE(ls_kv(m, "c", v, 4));
    EXPECT_STREQ(v, "pla");
    EXPECT_FALSE(ls_kv(m, "y", v, sizeof v));  // inside a quoted value, not a field
    // A failed lookup empties the buffer, so the value of the lookup before it does not linger.
    EXPECT_STREQ(v, "");
    // The key asked for ends in 2 and the one in the message in 1, yet they match: only the
    // beginning of such a long key is compared.
    EXPECT_TRUE(ls_kv(m, "long_key_of_more_than_forty_seven_characters_xyz_2", v, sizeof v));
    EXPECT_STREQ(v, "9");
    EXPECT_TRUE(kv_bool("e ok=true", "ok"));
    EXPECT_FALSE(kv_bool("e ok=truely", "ok"));
    EXPECT_DOUBLE_EQ(kv_num("e snr_db=-5.25dB", "snr_db"), -5.25);
    // Reading stops at the "x", so hexadecimal gives 0. A missing field gives 0 as well, so the
    // result alone cannot tell the two apart.
    EXPECT_DOUBLE_EQ(kv_num("e n=0x10", "n"), 0);
    EXPECT_DOUBLE_EQ(kv_num("e", "n"), 0);
}

TEST(VezoveReader, RunsBeyondTheTableShareTheLastIndex) {
    std::string log;
    for (int i = 0; i < 300; i++)
        log += "[0.000] ==== start of run 2024-03-01T10:00:00Z UTC | zevrad 1.2 (linux-x86_64) git a ====\n"
               "[1.000] ==== end of run 2024-03-01T10:00:01Z UTC ====\n";
    Summary s = summarise(log);
    // run_count goes on counting past the table, while ls_runs_kept gives the number of records
    // that may be read. Code that walks the runs must stop at the second; the difference, 300 -
    // 256 = 44, is what the text report says it left out.
    EXPECT_EQ(s->run_count, 300);
    EXPECT_EQ(ls_runs_kept(s.get()), 256);
    const std::string text = plain_report(s.get());
    EXPECT_NE(text.find("  Run 256: started"), std::string::npos);
    EXPECT_EQ(text.find("  Run 257:"), std::string::npos);
    EXPECT_NE(text.find("  (44 more runs not listed)\n"), std::string::npos);
    const std::string j = json_report(s.get());
    EXPECT_NE(j.find("{\"run\":256,"), std::string::npos);
    EXPECT_EQ(j.find("{\"run\":257,"), std::string::npos);
}

TEST(VezoveReader, OwnCallsignFromEitherStartUpLineOrItsSetting) {
    // The two free-text lines carry the callsign after the colon, the event in its cs field. Each
    // is fed alone, so one form cannot hide the failure of another.
    const struct {
        const char *line;
        const char *call;
    } cases[] = {
        {"Loaded persisted callsign: K1ABC", "K1ABC"},
        {"Callsign from CLI (overrides persisted): N0AAA", "N0AAA"},
        {"config_callsign_set cs=N0CFG", "N0CFG"},
    };
    for (const auto &c : cases) {
        Summary s = summarise(one_run({line_at(1, "info", c.line)}, 2));
        EXPECT_STREQ(s->proto.own_call, c.call) << c.line;
    }
}
