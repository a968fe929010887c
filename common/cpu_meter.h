// CPU meters for the loop's CPU report and the decoders' share of it. Any thread; plain values.
#pragma once
#include <cstdint>

uint64_t cpu_meter_process_cpu_us();  // user + system time of the process; 0 on failure
uint64_t cpu_meter_thread_cpu_us();   // CPU time of the calling thread; 0 on failure
int32_t cpu_meter_load1_x100();       // one-minute load average x 100; -1 when unknown
// CPU share in tenths of a percent, rounded half up: (cpu_us + span_ms/2) / span_ms; 0 for span 0.
uint64_t cpu_meter_pct_x10(uint64_t cpu_us, uint64_t span_ms);
