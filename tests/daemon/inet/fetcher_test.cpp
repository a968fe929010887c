// The fetcher against our own web source on 127.0.0.1, plain and over TLS with a CA made at test
// time; the trusted-root resolution as a table.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/log.h"
#include "daemon/inet/fetcher.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_temp.h"

namespace {

class FetcherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        log_init(0);
        log_set_stdout_suppressed(true);
        inet_fake_ca_bundle();
        fetcher_global_init();
    }
    void start(const InetFakeOptions &o = {}) {
        ASSERT_TRUE(fake.start(ZEVRA_SOURCE_DIR, o)) << fake.child.errors();
        if (o.tls) {
            ASSERT_TRUE(fake.trust());
        }
    }
    fetch_result get(const std::string &path, fetch_request req = {}) {
        std::string u = fake.url(path);
        req.url = u.c_str();
        fetch_result r;
        fetcher_do(&r, &req);
        return r;
    }
    // The headers of the last logged request, as JSON text.
    std::string last_request() {
        auto all = fake.requests();
        return all.empty() ? "" : all.back();
    }
    InetFake fake;
};

TEST_F(FetcherTest, StatusesBodiesTagsAndNoFollowing) {
    start();
    fake.script(R"({"/ok": {"body": "hello", "etag": "\"v1\""},
                    "/gone": {"status": 404, "body": "no such page"},
                    "/boom": {"status": 500, "body": "trouble"},
                    "/moved": {"status": 302, "location": "https://127.0.0.1:1/elsewhere"},
                    "/drop": {"drop": true}})");
    struct Row {
        const char *path;
        const char *if_none_match;
        int status;
        const char *body;  // null: no body (status -1)
    } rows[] = {
        {"/ok", nullptr, 200, "hello"},    {"/ok", "\"v1\"", 304, ""},  {"/ok", "\"v0\"", 200, "hello"},
        {"/gone", nullptr, 404, "no such page"}, {"/boom", nullptr, 500, "trouble"}, {"/moved", nullptr, 302, ""},
        {"/drop", nullptr, -1, nullptr},
    };
    for (const auto &row : rows) {
        fetch_request req{};
        req.if_none_match = row.if_none_match;
        fetch_result r = get(row.path, req);
        EXPECT_EQ(r.status, row.status) << row.path;
        if (row.body) {
            ASSERT_NE(r.body, nullptr) << row.path;
            EXPECT_STREQ(r.body, row.body) << row.path;
            EXPECT_EQ(r.error, nullptr) << row.path;
            EXPECT_GT(r.server_date, 1700000000) << "the Date header";
        } else {
            EXPECT_EQ(r.body, nullptr);
            ASSERT_NE(r.error, nullptr);
        }
        if (row.status == 200 || row.status == 304) {
            ASSERT_NE(r.etag, nullptr);
            EXPECT_STREQ(r.etag, "\"v1\"");
        }
        fetcher_result_free(&r);
    }
    fetch_result r = get("/moved");
    ASSERT_NE(r.location, nullptr);
    EXPECT_STREQ(r.location, "https://127.0.0.1:1/elsewhere");
    fetcher_result_free(&r);
    for (const auto &line : fake.requests()) EXPECT_EQ(line.find("/elsewhere"), std::string::npos);
}

TEST_F(FetcherTest, CapsPostsFilesAndOnlyHttp) {
    start();
    fake.script(R"({"/big": {"body": "0123456789", "repeat_body": 100}, "/echo": {"body": "ok"}})");
    fetch_request req{};
    req.max_bytes = 1000;
    fetch_result r = get("/big", req);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body_len, 1000u);
    fetcher_result_free(&r);
    req.max_bytes = 999;
    r = get("/big", req);
    EXPECT_EQ(r.status, -1) << "one byte over the cap";
    fetcher_result_free(&r);

    TestTempDir dir("zevra-fetch");
    std::string file = dir.path + "/saved";
    struct Progress {
        int calls = 0;
        uint64_t last = 0;
    } progress;
    req = {};
    req.save_path = file.c_str();
    req.progress = [](void *user, uint64_t written) {
        auto *p = static_cast<Progress *>(user);
        p->calls++;
        p->last = written;
    };
    req.progress_user = &progress;
    r = get("/big", req);
    EXPECT_EQ(r.status, 200);
    ASSERT_NE(r.body, nullptr);
    EXPECT_STREQ(r.body, "");
    EXPECT_EQ(r.body_len, 1000u);
    EXPECT_EQ(test_read_file(file).size(), 1000u);
    EXPECT_GE(progress.calls, 1);
    fetcher_result_free(&r);
    req.save_path = "/nonexistent-folder/x";
    r = get("/big", req);
    EXPECT_EQ(r.status, -1);
    EXPECT_STREQ(r.error, "cannot open save_path");
    fetcher_result_free(&r);

    const uint8_t bytes[] = {'{', 0, '}'};
    req = {};
    req.method = "POST";
    req.body = bytes;
    req.body_len = 3;
    r = get("/echo", req);
    EXPECT_EQ(r.status, 200);
    fetcher_result_free(&r);
    EXPECT_NE(last_request().find(R"("method": "POST")"), std::string::npos);
    EXPECT_NE(last_request().find(R"("body": "{\u0000}")"), std::string::npos) << last_request();
    req.body = "{\"command\":\"x\"}";
    req.body_len = 0;
    r = get("/echo", req);
    fetcher_result_free(&r);
    EXPECT_NE(last_request().find(R"("body": "{\"command\":\"x\"}")"), std::string::npos) << last_request();
    req.method = "post";
    r = get("/echo", req);
    fetcher_result_free(&r);
    EXPECT_NE(last_request().find(R"("method": "GET")"), std::string::npos) << "only POST, exactly, posts";

    for (const char *url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/"}) {
        fetch_request q{};
        q.url = url;
        fetcher_do(&r, &q);
        EXPECT_EQ(r.status, -1) << url;
        EXPECT_NE(r.error, nullptr);
        fetcher_result_free(&r);
    }
    fetcher_do(&r, nullptr);
    EXPECT_STREQ(r.error, "null request/url");
    fetcher_result_free(&r);
}

TEST_F(FetcherTest, HeaderObjectTable) {
    start();
    fake.script(R"({"/h": {"body": "ok"}})");
    struct Row {
        const char *json;
        std::vector<std::string> sent;
        std::vector<std::string> not_sent;
    } rows[] = {
        {R"({"X-A": "1", "X-B": "two \"q\""})", {R"("X-A": "1")", R"("X-B": "two \"q\"")"}, {}},
        {R"({"X-A": "1", "X-B": 2})", {}, {"X-A", "X-B"}},
        {R"({"X-A": "1" stray "X-B": "2"})", {R"("X-A": "1")"}, {"X-B"}},
        {R"(["X-A", "1"])", {}, {"X-A"}},
        {"", {}, {"X-A"}},
        {R"({"X-A": "1", "X-B": "unterminated)", {}, {"X-A", "X-B"}},
        {R"({"X-A": "a\r\nX-Forged: 1"})", {}, {"X-A", "X-Forged"}},
    };
    for (const auto &row : rows) {
        fetch_request req{};
        req.headers_json = row.json;
        fetch_result r = get("/h", req);
        EXPECT_EQ(r.status, 200) << row.json;
        fetcher_result_free(&r);
        std::string logged = last_request();
        for (const auto &s : row.sent) EXPECT_NE(logged.find(s), std::string::npos) << row.json << "\n" << logged;
        for (const auto &s : row.not_sent) {
            EXPECT_EQ(logged.find("\"" + s + "\""), std::string::npos) << row.json << "\n" << logged;
        }
    }
}

TEST_F(FetcherTest, HttpsWithTheTestCaAndAWrongNameFails) {
    InetFakeOptions tls;
    tls.tls = true;
    start(tls);
    fake.script(R"({"/s": {"body": "secret page"}})");
    fetch_result r = get("/s");
    EXPECT_EQ(r.status, 200) << (r.error ? r.error : "");
    EXPECT_STREQ(r.body, "secret page");
    fetcher_result_free(&r);

    InetFake wrong;
    tls.cert_host = "wrong.example";
    ASSERT_TRUE(wrong.start(ZEVRA_SOURCE_DIR, tls));
    wrong.script(R"({"/s": {"body": "secret page"}})");
    ASSERT_TRUE(wrong.trust());
    std::string u = wrong.url("/s");
    fetch_request req{};
    req.url = u.c_str();
    fetcher_do(&r, &req);
    EXPECT_EQ(r.status, -1) << "a certificate for another name";
    EXPECT_NE(r.error, nullptr);
    fetcher_result_free(&r);
    EXPECT_TRUE(wrong.requests().empty());
}

TEST(CaBundle, ResolveTable) {
    TestTempDir dir("zevra-ca-resolve");
    std::string folder = dir.path + "/folder";
    mkdir(folder.c_str(), 0700);
    std::string file = dir.path + "/roots.pem";
    test_write_file(file, "x");
    mkdir((dir.path + "/bin").c_str(), 0700);
    mkdir((dir.path + "/bin/resources").c_str(), 0700);
    std::string packaged = dir.path + "/bin/resources/ca-bundle.pem";
    test_write_file(packaged, "x");
    std::string exe = dir.path + "/bin/zevrad";
    std::string missing = dir.path + "/none.pem";
    const char *candidates[] = {missing.c_str(), folder.c_str(), file.c_str()};
    struct Row {
        const char *name;
        std::string env, exe;
        size_t size;
        int kind;
        std::string path;
    } rows[] = {
        {.name = "env file", .env = file, .exe = exe, .size = 1024, .kind = CA_BUNDLE_ENV, .path = file},
        {.name = "env folder: no fall-back", .env = folder, .exe = exe, .size = 1024, .kind = CA_BUNDLE_NONE, .path = ""},
        {.name = "packaged", .env = "", .exe = exe, .size = 1024, .kind = CA_BUNDLE_PACKAGED, .path = packaged},
        {.name = "no separator: system", .env = "", .exe = "zevrad", .size = 1024, .kind = CA_BUNDLE_SYSTEM, .path = file},
        {.name = "no packaged file: system", .env = "", .exe = dir.path + "/x/zevrad", .size = 1024,
         .kind = CA_BUNDLE_SYSTEM, .path = file},
        {.name = "too long", .env = file, .exe = exe, .size = 8, .kind = CA_BUNDLE_NONE, .path = ""},
    };
    for (const auto &row : rows) {
        char out[1024] = "junk";
        int kind = ca_bundle_resolve(row.env.c_str(), row.exe.c_str(), candidates, 3, out, row.size);
        EXPECT_EQ(kind, row.kind) << row.name;
        EXPECT_EQ(std::string(out), row.path) << row.name;
    }
    EXPECT_EQ(ca_bundle_resolve(file.c_str(), "", candidates, 3, nullptr, 0), CA_BUNDLE_NONE);
    EXPECT_STREQ(ca_bundle_source_name(CA_BUNDLE_PACKAGED), "packaged");
    EXPECT_STREQ(ca_bundle_source_name(9), "none");
}

}  // namespace
