// The mail-server client against our own mail server (tests/support/inet_fake.py, a Python
// process on 127.0.0.1, so the figures include its time): one signed call over http and https
// (p50 as a counter), and a mail check that brings in 32 new mails of 2 KiB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/log.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/payload_mail.h"
#include "daemon/inet/fetcher.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/inet/msc_client.h"
#include "common/secret_box.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_temp.h"

namespace {

// Each benchmark builds a Server on its stack, which starts the fake mail server, opens a station
// database in a temporary folder and registers K1ABC before any timing begins. BM_SignedCall then
// times one msc_ack per iteration with the config that was registered, while BM_CheckOf32NewMails
// gives the fake a new batch of mails each round and times a gateway check on the same database.
// Use sm and cfg only after start has returned true; on false the benchmark reports an error and
// returns, and the destructor still cleans up.
struct Server {
    TestTempDir dir{"zevra-msc-bench"};
    InetFake fake;
    station_manager *sm = nullptr;
    msc_config cfg{};

    bool start(bool tls) {
        log_init(0);
        log_set_stdout_suppressed(true);
        inet_fake_ca_bundle();
        fetcher_global_init();
        secret_box_set_key_path((dir.path + "/cfg/secret.key").c_str());
        sm = station_manager_create((dir.path + "/s.db").c_str(), 3600);
        InetFakeOptions o;
        o.tls = tls;
        o.mail = true;
        // The order matters: without a database the fake is not started, and trust is asked for
        // only with tls and only once the fake runs.
        if (!sm || !fake.start(ZEVRA_SOURCE_DIR, o) || (tls && !fake.trust())) return false;
        // The fake's URL is known only once it runs, so it is stored here, ahead of the load that
        // fills cfg through the same station manager.
        station_manager_setting_set(sm, "mailserver.url", fake.url().c_str());
        msc_config_load(sm, "K1ABC", &cfg);
        return msc_register(sm, &cfg);
    }
    ~Server() {
        // A destructor's body runs before the members are destroyed, so the database is closed
        // while its folder still exists.
        station_manager_destroy(sm);
        secret_box_set_key_path(nullptr);
    }
};

void BM_SignedCall(benchmark::State &state) {
    Server s;
    if (!s.start(state.range(0) != 0)) {
        state.SkipWithError("the fake mail server did not start");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(msc_ack(&s.cfg, 1));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // The upper median: with 200 samples this is index 100, the 101st smallest.
    if (!ms.empty()) state.counters["p50_ms"] = ms[ms.size() / 2];
}
// Much of a call is spent waiting for another process, which CPU time would leave out, so real
// time is reported.
BENCHMARK(BM_SignedCall)->Arg(0)->Arg(1)->ArgNames({"https"})->Iterations(200)->UseRealTime();

void BM_CheckOf32NewMails(benchmark::State &state) {
    Server s;
    if (!s.start(true)) {
        state.SkipWithError("the fake mail server did not start");
        return;
    }
    mail_gateway *g = mailgw_create(s.sm, nullptr, [](void *) { return "K1ABC"; }, nullptr, nullptr);
    mailgw_init(g);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string mails;
        for (int i = 0; i < 32; i++) {
            payload_mail_record m{};
            m.version = 2;
            callsign_compress_token("K1ABC", m.to[m.to_count++]);
            // The seed differs for each mail of the whole run: round 1, mail 0 gets seed 32, just
            // after the 31 that ended round 0.
            std::vector<uint8_t> body = test_random_bytes(2000, static_cast<uint32_t>(round * 32 + i));
            for (auto &b : body) b = static_cast<uint8_t>('a' + b % 26);
            // The record only points at the bytes, so body has to live until the encode below is
            // done.
            m.body = body.data();
            m.body_len = static_cast<uint32_t>(body.size());
            std::vector<uint8_t> out(4096);
            int n = payload_mail_encode(&m, out.data(), out.size());
            std::vector<char> b64(base64_encoded_size(static_cast<size_t>(n)));
            base64_encode(out.data(), static_cast<size_t>(n), b64.data(), b64.size());
            // Ids start at 1 and go on across rounds (1 to 32, then 33 to 64), so no check is
            // offered an id from an earlier round.
            mails += (i ? "," : "") + std::string("{\"id\":") + std::to_string(round * 32 + i + 1) +
                     ",\"sender\":\"DL1XYZ\",\"blob_b64\":\"" + b64.data() + "\"}";
        }
        s.fake.mail_state("{\"mail\":[" + mails + "]}");
        round++;
        state.ResumeTiming();
        mailgw_check_run(g);
    }
    // The gateway works on s.sm, so it goes before s closes the database at the end of the scope.
    mailgw_destroy(g);
}
BENCHMARK(BM_CheckOf32NewMails)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
