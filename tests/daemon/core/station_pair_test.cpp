// The two-station harness notices a station that is gone: one that never comes up (its program
// replaced under the test, say) fails the start at once with what it printed, and one that ends
// while the test runs ends the waits on its events and its output, instead of each running out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace {

constexpr int kLongWaitMs = 600000;

TEST(StationPairHarness, AStationThatNeverComesUpFailsTheStartWithItsOutput) {
    // The programs' folder with the real hub and, in zevrad's place, a program that only says
    // something and ends.
    TestTempDir bin{"zevra-bin"};
    ASSERT_EQ(symlink(ZEVRA_BIN_DIR "/zevra-air-hub", (bin.path + "/zevra-air-hub").c_str()), 0);
    {
        std::ofstream fake(bin.path + "/zevrad");
        fake << "#!/bin/sh\necho 'zevrad: not the station this test was built with'\nexit 1\n";
    }
    ASSERT_EQ(chmod((bin.path + "/zevrad").c_str(), 0755), 0);
    AirHubRun run{bin.path};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "frames";
    testing::internal::CaptureStderr();
    const bool started = station_pair_start(run, o, a, b);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(started);
    EXPECT_NE(said.find("node 1 (zevrad) ended with status 1 before it listened"), std::string::npos) << said;
    EXPECT_NE(said.find("not the station this test was built with"), std::string::npos) << said;
}

TEST(StationPairHarness, AStationThatEndsEndsTheWaitsOnIt) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "frames";
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << station_pair_output(run);
    b.subscribe("messages");
    run.nodes[1]->signal(SIGKILL);
    const auto begun = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(b.wait_event({"an event no station sends"}, kLongWaitMs));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(run.nodes[1]->wait_for_output("a line no station writes", kLongWaitMs));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(kLongWaitMs / 10))
        << "a wait ran on after the station ended";
    EXPECT_NE(said.find("station_operator: the station ended (status 137)"), std::string::npos) << said;
    // The station still running is asked and answers as before.
    EXPECT_NE(a.cmd("\"command\":\"get_status\"").find("\"type\":\"status\""), std::string::npos);
}

}  // namespace
