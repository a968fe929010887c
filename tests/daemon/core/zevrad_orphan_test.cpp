// Two real zevrad processes on the simulated frames air (hub program, sample clock on): B grants
// A's long message with a CTS, but A's opener never reaches B. B's key-down for the CTS arms its
// bulk lane provisionally, so A's frames are still searched on that grid, decoded and collected
// without a session; once the air is quiet the run is handed to the orphan delivery.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/core/station_pair.h"

namespace {

// Letters and digits that the envelope's compression cannot shrink much: two bulk frames' worth.
std::string long_text(size_t n) {
    static const char k_chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s(n, 'a');
    uint32_t seed = 77;
    for (char &c : s) {
        seed = seed * 1103515245u + 12345u;
        c = k_chars[(seed >> 16) % (sizeof k_chars - 1)];
    }
    return s;
}

TEST(ZevradOrphan, FramesOfALostOpenerAreDecodedOnTheGridArmedAfterOurCts) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "frames";
    o.links = {"1:2:10", "2:1:10"};
    o.drops = {"1:BULK/OPENER:1"};  // A's first opener is lost on the air
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    a.subscribe("log");
    b.subscribe("log");
    ASSERT_NE(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + long_text(1500) + "\"").find("queued"),
              std::string::npos);
    ASSERT_TRUE(b.wait_event({"tx_cts", "to=N0AAA"}, 15000)) << b.all_seen() << station_pair_output(run);
    ASSERT_TRUE(b.wait_event({"orphan_bulk_provisional_arm", "gap_len=9216"}, 5000, 2))
        << b.all_seen() << station_pair_output(run);
    ASSERT_TRUE(a.wait_event({"tx_keying", "OPENER+BULK", "to=N0BBB"}, 5000)) << a.all_seen();
    // Both frames are taken on the provisional grid and collected; the run goes to the orphan
    // delivery, which tries the stations heard as senders of a message to everyone: this one was
    // addressed to B, so no sender's check passes and nothing is delivered.
    ASSERT_TRUE(b.wait_event({"rx_orphan_bulk_unclaimed", "frames=2", "matches=0"}, 30000))
        << b.all_seen() << station_pair_output(run);
    // The two frames came before any opener of A's (A's retry, later, brings one).
    size_t frames = 0;
    for (const std::string &e : b.seen) {
        if (e.find("rx_opener") != std::string::npos) break;
        frames += e.find("rx_frame_decoded") != std::string::npos && e.find("ch=BULK") != std::string::npos;
    }
    EXPECT_EQ(frames, 2u) << b.all_seen();
    EXPECT_EQ(b.count({"rx_orphan_bulk_incomplete"}), 0u);
    EXPECT_EQ(station_db_query(station_db_path(run, 2), "SELECT count(*) FROM messages WHERE sender = 'N0AAA'"),
              std::vector<std::string>{"0"});
}

}  // namespace
