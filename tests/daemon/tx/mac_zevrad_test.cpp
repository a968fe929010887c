// The MAC part of a real zevrad: made and released with the daemon, the operator's presence read
// from the station database at start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

namespace {

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

size_t count_of(const std::string &text, const std::string &piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
    return n;
}

// Runs zevrad once on the data folder (its database at <dir>/zevra.db) until it is made, then
// stops it; returns its output.
std::string one_run(const std::string &dir) {
    ZevradChild z;
    EXPECT_TRUE(z.start(kZevrad, dir, test_free_udp_port()));
    EXPECT_TRUE(z.wait_for_output("Zevra daemon created", 10000)) << z.output();
    EXPECT_EQ(z.stop(), 0);
    return z.output();
}

void store_setting(const std::string &dir, const char *key, const char *value) {
    station_manager *sm = station_manager_create((dir + "/zevra.db").c_str(), 3600);
    ASSERT_NE(sm, nullptr);
    ASSERT_TRUE(station_manager_setting_set(sm, key, value));
    station_manager_destroy(sm);
}

TEST(MacInZevrad, MadeAndReleasedWithTheDaemon) {
    TestTempDir dir("mac_zevrad");
    const std::string out = one_run(dir.path);
    const size_t made = out.find("MAC created (decision table ready)");
    const size_t gone = out.find("MAC destroyed");
    ASSERT_NE(made, std::string::npos) << out;
    ASSERT_NE(gone, std::string::npos) << out;
    EXPECT_LT(made, gone);
    // Nothing stored: the operator is present, which is a change from the made object's 0.
    EXPECT_EQ(count_of(out, "mac_operator_presence_changed"), 1u) << out;
    EXPECT_NE(out.find("present=true"), std::string::npos) << out;
}

TEST(MacInZevrad, StoredPresenceReadAtStart) {
    struct stored_case {
        const char *value;
        size_t changes;  // presence-changed lines at start (the object starts absent)
    };
    const stored_case cases[] = {{"0", 0}, {"1", 1}, {"", 1}};
    log_init(0);
    for (const stored_case &c : cases) {
        TestTempDir dir("mac_zevrad_op");
        store_setting(dir.path, "operator_present", c.value);
        const std::string out = one_run(dir.path);
        EXPECT_EQ(count_of(out, "mac_operator_presence_changed"), c.changes)
            << "stored \"" << c.value << "\"\n"
            << out;
        EXPECT_NE(out.find("MAC destroyed"), std::string::npos) << out;
    }
}

}  // namespace
