// A running zevrad for the command benchmarks: a temporary data folder whose station database is
// filled before the daemon starts, a signed-in client, and timed round trips with their median.
// Benchmark thread only; the station owns the daemon and its folder.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/log.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

struct RunningStation {
    TestTempDir tmp{"zevra-bench"};
    ZevradChild z;
    StationOperator op;
    uint16_t port = 0;
    std::string bin_dir = ZEVRA_BIN_DIR;  // the build whose zevrad runs (a benchmark may run another's)

    // Fills the database (seed may be null), then starts the daemon with any further options and
    // signs in; false on failure.
    bool start(const std::function<void(station_manager *)> &seed, const std::vector<std::string> &extra = {}) {
        static bool quiet = [] {
            log_init(0);
            log_set_level(LOG_SINK_STDOUT, LOG_ERROR);
            return true;
        }();
        (void)quiet;
        const std::string db = tmp.path + "/zevra.db";
        if (seed) {
            station_manager *sm = station_manager_create(db.c_str(), 0);
            if (!sm) return false;
            seed(sm);
            station_manager_destroy(sm);
        }
        port = test_free_udp_port();
        std::vector<std::string> args = {"--db",  db,     "--password", STATION_PAIR_PASSWORD,
                                         "--audio", "null", "--callsign", "N0AAA"};
        args.insert(args.end(), extra.begin(), extra.end());
        return z.start(bin_dir + "/zevrad", tmp.path, port, args) && op.sign_in(port);
    }

    // The answer and its round-trip time in ms.
    std::string timed(const std::string &body, double *ms) {
        const auto t0 = std::chrono::steady_clock::now();
        std::string r = op.cmd(body);
        *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        return r;
    }
};

inline double bench_median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The value below which the fraction q (0..1) of the times lie; -1 when there are none.
inline double bench_quantile(std::vector<double> v, double q) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const size_t at = static_cast<size_t>(q * double(v.size()));
    return v[at < v.size() ? at : v.size() - 1];
}
