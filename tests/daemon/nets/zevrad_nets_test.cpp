// A real zevrad started on stored net settings takes its net back at start: the restore line
// names the net, number, term (one back for a net control), role, roster rows and owner.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace {

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

// The daemon's output up to its "net_restored" line (waited for), or all of it when it never came.
std::string restore_line(const std::vector<std::pair<std::string, std::string>> &settings) {
    TestTempDir dir{"zevra-nets-daemon"};
    {
        station_manager *sm = station_manager_create((dir.path + "/zevra.db").c_str(), 3600);
        EXPECT_NE(sm, nullptr);
        if (!sm) return "";
        for (const auto &[k, v] : settings) EXPECT_TRUE(station_manager_setting_set(sm, k.c_str(), v.c_str()));
        station_manager_destroy(sm);
    }
    ZevradChild z;
    EXPECT_TRUE(z.start(kZevrad, dir.path, test_free_udp_port(), {"--callsign", "N0AAA", "--audio", "null"}));
    const bool seen = z.wait_for_output("net_restored ", test_wait_ms(20000));
    if (seen) z.wait_for_output("owner=", test_wait_ms(5000));  // the line's last member
    const std::string out = z.output();
    z.stop();
    const size_t at = out.find("net_restored ");
    if (at == std::string::npos) return "<none>\n" + out;
    return out.substr(at, out.find('\n', at) - at);
}

TEST(ZevradNets, StoredNetIsRestoredAtStart) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> settings;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {{{"net_name", "TEST"},
          {"net_number", "1"},
          {"net_term", "5"},
          {"net_role", "net_control"},
          {"net_roster2", "3|N0AAA,1,0|N0BBB,2,33"},
          {"net_owner", "N0OWN"},
          {"net_period", "165s"}},
         {"net=TEST", "number=1", "term=4", "role=net_control", "roster=2", "owner=N0OWN"}},
        {{{"net_name", ""}, {"net_join_standing", "TEST"}}, {"net=TEST", "number=0", "roster=0"}},
        {{{"net_name", "TEST"}, {"net_number", "4p"}, {"net_role", "member"}, {"net_left", "TEST|1700000000|1"}},
         {"net=TEST", "number=4", "role=member", "roster=1"}},
    };
    for (const Case &c : cases) {
        const std::string line = restore_line(c.settings);
        for (const std::string &p : c.pieces) EXPECT_NE(line.find(p), std::string::npos) << p << " in " << line;
    }
}

}  // namespace
