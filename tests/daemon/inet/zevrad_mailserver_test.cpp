// A real zevrad with our own mail server over https: configured and registered by commands,
// the mail check bringing seeded mail in as if heard, the codes the operator reads off the
// station, and no key or code in clear in the database, its WAL or the run's output.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/payload_mail.h"
#include "daemon/inet/msv_auth.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace {

// Runs a fake https mail server and a real daemon as a child process, then drives the daemon with
// JSON commands over its control port. Most steps are checked from several sides: the direct
// reply, the events pushed to the subscribed client, the daemon's output and the requests logged
// by the fake server. The helpers build the seeded mail and pull single values out of logs and
// replies. The steps form one long session in which later ones rely on earlier ones, so their
// order matters.
const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

// The record only points at the caller's strings, which is enough because it is encoded before the
// function returns. A failed encode is passed on as zero bytes, since a negative count cast to
// size_t would become a huge length.
std::string mail_b64(const char *subject, const char *body) {
    payload_mail_record m{};
    m.version = 2;
    // The post-increment writes the token to slot 0 and leaves the count at 1, which relies on the
    // record being zeroed above.
    callsign_compress_token("K1ABC", m.to[m.to_count++]);
    m.flags |= MAIL_F_SUBJECT;
    m.subject = subject;
    m.subject_len = strlen(subject);
    m.body = reinterpret_cast<const uint8_t *>(body);
    m.body_len = static_cast<uint32_t>(strlen(body));
    uint8_t out[512];
    int n = payload_mail_encode(&m, out, sizeof out);
    // 512 bytes give at most 4 * 171 = 684 Base64 characters, so this buffer also has room for the
    // terminator.
    char b64[1024];
    base64_encode(out, static_cast<size_t>(n > 0 ? n : 0), b64, sizeof b64);
    return b64;
}

// The Base64 public key of a logged register request (its JSON is quoted inside the log line).
std::string registered_key_b64(const std::string &line) {
    const std::string key = R"(\"pubkey_b64\":\")";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    // The value ends at the next backslash, the one that escapes its closing quote; Base64 has no
    // backslash of its own.
    return line.substr(from, line.find('\\', from) - from);
}

// Takes ownership of the string the parser returns and frees it. A missing field becomes an empty
// string, so a comparison fails with a readable message instead of constructing a string from
// null.
std::string json_get_string_or(const std::string &json, const char *key) {
    char *v = json_get_string(json.c_str(), key);
    std::string s = v ? v : "";
    free(v);
    return s;
}

// ASSERT is used where the rest of the session cannot go on without the result, EXPECT where later
// steps still tell something.
TEST(ZevradMailserver, RegistersChecksAndKeepsSecretsSealed) {
    InetFake fake;
    InetFakeOptions fo;
    fo.tls = true;
    fo.mail = true;
    ASSERT_TRUE(fake.start(ZEVRA_SOURCE_DIR, fo)) << fake.child.errors();
    // The mail is seeded before the daemon starts, so it is already waiting when the check is
    // asked for. Base64 needs no JSON escaping, so the blob can be pasted in as it is.
    ASSERT_TRUE(fake.mail_state(R"({"mail": [{"id": 11, "sender": "DL1XYZ", "blob_b64": ")" +
                                mail_b64("Hello from the net", "mail body") + R"("}]})"));
    TestTempDir dir;
    const uint16_t port = test_free_udp_port();
    ZevradChild z;
    TestChildOptions o;
    // The child gets the fake server's CA file for its https connections, and a configuration
    // folder inside the temporary directory, apart from the user's own.
    o.env = {"ZEVRA_CA_BUNDLE=" + fake.ca_path(), "XDG_CONFIG_HOME=" + dir.path + "/cfg"};
    ASSERT_TRUE(z.start_with(kZevrad, dir.path,
                             {"--port", std::to_string(port), "--local-only", "--ws", "0", "--no-log-file",
                              "--callsign", "K1ABC", "--grid", "FN31", "--password", "s3cret-pass"},
                             o));
    ControlClient c(port);
    ASSERT_FALSE(control_wait_for_help(c).empty()) << z.output();
    const std::string auth =
        c.request(R"({"command":"auth","password":"s3cret-pass","client_name":"t"})", 5000);
    const int64_t id = json_get_int64(auth.c_str(), "client_id", 0);
    ASSERT_GT(id, 0) << auth;
    // A command of this session.
    auto ask = [&](std::string text) {
        // Puts the id in front of the closing brace: {"command":"x"} becomes
        // {"command":"x","client_id":7}. The text must therefore end in the brace and already hold
        // a member, or the comma would be misplaced.
        text.insert(text.size() - 1, ",\"client_id\":" + std::to_string(id));
        return c.request(text);
    };
    // Subscribed before the first registration, because the outcomes waited for below arrive as
    // events and not in the replies.
    for (const char *stream : {"mailserver", "notifications"}) {
        c.request("{\"command\":\"subscribe\",\"client_id\":" + std::to_string(id) + ",\"stream\":\"" +
                  stream + "\"}");
    }

    // Addresses that would carry sign-in codes in the clear, or a password, are refused.
    for (const char *bad : {"http://example.org", "https://user:pw@example.org"}) {
        std::string r = ask(std::string(R"({"command":"set_mailserver","url":")") + bad + "\"}");
        EXPECT_NE(r.find("error"), std::string::npos) << bad << ": " << r;
    }
    std::string r = ask(R"({"command":"set_mailserver","url":")" + fake.url() + R"(/","enabled":true})");
    EXPECT_NE(r.find(R"("type":"mailserver","ok":true)"), std::string::npos) << r;
    // Seven characters without the space, one fewer than the code accepted near the end.
    r = ask(R"({"command":"mailserver_register","code":"abcd 234"})");
    EXPECT_NE(r.find("That is not an add-a-station code"), std::string::npos) << r;
    r = ask(R"({"command":"mailserver_register"})");
    EXPECT_NE(r.find(R"("result":"register_started")"), std::string::npos) << r;
    ASSERT_TRUE(control_wait_event(c, {"mailserver_register_result", R"("ok":true)", R"("via":"internet")"},
                                   test_wait_ms(30000)))
        << z.output();
    EXPECT_TRUE(z.wait_for_output("mailserver_registered", 5000));
    EXPECT_NE(z.output().find("auth=pki"), std::string::npos);
    // No command asked for these codes: the daemon requests them itself once it is registered.
    ASSERT_TRUE(control_wait_event(c, {"mailserver_signin_codes", R"("issued":5)"}, test_wait_ms(30000)));
    auto log = fake.requests();
    // Having signin_codes as the second entry also shows that the seven-character code above
    // caused no register request of its own.
    ASSERT_GE(log.size(), 2u);
    EXPECT_NE(log[0].find(R"(\"command\":\"register\")"), std::string::npos);
    // The verdict is a field of the log line itself, so its quotes are plain, while those of the
    // logged request are escaped.
    EXPECT_NE(log[0].find(R"("verdict": "unsigned")"), std::string::npos);
    EXPECT_NE(log[1].find(R"(\"command\":\"signin_codes\",\"replace\":false)"), std::string::npos);
    EXPECT_NE(log[1].find(R"("verdict": "ok")"), std::string::npos);

    r = ask(R"({"command":"get_mailserver_status"})");
    EXPECT_NE(r.find(R"("online":true)"), std::string::npos) << r;
    EXPECT_NE(r.find(R"("registered":true)"), std::string::npos) << r;
    // The fingerprint is the SHA-256 of the 65 key bytes the server was given.
    const std::string b64_key = registered_key_b64(log[0]);
    uint8_t pub_key[65], digest[32];
    char fp[17];
    // If the key was not found in the log, the helper returns an empty string and the length check
    // stops the test here.
    ASSERT_EQ(base64_decode(b64_key.data(), b64_key.size(), pub_key, sizeof pub_key), 65) << log[0];
    ASSERT_TRUE(msv_auth_sha256(pub_key, sizeof pub_key, digest));
    // Only the first 8 bytes of the digest are shown: 16 hex digits and a terminator fill the 17
    // characters of fp.
    msv_auth_hex(digest, 8, fp);
    EXPECT_EQ(json_get_string_or(r, "identity_fp"), std::string(fp)) << r;
    r = ask(R"({"command":"mailserver_signin_codes"})");
    EXPECT_NE(r.find(R"("codes":["ABCD-2345","EFGH-6789")"), std::string::npos) << r;
    r = ask(R"({"command":"mailserver_add_station_code"})");
    EXPECT_NE(r.find(R"("result":"add_station_code")"), std::string::npos) << r;

    r = ask(R"({"command":"mailserver_check"})");
    EXPECT_NE(r.find(R"("result":"check_started")"), std::string::npos) << r;
    // One fetched mail is the single one seeded at the start.
    EXPECT_TRUE(control_wait_event(c, {"mailserver_checked", R"("fetched":1)"}, test_wait_ms(30000)))
        << z.output();
    EXPECT_TRUE(control_wait_event(c, {"mail_received", "New mail from DL1XYZ: Hello from the net"},
                                   test_wait_ms(10000)));
    EXPECT_TRUE(z.wait_for_output("mail_inet_acked", 5000));

    // Chat, lists and the portal link over the internet publish their events.
    r = ask(R"({"command":"chat_post","channel":"general","text":"hello net"})");
    EXPECT_NE(r.find("chat_post_started"), std::string::npos) << r;
    EXPECT_TRUE(control_wait_event(c, {"chat_posted", R"("ok":true)"}, test_wait_ms(30000)));
    r = ask(R"({"command":"chat_fetch","channel":"general"})");
    EXPECT_NE(r.find("chat_fetch_started"), std::string::npos) << r;
    // The text posted just before has to come back in the fetched rows.
    EXPECT_TRUE(control_wait_event(c, {"chat_rows", "hello net"}, test_wait_ms(30000)));
    r = ask(R"({"command":"list_subscribe","topic":"nets"})");
    EXPECT_NE(r.find("list_sub_started"), std::string::npos) << r;
    EXPECT_TRUE(control_wait_event(c, {"list_subscribed", R"("ok":true)"}, test_wait_ms(30000)));
    r = ask(R"({"command":"mail_topics"})");
    EXPECT_NE(r.find(R"("via":"internet")"), std::string::npos) << r;
    // The pattern includes the event key and the quotes, so text that merely mentions the topic
    // list does not match.
    EXPECT_TRUE(control_wait_event(c, {"\"event\":\"mail_topics\"", R"("ok":true)"}, test_wait_ms(30000)));
    r = ask(R"({"command":"mailserver_portal_link_take"})");
    EXPECT_NE(r.find("No sign-in link is waiting"), std::string::npos) << r;
    r = ask(R"({"command":"mailserver_portal_link"})");
    EXPECT_NE(r.find("portal_link_started"), std::string::npos) << r;
    // The event only tells that a link is ready; the link itself is handed out by the take
    // command, and only once.
    ASSERT_TRUE(control_wait_event(c, {"mailserver_portal_link", R"("ok":true)"}, test_wait_ms(30000)));
    for (const auto &e : c.events()) EXPECT_EQ(e.find("abababab"), std::string::npos) << "no link in events";
    r = ask(R"({"command":"mailserver_portal_link_take"})");
    EXPECT_NE(r.find(R"("result":"portal_link")"), std::string::npos) << r;
    r = ask(R"({"command":"mailserver_portal_link_take"})");
    EXPECT_NE(r.find("No sign-in link is waiting"), std::string::npos) << "taken once: " << r;
    EXPECT_EQ(z.output().find("abababab"), std::string::npos) << "no link in the log";

    // Mail sent by internet goes to the server; a refused one is failed with the server's reason.
    c.request("{\"command\":\"subscribe\",\"client_id\":" + std::to_string(id) +
              ",\"stream\":\"tx_status\"}");
    r = ask(
        R"({"command":"send_mail","dst":"W1XYZ","subject":"by wire","body":"over the internet","transport":"inet"})");
    EXPECT_NE(r.find(R"("transport":"inet")"), std::string::npos) << r;
    // The id from the reply ties this mail to its output line and its event.
    const int64_t sent_id = json_get_int64(r.c_str(), "tx_id", 0);
    ASSERT_GT(sent_id, 0) << r;
    EXPECT_TRUE(z.wait_for_output("mail_inet_sent tx_id=" + std::to_string(sent_id), test_wait_ms(30000)))
        << z.output();
    EXPECT_TRUE(control_wait_event(c, {"deposited", std::to_string(sent_id)}, test_wait_ms(10000)));
    bool sent_seen = false;
    for (const auto &line : fake.requests())
        sent_seen = sent_seen || line.find(R"(\"command\":\"mail_send\")") != std::string::npos;
    EXPECT_TRUE(sent_seen);
    // Set before the send so that this mail meets the 403. The state is replaced again afterwards,
    // because the registration that follows has to succeed.
    ASSERT_TRUE(fake.mail_state(R"({"fault": {"status": 403}})"));
    r = ask(
        R"({"command":"send_mail","dst":"W1XYZ","subject":"refused","body":"not this one","transport":"inet"})");
    const int64_t refused_id = json_get_int64(r.c_str(), "tx_id", 0);
    ASSERT_GT(refused_id, 0) << r;
    EXPECT_TRUE(control_wait_event(
        c, {"mail_inet_send_failed", "Internet mail not sent: ", "It is in the outbox marked failed."},
        test_wait_ms(30000)))
        << z.output();
    EXPECT_TRUE(z.wait_for_output("mail_inet_send_failed tx_id=" + std::to_string(refused_id), 5000));
    ASSERT_TRUE(fake.mail_state("{}"));

    // An add-a-station code as a person types it reaches the server in its canonical form.
    c.events().clear();
    r = ask(R"({"command":"mailserver_register","code":"abcd 2345"})");
    EXPECT_NE(r.find(R"("result":"register_started")"), std::string::npos) << r;
    ASSERT_TRUE(control_wait_event(c, {"mailserver_register_result", R"("ok":true)"}, test_wait_ms(30000)));
    bool canonical = false;
    for (const auto &line : fake.requests()) {
        // The typed "abcd 2345" must arrive as "ABCD2345", in capitals and without the space.
        canonical = canonical || line.find(R"(\"add_code\":\"ABCD2345\")") != std::string::npos;
    }
    EXPECT_TRUE(canonical);
    // The daemon is stopped before its files and output are searched, so nothing is still being
    // written to them.
    EXPECT_EQ(z.stop(), 0);

    // The mail key the server derived, as hex and Base64, and the codes: nowhere in the clear.
    std::vector<std::string> keys = fake.mailkeys();
    // One key for each of the two successful registrations.
    ASSERT_EQ(keys.size(), 2u);
    // An entry is some text, a space and the key in hex; the last entry belongs to the latest
    // registration.
    std::string hex = keys.back().substr(keys.back().find(' ') + 1);
    uint8_t key[32];
    // Two digits make one byte: i = 1 reads characters 2 and 3, and "0f" gives 15.
    for (int i = 0; i < 32; i++) key[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    // 32 bytes encode to 44 characters, which fit with the terminator.
    char key_b64[64];
    base64_encode(key, 32, key_b64, sizeof key_b64);
    // Joined into one string so that each search below covers the database, its WAL and the whole
    // output.
    std::string everything =
        test_read_file(dir.path + "/zevra.db") + test_read_file(dir.path + "/zevra.db-wal") + z.output();
    EXPECT_EQ(everything.find(key_b64), std::string::npos);
    EXPECT_EQ(everything.find(hex), std::string::npos);
    EXPECT_EQ(everything.find("ABCD-2345"), std::string::npos);
}

}  // namespace
