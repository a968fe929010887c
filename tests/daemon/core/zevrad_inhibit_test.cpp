// The real zevrad's start inhibit: listen-only unless --transmit-at-start, which lifts the launch
// inhibit without storing a lift time.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

namespace {

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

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
    kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait_exit(), 0) << c.output();
    EXPECT_FALSE(lift_stored(dir.path + "/data/zevra.db"));
}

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
