// A quiet net keeps its net control: three real zevrad on the hub's frames air with the sample
// clock open a net, the two members join, and then nobody speaks for two hours of station time.
// Members speak only with their slow beacons, so net control hears each of them far less often
// than it keys its heartbeat; none of that is a cause for the seat to move.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/daemon/nets/net_trio.h"

namespace zevrad_net_quiet_test {

namespace {

// Hub ticks of 512 samples at 12000 per second in this many seconds of station time.
uint64_t ticks_of_s(uint64_t s) { return s * 12000 / 512; }

struct quiet_case {
    const char *name;
    int cycle_s;  // 0: the stations' own cycle (the net's period)
};
void PrintTo(const quiet_case &c, std::ostream *os) { *os << c.name; }

// The line of out at or after from holding part, or "" when there is none.
std::string line_of(const std::string &out, const char *part, size_t from) {
    const size_t at = station_output_line(out, {part}, from);
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

class ZevradNetQuiet : public ::testing::TestWithParam<quiet_case> {};

TEST_P(ZevradNetQuiet, TheSeatStaysWithNetControlForTwoHours) {
    Trio t;
    t.cycle_s = GetParam().cycle_s;
    ASSERT_TRUE(t.start()) << t.run.hub.output() << t.all();
    t.a.cmd("\"command\":\"net_open\",\"name\":\"quiet\"");
    for (int n : {2, 3}) ASSERT_TRUE(t.wait(n, "ncv_adopt", 120000)) << t.all();
    t.b.cmd("\"command\":\"net_join\",\"name\":\"quiet\"");
    ASSERT_NE(t.wait_line(2, {"net_listed", "number=2"}, 240000), std::string::npos) << t.all();
    t.c.cmd("\"command\":\"net_join\",\"name\":\"quiet\"");
    ASSERT_NE(t.wait_line(3, {"net_listed", "number=3"}, 240000), std::string::npos) << t.all();

    const size_t from[] = {t.out(1).size(), t.out(2).size(), t.out(3).size()};
    const uint64_t start = t.run.hub_tick();
    ASSERT_TRUE(t.run.wait_tick(start + ticks_of_s(2 * 3600 + 60), test_wait_ms(60000))) << t.run.hub.output();

    // Nothing on any station says the seat moved, was claimed, or was given up.
    for (int n = 1; n <= 3; n++) {
        const std::string out = t.out(n);
        for (const char *moved : {"net_seat_moved", "ncv_claimed", "ncv_yield", "net_volunteer", "net_seat_lost",
                                  "ncv_candidate", "ncv_resign"})
            EXPECT_EQ(line_of(out, moved, from[n - 1]), "") << "node " << n;
    }
    // A still holds the seat, and both members still follow it (signed in again: two quiet hours
    // outlast a control session).
    ASSERT_TRUE(t.a.sign_in(t.run.ports[0]) && t.b.sign_in(t.run.ports[1]) && t.c.sign_in(t.run.ports[2]));
    const std::string a = t.a.cmd("\"command\":\"get_net\"");
    EXPECT_NE(a.find("\"role\":\"net_control\""), std::string::npos) << a;
    for (StationOperator *m : {&t.a, &t.b, &t.c}) {
        const std::string v = m->cmd("\"command\":\"get_net\"");
        EXPECT_NE(v.find("\"ncv\":\"N0AAA\""), std::string::npos) << v;
        EXPECT_NE(v.find("\"roster_count\":3,"), std::string::npos) << v;
    }
    // And A kept keying its heartbeat all along: at least half of the two hours' cycles.
    const int cycle_s = t.cycle_s > 0 ? t.cycle_s : 300;
    int beats = 0;
    const std::string out_a = t.out(1);
    for (size_t at = station_output_line(out_a, {"tx_heartbeat", "net=QUIET"}, from[0]); at != std::string::npos;
         at = station_output_line(out_a, {"tx_heartbeat", "net=QUIET"}, at + 1))
        beats++;
    EXPECT_GE(beats, 3600 / cycle_s) << line_of(out_a, "tx_heartbeat", from[0]);
}

INSTANTIATE_TEST_SUITE_P(Cycles, ZevradNetQuiet,
                         ::testing::Values(quiet_case{"Cycle30s", 30}, quiet_case{"DefaultCycle", 0}),
                         [](const ::testing::TestParamInfo<quiet_case> &i) { return std::string(i.param.name); });

}  // namespace

}  // namespace zevrad_net_quiet_test
