// The main road of forms: two real zevrad on the simulated air with the sample clock and a
// zevra-client at A under its own X server. A's operator fills a standard form in the Standard
// Forms window and submits it: the composer holds its subject and message, the operator addresses
// it to N0BBB and sends it, and B's station files a mail whose body is the form's message and
// whose form data file carries the values typed at A, read back field by field.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/forms/form_data.h"
#include "common/base64.h"
#include "common/json.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace forms_mail_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

// A standard form with two fields and a submit button, alone in its collection (so it opens at once).
void put_form(const std::string &root) {
    client_road::put_file(root + "/General/Report.txt",
                          "Form: Report.html\nSubject: Report <var what>\nMsg:\nWhat: <var what>\nCount: <var count>\n");
    client_road::put_file(root + "/General/Report.html",
                          "<html><body><h2>Supply report</h2><form><p>What <input type=\"text\" name=\"what\" "
                          "size=\"20\" required></p><p>Count <input type=\"text\" name=\"count\" size=\"5\"></p>"
                          "<p><input type=\"submit\" value=\"Submit\"></p></form></body></html>\n");
}

// Where the window lays the form and the composer out at their default places.
constexpr int TABS_H = 42;  // the window's tab strip above its content
constexpr int WHAT_X = 230, WHAT_Y = 236 + TABS_H, COUNT_X = 160, COUNT_Y = 265 + TABS_H, SUBMIT_X = 125,
              SUBMIT_Y = 296 + TABS_H;
constexpr int TO_X = 650, TO_Y = 211, SEND_X = 843, SEND_Y = 537;

// The bytes of a base64 member of an answer; empty when absent.
std::string b64_member(const std::string &answer, const char *key) {
    char *b64 = json_get_string(answer.c_str(), key);
    if (!b64) return "";
    std::string raw(std::strlen(b64), '\0');
    const int64_t n = base64_decode(b64, std::strlen(b64), raw.data(), raw.size());
    std::free(b64);
    return n > 0 ? raw.substr(0, size_t(n)) : "";
}

}  // namespace

TEST(FormsMailRoad, AFormFilledAtOneStationIsReadFieldByFieldAtTheOther) {
    AirHubRun run {ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "frames";
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);

    TestTempDir dir {"zevra-forms-mail"};
    put_form(dir.path + "/data/client_data/forms/winlink");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24"));
    const std::string log = dir.path + "/text.log";
    TestChild client;
    ASSERT_TRUE(client_road::start_client(&client, dir, x.name(),
                                          {"--host", "127.0.0.1", "--port", std::to_string(run.ports[0]),
                                           "--password", STATION_PAIR_PASSWORD, "--solo", "--nav", "forms",
                                           "--text-log", log}));
    auto has = [&](const std::string &t) { return log_has(log, t); };
    auto click = [&](int cx, int cy) { return client_road::click(x.name(), dir.path, cx, cy); };
    auto type = [&](const std::string &t) {
        return client_road::xdo(x.name(), dir.path, {"windowfocus", "--sync", "%1", "type", "--delay", "40", t});
    };

    ASSERT_TRUE(wait_for([&] { return has("Supply report") && has("Count"); }, 60000))
        << test_read_file(log) << client.errors();
    // Signed in (the tray names the station) before the operator starts.
    ASSERT_TRUE(wait_for([&] { return has("N0AAA"); }, 60000)) << test_read_file(log);
    ASSERT_TRUE(click(WHAT_X, WHAT_Y));
    ASSERT_TRUE(type("Sandbags"));
    ASSERT_TRUE(click(COUNT_X, COUNT_Y));
    ASSERT_TRUE(type("200"));
    ASSERT_TRUE(wait_for([&] { return has("Sandbags") && has("200"); }));
    ASSERT_TRUE(click(SUBMIT_X, SUBMIT_Y));
    ASSERT_TRUE(wait_for([&] { return has("Form harvested to Compose: 2") && has("Report Sandbags"); }))
        << test_read_file(log);

    ASSERT_TRUE(click(TO_X, TO_Y));
    ASSERT_TRUE(type("N0BBB"));
    ASSERT_TRUE(wait_for([&] { return has("N0BBB"); }));
    // B's listener signs in afresh and keeps its session alive while it waits: the free-paced air
    // runs faster than the wall clock while the window is driven.
    ASSERT_TRUE(b.sign_in(run.ports[1])) << b.sign_in_reply;
    b.subscribe("mail");
    ASSERT_TRUE(click(SEND_X, SEND_Y));
    ASSERT_TRUE(wait_for([&] { return has("Mail queued: see Waiting to send."); })) << test_read_file(log);

    // B files it: the form's message is its body, the form data its attachment.
    ASSERT_TRUE(b.wait_event_active({"\"type\":\"mail_received\"", "\"subject\":\"Report Sandbags\""},
                                    test_wait_ms(180000)))
        << b.all_seen() << station_pair_output(run);
    const std::string listed = b.cmd("\"command\":\"list_mail\"");
    const size_t at = listed.find("Report Sandbags");
    ASSERT_NE(at, std::string::npos) << listed;
    const size_t id_at = listed.rfind("\"id\":", at);
    ASSERT_NE(id_at, std::string::npos) << listed;
    const long long id = std::atoll(listed.c_str() + id_at + 5);
    const std::string mail = b.cmd("\"command\":\"get_mail\",\"id\":" + std::to_string(id));
    EXPECT_EQ(b64_member(mail, "body_b64"), "What: Sandbags\nCount: 200\n") << mail;
    const size_t zvfd = mail.find("\"name\":\"form.zvfd\"");
    ASSERT_NE(zvfd, std::string::npos) << mail;
    const size_t idx_at = mail.rfind("\"idx\":", zvfd);
    ASSERT_NE(idx_at, std::string::npos) << mail;
    const int idx = std::atoi(mail.c_str() + idx_at + 6);
    const std::string data = b64_member(
        b.cmd("\"command\":\"get_mail_attachment\",\"mail_id\":" + std::to_string(id) + ",\"idx\":" + std::to_string(idx)), "data_b64");
    ASSERT_FALSE(data.empty()) << mail;
    char hash[9], buf[512];
    char *slots[8];
    const int n = form_data_decode(data.data(), data.size(), hash, buf, sizeof buf, slots, 8);
    ASSERT_EQ(n, 2) << data;
    EXPECT_STREQ(slots[0], "Sandbags");
    EXPECT_STREQ(slots[1], "200");
}

}  // namespace forms_mail_road_test
