// From "Test chat" on the Alerts page to the first sound: the page's test plays the chat tone on
// the chosen speaker, the sound worker opens SDL's "disk" output and writes it; the time until the
// first non-zero sample reaches the pipe the driver writes to (goal p95 <= 200 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/client_app.h"
#include "client/core/client_state.h"
#include "client/models/alerts_model.h"
#include "client/models/notices_model.h"
#include "client/sound/alert_policy.h"
#include "client/sound/sound_out.h"
#include "client/models/alerts_run.h"
#include "common/text.h"
#include "tests/support/audio_pipe.h"
#include "tests/support/test_temp.h"

namespace {

void BM_TestChatToFirstSample(benchmark::State &state) {
    TestTempDir dir("zevra-test-chat-bench");
    setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
    AudioPipe pipe;
    if (!pipe.start(dir.path + "/out.raw")) {
        state.SkipWithError("no pipe");
        return;
    }
    pipe.route_sdl_audio(10);  // real time: 512 frames about every 10 ms
    client_app *app = client_app_create();
    client_state *cs = app->cs;
    // The station runs here and transmits on another sound card.
    cs_alerts &m = *cs->alerts;
    m.tx.known = true;
    text_copy(m.tx.backend, sizeof m.tx.backend, "alsa");
    text_copy(m.tx.device, sizeof m.tx.device, "plughw:1,0");
    text_copy(m.tx.tx_name, sizeof m.tx.tx_name, "USB Audio CODEC");
    text_copy(m.tx.lookup_key, sizeof m.tx.lookup_key, "alsa|plughw:1,0");
    cs->notices->radio_state = 2;
    if (!alerts_init(false)) {
        state.SkipWithError("no sound worker");
        client_app_destroy(app);
        return;
    }
    sound_device rows[16];
    bool listed = false;
    int n = 0;
    while (!listed) n = sound_out_devices(rows, 16, &listed, nullptr);
    alerts_frame_begin(cs, false, true);
    alerts_frame_end(cs, false);
    if (n < 1 || !alerts_use_speaker(cs, rows[0].name)) {
        state.SkipWithError(alerts_page_message());
        alerts_shutdown(cs);
        client_app_destroy(app);
        return;
    }
    const size_t tone = size_t(alert_tone_frames(ALERT_TONE_CHAT));
    std::vector<double> ms;
    for (auto _ : state) {
        const size_t from = pipe.copy().size();
        const auto t0 = std::chrono::steady_clock::now();
        if (!alerts_test_tone(cs, ALERT_TONE_CHAT)) {
            state.SkipWithError(alerts_page_test_message());
            break;
        }
        bool heard = false;
        while (!heard) {
            std::unique_lock<std::mutex> g(pipe.m);
            pipe.grew.wait_for(g, std::chrono::milliseconds(2));
            for (size_t i = from; i < pipe.samples.size() && !heard; i++) heard = pipe.samples[i] != 0;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        // Let the tone and the worker's idle close pass before the next round.
        const size_t need = pipe.copy().size() + tone + 9000;
        std::unique_lock<std::mutex> g(pipe.m);
        pipe.grew.wait_for(g, std::chrono::seconds(5), [&] { return pipe.samples.size() >= need; });
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    }
    alerts_shutdown(cs);
    client_app_destroy(app);
    pipe.finish();
}
BENCHMARK(BM_TestChatToFirstSample)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
