// Two real zevrad processes on the simulated frames air (hub program, sample clock on), where A's
// bulk opener is lost on the air just after B keyed (a CTS for A's ask, or the acknowledgement of
// A's chat line). B's key-down arms its bulk lane provisionally, so A's frames are still searched
// on that grid, decoded and collected without a session; once the air is quiet the run goes to
// the orphan delivery, which recovers a message to everyone as A's.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/daemon/core/station_pair.h"

namespace {


// Both stations hear each other at 10 dB; A's first bulk opener is lost on the air.
bool start_pair(AirHubRun &run, StationOperator &a, StationOperator &b) {
    AirHubOptions o;
    o.air = "frames";
    o.links = {"1:2:10", "2:1:10"};
    o.drops = {"1:BULK/OPENER:1"};
    if (!station_pair_start(run, o, a, b)) return false;
    a.subscribe("log");
    b.subscribe("log");
    // The first beacons go out about 20 s in: a send keyed then can meet the other station's
    // beacon, which it cannot hear while it transmits. Each hears the other's first.
    return a.wait_event({"rx_heard", "cs=N0BBB"}, 60000) && b.wait_event({"rx_heard", "cs=N0AAA"}, 60000);
}

// The number of events holding every part that the station saw before the first holding `before`.
size_t count_before(const StationOperator &s, const std::vector<std::string> &parts, const std::string &before) {
    size_t n = 0;
    for (const std::string &e : s.seen) {
        if (e.find(before) != std::string::npos) break;
        bool all = true;
        for (const std::string &p : parts) all = all && e.find(p) != std::string::npos;
        n += all;
    }
    return n;
}

// Waits until an event holding every part comes after the first event holding `after`.
bool wait_after(StationOperator &s, const std::string &after, const std::vector<std::string> &parts,
                int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        bool seen_after = false;
        for (const std::string &e : s.seen) {
            seen_after = seen_after || e.find(after) != std::string::npos;
            bool all = seen_after;
            for (const std::string &p : parts) all = all && e.find(p) != std::string::npos;
            if (all) return true;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        s.pump(100);
    }
}

TEST(ZevradOrphan, ABroadcastWhoseOpenerWasLostIsRecoveredAfterOurAcknowledgement) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    ASSERT_TRUE(start_pair(run, a, b)) << run.hub.output() << station_pair_output(run);
    const std::string text = station_letters(1500, 77);
    ASSERT_NE(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hi b\"").find("queued"),
              std::string::npos);
    ASSERT_NE(a.cmd("\"command\":\"send\",\"dst\":\"0CQCQCQ\",\"message\":\"" + text + "\"").find("queued"),
              std::string::npos);
    ASSERT_TRUE(b.wait_event({"rx_sb_complete_ack_keyed", "from=N0AAA"}, 15000))
        << b.all_seen() << station_pair_output(run);
    ASSERT_TRUE(wait_after(b, "rx_sb_complete_ack_keyed", {"orphan_bulk_provisional_arm", "gap_len=9216"}, 5000))
        << b.all_seen() << station_pair_output(run);
    ASSERT_TRUE(a.wait_event({"tx_keying", "OPENER+BULK", "to=0CQCQCQ"}, 5000)) << a.all_seen();
    ASSERT_TRUE(b.wait_event({"rx_orphan_bulk_recovered", "from=N0AAA", "frames=2"}, 30000))
        << b.all_seen() << station_pair_output(run);
    // The message is stored before its delivery is told.
    ASSERT_TRUE(b.wait_event({"rx_message_delivered", "from=N0AAA", "to=0CQCQCQ"}, 5000)) << b.all_seen();
    EXPECT_EQ(count_before(b, {"rx_frame_decoded", "ch=BULK"}, "rx_orphan_bulk_recovered"), 2u) << b.all_seen();
    EXPECT_EQ(b.count({"rx_opener", "to=0CQCQCQ"}), 0u) << b.all_seen();
    EXPECT_EQ(station_db_query(station_db_path(run, 2),
                               "SELECT sender || '>' || receiver || ':' || CAST(body AS TEXT) FROM messages "
                               "WHERE sender = 'N0AAA' ORDER BY id"),
              (std::vector<std::string>{"N0AAA>N0BBB:hi b", "N0AAA>0CQCQCQ:" + text}));
}

TEST(ZevradOrphan, FramesOfALostOpenerAreDecodedOnTheGridArmedAfterOurCts) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    ASSERT_TRUE(start_pair(run, a, b)) << run.hub.output() << station_pair_output(run);
    ASSERT_NE(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + station_letters(1500, 77) + "\"").find("queued"),
              std::string::npos);
    ASSERT_TRUE(b.wait_event({"tx_cts", "to=N0AAA"}, 15000)) << b.all_seen() << station_pair_output(run);
    ASSERT_TRUE(wait_after(b, "tx_cts", {"orphan_bulk_provisional_arm", "gap_len=9216"}, 5000))
        << b.all_seen() << station_pair_output(run);
    ASSERT_TRUE(a.wait_event({"tx_keying", "OPENER+BULK", "to=N0BBB"}, 5000)) << a.all_seen();
    // Both frames are taken on the provisional grid and collected; the run goes to the orphan
    // delivery, which tries the stations heard as senders of a message to everyone: this one was
    // addressed to B, so no sender's check passes and nothing is delivered.
    ASSERT_TRUE(b.wait_event({"rx_orphan_bulk_unclaimed", "frames=2", "matches=0"}, 30000))
        << b.all_seen() << station_pair_output(run);
    // The two frames came before any opener of A's (A's retry, later, brings one).
    EXPECT_EQ(count_before(b, {"rx_frame_decoded", "ch=BULK"}, "rx_opener"), 2u) << b.all_seen();
    EXPECT_EQ(b.count({"rx_orphan_bulk_incomplete"}), 0u);
}

}  // namespace
