// Three real zevrad processes on the frames air (hub program, sample clock on): A cannot hear D
// (the hub turns that link off both ways), V hears both and has heard D. A's chat line to D gets
// no answer, becomes a relay request, V offers, A selects V, V carries the line to D and reports
// the result, and A's row ends sent through the relay.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/core/station_pair.h"

namespace {

class ZevradRelay : public ::testing::Test {
protected:
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, v, d;

    void start() {
        AirHubOptions o;
        o.air = "frames";
        o.nodes = 3;
        o.callsigns = {"N0AAA", "N0VVV", "N0DDD"};
        o.links = {"1:3:off", "3:1:off"};
        o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
        ASSERT_TRUE(run.start(o)) << run.hub.output();
        ASSERT_TRUE(a.sign_in(run.ports[0]) && v.sign_in(run.ports[1]) && d.sign_in(run.ports[2]))
            << station_pair_output(run);
    }
    std::string outputs() { return station_pair_output(run); }
};

TEST_F(ZevradRelay, ChatLineReachesItsDestinationThroughARelay) {
    start();
    if (HasFatalFailure()) return;
    a.subscribe("notifications");
    a.subscribe("tx_status");
    v.subscribe("messages");
    d.subscribe("messages");
    // D speaks first, so that V has heard it.
    d.cmd("\"command\":\"send\",\"message\":\"qrv\"");
    ASSERT_TRUE(v.wait_event({"\"sender\":\"N0DDD\""}, 15000)) << v.all_seen() << outputs();
    a.cmd("\"command\":\"send\",\"dst\":\"N0DDD\",\"message\":\"hi\"");
    ASSERT_TRUE(d.wait_event({"\"sender\":\"N0AAA\""}, 20000)) << d.all_seen() << outputs();
    ASSERT_TRUE(a.wait_event({"\"state\":\"sent\""}, 10000)) << a.all_seen() << outputs();
}

}  // namespace
