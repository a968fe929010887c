// The internet query commands in a real zevrad over UDP: queries of a source at our own web
// source are added (their first run fetched), listed with and without a kind, changed, refreshed
// and removed; bad requests get their texts, and the on-air request refuses other kinds before it
// answers that this daemon cannot send it yet.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/core/command_station.h"
#include "tests/support/inet_fake_run.h"

namespace {

// Runs the query commands against a daemon whose two sources both point at one local web server,
// so fetches can be counted from that server's request log. SetUp starts the web server first
// because its address goes into the sources' templates, then starts the station and adds "wx" and
// "maps" with different output kinds. The tests send commands, compare the answer texts, and read
// the list back where an answer alone does not show the stored values. Each test ends by stopping
// the daemon and expecting exit status 0.
class CmdInetQueries : public CommandStation {
protected:
    // A failed ASSERT here makes gtest skip the test body, so no test runs with only some of its
    // sources.
    void SetUp() override {
        ASSERT_TRUE(web.start(ZEVRA_SOURCE_DIR)) << web.child.errors();
        // Both extractors below read the path $.t, so the body has to be a JSON object with a
        // member t.
        ASSERT_TRUE(web.script(R"({"/wx": {"body": "{\"t\": 7}"}})"));
        start();
        ASSERT_EQ(cmd("\"command\":\"add_inet_source\",\"source_id\":\"wx\",\"name\":\"Wx\",\"output_kind\":"
                      "\"weather_obs\",\"url_template\":\"" + web.url("/wx") +
                      "\",\"extractor_json\":{\"type\":\"jsonpath\",\"fields\":{\"t\":\"$.t\"}}"),
                  "{\"type\":\"source_added\",\"source_id\":\"wx\"}");
        // Added second, but its kind sorts before "weather_obs": the list order can then only come
        // from sorting by kind, not from the order of adding.
        ASSERT_EQ(cmd("\"command\":\"add_inet_source\",\"source_id\":\"maps\",\"name\":\"M\",\"output_kind\":"
                      "\"a_kind\",\"url_template\":\"" + web.url("/wx") +
                      "\",\"extractor_json\":{\"type\":\"jsonpath\",\"fields\":{\"t\":\"$.t\"}}"),
                  "{\"type\":\"source_added\",\"source_id\":\"maps\"}");
    }
    InetFake web;
};

TEST_F(CmdInetQueries, QueriesAreAddedListedChangedRefreshedAndRemoved) {
    // No mode or requestor is sent, so the list below shows the defaults "tracked" and "operator".
    // The expiry is in milliseconds since 1970 (March 2030) and needs more than 32 bits, so a
    // shortened value would show in the list.
    const std::string added = cmd("\"command\":\"add_inet_query\",\"source_id\":\"wx\",\"label\":\"Home\","
                                  "\"freshness_max_s\":900,\"expires_at_ms\":1900000000000");
    const int64_t id = number_after(added, "id");
    ASSERT_GT(id, 0) << added;
    const std::string sid = std::to_string(id);
    EXPECT_EQ(added, "{\"type\":\"query_added\",\"id\":" + sid + "}");
    // The opposite case: mode and requestor are given, while label, freshness and expiry are left
    // out and must list as "", 0 and 0.
    const std::string other = std::to_string(number_after(
        cmd("\"command\":\"add_inet_query\",\"source_id\":\"maps\",\"mode\":\"one_off\",\"requestor\":\"N0BBB\""),
        "id"));
    // Both first fetches must have arrived before the refresh counts further down are taken, or a
    // late one would pass for a refresh.
    ASSERT_TRUE(web.wait_requests(2, test_wait_ms(20000)));

    // All queries by kind ("a_kind" before "weather_obs"), or one kind.
    std::string list = cmd("\"command\":\"list_inet_queries\"");
    // The match begins at the opening of the array, which pins the "maps" query as the first row.
    EXPECT_TRUE(has(list, "{\"type\":\"queries_list\",\"queries\":[{\"id\":" + other +
                              ",\"source_id\":\"maps\",\"params_json\":\"\",\"params_hash\":\"d41d8cd98f00b204e9800998ecf8427e\","
                              "\"output_kind\":\"a_kind\",\"label\":\"\",\"mode\":\"one_off\",\"requestor\":\"N0BBB\","
                              "\"freshness_max_s\":0,\"expires_at_ms\":0,"))
        << list;
    EXPECT_TRUE(has(list, "{\"id\":" + sid +
                              ",\"source_id\":\"wx\",\"params_json\":\"\",\"params_hash\":\"d41d8cd98f00b204e9800998ecf8427e\","
                              "\"output_kind\":\"weather_obs\",\"label\":\"Home\",\"mode\":\"tracked\","
                              "\"requestor\":\"operator\",\"freshness_max_s\":900,\"expires_at_ms\":1900000000000,"
                              "\"enabled\":true,"))
        << list;
    EXPECT_TRUE(has(list, "\"transport\":\"inet\"}"));
    list = cmd("\"command\":\"list_inet_queries\",\"output_kind\":\"weather_obs\"");
    EXPECT_TRUE(has(list, "\"queries\":[{\"id\":" + sid + ",")) << list;
    EXPECT_FALSE(has(list, "\"a_kind\""));

    // Only enabled changes: label and freshness stay.
    EXPECT_EQ(cmd("\"command\":\"set_inet_query\",\"id\":" + sid + ",\"enabled\":0"),
              "{\"type\":\"query_updated\",\"id\":" + sid + "}");
    // The query_updated answer carries only the id, so the kept values have to be read back from
    // the list.
    list = cmd("\"command\":\"list_inet_queries\",\"output_kind\":\"weather_obs\"");
    EXPECT_TRUE(has(list, "\"label\":\"Home\",\"mode\":\"tracked\",\"requestor\":\"operator\",\"freshness_max_s\":900,"
                          "\"expires_at_ms\":1900000000000,\"enabled\":false"))
        << list;
    // A negative freshness means "leave as it is": the label changes in the same command, yet 900
    // stays.
    cmd("\"command\":\"set_inet_query\",\"id\":" + sid + ",\"label\":\"Cabin\",\"freshness_max_s\":-5,\"enabled\":1");
    EXPECT_TRUE(has(cmd("\"command\":\"list_inet_queries\",\"output_kind\":\"weather_obs\""),
                    "\"label\":\"Cabin\",\"mode\":\"tracked\",\"requestor\":\"operator\",\"freshness_max_s\":900,"));

    // A refresh by id fetches once more, the id sent as a number or as its decimal text.
    size_t before = web.requests().size();
    // The answer says only that the fetch is queued. The proof that it ran is one request more
    // than the count taken just before the command.
    EXPECT_EQ(cmd("\"command\":\"refresh_inet_query\",\"id\":" + sid),
              "{\"type\":\"query_refresh_queued\",\"id\":" + sid + "}");
    EXPECT_TRUE(web.wait_requests(before + 1, test_wait_ms(20000)));
    // Counted again after the first refresh has arrived, so the id sent as text must cause a
    // request of its own.
    before = web.requests().size();
    EXPECT_EQ(cmd("\"command\":\"refresh_inet_query\",\"id\":\"" + sid + "\""),
              "{\"type\":\"query_refresh_queued\",\"id\":" + sid + "}");
    EXPECT_TRUE(web.wait_requests(before + 1, test_wait_ms(20000)));

    EXPECT_EQ(cmd("\"command\":\"remove_inet_query\",\"id\":" + sid),
              "{\"type\":\"query_removed\",\"id\":" + sid + "}");
    // The comma after the id matters: without it, id 1 would also match a row with id 12.
    EXPECT_FALSE(has(cmd("\"command\":\"list_inet_queries\""), "\"id\":" + sid + ","));
    EXPECT_EQ(z.stop(), 0);
}

TEST_F(CmdInetQueries, BadRequestsGetTheirTexts) {
    // The cases share one station and their order counts: the on-air request is accepted while
    // "wttr_now" is enabled and refused once the case before the last has disabled it. Ids of 0 or
    // below count as missing, while 987654 is well formed but unknown. As text an id may hold
    // digits only: "987654" gets as far as the lookup, whereas "-3" is refused as non-numeric,
    // unlike the number -3.
    run_cases(op, {
        {"\"command\":\"add_inet_query\",\"source_id\":\"\"", {"add_inet_query: 'source_id' required"}},
        {"\"command\":\"add_inet_query\",\"source_id\":\"wx\",\"mode\":\"forever\"",
         {"mode must be one_off|tracked|peer_served"}},
        {"\"command\":\"add_inet_query\",\"source_id\":\"zevra_forms\"", {"\"type\":\"error\""}},
        {"\"command\":\"remove_inet_query\",\"id\":0", {"remove_inet_query: 'id' required"}},
        {"\"command\":\"remove_inet_query\",\"id\":987654", {"\"error\":\"not found\""}},
        {"\"command\":\"set_inet_query\",\"id\":-3", {"set_inet_query: 'id' required"}},
        {"\"command\":\"refresh_inet_query\",\"id\":0", {"refresh_inet_query: 'id' required"}},
        {"\"command\":\"refresh_inet_query\",\"id\":987654", {"\"error\":\"not found\""}},
        {"\"command\":\"refresh_inet_query\",\"id\":\"seven\"",
         {"param 'id' expected int, got non-numeric string"}},
        {"\"command\":\"set_inet_query\",\"id\":\"-3\"", {"param 'id' expected int, got non-numeric string"}},
        {"\"command\":\"remove_inet_query\",\"id\":\"987654\"", {"\"error\":\"not found\""}},
        {"\"command\":\"send_inet_ota_request\",\"output_kind\":\"x\",\"lat\":\"1\",\"lon\":\"2\"",
         {"only output_kind=weather_obs supported today"}},
        {"\"command\":\"send_inet_ota_request\",\"lat\":\"51.500000\",\"lon\":\"-0.120000\"",
         {"\"type\":\"ota_request_sent\",\"query_id\":"}},
        {"\"command\":\"set_inet_source\",\"source_id\":\"wttr_now\",\"enabled\":0", {"source_updated"}},
        {"\"command\":\"send_inet_ota_request\",\"lat\":\"51.5\",\"lon\":\"0\"",
         {"unknown or disabled source_id"}},
    });
    EXPECT_EQ(z.stop(), 0);
}

TEST_F(CmdInetQueries, EveryQueryCommandIsAnOperators) {
    // The number is the role level a command needs; 1 is the operator's, so adding and changing
    // queries asks for no more than listing them.
    check_roles({
        {"\"command\":\"list_inet_queries\"", 1},
        {"\"command\":\"add_inet_query\",\"source_id\":\"wx\",\"mode\":\"one_off\"", 1},
        {"\"command\":\"set_inet_query\",\"id\":1,\"enabled\":1", 1},
    });
    EXPECT_EQ(z.stop(), 0);
}

}  // namespace
