// The internet source commands in a real zevrad over UDP: the six built-in sources, sources added,
// edited, deleted, restored and reset; an api_key kept sealed (in no answer, log or database
// file in clear, and forgotten when the address moves to another host); a one-off refresh from
// our own web source read back as the cached cell; the requests refused with their texts.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <string>
#include <thread>

#include "daemon/stationdb/inet_queries.h"
#include "tests/daemon/core/catalog_station.h"

namespace {

// Drives the source commands of a real daemon and checks their effect in the answer text, in the
// list read back, and in the log and database files. One helper cuts a single row out of the list
// answer, so a check on one source cannot be met by its neighbour; the other searches the database
// files for text that must be stored sealed. Each test calls start itself, because some first need
// a local web server or cells written straight into the database. The database files and the final
// log are searched only after the daemon has stopped.
class CmdInetSources : public CatalogStation {
protected:
    // The object of one source in a list_inet_sources answer ("" when absent).
    std::string source_in_list(const std::string &id) {
        const std::string list = cmd("\"command\":\"list_inet_sources\"");
        // The closing quote is part of the search, so looking for "s1" does not stop at "s10".
        const size_t at = list.find("{\"id\":\"" + id + "\"");
        if (at == std::string::npos) return "";
        // Texts inside a row hold braces of their own; the row ends after its last member.
        const size_t last = list.find("\"has_api_key\":", at);
        return list.substr(at, list.find('}', last) - at + 1);
    }
    // True when any file of the data folder whose name starts with "zevra.db" holds text.
    bool db_files_hold(const std::string &text) {
        // The prefix match takes in companion files named after the database as well, where text
        // may sit that is not in the main file. A hit sets a flag instead of returning, so the
        // directory is still closed.
        bool found = false;
        if (DIR *dir = opendir(tmp.path.c_str())) {
            while (dirent *e = readdir(dir)) {
                const std::string name = e->d_name;
                if (name.rfind("zevra.db", 0) == 0 && has(test_read_file(tmp.path + "/" + name), text)) found = true;
            }
            closedir(dir);
        }
        return found;
    }
};

// Kept in alphabetical order, because the test below walks this array and expects each id further
// along in the list answer than the one before. The six entries are also the row_count that a
// factory reset reports.
constexpr const char *kSeedIds[] = {"nws_obs", "wttr_now", "zevra_applets", "zevra_forms", "zevra_mappacks",
                                    "zevra_rigs"};

// The steps build on each other: one row is added, one built-in row edited and another deleted, so
// that restoring and the factory reset at the end each have something to keep, bring back or drop.
TEST_F(CmdInetSources, SeedRowsAreListedAndComeBackAfterDeleteAndReset) {
    start();
    std::string list = cmd("\"command\":\"list_inet_sources\"");
    ASSERT_TRUE(has(list, "{\"type\":\"sources_list\",\"sources\":[{\"id\":\"nws_obs\",")) << list;
    // Zero works as the start value because the answer opens with its type member, so even the
    // first row lies at a position above 0.
    size_t last = 0;
    for (const char *id : kSeedIds) {
        const size_t at = list.find(std::string("{\"id\":\"") + id + "\"");
        // This has to be an ASSERT: npos is the largest size_t, so a missing id would pass the
        // order check that follows.
        ASSERT_NE(at, std::string::npos) << id;
        EXPECT_GT(at, last) << id << " out of order";
        last = at;
        EXPECT_TRUE(has(source_in_list(id), "\"origin\":\"bundled\"")) << id;
        EXPECT_TRUE(has(source_in_list(id), "\"has_api_key\":false")) << id;
    }
    EXPECT_TRUE(has(source_in_list("zevra_applets"),
                    "\"url_template\":\"https://zevra.org/applets/manifest.json\",\"http_method\":\"GET\","
                    "\"headers_json\":\"{\\\"Accept\\\":\\\"application/json\\\"}\",\"params_json\":\"{}\""));
    // This source is disabled as delivered. The test of cached cells relies on that, since it
    // needs a source the station does not fetch at start.
    EXPECT_TRUE(has(source_in_list("zevra_forms"), "\"refresh_s\":3600,\"origin\":\"bundled\",\"enabled\":false"));

    // A local row lists before the bundled ones; refresh_s 0 stores the default.
    EXPECT_EQ(cmd("\"command\":\"add_inet_source\",\"source_id\":\"my_wx\",\"name\":\"Mine\",\"output_kind\":"
                  "\"weather_obs\",\"url_template\":\"https://wx.example/{id}\",\"extractor_json\":"
                  "{\"type\":\"jsonpath\",\"fields\":{\"t\":\"$.t\"}},\"params_json\":{\"id\":\"1\"},\"refresh_s\":0"),
              "{\"type\":\"source_added\",\"source_id\":\"my_wx\"}");
    EXPECT_TRUE(wait_output("inet_source_added source_id=my_wx kind=weather_obs")) << z.output();
    list = cmd("\"command\":\"list_inet_sources\"");
    // The parameters and the extractor were sent as JSON objects but are listed as JSON text
    // inside a string, hence the doubled escapes.
    EXPECT_TRUE(has(list, "\"sources\":[{\"id\":\"my_wx\",\"name\":\"Mine\",\"output_kind\":\"weather_obs\","
                          "\"url_template\":\"https://wx.example/{id}\",\"http_method\":\"GET\",\"headers_json\":\"\","
                          "\"params_json\":\"{\\\"id\\\":\\\"1\\\"}\",\"extractor_json\":"
                          "\"{\\\"type\\\":\\\"jsonpath\\\",\\\"fields\\\":{\\\"t\\\":\\\"$.t\\\"}}\","
                          "\"refresh_s\":600,\"origin\":\"local\",\"enabled\":true,\"has_api_key\":false}"))
        << list;

    // Disabling a built-in row makes it the operator's: restoring leaves it as edited.
    EXPECT_EQ(cmd("\"command\":\"set_inet_source\",\"source_id\":\"nws_obs\",\"enabled\":0"),
              "{\"type\":\"source_updated\",\"source_id\":\"nws_obs\",\"origin_flipped_to_local\":true}");
    // -1 leaves a value unchanged for both members, which the list check below confirms with 600
    // and false. The row already belongs to the operator after the edit before, so its origin does
    // not flip a second time.
    EXPECT_EQ(cmd("\"command\":\"set_inet_source\",\"source_id\":\"nws_obs\",\"refresh_s\":-1,\"enabled\":-1"),
              "{\"type\":\"source_updated\",\"source_id\":\"nws_obs\",\"origin_flipped_to_local\":false}");
    // Restoring looks for absent ids only. The edited row is still present, so nothing is added
    // and the edit survives.
    EXPECT_EQ(cmd("\"command\":\"restore_missing_inet_sources\""), "{\"type\":\"inet_sources_restored\",\"added\":0}");
    EXPECT_TRUE(has(source_in_list("nws_obs"), "\"refresh_s\":600,\"origin\":\"local\",\"enabled\":false"))
        << source_in_list("nws_obs");

    EXPECT_EQ(cmd("\"command\":\"delete_inet_source\",\"source_id\":\"zevra_rigs\""),
              "{\"type\":\"source_deleted\",\"source_id\":\"zevra_rigs\"}");
    EXPECT_EQ(source_in_list("zevra_rigs"), "");
    // Exactly the deleted row comes back. The second call finds all six present and adds 0, so the
    // command can be repeated without making duplicates.
    EXPECT_EQ(cmd("\"command\":\"restore_missing_inet_sources\""), "{\"type\":\"inet_sources_restored\",\"added\":1}");
    EXPECT_EQ(cmd("\"command\":\"restore_missing_inet_sources\""), "{\"type\":\"inet_sources_restored\",\"added\":0}");
    EXPECT_TRUE(has(source_in_list("zevra_rigs"), "\"origin\":\"bundled\",\"enabled\":true"));
    EXPECT_TRUE(wait_output("inet_sources_restored added=1")) << z.output();

    // A factory reset drops the operator's rows and edits and brings back the six.
    EXPECT_EQ(cmd("\"command\":\"factory_reset_inet_sources\""),
              "{\"type\":\"inet_sources_factory_reset\",\"row_count\":6}");
    // The reset goes further than restoring: the added row is gone, and the built-in row that was
    // disabled is bundled and enabled again.
    EXPECT_EQ(source_in_list("my_wx"), "");
    EXPECT_TRUE(has(source_in_list("nws_obs"), "\"origin\":\"bundled\",\"enabled\":true"));
    EXPECT_EQ(z.stop(), 0);
}

// The key is followed through its whole life: stored with the source, used in a fetch, kept or
// dropped as the address changes, replaced, cleared, and finally searched for wherever it must not
// appear.
TEST_F(CmdInetSources, ApiKeyIsSealedNeverShownAndForgottenWhenTheHostMoves) {
    InetFake web;
    ASSERT_TRUE(web.start(ZEVRA_SOURCE_DIR)) << web.child.errors();
    ASSERT_TRUE(web.script(R"({"/obs": {"body": "{\"t\": 21}"}})"));
    start();
    // A long and distinctive text, so that a hit in the list, the log or the database files cannot
    // be chance.
    const std::string key = "K3y-Of-The-Operator-0451";
    EXPECT_EQ(cmd("\"command\":\"add_inet_source\",\"source_id\":\"wx\",\"name\":\"Wx\",\"output_kind\":"
                  "\"weather_obs\",\"url_template\":\"" +
                  web.url("/obs?key={api_key}") +
                  "\",\"extractor_json\":\"{\\\"type\\\":\\\"jsonpath\\\",\\\"fields\\\":{\\\"t\\\":\\\"$.t\\\"}}\","
                  "\"api_key\":\"" + key + "\""),
              "{\"type\":\"source_added\",\"source_id\":\"wx\"}");
    EXPECT_TRUE(has(source_in_list("wx"), "\"has_api_key\":true"));

    // The sealed key still reaches the server it was given for.
    const std::string queued = cmd("\"command\":\"refresh_inet_source\",\"source_id\":\"wx\"");
    // A refresh runs as a query of its own, so the answer names a query_id. No parameters were
    // given, and the next check expects none to be mentioned.
    EXPECT_TRUE(has(queued, "{\"type\":\"refresh_queued\",\"source_id\":\"wx\",\"query_id\":")) << queued;
    EXPECT_FALSE(has(queued, "params_json"));
    // The refresh is only queued at this point, so the cell is asked for repeatedly until it holds
    // status 200.
    const std::string data = ask_until("\"command\":\"get_inet_source_data\",\"source_id\":\"wx\"",
                                       "\"last_status\":200");
    EXPECT_TRUE(has(data, "{\"type\":\"source_data\",\"source_id\":\"wx\",\"cells\":[{\"source_id\":\"wx\","
                          "\"params_hash\":\"d41d8cd98f00b204e9800998ecf8427e\",\"params_json\":\"\",\"fetched_ms\":"))
        << data;
    // The payload is what the extractor produced, not the page itself: field t takes the value at
    // $.t, which is 21.
    EXPECT_TRUE(has(data, "\"last_status\":200,\"payload\":{\"t\":21},\"last_error\":null}]}")) << data;
    // An ASSERT, because the next line reads element 0 and the request log must not be empty by
    // then.
    ASSERT_TRUE(web.wait_requests(1, test_wait_ms(10000)));
    // The template holds only the placeholder {api_key}; the key is put in its place when the
    // request is made.
    EXPECT_TRUE(has(web.requests()[0], key));

    // A new path on the same host keeps the key; another host without a new key drops it.
    cmd("\"command\":\"set_inet_source\",\"source_id\":\"wx\",\"url_template\":\"" + web.url("/v2?k={api_key}") + "\"");
    EXPECT_TRUE(has(source_in_list("wx"), "\"has_api_key\":true"));
    // The new template still contains {api_key}, yet the key is dropped: the change of host
    // decides, not whether the address uses a key. The source was added by the operator, so its
    // origin has nothing to flip.
    EXPECT_EQ(cmd("\"command\":\"set_inet_source\",\"source_id\":\"wx\",\"url_template\":"
                  "\"https://elsewhere.example/{api_key}\""),
              "{\"type\":\"source_updated\",\"source_id\":\"wx\",\"origin_flipped_to_local\":false}");
    EXPECT_TRUE(has(source_in_list("wx"), "\"has_api_key\":false"));
    // A new key given with the move is kept; an empty one clears it.
    cmd("\"command\":\"set_inet_source\",\"source_id\":\"wx\",\"url_template\":\"https://third.example/\","
        "\"api_key\":\"" + key + "\"");
    EXPECT_TRUE(has(source_in_list("wx"), "\"has_api_key\":true"));
    // Setting a key counts as an edit, so this bundled row turns local, while its enabled state
    // stays as it was.
    cmd("\"command\":\"set_inet_source\",\"source_id\":\"nws_obs\",\"api_key\":\"" + key + "\"");
    EXPECT_TRUE(has(source_in_list("nws_obs"), "\"origin\":\"local\",\"enabled\":true,\"has_api_key\":true"));
    // An empty key is an instruction to clear. Leaving the member out is different: the path
    // change above sent no key and the stored one stayed.
    cmd("\"command\":\"set_inet_source\",\"source_id\":\"nws_obs\",\"api_key\":\"\"");
    EXPECT_TRUE(has(source_in_list("nws_obs"), "\"has_api_key\":false"));

    // Source "wx" still holds its key here, so the list is checked at a moment when there is
    // something to leak.
    EXPECT_FALSE(has(cmd("\"command\":\"list_inet_sources\""), key));
    // Stopping first means the log is complete and the database files are as the daemon leaves
    // them when they are searched.
    EXPECT_EQ(z.stop(), 0);
    EXPECT_FALSE(has(z.output(), key)) << "the key reached the log";
    EXPECT_FALSE(db_files_hold(key)) << "the key is stored in clear";
}

// The lookup compares parameter text rather than meaning, so the same object written with an extra
// space finds nothing.
TEST_F(CmdInetSources, CellsAreReadByTheirExactParameterText) {
    // Cells of a source that is off: the station does not fetch them again at start.
    // Fresh cells: stale ones no query uses are swept at start.
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The cells are written directly, so their hashes can be made up. "h1" is not a digest of its
    // parameters, so a lookup that worked out a hash from params_json would miss it; only a
    // comparison of the text finds it.
    start([now](station_manager *sm) {
        station_inet_cell_upsert(sm, {.source_id = "zevra_forms", .params_hash = "h1",
                                      .params_json = "{\"station_id\":\"KPHX\"}", .fetched_ms = now - 2000,
                                      .last_status = 200, .etag = "\"e1\"", .payload_json = "{\"temp_c\":30}",
                                      .last_error = ""});
        // Covers the failed fetch: a null etag and a null payload must come out as JSON null. The
        // empty last_error of the other cell must read as null too.
        station_inet_cell_upsert(sm, {.source_id = "zevra_forms", .params_hash = "h2",
                                      .params_json = "{\"station_id\":\"KSEA\"}", .fetched_ms = now - 1000,
                                      .last_status = 500, .etag = nullptr, .payload_json = nullptr,
                                      .last_error = "HTTP 500"});
    });
    // Without params_json all cells of the source are returned, newest first: h2 is one second old
    // and precedes h1 at two seconds. Parameters sent as an object match the compact text stored
    // with h1, while the text form with a space after the colon gives an empty list. An unknown
    // source also gives an empty list and no error.
    run_cases(op, {
        {"\"command\":\"get_inet_source_data\",\"source_id\":\"zevra_forms\"",
         {"\"cells\":[{\"source_id\":\"zevra_forms\",\"params_hash\":\"h2\",\"params_json\":"
          "\"{\\\"station_id\\\":\\\"KSEA\\\"}\",\"fetched_ms\":" + std::to_string(now - 1000) +
              ",\"etag\":null,\"last_status\":500,\"payload\":null,\"last_error\":\"HTTP 500\"},{\"source_id\":"
              "\"zevra_forms\",\"params_hash\":\"h1\","}},
        {"\"command\":\"get_inet_source_data\",\"source_id\":\"zevra_forms\",\"params_json\":{\"station_id\":\"KPHX\"}",
         {"\"cells\":[{\"source_id\":\"zevra_forms\",\"params_hash\":\"h1\"", "\"etag\":\"\\\"e1\\\"\"",
          "\"payload\":{\"temp_c\":30},\"last_error\":null}]}"}},
        {"\"command\":\"get_inet_source_data\",\"source_id\":\"zevra_forms\",\"params_json\":"
         "\"{\\\"station_id\\\": \\\"KPHX\\\"}\"",
         {"{\"type\":\"source_data\",\"source_id\":\"zevra_forms\",\"cells\":[]}"}},
        {"\"command\":\"get_inet_source_data\",\"source_id\":\"nope\"", {"\"cells\":[]"}},
    });
    // params_json names one cell by an object: anything else is refused, not read as every cell.
    struct Bad {
        // The value is raw JSON pasted behind "params_json":, so a string case carries its own
        // escaped quotes.
        const char *value, *says;
    };
    // Two different checks answer here. A string is accepted as a type but must parse as one whole
    // object, so text after the closing brace fails; a number or an array is refused by its type,
    // which the error names.
    for (const Bad &b : {Bad{"\"\"", "'params_json' must be a JSON object"}, Bad{"\"-1\"", "'params_json' must be a JSON object"},
                         Bad{"\"{\\\"a\\\":1} x\"", "'params_json' must be a JSON object"},
                         Bad{"-1", "expected object, got number"}, Bad{"[]", "expected object, got array"}}) {
        const std::string r = cmd(std::string("\"command\":\"get_inet_source_data\",\"source_id\":\"zevra_forms\",") +
                                  "\"params_json\":" + b.value);
        EXPECT_TRUE(has(r, "\"type\":\"error\"") && has(r, b.says)) << b.value << " -> " << r;
        // An error that also carried cells would still hand out data for a request that was
        // refused.
        EXPECT_FALSE(has(r, "\"cells\"")) << b.value << " -> " << r;
    }
    // A deleted source takes its cells with it.
    cmd("\"command\":\"delete_inet_source\",\"source_id\":\"zevra_forms\"");
    // The source is gone as well, so the empty list is the same answer an unknown id gets.
    EXPECT_TRUE(has(cmd("\"command\":\"get_inet_source_data\",\"source_id\":\"zevra_forms\""), "\"cells\":[]"));
    EXPECT_EQ(z.stop(), 0);
}

TEST_F(CmdInetSources, BadRequestsGetTheirTexts) {
    start();
    // A complete and valid request, used twice in the table: the first sending creates "a", the
    // second must fail as a duplicate.
    const std::string add = "\"command\":\"add_inet_source\",\"source_id\":\"a\",\"name\":\"n\",\"output_kind\":\"k\","
                            "\"url_template\":\"https://x.example/\",\"extractor_json\":\"{}\"";
    // The cases run in order on one station. Those with an empty field also use the id "a", so if
    // one of them stored a row, the first valid add would fail. Their address "u" would not pass
    // the address rule, yet the missing field is reported, so required fields are checked before
    // the address. A built-in id counts as taken just like an added one.
    run_cases(op, {
        {"\"command\":\"add_inet_source\",\"source_id\":\"\",\"name\":\"n\",\"output_kind\":\"k\",\"url_template\":"
         "\"u\",\"extractor_json\":\"{}\"",
         {"add_inet_source: 'source_id' required"}},
        {"\"command\":\"add_inet_source\",\"source_id\":\"a\",\"name\":\"\",\"output_kind\":\"k\",\"url_template\":"
         "\"u\",\"extractor_json\":\"{}\"",
         {"add_inet_source: 'name' required"}},
        {"\"command\":\"add_inet_source\",\"source_id\":\"a\",\"name\":\"n\",\"output_kind\":\"\",\"url_template\":"
         "\"u\",\"extractor_json\":\"{}\"",
         {"add_inet_source: 'output_kind' required"}},
        {"\"command\":\"add_inet_source\",\"source_id\":\"a\",\"name\":\"n\",\"output_kind\":\"k\",\"url_template\":"
         "\"\",\"extractor_json\":\"{}\"",
         {"add_inet_source: 'url_template' required"}},
        {"\"command\":\"add_inet_source\",\"source_id\":\"a\",\"name\":\"n\",\"output_kind\":\"k\",\"url_template\":"
         "\"u\",\"extractor_json\":\"\"",
         {"add_inet_source: 'extractor_json' required"}},
        {add, {"\"type\":\"source_added\""}},
        {add, {"add_inet_source: insert failed (duplicate id?)"}},
        {"\"command\":\"add_inet_source\",\"source_id\":\"nws_obs\",\"name\":\"n\",\"output_kind\":\"k\","
         "\"url_template\":\"https://x.example/\",\"extractor_json\":\"{}\"",
         {"add_inet_source: insert failed (duplicate id?)"}},
        {"\"command\":\"set_inet_source\",\"source_id\":\"\"", {"set_inet_source: 'source_id' required"}},
        {"\"command\":\"set_inet_source\",\"source_id\":\"nope\",\"enabled\":1", {"set_inet_source: unknown source_id"}},
        {"\"command\":\"delete_inet_source\",\"source_id\":\"\"", {"delete_inet_source: 'source_id' required"}},
        {"\"command\":\"delete_inet_source\",\"source_id\":\"nope\"", {"delete_inet_source: not found"}},
        {"\"command\":\"refresh_inet_source\",\"source_id\":\"\"", {"refresh_inet_source: 'source_id' required"}},
        {"\"command\":\"refresh_inet_source\",\"source_id\":\"nope\"", {"\"type\":\"error\""}},
        {"\"command\":\"get_inet_source_data\",\"source_id\":\"\"", {"get_inet_source_data: 'source_id' required"}},
    });
    EXPECT_EQ(z.stop(), 0);
}

// A source is fetched over https only, as the mail server is: http reaches only this computer, and
// no other scheme or address with a user name is taken, neither new nor as an edit.
TEST_F(CmdInetSources, AddressesMustBeHttpsOrThisComputer) {
    start();
    // Both arguments are pasted into the JSON without escaping, so they must not contain quotes or
    // backslashes.
    auto add = [&](const std::string &id, const std::string &url) {
        return cmd("\"command\":\"add_inet_source\",\"source_id\":\"" + id +
                   "\",\"name\":\"n\",\"output_kind\":\"k\",\"url_template\":\"" + url +
                   "\",\"extractor_json\":\"{}\"");
    };
    // Runs to the closing brace of the answer, so whole answers can be compared; only the command
    // name in front differs between adding and editing.
    const char *refused_text = "the address must start with https:// (or http:// to this computer) and carry no "
                               "user name or password.\"}";
    const struct {
        const char *url;
        bool taken;
    } rows[] = {
        {"https://wx.example/{id}", true},
        {"HTTPS://wx.example/", true},
        {"http://127.0.0.1:8080/wx", true},
        {"http://localhost/wx", true},
        {"http://wx.example/{id}", false},
        {"file:///etc/passwd", false},
        {"ftp://wx.example/obs", false},
        {"gopher://wx.example/", false},
        {"//wx.example/", false},
        {"wx.example/obs", false},
        {"https://user:pw@wx.example/", false},
        {"http://127.0.0.1.evil.example/", false},
        {"https://", false},
    };
    // Each row gets its own id, so no refusal can come from a duplicate. The first row is
    // accepted, which makes "s0" the source that the edits below work on.
    int n = 0;
    for (const auto &row : rows) {
        const std::string id = "s" + std::to_string(n++);
        const std::string r = add(id, row.url);
        if (row.taken)
            EXPECT_EQ(r, "{\"type\":\"source_added\",\"source_id\":\"" + id + "\"}") << row.url;
        else
            EXPECT_EQ(r, std::string("{\"type\":\"error\",\"error\":\"add_inet_source: ") + refused_text) << row.url;
        // The list has to agree with the answer: a refused address must leave no row behind, and
        // an accepted one must be there.
        EXPECT_EQ(source_in_list(id).empty(), !row.taken) << row.url;
    }
    // An edit to another scheme is refused and leaves the source as it was.
    for (const char *url : {"http://wx.example/", "file:///etc/shadow"})
        EXPECT_EQ(cmd(std::string("\"command\":\"set_inet_source\",\"source_id\":\"s0\",\"url_template\":\"") +
                      url + "\",\"name\":\"changed\""),
                  std::string("{\"type\":\"error\",\"error\":\"set_inet_source: ") + refused_text)
            << url;
    // The refused edits also carried a new name. The old name is still there, so an edit with a
    // bad address is dropped as a whole and not applied in part.
    EXPECT_TRUE(has(source_in_list("s0"), "\"name\":\"n\",\"output_kind\":\"k\",\"url_template\":"
                                          "\"https://wx.example/{id}\""))
        << source_in_list("s0");
    // The same source takes an https address on another host, so moving hosts is allowed and the
    // refusals above were about the address form.
    EXPECT_EQ(cmd("\"command\":\"set_inet_source\",\"source_id\":\"s0\",\"url_template\":\"https://other.example/\""),
              "{\"type\":\"source_updated\",\"source_id\":\"s0\",\"origin_flipped_to_local\":false}");
    EXPECT_EQ(z.stop(), 0);
}

// A header may hold a key: operators see the header names of each source, technicians and
// administrators their values too.
TEST_F(CmdInetSources, HeaderValuesAreForTechniciansOperatorsSeeTheNames) {
    start();
    // Two headers are used, one secret and one harmless, to show that hiding does not depend on
    // what a header contains.
    ASSERT_EQ(cmd("\"command\":\"add_inet_source\",\"source_id\":\"keyed\",\"name\":\"n\",\"output_kind\":"
                  "\"k\",\"url_template\":\"https://wx.example/\",\"extractor_json\":\"{}\",\"headers_json\":"
                  "{\"X-Api-Key\":\"hdr-secret-0451\",\"Accept\":\"application/json\"}"),
              "{\"type\":\"source_added\",\"source_id\":\"keyed\"}");
    split_roles();
    // The list differs by who asks, so each role needs its own session; op stands for the
    // administrator in the loop below.
    auto oper = session(STATION_PAIR_PASSWORD), tech = session(COMMAND_STATION_TECH_PASSWORD);
    const std::string seen = oper->cmd("\"command\":\"list_inet_sources\"");
    EXPECT_FALSE(has(seen, "hdr-secret-0451")) << seen;
    EXPECT_FALSE(has(seen, "headers_json")) << seen;
    // header_names takes the place of headers_json between the same neighbouring members. The
    // names keep the order in which they were sent; sorted, Accept would come first.
    EXPECT_TRUE(has(seen, "\"url_template\":\"https://wx.example/\",\"http_method\":\"GET\",\"header_names\":"
                          "[\"X-Api-Key\",\"Accept\"],\"params_json\":\"\""))
        << seen;
    // The built-in rows follow the same rule, although this one holds only an Accept header.
    EXPECT_TRUE(has(seen, "\"id\":\"zevra_applets\",\"name\":\"Zevra applets\",\"output_kind\":\"applets\","
                          "\"url_template\":\"https://zevra.org/applets/manifest.json\",\"http_method\":\"GET\","
                          "\"header_names\":[\"Accept\"],"))
        << seen;
    // Plain pointers let the technician's session and the fixture's own op share one loop; the
    // session stays owned by its variable.
    for (StationOperator *who : {tech.get(), &op}) {
        const std::string full = who->cmd("\"command\":\"list_inet_sources\"");
        EXPECT_TRUE(has(full, "\"headers_json\":\"{\\\"X-Api-Key\\\":\\\"hdr-secret-0451\\\",")) << full;
        EXPECT_FALSE(has(full, "header_names")) << full;
    }
    // Too long an object is refused rather than stored cut short.
    const std::string too_long = tech->cmd("\"command\":\"set_inet_source\",\"source_id\":\"keyed\",\"headers_json\":"
                                           "{\"X-Pad\":\"" + std::string(1100, 'p') + "\"}");
    // The object is 1112 bytes long: 1100 for the value and 12 for the name, quotes, colon and
    // braces around it.
    EXPECT_TRUE(has(too_long, "set_inet_source: 'headers_json' is longer than 1023 bytes")) << too_long;
    EXPECT_EQ(z.stop(), 0);
    // Like the api_key, the header values are stored sealed.
    EXPECT_FALSE(db_files_hold("hdr-secret-0451")) << "a header value is stored in clear";
}

// Sealed header values still reach the server the source is fetched from, with {api_key} filled.
TEST_F(CmdInetSources, SealedHeadersReachTheServer) {
    InetFake web;
    ASSERT_TRUE(web.start(ZEVRA_SOURCE_DIR)) << web.child.errors();
    ASSERT_TRUE(web.script(R"({"/obs": {"body": "{\"t\": 21}"}})"));
    start();
    // The address has no placeholder, so the key can reach the server only through the X-Key
    // header. X-Token carries a literal value instead, and neither secret contains the other, so
    // the two checks below each prove their own path.
    EXPECT_EQ(cmd("\"command\":\"add_inet_source\",\"source_id\":\"wx\",\"name\":\"Wx\",\"output_kind\":"
                  "\"weather_obs\",\"url_template\":\"" +
                  web.url("/obs") +
                  "\",\"extractor_json\":\"{\\\"type\\\":\\\"jsonpath\\\",\\\"fields\\\":{\\\"t\\\":\\\"$.t\\\"}}\","
                  "\"api_key\":\"key-0452\",\"headers_json\":{\"X-Token\":\"hdr-secret-0452\",\"X-Key\":\"{api_key}\"}"),
              "{\"type\":\"source_added\",\"source_id\":\"wx\"}");
    cmd("\"command\":\"refresh_inet_source\",\"source_id\":\"wx\"");
    // Waits for the fetch to succeed; the refresh command returns before any request has gone out.
    ask_until("\"command\":\"get_inet_source_data\",\"source_id\":\"wx\"", "\"last_status\":200");
    ASSERT_TRUE(web.wait_requests(1, test_wait_ms(10000)));
    EXPECT_TRUE(has(web.requests()[0], "hdr-secret-0452")) << web.requests()[0];
    EXPECT_TRUE(has(web.requests()[0], "key-0452")) << web.requests()[0];
    EXPECT_EQ(z.stop(), 0);
    // Reaching the server proves the value can be unsealed for use; this proves it was not simply
    // stored as sent.
    EXPECT_FALSE(db_files_hold("hdr-secret-0452")) << "a header value is stored in clear";
}

TEST_F(CmdInetSources, ListAndReadAreForOperatorsTheRestForTechnicians) {
    start();
    // Level 1 is the operator's and 2 the technician's. Changing, restoring and deleting sources
    // need the higher one, even when the edit would leave the source as it is.
    check_roles({
        {"\"command\":\"list_inet_sources\"", 1},
        {"\"command\":\"get_inet_source_data\",\"source_id\":\"nws_obs\"", 1},
        {"\"command\":\"set_inet_source\",\"source_id\":\"nws_obs\",\"enabled\":1", 2},
        {"\"command\":\"restore_missing_inet_sources\"", 2},
        {"\"command\":\"delete_inet_source\",\"source_id\":\"zevra_forms\"", 2},
    });
    EXPECT_EQ(z.stop(), 0);
}

}  // namespace
