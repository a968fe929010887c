// Members sharing the work, timed with running zevrad members on 127.0.0.1: a station chat line
// fanned out to 15 live members (answering sockets enrolled as members), a client's get_status
// run on another member through the sealed proxy, and one backhaul call with its verified answer.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "common/log.h"
#include "daemon/stationdb/cluster_members.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/cluster/cluster_member.h"
#include "tests/support/cluster_oracle.h"

namespace {

// Sets both the number of listening sockets and how many calls one chat line has to cause.
constexpr int kMembers = 15;

// Puts quotes around s without escaping anything, so it suits only text free of quotes and
// backslashes, such as the ids and base64 passed here.
std::string jq(const std::string &s) { return "\"" + s + "\""; }

// Sockets enrolled as members that answer every call at once and count the chat calls.
struct ChatEars {
    // fds and ports run in parallel: ports[i] is the port of fds[i]. Neither changes once the
    // thread runs, so it reads fds without a lock.
    std::vector<int> fds;
    std::vector<uint16_t> ports;
    // Only ever grows; the benchmark compares it with an earlier value instead of resetting it.
    std::atomic<int> heard{0};
    std::atomic<bool> stop{false};
    std::thread th;
    ChatEars() {
        for (int i = 0; i < kMembers; i++) {
            uint16_t port = 0;
            fds.push_back(cluster_test_socket(&port));
            ports.push_back(port);
        }
        // Started last, because run() copies the descriptors into its poll list once, at its
        // start.
        th = std::thread([this] { run(); });
    }
    // The order matters: the thread has to be gone before its sockets close, or it could poll a
    // descriptor that is closed or already reused. The wait is short, since run() looks at stop at
    // least every 50 ms when idle.
    ~ChatEars() {
        stop = true;
        th.join();
        for (int fd : fds) close(fd);
    }
    void run() {
        std::vector<pollfd> p;
        for (int fd : fds) p.push_back({fd, POLLIN, 0});
        uint8_t buf[65536];
        const std::string ok = "{\"type\":\"cluster_chat_ok\",\"message\":\"merged\"}";
        while (!stop) {
            if (poll(p.data(), p.size(), 50) <= 0) continue;
            for (pollfd &q : p) {
                if (!(q.revents & POLLIN)) continue;
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                const ssize_t n = recvfrom(q.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
                // A request has a five-byte header: type 1, two id bytes and two length bytes.
                // Anything shorter or of another type gets no answer.
                if (n < 5 || buf[0] != 1) continue;
                // Only chat calls are counted, but every request gets the same answer below, so
                // other calls to these sockets are not left waiting.
                if (std::string(reinterpret_cast<char *>(buf + 5), size_t(n - 5)).find("cluster_chat") !=
                    std::string::npos)
                    heard++;
                std::vector<uint8_t> out(5 + ok.size());
                // The answer is type 2 and repeats the request's two id bytes, by which the caller
                // matches it. The length follows with the high byte first: the 45 characters of ok
                // give 0 and 45.
                out[0] = 2;
                out[1] = buf[1];
                out[2] = buf[2];
                out[3] = uint8_t(ok.size() >> 8);
                out[4] = uint8_t(ok.size());
                std::memcpy(out.data() + 5, ok.data(), ok.size());
                sendto(q.fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&from), fl);
            }
        }
    }
};

// b is declared before ears, so on destruction the ears stop first and the member after them.
// ready is set only at the very end; each early return leaves it false and the benchmark skips.
struct ChatBench {
    ClusterMember b;
    ChatEars ears;
    bool ready = false;
    ChatBench() {
        log_init(0);
        log_set_level(LOG_SINK_STDOUT, LOG_ERROR);
        if (!b.start()) return;
        // The first enrols as any member does (which founds the cluster); an approver holds eight
        // enrolments at a time, so the others are written into its member table as gossip would.
        if (cluster_oracle_enrol(b, "00000000000c4a70", ears.ports[0], "ear").size() != 32) return;
        station_manager *sm = station_manager_create(b.db().c_str(), 0);
        if (!sm) return;
        // Starts at 1, as ear 0 is enrolled already. The ids carry on from its own: ear 1 becomes
        // 00000000000c4a71.
        for (int i = 1; i < kMembers; i++) {
            cluster_member_record r{};
            std::snprintf(r.member_id, sizeof r.member_id, "%016x", 0xc4a70 + i);
            std::snprintf(r.label, sizeof r.label, "ear");
            std::snprintf(r.host, sizeof r.host, "127.0.0.1");
            r.port = ears.ports[size_t(i)];
            station_manager_cluster_upsert(sm, &r, station_manager_cluster_now_ms());
        }
        station_manager_destroy(sm);
        ready = true;
    }
};

void BM_ChatFanOutTo15Members(benchmark::State &state) {
    // Static, so the cluster is built once even if the framework calls this function again.
    static ChatBench c;
    if (!c.ready) return state.SkipWithError("the member did not start");
    int n = 0;
    for (auto _ : state) {
        // Read before the line is sent: an ear may hear it before cmd returns, and a target taken
        // later would count that call twice and never be reached. With 30 heard so far, the target
        // is 45.
        const int want = c.ears.heard.load() + kMembers;
        c.b.cmd("\"command\":\"send_station_chat\",\"text\":\"bench line " + std::to_string(n++) + "\"");
        // The limit turns a lost call into a reported error instead of an endless wait. Polling
        // every 200 microseconds bounds what the wait itself adds to a time in milliseconds.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (c.ears.heard.load() < want && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (c.ears.heard.load() < want) return state.SkipWithError("a member did not hear the line");
    }
}
// Real time, because the work is done in other processes and threads and hardly shows in this
// thread's CPU time.
BENCHMARK(BM_ChatFanOutTo15Members)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

// Two members in one cluster, joined as an operator would.
struct ProxyBench {
    ClusterMember b, a;
    std::string idb;
    bool ready = false;
    ProxyBench() {
        log_init(0);
        log_set_level(LOG_SINK_STDOUT, LOG_ERROR);
        if (!b.start() || !a.start()) return;
        // Joining takes two sides: a asks, b must show the request as pending before it can be
        // approved by its id, and a then has to see itself in the cluster. Each wait guards the
        // step after it.
        a.join(b.port, "member-A");
        std::string s;
        if (!b.wait_status({"\"pending\":[{"}, 30000, &s)) return;
        b.cmd("\"command\":\"cluster_approve\",\"request_id\":" + std::to_string(cluster_pending_id(s)));
        if (!a.wait_status({"\"in_cluster\":true"}, 30000, &s)) {
            std::fprintf(stderr, "no cluster: %s\n%s\n", s.c_str(), b.status().c_str());
            return;
        }
        idb = b.member_id();
        // One untimed call proves that the path through a to b works, and keeps whatever the first
        // contact costs out of the measurement.
        ready = a.cmd("\"command\":\"get_status\",\"member\":" + jq(idb)).find("\"type\":\"status\"") !=
                std::string::npos;
    }
};

void BM_ProxiedGetStatus(benchmark::State &state) {
    static ProxyBench p;
    if (!p.ready) return state.SkipWithError("the members did not form a cluster");
    for (auto _ : state) {
        // Sent to a but naming b as the member, so the answer has to come by way of the other
        // process.
        const std::string r = p.a.cmd("\"command\":\"get_status\",\"member\":" + jq(p.idb));
        if (r.find("\"type\":\"status\"") == std::string::npos) return state.SkipWithError("no proxied answer");
    }
}
BENCHMARK(BM_ProxiedGetStatus)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

void BM_BackhaulCallWithVerifiedAnswer(benchmark::State &state) {
    static ClusterMember b;
    static std::vector<uint8_t> secret;
    static std::string to;  // the member's id: the calls are addressed to it
    static bool started = false;
    // Enrolment happens on the first call only, and later calls reuse the secret. started is set
    // before the attempt, so a failed start is not tried again; the secret then stays empty and
    // the size check below skips every call.
    if (!started) {
        log_init(0);
        log_set_level(LOG_SINK_STDOUT, LOG_ERROR);
        started = true;
        if (b.start()) secret = cluster_oracle_enrol(b, "0b0b0b0b0b0b0b0c", 4000);
        to = b.member_id();
    }
    if (secret.size() != 32) return state.SkipWithError("the member did not start");
    ControlClient raw(b.port);
    // 4096 bytes become 5464 base64 characters. Encoding and hashing are done once, outside the
    // timed loop.
    const std::string body(4096, 'B');
    const std::string b64 = cluster_oracle_b64(std::vector<uint8_t>(body.begin(), body.end()));
    const std::string hash = cluster_oracle_sha256_hex(body);
    // Static, so the numbers go on rising if the framework calls the function again.
    static int kind = 0;
    for (auto _ : state) {
        // One body handed again and again (a repeat is answered like the first); the kind makes
        // each request's code new.
        kind++;
        const uint32_t ts = cluster_oracle_epoch_now();
        // The signed text repeats the fields of the JSON below (origin, 4660, destination, kind,
        // tick) and stands for the body by its hash. A field changed in one place must change in
        // the other, or the code no longer fits the request.
        const std::string text = "0b0b0b0b0b0b0b0c\nbkhl\nN0ORG\n4660\nN0DST\n" + std::to_string(kind) + "\n-1\n" + hash;
        const std::string mac = cluster_oracle_mac(secret, "N0AAA", to, ts, text);
        const std::string req =
            "{" +
            cluster_oracle_envelope(secret, "cluster_backhaul", "N0AAA", "0b0b0b0b0b0b0b0c", to, ts, text) +
            ",\"orig\":\"N0ORG\",\"ocrc\":4660,\"dest\":\"N0DST\",\"kind\":" + std::to_string(kind) +
            ",\"tick\":-1,\"len\":4096,\"body\":" + jq(b64) + "}";
        const std::string ans = raw.request(req, 5000);
        // The answer's code covers the request's code, so an answer to another call would not
        // match even if its fields were the same. Its time and member id are taken from the answer
        // itself; if they are missing, the comparison fails.
        const std::string want = cluster_oracle_mac(
            secret, "N0AAA", "0b0b0b0b0b0b0b0c", uint32_t(json_get_int64(ans.c_str(), "ts", 0)),
            station_json_text(ans, "member_id") + "\nbkhl_resp\n4660\n" + mac);
        if (station_json_text(ans, "mac") != want) return state.SkipWithError("the answer did not verify");
    }
}
BENCHMARK(BM_BackhaulCallWithVerifiedAnswer)->Unit(benchmark::kMillisecond)->Iterations(500)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
