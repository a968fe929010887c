// The mail gateway against our own mail server over https: registration through the worker,
// the mail check (stored as if heard, acknowledged, duplicates folded, bad blobs left, station
// keys watched), the copy of air mail to the server, and contact tracking with the reprobe.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/log.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/payload_mail.h"
#include "daemon/inet/fetcher.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/inet/msc_client.h"
#include "daemon/stationdb/mail_store.h"
#include "common/secret_box.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace {

// What the gateway told clients, and a way to wait for it.
struct Heard {
    // Guards lines, which fills from the worker's thread during registration and from the test's
    // own thread when it calls mailgw_check_run.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;  // "<stream> <json>" or "notify <code> <text>"
    // Null until SetUp has created the gateway; publish tests it before asking whether the gateway
    // is online.
    mail_gateway *g = nullptr;       // the gateway heard, read back when it reports a registration

    void add(const std::string &line) {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(line);
        changed.notify_all();
    }
    // Counts lines that contain part, not occurrences, and covers everything heard since the
    // fixture was built, SetUp's registration included.
    int count(const std::string &part) {
        std::lock_guard<std::mutex> hold(lock);
        int n = 0;
        for (const auto &l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
    // Looks at all lines so far, so an event that came before the call satisfies it at once.
    // Returns false when the time runs out.
    bool wait(const std::string &part, int n = 1) {
        std::unique_lock<std::mutex> hold(lock);
        // The count is repeated here because count() would lock the mutex that this predicate
        // already runs under.
        return changed.wait_for(hold, std::chrono::milliseconds(test_wait_ms(20000)), [&] {
            int k = 0;
            for (const auto &l : lines) k += l.find(part) != std::string::npos;
            return k >= n;
        });
    }
};

// Each callback gets the fixture's Heard back as ctx, the pointer handed to mailgw_create together
// with this table. The lambdas capture nothing, so they convert to plain function pointers.
const mailgw_sink kSink = {
    .publish =
        [](void *ctx, const char *stream, const char *json) {
            Heard *h = static_cast<Heard *>(ctx);
            // Whether the gateway is online as it reports its registration.
            if (h->g && std::string(json).find("\"mailserver_register_result\"") != std::string::npos)
                h->add(std::string("online_at_result ") + (mailgw_online(h->g) ? "true" : "false"));
            // Added after the online line, so a test that has seen the registration result can
            // rely on online_at_result being there too.
            h->add(std::string(stream) + " " + json);
        },
    .notify =
        [](void *ctx, const char *code, const char *text) {
            static_cast<Heard *>(ctx)->add(std::string("notify ") + code + " " + text);
        },
    .fetched =
        [](void *ctx, const payload_mail_record *mail, const char *sender, const char *addressee,
           int64_t id) {
            // The subject is read only if its flag is set, and by pointer and length. Without one
            // the line ends in a space, as in "fetched W9Q K1ABC stored ".
            const bool subject = mail->flags & MAIL_F_SUBJECT;
            static_cast<Heard *>(ctx)->add(
                std::string("fetched ") + sender + " " + addressee + " " +
                (id > 0 ? "stored " : "unstored ") +
                std::string(subject ? mail->subject : "", subject ? mail->subject_len : 0));
        },
};

// Log records whose text holds part.
int logged(const std::string &part) {
    // Static so the 4096-record buffer is allocated once. The count covers the history the log
    // returns, not just what is new, so a test looking for a change compares with an earlier
    // count.
    static std::vector<log_record> records(4096);
    size_t n = log_get_history(records.data(), records.size(), LOG_DEBUG);
    int k = 0;
    for (size_t i = 0; i < n; i++) k += std::string(records[i].text).find(part) != std::string::npos;
    return k;
}

// The log offers these tests nothing to wait on, so it is polled every 10 ms: an unscaled 20000 ms
// gives 2000 tries.
bool wait_logged(const std::string &part, int n) {
    for (int i = 0; i < test_wait_ms(20000) / 10; i++) {
        if (logged(part) >= n) return true;
        platform_sleep_us(10000);
    }
    return false;
}

// Builds the base64 text the mail server would hold for a version 2 mail to K1ABC. An empty
// subject leaves the flag off, so the mail has no subject at all rather than an empty one.
std::string mail_blob(const char *subject, const char *body) {
    payload_mail_record m{};
    m.version = 2;
    // Writes the first addressee into to[0] and leaves to_count at 1.
    callsign_compress_token("K1ABC", m.to[m.to_count++]);
    if (subject[0]) {
        m.flags |= MAIL_F_SUBJECT;
        m.subject = subject;
        m.subject_len = strlen(subject);
    }
    m.body = reinterpret_cast<const uint8_t *>(body);
    m.body_len = static_cast<uint32_t>(strlen(body));
    uint8_t out[512];
    int n = payload_mail_encode(&m, out, sizeof out);
    EXPECT_GT(n, 0);
    // Large enough for a full out buffer: 512 bytes become 684 base64 characters and a NUL.
    char b64[1024];
    base64_encode(out, static_cast<size_t>(n), b64, sizeof b64);
    return b64;
}

class MailGatewayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Shortens the reprobe interval to 300 ms, before any gateway is created, so the
        // lost-server test sees several reprobes in about a second.
        setenv("ZEVRA_MSC_REPROBE_MS", "300", 1);
        log_init(0);
        log_set_stdout_suppressed(true);
        inet_fake_ca_bundle();
        fetcher_global_init();
    }
    // Leaves every test with a gateway that has already registered at its own fake server. The
    // server's address has to be stored before mailgw_init, and trust in its certificate must be
    // in place before the first https request.
    void SetUp() override {
        secret_box_set_key_path((dir.path + "/cfg/secret.key").c_str());
        sm = station_manager_create((dir.path + "/s.db").c_str(), 3600);
        ASSERT_NE(sm, nullptr);
        InetFakeOptions o;
        o.tls = true;
        o.mail = true;
        ASSERT_TRUE(fake.start(ZEVRA_SOURCE_DIR, o)) << fake.child.errors();
        ASSERT_TRUE(fake.trust());
        ASSERT_TRUE(station_manager_setting_set(sm, "mailserver.url", fake.url().c_str()));
        worker = inet_worker_create();
        // The lambda supplies the station's callsign, the same K1ABC that mail_blob and the air
        // mails are addressed to.
        g = mailgw_create(
            sm, worker, [](void *) { return "K1ABC"; }, &kSink, &heard);
        // Set before registration starts, because publish reads it when the result arrives on the
        // worker.
        heard.g = g;
        mailgw_init(g);
        // Registration is a job on the worker, so SetUp has to wait for its sign-in codes event
        // before a test may begin.
        ASSERT_TRUE(mailgw_register_async(g, nullptr));
        ASSERT_TRUE(heard.wait("mailserver_signin_codes"));
        ASSERT_TRUE(mailgw_configured(g));
    }
    // The worker goes first: its jobs use the gateway, and the gateway uses the station manager,
    // so each is destroyed only after whatever still calls it.
    void TearDown() override {
        inet_worker_destroy(worker);
        mailgw_destroy(g);
        station_manager_destroy(sm);
        secret_box_set_key_path(nullptr);
    }
    TestTempDir dir{"zevra-mailgw"};
    station_manager *sm = nullptr;
    InetFake fake;
    inet_worker *worker = nullptr;
    mail_gateway *g = nullptr;
    Heard heard;
};

TEST_F(MailGatewayTest, RegistersThenChecksMailAsIfHeard) {
    EXPECT_EQ(heard.count(R"("event":"mailserver_register_result","ok":true,"via":"internet")"), 1);
    EXPECT_EQ(heard.count("online_at_result true"), 1);
    EXPECT_GE(logged("mailserver_registered"), 1);
    std::vector<uint8_t> codes;
    // msc_secret_get returns the opened codes, while the plain settings read below returns the
    // text as stored; comparing the two shows the sealing.
    ASSERT_TRUE(msc_secret_get(sm, "mailserver.signin_codes", &codes));
    EXPECT_EQ(std::string(codes.begin(), codes.end()).substr(0, 9), "ABCD-2345");
    std::string raw;
    station_manager_setting_get_text(sm, "mailserver.signin_codes", &raw);
    EXPECT_EQ(raw.find("ABCD"), std::string::npos) << "codes kept sealed";
    EXPECT_TRUE(mailgw_online(g));

    std::string hello = mail_blob("Hello there", "first mail");
    std::string plain = mail_blob("", "second mail");
    ASSERT_TRUE(fake.mail_state(R"({"station_keys": 1, "mail": [
        {"id": 1, "sender": "DL1XYZ", "blob_b64": ")" + hello + R"("},
        {"id": 2, "sender": "W9Q", "blob_b64": "AAEC"},
        {"id": 3, "sender": "W9Q", "blob_b64": ")" + plain + R"("}]})"));
    // Runs the check on this thread, so its events and log records can be counted right after it
    // returns, without waiting.
    mailgw_check_run(g);
    // Three are unread but two fetched, because the blob of id 2 does not decode to a mail.
    EXPECT_EQ(heard.count(R"("event":"mailserver_checked","ok":true,"unread":3,"total":3,"fetched":2)"), 1);
    EXPECT_EQ(heard.count("notify mail_received New mail from DL1XYZ: Hello there"), 1);
    EXPECT_EQ(heard.count("notify mail_received New mail from W9Q"), 1);
    // Each new mail is handed on, stored, with its sender, addressee and subject before its notice
    // (the daemon announces it and learns of net reports so).
    {
        // Taken by hand since lines is read directly here. Both kinds of line are filtered in one
        // pass, which preserves their order relative to each other.
        std::lock_guard<std::mutex> hold(heard.lock);
        std::vector<std::string> handed;
        for (const auto &l : heard.lines)
            if (l.rfind("fetched ", 0) == 0 || l.rfind("notify mail_received", 0) == 0) handed.push_back(l);
        const std::vector<std::string> want = {"fetched DL1XYZ K1ABC stored Hello there",
                                               "notify mail_received New mail from DL1XYZ: Hello there",
                                               "fetched W9Q K1ABC stored ",
                                               "notify mail_received New mail from W9Q"};
        EXPECT_EQ(handed, want);
    }
    // Only the two mails that decoded are acknowledged; id 2 is not, which is why the next check
    // meets it again.
    EXPECT_EQ(logged("mail_inet_acked"), 2);
    EXPECT_EQ(logged("mail_inet_decode_failed"), 1);

    // The bad blob stays new at the server; the same mail again under a new id folds.
    ASSERT_TRUE(fake.mail_state(R"({"station_keys": 2, "station_key_newest_ms": 5000, "mail": [
        {"id": 2, "sender": "W9Q", "blob_b64": "AAEC"},
        {"id": 4, "sender": "DL1XYZ", "blob_b64": ")" + hello + R"("}]})"));
    mailgw_check_run(g);
    // Neither row counts as fetched: id 2 fails again, and id 4 carries the same blob from the
    // same sender as id 1.
    EXPECT_EQ(heard.count(R"("ok":true,"unread":2,"total":2,"fetched":0)"), 1);
    EXPECT_EQ(logged("mail_inet_dup_folded"), 1);
    EXPECT_EQ(logged("mail_inet_decode_failed"), 2);
    // The first check's count of 1 served as the baseline without raising a change; going from 1
    // to 2 raises the only one.
    EXPECT_EQ(logged("mail_station_keys_changed"), 1);
    EXPECT_EQ(heard.count(R"("event":"mailserver_station_keys","keys":2,"was":1,"newest_ms":5000,"added":true)"), 1);
    EXPECT_EQ(heard.count("notify mail_received"), 2);
    EXPECT_EQ(heard.count("fetched "), 2);  // a folded duplicate is not handed on again
    // On failure, prints everything heard, since a bare count says little about what arrived
    // instead.
    if (HasFailure()) {
        for (const auto &l : heard.lines) ADD_FAILURE() << l;
    }
}

TEST_F(MailGatewayTest, CopiesAirMailTenAtATime) {
    for (int i = 0; i < 12; i++) {
        payload_mail_record m{};
        m.version = 2;
        callsign_compress_token("K1ABC", m.to[m.to_count++]);
        // Each body is different, so the mails are not duplicates of one another. The record only
        // points into this string, which must therefore live until the insert is done.
        std::string body = "air mail " + std::to_string(i);
        m.body = reinterpret_cast<const uint8_t *>(body.data());
        m.body_len = static_cast<uint32_t>(body.size());
        uint8_t out[256];
        int n = payload_mail_encode(&m, out, sizeof out);
        ASSERT_GT(n, 0);
        ASSERT_GE(station_manager_mail_insert(sm, &m, "DL1XYZ", "K1ABC", static_cast<uint16_t>(i), out,
                                              static_cast<size_t>(n), 1000 + i, 3, nullptr, -1, nullptr),
                  0);
    }
    // With nothing waiting at the server, the check has no mail to fetch and its deposits stand
    // alone.
    ASSERT_TRUE(fake.mail_state(R"({"mail": []})"));
    // Registration has already made requests, so only those after this point are searched for
    // deposits.
    size_t before = fake.requests().size();
    mailgw_check_run(g);
    int deposits = 0;
    auto log = fake.requests();
    for (size_t i = before; i < log.size(); i++) deposits += log[i].find("mail_deposit") != std::string::npos;
    EXPECT_EQ(deposits, 10);
    EXPECT_EQ(logged("offered=10"), 1) << "mail_local_synced";
    // Of the twelve mails only two are offered now, so the ten from the first check are not
    // offered again.
    mailgw_check_run(g);
    EXPECT_EQ(logged("offered=2"), 1) << "the last two at the next check";
}

TEST_F(MailGatewayTest, RefusalKeepsContactAndALostServerIsReprobed) {
    // A 403 is still an answer: the check fails with "ok":false, but the server was reached and
    // the gateway stays online.
    ASSERT_TRUE(fake.mail_state(R"({"fault": {"status": 403}})"));
    mailgw_check_run(g);
    EXPECT_EQ(logged("mailserver_op_refused_still_alive"), 1);
    EXPECT_TRUE(mailgw_online(g));
    EXPECT_EQ(heard.count(R"("ok":false)"), 1);

    // Dropping the connection gives no answer at all, and this is what takes the gateway offline.
    ASSERT_TRUE(fake.mail_state(R"({"fault": {"drop": true}})"));
    mailgw_check_run(g);
    EXPECT_FALSE(mailgw_online(g));
    // Waiting for three reprobes first gives the repeated failures a chance to log; the next check
    // shows that they add no second contact_failed record.
    ASSERT_TRUE(wait_logged("mailserver_reprobe", 3)) << "one reprobe per ZEVRA_MSC_REPROBE_MS";
    EXPECT_EQ(logged("mailserver_contact_failed"), 1) << "logged once";
    ASSERT_TRUE(fake.mail_state(R"({"mail": []})"));
    // No check is started here: a reprobe alone finds the server again and restores contact.
    ASSERT_TRUE(wait_logged("mailserver_contact_restored", 1));
    EXPECT_TRUE(mailgw_online(g));
    // The number of reprobes so far depends on timing, so it is noted and compared instead of
    // expected as a constant.
    int reprobes = logged("mailserver_reprobe");
    mailgw_check_run(g);
    EXPECT_EQ(logged("mailserver_contact_restored"), 1);
    EXPECT_EQ(logged("mailserver_reprobe"), reprobes) << "no reprobe while in contact";
}

}  // namespace

namespace {

// The mail step of the loop's tick, driven with its own clock: the first check 3 s after the
// first tick, then every 300 s; one check per presence beacon due within 15 s, which restarts
// the period.
TEST_F(MailGatewayTest, TickChecksPeriodicallyAndBeforeABeacon) {
    auto checks = [&] { return heard.count("mailserver_checked"); };
    // An arbitrary start for the test's own clock. The ticks take the current time and the time of
    // the next beacon, with 0 for none.
    const uint64_t t0 = 1000000;
    mailgw_tick(g, t0, 0);
    mailgw_tick(g, t0 + 2999, 0);
    EXPECT_EQ(checks(), 0);
    mailgw_tick(g, t0 + 3000, 0);
    // A due tick hands the check to the worker, so its result has to be waited for, unlike after
    // mailgw_check_run.
    ASSERT_TRUE(heard.wait("mailserver_checked", 1));
    // One millisecond before the second periodic check, which is due at t0 + 303000.
    mailgw_tick(g, t0 + 3000 + 299999, 0);
    EXPECT_EQ(checks(), 1);

    // A beacon 20 s ahead is too far; at 10 s one check goes, once for that beacon.
    const uint64_t t1 = t0 + 100000;
    mailgw_tick(g, t1, t1 + 20000);
    mailgw_tick(g, t1 + 5000, t1 + 15000);
    ASSERT_TRUE(heard.wait("mailserver_checked", 2));
    EXPECT_TRUE(wait_logged("mailserver_prebeacon_check beacon_in_ms=10000", 1));
    // The same beacon, now 9 s ahead, has already had its check and gets no second one.
    mailgw_tick(g, t1 + 6000, t1 + 15000);
    // The period restarted at the pre-beacon check: nothing at the old due time.
    mailgw_tick(g, t0 + 3000 + 300000, 0);
    // The pre-beacon check ran at t1 + 5000, which is t0 + 105000, so the next is due at t0 +
    // 405000. This tick is 1 ms short of that, and the one at 300000 meets it.
    mailgw_tick(g, t1 + 5000 + 299999, 0);
    EXPECT_EQ(checks(), 2);
    EXPECT_EQ(logged("mailserver_prebeacon_check"), 1);
    mailgw_tick(g, t1 + 5000 + 300000, 0);
    ASSERT_TRUE(heard.wait("mailserver_checked", 3));

    // Without a mail server set up the pre-beacon check is passed over.
    station_manager_setting_set(sm, "mailserver.url", "");
    // Makes the gateway take up the emptied address. The beacon in the next tick is only 1 s ahead
    // and would otherwise bring a check.
    mailgw_init(g);
    mailgw_tick(g, t1 + 400000, t1 + 401000);
    EXPECT_EQ(logged("mailserver_prebeacon_check"), 1);
}

}  // namespace

namespace {

// Calls made for a cluster member without the mail key: their answers as the member reads them.
TEST_F(MailGatewayTest, ServesMailServerCallsForAClusterMember) {
    // 50000 bytes become 66668 base64 characters, which fit big_b64 with the NUL but are far too
    // many for the 4096-byte answer buffer.
    std::string big(50000, 'x');
    char big_b64[70000];
    base64_encode(reinterpret_cast<const uint8_t *>(big.data()), big.size(), big_b64, sizeof big_b64);
    const std::string small = mail_blob("Hi", "for the member");
    ASSERT_TRUE(fake.mail_state(R"({"mail": [{"id": 11, "sender": "DL1XYZ", "subject": "Hi", "crc16": 4660, "blob_b64": ")" +
                                small + R"("}, {"id": 12, "sender": "DL1XYZ", "blob_b64": ")" + big_b64 + R"("}]})"));
    char out[4096];
    struct Row {
        const char *op, *request;
        // 1 means the call was answered, even if the answer is "ok":false; 0 means the operation
        // is not served at all.
        int served;
        std::vector<std::string> parts;
    } rows[] = {
        {"check",
         R"({"target":"K1ABC"})",
         1,
         {R"({"ok":true,"total":2,"unread":2,"rows":[{"id":11,"crc16":4660,"sender":"DL1XYZ","subject":"Hi",)",
          R"("state":0},{"id":12,)"}},
        {"fetch",
         R"({"target":"K1ABC","id":11})",
         1,
         {R"({"ok":true,"sender":"DL1XYZ","crc16":4660,"len":)", "\"blob\":\"" + small + "\"}"}},
        {"fetch", R"({"id":12})", 1, {R"({"ok":false,"code":"cms_result_too_large"})"}},
        {"fetch", R"({"id":99})", 1, {R"({"ok":false})"}},
        {"delivered", R"({"target":"K1ABC","id":11})", 1, {R"({"ok":true})"}},
        {"delivered", R"({"target":"","id":11})", 1, {R"({"ok":false})"}},  // needs a target
        {"deposit", "{}", 0, {}},
    };
    for (const Row &row : rows) {
        // An operation that is not served need not write an answer, so the previous row's text is
        // cleared first.
        out[0] = '\0';
        EXPECT_EQ(mailgw_cms_serve(g, row.op, row.request, out, sizeof out), row.served) << row.op << row.request;
        // Only fragments are compared, because the answers also carry fields such as len whose
        // values the table leaves out.
        for (const std::string &part : row.parts) EXPECT_NE(std::string(out).find(part), std::string::npos) << out;
    }
    EXPECT_EQ(logged("cms_serve_relayed op=deposit served=false"), 1);
    // An answer that does not fit is replaced whole.
    char tiny[64];
    EXPECT_EQ(mailgw_cms_serve(g, "check", "{}", tiny, sizeof tiny), 1);
    EXPECT_STREQ(tiny, R"({"ok":false,"code":"cms_result_too_large"})");
    // A null request is reported as not served, not as an answer with "ok":false.
    EXPECT_EQ(mailgw_cms_serve(g, "check", nullptr, out, sizeof out), 0);
}

}  // namespace
