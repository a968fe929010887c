// One real zevrad with the test radio on the hub's audio air (sample clock) where the hub plays
// WWV while the radio sits on a WWV dial: WWV's time runs delta_ms ahead of the station's clock
// and the radio's dial reads radio_ppm high. For the WWV tests and benchmarks. Single-threaded.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/platform.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_time.h"

// Starts the hub and the station N0AAA (node 1) with the test radio, signs op in and puts the
// radio on 7,074 kHz, read back; false (the cause on standard error) when something did not start.
inline bool wwv_station_start(AirHubRun &run, StationOperator &op, int64_t delta_ms, double radio_ppm) {
    const std::string data = run.dir.path + "/node1";
    mkdir(data.c_str(), 0700);
    station_manager *sm = station_manager_create((data + "/zevra.db").c_str(), 3600);
    // The radio's dial is read every 40 polls: at 50 ms, every 2 s.
    const bool stored = sm && station_manager_setting_set(sm, "rig_kind", "dummy") &&
                        station_manager_setting_set(sm, "rig_poll_ms", "50");
    station_manager_destroy(sm);
    if (!stored) {
        std::fprintf(stderr, "wwv_station_start: the test radio could not be stored\n");
        return false;
    }
    // The station's clock starts at the computer's (after this version was made); the hub dates
    // what it plays from the same start.
    const int64_t wall_ms = platform_os_wall_ms();
    AirHubOptions o;
    o.nodes = 1;
    o.callsigns = {"N0AAA"};
    o.env = {"ZEVRA_SAMPLE_CLOCK_WALL_MS=" + std::to_string(wall_ms)};
    char ppm[32];
    std::snprintf(ppm, sizeof ppm, "%.6f", radio_ppm);
    o.wwv = {"1:" + std::to_string(wall_ms) + ":" + std::to_string(delta_ms) + ":" + ppm};
    o.extra = {"--password", STATION_PAIR_PASSWORD};
    if (!run.start(o)) {
        std::fprintf(stderr, "wwv_station_start: the hub or the daemon did not start\n");
        return false;
    }
    if (!op.sign_in(run.ports[0])) {
        std::fprintf(stderr, "wwv_station_start: no sign-in: %s\n", op.sign_in_reply.c_str());
        return false;
    }
    if (!run.nodes[0]->wait_for_output("rig_thread_create", test_wait_ms(30000))) return false;
    const std::string set = op.cmd("\"command\":\"set_rig_freq\",\"hz\":7074000");
    if (set.find("\"type\":\"set_rig_freq\"") == std::string::npos) {
        std::fprintf(stderr, "wwv_station_start: the radio was not tuned: %s\n", set.c_str());
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(30000));
    while (std::chrono::steady_clock::now() < end) {
        if (op.cmd("\"command\":\"get_rig\"").find("\"freq_hz\":7074000") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "wwv_station_start: the radio's dial was not read back\n");
    return false;
}

