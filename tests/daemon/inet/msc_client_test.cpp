// The mail-server API client against our own mail server on 127.0.0.1 over https (registration,
// signed calls verified there) and against scripted answers over plain http (the failure texts
// and answer rules as tables).
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "common/log.h"
#include "daemon/inet/fetcher.h"
#include "daemon/inet/msc_client.h"
#include "daemon/inet/msv_auth.h"
#include "daemon/inet/reg_token.h"
#include "common/secret_box.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_temp.h"

namespace {

// Drives the client through whole calls and judges each by its return value, its out parameters
// and the request log kept by the fake server. A test first starts the server: start_mail leaves
// cfg unregistered, so msc_register has to obtain the key, while start_scripted marks cfg
// registered with a random key and has /api give a canned answer. The msc_last_* outcome belongs
// to the calling thread and describes its latest call, so it is read before the next one. A log
// line is JSON whose body is itself JSON text, which is why patterns carry backslashes and
// member() is sometimes followed by a second parse.
std::string member(const std::string &json, const char *key) {
    return json_string_text(json_member(json.c_str(), key));
}

// Each test gets its own directory, database and server. Since dir is declared first it is
// destroyed last, after fake and after TearDown has closed the database inside it.
class MscClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        log_init(0);
        log_set_stdout_suppressed(true);
        inet_fake_ca_bundle();
        fetcher_global_init();
    }
    void SetUp() override {
        // The key path is global state, not part of the station manager, so it is pointed into the
        // temporary directory before a test can seal or open a secret.
        secret_box_set_key_path((dir.path + "/cfg/secret.key").c_str());
        sm = station_manager_create((dir.path + "/s.db").c_str(), 3600);
        ASSERT_NE(sm, nullptr);
    }
    void TearDown() override {
        station_manager_destroy(sm);
        secret_box_set_key_path(nullptr);
        // TearDown also runs after a failed ASSERT has ended the test early, so a token or key
        // path set for one test does not carry over into the next.
        zevra_reg_token_set_for_test(nullptr);
    }
    // A mail server over https; cfg points at it, unregistered, as K1ABC.
    void start_mail(const std::string &token_hex = "") {
        // ASSERT_* needs a function returning void, so this helper and the next hand their result
        // back through cfg.
        InetFakeOptions o;
        o.tls = true;
        o.mail = true;
        o.token_hex = token_hex;
        ASSERT_TRUE(fake.start(ZEVRA_SOURCE_DIR, o)) << fake.child.errors();
        ASSERT_TRUE(fake.trust());
        // Loading fills the whole structure, url included, so the address is written afterwards;
        // the server must already be running for fake.url() to be known.
        msc_config_load(sm, "K1ABC", &cfg);
        snprintf(cfg.url, sizeof cfg.url, "%s", fake.url().c_str());
    }
    // Scripted /api answers over plain http to this computer; cfg "registered" with a random key.
    void start_scripted(const std::string &answer) {
        ASSERT_TRUE(fake.start(ZEVRA_SOURCE_DIR)) << fake.child.errors();
        // A null manager yields just the callsign, unregistered and with an empty url. The flag
        // and a key are then set by hand, because a signed call by an unregistered station would
        // stop before sending.
        msc_config_load(nullptr, "K1ABC", &cfg);
        snprintf(cfg.url, sizeof cfg.url, "%s", fake.url().c_str());
        cfg.registered = true;
        ASSERT_TRUE(msv_auth_random(cfg.mailkey, 32));
        script(answer);
    }
    // The answer is pasted in as raw JSON and replaces the previous one for /api. Its body member
    // is a JSON string, so quotes inside the body need one more level of escaping.
    void script(const std::string &answer) { ASSERT_TRUE(fake.script(R"({"/api": )" + answer + "}")); }
    TestTempDir dir{"zevra-msc-client"};
    station_manager *sm = nullptr;
    InetFake fake;
    msc_config cfg{};
};

TEST_F(MscClientTest, RegistersAndSignsAsTheServerExpects) {
    uint8_t token[32];
    ASSERT_TRUE(msv_auth_random(token, sizeof token));
    // The same 32 bytes reach the client through this hook and the server as 64 hex digits in its
    // options.
    zevra_reg_token_set_for_test(token);
    start_mail(test_hex(token, 32));

    // Unregistered: a signed call sends nothing.
    char codes[5][10];
    EXPECT_EQ(msc_signin_codes(&cfg, false, codes, nullptr), -1);
    // -1 means that no HTTP answer was received, which keeps a call stopped before sending apart
    // from one the server refused.
    EXPECT_EQ(msc_last_http_status(), -1);
    EXPECT_EQ(std::string(msc_last_failure_text()),
              "This station is not registered with the mail server at " + fake.url() + " yet.");
    EXPECT_TRUE(fake.requests().empty());

    ASSERT_TRUE(msc_register(sm, &cfg)) << msc_last_failure_text();
    EXPECT_TRUE(cfg.registered);
    EXPECT_STREQ(cfg.mailbox, "K1ABC");
    std::vector<std::string> keys = fake.mailkeys();
    ASSERT_EQ(keys.size(), 1u);
    // The server lists its own copy as callsign, space, 64 hex digits, so this compares the two
    // keys directly and does not rest on a signature being accepted.
    EXPECT_EQ(keys[0], "K1ABC " + test_hex(cfg.mailkey, 32)) << "the station's mail key is the server's";

    int left = 0;
    ASSERT_EQ(msc_signin_codes(&cfg, false, codes, &left), 5) << msc_last_failure_text();
    EXPECT_STREQ(codes[0], "ABCD-2345");
    EXPECT_EQ(left, 5);
    auto log = fake.requests();
    // The call refused above left no entry, so log[0] is the registration, unsigned because no key
    // existed yet, and log[1] is the request for codes.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(member(log[0], "verdict"), "unsigned");
    // The backslashes are literal: the log holds the body as an escaped JSON string, and the raw
    // string matches that escaped form.
    EXPECT_NE(log[0].find(R"(\"command\":\"register\")"), std::string::npos);
    EXPECT_NE(log[0].find("client_proof"), std::string::npos);
    EXPECT_EQ(member(log[1], "verdict"), "ok");
    EXPECT_NE(log[1].find(R"(\"replace\":false)"), std::string::npos);

    // The configuration as reloaded from the database is registered with the same key, which is
    // not stored in the clear.
    msc_config again;
    msc_config_load(sm, "K1ABC", &again);
    EXPECT_TRUE(again.registered);
    EXPECT_EQ(test_hex(again.mailkey, 32), test_hex(cfg.mailkey, 32));
    std::string stored;
    station_manager_setting_get_text(sm, "mailserver.mailkey", &stored);
    // rfind with position 0 can match at the start alone, so a result of 0 means the stored text
    // begins with this prefix.
    EXPECT_EQ(stored.rfind("sealed:", 0), 0u);

    // A wrong key is refused by the server, and the refusal comes back as the operator's text.
    msc_config wrong = cfg;
    // One flipped bit in a copy leaves the key's length and the registered flag alone, so the
    // request is still signed and sent, and the refusal has to come from the server.
    wrong.mailkey[0] ^= 1;
    msc_check_result r;
    EXPECT_FALSE(msc_check(&wrong, nullptr, &r));
    EXPECT_EQ(msc_last_http_status(), 403);
    EXPECT_EQ(std::string(msc_last_failure_text()),
              "The mail server at " + fake.url() + " refused: The signature did not verify. (HTTP 403).");
}

// Four threads share one cfg and make three checks each; together with the registration that is 4
// * 3 + 1 = 13 requests, whose numbers are then examined as a set because their order in the log
// depends on scheduling.
TEST_F(MscClientTest, RequestsNumberedInOrderAcrossThreads) {
    start_mail();
    ASSERT_TRUE(msc_register(sm, &cfg)) << msc_last_failure_text();
    ASSERT_TRUE(fake.mail_state(R"({"mail": [{"id": 7, "sender": "DL1XYZ", "subject": "hi", "blob_b64": "AQID"}]})"));
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 3; i++) {
                msc_check_result r;
                // The order of the conditions matters: rows[0] is read after the call has
                // succeeded and count is known to be 1.
                if (!msc_check(&cfg, nullptr, &r) || r.count != 1 || r.rows[0].id != 7) failed++;
            }
        });
    }
    // Joining first means every check has had its answer before the counter and the log are read.
    for (auto &t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    std::set<int64_t> ids;
    for (const auto &line : fake.requests()) {
        std::string body = member(line, "body");
        ASSERT_EQ(body.rfind("{\"command\":", 0), 0u) << body;
        json_value last = json_member(body.c_str(), "req_id");
        ASSERT_EQ(last.kind, JSON_KIND_NUMBER) << body;
        // The parsed value points into body, so begin + len is the text right after the number. It
        // must be the closing brace alone, and body must outlive last.
        EXPECT_EQ(std::string(last.begin + last.len), "}") << "req_id is the last member: " << body;
        int64_t id = 0;
        json_value_int64(last, &id);
        ids.insert(id);
        EXPECT_NE(member(line, "verdict"), "replay") << "same-second requests are distinct";
    }
    // The set drops duplicates, so 13 entries means 13 different numbers. With a spread of 12 they
    // leave no gap: 100 to 112 would pass, while skipping one would make the spread 13.
    ASSERT_EQ(ids.size(), 13u);
    EXPECT_EQ(*ids.rbegin() - *ids.begin(), 12) << "consecutive numbers";

    size_t len = 0;
    char sender[11];
    // The blob comes back in memory that the caller releases with free(); sender has room for ten
    // characters and the terminator.
    uint8_t *blob = msc_fetch(&cfg, nullptr, 7, &len, sender, nullptr);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(test_hex(blob, len), "010203");
    EXPECT_STREQ(sender, "DL1XYZ");
    free(blob);
    EXPECT_TRUE(msc_ack(&cfg, 7));
    msc_check_result r;
    ASSERT_TRUE(msc_check(&cfg, nullptr, &r));
    EXPECT_EQ(r.count, 0) << "acknowledged";
}

TEST_F(MscClientTest, AnswerRulesAndFailureTexts) {
    start_scripted(R"({"body": "{}"})");
    const std::string url = fake.url();
    // The rows separate answers that look alike: a status other than ok without a code is not
    // taken for a mail server, whereas a code marks a refusal and stands in for an empty message.
    struct Row {
        const char *name;
        std::string answer;  // a script entry for /api
        std::string text;    // expected failure text; empty: success
        int status;
    } rows[] = {
        {"ok", R"({"body": "{\"status\":\"ok\"}"})", "", 200},
        {"not ok, no code", R"({"body": "{\"status\":\"weird\"}"})",
         url + " answered, but not as an Zevra mail server.", 200},
        {"refused with an empty message", R"({"status": 403, "body": "{\"status\":\"error\",\"code\":\"nope\",\"message\":\"\"}"})",
         "The mail server at " + url + " refused: nope (HTTP 403).", 403},
        {"not a mail server", R"({"status": 404, "body": "<html>"})", "No mail server answered at " + url + " (HTTP 404).", 404},
        {"a redirect is not followed", R"({"status": 302, "location": "https://127.0.0.1:1/api"})",
         "No mail server answered at " + url + " (HTTP 302).", 302},
        {"dropped", R"({"drop": true})", "", -1},
    };
    for (const auto &row : rows) {
        script(row.answer);
        bool ok = msc_ack(&cfg, 1);
        // An empty text alone does not mean success. The dropped row has one too, but with status
        // -1, so ok must be false there; its text ends in a network error that varies, so it is
        // not compared in the loop.
        EXPECT_EQ(ok, row.text.empty() && row.status == 200) << row.name;
        EXPECT_EQ(msc_last_http_status(), row.status) << row.name;
        if (!row.text.empty()) {
            EXPECT_EQ(std::string(msc_last_failure_text()), row.text) << row.name;
        }
    }
    // This reads the outcome of the loop's last call, so the dropped row has to stay last in the
    // table.
    EXPECT_EQ(std::string(msc_last_failure_text()).rfind("Could not connect to " + url + " (", 0), 0u);
    // The redirect row names port 1 as its target; no logged request may mention it.
    for (const auto &line : fake.requests()) EXPECT_EQ(line.find("127.0.0.1:1"), std::string::npos);

    // Addresses the station does not send to: nothing leaves.
    size_t before = fake.requests().size();
    // Plain http to a host elsewhere, a user name and password in front of an otherwise accepted
    // address, and another scheme. The second carries the real port, so if it were sent it would
    // reach the fake server and raise the count checked below.
    for (std::string bad : {std::string("http://example.invalid"), "http://user:pw@127.0.0.1:" + std::to_string(fake.port),
                            std::string("ftp://127.0.0.1")}) {
        msc_config c = cfg;
        snprintf(c.url, sizeof c.url, "%s", bad.c_str());
        EXPECT_FALSE(msc_ack(&c, 1)) << bad;
        EXPECT_EQ(msc_last_http_status(), -1);
    }
    EXPECT_EQ(fake.requests().size(), before);
    msc_config none = cfg;
    // An address that is not set gets its own message, which tells the operator where to enter
    // one.
    none.url[0] = '\0';
    EXPECT_FALSE(msc_ack(&none, 1));
    EXPECT_STREQ(msc_last_failure_text(), "No mail server address is set (Mail, folder Mailbox (net), Server URL).");
}

TEST_F(MscClientTest, CodesLinksListsAndChatAnswerTable) {
    start_scripted(R"({"body": "{}"})");
    char codes[5][10];
    script(R"({"body": "{\"status\":\"ok\",\"issued\":true,\"codes_left\":3,\"codes\":[\"AAAA-1111\",\"BBBB-2222\",\"CCCC-3333\",\"DDDD-4444\",\"EEEE-5555\",\"FFFF-6666\"]}"})");
    // Six codes are offered but the array holds five, so the sixth is dropped and the return value
    // is the number stored.
    EXPECT_EQ(msc_signin_codes(&cfg, true, codes, nullptr), 5);
    EXPECT_STREQ(codes[4], "EEEE-5555");
    script(R"({"body": "{\"status\":\"ok\",\"issued\":true,\"codes\":[\"AAAA-1111\",\"BBBB-2222\",\"CCCC-3333\",\"DDDD-4444\"]}"})");
    EXPECT_EQ(msc_signin_codes(&cfg, true, codes, nullptr), -1);
    // An answer with four codes fails as a whole. The buffer was filled by the call before, so 5 *
    // 10 zero bytes, 100 hex digits, show that it was cleared and no partial set remains.
    EXPECT_EQ(test_hex(reinterpret_cast<uint8_t *>(codes), 50), std::string(100, '0'));
    script(R"({"body": "{\"status\":\"ok\",\"issued\":false}"})");
    // Nothing issued is a valid answer and gives 0, unlike the -1 of a failure.
    EXPECT_EQ(msc_signin_codes(&cfg, false, codes, nullptr), 0);

    char token[65], mailbox[11];
    std::string link(64, 'a');
    script(R"({"body": "{\"status\":\"ok\",\"link\":\")" + link + R"(\",\"mailbox\":\"K1ABC\",\"valid_s\":600}"})");
    EXPECT_EQ(msc_signin_link(&cfg, token, mailbox), 600);
    EXPECT_EQ(std::string(token), link);
    // One capital letter makes the link unacceptable although its length is still 64. The token
    // from the previous call must be gone, so that a caller cannot go on to use it.
    link[10] = 'A';
    script(R"({"body": "{\"status\":\"ok\",\"link\":\")" + link + R"(\",\"mailbox\":\"K1ABC\",\"valid_s\":600}"})");
    EXPECT_EQ(msc_signin_link(&cfg, token, mailbox), -1);
    EXPECT_STREQ(token, "");

    script(R"({"body": "{\"status\": \"ok\"}"})");
    // The body is valid JSON, but the client wants the status without a space after the colon; the
    // same answer without it succeeds next.
    EXPECT_FALSE(msc_list_subscribe(&cfg, "nets", true)) << "spaced status";
    script(R"({"body": "{\"status\":\"ok\"}"})");
    EXPECT_TRUE(msc_list_subscribe(&cfg, "nets", false));
    EXPECT_NE(fake.requests().back().find("list_unsubscribe"), std::string::npos);
    // The scripted answer would still say ok, so this refusal is the client's own.
    EXPECT_FALSE(msc_list_subscribe(&cfg, "", true));

    script(R"({"body": "{\"status\":\"ok\",\"rows\":[]}"})");
    msc_chat_row rows[80];
    // The caller has room for 80 rows, yet the request asks for 50. An empty list returns 0 and is
    // not an error.
    EXPECT_EQ(msc_chat_fetch(&cfg, "general", 0, rows, 80), 0);
    EXPECT_NE(fake.requests().back().find(R"(\"limit\":50)"), std::string::npos);
    script(R"({"body": "{\"status\":\"ok\",\"topics\":[{\"topic\":\"nets\",\"subscribers\":4,\"subscribed\":true},{\"x\":1},{\"topic\":\"dx\"}]}"})");
    msc_topic_row topics[4];
    // The middle entry has no topic and is skipped without leaving a hole, so dx lands at index 1.
    ASSERT_EQ(msc_list_topics(&cfg, topics, 4), 2);
    EXPECT_TRUE(topics[0].subscribed);
    EXPECT_EQ(topics[0].subscribers, 4);
    EXPECT_STREQ(topics[1].topic, "dx");

    script(R"({"body": "{\"status\":\"ok\",\"new\":1,\"smtp_queued\":2}"})");
    int count = 0;
    const uint8_t blob[] = {1, 2, 3};
    // A checksum of -1 leaves crc16 out of the request, while 0 is a real value and is sent. The
    // count adds new and smtp_queued: 1 + 2 = 3.
    EXPECT_TRUE(msc_deposit(&cfg, "DL1XYZ", blob, 3, -1, &count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(fake.requests().back().find("crc16"), std::string::npos);
    EXPECT_TRUE(msc_deposit(&cfg, "DL1XYZ", blob, 3, 0, &count));
    EXPECT_NE(fake.requests().back().find(R"(\"crc16\":0)"), std::string::npos);
    EXPECT_FALSE(msc_deposit(&cfg, "DL1XYZ", blob, 0, 0, &count));
}

TEST_F(MscClientTest, GatewayDepositReleaseAndMoveCalls) {
    start_scripted(R"({"body": "{}"})");
    const size_t before = fake.requests().size();
    // last() returns a copy of the newest log line, and sent() counts from the size taken above,
    // so each step can state how much traffic it caused.
    auto last = [&] { return fake.requests().back(); };
    auto sent = [&] { return fake.requests().size() - before; };

    // Registering another station: its key and callsign, through this one as its gateway; signed
    // only while this station is registered.
    uint8_t their_pub[65], server_pub[65], out_pub[65];
    // Random bytes will do as public keys, since what is checked is that 65 bytes come back
    // unchanged.
    ASSERT_TRUE(msv_auth_random(their_pub, 65));
    ASSERT_TRUE(msv_auth_random(server_pub, 65));
    char server_b64[128];
    base64_encode(server_pub, 65, server_b64, sizeof server_b64);
    script(R"({"body": "{\"status\":\"ok\",\"key_id\":7,\"server_pubkey_b64\":\")" + std::string(server_b64) + R"(\"}"})");
    uint32_t key_id = 0;
    ASSERT_TRUE(msc_register_remote(&cfg, "DL1XYZ", their_pub, &key_id, out_pub)) << msc_last_failure_text();
    EXPECT_EQ(key_id, 7u);
    EXPECT_EQ(test_hex(out_pub, 65), test_hex(server_pub, 65));
    std::string r = last();
    EXPECT_NE(r.find(R"(\"callsign\":\"DL1XYZ\")"), std::string::npos) << r;
    EXPECT_NE(r.find(R"(\"via\":\"rf_gateway\",\"req_id\":)"), std::string::npos) << r;
    EXPECT_NE(r.find("X-Zevra-Mac"), std::string::npos) << r;
    msc_config unregistered = cfg;
    // Unlike a signin request, this call still goes out when the station is unregistered, just
    // without the signature header.
    unregistered.registered = false;
    ASSERT_TRUE(msc_register_remote(&unregistered, "DL1XYZ", their_pub, &key_id, out_pub));
    EXPECT_EQ(last().find("X-Zevra-Mac"), std::string::npos) << "unsigned";
    script(R"({"body": "{\"status\":\"ok\",\"key_id\":7,\"server_pubkey_b64\":\"AAAA\"}"})");
    // The status is ok, but four Base64 characters decode to 3 bytes where 65 are needed. The
    // request was sent, so it counts as the third below.
    EXPECT_FALSE(msc_register_remote(&cfg, "DL1XYZ", their_pub, &key_id, out_pub));
    EXPECT_EQ(sent(), 3u);
    EXPECT_FALSE(msc_register_remote(&cfg, "", their_pub, &key_id, out_pub));
    EXPECT_EQ(sent(), 3u) << "an empty callsign sends nothing";

    // Deposits count the mailboxes the mail went to.
    struct Row {
        const char *answer;
        // count is new plus smtp_queued, a missing member counting as 0; deposited is the length
        // of the list, 0 when it is empty or absent. The first row gives 1 + 1 = 2 and two names.
        int count, deposited;
    } rows[] = {
        {R"({\"status\":\"ok\",\"new\":1,\"smtp_queued\":1,\"deposited\":[\"K1ABC\",\"DL1XYZ\"]})", 2, 2},
        {R"({\"status\":\"ok\",\"new\":1,\"deposited\":[]})", 1, 0},
        {R"({\"status\":\"ok\",\"new\":1})", 1, 0},
    };
    const uint8_t blob[] = {1, 2, 3};
    for (const Row &row : rows) {
        script(std::string(R"({"body": ")") + row.answer + "\"}");
        // Starting from -1 shows that the call writes both numbers, even when the result is 0.
        int count = -1, deposited = -1;
        ASSERT_TRUE(msc_deposit_boxes(&cfg, "DL1XYZ", blob, 3, 17, &count, &deposited)) << row.answer;
        EXPECT_EQ(count, row.count) << row.answer;
        EXPECT_EQ(deposited, row.deposited) << row.answer;
    }
    script(R"({"body": "{\"status\":\"ok\",\"new\":2}"})");
    int count = 0;
    ASSERT_TRUE(msc_sos_deposit(&cfg, blob, 3, &count));
    EXPECT_EQ(count, 2);
    EXPECT_NE(last().find(R"(\"command\":\"sos_deposit\",\"blob_b64\":\"AQID\")"), std::string::npos) << last();
    EXPECT_FALSE(msc_sos_deposit(&cfg, blob, 0, &count));

    // The release record, decoded.
    script(R"({"body": "{\"status\":\"ok\",\"record_b64\":\"eyJ2IjoxfQ==\",\"record_sig_hex\":\"abcd\",\"server_time_s\":1797000000}"})");
    char *record = nullptr, *sig = nullptr;
    size_t len = 0;
    int64_t server_s = 0;
    ASSERT_TRUE(msc_release_record(&cfg, "0123abc", nullptr, "stable", "linux", &record, &len, &sig, &server_s));
    EXPECT_STREQ(record, R"({"v":1})");
    // The length leaves out the terminator that lets the record be compared as a string. Record
    // and signature are separate allocations, both released by the caller.
    EXPECT_EQ(len, 7u);
    EXPECT_STREQ(sig, "abcd");
    EXPECT_EQ(server_s, 1797000000);
    free(record);
    free(sig);
    EXPECT_NE(last().find(R"(\"git_hash\":\"0123abc\",\"version\":\"\",\"channel\":\"stable\",\"platform\":\"linux\")"),
              std::string::npos)
        << last();
    script(R"({"body": "{\"status\":\"ok\"}"})");
    EXPECT_FALSE(msc_release_record(&cfg, "0123abc", "1.0", "stable", nullptr, &record, &len, &sig, &server_s));
    // The pointer still held the address freed above, so null here means that the failing call
    // reset it.
    EXPECT_EQ(record, nullptr);
    // Taken after the last real request: an empty hash, channel or folder must leave this number
    // unchanged.
    const size_t so_far = sent();
    EXPECT_FALSE(msc_release_record(&cfg, "", "1.0", "stable", nullptr, &record, &len, &sig, &server_s));
    EXPECT_FALSE(msc_release_record(&cfg, "0123abc", "1.0", "", nullptr, &record, &len, &sig, &server_s));

    // A mailbox move needs the exact "status":"ok".
    EXPECT_FALSE(msc_mail_move(&cfg, "c0ffee", ""));
    EXPECT_EQ(sent(), so_far) << "refused before any traffic";
    script(R"({"body": "{\"status\":\"ok\"}"})");
    EXPECT_TRUE(msc_mail_move(&cfg, "c0ffee", "archive"));
    EXPECT_NE(last().find(R"(\"content_hash\":\"c0ffee\",\"folder\":\"archive\")"), std::string::npos);
    script(R"({"body": "{\"status\": \"ok\"}"})");
    EXPECT_FALSE(msc_mail_move(&cfg, "c0ffee", "archive"));
}

}  // namespace
