/*
 * Measures wall-clock spans of frames and waterfall views, keeps them in fixed arrays and prints a
 * summary of them. A begin call stamps a start time in a static; the matching end call waits for
 * the driver, subtracts and appends, so each begin must precede its end and spans of one kind
 * cannot nest. A view also waits before its start stamp, which keeps work queued earlier out of
 * its figure. The report sorts the arrays in place, so recording order is lost there.
 */
#include "client/toolkit/draw_stats.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "client/rl/vcr.h"

namespace {

constexpr int kMaxSamples = 20000;

struct sample_list {
    float ms[kMaxSamples];
    int n = 0;
    void add(float v) {
        // A full list drops the new value, so n stays within the array.
        if (n < kMaxSamples) ms[n++] = v;
    }
};

bool s_on = false;
sample_list s_views[2];
sample_list s_frames;
double s_view_start = 0, s_frame_start = 0;
// A negative s_first_start means no frame has begun; frame_end and the report's time base rest on
// it.
double s_first_start = -1, s_last_end = 0, s_cpu_first = 0;

double cpu_s() {
    // This clock adds up all threads of the process, so the report's share of one core can pass
    // 100.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

}  // namespace

double draw_stats_now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

void draw_stats_finish() {
    vcr_rlDrawRenderBatchActive();
    rlFinish();
}

void draw_stats_figures(float *samples, int n, double *median, double *p95, double *max) {
    std::sort(samples, samples + n);
    *median = samples[n / 2];
    *p95 = samples[std::min(n - 1, (int)(n * 0.95))];
    *max = samples[n - 1];
}

void draw_stats_enable() { s_on = true; }
bool draw_stats_on() { return s_on; }

void draw_stats_view_begin() {
    if (!s_on) return;
    draw_stats_finish();
    s_view_start = draw_stats_now_ms();
}

void draw_stats_view_end(int view) {
    if (!s_on || view < 0 || view > 1) return;
    draw_stats_finish();
    s_views[view].add((float)(draw_stats_now_ms() - s_view_start));
}

void draw_stats_frame_begin() {
    if (!s_on) return;
    s_frame_start = draw_stats_now_ms();
    if (s_first_start < 0) {
        s_first_start = s_frame_start;
        s_cpu_first = cpu_s();
    }
}

void draw_stats_frame_end() {
    if (!s_on || s_first_start < 0) return;
    draw_stats_finish();
    s_last_end = draw_stats_now_ms();
    s_frames.add((float)(s_last_end - s_frame_start));
}

void draw_stats_report() {
    if (!s_on) return;
    if (s_frames.n > 1) {
        const int n = s_frames.n;
        double med = 0, p95 = 0, mx = 0;
        draw_stats_figures(s_frames.ms, n, &med, &p95, &mx);
        const double secs = (s_last_end - s_first_start) / 1000.0;
        // Two CPU seconds over four seconds of wall time give 50.
        const double cpu = secs > 0 ? (cpu_s() - s_cpu_first) * 100.0 / secs : 0.0;
        std::printf("draw-stats frames: %d in %.1f s (%.1f a second), median %.2f ms, p95 %.2f ms; cpu %.1f %% of "
                    "one core\n",
                    n, secs, secs > 0 ? n / secs : 0.0, med, p95, cpu);
    }
    const char *const names[2] = {"flat", "isometric"};
    for (int v = 0; v < 2; v++) {
        sample_list &s = s_views[v];
        if (s.n == 0) {
            std::printf("draw-stats waterfall %s: no frames\n", names[v]);
            continue;
        }
        double sum = 0;
        for (int i = 0; i < s.n; i++) sum += s.ms[i];
        double med = 0, p95 = 0, mx = 0;
        draw_stats_figures(s.ms, s.n, &med, &p95, &mx);
        std::printf("draw-stats waterfall %s: %d frames, median %.2f ms, p95 %.2f ms, mean %.2f ms, max %.2f ms\n",
                    names[v], s.n, med, p95, sum / s.n, mx);
    }
    std::fflush(stdout);
}
