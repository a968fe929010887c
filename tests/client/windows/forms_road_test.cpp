// The Standard Forms window as the operator meets it: the real zevra-client under the test's own
// X server against a real zevrad, with a fixture forms collection and two of My forms in its data
// folder. The tree lists My forms by category and the collection's folders with its attribution;
// the search narrows it; a My form opened and submitted empty is refused with the required field
// outlined in red, then filled and harvested into the composer with its fill counted; a standard
// form opened goes into Recent, which the station keeps; Save PDF asks the File window, whose
// Cancel gives the form nothing and whose Save writes a PDF that qpdf accepts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "common/payloads/crypto_keyring.h"
#include "tests/client/client_road.h"
#include "tests/client/zip_writer.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace forms_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

// The shared X server and station of this program's cases.
struct Road {
    TestTempDir dir{"zevra-forms-road"};
    Xvfb x;
    InetFake web;  // serves the forms collection the station downloads
    ZevradChild z;
    uint16_t port = 0;
    StationOperator op;
};
Road *g = nullptr;

const std::string FIXTURES = std::string(ZEVRA_SOURCE_DIR) + "/tests/client/forms/fixtures";

class FormsRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Road;
        ASSERT_TRUE(g->x.start(g->dir.path, "1280x800x24"));
        ASSERT_TRUE(g->web.start(ZEVRA_SOURCE_DIR)) << g->web.child.errors();
        setenv("ZEVRA_FORM_LIBRARY_URL", g->web.url("/forms.zip").c_str(), 1);
        g->port = test_free_udp_port();
        ASSERT_TRUE(
            g->z.start(ZEVRA_BIN_DIR "/zevrad", g->dir.path + "/d", g->port,
                       {"--password", STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA"}));
        ASSERT_TRUE(g->op.sign_in(g->port)) << g->z.output();
    }
    static void TearDownTestSuite() {
        delete g;
        g = nullptr;
    }

    // A client of its own with the fixture forms in its data folder, showing Standard Forms only.
    struct Client {
        TestTempDir dir{"zevra-forms-desk"};
        TestChild c;
        std::string log, forms;
        // Without forms, the forms folder is there but empty (an operator who emptied it: the shipped
        // set is not unpacked over it); a fresh client has no forms folder at all.
        bool start(bool with_forms = true, uint16_t port = 0, bool fresh = false) {
            namespace fs = std::filesystem;
            forms = dir.path + "/data/client_data/forms";
            fs::create_directories(forms + "/mine");
            if (!with_forms && !fresh) fs::create_directories(forms + "/winlink");
            if (with_forms) {
            fs::copy(FIXTURES + "/Standard_Forms", forms + "/winlink", fs::copy_options::recursive);
            for (const char *f : {"shelter_status.zvform", "net_checkin.zvform"})
                fs::copy_file(FIXTURES + "/mine/" + f, forms + "/mine/" + f);
            }
            log = dir.path + "/text.log";
            return client_road::start_client(
                &c, dir, g->x.name(),
                {"--host", "127.0.0.1", "--port", std::to_string(port ? port : g->port), "--password",
                 STATION_PAIR_PASSWORD, "--solo", "--nav", "forms", "--text-log", log});
        }
        bool has(const std::string &t) const { return log_has(log, t); }
        bool click(int x, int y) { return client_road::click(g->x.name(), dir.path, x, y); }
        bool double_click(int x, int y) {
            return client_road::xdo(g->x.name(), dir.path,
                                    {"mousemove", "--window", "%1", std::to_string(x), std::to_string(y),
                                     "sleep", "0.2", "click", "--repeat", "2", "--delay", "80", "1"});
        }
        bool type(const std::string &t) {
            return client_road::xdo(g->x.name(), dir.path,
                                    {"windowfocus", "--sync", "%1", "type", "--delay", "40", t});
        }
        bool shot(XwdShot *s) { return xwd_window_shot(g->x.name(), "Zevra Client", dir.path, s); }
    };
};

// The height of the window's tab strip (Forms, Installed, Shared forms) above its content.
constexpr int TABS_H = 42;
constexpr int SEARCH_X = 500, SEARCH_Y = 142 + TABS_H;
constexpr int TAB_Y = 117, INSTALLED_TAB_X = 205, SHARED_TAB_X = 317, SOURCE_X = 278, SOURCE_Y = 189, INSTALL_X = 114,
              INSTALL_Y = 323, REPLACE_X = 724, REPLACE_Y = 444, REMOVE_X = 355, REMOVE_Y = 382, REMOVE_OK_X = 742,
              REMOVE_OK_Y = 464, CHECK_X = 472, SUBMIT_VIEW_X = 220, VIEW_Y = 155, NOTE_X = 490, NOTE_Y = 263,
              SUBMIT_FORM_X = 118, SUBMIT_FORM_Y = 291;
// The window's first tree row, the Submit button and the first field of the fixture's shelter form
// as the window lays them out at its default place and size.
constexpr int ROW1_X = 171, ROW1_Y = 227 + TABS_H, TOP_ROW_Y = 201 + TABS_H;
constexpr int FILE_TITLE_X = 500, FILE_TITLE_Y = 100, GET_FORMS_X = 810, GET_FORMS_Y = 168 + TABS_H, BACK_X = 95, BACK_Y = 113 + TABS_H;
constexpr int SAVE_DRAFT_X = 128, LOAD_DRAFT_X = 228, TOOLBAR_Y = 145 + TABS_H, FILE_ROW1_X = 450, FILE_ROW1_Y = 179;
constexpr int SAVE_PDF_X = 414, SAVE_PDF_Y = 145 + TABS_H, FILE_SAVE_X = 893, FILE_CANCEL_X = 799,
              FILE_BUTTONS_Y = 563;
constexpr int SUBMIT_X = 125, SUBMIT_Y = 267 + TABS_H, SHELTER_X = 270, SHELTER_Y = 207 + TABS_H, BEDS_X = 187, BEDS_Y = 236 + TABS_H;

TEST_F(FormsRoad, TheTreeListsMyFormsAndTheCollectionAndTheSearchNarrowsIt) {
    Client cl;
    ASSERT_TRUE(cl.start());
    ASSERT_TRUE(wait_for([&] {
        return cl.has("My forms") && cl.has("ICS USA Forms") && cl.has("General Forms");
    })) << cl.c.errors();
    EXPECT_TRUE(cl.has("Shelter status"));
    EXPECT_TRUE(cl.has("Nets"));  // the net check-in's category
    EXPECT_TRUE(cl.has("Update forms from Winlink"));
    EXPECT_TRUE(
        cl.has("Winlink Standard Forms 1.1.7, from the Winlink Development Team; not part of Zevra."));

    // A search in capitals finds the form in small letters; one that finds nothing says so.
    ASSERT_TRUE(cl.click(SEARCH_X, SEARCH_Y));
    ASSERT_TRUE(cl.type("DAMAGE"));
    ASSERT_TRUE(wait_for([&] { return cl.has("Damage"); })) << test_read_file(cl.log);
    ASSERT_TRUE(cl.type("zzz"));
    EXPECT_TRUE(wait_for([&] { return cl.has("(no matches)"); })) << test_read_file(cl.log);
}

TEST_F(FormsRoad, AFormFilledInIsRefusedWhileRequiredFieldsAreEmptyThenHarvestedIntoTheComposer) {
    Client cl;
    ASSERT_TRUE(cl.start());
    ASSERT_TRUE(wait_for([&] { return cl.has("Shelter status"); })) << cl.c.errors();
    ASSERT_TRUE(cl.double_click(ROW1_X, ROW1_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Zevra form, version 1") && cl.has("Free beds"); }))
        << test_read_file(cl.log);

    ASSERT_TRUE(cl.click(SUBMIT_X, SUBMIT_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("1 required field still empty"); })) << test_read_file(cl.log);
    // The empty required field is outlined in red, the other field is not.
    XwdShot s;
    const uint32_t red = 0xCC0000;
    ASSERT_TRUE(wait_for([&] { return cl.shot(&s) && s.at(SHELTER_X, SHELTER_Y - 12) == red; }, 10000));
    EXPECT_NE(s.at(BEDS_X, BEDS_Y - 12), red);

    ASSERT_TRUE(cl.click(SHELTER_X, SHELTER_Y));
    ASSERT_TRUE(cl.type("Hall A"));
    ASSERT_TRUE(cl.click(BEDS_X, BEDS_Y));
    ASSERT_TRUE(cl.type("12"));
    ASSERT_TRUE(wait_for([&] { return cl.has("Hall A"); }));
    ASSERT_TRUE(cl.click(SUBMIT_X, SUBMIT_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Form harvested to Compose: 2"); })) << test_read_file(cl.log);
    // The composer holds the form's subject and message; the fill is counted for the next one.
    EXPECT_TRUE(wait_for([&] { return cl.has("Shelter Hall A") && cl.has("Hall A: 12 beds free"); }))
        << test_read_file(cl.log);
    EXPECT_EQ(test_read_file(cl.forms + "/mine/.seq"), "1 shelter_status.zvform\n");
}

TEST_F(FormsRoad, AStandardFormOpenedIsKeptInRecentAtTheStation) {
    Client cl;
    ASSERT_TRUE(cl.start());
    ASSERT_TRUE(wait_for([&] { return cl.has("ICS USA Forms"); })) << cl.c.errors();
    ASSERT_TRUE(cl.click(SEARCH_X, SEARCH_Y));
    ASSERT_TRUE(cl.type("ics213"));
    ASSERT_TRUE(wait_for([&] { return cl.has("ICS213"); })) << test_read_file(cl.log);
    ASSERT_TRUE(cl.double_click(ROW1_X, TOP_ROW_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Copy as Zevra form"); })) << test_read_file(cl.log);

    // The station keeps {"recent":["ICS USA Forms/ICS213.txt"]} as base64.
    std::string kept;
    ASSERT_TRUE(wait_for([&] {
        const std::string a = g->op.cmd("\"command\":\"get_recent_forms\"");
        char *b64 = json_get_string(a.c_str(), "forms");
        if (!b64) return false;
        std::string raw(std::strlen(b64), '\0');
        const int64_t n = base64_decode(b64, std::strlen(b64), raw.data(), raw.size());
        std::free(b64);
        kept = n > 0 ? raw.substr(0, size_t(n)) : "";
        return kept.find("ICS213") != std::string::npos;
    })) << kept;
    EXPECT_EQ(kept, "{\"recent\":[\"ICS USA Forms/ICS213.txt\"]}");
}

TEST_F(FormsRoad, SavePdfGoesThroughTheFileWindow) {
    Client cl;
    ASSERT_TRUE(cl.start());
    ASSERT_TRUE(wait_for([&] { return cl.has("Shelter status"); })) << cl.c.errors();
    ASSERT_TRUE(cl.double_click(ROW1_X, ROW1_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Free beds"); })) << test_read_file(cl.log);

    // The File window says who asks for what; Cancel writes nothing and the form says nothing.
    ASSERT_TRUE(cl.click(SAVE_PDF_X, SAVE_PDF_Y));
    ASSERT_TRUE(wait_for([&] {
        return cl.has("Standard Forms \xe2\x80\x94 Save PDF") && cl.has("Save as:");
    })) << test_read_file(cl.log);
    EXPECT_TRUE(cl.has("Forms"));  // a place of the client's own files
    // The File window's title bar, where the form's page is when it is shut.
    XwdShot shot;
    uint32_t title = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            return cl.shot(&shot) &&
                   (title = shot.at(FILE_TITLE_X, FILE_TITLE_Y)) != shot.at(FILE_TITLE_X, FILE_TITLE_Y + 60);
        },
        10000));
    ASSERT_TRUE(cl.click(FILE_CANCEL_X, FILE_BUTTONS_Y));
    ASSERT_TRUE(
        wait_for([&] { return cl.shot(&shot) && shot.at(FILE_TITLE_X, FILE_TITLE_Y) != title; }, 10000));
    const std::string pdf = cl.dir.path + "/Shelter status.pdf";
    ASSERT_TRUE(cl.click(SAVE_PDF_X, SAVE_PDF_Y));
    ASSERT_TRUE(
        wait_for([&] { return cl.shot(&shot) && shot.at(FILE_TITLE_X, FILE_TITLE_Y) == title; }, 10000));
    EXPECT_FALSE(cl.has("PDF saved"));
    EXPECT_FALSE(std::filesystem::exists(pdf));

    // Save, in the home folder the dialog starts in, with the form's name.
    ASSERT_TRUE(cl.click(FILE_SAVE_X, FILE_BUTTONS_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("PDF saved"); })) << test_read_file(cl.log);
    TestChild qpdf;
    ASSERT_TRUE(qpdf.start("/usr/bin/qpdf", {"--check", pdf}, cl.dir.path));
    EXPECT_EQ(qpdf.wait_exit(test_wait_ms(30000)), 0) << qpdf.output();
}

TEST_F(FormsRoad, ADraftIsSavedAndLoadedThroughTheFileWindow) {
    Client cl;
    ASSERT_TRUE(cl.start());
    ASSERT_TRUE(wait_for([&] { return cl.has("Shelter status"); })) << cl.c.errors();
    ASSERT_TRUE(cl.double_click(ROW1_X, ROW1_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Free beds"); })) << test_read_file(cl.log);
    ASSERT_TRUE(cl.click(SHELTER_X, SHELTER_Y));
    ASSERT_TRUE(cl.type("Hall B"));
    ASSERT_TRUE(wait_for([&] { return cl.has("Hall B"); }));

    // Save draft offers the drafts folder and a name after the form.
    ASSERT_TRUE(cl.click(SAVE_DRAFT_X, TOOLBAR_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Standard Forms \xe2\x80\x94 Save draft") && cl.has("Shelter status data.txt"); }))
        << test_read_file(cl.log);
    ASSERT_TRUE(cl.click(FILE_SAVE_X, FILE_BUTTONS_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Draft saved"); })) << test_read_file(cl.log);
    const std::string draft = cl.dir.path + "/data/client_data/form_drafts/Shelter status data.txt";
    EXPECT_NE(test_read_file(draft).find("Hall B"), std::string::npos) << test_read_file(draft);

    // The field changed, then the draft loaded back over it.
    ASSERT_TRUE(cl.click(SHELTER_X, SHELTER_Y));
    ASSERT_TRUE(cl.type(" and C"));
    ASSERT_TRUE(wait_for([&] { return cl.has("Hall B and C"); }));
    ASSERT_TRUE(cl.click(LOAD_DRAFT_X, TOOLBAR_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Standard Forms \xe2\x80\x94 Load draft"); })) << test_read_file(cl.log);
    ASSERT_TRUE(cl.double_click(FILE_ROW1_X, FILE_ROW1_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Draft loaded (2 fields)"); })) << test_read_file(cl.log);
    // What the draft held is what goes into the mail.
    ASSERT_TRUE(cl.click(SUBMIT_X, SUBMIT_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Form harvested to Compose: 1"); })) << test_read_file(cl.log);
    EXPECT_TRUE(wait_for([&] { return cl.has("Hall B:  beds free"); })) << test_read_file(cl.log);
    EXPECT_FALSE(cl.has("Hall B and C:"));
}

TEST_F(FormsRoad, ASharedFormIsInstalledThroughTheStationAndListedAsFromTheCatalog) {
    const std::string form = "zvform 1\nname: Net check\n[fields]\ntext a \"A\"\n[message]\n<var a>\n";
    char sha[65];
    map_packs_sha256_hex(reinterpret_cast<const uint8_t *>(form.data()), form.size(), sha);
    const std::string list = "{\"format\":1,\"generated_unix\":1700000000,\"forms\":[{\"name\":\"net-check\","
                             "\"version\":2,\"title\":\"Net check\",\"author\":\"N0BBB\",\"summary\":\"Weekly net "
                             "check-in\",\"file\":\"net-check-2.zvform\",\"sha256\":\"" +
                             std::string(sha) + "\",\"bytes\":" + std::to_string(form.size()) + "}]}";
    char *q_list = json_escape_string(list.c_str()), *q_form = json_escape_string(form.c_str());
    const std::string script = std::string("{\"/shared/manifest.json\": {\"body\": \"") + q_list +
                               "\"}, \"/shared/net-check-2.zvform\": {\"body\": \"" + q_form + "\"}}";
    std::free(q_list);
    std::free(q_form);
    ASSERT_TRUE(g->web.script(script));
    // The station's forms source gets its address and is off until the operator turns it on.
    const std::string moved = g->op.cmd("\"command\":\"set_inet_source\",\"source_id\":\"zevra_forms\",\"url_template\":\"" +
                                        g->web.url("/shared/manifest.json") + "\",\"enabled\":0");
    ASSERT_NE(moved.find("source_updated"), std::string::npos) << moved;

    Client cl;
    ASSERT_TRUE(cl.start());
    // A file of that name of the operator's own is in the shared folder already.
    const std::string own = "zvform 1\nname: Mine\n[fields]\ntext a \"A\"\n[message]\nx\n";
    client_road::put_file(cl.forms + "/mine/shared/net-check.zvform", own);
    ASSERT_TRUE(wait_for([&] { return cl.has("N0AAA") && cl.has("Shared forms"); })) << cl.c.errors();
    ASSERT_TRUE(cl.click(SHARED_TAB_X, TAB_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Turn on the internet source"); })) << test_read_file(cl.log);
    ASSERT_TRUE(cl.click(SOURCE_X, SOURCE_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Net check") && cl.has("net-check, version 2, by N0BBB, 63 bytes"); }, 60000))
        << test_read_file(cl.log) << g->z.output();
    ASSERT_TRUE(cl.click(INSTALL_X, INSTALL_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Replace your own form file?"); })) << test_read_file(cl.log);
    EXPECT_EQ(test_read_file(cl.forms + "/mine/shared/net-check.zvform"), own);
    ASSERT_TRUE(cl.click(REPLACE_X, REPLACE_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Installed Net check version 2."); }, 60000)) << test_read_file(cl.log);
    EXPECT_EQ(test_read_file(cl.forms + "/mine/shared/net-check.zvform"), form);

    // On the Installed tab it is listed as from the catalog, first of My forms; Remove asks, then
    // deletes the file and drops it from the store.
    ASSERT_TRUE(cl.click(INSTALLED_TAB_X, TAB_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("From the catalog as net-check, version 2."); })) << test_read_file(cl.log);
    ASSERT_TRUE(cl.click(REMOVE_X, REMOVE_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Removing \"Net check\" deletes its file. You can install it again"); }))
        << test_read_file(cl.log);
    ASSERT_TRUE(cl.click(REMOVE_OK_X, REMOVE_OK_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Removed \"Net check\"."); })) << test_read_file(cl.log);
    EXPECT_FALSE(std::filesystem::exists(cl.forms + "/mine/shared/net-check.zvform"));
    EXPECT_EQ(test_read_file(cl.dir.path + "/data/client_data/shared_forms.json"), "{\"installed\": {}}\n");
}

TEST_F(FormsRoad, ByMailTheListIsAskedSinceItsDateAndAnOwnFormIsSubmitted) {
    // The station's forms source is off; the mail catalogue kept from earlier answers has a date.
    g->op.cmd("\"command\":\"set_inet_source\",\"source_id\":\"zevra_forms\",\"enabled\":0");
    Client cl;
    client_road::put_file(cl.dir.path + "/data/client_data/shared_forms_catalog.json",
                          "{\"mail_ms\": 1700000000000, \"format\":1,\"generated_unix\":1700000000,\"forms\":[{\"name\":"
                          "\"net-check\",\"version\":2,\"title\":\"Net check\",\"file\":\"net-check-2.zvform\","
                          "\"sha256\":\"" + std::string(64, '0') + "\",\"bytes\":63}]}\n");
    ASSERT_TRUE(cl.start());
    ASSERT_TRUE(wait_for([&] { return cl.has("N0AAA") && cl.has("Shared forms"); })) << cl.c.errors();
    ASSERT_TRUE(cl.click(SHARED_TAB_X, TAB_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Your list is complete up to") && cl.has("Get by mail"); }))
        << test_read_file(cl.log);
    ASSERT_TRUE(cl.click(CHECK_X, SOURCE_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Asked FORMS what changed since your list. The answer arrives as mail."); }))
        << test_read_file(cl.log);

    // Submit: the first of My forms (the net check-in) with a line saying what it is for.
    ASSERT_TRUE(cl.click(SUBMIT_VIEW_X, VIEW_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("What it is for (one line)"); })) << test_read_file(cl.log);
    ASSERT_TRUE(cl.click(NOTE_X, NOTE_Y));
    ASSERT_TRUE(cl.type("Shelter beds for the county net"));
    ASSERT_TRUE(wait_for([&] { return cl.has("Shelter beds for the county net"); }));
    ASSERT_TRUE(cl.click(SUBMIT_FORM_X, SUBMIT_FORM_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Sent Net check-in (591 bytes) to FORMS. Watch your inbox for the answer."); }))
        << test_read_file(cl.log);
    // The client says so once it has handed the mail to the station, which queues it when it reads
    // the command: the outbox is read until it holds the submission.
    const std::string outbox = g->op.cmd_until("\"command\":\"get_outbox\"", {"\"what\":\"submit "}, 30000);
    EXPECT_NE(outbox.find("\"what\":\"since 1700000000\""), std::string::npos) << outbox;
    EXPECT_NE(outbox.find("\"what\":\"submit Shelter beds for the county net\""), std::string::npos) << outbox;
}

TEST_F(FormsRoad, WithoutAStationTheListShowsAndTheOperatorIsToldWhyNothingCanBeAsked) {
    Client cl;
    client_road::put_file(cl.dir.path + "/data/client_data/shared_forms_catalog.json",
                          "{\"mail_ms\": 1700000000000, \"format\":1,\"generated_unix\":1700000000,\"forms\":[{\"name\":"
                          "\"net-check\",\"version\":2,\"title\":\"Net check\",\"file\":\"net-check-2.zvform\","
                          "\"sha256\":\"" + std::string(64, '0') + "\",\"bytes\":63}]}\n");
    ASSERT_TRUE(cl.start(true, test_free_udp_port()));  // nothing answers there
    ASSERT_TRUE(wait_for([&] { return cl.has("Shared forms"); })) << cl.c.errors();
    ASSERT_TRUE(cl.click(SHARED_TAB_X, TAB_Y));
    ASSERT_TRUE(wait_for([&] {
        return cl.has("Not connected to a station: it does the downloading and the mail, so Install and Ask wait.") &&
               cl.has("net-check, version 2, 63 bytes");
    })) << test_read_file(cl.log);
}

TEST_F(FormsRoad, WithoutFormsTheStationFetchesTheCollectionAndTheTreeShowsIt) {
    const std::string zip = make_zip({{.name = "forms/Standard_Forms_Version.dat", .data = "1.2.0\r\n"},
                                      {.name = "forms/Storm Forms/Damage.txt", .data = "Form: Damage.html\nMsg: x\n"},
                                      {.name = "forms/Storm Forms/Damage.html", .data = "<form><input name=a></form>"}});
    std::string b64(base64_encoded_size(zip.size()), '\0');
    b64.resize(size_t(base64_encode(zip.data(), zip.size(), b64.data(), b64.size())));
    ASSERT_TRUE(g->web.script("{\"/forms.zip\": {\"body_b64\": \"" + b64 + "\"}}"));
    Client cl;
    ASSERT_TRUE(cl.start(false));
    ASSERT_TRUE(wait_for([&] { return cl.has("No standard forms are installed.") && cl.has("Get forms from Winlink"); }))
        << test_read_file(cl.log) << cl.c.errors();
    EXPECT_TRUE(cl.has("(none yet: press New form)"));
    // Signed in (the tray names the station) before the station is asked.
    ASSERT_TRUE(wait_for([&] { return cl.has("N0AAA"); })) << test_read_file(cl.log);
    ASSERT_TRUE(cl.click(GET_FORMS_X, GET_FORMS_Y));
    // Through the station: the collection's one form opens at once; back in the list its folder
    // is in the tree and the attribution has the collection's version.
    ASSERT_TRUE(wait_for([&] { return cl.has("Damage") && cl.has("Copy as Zevra form"); }, 60000))
        << test_read_file(cl.log) << g->z.output();
    ASSERT_TRUE(cl.click(BACK_X, BACK_Y));
    ASSERT_TRUE(wait_for([&] { return cl.has("Storm Forms") && cl.has("Update forms from Winlink"); }))
        << test_read_file(cl.log);
    EXPECT_TRUE(wait_for([&] { return cl.has("Winlink Standard Forms 1.2.0, from the Winlink Development Team; not part of Zevra."); }))
        << test_read_file(cl.log);
    EXPECT_TRUE(std::filesystem::exists(cl.forms + "/winlink/Storm Forms/Damage.txt"));
}

// A fresh client unpacks the standard forms set that ships beside it: its folders are in the tree,
// the attribution names the set and its version, and the log has no word of a forms catalogue.
TEST_F(FormsRoad, AFreshClientListsTheShippedForms) {
    Client cl;
    ASSERT_TRUE(cl.start(false, 0, true));
    ASSERT_TRUE(wait_for([&] {
        return cl.has("Incident Command") && cl.has("Traffic") && cl.has("Zevra's own standard forms 1.0.0.");
    })) << test_read_file(cl.log) << cl.c.errors();
    EXPECT_TRUE(std::filesystem::exists(cl.forms + "/winlink/Incident Command/ICS213_Viewer.html"));
    EXPECT_EQ(cl.c.errors().find("catalogue"), std::string::npos) << cl.c.errors();
}

}  // namespace

}  // namespace forms_road_test
