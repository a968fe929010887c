// Command lines and worker threads of the code-curve benchmarks (see curve_cli.h).
#include "tests/support/curve_cli.h"

#include "tests/support/channel_sim.h"

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

bool curve_cli_parse(int argc, char **argv, const curve_arg *args, size_t count, void (*usage)()) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage();
            std::exit(0);
        }
        const curve_arg *arg = nullptr;
        for (size_t a = 0; a < count && arg == nullptr; ++a) {
            if (std::strcmp(argv[i], args[a].flag) == 0) arg = &args[a];
        }
        // Checked before the value is read, so a flag in last place fails here instead of reading
        // past argv. Targets filled by earlier pairs keep their new values.
        if (arg == nullptr || i + 1 >= argc) return false;
        // Stepping i past the value means it is never looked up as a flag, so a negative number
        // such as "-3" works as a value.
        const char *v = argv[++i];
        switch (arg->kind) {
            case CURVE_ARG_DOUBLE:
                *static_cast<double *>(arg->target) = std::atof(v);
                break;
            case CURVE_ARG_LONG:
                *static_cast<long *>(arg->target) = std::atol(v);
                break;
            case CURVE_ARG_INT:
                *static_cast<int *>(arg->target) = std::atoi(v);
                break;
            default:
                *static_cast<std::string *>(arg->target) = v;
                break;
        }
    }
    return true;
}

void curve_run_split(int threads, long count, const std::function<void(int, long, long)> &fn) {
    if (threads < 1) threads = 1;
    // Rounded up so the shares cover the whole range: 10 items on 4 threads give 3, 3, 3 and 1.
    const long per = (count + threads - 1) / threads;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        const long first = (long)t * per, n = std::min(per, count - first);
        // Rounding up can use up the range early: 5 items on 4 threads give 2, 2 and 1, and the
        // fourth thread is not started. A count of 0 starts none.
        if (n <= 0) break;
        pool.emplace_back(fn, t, first, n);
    }
    for (auto &th : pool) th.join();
}

curve_spread curve_mean_sd(const std::vector<double> &values) {
    double sum = 0, squares = 0;
    size_t n = 0;
    for (double v : values)
        if (std::isfinite(v)) {
            sum += v;
            n++;
        }
    const double mean = n ? sum / double(n) : NAN;
    for (double v : values)
        if (std::isfinite(v)) squares += (v - mean) * (v - mean);
    // Dividing by n - 1 needs two finite values. For 2, 4 and NaN the mean is 3, the squares sum
    // to 2 and the deviation is about 1.414.
    return {mean, n > 1 ? std::sqrt(squares / double(n - 1)) : NAN};
}

double curve_crossing(const std::vector<std::pair<double, double>> &curve, double level) {
    for (size_t i = 0; i < curve.size(); i++) {
        if (curve[i].second < level) continue;
        if (i == 0) return curve[i].first;
        auto [x0, y0] = curve[i - 1];
        auto [x1, y1] = curve[i];
        // The loop passed the previous point because y0 < level, and y1 has reached it, so for
        // finite rates the divisor is above zero.
        return x0 + (level - y0) / (y1 - y0) * (x1 - x0);
    }
    return NAN;
}

int curve_channel_fading(const std::string &name) {
    if (name == "awgn") return CHANSIM_FLAT;
    if (name == "good") return CHANSIM_GOOD;
    if (name == "moderate") return CHANSIM_MODERATE;
    if (name == "poor") return CHANSIM_POOR;
    return -1;
}
