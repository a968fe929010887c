// The cluster's peer exchanges: one request code made and checked; a signed ping and its pong with
// a running zevrad on 127.0.0.1; a pull of 96 journal entries (16 batches of 6) from it. The
// member side is the outside implementation of the tests (tests/support/cluster_oracle), enrolled
// and approved like any member.
#include <benchmark/benchmark.h>

#include <cstring>

#include "common/log.h"
#include "daemon/cluster/cluster_auth.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/cluster/cluster_member.h"
#include "tests/support/cluster_oracle.h"

namespace {

void BM_MacMadeAndVerified(benchmark::State &state) {
    uint8_t key[32] = {1, 2, 3};
    const std::string text = "ping\n0123456789abcdef\nlabel\n4000\n\n0\n0\n" + std::string(64, 'e');
    for (auto _ : state) {
        char mac[17];
        cluster_mac_compute(key, "N0AAA", "0123456789abcdef", 1000, text.data(), text.size(), mac);
        const int r = cluster_mac_verify(key, nullptr, "N0AAA", "0123456789abcdef", "N0AAA/x", 1000, mac,
                                         text.data(), text.size(), 1587340800000LL + 1000000, 120);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_MacMadeAndVerified);

std::string padded(std::string text) {
    if (text.size() < 2048) text.insert(text.size() - 1, 2048 - text.size(), ' ');
    return text;
}

// A running member with 96 journal entries of 16 other origins, and the secret an enrolled
// outside member holds.
struct PeerBench {
    ClusterMember b;
    std::vector<uint8_t> secret;
    std::string to;  // the running member's id: every call is addressed to it
    bool ready = false;

    PeerBench() {
        log_init(0);
        log_set_level(LOG_SINK_STDOUT, LOG_ERROR);
        station_manager *sm = station_manager_create(b.db().c_str(), 0);
        if (!sm) return;
        for (int o = 0; o < 16; o++)
            for (int q = 1; q <= 6; q++) {
                cluster_journal_entry e{};
                std::snprintf(e.origin, sizeof e.origin, "%016x", 0xbe00 + o);
                e.seq = q;
                e.ts_ms = 1;
                std::snprintf(e.kind, sizeof e.kind, "obx_owned");
                std::snprintf(e.detail, sizeof e.detail, "{\"om\":\"x\",\"oid\":%d,\"to\":\"y\",\"st\":8}", q);
                station_manager_journal_insert(sm, &e);
            }
        station_manager_destroy(sm);
        if (!b.start()) return;
        const ClusterOracleKey key = cluster_oracle_keypair();
        ControlClient raw(b.port);
        const std::string pending = raw.request(
            "{\"command\":\"cluster_enroll\",\"callsign\":\"N0AAA\",\"label\":\"bench\",\"member_id\":"
            "\"0b0b0b0b0b0b0b0b\",\"pubkey\":\"" + cluster_oracle_b64(key.pub) + "\",\"port\":4000}",
            5000);
        const int64_t rid = json_get_int64(pending.c_str(), "request_id", 0);
        b.cmd("\"command\":\"cluster_approve\",\"request_id\":" + std::to_string(rid));
        const std::string approved = raw.request(
            padded("{\"command\":\"cluster_enroll_poll\",\"request_id\":" + std::to_string(rid) + "}"), 5000);
        const std::vector<uint8_t> pk =
            cluster_oracle_package_key(key, cluster_oracle_unb64(station_json_text(approved, "approver_pub")),
                                       "ZEVRA.cluster.enroll.v1\nN0AAA\n" + std::to_string(rid));
        std::string inner;
        if (!cluster_oracle_open(pk, cluster_oracle_unb64(station_json_text(approved, "nonce")),
                                 cluster_oracle_unb64(station_json_text(approved, "sealed")), &inner))
            return;
        secret = cluster_oracle_unb64(station_json_text(inner, "secret"));
        to = b.member_id();
        ready = secret.size() == 32 && to.size() == 16;
    }
};

PeerBench &peer() {
    static PeerBench p;
    return p;
}

void BM_SignedPingAndPong(benchmark::State &state) {
    PeerBench &p = peer();
    if (!p.ready) return state.SkipWithError("no running member");
    ControlClient raw(p.b.port);
    static uint64_t n = 0;  // every ping differs, also across the framework's repeated runs
    for (auto _ : state) {
        const std::string label = "bench" + std::to_string(n++);
        const uint32_t ts = cluster_oracle_epoch_now();
        const std::string text =
            "ping\n0b0b0b0b0b0b0b0b\n" + label + "\n4000\n\n0\n0\n" + cluster_oracle_sha256_hex("");
        const std::string pong =
            raw.request(padded("{" +
                               cluster_oracle_envelope(p.secret, "cluster_ping", "N0AAA", "0b0b0b0b0b0b0b0b",
                                                       p.to, ts, text) +
                               ",\"label\":\"" + label + "\",\"port\":4000,\"lines\":[]}"),
                        2000);
        const std::string pong_text = "pong\n" + station_json_text(pong, "member_id") + "\n" +
                                      station_json_text(pong, "label") + "\n" +
                                      std::to_string(json_get_int64(pong.c_str(), "port", 0)) + "\n" +
                                      station_json_text(pong, "profile") + "\n0\n0\n" + cluster_oracle_sha256_hex("");
        const int r = cluster_mac_verify(p.secret.data(), nullptr, "N0AAA", "0b0b0b0b0b0b0b0b", "N0AAA/b",
                                         uint32_t(json_get_int64(pong.c_str(), "ts", 0)),
                                         station_json_text(pong, "mac").c_str(), pong_text.data(),
                                         pong_text.size(), platform_wall_ms(), 120);
        if (r != 0) return state.SkipWithError(("pong not verified: " + pong).c_str());
    }
}
// A control server allows a source without a session 32 KiB of answers a second (256 KiB at
// once): the iteration counts stay within that budget.
BENCHMARK(BM_SignedPingAndPong)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_PullOf96Entries(benchmark::State &state) {
    PeerBench &p = peer();
    if (!p.ready) return state.SkipWithError("no running member");
    static uint64_t n = 0;  // a puller starting afresh within one second would repeat its request
    for (auto _ : state) {
        char member[17];
        std::snprintf(member, sizeof member, "%016llx", static_cast<unsigned long long>(0xc0000000ull + n++));
        ControlClient raw(p.b.port);  // a source of its own: the answer budget is per source
        std::vector<cluster_journal_head> held;  // what this member holds, origin by origin
        int got = 0;
        for (int exchange = 0; exchange < 16 && got < 96; exchange++) {
            std::string cursors = "[", digest_text;
            for (size_t i = 0; i < held.size(); i++) {
                cursors += std::string(i ? "," : "") + "{\"o\":\"" + held[i].origin + "\",\"a\":" +
                           std::to_string(held[i].seq) + "}";
                digest_text += std::string(held[i].origin) + '\x1f' + std::to_string(held[i].seq) + '\x1e';
            }
            cursors += "]";
            const std::string text = std::string(member) + "\npull\n" + cluster_oracle_sha256_hex(digest_text);
            const uint32_t ts = cluster_oracle_epoch_now();
            const std::string batch = raw.request(
                padded("{" +
                       cluster_oracle_envelope(p.secret, "cluster_pull", "N0AAA", member, p.to, ts, text) +
                       ",\"cursors\":" + cursors + "}"),
                2000);
            // Take the entries as held (the applying side's work is the daemon's, not timed here).
            const size_t entries = batch.find("\"entries\":");
            for (size_t at = entries; entries != std::string::npos &&
                                      (at = batch.find("{\"o\":\"", at)) != std::string::npos;
                 at++) {
                cluster_journal_head h{};
                std::snprintf(h.origin, sizeof h.origin, "%.16s", batch.c_str() + at + 6);
                h.seq = json_get_int64(batch.c_str() + at, "q", 0);
                bool found = false;
                for (auto &x : held)
                    if (std::strcmp(x.origin, h.origin) == 0) {
                        x.seq = std::max(x.seq, h.seq);
                        found = true;
                    }
                if (!found) held.push_back(h);
                got++;
            }
        }
        if (got != 96) return state.SkipWithError(("pulled " + std::to_string(got)).c_str());
    }
}
BENCHMARK(BM_PullOf96Entries)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
