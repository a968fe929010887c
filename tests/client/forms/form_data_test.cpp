// The form data file: field order from template and page, the escaped values and their end, the
// fingerprint over CR LF and LF alike, decoding and its refusals, and the file written for the
// composer from a real forms folder in the client's data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/core/client_platform.h"
#include "client/core/client_state.h"
#include "client/forms/form_data.h"
#include "client/models/compose_model.h"
#include "tests/client/forms/forms_fixture.h"

namespace {

using forms_fixture::new_doc;
using forms_fixture::write;

const std::string TEMPLATE = "Form: page.html\nSubject: <var a> and <var B>\nMsg: <var b> then <var c>\n";
const std::string PAGE =
    "<input name=a><input name=b><textarea name=c></textarea><input type=hidden name=d value=secret>"
    "<textarea name=FormData>tmpl</textarea><input type=checkbox name=box checked><input type=button "
    "name=btn>";

struct values {
    std::vector<std::pair<std::string, std::string>> by_name;
};

void value_from(void *user, const form_field *f, char *out, size_t cap) {
    const values *v = static_cast<const values *>(user);
    out[0] = 0;
    for (const auto &[name, value] : v->by_name)
        if (name == f->name) snprintf(out, cap, "%s", value.c_str());
}

TEST(FormData, OrderValuesAndTheirEnd) {
    char names[8][48];
    ASSERT_EQ(form_data_field_order(TEMPLATE.data(), TEMPLATE.size(), names, 8), 3);
    EXPECT_STREQ(names[0], "a");
    EXPECT_STREQ(names[1], "B");
    EXPECT_STREQ(names[2], "c");
    auto fields = std::make_unique<form_fields>();
    ASSERT_TRUE(form_fields_open(TEMPLATE.data(), TEMPLATE.size(), PAGE.data(), PAGE.size(), fields.get()));
    std::vector<std::string> order;
    for (int i = 0; i < fields->count; i++) order.emplace_back(fields->items[i].name);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "B", "c", "d", "box"}));
    EXPECT_STREQ(fields->items[3].value, "secret");
    form_fields_free(fields.get());

    values v{{{"a", ""}, {"B", "line1\nline2"}, {"c", ""}, {"d", ""}}};
    char out[4096];
    const size_t n = form_data_build_page(TEMPLATE.data(), TEMPLATE.size(), PAGE.data(), PAGE.size(),
                                          value_from, &v, out, sizeof out);
    char hash[9];
    form_data_hash8_page(TEMPLATE.data(), TEMPLATE.size(), PAGE.data(), PAGE.size(), hash);
    EXPECT_EQ(std::string(out, n), std::string("zvfd 1 ") + hash + "\n\nline1\\nline2\n");
    // No values at all: the first line alone.
    values none;
    EXPECT_EQ(form_data_build_page(TEMPLATE.data(), TEMPLATE.size(), PAGE.data(), PAGE.size(), value_from,
                                   &none, out, sizeof out),
              16u);
    // A form with no fields gives no file.
    const std::string bare = "Form: x.html\nMsg: plain\n";
    EXPECT_EQ(form_data_build_page(bare.data(), bare.size(), "<p>x</p>", 8, value_from, &v, out, sizeof out),
              0u);
    EXPECT_EQ(form_data_build(bare.data(), bare.size(), value_from, &v, out, sizeof out), 0u);
    // A text form: the names of its subject and message, the fingerprint of the text alone.
    const std::string zv =
        "zvform 1\nname: N\nsubject: <var s>\n[fields]\ntext s \"S\"\n[message]\n<var s> <var t>\n";
    values tv{{{"t", "T\\"}}};
    const size_t zn = form_data_build(zv.data(), zv.size(), value_from, &tv, out, sizeof out);
    form_data_hash8(zv.data(), zv.size(), hash);
    EXPECT_EQ(std::string(out, zn), std::string("zvfd 1 ") + hash + "\n\nT\\\\\n");
}

TEST(FormData, FingerprintAndDecoding) {
    std::string crlf;
    for (char c : TEMPLATE) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    char h1[9], h2[9], h3[9], h4[9];
    form_data_hash8_page(TEMPLATE.data(), TEMPLATE.size(), PAGE.data(), PAGE.size(), h1);
    form_data_hash8_page(crlf.data(), crlf.size(), PAGE.data(), PAGE.size(), h2);
    std::string changed = PAGE;
    changed[5] = 'A';
    form_data_hash8_page(TEMPLATE.data(), TEMPLATE.size(), changed.data(), changed.size(), h3);
    form_data_hash8(TEMPLATE.data(), TEMPLATE.size(), h4);
    EXPECT_STREQ(h1, h2);
    EXPECT_STRNE(h1, h3);
    EXPECT_STRNE(h1, h4);

    const char *vals[] = {"back\\slash", "", "two\r\nlines"};
    char file[256];
    const size_t n = form_data_encode("0A1b2C3d", vals, 3, file, sizeof file);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::string(file, n), "zvfd 1 0A1b2C3d\nback\\\\slash\n\ntwo\\nlines\n");
    char hash[9], buf[256];
    char *slots[8];
    ASSERT_EQ(form_data_decode(file, n, hash, buf, sizeof buf, slots, 8), 3);
    EXPECT_STREQ(hash, "0a1b2c3d");
    EXPECT_STREQ(slots[0], "back\\slash");
    EXPECT_STREQ(slots[1], "");
    EXPECT_STREQ(slots[2], "two\nlines");
    const struct {
        std::string text;
        int count;
    } decodes[] = {
        {"zvfd 1 0a1b2c3d\n", 0},
        {"zvfd 1 0a1b2c3d\nlast without end", 1},
        {"zvfd 1 0a1b2c3d\ntab\\t", -1},
        {"zvfd 1 0a1b2c3d\nends in \\", -1},
        {"zvfd 1 0a1b2c3g\n", -1},
        {"zvfd 2 0a1b2c3d\n", -1},
        {"zvfd 1 0a1b2c3d", -1},
        {"zvfd 1 0a1b2c3d\n1\n2\n3\n4\n5\n6\n7\n8\n9\n", -1},  // more lines than slots
    };
    for (const auto &d : decodes)
        EXPECT_EQ(form_data_decode(d.text.data(), d.text.size(), hash, buf, sizeof buf, slots, 8), d.count)
            << d.text;
    EXPECT_EQ(form_data_decode(file, n, hash, buf, 8, slots, 8), -1);  // values do not fit
    EXPECT_EQ(form_data_encode("short", vals, 3, file, sizeof file), 0u);
    EXPECT_EQ(form_data_encode("0a1b2c3d", vals, 3, file, 20), 0u);
    EXPECT_EQ(form_data_encode("0a1b2c3d", vals, -1, file, sizeof file), 0u);
}

// The file the composer attaches, from a form folder under the client's data folder.
// The client's data folder of this test program, set before anything asks for it.
class ClientDataFolder : public ::testing::Environment {
public:
    void SetUp() override { setenv("ZEVRA_DATA_DIR", test_temp_dir_until_exit("forms-data").c_str(), 1); }
};
const ::testing::Environment *const g_data_folder = ::testing::AddGlobalTestEnvironment(new ClientDataFolder);

TEST(FormData, HarvestWritesTheComposersFile) {
    TestTempDir dir("forms-harvest");
    ASSERT_TRUE(write(dir.path + "/ICS/form.txt", TEMPLATE));
    ASSERT_TRUE(write(dir.path + "/ICS/page.html", PAGE));
    auto doc = new_doc();
    ASSERT_TRUE(form_doc_load((dir.path + "/ICS/form.txt").c_str(), nullptr, doc.get()));
    for (int i = 0; i < doc->count; i++)
        if (std::string(doc->nodes[i].name) == "b")
            snprintf(doc->nodes[i].value, sizeof doc->nodes[i].value, "x\ny");
    client_state *cs = client_state_create();
    ASSERT_NE(cs, nullptr);
    cs->compose = compose_model_create();
    cs->compose->form_data_file = "stale";
    form_zvfd_prepare(cs, (dir.path + "/ICS/form.txt").c_str(), doc.get());
    const std::string path = cs->compose->form_data_file;
    ASSERT_EQ(path.substr(path.size() - 20), "/form_data/form.zvfd");
    char hash[9];
    form_data_hash8_page(TEMPLATE.data(), TEMPLATE.size(), PAGE.data(), PAGE.size(), hash);
    // The hidden d takes the doc's value (the page's); the ticked box its check value.
    EXPECT_EQ(test_read_file(path), std::string("zvfd 1 ") + hash + "\n\nx\\ny\n\nsecret\ntrue\n");
    // No template: no file named.
    form_zvfd_prepare(cs, (dir.path + "/ICS/none.txt").c_str(), doc.get());
    EXPECT_EQ(cs->compose->form_data_file, "");
    compose_model_destroy(cs->compose);
    cs->compose = nullptr;
    client_state_destroy(cs);
}

// Form resources are looked for in the installed forms folder first.
TEST(FormData, ResourcesOfTheInstalledForms) {
    const std::string installed = std::string(client_data_subdir("forms")) + "/winlink";
    ASSERT_TRUE(write(installed + "/viewer.css", "body {}"));
    const char *found = form_resource_path("viewer.css");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), installed + "/viewer.css");
    EXPECT_EQ(form_resource_path("no-such-resource.css"), nullptr);
    EXPECT_EQ(form_resource_path(""), nullptr);
}

}  // namespace
