// The filling view's bookkeeping on parsed text forms: changes seen by the digest, typed values
// carried into the form read again from its file, and required fields counted.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "client/forms/form_fill.h"
#include "client/forms/zvform.h"
#include "tests/client/forms/forms_fixture.h"

namespace form_fill_test {

// Wraps the field lines in the smallest form the tests need, so a test lists only its fields. A
// parse error is reported but the document is still returned.
std::unique_ptr<form_doc> parsed(const std::string &fields) {
    auto d = forms_fixture::new_doc();
    const std::string t = "zvform 1\nname: F\n[fields]\n" + fields + "[message]\nx\n";
    zvform_error err{};
    EXPECT_TRUE(zvform_parse(t.data(), t.size(), nullptr, d.get(), nullptr, &err)) << err.message;
    return d;
}

const std::string FIELDS =
    "text who \"Who\" default=\"N0CALL\"\ntext gone \"Gone\"\narea note \"Note\"\n"
    "choice pri \"Priority\" choices=\"Low|High|Urgent\"\ncheck ok \"OK\"\ntext left \"Left alone\" "
    "default=\"keep\"\n";

TEST(FormFill, TheDigestSeesEveryKindOfChange) {
    auto d = parsed(FIELDS);
    // Two digests of an untouched document must be equal, or an unedited form would look changed.
    const uint64_t base = form_fill_digest(d.get());
    EXPECT_EQ(form_fill_digest(d.get()), base);
    form_node *who = forms_fixture::named(d.get(), "who");
    form_node *pri = forms_fixture::named(d.get(), "pri");
    form_node *ok = forms_fixture::named(d.get(), "ok");
    std::strcpy(who->value, "N0BBB");
    EXPECT_NE(form_fill_digest(d.get()), base);
    // Putting the old text back brings the old digest back: it depends on the present values, not
    // on whether an edit took place.
    std::strcpy(who->value, "N0CALL");
    EXPECT_EQ(form_fill_digest(d.get()), base);
    pri->selected = 1;
    EXPECT_NE(form_fill_digest(d.get()), base);
    // Back to no choice before the box is tested, so that the next difference comes from the check
    // box alone.
    pri->selected = -1;
    ok->checked = 1;
    EXPECT_NE(form_fill_digest(d.get()), base);
    // A document nothing was parsed into has a fixed digest, so a change to the starting value of
    // the calculation shows up here.
    const auto empty = forms_fixture::new_doc();
    EXPECT_EQ(form_fill_digest(empty.get()), 0x14650fb0739d0383ull);
}

TEST(FormFill, TypedValuesGoWhereTheSameFieldStillIs) {
    auto old = parsed(FIELDS);
    uint32_t base[FORM_MAX_NODES];
    // The bases must be taken before anything is typed: the carry later compares each old value
    // with them to tell a typed value from a default. The array has room for FORM_MAX_NODES
    // entries, the most a document holds.
    form_fill_bases(old.get(), base);
    std::strcpy(forms_fixture::named(old.get(), "who")->value, "N0BBB");
    std::strcpy(forms_fixture::named(old.get(), "gone")->value, "lost");
    std::strcpy(forms_fixture::named(old.get(), "note")->value, "two\nlines");
    forms_fixture::named(old.get(), "pri")->selected = 2;
    forms_fixture::named(old.get(), "ok")->checked = 1;

    // The edited file: "gone" removed, "note" is now a one-line field, the choices reordered,
    // "left" has a new default the operator never touched.
    auto fresh = parsed(
        "choice pri \"Priority\" choices=\"Urgent|Low|High\"\ntext who \"Who\"\ntext note \"Note\"\ncheck ok "
        "\"OK\"\n"
        "text left \"Left alone\" default=\"new\"\n");
    // Fields are matched by name and kind, not by position, since the fresh form lists them in
    // another order. "gone" has no counterpart there and its text is dropped.
    form_fill_carry(old.get(), base, fresh.get());
    EXPECT_STREQ(forms_fixture::named(fresh.get(), "who")->value, "N0BBB");
    EXPECT_STREQ(forms_fixture::named(fresh.get(), "note")->value, "");  // a different kind now
    // Urgent was choice 2 in the old form and is choice 0 in the fresh one; copying the index
    // would have selected High.
    EXPECT_EQ(forms_fixture::named(fresh.get(), "pri")->selected, 0);    // "Urgent" by its label
    EXPECT_TRUE(forms_fixture::named(fresh.get(), "ok")->checked);
    // The old value "keep" still equals its base, so it counts as untouched and the new default
    // stands.
    EXPECT_STREQ(forms_fixture::named(fresh.get(), "left")->value, "new");
}

TEST(FormFill, RequiredFieldsStillEmptyAreCounted) {
    auto d = parsed(
        "text a \"A\" required\narea b \"B\" required\nchoice c \"C\" choices=\"x|y\" required\ncheck e "
        "\"E\" required\n"
        "text f \"F\"\n");
    // An empty text, an empty area, a choice with nothing selected and a cleared box count one
    // each; "f" is not required and is left out.
    EXPECT_EQ(form_fill_required_empty(d.get()), 4);
    std::strcpy(forms_fixture::named(d.get(), "a")->value, "1");
    // Index 0 is a real choice, so it fills the field; only a negative index means none. With "a"
    // filled as well, "b" and "e" remain.
    forms_fixture::named(d.get(), "c")->selected = 0;
    EXPECT_EQ(form_fill_required_empty(d.get()), 2);
    std::strcpy(forms_fixture::named(d.get(), "b")->value, "1");
    forms_fixture::named(d.get(), "e")->checked = 1;
    EXPECT_EQ(form_fill_required_empty(d.get()), 0);
}

}  // namespace form_fill_test
