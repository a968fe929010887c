// The send-side benchmarks' station: a station database on a fresh file, an event loop free to
// send (not inhibited) and the send side's record on it. Logging is started once, silenced.
#pragma once

#include "common/log.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/nets/nets_wiring.h"
#include "daemon/mac/mac_route.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/support/test_temp.h"

inline void sendq_bench_quiet_log() {
    static bool once = [] {
        log_init(0);
        log_set_stdout_suppressed(true);
        return true;
    }();
    (void)once;
}

struct sendq_bench_station {
    TestTempDir dir{"zevra-sendq-bench"};
    station_manager *sm = nullptr;
    event_loop *loop = nullptr;
    sendq *sq = nullptr;
    sendq_bench_station() {
        sendq_bench_quiet_log();
        sm = station_manager_create((dir.path + "/s.db").c_str(), 3600);
        event_loop_config cfg{"W1AW", "FN31", 256, 128};
        loop = event_loop_create(&cfg);
        mac_attach(loop);
        calibration_attach(loop);
        nets_handlers_install(loop);
        event_loop_set_station_manager(loop, sm);
        air_inhibit_hold_at_once(loop, false);
        air_inhibit_set_phase(loop, 0);
        sq = sendq_create(loop);
    }
    ~sendq_bench_station() {
        sendq_destroy(sq);
        event_loop_destroy(loop);
        station_manager_destroy(sm);
    }
};
