// The committed form folders as an operator's station holds them: standard forms under
// "Standard_Forms" (a page beside its template, a page in a sibling folder, Flip2 boxes, radios,
// hidden inputs and a FormData script) and two text forms, each loaded, filled, turned into
// message text, form data, a PDF and a text form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/forms/form_data.h"
#include "client/forms/form_doc.h"
#include "client/forms/form_inputs.h"
#include "client/forms/form_pdf.h"
#include "client/forms/zvform.h"
#include "tests/client/forms/forms_fixture.h"

namespace {

using forms_fixture::named;
using forms_fixture::new_doc;

const std::string FIXTURES = std::string(ZEVRA_SOURCE_DIR) + "/tests/client/forms/fixtures";
// Initialised from FIXTURES, so it has to stay below it: globals in one source file are
// constructed in the order they are written.
const std::string STANDARD = FIXTURES + "/Standard_Forms";

// The fixed station context that the form tests load with. Its values come back literally in the
// expected strings, such as K7ABC in "3. From: K7ABC" and FN31pr in "Damage at FN31pr", so a
// change here must be made there too. Members not assigned stay zero.
form_msg_ctx station() {
    form_msg_ctx ctx{};
    ctx.sender = "K7ABC";
    ctx.datetime = "2026-12-18 14:00Z";
    ctx.date = "2026-12-18";
    ctx.time = "14:00";
    ctx.grid = "FN31pr";
    ctx.source = "Grid square";
    return ctx;
}

// Types a value into a field as an operator would, cut to the node's buffer if too long. A fatal
// assertion leaves only the function it stands in, so an unknown name is recorded as a failure
// here while the calling test runs on.
void set_value(form_doc *d, const char *name, const char *value) {
    form_node *n = named(d, name);
    ASSERT_NE(n, nullptr) << name;
    snprintf(n->value, sizeof n->value, "%s", value);
}

// Lookup callback for form_inputs_formdata: user is the filled form_doc, and a name the form does
// not have gives null.
const char *from_doc(const char *name, void *user) {
    form_node *n = named(static_cast<form_doc *>(user), name);
    return n ? form_node_value(n) : nullptr;
}

TEST(FormFixtures, GeneralMessageFilledAndSent) {
    const std::string tpath = STANDARD + "/ICS USA Forms/ICS213.txt";
    auto d = new_doc();
    const form_msg_ctx ctx = station();
    // The context goes in at load, so the sender and the date are already in their fields before
    // anything is typed.
    ASSERT_TRUE(form_doc_load(tpath.c_str(), &ctx, d.get()));
    EXPECT_STREQ(d->title, "GENERAL MESSAGE (ICS 213)");
    EXPECT_STREQ(named(d.get(), "fm_name")->value, "K7ABC");
    EXPECT_STREQ(named(d.get(), "mdate")->value, "2026-12-18 14:00Z");
    EXPECT_EQ(named(d.get(), "mdate")->size, -1);
    form_node *box = named(d.get(), "real");
    ASSERT_EQ(box->kind, FORM_CHECK);
    EXPECT_STREQ(box->text, "Real");
    const form_node *pri = named(d.get(), "priority");
    ASSERT_EQ(pri->option_count, 3);
    EXPECT_EQ(pri->selected, 0);
    EXPECT_STREQ(pri->options[2].label, "Immediate");
    // The line is searched for by its text across all nodes, so its place in the page does not
    // matter.
    bool entity_line = false;
    for (int i = 0; i < d->count; i++)
        entity_line |= std::string(d->nodes[i].text) == "Temperature 20 degC -- ask the net...";
    EXPECT_TRUE(entity_line);

    set_value(d.get(), "inc_name", "Levee breach");
    set_value(d.get(), "to_name", "EOC");
    set_value(d.get(), "subjectline", "Sandbags");
    set_value(d.get(), "message", "Need 500\nbags");
    box->checked = 1;
    char subject[256], body[8192];
    // Serializing comes after the edits and reads the nodes as they stand: the ticked box gives
    // "Real event: true", the untouched priority its first option, Routine, and the message keeps
    // its line break.
    EXPECT_GE(form_serialize(d.get(), subject, sizeof subject, body, sizeof body), 7);
    EXPECT_STREQ(subject, "ICS-213 Levee breach - Sandbags");
    EXPECT_STREQ(body,
                 "GENERAL MESSAGE (ICS 213)\n1. Incident Name: Levee breach\n2. To: EOC\n3. From: K7ABC\n"
                 "4. Subject: Sandbags\n5. Date/Time: 2026-12-18 14:00Z\n6. Message:\nNeed 500\nbags\n"
                 "Real event: true\nPriority: Routine\n");

    // The form data file for the mail, and the message the page's own script would build.
    const std::string tmpl = test_read_file(tpath),
                      page = test_read_file(STANDARD + "/ICS USA Forms/ICS213_Initial.html");
    // Static, so that a buffer of this size does not sit on the test's stack.
    static char file[FORM_DATA_MAX];
    const size_t n = form_data_build_page(tmpl.data(), tmpl.size(), page.data(), page.size(),
                                          form_data_value_of, d.get(), file, sizeof file);
    // The first line alone is 16 bytes: "zvfd 1 " is 7, the fingerprint 8, the newline 1. Anything
    // longer carries values.
    ASSERT_GT(n, 16u);
    char hash[9], buf[8192];
    char *values[32];
    // Decoding refuses a file with more values than slots by returning -1, so the 32 slots must
    // cover the form's fields.
    const int count = form_data_decode(file, n, hash, buf, sizeof buf, values, 32);
    ASSERT_GE(count, 8);
    EXPECT_STREQ(values[0], "Levee breach");  // the template's names come first, in order
    // The line break is stored escaped, as one line of the file, and decoding restores it.
    EXPECT_STREQ(values[5], "Need 500\nbags");
    form_inputs inputs;
    ASSERT_TRUE(form_inputs_scan(page.data(), page.size(), &inputs));
    char *assembled = nullptr;
    size_t alen = 0;
    char attach[64];
    // from_doc supplies the typed values, so this must follow the set_value calls. The result is a
    // heap block with its own length, released below with free, as are the scanned inputs.
    ASSERT_TRUE(form_inputs_formdata(page.data(), page.size(), &inputs, from_doc, d.get(), &assembled, &alen,
                                     attach, sizeof attach));
    EXPECT_EQ(std::string(assembled, alen),
              "Incident: Levee breach\r\nTo: see the To line\r\nMessage: Need 500 bags");
    EXPECT_STREQ(attach, "ICS213_Viewer.html");
    std::free(assembled);
    form_inputs_free(&inputs);

    // Printed, the PDF passes qpdf's check.
    TestTempDir dir("forms-fixture-pdf");
    ASSERT_TRUE(form_print_to_pdf(d.get(), (dir.path + "/ics213.pdf").c_str()));
    // qpdf exits with 0 only when it has neither errors nor warnings, so a mere warning fails this
    // too.
    const auto q = forms_fixture::run("/usr/bin/qpdf", {"--check", dir.path + "/ics213.pdf"}, dir.path);
    EXPECT_EQ(q.code, 0) << q.output;

    // Copied as a text form, it parses again.
    static char text_form[16385];
    int dropped = 0;
    ASSERT_TRUE(zvform_from_winlink(d.get(), "ICS USA Forms/ICS213.txt", "K7ABC", "FN31pr", text_form,
                                    sizeof text_form, &dropped));
    // A fresh document, so nothing left from the filled one can pass for a parsed result.
    auto again = new_doc();
    zvform_error err{};
    EXPECT_TRUE(zvform_parse(text_form, std::strlen(text_form), nullptr, again.get(), nullptr, &err))
        << err.message << "\n"
        << text_form;
}

TEST(FormFixtures, PageInASiblingFolder) {
    auto d = new_doc();
    const form_msg_ctx ctx = station();
    ASSERT_TRUE(form_doc_load((STANDARD + "/General Forms/Damage.txt").c_str(), &ctx, d.get()));
    EXPECT_STREQ(d->title, "Damage Assessment");
    EXPECT_STREQ(named(d.get(), "location")->value, "FN31pr");
    EXPECT_STREQ(named(d.get(), "source")->value, "Grid square");
    // Only people is typed; location and source came from the station context at load, and
    // "Damage: 2" is what the form holds untouched.
    set_value(d.get(), "people", "12");
    char subject[256], body[8192];
    form_serialize(d.get(), subject, sizeof subject, body, sizeof body);
    EXPECT_STREQ(subject, "Damage at FN31pr");
    EXPECT_STREQ(body, "Location: FN31pr\nDamage: 2\nPeople: 12\n");
}

TEST(FormFixtures, TextFormsOfMyForms) {
    const std::string net = test_read_file(FIXTURES + "/mine/net_checkin.zvform");
    // The fill values show up in the output: mycall in the subject and body, seq and utcdate in
    // "Seq 7 on 2026-12-18".
    zvform_fill fill{};
    fill.mycall = "W1AW";
    fill.utcdate = "2026-12-18";
    fill.seq = 7;
    auto d = new_doc();
    zvform_info info{};
    zvform_error err{};
    ASSERT_TRUE(zvform_parse(net.data(), net.size(), &fill, d.get(), &info, &err)) << err.message;
    EXPECT_EQ(info.version, 3);
    EXPECT_STREQ(info.category, "Nets/Weekly");
    EXPECT_EQ(info.field_count, 5);
    named(d.get(), "mobile")->checked = 1;
    char subject[256], body[8192];
    form_serialize(d.get(), subject, sizeof subject, body, sizeof body);
    EXPECT_STREQ(subject, "Check-in W1AW Available");
    EXPECT_STREQ(body, "W1AW checks in (Available, Battery power) mobile\nSeq 7 on 2026-12-18\n");

    const std::string shelter = test_read_file(FIXTURES + "/mine/shelter_status.zvform");
    // Parsed into the document that still holds the check-in form, so the message must be
    // replaced. It keeps its var marks after parsing; values take their place when the form is
    // serialized.
    ASSERT_TRUE(zvform_parse(shelter.data(), shelter.size(), nullptr, d.get(), &info, &err)) << err.message;
    EXPECT_STREQ(d->message, "<var shelter>: <var beds> beds free\n");
    static char file[4096];
    // With no value callback every field is empty and trailing empty values are not written, which
    // leaves the 16-byte first line. A form without fields would give 0 instead.
    const size_t n = form_data_build(shelter.data(), shelter.size(), nullptr, nullptr, file, sizeof file);
    EXPECT_EQ(n, 16u);  // two fields, no values yet
}

}  // namespace
