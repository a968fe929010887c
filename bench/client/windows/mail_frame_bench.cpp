// One whole frame with the Mail window drawn over 200 mails at 1280 x 800 in a window under Xvfb
// (Mesa's software OpenGL): the Inbox list with its thread order, the reader of an open mail and
// the folder tree. Target p95 at most 16 ms; the median and p95 frame are counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/models/mail_model.h"
#include "client/models/models.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/windows/mail_window.h"
#include "tests/support/rl_window.h"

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
    static std::unique_ptr<RlWindow> win;
    if (!win) {
        win = std::make_unique<RlWindow>();
        if (!win->open(1280, 800)) {
            state.SkipWithError("no window under Xvfb");
            return;
        }
    }
    vs_fonts_load();
    vs_theme_set(0);
    vsh_level_set(VSH_FLAT);
    vin_reset();
    vui_init();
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
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        vui_begin_frame();
        vcr_ClearBackground(Color{0, 128, 128, 255});
        mail_window_draw(nullptr, cs, content);
        vui_end_frame();
        EndDrawing();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
    client_models_destroy(cs);
    client_state_destroy(cs);
}
BENCHMARK(BM_MailWindowFrame200Mails)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
