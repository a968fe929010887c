// The set-up models on the UI thread's frame budget: the checklist's eight rows with every model
// filled, once a frame (target <= 30 us); a WWV check status with its points parsed (20 us); the
// CAT profile's mail link with the longest body a report gives, and 6,000 characters encoded for
// it (50 us).
#include <benchmark/benchmark.h>

#include <string>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/catprofile_model.h"
#include "client/models/first_run.h"
#include "client/models/levels_model.h"
#include "client/models/models.h"
#include "client/models/release_model.h"
#include "client/models/rig_model.h"
#include "client/models/selftest_model.h"
#include "client/models/station_model.h"
#include "client/models/wwv_model.h"
#include "common/text.h"

namespace {

// Runs four set-up model calls over fixed input, writing into the same buffers on each pass. The
// checklist run is the one that needs a client: it registers the routes, creates the state and its
// models, then fills by hand what a daemon would have reported. The other three work directly on
// one model or a plain string. Their set-up text goes through the same parsers the client uses, so
// it has to keep a shape those parsers accept.
void BM_FirstRunRows(benchmark::State &state) {
    // Google Benchmark may call this function several times while it settles on an iteration
    // count, so the routes are reset before each registration and again at the end.
    cr_reset();
    client_models_register();
    client_state *cs = client_state_create();
    client_models_create(cs);
    // From here the models are filled as for a station that is signed in and has answered, so the
    // rows are built from known values and not from blanks.
    cs->link_state = ZC_CONNECTED;
    cs->station->config_known = true;
    text_copy(cs->station->callsign, sizeof cs->station->callsign, "K1ABC");
    text_copy(cs->station->grid, sizeof cs->station->grid, "FN42");
    cs->rig->received = true;
    text_copy(cs->rig->key_tier, sizeof cs->rig->key_tier, "cat-validated");
    cs->levels->known = cs->levels->audio_open = true;
    text_copy(cs->levels->level_backend, sizeof cs->levels->level_backend, "alsa");
    cs->release->health_known = cs->release->telemetry_known = true;
    text_copy(cs->release->telemetry_state, sizeof cs->release->telemetry_state, "on");
    selftest_model_parse(cs->selftest, "{\"state\":\"done\",\"result\":{\"verdict\":\"supported\",\"text\":\"Fine.\"}}");
    fr_row rows[FR_ROWS];
    for (auto _ : state) {
        fr_rows(cs, rows);
        // fr_rows hands its result back through the array, so the array itself is marked as used.
        benchmark::DoNotOptimize(rows);
    }
    client_models_destroy(cs);
    client_state_destroy(cs);
    cr_reset();
}
BENCHMARK(BM_FirstRunRows)->Unit(benchmark::kMicrosecond);

void BM_WwvParse(benchmark::State &state) {
    // The figures agree with each other: 3.5 Hz at 10 MHz is 0.35 ppm, and correction_points is 3
    // for the three entries in points. Keep them in step when changing one.
    const std::string status =
        "{\"state\":\"done\",\"running\":false,\"message\":\"Checked on three bands.\",\"station\":\"WWV\","
        "\"carrier_hz\":10000000,\"listen_s\":40,\"band_max_s\":60,\"started_ms\":1767225600000,\"ticks\":true,"
        "\"bits_seen\":31,\"bits_total\":31,\"confirmed\":true,\"year_from_build\":true,\"year\":2026,\"doy\":1,"
        "\"utc_now_ms\":1767225600000,\"wwv_minus_station_ms\":-250,\"carrier\":true,\"ppm_ok\":true,"
        "\"err_hz\":3.5,\"ppm\":0.35,\"points\":[{\"carrier_hz\":5000000,\"high_hz\":1.7},{\"carrier_hz\":10000000,"
        "\"high_hz\":3.5},{\"carrier_hz\":15000000,\"high_hz\":5.2}],\"cal_saved\":true,\"cal_ppm\":0.35,"
        "\"correction_on\":true,\"correction_ppm\":0.35,\"correction_points\":3,\"hourly_on\":true}";
    // Static, so the model is zeroed before first use and stays off the stack. Later passes parse
    // over the values already there.
    static cs_wwv m;
    double t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cs_wwv_parse(&m, status.c_str(), t));
        // The time argument moves on by one each pass, so no two parses within a run are given the
        // same time.
        t += 1;
    }
}
BENCHMARK(BM_WwvParse)->Unit(benchmark::kMicrosecond);

void BM_CatProfileMailto(benchmark::State &state) {
    static cs_catprofile m;
    // Slashes, spaces and colons are chosen because percent-encoding triples them: 600, 60 and 90
    // bytes become 1,800, 180 and 270 characters where they are kept whole.
    std::string path(600, '/');
    // The joined text is a temporary that lives until this call returns, which is long enough for
    // the parser to read it.
    catprofile_model_parse(&m, ("{\"profile_state\":\"done\",\"email_to\":\"rigs@example.org\",\"radio_name\":\"" +
                                std::string(60, ' ') + "\",\"rig_file\":\"" + std::string(90, ':') +
                                "\",\"report_path\":\"" + path + "\",\"n_ok\":12,\"n_timeout\":2}")
                                   .c_str());
    // Every byte of the path and the names is encoded as three characters.
    static char link[8192];
    for (auto _ : state) benchmark::DoNotOptimize(catprofile_mailto(&m, link, sizeof link));
}
BENCHMARK(BM_CatProfileMailto)->Unit(benchmark::kMicrosecond);

void BM_CatProfileEncode6000(benchmark::State &state) {
    std::string body;
    while (body.size() < 6000) body += "Radio: IC-7300\nResult: 12 ok, 2 timeout\n";
    // The two lines together are 40 bytes, so 150 repeats already give exactly 6,000. The resize
    // holds that length if the text is ever reworded.
    body.resize(6000);
    // If every byte grew to three characters the result would be 18,000 plus the terminator, which
    // still fits.
    static char out[20000];
    for (auto _ : state) benchmark::DoNotOptimize(catprofile_percent_encode(body.c_str(), out, sizeof out));
}
BENCHMARK(BM_CatProfileEncode6000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
