/*
 * Reads the process and thread CPU clocks and the load average, and turns CPU time into a share of
 * elapsed time.
 */
#include "common/cpu_meter.h"

#include <cstdlib>
#include <ctime>

static uint64_t clock_us(clockid_t id) {
    timespec ts{};
    if (clock_gettime(id, &ts) != 0) return 0;
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

uint64_t cpu_meter_process_cpu_us() { return clock_us(CLOCK_PROCESS_CPUTIME_ID); }
uint64_t cpu_meter_thread_cpu_us() { return clock_us(CLOCK_THREAD_CPUTIME_ID); }

int32_t cpu_meter_load1_x100() {
    double load[1];
    if (getloadavg(load, 1) != 1) return -1;
    return int32_t(load[0] * 100.0 + 0.5);
}

uint64_t cpu_meter_pct_x10(uint64_t cpu_us, uint64_t span_ms) {
    if (span_ms == 0) return 0;
    // Example: 250000 us over 1000 ms give 250, which is 25.0 %.
    return (cpu_us + span_ms / 2) / span_ms;
}
