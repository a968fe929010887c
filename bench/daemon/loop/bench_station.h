// A station for the loop's benchmarks: a station database in a temporary folder and an event
// loop on it (not running), optionally with a store of received messages. Main thread only.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include <sqlite3.h>

#include "common/log.h"
#include "daemon/loop/event_loop.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/nets/nets_wiring.h"
#include "daemon/mac/mac_route.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/stations.h"
#include "tests/support/test_temp.h"

struct Station {
    explicit Station(const char *name, int messages = 0) : dir(name) {
        log_init(0);
        log_set_stdout_suppressed(true);
        const std::string path = dir.path + "/station.db";
        sm = station_manager_create(path.c_str(), 3600);
        if (messages > 0) {
            // One message through the store, then copies of it in one transaction: a message at a
            // time through the store takes minutes.
            const char body[] = "a stored message body";
            received_message m{};
            m.body = reinterpret_cast<const uint8_t *>(body);
            m.length = int64_t(sizeof body - 1);
            m.sender = "K2OTH";
            m.receiver = "K3DST";
            m.orig_crc16 = -1;
            m.kind = 1;
            m.complete = true;
            m.channel = -1;
            station_manager_record_message(sm, &m);
            station_manager_destroy(sm);
            sqlite3 *db = nullptr;
            sqlite3_open(path.c_str(), &db);
            sqlite3_exec(db, "BEGIN; CREATE TEMP TABLE seed AS SELECT * FROM messages; UPDATE seed SET id = NULL;",
                         nullptr, nullptr, nullptr);
            for (int i = 1; i < messages; ++i) {
                char sql[160];
                std::snprintf(sql, sizeof sql,
                              "UPDATE seed SET crc16 = %d, sender = '%s'; INSERT INTO messages SELECT * FROM seed;",
                              (i * 7919) & 0xffff, i % 2 ? "K1ASK" : "K2OTH");
                sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
            }
            sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            sm = station_manager_create(path.c_str(), 3600);
        }
        event_loop_config cfg{"W1AW", "FN31", 16, 16};
        loop = event_loop_create(&cfg);
        mac_attach(loop);
        calibration_attach(loop);
        nets_handlers_install(loop);
        event_loop_set_station_manager(loop, sm);
    }
    ~Station() {
        event_loop_destroy(loop);
        station_manager_destroy(sm);
    }
    // n stations heard, named by fmt from their index, with SNRs 0..19 dB.
    void hear(int n, const char *fmt) {
        for (int i = 0; i < n; ++i) {
            char cs[16];
            std::snprintf(cs, sizeof cs, fmt, i);
            station_manager_update(sm, cs, nullptr, float(i % 20), true);
        }
    }
    TestTempDir dir;
    station_manager *sm = nullptr;
    event_loop *loop = nullptr;
};

