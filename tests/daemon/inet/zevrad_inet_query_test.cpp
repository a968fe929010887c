// A real zevrad started with a source at our own web source and a tracked query stored before
// start: the query runs at start and again at its freshness, the run is logged, and clients on
// the "source_data" and "inet_queries" streams hear the refreshed cell and the changed query.
#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "common/log.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/core/control_client.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace {

// The station database is filled before the daemon starts, so the query is found at startup and
// not added by a command. The web source then moves from one tagged body to another, which takes
// the query through 200, 304 and 200 again.
TEST(ZevradInetQuery, TrackedQueryRunsAndIsPublished) {
    InetFake web;
    ASSERT_TRUE(web.start(ZEVRA_SOURCE_DIR)) << web.child.errors();
    web.script(R"({"/obs/KXYZ": {"body": "{\"properties\": {\"t\": {\"value\": 21.5}}}", "etag": "\"e1\""}})");
    // Declared before the daemon's object, so the directory outlives it: locals are destroyed in
    // reverse order.
    TestTempDir dir{"zevra-inetq"};
    {
        log_init(0);
        log_set_stdout_suppressed(true);
        // Creating and destroying the manager leaves a database file with its tables, which the
        // raw inserts below need. The enclosing block closes the raw connection before the daemon
        // starts on the same file.
        station_manager *sm = station_manager_create((dir.path + "/zevra.db").c_str(), 3600);
        ASSERT_NE(sm, nullptr);
        station_manager_destroy(sm);
        RawDb raw(dir.path + "/zevra.db");
        // With station KXYZ the template gives /obs/KXYZ, the path scripted above, and the
        // extractor turns its 21.5 into temp_c.
        ASSERT_TRUE(raw.exec(("INSERT INTO source_def(id,name,output_kind,url_template,params_json,extractor_json,"
                              "refresh_s,updated_ms) VALUES('wx','test','weather_obs','" +
                              web.url("/obs/{station}") +
                              R"(','{"station":"KXYZ"}','{"type":"jsonpath","fields":{"temp_c":"$.properties.t.value"}}',600,1))")
                                 .c_str()));
        // The query's own parameters are empty, so the station comes from the source's defaults.
        // It is the first row of a new table, hence id 1 in the log lines and events below. Its
        // freshness of 2 s, not the source's 600, sets the pace of the runs.
        ASSERT_TRUE(raw.exec("INSERT INTO inet_query(source_id,params_json,params_hash,output_kind,mode,requestor,"
                             "freshness_max_s,created_ms,updated_ms) VALUES('wx','','','weather_obs','tracked',"
                             "'operator',2,1,1)"));
    }
    const uint16_t port = test_free_udp_port();
    ZevradChild z;
    TestChildOptions o;
    o.env = {"XDG_CONFIG_HOME=" + dir.path + "/cfg"};
    ASSERT_TRUE(z.start_with(std::string(ZEVRA_BIN_DIR) + "/zevrad", dir.path,
                             {"--port", std::to_string(port), "--local-only", "--ws", "0", "--no-log-file",
                              "--callsign", "K1ABC", "--grid", "FN31", "--password", "s3cret-pass"},
                             o));
    ControlClient c(port);
    ASSERT_FALSE(control_wait_for_help(c).empty()) << z.output();
    const std::string auth = c.request(R"({"command":"auth","password":"s3cret-pass","client_name":"t"})", 5000);
    // A reply without a client_id yields the default 0, so a refused sign-in stops the test here.
    const int64_t id = json_get_int64(auth.c_str(), "client_id", 0);
    ASSERT_GT(id, 0) << auth;
    for (const char *stream : {"source_data", "inet_queries"})
        c.request("{\"command\":\"subscribe\",\"client_id\":" + std::to_string(id) + ",\"stream\":\"" + stream + "\"}");
    auto heard = [&] {
        std::string all;
        for (const auto &e : c.events()) all += e + "\n";
        return all;
    };

    EXPECT_TRUE(z.wait_for_output("inet queries: scheduled 1 tracked query", test_wait_ms(20000))) << z.output();
    // The first run can finish before the client has subscribed, so its 200 is looked for in the
    // output and not among the events.
    EXPECT_TRUE(z.wait_for_output("inet query #1 (wx) -> HTTP 200", test_wait_ms(20000))) << z.output();
    // The runs every 2 s send the stored tag and hear "not modified"; clients hear each outcome.
    EXPECT_TRUE(control_wait_event(c, {"source_refreshed", R"("source_id":"wx")", R"("last_status":304)"},
                                   test_wait_ms(30000)))
        << heard();
    EXPECT_TRUE(control_wait_event(c,
                                   {"query_changed", R"("id":1)", R"("mode":"tracked")", R"("enabled":true)",
                                    R"("last_source":"inet")", R"("last_status":304)"},
                                   test_wait_ms(30000)))
        << heard();
    EXPECT_TRUE(z.wait_for_output("inet query #1 (wx) -> HTTP 304", test_wait_ms(20000)));
    // New data at the source reaches clients as the cell's new payload.
    web.script(R"({"/obs/KXYZ": {"body": "{\"properties\": {\"t\": {\"value\": 22}}}", "etag": "\"e2\""}})");
    // The stored tag e1 no longer matches e2, so the next run gets a full body. The payload of 22
    // tells this 200 from the first run's, which carried 21.5.
    EXPECT_TRUE(control_wait_event(c, {"source_refreshed", R"("last_status":200)", R"("payload":{"temp_c":22})"},
                                   test_wait_ms(30000)))
        << heard();
    EXPECT_TRUE(control_wait_event(c, {"query_changed", R"("last_status":200)"}, test_wait_ms(30000))) << heard();
}

}  // namespace
