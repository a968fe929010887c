// The real zevrad's receive side: the tick's reports appear in a running daemon's output.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace zevrad_rx_test {

namespace {

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

TEST(ZevradRx, RunningDaemonReportsReceiveCpuAtOnce) {
    TestTempDir dir("zevrad_rx");
    ZevradChild c;
    ASSERT_TRUE(c.start(kZevrad, dir.path + "/data", test_free_udp_port(), {"--audio", "null", "--callsign", "W1AW"}));
    ASSERT_TRUE(c.wait_for_output("rx_cpu_report why=periodic decodes=0 decode_cpu_us=0 dispatches=0 look_agains=0 "
                                  "look_again_cpu_us=0 cpu_pct=-1.000 load1=",
                                  10000))
        << c.output();
    kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait_exit(), 0) << c.output();
}

}  // namespace

}  // namespace zevrad_rx_test
