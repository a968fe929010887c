// Several real zevrad processes on one simulated air: starts the zevra-air-hub program and N
// daemons on it (each with its own data folder and control port, --audio null --node i --ws 0,
// the sample clock when asked) and reads the hub's merged timeline of mirrored events.
// Single-threaded use; everything it started is stopped when it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

// One tick of the hub: a block of 512 samples at 12000 per second.
constexpr double kAirTickMs = 512.0 * 1000.0 / 12000.0;

struct AirTimelineEntry {
    uint32_t node = 0;
    uint64_t tick = 0;
    std::string event;  // the event word
    std::string text;   // the whole line
};

struct AirHubOptions {
    int nodes = 2;
    std::string air = "audio";  // or "frames"
    std::string node_air;       // the daemons' MULTI_LOOPBACK_AIR when not air's (a mismatch)
    bool free_pacing = true;
    bool sample_clock = true;
    std::vector<std::string> links;  // "FROM:TO:DB" or "FROM:TO:off"
    std::vector<std::string> drops;  // "NODE:NAME:N": the hub drops that frame (frames air)
    std::vector<std::string> alters;  // "NODE:NAME:FROM:BYTE:MASK": the hub changes frames (frames air)
    std::string noise_snr;           // "DB": white noise at that SNR on the audio air ("" for none)
    std::string noise_seed;          // the noise's seed ("" for the hub's own)
    std::string noise_mode;          // "floor" (the hub's own) or "follow": the noise follows what each node hears
    std::string fading;              // "good", "moderate" or "poor": every link fades (audio air; "" for none)
    std::string fading_seed;         // the fading's seed ("" for the hub's own)
    std::vector<std::string> offsets;    // "NODE:HZ": that node's radio off frequency (audio air)
    std::vector<std::string> wwv;    // "NODE:WALL_MS:DELTA_MS:PPM[:SNR]": WWV on that node's WWV dials
    std::vector<std::string> callsigns;  // node i's callsign at index i - 1; "N<i>TST" when absent
    std::vector<std::string> extra;      // more arguments for every daemon
    bool keep_logs = false;  // each node writes its run log zevrad.log in its data folder (log_path)
    std::vector<std::string> env;  // NAME=VALUE entries added to every daemon's environment
    std::string gone_after_ms;     // the hub's --gone-after ("" for its own)
    int test_nodes = 0;  // nodes after the daemons' that the hub waits for and the test drives itself
    // A seeded run (0: none): every daemon's clock starts at one fixed base, its wall clock at one
    // fixed time, and node i draws with seed + i, so the stations' slot draws and the times their
    // messages carry repeat from run to run.
    uint64_t seed = 0;
    // The air held before its first tick until go(): the stations' clocks stand while the test
    // signs in and gives its first commands, so those land at one air time run after run.
    bool held = false;
};

struct AirHubRun {
    std::string bin_dir;  // where zevra-air-hub and zevrad are (tests pass ZEVRA_BIN_DIR)
    TestTempDir dir{"zevra-air"};
    TestChild hub;
    uint16_t hub_port = 0;
    std::vector<std::unique_ptr<ZevradChild>> nodes;  // node i + 1 at index i
    std::vector<uint16_t> ports;                      // their control ports
    std::vector<std::vector<std::string>> node_args;  // each node's arguments, for a restart
    std::vector<TestChildOptions> node_env;

    explicit AirHubRun(std::string bin) : bin_dir(std::move(bin)) {}
    ~AirHubRun() { stop_all(); }
    AirHubRun(const AirHubRun &) = delete;
    AirHubRun &operator=(const AirHubRun &) = delete;

    // Starts the hub alone (nodes: the node numbers it waits for); false when it did not listen.
    bool start_hub(const AirHubOptions &options, const std::vector<uint32_t> &node_numbers);
    // Starts the hub and options.nodes daemons numbered 1..N.
    bool start(const AirHubOptions &options);
    // Starts node n (1-based) again, as it was started, once it has ended; false when it did not start.
    bool restart(int n);
    std::string hub_address() const;  // "127.0.0.1:<port>"
    // Switches a link of the running hub ("FROM:TO:DB" or "FROM:TO:off"); true once the hub said
    // "link ok" (heard from its next tick on).
    bool set_link(const std::string &link) const;
    // Lets the air of a hub started held run on; true once the hub said "go ok".
    bool go() const;
    // Asks the running hub to hold the air before the next tick once each event ("NODE:EVENT", a
    // log line's event word) has been logged by its node from now on, whichever comes last: the
    // test then acts at that air time however slowly it runs, and go() lets the air on. True once
    // the hub said "hold-on ok".
    bool hold_on(const std::vector<std::string> &events) const;
    // True once the hub holds the air after position from of its output; false after timeout_ms.
    bool wait_held(size_t from, int timeout_ms) const;
    // Sets a node's radio offset on the running hub ("NODE:HZ"); true once the hub said "offset ok".
    bool set_offset(const std::string &offset) const;
    // Node n's (1-based) run log, written when the options kept logs.
    std::string log_path(int n) const;
    std::vector<AirTimelineEntry> timeline() const;
    // Entries of this event (of one node when node is not 0).
    size_t count(const std::string &event, uint32_t node = 0) const;
    // True once cond(timeline()) holds within timeout_ms (polled every 20 ms).
    bool wait_timeline(const std::function<bool(const std::vector<AirTimelineEntry> &)> &cond,
                       int timeout_ms) const;
    // True once the hub has counted tick n (it reports every 100 ticks); false when it reports no
    // further tick for stall_ms first. A slow machine only takes longer; a stalled run fails.
    bool wait_tick(uint64_t n, int stall_ms) const;
    // The last tick the hub reported (0 before its first report).
    uint64_t hub_tick() const;
    // True once cond(timeline()) holds; false once the hub has run air_ms of air (from its start)
    // without it, or has reported no further tick for stall_ms. A bound in air, not in wall time:
    // a loaded machine runs the air slowly, and only takes longer.
    bool wait_timeline_air(const std::function<bool(const std::vector<AirTimelineEntry> &)> &cond,
                           uint64_t air_ms, int stall_ms) const;
    // Stops the hub, then the daemons; the hub's output (with its counts).
    std::string stop_all();
};
