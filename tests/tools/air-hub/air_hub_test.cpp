// Real zevrad processes on the zevra-air-hub program: lock-step ticks, the sample clock they
// share, the merged timeline, and silence once the hub is gone.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/air_hub_run.h"
#include "tests/support/test_time.h"
#include "tools/air-hub/air_hub.h"

namespace {

// Each row gives an option text and the link it must turn into. The text reads from:to:level,
// where the level is a number of dB or the word "off". "1:2:-6" gives from 1, to 2, on, -6 dB,
// while "2:1:off" must come out with on false and db 0. Trailing text after the number, as in
// "1:2:-6x", refuses the whole link.
TEST(AirHubLinks, Parse) {
    struct Row {
        const char *text;
        bool ok;
        air_hub_link link;
    };
    const Row rows[] = {
        {"1:2:-6", true, {1, 2, true, -6.0f}},
        {"2:1:off", true, {2, 1, false, 0.0f}},
        {"3:1:0", true, {3, 1, true, 0.0f}},
        {"1:2:", false, {}},
        {"1:2:loud", false, {}},
        {"1-2-3", false, {}},
        {"1:2:-6x", false, {}},
        {"", false, {}},
    };
    for (const Row &r : rows) {
        // A fresh zeroed link per row, so a field the parser leaves unset cannot pass on the value
        // from the row before.
        air_hub_link l{};
        EXPECT_EQ(air_hub_parse_link(r.text, &l), r.ok) << r.text;
        // A refused text is judged by the return value alone; what the parser leaves in the struct
        // is not pinned down.
        if (!r.ok) continue;
        EXPECT_EQ(l.from, r.link.from);
        EXPECT_EQ(l.to, r.link.to);
        EXPECT_EQ(l.on, r.link.on);
        // Exact float comparison is fine here because -6 and 0 have exact binary forms. A new row
        // with a level such as -6.1 must write it as a float literal to compare equal.
        EXPECT_EQ(l.db, r.link.db);
    }
}

// The text reads node:name:nth, and node and nth both count from 1, so a 0 in either place is
// refused. The name may hold a slash but may not be empty, and the count may not be left out:
// "2:PRESENCE/ACK" is refused, not read as the first.
TEST(AirHubDrops, Parse) {
    struct Row {
        const char *text;
        bool ok;
        uint32_t node;
        const char *name;
        uint32_t nth;
    };
    const Row rows[] = {
        {"2:PRESENCE/ACK:1", true, 2, "PRESENCE/ACK", 1},
        {"1:BULK/SB_OPENER:3", true, 1, "BULK/SB_OPENER", 3},
        {"2:PRESENCE/ACK:0", false, 0, "", 0},
        {"0:PRESENCE/ACK:1", false, 0, "", 0},
        {"2::1", false, 0, "", 0},
        {"2:PRESENCE/ACK", false, 0, "", 0},
        {"2:PRESENCE/ACK:x", false, 0, "", 0},
        {"", false, 0, "", 0},
    };
    for (const Row &r : rows) {
        air_hub_drop d{};
        EXPECT_EQ(air_hub_parse_drop(r.text, &d), r.ok) << r.text;
        if (!r.ok) continue;
        EXPECT_EQ(d.node, r.node);
        EXPECT_EQ(d.name, r.name);
        EXPECT_EQ(d.nth, r.nth);
    }
}

// The text reads node:name:from:byte:mask. "1:EMERG:4:1:0x80" gives node 1, from 4, byte 1 and
// mask 0x80; a decimal mask works too, 255 being 0xFF. Byte counts from 0 while node and from
// count from 1. A colon inside the name makes one field too many, so "1:A:B:1:1:1" is refused.
TEST(AirHubAlters, Parse) {
    struct Row {
        const char *text;
        bool ok;
        uint32_t node, from, byte;
        uint8_t mask;
        const char *name;
    };
    const Row rows[] = {
        {"1:EMERG:4:1:0x80", true, 1, 4, 1, 0x80, "EMERG"},
        {"2:PRESENCE/ACK:1:0:255", true, 2, 1, 0, 0xFF, "PRESENCE/ACK"},
        {"1:EMERG:4:1:0", false, 0, 0, 0, 0, ""},      // a mask of 0 changes nothing
        {"1:EMERG:4:1:256", false, 0, 0, 0, 0, ""},    // one byte's mask
        {"1:EMERG:0:1:1", false, 0, 0, 0, 0, ""},      // frames count from 1
        {"0:EMERG:1:1:1", false, 0, 0, 0, 0, ""},
        {"1::1:1:1", false, 0, 0, 0, 0, ""},
        {"1:EMERG:1:1", false, 0, 0, 0, 0, ""},
        {"1:EMERG:1:-1:1", false, 0, 0, 0, 0, ""},
        {"1:EMERG:1:x:1", false, 0, 0, 0, 0, ""},
        {"1:A:B:1:1:1", false, 0, 0, 0, 0, ""},
        {"", false, 0, 0, 0, 0, ""},
    };
    for (const Row &r : rows) {
        air_hub_alter a{};
        EXPECT_EQ(air_hub_parse_alter(r.text, &a), r.ok) << r.text;
        if (!r.ok) continue;
        EXPECT_EQ(a.node, r.node);
        EXPECT_EQ(a.name, r.name);
        EXPECT_EQ(a.from, r.from);
        EXPECT_EQ(a.byte, r.byte);
        EXPECT_EQ(a.mask, r.mask);
    }
}

// The hub's closing counts of one node: "node=N tx=... seq_errors=... extra=...".
uint64_t hub_count(const std::string &out, uint32_t node, const std::string &key) {
    // The space after the number keeps node 1 from matching a line of node 10.
    const size_t line = out.find("air-hub: node=" + std::to_string(node) + " ");
    // A missing line gives the largest value, which fails the callers' checks: it is not 0, and
    // for tx adding 1 wraps it to 0, below the tick count.
    if (line == std::string::npos) return UINT64_MAX;
    const size_t at = out.find(" " + key + "=", line);
    // The 2 skips the space before the key and the equals sign after it, which leaves the number
    // at the front.
    return std::strtoull(out.c_str() + at + key.size() + 2, nullptr, 10);
}

// Gives 0 when the closing line is missing, which fails the caller's lower bound on ticks. The 15
// is the length of "air-hub: ticks=".
uint64_t hub_ticks(const std::string &out) {
    const size_t at = out.find("air-hub: ticks=");
    return at == std::string::npos ? 0 : std::strtoull(out.c_str() + at + 15, nullptr, 10);
}

// The parameter is the name of the air: it is handed to the hub's options and looked for again in
// what the daemons report.
class ThreeDaemons : public ::testing::TestWithParam<const char *> {};

TEST_P(ThreeDaemons, ShareOneClockInLockStep) {
    AirHubRun run(ZEVRA_BIN_DIR);
    AirHubOptions o;
    o.nodes = 3;
    o.air = GetParam();
    ASSERT_TRUE(run.start(o)) << run.hub.output();
    ASSERT_TRUE(run.wait_timeline(
        [](const auto &t) {
            // This counts reports whoever sent them, so one node reporting three times would end
            // the wait too. The check for exactly one per node comes after the run.
            int seen = 0;
            for (const auto &e : t) seen += e.event == "audio_air";
            return seen >= 3;
        },
        10000))
        << run.hub.output();
    // The sanitizer build on a loaded machine runs many times slower: only a stalled hub fails.
    ASSERT_TRUE(run.wait_tick(1000, 20000)) << run.hub.output();
    // The hub prints its counts as it ends, so they are read from the text taken after the stop.
    const std::string out = run.stop_all();
    const uint64_t ticks = hub_ticks(out);
    EXPECT_GE(ticks, 1000u) << out;
    for (uint32_t node = 1; node <= 3; node++) {
        EXPECT_EQ(run.count("audio_air", node), 1u) << node;
        std::string air_line;
        for (const auto &e : run.timeline())
            if (e.event == "audio_air" && e.node == node) air_line = e.text;
        EXPECT_NE(air_line.find(std::string("\"air\":\"") + GetParam() + "\""), std::string::npos)
            << air_line;
        // One transmit datagram per node per tick, sequences rising by 1.
        EXPECT_GE(hub_count(out, node, "tx") + 1, ticks) << out;
        EXPECT_EQ(hub_count(out, node, "seq_errors"), 0u) << out;
        EXPECT_EQ(hub_count(out, node, "extra"), 0u) << out;
        // Each block of 512 samples moved the daemon's clock by 42.666 ms: the stop line's stamp is
        // the samples it read at 12000/s.
        const std::string log = run.nodes[node - 1]->output();
        const size_t stop = log.find("Audio thread stopped: read=");
        ASSERT_NE(stop, std::string::npos) << log;
        // The 27 is the length of the text searched for. 1000 ticks of 512 samples are 512000
        // samples, which gives 42.67 s.
        const double read_s = std::strtod(log.c_str() + stop + 27, nullptr) / 12000.0;
        // Searches backwards from the stop message to the start of its own line; the 2 then skips
        // the newline and the bracket, so the number read is that line's stamp.
        const size_t stamp = log.rfind("\n[", stop);
        const double stamp_s = std::strtod(log.c_str() + stamp + 2, nullptr);
        // Half a second is nearly 12 blocks, room for start-up and shutdown but not for a clock
        // that runs apart from the samples.
        EXPECT_NEAR(stamp_s, read_s, 0.5) << log.substr(stamp, 120);
    }
}

INSTANTIATE_TEST_SUITE_P(Airs, ThreeDaemons, ::testing::Values("audio", "frames"));

TEST(AirHub, StoppedHubLeavesEachNodeInSilence) {
    AirHubRun run(ZEVRA_BIN_DIR);
    AirHubOptions o;
    o.nodes = 2;
    ASSERT_TRUE(run.start(o));
    // Both nodes must have reported their air before the hub stops, so that the silence that
    // follows is the loss of a working hub.
    ASSERT_TRUE(run.wait_timeline(
        [](const auto &t) {
            int seen = 0;
            for (const auto &e : t) seen += e.event == "audio_air";
            return seen >= 2;
        },
        10000));
    run.hub.stop();
    // Waits for the start of the message in each node's own output, with 9000 ms to cover the 5000
    // ms of silence it reports. The node number and the rest are checked below.
    for (auto &node : run.nodes) EXPECT_TRUE(node->wait_for_output("fota_air_silence_expired node=", 9000));
    for (uint32_t node = 1; node <= 2; node++)
        EXPECT_NE(run.nodes[node - 1]->output().find("fota_air_silence_expired node=" + std::to_string(node) +
                                                     " waited_ms=5000 channel=live"),
                  std::string::npos)
            << run.nodes[node - 1]->output();
}

// A station on the sample clock runs only as its hub drives it: a hub killed outright leaves no
// station running on by itself. Each says the hub is gone, naming it, and ends cleanly.
TEST(AirHub, AStationOnTheSampleClockStopsWhenItsHubIsGone) {
    AirHubRun run(ZEVRA_BIN_DIR);
    AirHubOptions o;
    o.nodes = 2;
    ASSERT_TRUE(run.start(o));
    ASSERT_TRUE(run.wait_tick(100, test_wait_ms(30000))) << run.hub.output();
    // SIGKILL cannot be caught, so the hub gets no chance to print or send a farewell: the
    // stations have to find out by themselves.
    run.hub.stop(SIGKILL);
    for (uint32_t node = 1; node <= 2; node++) {
        ZevradChild &z = *run.nodes[node - 1];
        EXPECT_EQ(z.wait_exit(test_wait_ms(30000)), 0) << z.output();
        const std::string out = z.output();
        EXPECT_NE(out.find("The simulated-air hub at " + run.hub_address() + " is gone: it refuses this station's "
                           "blocks (node " + std::to_string(node) + ")"),
                  std::string::npos)
            << out;
        // The silence must be reported before the hub is called gone. If the silence line is
        // missing, find gives npos, the largest value, and this fails as well.
        EXPECT_LT(out.find("fota_air_silence_expired node=" + std::to_string(node)),
                  out.find("The simulated-air hub at "))
            << out;
    }
}

// Daemons on the other air than the hub's: both sides say so once, naming the node, both airs and
// the fix, and the lock-step goes on.
TEST(AirHub, DaemonsOnTheOtherAirAreToldOnBothSides) {
    // Runs the mismatch both ways round, as each side has its own wording for either air.
    for (const auto &[hub_air, node_air] : {std::pair<std::string, std::string>{"frames", "audio"}, {"audio", "frames"}}) {
        AirHubRun run(ZEVRA_BIN_DIR);
        AirHubOptions o;
        o.nodes = 2;
        o.air = hub_air;
        o.node_air = node_air;
        ASSERT_TRUE(run.start(o));
        // Reaching 300 ticks with both nodes on the wrong air shows the lock-step holds, and gives
        // a message repeated per tick time to show up below.
        ASSERT_TRUE(run.wait_tick(300, 60000)) << run.hub.output();
        for (uint32_t node = 1; node <= 2; node++) {
            const std::string hub_line = "air-hub: node " + std::to_string(node) + " is on the " + node_air +
                                         " air but this hub runs the " + hub_air +
                                         " air: nothing it sends arrives. Start it with MULTI_LOOPBACK_AIR=" +
                                         hub_air + ", or this hub with --air " + node_air + ".\n";
            const std::string out = run.hub.output();
            ASSERT_NE(out.find(hub_line), std::string::npos) << out;
            // Searches again from one character past the first match; npos means there is no
            // second copy.
            EXPECT_EQ(out.find(hub_line, out.find(hub_line) + 1), std::string::npos) << "said once";
            const std::string node_line = "The simulated-air hub at " + run.hub_address() + " runs the " + hub_air +
                                          " air but this station (node " + std::to_string(node) + ") is on the " +
                                          node_air + " air: nothing it sends arrives. Start zevrad with "
                                          "MULTI_LOOPBACK_AIR=" + hub_air + ", or the hub with --air " + node_air +
                                          ".";
            ZevradChild &z = *run.nodes[node - 1];
            // The station's line is waited for, since its output may come later than the hub's
            // ticks.
            ASSERT_TRUE(z.wait_for_output(node_line, 30000)) << z.output();
            const std::string said = z.output();
            EXPECT_EQ(said.find(node_line, said.find(node_line) + 1), std::string::npos) << "said once";
        }
    }
}

}  // namespace

// A hub that ends otherwise than by SIGINT or SIGTERM says why on its standard error and ends with
// a status that is not 0; SIGTERM still ends it with its counts and status 0.
TEST(AirHub, AnUnexpectedEndIsToldAndNotZero) {
    // For SIGTERM the line is looked for within the normal output; for the other signals it must
    // be the whole of standard error.
    struct Case {
        int sig;
        const char *line;
    };
    // No station is started here, so the closing line of the SIGTERM row has 0 ticks and 0 holds.
    const Case cases[] = {
        {SIGHUP, "air-hub: ended by SIGHUP (its terminal or session went away)\n"},
        {SIGUSR1, "air-hub: ended by SIGUSR1\n"},
        {SIGSEGV, "air-hub: died of SIGSEGV (a bad memory access in the hub)\n"},
        {SIGTERM, "air-hub: ticks=0 holds=0\n"},
    };
    TestTempDir dir{"zevra-hub-end"};
    for (const Case &c : cases) {
        TestChild hub;
        TestChildOptions options;
        // Standard error is kept apart so that it can be compared whole, without the listening
        // line and the counts.
        options.split_stderr = true;
        ASSERT_TRUE(hub.start(std::string(ZEVRA_BIN_DIR) + "/zevra-air-hub", {"--nodes", "1,2", "--port", "0"},
                              dir.path, options));
        // The signal waits until the hub is listening: one that came before its handlers were set
        // would end it by the system's default action, with no line.
        ASSERT_TRUE(hub.wait_for_output("air-hub: listening on", test_wait_ms(10000))) << hub.output();
        hub.signal(c.sig);
        const int status = hub.wait_exit(test_wait_ms(10000));
        if (c.sig == SIGTERM) {
            EXPECT_EQ(status, 0);
            EXPECT_NE(hub.output().find(c.line), std::string::npos) << hub.output();
            EXPECT_EQ(hub.errors(), "");
            continue;
        }
        // The status is 128 plus the signal's number, as shells report it: SIGHUP is 1 and gives
        // 129, SIGSEGV is 11 and gives 139.
        EXPECT_EQ(status, 128 + c.sig) << c.line;
        EXPECT_EQ(hub.errors(), c.line) << "signal " << c.sig;
    }
}
