// The saved-settings file and the consent records as text and on disk, the consent check, raw
// values in words, the number format and the passband and manual-step pickers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "daemon/rig/rig_omnirig.h"
#include "daemon/rig/rig_settings.h"
#include "tests/support/test_temp.h"

namespace {

// Each call gives a fresh, value-initialised store on the heap, so a test starts with no sections.
std::unique_ptr<rig_saved_store> store() { return std::make_unique<rig_saved_store>(); }

TEST(RigSaved, ParseKeepsTheFirstOfEachAndDropsBadLines) {
    const char *text =
        "# comment\n"
        "DI;@2.1.text\t7\tbefore any header\n"
        "[scripted.ini] 1700000000000\n"
        "DI;@2.1.text\t0\tdata_input\r\n"
        "DI;@2.1.text\t1\ta repeat keeps the first\n"
        "SH;@2.2.text\t5x\tletters after the digits\n"
        "SH;@2.2.text\t5\n"
        "AC;@2.1.text\t1\tauto_info\n"
        "[other.ini] 1\n"
        "DI;@2.1.text\t1\tdata_input\n"
        "[scripted.ini] 2\n"
        "XX;@1.1.text\t9\tunder a repeated section\n"
        "[empty.ini] 3\n"
        "[no close\n";
    // Three values are kept in all: two under scripted.ini and one under other.ini. The line
    // before any header, the repeated key and the unclosed header add nothing, and empty.ini does
    // not count as a section because it holds no value.
    auto s = store();
    EXPECT_EQ(rig_saved_parse(text, s.get()), 3);
    ASSERT_EQ(s->count, 2);
    const rig_saved_section *a = rig_saved_find(s.get(), "scripted.ini");
    ASSERT_NE(a, nullptr);
    // The second [scripted.ini] header neither changes the first one's time nor opens it again,
    // which is why the XX key below it is not found.
    EXPECT_EQ(a->saved_ms, 1700000000000);
    // The two are DI and AC. Neither SH line counts: one has letters after its digits, the other
    // has no second tab. A line without a name still needs that tab, and the formatter writes it.
    ASSERT_EQ(a->count, 2);
    EXPECT_EQ(rig_saved_entry(a, "DI;@2.1.text")->value, 0.0);
    // The line ended in CR LF, so this also shows that the carriage return does not stay in the
    // name.
    EXPECT_STREQ(rig_saved_entry(a, "DI;@2.1.text")->name, "data_input");
    EXPECT_EQ(rig_saved_entry(a, "XX;@1.1.text"), nullptr);
    double v = -1;
    // The search leaves out the section named. DI is found with 1 in other.ini, not with
    // scripted.ini's own 0, while AC, held by scripted.ini alone, gives 0.
    EXPECT_EQ(rig_saved_find_other(s.get(), "scripted.ini", "DI;@2.1.text", &v), 1);
    EXPECT_EQ(v, 1.0);
    EXPECT_EQ(rig_saved_find_other(s.get(), "scripted.ini", "AC;@2.1.text", &v), 0);
}

TEST(RigSaved, FormatParseRoundTripAndDrop) {
    auto s = store();
    rig_saved_section *sec = rig_saved_get(s.get(), "scripted.ini", 42);
    ASSERT_NE(sec, nullptr);
    EXPECT_TRUE(rig_saved_add(sec, "DI;@2.1.text", nullptr, 0.1));
    EXPECT_FALSE(rig_saved_add(sec, "DI;@2.1.text", nullptr, 1.0));
    // A tab separates the fields, so one inside a key is stored as a space. From here on the key
    // is "a b", and that form is the one to drop it by.
    EXPECT_TRUE(rig_saved_add(sec, "a\tb", nullptr, -3.5));
    EXPECT_FALSE(rig_saved_add(sec, "", nullptr, 1.0));
    EXPECT_FALSE(rig_saved_add(sec, std::string(160, 'x').c_str(), nullptr, 1.0));
    // Names that could not head a section are refused.
    for (const char *bad : {"", "a]b.ini", "tab\t.ini", "line\n.ini"}) EXPECT_EQ(rig_saved_get(s.get(), bad, 1), nullptr) << bad;
    EXPECT_EQ(rig_saved_get(s.get(), std::string(96, 'r').c_str(), 1), nullptr);
    char buf[4096];
    const int n = rig_saved_format(s.get(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    const std::string text(buf, size_t(n));
    // rfind from position 0 is a prefix test: the text must begin with this header.
    EXPECT_EQ(text.rfind("# Zevra: radio settings as they were before Zevra first set its own\n# (Settings", 0), 0u);
    EXPECT_NE(text.find("# [<rig file>] <when saved, ms>, then <setting key>\\t<value>\\t<name>.\n"), std::string::npos);
    // Values carry 17 significant digits, so 0.1 is written as 0.10000000000000001 and reads back
    // as exactly the same double. With fewer digits the equality check after the parse could fail
    // for other values.
    EXPECT_NE(text.find("[scripted.ini] 42\nDI;@2.1.text\t0.10000000000000001\t\na b\t-3.5\t\n"), std::string::npos);
    auto back = store();
    EXPECT_EQ(rig_saved_parse(buf, back.get()), 2);
    EXPECT_EQ(rig_saved_entry(&back->sections[0], "DI;@2.1.text")->value, 0.1);
    // Text that does not fit gives -1, not a shortened file; the first header line alone is longer
    // than 40 bytes.
    EXPECT_EQ(rig_saved_format(s.get(), buf, 40), -1);
    rig_saved_drop_everywhere(s.get(), "DI;@2.1.text");
    rig_saved_drop_everywhere(s.get(), "a b");
    // A section goes with its last value, so dropping both keys leaves no section behind.
    EXPECT_EQ(s->count, 0);
}

TEST(RigSaved, FilesAreReplacedWholeAndTheSideFileIsRead) {
    TestTempDir dir("zevra-saved");
    const std::string path = dir.path + "/rig_settings_saved.txt";
    auto s = store();
    EXPECT_TRUE(rig_saved_load(path.c_str(), s.get())) << "no file: an empty store";
    EXPECT_EQ(s->count, 0);
    rig_saved_add(rig_saved_get(s.get(), "scripted.ini", 7), "DI;@2.1.text", nullptr, 0);
    ASSERT_TRUE(rig_saved_save(path.c_str(), s.get()));
    EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
    // A save cut short between the old file's removal and the rename leaves only the side file.
    ASSERT_EQ(rename(path.c_str(), (path + ".tmp").c_str()), 0);
    auto back = store();
    ASSERT_TRUE(rig_saved_load(path.c_str(), back.get()));
    EXPECT_EQ(back->count, 1);
    // The side file is removed so that the next save starts with neither file and has to create
    // the main one, whose removal is then checked.
    unlink((path + ".tmp").c_str());
    ASSERT_TRUE(rig_saved_save(path.c_str(), s.get()));
    rig_saved_drop_everywhere(s.get(), "DI;@2.1.text");
    EXPECT_TRUE(rig_saved_save(path.c_str(), s.get()));
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "a store without values removes the file";
    EXPECT_FALSE(rig_saved_load("", s.get()));
    EXPECT_FALSE(rig_saved_load(dir.path.c_str(), s.get())) << "a folder is no file";
}

// Builds a record from entries in the order signature, has_read, read, proposed: {"SH", 1, 5, 9}
// is a setting read as 5 with 9 proposed. When has_read is 0 the read number carries no meaning.
rig_consent_record consent(int answer, std::initializer_list<rig_consent_entry> entries) {
    rig_consent_record r{};
    r.answer = answer;
    for (const rig_consent_entry &e : entries) rig_consent_add(&r, e.signature, e.has_read, e.read, e.proposed);
    return r;
}

TEST(RigConsent, TextFormAndOnceStoredAsAsk) {
    rig_consent_record r = consent(RIG_CONSENT_ONCE, {{"DI;@2.1.text", 1, 0, 1}, {"mode", 0, 5, 8}});
    char buf[512];
    ASSERT_GT(rig_consent_format(&r, buf, sizeof buf), 0);
    // A one-time yes is written as ask, so it cannot come back from storage as a standing answer.
    // The unread entry shows "?" and its 5 is lost.
    EXPECT_STREQ(buf, "answer=ask\nDI;@2.1.text\t0\t1\nmode\t?\t8\n");
    r.answer = RIG_CONSENT_NEVER;
    rig_consent_format(&r, buf, sizeof buf);
    rig_consent_record back{};
    ASSERT_TRUE(rig_consent_parse_text(buf, &back));
    EXPECT_EQ(back.answer, RIG_CONSENT_NEVER);
    ASSERT_EQ(back.count, 2);
    EXPECT_FALSE(back.entries[1].has_read);
    EXPECT_FALSE(rig_consent_parse_text("DI;\t0\t1\n", &back)) << "no answer line";
    // A failed parse also clears the record: the two entries from the parse before must not
    // survive in it.
    EXPECT_EQ(back.count, 0);
    ASSERT_TRUE(rig_consent_parse_text("answer=apply\nDI;\tx\t1\nSH;\t5\t9\n", &back));
    EXPECT_EQ(back.count, 1) << "an entry whose numbers do not read is skipped";
}

TEST(RigConsent, CheckTellsWhyTheOperatorIsAskedAgain) {
    const rig_consent_record apply = consent(RIG_CONSENT_APPLY, {{"DI", 1, 0, 1}, {"SH", 1, 5, 9}});
    struct Case {
        const char *name;
        rig_consent_record stored, current;
        // An answer of 0 means ask, 1 apply and 2 never. Reason 0 means no question, 1 no standing
        // answer, 2 a changed list or proposed value, 3 a radio value that is neither the stored
        // old one nor the proposed one. For SH, stored as 5 to 9, a reading of 5 or 9 still
        // applies, while 7 asks again. Entry order does not matter, and an unread value does not
        // ask.
        int answer, reason;
    } cases[] = {
        {"first", consent(RIG_CONSENT_ASK, {}), consent(0, {{"DI", 1, 0, 1}}), 0, 1},
        {"once is not standing", consent(RIG_CONSENT_ONCE, {{"DI", 1, 0, 1}}), consent(0, {{"DI", 1, 0, 1}}), 0, 1},
        {"old value", apply, consent(0, {{"SH", 1, 5, 9}, {"DI", 1, 0, 1}}), 1, 0},
        {"proposed value", apply, consent(0, {{"DI", 1, 1, 1}, {"SH", 1, 9, 9}}), 1, 0},
        {"unread", apply, consent(0, {{"DI", 0, 0, 1}, {"SH", 1, 9, 9}}), 1, 0},
        {"radio_changed", apply, consent(0, {{"DI", 1, 0, 1}, {"SH", 1, 7, 9}}), 0, 3},
        {"list shorter", apply, consent(0, {{"DI", 1, 0, 1}}), 0, 2},
        {"value wanted changed", apply, consent(0, {{"DI", 1, 0, 2}, {"SH", 1, 5, 9}}), 0, 2},
        {"never holds", consent(RIG_CONSENT_NEVER, {{"DI", 1, 0, 1}}), consent(0, {{"DI", 1, 7, 1}}), 2, 0},
    };
    for (const Case &c : cases) {
        // Starts at a value no case expects, so a check that leaves the reason unset fails.
        int reason = -1;
        EXPECT_EQ(rig_consent_check(&c.stored, &c.current, &reason), c.answer) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name << " " << rig_ask_reason_name(reason);
    }
}

TEST(RigValueWords, TablesNumbersAndModes) {
    // The first table is a scale: text = base + step * (code - first), so code 3 gives 100 + 50 *
    // 3 = 250 Hz. A last of -1 sets no upper end, as 40000 shows. Code -1 lies below first but is
    // the off code, and 2.5 is no whole code, so it stays a plain number.
    omni_setting_decl s{};
    s.tables[0].kind = 2;
    s.tables[0].first = 0;
    s.tables[0].last = -1;
    s.tables[0].base = 100;
    s.tables[0].step = 50;
    std::snprintf(s.tables[0].unit, sizeof s.tables[0].unit, "Hz");
    s.tables[0].has_off = 1;
    s.tables[0].off_code = -1;
    std::snprintf(s.tables[0].off_label, sizeof s.tables[0].off_label, "off");
    char buf[64];
    struct Case {
        double value;
        uint32_t mode;
        const char *text;
    } cases[] = {{3, 0, "250 Hz"}, {2.5, 0, "2.5"}, {-1, 0, "off"}, {40000, 0, "2,000,100 Hz"}};
    for (const Case &c : cases) {
        rig_value_text(&s, c.value, c.mode, buf, sizeof buf);
        EXPECT_STREQ(buf, c.text) << c.value;
    }
    // A table tied to data-usb, read in usb: no words, the number with the mode it was read in.
    s.tables[0].mode = RIG_MODE_DATA_USB;
    // The second table lists single codes and keeps mode 0, so it serves every mode. Code 3 is in
    // both tables, which shows which one wins; code 4 is in this list nowhere, so in USB it falls
    // through to the bare number.
    s.tables[1].kind = 1;
    s.tables[1].count = 1;
    s.tables[1].codes[0] = 3;
    std::snprintf(s.tables[1].labels[0], sizeof s.tables[1].labels[0], "three");
    rig_value_text(&s, 3, RIG_MODE_DATA_USB, buf, sizeof buf);
    EXPECT_STREQ(buf, "250 Hz") << "the mode's own table first";
    rig_value_text(&s, 3, RIG_MODE_USB, buf, sizeof buf);
    EXPECT_STREQ(buf, "three");
    rig_value_text(&s, 4, RIG_MODE_USB, buf, sizeof buf);
    EXPECT_STREQ(buf, "4 (read in USB)");
}

TEST(RigValueWords, FormatNumber) {
    struct Case {
        double v;
        const char *text;
    } cases[] = {{9876543, "9,876,543"}, {-1234, "-1,234"}, {0.25, "0.25"}, {3.0, "3"}, {0, "0"}, {999, "999"},
                 {-0.5, "-0.5"}, {1e16, "10000000000000000"}};
    char buf[48];
    for (const Case &c : cases) {
        format_number(c.v, buf);
        EXPECT_STREQ(buf, c.text) << c.v;
    }
}

TEST(RigPickers, PassbandForTheModeAndFilterSteps) {
    omni_passband pb[3]{};
    std::snprintf(pb[0].name, sizeof pb[0].name, "SSB_U");
    std::snprintf(pb[1].name, sizeof pb[1].name, "dig_u");
    std::snprintf(pb[2].name, sizeof pb[2].name, "SSB_L");
    // When both modes are USB the data passband wins over SSB_U. When they differ the first mode
    // decides, as with LSB; when the first is 0 the second is used. A mode with no matching
    // passband gives null, so the result has to be checked.
    EXPECT_EQ(rig_rx_passband_pick(pb, 3, RIG_MODE_USB, RIG_MODE_USB), &pb[1]);
    EXPECT_EQ(rig_rx_passband_pick(pb, 3, RIG_MODE_LSB, RIG_MODE_USB), &pb[2]);
    EXPECT_EQ(rig_rx_passband_pick(pb, 3, 0, RIG_MODE_DATA_USB), &pb[1]);
    EXPECT_EQ(rig_rx_passband_pick(pb, 3, RIG_MODE_USB, 0), &pb[0]);
    EXPECT_EQ(rig_rx_passband_pick(pb, 3, RIG_MODE_AM, 0), nullptr);
    EXPECT_EQ(rig_rx_passband_pick(pb, 3, 0, 0), nullptr);

    omni_manual m[5]{};
    const char *names[] = {"Roofing FILTER", "Mic gain", "DSP width", "IF shift", "Notch cut"};
    for (int i = 0; i < 5; i++) std::snprintf(m[i].setting, sizeof m[i].setting, "%s", names[i]);
    char buf[160];
    rig_manual_filter_names(m, 5, buf, sizeof buf);
    EXPECT_STREQ(buf, "Roofing FILTER, DSP width, IF shift");
    // Names are left out whole, not cut: the first two take 25 characters, and ", IF shift" would
    // make 35, too many for 30 bytes.
    rig_manual_filter_names(m, 5, buf, 30);
    EXPECT_STREQ(buf, "Roofing FILTER, DSP width");
}

// These numbers and words are fixed pairs, so renumbering a constant shows up here. An unknown
// consent number reads as "ask", the answer that grants nothing, and parsing is case-sensitive
// with -1 for no match.
TEST(RigSettingsNames, Tables) {
    EXPECT_STREQ(rig_consent_name(3), "once");
    EXPECT_STREQ(rig_consent_name(7), "ask");
    EXPECT_EQ(rig_consent_parse("never"), 2);
    EXPECT_EQ(rig_consent_parse("Never"), -1);
    EXPECT_STREQ(rig_setting_status_name(9), "sent");
    EXPECT_STREQ(rig_setting_status_name(10), "pending");
    EXPECT_STREQ(rig_settings_state_name(12), "in_place");
    EXPECT_STREQ(rig_settings_state_name(-1), "none");
    EXPECT_STREQ(rig_ask_reason_name(5), "no_echo");
}

}  // namespace
