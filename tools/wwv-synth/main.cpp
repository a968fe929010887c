// zevra-wwv-synth: writes WWV or WWVH as heard in USB 1 kHz below the carrier, 12000 Hz mono
// 32-bit float samples (native byte order), to a file or standard output. Run with --help.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/wwv_synth.h"

namespace {

// The stream is a parameter so that requested help goes to standard output, while error cases keep
// it on standard error, away from any samples.
void usage(FILE *to) {
    std::fprintf(to,
                 "usage: zevra-wwv-synth [options] [-o file]\n"
                 "  --utc S          UTC (Unix seconds, fractions allowed) of the first sample\n"
                 "  --seconds S      length (default 90)\n"
                 "  --station wwv|wwvh\n"
                 "  --carrier HZ     carrier listened to (default 10000000)\n"
                 "  --radio-ppm P    the radio's frequency error\n"
                 "  --card-ppm P     the sound card's clock error (positive: it samples fast)\n"
                 "  --snr DB         carrier over noise in 2500 Hz (default 60)\n"
                 "  --doppler HZ     shift of the whole signal; --swing HZ and --swing-period S\n"
                 "  --fade DEPTH     slow fading, 0..1; --fade-period S\n"
                 "  --dropouts N     seconds of signal lost\n"
                 "  --ut1 TENTHS     UT1 correction sent in the time code\n"
                 "  --seed N\n"
                 "Writes 12000 Hz mono float samples; without -o to standard output.\n");
}

}  // namespace

// Exits with 0 on success or help, 2 for bad arguments and 1 when the output cannot be opened or
// written.
int main(int argc, char **argv) {
    wwv_synth_config cfg;
    const char *out_path = nullptr;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        }
        // Help is the only option without a value and was handled above, so a last argument
        // standing alone is an error.
        if (i + 1 >= argc) {
            usage(stderr);
            return 2;
        }
        const char *v = argv[++i];
        // Converted for every option, even where the value is text such as a path; only the
        // numeric branches use x. Text that is not a number gives 0, so "--seconds abc" fails the
        // range check below.
        const double x = std::atof(v);
        if (a == "--utc") cfg.utc_start = x;
        else if (a == "--seconds") cfg.seconds = x;
        else if (a == "--station") cfg.station = std::strcmp(v, "wwvh") == 0 ? 2 : 1;
        else if (a == "--carrier") cfg.carrier_hz = x;
        else if (a == "--radio-ppm") cfg.radio_ppm = x;
        else if (a == "--card-ppm") cfg.card_ppm = x;
        else if (a == "--snr") cfg.snr_db = x;
        else if (a == "--doppler") cfg.doppler_hz = x;
        else if (a == "--swing") cfg.doppler_swing_hz = x;
        else if (a == "--swing-period") cfg.doppler_period_s = x;
        else if (a == "--fade") cfg.fade_depth = x;
        else if (a == "--fade-period") cfg.fade_period_s = x;
        else if (a == "--dropouts") cfg.dropouts = std::atoi(v);
        else if (a == "--ut1") cfg.ut1_tenths = std::atoi(v);
        else if (a == "--seed") cfg.seed = std::strtoull(v, nullptr, 10);
        else if (a == "-o") out_path = v;
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    // Writing !(x > 0.0) for the length and the periods also catches NaN, which atof returns for
    // "nan" and which x <= 0.0 would let through. The upper limit of one hour is 43.2 million
    // samples at 12000 Hz.
    if (!(cfg.seconds > 0.0) || cfg.seconds > 3600.0 || cfg.fade_depth < 0.0 || cfg.fade_depth > 1.0 ||
        !(cfg.doppler_period_s > 0.0) || !(cfg.fade_period_s > 0.0) || cfg.ut1_tenths < -7 || cfg.ut1_tenths > 7) {
        std::fprintf(stderr, "a value is out of range: length 0..3600 s, fade 0..1, periods above 0, UT1 -7..7\n");
        return 2;
    }
    const std::vector<float> audio = wwv_synth(cfg);
    // Opened only after the options are accepted and the signal is computed, so a refused command
    // line leaves an existing file untouched.
    FILE *f = out_path ? std::fopen(out_path, "wb") : stdout;
    // Only a failed fopen is expected to give null here, so out_path is set when it is printed.
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", out_path);
        return 1;
    }
    const bool ok = std::fwrite(audio.data(), sizeof(float), audio.size(), f) == audio.size();
    // Closes only a file opened here, and does so before testing ok so that the failure path
    // closes it too.
    if (out_path) std::fclose(f);
    if (!ok) {
        std::fprintf(stderr, "writing the samples failed\n");
        return 1;
    }
    return 0;
}
