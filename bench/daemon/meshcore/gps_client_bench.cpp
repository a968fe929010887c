// A TPV report from gpsd to the stored own position: parsing the line, the stored form and the
// station database write (goal: 50 ms a fix).
#include <benchmark/benchmark.h>

#include <string>

#include "common/log.h"
#include "daemon/meshcore/gps_client.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/stations.h"
#include "tests/support/test_temp.h"

namespace {

void BM_TpvToStoredPosition(benchmark::State &state) {
    log_init(0);
    log_set_stdout_suppressed(true);
    TestTempDir dir("zevra-gps-bench");
    station_manager *sm = station_manager_create((dir.path + "/zevra.db").c_str(), 3600);
    station_manager_ensure_own(sm, "N0GPS", "JN97");
    const std::string line =
        "{\"class\":\"TPV\",\"device\":\"/dev/ttyACM0\",\"mode\":3,\"time\":\"2026-12-15T12:00:07.000Z\",\"ept\":0.005,"
        "\"lat\":47.500000000,\"lon\":19.050000000,\"altHAE\":160.0000,\"altMSL\":120.0000,\"alt\":120.0000,"
        "\"track\":12.3,\"magtrack\":4.9727,\"magvar\":5.0,\"speed\":1.250,\"geoidSep\":40.000,\"eph\":17.100}";
    int64_t t = 1700000000;
    for (auto _ : state) {
        gps_tpv tpv;
        gps_tpv_parse(line.data(), line.size(), &tpv);
        station_position pos;
        gps_tpv_to_position(&tpv, t++, &pos);
        station_manager_update_position(sm, "N0GPS", &pos);
    }
    station_manager_destroy(sm);
}
BENCHMARK(BM_TpvToStoredPosition)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
