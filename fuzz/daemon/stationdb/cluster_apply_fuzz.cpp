// Journal entries pulled from another cluster member: station and link JSON applied into the
// replicated tables, then the lists read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/log.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/station_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static station_manager *sm = [] {
        log_init(0);
        log_set_stdout_suppressed(true);
        return station_manager_create(":memory:", 0);
    }();
    if (!sm) return 0;
    std::string detail((const char *)data, size);
    station_record st;
    link_record ln;
    station_manager_cluster_station_apply(sm, detail.c_str(), "m2", &st);
    station_manager_cluster_link_apply(sm, detail.c_str(), "m2", &ln);
    cluster_station_record stations[4];
    cluster_link_record links[4];
    station_manager_cluster_stations(sm, 1LL << 40, stations, 4);
    station_manager_cluster_links(sm, links, 4);
    return 0;
}
