// The zevra-client a benchmark runs as a child: this build's, or another build's when
// ZEVRA_BENCH_CLIENT_BIN names its folder of programs (a build of the code before a change,
// measured in the same run as this one), pinned to the processor ZEVRA_BENCH_CPU names (taskset
// -c), so that its share of one core is measured on one core; and how its frames were shown, from
// its --draw-stats report. Benchmark threads only.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_child.h"

// The client program a benchmark starts.
inline std::string bench_client_program() {
    const char *bin = std::getenv("ZEVRA_BENCH_CLIENT_BIN");
    return std::string(bin && bin[0] ? bin : ZEVRA_BIN_DIR) + "/zevra-client";
}

// Starts it with args, pinned as asked; false when it did not start.
inline bool bench_client_start(TestChild *c, const std::vector<std::string> &args, const std::string &dir,
                               const TestChildOptions &o) {
    const char *cpu = std::getenv("ZEVRA_BENCH_CPU");
    if (!cpu || !cpu[0]) return c->start(bench_client_program(), args, dir, o);
    std::vector<std::string> pinned = {"-c", cpu, bench_client_program()};
    pinned.insert(pinned.end(), args.begin(), args.end());
    return c->start("/usr/bin/taskset", pinned, dir, o);
}

// The frames a client counted and the seconds they took, from its --draw-stats report (0 when
// it gave none).
struct frame_count {
    unsigned long long frames = 0;
    double span = 0;
};

inline frame_count frames_of(const std::string &err) {
    frame_count f;
    unsigned long long unfocused = 0;
    const size_t at = err.find("[client] frames ");
    if (at == std::string::npos ||
        std::sscanf(err.c_str() + at, "[client] frames %llu (%llu unfocused) in %lf s", &f.frames, &unfocused,
                    &f.span) != 3)
        return frame_count{};
    return f;
}

// How a client's frames were shown, from its --draw-stats report: frames drawn whole, in parts and
// with nothing to show, and the share of the screen's pixels drawn. A client of before drawing in
// parts drew every frame whole but those of the clock's cell alone (which it counted).
struct shown_stats {
    double whole = 0, parts = 0, nothing = 0, pixels_percent = -1;
    bool read = false;
};

inline shown_stats shown_of(const std::string &err, unsigned long long frames) {
    shown_stats s;
    unsigned long long whole = 0, parts = 0, rects = 0, nothing = 0, alone = 0;
    double pixels = 0;
    const size_t at = err.find("[client] frames shown whole ");
    if (at != std::string::npos &&
        std::sscanf(err.c_str() + at,
                    "[client] frames shown whole %llu, in parts %llu (%llu rectangles), nothing to show %llu; %lf",
                    &whole, &parts, &rects, &nothing, &pixels) == 5) {
        s = shown_stats{double(whole), double(parts), double(nothing), pixels, true};
        return s;
    }
    const size_t old = err.find("[client] frames that drew the clock's cell alone: ");
    if (old != std::string::npos &&
        std::sscanf(err.c_str() + old, "[client] frames that drew the clock's cell alone: %llu", &alone) == 1)
        s = shown_stats{double(frames - std::min(frames, alone)), double(alone), 0, -1, true};
    return s;
}
