/*
 * Starts the real zevrad program on a database that looks as if a crash had interrupted sending,
 * and checks what startup recovery does to it. The rows are prepared through a station manager and
 * raw SQL, both closed before the daemon opens the file. After the daemon has stopped, its output
 * and the stored rows are compared with what recovery should leave.
 */
#include <gtest/gtest.h>

#include <string>

#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"
#include "tests/support/zevrad_child.h"

namespace {

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

size_t count_of(const std::string &text, const std::string &needle) {
    // The search moves on by one character, so overlapping matches count too: "aa" occurs twice in
    // "aaa".
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The real daemon started on a station database whose outbox was left mid-flight by a crash.
TEST(OutboxRecoveryZevrad, StartMovesInterruptedRowsBackToDraft) {
    log_init(0);
    log_set_stdout_suppressed(true);
    TempDir dir;
    std::string db = dir.file("zevra.db");
    {
        station_manager *sm = station_manager_create(db.c_str(), 0);
        ASSERT_NE(sm, nullptr);
        const uint8_t body[] = {'h', 'i'};
        // Ids follow this order from 1 to 4, and the SQL below relies on it.
        const int32_t states[] = {OUTBOX_AIRING, OUTBOX_PENDING, OUTBOX_DEFERRED, OUTBOX_SENT};
        for (int32_t s : states)
            ASSERT_GT(
                station_manager_outbox_add(sm, nullptr, "K1ABC", 0, body, sizeof body, s, OUTBOX_KIND_TEXT),
                0);
        station_manager_destroy(sm);
        RawDb raw(db);
        // A deferred row by itself is normal and is left alone; this error text is what marks row
        // 3 as an interrupted deposit.
        ASSERT_TRUE(raw.exec("UPDATE outbox SET error='cms deposit in flight (gw)' WHERE id=3"));
        ASSERT_TRUE(raw.exec("UPDATE outbox SET error='acked' WHERE id=4"));
    }
    std::string sent_before;
    {
        RawDb raw(db);
        // Taking in the attempts and the update time means that even a rewrite with the same state
        // would be noticed.
        sent_before =
            raw.text("SELECT state||'|'||attempts||'|'||error||'|'||updated_ms FROM outbox WHERE id=4");
    }

    ZevradChild d;
    ASSERT_TRUE(d.start(kZevrad, dir.path, test_free_udp_port()));
    ASSERT_TRUE(d.wait_for_output("Event loop starting...", 15000)) << d.output();
    EXPECT_EQ(d.stop(), 0) << d.output();
    std::string out = d.output();
    // The figure 2 covers the airing row and the pending one, although the message names only
    // AIRING.
    EXPECT_EQ(count_of(out, "Outbox recovery: 2 AIRING row(s) moved to DRAFT"), 1u) << out;
    EXPECT_EQ(
        count_of(out, "Outbox recovery: 1 row(s) with an interrupted mailserver deposit moved to DRAFT"), 1u)
        << out;
    // Three draft events and three state events in all mean that no other row changed state, the
    // sent one included.
    EXPECT_EQ(count_of(out, "state=0 name=draft"), 3u) << out;
    EXPECT_EQ(count_of(out, "outbox_state "), 3u) << out;

    RawDb raw(db);
    EXPECT_EQ(raw.column_texts("SELECT id||'|'||state||'|'||error FROM outbox WHERE id<=3 ORDER BY id"),
              (std::vector<std::string>{"1|0|crashed-during-airing-recovered-to-draft",
                                        "2|0|unaired-on-restart-recovered-to-draft",
                                        "3|0|mailserver-deposit-interrupted-recovered-to-draft"}));
    EXPECT_EQ(raw.text("SELECT state||'|'||attempts||'|'||error||'|'||updated_ms FROM outbox WHERE id=4"),
              sent_before);
}

}  // namespace
