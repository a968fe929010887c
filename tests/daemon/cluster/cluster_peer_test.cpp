// The peer protocol seen from outside, with the cluster's cryptography written apart from the
// daemon (tests/support/cluster_oracle): a member that enrols, opens its package and signs pings
// the daemon must accept or refuse by the rules; and a fake approver whose packages the daemon's
// join must open, or refuse when they are damaged.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <tuple>

#include "tests/daemon/cluster/cluster_member.h"
#include "tests/support/cluster_oracle.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace cluster_peer_test {

namespace {

const int kWait = test_wait_ms(30000);

// A member pads its requests: a daemon answers a source without a session with at most 8 bytes
// per request byte.
std::string padded(std::string text) {
    if (text.size() < 2048) text.insert(text.size() - 1, 2048 - text.size(), ' ');
    return text;
}

std::string ping_text(const std::string &member_id, const std::string &label, int port) {
    return "ping\n" + member_id + "\n" + label + "\n" + std::to_string(port) + "\n\n0\n0\n" +
           cluster_oracle_sha256_hex("");
}

// How a test ping is made: as members make it now, as an older member made it (no addressee, no
// cluster, the older code), or by a member of another cluster of the same station.
enum PingForm { PING_CURRENT, PING_OLD_FORM, PING_OTHER_CLUSTER };

std::string ping_request(const std::vector<uint8_t> &secret, const std::string &member_id,
                         const std::string &to, uint32_t ts, bool corrupt, bool with_label,
                         PingForm form = PING_CURRENT) {
    const std::string text = ping_text(member_id, "oracle", 4000);
    const std::vector<uint8_t> key = form == PING_OTHER_CLUSTER ? std::vector<uint8_t>(32, 0x5a) : secret;
    std::string mac = form == PING_OLD_FORM ? cluster_oracle_mac_v1(key, "N0AAA", ts, text)
                                            : cluster_oracle_mac(key, "N0AAA", to, ts, text);
    if (corrupt) mac[0] = mac[0] == 'a' ? 'b' : 'a';
    const std::string addressed =
        form == PING_OLD_FORM ? ""
                              : ",\"to\":\"" + to + "\",\"cluster\":\"" + cluster_oracle_identity(key) + "\"";
    return "{\"command\":\"cluster_ping\",\"callsign\":\"N0AAA\",\"member_id\":\"" + member_id + "\"" +
           addressed + ",\"ts\":" + std::to_string(ts) + ",\"mac\":\"" + mac + "\"" +
           (with_label ? ",\"label\":\"oracle\"" : "") +
           ",\"port\":4000,\"profile\":\"\",\"dial_hz\":0,\"gw\":false,\"lines\":[]}";
}

std::string ping_request_padded(const std::vector<uint8_t> &secret, const std::string &member_id,
                                const std::string &to, uint32_t ts, bool corrupt, bool with_label,
                                PingForm form = PING_CURRENT) {
    return padded(ping_request(secret, member_id, to, ts, corrupt, with_label, form));
}

TEST(ClusterPeer, OracleMemberEnrolsAndSignsPings) {
    ClusterMember b;
    ASSERT_TRUE(b.start()) << b.z.output();
    const ClusterOracleKey key = cluster_oracle_keypair();
    ASSERT_EQ(key.pub.size(), 65u);
    ControlClient raw(b.port);
    const std::string pending =
        raw.request("{\"command\":\"cluster_enroll\",\"callsign\":\"n0aaa\",\"label\":\"oracle\",\"member_id\":"
                    "\"0a0a0a0a0a0a0a0a\",\"pubkey\":\"" + cluster_oracle_b64(key.pub) + "\",\"port\":4000}",
                    test_wait_ms(10000));
    ASSERT_NE(pending.find("cluster_enroll_pending"), std::string::npos) << pending;
    const int64_t rid = json_get_int64(pending.c_str(), "request_id", 0);
    const std::vector<uint8_t> approver_pub = cluster_oracle_unb64(station_json_text(pending, "approver_pub"));
    ASSERT_EQ(approver_pub.size(), 65u);
    // The fingerprint both sides compute: the first 10 bytes of SHA-256 over both keys.
    std::string both(approver_pub.begin(), approver_pub.end());
    both.append(key.pub.begin(), key.pub.end());
    const std::string h = cluster_oracle_sha256_hex(both);
    EXPECT_EQ(station_json_text(pending, "fingerprint"),
              h.substr(0, 4) + "-" + h.substr(4, 4) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" +
                  h.substr(16, 4));

    const std::string poll = padded("{\"command\":\"cluster_enroll_poll\",\"request_id\":" + std::to_string(rid) + "}");
    EXPECT_NE(raw.request(poll, test_wait_ms(10000)).find("\"status\":\"pending\""), std::string::npos);
    ASSERT_NE(b.cmd("\"command\":\"cluster_approve\",\"request_id\":" + std::to_string(rid)).find("cluster_approved"),
              std::string::npos);
    const std::string approved = raw.request(poll, test_wait_ms(10000));
    ASSERT_NE(approved.find("\"status\":\"approved\""), std::string::npos) << approved;
    const std::vector<uint8_t> pk = cluster_oracle_package_key(
        key, approver_pub, "ZEVRA.cluster.enroll.v1\nN0AAA\n" + std::to_string(rid));
    ASSERT_EQ(pk.size(), 32u);
    std::string inner;
    ASSERT_TRUE(cluster_oracle_open(pk, cluster_oracle_unb64(station_json_text(approved, "nonce")),
                                    cluster_oracle_unb64(station_json_text(approved, "sealed")), &inner));
    const std::vector<uint8_t> secret = cluster_oracle_unb64(station_json_text(inner, "secret"));
    ASSERT_EQ(secret.size(), 32u) << inner;
    EXPECT_EQ(inner.find("mailkey"), std::string::npos) << "the approver has no mail key";

    const std::string to = b.member_id();
    ASSERT_EQ(to.size(), 16u);
    const uint32_t now = cluster_oracle_epoch_now();
    struct Case {
        const char *name;
        const char *member;
        int64_t ts_offset;
        bool corrupt, with_label;
        PingForm form;
        bool to_another;                  // addressed to another member of the cluster
        const char *answer;               // part of the answer
        std::vector<std::string> logged;  // the parts of the line it logs; none when it logs none
    };
    const Case cases[] = {
        {"120 s ahead",
         "1000000000000001",
         120,
         false,
         true,
         PING_CURRENT,
         false,
         "\"type\":\"cluster_pong\"",
         {}},
        {"121 s ahead",
         "1000000000000002",
         121,
         false,
         true,
         PING_CURRENT,
         false,
         "\"code\":\"cluster_bad_mac\"",
         {"cluster_ping_bad_mac", "result=2"}},
        {"wrong code",
         "1000000000000003",
         0,
         true,
         true,
         PING_CURRENT,
         false,
         "cluster_ping: authentication failed",
         {"cluster_ping_bad_mac", "result=1"}},
        {"no label",
         "1000000000000004",
         0,
         false,
         false,
         PING_CURRENT,
         false,
         "\"code\":\"cluster_bad_request\"",
         {}},
        {"member one",
         "1000000000000005",
         0,
         false,
         true,
         PING_CURRENT,
         false,
         "\"type\":\"cluster_pong\"",
         {}},
        {"member two, same second",
         "1000000000000006",
         0,
         false,
         true,
         PING_CURRENT,
         false,
         "\"type\":\"cluster_pong\"",
         {}},
        {"addressed to another member",
         "1000000000000008",
         0,
         false,
         true,
         PING_CURRENT,
         true,
         "cluster_ping: this call is addressed to another member\",\"code\":\"cluster_misaddressed\"",
         {"cluster_call_misaddressed", "verb=cluster_ping", "from=1000000000000008", "to=2000000000000002"}},
        {"a member of another cluster",
         "1000000000000009",
         0,
         false,
         true,
         PING_OTHER_CLUSTER,
         false,
         "cluster_ping: this call was made for another cluster\",\"code\":\"cluster_other_cluster\"",
         {"cluster_call_other_cluster", "verb=cluster_ping", "from=1000000000000009"}},
        // A mixed pair: a member of the older version is refused, saying so, and not misread.
        {"the older form",
         "100000000000000a",
         0,
         false,
         true,
         PING_OLD_FORM,
         false,
         "cluster_ping: the calling member speaks an older cluster protocol; run the same version on every "
         "member\",\"code\":\"cluster_version_mismatch\"",
         {"cluster_call_outdated", "verb=cluster_ping", "from=100000000000000a"}},
    };
    for (const Case &c : cases) {
        const size_t logged = c.logged.empty() ? 0 : b.log_count(c.logged);
        // Stamped just before sending: a second passing since the test began would move the skew
        // edge under the cases.
        const std::string r =
            raw.request(ping_request_padded(secret, c.member, c.to_another ? "2000000000000002" : to,
                                            uint32_t(cluster_oracle_epoch_now() + c.ts_offset), c.corrupt,
                                            c.with_label, c.form),
                        test_wait_ms(10000));
        EXPECT_NE(r.find(c.answer), std::string::npos) << c.name << ": " << r;
        if (!c.logged.empty()) {
            EXPECT_TRUE(b.wait_log(c.logged, kWait, logged + 1)) << c.name << "\n" << b.z.output();
        }
        // A call refused for its addressee, cluster or form makes no member row.
        if (c.form != PING_CURRENT || c.to_another) {
            EXPECT_EQ(b.status().find(c.member), std::string::npos) << c.name;
        }
    }
    EXPECT_NE(raw.request(ping_request_padded(secret, "1000000000000004", to, now, false, false),
                          test_wait_ms(10000))
                  .find("cluster_ping: missing fields"),
              std::string::npos);

    // The same request twice: the second is a replay.
    const std::string once = ping_request_padded(secret, "1000000000000007", to, now, false, true);
    const std::string pong = raw.request(once, test_wait_ms(10000));
    ASSERT_NE(pong.find("cluster_pong"), std::string::npos) << pong;
    EXPECT_NE(raw.request(once, test_wait_ms(10000)).find("cluster_bad_mac"), std::string::npos);
    EXPECT_TRUE(b.wait_log({"cluster_ping_bad_mac", "result=3"}, kWait)) << b.z.output();

    // The pong is signed over the responder's own facts, for the member that pinged.
    const std::string pong_text = "pong\n" + station_json_text(pong, "member_id") + "\n" +
                                  station_json_text(pong, "label") + "\n" +
                                  std::to_string(json_get_int64(pong.c_str(), "port", 0)) + "\n" +
                                  station_json_text(pong, "profile") + "\n" +
                                  std::to_string(json_get_int64(pong.c_str(), "dial_hz", 0)) + "\n0\n" +
                                  cluster_oracle_sha256_hex("");
    EXPECT_EQ(station_json_text(pong, "mac"),
              cluster_oracle_mac(secret, "N0AAA", "1000000000000007",
                                 uint32_t(json_get_int64(pong.c_str(), "ts", 0)), pong_text))
        << pong;
    // The pinger is now a member row of B.
    EXPECT_NE(b.status().find("1000000000000005"), std::string::npos);
}

// A fake approver on a socket of the test: it answers the daemon's enrolment request and its
// polls with a package built by the oracle, damaged as the case says.
struct FakeApprover {
    int fd = -1;
    uint16_t port = 0;
    ClusterOracleKey key = cluster_oracle_keypair();
    FakeApprover() {
        fd = cluster_test_socket(&port);
    }
    ~FakeApprover() { close(fd); }

    // Serves until the daemon has polled once after the request; nonce_bytes and the request id
    // the package is sealed for say how it is damaged.
    bool serve(uint32_t rid, uint32_t sealed_for, size_t nonce_bytes, int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::vector<uint8_t> joiner_pub;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            uint8_t buf[65536];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n < 5 || buf[0] != 1) continue;
            const std::string req(reinterpret_cast<char *>(buf + 5), size_t(n - 5));
            std::string answer;
            if (req.find("\"cluster_enroll\"") != std::string::npos) {
                joiner_pub = cluster_oracle_unb64(station_json_text(req, "pubkey"));
                answer = "{\"type\":\"cluster_enroll_pending\",\"request_id\":" + std::to_string(rid) +
                         ",\"fingerprint\":\"x\",\"approver_pub\":\"" + cluster_oracle_b64(key.pub) + "\"}";
            } else if (req.find("\"cluster_enroll_poll\"") != std::string::npos) {
                const std::vector<uint8_t> pk = cluster_oracle_package_key(
                    key, joiner_pub, "ZEVRA.cluster.enroll.v1\nN0AAA\n" + std::to_string(sealed_for));
                std::vector<uint8_t> nonce(12, 7), secret(32, 9);
                const std::vector<uint8_t> sealed =
                    cluster_oracle_seal(pk, nonce, "{\"secret\":\"" + cluster_oracle_b64(secret) + "\"}");
                nonce.resize(nonce_bytes);
                answer = "{\"type\":\"cluster_enroll_status\",\"status\":\"approved\",\"approver_pub\":\"" +
                         cluster_oracle_b64(key.pub) + "\",\"nonce\":\"" + cluster_oracle_b64(nonce) +
                         "\",\"sealed\":\"" + cluster_oracle_b64(sealed) +
                         "\",\"approver\":{\"member_id\":\"fa4efa4efa4efa4e\",\"label\":\"fake\",\"port\":" +
                         std::to_string(port) + "},\"members\":[]}";
            } else {
                continue;
            }
            std::vector<uint8_t> out(5 + answer.size());
            out[0] = 2;
            out[1] = buf[1];
            out[2] = buf[2];
            out[3] = uint8_t(answer.size() >> 8);
            out[4] = uint8_t(answer.size());
            std::memcpy(out.data() + 5, answer.data(), answer.size());
            sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&from), fl);
            if (req.find("\"cluster_enroll_poll\"") != std::string::npos) return true;
        }
        return false;
    }
};

TEST(ClusterPeer, JoinerOpensOnlySoundPackages) {
    ClusterMember a;
    ASSERT_TRUE(a.start()) << a.z.output();
    const struct {
        const char *name;
        uint32_t sealed_for;
        size_t nonce_bytes;
        const char *status;
    } cases[] = {
        {"nonce of 11 bytes", 77, 11, "\"status\":\"failed:bad_package\""},
        {"sealed for another request", 78, 12, "\"status\":\"failed:unseal\""},
        {"sound", 77, 12, "\"status\":\"joined\""},
    };
    for (const auto &c : cases) {
        FakeApprover fake;
        ASSERT_NE(a.join(fake.port).find("cluster_join_started"), std::string::npos) << c.name;
        ASSERT_TRUE(fake.serve(77, c.sealed_for, c.nonce_bytes, kWait)) << c.name;
        std::string s;
        EXPECT_TRUE(a.wait_status({c.status}, kWait, &s)) << c.name << ": " << s;
    }
    std::string s;
    EXPECT_TRUE(a.wait_status({"\"in_cluster\":true", "fa4efa4efa4efa4e"}, kWait, &s)) << s;
}

// A member played by the test: it enrols at B with its own socket as control port, answers B's
// pings with signed pongs and B's pulls with the batches the test hands it.
struct FakeMember {
    int fd = -1;
    uint16_t port = 0;
    const std::string id = "0f0f0f0f0f0f0f0f";
    std::vector<uint8_t> secret;
    std::string entries = "[]", heads = "[]", digest_text = "|";
    int pings = 0;  // pings answered
    FakeMember() {
        fd = cluster_test_socket(&port);
    }
    ~FakeMember() { close(fd); }

    static std::string escaped(const std::string &t) {
        std::string o;
        for (char ch : t) {
            if (ch == '"' || ch == '\\') o += '\\';
            o += ch;
        }
        return o;
    }
    // The batch served from now on: entries (origin, seq, ts, kind, detail) and heads (origin, head).
    void set_batch(const std::vector<std::tuple<std::string, int64_t, int64_t, std::string, std::string>> &es,
                   const std::vector<std::pair<std::string, int64_t>> &hs) {
        entries = "[";
        digest_text.clear();
        for (size_t i = 0; i < es.size(); i++) {
            const auto &[o, q, t, k, d] = es[i];
            entries += std::string(i ? "," : "") + "{\"o\":\"" + o + "\",\"q\":" + std::to_string(q) +
                       ",\"t\":" + std::to_string(t) + ",\"k\":\"" + k + "\",\"d\":\"" + escaped(d) + "\"}";
            digest_text += o + '\x1f' + std::to_string(q) + '\x1f' + std::to_string(t) + '\x1f' + k + '\x1f' + d + '\x1e';
        }
        entries += "]";
        digest_text += "|";
        heads = "[";
        for (size_t i = 0; i < hs.size(); i++) {
            heads += std::string(i ? "," : "") + "{\"o\":\"" + hs[i].first + "\",\"h\":" + std::to_string(hs[i].second) + "}";
            digest_text += hs[i].first + '\x1f' + std::to_string(hs[i].second) + '\x1e';
        }
        heads += "]";
    }
    // Answers pings and pulls until done() holds or the time is up.
    bool serve_until(const std::function<bool()> &done, int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            uint8_t buf[65536];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n < 5 || buf[0] != 1) continue;
            const std::string req(reinterpret_cast<char *>(buf + 5), size_t(n - 5));
            const uint32_t ts = cluster_oracle_epoch_now();
            const std::string caller = station_json_text(req, "member_id");  // answers are signed for it
            std::string answer;
            if (req.find("\"cluster_ping\"") != std::string::npos) {
                pings++;
                const std::string text = "pong\n" + id + "\nfake\n" + std::to_string(port) + "\n\n0\n0\n" +
                                         cluster_oracle_sha256_hex("");
                answer = "{\"type\":\"cluster_pong\",\"member_id\":\"" + id +
                         "\",\"ts\":" + std::to_string(ts) + ",\"mac\":\"" +
                         cluster_oracle_mac(secret, "N0AAA", caller, ts, text) +
                         "\",\"label\":\"fake\",\"port\":" + std::to_string(port) + ",\"lines\":[]}";
            } else if (req.find("\"cluster_pull\"") != std::string::npos) {
                const std::string text = id + "\npull_resp\n" + cluster_oracle_sha256_hex(digest_text);
                answer = "{\"type\":\"cluster_pull_batch\",\"member_id\":\"" + id +
                         "\",\"ts\":" + std::to_string(ts) + ",\"mac\":\"" +
                         cluster_oracle_mac(secret, "N0AAA", caller, ts, text) + "\",\"heads\":" + heads +
                         ",\"entries\":" + entries + "}";
            } else {
                continue;
            }
            std::vector<uint8_t> out(5 + answer.size());
            out[0] = 2;
            out[1] = buf[1];
            out[2] = buf[2];
            out[3] = uint8_t(answer.size() >> 8);
            out[4] = uint8_t(answer.size());
            std::memcpy(out.data() + 5, answer.data(), answer.size());
            sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&from), fl);
        }
        return true;
    }
};

// A sealed "setting" detail as a member writes it.
std::string setting_detail(const std::vector<uint8_t> &secret, const std::string &key, const std::string &value) {
    const std::vector<uint8_t> k = cluster_oracle_hkdf(secret, "ZEVRA.cluster.setting.v1");
    std::vector<uint8_t> nonce(12);
    for (size_t i = 0; i < nonce.size(); i++) nonce[i] = uint8_t(value.size() + i);
    return "{\"k\":\"" + key + "\",\"n\":\"" + cluster_oracle_b64(nonce) + "\",\"c\":\"" +
           cluster_oracle_b64(cluster_oracle_seal(k, nonce, value, key)) + "\",\"age\":0}";
}

TEST(ClusterPeer, PulledBatchesFromAMember) {
    ClusterMember b;
    ASSERT_TRUE(b.start()) << b.z.output();
    FakeMember fake;
    const ClusterOracleKey key = cluster_oracle_keypair();
    ControlClient raw(b.port);
    const std::string pending =
        raw.request("{\"command\":\"cluster_enroll\",\"callsign\":\"N0AAA\",\"label\":\"fake\",\"member_id\":\"" +
                    fake.id + "\",\"pubkey\":\"" + cluster_oracle_b64(key.pub) + "\",\"port\":" +
                    std::to_string(fake.port) + "}", test_wait_ms(10000));
    const int64_t rid = json_get_int64(pending.c_str(), "request_id", 0);
    ASSERT_GT(rid, 0) << pending;
    ASSERT_NE(b.cmd("\"command\":\"cluster_approve\",\"request_id\":" + std::to_string(rid)).find("cluster_approved"),
              std::string::npos);
    const std::string approved = raw.request(
        padded("{\"command\":\"cluster_enroll_poll\",\"request_id\":" + std::to_string(rid) + "}"), test_wait_ms(10000));
    std::string inner;
    ASSERT_TRUE(cluster_oracle_open(
        cluster_oracle_package_key(key, cluster_oracle_unb64(station_json_text(approved, "approver_pub")),
                                   "ZEVRA.cluster.enroll.v1\nN0AAA\n" + std::to_string(rid)),
        cluster_oracle_unb64(station_json_text(approved, "nonce")),
        cluster_oracle_unb64(station_json_text(approved, "sealed")), &inner));
    fake.secret = cluster_oracle_unb64(station_json_text(inner, "secret"));
    ASSERT_EQ(fake.secret.size(), 32u);

    // Seven entries in one batch: refused whole, nothing of it applied.
    std::vector<std::tuple<std::string, int64_t, int64_t, std::string, std::string>> seven;
    for (int q = 1; q <= 7; q++)
        seven.emplace_back("3333333333333333", q, 1000, "member",
                           "{\"member_id\":\"333333333333333" + std::to_string(q) + "\",\"label\":\"m\"}");
    fake.set_batch(seven, {{"3333333333333333", 7}});
    ASSERT_TRUE(fake.serve_until([&] { return b.log_count({"cluster_pull_bad_batch"}) > 0; }, kWait)) << b.z.output();
    EXPECT_EQ(b.status().find("3333333333333331"), std::string::npos);

    // Two members changed one setting in the same millisecond: the greater origin wins, whatever
    // the order the entries arrive in.
    const int64_t t = 1700000000000;
    fake.set_batch({{"2222222222222222", 1, t, "setting", setting_detail(fake.secret, "mailserver.url", "http://two")},
                    {"1111111111111111", 1, t, "setting", setting_detail(fake.secret, "mailserver.url", "http://one")}},
                   {{"1111111111111111", 1}, {"2222222222222222", 1}});
    ASSERT_TRUE(fake.serve_until([&] { return b.log_count({"cluster_setting_applied", "key=mailserver.url"}) > 0; },
                                 kWait))
        << b.z.output();
    // Once the next cycle pings, the pull that carried both entries has ended.
    const int pinged = fake.pings;
    ASSERT_TRUE(fake.serve_until([&] { return fake.pings > pinged; }, kWait));
    EXPECT_EQ(b.log_count({"cluster_setting_applied", "key=mailserver.url"}), 1u) << b.z.output();
    EXPECT_EQ(b.log_count({"cluster_setting_applied", "from=2222222222222222"}), 1u) << b.z.output();
    EXPECT_EQ(setting_of(b.db(), "mailserver.url"), "http://two");
    EXPECT_EQ(setting_of(b.db(), "cluster.set_org.mailserver.url"), "2222222222222222");
    EXPECT_EQ(setting_of(b.db(), "cluster.set_ts.mailserver.url"), std::to_string(t));
}

}  // namespace

}  // namespace cluster_peer_test
