// A real zevrad started on stored net settings takes its net back at start: the restore line
// names the net, number, term (one back for a net control), role, roster rows and owner. One
// whose sound device is gone opens a net but keys nothing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/station_pair.h"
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

// No sound card: the station opens the net and holds the seat, but its heartbeats never go out.
TEST(ZevradNets, WithTheSoundDeviceGoneNothingIsKeyed) {
    TestTempDir dir{"zevra-nets-nosound"};
    const std::string conf = dir.path + "/test.conf";
    test_write_file(conf, "pcm.zevra_out { type null }\n");
    const uint16_t port = test_free_udp_port();
    ZevradChild z;
    TestChildOptions o;
    o.env = {"ZEVRA_ALSA_CONF=" + conf, "ZEVRA_NCV_CYCLE_S=1"};
    ASSERT_TRUE(z.start_with(
        kZevrad, dir.path,
        {"--port", std::to_string(port), "--local-only", "--ws", "0", "--no-log-file", "--callsign", "N0AAA",
         "--grid", "FN31", "--audio", "alsa", "--password", STATION_PAIR_PASSWORD, "--transmit-at-start"},
        o));
    ASSERT_TRUE(z.wait_for_output("audio_device state=open_failed", test_wait_ms(20000))) << z.output();
    StationOperator op;
    ASSERT_TRUE(op.sign_in(port)) << op.sign_in_reply << z.output();
    op.cmd("\"command\":\"net_open\",\"name\":\"test\"");
    ASSERT_TRUE(z.wait_for_output("net_opened", test_wait_ms(20000))) << z.output();
    // Five one-second cycles of the seat machine go by without a frame keyed.
    // The seat machine wants its claim keyed; the gate refuses, so the claim is not sent.
    ASSERT_TRUE(z.wait_for_output("acts=SEAT_STAMP,KEY_CLAIM", test_wait_ms(20000))) << z.output();
    EXPECT_NE(station_output_line(z.output(), {"seat_settled", "KEY_CLAIM", "sent=false"}), std::string::npos)
        << z.output();
    EXPECT_NE(z.output().find("tx_held_no_audio on=true"), std::string::npos) << z.output();
    // The audio health verdict comes five seconds on: five one-second cycles with nothing keyed.
    ASSERT_TRUE(z.wait_for_output("audio_verdict id=audio_device_failed", test_wait_ms(30000))) << z.output();
    const std::string out = z.output();
    for (const char *keyed : {"tx_heartbeat", "tx_frame", "tx_burst_keyed", "ncv_claimed"})
        EXPECT_EQ(out.find(keyed), std::string::npos) << keyed << "\n" << out;
    EXPECT_EQ(z.stop(), 0);
}

}  // namespace
