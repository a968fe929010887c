// One pass of the MeshCore chat tick over a station database holding 100,000 lines of which 64
// are the station's unfinished lines waiting for their radio (goal: 2 ms, and no write when
// nothing changed: the "writes" counter is the change sequences taken while timing).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "common/log.h"
#include "daemon/meshcore/mc_chat.h"
#include "daemon/meshcore/mc_chat_store.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/support/test_temp.h"

namespace {

const char *const kBoard = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

void BM_ChatTick(benchmark::State &state) {
    log_init(0);
    log_set_stdout_suppressed(true);
    TestTempDir dir("zevra-mc-chat-bench");
    station_manager *sm = station_manager_create((dir.path + "/zevra.db").c_str(), 3600);
    sm_mc_meta_set(sm, "board", kBoard);
    const std::string fill =
        std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100000) "
                    "INSERT INTO meshcore_chat(seq,board,kind,text,raw,rx_ms,mine,state) "
                    "SELECT i,'") + kBoard + "','channel','a heard line','Someone: a heard line',i,"
                    "CASE WHEN i%1500=0 THEN 1 ELSE 0 END,CASE WHEN i%1500=0 THEN 'waiting_link' ELSE 'received' END "
                    "FROM n;";
    sqlite3_exec(station_manager_db(sm), fill.c_str(), nullptr, nullptr, nullptr);
    mc_chat *chat = mc_chat_create(sm, nullptr, nullptr);
    mc_chat_tick(chat);  // settles every open line once
    const int64_t seq = sm_mc_last_seq(sm);
    for (auto _ : state) mc_chat_tick(chat);
    state.counters["writes"] = double(sm_mc_last_seq(sm) - seq);
    mc_chat_row rows[80];
    state.counters["open"] = sm_mc_open_lines(sm, kBoard, false, 0, rows, 80);
    mc_chat_destroy(chat);
    station_manager_destroy(sm);
}
BENCHMARK(BM_ChatTick)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
