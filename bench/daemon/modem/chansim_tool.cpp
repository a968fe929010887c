// zevra-chansim: passes a raw 12000 Hz audio file through the HF channel simulator.
//
//   zevra-chansim [--format f32|s16] [--snr dB | --no-noise] [--offset Hz] [--phase rad]
//                 [--delay samples] [--ppm N] [--fading none|good|moderate|poor] [--seed N]
//                 [--tail samples] IN OUT
//
// IN and OUT are headerless mono files of 32-bit floats (f32, the default) or 16-bit signed
// little-endian integers (s16, full scale 32767). The SNR is the signal power over the input's
// burst (first to last non-zero sample) against the noise power in 2500 Hz. Output samples beyond
// the 16-bit range are clipped.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/channel_sim.h"

namespace {

// Shared by usage(), which prints it as an error, and help(), which puts it into its own text.
constexpr char kUsage[] =
    "usage: zevra-chansim [--format f32|s16] [--snr dB | --no-noise] [--offset Hz] "
    "[--phase rad] [--delay samples] [--ppm N] [--fading none|good|moderate|poor] "
    "[--seed N] [--tail samples] IN OUT\n";

// Returns the exit code so that main can leave with "return usage()". Code 2 stands for bad
// arguments or parameters, 1 for trouble with a file.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int help() {
    std::printf(
        "zevra-chansim: passes raw 12000 Hz audio through the HF channel simulator.\n\n%s\n"
        "IN and OUT are headerless mono files of 32-bit floats (f32, the default) or 16-bit signed\n"
        "little-endian integers (s16). --snr is the signal's power over its burst against the noise in\n"
        "2500 Hz; --offset and --phase shift the carrier, --delay and --ppm the timing, --fading adds\n"
        "Watterson fading (seeded by --seed) and --tail adds samples after the input.\n",
        kUsage);
    return 0;
}

// Accepts a string only if it is one finite number to its end: "12x", "", "nan" and "1e999" fail.
// On failure *out keeps its value.
bool parse_double(const char *s, double *out) {
    char *end = nullptr;
    double v = std::strtod(s, &end);
    if (!end || *end || end == s || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

}  // namespace

// Reads the options, loads the whole input, runs the channel once over it and writes the result.
// Options not given leave the defaults of chansim_params in place.
int main(int argc, char **argv) {
    chansim_params p;
    bool s16 = false;
    std::vector<std::string> files;
    // Help counts only as the first argument; later on, -h is an unknown option and ends with code
    // 2.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return help();
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Consumes the next argument itself, so "--snr -10" works although -10 begins with a dash.
        // It exits directly because a lambda cannot return from main.
        auto value = [&](double *out) {
            if (i + 1 >= argc || !parse_double(argv[i + 1], out)) {
                std::fprintf(stderr, "%s needs a number\n", a.c_str());
                std::exit(2);
            }
            i++;
        };
        double v;
        if (a == "--format") {
            if (i + 1 >= argc) return usage();
            std::string f = argv[++i];
            if (f != "f32" && f != "s16") return usage();
            s16 = f == "s16";
        } else if (a == "--snr")
            value(&p.snr_db);
        else if (a == "--no-noise")
            p.noise = false;
        else if (a == "--offset")
            value(&p.freq_offset_hz);
        else if (a == "--phase")
            value(&p.phase_rad);
        else if (a == "--delay") {
            value(&p.delay_samples);
            if (p.delay_samples < 0) return usage();
        } else if (a == "--ppm")
            value(&p.clock_ppm);
        else if (a == "--seed") {
            value(&v);
            // The sign is dropped and a fraction cut off: -5 seeds like 5, and 2.7 like 2.
            p.seed = (uint64_t)std::fabs(v);
        } else if (a == "--tail") {
            value(&v);
            // Checked before the cast, since converting a negative or too large double to size_t
            // is undefined. The limit is about 2.3 hours at 12000 Hz.
            if (v < 0 || v > 1e8) return usage();
            p.tail_samples = (size_t)v;
        } else if (a == "--fading") {
            if (i + 1 >= argc) return usage();
            std::string f = argv[++i];
            p.fading = f == "none"       ? CHANSIM_FLAT
                       : f == "good"     ? CHANSIM_GOOD
                       : f == "moderate" ? CHANSIM_MODERATE
                       : f == "poor"     ? CHANSIM_POOR
                                         : -1;
            if (p.fading < 0) return usage();
        } else if (!a.empty() && a[0] == '-') {
            // A lone "-" ends here too, so it does not mean standard input; a file whose name
            // begins with a dash needs a path such as ./-name.
            return usage();
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return usage();
    FILE *in = std::fopen(files[0].c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "cannot open %s: %s\n", files[0].c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<float> x;
    if (s16) {
        int16_t buf[4096];
        size_t n;
        // fread counts whole samples, so an odd byte at the end of the file is left out.
        while ((n = std::fread(buf, 2, 4096, in)) > 0)
            for (size_t i = 0; i < n; i++) x.push_back((float)buf[i] / 32767.0f);
    } else {
        float buf[4096];
        size_t n;
        while ((n = std::fread(buf, 4, 4096, in)) > 0) x.insert(x.end(), buf, buf + n);
    }
    std::fclose(in);
    // A file shorter than one sample also ends here.
    if (x.empty()) {
        std::fprintf(stderr, "%s holds no samples\n", files[0].c_str());
        return 1;
    }
    // Sized with the same parameters as the call below; m, the count that call returns, decides
    // how much is written.
    std::vector<float> y(chansim_output_len(&p, x.size()));
    size_t m = chansim_apply(&p, x.data(), x.size(), y.data(), y.size());
    if (m == 0) {
        std::fprintf(stderr, "the channel parameters are not usable\n");
        return 2;
    }
    // Opened only now, so bad parameters leave an existing output file untouched. The input is
    // already read and closed, which lets IN and OUT be the same file.
    FILE *out = std::fopen(files[1].c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "cannot create %s: %s\n", files[1].c_str(), std::strerror(errno));
        return 1;
    }
    bool ok = true;
    if (s16) {
        std::vector<int16_t> o(m);
        for (size_t i = 0; i < m; i++) {
            // Without this test a NaN would come out as 32767, because fmin and fmax return the
            // other operand.
            float v = std::isfinite(y[i]) ? y[i] * 32767.0f : 0.0f;
            // Clipped before rounding so that the cast fits: 1.5 becomes 32767, and 0.5 gives
            // 16383.5, rounded to 16384.
            o[i] = (int16_t)std::lround(std::fmax(-32768.0f, std::fmin(32767.0f, v)));
        }
        ok = std::fwrite(o.data(), 2, m, out) == m;
    } else {
        // Floats are written as they are, neither clipped nor tested for being finite.
        ok = std::fwrite(y.data(), 4, m, out) == m;
    }
    // fclose stands first so that it runs even after a short write. Buffered data may reach the
    // disk only here, so its result counts as well.
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "writing %s failed\n", files[1].c_str());
        return 1;
    }
    return 0;
}
