// The CAT profile's plan from the scripted radio's rig file (and from a file that reads nothing),
// its names and text helpers, the judging of failed answers, the summary and cancelling.
#include "daemon/rig/rig_profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_wire.h"
#include "tests/support/log_events.h"
#include "tests/support/scripted_radio_run.h"
#include "tests/support/test_env.h"
#include "tests/support/test_temp.h"

namespace {

// A rig file that declares no [STATUS] section, no keying and no reads.
// A status read the radio answers "?;".
const char *const kRefusedSection = "\n[STATUS3]\nCommand=(ZZ;)\nReplyEnd=(;)\nValidate=(ZZ.;)\n";

// A name line and one command section, with no [STATUS] section. A plan built on it has to mark
// the reads it would need as not supported instead of leaving them out.
const char *const kNoStatusIni =
    ";zevra: name=Deaf Radio\n"
    "[pmFreq]\nCommand=(FA00000000000;)\nValue=2|11|vfText|1|0\n";

// Runs the profile against a scripted radio that is started as a real program and reached through
// its port. Tests go through open(), then rig_profile_plan(), then ticks. The profile is
// value-initialized, so its plain fields start at zero before the first plan.
class RigProfile : public ::testing::Test {
protected:
    // Declared before the radio, so it is destroyed after it: members go in reverse order and the
    // folder outlives the radio object.
    TestTempDir rigs{"zevra-profile-rigs"};
    ScriptedRadio radio;
    rig_control *rig = nullptr;
    std::unique_ptr<rig_profile> p = std::make_unique<rig_profile>();

    // Writes three rig files into one folder and makes it the sole search folder, so that tests
    // can pick a file by its bare name. The odd file is the scripted fixture plus one more status
    // section, which becomes the third status read, at index 2.
    void SetUp() override {
        log_events_start();
        rig_wire_reset_for_test();
        const std::string fixture = test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR));
        ASSERT_FALSE(fixture.empty());
        ASSERT_TRUE(test_write_file(rigs.path + "/scripted.ini", fixture));
        ASSERT_TRUE(test_write_file(rigs.path + "/deaf.ini", kNoStatusIni));
        ASSERT_TRUE(test_write_file(rigs.path + "/odd.ini", fixture + kRefusedSection));
        const char *dirs[] = {rigs.path.c_str()};
        rig_files_set_dirs(dirs, 1);
    }
    // Runs before the members are destroyed, so the control is closed while the radio still exists
    // and the folder list is cleared while the folder is still on disk. If open() was not called
    // or failed early, rig is still null here.
    void TearDown() override {
        rig_control_close(rig);
        radio.stop();
        rig_files_set_dirs(nullptr, 0);
    }
    // Starts the radio first, because the port name put into the config is filled in by then. The
    // config borrows the text of radio.port and ini. A fatal assertion in here ends this helper
    // and not the test that called it.
    void open(const char *ini, const std::vector<std::string> &args = {}) {
        ASSERT_TRUE(radio.start(ZEVRA_BIN_DIR, args)) << radio.output();
        rig_config c;
        c.kind = RIG_KIND_OMNIRIG;
        c.device = radio.port.c_str();
        c.ini = ini;
        c.baud = 9600;
        int error = 0;
        rig = rig_control_open_ex(&c, &error);
        ASSERT_NE(rig, nullptr);
    }
    // Ticks until the profile stops asking (a generous cap: a pass is one exchange).
    int run(int64_t now_ms = 0) {
        // Counts the ticks that returned nonzero, so the last one, which returns 0, is left out.
        // The clock value stays the same on each pass, and 5000 is the time that becomes ended_ms
        // when the profile finishes.
        int passes = 0;
        while (passes < 1000 && rig_profile_tick(p.get(), rig, now_ms, 5000)) passes++;
        return passes;
    }
    // The planned step of a kind and index; a blank step (and a failure) when there is none.
    const rig_profile_step *step(int kind, int index = 0, bool must = true) const {
        // Searches by kind and index rather than by position. For reads such as the mode, the
        // index is that of the status section that supplies the value, so the first mode step may
        // well have index 1.
        for (int i = 0; i < p->profile_steps; i++)
            if (p->steps[i].kind == kind && p->steps[i].index == index) return &p->steps[i];
        // Static because its address is returned: the caller can go on comparing fields after the
        // failure has been recorded, instead of following a null pointer.
        static const rig_profile_step blank{};
        // With must set to false a missing step is an allowed outcome, which lets a test assert
        // that a step was not planned.
        if (!must) return nullptr;
        ADD_FAILURE() << "no step of kind " << kind << " index " << index;
        return &blank;
    }
};

TEST(RigProfileNames, CodesInTextsOutAndStrayCodesFallBack) {
    // Codes 0 to 8 each have their own texts. The last two rows, 9 and -1, lie just outside that
    // range on both sides and have to read like code 0.
    const struct {
        int code;
        const char *name, *words;
    } verdicts[] = {{0, "pending", "not done"},        {1, "ok", "ok"},
                    {2, "mismatch", "mismatch"},       {3, "timeout", "timeout"},
                    {4, "refused", "refused by the radio"},
                    {5, "not_supported", "not supported by the file"},
                    {6, "not_readable", "not readable by CAT"},
                    {7, "not_sent", "not sent (a write)"},
                    {8, "skipped", "skipped"},         {9, "pending", "not done"},
                    {-1, "pending", "not done"}};
    for (const auto &v : verdicts) {
        EXPECT_STREQ(rig_profile_verdict_name(v.code), v.name) << v.code;
        EXPECT_STREQ(rig_profile_verdict_words(v.code), v.words) << v.code;
    }
    EXPECT_STREQ(rig_profile_group_words(0), "Identity");
    EXPECT_STREQ(rig_profile_group_words(9), "Settings set by hand");
    EXPECT_STREQ(rig_profile_group_words(10), "Sent unasked");
    // Each helper has its own fallback: a stray group reads "?", while a stray state reads "idle"
    // and a stray verdict reads "pending".
    EXPECT_STREQ(rig_profile_group_words(11), "?");
    EXPECT_STREQ(rig_profile_state_name(2), "waiting_for_key");
    EXPECT_STREQ(rig_profile_state_name(4), "canceled");
    EXPECT_STREQ(rig_profile_state_name(7), "idle");
}

TEST(RigProfileWords, HzBytesAndPatterns) {
    // The rows pin rounding and grouping. A half rounds away from zero, so -500.5 gives -501; -0.4
    // rounds to zero and must lose its minus sign; 999 and 1000 sit on either side of the first
    // comma.
    const struct {
        double hz;
        const char *words;
    } hz[] = {{7074000, "7,074,000 Hz"}, {14074000, "14,074,000 Hz"}, {-500.5, "-501 Hz"},
              {-0.4, "0 Hz"},            {999, "999 Hz"},           {1000, "1,000 Hz"}};
    char buf[64];
    for (const auto &h : hz) {
        rig_profile_hz_words(h.hz, buf, sizeof buf);
        EXPECT_STREQ(buf, h.words) << h.hz;
    }

    // Two forms of output: the first array is all printable text and comes out quoted, while the
    // second has bytes outside printable ASCII and comes out as hex pairs.
    const uint8_t fa[] = {0x46, 0x41, 0x3B}, civ[] = {0xFE, 0xFE, 0x94};
    rig_profile_bytes_words(fa, 3, buf, sizeof buf);
    EXPECT_STREQ(buf, "\"FA;\"");
    rig_profile_bytes_words(civ, 3, buf, sizeof buf);
    EXPECT_STREQ(buf, "FE FE 94");
    // A null pointer with length 0 is valid input and still gives words a reader can see.
    rig_profile_bytes_words(nullptr, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "(nothing)");
    char small[8];  // a pair goes in only while 4 bytes of room remain
    rig_profile_bytes_words(civ, 3, small, sizeof small);
    // "FE FE" takes 5 of the 8 bytes and leaves 3, fewer than the 4 a further pair needs, so the
    // third pair is dropped whole and not cut in half.
    EXPECT_STREQ(small, "FE FE");

    // A mask byte of 0xFF fixes the character and 0x00 leaves it open, shown as a dot: 41, open,
    // 42 becomes "A.B".
    const uint8_t mask[] = {0xFF, 0x00, 0xFF}, value[] = {0x41, 0x00, 0x42};
    rig_profile_pattern_words(mask, value, 3, buf, sizeof buf);
    EXPECT_STREQ(buf, "\"A.B\"");
    // The 0xF0 mask fixes only some bits of the last byte, which a quoted character could not
    // express. The whole pattern then turns to hex, with ".." for the open byte.
    const uint8_t partial[] = {0xFF, 0x00, 0xF0};
    rig_profile_pattern_words(partial, value, 3, buf, sizeof buf);
    EXPECT_STREQ(buf, "41 .. 42");
    // An empty pattern gives empty quotes, unlike the bytes helper, which says "(nothing)" for no
    // bytes.
    rig_profile_pattern_words(mask, value, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "\"\"");
}

TEST(RigProfileJudge, FailedAnswersByTheBytesThatCame) {
    // An error answer counts as a refusal when it stands as an answer of its own, at the start or
    // after a ";". So "FA;?;" is refused, but in "FA?;" the question mark belongs to a longer word
    // and the answer is a mismatch. No bytes at all is a timeout; a single stray byte already is
    // not.
    const struct {
        const char *what;
        std::string received;
        int verdict;
    } cases[] = {
        {"silence", "", RIG_VERDICT_TIMEOUT},
        {"one byte", ";", RIG_VERDICT_MISMATCH},
        {"error answer", "?;", RIG_VERDICT_REFUSED},
        {"error after another answer", "FA;?;", RIG_VERDICT_REFUSED},
        {"E; and O; answers", "E;", RIG_VERDICT_REFUSED},
        {"a question mark inside a word", "FA?;", RIG_VERDICT_MISMATCH},
        {"CI-V negative answer", std::string("\xFE\xFE\xE0\x94\xFA\xFD", 6), RIG_VERDICT_REFUSED},
        {"short wrong answer", "FA12;", RIG_VERDICT_MISMATCH},
        {"long wrong answer", "IF00014074000;", RIG_VERDICT_MISMATCH},
    };
    for (const auto &c : cases) {
        // The sent and received bytes reach this record because they are reported between begin
        // and end. For the silent case the receive call is left out altogether, so the record
        // holds a command and no answer.
        rig_trace_record t{};
        rig_trace_begin(&t);
        const uint8_t cmd[] = {'F', 'A', ';'};
        rig_trace_tx(cmd, 3);
        if (!c.received.empty())
            rig_trace_rx(reinterpret_cast<const uint8_t *>(c.received.data()), c.received.size());
        rig_trace_end();
        EXPECT_EQ(rig_profile_judge(false, &t), c.verdict) << c.what;
        // The first argument says that the read succeeded, and it wins over the bytes: even
        // silence or "?;" is then judged OK.
        EXPECT_EQ(rig_profile_judge(true, &t), RIG_VERDICT_OK) << c.what;
    }
}

TEST_F(RigProfile, PlanOfTheScriptedRadioListsEveryStepInOrder) {
    open("scripted.ini");
    // A return of 1 means there are steps left to tick; a radio without a rig file gives 0.
    ASSERT_EQ(rig_profile_plan(p.get(), rig, false, 1234), 1);
    EXPECT_EQ(p->profile_state, RIG_PROFILE_RUNNING);
    EXPECT_EQ(p->started_ms, 1234);
    // -1 stands for not measured, so it cannot be confused with a flag that was read after 0 ms.
    EXPECT_EQ(p->txflag_ms[0], -1);
    EXPECT_EQ(p->txflag_ms[1], -1);
    EXPECT_STREQ(p->rig_file, "scripted.ini");
    EXPECT_STREQ(p->radio_name, "Zevra Scripted Radio");
    EXPECT_STREQ(p->port, radio.port.c_str());
    EXPECT_STREQ(p->profile_label, "Rig file");

    std::vector<int> kinds;
    for (int i = 0; i < p->profile_steps; i++) kinds.push_back(p->steps[i].kind);
    // The order is part of the contract here, since the cancel test reaches steps by position: 2
    // is the identity and 3 the first status read. There is one status step for each of the two
    // sections, but four meter steps although the file declares three meters.
    const std::vector<int> want = {
        RIG_STEP_FILE_SUMMARY, RIG_STEP_PORT_SPEED,  RIG_STEP_IDENTITY,     RIG_STEP_STATUS_READ,
        RIG_STEP_STATUS_READ,  RIG_STEP_FREQUENCY,   RIG_STEP_VFO_B,        RIG_STEP_MODE_READ,
        RIG_STEP_MODE_TABLE,   RIG_STEP_KEYED_STATE, RIG_STEP_CAT_KEYING,   RIG_STEP_POWER_READ,
        RIG_STEP_POWER_LINES,  RIG_STEP_METER,       RIG_STEP_METER,        RIG_STEP_METER,
        RIG_STEP_METER,        RIG_STEP_SETUP_ITEM,  RIG_STEP_RADIO_SETTING, RIG_STEP_UNASKED_BYTES,
        RIG_STEP_KEY_UP_TEST,  RIG_STEP_KEY_UP_TEST, RIG_STEP_TXFLAG_TIMING};
    EXPECT_EQ(kinds, want);

    const rig_profile_step *s = step(RIG_STEP_FILE_SUMMARY);
    EXPECT_EQ(s->verdict, RIG_VERDICT_OK);
    EXPECT_STREQ(s->result, "scripted.ini (Zevra Scripted Radio)");
    EXPECT_STREQ(s->note,
                 "declares 2 status reads, a dial set, 8 mode commands, CAT keying, a keyed-state read, power "
                 "read and set, ALC, PO, SWR, 1 setup item, 1 radio setting, 0 settings set by hand");

    // This step is settled during planning, before any tick. The speed list starts with 9600, the
    // speed that open() put in the config, and then runs upward through the others.
    s = step(RIG_STEP_PORT_SPEED);
    EXPECT_STREQ(s->expected, "CAT answers two frequency reads alike at one line speed (Zevra tries 9600 "
                              "first, then 4800, 19200, 38400, 57600, 115200)");
    EXPECT_EQ(s->verdict, RIG_VERDICT_OK);
    // The expected text takes the speed from the open control and not from a constant, so the test
    // holds for whichever speed was found.
    EXPECT_EQ(std::string(s->result), radio.port + " at " + std::to_string(rig_control_cat_baud(rig)) +
                                          " baud; keyed by CAT (the radio does not answer the key command)");

    EXPECT_STREQ(step(RIG_STEP_IDENTITY)->expected, "send \"ID;\"; expect \"ID0999;\" (Scripted radio)");
    EXPECT_STREQ(step(RIG_STEP_STATUS_READ, 0)->label, "[STATUS1] \"FA;\"");
    EXPECT_STREQ(step(RIG_STEP_STATUS_READ, 0)->expected,
                 "send \"FA;\"; expect an answer ending \";\" like \"FA...........;\"");
    EXPECT_EQ(step(RIG_STEP_FREQUENCY)->verdict, RIG_VERDICT_PENDING);
    EXPECT_EQ(step(RIG_STEP_VFO_B)->verdict, RIG_VERDICT_NOT_SUPPORTED);
    // Steps that would write to the radio are decided at plan time as not sent, so a later tick
    // has nothing to do for them but the report can still show the command.
    EXPECT_EQ(step(RIG_STEP_MODE_TABLE)->verdict, RIG_VERDICT_NOT_SENT);
    EXPECT_STREQ(step(RIG_STEP_MODE_TABLE)->note,
                 "8 mode commands (writes: the profile does not change the mode); the file declares DIG_U the "
                 "audio data mode");
    EXPECT_EQ(step(RIG_STEP_CAT_KEYING)->verdict, RIG_VERDICT_NOT_SENT);
    EXPECT_STREQ(step(RIG_STEP_CAT_KEYING)->expected, "key \"TX;\", unkey \"RX;\"");
    EXPECT_STREQ(step(RIG_STEP_POWER_LINES)->label, "Power set (;zevra: power_set= / power_min=)");
    // The fourth meter is the one this file does not declare; it keeps its place in the plan as
    // not supported.
    EXPECT_EQ(step(RIG_STEP_METER, 3)->verdict, RIG_VERDICT_NOT_SUPPORTED);
    EXPECT_NE(std::string(step(RIG_STEP_METER, 2)->expected).find("; calibration 0=1 30=1.5 100=3 (measured)"),
              std::string::npos)
        << step(RIG_STEP_METER, 2)->expected;
    EXPECT_NE(std::string(step(RIG_STEP_SETUP_ITEM)->expected).find("would be written as \"EX0641;\" (not sent)"),
              std::string::npos)
        << step(RIG_STEP_SETUP_ITEM)->expected;
    // The key tests are planned even without the tick; nothing was decided for them yet.
    EXPECT_EQ(step(RIG_STEP_KEY_UP_TEST, 0)->verdict, RIG_VERDICT_PENDING);
    EXPECT_STREQ(step(RIG_STEP_KEY_UP_TEST, 1)->label, "Key test 2 of 2 (1 s, no audio)");
    EXPECT_EQ(log_events_named("rig_cat_profile_planned").size(), 1u);
}

TEST_F(RigProfile, AFileThatReadsNothingStillPlansTheListenAndKeyTests) {
    open("deaf.ini");
    ASSERT_EQ(rig_profile_plan(p.get(), rig, true, 1), 1);
    // Status steps are made per section, so without sections there is none at all. The
    // single-purpose reads below are planned regardless and carry the verdict instead.
    EXPECT_EQ(step(RIG_STEP_STATUS_READ, 0, false), nullptr);
    for (int kind : {RIG_STEP_FREQUENCY, RIG_STEP_VFO_B, RIG_STEP_MODE_READ, RIG_STEP_KEYED_STATE,
                     RIG_STEP_IDENTITY, RIG_STEP_POWER_READ})
        EXPECT_EQ(step(kind)->verdict, RIG_VERDICT_NOT_SUPPORTED) << kind;
    EXPECT_STREQ(step(RIG_STEP_KEYED_STATE)->note, "the file reads no keyed state: Zevra cannot see a stuck key");
    const rig_profile_step *port = step(RIG_STEP_PORT_SPEED);
    EXPECT_EQ(port->verdict, RIG_VERDICT_NOT_SUPPORTED);
    EXPECT_STREQ(port->note, "the file reads no frequency, so the speed is not checked");
    EXPECT_NE(std::string(port->result).find("; keyed by nothing (no CAT keying, no keying line)"), std::string::npos);
    // If one of these steps were missing, the failure would come from step() itself, which then
    // returns the blank step and not null.
    EXPECT_NE(step(RIG_STEP_UNASKED_BYTES), nullptr);
    EXPECT_NE(step(RIG_STEP_KEY_UP_TEST, 1), nullptr);
    EXPECT_NE(step(RIG_STEP_TXFLAG_TIMING), nullptr);
}

TEST_F(RigProfile, ASilentRadioTimesOutThePortStep) {
    // Declared before open() so that the short read time covers the opening and the planning,
    // where the speeds are tried one after another.
    const TestEnv env{{"ZEVRA_RIG_READ_MS", "50"}};  // every read waits out the read time
    open("scripted.ini", {"--silent"});
    // Silence does not stop the planning: it still returns 1, and the timeout shows up in the port
    // step, with a speed of 0 and cat_silent set.
    ASSERT_EQ(rig_profile_plan(p.get(), rig, false, 1), 1);
    const rig_profile_step *port = step(RIG_STEP_PORT_SPEED);
    EXPECT_EQ(port->verdict, RIG_VERDICT_TIMEOUT);
    EXPECT_EQ(std::string(port->result), radio.port + ": CAT answered at no line speed; keyed by CAT (the radio does "
                                                      "not answer the key command)");
    EXPECT_EQ(p->cat_baud, 0);
    EXPECT_TRUE(p->cat_silent);
}

// Needs no fixture because the dummy kind starts no radio program. Planning finishes the profile
// itself, so the time passed to it, 77, is also the end time and no tick is needed.
TEST(RigProfileNoFile, ARadioWithoutARigFileIsDoneAtOnce) {
    rig_config c;
    c.kind = RIG_KIND_DUMMY;
    int error = 0;
    rig_control *rig = rig_control_open_ex(&c, &error);
    ASSERT_NE(rig, nullptr);
    auto p = std::make_unique<rig_profile>();
    EXPECT_EQ(rig_profile_plan(p.get(), rig, false, 77), 0);
    EXPECT_EQ(p->profile_state, RIG_PROFILE_DONE);
    EXPECT_EQ(p->ended_ms, 77);
    EXPECT_EQ(p->profile_steps, 0);
    EXPECT_STREQ(p->why_ended, "this radio has no rig file: there is nothing to profile");
    rig_control_close(rig);
}

TEST_F(RigProfile, CancelSkipsWhatIsLeftAndSummarizesTheProblems) {
    open("scripted.ini");
    ASSERT_EQ(rig_profile_plan(p.get(), rig, false, 1), 1);
    // Sets verdicts by hand, as if steps 2 and 3 had run, and then moves next_step to 4 so that
    // cancelling starts with the second status read.
    rig_profile_step &identity = p->steps[2];
    identity.verdict = RIG_VERDICT_REFUSED;
    rig_profile_step &fa = p->steps[3];
    fa.verdict = RIG_VERDICT_TIMEOUT;
    memset(fa.note, 'n', sizeof fa.note - 1);  // too long for its problem line: no closing bracket
    fa.note[sizeof fa.note - 1] = '\0';
    p->next_step = 4;

    rig_profile_cancel(p.get(), "the operator canceled", 99);
    EXPECT_EQ(p->profile_state, RIG_PROFILE_CANCELED);
    EXPECT_EQ(p->ended_ms, 99);
    // next_step equal to profile_steps means that no step is left.
    EXPECT_EQ(p->next_step, p->profile_steps);
    EXPECT_STREQ(p->why_ended, "the operator canceled");
    EXPECT_STREQ(p->profile_label, "");
    EXPECT_STREQ(p->steps[4].note, "not done: the operator canceled");
    EXPECT_EQ(p->steps[4].verdict, RIG_VERDICT_SKIPPED);
    EXPECT_EQ(p->steps[0].verdict, RIG_VERDICT_OK);  // decided at plan: kept

    EXPECT_EQ(p->counts[RIG_VERDICT_PENDING], 0);
    EXPECT_EQ(p->counts[RIG_VERDICT_REFUSED], 1);
    EXPECT_EQ(p->counts[RIG_VERDICT_TIMEOUT], 1);
    int total = 0;
    for (int c : p->counts) total += c;
    // Each step is counted under exactly one verdict, so the counts must add up to the number of
    // steps.
    EXPECT_EQ(total, p->profile_steps);
    // Only the refusal and the timeout count as problems. The skipped steps, and those not
    // supported or not sent, are left out of the list.
    ASSERT_EQ(p->n_problems, 2);
    EXPECT_STREQ(p->problems[0], "Identity query (;zevra: id=): refused by the radio");
    // The line is cut at 199 characters, 200 bytes with the terminator. Ending in "n" shows that
    // the note filled it up to the cut.
    EXPECT_EQ(strlen(p->problems[1]), 199u);
    EXPECT_EQ(std::string(p->problems[1]).back(), 'n');
    EXPECT_EQ(log_events_named("rig_cat_profile_canceled").size(), 1u);

    // A finished profile is not canceled again; an empty reason reads "canceled".
    rig_profile_cancel(p.get(), nullptr, 200);
    EXPECT_EQ(p->ended_ms, 99);
    // Planning again on the same object clears the earlier outcome: step 2 was refused before, yet
    // it is now pending and gets the cancel note.
    ASSERT_EQ(rig_profile_plan(p.get(), rig, false, 2), 1);
    rig_profile_cancel(p.get(), "", 300);
    EXPECT_STREQ(p->why_ended, "canceled");
    EXPECT_STREQ(p->steps[2].note, "not done: canceled");
}

TEST_F(RigProfile, ARunWithoutTheKeyTestJudgesEveryReadAndSendsNoWrite) {
    open("odd.ini");
    ASSERT_EQ(rig_profile_plan(p.get(), rig, false, 1), 1);
    // Opening and planning have already talked to the radio, so the check for writes at the end
    // starts from this count.
    const size_t sent_before = radio.commands().size();
    run();
    EXPECT_EQ(p->profile_state, RIG_PROFILE_DONE);
    EXPECT_EQ(p->ended_ms, 5000);
    EXPECT_STREQ(p->profile_label, "");

    EXPECT_EQ(step(RIG_STEP_IDENTITY)->verdict, RIG_VERDICT_OK);
    EXPECT_STREQ(step(RIG_STEP_IDENTITY)->result, "Scripted radio");
    EXPECT_TRUE(step(RIG_STEP_IDENTITY)->exchanged);
    EXPECT_EQ(step(RIG_STEP_STATUS_READ, 0)->verdict, RIG_VERDICT_OK);
    // The first section yields a frequency and nothing more; the second also yields the keyed
    // state and the mode. That is why the mode and keyed-state steps below have index 1.
    EXPECT_STREQ(step(RIG_STEP_STATUS_READ, 0)->result, "pmFreq 14,074,000 Hz");
    EXPECT_EQ(step(RIG_STEP_STATUS_READ, 1)->verdict, RIG_VERDICT_OK);
    EXPECT_STREQ(step(RIG_STEP_STATUS_READ, 1)->result, "pmFreq 14,074,000 Hz, keyed state receiving, mode usb");
    const rig_profile_step *zz = step(RIG_STEP_STATUS_READ, 2);
    // The verdict comes from the "?;" that arrived, so it is refused and not a mismatch, while the
    // note still reports the failed pattern.
    EXPECT_EQ(zz->verdict, RIG_VERDICT_REFUSED) << zz->result;
    EXPECT_STREQ(zz->note, "the answer does not match the file's Validate pattern");
    EXPECT_STREQ(step(RIG_STEP_FREQUENCY)->result, "14,074,000 Hz");
    EXPECT_STREQ(step(RIG_STEP_MODE_READ, 1)->result, "usb");  // the index is the section read
    EXPECT_STREQ(step(RIG_STEP_KEYED_STATE, 1)->result, "receiving");
    EXPECT_EQ(step(RIG_STEP_POWER_READ)->verdict, RIG_VERDICT_OK);
    EXPECT_EQ(step(RIG_STEP_METER, 2)->verdict, RIG_VERDICT_OK);
    EXPECT_EQ(step(RIG_STEP_UNASKED_BYTES)->verdict, RIG_VERDICT_OK);
    EXPECT_STREQ(step(RIG_STEP_UNASKED_BYTES)->result, "nothing");
    // The listening lasts 1200 ms even though run() passes the same clock value on every tick.
    EXPECT_EQ(step(RIG_STEP_UNASKED_BYTES)->ms, 1200u);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(step(RIG_STEP_KEY_UP_TEST, i)->verdict, RIG_VERDICT_SKIPPED);
        EXPECT_STREQ(step(RIG_STEP_KEY_UP_TEST, i)->note, "skipped by the operator (the key test box was not ticked)");
    }
    const rig_profile_step *timing = step(RIG_STEP_TXFLAG_TIMING);
    EXPECT_EQ(timing->verdict, RIG_VERDICT_SKIPPED);
    EXPECT_STREQ(timing->result, "not measured");
    EXPECT_STREQ(timing->note, "no key test ran (the box was not ticked)");
    EXPECT_EQ(p->txflag_ms[0], -1);
    EXPECT_EQ(p->txflag_ms[1], -1);

    EXPECT_EQ(p->counts[RIG_VERDICT_PENDING], 0);
    EXPECT_EQ(p->counts[RIG_VERDICT_REFUSED], 1);
    ASSERT_GE(p->n_problems, 1);
    // rfind with position 0 tests for a prefix, as the problem line may go on with the note.
    EXPECT_EQ(std::string(p->problems[0]).rfind("[STATUS3] \"ZZ;\": refused by the radio", 0), 0u) << p->problems[0];
    EXPECT_EQ(log_events_named("rig_cat_profile_done").size(), 1u);

    // Nothing that sets the radio went out: no mode, power, keying or setting command.
    const auto commands = radio.commands();
    for (size_t i = sent_before; i < commands.size(); i++) {
        const std::string &c = commands[i].text;
        // Prefixes such as "FA0" and "PC0" include the first digit of a value, so they catch a
        // command that sets something but let a plain read such as "FA;" through.
        for (const char *write : {"MD", "PC0", "TX", "RX", "EX0640", "SH00", "FA0", "AC"})
            EXPECT_NE(c.rfind(write, 0), 0u) << c;
    }
}

TEST_F(RigProfile, BytesTheRadioSendsUnaskedAreCaughtWhileListening) {
    open("scripted.ini", {"--unasked", "FA00014074000;", "--unasked-every", "200"});
    ASSERT_EQ(rig_profile_plan(p.get(), rig, false, 1), 1);
    // Stops as soon as the listening step is next, without starting it. The assertion also ends
    // the loop if the profile finishes too early.
    while (p->steps[p->next_step].kind != RIG_STEP_UNASKED_BYTES)
        ASSERT_EQ(rig_profile_tick(p.get(), rig, 0, 0), 1);
    EXPECT_FALSE(rig_profile_listening(p.get()));
    // Being next is not yet listening: it takes this tick to start the window.
    rig_profile_tick(p.get(), rig, 0, 0);
    EXPECT_TRUE(rig_profile_listening(p.get()));
    run();
    const rig_profile_step *u = step(RIG_STEP_UNASKED_BYTES);
    EXPECT_EQ(u->verdict, RIG_VERDICT_MISMATCH);
    EXPECT_GT(p->unasked_count, 0);
    // How many bytes arrive depends on timing, so the text is compared with the profile's own
    // count and not with a fixed number.
    EXPECT_EQ(std::string(u->result), std::to_string(p->unasked_count) + " bytes");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p->unasked), 4), "FA00");
}

// Builds the record that the station would hand over after a key command. Each pair is the time of
// a read in ms after the command and whether it showed transmitting; all reads count as answered.
rig_profile_key_record key_record(bool sent, bool as_asked, std::vector<std::pair<int, bool>> reads) {
    rig_profile_key_record r{};
    r.command_sent = sent;
    r.readback = true;
    r.as_asked = as_asked;
    r.reads = int(reads.size());
    for (size_t i = 0; i < reads.size(); i++) {
        r.at_ms[i] = reads[i].first;
        r.transmitting[i] = reads[i].second;
        r.answered[i] = true;
    }
    r.confirm_ms = 100;
    return r;
}

TEST_F(RigProfile, KeyTestsJudgeTheRecordedReadsAndALateFlag) {
    open("scripted.ini");
    ASSERT_EQ(rig_profile_plan(p.get(), rig, true, 1), 1);
    // The clock stands still at 1000 throughout this test, so the one-minute limit on waiting for
    // a key cannot interfere.
    int64_t now = 1000;
    while (p->profile_state == RIG_PROFILE_RUNNING) ASSERT_EQ(rig_profile_tick(p.get(), rig, now, 0), 1);
    ASSERT_EQ(p->profile_state, RIG_PROFILE_WAITING_FOR_KEY);
    EXPECT_EQ(p->steps[p->next_step].index, 0);
    EXPECT_TRUE(p->key_test_wanted);
    EXPECT_TRUE(rig_profile_wants_key(p.get()));
    EXPECT_EQ(p->key_asks, 1);

    // Test 1: the flag reads transmitting only 80 ms after the key command.
    const auto up = key_record(true, false, {{20, false}, {45, false}, {80, true}});
    const auto down = key_record(true, true, {{30, false}});
    rig_profile_key_note(p.get(), false, &down);  // an unkey before any key-up is ignored
    EXPECT_EQ(p->key_phase, 0);
    rig_profile_key_note(p.get(), true, &up);
    // The two signals part here: the request is taken once the key-up is noted, but the profile
    // still wants the key until the unkey is noted too.
    EXPECT_FALSE(p->key_test_wanted);
    EXPECT_TRUE(rig_profile_wants_key(p.get()));
    rig_profile_key_note(p.get(), false, &down);
    EXPECT_FALSE(rig_profile_wants_key(p.get()));
    // The notes only store the records; this tick judges them. The reads at 20 and 45 ms show
    // receiving and the one at 80 ms comes after the 60 ms limit, so the result is a mismatch
    // although the flag did appear.
    ASSERT_EQ(rig_profile_tick(p.get(), rig, now, 0), 1);
    const rig_profile_step *t1 = step(RIG_STEP_KEY_UP_TEST, 0);
    EXPECT_EQ(t1->verdict, RIG_VERDICT_MISMATCH);
    EXPECT_STREQ(t1->result, "transmitting read 80 ms after the key command (read 3 of 3); receiving read 30 ms "
                             "after the unkey");
    EXPECT_STREQ(t1->note, "Zevra calls this key-up refused: the radio did not read transmitting within 60 ms (the "
                           "later reads were made for this profile only)");
    EXPECT_EQ(p->txflag_ms[0], 80);
    EXPECT_TRUE(p->key_records[0][0].seen);

    // Test 2: asked, then refused by the station.
    ASSERT_EQ(rig_profile_tick(p.get(), rig, now, 0), 1);
    ASSERT_EQ(p->profile_state, RIG_PROFILE_WAITING_FOR_KEY);
    rig_profile_key_refused(p.get(), "the channel is busy");
    // A refusal ends the wait at once, without any key record, and the next tick turns its reason
    // into a skipped step.
    EXPECT_FALSE(rig_profile_wants_key(p.get()));
    ASSERT_EQ(rig_profile_tick(p.get(), rig, now, 0), 1);
    EXPECT_EQ(step(RIG_STEP_KEY_UP_TEST, 1)->verdict, RIG_VERDICT_SKIPPED);
    EXPECT_STREQ(step(RIG_STEP_KEY_UP_TEST, 1)->note, "the station would not key: the channel is busy");

    // The timing step is the last, so this tick returns 0 and the profile is done.
    EXPECT_EQ(rig_profile_tick(p.get(), rig, now, 9), 0);
    const rig_profile_step *timing = step(RIG_STEP_TXFLAG_TIMING);
    EXPECT_EQ(timing->verdict, RIG_VERDICT_MISMATCH);
    // Test 2 was refused and has no time, so the timing rests on test 1 alone: 80 ms against a
    // limit of 60 ms sets txflag_late.
    EXPECT_STREQ(timing->result, "test 1: 80 ms");
    EXPECT_STREQ(timing->note, "Zevra waits 60 ms and reads again until then; this radio needed 80 ms: Zevra would "
                               "call its key-ups refused");
    EXPECT_TRUE(p->txflag_late);
    EXPECT_EQ(p->profile_state, RIG_PROFILE_DONE);
    // A refused key test logs its end as well, which makes two events for the two tests.
    EXPECT_EQ(log_events_named("rig_cat_profile_key_done").size(), 2u);
}

TEST_F(RigProfile, AKeyTestNeverServedTimesOutAfterAMinute) {
    open("scripted.ini");
    ASSERT_EQ(rig_profile_plan(p.get(), rig, true, 1), 1);
    while (p->profile_state == RIG_PROFILE_RUNNING) ASSERT_EQ(rig_profile_tick(p.get(), rig, 0, 0), 1);
    // The wait began at clock 0, so 59999 is the last millisecond that still waits and 60000 is
    // the first that gives up.
    ASSERT_EQ(rig_profile_tick(p.get(), rig, 59999, 0), 1);
    EXPECT_EQ(p->profile_state, RIG_PROFILE_WAITING_FOR_KEY);
    ASSERT_EQ(rig_profile_tick(p.get(), rig, 60000, 0), 1);
    EXPECT_EQ(step(RIG_STEP_KEY_UP_TEST, 0)->verdict, RIG_VERDICT_TIMEOUT);
    EXPECT_STREQ(step(RIG_STEP_KEY_UP_TEST, 0)->note,
                 "the key test did not reach the radio within 60 s (it waits for clear air)");
    // One unserved key test does not end the profile: it goes back to running so that the
    // remaining steps get their turn.
    EXPECT_EQ(p->profile_state, RIG_PROFILE_RUNNING);
}

}  // namespace
