// Drafts saved to a real file and loaded back: multi-line values, percent signs and CRs kept,
// check boxes and radios, a draft of another form, long lines and files that cannot be opened.
#include <gtest/gtest.h>

#include <string>

#include "client/forms/form_draft.h"
#include "client/forms/zvform.h"
#include "tests/client/forms/forms_fixture.h"

namespace {

using forms_fixture::named;
using forms_fixture::new_doc;

// One field of four kinds: a text line, a text area, a check box and a radio group. Both tests
// parse it afresh, so expected values depend on these names and on the choice order, Low 0 and
// High 1.
const std::string FORM =
    "zvform 1\nname: Draft\n[fields]\ntext who \"Who\"\narea notes \"Notes\"\ncheck ok \"OK\"\n"
    "radio pri \"Pri\" choices=\"Low|High\"\n[message]\n<var who>\n";

// A failed parse is reported with the parser's message but does not stop the test, and the
// document is returned either way.
std::unique_ptr<form_doc> parsed(const std::string &text) {
    auto d = new_doc();
    zvform_error err{};
    EXPECT_TRUE(zvform_parse(text.data(), text.size(), nullptr, d.get(), nullptr, &err)) << err.message;
    return d;
}

TEST(FormDraft, SavesAndLoadsWhatWasTyped) {
    TestTempDir dir("forms-draft");
    auto d = parsed(FORM);
    // The text passes through printf, so the field holds "50% done"; the draft must then escape
    // that percent sign as %25.
    snprintf(named(d.get(), "who")->value, 512, "50%% done");
    snprintf(named(d.get(), "notes")->value, 8192, "first\nsecond\r\nthird\rfourth\tend%%");
    named(d.get(), "ok")->checked = 0;
    named(d.get(), "pri")->selected = 1;
    const std::string path = dir.path + "/draft.txt";
    ASSERT_TRUE(form_draft_save(d.get(), "mine/draft.zvform", path.c_str()));
    // A CR LF pair and a lone CR are both written as one %0A, so CRs come back as plain line
    // breaks. The cleared box is still written, with nothing after its TAB.
    EXPECT_EQ(test_read_file(path),
              "# Zevra form draft\nform: mine/draft.zvform\nwho\t50%25 done\n"
              "notes\tfirst%0Asecond%0Athird%0Afourth%09end%25\nok\t\npri\tHigh\n");
    auto back = parsed(FORM);
    // The box starts checked so that the empty value in the draft has to clear it.
    named(back.get(), "ok")->checked = 1;
    EXPECT_EQ(form_draft_load(back.get(), path.c_str()), 4);
    EXPECT_STREQ(named(back.get(), "who")->value, "50% done");
    EXPECT_STREQ(named(back.get(), "notes")->value, "first\nsecond\nthird\nfourth\tend%");
    EXPECT_FALSE(named(back.get(), "ok")->checked);
    EXPECT_EQ(named(back.get(), "pri")->selected, 1);
    EXPECT_FALSE(form_draft_save(d.get(), nullptr, (dir.path + "/no/such/folder/d.txt").c_str()));
    // A file that cannot be opened gives -1, which keeps it apart from a count of loaded fields.
    EXPECT_EQ(form_draft_load(back.get(), (dir.path + "/missing.txt").c_str()), -1);
}

TEST(FormDraft, ADraftOfAnotherFormLoadsTheSharedNames) {
    TestTempDir dir("forms-draft2");
    const std::string path = dir.path + "/other.txt";
    std::string long_line = "who\t" + std::string(9000, 'w');
    ASSERT_TRUE(test_write_file(path,
                                "# Zevra form draft\r\nform: ICS/ICS213.txt\r\nunknown\tx\r\npri\tMedium\r\n"
                                "ok\tYes\r\nno tab here\r\nnotes\t100%3 %0a%zz\r\n" +
                                    long_line + "\r\n"));
    auto d = parsed(FORM);
    named(d.get(), "pri")->selected = 0;
    // Counted are pri, ok, notes and who. The unknown name and the line without a TAB add nothing,
    // while pri counts although "Medium" matches no choice.
    EXPECT_EQ(form_draft_load(d.get(), path.c_str()), 4);
    EXPECT_EQ(named(d.get(), "pri")->selected, -1);  // no such choice
    EXPECT_TRUE(named(d.get(), "ok")->checked);
    // Only a percent sign with two hex digits is decoded, in either case: %0a becomes a line
    // break, while "%3 " and "%zz" stay as written.
    EXPECT_STREQ(named(d.get(), "notes")->value, "100%3 \n%zz");
    // The first 8,247 bytes of the long line; its rest holds no TAB and is skipped.
    EXPECT_EQ(std::string(named(d.get(), "who")->value), std::string(511, 'w'));
}

}  // namespace
