// The information windows' costs: one whole frame of the Internet data window's Tracked tab with
// 64 queries under 8 kind tabs and a selected query's payload, at 1280 x 800 in a window under
// Xvfb (Mesa's software OpenGL; goal p95 at most 16 ms); the notice's text block of 4096 lines
// laid out (goal at most 5 ms); and the report preview's round trip to a real zevrad (reported).
// The median and p95 are counters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/client/windows/window_frame.h"
#include "client/core/client_state.h"
#include "client/models/inet_model.h"
#include "client/models/models.h"
#include "client/windows/inet_window.h"
#include "tests/client/window_record.h"
#include "client/windows/notice_window.h"
#include "common/text.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

namespace {

// A null result makes the frame and layout benchmarks skip before they build any data.
RlWindow *window() { return bench_ui_window(1280, 800); }

// Nine sources of nine kinds (eight kind tabs show) and 64 queries over them, each with a cached
// payload of a dozen members.
void fill_inet(cs_inet *m) {
    for (int i = 0; i < 9; i++) {
        cs_inet_source s;
        std::snprintf(s.id, sizeof s.id, "src%d", i);
        std::snprintf(s.name, sizeof s.name, "Source %d", i);
        std::snprintf(s.output_kind, sizeof s.output_kind, "kind_%d", i);
        text_copy(s.origin, sizeof s.origin, "builtin");
        m->sources.push_back(s);
    }
    const int64_t now = 1'800'000'000'000;
    for (int i = 0; i < 64; i++) {
        cs_inet_query q;
        q.id = i + 1;
        // i % 9 ties each query to one of the sources above: src0 gets 8 of the 64 queries (0, 9,
        // ... 63) and the other eight get 7 each.
        std::snprintf(q.source_id, sizeof q.source_id, "src%d", i % 9);
        std::snprintf(q.params_json, sizeof q.params_json, "{\"station_id\":\"K%03d\"}", i);
        std::snprintf(q.output_kind, sizeof q.output_kind, "kind_%d", i % 9);
        // Queries whose i divides by 3, 22 of the 64, keep the label they were constructed with,
        // so the tab has both cases to draw.
        if (i % 3) std::snprintf(q.label, sizeof q.label, "Query %d", i);
        text_copy(q.mode, sizeof q.mode, "tracked");
        text_copy(q.transport, sizeof q.transport, "inet");
        q.last_status = 200;
        // Fetch times step back one minute a query from a fixed moment: query 0 is at now, query
        // 63 is 63 minutes older.
        q.last_fetched_ms = now - i * 60'000;
        m->queries.push_back(q);
        cs_inet_data d;
        // The cached row repeats its query's source_id and params_json. The station number in
        // params_json runs from K000 to K063, so no two rows share that pair.
        text_copy(d.source_id, sizeof d.source_id, q.source_id);
        text_copy(d.params_json, sizeof d.params_json, q.params_json);
        d.fetched_ms = q.last_fetched_ms;
        d.last_status = 200;
        d.payload = "{";
        // The first member takes no comma. For i = 2 this gives "member0":0,"member1":2 and so on
        // up to "member11":22, before the nested object closes the payload.
        for (int k = 0; k < 12; k++)
            d.payload += (k ? ",\"" : "\"") + std::string("member") + std::to_string(k) + "\":" + std::to_string(k * i);
        d.payload += ",\"nested\":{\"a\":[1,2,3],\"b\":\"text\"}}";
        m->data.push_back(d);
    }
    m->query_selected = 5;
}

void BM_TrackedTabFrame64Queries(benchmark::State &state) {
    if (!window()) {
        state.SkipWithError("no window under Xvfb");
        return;
    }
    client_state *cs = client_state_create();
    client_models_create(cs);
    // fill_inet writes through cs->inet, so the models must be created first.
    fill_inet(cs->inet);
    TestWindow win(inet_window_make, inet_window_free, cs);  // on its Tracked tab
    std::vector<double> ms;
    // 4 pixels stay free on the left and right of the 1280 wide window (4 + 1272 + 4), with 34
    // above and 46 below (34 + 720 + 46 = 800).
    const Rectangle content{4, 34, 1272, 720};
    for (auto _ : state) ms.push_back(bench_frame([&] { tracked_data_draw(win.get(), cs, content); }));
    bench_figures(state, ms, "p50_ms");
    client_models_destroy(cs);
    client_state_destroy(cs);
}
BENCHMARK(BM_TrackedTabFrame64Queries)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_NoticeBlockLayout4096Lines(benchmark::State &state) {
    if (!window()) {
        state.SkipWithError("no window under Xvfb");
        return;
    }
    std::string text;
    // Every 64th line is a rule, 64 in all; the other 4032 end in their own number, so no two of
    // them are alike.
    for (int i = 0; i < 4096; i++)
        text += i % 64 == 0 ? "====\n" : "  - a line of the notice that says what this station reports " +
                                           std::to_string(i) + "\n";
    std::vector<double> ms;
    int lines = 0;
    for (auto _ : state) {
        // Each pass is timed by hand because a median and p95 need single samples. The clock is
        // read before push_back runs, so growing the vector is not part of the sample.
        const auto t0 = std::chrono::steady_clock::now();
        lines = notice_block_layout(text.c_str(), 700);
        benchmark::DoNotOptimize(lines);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["lines"] = lines;
    bench_figures(state, ms, "p50_ms");
}
BENCHMARK(BM_NoticeBlockLayout4096Lines)->Unit(benchmark::kMicrosecond);

void BM_ReportPreviewRoundTrip(benchmark::State &state) {
    // Static because the library may call this function several times, with more iterations, until
    // MinTime is reached; once the station is up, a nonzero port lets later calls reuse it. At
    // exit they are destroyed in reverse order: the operator, the daemon, then the folder it runs
    // in.
    static TestTempDir dir("zevra-bench-report");
    static ZevradChild z;
    static StationOperator op;
    static uint16_t port = 0;
    if (!port) {
        port = test_free_udp_port();
        // The sign-in is tried only when the daemon started, as || stops at the first failure;
        // both failures give the same message.
        if (!z.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port,
                     {"--password", STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA"}) ||
            !op.sign_in(port)) {
            state.SkipWithError("zevrad did not start");
            return;
        }
    }
    // Only the members, without enclosing braces, are handed to op.cmd. Five of the six
    // attachments are switched on, so the preview is asked for with nearly everything attached.
    const std::string ask =
        "\"command\":\"submit_feedback\",\"text\":\"The rig stopped keying after the self test.\","
        "\"attach_journal\":true,\"attach_audio\":true,\"attach_self_test\":true,\"attach_cat_profile\":false,"
        "\"send_by\":\"telemetry\",\"attach_daemon_log\":true,\"attach_device_info\":true";
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string answer = op.cmd(ask);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        // The answer is checked after its sample is taken, so the search costs no measured time. A
        // wrong answer ends the loop and is quoted in the error.
        if (answer.find("feedback_preview") == std::string::npos) {
            state.SkipWithError(("no preview: " + answer).c_str());
            break;
        }
    }
    bench_figures(state, ms, "p50_ms");
}
BENCHMARK(BM_ReportPreviewRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
