// From a notification event to the first sound: a fake daemon sends a failed send's tx_status
// event, the client core hands it to the alert policy, whose tick queues the station-error tone,
// and the sound worker opens SDL's "disk" output and writes it; the time until the first non-zero
// sample reaches the pipe the driver writes to (target p95 <= 200 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/models/alerts_model.h"
#include "client/client_app.h"
#include "client/core/act_connect.h"
#include "client/core/act_operate.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/sound/sound_out.h"
#include "common/control_datagram.h"
#include "common/text.h"
#include "tests/support/audio_pipe.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_temp.h"

namespace {

void pump(client_app *app, FakeDaemon &fake, const std::string &status_answer) {
    for (int quiet = 0; quiet < 2;) {
        update_model(app);
        std::string cmd;
        if (!fake.next_command(&cmd, 5)) {
            quiet++;
            continue;
        }
        quiet = 0;
        const std::string name = fake_command_name(cmd);
        fake.answer(cmd, name == "auth" ? "{\"type\":\"auth\",\"client_id\":9}"
                         : name == "get_status" ? status_answer
                                                : "{\"type\":\"ok\"}");
    }
}

void BM_NotificationToFirstSample(benchmark::State &state) {
    TestTempDir dir("zevra-alert-bench");
    setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
    AudioPipe pipe;
    if (!pipe.start(dir.path + "/out.raw")) {
        state.SkipWithError("no pipe");
        return;
    }
    pipe.route_sdl_audio(10);  // real time: 512 frames about every 10 ms
    sound_out_init();
    sound_device rows[16];
    bool listed = false;
    int n = 0;
    while (!listed) n = sound_out_devices(rows, 16, &listed, nullptr);
    if (n < 1) {
        state.SkipWithError("no output");
        return;
    }
    alert_settings s;
    alert_settings_defaults(&s);
    text_copy(s.device_name, sizeof s.device_name, rows[0].name);
    alert_settings_save(&s);

    client_clock_install();
    FakeDaemon fake;
    client_app *app = client_app_create();
    zevra_client_set_wake_cb(app->cs->link, client_wake_cb);
    app->cs->port = fake.port;
    act_connect(app->cs);
    const std::string status =
        "{\"type\":\"ok\",\"tx_audio_backend\":\"null\",\"station_host\":\"" + std::string(sound_out_hostname()) + "\"}";
    pump(app, fake, status);
    act_get_status(app->cs);
    pump(app, fake, status);
    alerts_tick(app->cs, client_clock_now(), sound_out_sink());

    std::vector<double> ms;
    uint64_t tx_id = 1;
    for (auto _ : state) {
        const size_t from = pipe.copy().size();
        client_clock_step(4000);  // past the station-error tone's 3 s gap
        const auto t0 = std::chrono::steady_clock::now();
        fake.send(CTRL_TYPE_EVENT, "{\"type\":\"event\",\"stream\":\"tx_status\",\"tx_id\":" + std::to_string(tx_id++) +
                                       ",\"state\":\"failed\"}");
        bool heard = false;
        while (!heard) {
            update_model(app);
            alerts_tick(app->cs, client_clock_now(), sound_out_sink());
            std::unique_lock<std::mutex> g(pipe.m);
            pipe.grew.wait_for(g, std::chrono::milliseconds(2));
            for (size_t i = from; i < pipe.samples.size() && !heard; i++) heard = pipe.samples[i] != 0;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        // Let the tone and the worker's idle close pass before the next round.
        const size_t need = pipe.copy().size() + 27000;  // the 20640-frame tone and the idle close
        std::unique_lock<std::mutex> g(pipe.m);
        pipe.grew.wait_for(g, std::chrono::seconds(5), [&] { return pipe.samples.size() >= need; });
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    }
    client_app_destroy(app);
    sound_out_shutdown();
    pipe.finish();
}
BENCHMARK(BM_NotificationToFirstSample)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
