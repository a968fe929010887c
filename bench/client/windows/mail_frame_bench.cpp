// One whole frame with the Mail window drawn over 200 mails at 1280 x 800 in a window under Xvfb
// (Mesa's software OpenGL): the Inbox list with its thread order, the reader of an open mail and
// the folder tree. Target p95 at most 16 ms; the median and p95 frame are counters.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/models/mail_model.h"
#include "client/models/models.h"
#include "bench/client/windows/window_frame.h"
#include "client/windows/mail_window.h"
#include "tests/client/window_record.h"

namespace {

std::string mail_answer(int n) {
    std::string s = "{\"type\":\"ok\",\"rows\":[";
    char row[400];
    for (int i = n - 1; i >= 0; i--) {
        const int parent = i % 5 == 0 ? -1 : i - 1;
        std::snprintf(row, sizeof row,
                      "%s{\"id\":%d,\"from\":\"N0C%03d\",\"subject\":\"Net report number %d from the field\","
                      "\"crc16\":%d,\"in_reply_to_crc16\":%d,\"read\":%s,\"received_ms\":%lld,\"attachment_count\":%d}",
                      i < n - 1 ? "," : "", i + 1, i % 23, i, 1000 + i, parent < 0 ? -1 : 1000 + parent,
                      i % 3 ? "true" : "false", 1700000000000LL + i * 60000LL, i % 4);
        s += row;
    }
    return s + "]}";
}

void BM_MailWindowFrame200Mails(benchmark::State &state) {
    if (!bench_ui_window(1280, 800)) return state.SkipWithError("no window under Xvfb");
    client_state *cs = client_state_create();
    client_models_create(cs);
    mail_model_apply_list(cs, mail_answer(200).c_str(), nullptr);
    mail_model_apply_open(cs,
                          "{\"id\":200,\"from\":\"N0C016\",\"subject\":\"Net report\",\"crc16\":1199,\"to\":[\"N0AAA\"],"
                          "\"received_ms\":1700011940000,\"body_b64\":\"TWVldCBhdCBub29uIGJ5IHRoZSBtYXN0Lg==\"}",
                          nullptr);
    cs->mail->selected = 0;
    std::vector<double> ms;
    const Rectangle content{4, 34, 1272, 720};
    {
        TestWindow win(mail_window_make, mail_window_free, cs);
        for (auto _ : state) ms.push_back(bench_frame([&] { mail_window_draw(win.get(), cs, content); }));
    }
    bench_figures(state, ms, "p50_ms");
    client_models_destroy(cs);
    client_state_destroy(cs);
}
BENCHMARK(BM_MailWindowFrame200Mails)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
