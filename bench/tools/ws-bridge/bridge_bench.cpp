// Bridge speed: a `help` round trip through the running bridge (to a real zevrad when one
// answers, and to a fake daemon that answers at once), and one 1 MiB event reassembled from
// its 18 fragments and forwarded to the browser (in the process, and through the program).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "tests/tools/ws-bridge/bridge_harness.h"
#include "tools/ws-bridge/bridge.h"
#include "tools/ws-bridge/ws_proto.h"

namespace {

void report_latency(benchmark::State &state, std::vector<double> &us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// Marks the benchmark skipped; the empty loop is what the library needs to end the run.
void skip(benchmark::State &state, const char *why) {
    state.SkipWithError(why);
    for (auto _ : state) {}
}

// Starts the bridge towards daemon_port and opens one upgraded browser connection to it;
// false (benchmark skipped) when any step fails.
bool bridge_up(benchmark::State &state, bh::bridge_proc &b, bh::tcp_client &c, int daemon_port) {
    if (b.launch(daemon_port) && c.connect_to(b.port) && c.handshake()) return true;
    skip(state, "the bridge did not start");
    return false;
}

// `help` through the bridge to a real zevrad.
void BM_HelpRoundTripZevrad(benchmark::State &state) {
    bh::zevrad_proc z;
    if (access((std::string(ZEVRA_BIN_DIR) + "/zevrad").c_str(), X_OK) != 0 || !z.launch() ||
        !z.answers_help(5000)) {
        skip(state, "zevrad does not answer help over UDP in this build");
        return;
    }
    bh::bridge_proc b;
    bh::tcp_client c;
    if (!bridge_up(state, b, c, z.port)) return;
    auto help = bh::datagram(1, 1, "{\"command\":\"help\",\"req_id\":1}");
    std::vector<double> us;
    std::vector<uint8_t> msg;
    for (auto _ : state) {
        uint64_t t0 = (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
        c.send_msg(help);
        if (!c.recv_msg(&msg, 3000)) {
            state.SkipWithError("no answer");
            break;
        }
        uint64_t t1 = (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
        us.push_back((double)(t1 - t0) / 1000.0);
    }
    report_latency(state, us);
}
BENCHMARK(BM_HelpRoundTripZevrad)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// `help` through the bridge to a fake daemon (a thread that answers each command at once).
void BM_HelpRoundTripFakeDaemon(benchmark::State &state) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    bh::tcp_client c;
    if (!bridge_up(state, b, c, d.port)) return;
    std::atomic<bool> stop{false};
    std::thread answerer([&] {
        std::vector<uint8_t> got;
        sockaddr_in from;
        auto answer = bh::datagram(2, 1, "{\"req_id\":1,\"type\":\"help\",\"command_count\":0}");
        while (!stop)
            if (d.recv(&got, &from, 100)) d.send_to(from, answer);
    });
    auto help = bh::datagram(1, 1, "{\"command\":\"help\",\"req_id\":1}");
    std::vector<double> us;
    std::vector<uint8_t> msg;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        c.send_msg(help);
        if (!c.recv_msg(&msg, 3000)) {
            state.SkipWithError("no answer");
            break;
        }
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    stop = true;
    answerer.join();
    report_latency(state, us);
}
BENCHMARK(BM_HelpRoundTripFakeDaemon)->Iterations(5000)->Unit(benchmark::kMicrosecond);

std::vector<std::vector<uint8_t>> one_mib_event_fragments() {
    std::string body = "{\"stream\":\"log\",\"type\":\"event\",\"x\":\"";
    body += std::string((1 << 20) - body.size() - 2, 'e');
    body += "\"}";
    const uint8_t *p = (const uint8_t *)body.data();
    size_t count = (body.size() + CTRL_PIECE_BYTES - 1) / CTRL_PIECE_BYTES;
    std::vector<std::vector<uint8_t>> frags;
    for (size_t i = 0; i < count; i++) {
        size_t len = std::min(CTRL_PIECE_BYTES, body.size() - i * CTRL_PIECE_BYTES);
        frags.push_back(
            bh::fragment(6, (uint16_t)i, 1, (uint16_t)i, (uint16_t)count, p + i * CTRL_PIECE_BYTES, len));
    }
    return frags;
}

// Reassembly, framing and queueing in the process; the browser end is read between rounds.
void BM_OneMiBEventReassembledInProcess(benchmark::State &state) {
    auto frags = one_mib_event_fragments();
    auto c = std::make_unique<bridge_client>();
    *c = {};
    client_init(c.get());
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    c->ws_fd = sv[0];
    c->state = BS_OPEN;
    std::vector<uint8_t> sink(1 << 21);
    for (auto _ : state) {
        for (const auto &f : frags) daemon_datagram_one(c.get(), f.data(), f.size(), 1000);
        state.PauseTiming();
        while (c->tx_end > 0) {
            tx_drain(c.get());
            while (recv(sv[1], sink.data(), sink.size(), MSG_DONTWAIT) > 0) {}
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (1 << 20));
    close(sv[1]);
    client_close(c.get(), nullptr);
}
BENCHMARK(BM_OneMiBEventReassembledInProcess)->Unit(benchmark::kMicrosecond);

// The same event from a fake daemon through the program to a browser socket.
void BM_OneMiBEventThroughBridge(benchmark::State &state) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    bh::tcp_client c;
    if (!bridge_up(state, b, c, d.port)) return;
    c.send_msg(bh::datagram(1, 0, "{}"));
    std::vector<uint8_t> got;
    sockaddr_in from;
    d.recv(&got, &from);
    auto frags = one_mib_event_fragments();
    std::vector<uint8_t> msg;
    for (auto _ : state) {
        for (const auto &f : frags) d.send_to(from, f);
        if (!c.recv_msg(&msg, 3000) || msg.size() != (1 << 20) + 5) {
            state.SkipWithError("the event did not arrive whole");
            break;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (1 << 20));
}
BENCHMARK(BM_OneMiBEventThroughBridge)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
