// zevra-air-hub: the simulated-air hub for daemons on the null backend (a test tool, not installed).
//   zevra-air-hub --nodes 1,2,3 [--port P] [--bind ADDR] [--air audio|frames] [--pacing real|free]
//                 [--link FROM:TO:DB|off]... [--drop NODE:NAME:N]...
//                 [--alter NODE:NAME:FROM:BYTE:MASK]... [--timeline FILE]
//                 [--noise-snr DB [--noise-seed N] [--noise-mode floor|follow]]
//                 [--fading none|good|moderate|poor [--fading-seed N]] [--offset NODE:HZ]...
//                 [--wwv NODE:WALL_MS:DELTA_MS:PPM[:SNR]]... [--gone-after MS] [--hold-at TICK]
// --noise-snr: white noise on the audio air. On the fixed floor (the default) its power in 2500 Hz
// lies DB below a full-scale sine's, the level every transmitter normalises its peak to, for every
// node and block; --noise-mode follow makes it follow the smoothed power each node hears instead.
// --fading: two-path Watterson fading on every link of the audio air, each direction on its own;
// its mean power is the link's level.
// --gone-after: a node that sends nothing for MS while a tick waits on it (a killed daemon) is
// dropped until it sends again (30000 when not given; 0 waits for ever).
// --wwv plays synthesised WWV into that node (audio air) while its test radio sits on a WWV dial:
// WWV's time is the node's wall clock (WALL_MS at its first sample, as its
// ZEVRA_SAMPLE_CLOCK_WALL_MS) plus DELTA_MS, and the radio's dial reads PPM above the real
// frequency; SNR in dB over 2500 Hz (40 when not given).
// --hold-at: the air stands before that tick (0: before the first) until the datagram "go" comes
// (answered "go ok"), so commands a test gives its stations meanwhile land at one air time, run after
// run; "air-hub: held at tick N" is printed once every node waits.
// Prints "air-hub: listening on ADDR:PORT" once ready; at SIGINT/SIGTERM prints its counts and ends
// (status 0). Any other end says why on standard error and ends with a status that is not 0: a
// signal that would end it silently (hang-up, a bad memory access, ...) is named as it arrives, and
// a receive on its socket that fails ends the run.
// While it runs, a datagram "link FROM:TO:DB" or "link FROM:TO:off" sent to its port switches that
// link from the next tick on (answered "link ok" or "link bad"); "offset NODE:HZ" sets a node's
// radio offset on the audio air the same way (answered "offset ok" or "offset bad"); "hold-on
// NODE:EVENT[,NODE:EVENT]..." holds the air before the next tick once each node named has mirrored
// its event (answered "hold-on ok" or "hold-on bad"; "air-hub: held at tick N" is printed then),
// until a "go".
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <unistd.h>

#include "tools/air-hub/air_hub.h"
#include "tools/air-hub/air_hub_fading.h"

namespace {

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop.store(true); }

// The signals whose default action ends the process without a word, with the line the hub writes
// before it ends as that signal would.
struct told_signal {
    int sig;
    const char *line;
};

constexpr told_signal k_told_signals[] = {
    {SIGHUP, "air-hub: ended by SIGHUP (its terminal or session went away)\n"},
    {SIGQUIT, "air-hub: ended by SIGQUIT\n"},
    {SIGPIPE, "air-hub: ended by SIGPIPE (its output went to a closed pipe)\n"},
    {SIGALRM, "air-hub: ended by SIGALRM\n"},
    {SIGUSR1, "air-hub: ended by SIGUSR1\n"},
    {SIGUSR2, "air-hub: ended by SIGUSR2\n"},
    {SIGSEGV, "air-hub: died of SIGSEGV (a bad memory access in the hub)\n"},
    {SIGBUS, "air-hub: died of SIGBUS (a bad memory access in the hub)\n"},
    {SIGFPE, "air-hub: died of SIGFPE (an arithmetic fault in the hub)\n"},
    {SIGILL, "air-hub: died of SIGILL (an illegal instruction in the hub)\n"},
    {SIGABRT, "air-hub: died of SIGABRT (the hub aborted)\n"},
};

// Async-signal-safe: writes the signal's line, and the signal (its handler reset on entry) ends
// the process once this returns.
void on_told_signal(int sig) {
    for (const told_signal &t : k_told_signals)
        if (t.sig == sig) {
            const ssize_t n = ::write(STDERR_FILENO, t.line, std::strlen(t.line));
            (void)n;
            break;
        }
    ::raise(sig);
}

void on_terminate() {
    const char *what = "an unknown exception";
    std::string text;
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception &x) {
            text = x.what();
            what = text.c_str();
        } catch (...) {
        }
    }
    std::fprintf(stderr, "air-hub: stopped by an error it did not expect: %s\n", what);
    std::fflush(stderr);
    std::_Exit(70);
}

// Installed first thing, so that no signal in the hub's first moments ends it without a word.
void install_signals() {
    struct sigaction stop {};
    stop.sa_handler = on_signal;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
    for (const told_signal &t : k_told_signals) {
        struct sigaction told {};
        told.sa_handler = on_told_signal;
        sigemptyset(&told.sa_mask);
        told.sa_flags = SA_RESETHAND;
        ::sigaction(t.sig, &told, nullptr);
    }
    std::set_terminate(on_terminate);
}

constexpr char kUsage[] =
    "usage: zevra-air-hub --nodes 1,2,3 [--port P] [--bind ADDR] "
    "[--air audio|frames] [--pacing real|free] [--link FROM:TO:DB|off]... [--drop NODE:NAME:N]... "
    "[--alter NODE:NAME:FROM:BYTE:MASK]... [--timeline FILE] "
    "[--noise-snr DB [--noise-seed N] [--noise-mode floor|follow]] "
    "[--fading none|good|moderate|poor [--fading-seed N]] [--offset NODE:HZ]... "
    "[--wwv NODE:WALL_MS:DELTA_MS:PPM[:SNR]]... [--gone-after MS] [--hold-at TICK]\n"
    "--noise-snr DB puts white noise on the audio air DB below a full-scale sine in 2500 Hz, the "
    "same for every frame and node; with --noise-mode follow, DB below the power each node hears.\n"
    "--fading fades every link of the audio air (two paths, Watterson), seeded by --fading-seed.\n"
    "While it runs, a datagram \"link FROM:TO:DB\" or \"link FROM:TO:off\" sent to its port "
    "switches that link from the next tick on (answered \"link ok\" or \"link bad\").\n"
    "--offset NODE:HZ puts that node's radio HZ off frequency on the audio air: what it sends is "
    "heard HZ higher, what it hears HZ lower; a datagram \"offset NODE:HZ\" changes it while "
    "the hub runs.\n"
    "--wwv plays WWV into that node while its test radio sits on a WWV dial: WWV's time is the "
    "node's wall clock (WALL_MS at its first sample) plus DELTA_MS; its dial reads PPM high.\n"
    "--hold-at TICK holds the air before that tick (0: the first) until a datagram \"go\" comes "
    "(answered \"go ok\"); a datagram \"hold-on NODE:EVENT[,NODE:EVENT]...\" holds it before the "
    "next tick once each node named has logged its event (answered \"hold-on ok\").\n";

int usage(const char *why) {
    std::fprintf(stderr, "zevra-air-hub: %s\n%s", why, kUsage);
    return 2;
}

int help() {
    std::printf(
        "zevra-air-hub: the simulated air for several zevrad started with --audio null --loopback\n"
        "127.0.0.1:PORT --node N (a test tool): it carries each station's frames or audio to the\n"
        "others, in lock-step blocks, and prints \"listening on 127.0.0.1:PORT\" once it is ready.\n"
        "It ends with status 0 on Ctrl+C or SIGTERM, printing its counts.\n\n%s",
        kUsage);
    return 0;
}

bool parse_nodes(const char *text, std::vector<uint32_t> *out) {
    std::string s(text);
    size_t at = 0;
    while (at <= s.size()) {
        const size_t comma = s.find(',', at);
        const std::string item = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char *end = nullptr;
        const unsigned long v = std::strtoul(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || v > 0xFFFFFFFFul) return false;
        out->push_back(static_cast<uint32_t>(v));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return !out->empty();
}

}  // namespace

int main(int argc, char **argv) {
    install_signals();
    air_hub_config config;
    std::string timeline_path;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return help();
        if (i + 1 >= argc) return usage(("option '" + arg + "' needs a value").c_str());
        const char *value = argv[++i];
        if (arg == "--nodes") {
            if (!parse_nodes(value, &config.nodes))
                return usage("--nodes takes node numbers separated by commas");
        } else if (arg == "--port") {
            const long p = std::strtol(value, nullptr, 10);
            if (p < 0 || p > 65535) return usage("--port takes 0 to 65535");
            config.port = static_cast<uint16_t>(p);
        } else if (arg == "--bind") {
            config.bind = value;
        } else if (arg == "--air") {
            if (std::strcmp(value, "audio") != 0 && std::strcmp(value, "frames") != 0)
                return usage("--air takes audio or frames");
            config.air = std::strcmp(value, "frames") == 0 ? AIR_HUB_FRAMES : AIR_HUB_AUDIO;
        } else if (arg == "--pacing") {
            if (std::strcmp(value, "real") != 0 && std::strcmp(value, "free") != 0)
                return usage("--pacing takes real or free");
            config.free_pacing = std::strcmp(value, "free") == 0;
        } else if (arg == "--link") {
            air_hub_link l;
            if (!air_hub_parse_link(value, &l)) return usage("--link takes FROM:TO:DB or FROM:TO:off");
            config.links.push_back(l);
        } else if (arg == "--drop") {
            air_hub_drop d;
            if (!air_hub_parse_drop(value, &d)) return usage("--drop takes NODE:NAME:N (N from 1)");
            config.drops.push_back(d);
        } else if (arg == "--alter") {
            air_hub_alter a;
            if (!air_hub_parse_alter(value, &a))
                return usage("--alter takes NODE:NAME:FROM:BYTE:MASK (FROM from 1, MASK 1 to 255)");
            config.alters.push_back(a);
        } else if (arg == "--noise-snr") {
            char *end = nullptr;
            config.noise_snr_db = std::strtof(value, &end);
            if (end == value || *end != '\0' || !std::isfinite(config.noise_snr_db))
                return usage("--noise-snr takes a level in dB");
            config.noise = true;
        } else if (arg == "--noise-seed") {
            char *end = nullptr;
            const unsigned long v = std::strtoul(value, &end, 10);
            if (end == value || *end != '\0' || v > 0xFFFFFFFFul) return usage("--noise-seed takes a number");
            config.noise_seed = static_cast<uint32_t>(v);
        } else if (arg == "--noise-mode") {
            if (!air_hub_parse_noise_mode(value, &config.noise_mode))
                return usage("--noise-mode takes floor or follow");
        } else if (arg == "--fading") {
            if (!air_hub_parse_fading(value, &config.fading))
                return usage("--fading takes none, good, moderate or poor");
        } else if (arg == "--fading-seed") {
            char *end = nullptr;
            const unsigned long v = std::strtoul(value, &end, 10);
            if (end == value || *end != '\0' || v > 0xFFFFFFFFul) return usage("--fading-seed takes a number");
            config.fading_seed = static_cast<uint32_t>(v);
        } else if (arg == "--offset") {
            air_hub_offset o;
            if (!air_hub_parse_offset(value, &o))
                return usage("--offset takes NODE:HZ (NODE from 1, HZ within -500 to 500)");
            config.offsets.push_back(o);
        } else if (arg == "--wwv") {
            air_hub_wwv w;
            if (!air_hub_parse_wwv(value, &w)) return usage("--wwv takes NODE:WALL_MS:DELTA_MS:PPM[:SNR]");
            config.wwv.push_back(w);
        } else if (arg == "--gone-after") {
            char *end = nullptr;
            const unsigned long long ms = std::strtoull(value, &end, 10);
            if (end == value || *end != '\0' || value[0] == '-')
                return usage("--gone-after takes milliseconds (0: never)");
            config.gone_after_ms = ms;
        } else if (arg == "--hold-at") {
            char *end = nullptr;
            const unsigned long long tick = std::strtoull(value, &end, 10);
            if (end == value || *end != '\0' || value[0] == '-' || tick > uint64_t(INT64_MAX))
                return usage("--hold-at takes a tick (0: the first)");
            config.hold_at = int64_t(tick);
        } else if (arg == "--timeline") {
            timeline_path = value;
        } else {
            return usage(("unknown option '" + arg + "'").c_str());
        }
    }
    if (config.nodes.empty()) return usage("--nodes is required");
    if (!config.offsets.empty() && config.air != AIR_HUB_AUDIO)
        return usage("--offset needs the audio air: the frames air carries no audio to shift");
    if (config.fading != AIR_HUB_FADING_NONE && config.air != AIR_HUB_AUDIO)
        return usage("--fading needs the audio air: the frames air carries no audio to fade");
    for (const air_hub_offset &o : config.offsets)
        if (std::find(config.nodes.begin(), config.nodes.end(), o.node) == config.nodes.end())
            return usage(
                ("--offset names node " + std::to_string(o.node) + ", which --nodes does not list").c_str());
    if (!timeline_path.empty()) {
        config.timeline = std::fopen(timeline_path.c_str(), "a");
        if (!config.timeline) return usage(("cannot write the timeline '" + timeline_path + "'").c_str());
    }
    config.progress = stdout;
    air_hub *hub = air_hub_create(config);
    if (!hub) return 1;
    std::printf("air-hub: listening on %s:%u\n", config.bind.c_str(), air_hub_port(hub));
    std::fflush(stdout);
    const bool ran = air_hub_run(hub, g_stop);
    const air_hub_stats s = air_hub_get_stats(hub);
    std::printf("air-hub: ticks=%llu holds=%llu\n", static_cast<unsigned long long>(s.ticks),
                static_cast<unsigned long long>(s.holds));
    for (const air_hub_node_stats &n : s.nodes)
        std::printf("air-hub: node=%u tx=%llu seq_errors=%llu extra=%llu frames=%llu gone=%llu\n", n.node,
                    static_cast<unsigned long long>(n.tx), static_cast<unsigned long long>(n.seq_errors),
                    static_cast<unsigned long long>(n.extra), static_cast<unsigned long long>(n.frames),
                    static_cast<unsigned long long>(n.gone));
    air_hub_destroy(hub);
    if (config.timeline) std::fclose(config.timeline);
    return ran ? 0 : 1;
}
