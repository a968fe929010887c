// Lines from a gpsd are whatever the server at the configured address sends. Each line of the
// input is read as a TPV report and, when it is one, turned into the stored position and the
// grid it proposes; each line is also read as the "gps_source" setting and as a host.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/meshcore/gps_client.h"
#include "daemon/stationdb/stations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static gps_grid_follow_state follow{};
    const char *text = reinterpret_cast<const char *>(data);
    size_t start = 0;
    while (start <= size) {
        const char *nl = static_cast<const char *>(std::memchr(text + start, '\n', size - start));
        const size_t end = nl ? size_t(nl - text) : size;
        // The line in a buffer of its own length, so a read past it is caught.
        const std::string line(text + start, end - start);
        gps_tpv tpv{};
        if (gps_tpv_parse(line.data(), line.size(), &tpv) && tpv.has_position) {
            if (!(std::fabs(tpv.lat) <= 90 && std::fabs(tpv.lon) <= 180)) std::abort();
            station_position pos{};
            gps_tpv_to_position(&tpv, 1700000000, &pos);
            char grid[9] = "";
            gps_grid_follow(&follow, "FN31pr", tpv.lat, tpv.lon, grid);
            if (std::strlen(grid) > 8) std::abort();
        }
        char host[64];
        int port = 0;
        gps_source_parse(line.c_str(), host, sizeof host, &port);
        if (std::strlen(host) >= sizeof host || port < 0 || port > 65535) std::abort();
        gps_host_valid(line.c_str());
        start = end + 1;
    }
    return 0;
}
