#include "daemon/core/rx_wiring.h"

#include <string>

#include "daemon/core/cmd_stations.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/rxsessions/rx_sessions.h"

namespace {

// What the loop and the frame router ask of the stations stream and the receive sessions.
const el_rx_ops k_rx_ops{
    // Every station recorded as heard goes to the clients on the "stations" stream.
    .station_heard =
        [](event_loop *loop, const station_record *rec) {
            const std::string json = stations_event_json(rec, nullptr);
            if (!json.empty()) event_loop_publish(loop, "stations", json.c_str());
        },
    // The receive sessions answer the loop's questions about open sessions (the tick keeps the MAC
    // in RX_TRANSMISSION while one is open).
    .any_session_active = rx_any_session_active,
};

}  // namespace

void zevrad_rx_wire(event_loop *target) {
    event_loop_set_rx_ops(target, &k_rx_ops);
}

void zevrad_rx_unwire(event_loop *loop) {
    if (loop && event_loop_rx_ops(loop) == &k_rx_ops) event_loop_set_rx_ops(loop, nullptr);
}
