// Command lines and worker threads of the code-curve benchmark programs (bench_dsp_*_curve): flag
// tables parsed into the caller's option record, and a block range split over worker threads.
// Benchmark programs only, on their main thread; nothing here keeps state.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

enum curve_arg_kind : int {
    CURVE_ARG_DOUBLE = 0,  // target: double
    CURVE_ARG_LONG = 1,    // target: long
    CURVE_ARG_INT = 2,     // target: int
    CURVE_ARG_TEXT = 3,    // target: std::string
};

struct curve_arg {
    const char *flag;  // "--from"
    int kind;
    void *target;
};

// Parses "--flag value" pairs into the targets. --help or -h prints the usage and exits with 0;
// false on an unknown flag or a flag without its value.
bool curve_cli_parse(int argc, char **argv, const curve_arg *args, size_t count, void (*usage)());

// Runs fn(thread, first, n) on `threads` threads over contiguous shares of [0, count) and waits.
void curve_run_split(int threads, long count, const std::function<void(int, long, long)> &fn);

// The x where a rising curve of (x, rate) points first reaches level, by linear interpolation
// between the points around it; the first x when the first point is already there; NaN if never.
double curve_crossing(const std::vector<std::pair<double, double>> &curve, double level);

// Mean and sample standard deviation of the finite values among values (NaN where there are too
// few: none for the mean, one for the deviation); tests use it too.
struct curve_spread {
    double mean, sd;
};
curve_spread curve_mean_sd(const std::vector<double> &values);

// The channel simulator's fading kind of a --channel name: "awgn", "good", "moderate" or "poor";
// -1 for any other name.
int curve_channel_fading(const std::string &name);
