// Hostile parameters sent to a real zevrad over UDP on 127.0.0.1: values of the wrong type, names
// no command takes, and bodies that are not one whole JSON object. Each is refused with its own
// error, and none of them changes what the station holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "tests/daemon/core/control_client.h"
#include "tests/daemon/core/control_fixture.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

namespace zevrad_hostile_params_test {

namespace {

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

class ZevradHostileParams : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        port = test_free_udp_port();
        ASSERT_TRUE(z.start(kZevrad, dir, port, {"--audio", "null", "--password", "hostile-pass"}));
        c = std::make_unique<ControlClient>(port);
        ASSERT_FALSE(control_wait_for_help(*c).empty()) << z.output();
        id = control_sign_in(*c, "hostile-pass");
        ASSERT_NE(id, 0u) << z.output();
    }
    // The answer to a command sent with this session: rest is the members after "command".
    std::string ask(const std::string &command, const std::string &rest = "") {
        return c->request("{\"client_id\":" + std::to_string(id) + ",\"command\":\"" + command + "\"" +
                          (rest.empty() ? "" : "," + rest) + "}");
    }
    TestTempDir tmp{"zevra-hostile-params"};
    std::string dir = tmp.path;
    uint16_t port = 0;
    ZevradChild z;
    std::unique_ptr<ControlClient> c;
    uint32_t id = 0;
};

std::string text_of(const std::string &answer, const char *key) {
    char *v = json_get_string(answer.c_str(), key);
    std::string out = v ? v : "";
    free(v);
    return out;
}

}  // namespace

// Each hostile value gets the parameter's own error, and the note, the marker and the GPS
// setting the station holds stay as they were.
TEST_F(ZevradHostileParams, WrongTypesAndUnknownNamesAreRefusedWithTheParametersError) {
    const std::string added = ask("add_note", "\"target_key\":\"N0CALL\",\"body\":\"keep me\"");
    ASSERT_EQ(json_get_int64(added.c_str(), "id", 0), 1) << added;
    ASSERT_NE(ask("set_marker", "\"key\":\"k\",\"value\":5").find("\"value\":5"), std::string::npos);

    struct Case {
        const char *command;
        std::string rest;
        const char *code;
        const char *error;
    } cases[] = {
        {"delete_note", "\"id\":1.5", "wrong_type", "param 'id' expected int, got number with a fraction"},
        {"delete_note", "\"id\":\"1\"", "wrong_type", "param 'id' expected int, got string"},
        {"qso_delete", "\"qso_id\":18446744073709551616", "wrong_type",
         "param 'qso_id' expected int, got number out of range"},
        {"set_marker", "\"key\":\"k\",\"value\":\"-1\"", "wrong_type", "param 'value' expected int, got string"},
        {"set_marker", "\"key\":\"k\",\"value\":1e999", "wrong_type",
         "param 'value' expected int, got number out of range"},
        {"get_log", "\"max_lines\":1e308", "wrong_type", "param 'max_lines' expected int, got number out of range"},
        {"update_note", "\"id\":1,\"body\":{\"x\":1}", "wrong_type", "param 'body' expected string, got object"},
        {"set_gps", "\"enabled\":false,\"host\":{\"x\":1}", "wrong_type",
         "param 'host' expected string, got object"},
        {"set_gps", "\"enabled\":false,\"host\":\"gpsd;rm -rf /\"", "bad_host",
         "set_gps: 'host' must be a host name, an IPv4 or IPv6 address, or unix: with a socket path or @name, "
         "at most 63 characters"},
        {"set_gps", "\"enabled\":false,\"host\":\"a\\u0001b\"", "bad_host",
         "set_gps: 'host' must be a host name, an IPv4 or IPv6 address, or unix: with a socket path or @name, "
         "at most 63 characters"},
        {"tune", "\"secs\":10", "unknown_param", "'secs' is not a parameter of tune"},
        {"delete_note", "\"id\":1,\"ID\":1", "unknown_param", "'ID' is not a parameter of delete_note"},
        {"get_status", "\"verbose\":true", "unknown_param", "'verbose' is not a parameter of get_status"},
    };
    for (const Case &k : cases) {
        const std::string r = ask(k.command, k.rest);
        EXPECT_EQ(text_of(r, "code"), k.code) << k.command << " " << k.rest << " -> " << r;
        EXPECT_EQ(text_of(r, "error"), k.error) << k.command << " " << k.rest << " -> " << r;
    }
    EXPECT_NE(ask("get_note", "\"id\":1").find("\"body\":\"keep me\""), std::string::npos);
    EXPECT_NE(ask("get_markers").find("\"markers\":{\"k\":5}"), std::string::npos);
    // A host name, an address and a socket are taken.
    for (const char *host : {"gps.example.org", "192.0.2.7", "::1", "unix:/run/gpsd.sock"}) {
        const std::string r = ask("set_gps", std::string("\"enabled\":false,\"host\":\"") + host + "\"");
        EXPECT_EQ(text_of(r, "type"), "gps_set") << host << " -> " << r;
    }
}

// A body that is not one whole object runs nothing: cut short, followed by more (after a NUL
// too), nested without end, or naming "command" twice.
TEST_F(ZevradHostileParams, BodiesThatAreNotOneWholeObjectRunNothing) {
    const std::string session = "{\"client_id\":" + std::to_string(id) + ",";
    const std::string add = "\"command\":\"add_note\",\"target_key\":\"N0CALL\",\"body\":\"x\"";
    struct Case {
        std::string body;
        const char *code;
    } cases[] = {
        {session + add, "bad_json"},
        {session + add + "}}", "bad_json"},
        {session + add + "} trailing", "bad_json"},
        {session + add + "}" + std::string(1, '\0') + "junk", "bad_json"},
        {session + add + "}" + std::string(1, '\0'), "bad_json"},
        {session + add + "}{\"command\":\"add_note\"}", "bad_json"},
        {session + add + ",\"a\":" + std::string(60000, '[') + "}", "bad_json"},
        {session + add + ",\"command\":\"get_status\"}", "duplicate_member"},
        {session + "\"command\":\"get_status\"," + add.substr(std::string("\"command\":\"add_note\",").size()) +
             ",\"command\":\"add_note\"}",
         "duplicate_member"},
    };
    for (const Case &k : cases) {
        const std::string r = c->request(k.body);
        EXPECT_EQ(text_of(r, "code"), k.code) << k.body.substr(0, 120) << " -> " << r;
    }
    const std::string notes = ask("get_notes", "\"target_key\":\"N0CALL\"");
    EXPECT_NE(notes.find("\"count\":0"), std::string::npos) << notes;
    // The station still answers whole requests.
    EXPECT_EQ(json_get_int64(ask("add_note", "\"target_key\":\"N0CALL\",\"body\":\"x\"").c_str(), "id", 0), 1);
}

}  // namespace zevrad_hostile_params_test
