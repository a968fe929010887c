// A fresh two-station run summarised: two real daemons on the hub exchange ten lines each way,
// keeping their run logs; zevra-vezove must know every warning or error word they wrote (no OTHER
// block), tell each station's runs with the daemon's own version line, count the messages in the
// PROTOCOL section, and line the two clocks up in pair mode.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "common/version.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/tools/vezove/vezove_harness.h"
#include "tools/vezove/text.h"

namespace {


std::string version_line() {
    const char *channel = zevra_build_channel();
    const char *hash = zevra_build_git_hash();
    char git[11];
    snprintf(git, sizeof git, "%s", hash[0] ? hash : "none");
    return std::string("         zevrad ") + zevra_build_version() + (channel[0] ? " " : "") + channel + " (" +
           zevra_build_platform_tag() + "), build " + git + "\n";
}

}  // namespace

TEST(VezoveFreshRun, TenLinesEachWayAreToldInFull) {
    AirHubRun run{ZEVRA_BIN_DIR};
    AirHubOptions o;
    o.air = "frames";
    o.keep_logs = true;
    // Both daemons' wall clocks start at the same whole second and follow the hub's sample clock.
    const int64_t wall_s = int64_t(time(nullptr));
    o.env = {"ZEVRA_SAMPLE_CLOCK_WALL_MS=" + std::to_string(wall_s * 1000)};
    char started[40];
    ls_fmt_utc(wall_s, started, sizeof started, true);
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    a.subscribe("notifications");
    b.subscribe("notifications");
    for (int i = 0; i < 10; i++) {
        a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"a line " + std::to_string(i) + "\"");
        b.cmd("\"command\":\"send\",\"dst\":\"N0AAA\",\"message\":\"b line " + std::to_string(i) + "\"");
    }
    ASSERT_TRUE(a.wait_event({"message_acked"}, 30000, 10)) << station_pair_output(run);
    ASSERT_TRUE(b.wait_event({"message_acked"}, 30000, 10)) << station_pair_output(run);
    run.stop_all();

    for (int node = 1; node <= 2; node++) {
        const LogsumRun r = logsum_run({run.log_path(node)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("\nOTHER ("), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("\nRUNS\n  Run 1: started ") + started + ", ran "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(version_line()), std::string::npos) << version_line() << r.out;
        EXPECT_NE(r.out.find("; ended with a normal"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  Messages: 10 handed to the station to send; 10 acknowledged by the far\n    station; 0 "
                             "failed; 0 canceled by the operator; 0 set aside to wait; 10\n    received for this "
                             "station (10 acknowledgments sent).\n"),
                  std::string::npos)
            << r.out;
        const std::string peer = node == 1 ? "    N0BBB: heard " : "    N0AAA: heard ";
        EXPECT_NE(r.out.find(peer), std::string::npos) << r.out;
    }

    const LogsumRun pair = logsum_run({run.log_path(1), run.log_path(2)});
    ASSERT_EQ(pair.status, 0) << pair.err;
    EXPECT_NE(pair.out.find("A: N0AAA, " + run.log_path(1) + "\nB: N0BBB, " + run.log_path(2) + "\n"),
              std::string::npos)
        << pair.out;
    EXPECT_NE(pair.out.find("\nCLOCKS\n  N0BBB's log clock is "), std::string::npos) << pair.out;
    // Ten lines and ten acknowledgements each way; a retry on a loaded machine adds transmissions.
    std::smatch heard;
    ASSERT_TRUE(std::regex_search(
        pair.out, heard,
        std::regex("found\n  from ([0-9]+) transmissions of N0AAA that N0BBB decoded and ([0-9]+) of N0BBB that N0AAA\n")))
        << pair.out;
    EXPECT_GE(std::stoi(heard[1].str()), 20) << pair.out;
    EXPECT_GE(std::stoi(heard[2].str()), 20) << pair.out;

    // B's log as if B's computer clock ran 10 s ahead.
    TestTempDir dir("zevra-vezove");
    const std::string ahead = dir.path + "/ahead.log";
    ASSERT_TRUE(test_write_file(ahead, shift_starts(test_read_file(run.log_path(2)), 10)));
    const LogsumRun shifted = logsum_run({run.log_path(1), ahead});
    EXPECT_NE(shifted.out.find("\nCLOCKS\n  N0BBB's log clock is 10.00 s ahead of N0AAA's"), std::string::npos)
        << shifted.out;
}
