// The Mail window's per-frame projections: the thread order of a full list of 256 mails in
// chains of replies (target at most 0.3 ms a frame), and the three outbox lists of 64 rows in
// every state (at most 20 us).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "client/core/client_state.h"
#include "client/models/mail_model.h"
#include "client/models/models.h"
#include "client/models/outbox_model.h"
#include "client/windows/mail_logic.h"

namespace {

struct Models {
    client_state *cs = client_state_create();
    Models() { client_models_create(cs); }
    ~Models() {
        client_models_destroy(cs);
        client_state_destroy(cs);
    }
};

// 256 mails: threads of eight (a root and seven replies in a chain), newest first.
std::string mail_answer() {
    std::string s = "{\"type\":\"ok\",\"rows\":[";
    char row[400];
    for (int i = 255; i >= 0; i--) {
        const int parent = i % 8 == 0 ? -1 : i - 1;
        std::snprintf(row, sizeof row,
                      "%s{\"id\":%d,\"from\":\"N0C%03d\",\"subject\":\"mail %d\",\"crc16\":%d,\"in_reply_to_crc16\":%d,"
                      "\"read\":%s,\"received_ms\":%lld}",
                      i < 255 ? "," : "", i + 1, i % 17, i, 1000 + i, parent < 0 ? -1 : 1000 + parent,
                      i % 3 ? "true" : "false", 1700000000000LL + i * 1000);
        s += row;
    }
    return s + "]}";
}

std::string outbox_answer() {
    static const char *const states[] = {"pending", "airing", "deferred", "transferred", "sent", "failed", "draft",
                                         "expired"};
    std::string s = "{\"type\":\"ok\",\"outbox\":[";
    char row[300];
    for (int i = 1; i <= 64; i++) {
        std::snprintf(row, sizeof row,
                      "%s{\"id\":%d,\"state_name\":\"%s\",\"kind_name\":\"%s\",\"dst\":\"N0B%03d\",\"mine\":%s}",
                      i > 1 ? "," : "", 65 - i, states[i % 8], i % 2 ? "MAIL" : "TEXT", i, i % 5 ? "true" : "false");
        s += row;
    }
    return s + "]}";
}

void BM_ThreadProjection256(benchmark::State &state) {
    Models m;
    mail_model_apply_list(m.cs, mail_answer().c_str(), nullptr);
    mail_thread t;
    for (auto _ : state) {
        mail_thread_build(m.cs, "inbox", nullptr, &t);
        benchmark::DoNotOptimize(t.n);
    }
}
BENCHMARK(BM_ThreadProjection256);

void BM_OutboxProjections64(benchmark::State &state) {
    Models m;
    outbox_model_apply_list(m.cs, outbox_answer().c_str(), nullptr);
    mail_outbox_proj p;
    for (auto _ : state) {
        mail_outbox_project(m.cs, false, &p);
        benchmark::DoNotOptimize(p.wait_n + p.sent_n + p.draft_n);
    }
}
BENCHMARK(BM_OutboxProjections64);

}  // namespace

BENCHMARK_MAIN();
