// Internet sources against our own web source on 127.0.0.1: the URL template as a table, every
// refresh outcome as stored in the cell and told to the hook, the sealed api_key, and redirects
// over https (followed to https only, at most five, the source's headers and tag kept to its own
// address).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/secret_box.h"
#include "daemon/inet/fetcher.h"
#include "daemon/inet/inet_source.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_temp.h"

namespace {

// Drives inet_source_refresh_sync against a local web server and checks each outcome in up to
// three places: the returned number with its error text, the source_data row, and the call that
// hook records. The fixture gives each test a fresh database and an empty g_calls; a test then
// inserts its sources, scripts the server's answers, refreshes and compares. Steps inside a test
// build on each other, because the payload and tag stored by one refresh are what the next one
// starts from. The template table needs neither server nor database.
struct HookCall {
    std::string source, params, payload, error;
    int status;
    int64_t fetched_ms;
};

// Guards g_calls: hook appends under it and calls() copies under it, so a test compares a snapshot
// while the hook stays free to run on another thread.
std::mutex g_lock;
std::vector<HookCall> g_calls;

// A null payload or error is recorded as "(none)", which keeps it distinct from an empty string;
// null params become "" instead. The context pointer is ignored because the records live in a
// global.
void hook(void *, const char *source, const char *params, int status, int64_t fetched_ms, const char *payload,
          const char *error) {
    std::lock_guard<std::mutex> hold(g_lock);
    // Aggregate order follows HookCall's fields, strings first and numbers last, not the order of
    // the parameters above.
    g_calls.push_back({source, params ? params : "", payload ? payload : "(none)", error ? error : "(none)", status,
                       fetched_ms});
}

// A placeholder is filled only from a string member of a flat JSON object and otherwise stays as
// written. Filled values are percent-encoded byte by byte, so a two-byte UTF-8 letter gives two
// escapes while ~ . _ - pass unchanged.
TEST(InetSourceUrl, TemplateFilling) {
    struct Row {
        // A non-null key wins over a parameter that is also called api_key; with a null key that
        // parameter is used like any other, as the last two rows show.
        const char *tmpl, *params, *key, *url;
    } rows[] = {
        {"https://w/{lat},{lon}?f=j1", R"({"lat":"51.5","lon":"-0.12"})", nullptr, "https://w/51.5,-0.12?f=j1"},
        {"https://w/{lat},{lon}", R"({"lat":51.5,"lon":"x"})", nullptr, "https://w/{lat},x"},  // a number stays
        {"https://w/{q}", R"({"q":"a b/c"})", nullptr, "https://w/a%20b%2Fc"},
        {"https://w/{q}", "{\"q\":\"\xc3\xa9~._-\"}", nullptr, "https://w/%C3%A9~._-"},
        {"https://w/{q}x", R"({"q":""})", nullptr, "https://w/x"},
        {"https://w/{q}", R"({"r":"1"})", nullptr, "https://w/{q}"},
        {"https://w/{q}", R"(["q"])", nullptr, "https://w/{q}"},
        {"https://w/{q", R"({"q":"1"})", nullptr, "https://w/{q"},
        {"https://w/{{q}", R"({"{q":"1"})", nullptr, "https://w/1"},
        {"https://w/{q}", R"({"n":{"q":"no"},"q":"yes"})", nullptr, "https://w/{q}"},  // not a flat object
        {"https://w/{q}", R"({"n":5 ,"q":"yes"})", nullptr, "https://w/yes"},
        {"https://w/{q}", R"({"q":"a\"b"})", nullptr, "https://w/a%22b"},
        {"https://w/?k={api_key}", R"({"api_key":"mine"})", "s&cr t", "https://w/?k=s%26cr%20t"},
        {"https://w/?k={api_key}", R"({"api_key":"mine"})", nullptr, "https://w/?k=mine"},
    };
    for (const Row &row : rows) {
        std::string out;
        // Unusable parameters or an unclosed brace are not failures: the call still returns true
        // and leaves that part of the template alone.
        ASSERT_TRUE(inet_source_fill_url(row.tmpl, row.params, row.key, &out));
        EXPECT_EQ(out, row.url) << row.tmpl << " " << row.params;
    }
    // Room for 32 hex digits and the terminating NUL.
    char hash[33];
    inet_source_params_hash("", hash);
    EXPECT_STREQ(hash, "d41d8cd98f00b204e9800998ecf8427e");
}

class InetSourceTest : public ::testing::Test {
protected:
    // Log, certificate bundle and fetcher are process-wide, so they are set up once for the suite
    // and not per test.
    static void SetUpTestSuite() {
        log_init(0);
        log_set_stdout_suppressed(true);
        inet_fake_ca_bundle();
        fetcher_global_init();
    }
    // The key path is set before the manager exists and before any key is sealed, so the key file
    // lands in this test's own directory. g_calls is global and would otherwise still hold an
    // earlier test's records.
    void SetUp() override {
        secret_box_set_key_path((dir.path + "/cfg/secret.key").c_str());
        sm = station_manager_create(db_path().c_str(), 3600);
        ASSERT_NE(sm, nullptr);
        // A second connection to the same file, used to insert sources and to read stored columns
        // directly. It opens after the manager, since the tests insert into tables they never
        // create themselves.
        raw = std::make_unique<RawDb>(db_path());
        inet_source_set_refresh_hook(hook, nullptr);
        std::lock_guard<std::mutex> hold(g_lock);
        g_calls.clear();
    }
    // The hook is removed first so that nothing is recorded during shutdown, the second connection
    // closes before the manager goes, and the process-wide key path is reset last.
    void TearDown() override {
        inet_source_set_refresh_hook(nullptr, nullptr);
        raw.reset();
        station_manager_destroy(sm);
        secret_box_set_key_path(nullptr);
    }
    std::string db_path() const { return dir.path + "/s.db"; }
    void start(InetFake &f, bool tls) {
        InetFakeOptions o;
        o.tls = tls;
        ASSERT_TRUE(f.start(ZEVRA_SOURCE_DIR, o)) << f.child.errors();
    }
    // A source at the fake whose extractor keeps "$.t" as temp and "$.n" as name.
    void add_source(const std::string &id, const std::string &url_template, const std::string &params = "{}",
                    const std::string &headers = "{}", int enabled = 1,
                    const std::string &extractor = R"({"type":"jsonpath","fields":{"temp":"$.t","name":"$.n"}})") {
        // The api_key column is not named here; a test that needs a key sets it afterwards,
        // because sealing is done by inet_source_api_key_set.
        std::string sql = "INSERT INTO source_def(id,name,output_kind,url_template,headers_json,params_json,"
                          "extractor_json,refresh_s,enabled,updated_ms) VALUES('" +
                          id + "','test','test','" + url_template + "','" + headers + "','" + params + "','" +
                          extractor + "',600," + std::to_string(enabled) + ",1)";
        ASSERT_TRUE(raw->exec(sql.c_str())) << sql;
    }
    // SQL NULL comes back as "(null)", so it can't be confused with an empty text. The row is
    // picked by source alone, which is exact only while the source has one parameter set.
    std::string cell(const std::string &id, const std::string &column) {
        return raw->text(("SELECT coalesce(" + column + ",'(null)') FROM source_data WHERE source_id='" + id + "'")
                             .c_str());
    }
    // Clearing err first keeps a message from the previous call from passing as this one's. Null
    // params select the source's stored params_json.
    int refresh(const char *id, const char *params = nullptr) {
        err[0] = '\0';
        return inet_source_refresh_sync(sm, id, params, err, sizeof err);
    }
    std::vector<HookCall> calls() {
        std::lock_guard<std::mutex> hold(g_lock);
        return g_calls;
    }

    TestTempDir dir{"zevra-src"};
    station_manager *sm = nullptr;
    std::unique_ptr<RawDb> raw;
    char err[256];
};

// The returned number is not always the HTTP status: a 204 returns 200 and a failed extraction
// returns -1, while the hook is told 204 and 200 for them.
TEST_F(InetSourceTest, OutcomesAreStoredAndTold) {
    InetFake web;
    start(web, false);
    add_source("wx", web.url("/{station}"), R"({"station":"KXYZ"})");
    add_source("off", web.url("/KXYZ"), "{}", "{}", 0);
    add_source("broken", web.url("/KXYZ"), "{}", "{}", 1, R"({"type":"xpath","fields":{}})");

    // The default parameters, keyed by the hash of their text.
    web.script(R"({"/KXYZ": {"body": "{\"t\": 21.5, \"n\": \"Dulles\"}", "etag": "\"v1\""}})");
    EXPECT_EQ(refresh("wx"), 200);
    char hash[33];
    inet_source_params_hash(R"({"station":"KXYZ"})", hash);
    EXPECT_EQ(cell("wx", "params_hash"), hash);
    EXPECT_EQ(cell("wx", "payload_json"), R"({"temp":21.5,"name":"Dulles"})");
    EXPECT_EQ(cell("wx", "etag"), "\"v1\"");
    EXPECT_EQ(cell("wx", "last_status"), "200");

    // Not modified: the tag went out, payload and tag kept, error cleared.
    raw->exec("UPDATE source_data SET last_error='old'");
    EXPECT_EQ(refresh("wx"), 304);
    // The request log is JSON text, so the tag's own quotes appear in it as backslash and quote,
    // and both are escaped once more for C++.
    EXPECT_NE(web.requests().back().find("\"If-None-Match\": \"\\\"v1\\\"\""), std::string::npos);
    EXPECT_EQ(cell("wx", "payload_json"), R"({"temp":21.5,"name":"Dulles"})");
    EXPECT_EQ(cell("wx", "last_error"), "(null)");
    EXPECT_EQ(cell("wx", "last_status"), "304");

    // A server error keeps the last good payload.
    web.script(R"({"/KXYZ": {"status": 500, "body": "trouble"}})");
    EXPECT_EQ(refresh("wx"), 500);
    EXPECT_STREQ(err, "HTTP 500");
    EXPECT_EQ(cell("wx", "payload_json"), R"({"temp":21.5,"name":"Dulles"})");
    EXPECT_EQ(cell("wx", "last_error"), "HTTP 500");
    EXPECT_EQ(cell("wx", "etag"), "\"v1\"");

    // An empty 204 gives every member null.
    web.script(R"({"/KXYZ": {"status": 204}})");
    EXPECT_EQ(refresh("wx"), 200);
    EXPECT_EQ(cell("wx", "payload_json"), R"({"temp":null,"name":null})");

    // Other parameters make another cell.
    web.script(R"({"/K%202": {"body": "{\"t\": 3}"}, "/KXYZ": {"body": "{}"}})");
    // The space is encoded on the way into the path, giving /K%202, and the body has no "n", so
    // name is stored as null.
    EXPECT_EQ(refresh("wx", R"({"station":"K 2"})"), 200);
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM source_data WHERE source_id='wx'"), 2);
    EXPECT_NE(web.requests().back().find("\"path\": \"/K%202\""), std::string::npos);

    // A broken extractor rule: -1 with the extractor's text, status kept.
    EXPECT_EQ(refresh("broken"), -1);
    EXPECT_STREQ(err, "extractor: only 'jsonpath' extractor type supported");
    EXPECT_EQ(cell("broken", "payload_json"), "(null)");

    // Refused before any fetch: nothing stored, no hook.
    size_t before_requests = web.requests().size(), before_calls = calls().size();
    struct Row {
        const char *id, *error;
    } refusals[] = {{"off", "source disabled"}, {"nope", "unknown source_id"}};
    for (const Row &row : refusals) {
        EXPECT_EQ(refresh(row.id), -1);
        EXPECT_STREQ(err, row.error);
    }
    // Called directly because refresh() passes the fixture's manager, and this case needs a null
    // one.
    EXPECT_EQ(inet_source_refresh_sync(nullptr, "wx", nullptr, err, sizeof err), -1);
    EXPECT_STREQ(err, "null arg");
    EXPECT_EQ(web.requests().size(), before_requests);
    EXPECT_EQ(calls().size(), before_calls);
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM source_data WHERE source_id='off'"), 0);

    // No answer at all: status 0, the fetcher's text, payload kept.
    web.script(R"({"/KXYZ": {"drop": true}})");
    EXPECT_EQ(refresh("wx"), -1);
    // The wording belongs to the fetcher, so only its presence is checked; the last row of told
    // has a null error for the same reason.
    EXPECT_NE(std::string(err), "");
    EXPECT_EQ(cell("wx", "last_status"), "0");
    // The source now has two rows, so this one is chosen by the hash of the default parameters.
    // Its payload is still the one from the 204.
    const std::string kept = "SELECT payload_json FROM source_data WHERE params_hash='" + std::string(hash) + "'";
    EXPECT_EQ(raw->text(kept.c_str()), R"({"temp":null,"name":null})");

    // What the hook heard, in order.
    std::vector<HookCall> heard = calls();
    // Here "(none)" means the hook received a null pointer, while a null error means the text is
    // not compared.
    struct Told {
        int status;
        const char *payload, *error;
    } told[] = {{200, R"({"temp":21.5,"name":"Dulles"})", "(none)"},
                {304, "(none)", "(none)"},
                {500, "(none)", "HTTP 500"},
                {204, R"({"temp":null,"name":null})", "(none)"},
                {200, R"({"temp":3,"name":null})", "(none)"},
                {200, "(none)", "extractor: only 'jsonpath' extractor type supported"},
                {0, "(none)", nullptr}};
    // Must stop the test on a mismatch, since the loop indexes told by heard's size.
    ASSERT_EQ(heard.size(), sizeof told / sizeof told[0]);
    for (size_t i = 0; i < heard.size(); i++) {
        EXPECT_EQ(heard[i].status, told[i].status) << i;
        EXPECT_EQ(heard[i].payload, told[i].payload) << i;
        if (told[i].error) {
            EXPECT_EQ(heard[i].error, told[i].error) << i;
        }
        // A lower bound for milliseconds since the epoch: a time left at zero or given in seconds
        // would fall far below it.
        EXPECT_GT(heard[i].fetched_ms, 1700000000000LL) << i;
    }
    // The refresh passed null, yet the hook is given the default parameter text that was used in
    // its place.
    EXPECT_EQ(heard[0].params, R"({"station":"KXYZ"})");
    EXPECT_NE(heard.back().error, "(none)");
}

// Both servers share one host and differ only in port, which is enough to make b a foreign
// address. Their request logs grow through the test, so the expected counts are running totals.
TEST_F(InetSourceTest, RedirectsAndTheSealedKey) {
    InetFake a, b;
    start(a, true);
    start(b, true);
    ASSERT_TRUE(a.trust());
    ASSERT_TRUE(b.trust_also());
    std::string b_url = b.url("/far");
    // /start redirects with a relative address and /next with an absolute one on the same server,
    // so the hop source covers both forms; /loop points at itself.
    a.script(R"({"/start": {"status": 302, "location": "/next?x=1"},
                 "/next": {"status": 301, "location": ")" + a.url("/data") + R"("},
                 "/data": {"body": "{\"t\": 7}", "etag": "\"d1\""},
                 "/loop": {"status": 307, "location": "/loop"},
                 "/plain": {"status": 302, "location": "http://127.0.0.1:)" + std::to_string(a.port) + R"(/data"},
                 "/away": {"status": 302, "location": ")" + b_url + R"("}})");
    b.script(R"({"/far": {"body": "{\"t\": 9}", "etag": "\"f1\""}})");
    const std::string headers = R"({"X-Key":"{api_key}","Accept":"application/json"})";
    add_source("hop", a.url("/start?k={api_key}"), "{}", headers);
    add_source("loop", a.url("/loop"), "{}", headers);
    add_source("plain", a.url("/plain"), "{}", headers);
    add_source("away", a.url("/away"), "{}", headers);
    // Only these two get a key of their own; loop is given a copy of hop's sealed text below, and
    // plain gets none.
    for (const char *id : {"hop", "away"}) ASSERT_TRUE(inet_source_api_key_set(sm, id, "s3cr&t-key"));
    // Sealed at rest, bound to its source: another source's row does not open it.
    std::string stored = raw->text("SELECT api_key FROM source_def WHERE id='hop'");
    EXPECT_EQ(stored.rfind("sealed:", 0), 0u) << stored;
    EXPECT_EQ(stored.find("s3cr"), std::string::npos);
    raw->exec("UPDATE source_def SET api_key=(SELECT api_key FROM source_def WHERE id='hop') WHERE id='loop'");

    EXPECT_EQ(refresh("hop"), 200) << err;
    EXPECT_EQ(cell("hop", "payload_json"), R"({"temp":7,"name":null})");
    std::vector<std::string> log = a.requests();
    // One request each for /start, /next and /data. The log is indexed below, so a wrong count
    // must end the test.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[0].find("\"path\": \"/start?k=s3cr%26t-key\""), std::string::npos) << log[0];
    // A header takes the key as it is, whereas the URL above carries it percent-encoded:
    // s3cr&t-key against s3cr%26t-key.
    for (const std::string &r : log) EXPECT_NE(r.find("\"X-Key\": \"s3cr&t-key\""), std::string::npos) << r;
    EXPECT_NE(log[1].find("\"path\": \"/next?x=1\""), std::string::npos) << log[1];

    // Five redirects are followed, the sixth is refused; a redirect to http is refused.
    EXPECT_EQ(refresh("loop"), -1);
    EXPECT_STREQ(err, "too many redirects");
    // The first request plus five followed redirects make six; the redirect in the sixth answer is
    // the one refused.
    EXPECT_EQ(a.requests().size(), 3u + 6u);
    EXPECT_NE(a.requests().back().find("\"Accept\": \"application/json\""), std::string::npos);
    // A key that does not open counts as no key, so the placeholder stays literal in the header.
    EXPECT_NE(a.requests().back().find("\"X-Key\": \"{api_key}\""), std::string::npos)
        << "a key sealed for another source does not open";
    EXPECT_EQ(refresh("plain"), -1);
    EXPECT_STREQ(err, "redirect to a non-https address refused");
    // Only /plain itself was requested; the http target names this same server's port and would
    // have added to the count.
    EXPECT_EQ(a.requests().size(), 3u + 6u + 1u);

    // Another port gets neither the source's headers nor its tag.
    EXPECT_EQ(refresh("away"), 200) << err;
    // The second refresh is needed for the tag: the first stores f1 from b's answer, and only then
    // is there one to send to a and withhold from b.
    EXPECT_EQ(refresh("away"), 200) << err;
    std::vector<std::string> far = b.requests();
    ASSERT_EQ(far.size(), 2u);
    for (const std::string &r : far) {
        EXPECT_EQ(r.find("X-Key"), std::string::npos) << r;
        EXPECT_EQ(r.find("If-None-Match"), std::string::npos) << r;
        EXPECT_EQ(r.find("application/json"), std::string::npos) << r;
    }
    EXPECT_NE(a.requests().back().find("\"If-None-Match\": \"\\\"f1\\\"\""), std::string::npos);
    // The filled address and the key stay out of the log.
    EXPECT_FALSE(log_history_has("s3cr", 4096));
}

}  // namespace
