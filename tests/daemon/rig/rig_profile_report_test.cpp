// The CAT profile's report files: their names, the port with its serial numbers left out, the text
// and JSON of a whole run on the scripted radio, the traces and key records of hand-made steps,
// cleaning and escaping, and a write that fails leaving nothing behind.
#include "daemon/rig/rig_profile_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_profile.h"
#include "daemon/rig/rig_wire.h"
#include "tests/support/log_events.h"
#include "tests/support/scripted_radio_run.h"
#include "tests/support/test_temp.h"

namespace {

// Builds epoch milliseconds from UTC fields. timegm ignores the machine's time zone, so the dates
// expected in the reports hold wherever the tests run. The tm fields count years from 1900 and
// months from 0: 2026-01-02 becomes tm_year 126 and tm_mon 0.
int64_t utc_ms(int y, int mo, int d, int h, int mi, int s) {
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return int64_t(timegm(&t)) * 1000;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// EXPECT rather than ASSERT, because gtest's fatal checks need a void function. After a failed
// render the caller still gets whatever is in out.
std::string text_of(const rig_profile *p, const rig_profile_report_info &info) {
    std::string out;
    EXPECT_TRUE(rig_profile_report_text(p, &info, &out));
    return out;
}
std::string json_of(const rig_profile *p, const rig_profile_report_info &info) {
    std::string out;
    EXPECT_TRUE(rig_profile_report_json(p, &info, &out));
    return out;
}

// The members of one JSON object value, by name (the walk fails the test on malformed text).
std::vector<std::string> member_names(const char *begin, const char *end) {
    json_walk w;
    std::vector<std::string> names;
    // Takes a begin and end pair, so the text needs no terminator of its own. Names come back in
    // document order and repeats are kept.
    EXPECT_TRUE(json_object_open(&w, begin, end));
    json_value k, v;
    while (json_object_next(&w, &k, &v)) names.push_back(json_string_text(k));
    // json_object_next returns false at the end of the object and on bad text alike; only this
    // flag tells the two apart.
    EXPECT_FALSE(w.failed);
    return names;
}

// Pins the rule for file names. A lower-case .ini ending is dropped, but .INI stays, and a name
// that is nothing but .ini is kept whole. Spaces, parentheses and slashes each become one
// underscore, so "my rig (b).INI" gives my_rig__b_.INI, and a rig file name with path parts cannot
// add a directory to the base. An empty name becomes no_rig_file.
TEST(RigProfileReport, BaseNamesCarryTheRigFileAndTheUtcStart) {
    struct Case {
        const char *rig_file;
        int64_t started;
        const char *base;
    } cases[] = {
        {"IC-7300.ini", utc_ms(2025, 3, 1, 14, 5, 9), "cat_profile_IC-7300_20250301-140509Z"},
        {"RIG-1.ini", utc_ms(2026, 1, 2, 3, 4, 5), "cat_profile_RIG-1_20260102-030405Z"},
        {"my rig (b).INI", utc_ms(2026, 1, 2, 3, 4, 5), "cat_profile_my_rig__b_.INI_20260102-030405Z"},
        {"", utc_ms(2026, 1, 2, 3, 4, 5), "cat_profile_no_rig_file_20260102-030405Z"},
        {".ini", utc_ms(2026, 1, 2, 3, 4, 5), "cat_profile_.ini_20260102-030405Z"},
        {"../../etc/x.ini", utc_ms(2026, 1, 2, 3, 4, 5), "cat_profile_.._.._etc_x_20260102-030405Z"},
    };
    // One profile serves all the cases; the base name is checked against the two fields the loop
    // sets, the rig file and the start time.
    auto p = std::make_unique<rig_profile>();
    for (const Case &c : cases) {
        snprintf(p->rig_file, sizeof p->rig_file, "%s", c.rig_file);
        p->started_ms = c.started;
        char base[160];
        rig_profile_report_base(p.get(), base, sizeof base);
        EXPECT_STREQ(base, c.base) << c.rig_file;
    }
}

// With no USB serial given (null or empty), the serial is found from the shape of the port name:
// the part after the last underscore and before -if in a by-id name, or what follows usbserial- or
// usbmodem in a /dev/cu name. A given serial is also replaced where it stands in another name, as
// in /dev/ttyUSB0-FT1234, and a name without it passes unchanged.
TEST(RigProfileReport, PortSerialNumbersAreLeftOutUnlessKept) {
    const std::string by_id = "/dev/serial/by-id/usb-Maker_Bridge_ABC123-if00-port0";
    struct Case {
        std::string port;
        const char *usb_serial;
        bool include;
        std::string shown;
    } cases[] = {
        {by_id, "", false, "/dev/serial/by-id/usb-Maker_Bridge_(serial number left out)-if00-port0"},
        {by_id, "", true, by_id},
        {by_id, "ABC123", false, "/dev/serial/by-id/usb-Maker_Bridge_(serial number left out)-if00-port0"},
        {"/dev/cu.usbserial-A5XK3RJT", nullptr, false, "/dev/cu.usbserial-(serial number left out)"},
        {"/dev/cu.usbmodem14201", nullptr, false, "/dev/cu.usbmodem(serial number left out)"},
        {"/dev/ttyUSB0", "FT1234", false, "/dev/ttyUSB0"},
        {"/dev/ttyUSB0-FT1234", "FT1234", false, "/dev/ttyUSB0-(serial number left out)"},
        {"/dev/serial/by-id/usb-X_AB-if00", "", false, "/dev/serial/by-id/usb-X_AB-if00"},  // too short
        {"", nullptr, false, ""},
    };
    for (const Case &c : cases) {
        char shown[512];
        rig_profile_report_port(c.port.c_str(), c.usb_serial, c.include, shown, sizeof shown);
        EXPECT_EQ(shown, c.shown) << c.port;
    }
}

// A profile made by hand: the steps the trace and key-record rules are about.
std::unique_ptr<rig_profile> hand_profile() {
    auto p = std::make_unique<rig_profile>();
    p->profile_state = RIG_PROFILE_CANCELED;
    p->started_ms = utc_ms(2026, 1, 2, 3, 4, 5);
    // 61.5 s on purpose: the report cuts the half second off, giving an end of 03:05:06 and a
    // length of 61 s.
    p->ended_ms = p->started_ms + 61500;
    snprintf(p->rig_file, sizeof p->rig_file, "RIG-1.ini");
    // Quotes and a backslash: the text report prints them as they are, while the JSON has to
    // escape each one.
    snprintf(p->radio_name, sizeof p->radio_name, "Test \"Radio\" \\ one");
    snprintf(p->port, sizeof p->port, "/dev/serial/by-id/usb-Maker_Bridge_ABC123-if00-port0");
    snprintf(p->why_ended, sizeof p->why_ended, "the radio's port was lost");
    p->cat_baud = 38400;
    p->key_test = true;
    // Milliseconds from the key command to the transmit flag, one entry per key test. The -1 marks
    // a test without a measurement: the JSON carries it as it is, and the text has a line for test
    // 1 alone.
    p->txflag_ms[0] = 25;
    p->txflag_ms[1] = -1;
    p->profile_steps = 3;

    rig_profile_step &a = p->steps[0];  // an answer with a serial number in it; a label with a tab
    a.kind = RIG_STEP_IDENTITY;
    a.verdict = RIG_VERDICT_OK;
    a.exchanged = true;
    a.ms = 12;
    // The tab has to come out as a single space in both formats.
    snprintf(a.label, sizeof a.label, "Identity\tquery");
    // ABC123 is the serial inside the port name above. No serial is passed in by the test, so
    // leaving it out here depends on the one found in the port name.
    snprintf(a.result, sizeof a.result, "Bridge ABC123");
    a.trace.count = 2;
    a.trace.entries[0] = {.kind = RIG_TRACE_SENT, .truncated = 0, .count = 3, .start_us = 100, .end_us = 100, .bytes = {'I', 'D', ';'}};
    // Times are in microseconds: 2000 to 11960 reads as +2.0..12.0 ms in the text, rounded to one
    // decimal, and as 2.000 and 11.960 in the JSON. The closing 0x0D cannot be printed, so it
    // shows as a dot beside its hex form.
    a.trace.entries[1] = {.kind = RIG_TRACE_RECEIVED, .truncated = 0, .count = 7, .start_us = 2000, .end_us = 11960,
                          .bytes = {'A', 'B', 'C', '1', '2', '3', 0x0D}};

    rig_profile_step &b = p->steps[1];  // sent, nothing came, and more than the trace holds
    b.kind = RIG_STEP_STATUS_READ;
    b.group = 1;
    b.verdict = RIG_VERDICT_TIMEOUT;
    b.exchanged = true;
    snprintf(b.label, sizeof b.label, "[STATUS1] \"FA;\"");
    // A full trace with overflow set makes the report end the timeline with "(more not recorded)".
    b.trace.count = RIG_TRACE_ENTRIES;
    b.trace.overflow = true;
    // Sent and waited entries alternate. The meaning of count depends on the kind: bytes for a
    // sent entry, milliseconds for a waited one, so entry 1 reads "+1.0 ms waited 50 ms". There is
    // no received entry at all, which gives "(nothing)".
    for (int i = 0; i < RIG_TRACE_ENTRIES; i++)
        b.trace.entries[i] = {.kind = uint8_t(i % 2 ? RIG_TRACE_WAITED : RIG_TRACE_SENT), .truncated = 0, .count = uint16_t(i % 2 ? 50 : 1),
                              .start_us = uint32_t(i * 1000), .end_us = uint32_t(i * 1000), .bytes = {'F'}};

    rig_profile_step &k = p->steps[2];  // a key test whose key-up was never seen
    k.kind = RIG_STEP_KEY_UP_TEST;
    k.group = 4;
    // Indexes count from 0, so this is the second key test, and its record would be
    // key_records[1]. Only key_records[0] is marked as seen below; a report that looked at the
    // wrong test would print a key-up line here.
    k.index = 1;
    k.verdict = RIG_VERDICT_SKIPPED;
    snprintf(k.label, sizeof k.label, "Key test 2 of 2 (1 s, no audio)");
    p->key_records[0][0].seen = true;  // test 1's record is not this step's
    // Has to come after the verdicts are set: nothing above fills the counts or the problem list
    // that the report prints.
    rig_profile_summarize(p.get());
    return p;
}

TEST(RigProfileReport, TracesKeyRecordsAndTextsOfHandMadeSteps) {
    auto p = hand_profile();
    // No rig file path is given, so the text has no section of rig file commands and the JSON has
    // an empty rig_file_lines.
    rig_profile_report_info info;
    info.station = "N0CALL";
    info.zevra_version = "1.0 (abc)";
    const std::string text = text_of(p.get(), info);
    // rfind with position 0 can match only at the very start, so this is a "begins with" check.
    EXPECT_EQ(text.rfind("Zevra CAT profile\n=================\n\nRadio:          Test \"Radio\" \\ one\n", 0), 0u)
        << text;
    // The line ends inside the strings matter: they pin that nothing follows on the line. The
    // result line names only verdicts that occurred, and the problem list holds the timeout but
    // not the skipped step.
    for (const char *line : {
             "Rig file:       RIG-1.ini\n",
             "Port:           /dev/serial/by-id/usb-Maker_Bridge_(serial number left out)-if00-port0\n",
             "Speed:          38400 baud\n",
             "Station:        N0CALL\n",
             "Zevra:          1.0 (abc)\n",
             "Profiled:       2026-01-02 03:04:05 UTC to 2026-01-02 03:05:06 UTC (61 s)\n",
             "Ended:          canceled: the radio's port was lost\n",
             "Key test:       ticked: the radio was keyed for 1 s with no audio, twice\n",
             "Transmit flag:  test 1: 25 ms after the key command (Zevra waits 60 ms)\n",
             "Result:         1 ok, 1 timeout, 1 skipped\nSent nothing that sets the radio, except the key tests when "
             "ticked.\n\nProblems\n--------\n  - [STATUS1] \"FA;\": timeout\n",
             "  Group                     ok  mism tmout refus n/sup  n/rd nsent  skip\n",
             "  Identity                   1     0     0     0     0     0     0     0\n",
             "  1. Identity query  [ok]  12 ms\n     group:     Identity\n",
             "     sent:      ID;\n                [49 44 3B]\n",
             "     received:  (serial number left out).\n                [41 42 43 31 32 33 0D]\n",
             "     timeline:  +0.1 ms sent 3 bytes; +2.0..12.0 ms got 7 bytes\n",
             "     result:    Bridge (serial number left out)\n",
             "     received:  (nothing)\n",
             "+1.0 ms waited 50 ms, no more; ",
             "; (more not recorded)\n",
             "  3. Key test 2 of 2 (1 s, no audio)  [skipped]\n     group:     Keying\n",
         })
        EXPECT_TRUE(has(text, line)) << line << "\n---\n" << text;
    EXPECT_FALSE(has(text, "ABC123"));
    EXPECT_FALSE(has(text, "key-up:"));  // the key test's own key-up was not seen
    EXPECT_FALSE(has(text, "The rig file's commands"));

    const std::string json = json_of(p.get(), info);
    ASSERT_EQ(json.back(), '\n');
    EXPECT_EQ(json.rfind("{\"report_format\":1,\"radio_name\":\"Test \\\"Radio\\\" \\\\ one\",", 0), 0u) << json;
    EXPECT_FALSE(has(json, "ABC123"));
    const std::vector<std::string> top = member_names(json.data(), json.data() + json.size());
    const std::vector<std::string> want = {
        "report_format", "radio_name",   "rig_file",        "rig_file_where", "port_shown", "cat_baud",
        "cat_silent",    "station",      "zevra_version",   "started_utc",    "ended_utc",  "profile_state",
        "why_ended",     "key_test",     "keyup_settle_ms", "txflag_late",    "txflag_ms",  "counts",
        "problems",      "steps",        "rig_file_lines"};
    // Compares names and order, so a member added to, removed from or moved in the report needs a
    // change here, and a changed number also needs one in the count of 21 in the whole-run test.
    EXPECT_EQ(top, want);
    EXPECT_EQ(json_get_int(json.c_str(), "cat_baud", 0), 38400);
    // Unlike the result line of the text, the JSON lists verdicts with a count of zero too.
    EXPECT_TRUE(has(json, "\"counts\":{\"ok\":1,\"mismatch\":0,\"timeout\":1,\"refused\":0,\"not_supported\":0,"
                          "\"not_readable\":0,\"not_sent\":0,\"skipped\":1}"));
    EXPECT_TRUE(has(json, "\"steps\":[{\"n\":1,\"group\":\"Identity\",\"label\":\"Identity query\",\"verdict\":\"ok\""));
    EXPECT_TRUE(has(json, "},{\"n\":2,"));
    // Microseconds are written as milliseconds with three decimals, so 100 becomes 0.100.
    EXPECT_TRUE(has(json, "\"timeline\":[{\"what\":\"sent\",\"at_ms\":0.100,\"bytes\":3,\"data_hex\":\"49 44 3B\","
                          "\"data_text\":\"ID;\"},{\"what\":\"received\",\"at_ms\":2.000,\"end_ms\":11.960,\"bytes\":7,"));
    EXPECT_TRUE(has(json, "{\"what\":\"waited\",\"at_ms\":1.000,\"waited_ms\":50}"));
    EXPECT_TRUE(has(json, "\"trace_overflow\":true"));
    EXPECT_TRUE(has(json, "\"key_up\":{\"seen\":false},\"unkey\":{\"seen\":false}}"));
    EXPECT_TRUE(has(json, "\"txflag_ms\":[25,-1]"));
    EXPECT_TRUE(has(json, "\"rig_file_lines\":\"\"}"));

    // Kept serial numbers stay.
    info.include_usb_serial = true;
    EXPECT_TRUE(has(text_of(p.get(), info), "ABC123"));
    EXPECT_TRUE(has(json_of(p.get(), info), "usb-Maker_Bridge_ABC123-if00"));
}

// Runs a complete profile against the scripted radio before each test, so the tests only write and
// read reports. SetUp has a fixed order: the rig file is written and its folder registered before
// the control opens it by name, and the radio is started before its port is read. The finished
// profile stays in p, while reports go to a folder apart from the rig files.
class RigProfileReportRun : public ::testing::Test {
protected:
    TestTempDir rigs{"zevra-report-rigs"};
    TestTempDir out{"zevra-reports"};
    ScriptedRadio radio;
    rig_control *rig = nullptr;
    std::unique_ptr<rig_profile> p = std::make_unique<rig_profile>();

    void SetUp() override {
        log_events_start();
        rig_wire_reset_for_test();
        const std::string fixture = test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR));
        // A status read the radio refuses, and a comment with a control sequence in a kept line.
        ASSERT_TRUE(test_write_file(rigs.path + "/odd.ini",
                                    fixture + "\n[STATUS3]\nCommand=(ZZ;)\nReplyEnd=(;)\nValidate=(ZZ.;)\n"
                                              ";zevra: about=\x1b[31mred\x1b[0m\ttab\n"));
        const char *dirs[] = {rigs.path.c_str()};
        rig_files_set_dirs(dirs, 1);
        ASSERT_TRUE(radio.start(ZEVRA_BIN_DIR)) << radio.output();
        rig_config c;
        c.kind = RIG_KIND_OMNIRIG;
        c.device = radio.port.c_str();
        c.ini = "odd.ini";
        c.baud = 9600;
        rig = rig_control_open_ex(&c, nullptr);
        ASSERT_NE(rig, nullptr);
        // Planned without key tests. The start time is passed in rather than read from a clock,
        // which makes the report's file name predictable.
        ASSERT_EQ(rig_profile_plan(p.get(), rig, false, utc_ms(2026, 1, 2, 3, 4, 5)), 1);
        // Each tick gets the same wall time, 30 s after the start, which is where the report's
        // "(30 s)" comes from. The limit of 1000 ticks turns a run that never ends into a failure
        // of the check below instead of a hang.
        for (int i = 0; i < 1000 && rig_profile_tick(p.get(), rig, 0, utc_ms(2026, 1, 2, 3, 4, 35)); i++) {
        }
        ASSERT_EQ(p->profile_state, RIG_PROFILE_DONE);
    }
    // gtest calls this after a failed SetUp as well, when rig may still be null. The rig folders
    // are a setting outside this object, so they are cleared for the tests that follow.
    void TearDown() override {
        rig_control_close(rig);
        radio.stop();
        rig_files_set_dirs(nullptr, 0);
    }
};

TEST_F(RigProfileReportRun, BothFilesOfAWholeRunAreWrittenAndQuoteTheRigFile) {
    rig_profile_report_info info;
    info.station = "N0CALL";
    info.rig_file_where = "the station's rigs folder";
    info.rig_path = p->ini_path;
    // The radio's answer ID0999; has to read ID(serial number left out); in the report, so a given
    // serial is replaced in received text and not only in the port name.
    info.usb_serial = "0999";  // found in the identity answer too
    ASSERT_TRUE(rig_profile_report_write(p.get(), out.path.c_str(), &info));
    const std::string base = out.path + "/cat_profile_odd_20260102-030405Z";
    EXPECT_EQ(std::string(p->report_path), base + ".txt");
    EXPECT_EQ(std::string(p->report_json_path), base + ".json");
    const auto written = log_events_named("rig_cat_profile_report");
    // One event covers the text and JSON files together.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(log_event_field(written[0], "written"), "true");
    EXPECT_FALSE(std::filesystem::exists(base + ".txt.tmp"));

    const std::string text = test_read_file(base + ".txt");
    // Lines starting with ;zevra: are kept although they are comments, while ordinary comments go.
    // In the about line the whole colour sequence disappears, not just its escape byte, and the
    // tab turns into a space.
    for (const char *line : {"Radio:          Zevra Scripted Radio\n",
                             "Rig file:       odd.ini (the station's rigs folder)\n", "Speed:          9600 baud\n",
                             "Profiled:       2026-01-02 03:04:05 UTC to 2026-01-02 03:04:35 UTC (30 s)\n",
                             "Ended:          done\n", "Transmit flag:  not measured\n",
                             "  - [STATUS3] \"ZZ;\": refused by the radio",
                             "     received:  ID(serial number left out);\n",
                             "\nThe rig file's commands (its comments left out)\n---",
                             "\n  [STATUS1]\n  Command=(FA;)\n", "\n  ;zevra: name=Zevra Scripted Radio\n",
                             "\n  ;zevra: about=red tab\n"})
        EXPECT_TRUE(has(text, line)) << line;
    EXPECT_FALSE(has(text, "0999"));
    EXPECT_FALSE(has(text, "; The scripted radio of the tests"));
    EXPECT_FALSE(has(text, "\x1b"));
    for (int i = 0; i < p->profile_steps; i++) {
        char head[160];
        // Steps are numbered from 1 and padded to three places, so index 0 gives "  1. ".
        snprintf(head, sizeof head, "%3d. %s  [%s]", i + 1, p->steps[i].label, rig_profile_verdict_words(p->steps[i].verdict));
        EXPECT_TRUE(has(text, head)) << head;
    }

    const std::string json = test_read_file(base + ".json");
    EXPECT_EQ(member_names(json.data(), json.data() + json.size()).size(), 21u);
    EXPECT_EQ(json_get_int(json.c_str(), "report_format", 0), 1);
    EXPECT_FALSE(has(json, "0999"));
    json_walk w;
    json_value steps = json_member(json.c_str(), "steps"), step;
    ASSERT_TRUE(json_array_open(&w, steps));
    int n = 0;
    while (json_array_next(&w, &step)) {
        // The steps have to be numbered 1, 2, 3 and so on without a gap. The element is a range
        // inside the larger text, so it is copied into a string to give json_get_int a terminated
        // one.
        n++;
        EXPECT_EQ(json_get_int(std::string(step.begin, step.len).c_str(), "n", 0), n);
    }
    EXPECT_FALSE(w.failed);
    EXPECT_EQ(n, p->profile_steps);
    // Decodes the JSON string first, so the checks below compare real line breaks and not their
    // escapes.
    const std::string lines = json_string_text(json_member(json.c_str(), "rig_file_lines"));
    EXPECT_TRUE(has(lines, "[STATUS1]\nCommand=(FA;)\n"));
    EXPECT_EQ(lines.find("; The scripted"), std::string::npos);
}

TEST_F(RigProfileReportRun, AFailedWriteLeavesNoFileAndNoPath) {
    rig_profile_report_info info;
    // The writer is expected to fail on a folder that does not exist, not to create it.
    const std::string missing = out.path + "/not-there";
    EXPECT_FALSE(rig_profile_report_write(p.get(), missing.c_str(), &info));
    EXPECT_STREQ(p->report_path, "");
    EXPECT_STREQ(p->report_json_path, "");
    const auto lines = log_events_named("rig_cat_profile_report");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(log_event_field(lines[0], "written"), "false");
    EXPECT_EQ(log_event_text(lines[0], "level"), "error");

    // An old report at the path stays whole when the new one cannot be written; a written one
    // replaces it.
    ASSERT_TRUE(rig_profile_report_write(p.get(), out.path.c_str(), &info));
    // The same profile and folder give the same file name every time, so each later write aims at
    // this path.
    const std::string path = p->report_path;
    ASSERT_TRUE(test_write_file(path, "old"));
    // A directory under the temporary name keeps the writer from opening its .tmp file, so it
    // fails before it reaches the old report.
    std::filesystem::create_directory(path + ".tmp");
    EXPECT_FALSE(rig_profile_report_write(p.get(), out.path.c_str(), &info));
    EXPECT_EQ(test_read_file(path), "old");
    std::filesystem::remove(path + ".tmp");
    ASSERT_TRUE(rig_profile_report_write(p.get(), out.path.c_str(), &info));
    EXPECT_NE(test_read_file(path), "old");
}

}  // namespace
