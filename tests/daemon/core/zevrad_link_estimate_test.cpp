// Two real zevrad processes on the audio air with the hub's seeded white noise on its fixed floor
// (a set SNR of a full-scale sine in 2500 Hz): while A tries a chat line, B hears A's announce
// frames and keeps an estimate of the link, the one its mode choice reads when it sends to A. The
// SNR the hub gave the frames is the set SNR plus the level A's transmissions had under full scale
// (the hub measures each one). Over the range the station works in, the estimate agrees with it
// within 1 dB (at the weakest point, 1.5 dB above). Near the weakest frames heard, one frame's reading scatters by about 1 dB (the noise is
// measured in the narrow bands between the lanes over one frame), so there the check waits for up
// to ten frames: the estimate after each from the sixth on, and the frames' own readings, by their
// medians.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_time.h"

namespace {

// The value after "key=" in every line of the output holding all the parts, in order.
std::vector<double> values(const std::string &out, const std::vector<std::string> &parts, const char *key) {
    std::vector<double> v;
    const std::string k = std::string(" ") + key + "=";
    for (size_t at = station_output_line(out, parts); at != std::string::npos;
         at = station_output_line(out, parts, at + 1)) {
        const std::string line = out.substr(at, out.find('\n', at) - at);
        const size_t kv = line.find(k);
        if (kv != std::string::npos) v.push_back(std::strtod(line.c_str() + kv + k.size(), nullptr));
    }
    return v;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -999.0 : v[v.size() / 2];
}

class ZevradLinkEstimate : public ::testing::TestWithParam<int> {};

// The median level under full scale of node's transmissions on the audio air that ended by tick
// (the first one when none had).
double transmission_level_db(const AirHubRun &run, uint32_t node, uint64_t tick) {
    std::vector<double> levels;
    for (const AirTimelineEntry &e : run.timeline()) {
        const size_t at = e.text.find("\"power_db\":");
        if (e.node != node || e.event != "air_audio_off" || at == std::string::npos) continue;
        if (e.tick > tick && !levels.empty()) break;
        levels.push_back(std::strtod(e.text.c_str() + at + 11, nullptr));
    }
    return median(levels);
}

// B's records of A's frames in the timeline.
bool b_heard_a(const AirTimelineEntry &e) {
    return e.node == 2 && e.event == "rx_station_recorded" && e.text.find("cs=N0AAA") != std::string::npos;
}

TEST_P(ZevradLinkEstimate, AgreesWithTheSnrOfTheHeardFramesWithin1Db) {
    const int aim = GetParam();
    // The check itself takes the level A's transmissions were measured at.
    const double set_snr = aim + kFramesUnderFullScaleDb;
    AirHubRun run{ZEVRA_BIN_DIR};
    AirHubOptions o;
    o.air = "audio";
    o.noise_snr = std::to_string(set_snr);
    // The same noise and slot draws every run, and the lines given while the air is held, so they
    // meet the same noise each time and the frames' readings do not vary from run to run.
    o.noise_seed = "20261215";
    o.seed = 20261215;
    o.held = true;
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    a.subscribe("notifications");
    // Three lines, so that below the chat line's working point, where A gives each up after a few
    // tries, B still hears enough of A's frames; at the weakest point, where B hears few of them,
    // nine, so that enough come while the lines are tried rather than from the rare beacons after.
    std::vector<std::string> lines = {"a chat line for the link estimate, forty-seven",
                                      "a second line for the estimate", "and a third line for the estimate"};
    for (int n = 4; aim <= -10 && n <= 9; n++) lines.push_back("line " + std::to_string(n) + " for the estimate");
    for (const std::string &line : lines)
        ASSERT_NE(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + line + "\"").find("queued"),
                  std::string::npos);
    ASSERT_TRUE(run.go()) << run.hub.output();
    // B has heard enough of A's frames (the lines, their tries, A's beacons): six, and near the
    // weakest frames ten when they come within five minutes of air (the lines' tries are over by
    // then; a loaded machine runs the air slowly and only takes longer).
    const size_t least = 6, wanted = aim <= -8 ? 10 : least;
    const auto heard_n = [](size_t n) {
        return [n](const std::vector<AirTimelineEntry> &tl) {
            size_t got = 0;
            for (const AirTimelineEntry &e : tl) got += b_heard_a(e);
            return got >= n;
        };
    };
    const int stall_ms = test_wait_ms(60000);
    bool heard_enough = wanted > least && run.wait_timeline_air(heard_n(wanted), 5 * 60 * 1000, stall_ms);
    // The check reads the frames it waited for and no more: the air runs on while it looks, and
    // the same seed then reads the same frames every run.
    const size_t counted = heard_enough ? wanted : least;
    if (!heard_enough) heard_enough = run.wait_timeline_air(heard_n(least), 60 * 60 * 1000, stall_ms);
    const std::vector<std::string> heard = {"rx_station_recorded cs=N0AAA", "est_valid=true"};
    // One transmission of A's may carry several frames: its level comes when it ends.
    const bool a_ended = heard_enough && run.wait_timeline_air(
                                             [](const std::vector<AirTimelineEntry> &tl) {
                                                 for (const AirTimelineEntry &e : tl)
                                                     if (e.node == 1 && e.event == "air_audio_off") return true;
                                                 return false;
                                             },
                                             60 * 60 * 1000, stall_ms);
    const std::string out_b = run.nodes[1]->output();
    ASSERT_TRUE(heard_enough) << out_b;
    ASSERT_TRUE(a_ended) << station_pair_output(run);
    // The tick of the last frame counted, and B's output up to its line.
    uint64_t last_tick = 0;
    size_t seen = 0;
    for (const AirTimelineEntry &e : run.timeline())
        if (b_heard_a(e) && seen++ < counted) last_tick = e.tick;
    size_t cut = 0;
    for (size_t n = 0; n < counted; n++) {
        const size_t at = station_output_line(out_b, {"rx_station_recorded cs=N0AAA"}, cut);
        ASSERT_NE(at, std::string::npos) << out_b;
        cut = out_b.find('\n', at) + 1;
    }
    const std::string counted_b = out_b.substr(0, cut);
    const double level = transmission_level_db(run, 1, last_tick);
    ASSERT_GT(level, -20.0) << "A's transmissions were not measured";
    const double snr = set_snr + level;
    const std::vector<double> est = values(counted_b, heard, "snr_est");
    const std::vector<double> each = values(counted_b, heard, "snr_db");
    ASSERT_GE(est.size(), least) << station_pair_output(run);
    // The estimate after the sixth frame on (every one heard by now), and the frames' own readings.
    const std::vector<double> settled(est.begin() + 5, est.end());
    // At the weakest point the frames heard are those the noise favoured, so their readings lean
    // high, and as few as six of them (each scattering by 2 dB either way on the fixed floor) make
    // the median: there the estimate may read up to 1.5 dB either side of the hub's SNR.
    const double above = aim <= -10 ? 1.5 : 1.0, below = above;
    for (const double m : {median(settled), median(each)}) {
        EXPECT_GE(m, snr - below) << "A's level " << level << " dB\n" << counted_b;
        EXPECT_LE(m, snr + above) << "A's level " << level << " dB\n" << counted_b;
    }
    std::printf("set %.1f dB, A's level %.2f dB, frames at %.2f dB: estimate %.2f, readings %.2f (%zu frames)\n",
                set_snr, level, snr, median(settled), median(each), counted);
}

INSTANTIATE_TEST_SUITE_P(Snr, ZevradLinkEstimate, ::testing::Values(-10, -8, -6, -3, 0, 3, 6, 10, 15, 20),
                         [](const ::testing::TestParamInfo<int> &p) {
                             return (p.param < 0 ? "minus" : "plus") + std::to_string(std::abs(p.param)) + "db";
                         });

}  // namespace
