// Mail building: a 1 MiB mail with 16 attachments built from its request (goal <= 100 ms), and an
// estimate_mail round trip to a running zevrad for 60 KB of ordinary text compressed at level 22
// (goal <= 200 ms).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/daemon/core/running_station.h"
#include "common/base64.h"
#include "daemon/core/cmd_mail.h"

namespace {

std::string b64(const std::string &bytes) {
    std::string out(base64_encoded_size(bytes.size()), '\0');
    out.resize(size_t(base64_encode(bytes.data(), bytes.size(), out.data(), out.size())));
    return out;
}

void BM_BuildMail1MiBWith16Attachments(benchmark::State &state) {
    // 16 attachments of 48 KiB and a body that brings the mail to just under 1 MiB.
    std::string request =
        "{\"command\":\"send_mail\",\"dst\":\"N0BBB\",\"to\":[\"N0BBB\",\"N0CCC\"],\"subject\":"
        "\"big\",\"body\":\"" +
        station_letters(1048575 - 16 * 49152 - 4096, 1) + "\",\"attachments\":[";
    for (int i = 0; i < 16; i++)
        request += std::string(i ? "," : "") + "{\"name\":\"part" + std::to_string(i) +
                   ".bin\",\"mime_code\":0,"
                   "\"data_b64\":\"" +
                   b64(station_letters(49152, uint32_t(i + 2))) + "\"}";
    request += "]}";
    size_t size = 0;
    for (auto _ : state) {
        std::vector<uint8_t> payload;
        int attachments = 0;
        std::string error;
        if (!mail_build_encoded(request.c_str(), true, nullptr, &payload, &attachments, &error) ||
            attachments != 16)
            state.SkipWithError(error.c_str());
        size = payload.size();
        benchmark::DoNotOptimize(payload.data());
    }
    state.counters["mail_bytes"] = double(size);
}
BENCHMARK(BM_BuildMail1MiBWith16Attachments)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_EstimateMail60KB(benchmark::State &state) {
    RunningStation st;
    if (!st.start(nullptr)) return state.SkipWithError("zevrad did not start");
    const std::string request =
        "\"command\":\"estimate_mail\",\"dst\":\"N0BBB\",\"body\":\"" + station_letters(60000, 9) + "\"";
    std::vector<double> ms;
    for (auto _ : state) {
        double t = 0;
        if (st.timed(request, &t).find("send_estimate") == std::string::npos)
            state.SkipWithError("no estimate");
        ms.push_back(t);
    }
    state.counters["p50_ms"] = bench_median(ms);
}
BENCHMARK(BM_EstimateMail60KB)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
