// The standard forms set the client ships, as the build packs it beside the program: unpacked into
// a data folder once, each form loaded with the station's values, every field filled, turned into
// its message, its form data file, its PDF (qpdf's check, pdftotext reads every value) and shown
// again from the data file in its viewer page with every value; a data file the forms here did not
// make is refused with a sentence.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/forms/form_data.h"
#include "client/forms/form_doc.h"
#include "client/forms/form_pdf.h"
#include "client/forms/form_viewer.h"
#include "client/forms/forms_shipped.h"
#include "client/models/forms_library.h"
#include "tests/client/forms/forms_fixture.h"

namespace standard_set_test {

namespace {

using forms_fixture::new_doc;
using forms_fixture::run;

const std::string SHIPPED = std::string(ZEVRA_BIN_DIR) + "/resources/winlink_forms";

struct form_case {
    const char *tmpl;   // below the forms root
    const char *title;  // the page's heading
    const char *subject_has;
};

// The forms of the set; the viewer of each is its entry page's twin.
const form_case FORMS[] = {
    {"Incident Command/ICS213.txt", "General Message (ICS 213)", "ICS 213: "},
    {"Incident Command/ICS213_Reply.txt", "General Message Reply (ICS 213)", "Re: ICS 213: "},
    {"Incident Command/ICS213RR.txt", "Resource Request (ICS 213RR)", "ICS 213RR: "},
    {"Incident Command/ICS309.txt", "Communications Log (ICS 309)", "ICS 309: "},
    {"Traffic/Radiogram.txt", "Radiogram", "Radiogram "},
    {"Traffic/Welfare_Message.txt", "Welfare Message", "Welfare: "},
};

form_msg_ctx station() {
    form_msg_ctx ctx{};
    ctx.sender = "K7ABC";
    ctx.datetime = "2026-12-18 14:00Z";
    ctx.date = "2026-12-18";
    ctx.time = "14:00";
    return ctx;
}

// Fills every field the operator sees with a value of its own; the values, as the page shows them.
std::vector<std::string> fill_all(form_doc *d) {
    std::vector<std::string> shown;
    for (int i = 0; i < d->count; i++) {
        form_node &n = d->nodes[i];
        if (!n.name[0] || !form_node_shown_field(&n)) continue;
        if (n.kind == FORM_FIELD || n.kind == FORM_AREA) {
            std::snprintf(n.value, sizeof n.value, "v%d%s", i, n.kind == FORM_AREA ? "\nsecond line" : "");
            shown.push_back("v" + std::to_string(i));
        } else if (n.kind == FORM_CHOICE && n.option_count > 1) {
            n.selected = n.option_count - 1;
            shown.push_back(n.options[n.selected].label);
        }
    }
    return shown;
}

bool holds(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class StandardSet : public ::testing::Test {
protected:
    TestTempDir dir{"standard-set"};
    std::string root;
    void SetUp() override {
        form_library_set_rename(nullptr);
        root = dir.path + "/forms/winlink";
        char msg[256] = {};
        ASSERT_EQ(forms_shipped_ensure(SHIPPED.c_str(), root.c_str(), msg, sizeof msg), FORMS_SHIPPED_UNPACKED) << msg;
        EXPECT_STREQ(msg, "Forms 1.0.0 unpacked");
    }
};

TEST_F(StandardSet, UnpacksOnceAndAWinlinkCollectionIsNotReplaced) {
    char msg[256] = {};
    EXPECT_EQ(forms_shipped_ensure(SHIPPED.c_str(), root.c_str(), msg, sizeof msg), FORMS_SHIPPED_INSTALLED);
    EXPECT_STREQ(msg, "Forms 1.0.0 are installed");
    const std::string winlink = dir.path + "/other/winlink";
    ASSERT_TRUE(forms_fixture::write(winlink + "/Standard_Forms_Version.dat", "1.1.7\r\n"));
    EXPECT_EQ(forms_shipped_ensure(SHIPPED.c_str(), winlink.c_str(), msg, sizeof msg), FORMS_SHIPPED_INSTALLED);
    EXPECT_STREQ(msg, "Forms 1.1.7 are installed");
}

TEST_F(StandardSet, EveryFormFillsPrintsAndShowsInItsViewer) {
    for (const form_case &c : FORMS) {
        SCOPED_TRACE(c.tmpl);
        const std::string tpath = root + "/" + c.tmpl;
        auto d = new_doc();
        const form_msg_ctx ctx = station();
        ASSERT_TRUE(form_doc_load(tpath.c_str(), &ctx, d.get()));
        EXPECT_STREQ(d->title, c.title);
        const std::vector<std::string> values = fill_all(d.get());
        ASSERT_GE(values.size(), 5u);

        char subject[256], body[8192];
        EXPECT_GE(form_serialize(d.get(), subject, sizeof subject, body, sizeof body), int(values.size()));
        EXPECT_TRUE(holds(subject, c.subject_has)) << subject;
        for (const std::string &v : values) EXPECT_TRUE(holds(body, v)) << v << "\n" << body;

        // The form data file as the harvest writes it, and the viewer page filled from it.
        const std::string tmpl = test_read_file(tpath);
        const std::string page = test_read_file(tpath.substr(0, tpath.size() - 4) + ".html");
        static char file[FORM_DATA_MAX];
        const size_t n = form_data_build_page(tmpl.data(), tmpl.size(), page.data(), page.size(), form_data_value_of,
                                              d.get(), file, sizeof file);
        ASSERT_GT(n, 16u);
        auto v = new_doc();
        std::string matched;
        char msg[300];
        ASSERT_EQ(form_viewer_load(root.c_str(), file, n, v.get(), &matched, msg, sizeof msg), FORM_VIEWER_SHOWN) << msg;
        EXPECT_EQ(matched, tpath);
        EXPECT_EQ(std::string(v->title), std::string(c.title) + ", received");
        int shown = 0;
        for (int i = 0; i < d->count; i++) {
            const form_node &sent = d->nodes[i];
            if (!sent.name[0] || !form_node_shown_field(&sent) || !form_node_value(&sent)[0]) continue;
            const form_node *got = forms_fixture::named(v.get(), sent.name);
            ASSERT_NE(got, nullptr) << sent.name;
            EXPECT_STREQ(got->value, form_node_value(&sent)) << sent.name;
            EXPECT_EQ(got->kind == FORM_AREA || got->kind == FORM_FIELD, true) << sent.name;
            shown++;
        }
        EXPECT_EQ(shown, int(values.size()));

        // Printed, the PDF is sound and its text holds every value.
        const std::string pdf = dir.path + "/form.pdf";
        ASSERT_TRUE(form_print_to_pdf(d.get(), pdf.c_str()));
        const auto q = run("/usr/bin/qpdf", {"--check", pdf}, dir.path);
        EXPECT_EQ(q.code, 0) << q.output;
        const auto t = run("/usr/bin/pdftotext", {pdf, "-"}, dir.path);
        ASSERT_EQ(t.code, 0) << t.output;
        for (const std::string &value : values) EXPECT_TRUE(holds(t.output, value)) << value << "\n" << t.output;
    }
}

TEST_F(StandardSet, ADataFileNoFormHereMadeIsRefusedWithASentence) {
    auto v = new_doc();
    std::string matched;
    char msg[300];
    const std::string damaged = "not a form data file";
    EXPECT_EQ(form_viewer_load(root.c_str(), damaged.data(), damaged.size(), v.get(), &matched, msg, sizeof msg),
              FORM_VIEWER_DAMAGED);
    EXPECT_STREQ(msg, "This is not a form data file the forms here can read.");
    const std::string other = "zvfd 1 0badf00d\nvalue\n";
    EXPECT_EQ(form_viewer_load(root.c_str(), other.data(), other.size(), v.get(), &matched, msg, sizeof msg),
              FORM_VIEWER_NO_FORM);
    EXPECT_TRUE(matched.empty());
    EXPECT_EQ(v->count, 0);
    EXPECT_TRUE(holds(msg, "No form installed here matches this one")) << msg;
}

TEST(FormViewerPage, TheSecondNameOfTheFormLine) {
    const struct {
        const char *tmpl, *viewer;
    } rows[] = {
        {"Form: A.html,A_Viewer.html\nMsg:\n", "A_Viewer.html"},
        {"Subject: x\r\nform:  A.html ,  B view.html  \r\n", "B view.html"},
        {"Form: A.html\n", ""},
        {"Form: A.html,\n", ""},
        {"Msg:\nForm: in the message\n", ""},
    };
    for (const auto &r : rows) EXPECT_EQ(form_viewer_page_name(r.tmpl, std::strlen(r.tmpl)), r.viewer) << r.tmpl;
}

}  // namespace

}  // namespace standard_set_test
