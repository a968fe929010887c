/*
 * Turns a set of options into command lines and environments, runs one hub process and its daemons
 * from them, and lets a test steer and watch the run. The hub has to start first, because its port
 * is read from its output and handed to each daemon. After that, commands go to the hub as single
 * UDP datagrams, while results come back by two other ways: tick and hold lines in the hub's
 * output, and events in timeline.jsonl. The waiting methods poll those two, bounded either by wall
 * time or by the hub's tick ceasing to move.
 */
#include "tests/support/air_hub_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/support/test_time.h"

namespace {

// A seeded run's wall clock at its start: 1 December 2026, 00:00 UTC.
constexpr int64_t kSeededWallMs = 1796083200000;

uint64_t number_after(const std::string &text, const std::string &key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + key.size(), nullptr, 10);
}

// Sends one command datagram to the hub's port; true when its answer is ok_answer.
bool hub_command(uint16_t hub_port, const std::string &text, const std::string &ok_answer) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(hub_port);
    bool ok = false;
    // Connecting the datagram socket sends nothing; it fixes the peer, so recv takes answers from
    // the hub's port alone.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::send(fd, text.data(), text.size(), 0) > 0) {
        pollfd p{fd, POLLIN, 0};
        // Zeroed, and filled to 31 bytes at most, so the answer is always terminated. The
        // comparison is exact: a refusal, or an answer with anything added, gives false.
        char answer[32] = {};
        if (::poll(&p, 1, test_wait_ms(10000)) > 0)
            ok = ::recv(fd, answer, sizeof answer - 1, 0) > 0 && std::string(answer) == ok_answer;
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool AirHubRun::start_hub(const AirHubOptions &options, const std::vector<uint32_t> &node_numbers) {
    std::string list;
    for (uint32_t n : node_numbers) list += (list.empty() ? "" : ",") + std::to_string(n);
    // Port 0 leaves the choice of a free port to the system, so runs side by side don't collide;
    // the number is read back from the hub's output below.
    std::vector<std::string> args = {"--nodes",    list,
                                     "--port",     "0",
                                     "--air",      options.air,
                                     "--pacing",   options.free_pacing ? "free" : "real",
                                     "--timeline", dir.path + "/timeline.jsonl"};
    if (options.held) {
        args.push_back("--hold-at");
        args.push_back("0");
    }
    if (!options.gone_after_ms.empty()) {
        args.push_back("--gone-after");
        args.push_back(options.gone_after_ms);
    }
    for (const std::string &d : options.drops) {
        args.push_back("--drop");
        args.push_back(d);
    }
    for (const std::string &a : options.alters) {
        args.push_back("--alter");
        args.push_back(a);
    }
    // Seed and mode go along only with an SNR; set without one, they have no effect. The fading
    // seed below depends on fading in the same way.
    if (!options.noise_snr.empty()) {
        args.push_back("--noise-snr");
        args.push_back(options.noise_snr);
        if (!options.noise_seed.empty()) {
            args.push_back("--noise-seed");
            args.push_back(options.noise_seed);
        }
        if (!options.noise_mode.empty()) {
            args.push_back("--noise-mode");
            args.push_back(options.noise_mode);
        }
    }
    if (!options.fading.empty()) {
        args.push_back("--fading");
        args.push_back(options.fading);
        if (!options.fading_seed.empty()) {
            args.push_back("--fading-seed");
            args.push_back(options.fading_seed);
        }
    }
    for (const std::string &w : options.wwv) {
        args.push_back("--wwv");
        args.push_back(w);
    }
    for (const std::string &l : options.links) {
        args.push_back("--link");
        args.push_back(l);
    }
    for (const std::string &o : options.offsets) {
        args.push_back("--offset");
        args.push_back(o);
    }
    if (!hub.start(bin_dir + "/zevra-air-hub", args, dir.path)) return false;
    if (!hub.wait_for_output("air-hub: listening on 127.0.0.1:", test_wait_ms(30000))) return false;
    hub_port = static_cast<uint16_t>(number_after(hub.output(), "listening on 127.0.0.1:"));
    // 0 stands for no number found, so a true result means hub_port can be used for commands and
    // for the daemons' --loopback.
    return hub_port != 0;
}

namespace {

// How a node's start went: it listens on its control port (or says nothing either way within the
// wait, for the test to find out), another program held the port, or it ended before it listened.
// The server thread says it started before it binds, so only the listening line counts.
enum node_start { NODE_LISTENS, NODE_PORT_TAKEN, NODE_ENDED };

node_start node_started(const ZevradChild &z) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(30000));
    while (std::chrono::steady_clock::now() < end) {
        const bool ended = z.ended_code() >= 0;  // before the output, so its last lines are read
        const std::string out = z.output();
        // The server thread starts before it binds: only its listening line says the port was free.
        if (out.find("UDP server listening on port") != std::string::npos) return NODE_LISTENS;
        if (out.find("Start failed: control_port") != std::string::npos) return NODE_PORT_TAKEN;
        // Looked at last, so a node that lost its port and has already exited is reported as
        // NODE_PORT_TAKEN, which start() tries again, and not as NODE_ENDED, which makes it give
        // up.
        if (ended) return NODE_ENDED;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return NODE_LISTENS;
}

// Asks step(tick) with the hub's tick every 20 ms: 1 ends the wait with true, -1 with false, 0 waits
// on. A hub whose tick stops moving for stall_ms ends it with false.
bool poll_while_air_moves(const AirHubRun &run, int stall_ms, const std::function<int(uint64_t)> &step) {
    // Starting from 0 gives a hub that has reported nothing yet the full stall_ms, counted from
    // this call.
    uint64_t last = 0;
    auto moved = std::chrono::steady_clock::now();
    for (;;) {
        const uint64_t tick = run.hub_tick();
        // The step is asked before the stall is judged, so a condition that comes true in the last
        // round still wins.
        if (const int said = step(tick); said != 0) return said > 0;
        if (tick > last) {
            last = tick;
            moved = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - moved >= std::chrono::milliseconds(stall_ms)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

bool AirHubRun::start(const AirHubOptions &options) {
    std::vector<uint32_t> numbers;
    // The hub waits for the test's own nodes too: 2 daemons and 1 test node give it "1,2,3", while
    // the loop below starts only 1 and 2.
    for (int i = 1; i <= options.nodes + options.test_nodes; i++) numbers.push_back(static_cast<uint32_t>(i));
    if (!start_hub(options, numbers)) return false;
    for (int i = 1; i <= options.nodes; i++) {
        auto z = std::make_unique<ZevradChild>();
        const std::string data = dir.path + "/node" + std::to_string(i);
        uint16_t port = test_free_udp_port();
        const size_t at = static_cast<size_t>(i - 1);
        const std::string callsign =
            at < options.callsigns.size() ? options.callsigns[at] : "N" + std::to_string(i) + "TST";
        // The port's value must stay at index 1, since the retry below overwrites args[1].
        std::vector<std::string> args = {"--port",
                                               std::to_string(port),
                                               "--local-only",
                                               "--ws",
                                               "0",
                                               "--callsign",
                                               callsign,
                                               "--grid",
                                               "FN31",
                                               "--audio",
                                               "null",
                                               "--loopback",
                                               hub_address(),
                                               "--node",
                                               std::to_string(i)};
        if (!options.keep_logs) args.push_back("--no-log-file");
        args.insert(args.end(), options.extra.begin(), options.extra.end());
        TestChildOptions env;
        env.env.push_back("MULTI_LOOPBACK_AIR=" + (options.node_air.empty() ? options.air : options.node_air));
        if (options.sample_clock) env.env.push_back("ZEVRA_SAMPLE_CLOCK=1");
        // The seed counts only with the sample clock on. Adding the node number gives each station
        // its own repeatable draws: seed 7 makes 8 for node 1 and 9 for node 2.
        if (options.sample_clock && options.seed) {
            env.env.push_back("ZEVRA_SAMPLE_CLOCK_BASE_MS=100000000");
            env.env.push_back("ZEVRA_SAMPLE_CLOCK_SEED=" + std::to_string(options.seed + uint64_t(i)));
            // The station's wall clock too (the times its messages carry), unless the test sets it.
            bool wall_given = false;
            // rfind from position 0 matches only at the start of the entry, so this is a prefix
            // test on the variable's name.
            for (const std::string &e : options.env) wall_given |= e.rfind("ZEVRA_SAMPLE_CLOCK_WALL_MS=", 0) == 0;
            if (!wall_given) env.env.push_back("ZEVRA_SAMPLE_CLOCK_WALL_MS=" + std::to_string(kSeededWallMs));
        }
        env.env.insert(env.env.end(), options.env.begin(), options.env.end());
        // A port drawn free may be taken by another program before the node binds it (tests run
        // side by side): the node then stops at once, and starts again on another.
        for (int attempt = 1;; attempt++) {
            if (!z->start_with(bin_dir + "/zevrad", data, args, env)) return false;
            const node_start how = node_started(*z);
            if (how == NODE_ENDED) {
                // A station that never came up: every wait of the test would only run out.
                std::fprintf(stderr, "air-hub run: node %d (zevrad) ended with status %d before it listened; its output:\n%s\n",
                             i, z->ended_code(), z->output().c_str());
                return false;
            }
            if (how != NODE_PORT_TAKEN || attempt == 5) break;
            port = test_free_udp_port();
            args[1] = std::to_string(port);
            z = std::make_unique<ZevradChild>();
        }
        // The four vectors grow together, keeping node i at index i - 1 in each. The arguments are
        // saved after the retries, so they carry the port last tried. When a node fails, the
        // earlier ones stay listed and stop_all() still ends them.
        node_args.push_back(args);
        node_env.push_back(env);
        nodes.push_back(std::move(z));
        ports.push_back(port);
    }
    return true;
}

// Uses the saved arguments and environment, so the node comes back on the same port, data folder
// and seed. Unlike start(), it neither waits for the listening line nor draws another port if this
// one is taken.
bool AirHubRun::restart(int n) {
    if (n < 1 || size_t(n) > nodes.size()) return false;
    const size_t at = size_t(n - 1);
    return nodes[at]->start_with(bin_dir + "/zevrad", dir.path + "/node" + std::to_string(n), node_args[at],
                                 node_env[at]);
}

std::string AirHubRun::log_path(int n) const { return dir.path + "/node" + std::to_string(n) + "/zevrad.log"; }

bool AirHubRun::set_link(const std::string &link) const {
    return hub_command(hub_port, "link " + link, "link ok");
}

bool AirHubRun::go() const { return hub_command(hub_port, "go", "go ok"); }

bool AirHubRun::hold_on(const std::vector<std::string> &events) const {
    std::string list;
    for (const std::string &e : events) list += (list.empty() ? "" : ",") + e;
    return hub_command(hub_port, "hold-on " + list, "hold-on ok");
}

bool AirHubRun::wait_held(size_t from, int timeout_ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Searching from a given position skips older holds: a caller that notes the output's
        // length before asking for a new hold isn't satisfied by the previous one.
        if (hub.output().find("air-hub: held at tick", from) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > end || hub.ended_code() >= 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool AirHubRun::set_offset(const std::string &offset) const {
    return hub_command(hub_port, "offset " + offset, "offset ok");
}

std::string AirHubRun::hub_address() const { return "127.0.0.1:" + std::to_string(hub_port); }

// Reads the whole file anew at each call, so a caller sees what the hub has written so far; a file
// not there yet gives an empty list. Fields are found by plain text search, and every line makes
// an entry, with 0 or an empty event where a key is missing.
std::vector<AirTimelineEntry> AirHubRun::timeline() const {
    std::vector<AirTimelineEntry> out;
    std::ifstream in(dir.path + "/timeline.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        AirTimelineEntry e;
        e.node = static_cast<uint32_t>(number_after(line, "\"node\":"));
        e.tick = number_after(line, "\"tick\":");
        const std::string key = "\"event\":\"";
        const size_t at = line.find(key);
        // The event is the text between the quotes: "event":"rx" gives rx. With no closing quote,
        // find returns npos, the length becomes huge and substr takes the rest of the line.
        if (at != std::string::npos)
            e.event = line.substr(at + key.size(), line.find('"', at + key.size()) - at - key.size());
        e.text = line;
        out.push_back(std::move(e));
    }
    return out;
}

size_t AirHubRun::count(const std::string &event, uint32_t node) const {
    size_t n = 0;
    // Each call reads the file again, so two counts taken one after the other may cover different
    // stretches of the run.
    for (const AirTimelineEntry &e : timeline())
        if (e.event == event && (node == 0 || e.node == node)) n++;
    return n;
}

bool AirHubRun::wait_timeline(const std::function<bool(const std::vector<AirTimelineEntry> &)> &cond,
                              int timeout_ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Asked before the clock is checked, so the condition is tried at least once, even with a
        // timeout of 0.
        if (cond(timeline())) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

uint64_t AirHubRun::hub_tick() const {
    const std::string key = "air-hub: tick ";
    const std::string out = hub.output();
    // The last report is the current one, hence rfind. A "held at tick" line doesn't contain this
    // key and isn't mistaken for a report.
    const size_t at = out.rfind(key);
    return at == std::string::npos ? 0 : std::strtoull(out.c_str() + at + key.size(), nullptr, 10);
}

bool AirHubRun::wait_tick(uint64_t n, int stall_ms) const {
    // Ticks are seen only as reported, so waiting for 150 ends at the report of 200. At real
    // pacing 100 ticks last about 4267 ms, and stall_ms has to be longer than that gap.
    return poll_while_air_moves(*this, stall_ms, [n](uint64_t tick) { return tick >= n ? 1 : 0; });
}

bool AirHubRun::wait_timeline_air(const std::function<bool(const std::vector<AirTimelineEntry> &)> &cond,
                                  uint64_t air_ms, int stall_ms) const {
    // Rounded down to whole ticks: 60000 ms / 42.67 ms is 1406.25, so 1406. With a report every
    // 100 ticks, the wait then gives up at 1500.
    const auto end_tick = static_cast<uint64_t>(static_cast<double>(air_ms) / kAirTickMs);
    // The tick is read before the timeline, so an event of the last tick counted is seen.
    return poll_while_air_moves(*this, stall_ms, [&](uint64_t tick) {
        if (cond(timeline())) return 1;
        return tick >= end_tick ? -1 : 0;
    });
}

std::string AirHubRun::stop_all() {
    // The hub first: its closing counts then cover only the lock-step run, not the last blocks a
    // stopping daemon writes without waiting for air.
    if (hub.pid > 0 && hub.status < 0) hub.stop();
    // All daemons are signalled before the first is waited for, so they shut down side by side and
    // the waits overlap instead of adding up.
    for (auto &z : nodes)
        if (z->pid > 0 && z->status < 0) z->signal(SIGTERM);
    for (auto &z : nodes)
        if (z->pid > 0) z->wait_exit(test_wait_ms(60000));
    return hub.output();
}
