// Wrapping and unwrapping message envelopes: a 60-byte chat line, a 2 KiB mail and a 64 KiB
// mail, with the shared text dictionary tried and without it. Counters: "air_B" (envelope
// bytes on the air) and "clear_B" (the body given).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/log.h"
#include "daemon/frames/ota_envelope.h"
#include "daemon/frames/payload_kind.h"

namespace {

const char k_chat[] = "K7RDX de W6TKO: QSL your 57 in CN94, battery 12.4V, 73, Dave";  // 60 bytes

// A mail of everyday traffic lines, varied by a seeded generator, of about n bytes.
std::string mail_of(size_t n) {
    static const char *calls[] = {"K7RDX", "W6TKO", "KF7WAB", "N7ECA", "AE7QX", "KJ7BMP", "VE7HZ", "KD9NFE"};
    static const char *places[] = {"Astoria", "Seaside", "Bend", "Hood River", "Lakeview", "Salem"};
    static const char *sky[] = {"fog", "light rain", "clear", "overcast", "drizzle", "heavy rain"};
    // The fixed seed gives the same build the same text on each run, so air_B can be compared
    // between runs. It also makes a shorter mail a prefix of a longer one.
    std::mt19937 rng(60);
    std::string s = "Subject: County net log\n";
    char line[200];
    while (s.size() < n) {
        int hh = int(rng() % 24), mm = int(rng() % 60);
        switch (rng() % 4) {
            case 0:
                std::snprintf(line, sizeof line, "%02d%02dZ %s checked in from %s, grid CN%02u, no traffic\n",
                              hh, mm, calls[rng() % 8], places[rng() % 6], unsigned(rng() % 100));
                break;
            case 1:
                // The temperature draw is cast to int before 5 is taken off, so a draw of 0 gives
                // -5 in signed arithmetic instead of wrapping; the range is -5 to 24. Pressure
                // runs from 980 to 1029.
                std::snprintf(line, sizeof line, "WX %02d%02dZ %s: %s, %dC, wind SW %ukt, %u hPa\n", hh, mm,
                              places[rng() % 6], sky[rng() % 6], int(rng() % 30) - 5, unsigned(rng() % 40),
                              unsigned(980 + rng() % 50));
                break;
            case 2:
                // The zero padding keeps the fraction right: draws of 7 and 5 print as 7.005 MHz,
                // not 7.5.
                std::snprintf(line, sizeof line, "Status %02d%02dZ %s: battery %u.%uV, QRV on %u.%03u MHz\n",
                              hh, mm, calls[rng() % 8], unsigned(11 + rng() % 3), unsigned(rng() % 10),
                              unsigned(3 + rng() % 12), unsigned(rng() % 1000));
                break;
            default:
                std::snprintf(line, sizeof line, "Position %02d%02dZ: %u.%04uN %u.%04uW, moving %u km/h\n",
                              hh, mm, unsigned(40 + rng() % 9), unsigned(rng() % 10000),
                              unsigned(116 + rng() % 8), unsigned(rng() % 10000), unsigned(rng() % 90));
        }
        s += line;
    }
    // The loop stops at the first line that reaches or passes n, so this cuts the last line short
    // and leaves exactly n bytes.
    s.resize(n);
    return s;
}

struct input {
    uint32_t kind;
    std::string body;
};

const input &input_of(int which) {
    // Built once, on the first call, and kept until the program ends, so the returned references
    // stay valid and the mails are generated outside the timed loops. which must be 0 to 2; it is
    // not checked.
    static const input inputs[] = {
        {PAYLOAD_KIND_TEXT, k_chat},
        {PAYLOAD_KIND_MAIL, mail_of(2048)},
        {PAYLOAD_KIND_MAIL, mail_of(65536)},
    };
    return inputs[which];
}

// Makes one envelope for the unwrap benchmark. The wrapper hands back a buffer the caller must
// free, so the bytes are copied into a vector first. There is no benchmark state here to report an
// error to, hence the abort.
std::vector<uint8_t> wrapped(const input &in, bool dict) {
    uint8_t *out = nullptr;
    size_t len = 0;
    if (ota_envelope_wrap_with(in.kind, reinterpret_cast<const uint8_t *>(in.body.data()), in.body.size(),
                               nullptr, dict, &out, &len) != 0)
        std::abort();
    std::vector<uint8_t> v(out, out + len);
    std::free(out);
    return v;
}

// Arguments: input (0 chat line, 1 2 KiB mail, 2 64 KiB mail), dictionary tried (0 or 1).
void BM_Wrap(benchmark::State &state) {
    const input &in = input_of(int(state.range(0)));
    const bool dict = state.range(1) != 0;
    size_t air = 0;
    for (auto _ : state) {
        // Each pass receives a new buffer and frees it below, so the timing includes allocation
        // and release as well as the wrapping.
        uint8_t *out = nullptr;
        size_t len = 0;
        if (ota_envelope_wrap_with(in.kind, reinterpret_cast<const uint8_t *>(in.body.data()), in.body.size(),
                                   nullptr, dict, &out, &len) != 0)
            state.SkipWithError("wrap failed");
        air = len;
        std::free(out);
    }
    state.counters["air_B"] = double(air);
    state.counters["clear_B"] = double(in.body.size());
    // The rate is based on the clear body, not the envelope, so runs with and without the
    // dictionary share one scale.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.body.size()));
}

void BM_Unwrap(benchmark::State &state) {
    const input &in = input_of(int(state.range(0)));
    const std::vector<uint8_t> env = wrapped(in, state.range(1) != 0);
    for (auto _ : state) {
        ota_rx_payload r;
        // The length is compared only after a successful unwrap, because r is not read when the
        // call fails. A matching length is the whole check; the content is not compared.
        if (ota_envelope_unwrap_rx(env.data(), env.size(), &r) != 0 || r.body_len != in.body.size())
            state.SkipWithError("unwrap failed");
        ota_rx_payload_release(&r);
    }
    state.counters["air_B"] = double(env.size());
    state.counters["clear_B"] = double(in.body.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.body.size()));
}

// Registers six runs for each benchmark, pairing each message with dict 0 and then dict 1, so the
// two settings sit next to each other in the table.
void args(benchmark::internal::Benchmark *b) {
    b->ArgNames({"msg", "dict"});
    for (int m = 0; m < 3; m++)
        for (int d = 0; d < 2; d++) b->Args({m, d});
    b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_Wrap)->Apply(args);
BENCHMARK(BM_Unwrap)->Apply(args);
int main(int argc, char **argv) {
    log_init(0);
    log_set_stdout_suppressed(true);  // one info line per message would drown the table
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows, so anything left over is a mistyped
    // option and ends the program before a run starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
