// The real zevrad's start inhibit: listen-only unless --transmit-at-start, which lifts the launch
// inhibit without storing a lift time.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace zevrad_inhibit_test {

namespace {

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

// Tells whether the database holds a value for the lift time; the value itself is read into v and
// ignored. Both tests call it after zevrad has exited, so a write made during shutdown is seen
// too.
bool lift_stored(const std::string &db) {
    station_manager *sm = station_manager_create(db.c_str(), 3600);
    EXPECT_NE(sm, nullptr);
    char v[32] = "";
    bool stored = station_manager_setting_get(sm, "tx_inhibit_lifted_unix", v, sizeof v);
    station_manager_destroy(sm);
    return stored;
}

TEST(ZevradInhibit, TransmitAtStartLiftsTheLaunchInhibit) {
    TestTempDir dir("zevrad_inhibit");
    ZevradChild c;
    ASSERT_TRUE(c.start(kZevrad, dir.path + "/data", test_free_udp_port(),
                        {"--audio", "null", "--callsign", "W1AW", "--transmit-at-start"}));
    ASSERT_TRUE(c.wait_for_output("tx_inhibit_set inhibited=false why=launch", 10000)) << c.output();
    EXPECT_NE(c.output().find("heard_group_opened why=release group="), std::string::npos) << c.output();
    EXPECT_NE(c.output().find("dial_hz=0"), std::string::npos);
    // Before keying the station listens a drawn time: the draw plus 350 ms, over 4 slots of 450.
    ASSERT_TRUE(c.wait_for_output("tx_inhibit_released", 10000)) << c.output();
    // Taken once the release line has been seen, so this one copy holds both the draw and the
    // release that are compared below.
    const std::string out = c.output();
    const size_t draw = out.find("tag=0x72656c73");
    ASSERT_NE(draw, std::string::npos) << out;
    // Cuts out the whole line around the tag, its newline included. If the tag is on the first
    // line, rfind gives npos, and npos + 1 wraps to 0, the start of the output.
    const std::string draw_line = out.substr(out.rfind('\n', draw) + 1, out.find('\n', draw) - out.rfind('\n', draw));
    EXPECT_NE(draw_line.find("kind=even"), std::string::npos) << draw_line;
    EXPECT_NE(draw_line.find("unit_ms=450 jitter_ms=0 slots=4"), std::string::npos) << draw_line;
    const size_t at = draw_line.find("result=");
    ASSERT_NE(at, std::string::npos) << draw_line;
    // Skips the 7 characters of "result="; atol stops at the first character that is not a digit.
    const long result = std::atol(draw_line.c_str() + at + 7);
    // Four slots of 450 ms make 1800, which the draw must stay below.
    EXPECT_LT(result, 1800);
    const size_t released = out.find("tx_inhibit_released");
    const std::string released_line = out.substr(released, out.find('\n', released) - released);
    // The listening time must follow from this run's own draw: a result of 900 needs
    // listen_ms=1250.
    EXPECT_NE(released_line.find("presence=false listen_ms=" + std::to_string(result + 350)), std::string::npos)
        << released_line;
    kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait_exit(), 0) << c.output();
    EXPECT_FALSE(lift_stored(dir.path + "/data/zevra.db"));
}

// Same launch without the flag. Neither start stores a lift time, so the logged inhibited value is
// what tells them apart.
TEST(ZevradInhibit, EveryOtherStartIsListenOnly) {
    TestTempDir dir("zevrad_inhibit");
    ZevradChild c;
    ASSERT_TRUE(c.start(kZevrad, dir.path + "/data", test_free_udp_port(), {"--audio", "null", "--callsign", "W1AW"}));
    ASSERT_TRUE(c.wait_for_output("tx_inhibit_set inhibited=true why=launch", 10000)) << c.output();
    kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait_exit(), 0) << c.output();
    EXPECT_FALSE(lift_stored(dir.path + "/data/zevra.db"));
}

}  // namespace

}  // namespace zevrad_inhibit_test
