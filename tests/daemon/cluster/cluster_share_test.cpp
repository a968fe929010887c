// Members sharing the work, with real daemons on 127.0.0.1: a station chat line typed on one
// member reaches every other member once; a client signed in to one member runs a command on
// another, sealed on the way; the peer calls checked by a member written apart from the daemon
// (tests/support/cluster_oracle).
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/outbox_handoff.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/cluster/cluster_join.h"
#include "tests/daemon/inet/gateway_mail.h"
#include "tests/support/inet_fake_run.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace cluster_share_test {

namespace {

// Upper bound for the waits on log lines, events and database effects. Single request and answer
// exchanges in the tests pass their own shorter limit, test_wait_ms(10000).
const int kWait = test_wait_ms(30000);

// Adds the quotes only and escapes nothing, so the text must hold no quote, backslash or control
// character. The ids, callsigns, hex codes, base64 bodies and plain words passed here meet that.
std::string jq(const std::string &s) { return "\"" + s + "\""; }

// Forms a cluster of the members: the first founds it, the others join through it.
void form(std::vector<ClusterMember *> members, const std::vector<std::string> &labels) {
    // Every daemon runs before the first join, because each later member joins through members[0].
    // labels runs parallel to members, but labels[0] is not used: the founder joins nobody.
    for (size_t i = 0; i < members.size(); i++) ASSERT_TRUE(members[i]->start()) << members[i]->z.output();
    for (size_t i = 1; i < members.size(); i++) {
        join_and_approve(*members[i], *members[0], labels[i]);
        // A failed ASSERT inside join_and_approve returns from that function alone. Without this
        // check the loop would go on joining members to a cluster that is already in a bad state.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Members are listed with the founder first, so B is the one the others join through and also the
// one that sends. A and C therefore get B's lines as joined members.
TEST(ClusterShare, ChatLineReachesEveryOtherMemberOnceEvenWithOneStopped) {
    // Pings far apart: after the joins, lines travel by fan-out alone.
    ClusterMember b, a, c;
    // The environment has to be set before form() starts the daemons. 600,000 ms is ten minutes,
    // far beyond the waits here, so a line that arrives within kWait was not brought by a periodic
    // ping. The short join poll keeps the joins themselves quick.
    for (ClusterMember *m : {&a, &b, &c}) m->env = {"ZEVRA_CLUSTER_PING_MS=600000", "ZEVRA_CLUSTER_JOIN_POLL_MS=100"};
    form({&b, &a, &c}, {"member-B", "member-A", "member-C"});
    // Both subscribe before B sends, so the event cannot pass before they listen for it.
    a.op.subscribe("seats");
    c.op.subscribe("seats");

    const std::string sent = b.cmd("\"command\":\"send_station_chat\",\"text\":\"first from B\"");
    ASSERT_NE(sent.find("station_chat_sent"), std::string::npos) << sent;
    ASSERT_TRUE(a.op.wait_event({"station_chat_line", "first from B"}, kWait)) << a.op.all_seen() << b.z.output();
    ASSERT_TRUE(c.op.wait_event({"station_chat_line", "first from B"}, kWait)) << c.op.all_seen();

    // A stops; the next line still reaches C, and each line came once.
    EXPECT_EQ(a.z.stop(), 0);
    b.cmd("\"command\":\"send_station_chat\",\"text\":\"second from B\"");
    ASSERT_TRUE(c.op.wait_event({"station_chat_line", "second from B"}, kWait)) << c.op.all_seen();
    // The counts are taken after the second line has arrived, so a second copy of the first line
    // that came in between would show up as 2 here. Seeing the event once would not prove that.
    EXPECT_EQ(c.op.count({"station_chat_line", "first from B"}), 1u) << c.op.all_seen();
    EXPECT_EQ(c.op.count({"station_chat_line", "second from B"}), 1u) << c.op.all_seen();
}

// The chat digest the calls are signed over, written from the wire description.
std::string chat_digest(const std::vector<std::string> &texts, const std::string &origin) {
    // Each line adds origin, sequence number, sender, time and text, split by 0x1f and closed by
    // 0x1e. With origin M and the single text "x" that is M, 1, op, 1700000000000, x. Sequence
    // numbers start at 1, as in the request. The time stands in a literal of its own because a hex
    // escape takes every hex digit after it, so "\x1f1700" would not be read as 0x1f followed by
    // 1700.
    std::string t;
    for (size_t i = 0; i < texts.size(); i++)
        t += origin + "\x1f" + std::to_string(i + 1) + "\x1f" + "op\x1f" + "1700000000000\x1f" + texts[i] + "\x1e";
    return cluster_oracle_sha256_hex(t);
}

// Builds a call that carries all of texts but is signed over the first signed_lines of them. That
// lets a test send nine lines with a code for eight. The member is both the caller and the origin
// of each line, and the sequence numbers and time must match chat_digest.
std::string chat_request(const std::vector<uint8_t> &secret, const std::string &callsign,
                         const std::string &member, const std::string &to,
                         const std::vector<std::string> &texts, size_t signed_lines, uint32_t ts) {
    // The min keeps the end iterator inside texts when signed_lines is larger than the list.
    std::vector<std::string> sig(texts.begin(), texts.begin() + long(std::min(signed_lines, texts.size())));
    const std::string mac =
        cluster_oracle_mac(secret, callsign, to, ts, member + "\nchat\n" + chat_digest(sig, member));
    std::string lines;
    for (size_t i = 0; i < texts.size(); i++)
        lines += std::string(i ? "," : "") + "{\"o\":" + jq(member) + ",\"q\":" + std::to_string(i + 1) +
                 ",\"f\":\"op\",\"m\":1700000000000,\"t\":" + jq(texts[i]) + "}";
    std::string r = "{\"command\":\"cluster_chat\",\"callsign\":" + jq(callsign) +
                    ",\"member_id\":" + jq(member) + ",\"to\":" + jq(to) +
                    ",\"cluster\":" + jq(cluster_oracle_identity(secret)) + ",\"ts\":" + std::to_string(ts) +
                    ",\"mac\":" + jq(mac) + ",\"lines\":[" + lines + "]}";
    // Pads with spaces just before the closing brace, where JSON ignores them, up to 2048 bytes. A
    // request of 700 bytes gets 1348 spaces. The inner min stops the unsigned subtraction from
    // wrapping: a request of 2047 bytes or more gets one space.
    r.insert(r.size() - 1, 2048 - std::min<size_t>(r.size(), 2047), ' ');
    return r;
}

// The rows run in order over one connection, and the order matters. Two calls are refused first,
// one with the same second as the good call and one with a later second. The good call must still
// be accepted, so a refused call must not use up its second.
TEST(ClusterShare, ChatCallsAreCheckedAndKeepEightLines) {
    ClusterMember b;
    ASSERT_TRUE(b.start()) << b.z.output();
    const std::string member = "0c0c0c0c0c0c0c0c";
    const std::vector<uint8_t> secret = cluster_oracle_enrol(b, member, 4000);
    ASSERT_EQ(secret.size(), 32u) << b.z.output();
    const std::string to = b.member_id();  // the calls are addressed to B
    b.op.subscribe("seats");
    // Read once, so that the requests in the table differ in their seconds only where a row says
    // so.
    const uint32_t now = cluster_oracle_epoch_now();
    std::vector<std::string> nine;
    for (int i = 1; i <= 9; i++) nine.push_back("line " + std::to_string(i));
    ControlClient raw(b.port);

    struct Case {
        const char *name;
        std::string request;
        const char *answer;
    };
    // Held in a variable because the table sends it twice, byte for byte the same. The first time
    // it is merged, the second time its code has already been used.
    const std::string eight = chat_request(secret, "n0aaa", member, to, nine, 8, now);
    // The N0BBB row is signed correctly for that callsign, so its refusal comes from the callsign
    // and not from a broken code. The good call uses "n0aaa" both as the field and as input to the
    // code, so case must make no difference.
    const Case cases[] = {
        {"signed over all nine", chat_request(secret, "N0AAA", member, to, nine, 9, now),
         "\"code\":\"cluster_bad_mac\""},
        {"another station", chat_request(secret, "N0BBB", member, to, {"x"}, 1, now + 1),
         "\"code\":\"cluster_bad_mac\""},
        {"nine lines signed over eight, callsign in lower case", eight,
         "{\"type\":\"cluster_chat_ok\",\"message\":\"merged\"}"},
        {"the same request again", eight, "\"code\":\"cluster_bad_mac\""},
        {"no mac", "{\"command\":\"cluster_chat\",\"callsign\":\"N0AAA\",\"member_id\":\"x\",\"lines\":[]}",
         "cluster_chat: missing fields"},
    };
    for (const Case &c : cases)
    {
        const std::string r = raw.request(c.request, test_wait_ms(10000));
        EXPECT_NE(r.find(c.answer), std::string::npos) << c.name << ": " << r;
    }
    // The client gets cluster_bad_mac both for a wrong code and for a repeated call. Only the log
    // tells them apart, and result=3 is the repeat.
    EXPECT_TRUE(b.wait_log({"cluster_chat_bad_mac", "result=3"}, kWait)) << b.z.output();
    ASSERT_TRUE(b.op.wait_event({"station_chat_line", "line 8"}, kWait)) << b.op.all_seen();
    const std::string chat = b.cmd("\"command\":\"get_station_chat\"");
    EXPECT_NE(chat.find("\"count\":8"), std::string::npos) << chat;
    EXPECT_EQ(chat.find("line 9"), std::string::npos) << chat;
}

// A UDP relay between two members that keeps every datagram it carries: the first sender is the
// calling side, the answers come from to_port.
struct LinkRecorder {
    // One socket serves both directions: the calling side sends to it, and the target's answers
    // come back to it because the relay sends from it.
    int fd = -1;
    uint16_t port = 0, to_port = 0;
    // Written by the destructor and read by the thread without the mutex, so it has to be atomic.
    std::atomic<bool> stop{false};
    // Guards seen, which the thread appends to while the test may be reading it.
    std::mutex mu;
    // Both directions in order of arrival, joined with nothing between the datagrams.
    std::string seen;
    std::thread th;
    // The socket is opened first, which also fills in port, and the thread starts last because
    // run() uses the descriptor at once. The lambda holds this, so the recorder must stay where it
    // was built.
    explicit LinkRecorder(uint16_t to) : to_port(to) {
        fd = cluster_test_socket(&port);
        th = std::thread([this] { run(); });
    }
    // The thread is joined before the socket is closed, or it could poll a descriptor that is
    // closed or already reused. It notices stop after at most one poll timeout, about 50 ms, if no
    // traffic comes.
    ~LinkRecorder() {
        stop = true;
        th.join();
        close(fd);
    }
    void run() {
        sockaddr_in caller{}, target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(to_port);
        inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
        // Larger than the biggest UDP payload over IPv4, 65,507 bytes, so no datagram is cut short
        // in the recording or on its way.
        std::vector<uint8_t> buf(65536);
        while (!stop) {
            // The timeout brings the loop back to look at stop even when the link is silent. A
            // timeout or an error just goes round again.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n <= 0) continue;
            {
                // Recorded before it is passed on. When the calling side has its answer, both the
                // call and the answer are therefore already in seen, and carried() needs no wait.
                // The block ends the lock before sendto.
                std::lock_guard<std::mutex> g(mu);
                seen.append(reinterpret_cast<char *>(buf.data()), size_t(n));
            }
            const bool from_target = from.sin_port == target.sin_port;
            // The latest sender that is not the target becomes the caller, so answers follow a
            // caller that changes its source port.
            if (!from_target) caller = from;
            const sockaddr_in &to = from_target ? caller : target;
            sendto(fd, buf.data(), size_t(n), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        }
    }
    // Returns a copy made under the lock, so the test can search it while the thread goes on
    // recording.
    std::string carried() {
        std::lock_guard<std::mutex> g(mu);
        return seen;
    }
};

TEST(ClusterShare, CommandsRunOnTheNamedMember) {
    ClusterMember b, a;
    form({&b, &a}, {"member-B", "member-A"});
    const std::string idb = b.member_id(), ida = a.member_id();
    // The commands below depend on A seeing B as live. Without the wait the first one could be
    // sent too early and fail for that reason alone.
    ASSERT_TRUE(wait_live(a, idb, kWait)) << a.status();
    // Runs a command in A's signed-in session and appends the member field that picks where it
    // runs. The body is a list of JSON fields without the outer braces.
    const auto on = [&](const std::string &member, const std::string &body) {
        return a.cmd(body + ",\"member\":" + jq(member));
    };

    // B's own answer, unchanged; A's own id or label runs here.
    const std::string status = on(idb, "\"command\":\"get_status\"");
    EXPECT_NE(status.find("\"type\":\"status\""), std::string::npos) << status;
    ASSERT_TRUE(b.wait_log({"cluster_proxy_preauth_exec", "cmd=get_status"}, kWait)) << b.z.output();
    ASSERT_TRUE(a.wait_log({"cluster_proxy_relayed", "member=" + idb}, kWait)) << a.z.output();
    // A command that names A itself, by id or by label, must be answered without crossing the
    // link.
    for (const std::string &self : {ida, std::string("member-A")})
        EXPECT_NE(on(self, "\"command\":\"get_status\"").find("\"type\":\"status\""), std::string::npos);
    // Still the one relay made for B: the two commands A addressed to itself added none.
    EXPECT_EQ(a.log_count({"cluster_proxy_relayed"}), 1u);

    struct Case {
        const char *name;
        std::string member, body;
        const char *answer;
    };
    // Each row goes through A's session. The refusals differ in kind: some commands may not be
    // proxied at all, one carries a secret that must not cross the link, one has an answer too
    // large to bring back, and one names a member nobody knows.
    const Case cases[] = {
        {"subscribe", idb, "\"command\":\"subscribe\",\"stream\":\"seats\"", "session-bound commands are not proxyable"},
        {"a cluster verb", idb, "\"command\":\"cluster_status\"", "cluster_* verbs are not proxyable"},
        {"an inner member", idb, "\"command\":\"get_status\",\"x\":{\"member\":\"member-A\"}",
         "proxy chaining is refused"},
        {"a code, refused here", idb, "\"command\":\"mailserver_register\",\"code\":\"12345678\"",
         "the link between cluster members is not encrypted"},
        {"a later answer", idb, "\"command\":\"set_rig\",\"kind\":\"dummy\"", "\"code\":\"not_proxyable\""},
        {"an answer over 60,000 bytes", idb, "\"command\":\"get_commands\"", "\"code\":\"cluster_proxy_resp_too_large\""},
        {"an unknown member", "member-Z", "\"command\":\"get_status\"", "\"code\":\"cluster_unknown_member\""},
    };
    for (const Case &c : cases) {
        const std::string r = on(c.member, c.body);
        EXPECT_NE(r.find(c.answer), std::string::npos) << c.name << ": " << r;
    }
    // Counted in B's log, so these refusals were made by B after the command had crossed. A does
    // not have to be the one that holds back such commands.
    EXPECT_GE(b.log_count({"cluster_proxy_refused", "code=cluster_proxy_refused"}), 3u) << b.z.output();
    // Without a code the registration is proxied (B answers it as its own).
    on(idb, "\"command\":\"mailserver_register\"");
    EXPECT_TRUE(b.wait_log({"cluster_proxy_preauth_exec", "cmd=mailserver_register"}, kWait)) << b.z.output();
    // Without a session.
    ControlClient raw(a.port);
    // Naming a member does not get round the sign-in: this connection has no session on A, so A
    // refuses even a harmless status query.
    EXPECT_NE(raw.request("{\"command\":\"get_status\",\"member\":\"" + idb + "\"}").find("\"code\":\"unauthorized\""),
              std::string::npos);
    // A command over 65,500 bytes arrives (and B answers it).
    const std::string big(70000, 'x');
    // 70,000 bytes of text do not fit in one UDP datagram, whose limit over IPv4 is 65,507. The
    // complaint "too long" is about the chat text, which shows that the command got through and
    // was run.
    const std::string long_answer = on(idb, "\"command\":\"send_station_chat\",\"text\":" + jq(big));
    EXPECT_NE(long_answer.find("too long"), std::string::npos) << long_answer.substr(0, 300);

    // The link, recorded: a member enrolled on A whose port is a relay to B. The password set
    // through it never crosses in clear, nor does the command; the command opens with the key the
    // cluster secret gives, and its code names the member it was sent to. B, another member, refuses
    // the call passed on to it.
    LinkRecorder link(b.port);
    const std::string relay = "0e0e0e0e0e0e0e0e";
    const std::vector<uint8_t> secret = cluster_oracle_enrol(a, relay, link.port, "relay");
    ASSERT_EQ(secret.size(), 32u) << a.z.output();
    const std::string pw = on("relay", "\"command\":\"set_password\",\"role\":\"operator\",\"password\":\"Sealed-pw-77\"");
    EXPECT_NE(pw.find("\"code\":\"cluster_proxy_denied\""), std::string::npos) << pw;
    EXPECT_TRUE(
        b.wait_log({"cluster_call_misaddressed", "verb=cluster_proxy", "from=" + ida, "to=" + relay}, kWait))
        << b.z.output();
    const std::string carried = link.carried();
    // The checks that follow look for text that must be absent, and an empty recording would pass
    // them all. This one first proves that a call was carried.
    ASSERT_NE(carried.find("cluster_proxy"), std::string::npos);
    EXPECT_EQ(carried.find("Sealed-pw-77"), std::string::npos);
    EXPECT_EQ(carried.find("set_password"), std::string::npos);
    EXPECT_EQ(carried.find("password_updated"), std::string::npos);
    // Starts at the first brace of the recording and runs to its end, later datagrams included.
    // The field reads below rely on the first object being A's call.
    const std::string req = carried.substr(carried.find('{'));
    EXPECT_EQ(station_json_text(req, "to"), relay);
    EXPECT_EQ(station_json_text(req, "cluster"), cluster_oracle_identity(secret));
    std::string inner;
    // The test derives the sealing key itself from the cluster secret and a fixed label, then
    // opens the command with the iv and the n sent beside it. A daemon that changed its key, its
    // label or its use of n would fail here.
    ASSERT_TRUE(cluster_oracle_open(cluster_oracle_hkdf(secret, "ZEVRA.cluster.proxy.v1"),
                                    cluster_oracle_unb64(station_json_text(req, "iv")),
                                    cluster_oracle_unb64(station_json_text(req, "inner")), &inner,
                                    station_json_text(req, "n")));
    // An exact match, which also shows that the member field A's client sent is gone. It has to be
    // removed before sealing, because a command that still names a member is refused as chaining.
    EXPECT_EQ(inner, "{\"command\":\"set_password\",\"role\":\"operator\",\"password\":\"Sealed-pw-77\"}");
    // The code covers the plain command's digest.
    const int role = int(json_get_int64(req.c_str(), "role", 0));
    // The code is made for the member addressed, here the relay's id, and covers the caller, n,
    // the digest of the plain command and the role. Changing the role or swapping the command
    // would need a new code.
    EXPECT_EQ(station_json_text(req, "mac"),
              cluster_oracle_mac(secret, "N0AAA", relay, uint32_t(json_get_int64(req.c_str(), "ts", 0)),
                                 ida + "\nprx\n" + station_json_text(req, "n") + "\n" +
                                     cluster_oracle_sha256_hex(inner) + "\n" + std::to_string(role)));
    // B received the call but was not the member it was addressed to, so the password must not
    // have been set. This has to be checked before the same command is sent to B properly.
    StationOperator before;
    EXPECT_FALSE(before.sign_in(b.port, "Sealed-pw-77")) << before.sign_in_reply;
    // Sent to B itself, the same command runs there.
    EXPECT_NE(on(idb, "\"command\":\"set_password\",\"role\":\"operator\",\"password\":\"Sealed-pw-77\"")
                  .find("password_updated"),
              std::string::npos);
    StationOperator fresh;
    EXPECT_TRUE(fresh.sign_in(b.port, "Sealed-pw-77")) << fresh.sign_in_reply;

    // B out of the cluster answers with an error object: A's client is denied.
    const std::string left = b.cmd("\"command\":\"cluster_leave\"");
    ASSERT_NE(left.find("cluster_left"), std::string::npos) << left;
    // B approved A and joined nothing, so it holds no leased mailkey: the answer names no purged one.
    EXPECT_EQ(b.z.output().find("mailkey_leased=true"), std::string::npos) << b.z.output();
    EXPECT_EQ(left, "{\"type\":\"cluster_left\",\"message\":\"left the cluster\"}");
    // Only B has left here; A still has it by id and sends the command. B's error answer must
    // reach A's client as a denial and not as if it were the command's result.
    EXPECT_NE(on(idb, "\"command\":\"get_status\"").find("\"code\":\"cluster_proxy_denied\""), std::string::npos);
}

// A signed hand-off of a body, as a member holding the secret sends it, signed later seconds on
// (a repeat signed in the same second is a replay).
std::string backhaul_request(const std::vector<uint8_t> &secret, const std::string &member,
                             const std::string &to, const std::string &orig, int crc, const std::string &body,
                             size_t len, uint32_t later = 0, bool corrupt = false) {
    // later moves the signed second forward, so that the same body can be sent again as a new
    // call.
    const uint32_t ts = cluster_oracle_epoch_now() + later;
    // The code covers the author, the crc, the destination, the kind, the tick and the body's
    // digest, but not len. A call with a wrong length therefore passes the code check and tests
    // the length check on its own.
    const std::string text = member + "\nbkhl\n" + orig + "\n" + std::to_string(crc) + "\nN0DST\n2\n7\n" +
                             cluster_oracle_sha256_hex(body);
    std::string mac = cluster_oracle_mac(secret, "N0AAA", to, ts, text);
    // Changes the first character to a different hex digit. The code keeps its length and form, so
    // it is refused for its value and not as malformed.
    if (corrupt) mac[0] = mac[0] == 'a' ? 'b' : 'a';
    return "{\"command\":\"cluster_backhaul\",\"callsign\":\"N0AAA\",\"member_id\":" + jq(member) +
           ",\"to\":" + jq(to) + ",\"cluster\":" + jq(cluster_oracle_identity(secret)) +
           ",\"ts\":" + std::to_string(ts) + ",\"mac\":" + jq(mac) + ",\"orig\":" + jq(orig) +
           ",\"ocrc\":" + std::to_string(crc) +
           ",\"dest\":\"N0DST\",\"kind\":2,\"tick\":7,\"len\":" + std::to_string(len) +
           ",\"body\":" + jq(cluster_oracle_b64(std::vector<uint8_t>(body.begin(), body.end()))) + "}";
}

TEST(ClusterShare, BackhaulInboxTakesFourBodiesOnceEach) {
    ClusterMember b;
    ASSERT_TRUE(b.start()) << b.z.output();
    const std::string member = "0b0b0b0b0b0b0b0b";
    const std::vector<uint8_t> secret = cluster_oracle_enrol(b, member, 4000);
    ASSERT_EQ(secret.size(), 32u) << b.z.output();
    const std::string to = b.member_id();  // the calls are addressed to B
    ControlClient raw(b.port);
    // The largest body that is accepted and one byte more, to hold the limit at exactly 40,960.
    const std::string largest(40960, 'L'), over(40961, 'O');
    // Transmitting inhibited: the loop leaves the bodies waiting in the inbox.
    ASSERT_NE(b.cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":true").find("tx_inhibit_updated"),
              std::string::npos);

    // The answer is signed over the body's hop id and the request's code.
    const std::string first = backhaul_request(secret, member, to, "N0ORG", 0x1111, largest, largest.size());
    const std::string ok = raw.request(first, test_wait_ms(10000));
    ASSERT_NE(ok.find("\"type\":\"bkhl_ok\""), std::string::npos) << ok;
    // In the answer the roles are turned round: it is addressed to the calling member and names B
    // as the sender. It covers the crc in decimal, 0x1111 being 4369, and the request's own code,
    // so an answer to one request does not fit another.
    EXPECT_EQ(station_json_text(ok, "mac"),
              cluster_oracle_mac(secret, "N0AAA", member, uint32_t(json_get_int64(ok.c_str(), "ts", 0)),
                                 station_json_text(ok, "member_id") + "\nbkhl_resp\n" +
                                     std::to_string(0x1111) + "\n" + station_json_text(first, "mac")));

    struct Case {
        const char *name;
        std::string request;
        const char *answer;
    };
    // The first body already fills one of four places. The second, third and fourth rows fill the
    // rest, the fifth finds no room, and a repeat of a waiting body is still answered ok because
    // it needs no new place. The row from N0OTH reuses crc 0x0002, so author and crc together make
    // a body distinct.
    const Case cases[] = {
        {"over the ceiling", backhaul_request(secret, member, to, "N0ORG", 0x2222, over, over.size()),
         "cluster_backhaul: body exceeds the re-origination ceiling"},
        {"the first again, signed afresh",
         backhaul_request(secret, member, to, "N0ORG", 0x1111, largest, largest.size(), 1),
         "\"type\":\"bkhl_ok\""},
        {"a length that differs", backhaul_request(secret, member, to, "N0ORG", 0x3333, "abc", 4, 1),
         "cluster_backhaul: body length mismatch"},
        {"a wrong code", backhaul_request(secret, member, to, "N0ORG", 0x3333, "abc", 3, 1, true),
         "\"code\":\"cluster_bad_mac\""},
        {"second", backhaul_request(secret, member, to, "N0ORG", 0x0002, "two", 3, 1),
         "\"type\":\"bkhl_ok\""},
        {"third", backhaul_request(secret, member, to, "N0ORG", 0x0003, "three", 5, 1),
         "\"type\":\"bkhl_ok\""},
        {"fourth, another author", backhaul_request(secret, member, to, "N0OTH", 0x0002, "four", 4, 1),
         "\"type\":\"bkhl_ok\""},
        {"fifth", backhaul_request(secret, member, to, "N0ORG", 0x0005, "five", 4, 1),
         "\"code\":\"cluster_backhaul_busy\""},
        {"a repeat of a waiting body", backhaul_request(secret, member, to, "N0ORG", 0x0003, "three", 5, 2),
         "\"type\":\"bkhl_ok\""},
    };
    for (const Case &c : cases) {
        const std::string r = raw.request(c.request, test_wait_ms(10000));
        EXPECT_NE(r.find(c.answer), std::string::npos) << c.name << ": " << r;
    }
    // Accepted are 0x1111, 0x0002 and 0x0003 from N0ORG and 0x0002 from N0OTH. The duplicates are
    // the repeats of 0x1111 and 0x0003. The oversized, mismatched, wrongly signed and fifth bodies
    // appear in neither count.
    EXPECT_EQ(b.log_count({"cluster_backhaul_accepted"}), 4u) << b.z.output();
    EXPECT_EQ(b.log_count({"cluster_backhaul_dup"}), 2u) << b.z.output();
    EXPECT_EQ(b.log_count({"cluster_backhaul_accepted", "len=40960"}), 1u) << b.z.output();
}

// A signed outbox hand-off; signed_shadow is the flag the code covers, shadow the one sent.
std::string obx_request(const std::vector<uint8_t> &secret, const std::string &member, const std::string &to,
                        int64_t oid, const std::string &body, bool signed_shadow, bool shadow,
                        uint32_t later) {
    const uint32_t ts = cluster_oracle_epoch_now() + later;
    // The empty line after cm-1 is the empty destination, which keeps its place in the signed
    // text. The last line is the shadow flag, 1 or 0, and comes from signed_shadow, so it can
    // differ from the flag in the request.
    const std::string text = member + "\nobx\n" + std::to_string(oid) + "\ncm-1\n\n3\n4\n5000\n" +
                             std::to_string(body.size()) + "\n" + cluster_oracle_sha256_hex(body) + "\n" +
                             (signed_shadow ? "1" : "0");
    const std::string mac = cluster_oracle_mac(secret, "N0AAA", to, ts, text);
    return "{\"command\":\"cluster_obx\",\"callsign\":\"N0AAA\",\"member_id\":" + jq(member) +
           ",\"to\":" + jq(to) + ",\"cluster\":" + jq(cluster_oracle_identity(secret)) +
           ",\"ts\":" + std::to_string(ts) + ",\"mac\":" + jq(mac) + ",\"origin_id\":" + std::to_string(oid) +
           ",\"client_msg_id\":\"cm-1\",\"dst\":\"\",\"cap_rate\":3,\"kind\":4,\"age_ms\":5000,\"len\":" +
           std::to_string(body.size()) +
           ",\"body\":" + jq(cluster_oracle_b64(std::vector<uint8_t>(body.begin(), body.end()))) +
           ",\"shadow\":" + (shadow ? "true" : "false") + "}";
}

std::string release_request(const std::vector<uint8_t> &secret, const std::string &member,
                            const std::string &to, int64_t oid, uint32_t later) {
    // The signed text holds just the caller, the verb and the row's origin id, so a release for
    // one row does not fit another.
    const uint32_t ts = cluster_oracle_epoch_now() + later;
    const std::string mac =
        cluster_oracle_mac(secret, "N0AAA", to, ts, member + "\nobx_release\n" + std::to_string(oid));
    return "{\"command\":\"cluster_obx_release\",\"callsign\":\"N0AAA\",\"member_id\":" + jq(member) +
           ",\"to\":" + jq(to) + ",\"cluster\":" + jq(cluster_oracle_identity(secret)) +
           ",\"ts\":" + std::to_string(ts) + ",\"mac\":" + jq(mac) + ",\"oid\":" + std::to_string(oid) + "}";
}

// Passes the table and its condition to count_rows as if they were one table name, so this holds
// only while count_rows puts that text last in its query. A condition of "1" counts every row.
int64_t rows_where(const std::string &db, const std::string &table, const std::string &where) {
    return count_rows(db, (table + " WHERE " + where).c_str());
}

TEST(ClusterShare, OutboxRowsCrossOnceAndEscrowCopiesAreReleased) {
    ClusterMember b;
    ASSERT_TRUE(b.start()) << b.z.output();
    const std::string member = "0d0d0d0d0d0d0d0d";
    const std::vector<uint8_t> secret = cluster_oracle_enrol(b, member, 4000);
    ASSERT_EQ(secret.size(), 32u) << b.z.output();
    const std::string to = b.member_id();  // the calls are addressed to B
    ControlClient raw(b.port);
    const std::string body = "broadcast mail body";
    // Left open at the end: each check appends the row's number, which together with the member id
    // names one handed-over row.
    const std::string pair = "origin_member='" + member + "' AND origin_id=";

    struct Case {
        const char *name;
        std::string request;
        const char *answer;
    };
    // Every number has its own part: 41 is transferred twice, 42 is signed as a transfer but sent
    // as an escrow, 43 is escrowed and then released twice, and 44 is one byte over the limit. The
    // second release is no error; it answers had:false, so a caller that missed the first answer
    // can ask again.
    const Case cases[] = {
        {"transfer", obx_request(secret, member, to, 41, body, false, false, 0), "\"type\":\"obx_ok\""},
        {"the same transfer again, signed afresh", obx_request(secret, member, to, 41, body, false, false, 1),
         "\"type\":\"obx_ok\""},
        {"a transfer turned into an escrow", obx_request(secret, member, to, 42, body, false, true, 1),
         "cluster_obx: authentication failed"},
        {"escrow", obx_request(secret, member, to, 43, body, true, true, 1), "\"type\":\"obx_ok\""},
        {"release", release_request(secret, member, to, 43, 1), "{\"type\":\"obx_release_ok\",\"had\":true}"},
        {"release again", release_request(secret, member, to, 43, 2),
         "{\"type\":\"obx_release_ok\",\"had\":false}"},
        {"over the ceiling", obx_request(secret, member, to, 44, std::string(40961, 'x'), false, false, 2),
         "\"code\":\"cluster_obx_toobig\""},
    };
    for (const Case &c : cases) {
        const std::string r = raw.request(c.request, test_wait_ms(10000));
        EXPECT_NE(r.find(c.answer), std::string::npos) << c.name << ": " << r;
        // The escrow copy has to be looked for right here, because the next row of the table
        // releases it.
        if (std::string(c.name) == "escrow") {
            EXPECT_EQ(rows_where(b.db(), "cluster_shadow", pair + "43"), 1);
        }
    }
    // Both transfers of 41 were answered ok, yet there is one row and one adoption. 42 left
    // nothing behind, and 43 was held in cluster_shadow alone, never as a row of B's outbox that
    // it would send.
    EXPECT_EQ(rows_where(b.db(), "outbox", pair + "41"), 1);
    EXPECT_EQ(b.log_count({"cluster_obx_adopted", "oid=41"}), 1u) << b.z.output();
    EXPECT_EQ(rows_where(b.db(), "outbox", pair + "42"), 0);
    EXPECT_EQ(rows_where(b.db(), "outbox", pair + "43"), 0);
    EXPECT_EQ(rows_where(b.db(), "cluster_shadow", "1"), 0);
}

std::string dep_request(const std::vector<uint8_t> &secret, const std::string &member, const std::string &to,
                        const std::string &blob, uint32_t later) {
    // The sender and the crc16 are fixed, and 4660 is not computed from the blob. Two calls with
    // the same blob thus differ only in their second and their code.
    const uint32_t ts = cluster_oracle_epoch_now() + later;
    const std::string text = member + "\ndep\nN0SND\n4660\n" + std::to_string(blob.size()) + "\n" +
                             cluster_oracle_sha256_hex(blob);
    return "{\"command\":\"cluster_dep\",\"callsign\":\"N0AAA\",\"member_id\":" + jq(member) +
           ",\"to\":" + jq(to) + ",\"cluster\":" + jq(cluster_oracle_identity(secret)) +
           ",\"ts\":" + std::to_string(ts) +
           ",\"mac\":" + jq(cluster_oracle_mac(secret, "N0AAA", to, ts, text)) +
           ",\"sender\":\"N0SND\",\"crc16\":4660,\"len\":" + std::to_string(blob.size()) +
           ",\"blob\":" + jq(cluster_oracle_b64(std::vector<uint8_t>(blob.begin(), blob.end()))) + "}";
}

std::string cms_request(const std::vector<uint8_t> &secret, const std::string &member, const std::string &to,
                        const std::string &n, const std::string &op, uint32_t later) {
    const uint32_t ts = cluster_oracle_epoch_now() + later;
    const std::string args = "{\"target\":\"N0AAA\"}";
    // The digest is taken over args as plain JSON text. In the request the same text travels as an
    // escaped string, so the receiver has to unescape it before checking the code.
    const std::string text = member + "\ncms\n" + n + "\n" + op + "\n" + cluster_oracle_sha256_hex(args);
    return "{\"command\":\"cluster_cms\",\"callsign\":\"N0AAA\",\"member_id\":" + jq(member) +
           ",\"to\":" + jq(to) + ",\"cluster\":" + jq(cluster_oracle_identity(secret)) +
           ",\"ts\":" + std::to_string(ts) +
           ",\"mac\":" + jq(cluster_oracle_mac(secret, "N0AAA", to, ts, text)) + ",\"n\":" + jq(n) +
           ",\"op\":" + jq(op) + ",\"args\":\"{\\\"target\\\":\\\"N0AAA\\\"}\"}";
}

TEST(ClusterShare, DepositsAndReadsThroughAMemberWithoutAMailServerLink) {
    ClusterMember b;
    ASSERT_TRUE(b.start()) << b.z.output();
    const std::string member = "0f0f0f0f0f0f0f0f";
    const std::vector<uint8_t> secret = cluster_oracle_enrol(b, member, 4000);
    ASSERT_EQ(secret.size(), 32u) << b.z.output();
    const std::string to = b.member_id();  // the calls are addressed to B
    ControlClient raw(b.port);

    // A deposit this member cannot start is refused, so the forwarder keeps custody.
    const std::string largest(40960, 'D');
    const std::string busy = raw.request(dep_request(secret, member, to, largest, 0), test_wait_ms(10000));
    EXPECT_NE(busy.find("\"code\":\"cluster_dep_busy\""), std::string::npos) << busy;
    EXPECT_NE(busy.find("cluster_dep: this member cannot reach the mail server now"), std::string::npos) << busy;
    EXPECT_TRUE(b.wait_log({"cluster_dep_deposit_unstarted", "om=" + member, "crc16=4660"}, kWait)) << b.z.output();
    // One byte more changes the answer from busy to too big although the mail server is still out
    // of reach, so the size is judged first.
    EXPECT_NE(raw.request(dep_request(secret, member, to, largest + "x", 1), test_wait_ms(10000))
                  .find("\"code\":\"cluster_dep_toobig\""),
              std::string::npos);

    // Reads answer signed results: an unknown operation is unsupported; a known one is tried with
    // this member's own link, which has no mail server.
    const struct {
        const char *op, *n, *result;
    } reads[] = {
        {"list_all", "00000000000000a1", "{\"ok\":false,\"code\":\"cms_unsupported_op\"}"},
        {"check", "00000000000000a2", "{\"ok\":false}"},
    };
    uint32_t later = 1;
    for (const auto &r : reads) {
        const std::string answer =
            raw.request(cms_request(secret, member, to, r.n, r.op, later++), test_wait_ms(10000));
        ASSERT_NE(answer.find("\"type\":\"cms_resp\""), std::string::npos) << r.op << ": " << answer;
        // The result is itself JSON carried as a string. The code below covers its unescaped text
        // together with the request's n, so an answer belongs to one question.
        const std::string result = station_json_text(answer, "result");
        EXPECT_EQ(result, r.result) << r.op;
        EXPECT_EQ(
            station_json_text(answer, "mac"),
            cluster_oracle_mac(secret, "N0AAA", member, uint32_t(json_get_int64(answer.c_str(), "ts", 0)),
                               station_json_text(answer, "member_id") + "\ncms_resp\n" + r.n + "\n" +
                                   cluster_oracle_sha256_hex(result)))
            << r.op;
    }
}

// The state and error text of an outbox row of a member's database.
std::string outbox_row(const std::string &db, int64_t id) {
    // Gives "state error", such as "4 cluster member could not deliver", or an empty string when
    // the database cannot be opened or has no such row. An expected text therefore cannot match by
    // accident.
    sqlite3 *h = nullptr;
    std::string v;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The daemon has the same file open and may hold a lock for a moment, so the read waits up
        // to ten seconds before giving up.
        sqlite3_busy_timeout(h, 10000);
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT state, COALESCE(error,'') FROM outbox WHERE id=?;", -1, &st, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_int64(st, 1, id);
            // COALESCE in the query turns a missing error into an empty text, so the column
            // pointer is not null when it is appended.
            if (sqlite3_step(st) == SQLITE_ROW)
                v = std::to_string(sqlite3_column_int(st, 0)) + " " +
                    reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
        }
        // Finalizing a null statement does nothing, so this also holds when the prepare failed.
        // The close below runs after a failed open as well, since SQLite can hand out a handle
        // even then.
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return v;
}

TEST(ClusterShare, ResultsOfTransferredRowsComeBackThroughThePull) {
    ClusterMember b, a;
    // A's rows handed to B before this run: deferred, then transferred.
    const std::string body = "deferred broadcast mail";
    std::vector<int64_t> ids;
    {
        // The rows are written into A's database before its daemon starts, and the manager is
        // destroyed before form() starts it, so the two do not work on the file at the same time.
        station_manager *sm = station_manager_create(a.db().c_str(), 0);
        ASSERT_NE(sm, nullptr);
        for (int i = 0; i < 4; i++) {
            const int64_t id = station_manager_outbox_add(sm, nullptr, "", 0,
                                                          reinterpret_cast<const uint8_t *>(body.data()), body.size(),
                                                          OUTBOX_DEFERRED, OUTBOX_KIND_MAIL);
            ASSERT_GT(id, 0);
            // Only a row that was handed over can take a result from another member, so each one
            // is first moved from deferred to transferred.
            ASSERT_TRUE(station_manager_outbox_mark_transferred(sm, id, "b", "transferred to b"));
            ids.push_back(id);
        }
        station_manager_destroy(sm);
    }
    form({&b, &a}, {"member-B", "member-A"});
    const std::string ida = a.member_id(), idb = b.member_id();
    // B reports final states; an unknown state number counts as expired.
    const struct {
        int st;
        const char *row;
    } results[] = {
        {3, "3 completed by cluster member"},
        {7, "7 completed by cluster member"},
        {4, "4 cluster member could not deliver"},
        {9, "6 cluster member: delivery unconfirmed"},
    };
    // Written straight into B's journal under B's own id, with om naming A as the owner of the
    // row. This has to come after form(), since both ids are needed.
    for (size_t i = 0; i < 4; i++)
        ASSERT_TRUE(journal_entry_into(b.db(), idb, "obx_result",
                                       "{\"om\":\"" + ida + "\",\"oid\":" + std::to_string(ids[i]) +
                                           ",\"st\":" + std::to_string(results[i].st) + "}"));
    // Waits for all four results, because reading the rows after the first one could still find
    // the others as transferred.
    ASSERT_TRUE(a.wait_log({"mail_obx_result_mirrored"}, kWait, 4)) << a.z.output();
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(outbox_row(a.db(), ids[i]), results[i].row) << results[i].st;
}

// The results another member journals reach this member's loop through the pull.
TEST(ClusterShare, TheLoopTakesTheInboxAndResultsComeBackThroughThePull) {
    ClusterMember b, a;
    form({&b, &a}, {"member-B", "member-A"});
    const std::string ida = a.member_id(), idb = b.member_id();
    ASSERT_FALSE(ida.empty());

    // Carries no owner, unlike the deposit results below. A has handed out no body with crc 4369,
    // so it must take note of the entry and report it as not its own.
    ASSERT_TRUE(journal_entry_into(b.db(), idb, "bkhl_result",
                                   "{\"crc\":4369,\"orig\":\"N0ORG\",\"dest\":\"N0DST\",\"st\":0}"));
    ASSERT_TRUE(journal_entry_into(
        b.db(), idb, "dep_result",
        "{\"om\":\"" + ida + "\",\"sender\":\"N0SND\",\"crc\":4660,\"ok\":true,\"newc\":2}"));
    // The same kind of entry made out to another member, with a crc of its own. A pulls it along
    // with B's journal but must leave it alone.
    ASSERT_TRUE(journal_entry_into(
        b.db(), idb, "dep_result",
        "{\"om\":\"0000000000000000\",\"sender\":\"N0SND\",\"crc\":4661,\"ok\":true,\"newc\":1}"));
    EXPECT_TRUE(a.wait_log({"relay_backhaul_result", "member=" + idb}, kWait)) << a.z.output();
    EXPECT_TRUE(a.wait_log({"cluster_dep_result", "member=" + idb, "sender=N0SND"}, kWait)) << a.z.output();
    // Only the deposit made for A; a result of no carry of A's closes nothing.
    EXPECT_EQ(a.log_count({"cluster_dep_result"}), 1u) << a.z.output();
    EXPECT_EQ(a.log_count({"relay_backhaul_result", "ours=false"}), 1u) << a.z.output();
}

TEST(ClusterShare, ABodyTheStationCannotAirIsAnsweredFailedThroughTheJournal) {
    ClusterMember b;
    ASSERT_TRUE(b.start()) << b.z.output();
    const std::string member = "0c0c0c0c0c0c0c0c";
    const std::vector<uint8_t> secret = cluster_oracle_enrol(b, member, 4000);
    ASSERT_EQ(secret.size(), 32u) << b.z.output();
    const std::string to = b.member_id();  // the calls are addressed to B
    ControlClient raw(b.port);
    // The opposite of the inbox test: with transmitting allowed, the loop takes the body out
    // instead of leaving it waiting.
    ASSERT_NE(b.cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":false").find("tx_inhibit_updated"),
              std::string::npos);
    // The loop takes it at its next tick; an author that cannot be named on the air is refused.
    const std::string ok = raw.request(
        backhaul_request(secret, member, to, "BAD!ORIGIN", 0x0777, "body", 4, 1), test_wait_ms(10000));
    ASSERT_NE(ok.find("\"type\":\"bkhl_ok\""), std::string::npos) << ok;
    EXPECT_TRUE(b.wait_log({"relay_backhaul_exec_refused", "orig=BAD!ORIGIN"}, kWait)) << b.z.output();
    // 0x0777 is 1911 in decimal, and st is 1 where a successful carry has 0. The whole detail text
    // is compared, so the order of its fields counts too. One row means that the failure is
    // reported once.
    EXPECT_EQ(rows_where(b.db(), "cluster_journal",
                         "kind='bkhl_result' AND "
                         "detail='{\"crc\":1911,\"orig\":\"BAD!ORIGIN\",\"dest\":\"N0DST\",\"st\":1}'"),
              1)
        << b.z.output();
}

// B registers at the mail server; back once its result says so, when B is online as a gateway.
void register_at(ClusterMember &b, InetFake &fake) {
    // Subscribed before the registration starts, so its result event cannot be missed. The ASSERTs
    // here end only this function, so callers have to check for a fatal failure before they go on.
    b.op.subscribe("mailserver");
    ASSERT_NE(b.cmd("\"command\":\"set_mailserver\",\"url\":\"" + fake.url() + "/\",\"enabled\":true")
                  .find("\"ok\":true"),
              std::string::npos);
    ASSERT_NE(b.cmd("\"command\":\"mailserver_register\"").find("register_started"), std::string::npos);
    ASSERT_TRUE(b.wait_log({"mailserver_registered"}, kWait)) << b.z.output();
    ASSERT_TRUE(b.op.wait_event({"mailserver_register_result", "\"ok\":true"}, kWait)) << b.op.all_seen();
}

// A has no mail server; B is a mail gateway with our own mail server. A's mail that waits for a
// pickup is handed to B, which sends it straight to the mail server, and the result comes back
// to A's row through the journal.
TEST(ClusterShare, AWaitingMailIsHandedToTheGatewayMemberAndDepositedThere) {
    InetFake fake;
    InetFakeOptions fo;
    fo.tls = true;
    fo.mail = true;
    ASSERT_TRUE(fake.start(ZEVRA_SOURCE_DIR, fo)) << fake.child.errors();
    ClusterMember b, a;
    // Set before B starts, so that it accepts the certificate of the local TLS server. A gets no
    // such setting because it is not meant to reach the server itself.
    b.env.push_back("ZEVRA_CA_BUNDLE=" + fake.ca_path());
    std::vector<uint8_t> mail(2048);
    const std::string b64 = mail_for_a_b64("handed over", "a mail that waited for a gateway");
    // Decodes into the 2048-byte buffer and then shrinks it to the length returned, so the row
    // holds the mail without trailing zeros.
    mail.resize(size_t(base64_decode(b64.data(), b64.size(), mail.data(), mail.size())));
    int64_t id = 0;
    {
        // As the daemon is not running yet, the mail is already waiting when A first starts, and
        // no member can deliver it until B has registered.
        station_manager *sm = station_manager_create(a.db().c_str(), 0);
        ASSERT_NE(sm, nullptr);
        id = station_manager_outbox_add(sm, "cm-7", "", 0, mail.data(), mail.size(), OUTBOX_DEFERRED,
                                        OUTBOX_KIND_MAIL);
        station_manager_destroy(sm);
    }
    ASSERT_GT(id, 0);
    form({&b, &a}, {"member-B", "member-A"});
    const std::string ida = a.member_id();

    // Done after the cluster is formed, so A learns of the gateway while it is already a member
    // with mail waiting.
    register_at(b, fake);
    if (HasFatalFailure()) return;

    // drive=deposit shows that B chose the way to the mail server for this row.
    ASSERT_TRUE(
        b.wait_log({"cluster_obx_adopted", "om=" + ida, "oid=" + std::to_string(id), "drive=deposit"}, kWait))
        << a.z.output() << b.z.output();
    ASSERT_TRUE(b.wait_log({"mail_inet_sent"}, kWait)) << b.z.output();
    // Adds one for each recorded request line that holds mail_send. Exactly one means the mail was
    // not sent twice on its way through two members.
    size_t sends = 0;
    for (const std::string &line : fake.requests()) sends += line.find("mail_send") != std::string::npos;
    EXPECT_EQ(sends, 1u);
    // B's copy is found by A's id and A's row number, and reaches state 7. The same 7 must then
    // come back to A, where the row reads "7 completed by cluster member".
    EXPECT_EQ(rows_where(b.db(), "outbox",
                         "origin_member='" + ida + "' AND origin_id=" + std::to_string(id) + " AND state=7"),
              1);
    ASSERT_TRUE(a.wait_log({"mail_obx_result_mirrored", "oid=" + std::to_string(id), "st=7"}, kWait))
        << a.z.output() << b.z.output();
    EXPECT_EQ(outbox_row(a.db(), id), "7 completed by cluster member");
    EXPECT_EQ(b.log_count({"cluster_obx_adopted"}), 1u) << b.z.output();
}

// B reaches our own mail server: a member's deposit is made there once, a repeat is answered
// without a second deposit, one over the limit is refused, and a read comes back signed.
TEST(ClusterShare, DepositsAndReadsThroughALiveGatewayMember) {
    InetFake fake;
    InetFakeOptions fo;
    fo.tls = true;
    fo.mail = true;
    ASSERT_TRUE(fake.start(ZEVRA_SOURCE_DIR, fo)) << fake.child.errors();
    ClusterMember b;
    b.env.push_back("ZEVRA_CA_BUNDLE=" + fake.ca_path());
    ASSERT_TRUE(b.start()) << b.z.output();
    const std::string member = "0b0b0b0b0b0b0b0b";
    const std::vector<uint8_t> secret = cluster_oracle_enrol(b, member, 4000);
    ASSERT_EQ(secret.size(), 32u) << b.z.output();
    const std::string to = b.member_id();  // the calls are addressed to B
    register_at(b, fake);
    if (HasFatalFailure()) return;
    ControlClient raw(b.port);

    const std::string largest(40960, 'D');
    struct Case {
        const char *name;
        std::string request;
        const char *answer;
    };
    // The second row repeats the deposit under a new second, so it is not refused as a replayed
    // call and has to be recognised by its content. The last row is one byte over the limit.
    const Case cases[] = {
        {"the largest deposit", dep_request(secret, member, to, largest, 0), "\"type\":\"dep_ok\""},
        {"the same again, signed afresh", dep_request(secret, member, to, largest, 1), "\"type\":\"dep_ok\""},
        {"one byte over", dep_request(secret, member, to, largest + "x", 2),
         "\"code\":\"cluster_dep_toobig\""},
    };
    for (const Case &c : cases) {
        const std::string r = raw.request(c.request, test_wait_ms(10000));
        EXPECT_NE(r.find(c.answer), std::string::npos) << c.name << ": " << r;
        // The repeat must meet a deposit that is already finished, so the loop waits for the log
        // line before it sends the next row.
        if (std::string(c.name) == "the largest deposit") {
            ASSERT_TRUE(b.wait_log({"cluster_dep_deposited", "om=" + member, "crc16=4660"}, kWait)) << b.z.output();
        }
    }
    EXPECT_EQ(b.log_count({"cluster_dep_repeat", "om=" + member}), 1u) << b.z.output();
    // Counted at the mail server itself, since B answers dep_ok to the repeat as well and the
    // answers alone would not show a second deposit.
    size_t deposits = 0;
    for (const std::string &line : fake.requests()) deposits += line.find("mail_deposit") != std::string::npos;
    EXPECT_EQ(deposits, 1u);
    // The pattern wants om before ok in the detail text, and one row means the repeat journaled no
    // second result.
    EXPECT_EQ(rows_where(b.db(), "cluster_journal",
                         "kind='dep_result' AND detail LIKE '%\"om\":\"" + member + "\"%\"ok\":true%'"),
              1);

    const std::string answer =
        raw.request(cms_request(secret, member, to, "00000000000000b1", "check", 3), test_wait_ms(10000));
    ASSERT_NE(answer.find("\"type\":\"cms_resp\""), std::string::npos) << answer;
    // With a working link the same check operation gives ok:true, where a member without a mail
    // server gives ok:false. Only that part of the result is compared, but the code is checked
    // over all of it.
    const std::string result = station_json_text(answer, "result");
    EXPECT_NE(result.find("\"ok\":true"), std::string::npos) << result;
    EXPECT_EQ(station_json_text(answer, "mac"),
              cluster_oracle_mac(secret, "N0AAA", member, uint32_t(json_get_int64(answer.c_str(), "ts", 0)),
                                 station_json_text(answer, "member_id") + "\ncms_resp\n00000000000000b1\n" +
                                     cluster_oracle_sha256_hex(result)));
}

}  // namespace

}  // namespace cluster_share_test
