// A flood of a station's control port for tests and benchmarks: signed-in clients each sending
// one command after another on a thread of its own without waiting for the answers, and an
// operator who asks again when a second passes without one. The flood's threads are its own;
// start and stop it from one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/core/station_pair.h"

// Signed-in clients sending one command after another without waiting for the answers, each on a
// thread of its own, until stopped.
struct ControlFlood {
    std::vector<std::unique_ptr<StationOperator>> clients;
    std::vector<std::thread> threads;
    std::atomic<bool> run{true};
    std::atomic<uint64_t> sent{0};

    bool start(uint16_t port, const std::string &body, int count = 3) {
        for (int i = 0; i < count; i++) {
            auto op = std::make_unique<StationOperator>();
            if (!op->sign_in(port, STATION_PAIR_PASSWORD, "flood" + std::to_string(i))) return false;
            clients.push_back(std::move(op));
        }
        for (auto &op : clients) {
            StationOperator *c = op.get();
            const std::string text = "{" + body + ",\"client_id\":" + std::to_string(c->id) + "}";
            threads.emplace_back([this, c, text] {
                while (run.load()) {
                    c->c->send_command(text);
                    sent.fetch_add(1);
                }
            });
        }
        return true;
    }
    // True once the clients have sent n commands together.
    bool under_way(uint64_t n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (sent.load() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return sent.load() >= n;
    }
    void stop() {
        run.store(false);
        for (std::thread &t : threads) t.join();
        threads.clear();
    }
    ~ControlFlood() { stop(); }
};

// Asks as an operator would: again after a second without an answer, at most ten times. The
// number of asks and the answer.
inline size_t control_ask_until_answered(StationOperator &op, const std::string &body, std::string *answer) {
    for (size_t asks = 1; asks <= 10; asks++) {
        *answer = op.cmd(body, 1000);
        if (!answer->empty()) return asks;
    }
    return 11;
}
