// The CAT wire log and the trace: escaping, the records and their counters, discarded input, the
// health window's words and its ten-second rhythm, and the trace's entries at their limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/rig/rig_wire.h"
#include "tests/support/log_events.h"

namespace {

// Feeds hand-made bytes to the wire log and the trace and checks the captured log events, the
// counters and the trace records. The wire log keeps its switch, sequence numbers, counters and
// health window in shared state, so the fixture gives each of its tests a fresh start and switches
// the log off afterwards. The trace test runs without the fixture: it sets a stepped clock first,
// begins a record, which the later calls then fill, and ends the recording while that record still
// exists.
class RigWire : public ::testing::Test {
protected:
    // The reset lets a test expect seq 1 and exact counts whatever ran before it. Logging is
    // switched on last, so records start from that clean state.
    void SetUp() override {
        log_events_start();
        rig_wire_reset_for_test();
        rig_wire_set(true);
    }
    void TearDown() override { rig_wire_set(false); }
};

TEST_F(RigWire, RecordsEscapeAndTruncate) {
    const uint8_t civ[] = {0xFE, 0xFE, 0x94};
    rig_wire_tx("/dev/ttyUSB0", civ, 3);
    std::vector<uint8_t> hundred(100, 'A');
    // The quote needs an escape of its own, so this checks escaping and truncation in one record.
    hundred[0] = '"';
    rig_wire_rx("/dev/ttyUSB0", hundred.data(), hundred.size());
    rig_wire_tx("/dev/ttyUSB0", civ, 0);  // nothing for no bytes
    const auto records = log_events_named("cat_wire");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(log_event_text(records[0], "bytes"), "\\xFE\\xFE\\x94");
    EXPECT_EQ(log_event_int(records[0], "n"), 3);
    EXPECT_EQ(log_event_field(records[0], "truncated"), "false");
    EXPECT_EQ(log_event_int(records[0], "seq"), 1);
    // Only the first 96 bytes are shown: the quote as a backslash and a quote, then 95 of the 99
    // A's. The count n still gives all 100.
    EXPECT_EQ(log_event_text(records[1], "bytes"), "\\\"" + std::string(95, 'A'));
    EXPECT_EQ(log_event_int(records[1], "n"), 100);
    EXPECT_EQ(log_event_field(records[1], "truncated"), "true");
    rig_wire_verdict("/dev/ttyUSB0", RIG_WIRE_TIMEOUT, civ, 3, 0, false, 120);
    ASSERT_EQ(log_events_named("cat_verdict").size(), 1u);
    EXPECT_EQ(log_event_text(log_events_named("cat_verdict")[0], "verdict"), "timeout");
    // The verdict refers to the command's record, seq 1, although a read was logged after it.
    EXPECT_EQ(log_event_int(log_events_named("cat_verdict")[0], "tx_seq"), 1);
    rig_wire_set(false);
    rig_wire_tx("/dev/ttyUSB0", civ, 3);
    rig_wire_verdict("/dev/ttyUSB0", RIG_WIRE_VALID, civ, 3, 5, false, 30);
    EXPECT_EQ(log_events_named("cat_wire").size(), 2u);
    rig_wire_counts c;
    rig_wire_health(&c);
    // Verdicts are what count as exchanges, one timeout and one valid here; the writes and reads
    // around them add nothing.
    EXPECT_EQ(c.exchanges, 2u);  // counted also while off
    EXPECT_EQ(c.timeouts, 1u);
    EXPECT_EQ(c.valid, 1u);
    char small[6];
    // An escape is written whole or not at all. Each takes 4 characters, so a second would need 9
    // bytes with the end, and the sixth byte stays unused.
    EXPECT_EQ(rig_wire_escape(civ, 3, small, sizeof small), 4u);  // one escape and the end fit
    EXPECT_STREQ(small, "\\xFE");
    EXPECT_EQ(rig_wire_escape(civ, 3, nullptr, 8), 0u);
    EXPECT_STREQ(rig_wire_verdict_name(9), "invalid");
}

// 5000 waiting bytes: one record of the first 4096, counted; the rest purged unseen.
TEST_F(RigWire, FlushDropsWhatWaits) {
    struct port {
        size_t waiting = 5000;
        bool purged = false;
    } p;
    // Lambdas without captures have no state of their own, so each callback gets the port through
    // its pointer argument.
    const rig_wire_port_ops ops{
        .port = &p,
        .waiting = [](void *x) { return int(static_cast<port *>(x)->waiting); },
        .read_now =
            [](void *x, uint8_t *buf, int max) {
                auto *q = static_cast<port *>(x);
                // Hands out no more than is asked for and lowers the waiting count, so the input
                // drains as on a real port. Once 4096 of the 5000 bytes are taken, 904 are left
                // for the purge.
                const int n = int(q->waiting) < max ? int(q->waiting) : max;
                for (int i = 0; i < n; i++) buf[i] = 'x';
                q->waiting -= size_t(n);
                return n;
            },
        .purge = [](void *x) { static_cast<port *>(x)->purged = true; }};
    rig_wire_flush_input("/dev/ttyUSB0", &ops);
    const auto dropped = log_events_named("cat_wire");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(log_event_text(dropped[0], "dir"), "dropped");
    EXPECT_EQ(log_event_int(dropped[0], "n"), 4096);
    rig_wire_counts c;
    rig_wire_health(&c);
    // Counted in bytes, and only those that were read: the 904 purged ones appear neither here nor
    // in the record.
    EXPECT_EQ(c.dropped, 4096u);
    EXPECT_TRUE(p.purged);
}

TEST_F(RigWire, WindowWordsAndRhythm) {
    // The counts are filled by position, so the rows depend on the field order of rig_wire_counts.
    // The last row shows that a single nonzero count is enough for degraded without any exchange,
    // while an all-zero window is ok.
    struct row {
        rig_wire_counts w;
        const char *word;
    } rows[] = {{{3, 0, 0, 3, 0, 0, 0, 0}, "failing"},
                {{4, 3, 0, 1, 0, 0, 0, 0}, "degraded"},
                {{0, 0, 0, 0, 0, 0, 0, 0}, "ok"},
                {{2, 2, 0, 0, 0, 0, 0, 0}, "ok"},
                {{0, 0, 0, 0, 0, 0, 7, 0}, "degraded"}};
    for (const row &r : rows) EXPECT_STREQ(rig_wire_window_word(&r.w), r.word);
    EXPECT_STREQ(rig_wire_window_word(nullptr), "ok");
    rig_wire_tick(5000);  // opens the window only
    rig_wire_verdict("", RIG_WIRE_VALID, nullptr, 0, 1, false, 1);
    // This is 9999 ms after the window opened at 5000, one short of the ten seconds; the tick at
    // 15000 completes them.
    rig_wire_tick(14999);
    EXPECT_TRUE(log_events_named("cat_health").empty());
    rig_wire_tick(15000);
    ASSERT_EQ(log_events_named("cat_health").size(), 1u);
    EXPECT_EQ(log_event_text(log_events_named("cat_health")[0], "verdict"), "ok");
    EXPECT_EQ(log_event_int(log_events_named("cat_health")[0], "window_ms"), 10000);
    EXPECT_EQ(log_event_int(log_events_named("cat_health")[0], "exchanges"), 1);
}

TEST(RigTrace, EntriesAtTheirLimits) {
    rig_trace_record r;
    // Static, so that the clock's lambda can use it without a capture; the test moves time by
    // assigning to it.
    static int64_t now_us = 0;
    rig_trace_set_thread_clock([](void *) { return now_us; }, nullptr);
    now_us = 1000;
    rig_trace_begin(&r);
    EXPECT_TRUE(rig_trace_armed());
    const uint8_t cmd[] = {'F', 'A', ';'};
    rig_trace_tx(cmd, 3);
    now_us = 1500;
    rig_trace_rx(cmd, 2);
    now_us = 1700;
    rig_trace_rx(cmd + 2, 1);  // appended to the received entry
    rig_trace_wait(70000);
    rig_trace_wait(-5);
    // Five calls make four entries: the command, the two reads joined into one, and the two waits.
    EXPECT_EQ(r.count, 4);
    EXPECT_EQ(r.entries[1].count, 3);
    // Times count from the begin at 1000. The read at 1500 starts the entry at 500, and the one at
    // 1700 moves only its end, to 700.
    EXPECT_EQ(r.entries[1].start_us, 500u);
    EXPECT_EQ(r.entries[1].end_us, 700u);
    // A wait keeps its length in the count, held within 0 to 65535: 70000 is cut to the top and -5
    // raised to 0.
    EXPECT_EQ(r.entries[2].count, 65535);
    EXPECT_EQ(r.entries[3].count, 0);
    while (r.count < RIG_TRACE_ENTRIES) rig_trace_flush();
    // With every entry taken, a further send is not stored and only sets the overflow mark.
    rig_trace_tx(cmd, 3);
    EXPECT_TRUE(r.overflow);
    EXPECT_EQ(r.count, RIG_TRACE_ENTRIES);
    uint8_t joined[8];
    // The sent entry holds the same three bytes, so a result of 3 and not 6 shows that only
    // received entries are joined.
    EXPECT_EQ(rig_trace_join(&r, RIG_TRACE_RECEIVED, joined, sizeof joined), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(joined), 3), "FA;");
    // A read still extends a received entry at the end of a full record.
    rig_trace_record full;
    rig_trace_begin(&full);
    // Sends are not joined as reads are: each takes an entry, which leaves exactly one for the
    // reads below.
    for (int i = 0; i < RIG_TRACE_ENTRIES - 1; i++) rig_trace_tx(cmd, 1);
    rig_trace_rx(cmd, 1);
    rig_trace_rx(cmd, 1);
    EXPECT_FALSE(full.overflow);
    EXPECT_EQ(full.entries[RIG_TRACE_ENTRIES - 1].count, 2);
    std::vector<uint8_t> many(200, 'z');
    // This brings the entry to 202 bytes, more than it can keep, so it is marked truncated.
    rig_trace_rx(many.data(), many.size());
    EXPECT_EQ(full.entries[RIG_TRACE_ENTRIES - 1].truncated, 1);
    rig_trace_end();
    EXPECT_FALSE(rig_trace_armed());
    EXPECT_EQ(rig_trace_now_us(), 0);
    // Takes the stepped clock away again, so that later tests do not run on its frozen time.
    rig_trace_set_thread_clock(nullptr, nullptr);
}

}  // namespace
