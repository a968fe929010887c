// The station's traffic on a real WAL file: outbox adds and state changes with bundles, the
// start-up recovery, received messages and CRC lookups over a large table, mail inserts and the
// scoped mailbox list, a due relay take, the attention digest, and how long a loop-side call
// waits while another thread scrubs the database.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/arena.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/callsign.h"
#include "daemon/stationdb/attention_digest.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"

namespace {

// sizeof counts the closing zero as well, so the benchmarks pass 57 bytes for 56 characters.
const uint8_t kBody[] = "a chat line of ordinary length for the outbox benchmarks";

station_manager *open_db(const TempDir &dir) {
    log_init(0);
    log_set_stdout_suppressed(true);
    log_set_level(LOG_SINK_STDOUT, LOG_WARN);
    log_set_category_level(LOG_CAT_GENERAL, LOG_WARN);
    return station_manager_create(dir.file("bench.db").c_str(), 0);
}

// Runs fn(i) for i < n inside one transaction on the manager's connection.
template <typename Fn>
void bulk(station_manager *sm, int n, Fn fn) {
    // fn runs while this thread holds the manager's lock and calls manager functions from there.
    // It must not begin a transaction of its own, since SQLite does not nest BEGIN.
    station_manager_lock(sm);
    sqlite3_exec(station_manager_db(sm), "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < n; ++i) fn(i);
    sqlite3_exec(station_manager_db(sm), "COMMIT;", nullptr, nullptr, nullptr);
    station_manager_unlock(sm);
}

// The record only points at body, so the caller's text must stay alive until the record has been
// used.
received_message message(int i, const char *body) {
    received_message m{};
    m.body = (const uint8_t *)body;
    m.length = (int64_t)std::strlen(body);
    // An odd multiplier maps 65536 consecutive numbers to 65536 different CRCs: 1 gives 40503, 2
    // gives 81006 - 65536 = 15470. From message 65536 on the values repeat, so a table of 100000
    // holds every CRC at least once.
    m.crc16 = (uint16_t)(i * 40503u);
    m.sender = i % 2 ? "K1ABC" : "W2XYZ";
    m.receiver = i % 3 ? "N0ME" : "0CQCQCQ";
    m.kind = 1;
    m.complete = true;
    m.channel = -1;
    // Zero, which the initialiser leaves, is a possible CRC; -1 is not.
    m.orig_crc16 = -1;
    return m;
}

void fill_messages(station_manager *sm, int n) {
    bulk(sm, n, [&](int i) {
        // The buffer lives for one call of the callback, which covers the recording below.
        char body[64];
        std::snprintf(body, sizeof body, "message number %d with some words", i);
        received_message m = message(i, body);
        station_manager_record_message(sm, &m);
    });
}

// Expands to several statements and a bare return, so it fits only at the top of a function
// returning void. The folder is declared before the manager is opened and outlives it; each
// benchmark destroys the manager itself at its end.
#define OPEN_OR_SKIP(sm, dir)                         \
    TempDir dir;                                      \
    station_manager *sm = open_db(dir);               \
    if (!sm) {                                        \
        state.SkipWithError("database did not open"); \
        return;                                       \
    }

// Nothing is removed between iterations, so the outbox grows by one row with each add.
void BM_OutboxAdd(benchmark::State &state) {
    OPEN_OR_SKIP(sm, dir);
    for (auto _ : state)
        benchmark::DoNotOptimize(station_manager_outbox_add(sm, "c", "K1ABC", 0, kBody, sizeof kBody, 1, 1));
    station_manager_destroy(sm);
}
BENCHMARK(BM_OutboxAdd)->Unit(benchmark::kMicrosecond);

// A bundle head entering airing with N open members: the cascade, its savepoint and N + 1 events.
void BM_SetStateAiring(benchmark::State &state) {
    OPEN_OR_SKIP(sm, dir);
    const int members = (int)state.range(0);
    // The head comes first because the members are tied to it by its id. With argument 0 there are
    // no members and the head is alone.
    int64_t head = station_manager_outbox_add(sm, nullptr, "K1ABC", 0, kBody, sizeof kBody, 1, 4);
    for (int i = 0; i < members; ++i) {
        int64_t m = station_manager_outbox_add(sm, nullptr, "K1ABC", 0, kBody, sizeof kBody, 1, 4);
        station_manager_outbox_set_bundle_of(sm, m, head);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(station_manager_outbox_set_state(sm, head, OUTBOX_AIRING, nullptr));
    station_manager_destroy(sm);
}
BENCHMARK(BM_SetStateAiring)->Arg(0)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_RecoveryOf1000Rows(benchmark::State &state) {
    OPEN_OR_SKIP(sm, dir);
    bulk(sm, 1000, [&](int i) {
        station_manager_outbox_add(sm, nullptr, "K1ABC", 0, kBody, sizeof kBody, i % 2 ? 1 : 2, 1);
    });
    for (auto _ : state) {
        state.PauseTiming();
        // A bulk run of one serves as lock and transaction around the raw update. It sets every
        // row back to the same state before each recovery, outside the measured time; without it,
        // later iterations would start from what the previous recovery left.
        bulk(sm, 1, [&](int) {
            sqlite3_exec(station_manager_db(sm), "UPDATE outbox SET state=2, error=NULL;", nullptr, nullptr,
                         nullptr);
        });
        state.ResumeTiming();
        benchmark::DoNotOptimize(station_manager_outbox_recover_airing_to_draft(sm));
    }
    station_manager_destroy(sm);
}
BENCHMARK(BM_RecoveryOf1000Rows)->Unit(benchmark::kMillisecond);

void BM_RecordMessage(benchmark::State &state) {
    OPEN_OR_SKIP(sm, dir);
    fill_messages(sm, (int)state.range(0));
    int i = 0;
    for (auto _ : state) {
        // Counting from 0 again gives the CRC, sender and receiver of a message already filled in,
        // but with another text. The table also grows by one row per iteration.
        received_message m = message(i++, "a newly heard line of text");
        benchmark::DoNotOptimize(station_manager_record_message(sm, &m));
    }
    station_manager_destroy(sm);
}
BENCHMARK(BM_RecordMessage)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_CrcLookup(benchmark::State &state) {
    OPEN_OR_SKIP(sm, dir);
    fill_messages(sm, (int)state.range(0));
    uint8_t buf[256];
    int32_t kind;
    int i = 0;
    for (auto _ : state) {
        // Repeats the CRC formula of message(), and 100000 matches the benchmark's argument, so
        // every CRC asked for was filled in. Odd numbers were stored with sender K1ABC and even
        // ones with W2XYZ, and the repeat after 65536 keeps that parity, so the odd half of the
        // lookups name a stored pair.
        uint16_t crc = (uint16_t)((i++ % 100000) * 40503u);
        benchmark::DoNotOptimize(
            station_manager_get_message_by_crc16(sm, crc, "K1ABC", nullptr, buf, sizeof buf, &kind));
    }
    station_manager_destroy(sm);
}
BENCHMARK(BM_CrcLookup)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A miss: nothing under the CRC in either store (the question asked of every offer).
void BM_CrcHasMiss(benchmark::State &state) {
    // The sender makes the miss: message() uses K1ABC and W2XYZ, not N9NONE, while the filled
    // table holds every 16-bit CRC.
    OPEN_OR_SKIP(sm, dir);
    fill_messages(sm, (int)state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(station_manager_has_message_by_crc16(sm, 1, "N9NONE", nullptr));
    station_manager_destroy(sm);
}
BENCHMARK(BM_CrcHasMiss)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The record's body points into the string added to keep. That vector must not reallocate while
// the record is in use, since a string may hold short text inside itself and would take it along
// when moved. Both callers reserve room first.
payload_mail_record bench_mail(int i, std::vector<std::string> &keep) {
    payload_mail_record m{};
    m.version = 2;
    m.to_count = 2;
    callsign_compress(i % 2 ? "N0ME" : "W2XYZ", m.to[0]);
    callsign_compress("K9CC", m.to[1]);
    keep.push_back("mail body number " + std::to_string(i));
    m.body = (const uint8_t *)keep.back().data();
    m.body_len = (uint32_t)keep.back().size();
    return m;
}

void fill_mail(station_manager *sm, int n) {
    std::vector<std::string> keep;
    keep.reserve((size_t)n);
    bulk(sm, n, [&](int i) {
        payload_mail_record m = bench_mail(i, keep);
        station_manager_mail_insert(sm, &m, "K1ABC", "N0ME", (uint16_t)i, m.body, m.body_len, 1000 + i, 0,
                                    nullptr, -1, nullptr);
    });
}

void BM_MailInsert(benchmark::State &state) {
    OPEN_OR_SKIP(sm, dir);
    const int n = (int)state.range(0);
    fill_mail(sm, n);
    std::vector<std::string> keep;
    keep.reserve(1 << 16);
    // Goes on after the filled mails, so the first new one is number 10000 with body "mail body
    // number 10000".
    int i = n;
    for (auto _ : state) {
        // Emptied when full, before the next body is added, so keep never reallocates under a live
        // record. clear() leaves the capacity as it is, and the earlier mails have been inserted
        // by then.
        if (keep.size() == keep.capacity()) keep.clear();
        payload_mail_record m = bench_mail(i, keep);
        benchmark::DoNotOptimize(station_manager_mail_insert(sm, &m, "K1ABC", "N0ME", (uint16_t)i, m.body,
                                                             m.body_len, 1000 + i, 0, nullptr, -1, nullptr));
        ++i;
    }
    station_manager_destroy(sm);
}
BENCHMARK(BM_MailInsert)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_MailListScoped(benchmark::State &state) {
    OPEN_OR_SKIP(sm, dir);
    fill_mail(sm, (int)state.range(0));
    arena *a = arena_create(0);
    for (auto _ : state) {
        // Takes back the previous list's memory, so the arena does not grow with the iterations;
        // rows from the iteration before are invalid from here on.
        arena_reset(a);
        mail_summary *rows;
        int n;
        benchmark::DoNotOptimize(
            station_manager_mail_list_scoped(sm, 50, 0, 4000, MAIL_SCOPE_OURS, "N0ME", a, &rows, &n));
    }
    arena_destroy(a);
    station_manager_destroy(sm);
}
BENCHMARK(BM_MailListScoped)->Arg(10000)->Unit(benchmark::kMillisecond);

// One due seeking row among 1000 waiting ones, taken and put back.
void BM_RelayTakeDue(benchmark::State &state) {
    OPEN_OR_SKIP(sm, dir);
    // Read once, so every time below is relative to the same instant and does not drift during the
    // run.
    int64_t now = (int64_t)platform_time_ms();
    bulk(sm, (int)state.range(0), [&](int i) {
        char dest[16];
        std::snprintf(dest, sizeof dest, "D%05d", i);
        station_manager_relay_pending_seek_ex(sm, (uint16_t)i, dest, i + 1, now + 3600000, 5, false, 0, 0,
                                              false);
    });
    relay_pending_row row{};
    // Takes out row 7, whose name "D00007" matches the format above, to get a filled record to
    // change. The argument must therefore be at least 8.
    station_manager_relay_pending_take_seeking(sm, 7, "D00007", &row);
    // Moves its creation to 1000 s before now; it then goes back with the same hour-ahead time the
    // other rows were given.
    row.created_ms = now - 1000000;
    station_manager_relay_pending_rearm(sm, &row, now + 3600000);
    for (auto _ : state) {
        bool got = station_manager_relay_pending_take_seek(sm, now, 1000, now, &row);
        state.PauseTiming();
        // Puts the row back unmeasured, so the next take finds it again. Without a take there is
        // no new row to put back.
        if (got) station_manager_relay_pending_rearm(sm, &row, now + 3600000);
        state.ResumeTiming();
    }
    station_manager_destroy(sm);
}
BENCHMARK(BM_RelayTakeDue)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_AttentionCollect(benchmark::State &state) {
    OPEN_OR_SKIP(sm, dir);
    // N0ME is the receiver of two in three messages, 66666 of 100000.
    fill_messages(sm, (int)state.range(0));
    attention_digest d;
    for (auto _ : state) benchmark::DoNotOptimize(station_manager_attention_collect(sm, "N0ME", &d));
    station_manager_destroy(sm);
}
BENCHMARK(BM_AttentionCollect)->Arg(100000)->Unit(benchmark::kMillisecond);

// A loop-side lookup's longest wait while another thread scrubs (VACUUM) the database.
void BM_LoopWaitDuringScrub(benchmark::State &state) {
    OPEN_OR_SKIP(sm, dir);
    fill_messages(sm, (int)state.range(0));
    for (auto _ : state) {
        // Written by the scrub thread and read by this one, hence atomic. Each iteration has its
        // own flag.
        std::atomic<bool> done{false};
        std::thread scrub([&] {
            station_manager_scrub(sm);
            done = true;
        });
        int64_t longest_us = 0;
        while (!done) {
            auto t0 = std::chrono::steady_clock::now();
            // Asked without a pause, so some lookup is under way or about to start whenever the
            // scrub holds the database. Only the time matters; the answer is dropped.
            station_manager_has_message_by_crc16(sm, 1234, nullptr, nullptr);
            auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
            longest_us = std::max<int64_t>(longest_us, us.count());
        }
        // Must come before the flag goes out of scope, because the thread refers to it, and
        // because destroying an unjoined thread ends the program.
        scrub.join();
        // Each scrub overwrites the counter, so the report shows the longest wait of the last one.
        state.counters["longest_wait_ms"] = (double)longest_us / 1000.0;
    }
    station_manager_destroy(sm);
}
BENCHMARK(BM_LoopWaitDuringScrub)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
